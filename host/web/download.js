// A download that stands on its own: each line as the daemon wrote it, after
// an ISO 8601 time with its zone (the service's arrival time of a live line;
// a history line's own date, marked "~" where its year was inferred), in a
// file named after the rule and the time span it covers.
import { $, el } from './dom.js';
import { live } from './live_state.js';
import { pastLine } from './history.js';

const two = (n) => String(n).padStart(2, '0');

// "2027-01-04T23:45:04.123+01:00" in the page's zone; without the
// milliseconds where the time has whole seconds only.
export function isoTime(ms, withMs = true) {
  const d = new Date(ms);
  const off = -d.getTimezoneOffset();
  const zone = (off < 0 ? '-' : '+') + two(Math.floor(Math.abs(off) / 60)) + ':' + two(Math.abs(off) % 60);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}` +
    (withMs ? '.' + String(d.getMilliseconds()).padStart(3, '0') : '') + zone;
}

// An entry: { t (ms, null when the line has no date), text, inferred, seconds }.
export function lineOf(e) {
  const time = e.t === null ? '-' : (e.inferred ? '~' : '') + isoTime(e.t, !e.seconds);
  return time + ' ' + e.text;
}

// "rule-2_20270104T234504+0100--20270104T235001+0100.log": the basic form,
// which every file system takes.
export function fileName(rule, entries) {
  const dated = entries.filter((e) => e.t !== null);
  const at = (e) => isoTime(e.t, false).replace(/^(\d+)-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)([+-]\d\d):(\d\d)$/, '$1$2$3T$4$5$6$7$8');
  const span = dated.length ? '_' + at(dated[0]) + '--' + at(dated[dated.length - 1]) : '';
  return `rule-${rule}${span}.log`;
}

// What the box holds, oldest first, whichever end shows the newest: a
// history's rows carry ids below 0, a live view's the service's ids.
export function boxEntries() {
  const all = Array.from($('live-rows').querySelectorAll('.row[data-id]'));
  const entries = [];
  for (const row of live.newestTop ? all.reverse() : all) {
    const id = Number(row.dataset.id);
    const past = id < 0 ? pastLine(id) : null;
    if (past) { entries.push(past); continue; }
    const text = row.querySelector('.text');
    entries.push({ t: Number(row.dataset.t), text: text ? text.title : row.textContent, inferred: false, seconds: false });
  }
  return entries;
}

export function save(rule, entries) {
  const blob = new Blob([entries.map(lineOf).join('\n') + (entries.length ? '\n' : '')], { type: 'text/plain' });
  const a = el('a', { href: URL.createObjectURL(blob), download: fileName(rule, entries) });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}

export function saveBox() {
  save(live.view ? live.view.rule : ($('live-rule').value || 'none'), boxEntries());
}
