// A rule's notes (a test message's outcome, a change's verdict) go on a line
// of their own under the rule's cells, so that no note widens or heightens
// the rule's line; and times in any note never break inside.
import { el } from './dom.js';

// An ISO 8601 time ("2027-01-04T23:40:01Z": a browser would break it after
// a hyphen) and a span of ms or s ("after 12 ms").
const TIME = /\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d+)?(?:Z|[+-]\d\d:?\d\d)?|\b\d+(?:\.\d+)? m?s\b/g;

// The text as nodes, each time in a span that keeps it on one line.
export function timed(value) {
  const text = String(value);
  const nodes = [];
  let at = 0;
  for (const m of text.matchAll(TIME)) {
    if (m.index > at) nodes.push(document.createTextNode(text.slice(at, m.index)));
    nodes.push(el('span', { class: 'nobreak', text: m[0] }));
    at = m.index + m[0].length;
  }
  if (at < text.length) nodes.push(document.createTextNode(text.slice(at)));
  return nodes;
}

export function setTimed(node, text) { node.replaceChildren(...timed(text)); }

// The cell of a rule's row that holds its notes, made when first needed.
export function notesOf(tr) {
  let cell = tr.querySelector(':scope > td.row-notes');
  if (!cell) {
    const columns = tr.closest('table').tHead.rows[0].cells.length;
    cell = el('td', { class: 'row-notes', colspan: String(columns) });
    tr.append(cell);
  }
  return cell;
}
