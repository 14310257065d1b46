// The configuration file before and after a change, with the lines the
// change added and removed marked.
import { $, el } from './dom.js';

const CONTEXT = 3;

// [kind, text] for each line of a then b: 'same', 'add' or 'del'.
function diffLines(a, b) {
  const x = a.split('\n');
  const y = b.split('\n');
  // Common head and tail first: a change touches few lines of the file.
  let head = 0;
  while (head < x.length && head < y.length && x[head] === y[head]) head++;
  let tail = 0;
  while (tail < x.length - head && tail < y.length - head &&
         x[x.length - 1 - tail] === y[y.length - 1 - tail]) tail++;
  const xs = x.slice(head, x.length - tail);
  const ys = y.slice(head, y.length - tail);
  const n = xs.length;
  const m = ys.length;
  const lcs = Array.from({ length: n + 1 }, () => new Uint32Array(m + 1));
  for (let i = n - 1; i >= 0; i--)
    for (let j = m - 1; j >= 0; j--)
      lcs[i][j] = xs[i] === ys[j] ? lcs[i + 1][j + 1] + 1 : Math.max(lcs[i + 1][j], lcs[i][j + 1]);
  const out = x.slice(0, head).map((t) => ['same', t]);
  let i = 0;
  let j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && xs[i] === ys[j]) { out.push(['same', xs[i]]); i++; j++; }
    else if (j < m && (i === n || lcs[i][j + 1] >= lcs[i + 1][j])) { out.push(['add', ys[j]]); j++; }
    else { out.push(['del', xs[i]]); i++; }
  }
  return out.concat(x.slice(x.length - tail).map((t) => ['same', t]));
}

// The lines of a change's file before and after, and which are near a change.
export function load(before, after) {
  const lines = diffLines(before || '', after || '');
  const near = new Uint8Array(lines.length);
  let added = 0;
  let removed = 0;
  lines.forEach(([kind], i) => {
    if (kind === 'same') return;
    if (kind === 'add') added++; else removed++;
    for (let k = Math.max(0, i - CONTEXT); k <= Math.min(lines.length - 1, i + CONTEXT); k++) near[k] = 1;
  });
  return { lines, near, added, removed };
}

// Only the changed lines and a few around them; the rest is folded.
export function render({ lines, near, added, removed }) {
  const pre = $('diff');
  pre.replaceChildren();
  let folded = 0;
  const fold = () => {
    if (folded) pre.append(el('div', { class: 'fold', text: `… ${folded} unchanged line(s)` }));
    folded = 0;
  };
  lines.forEach(([kind, text], i) => {
    if (!near[i]) { folded++; return; }
    fold();
    const mark = kind === 'add' ? '+ ' : kind === 'del' ? '- ' : '  ';
    pre.append(el('div', { class: kind, text: mark + text }));
  });
  fold();
  $('diff-note').textContent = added || removed
    ? `${added} line(s) added, ${removed} removed by the last change`
    : 'the last change left the file as it was';
  $('diff-box').hidden = false;
}
