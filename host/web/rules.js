// The rules table: one row per rule, the columns each destination uses, and
// each row's edit, delete and test message; after a change, its verdict.
import { $, el } from './dom.js';
import { API } from './api.js';
import { schema, usedBy, isProtected } from './session.js';
import * as form from './form.js';
import * as verdict from './verdict.js';
import * as diff from './diff.js';
import * as daemon from './daemon.js';
import * as counters from './counters.js';

// The rules as last read, and the service's change count they are at least
// as new as (null before the first read).
export const state = { rules: [], generation: null };

// Called with the rules after each read (the live view's choice of rule).
const readers = [];
export const onRead = (fn) => readers.push(fn);

// The table's headings, between the rule number and the counters.
export function renderHead() {
  const counterHead = $('rules-counters-head');
  for (const p of schema.session.params) counterHead.before(el('th', { 'data-field': p.name, title: p.accepted, text: p.label }));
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
  for (const fn of readers) fn(state.rules);
  counters.refresh();
}

export async function refresh() { render(await load()); }

function ruleRow(rule) {
  const v = rule.values;
  const tr = el('tr', { 'data-rule': String(rule.n) });
  if (isProtected(rule)) {
    tr.classList.add('protected');
    tr.append(el('td', {}, String(rule.n), el('span', { class: 'badge', text: 'protected' })));
    tr.title = 'rule ' + rule.n + ' is protected: only ' + schema.session.protected.changeable.join(' and ') + ' may change';
  } else {
    tr.append(el('td', { text: String(rule.n) }));
  }
  for (const name of schema.columns) {
    const used = usedBy(v.Destination, name);
    // Long values are cut with an ellipsis; the whole value is on hover and in the edit form.
    const text = used ? (v[name] ?? '') : '—';
    tr.append(el('td', { class: used ? 'value' : 'value unused', 'data-field': name, text, title: used && text ? text : '' }));
  }
  tr.append(el('td', { class: 'counters', 'data-rule': String(rule.n), text: '…' }));
  const actions = el('td', { class: 'actions' });
  actions.append(el('button', { type: 'button', text: 'Edit', on: { click: () => edit(tr, rule) } }));
  if (!isProtected(rule)) {
    actions.append(el('button', { type: 'button', class: 'danger', text: 'Delete', on: { click: () => remove(rule) } }));
  }
  actions.append(el('button', { type: 'button', class: 'test', text: 'Send a test message', on: { click: () => test(tr, rule) } }));
  tr.append(actions);
  return tr;
}

// A rule's form in place of its row (tr null: a new rule at the end).
export function edit(tr, rule) {
  form.render(form.load(rule), tr, { done: changed, cancel: refresh });
}

async function remove(rule) {
  if (!confirm('Delete rule ' + rule.n + '?')) return;
  changed(await API.deleteRule(rule.n), 'Delete rule ' + rule.n);
}

async function test(tr, rule) {
  const cell = tr.querySelector('td.actions');
  for (const old of cell.querySelectorAll('.probe')) old.remove();
  const note = el('div', { class: 'probe', text: 'sending…' });
  cell.append(note);
  const r = await API.testRule(rule.n);
  if (r.error) { note.textContent = r.error; note.className = 'probe bad'; return; }
  // Another host that cannot be read back is no failure; a destination the
  // daemon has suspended is a wait, not a loss.
  const tone = { arrived: 'ok', unreadable: 'neutral', suspended: 'warn' }[r.outcome] || 'bad';
  note.className = 'probe ' + tone;
  note.textContent = ({ ok: '✔ ', bad: '✘ ', warn: '⏸ ' }[tone] || '') + r.message;
  note.title = 'sent: ' + r.text;
  counters.refresh();
}

function errorsOf(reply) {
  if (reply.reply && Array.isArray(reply.reply.errors) && reply.reply.errors.length) return reply.reply.errors;
  return reply.errors || [];
}

// After a change (from a form when one is open): its verdict, the file's
// diff, the header; a refusal's errors at the form's fields, or the rules
// read again.
export async function changed(reply, what, open) {
  if (reply.httpStatus >= 400 && reply.exit === undefined) {
    verdict.render(verdict.load({ exit: 2, message: reply.error }, what));
    return;
  }
  const shown = verdict.load(reply, what);
  verdict.render(shown);
  if (reply.before !== undefined) diff.render(diff.load(reply.before, reply.after));
  daemon.refresh();
  const errors = errorsOf(reply);
  if (reply.exit === 1 && open) {
    form.showErrors(open, errors.length ? errors : [{ param: '', message: reply.message, code: '—' }]);
    return;
  }
  await refresh();
  const n = reply.reply && reply.reply.instance;
  if (n && reply.reply.command !== 'del') {
    verdict.keepBeside(n, shown);
    verdict.renderBeside($('rules').tBodies[0]);
  }
}
