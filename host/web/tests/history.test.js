// A rule's history in the page, and downloads that stand on their own,
// against a real service in its sandbox with the real daemon: the last lines
// of a file rule's file as the file holds them, nothing of a file outside
// the log directories, and each downloaded line with its time and zone.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { Service, launchBrowser, waitFor, shot } = require('./support');

let svc;
let browser;
const SETTLES = 30000;

before(async () => {
  svc = new Service('history');
  await svc.start();
  browser = await launchBrowser(svc.dir);
});

after(async () => {
  if (browser) await browser.close();
  if (svc) await svc.stop();
});

// Adds a rule; its number.
function add(...values) {
  const r = svc.cli('add', ...values);
  assert.equal(r.code, 0, values.join(' ') + ': ' + r.out + r.err);
  return Number(/added rule (\d+)/.exec(r.out)[1]);
}

function fileLines(inside) {
  let text = '';
  try { text = fs.readFileSync(svc.hostPath(inside), 'utf8'); } catch (_) { /* not yet */ }
  return text.split('\n').slice(0, -1);
}

async function liveTab() {
  const page = await browser.newPage();
  await page.goto(svc.url);
  await page.waitForSelector('#rules tbody tr', { state: 'attached' });
  await page.click('#tab-live');
  return page;
}

// The box's rows: their whole lines (oldest first) and level classes.
const boxRows = (page) => page.$$eval('#live-rows .row[data-id]', (rows) => rows.map((r) => ({
  text: r.querySelector('.text').title, time: r.querySelector('.time').textContent, cls: r.className, id: Number(r.dataset.id) })));

async function history(page, n) {
  await page.selectOption('#live-rule', String(n));
  await page.click('#live-history');
}

async function download(page) {
  const [dl] = await Promise.all([page.waitForEvent('download'), page.click('#live-download')]);
  return { name: dl.suggestedFilename(), lines: fs.readFileSync(await dl.path(), 'utf8').split('\n').slice(0, -1) };
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const two = (n) => String(n).padStart(2, '0');

// What the download must say of a file line's own date "Mmm dd hh:mm:ss":
// the latest year that does not put it after the file's last change, marked "~".
// A download's stamp in the basic form its file name uses.
const compact = (stamp) => stamp.replace(/^~/, '').replace(/\.\d{3}/, '')
  .replace(/^(\d+)-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)([+-]\d\d):(\d\d)$/, '$1$2$3T$4$5$6$7$8');
const stampOf = (line) => line.slice(0, line.indexOf(' '));
const spanName = (n, lines) => `rule-${n}_${compact(stampOf(lines[0]))}--${compact(stampOf(lines[lines.length - 1]))}.log`;

function inferredStamp(line, mtime) {
  const m = /^(\w{3}) ([ \d]\d) (\d\d):(\d\d):(\d\d) /.exec(line);
  assert.ok(m, 'no date at the start of ' + line);
  let year = mtime.getFullYear();
  let at = new Date(year, MONTHS.indexOf(m[1]), Number(m[2]), Number(m[3]), Number(m[4]), Number(m[5]));
  if (at.getTime() > mtime.getTime()) at = new Date(--year, at.getMonth(), at.getDate(), at.getHours(), at.getMinutes(), at.getSeconds());
  const off = -at.getTimezoneOffset();
  const zone = (off < 0 ? '-' : '+') + two(Math.floor(Math.abs(off) / 60)) + ':' + two(Math.abs(off) % 60);
  return `~${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}T${m[3]}:${m[4]}:${m[5]}${zone}`;
}

