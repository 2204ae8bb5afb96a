// The player's media page: plays the media of its token from its own origin and shows its
// name. It has no bridge; it only fetches from the player server.
const media = document.getElementById('media');
const nameEl = document.getElementById('name');
const art = document.getElementById('art');

const token = new URLSearchParams(location.search).get('t') || '';
const q = encodeURIComponent(token);

fetch('/info?t=' + q)
  .then((r) => r.json())
  .then((info) => {
    document.title = info && info.name ? info.name : 'media';
    nameEl.textContent = info && info.name ? info.name : '';
  })
  .catch(() => {});

media.src = '/proxy?t=' + q;

media.addEventListener('loadedmetadata', () => {
  if (media.videoWidth > 0) return;
  art.hidden = false;
  media.classList.add('is-audio');
  nameEl.classList.add('is-audio');
});

media.addEventListener('error', () => {
  const err = media.error;
  nameEl.classList.add('is-error');
  nameEl.textContent = err && err.message ? '⚠ ' + err.message : 'media error ' + (err && err.code ? err.code : '');
});
