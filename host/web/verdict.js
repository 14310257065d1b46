// The verdict of a change: the daemon's own, when the service gives one; in
// the box at the top and beside the changed row.
import { $, el } from './dom.js';

// What a change's reply says, as { kind, title, text, start }.
export function load(reply, what) {
  const v = reply.reply && reply.reply.verdict;
  let kind = 'applied';
  // Without the daemon's verdict the page says only what the module did.
  let title = what + ': accepted by the module (no word from the daemon)';
  let text = reply.message || '';
  let start = false;
  if (reply.exit === 1 && (!v || v.state === 'none')) {
    kind = 'refused';
    title = what + ': refused by the module';
  } else if (v && v.state && v.state !== 'none') {
    const where = v.file ? ` (${v.file}${v.line ? ':' + v.line : ''}${v.column ? ':' + v.column : ''})` : '';
    const d = reply.reply && reply.reply.destination;
    if ((v.state === 'applied' || v.state === 'started') && d && d.state === 'failing') {
      // Applied, but the daemon cannot deliver the changed rule's messages.
      kind = 'refused';
      title = what + ': applied by the daemon, but its destination is failing';
      text = d.destination + ': ' + d.reason + (d.until ? '; suspended until ' + d.until : '') + ' (since ' + d.since + ')';
    } else if (v.state === 'applied' || v.state === 'started') {
      title = what + (v.state === 'started' ? ': the daemon started with it' : ': applied by the daemon');
    } else if (v.state === 'refused') {
      kind = 'refused';
      title = what + ': the daemon refused the file';
      text = (v.reason || '') + where;
    } else if (v.state === 'exited') {
      kind = 'refused';
      title = what + ': the daemon exited';
      text = (v.reason || '') + where + (v.exit_status !== undefined ? ` (exit status ${v.exit_status})` : '');
    } else if (v.state === 'not-running') {
      kind = 'idle';
      title = what + ': written, but no daemon runs';
      text = v.reason || 'nothing took the new file';
      start = true;
    } else if (v.state === 'no-answer') {
      kind = 'idle';
      title = what + ': the daemon gave no answer';
      text = v.reason || '';
    }
  } else if (reply.exit !== 0) {
    kind = 'refused';
    title = what + ': failed';
  }
  return { kind, title, text, start };
}

export function render(shown) {
  const box = $('verdict');
  box.className = 'verdict ' + shown.kind;
  $('verdict-title').textContent = shown.title;
  $('verdict-text').textContent = shown.text;
  $('verdict-start').hidden = !shown.start;
  box.hidden = false;
}

export function hide() { $('verdict').hidden = true; }

// The last change's verdict beside its row, kept when the table is read
// again: the box at the top is out of sight after a change at the bottom of
// a long table.
let beside = null;

export function keepBeside(n, shown) { beside = { n, shown }; }

export function renderBeside(body) {
  const tr = beside && body.querySelector(`tr[data-rule="${beside.n}"]`);
  if (!tr) return;
  const cell = tr.querySelector('td.actions') || tr.lastElementChild;
  for (const old of cell.querySelectorAll('.row-verdict')) old.remove();
  const { kind, title, text } = beside.shown;
  cell.append(el('div', { class: 'row-verdict ' + kind, text: title + (text ? ': ' + text : '') }));
}
