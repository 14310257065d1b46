// The live view's box of rows: in once per animation frame at the end the
// user chose, the oldest leaving beyond what the page keeps (while the view
// does not follow, the rows in view and a screen around them stay), the
// newest row in view while the view follows, and a "N new, jump to newest"
// control while it does not.
import { $ } from './dom.js';
import { live, MAX_ROWS, NOT_KEPT, renderNote } from './live_state.js';
import { rowOf, spare, chunkOf, spareChunk, forget } from './live_row.js';
import { ROW_PX, placeOf, keepPlace, keptSpan, scrolled } from './live_place.js';
import * as address from './address.js';

// Rows live in chunks of CHUNK: the browser skips the style and layout of
// every chunk out of sight, so a full view costs no more per frame than a
// short one. The newest chunks, a window's height of rows and one more, are
// always laid out ("near"), so the view that follows them is never blank;
// the chunks are small, so a flood's frame lays out little more than that:
// the rows that came in it beyond that stay unstyled until someone scrolls
// to them.
const CHUNK = 32;

// The window's height is read when it changes: reading it among the rows'
// changes would make the browser lay them out there and then.
let nearChunks = 0;
function countNear() { nearChunks = Math.ceil(innerHeight / (CHUNK * ROW_PX)) + 1; }
countNear();
addEventListener('resize', countNear);

// The chunks marked "near" now.
let nearNow = [];

function markNear(box, top) {
  const near = [];
  let chunk = top ? box.firstElementChild : box.lastElementChild;
  for (; chunk && near.length < nearChunks; chunk = top ? chunk.nextElementSibling : chunk.previousElementSibling) near.push(chunk);
  for (const old of nearNow) if (!near.includes(old)) old.classList.remove('near');
  for (const c of near) if (!c.classList.contains('near')) c.classList.add('near');
  nearNow = near;
}

function atNewestEnd(box) {
  return live.newestTop ? box.scrollTop <= 2 : box.scrollHeight - box.scrollTop - box.clientHeight < 4;
}

// Twice: rows the browser had skipped get their real height from the first.
function scrollToNewest(box) {
  for (let i = 0; i < 2; i++) box.scrollTop = live.newestTop ? 0 : box.scrollHeight;
}

function showJump() {
  const jump = $('live-jump');
  jump.hidden = live.following || live.unseen === 0;
  jump.textContent = `${live.unseen} new, jump to newest`;
}

export function follow() {
  live.following = true;
  live.unseen = 0;
  scrollToNewest($('live-rows'));
  showJump();
  address.saveSoon();
}

// Puts rows (oldest first) at the newest end, in chunks: a chunk's share
// goes in at once, and a new chunk goes into the box full.
function addRows(box, rows, top) {
  for (let i = 0; i < rows.length;) {
    let chunk = top ? box.firstElementChild : box.lastElementChild;
    const fresh = !chunk || chunk.childElementCount >= CHUNK;
    if (fresh) chunk = chunkOf();
    const part = rows.slice(i, i + CHUNK - chunk.childElementCount);
    i += part.length;
    if (top) chunk.prepend(...part.reverse()); else chunk.append(...part);
    if (fresh && top) box.prepend(chunk);
    else if (fresh) box.append(chunk);
  }
  markNear(box, top);
}

// Takes n rows from start on, each chunk's oldest first, towards the
// newest; they are kept to be used again. Returns how many of them are
// newer than the row with the id mark.
function dropRows(start, n, top, mark) {
  let newer = 0;
  const count = (row) => { if (Number(row.dataset.id) > mark) newer++; };
  for (let chunk = start; n > 0 && chunk;) {
    const next = top ? chunk.previousElementSibling : chunk.nextElementSibling;
    if (chunk.childElementCount <= n) {
      n -= chunk.childElementCount;
      if (mark !== Infinity) for (const row of chunk.children) count(row);
      chunk.remove();
      spareChunk(chunk);
    } else {
      for (; n > 0; n--) {
        const row = top ? chunk.lastElementChild : chunk.firstElementChild;
        count(row);
        row.remove();
        spare(row);
      }
    }
    chunk = next;
  }
  return newer;
}

