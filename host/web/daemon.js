// The header: whether the daemon runs, its last verdict, whether it runs the
// file, and where the file it reads no longer agrees with the database.
import { $ } from './dom.js';
import { API } from './api.js';
import * as verdict from './verdict.js';
import * as capacity from './capacity.js';

export const load = () => API.status();

export function render(s) {
  const box = $('daemon');
  if (s.error || !s.daemon) { box.textContent = s.error || ''; return; }
  const v = s.daemon.verdict || {};
  verdict.supersededBy(v);
  // The service words the verdict; the page words only what it shows around it.
  const last = v.state && v.state !== 'none' ? ' · last: ' + v.words : '';
  // The sandbox has a PID namespace of its own: its pids are not the host's.
  const where = s.daemon.pid_namespace === 'sandbox' ? ' in the sandbox' : '';
  box.textContent = (s.daemon.running ? 'syslog-ng runs (pid ' + s.daemon.pids.join(', ') + where + ')' : 'no syslog-ng runs') + last;
  box.classList.toggle('down', !s.daemon.running || v.state === 'refused' || v.state === 'exited');
  // A stopped daemon can be started from wherever the page says so.
  $('daemon-start').hidden = s.daemon.running;
  if (s.file && s.file.exists === false) box.textContent += ' · no configuration file yet';
  renderFileAgreement(s.file, s.daemon.running);
  capacity.render(s);
  renderDrift(s.daemon.drift);
}

export async function refresh() { render(await load()); }

// Whether the daemon runs the file, as the service words it; the button
// beside it is the request that mends it, where one does (a stopped daemon
// has its Start button above).
export function renderDrift(d) {
  const box = $('drift');
  box.hidden = !d || !d.state;
  $('drift-mend').hidden = !d || d.state !== 'drift';
  if (box.hidden) return;
  box.textContent = d.words;
  box.title = d.why || '';
  box.classList.toggle('down', !['runs-file', 'settling'].includes(d.state));
}

// Asked often: a hand edit or a refused reload moves no change count, so no
// event tells of it.
export async function refreshDrift() {
  const d = await API.drift().catch(() => null);
  if (d && !d.error) renderDrift(d);
}

// Value by value, as the service reads the file's blocks back.
function renderFileAgreement(file, running) {
  const note = $('file-note');
  note.hidden = !file || file.exists === false || file.agrees !== false;
  if (note.hidden) return;
  const parts = (file.differing || []).map((d) => `rule ${d.rule}: ${d.value} stored ${d.stored}, file has ${d.file}`);
  // Start writes the file whole from the database (a first add before any start leaves rule 1 out).
  const mend = running ? '' : ' (Start the daemon writes every rule into the file)';
  if (file.missing && file.missing.length) parts.push('rules missing from the file: ' + file.missing.join(', ') + mend);
  if (file.extra && file.extra.length) parts.push('blocks with no rule: ' + file.extra.join(', '));
  note.textContent = 'the configuration file does not agree with the database' + (parts.length ? ': ' + parts.join('; ') : '');
}
