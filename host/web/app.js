// The page of slhost's rules and live view. Every value from the service is
// put into the page with textContent, never as markup.
'use strict';

const MAX_ROWS = 5000;
const $ = (id) => document.getElementById(id);

let session = null;
let rules = [];
// The service's change count the table is at least as new as (null before the first load).
let rulesGeneration = null;
// The last change's verdict beside its row, kept when the table is read again.
let rowVerdict = null;

function el(tag, props, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(props || {})) {
    if (k === 'text') node.textContent = v;
    else if (k === 'class') node.className = v;
    else if (k === 'on') for (const [ev, fn] of Object.entries(v)) node.addEventListener(ev, fn);
    else node.setAttribute(k, v);
  }
  for (const c of children) if (c) node.append(c);
  return node;
}

async function api(method, path, fields) {
  const init = { method, headers: {}, credentials: 'same-origin' };
  if (method !== 'GET') init.headers['X-Slhost-Token'] = session ? session.token : '';
  if (fields) {
    init.headers['Content-Type'] = 'application/x-www-form-urlencoded';
    init.body = new URLSearchParams(fields).toString();
  }
  const res = await fetch(path, init);
  const type = res.headers.get('Content-Type') || '';
  const body = type.startsWith('application/json') ? await res.json() : { error: await res.text() };
  body.httpStatus = res.status;
  return body;
}

// ---- daemon verdict -------------------------------------------------------

// The verdict of a change: the daemon's own, when the service gives one.
function showVerdict(reply, what) {
  const box = $('verdict');
  const v = reply.reply && reply.reply.verdict;
  let kind = 'applied';
  // Without the daemon's verdict the page says only what the module did.
  let title = what + ': accepted by the module (no word from the daemon)';
  let text = reply.message || '';
  $('verdict-start').hidden = true;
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
      $('verdict-start').hidden = false;
    } else if (v.state === 'no-answer') {
      kind = 'idle';
      title = what + ': the daemon gave no answer';
      text = v.reason || '';
    }
  } else if (reply.exit !== 0) {
    kind = 'refused';
    title = what + ': failed';
  }
  box.className = 'verdict ' + kind;
  $('verdict-title').textContent = title;
  $('verdict-text').textContent = text;
  box.hidden = false;
  return { kind, title, text };
}

// The verdict beside the row it is about, too: the box at the top is out of
// sight after a change at the bottom of a long table.
function showRowVerdict(n, shown) {
  rowVerdict = { n, shown };
  const tr = document.querySelector(`#rules tbody tr[data-rule="${n}"]`);
  if (!tr) return;
  const cell = tr.querySelector('td.actions') || tr.lastElementChild;
  for (const old of cell.querySelectorAll('.row-verdict')) old.remove();
  cell.append(el('div', { class: 'row-verdict ' + shown.kind, text: shown.title + (shown.text ? ': ' + shown.text : '') }));
}

// What the service says of the daemon, in the header.
async function loadStatus() {
  const s = await api('GET', '/api/status');
  const box = $('daemon');
  if (s.error || !s.daemon) { box.textContent = s.error || ''; return; }
  const v = s.daemon.verdict || {};
  const last = v.state && v.state !== 'none' ? ' · last: ' + v.state + (v.reason ? ' (' + v.reason + ')' : '') : '';
  // The sandbox has a PID namespace of its own: its pids are not the host's.
  const where = s.daemon.pid_namespace === 'sandbox' ? ' in the sandbox' : '';
  box.textContent = (s.daemon.running ? 'syslog-ng runs (pid ' + s.daemon.pids.join(', ') + where + ')' : 'no syslog-ng runs') + last;
  box.classList.toggle('down', !s.daemon.running || v.state === 'refused' || v.state === 'exited');
  // A stopped daemon can be started from wherever the page says so.
  $('daemon-start').hidden = s.daemon.running;
  if (s.file && s.file.exists === false) box.textContent += ' · no configuration file yet';
  showFileAgreement(s.file);
}

// Where the file the daemon reads has left the database: value by value, as
// the service reads the file's blocks back.
function showFileAgreement(file) {
  const note = $('file-note');
  note.hidden = !file || file.exists === false || file.agrees !== false;
  if (note.hidden) return;
  const parts = (file.differing || []).map((d) => `rule ${d.rule}: ${d.value} stored ${d.stored}, file has ${d.file}`);
  if (file.missing && file.missing.length) parts.push('rules missing from the file: ' + file.missing.join(', '));
  if (file.extra && file.extra.length) parts.push('blocks with no rule: ' + file.extra.join(', '));
  note.textContent = 'the configuration file does not agree with the database' + (parts.length ? ': ' + parts.join('; ') : '');
}

