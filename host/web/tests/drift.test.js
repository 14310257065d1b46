// Whether the daemon runs the file, on the page: a hand edit without a
// reload, a refused reload, no daemon and a daemon started on another file
// each show in the header within a bound, with the button that mends it
// where one does; the file runs again once mended.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { Service, launchBrowser, waitFor, shot } = require('./support');

let svc;
let browser;
let page;

// Generous: a loaded machine may take seconds where an idle one takes a
// moment (the page asks each second; its speed goes in the benchmarks).
const SETTLES = 30000;

const RUNS = 'the daemon runs the file';
const DRIFT = 'the daemon runs another configuration than the file (changed since the last reload; `init` reloads it)';
const NONE = 'no daemon runs, so none runs the file (`init` starts one)';
const OTHER = 'the daemon was started on another file than the module\'s (`stop` and then `init` start it on the file)';

before(async () => {
  svc = new Service('drift');
  await svc.start();
  assert.equal(svc.cli('add', 'Name=drift.log', 'Level=warn').code, 0);
  browser = await launchBrowser(svc.dir);
  page = await browser.newPage();
  await page.goto(svc.url);
  await page.waitForSelector('#rules tbody tr', { state: 'attached' });
});

after(async () => {
  if (browser) await browser.close();
  if (svc) await svc.stop();
});

// The header's words come to be these, within the bound.
async function shows(words) {
  await page.waitForFunction((w) => {
    const box = document.querySelector('#drift');
    return !box.hidden && box.textContent === w;
  }, words, { timeout: SETTLES });
}

const mendShown = () => page.locator('#drift-mend').isVisible();

// The processes of this machine: pid, parent and arguments.
function processes() {
  const out = [];
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      out.push({ pid: Number(d), parent, argv: fs.readFileSync(`/proc/${d}/cmdline`, 'utf8').split('\0') });
    } catch (_) { /* gone meanwhile */ }
  }
  return out;
}

function below(root) {
  const all = processes();
  const parent = new Map(all.map((p) => [p.pid, p.parent]));
  return all.filter((p) => {
    for (let up = p.parent; up > 1; up = parent.get(up) || 0) if (up === root) return true;
    return false;
  });
}

const nsOf = (pid, kind) => fs.readlinkSync(`/proc/${pid}/ns/${kind}`);

test('a hand edit without a reload: the page says so within a bound, and its Reload mends it', async () => {
  await shows(RUNS);
  assert.equal(await mendShown(), false);
  fs.appendFileSync(svc.conf, '# a line by hand\n');
  await shows(DRIFT);
  assert.equal(await mendShown(), true);
  assert.match(await page.getAttribute('#drift', 'title'), /copy .* was made from another text than \/opt\/brevok\/etc\/syslog-ng\.conf/);
  await page.screenshot({ path: shot('drift.png') });
  await page.click('#drift-mend');
  await shows(RUNS);
  assert.equal(await mendShown(), false);
  assert.doesNotMatch(svc.confText(), /a line by hand/);
});

test('a refused reload: the daemon keeps its old configuration, and the page says it runs another', async () => {
  const n = JSON.parse(svc.cli('list', '--json').out).find((r) => r.Name === 'drift.log').instance;
  fs.appendFileSync(svc.conf, 'log { nonsense\n');
  const r = await svc.api('POST', '/api/change', `command=set&rule=${n}&Level=err`);
  assert.equal(r.json.reply.verdict.state, 'refused', r.text);
  await shows(DRIFT);
  assert.match(await page.getAttribute('#drift', 'title'), /does not match active configuration/);
  fs.writeFileSync(svc.conf, svc.confText().replace('log { nonsense\n', ''));
  await page.click('#drift-mend');
  await shows(RUNS);
});

test('no daemon: the page says none runs the file, and its Start starts one that does', async () => {
  assert.equal(svc.cli('stop').code, 0);
  await shows(NONE);
  assert.equal(await mendShown(), false);
  await page.click('#daemon-start');
  await shows(RUNS);
});

test('a daemon started on another file: the page says so; stop and init start it on the file', async () => {
  const standIn = below(svc.proc.pid).find((p) => p.argv[0] === 'syslog-ng');
  assert.ok(standIn, 'a stand-in runs');
  const exe = fs.readlinkSync(`/proc/${standIn.pid}/exe`);
  // A process of the sandbox that outlives the stand-in, to enter its namespaces by.
  const inside = below(svc.proc.pid).find((p) => p.argv[0] !== 'syslog-ng' && p.argv[0] !== '/usr/sbin/syslog-ng' &&
    nsOf(p.pid, 'pid') === nsOf(standIn.pid, 'pid'));
  assert.ok(inside, 'a process of the sandbox');
  const other = '/opt/brevok/etc/other.conf';
  fs.writeFileSync(svc.hostPath(other), svc.confText() + '# another file\n');
  process.kill(standIn.pid, 'SIGKILL');
  await waitFor(() => !below(svc.proc.pid).some((p) => p.argv[0].endsWith('syslog-ng')), SETTLES);
  const users = nsOf(inside.pid, 'user') !== fs.readlinkSync('/proc/self/ns/user') ? ['-U', '--preserve-credentials'] : [];
  // Named as the module names it, so that the module's stop ends it too.
  const started = spawn('nsenter', ['-t', String(inside.pid), '-m', '-p', ...users, '--',
    'env', 'PATH=' + path.dirname(exe) + ':/usr/bin:/bin', 'syslog-ng', '-f', other],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  let said = '';
  started.stderr.on('data', (d) => { said += d; });
  try {
    await shows(OTHER).catch((e) => { throw new Error(e.message + '\n' + svc.cli('status').out + said); });
    assert.equal(await mendShown(), false);
    const d = JSON.parse(svc.cli('drift', '--json').out);
    assert.equal(d.started_on, other);
    assert.equal(svc.cli('stop').code, 0);
    assert.equal(svc.cli('init').code, 0);
    await shows(RUNS);
  } finally {
    if (started.exitCode === null) started.kill('SIGKILL');
  }
});
