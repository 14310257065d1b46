// The rules table's columns: each as wide as its widest cell where the
// window has room, and where it has not, the long values share what is
// left and are cut (the grid's own sharing). A value shown with the
// module's reading of it ("5515abc (read as 5515)") keeps its reading in
// sight, and the counters their counts, where the window has room for all.
import { $ } from './dom.js';

// What a cell keeps in sight: a value's reading, with the stored text's
// least width beside it (in em, as rules.css has it), and the counts.
const KEPT = [['td.read-as .reading', 1.5], ['td.counters .count', 0]];

function floorsOf(table) {
  const em = parseFloat(getComputedStyle(table).fontSize);
  const floors = new Array(table.tHead.rows[0].cells.length).fill(2.2 * em);
  for (const [selector, besideEm] of KEPT) {
    for (const kept of table.querySelectorAll('tbody tr[data-rule] ' + selector)) {
      const td = kept.closest('td');
      const cs = getComputedStyle(td);
      const need = kept.getBoundingClientRect().width + parseFloat(getComputedStyle(kept).marginLeft) +
        besideEm * em + parseFloat(cs.paddingLeft) + parseFloat(cs.paddingRight) + 1;
      floors[td.cellIndex] = Math.max(floors[td.cellIndex], Math.ceil(need));
    }
  }
  return floors;
}

export function fit() {
  const table = $('rules');
  table.style.gridTemplateColumns = '';
  if (getComputedStyle(table).display !== 'grid') return;
  const floors = floorsOf(table);
  table.style.gridTemplateColumns = ['max-content', ...floors.slice(1, -1).map((f) => `minmax(${f}px, max-content)`),
    'minmax(min-content, 1fr)'].join(' ');
  // No room for all of them: the grid's own sharing, with nothing scrolled sideways.
  if (table.scrollWidth > table.clientWidth + 1) table.style.gridTemplateColumns = '';
}

let asked = false;
addEventListener('resize', () => {
  if (asked) return;
  asked = true;
  requestAnimationFrame(() => { asked = false; fit(); });
});