// ---- configuration diff ---------------------------------------------------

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

const DIFF_CONTEXT = 3;

function showDiff(before, after) {
  const box = $('diff-box');
  const pre = $('diff');
  pre.replaceChildren();
  const lines = diffLines(before || '', after || '');
  let added = 0;
  let removed = 0;
  // Only the changed lines and a few around them; the rest is folded.
  const near = new Uint8Array(lines.length);
  lines.forEach(([kind], i) => {
    if (kind === 'same') return;
    if (kind === 'add') added++; else removed++;
    for (let k = Math.max(0, i - DIFF_CONTEXT); k <= Math.min(lines.length - 1, i + DIFF_CONTEXT); k++) near[k] = 1;
  });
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
  box.hidden = false;
}

// ---- rules table ----------------------------------------------------------

// The columns and the form's fields are the service's parameters, in its order.
let COLUMNS = [];
const paramOf = (name) => session.params.find((p) => p.name === name);

// A destination the service does not name shows what every destination uses.
function usedBy(dest, name) {
  const uses = paramOf(name).uses;
  return uses.includes(dest) || (!session.destinations.includes(dest) && uses.length === session.destinations.length);
}

function choicesOf(name) {
  return paramOf(name).choices;
}

// The table's headings, between the rule number and the counters.
function buildHead() {
  COLUMNS = session.params.map((p) => p.name);
  const counters = $('rules-counters-head');
  for (const p of session.params) counters.before(el('th', { 'data-field': p.name, title: p.accepted, text: p.label }));
}

function editable(rule, name) {
  return !rule || rule.n !== session.protected.rule || session.protected.changeable.includes(name);
}

function counterCell(n) {
  return el('td', { class: 'counters', 'data-rule': String(n), text: '…' });
}

function ruleRow(rule) {
  const v = rule.values;
  const tr = el('tr', { 'data-rule': String(rule.n) });
  if (rule.n === session.protected.rule) {
    tr.classList.add('protected');
    tr.append(el('td', {}, String(rule.n), el('span', { class: 'badge', text: 'protected' })));
  } else {
    tr.append(el('td', { text: String(rule.n) }));
  }
  if (rule.n === session.protected.rule) {
    tr.title = 'rule ' + rule.n + ' is protected: only ' + session.protected.changeable.join(' and ') + ' may change';
  }
  for (const name of COLUMNS) {
    const used = usedBy(v.Destination, name);
    // Long values are cut with an ellipsis; the whole value is on hover and in the edit form.
    const text = used ? (v[name] ?? '') : '—';
    tr.append(el('td', { class: used ? 'value' : 'value unused', 'data-field': name, text, title: used && text ? text : '' }));
  }
  tr.append(counterCell(rule.n));
  const actions = el('td', { class: 'actions' });
  actions.append(el('button', { type: 'button', text: 'Edit', on: { click: () => editRow(tr, rule) } }));
  if (rule.n !== session.protected.rule) {
    actions.append(el('button', { type: 'button', class: 'danger', text: 'Delete', on: { click: () => deleteRule(rule) } }));
  }
  actions.append(el('button', { type: 'button', class: 'test', text: 'Send a test message', on: { click: () => testRule(tr, rule) } }));
  tr.append(actions);
  return tr;
}

function inputFor(name, value, enabled) {
  const choices = choicesOf(name);
  let input;
  if (choices) {
    input = el('select', { name });
    const list = choices.includes(value) || value === undefined ? choices : [value, ...choices];
    for (const c of list) input.append(el('option', { value: c, text: c }));
    input.value = value ?? choices[0];
  } else {
    input = el('input', { name, type: 'text' });
    input.value = value ?? '';
  }
  input.disabled = !enabled;
  return input;
}

