// The live view's state, shared by its view, its rows and the address, and
// the note that tells it.
import { $ } from './dom.js';

// The rows the page keeps; the oldest leave beyond them.
export const MAX_ROWS = 5000;

export const NOT_KEPT = 'the row the page was at is no longer kept; following the newest';

// following: the newest row is kept in view; scrolling away stops it, and
// unseen counts the rows the page holds newer than seenId (the newest shown
// then, shownId), for the "jump to newest" control; cut counts the rows
// dropped between the place and the newest to keep the place.
// restore: the id of the row a reload was at, to be put at the top of the
// box when it comes; topRow: the row at the top of the box, when not
// following; notice: what the view says besides its counts.
// keep: while paused, how full the service's keep for the view is.
export const live = { view: null, source: null, lastId: 0, paused: false, keep: null, rows: 0, dropped: 0, lost: 0, queue: [], flushing: false, newestTop: false,
  following: true, unseen: 0, seenId: 0, shownId: 0, cut: 0, restore: 0, topRow: 0, notice: '' };

export function note(text) { $('live-note').textContent = text; }

const MIB = 1 << 20;

function keepText(k) {
  if (!k) return 'the service keeps what comes';
  const full = k.bound ? Math.min(100, Math.floor((100 * k.bytes) / k.bound)) : 0;
  const text = `the service keeps what comes: ${k.lines} line(s), ${full}% of the ${Math.round(k.bound / MIB)} MiB it keeps for this view`;
  return k.lost ? `${text}; full, the oldest go: ${k.lost} line(s) so far` : text;
}

export function renderNote(state = live) {
  const parts = [];
  if (state.view) parts.push(`following rule ${state.view.rule}` + (state.paused ? ` (paused: ${keepText(state.keep)})` : ''));
  if (state.notice) parts.push(state.notice);
  parts.push(`${state.rows} row(s)`);
  if (state.lost) parts.push(`${state.lost} line(s) lost while paused: the service's keep for this view was full`);
  if (state.dropped) parts.push(`${state.dropped} oldest row(s) dropped from the page (it keeps ${MAX_ROWS})`);
  if (state.cut) parts.push(`${state.cut} row(s) between the place in view and the newest dropped from the page, to keep the place`);
  note(parts.join(' · '));
}
