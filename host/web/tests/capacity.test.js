// The page's word on each file against its limit and on the room of the file
// systems the files are on, against a real service in its sandbox with the
// stock daemon (which drops file_size_limit()) and a small tmpfs mounted
// inside the sandbox.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const { Service, launchBrowser, waitFor, shot } = require('./support');

let svc;
let browser;
const SETTLES = 30000;

// The stock daemon below the service (it runs in the sandbox's namespaces).
function stockDaemon() {
  const parents = new Map();
  const argv0 = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
      argv0.set(Number(name), fs.readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0')[0]);
    } catch (_) { /* gone meanwhile */ }
  }
  for (const [pid, first] of argv0) {
    if (first !== '/usr/sbin/syslog-ng') continue;
    for (let up = parents.get(pid); up > 1; up = parents.get(up)) if (up === svc.proc.pid) return pid;
  }
  return 0;
}

// A tmpfs of the given size on a directory inside the sandbox (through its
// own user namespace where it has one).
function tmpfsInSandbox(at, size) {
  fs.mkdirSync(svc.hostPath(at), { recursive: true });
  const pid = stockDaemon();
  assert.ok(pid > 0, 'no stock daemon below the service');
  const ownUsers = fs.statSync('/proc/self/ns/user').ino !== fs.statSync(`/proc/${pid}/ns/user`).ino;
  execFileSync('nsenter', ['-t', String(pid), ...(ownUsers ? ['-U'] : []), '-m', '--',
    'mount', '-t', 'tmpfs', '-o', `size=${size},mode=0755`, 'slhost-test', at]);
}

before(async () => {
  svc = new Service('capacity');
  await svc.start();
  tmpfsInSandbox('/var/log/small', '64k');
  for (const args of [
    ['add', 'Name=a.log', 'Location=/var/log/small', 'MaximumSize=40', 'Level=err'],
    ['add', 'Name=b.log', 'Location=/var/log/small', 'MaximumSize=40', 'Level=err'],
    ['add', 'Name=over.log', 'MaximumSize=1', 'Level=err'],
    // The protected rule has no limit: on the tmpfs it can fill the RAM.
    ['set', '1', 'Location=/var/log/small'],
  ]) {
    const r = svc.cli(...args);
    assert.equal(r.code, 0, args.join(' ') + ': ' + r.out + r.err);
  }
  for (let i = 0; i < 15; i++) svc.send([`filling ${i} ` + 'x'.repeat(100)]);
  const past = await waitFor(() => svc.cli('status').out.includes('/var/log/over.log: ') &&
    /over\.log: [^\n]*past its limit/.test(svc.cli('status').out), SETTLES);
  assert.ok(past, 'over.log never grew past 1 KiB:\n' + svc.cli('status').out);
  browser = await launchBrowser(svc.dir);
});

after(async () => {
  if (browser) await browser.close();
  if (svc) await svc.stop();
});

test('a file past its limit says the daemon does not enforce it; the tmpfs and its unlimited rule are flagged', async () => {
  const page = await browser.newPage();
  await page.goto(svc.url);
  await page.waitForSelector('#rules tbody tr[data-rule="4"]', { state: 'attached' });
  // Rule 4's file, beside its MaximumSize.
  const beside = page.locator('#rules tr[data-rule="4"] [data-field="MaximumSize"] .file-size');
  await beside.waitFor({ timeout: SETTLES });
  const words = await beside.textContent();
  assert.match(words, /^[0-9.]+ (bytes|KiB), past its limit of 1\.0 KiB \(limit not enforced by this daemon\)$/);
  assert.equal(await beside.getAttribute('title'), '/var/log/over.log: ' + words);
  // The value itself stays what the rule holds.
  assert.equal(await page.locator('#rules tr[data-rule="4"] [data-field="MaximumSize"]').evaluate((td) => td.firstChild.textContent), '1');
  // A rule on the tmpfs within its limit: its size, and the same word on the limit.
  const within = await page.locator('#rules tr[data-rule="2"] [data-field="MaximumSize"] .file-size').textContent();
  assert.match(within, / of its limit 40\.0 KiB \(limit not enforced by this daemon\)$/);

  const room = page.locator('#capacity');
  await room.waitFor({ state: 'visible', timeout: SETTLES });
  const small = page.locator('#capacity li.room', { hasText: '/var/log/small: ' });
  assert.match(await small.locator('.room-words').textContent(),
    /^\/var\/log\/small: tmpfs \(RAM-backed\), 64\.0 KiB, [0-9.]+ KiB free; rules 1, 2 and 3, limits adding up to 80\.0 KiB$/);
  assert.deepEqual(await small.locator('.room-flags li').allTextContents(), [
    'rule 1 has no size limit on a RAM-backed file system: its file can fill the RAM',
    'the limits of rules 2 and 3 add up to 80.0 KiB, more than the 64.0 KiB it holds',
  ]);
  // The sandbox's /var/log is no RAM disk: no flag, though a file there is past its limit.
  const disk = page.locator('#capacity li.room', { hasText: '/var/log: ' });
  assert.equal(await disk.locator('.room-flags li').count(), 0);
  // Whole where a narrow row cuts the size's words.
  assert.equal(await page.locator('#capacity .limits-unkept').textContent(), 'rules 2, 3, 4: limit not enforced by this daemon');
  assert.match(await page.locator('#capacity .daemon-memory').textContent(), /^syslog-ng resident: [1-9][0-9]{3,} kB$/);
  await page.screenshot({ path: shot('capacity.png'), fullPage: true });
  await page.close();
});