// Turns a row (or a new one, rule null) into inputs; saving sends only what changed.
function editRow(tr, rule) {
  const values = rule ? { ...rule.values } : {};
  if (!rule) for (const p of session.params) values[p.name] = p.default;
  const row = el('tr', { class: 'editing', 'data-rule': rule ? String(rule.n) : 'new' });
  // A panel across the whole row: its fields wrap to the window, so the buttons and each field's error stay in view.
  const panel = el('td', { class: 'edit-panel', colspan: String(COLUMNS.length + 3) });
  const form = el('div', { class: 'edit-form' });
  form.append(el('div', { class: 'edit-title', text: rule ? 'Rule ' + rule.n : 'New rule' }));
  const fieldsBox = el('div', { class: 'edit-fields' });
  const inputs = {};
  const heads = $('rules').tHead.rows[0].cells;
  for (const [i, name] of COLUMNS.entries()) {
    const field = el('div', { class: 'edit-field', 'data-field': name });
    const input = inputFor(name, values[name], editable(rule, name));
    input.setAttribute('aria-label', name);
    input.id = 'edit-' + (rule ? rule.n : 'new') + '-' + name;
    inputs[name] = input;
    field.append(el('label', { for: input.id, text: heads[i + 1].textContent }), input);
    fieldsBox.append(field);
  }
  form.append(fieldsBox);
  panel.append(form);
  row.append(panel);
  const refreshUsed = () => {
    for (const name of COLUMNS) {
      inputs[name].parentElement.classList.toggle('unused', !usedBy(inputs.Destination.value, name));
    }
  };
  inputs.Destination.addEventListener('change', refreshUsed);
  refreshUsed();
  const actions = el('div', { class: 'actions' });
  const save = el('button', { type: 'button', class: 'primary', text: rule ? 'Save' : 'Add' });
  const cancel = el('button', { type: 'button', text: 'Cancel', on: { click: () => loadRules() } });
  save.addEventListener('click', async () => {
    const fields = [];
    for (const name of COLUMNS) {
      if (inputs[name].disabled) continue;
      if (!rule || inputs[name].value !== (rule.values[name] ?? '')) fields.push([name, inputs[name].value]);
    }
    if (rule && fields.length === 0) { loadRules(); return; }
    save.disabled = true;
    const reply = rule ? await api('PUT', '/api/rules/' + rule.n, fields) : await api('POST', '/api/rules', fields);
    save.disabled = false;
    afterChange(reply, rule ? 'Rule ' + rule.n : 'New rule', row, inputs);
  });
  actions.append(save, cancel);
  form.append(actions);
  if (tr) tr.replaceWith(row); else $('rules').tBodies[0].append(row);
  (Object.values(inputs).find((i) => !i.disabled) || save).focus({ preventScroll: true });
  // The whole form in sight where it fits, its top where it does not.
  form.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

// The module's errors at the fields they name; the row stays in edit mode.
function showFieldErrors(row, inputs, errors) {
  for (const e of row.querySelectorAll('.field-error')) e.remove();
  for (const i of Object.values(inputs)) i.classList.remove('invalid');
  for (const err of errors) {
    const input = inputs[err.param];
    const box = input ? input.parentElement : row.querySelector('.edit-form .actions');
    if (input) input.classList.add('invalid');
    box.append(el('div', { class: 'field-error', role: 'alert', text: `${err.message} (code ${err.code})` }));
  }
  // On a narrow window the first error may lie below the fold: bring it beside the user's eyes.
  const first = row.querySelector('.field-error');
  if (first) first.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

function errorsOf(reply) {
  if (reply.reply && Array.isArray(reply.reply.errors) && reply.reply.errors.length) return reply.reply.errors;
  return reply.errors || [];
}

async function afterChange(reply, what, row, inputs) {
  if (reply.httpStatus >= 400 && reply.exit === undefined) {
    showVerdict({ exit: 2, message: reply.error }, what);
    return;
  }
  const shown = showVerdict(reply, what);
  if (reply.before !== undefined) showDiff(reply.before, reply.after);
  loadStatus();
  const errors = errorsOf(reply);
  if (reply.exit === 1 && row && inputs) {
    showFieldErrors(row, inputs, errors.length ? errors : [{ param: '', message: reply.message, code: '—' }]);
    return;
  }
  await loadRules();
  const n = reply.reply && reply.reply.instance;
  if (n && reply.reply.command !== 'del') showRowVerdict(n, shown);
}

async function deleteRule(rule) {
  if (!confirm('Delete rule ' + rule.n + '?')) return;
  const reply = await api('DELETE', '/api/rules/' + rule.n);
  afterChange(reply, 'Delete rule ' + rule.n);
}

async function testRule(tr, rule) {
  const cell = tr.querySelector('td.actions');
  for (const old of cell.querySelectorAll('.probe')) old.remove();
  const note = el('div', { class: 'probe', text: 'sending…' });
  cell.append(note);
  const r = await api('POST', '/api/rules/' + rule.n + '/test');
  if (r.error) { note.textContent = r.error; note.className = 'probe bad'; return; }
  // Another host that cannot be read back is no failure; a destination the
  // daemon has suspended is a wait, not a loss.
  const tone = { arrived: 'ok', unreadable: 'neutral', suspended: 'warn' }[r.outcome] || 'bad';
  note.className = 'probe ' + tone;
  note.textContent = ({ ok: '✔ ', bad: '✘ ', warn: '⏸ ' }[tone] || '') + r.message;
  note.title = 'sent: ' + r.text;
  loadCounters();
}

async function loadCounters() {
  const r = await api('GET', '/api/counters');
  for (const td of document.querySelectorAll('td.counters')) {
    const c = r.rules && r.rules[td.getAttribute('data-rule')];
    if (r.error || !c) { td.textContent = '—'; td.title = r.error || ''; continue; }
    const shown = (v) => (v === null ? '—' : String(v));
    const count = el('span', { class: 'count', text: c.matched === null && c.written === null ? '—' : `${shown(c.matched)} / ${shown(c.written)}` });
    td.replaceChildren(count);
    td.title = c.matched === null ? 'a shared destination (console, terminal): the daemon counts it for all rules together' : '';
    // The daemon's own word on the destination: delivering, failing (why, since when), not yet used.
    const d = c.destination;
    td.classList.toggle('failing', !!d && d.state === 'failing');
    if (d && d.state !== 'unknown') {
      td.append(el('div', { class: 'dest-state ' + d.state, text: d.state === 'failing' ? 'failing: ' + d.reason + (d.until ? ', suspended until ' + d.until : '') : d.state === 'unused' ? 'not yet used' : d.state }));
    }
  }
}

// Loads may overlap (a change of this page and the event of it): only the
// latest asked is shown.
let rulesAsked = 0;

async function loadRules() {
  const asked = ++rulesAsked;
  const r = await api('GET', '/api/rules');
  if (asked !== rulesAsked) return;
  const body = $('rules').tBodies[0];
  body.replaceChildren();
  if (r.error) { $('rules-note').textContent = r.error; return; }
  rules = r.rules;
  if (typeof r.generation === 'number') rulesGeneration = r.generation;
  for (const rule of rules) body.append(ruleRow(rule));
  $('rules-note').textContent = rules.length + ' rule(s) in the database';
  if (rowVerdict) showRowVerdict(rowVerdict.n, rowVerdict.shown);
  fillLiveRules();
  loadCounters();
}

// ---- changes made elsewhere -------------------------------------------------

function rulesChanged() {
  loadStatus();
  if (document.querySelector('#rules tr.editing')) {
    // An open form is the user's: it is not taken away; Save or Cancel reads the rules again.
    $('rules-note').textContent = 'the rules were changed elsewhere; Save or Cancel shows them as they are now';
    return;
  }
  loadRules();
}

// One stream per page: the service says "rules" after every change, whoever
// made it (the command line, another tab, a start).
let changeStream = null;

function followChanges() {
  if (changeStream) return;
  const es = new EventSource('/api/events');
  changeStream = es;
  let greeted = false;
  const heard = (e) => {
    const g = JSON.parse(e.data).generation;
    // A reconnect may come from a restarted service, whose count starts again.
    const again = e.type === 'hello' && greeted;
    greeted = true;
    if (again || rulesGeneration === null || g > rulesGeneration) rulesChanged();
  };
  es.addEventListener('hello', heard);
  es.addEventListener('rules', heard);
  es.onerror = () => {
    if (es.readyState !== EventSource.CLOSED) return;
    // Refused (the service's cap of pages) or gone: say so, and keep Refresh.
    $('rules-note').textContent = rules.length + ' rule(s) in the database · changes made elsewhere are not followed ' +
      '(the service refused this page\'s change stream); use Refresh';
  };
}

// A tab out of sight gives its stream back: a browser keeps few connections
// to one server for all its tabs together, and a live view needs one too.
// Back in sight, the new stream's hello says whether the rules moved meanwhile.
function followChangesWhileInSight() {
  if (!document.hidden) { followChanges(); return; }
  if (changeStream) changeStream.close();
  changeStream = null;
}

// ---- live view ------------------------------------------------------------

// following: the newest row is kept in view; scrolling away stops it, and
// unseen counts the rows that came since, for the "jump to newest" control.
// restore: the id of the row a reload was at, to be put at the top of the
// box when it comes; topRow: the row at the top of the box, when not
// following; notice: what the view says besides its counts.
const live = { view: null, source: null, lastId: 0, paused: false, rows: 0, dropped: 0, lost: 0, queue: [], flushing: false, newestTop: false,
  following: true, unseen: 0, restore: 0, topRow: 0, notice: '' };

function fillLiveRules() {
  const sel = $('live-rule');
  const keep = sel.value;
  sel.replaceChildren();
  for (const rule of rules) {
    const v = rule.values;
    sel.append(el('option', { value: String(rule.n), text: `${rule.n}: ${v.Destination} ${v.Level}+ ${v.Name || ''}` }));
  }
  if (keep) sel.value = keep;
}

function liveNote(text) { $('live-note').textContent = text; }

function noteCounts() {
  const parts = [];
  if (live.view) parts.push(`following rule ${live.view.rule}` + (live.paused ? ' (paused: the service keeps what comes)' : ''));
  if (live.notice) parts.push(live.notice);
  parts.push(`${live.rows} row(s)`);
  if (live.lost) parts.push(`${live.lost} line(s) lost in the service's buffer while paused`);
  if (live.dropped) parts.push(`${live.dropped} oldest row(s) dropped from the page (it keeps ${MAX_ROWS})`);
  liveNote(parts.join(' · '));
}

// One formatter for every row: making one per call costs more than the row.
const TIME_FORMAT = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });

