// The live view's box of rows: in once per animation frame at the end the
// user chose, the oldest leaving beyond what the page keeps, the newest row
// in view while the view follows, and a "N new, jump to newest" control
// while it does not.
import { $, el } from './dom.js';
import { live, MAX_ROWS, NOT_KEPT, renderNote } from './live_state.js';
import * as address from './address.js';

// One formatter for every row: making one per call costs more than the row.
const TIME_FORMAT = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });

// Rows come by the thousand a second: the formatted second is kept.
const lastSecond = { at: NaN, text: '' };

function timeText(ms) {
  const at = Math.floor(ms / 1000);
  if (at !== lastSecond.at) { lastSecond.at = at; lastSecond.text = TIME_FORMAT.format(ms); }
  return lastSecond.text + '.' + String(ms % 1000).padStart(3, '0');
}

// Rows live in chunks of CHUNK: the browser skips the style and layout of
// every chunk out of sight, so a full view costs no more per frame than a
// short one. The newest chunks, a window's height of rows and one more, are
// always laid out ("near"), so the view that follows them is never blank;
// the chunks are small, so a flood's frame lays out little more than that:
// the rows that came in it beyond that stay unstyled until someone scrolls
// to them.
const CHUNK = 32;
// The least height of a row (one line of text), in CSS pixels.
const ROW_PX = 18;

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

// A row is a copy of one made once: cheaper than making its four nodes.
const ROW = el('div', { class: 'row' }, el('span', { class: 'time' }), el('span', { class: 'sev' }), el('span', { class: 'text' }));

function rowOf(item) {
  if (item.gap) {
    return el('div', { class: 'row gap', text: `${item.gap} line(s) were lost: the service's buffer for this view overflowed` });
  }
  const row = ROW.cloneNode(true);
  if (item.sev) row.className = 'row sev-' + item.sev.replace(/[^a-z]/g, '');
  row.dataset.id = item.id;
  row.dataset.t = item.t;
  const [time, sev, text] = row.children;
  time.textContent = timeText(item.t);
  sev.textContent = item.sev;
  // The service reads each line's head once: time and level have columns
  // of their own, the text column shows "PROGRAM: MSG" as it sends it (the
  // download keeps the whole line).
  text.textContent = item.msg;
  text.title = item.text;
  return row;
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
    if (fresh) chunk = el('div', { class: 'chunk' });
    const part = rows.slice(i, i + CHUNK - chunk.childElementCount);
    i += part.length;
    if (top) chunk.prepend(...part.reverse()); else chunk.append(...part);
    if (fresh && top) box.prepend(chunk);
    else if (fresh) box.append(chunk);
  }
  markNear(box, top);
}

// Takes n rows from the oldest end.
function dropRows(box, n, top) {
  while (n > 0) {
    const chunk = top ? box.lastElementChild : box.firstElementChild;
    if (!chunk) return;
    if (chunk.childElementCount <= n) {
      n -= chunk.childElementCount;
      chunk.remove();
      continue;
    }
    const range = document.createRange();
    if (top) {
      range.setStartBefore(chunk.children[chunk.childElementCount - n]);
      range.setEndAfter(chunk.lastElementChild);
    } else {
      range.setStartBefore(chunk.firstElementChild);
      range.setEndAfter(chunk.children[n - 1]);
    }
    range.deleteContents();
    n = 0;
  }
}

// The queued rows into the box, once a frame.
export function render(state = live) {
  state.flushing = false;
  const box = $('live-rows');
  const top = state.newestTop;
  let items = state.queue;
  state.queue = [];
  // More than the page keeps in one go: only the newest are made at all.
  if (items.length > MAX_ROWS) {
    state.dropped += items.length - MAX_ROWS;
    items = items.slice(items.length - MAX_ROWS);
  }
  addRows(box, items.map(rowOf), top);
  state.rows += items.length;
  if (state.rows > MAX_ROWS) {
    dropRows(box, state.rows - MAX_ROWS, top);
    state.dropped += state.rows - MAX_ROWS;
    state.rows = MAX_ROWS;
  }
  if (state.restore && placeRestored(box)) {
    // The row a reload was at is at the top again.
  } else if (state.following) {
    scrollToNewest(box);
  } else {
    state.unseen += items.length;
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

export function setNewestTop(top) {
  if (top === live.newestTop) return;
  live.newestTop = top;
  const box = $('live-rows');
  const rows = Array.from(box.querySelectorAll('.row'));
  box.replaceChildren();
  // The rows oldest first, put in again from the other end.
  box.classList.toggle('top', top);
  addRows(box, top ? rows : rows.reverse(), top);
  follow();
  address.save();
}

export function queue(item) {
  live.queue.push(item);
  if (!live.flushing) { live.flushing = true; requestAnimationFrame(() => render()); }
}

export function clear() {
  $('live-rows').replaceChildren();
  live.queue = [];
  live.rows = 0;
  live.unseen = 0;
  live.following = true;
  showJump();
  live.dropped = 0;
  live.lost = 0;
  live.restore = 0;
  renderNote();
}

// Scrolling away from the newest row stops following; back at it, it follows again.
export function watchScroll() {
  const box = $('live-rows');
  box.addEventListener('scroll', () => {
    const end = atNewestEnd(box);
    if (!end || !live.following) address.saveSoon();
    if (end === live.following) return;
    live.following = end;
    if (end) live.unseen = 0;
    showJump();
  });
}
