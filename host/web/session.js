// What /api/session says of the module's parameters: the table's columns and
// the form's fields come from it, so the page names no parameter of its own.
import { API } from './api.js';

export const schema = { session: null, columns: [] };

export async function load() {
  const s = await API.session();
  if (!s.error) {
    schema.session = s;
    schema.columns = s.params.map((p) => p.name);
  }
  return s;
}

export const paramOf = (name) => schema.session.params.find((p) => p.name === name);

export const choicesOf = (name) => paramOf(name).choices;

export const isProtected = (rule) => !!rule && rule.n === schema.session.protected.rule;

// A destination the service does not name shows what every destination uses.
export function usedBy(dest, name) {
  const { destinations } = schema.session;
  const uses = paramOf(name).uses;
  return uses.includes(dest) || (!destinations.includes(dest) && uses.length === destinations.length);
}

export function editable(rule, name) {
  return !isProtected(rule) || schema.session.protected.changeable.includes(name);
}
