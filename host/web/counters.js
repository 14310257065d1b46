// Per rule: messages matched and written, and the destination's state, as the
// daemon's statistics give them.
import { el } from './dom.js';
import { API } from './api.js';

export const load = () => API.counters();

export function render(r) {
  for (const td of document.querySelectorAll('td.counters')) {
    const c = r.rules && r.rules[td.getAttribute('data-rule')];
    if (r.error || !c) { td.textContent = '—'; td.title = r.error || ''; continue; }
    const shown = (v) => (v === null ? '—' : String(v));
    const count = el('span', { class: 'count', text: c.matched === null && c.written === null ? '—' : `${shown(c.matched)} / ${shown(c.written)}` });
    td.replaceChildren(count);
    td.title = c.matched === null ? 'a shared destination (console, terminal): the daemon counts it for all rules together' : '';
    // The daemon's own word on the destination: delivering, failing (why, since when), not yet used.
    const d = c.destination;
    td.classList.toggle('failing', !!d && d.state === 'failing');
    if (d && d.state !== 'unknown') {
      td.append(el('div', { class: 'dest-state ' + d.state, text: d.state === 'failing' ? 'failing: ' + d.reason + (d.until ? ', suspended until ' + d.until : '') : d.state === 'unused' ? 'not yet used' : d.state }));
    }
  }
}

export async function refresh() { render(await load()); }