// Rows come by the thousand a second: the formatted second is kept.
const lastSecond = { at: NaN, text: '' };

function timeText(ms) {
  const at = Math.floor(ms / 1000);
  if (at !== lastSecond.at) { lastSecond.at = at; lastSecond.text = TIME_FORMAT.format(ms); }
  return lastSecond.text + '.' + String(ms % 1000).padStart(3, '0');
}

// Rows live in chunks of CHUNK: the browser skips the style and layout of
// every chunk out of sight, so a full view costs no more per frame than a
// short one. The newest chunks, a window's height of rows and one more, are
// always laid out ("near"), so the view that follows them is never blank;
// the chunks are small, so a flood's frame lays out little more than that:
// the rows that came in it beyond that stay unstyled until someone scrolls
// to them.
const CHUNK = 32;
// The least height of a row (one line of text), in CSS pixels.
const ROW_PX = 18;

// The window's height is read when it changes: reading it among the rows'
// changes would make the browser lay them out there and then.
let nearChunks = 0;
function countNear() { nearChunks = Math.ceil(innerHeight / (CHUNK * ROW_PX)) + 1; }
countNear();
addEventListener('resize', countNear);

// The chunks marked "near" now.
let nearNow = [];

function markNear(box, top) {
  const near = [];
  let chunk = top ? box.firstElementChild : box.lastElementChild;
  for (; chunk && near.length < nearChunks; chunk = top ? chunk.nextElementSibling : chunk.previousElementSibling) near.push(chunk);
  for (const old of nearNow) if (!near.includes(old)) old.classList.remove('near');
  for (const c of near) if (!c.classList.contains('near')) c.classList.add('near');
  nearNow = near;
}

