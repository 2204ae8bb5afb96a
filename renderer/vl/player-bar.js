// The player's control bar: history buttons, the address field, the open-file button and the
// badge that says whether the page's sound is being captured.
import { initI18n, onLangChange, t } from './i18nDom.js';
import { applyIcons } from './icons.js';

// What the bar shows for a PlayerInfo (or null): the field's text unless the user is typing,
// and the badge.
export function barView(info, typing) {
  const on = !!(info && info.hooked === true);
  return {
    address: info && !typing ? info.url : undefined,
    on,
    badge: on ? 'pb.hooked' : 'pb.notHooked',
  };
}

export function startPlayerBar(doc, bridge) {
  const $ = (id) => doc.getElementById(id);
  const address = $('address');
  const hook = $('hook');
  let info = null;

  const render = () => {
    const view = barView(info, doc.activeElement === address);
    if (view.address !== undefined) address.value = view.address;
    const text = t(view.badge);
    $('hookText').textContent = text;
    hook.title = text;
    hook.classList.toggle('is-live', view.on);
  };
  const report = (p) => Promise.resolve(p).catch((e) => console.error(e));

  applyIcons(doc);
  $('form').addEventListener('submit', (ev) => {
    ev.preventDefault();
    report(bridge.playerNavigate(address.value));
    address.blur();
  });
  $('back').addEventListener('click', () => report(bridge.playerNav('back')));
  $('forward').addEventListener('click', () => report(bridge.playerNav('forward')));
  $('reload').addEventListener('click', () => report(bridge.playerNav('reload')));
  $('openFile').addEventListener('click', () => report(bridge.playerOpenFile()));
  address.addEventListener('focus', () => address.select());
  bridge.onPlayerInfo((payload) => {
    info = payload || null;
    render();
  });
  onLangChange(render);
  render();

  return (async () => {
    try {
      await initI18n(bridge);
      info = await bridge.playerInfo();
    } catch (e) {
      console.error(e);
    }
    render();
    if (!info || !info.url || info.url === 'about:blank') address.focus();
  })();
}

if (globalThis.window && window.bridge && document.getElementById('address')) {
  startPlayerBar(document, window.bridge);
}
