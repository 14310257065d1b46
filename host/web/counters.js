// Per rule: messages matched and written, and the destination's state, as the
// daemon's statistics give them.
import { el } from './dom.js';
import { API } from './api.js';
import * as columns from './columns.js';

export const load = () => API.counters();

// unread: a rule these counters do not know yet is left as it is ("…").
export function render(r, unread = false) {
  for (const td of document.querySelectorAll('td.counters')) {
    const c = r.rules && r.rules[td.getAttribute('data-rule')];
    if (!c && !r.error && unread) continue;
    if (r.error || !c) { td.textContent = '—'; td.title = r.error || ''; continue; }
    const shown = (v) => (v === null ? '—' : String(v));
    const count = el('span', { class: 'count', text: c.matched === null && c.written === null ? '—' : `${shown(c.matched)} / ${shown(c.written)}` });
    td.replaceChildren(count);
    const titles = c.matched === null ? ['a shared destination (console, terminal): the daemon counts it for all rules together'] : [];
    // The daemon's own word on the destination: delivering, failing (why, since when), not yet used;
    // on the counters' line, cut where it is long, and whole on hover.
    const d = c.destination;
    td.classList.toggle('failing', !!d && d.state === 'failing');
    if (d && d.state !== 'unknown') {
      td.append(' ', el('span', { class: 'dest-state ' + d.state, text: d.words }));
      titles.push(d.words);
    }
    td.title = titles.join('; ');
  }
  columns.fit();
}

// The last counters read, for a table built again before the next read.
let last = null;

export async function refresh() { last = await load(); render(last); }

export function renderLast() { if (last) render(last, true); }
