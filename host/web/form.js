// The edit form of a rule (or of a new one), declared from the session's
// parameters; saving sends only what changed.
import { $, el } from './dom.js';
import { schema, paramOf, choicesOf, usedBy, editable } from './session.js';

// The values the form starts from: the rule's, or each parameter's default.
export function load(rule) {
  const values = rule ? { ...rule.values } : {};
  if (!rule) for (const p of schema.session.params) values[p.name] = p.default;
  return { rule, values };
}

// reading: what the module reads from the stored value where the text does
// not say it ("read as 0: not persistent").
function inputFor(name, value, enabled, reading) {
  const choices = choicesOf(name);
  let input;
  if (choices) {
    input = el('select', { name });
    for (const c of choices) input.append(el('option', { value: c, text: c }));
    // Another stored text is offered first, as it is and marked so, and kept
    // unless the user picks one of the choices.
    if (value !== undefined && !choices.includes(value)) {
      input.prepend(el('option', { value, text: `${value} (${reading ? reading + '; ' : ''}kept as stored)` }));
    }
    input.value = value ?? choices[0];
  } else {
    input = el('input', { name, type: 'text' });
    input.value = value ?? '';
  }
  input.disabled = !enabled;
  return input;
}

// What the user changed: every editable field of a new rule.
function changedFields({ rule }, inputs) {
  const fields = [];
  for (const name of schema.columns) {
    if (inputs[name].disabled) continue;
    if (!rule || inputs[name].value !== (rule.values[name] ?? '')) fields.push([name, inputs[name].value]);
  }
  return fields;
}

// The form in place of tr (at the table's end for a new rule).
// submit(fields, form) sends the change; cancel() reads the rules again.
export function render(state, tr, { submit, cancel }) {
  const { rule, values } = state;
  const id = rule ? String(rule.n) : 'new';
  const row = el('tr', { class: 'editing', 'data-rule': id });
  // A panel across the whole row: its fields wrap to the window, so the buttons and each field's error stay in view.
  const panel = el('td', { class: 'edit-panel', colspan: String(schema.columns.length + 3) });
  const form = el('div', { class: 'edit-form' });
  form.append(el('div', { class: 'edit-title', text: rule ? 'Rule ' + rule.n : 'New rule' }));
  const fieldsBox = el('div', { class: 'edit-fields' });
  const inputs = {};
  for (const name of schema.columns) {
    const reading = rule && rule.read_as ? rule.read_as[name] : undefined;
    const input = inputFor(name, values[name], editable(rule, name), reading);
    input.setAttribute('aria-label', name);
    input.id = 'edit-' + id + '-' + name;
    inputs[name] = input;
    const field = el('div', { class: 'edit-field', 'data-field': name }, el('label', { for: input.id, text: paramOf(name).label }), input);
    // The stored text's reading, while the text is the stored one.
    if (reading && input.tagName === 'INPUT') {
      const hint = el('div', { class: 'field-reading', text: reading });
      input.addEventListener('input', () => { hint.hidden = input.value !== values[name]; });
      field.append(hint);
    }
    fieldsBox.append(field);
  }
  form.append(fieldsBox);
  panel.append(form);
  row.append(panel);
  const refreshUsed = () => {
    for (const name of schema.columns) {
      inputs[name].parentElement.classList.toggle('unused', !usedBy(inputs.Destination.value, name));
    }
  };
  inputs.Destination.addEventListener('change', refreshUsed);
  refreshUsed();
  const save = el('button', { type: 'button', class: 'primary', text: rule ? 'Save' : 'Add' });
  save.addEventListener('click', async () => {
    const fields = changedFields(state, inputs);
    if (rule && fields.length === 0) { cancel(); return; }
    save.disabled = true;
    await submit(fields, { row, inputs });
    save.disabled = false;
  });
  form.append(el('div', { class: 'actions' }, save, el('button', { type: 'button', text: 'Cancel', on: { click: () => cancel() } })));
  if (tr) tr.replaceWith(row); else $('rules').tBodies[0].append(row);
  (Object.values(inputs).find((i) => !i.disabled) || save).focus({ preventScroll: true });
  // The whole form in sight where it fits, its top where it does not.
  form.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

// The module's errors at the fields they name; the row stays in edit mode.
export function showErrors({ row, inputs }, errors) {
  for (const e of row.querySelectorAll('.field-error, .refusal-scope')) e.remove();
  for (const i of Object.values(inputs)) i.classList.remove('invalid');
  for (const err of errors) {
    const input = inputs[err.param];
    const box = input ? input.parentElement : row.querySelector('.edit-form .actions');
    if (input) input.classList.add('invalid');
    box.append(el('div', { class: 'field-error', role: 'alert', text: `${err.message} (code ${err.code})` }));
  }
  // The module checks the values in turn and stops at the first it refuses:
  // the fields without an error are not known to be right.
  if (errors.some((err) => inputs[err.param])) {
    row.querySelector('.edit-form .actions').append(el('div', { class: 'refusal-scope',
      text: 'The module stops at the first refused value: the other values are not checked yet.' }));
  }
  // On a narrow window the first error may lie below the fold: bring it beside the user's eyes.
  const first = row.querySelector('.field-error');
  if (first) first.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}
