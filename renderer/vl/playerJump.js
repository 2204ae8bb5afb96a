// Jumping to a sentence's moment in the player: seek at once when the player is already hooked
// on the sentence's page, else open the page and ask again every 300 ms for at most 15 s.

export const JUMP_LEAD_S = 0.3;
export const POLL_MS = 300;
export const GIVE_UP_MS = 15000;

export const canJump = (row) =>
  !!row && !!row.sourceUrl && typeof row.mediaTime === 'number' && Number.isFinite(row.mediaTime);

const sleepMs = (ms) => new Promise((r) => setTimeout(r, ms));

export function createPlayerJump(bridge, { sleep = sleepMs, now = () => Date.now() } = {}) {
  let generation = 0;

  // Resolves {ok: true} after the seek, {ok: false} on giving up or when a newer jump took
  // over, {ok: false, error} when the player could not be opened.
  return async function openInPlayer(row) {
    if (!canJump(row)) return { ok: false };
    const mine = ++generation;
    const seek = { action: 'seek', time: Math.max(0, row.mediaTime - JUMP_LEAD_S), play: true };
    const hooked = (info) => !!info && info.url === row.sourceUrl && !!info.hooked;
    const ask = () => Promise.resolve().then(() => bridge.playerInfo()).catch(() => null);

    if (hooked(await ask())) {
      bridge.playerControl(seek);
      return { ok: true };
    }
    let failed = null;
    Promise.resolve()
      .then(() => bridge.openPlayer(row.sourceUrl))
      .catch((e) => {
        failed = { error: e };
      });
    const start = now();
    while (now() - start < GIVE_UP_MS) {
      await sleep(POLL_MS);
      if (mine !== generation) return { ok: false };
      if (failed) return { ok: false, ...failed };
      if (hooked(await ask())) {
        if (mine !== generation) return { ok: false };
        bridge.playerControl(seek);
        return { ok: true };
      }
    }
    return { ok: false };
  };
}
