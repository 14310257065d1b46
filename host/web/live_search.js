// Find within the rows the page keeps: the rows that hold the text are
// marked and the text in them highlighted, "n of m" counts them, and the
// view moves only when the user steps to a match.
import { $ } from './dom.js';

// The match stepped to, by its line id (a row element may be used again for another line).
const find = { text: '', current: 0, matches: [] };

const HIGHLIGHT = 'live-find';
const canHighlight = typeof CSS !== 'undefined' && CSS.highlights && typeof Highlight === 'function';

function textSpan(row) { return row.querySelector('.text'); }

// The rows that hold the text, in the box's order; marks them.
function look() {
  const box = $('live-rows');
  const want = find.text.toLowerCase();
  for (const row of box.querySelectorAll('.row.hit')) row.classList.remove('hit', 'current');
  find.matches = [];
  const ranges = [];
  if (want) {
    for (const row of box.querySelectorAll('.row[data-id]')) {
      const span = textSpan(row);
      const text = span ? span.textContent : '';
      const at = text.toLowerCase().indexOf(want);
      if (at < 0) continue;
      find.matches.push(row);
      row.classList.add('hit');
      if (row.dataset.id === String(find.current)) row.classList.add('current');
      const node = span.firstChild;
      if (canHighlight && node && node.nodeType === Node.TEXT_NODE && text.length === node.data.length) {
        for (let i = at; i >= 0; i = text.toLowerCase().indexOf(want, i + want.length)) {
          const r = new Range();
          r.setStart(node, i);
          r.setEnd(node, i + want.length);
          ranges.push(r);
        }
      }
    }
  }
  if (canHighlight) {
    if (ranges.length) CSS.highlights.set(HIGHLIGHT, new Highlight(...ranges));
    else CSS.highlights.delete(HIGHLIGHT);
  }
  if (!find.matches.some((r) => r.dataset.id === String(find.current))) find.current = 0;
  count();
}

function count() {
  const m = find.matches.length;
  const n = find.matches.findIndex((r) => r.dataset.id === String(find.current)) + 1;
  $('live-find-count').textContent = !find.text ? '' : n ? `${n} of ${m}` : `${m} match${m === 1 ? '' : 'es'}`;
  $('live-find-next').disabled = m === 0;
  $('live-find-prev').disabled = m === 0;
}

// To the next match down the box (by -1: up), from the one stepped to or
// from the top of the box's view; the view moves to show it.
function step(by) {
  look();
  const m = find.matches.length;
  if (!m) return;
  let i = find.matches.findIndex((r) => r.dataset.id === String(find.current));
  if (i < 0) {
    const top = $('live-rows').getBoundingClientRect().top;
    i = find.matches.findIndex((r) => r.getBoundingClientRect().bottom > top);
    i = i < 0 ? (by > 0 ? 0 : m - 1) : by > 0 ? i : i - 1;
    if (i < 0) i = m - 1;
  } else {
    i = (i + by + m) % m;
  }
  const row = find.matches[i];
  find.current = Number(row.dataset.id);
  for (const r of find.matches) r.classList.toggle('current', r === row);
  row.scrollIntoView({ block: 'center' });
  count();
}

// Rows come and go by the thousand a second: they are looked through again
// at most this often while there is a text to find.
const AGAIN_MS = 250;
let again = null;
const observer = new MutationObserver(() => {
  if (again === null) again = setTimeout(() => { again = null; look(); }, AGAIN_MS);
});

function set(text) {
  find.text = text;
  find.current = 0;
  observer.disconnect();
  if (text) observer.observe($('live-rows'), { childList: true, subtree: true });
  look();
}

export function start() {
  let timer = null;
  $('live-find').addEventListener('input', (e) => {
    clearTimeout(timer);
    timer = setTimeout(() => set(e.target.value), 150);
  });
  $('live-find').addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    clearTimeout(timer);
    if (find.text !== e.target.value) set(e.target.value);
    step(e.shiftKey ? -1 : 1);
  });
  $('live-find-next').addEventListener('click', () => step(1));
  $('live-find-prev').addEventListener('click', () => step(-1));
  count();
}
