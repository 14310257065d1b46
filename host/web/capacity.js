// Each file rule's file beside its MaximumSize, and the file systems the
// files are on against the limits that add up there, with the daemon's
// resident size: all as the service's status words them; the page only lays
// them out. A warning here refuses nothing.
import { $, el } from './dom.js';

// The status last shown, for a rules table built again after it.
let last = null;

export function render(s) {
  last = s;
  renderRoom(s);
  renderBeside();
}

// One line per file system, its warnings under it; hidden with no file rule.
function renderRoom(s) {
  const box = $('capacity');
  const rooms = (s && s.capacity) || [];
  const memory = s && s.daemon && typeof s.daemon.resident_kb === 'number'
    ? el('p', { class: 'daemon-memory', text: 'syslog-ng resident: ' + s.daemon.resident_kb + ' kB' }) : null;
  box.hidden = rooms.length === 0 && !memory;
  const items = rooms.map((r) => el('li', { class: r.flags.length ? 'room flagged' : 'room' },
    el('span', { class: 'room-words', text: (r.mount ? r.mount + ': ' : '') + r.words }),
    r.flags.length ? el('ul', { class: 'room-flags' }, ...r.flags.map((f) => el('li', { text: f }))) : null));
  // The daemon's word on the limits, whole, where the rows have room for the size only.
  const unkept = ((s && s.log_files) || []).filter((f) => f.note);
  const unkeptLine = unkept.length ? el('p', { class: 'limits-unkept', text: (unkept.length > 1 ? 'rules ' : 'rule ') +
    unkept.map((f) => String(f.rule)).join(', ') + ': ' + unkept[0].note }) : null;
  box.replaceChildren(el('strong', { text: 'Log files and their room' }), memory, unkeptLine, el('ul', {}, ...items));
  box.classList.toggle('flagged', rooms.some((r) => r.flags.length > 0));
}

// Each file rule's row: its file's size now beside its MaximumSize.
export function renderBeside() {
  const files = (last && last.log_files) || [];
  for (const old of document.querySelectorAll('#rules .file-size')) old.remove();
  for (const f of files) {
    const cell = document.querySelector(`#rules tr[data-rule="${f.rule}"] [data-field="MaximumSize"]`);
    if (!cell) continue;
    cell.append(el('div', { class: f.past_limit || f.limit_kept === 'not-kept' ? 'file-size warn' : 'file-size', text: f.words, title: f.path + ': ' + f.words }));
  }
}
