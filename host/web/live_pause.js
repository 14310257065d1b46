// Pause: the service keeps what comes for the view, up to its bound, and
// the note says how full that keep is while the page waits; on Resume the
// lines come after the last one the page has, those the bound made go told
// as one count.
import { $ } from './dom.js';
import { API } from './api.js';
import { live, renderNote } from './live_state.js';

// How often a paused page asks how full the keep is.
const ASK_MS = 500;
let timer = null;

async function askFill() {
  const view = live.view;
  if (!view || !live.paused) return;
  const s = await API.view(view.id);
  if (!s.error && live.paused && live.view === view) {
    live.keep = { lines: s.kept, bytes: s.kept_bytes, bound: s.keep_bytes, lost: s.lost };
    renderNote();
  }
  if (live.paused && live.view === view) timer = setTimeout(askFill, ASK_MS);
}

export function show(paused) {
  live.paused = paused;
  $('live-pause').textContent = paused ? 'Resume' : 'Pause';
  $('live-pause').setAttribute('aria-pressed', String(paused));
  clearTimeout(timer);
  live.keep = null;
  if (paused) askFill();
}

// steer sends the view its fields.
export async function toggle(steer) {
  show(!live.paused);
  await steer(live.paused ? [['paused', '1']] : [['paused', '0'], ['after', String(live.lastId)]]);
  renderNote();
}