test('a file rule\'s history is the last lines of its file, newest last, and goes on into the live view', async () => {
  const n = add('Name=hist.log', 'Level=info');
  const sent = Array.from({ length: 40 }, (_, i) => `history line ${i + 1}`);
  svc.send(sent, { level: 'user.warning' });
  svc.send(['history err line'], { level: 'user.err' });
  assert.ok(await waitFor(() => fileLines('/var/log/hist.log').length === 41, SETTLES), fileLines('/var/log/hist.log').join('\n'));
  const file = fileLines('/var/log/hist.log');
  const mtime = fs.statSync(svc.hostPath('/var/log/hist.log')).mtime;

  const page = await liveTab();
  await history(page, n);
  assert.ok(await waitFor(async () => (await boxRows(page)).length === file.length, SETTLES));
  const rows = await boxRows(page);
  assert.deepEqual(rows.map((r) => r.text), file);
  // The live view's rendering: its time of day, its level's class.
  assert.equal(rows[0].time.slice(0, 8), file[0].slice(7, 15));
  // (The two senders' lines may come in either order.)
  for (const r of rows) assert.match(r.cls, new RegExp(`\\bsev-${/:(\w+) - /.exec(r.text)[1]}\\b`), r.text);
  assert.deepEqual([...new Set(rows.map((r) => /:(\w+) - /.exec(r.text)[1]))].sort(), ['err', 'warning']);
  assert.match(await page.textContent('#live-note'), new RegExp(`history of rule ${n}: the last 41 line\\(s\\) of /var/log/hist\\.log`));
  // Newest last: the box shows its bottom.
  assert.ok(await page.$eval('#live-rows', (b) => b.scrollHeight - b.scrollTop - b.clientHeight < 4));
  await page.screenshot({ path: shot('history.png') });

  let dl = await download(page);
  assert.equal(dl.lines.length, file.length);
  assert.equal(dl.lines[0], inferredStamp(file[0], mtime) + ' ' + file[0]);
  assert.equal(dl.lines[40], inferredStamp(file[40], mtime) + ' ' + file[40]);
  // In another zone the same instants, with that zone's offset.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setTimezoneOverride', { timezoneId: 'Etc/GMT+5' });
  dl = await download(page);
  for (const i of [0, 40]) {
    const m = /^~(\S+-05:00) (.*)$/.exec(dl.lines[i]);
    assert.ok(m, dl.lines[i]);
    assert.equal(Date.parse(m[1]), Date.parse(inferredStamp(file[i], mtime).slice(1)));
    assert.equal(m[2], file[i]);
  }
  assert.match(dl.name, new RegExp(`^rule-${n}_\\d{8}T\\d{6}-0500--\\d{8}T\\d{6}-0500\\.log$`));
  assert.equal(dl.name, spanName(n, dl.lines));

  // On into the live view: its lines come after the history's.
  await page.click('#history-follow');
  await page.waitForFunction(() => /following rule/.test(document.getElementById('live-note').textContent), null, { timeout: SETTLES });
  const from = Date.now();
  svc.send(['after the history 1', 'after the history 2'], { level: 'user.err' });
  assert.ok(await waitFor(async () => (await boxRows(page)).length === file.length + 2, SETTLES));
  const until = Date.now();
  const now = await boxRows(page);
  assert.equal(now[0].text, file[0]);
  assert.match(now[now.length - 1].text, / - after the history 2$/);

  dl = await download(page);
  assert.equal(dl.lines.length, file.length + 2);
  assert.equal(dl.lines[0].slice(dl.lines[0].indexOf(' ') + 1), file[0]);
  // A live line: the time the service received it, to the millisecond, with the zone.
  const last = /^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}-05:00) (.*)$/.exec(dl.lines[dl.lines.length - 1]);
  assert.ok(last, dl.lines[dl.lines.length - 1]);
  assert.equal(last[2], now[now.length - 1].text);
  const received = Date.parse(last[1]);
  assert.ok(received >= from - 1000 && received <= until + 1000, `${last[1]} is not between the send and the row`);
  assert.equal(fileLines('/var/log/hist.log').slice(-1)[0], last[2], 'the live line is the line the file got');
  // Named after the rule and the span from the history's first line to the live view's last.
  assert.equal(dl.name, spanName(n, dl.lines));
  await page.close();
});

test('a history takes the live view\'s level floor, applied by the service', async () => {
  const n = add('Name=floor.log', 'Level=debug');
  svc.send(['floor info 1', 'floor info 2'], { level: 'user.info' });
  svc.send(['floor err 1'], { level: 'user.err' });
  svc.send(['floor crit 1'], { level: 'user.crit' });
  assert.ok(await waitFor(() => fileLines('/var/log/floor.log').length === 4, SETTLES));
  const file = fileLines('/var/log/floor.log');
  const page = await liveTab();
  await page.selectOption('#live-floor', 'err');
  await history(page, n);
  const atErr = file.filter((l) => /:(err|crit) - /.test(l));
  assert.ok(await waitFor(async () => (await boxRows(page)).length === atErr.length, SETTLES));
  assert.deepEqual((await boxRows(page)).map((r) => r.text), atErr);
  assert.match(await page.textContent('#live-note'), /2 line\(s\) at err and above of the last 4 of \/var\/log\/floor\.log/);
  // Every level again: the history is read again with it.
  await page.selectOption('#live-floor', '');
  assert.ok(await waitFor(async () => (await boxRows(page)).length === file.length, SETTLES));
  assert.deepEqual((await boxRows(page)).map((r) => r.text), file);
  await page.close();
});

test('a file outside the log directories shows no line, by its name or through a link', async () => {
  const secret = fs.readFileSync('/etc/passwd', 'utf8').split('\n')[0];
  fs.symlinkSync('/etc/passwd', svc.hostPath('/var/log/passwd-link'));
  fs.symlinkSync('/etc', svc.hostPath('/var/log/etc-dir'));
  const rules = [add('Location=/etc', 'Name=passwd'), add('Name=passwd-link'), add('Location=/var/log/etc-dir', 'Name=group')];
  // The daemon is asked to write them all; it can write none.
  add('Name=witness.log');
  svc.send(['to every rule']);
  assert.ok(await waitFor(() => fileLines('/var/log/witness.log').length === 1, SETTLES));

  const page = await liveTab();
  for (const n of rules) {
    await history(page, n);
    await page.waitForFunction(() => /history is shown only for files in the log directories/.test(document.getElementById('live-note').textContent),
      null, { timeout: SETTLES });
    assert.equal((await boxRows(page)).length, 0, `rule ${n}`);
    assert.ok(!(await page.textContent('#live-rows')).includes(secret));
    const r = await svc.api('GET', `/api/rules/${n}/history`);
    assert.equal(r.status, 403, `rule ${n}: ${r.text}`);
    assert.deepEqual(r.json, { error: 'history is shown only for files in the log directories' });
  }
  await page.close();
});

test('console, terminal and remote rules say that their lines are not kept on this machine', async () => {
  const cases = [
    [add('Destination=console'), 'writes to the console'],
    [add('Destination=telnet'), 'writes to the telnet terminal'],
    [add('Destination=remote', 'RemoteHost=192.0.2.9', 'RemotePort=5599'), 'sends to 192.0.2.9:5599'],
  ];
  const page = await liveTab();
  for (const [n, where] of cases) {
    await history(page, n);
    const words = `rule ${n} ${where}: its lines are not kept on this machine`;
    await page.waitForFunction((w) => document.getElementById('live-note').textContent.includes(w), words, { timeout: SETTLES });
    assert.equal((await boxRows(page)).length, 0);
  }
  await page.close();
});
