// One row of the live view, and the rows and chunks that left the box kept
// to be used again: once the box is full, a flood makes no nodes, so the
// tab's node count and heap stay where they are however long it follows.
import { el } from './dom.js';
import { MAX_ROWS } from './live_state.js';
import { mark } from './live_marks.js';

// One formatter for every row: making one per call costs more than the row.
const TIME_FORMAT = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });

// Rows come by the thousand a second: the formatted second is kept.
const lastSecond = { at: NaN, text: '' };

function timeText(ms) {
  const at = Math.floor(ms / 1000);
  if (at !== lastSecond.at) { lastSecond.at = at; lastSecond.text = TIME_FORMAT.format(ms); }
  return lastSecond.text + '.' + String(ms % 1000).padStart(3, '0');
}

// A row is a copy of one made once, each column with its one text node,
// whose text is then set in place: a row used again makes no node.
const ROW = el('div', { class: 'row' }, el('span', { class: 'time', text: ' ' }), el('span', { class: 'sev', text: ' ' }),
  el('span', { class: 'text', text: ' ' }));

// The rows and chunks out of the box, at most a box's worth of rows and
// a few chunks (a frame drops a few at most).
const spareRows = [];
const spareChunks = [];
const CHUNKS_KEPT = 64;

function setText(span, text) {
  const node = span.firstChild;
  if (node && node.nodeType === Node.TEXT_NODE && !node.nextSibling) node.data = text;
  else span.textContent = text;
}

export function rowOf(item) {
  if (item.gap) {
    return el('div', { class: 'row gap', text: `${item.gap} line(s) were lost: the service's buffer for this view overflowed` });
  }
  const row = spareRows.pop() || ROW.cloneNode(true);
  row.className = item.sev ? 'row sev-' + item.sev.replace(/[^a-z]/g, '') : 'row';
  row.dataset.id = item.id;
  row.dataset.t = item.t;
  const time = row.firstElementChild;
  const sev = time.nextElementSibling;
  const text = sev.nextElementSibling;
  setText(time, timeText(item.t));
  setText(sev, item.sev);
  // The service reads each line's head once: time and level have columns
  // of their own, the text column shows "PROGRAM: MSG" as it sends it (the
  // download keeps the whole line).
  setText(text, item.msg);
  text.title = item.text;
  mark(row, item, item.lost);
  return row;
}

// A row out of the box (a gap note is not used again).
export function spare(row) {
  if (spareRows.length < MAX_ROWS && !row.classList.contains('gap')) spareRows.push(row);
}

export function chunkOf() {
  return spareChunks.pop() || el('div', { class: 'chunk' });
}

// A chunk out of the box, with the rows still in it.
export function spareChunk(chunk) {
  for (const row of chunk.children) spare(row);
  chunk.replaceChildren();
  if (spareChunks.length < CHUNKS_KEPT) {
    chunk.className = 'chunk';
    spareChunks.push(chunk);
  }
}

// After a clear nothing waits to be used again: the tab holds only what it shows.
export function forget() {
  spareRows.length = 0;
  spareChunks.length = 0;
}
