// A file rule's history: the last lines of its file, newest last, in the
// live view's box as its rows (so the box's search finds them too), and a
// way to go on from there into the live view, whose rows come after them.
import { $ } from './dom.js';
import { API } from './api.js';
import { live, renderNote } from './live_state.js';
import * as rows from './live_rows.js';
import * as view from './live.js';

// The history last shown: its rule and its lines, whose rows carry the ids
// -n .. -1, oldest first.
const past = { rule: '', lines: [] };

// A history row's line for the download: its own date, its year inferred.
export function pastLine(id) {
  const l = past.lines[past.lines.length + id];
  return l ? { t: l.t, text: l.text, inferred: Boolean(l.inferred), seconds: true } : null;
}

function say(text) {
  live.notice = text;
  renderNote();
}

export async function show() {
  const n = $('live-rule').value;
  if (!n) return;
  await view.stop();
  rows.clear();
  past.rule = n;
  past.lines = [];
  $('history-follow').hidden = true;
  say(`reading rule ${n}'s history…`);
  // The live view's level floor, applied by the service as it is to a view.
  const floor = $('live-floor').value;
  const r = await API.history(n, floor);
  if (past.rule !== n) return;  // another was asked for meanwhile
  // Refused, not kept on this machine, or not written yet: the service's words.
  if (r.error || r.message) { say(r.error || r.message); return; }
  past.lines = r.lines;
  const count = r.lines.length;
  r.lines.forEach((l, i) => rows.queue({ id: i - count, t: l.t === null ? 0 : l.t, sev: l.sev, msg: l.msg, text: l.text }));
  const which = floor ? `${count} line(s) at ${floor} and above of the last ${r.read}` : `the last ${count} line(s)`;
  say(`history of rule ${n}: ${which} of ${r.file}` + (r.earlier ? ', earlier ones are in the file' : '') +
    '; "Follow from here" goes on live');
  $('history-follow').hidden = false;
}

// The live view of the same rule, its rows after the history's.
async function followOn() {
  $('history-follow').hidden = true;
  $('live-rule').value = past.rule;
  await view.load(false, 0, true);
  if (live.view) say(`live from here on, after rule ${past.rule}'s history`);
}

export function start() {
  $('live-history').addEventListener('click', show);
  // Another floor, while a history is shown and no view follows: read again.
  $('live-floor').addEventListener('change', () => { if (!live.view && !$('history-follow').hidden) show(); });
  $('history-follow').addEventListener('click', followOn);
  // Another start of the box leaves the history behind.
  for (const id of ['live-follow', 'live-clear', 'live-rule']) {
    $(id).addEventListener(id === 'live-rule' ? 'change' : 'click', () => { $('history-follow').hidden = true; });
  }
}
