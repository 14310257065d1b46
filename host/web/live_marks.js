// What a row of the live view shows besides its columns: a long message
// folded to a few lines with "show all", and where lines were lost before
// it. Set on every row made or used again, so none keeps another's.
import { el } from './dom.js';

// A message longer than this (or of more lines) is folded.
const LONG_CHARS = 480;
const LONG_LINES = 4;

function isLong(text) {
  if (text.length > LONG_CHARS) return true;
  let lines = 1;
  for (let i = text.indexOf('\n'); i >= 0 && lines <= LONG_LINES; i = text.indexOf('\n', i + 1)) lines++;
  return lines > LONG_LINES;
}

const MORE = el('button', { type: 'button', class: 'more', text: 'show all' });

// lost: the lines that went before this one came (the service's keep was full).
export function mark(row, item, lost = 0) {
  if (row.lastElementChild.classList.contains('more')) row.lastElementChild.remove();
  if (lost) row.dataset.lost = `${lost} line(s) lost here: the service's keep for this view was full`;
  else if (row.dataset.lost) delete row.dataset.lost;
  if (!isLong(item.msg || '')) return;
  row.classList.add('long');
  row.append(MORE.cloneNode(true));
}

// "show all" and "show less", for every row of the box.
export function start(box) {
  box.addEventListener('click', (e) => {
    const button = e.target.closest('.more');
    if (!button) return;
    const row = button.closest('.row');
    const open = row.classList.toggle('open');
    button.textContent = open ? 'show less' : 'show all';
  });
}