// Makes room for items (oldest first) so that the page keeps MAX_ROWS:
// the oldest rows go first; while the view does not follow, not the rows
// around its place, and then those between it and the newest, the oldest
// first, counted apart (the note says so). Returns the items to put in.
function trim(box, items, over, place, state) {
  const top = state.newestTop;
  const span = place ? keptSpan(box, place) : null;
  const oldest = top ? box.lastElementChild : box.firstElementChild;
  const fromOldest = Math.min(over, span ? (top ? span.after : span.before) : state.rows);
  dropRows(oldest, fromOldest, top, Infinity);
  state.dropped += fromOldest;
  let rest = over - fromOldest;
  let fromMiddle = 0;
  if (span && rest > 0) {
    fromMiddle = Math.min(rest, top ? span.before : span.after);
    state.unseen -= dropRows(top ? span.first.previousElementSibling : span.last.nextElementSibling, fromMiddle, top, state.seenId);
    state.cut += rest;
  } else {
    state.dropped += rest;
  }
  rest -= fromMiddle;
  state.rows -= fromOldest + fromMiddle;
  // What is left to make room for is the oldest of the items themselves.
  return rest > 0 ? items.slice(rest) : items;
}

// The queued rows into the box, once a frame.
export function render(state = live) {
  state.flushing = false;
  const box = $('live-rows');
  const top = state.newestTop;
  let items = state.queue;
  state.queue = [];
  const place = state.following ? null : placeOf(box);
  const over = state.rows + items.length - MAX_ROWS;
  if (over > 0) items = trim(box, items, over, place, state);
  addRows(box, items.map(rowOf), top);
  state.rows += items.length;
  let lines = 0;
  for (const item of items) if (!item.gap) { lines++; state.shownId = item.id; }
  if (state.restore && placeRestored(box)) {
    // The row a reload was at is at the top again.
  } else if (state.following) {
    scrollToNewest(box);
  } else {
    state.unseen += lines;
    keepPlace(box, place);
    showJump();
  }
  renderNote(state);
}

// The row with the id a reload was at, at the top of the box, once it has
// come; the control counts the rows newer than it. False while it may
// still come; when it has not, the view says so and follows.
function placeRestored(box) {
  const id = live.restore;
  const row = box.querySelector(`.row[data-id="${id}"]`);
  if (!row) {
    if (live.lastId < id) return false;
    live.restore = 0;
    live.notice = NOT_KEPT;
    return false;
  }
  live.restore = 0;
  live.following = false;
  live.seenId = id;
  live.topRow = id;
  const rows = Array.from(box.querySelectorAll('.row'));
  const at = rows.indexOf(row);
  live.unseen = live.newestTop ? at : rows.length - 1 - at;
  putAtTop(box, row);
  // Chunks laid out in the next frames may change their height: the row is put back.
  requestAnimationFrame(() => { if (!live.following) putAtTop(box, row); });
  showJump();
  return true;
}

function putAtTop(box, row) {
  for (let i = 0; i < 2; i++) box.scrollTop += row.getBoundingClientRect().top - box.getBoundingClientRect().top - box.clientTop;
}

// The rows are turned round where they are, chunk by chunk: none is made again.
export function setNewestTop(top) {
  if (top === live.newestTop) return;
  live.newestTop = top;
  const box = $('live-rows');
  const chunks = Array.from(box.children).reverse();
  for (const chunk of chunks) chunk.append(...Array.from(chunk.children).reverse());
  box.append(...chunks);
  box.classList.toggle('top', top);
  markNear(box, top);
  follow();
  address.save();
}

export function queue(item) {
  live.queue.push(item);
  if (!live.flushing) { live.flushing = true; requestAnimationFrame(() => render()); }
}

export function clear() {
  $('live-rows').replaceChildren();
  forget();
  live.queue = [];
  live.rows = 0;
  live.unseen = 0;
  live.following = true;
  showJump();
  live.dropped = 0;
  live.cut = 0;
  live.lost = 0;
  live.restore = 0;
  renderNote();
}

// Scrolling away from the newest row stops following; back at it, it follows again.
export function watchScroll() {
  const box = $('live-rows');
  box.addEventListener('scroll', () => {
    scrolled(box);
    const end = atNewestEnd(box);
    if (!end || !live.following) address.saveSoon();
    if (end === live.following) return;
    live.following = end;
    // What a jump would show: the rows newer than the newest shown now.
    if (end) live.unseen = 0; else live.seenId = live.shownId;
    showJump();
  });
}
