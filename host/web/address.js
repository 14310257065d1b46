// The tab and the live view's rule, filter, end and, when it does not
// follow, the id of the row at the top of the box in the address, so that a
// reload (or a link) comes back to them: "#tab=live&rule=2&filter=x&invert=1&top=1&row=812".
import { $ } from './dom.js';
import { live } from './live_state.js';

// The id of the row at the top of the box's visible area (a gap note has
// none: the next row's); the last one found while the box is out of sight.
function topRowId() {
  const box = $('live-rows');
  if ($('page-live').hidden) return live.topRow;
  const b = box.getBoundingClientRect();
  const hit = document.elementFromPoint(b.left + box.clientLeft + 2, b.top + box.clientTop + 1);
  let row = hit && box.contains(hit) ? hit.closest('.row') : null;
  while (row && !row.dataset.id) row = row.nextElementSibling;
  if (row) live.topRow = Number(row.dataset.id);
  return live.topRow;
}

export function save() {
  const a = new URLSearchParams();
  const liveTab = !$('page-live').hidden;
  a.set('tab', liveTab ? 'live' : 'rules');
  if (live.view) a.set('rule', String(live.view.rule));
  if ($('live-filter').value) a.set('filter', $('live-filter').value);
  if ($('live-invert').checked) a.set('invert', '1');
  if ($('live-floor').value) a.set('floor', $('live-floor').value);
  if (live.newestTop) a.set('top', '1');
  const row = live.view && !live.following ? topRowId() : 0;
  if (row) a.set('row', String(row));
  history.replaceState(null, '', '#' + a.toString());
}

// The address follows a scroll once it has stopped a moment.
let timer = null;
export function saveSoon() {
  clearTimeout(timer);
  timer = setTimeout(save, 150);
}

// What the address asks for.
export function read() {
  const a = new URLSearchParams(location.hash.slice(1));
  return {
    tab: a.get('tab') || (a.has('live') ? 'live' : 'rules'),
    filter: a.get('filter') || '',
    invert: a.get('invert') === '1',
    floor: a.get('floor') || '',
    top: a.get('top') === '1',
    rule: a.get('rule'),
    row: Number(a.get('row')) || 0,
  };
}
