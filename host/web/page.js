// The page of slhost's rules and live view: its modules, started.
import { $, el } from './dom.js';
import * as session from './session.js';
import * as rules from './rules.js';
import * as counters from './counters.js';
import * as daemon from './daemon.js';
import * as verdict from './verdict.js';
import * as feed from './feed.js';
import * as live from './live.js';
import * as fileHistory from './history.js';
import * as rows from './live_rows.js';
import * as address from './address.js';
import { live as liveState } from './live_state.js';

function showTab(name) {
  $('tab-rules').setAttribute('aria-selected', String(name === 'rules'));
  $('tab-live').setAttribute('aria-selected', String(name === 'live'));
  $('page-rules').hidden = name !== 'rules';
  $('page-live').hidden = name !== 'live';
  // A hidden box has no layout: back in sight, a following view is put at its newest row.
  if (name === 'live' && liveState.following) rows.follow();
  address.save();
}

// What the address asks for, once the rules are known.
async function restoreAddress() {
  const a = address.read();
  $('live-filter').value = a.filter;
  $('live-invert').checked = a.invert;
  // A floor the module does not name is left unchosen.
  $('live-floor').value = a.floor;
  if ($('live-floor').value !== a.floor) $('live-floor').value = '';
  if (a.top) { $('live-newest-top').checked = true; rows.setNewestTop(true); }
  showTab(a.tab);
  if (a.rule && rules.state.rules.some((r) => String(r.n) === a.rule)) {
    $('live-rule').value = a.rule;
    await live.load(true, a.row);
  }
}

async function start() {
  const s = await session.load();
  if (s.error) { document.body.replaceChildren(el('p', { text: s.error })); return; }
  rules.renderHead();
  rules.onRead(live.renderRules);
  const startDaemon = () => rules.change('init', 0, [], 'Start');
  $('tab-rules').addEventListener('click', () => showTab('rules'));
  $('tab-live').addEventListener('click', () => showTab('live'));
  $('add-rule').addEventListener('click', () => rules.edit(null, null));
  $('refresh').addEventListener('click', () => rules.refresh());
  $('verdict-close').addEventListener('click', verdict.hide);
  $('verdict-start').addEventListener('click', startDaemon);
  $('daemon-start').addEventListener('click', startDaemon);
  $('drift-mend').addEventListener('click', () => rules.change('init', 0, [], 'Reload'));
  live.start();
  fileHistory.start();
  setInterval(daemon.refresh, 10000);
  setInterval(() => { if (!document.hidden) daemon.refreshDrift(); }, 1000);
  // The counters move with the messages: they are read again while the rules are in sight.
  setInterval(() => { if (!$('page-rules').hidden && !document.hidden) counters.refresh(); }, 2000);
  await Promise.all([rules.refresh(), daemon.refresh()]);
  feed.start();
  await restoreAddress();
}

start();
