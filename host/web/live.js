// The live view: a rule's messages as they come, through one view of the
// service and one EventSource per page; pause, level floor and filter,
// find, download and clear.
import { $, el } from './dom.js';
import { API } from './api.js';
import { live, MAX_ROWS, NOT_KEPT, note, renderNote } from './live_state.js';
import * as rows from './live_rows.js';
import * as address from './address.js';
import { saveBox } from './download.js';
import * as filter from './live_filter.js';
import * as pause from './live_pause.js';
import * as search from './live_search.js';
import * as marks from './live_marks.js';

export const render = renderNote;

// The rules to choose from, as the table last read them.
export function renderRules(rules) {
  const sel = $('live-rule');
  const keep = sel.value;
  sel.replaceChildren();
  for (const rule of rules) {
    const v = rule.values;
    sel.append(el('option', { value: String(rule.n), text: `${rule.n}: ${v.Destination} ${v.Level}+ ${v.Name || ''}` }));
  }
  if (keep) sel.value = keep;
}

export async function stop() {
  if (live.source) live.source.close();
  live.source = null;
  const view = live.view;
  live.view = null;
  pause.show(false);
  $('live-pause').disabled = true;
  $('live-stop').disabled = true;
  sessionStorage.removeItem(VIEW_KEY);
  $('live-rows').classList.add('idle');
  live.notice = '';
  if (view) await API.endView(view.id);
  render();
}

// The tab's view, kept over a reload (the service keeps a view without a
// stream for a few seconds); a link opened elsewhere does not share it.
const VIEW_KEY = 'slhost-live-view';

// The view that a reload left, if the service still has it for this rule.
async function keptView() {
  const id = sessionStorage.getItem(VIEW_KEY);
  if (!id || !/^[\w-]+$/.test(id)) return null;
  const v = await API.view(id);
  return v.error || String(v.rule) !== $('live-rule').value ? null : v;
}

// Follows the chosen rule in a new view; after a reload (again), takes up
// the view the page had and puts the row it was at (row) at the top. After
// a history (keepRows), its rows stay before the view's.
export async function load(again, row, keepRows = false) {
  const kept = again === true ? await keptView() : null;
  if (!kept) await stop();
  live.notice = '';
  if (!keepRows) rows.clear();
  live.lastId = 0;
  let after = 0;
  let r = kept;
  if (kept) {
    // What the page keeps of what the ring holds; a paused view goes on.
    after = Math.max(kept.first - 1, kept.last - MAX_ROWS);
    if (kept.paused) await API.steerView(kept.id, [['paused', '0']]);
    pause.show(false);
  } else {
    r = await API.openView($('live-rule').value);
    if (r.error) { note(r.error); return; }
    // A new view lets every line through: it is steered only if the page chose otherwise.
    Object.assign(r, { filter: '', invert: '0', floor: '' });
  }
  live.view = r;
  $('live-rows').classList.remove('idle');
  sessionStorage.setItem(VIEW_KEY, r.id);
  if (row && kept && row > after && row <= kept.last) live.restore = row;
  else if (row) live.notice = NOT_KEPT;
  address.save();
  render();
  await steerFilter();
  listen(r.id, after);
  $('live-pause').disabled = false;
  $('live-stop').disabled = false;
  render();
}

// One EventSource for the page; a reconnect sends Last-Event-ID itself.
function listen(id, after) {
  const es = API.viewLines(id, after);
  live.source = es;
  // Lost lines are a count in the note and a mark on the row after them, never a row.
  let lostBefore = 0;
  // Lines come a batch to an event, oldest first.
  es.onmessage = (e) => {
    for (const line of JSON.parse(e.data)) {
      if (line.id <= live.lastId) continue;
      live.lastId = line.id;
      if (lostBefore) { line.lost = lostBefore; lostBefore = 0; }
      rows.queue(line);
    }
  };
  es.addEventListener('reset', () => { rows.clear(); live.lastId = 0; });
  es.addEventListener('gap', (e) => {
    const lost = JSON.parse(e.data).lost;
    live.lost += lost;
    lostBefore += lost;
    renderNote();
  });
  es.addEventListener('end', (e) => { note('the live view ended: ' + JSON.parse(e.data).reason); es.close(); live.source = null; });
  es.onerror = () => {
    if (live.source !== es) return;
    if (es.readyState === EventSource.CONNECTING) {
      note('connection lost; reconnecting (the service keeps what comes meanwhile)…');
    } else {
      live.source = null;
      closed(id);
    }
  };
  es.addEventListener('hello', () => render());
}

// The stream was closed for good: the service ended the view while the page
// was away, or it no longer keeps the place the page asked to resume from
// (400): then a new view follows the newest lines.
async function closed(id) {
  const refusal = await API.viewLinesRefusal(id, live.lastId).catch(() => null);
  if (refusal && refusal.status === 400 && live.view && live.view.id === id) {
    await load();
    live.notice = 'the old view\'s place is no longer kept (' + refusal.error + '); this is a new view from the newest lines';
    render();
    return;
  }
  note('the live view ended while the connection was lost; press Follow to start a new one');
  $('live-pause').disabled = true;
}

// The floor and the filter to the view, unless it has them already: a view
// given them again starts its rows over.
async function steerFilter() {
  if (!live.view || filter.same(live.view)) return;
  await steer(filter.steering(live.view));
}

async function steer(fields) {
  if (!live.view) return;
  const r = await API.steerView(live.view.id, fields);
  if (r.error) note(r.error);
}


// The toolbar's controls; leaving the page leaves its view to the service
// for a few seconds, so that a reload takes it up again; then the service ends it.
export function start() {
  $('live-follow').addEventListener('click', () => load());
  $('live-stop').addEventListener('click', stop);
  $('live-pause').addEventListener('click', () => pause.toggle(steer));
  $('live-clear').addEventListener('click', rows.clear);
  $('live-download').addEventListener('click', saveBox);
  $('live-newest-top').addEventListener('change', (e) => rows.setNewestTop(e.target.checked));
  $('live-jump').addEventListener('click', rows.follow);
  rows.watchScroll();
  let timer = null;
  const refilter = () => {
    clearTimeout(timer);
    timer = setTimeout(steerFilter, 250);
  };
  $('live-filter').addEventListener('input', () => { refilter(); address.save(); });
  $('live-invert').addEventListener('change', () => { refilter(); address.save(); });
  $('live-floor').addEventListener('change', () => { refilter(); address.save(); });
  filter.fillFloor();
  search.start();
  marks.start($('live-rows'));
  addEventListener('pagehide', () => { if (live.source) live.source.close(); });
}
