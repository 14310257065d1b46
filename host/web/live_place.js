// The place of a view that does not follow: the rows in view and a screen's
// worth on either side are kept, and the row at the top of the box stays at
// the same height while rows come and go around it.
import { $ } from './dom.js';

// The least height of a row (one line of text), in CSS pixels.
export const ROW_PX = 18;

// The row drawn at a height of the box's visible area (from its top edge, or
// from its bottom edge when negative); null where none is.
function rowAt(box, b, y) {
  const at = y >= 0 ? b.top + box.clientTop + y : b.top + box.clientTop + box.clientHeight + y;
  const hit = document.elementFromPoint(b.left + box.clientLeft + 2, at);
  return hit && box.contains(hit) ? hit.closest('.row') : null;
}

// The last place seen, for a frame in which the box is out of sight; its
// height is the one the user left it at while the same row is at the top,
// so that the rounding of each frame's scroll does not add up.
let last = null;
// The scroll position this module last put the box at.
let ours = NaN;

// A scroll that this module did not make is the user's: the place is theirs again.
export function scrolled(box) {
  if (box.scrollTop !== ours) last = null;
}

// The rows in view: the row at the top (and its height from the box's
// top) and the row at the bottom; the last ones seen while the box is out
// of sight or shows no row, if they are still in it.
export function placeOf(box) {
  if (box.clientHeight > 0 && !$('page-live').hidden) {
    const b = box.getBoundingClientRect();
    const top = rowAt(box, b, 1);
    // Rows that do not fill the box: the span reaches from the top row.
    const bottom = rowAt(box, b, -2) || top;
    if (top && bottom) last = { top, bottom, off: last && last.top === top ? last.off : top.getBoundingClientRect().top - b.top };
  }
  if (last && last.top.parentNode && last.top.parentNode.parentNode === box && last.bottom.parentNode &&
      last.bottom.parentNode.parentNode === box) return last;
  last = null;
  return null;
}

// Puts the row that was at the top back at its height.
export function keepPlace(box, place) {
  if (!place || box.clientHeight === 0 || !place.top.isConnected) return;
  const b = box.getBoundingClientRect();
  const moved = place.top.getBoundingClientRect().top - b.top - place.off;
  if (moved) {
    box.scrollTop += moved;
    ours = box.scrollTop;
  }
}

// The chunks to keep around the place (the first and the last, in the
// box's order) and how many rows lie before and after them.
export function keptSpan(box, place) {
  const screen = Math.ceil(box.clientHeight / ROW_PX) || Math.ceil(innerHeight / ROW_PX);
  let first = place.top.parentNode;
  let lastChunk = place.bottom.parentNode;
  // The bottom row's chunk may come before the top one's only if the box
  // changed between them: then the span is the top row's chunk.
  if (first.compareDocumentPosition(lastChunk) & Node.DOCUMENT_POSITION_PRECEDING) lastChunk = first;
  for (let n = 0; n < screen && first.previousElementSibling;) { first = first.previousElementSibling; n += first.childElementCount; }
  for (let n = 0; n < screen && lastChunk.nextElementSibling;) { lastChunk = lastChunk.nextElementSibling; n += lastChunk.childElementCount; }
  let before = 0;
  for (let c = first.previousElementSibling; c; c = c.previousElementSibling) before += c.childElementCount;
  let after = 0;
  for (let c = lastChunk.nextElementSibling; c; c = c.nextElementSibling) after += c.childElementCount;
  return { first, last: lastChunk, before, after };
}
