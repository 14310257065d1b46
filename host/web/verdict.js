// The verdict of a change: the daemon's own, when the service gives one; in
// the box at the top and beside the changed row. The service words it: the
// page picks only the tone.
import { $, el } from './dom.js';
import { notesOf, setTimed } from './notes.js';

const TAKEN = ['applied', 'started'];
const IDLE = ['not-running', 'no-answer'];

// What a change's answer says, as { kind, title, text, start }.
export function load(answer, what) {
  const r = answer.reply || {};
  const v = r.verdict && r.verdict.state && r.verdict.state !== 'none' ? r.verdict : null;
  const d = r.destination;
  // Applied, but the daemon cannot deliver the changed rule's messages.
  const failing = !!v && TAKEN.includes(v.state) && !!d && d.state === 'failing';
  let kind = r.exit === 0 ? 'applied' : 'refused';
  if (v) kind = TAKEN.includes(v.state) ? (failing ? 'refused' : 'applied') : IDLE.includes(v.state) ? 'idle' : 'refused';
  return {
    kind,
    title: what + ': ' + (v ? v.words : r.message || (r.exit === 0 ? 'done' : 'failed')),
    text: failing ? (d.target || d.destination) + ': ' + d.words : '',
    start: !!v && v.state === 'not-running',
    verdict: v ? v.state + ' ' + v.time : null,
  };
}

export function render(shown) {
  const box = $('verdict');
  box.className = 'verdict ' + shown.kind;
  setTimed($('verdict-title'), shown.title);
  setTimed($('verdict-text'), shown.text);
  $('verdict-start').hidden = !shown.start;
  box.hidden = false;
}

export function hide() { $('verdict').hidden = true; }

// The last change's verdict beside its row, kept when the table is read
// again: the box at the top is out of sight after a change at the bottom of
// a long table.
let beside = null;

export function keepBeside(n, shown) { beside = { n, shown }; }

// The daemon's verdict as the header reads it: a start or reload after the
// note's own verdict supersedes the note.
export function supersededBy(v) {
  if (!beside || !v || !v.state || v.state === 'none') return;
  if (beside.shown.verdict === v.state + ' ' + v.time) return;
  beside = null;
  for (const old of document.querySelectorAll('.row-verdict')) old.remove();
}

export function renderBeside(body) {
  const tr = beside && body.querySelector(`tr[data-rule="${beside.n}"]`);
  if (!tr) return;
  const cell = notesOf(tr);
  for (const old of cell.querySelectorAll('.row-verdict')) old.remove();
  const { kind, title, text } = beside.shown;
  const note = el('div', { class: 'row-verdict ' + kind });
  setTimed(note, title + (text ? ': ' + text : ''));
  cell.append(note);
}
