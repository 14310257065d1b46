// What a live view lets through, chosen on the page and applied by the
// service: a level floor (the module's level words) and a text the lines
// hold or, with "not", do not hold. Lines they leave out never reach the tab.
import { $, el } from './dom.js';
import { schema } from './session.js';
import { MAX_ROWS } from './live_state.js';

// The floor's choices, most severe first: "err and above", ... ; "" lets every line through.
export function fillFloor() {
  const sel = $('live-floor');
  const levels = (schema.session && schema.session.levels) || [];
  sel.replaceChildren(el('option', { value: '', text: 'every level' }));
  for (const word of [...levels].reverse()) {
    const most = word === levels[levels.length - 1];
    sel.append(el('option', { value: word, text: most ? `${word} only` : `${word} and above` }));
  }
}

// What the page asks of the view now.
export function chosen() {
  return { filter: $('live-filter').value, invert: $('live-invert').checked ? '1' : '0', floor: $('live-floor').value };
}

// Whether the view already lets through what the page asks.
export function same(view, c = chosen()) {
  return view.filter === c.filter && view.invert === c.invert && (view.floor || '') === c.floor;
}

// The steering that gives the view what is chosen: it then sends the
// newest lines that pass again, as many as the page keeps.
export function steering(view, c = chosen()) {
  Object.assign(view, c);
  return [['filter', c.filter], ['invert', c.invert], ['floor', c.floor], ['keep', String(MAX_ROWS)]];
}
