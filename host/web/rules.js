// The rules table: one row per rule, the columns each destination uses, and
// each row's edit, delete and test message; after a change, its verdict.
import { $, el } from './dom.js';
import { API } from './api.js';
import { schema, paramOf, usedBy, isProtected } from './session.js';
import { notesOf, setTimed } from './notes.js';
import * as columns from './columns.js';
import * as form from './form.js';
import * as verdict from './verdict.js';
import * as diff from './diff.js';
import * as daemon from './daemon.js';
import * as counters from './counters.js';
import * as capacity from './capacity.js';

// The rules as last read, and the service's change count they are at least
// as new as (null before the first read); changing: this page's changes
// under way, heard: the newest count the stream told meanwhile.
export const state = { rules: [], generation: null, changing: 0, heard: 0 };

// Called with the rules after each read (the live view's choice of rule).
const readers = [];
export const onRead = (fn) => readers.push(fn);

// The table's headings, between the rule number and the counters.
export function renderHead() {
  const counterHead = $('rules-counters-head');
  for (const p of schema.session.params) counterHead.before(el('th', { 'data-field': p.name, title: p.accepted, text: p.label }));
  // The line of a rule is a grid with a column for each heading.
  const heads = $('rules').tHead.rows[0].cells.length;
  $('rules').style.setProperty('--value-columns', String(heads - 3));
}

// A value's cell: the stored text, and where the module reads it otherwise,
// that reading as the service words it beside it ("5515abc (read as 5515)"),
// which stays in sight where the cell is cut: the stored text gives way first.
function valueCell(rule, name, label) {
  const used = usedBy(rule.values.Destination, name);
  const td = el('td', { class: used ? 'value' : 'value unused', 'data-field': name, 'data-label': label });
  const reading = used && rule.read_as && rule.read_as[name];
  if (!used) td.textContent = '—';
  else if (!reading) td.textContent = rule.values[name] ?? '';
  else {
    td.classList.add('read-as');
    td.append(el('span', { class: 'stored', text: rule.values[name] ?? '' }), ' ', el('span', { class: 'reading', text: `(${reading})` }));
  }
  // Long values are cut with an ellipsis; the whole value is on hover and in the edit form.
  if (used) td.title = td.textContent;
  return td;
}

// Reads may overlap (a change of this page and the event of it): only the
// latest asked is shown.
let asked = 0;

export async function load() {
  const mine = ++asked;
  const r = await API.rules();
  r.stale = mine !== asked;
  return r;
}

export function render(r) {
  if (r.stale) return;
  const body = $('rules').tBodies[0];
  body.replaceChildren();
  if (r.error) { $('rules-note').textContent = r.error; return; }
  state.rules = r.rules;
  if (typeof r.generation === 'number') state.generation = r.generation;
  for (const rule of state.rules) body.append(ruleRow(rule));
  $('rules-note').textContent = state.rules.length + ' rule(s) in the database';
  verdict.renderBeside(body);
  capacity.renderBeside();
  for (const fn of readers) fn(state.rules);
  counters.renderLast();
  columns.fit();
}

export async function refresh() {
  render(await load());
  await counters.refresh();
}

// The stream told of a change (count g): while this page's own change is
// under way its answer brings the rules, so the read waits for it. True
// when it waits.
export function heardWhileChanging(g) {
  if (!state.changing) return false;
  state.heard = Math.max(state.heard, g);
  return true;
}

function ruleRow(rule) {
  const tr = el('tr', { 'data-rule': String(rule.n) });
  if (isProtected(rule)) {
    tr.classList.add('protected');
    tr.append(el('td', {}, String(rule.n), el('span', { class: 'badge', text: 'protected' })));
    tr.title = 'rule ' + rule.n + ' is protected: only ' + schema.session.protected.changeable.join(' and ') + ' may change';
  } else {
    tr.append(el('td', { text: String(rule.n) }));
  }
  tr.firstChild.classList.add('rule-n');
  for (const name of schema.columns) tr.append(valueCell(rule, name, paramOf(name).label));
  tr.append(el('td', { class: 'counters', 'data-rule': String(rule.n), 'data-label': $('rules-counters-head').textContent, text: '…' }));
  const actions = el('td', { class: 'actions' });
  actions.append(el('button', { type: 'button', text: 'Edit', on: { click: () => edit(tr, rule) } }));
  if (!isProtected(rule)) {
    actions.append(el('button', { type: 'button', class: 'danger', text: 'Delete', on: { click: () => remove(rule) } }));
  }
  actions.append(el('button', { type: 'button', class: 'test', text: 'Test', 'aria-label': 'Send a test message',
    title: 'Send a test message through this rule', on: { click: () => test(tr, rule) } }));
  tr.append(actions);
  return tr;
}

// A rule's form in place of its row (tr null: a new rule at the end).
export function edit(tr, rule) {
  const submit = (fields, open) => change(rule ? 'set' : 'add', rule && rule.n, fields, rule ? 'Rule ' + rule.n : 'New rule', open);
  form.render(form.load(rule), tr, { submit, cancel: refresh });
}

async function remove(rule) {
  if (!confirm('Delete rule ' + rule.n + '?')) return;
  await change('del', rule.n, [], 'Delete rule ' + rule.n);
}

async function test(tr, rule) {
  const cell = notesOf(tr);
  for (const old of cell.querySelectorAll('.probe')) old.remove();
  const note = el('div', { class: 'probe', text: 'sending…' });
  cell.append(note);
  const r = await API.testRule(rule.n);
  if (r.error) { setTimed(note, r.error); note.className = 'probe bad'; return; }
  // Another host that cannot be read back is no failure; a destination the
  // daemon has suspended is a wait, not a loss (its mark is drawn by the style sheet).
  const tone = { arrived: 'ok', unreadable: 'neutral', suspended: 'warn' }[r.outcome] || 'bad';
  note.className = 'probe ' + tone;
  setTimed(note, ({ ok: '✔ ', bad: '✘ ' }[tone] || '') + r.message);
  note.title = 'sent: ' + r.text;
  counters.refresh();
}

// A change (from a form when one is open) in one request: its answer
// carries the verdict, the file before and after, the rules and the header's
// status; a refusal's errors go to the form's fields.
export async function change(command, n, fields, what, open) {
  state.changing++;
  const answer = await API.change(command, n, fields);
  state.changing--;
  show(answer, what, open);
  // What the stream told meanwhile beyond this change is read as ever.
  if (!state.changing && state.heard > (state.generation ?? -1)) {
    daemon.refresh();
    refresh();
  }
  if (!state.changing) state.heard = 0;
}

function show(answer, what, open) {
  const r = answer.reply;
  if (!r) {
    verdict.render(verdict.load({ reply: { exit: 2, message: answer.error } }, what));
    return;
  }
  const shown = verdict.load(answer, what);
  verdict.render(shown);
  diff.render(diff.load(answer.before, answer.after));
  if (answer.status) daemon.render(answer.status);
  if (r.exit === 1 && open) {
    form.showErrors(open, r.errors && r.errors.length ? r.errors : [{ param: '', message: r.message, code: '—' }]);
    return;
  }
  if (!answer.rules) { refresh(); return; }
  // Reads asked before the change are older than its rules.
  asked++;
  render({ rules: answer.rules, generation: answer.generation });
  if (r.instance && r.command !== 'del') {
    verdict.keepBeside(r.instance, shown);
    verdict.renderBeside($('rules').tBodies[0]);
  }
}