// A live line is "$DATE $PROGRAM:$LEVEL - $MSG": its time and level have
// columns of their own, so the text column shows "PROGRAM: MSG" (the
// download keeps the whole line).
const LINE_HEAD = /^[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d (.*?):([a-z]+) - /;

function messageOf(text) {
  const m = LINE_HEAD.exec(text);
  return m ? (m[1] ? m[1] + ': ' : '') + text.slice(m[0].length) : text;
}

// A row is a copy of one made once: cheaper than making its four nodes.
const ROW = el('div', { class: 'row' }, el('span', { class: 'time' }), el('span', { class: 'sev' }), el('span', { class: 'text' }));

function rowOf(item) {
  if (item.gap) {
    return el('div', { class: 'row gap', text: `${item.gap} line(s) were lost: the service's buffer for this view overflowed` });
  }
  const row = ROW.cloneNode(true);
  if (item.sev) row.className = 'row sev-' + item.sev.replace(/[^a-z]/g, '');
  row.dataset.id = item.id;
  row.dataset.t = item.t;
  const [time, sev, text] = row.children;
  time.textContent = timeText(item.t);
  sev.textContent = item.sev;
  text.textContent = messageOf(item.text);
  text.title = item.text;
  return row;
}

function atNewestEnd(box) {
  return live.newestTop ? box.scrollTop <= 2 : box.scrollHeight - box.scrollTop - box.clientHeight < 4;
}

// Twice: rows the browser had skipped get their real height from the first.
function scrollToNewest(box) {
  for (let i = 0; i < 2; i++) box.scrollTop = live.newestTop ? 0 : box.scrollHeight;
}

function showJump() {
  const jump = $('live-jump');
  jump.hidden = live.following || live.unseen === 0;
  jump.textContent = `${live.unseen} new, jump to newest`;
}

function follow() {
  live.following = true;
  live.unseen = 0;
  scrollToNewest($('live-rows'));
  showJump();
  saveSoon();
}

// Puts rows (oldest first) at the newest end, in chunks: a chunk's share
// goes in at once, and a new chunk goes into the box full.
function addRows(box, rows, top) {
  for (let i = 0; i < rows.length;) {
    let chunk = top ? box.firstElementChild : box.lastElementChild;
    const fresh = !chunk || chunk.childElementCount >= CHUNK;
    if (fresh) chunk = el('div', { class: 'chunk' });
    const part = rows.slice(i, i + CHUNK - chunk.childElementCount);
    i += part.length;
    if (top) chunk.prepend(...part.reverse()); else chunk.append(...part);
    if (fresh && top) box.prepend(chunk);
    else if (fresh) box.append(chunk);
  }
  markNear(box, top);
}

// Takes n rows from the oldest end.
function dropRows(box, n, top) {
  while (n > 0) {
    const chunk = top ? box.lastElementChild : box.firstElementChild;
    if (!chunk) return;
    if (chunk.childElementCount <= n) {
      n -= chunk.childElementCount;
      chunk.remove();
      continue;
    }
    const range = document.createRange();
    if (top) {
      range.setStartBefore(chunk.children[chunk.childElementCount - n]);
      range.setEndAfter(chunk.lastElementChild);
    } else {
      range.setStartBefore(chunk.firstElementChild);
      range.setEndAfter(chunk.children[n - 1]);
    }
    range.deleteContents();
    n = 0;
  }
}

// New rows go in once a frame, at the end the user chose; the oldest leave.
function flushRows() {
  live.flushing = false;
  const box = $('live-rows');
  const top = live.newestTop;
  let items = live.queue;
  live.queue = [];
  // More than the page keeps in one go: only the newest are made at all.
  if (items.length > MAX_ROWS) {
    live.dropped += items.length - MAX_ROWS;
    items = items.slice(items.length - MAX_ROWS);
  }
  addRows(box, items.map(rowOf), top);
  live.rows += items.length;
  if (live.rows > MAX_ROWS) {
    dropRows(box, live.rows - MAX_ROWS, top);
    live.dropped += live.rows - MAX_ROWS;
    live.rows = MAX_ROWS;
  }
  if (live.restore && placeRestored(box)) {
    // The row a reload was at is at the top again.
  } else if (live.following) {
    scrollToNewest(box);
  } else {
    live.unseen += items.length;
    showJump();
  }
  noteCounts();
}

const NOT_KEPT = 'the row the page was at is no longer kept; following the newest';

// The row with the id a reload was at, at the top of the box, once it has
// come; the control counts the rows newer than it. False while it may
// still come; when it has not, the view says so and follows.
function placeRestored(box) {
  const id = live.restore;
  const row = box.querySelector(`.row[data-id="${id}"]`);
  if (!row) {
    if (live.lastId < id) return false;
    live.restore = 0;
    live.notice = NOT_KEPT;
    return false;
  }
  live.restore = 0;
  live.following = false;
  live.topRow = id;
  const rows = Array.from(box.querySelectorAll('.row'));
  const at = rows.indexOf(row);
  live.unseen = live.newestTop ? at : rows.length - 1 - at;
  putAtTop(box, row);
  // Chunks laid out in the next frames may change their height: the row is put back.
  requestAnimationFrame(() => { if (!live.following) putAtTop(box, row); });
  showJump();
  return true;
}

function putAtTop(box, row) {
  for (let i = 0; i < 2; i++) box.scrollTop += row.getBoundingClientRect().top - box.getBoundingClientRect().top - box.clientTop;
}

// The id of the row at the top of the box's visible area (a gap note has
// none: the next row's); the last one found while the box is out of sight.
function topRowId() {
  const box = $('live-rows');
  if ($('page-live').hidden) return live.topRow;
  const b = box.getBoundingClientRect();
  const hit = document.elementFromPoint(b.left + box.clientLeft + 2, b.top + box.clientTop + 1);
  let row = hit && box.contains(hit) ? hit.closest('.row') : null;
  while (row && !row.dataset.id) row = row.nextElementSibling;
  if (row) live.topRow = Number(row.dataset.id);
  return live.topRow;
}

function setNewestTop(top) {
  if (top === live.newestTop) return;
  live.newestTop = top;
  const box = $('live-rows');
  const rows = Array.from(box.querySelectorAll('.row'));
  box.replaceChildren();
  // The rows oldest first, put in again from the other end.
  box.classList.toggle('top', top);
  addRows(box, top ? rows : rows.reverse(), top);
  follow();
  saveAddress();
}

function queueRow(item) {
  live.queue.push(item);
  if (!live.flushing) { live.flushing = true; requestAnimationFrame(flushRows); }
}

function clearRows() {
  $('live-rows').replaceChildren();
  live.queue = [];
  live.rows = 0;
  live.unseen = 0;
  live.following = true;
  showJump();
  live.dropped = 0;
  live.lost = 0;
  live.restore = 0;
  noteCounts();
}

async function stopLive() {
  if (live.source) live.source.close();
  live.source = null;
  const view = live.view;
  live.view = null;
  live.paused = false;
  $('live-pause').textContent = 'Pause';
  $('live-pause').disabled = true;
  $('live-stop').disabled = true;
  sessionStorage.removeItem(VIEW_KEY);
  live.notice = '';
  if (view) await api('DELETE', '/api/views/' + view.id);
  noteCounts();
}

// The tab's view, kept over a reload (the service keeps a view without a
// stream for a few seconds); a link opened elsewhere does not share it.
const VIEW_KEY = 'slhost-live-view';

// The view that a reload left, if the service still has it for this rule.
async function keptView() {
  const id = sessionStorage.getItem(VIEW_KEY);
  if (!id || !/^[\w-]+$/.test(id)) return null;
  const v = await api('GET', '/api/views/' + id);
  return v.error || String(v.rule) !== $('live-rule').value ? null : v;
}

// Follows the chosen rule in a new view; after a reload (again), takes up
// the view the page had and puts the row it was at (row) at the top.
async function followLive(again, row) {
  const kept = again === true ? await keptView() : null;
  if (!kept) await stopLive();
  live.notice = '';
  clearRows();
  live.lastId = 0;
  let after = 0;
  let r = kept;
  if (kept) {
    // What the page keeps of what the ring holds; a paused view goes on.
    after = Math.max(kept.first - 1, kept.last - MAX_ROWS);
    if (kept.paused) await api('POST', '/api/views/' + kept.id, [['paused', '0']]);
  } else {
    r = await api('POST', '/api/views', [['rule', $('live-rule').value]]);
    if (r.error) { liveNote(r.error); return; }
    // A new view has no filter: it is given one only if the page has one.
    Object.assign(r, { filter: '', invert: '0' });
  }
  live.view = r;
  sessionStorage.setItem(VIEW_KEY, r.id);
  if (row && kept && row > after && row <= kept.last) live.restore = row;
  else if (row) live.notice = NOT_KEPT;
  saveAddress();
  noteCounts();
  await steerFilter();
  // One EventSource for the page; a reconnect sends Last-Event-ID itself.
  const es = new EventSource('/api/views/' + r.id + '/events' + (after ? '?after=' + after : ''));
  live.source = es;
  // Lines come a batch to an event, oldest first.
  es.onmessage = (e) => {
    for (const line of JSON.parse(e.data)) {
      if (line.id <= live.lastId) continue;
      live.lastId = line.id;
      queueRow(line);
    }
  };
  es.addEventListener('reset', () => { clearRows(); live.lastId = 0; });
  es.addEventListener('gap', (e) => {
    const lost = JSON.parse(e.data).lost;
    live.lost += lost;
    queueRow({ gap: lost });
  });
  es.addEventListener('end', (e) => { liveNote('the live view ended: ' + JSON.parse(e.data).reason); es.close(); live.source = null; });
  es.onerror = () => {
    if (live.source !== es) return;
    if (es.readyState === EventSource.CONNECTING) {
      liveNote('connection lost; reconnecting (the service keeps what comes meanwhile)…');
    } else {
      // The service ended the view while the page was away.
      live.source = null;
      liveNote('the live view ended while the connection was lost; press Follow to start a new one');
      $('live-pause').disabled = true;
    }
  };
  es.addEventListener('hello', () => noteCounts());
  $('live-pause').disabled = false;
  $('live-stop').disabled = false;
  noteCounts();
}

// The filter to the view, unless it has it already: a view given its filter
// again starts its rows over.
async function steerFilter() {
  if (!live.view) return;
  const filter = $('live-filter').value;
  const invert = $('live-invert').checked ? '1' : '0';
  if (live.view.filter === filter && live.view.invert === invert) return;
  live.view.filter = filter;
  live.view.invert = invert;
  await steer([['filter', filter], ['invert', invert]]);
}

async function steer(fields) {
  if (!live.view) return;
  const r = await api('POST', '/api/views/' + live.view.id, fields);
  if (r.error) liveNote(r.error);
}

async function togglePause() {
  live.paused = !live.paused;
  $('live-pause').textContent = live.paused ? 'Resume' : 'Pause';
  $('live-pause').setAttribute('aria-pressed', String(live.paused));
  await steer(live.paused ? [['paused', '1']] : [['paused', '0'], ['after', String(live.lastId)]]);
  noteCounts();
}

function download() {
  const lines = [];
  const rows = Array.from($('live-rows').querySelectorAll('.row'));
  // Oldest first in the file, whichever end the page shows them at.
  for (const row of live.newestTop ? rows.reverse() : rows) {
    lines.push(Array.from(row.children, (c) => c.textContent).join('\t') || row.textContent);
  }
  const blob = new Blob([lines.join('\n') + '\n'], { type: 'text/plain' });
  const a = el('a', { href: URL.createObjectURL(blob), download: 'live-rule-' + ($('live-rule').value || 'none') + '.log' });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}

// ---- page -----------------------------------------------------------------

function showTab(name) {
  $('tab-rules').setAttribute('aria-selected', String(name === 'rules'));
  $('tab-live').setAttribute('aria-selected', String(name === 'live'));
  $('page-rules').hidden = name !== 'rules';
  $('page-live').hidden = name !== 'live';
  // A hidden box has no layout: back in sight, a following view is put at its newest row.
  if (name === 'live' && live.following) follow();
  saveAddress();
}

// The tab and the live view's rule, filter, end and, when it does not
// follow, the id of the row at the top of the box in the address, so that a
// reload (or a link) comes back to them: "#tab=live&rule=2&filter=x&invert=1&top=1&row=812".
function saveAddress() {
  const a = new URLSearchParams();
  const liveTab = !$('page-live').hidden;
  a.set('tab', liveTab ? 'live' : 'rules');
  if (live.view) a.set('rule', String(live.view.rule));
  if ($('live-filter').value) a.set('filter', $('live-filter').value);
  if ($('live-invert').checked) a.set('invert', '1');
  if (live.newestTop) a.set('top', '1');
  const row = live.view && !live.following ? topRowId() : 0;
  if (row) a.set('row', String(row));
  history.replaceState(null, '', '#' + a.toString());
}

// The address follows a scroll once it has stopped a moment.
let saveTimer = null;
function saveSoon() {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(saveAddress, 150);
}

// What the address asks for, once the rules are known.
async function restoreAddress() {
  const a = new URLSearchParams(location.hash.slice(1));
  const tab = a.get('tab') || (a.has('live') ? 'live' : 'rules');
  $('live-filter').value = a.get('filter') || '';
  $('live-invert').checked = a.get('invert') === '1';
  if (a.get('top') === '1') { $('live-newest-top').checked = true; setNewestTop(true); }
  showTab(tab);
  const rule = a.get('rule');
  if (rule && rules.some((r) => String(r.n) === rule)) {
    $('live-rule').value = rule;
    await followLive(true, Number(a.get('row')) || 0);
  }
}

async function start() {
  session = await api('GET', '/api/session');
  if (session.error) { document.body.replaceChildren(el('p', { text: session.error })); return; }
  buildHead();
  $('tab-rules').addEventListener('click', () => showTab('rules'));
  $('tab-live').addEventListener('click', () => showTab('live'));
  $('add-rule').addEventListener('click', () => editRow(null, null));
  $('refresh').addEventListener('click', () => loadRules());
  $('verdict-close').addEventListener('click', () => { $('verdict').hidden = true; });
  $('verdict-start').addEventListener('click', async () => afterChange(await api('POST', '/api/init'), 'Start'));
  $('daemon-start').addEventListener('click', async () => afterChange(await api('POST', '/api/init'), 'Start'));
  $('live-follow').addEventListener('click', () => followLive());
  $('live-stop').addEventListener('click', stopLive);
  $('live-pause').addEventListener('click', togglePause);
  $('live-clear').addEventListener('click', clearRows);
  $('live-download').addEventListener('click', download);
  $('live-newest-top').addEventListener('change', (e) => setNewestTop(e.target.checked));
  $('live-jump').addEventListener('click', follow);
  // Scrolling away from the newest row stops following; back at it, it follows again.
  $('live-rows').addEventListener('scroll', () => {
    const end = atNewestEnd($('live-rows'));
    if (!end || !live.following) saveSoon();
    if (end === live.following) return;
    live.following = end;
    if (end) live.unseen = 0;
    showJump();
  });
  let timer = null;
  const refilter = () => {
    clearTimeout(timer);
    timer = setTimeout(steerFilter, 250);
  };
  $('live-filter').addEventListener('input', () => { refilter(); saveAddress(); });
  $('live-invert').addEventListener('change', () => { refilter(); saveAddress(); });
  // Leaving the page leaves its view to the service for a few seconds, so
  // that a reload takes it up again; then the service ends it.
  addEventListener('pagehide', () => { if (live.source) live.source.close(); });
  setInterval(loadStatus, 10000);
  // The counters move with the messages: they are read again while the rules are in sight.
  setInterval(() => { if (!$('page-rules').hidden && !document.hidden) loadCounters(); }, 2000);
  await Promise.all([loadRules(), loadStatus()]);
  followChangesWhileInSight();
  document.addEventListener('visibilitychange', followChangesWhileInSight);
  await restoreAddress();
}

start();
