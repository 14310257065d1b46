// The page of `slhost serve --http` in Debian's chromium, against a real
// service in its sandbox with the real daemon.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { Service, launchBrowser, waitFor, sleep, shot } = require('./support');

let svc;
let browser;

// How long a wait for the page, the service and the daemon to do their part
// may take: generous, since a loaded machine may take seconds where an idle
// one takes a moment. What they do is asserted; their speed goes in the
// benchmarks.
const SETTLES = 30000;

// Values that must show as the text they are (the module's hostile values).
const HOSTILE = [
  '<img src=x onerror="window.__pwned=1">',
  '<script>window.__pwned=2</script>',
  '"\'; window.__pwned=3; //',
  '`${window.__pwned=4}`',
  'bell\x07 esc\x1b[31m red',
  'bad utf-8 \xff\xfe end',
];

before(async () => {
  svc = new Service('page');
  await svc.start();
  // Rules that the page must list, made before it opens.
  for (const args of [
    ['add', 'Name=warn.log', 'Level=warn', 'Source=user'],
    ['add', 'Destination=remote', 'RemoteHost=192.0.2.7', 'RemotePort=5514', 'Level=err'],
    ['add', 'Name=never.log', 'FilterText=line\nbreak'],
  ]) {
    const r = svc.cli(...args);
    assert.equal(r.code, 0, r.err);
  }
  browser = await launchBrowser(svc.dir);
});

after(async () => {
  if (browser) await browser.close();
  if (svc) await svc.stop();
});

// watch(page), when given, sees the page before it loads (to follow its requests from the first).
async function openPage(hash = '', watch = null) {
  const page = await browser.newPage();
  const dialogs = [];
  page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });
  page.dialogs = dialogs;
  if (watch) watch(page);
  await page.goto(svc.url + hash);
  await page.waitForSelector('#rules tbody tr', { state: 'attached' });
  return page;
}

async function rulesInDb() {
  const r = await svc.api('GET', '/api/rules');
  return r.json.rules;
}

test('the page lists the rules of the database', async () => {
  const page = await openPage();
  const rows = await page.$$eval('#rules tbody tr', (trs) => trs.map((tr) => ({
    n: tr.getAttribute('data-rule'),
    // A file's size beside its MaximumSize is no part of the value.
    cells: Array.from(tr.querySelectorAll('td[data-field]'), (td) => [td.getAttribute('data-field'),
      Array.from(td.childNodes, (c) => (c.classList && c.classList.contains('file-size') ? '' : c.textContent)).join('')]),
  })));
  const db = await rulesInDb();
  assert.deepEqual(rows.map((r) => r.n), db.map((r) => String(r.n)));
  for (const rule of db) {
    const row = Object.fromEntries(rows.find((r) => r.n === String(rule.n)).cells);
    // A destination's own columns hold its values; the others are marked unused.
    for (const [name, shown] of Object.entries(row)) {
      const used = !['Name', 'Location', 'MaximumSize', 'Persistent', 'RemoteHost', 'RemotePort'].includes(name) ||
        (rule.values.Destination === 'file' && ['Name', 'Location', 'MaximumSize', 'Persistent'].includes(name)) ||
        (rule.values.Destination === 'remote' && ['RemoteHost', 'RemotePort'].includes(name));
      assert.equal(shown, used ? rule.values[name] : '—', `rule ${rule.n} ${name}`);
    }
  }
  // Rule 1 is protected: only its size and location can be edited, and it has no Delete.
  const first = page.locator('#rules tbody tr[data-rule="1"]');
  assert.equal(await first.locator('button.danger').count(), 0);
  await first.getByRole('button', { name: 'Edit' }).click();
  const editing = page.locator('#rules tbody tr.editing');
  const enabled = await editing.locator('input:enabled, select:enabled').evaluateAll((els) => els.map((e) => e.name));
  assert.deepEqual(enabled.sort(), ['Location', 'MaximumSize']);
  await page.close();
});

test('the table\'s columns and the form\'s fields are the parameters the service sends', async () => {
  const page = await openPage();
  const session = await page.evaluate(async () => (await fetch('/api/session')).json());
  const names = session.params.map((p) => p.name);
  // Every parameter that the store holds, once.
  assert.deepEqual([...names].sort(), Object.keys((await rulesInDb())[0].values).sort());
  const heads = await page.$$eval('#rules thead th[data-field]', (ths) => ths.map((th) => [th.getAttribute('data-field'), th.textContent, th.title]));
  assert.deepEqual(heads, session.params.map((p) => [p.name, p.label, p.accepted]));
  const cells = await page.$$eval('#rules tbody tr[data-rule="1"] td[data-field]', (tds) => tds.map((td) => td.getAttribute('data-field')));
  assert.deepEqual(cells, names);
  await page.click('#add-rule');
  const row = page.locator('#rules tbody tr.editing');
  const fields = await row.locator('input, select').evaluateAll((els) => els.map((e) => [e.name, e.tagName,
    e.tagName === 'SELECT' ? Array.from(e.options, (o) => o.value) : null, e.value]));
  assert.deepEqual(fields, session.params.map((p) => [p.name, p.choices ? 'SELECT' : 'INPUT', p.choices, p.default]));
  const byName = Object.fromEntries(session.params.map((p) => [p.name, p]));
  assert.deepEqual(byName.Source.choices, session.sources);
  assert.deepEqual(byName.Destination.choices, session.destinations);
  assert.deepEqual(byName.Level.choices, session.levels);
  assert.deepEqual(byName.Name.uses, ['file']);
  assert.deepEqual(byName.RemotePort.uses, ['remote']);
  assert.deepEqual(byName.Level.uses, session.destinations);
  await page.close();
});

test('a bad value shows its error at the field and changes nothing; fixed, it applies', async () => {
  const page = await openPage();
  const dbBefore = await rulesInDb();
  const fileBefore = svc.confText();
  await page.click('#add-rule');
  const row = page.locator('#rules tbody tr.editing');
  await row.locator('input[name="Name"]').fill('');
  await row.getByRole('button', { name: 'Add' }).click();
  const error = row.locator('[data-field="Name"] .field-error');
  await error.waitFor();
  assert.match(await error.textContent(), /^File name required !! \(code -\d+\)$/);
  assert.equal(await row.locator('input[name="Name"].invalid').count(), 1);
  assert.equal(await row.locator('.field-error').count(), 1, 'only the named field shows an error');
  assert.equal(await row.locator('.refusal-scope').textContent(),
    'The module stops at the first refused value: the other values are not checked yet.');
  assert.match(await page.textContent('#verdict-title'), /^New rule: rule change rejected .*Name: File name required !!/);
  assert.equal(await page.getAttribute('#verdict', 'class'), 'verdict refused');
  assert.deepEqual(await rulesInDb(), dbBefore);
  assert.equal(svc.confText(), fileBefore);

  await row.locator('input[name="Name"]').fill('fixed.log');
  await row.locator('select[name="Level"]').selectOption('notice');
  // A Save is one request, whose answer carries the verdict, the file before
  // and after, the rules and the header's status. The header's own reading
  // (every 10 s) has just been; the counters' (every 2 s) and whether the
  // daemon runs the file (every 1 s) are not counted.
  await page.waitForRequest((r) => new URL(r.url()).pathname === '/api/status', { timeout: SETTLES });
  const asked = [];
  const polled = ['/api/counters', '/api/drift'];
  const count = (r) => { const p = new URL(r.url()).pathname; if (!polled.includes(p)) asked.push(r.method() + ' ' + p); };
  page.on('request', count);
  await row.getByRole('button', { name: 'Add' }).click();
  await page.waitForFunction(() => /reload applied/.test(document.querySelector('#verdict-title').textContent));
  // The page's change stream tells of this change too: it asks nothing more.
  await sleep(1000);
  page.off('request', count);
  assert.deepEqual(asked, ['POST /api/change']);
  const added = (await rulesInDb()).find((r) => r.values.Name === 'fixed.log');
  assert.ok(added, 'the rule is in the database');
  assert.equal(added.values.Level, 'notice');
  assert.equal(await page.locator(`#rules tbody tr[data-rule="${added.n}"] td[data-field="Name"]`).textContent(), 'fixed.log');
  // The diff marks the lines the change added, and only those.
  const addedLines = await page.$$eval('#diff .add', (ds) => ds.map((d) => d.textContent));
  assert.ok(addedLines.includes(`+ #>>${added.n}>>`), addedLines.join('\n'));
  assert.equal(await page.locator('#diff .del').count(), 0);
  assert.ok(svc.confText().includes(`#>>${added.n}>>`));
  await page.locator(`#rules tbody tr[data-rule="${added.n}"]`).getByRole('button', { name: 'Send a test message' }).click();
  await page.waitForFunction(() => /arrived/.test((document.querySelector('.probe') || {}).textContent || ''));
  // The daemon's counters: the test message was matched and written.
  await page.waitForFunction((n) => /^[1-9]\d* \/ [1-9]\d*$/.test((document.querySelector(`td.counters[data-rule="${n}"] .count`) || {}).textContent),
    added.n, { timeout: SETTLES });
  await page.screenshot({ path: shot('rules-page.png'), fullPage: true });
  await page.close();
});

test('a file broken by hand: the verdict says refused, with the daemon\'s reason', async () => {
  const page = await openPage();
  const target = (await rulesInDb()).find((r) => r.values.Name === 'warn.log');
  const good = svc.confText();
  fs.appendFileSync(svc.conf, 'this is not syslog-ng syntax\n');
  try {
    const row = page.locator(`#rules tbody tr[data-rule="${target.n}"]`);
    await row.getByRole('button', { name: 'Edit' }).click();
    const editing = page.locator('#rules tbody tr.editing');
    await editing.locator('select[name="Level"]').selectOption('err');
    await editing.getByRole('button', { name: 'Save' }).click();
    await page.waitForFunction(() => !document.querySelector('#verdict').hidden &&
      /refused/.test(document.querySelector('#verdict-title').textContent));
    assert.match(await page.textContent('#verdict-title'), /reload refused; the daemon keeps its previous configuration: .*syntax error.*\(\/opt\/brevok\/etc\/syslog-ng\.conf:\d+/);
  } finally {
    // Mended: the next change is applied again.
    fs.writeFileSync(svc.conf, svc.confText().replace('this is not syslog-ng syntax\n', ''));
    assert.notEqual(good, null);
  }
  const r = await svc.api('POST', '/api/change', `command=set&rule=${target.n}&Level=warn`);
  assert.equal(r.json.reply.verdict.state, 'applied', r.text);
  await page.close();
});

test('no daemon: the verdict says so and its button starts one; a rule deleted in place', async () => {
  const page = await openPage();
  assert.equal(svc.cli('stop').code, 0);
  const target = (await rulesInDb()).find((r) => r.values.Name === 'fixed.log');
  const row = page.locator(`#rules tbody tr[data-rule="${target.n}"]`);
  await row.getByRole('button', { name: 'Edit' }).click();
  await page.locator('#rules tbody tr.editing select[name="Level"]').selectOption('warn');
  await page.locator('#rules tbody tr.editing').getByRole('button', { name: 'Save' }).click();
  await page.waitForFunction(() => /no daemon runs/.test(document.querySelector('#verdict-title').textContent));
  assert.equal(await page.isVisible('#verdict-start'), true);
  const rowNote = (n) => (document.querySelector(`#rules tbody tr[data-rule="${n}"] .row-verdict`) || {}).textContent || '';
  assert.match(await page.evaluate(rowNote, target.n), /no daemon runs/);
  await page.waitForFunction(() => /no syslog-ng runs/.test(document.querySelector('#daemon').textContent));
  await page.click('#verdict-start');
  await page.waitForFunction(() => /daemon started/.test(document.querySelector('#verdict-title').textContent));
  assert.equal(await page.isVisible('#verdict-start'), false);
  await page.waitForFunction(() => /^syslog-ng runs/.test(document.querySelector('#daemon').textContent));
  // The start supersedes the row's note of no daemon, now and at the next read.
  assert.doesNotMatch(await page.evaluate(rowNote, target.n), /no daemon runs/);
  await page.click('#refresh');
  await page.waitForFunction(() => document.querySelectorAll('#rules tbody tr').length > 0);
  assert.doesNotMatch(await page.evaluate(rowNote, target.n), /no daemon runs/);

  // Delete, confirmed: the row, the rule and its block go.
  page.removeAllListeners('dialog');
  page.once('dialog', (d) => d.accept());
  await page.locator(`#rules tbody tr[data-rule="${target.n}"]`).getByRole('button', { name: 'Delete' }).click();
  await page.waitForFunction((n) => !document.querySelector(`#rules tbody tr[data-rule="${n}"]`), target.n);
  assert.equal((await rulesInDb()).some((r) => r.n === target.n), false);
  assert.equal(svc.confText().includes(`#>>${target.n}>>`), false);
  assert.match(await page.textContent('#verdict-title'), /reload applied/);
  const removed = await page.$$eval('#diff .del', (ds) => ds.map((d) => d.textContent));
  assert.ok(removed.includes(`- #>>${target.n}>>`), removed.join('\n'));
  await page.close();
});

test('the test-message button: arrival for a file rule, none for a filter no message can match', async () => {
  const page = await openPage();
  const db = await rulesInDb();
  const file = db.find((r) => r.values.Name === 'warn.log');
  assert.ok(file);
  const never = db.find((r) => r.values.Name === 'never.log');
  for (const [rule, want] of [[file, /^✔ arrived in \/var\/log\/warn\.log after \d+ ms$/], [never, /^✘ did not arrive in \/var\/log\/never\.log within 5 s$/]]) {
    const row = page.locator(`#rules tbody tr[data-rule="${rule.n}"]`);
    await row.getByRole('button', { name: 'Send a test message' }).click();
    const note = row.locator('.probe');
    await page.waitForFunction((n) => {
      const p = document.querySelector(`#rules tbody tr[data-rule="${n}"] .probe`);
      return p && p.textContent !== 'sending…';
    }, rule.n, { timeout: 15000 });
    assert.match(await note.textContent(), want);
  }
  const text = fs.readFileSync(svc.hostPath('/var/log/warn.log'), 'utf8');
  assert.match(text, /slhost-test:warning - slhost test message [0-9a-f]+ for rule/);
  await page.close();
});

test('hostile values render as text and run nothing', async () => {
  const before = await rulesInDb();
  const made = [];
  for (const [i, value] of HOSTILE.entries()) {
    // Sent as bytes: the invalid UTF-8 stays invalid on the way in.
    const body = `Name=hostile${i}.log&FilterText=` + Array.from(Buffer.from(value, 'latin1'), (b) => '%' + b.toString(16).padStart(2, '0')).join('');
    const r = await svc.api('POST', '/api/change', 'command=add&' + body);
    assert.equal(r.json.reply.exit, 0, r.text);
    made.push(r.json.reply.instance);
  }
  const page = await openPage();
  const counts = await page.evaluate(() => ({ img: document.images.length, script: document.scripts.length }));
  for (const [i, n] of made.entries()) {
    const shown = await page.locator(`#rules tbody tr[data-rule="${n}"] td[data-field="FilterText"]`).textContent();
    // Invalid bytes show as the replacement character; everything else as it is.
    const want = Buffer.from(HOSTILE[i], 'latin1').toString('utf8');
    assert.equal(shown, want, `rule ${n}`);
  }
  // The same texts through the live view.
  await page.click('#tab-live');
  await page.selectOption('#live-rule', String(before.find((r) => r.values.Name === 'messages').n));
  await page.click('#live-follow');
  await page.waitForFunction(() => /following rule/.test(document.querySelector('#live-note').textContent));
  svc.send(HOSTILE.map((h) => 'hostile ' + h));
  await page.waitForFunction((k) => document.querySelectorAll('#live-rows .row').length >= k, HOSTILE.length);
  const texts = await page.$$eval('#live-rows .row .text', (ts) => ts.map((t) => t.textContent));
  assert.ok(texts.some((t) => t.includes('<script>window.__pwned=2</script>')), texts.join('\n'));
  assert.ok(texts.some((t) => t.includes('<img src=x onerror="window.__pwned=1">')), texts.join('\n'));
  await sleep(300);
  assert.deepEqual(page.dialogs, []);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(await page.evaluate(() => ({ img: document.images.length, script: document.scripts.length })), counts);
  assert.equal(await page.locator('#live-rows img, #live-rows script, #rules img, #rules script').count(), 0);
  await page.close();
  for (const n of made) assert.equal((await svc.api('POST', '/api/change', `command=del&rule=${n}`)).status, 200);
});

test('the live view: a message arrives; pause, 200 messages, resume: all, in order, once', async () => {
  const page = await openPage('#live');
  const warn = (await rulesInDb()).find((r) => r.values.Name === 'warn.log');
  await page.selectOption('#live-rule', String(warn.n));
  await page.click('#live-follow');
  await page.waitForFunction(() => /following rule/.test(document.querySelector('#live-note').textContent));
  assert.ok(svc.confText().includes(`#>>${warn.n}_`), 'the web block is in the file');

  // How soon is the benchmark's (live_view_bench.js); here, that it comes.
  const r = svc.cli('send', '-p', 'user.err', '-t', 'webtest', 'first live line');
  assert.equal(r.code, 0, r.err);
  await page.waitForFunction(() => Array.from(document.querySelectorAll('#live-rows .row .text')).some((t) => t.textContent.includes('first live line')), null, { timeout: SETTLES });
  assert.equal(await page.locator('#live-rows .row.sev-err').count(), 1, 'an error row is coloured as one');

  await page.click('#live-pause');
  await page.waitForFunction(() => /paused/.test(document.querySelector('#live-note').textContent));
  const lines = Array.from({ length: 200 }, (_, i) => `paused line ${String(i).padStart(3, '0')}`);
  svc.send(lines, { level: 'user.warning' });
  await sleep(1500);
  assert.equal(await page.locator('#live-rows .row').count(), 1, 'nothing shown while paused');
  await page.click('#live-pause');
  await page.waitForFunction(() => document.querySelectorAll('#live-rows .row').length >= 201, null, { timeout: SETTLES });
  await sleep(500);
  const texts = await page.$$eval('#live-rows .row .text', (ts) => ts.map((t) => t.textContent));
  const got = texts.map((t) => /paused line \d{3}$/.exec(t)).filter(Boolean).map((m) => m[0]);
  assert.deepEqual(got, lines);
  assert.equal(texts.length, 201);

  // The server-side filter, and its inversion.
  await page.fill('#live-filter', 'line 19');
  await page.waitForFunction(() => document.querySelectorAll('#live-rows .row').length === 10, null, { timeout: SETTLES });
  await page.check('#live-invert');
  await page.waitForFunction(() => document.querySelectorAll('#live-rows .row').length === 191, null, { timeout: SETTLES });
  await page.uncheck('#live-invert');
  await page.fill('#live-filter', '');
  await page.waitForFunction(() => document.querySelectorAll('#live-rows .row').length === 201, null, { timeout: SETTLES });
  // One of each level the rule takes, each in its colour.
  const levels = [['warning', 'eth0: link speed dropped to 100 Mb/s'], ['err', 'dhcpd: no free leases on br-lan'],
    ['crit', 'thermal: CPU at 96 °C'], ['alert', 'watchdog: process vendord not answering'], ['emerg', 'kernel: out of memory']];
  for (const [level, text] of levels) assert.equal(svc.cli('send', '-p', 'user.' + level, '-t', 'demo', text).code, 0);
  await page.waitForFunction((k) => document.querySelectorAll('#live-rows .row').length === k, 201 + levels.length);
  const classes = await page.$$eval('#live-rows .row', (rs, k) => rs.slice(-k).map((r) => r.className), levels.length);
  assert.deepEqual(classes, levels.map(([l]) => 'row sev-' + l));
  // Newest at the top: the same rows, the other way round.
  const oldestFirst = await page.$$eval('#live-rows .row', (rs) => rs.map((r) => r.getAttribute('data-id')));
  await page.check('#live-newest-top');
  const flipped = await page.$$eval('#live-rows .row', (rs) => rs.map((r) => r.getAttribute('data-id')));
  assert.deepEqual(flipped, [...oldestFirst].reverse());
  assert.match(await page.locator('#live-rows .row').first().textContent(), /kernel: out of memory$/);
  await page.screenshot({ path: shot('live-view.png') });
  await page.uncheck('#live-newest-top');

  // Closing the page ends the view: the module's web block leaves the file.
  await page.close();
  const gone = await waitFor(() => !new RegExp(`#>>${warn.n}_\\d+_web>>`).test(svc.confText()), SETTLES);
  assert.ok(gone, svc.confText());
});

test('a page that goes away without a word (its stream cut) ends its view within seconds', async () => {
  const r = await svc.api('POST', '/api/views', 'rule=1');
  assert.equal(r.status, 200, r.text);
  assert.ok(/#>>1_\d+_web>>/.test(svc.confText()));
  const ac = new AbortController();
  const res = await fetch(`${svc.origin}/api/views/${r.json.id}/events`, { headers: { Cookie: 'slhost_token=' + svc.token }, signal: ac.signal });
  assert.equal(res.status, 200);
  assert.match(res.headers.get('content-type'), /^text\/event-stream/);
  await sleep(300);
  ac.abort();
  const gone = await waitFor(() => !/#>>1_\d+_web>>/.test(svc.confText()), 10000);
  assert.ok(gone, svc.confText());
});

// Reads a Server-Sent Events stream until pred holds for the events so far.
async function readEvents(res, pred, ms = 5000) {
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  let text = '';
  const events = [];
  const end = Date.now() + ms;
  while (Date.now() < end && !pred(events)) {
    const { value, done } = await Promise.race([reader.read(), sleep(end - Date.now()).then(() => ({ done: true }))]);
    if (done) break;
    text += decoder.decode(value, { stream: true });
    let cut;
    while ((cut = text.indexOf('\n\n')) >= 0) {
      const block = text.slice(0, cut);
      text = text.slice(cut + 2);
      const ev = { event: 'message' };
      for (const line of block.split('\n')) {
        const m = /^(\w+): ?(.*)$/.exec(line);
        if (m) ev[m[1]] = m[2];
      }
      if (ev.data !== undefined) events.push(ev);
    }
  }
  return events;
}

test('a reconnect with Last-Event-ID carries on after that id, missing nothing', async () => {
  const r = await svc.api('POST', '/api/views', 'rule=1');
  assert.equal(r.status, 200, r.text);
  const url = `${svc.origin}/api/views/${r.json.id}/events`;
  const cookie = { Cookie: 'slhost_token=' + svc.token };
  // Lines come in batches, an event each.
  const lines = (evs) => evs.filter((e) => e.event === 'message').flatMap((e) => JSON.parse(e.data));
  const texts = (evs) => lines(evs).map((l) => /reconnect (\w)$/.exec(l.text)?.[1]).filter(Boolean);
  try {
    let ac = new AbortController();
    let res = await fetch(url, { headers: cookie, signal: ac.signal });
    svc.send(['reconnect a', 'reconnect b', 'reconnect c']);
    const first = await readEvents(res, (evs) => texts(evs).length >= 3);
    assert.deepEqual(texts(first), ['a', 'b', 'c']);
    const b = lines(first).find((l) => l.text.endsWith('reconnect b'));
    ac.abort();
    // Away for a moment: what comes meanwhile waits in the service.
    svc.send(['reconnect d', 'reconnect e']);
    await sleep(500);
    ac = new AbortController();
    res = await fetch(url, { headers: { ...cookie, 'Last-Event-ID': String(b.id) }, signal: ac.signal });
    const again = await readEvents(res, (evs) => texts(evs).length >= 3);
    assert.deepEqual(texts(again), ['c', 'd', 'e']);
    ac.abort();
  } finally {
    await svc.api('DELETE', `/api/views/${r.json.id}`);
  }
});

test('a resume point the view does not have is refused naming its range; no steer silences the other streams', async () => {
  const r = await svc.api('POST', '/api/views', 'rule=1');
  assert.equal(r.status, 200, r.text);
  const id = r.json.id;
  const url = `${svc.origin}/api/views/${id}/events`;
  const cookie = { Cookie: 'slhost_token=' + svc.token };
  const texts = (evs) => evs.filter((e) => e.event === 'message').flatMap((e) => JSON.parse(e.data))
    .map((l) => /resume (\w+)$/.exec(l.text)?.[1]).filter(Boolean);
  try {
    let ac = new AbortController();
    let res = await fetch(url, { headers: cookie, signal: ac.signal });
    svc.send(['resume a']);
    assert.deepEqual(texts(await readEvents(res, (evs) => texts(evs).length >= 1)), ['a']);
    ac.abort();
    const newest = (await svc.api('GET', `/api/views/${id}`)).json.last;
    for (const bad of ['-1', 'x', '1e3', String(newest + 1), '18446744073709551615', '18446744073709551616']) {
      for (const [where, headers] of [['?after=' + encodeURIComponent(bad), cookie], ['', { ...cookie, 'Last-Event-ID': bad }]]) {
        const refused = await fetch(url + where, { headers });
        assert.equal(refused.status, 400, `${bad} ${where || 'Last-Event-ID'}`);
        assert.match((await refused.json()).error, new RegExp(`from 0 to ${newest} `));
      }
      const steered = await svc.api('POST', `/api/views/${id}`, 'after=' + encodeURIComponent(bad));
      assert.equal(steered.status, 400, 'after=' + bad);
    }
    // The view's stream still gets what comes.
    ac = new AbortController();
    res = await fetch(url + '?after=' + newest, { headers: cookie, signal: ac.signal });
    svc.send(['resume b']);
    assert.deepEqual(texts(await readEvents(res, (evs) => texts(evs).length >= 1)), ['b']);
    ac.abort();
  } finally {
    await svc.api('DELETE', `/api/views/${id}`);
  }
});

test('the page whose resume point is refused follows in a new view and says the old place is no longer kept', async () => {
  const page = await openPage('#live');
  // The first view's streams ask for a place past its newest line, as after a service lost it.
  let first = null;
  await page.route('**/api/views/*/events*', (route) => {
    const asked = new URL(route.request().url());
    const id = asked.pathname.split('/')[3];
    if (first === null) first = id;
    if (id !== first) return route.continue();
    asked.search = '?after=18446744073709551615';
    return route.continue({ url: asked.toString() });
  });
  try {
    await followRule(page, 1);
    await page.waitForFunction(() => /no longer kept/.test(document.querySelector('#live-note').textContent), null, { timeout: SETTLES });
    assert.match(await page.textContent('#live-note'), /following rule 1 .*old view's place is no longer kept \(after takes a line id from 0 to \d+/);
    const views = (await svc.api('GET', `/api/views/${first}`)).status;
    assert.equal(views, 404, 'the old view is ended');
    svc.send(['in the new view']);
    await page.waitForFunction(() => Array.from(document.querySelectorAll('#live-rows .row .text')).some((t) => t.textContent.includes('in the new view')), null, { timeout: SETTLES });
  } finally {
    // The new view ends with the test, not 5 s after the page goes.
    const kept = await page.evaluate(() => sessionStorage.getItem('slhost-live-view'));
    if (kept) await svc.api('DELETE', `/api/views/${kept}`);
    await page.close();
  }
});

test('live views are capped: the fifth is refused with a message', async () => {
  // The views of the pages before are ended first (a page's view outlives its stream by seconds).
  const open = () => JSON.parse(svc.cli('status', '--json').out).live_views.length;
  assert.ok(await waitFor(() => open() === 0, SETTLES), 'views of earlier tests still open');
  const ids = [];
  try {
    for (let i = 0; i < 4; i++) {
      const r = await svc.api('POST', '/api/views', 'rule=1');
      assert.equal(r.status, 200, r.text);
      ids.push(r.json.id);
    }
    const fifth = await svc.api('POST', '/api/views', 'rule=1');
    assert.equal(fifth.status, 503);
    assert.match(fifth.json.error, /already 4 live views open/);
  } finally {
    for (const id of ids) await svc.api('DELETE', `/api/views/${id}`);
  }
});

test('access: no token 403, a change from another origin or without the header refused, a foreign Host refused', async () => {
  const before = await rulesInDb();
  const cases = [
    ['GET', '/', undefined, { cookie: false }, 403],
    ['GET', '/api/rules', undefined, { cookie: false }, 403],
    ['GET', '/app.js', undefined, { cookie: false }, 403],
    ['POST', '/api/change', 'command=add&Name=x.log', { cookie: false }, 403],
    ['POST', '/api/change', 'command=add&Name=x.log', { origin: 'http://evil.example' }, 403],
    ['POST', '/api/change', 'command=add&Name=x.log', { header: false }, 403],
    ['POST', '/api/change', 'command=del&rule=2', { origin: 'http://127.0.0.1.evil.example' }, 403],
    ['GET', '/api/rules', undefined, { host: 'evil.example' }, 403],
    ['GET', '/api/rules', undefined, {}, 200],
  ];
  for (const [method, p, body, opts, want] of cases) {
    const r = await svc.api(method, p, body, opts);
    assert.equal(r.status, want, `${method} ${p} ${JSON.stringify(opts)}: ${r.text}`);
  }
  assert.deepEqual(await rulesInDb(), before);
  // The printed address gives the cookie, HttpOnly and SameSite=Strict, and
  // leaves the token out of the address bar.
  const res = await fetch(svc.url, { redirect: 'manual' });
  assert.equal(res.status, 303);
  assert.equal(res.headers.get('location'), '/');
  assert.match(res.headers.get('set-cookie'), /^slhost_token=[0-9a-f]{32}; Path=\/; HttpOnly; SameSite=Strict$/);

  // In the browser: another site's form posting to the page changes nothing.
  const page = await browser.newPage();
  await page.goto(svc.url);
  await page.waitForSelector('#rules tbody tr');
  const other = await browser.newPage();
  await other.setContent(`<form method="post" action="${svc.origin}/api/rules"><input name="Name" value="csrf.log"></form>`);
  const [answer] = await Promise.all([other.waitForNavigation(), other.evaluate(() => document.forms[0].submit())]);
  assert.equal(answer.status(), 403);
  assert.deepEqual(await rulesInDb(), before);
  await other.close();
  await page.close();
});

// ---- a live view that follows, a page that keeps its place ----------------

const flood = (rate, ms, tag) => svc.flood(rate, ms, tag);

// Whether the newest row the page holds is inside the box's visible area,
// and the box shows rows at all (not blank).
async function newestInView(page) {
  return page.evaluate(() => {
    const box = document.querySelector('#live-rows');
    const rows = box.querySelectorAll('.row');
    if (rows.length === 0) return { ok: false, why: 'no rows' };
    const newest = box.classList.contains('top') ? rows[0] : rows[rows.length - 1];
    const b = box.getBoundingClientRect();
    const r = newest.getBoundingClientRect();
    const inside = r.height > 0 && r.top >= b.top - 1 && r.bottom <= b.bottom + 1;
    // Not blank: what is drawn at the box's middle is a row.
    const mid = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
    const drawn = !!(mid && mid.closest('.row'));
    return { ok: inside && drawn, inside, drawn, id: newest.getAttribute('data-id'), text: newest.textContent, scrollTop: box.scrollTop };
  });
}

// The rule the flood tests follow: each test makes it where it is missing.
async function floodRule() {
  let rule = (await rulesInDb()).find((r) => r.values.Name === 'flood.log');
  if (!rule) {
    const r = svc.cli('add', 'Name=flood.log', 'Level=err', 'FilterText=flood');
    assert.equal(r.code, 0, r.err);
    rule = (await rulesInDb()).find((x) => x.values.Name === 'flood.log');
  }
  return rule.n;
}

async function followRule(page, n) {
  await page.selectOption('#live-rule', String(n));
  await page.click('#live-follow');
  await page.waitForFunction(() => /following rule/.test(document.querySelector('#live-note').textContent));
}

test('a flood of 10,000 messages a second for 10 s: the newest row stays in view, the box never blank', async () => {
  const n = await floodRule();
  const page = await openPage('#tab=live');
  await page.setViewportSize({ width: 1280, height: 800 });
  await followRule(page, n);
  const done = flood(10000, 10000);
  const misses = [];
  const t0 = Date.now();
  // Moments during the flood, a tab switch among them (the view keeps following).
  for (let i = 0; Date.now() - t0 < 10000; i++) {
    await sleep(700);
    if (i === 6) { await page.click('#tab-rules'); await sleep(300); await page.click('#tab-live'); await sleep(100); }
    const seen = await newestInView(page);
    if (!seen.ok) misses.push(seen);
  }
  const sent = await done;
  assert.equal(sent, 100000);
  // At the end: the last message is the newest row, in view.
  // A loaded machine may take long to bring 100,000 lines through the daemon
  // and the service to the page: a generous deadline, and what the page held
  // when it passed.
  await page.waitForFunction(() => /flood 99999$/.test((Array.from(document.querySelectorAll('#live-rows .row')).pop() || {}).textContent || ''),
    null, { timeout: 2 * SETTLES }).catch(async (e) => {
    const held = await page.evaluate(() => ({ newest: (Array.from(document.querySelectorAll('#live-rows .row')).pop() || {}).textContent,
      note: document.querySelector('#live-note').textContent }));
    throw new Error(`${e.message}: ${JSON.stringify(held)}`);
  });
  await sleep(300);
  const last = await newestInView(page);
  assert.ok(last.ok, JSON.stringify(last));
  assert.deepEqual(misses, [], 'moments when the newest row was out of view or the box blank');
  // The row budget holds.
  assert.ok(await page.locator('#live-rows .row').count() <= 5000);
  await page.close();
});

test('scrolling away stops following, with a control that says how many came and jumps back', async () => {
  const n = await floodRule();
  const page = await openPage('#tab=live');
  await followRule(page, n);
  await flood(2000, 500, 'scroll');
  await page.waitForFunction(() => document.querySelectorAll('#live-rows .row').length >= 1000, null, { timeout: SETTLES });
  await page.evaluate(() => { document.querySelector('#live-rows').scrollTop = 0; });
  await page.waitForFunction(() => !document.querySelector('#live-rows') || document.querySelector('#live-rows').scrollTop === 0);
  // The page learns of the scroll from its scroll event, run in the next
  // frame's update: two frames on, it has surely run.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await sleep(200);
  await flood(1000, 200, 'later');
  await page.waitForFunction(() => !document.querySelector('#live-jump').hidden, null, { timeout: SETTLES });
  await page.waitForFunction(() => /^200 new, jump to newest$/.test(document.querySelector('#live-jump').textContent), null, { timeout: SETTLES });
  assert.equal(await page.evaluate(() => document.querySelector('#live-rows').scrollTop), 0, 'the view stays where the user put it');
  assert.equal((await newestInView(page)).inside, false);
  await page.click('#live-jump');
  assert.ok((await newestInView(page)).ok);
  assert.equal(await page.locator('#live-jump').isHidden(), true);
  // Following again: what comes next is in view too.
  await flood(1000, 100, 'again');
  await page.waitForFunction(() => /flood 99$/.test((Array.from(document.querySelectorAll('#live-rows .row')).pop() || {}).textContent || ''));
  await sleep(100);
  assert.ok((await newestInView(page)).ok);
  await page.close();
});

test('a tab switch and a reload keep the rule, the filter and the end in the address; rows show the message once', async () => {
  const n = await floodRule();
  const page = await openPage('#tab=live');
  await page.fill('#live-filter', 'kept');
  await page.check('#live-newest-top');
  await followRule(page, n);
  svc.send(['kept one', 'dropped two', 'kept three'], { tag: 'flood' });
  await page.waitForFunction(() => document.querySelectorAll('#live-rows .row').length === 2, null, { timeout: SETTLES });
  const hash = new URLSearchParams((await page.evaluate(() => location.hash)).slice(1));
  assert.equal(hash.get('tab'), 'live');
  assert.equal(hash.get('rule'), String(n));
  assert.equal(hash.get('filter'), 'kept');
  assert.equal(hash.get('top'), '1');
  // The message once: its time and level are in their own columns.
  const texts = await page.$$eval('#live-rows .row .text', (ts) => ts.map((t) => t.textContent));
  assert.deepEqual(texts, ['flood: kept three', 'flood: kept one']);
  const row = await page.locator('#live-rows .row').first().textContent();
  assert.equal((row.match(/err/g) || []).length, 1, row);

  await page.click('#tab-rules');
  assert.equal(new URLSearchParams((await page.evaluate(() => location.hash)).slice(1)).get('tab'), 'rules');
  await page.click('#tab-live');
  assert.equal(await page.locator('#live-rows .row').count(), 2, 'the view went on behind the other tab');

  await page.reload();
  await page.waitForFunction(() => /following rule/.test(document.querySelector('#live-note').textContent), null, { timeout: SETTLES });
  assert.equal(await page.locator('#page-live').isVisible(), true);
  assert.equal(await page.inputValue('#live-rule'), String(n));
  assert.equal(await page.inputValue('#live-filter'), 'kept');
  assert.equal(await page.isChecked('#live-newest-top'), true);
  svc.send(['kept after reload', 'not this'], { tag: 'flood' });
  await page.waitForFunction(() => Array.from(document.querySelectorAll('#live-rows .row .text')).some((t) => t.textContent === 'flood: kept after reload'),
    null, { timeout: SETTLES });
  // The view's rows came back with it, and the filter holds.
  assert.deepEqual(await page.$$eval('#live-rows .row .text', (ts) => ts.map((t) => t.textContent)),
    ['flood: kept after reload', 'flood: kept three', 'flood: kept one']);
  await page.close();
});

// The row at the top of the box's visible area: its id, text and how far
// its top is from the box's top.
async function topRow(page) {
  return page.evaluate(() => {
    const box = document.querySelector('#live-rows');
    const b = box.getBoundingClientRect();
    const hit = document.elementFromPoint(b.left + box.clientLeft + 2, b.top + box.clientTop + 1);
    const row = hit && hit.closest('.row');
    return row ? { id: row.dataset.id, text: row.textContent, offset: row.getBoundingClientRect().top - b.top - box.clientTop } : null;
  });
}

const addressOf = async (page) => new URLSearchParams((await page.evaluate(() => location.hash)).slice(1));

test('a reload away from the newest row comes back at the same row with the jump control; one that follows still follows', async () => {
  const n = await floodRule();
  const page = await openPage('#tab=live');
  await page.setViewportSize({ width: 1280, height: 800 });
  await followRule(page, n);
  await flood(2000, 1000, 'place');
  await page.waitForFunction(() => /flood 1999$/.test((Array.from(document.querySelectorAll('#live-rows .row')).pop() || {}).textContent || ''),
    null, { timeout: SETTLES });
  // Away from the newest row, somewhere in the middle, not at a row's edge.
  await page.evaluate(() => { const box = document.querySelector('#live-rows'); box.scrollTop = Math.round(box.scrollHeight / 3) + 7; });
  await page.waitForFunction(() => !/&row=|^#row=/.test(location.hash) ? false : true, null, { timeout: SETTLES });
  const before = await topRow(page);
  assert.ok(before && before.id, JSON.stringify(before));
  assert.equal((await addressOf(page)).get('row'), before.id, 'the address holds the row at the top');

  await page.reload();
  await page.waitForFunction(() => !document.querySelector('#live-jump').hidden, null, { timeout: SETTLES });
  const back = await topRow(page);
  assert.equal(back.id, before.id, `the same row at the top: ${JSON.stringify(before)} then ${JSON.stringify(back)}`);
  assert.equal(back.text, before.text);
  assert.ok(Math.abs(back.offset) <= 1, 'its top at the box\'s top: ' + back.offset);
  assert.match(await page.locator('#live-jump').textContent(), /^[1-9]\d* new, jump to newest$/);
  assert.equal((await newestInView(page)).inside, false, 'not following');
  await page.screenshot({ path: shot('live-reload-kept-place.png') });

  // Following again: the address drops the row, and a reload follows.
  await page.click('#live-jump');
  await page.waitForFunction(() => !new URLSearchParams(location.hash.slice(1)).has('row'), null, { timeout: SETTLES });
  await page.reload();
  await page.waitForFunction(() => /following rule/.test(document.querySelector('#live-note').textContent), null, { timeout: SETTLES });
  await flood(1000, 300, 'onward');
  await page.waitForFunction(() => /onward: flood 299$/.test((Array.from(document.querySelectorAll('#live-rows .row')).pop() || {}).textContent || ''),
    null, { timeout: SETTLES });
  await sleep(100);
  assert.ok((await newestInView(page)).ok, 'a following view still follows after the reload');
  assert.equal(await page.locator('#live-jump').isHidden(), true);
  assert.ok(await page.locator('#live-rows .row').count() > 2000, 'the rows came back with the view');

  // A place whose view the service no longer has: said, and the newest followed.
  await page.evaluate(() => sessionStorage.clear());
  await page.evaluate((r) => history.replaceState(null, '', location.hash + '&row=' + r), before.id);
  await page.reload();
  await page.waitForFunction(() => /no longer kept; following the newest/.test(document.querySelector('#live-note').textContent), null, { timeout: SETTLES })
    .catch(async (e) => { throw new Error(`${e.message}: ${await page.evaluate(() => document.querySelector('#live-note').textContent)}`); });
  await flood(1000, 100, 'fresh');
  await page.waitForFunction(() => /fresh: flood 99$/.test((Array.from(document.querySelectorAll('#live-rows .row')).pop() || {}).textContent || ''),
    null, { timeout: SETTLES });
  await sleep(100);
  assert.ok((await newestInView(page)).ok);
  await page.close();
});

test('a table that reads: long values cut with an ellipsis and whole on hover; the verdict beside the changed row', async () => {
  const long = 'averyveryverylongfilterwordthatmustnotbesplit'.repeat(6);
  const page = await openPage();
  await page.click('#add-rule');
  const row = page.locator('#rules tbody tr.editing');
  await row.locator('input[name="Name"]').fill('long.log');
  await row.locator('input[name="FilterText"]').fill(long);
  await row.getByRole('button', { name: 'Add' }).click();
  await page.waitForFunction(() => /reload applied/.test(document.querySelector('#verdict-title').textContent));
  const added = (await rulesInDb()).find((r) => r.values.Name === 'long.log');
  const cell = page.locator(`#rules tbody tr[data-rule="${added.n}"] td[data-field="FilterText"]`);
  const shape = await cell.evaluate((td) => ({ title: td.title, cut: td.scrollWidth > td.clientWidth,
    overflow: getComputedStyle(td).textOverflow, lines: Math.round(td.getBoundingClientRect().height / parseFloat(getComputedStyle(td).lineHeight || '20')) }));
  assert.equal(shape.title, long);
  assert.equal(shape.cut, true);
  assert.equal(shape.overflow, 'ellipsis');
  const height = await cell.evaluate((td) => td.getBoundingClientRect().height);
  const plain = await page.locator(`#rules tbody tr[data-rule="${added.n}"] td[data-field="Name"]`).evaluate((td) => td.getBoundingClientRect().height);
  assert.equal(height, plain, 'one line, as tall as its neighbours');
  const beside = page.locator(`#rules tbody tr[data-rule="${added.n}"] .row-verdict`);
  assert.match(await beside.textContent(), /reload applied/);
  await page.close();
});

test('a stopped daemon has its Start button whenever the page shows it stopped', async () => {
  assert.equal(svc.cli('stop').code, 0);
  const page = await openPage();
  await page.waitForFunction(() => /no syslog-ng runs/.test(document.querySelector('#daemon').textContent));
  assert.equal(await page.locator('#daemon-start').isVisible(), true);
  await page.click('#daemon-start');
  await page.waitForFunction(() => /syslog-ng runs/.test(document.querySelector('#daemon').textContent) &&
    !/no syslog-ng/.test(document.querySelector('#daemon').textContent), null, { timeout: 15000 });
  assert.equal(await page.locator('#daemon-start').isHidden(), true);
  await page.close();
});

// Where an element lies against the window: inside it whole, or not.
async function inWindow(locator) {
  return locator.evaluate((e) => {
    const b = e.getBoundingClientRect();
    return { inside: b.width > 0 && b.height > 0 && b.left >= 0 && b.top >= 0 && b.right <= innerWidth && b.bottom <= innerHeight,
      box: [Math.round(b.left), Math.round(b.top), Math.round(b.right), Math.round(b.bottom)], window: [innerWidth, innerHeight] };
  });
}

test('the edit form fits the window: on a phone the refused field\'s error is beside it, on a desktop its buttons are in sight', async () => {
  const long = 'alongvaluethatwidensitscolumn'.repeat(8);
  assert.equal(svc.cli('add', 'Name=wide.log', `FilterText=${long}`).code, 0);
  const wide = (await rulesInDb()).find((r) => r.values.Name === 'wide.log');
  for (const [width, height] of [[390, 844], [1500, 900], [1024, 700]]) {
    const page = await openPage();
    await page.setViewportSize({ width, height });
    await page.locator(`#rules tbody tr[data-rule="${wide.n}"]`).getByRole('button', { name: 'Edit' }).click();
    const row = page.locator(`#rules tbody tr.editing[data-rule="${wide.n}"]`);
    // On a phone the form is taller than the window and the user scrolls to Save; on a desktop it is all in sight.
    for (const name of width >= 1024 ? ['Save', 'Cancel'] : []) {
      const where = await inWindow(row.getByRole('button', { name }));
      assert.ok(where.inside, `${width} px: ${name} at ${where.box} in a window of ${where.window}`);
    }
    const tableRight = await page.locator('#rules').evaluate((t) => Math.round(t.getBoundingClientRect().right));
    if (width >= 1500) assert.ok(tableRight <= width, `${width} px: the table in edit mode reaches ${tableRight} px`);
    await row.locator('input[name="Name"]').fill('');
    await row.getByRole('button', { name: 'Save' }).click();
    const error = row.locator('[data-field="Name"] .field-error');
    await error.waitFor();
    const where = await inWindow(error);
    assert.ok(where.inside, `${width} px: the error at ${where.box} in a window of ${where.window}`);
    // Beside the field: right under its input, in the same column.
    const [e, i] = await Promise.all([error, row.locator('input[name="Name"]')].map((l) => l.evaluate((n) => {
      const b = n.getBoundingClientRect();
      return { left: b.left, top: b.top, bottom: b.bottom };
    })));
    assert.ok(Math.abs(e.left - i.left) < 4 && e.top >= i.bottom && e.top - i.bottom < 12, `${width} px: error ${JSON.stringify(e)}, input ${JSON.stringify(i)}`);
    if (width === 390) await page.screenshot({ path: shot('edit-phone.png') });
    if (width === 1500) await page.screenshot({ path: shot('edit-desktop.png') });
    assert.equal((await rulesInDb()).find((r) => r.n === wide.n).values.Name, 'wide.log', 'the refused Save changed nothing');
    await page.close();
  }
});

test('changes made elsewhere reach an open page over its event stream, not by polling; an open form is kept', async () => {
  const page = await openPage();
  const other = await openPage();
  const reads = [];
  page.on('request', (r) => { if (new URL(r.url()).pathname === '/api/rules') reads.push(Date.now()); });
  await page.waitForFunction(() => document.querySelector('#rules-note').textContent.includes('rule(s)'));
  // Quiet: nothing changes, and the page does not ask for the rules again.
  await sleep(3000);
  assert.equal(reads.length, 0, 'the page polls the rules');
  const rowOf = (p, name) => p.locator('#rules tbody tr[data-rule]', { has: p.locator(`td[data-field="Name"]:text-is("${name}")`) });

  // The command line.
  assert.equal(svc.cli('add', 'Name=elsewhere.log', 'Level=notice').code, 0);
  await rowOf(page, 'elsewhere.log').waitFor({ timeout: SETTLES });
  const n = (await rulesInDb()).find((r) => r.values.Name === 'elsewhere.log').n;
  assert.ok(reads.length >= 1);

  // Another tab.
  const edited = rowOf(other, 'elsewhere.log');
  await edited.waitFor({ timeout: SETTLES });
  await edited.getByRole('button', { name: 'Edit' }).click();
  await other.locator('#rules tbody tr.editing select[name="Level"]').selectOption('crit');
  await other.locator('#rules tbody tr.editing').getByRole('button', { name: 'Save' }).click();
  await page.waitForFunction((k) => {
    const td = document.querySelector(`#rules tbody tr[data-rule="${k}"] td[data-field="Level"]`);
    return td && td.textContent === 'crit';
  }, n, { timeout: SETTLES });

  // A form open on this page stays as the user left it; the note says the rules moved.
  await rowOf(page, 'elsewhere.log').getByRole('button', { name: 'Edit' }).click();
  const form = page.locator('#rules tbody tr.editing');
  await form.locator('input[name="FilterText"]').fill('half typed');
  assert.equal(svc.cli('set', String(n), 'Level=alert').code, 0);
  await page.waitForFunction(() => /changed elsewhere/.test(document.querySelector('#rules-note').textContent), null, { timeout: SETTLES });
  assert.equal(await form.locator('input[name="FilterText"]').inputValue(), 'half typed');
  await form.getByRole('button', { name: 'Cancel' }).click();
  await page.waitForFunction((k) => {
    const td = document.querySelector(`#rules tbody tr[data-rule="${k}"] td[data-field="Level"]`);
    return td && td.textContent === 'alert';
  }, n, { timeout: SETTLES });

  // A stop and a start from the command line: the header follows, the Start button with it.
  assert.equal(svc.cli('stop').code, 0);
  await page.waitForFunction(() => /no syslog-ng runs/.test(document.querySelector('#daemon').textContent), null, { timeout: SETTLES });
  assert.equal(await page.locator('#daemon-start').isVisible(), true);
  await page.screenshot({ path: shot('changed-elsewhere.png') });
  assert.equal(svc.cli('init').code, 0);
  await page.waitForFunction(() => /syslog-ng runs/.test(document.querySelector('#daemon').textContent) &&
    !/no syslog-ng/.test(document.querySelector('#daemon').textContent), null, { timeout: SETTLES });
  assert.equal(await page.locator('#daemon-start').isHidden(), true);

  // A delete from elsewhere takes the row away.
  assert.equal(svc.cli('del', String(n)).code, 0);
  await page.waitForFunction((k) => !document.querySelector(`#rules tbody tr[data-rule="${k}"]`), n, { timeout: SETTLES });
  await other.close();
  await page.close();
});

test('a file edited by hand: the page says, value by value, where it no longer agrees with the database', async () => {
  const target = (await rulesInDb()).find((r) => r.values.Name === 'warn.log');
  const good = svc.confText();
  const start = good.indexOf(`#>>${target.n}>>`);
  const end = good.indexOf(`#<<${target.n}<<`);
  assert.ok(start >= 0 && end > start, 'the rule has its block');
  const level = target.values.Level;
  const other = level === 'err' ? 'crit' : 'err';
  const block = good.slice(start, end);
  assert.ok(block.includes(`filter(f_${level});`), block);
  fs.writeFileSync(svc.conf, good.slice(0, start) + block.replace(`filter(f_${level});`, `filter(f_${other});`) + good.slice(end));
  try {
    const page = await openPage();
    const note = page.locator('#file-note');
    await note.waitFor({ timeout: SETTLES });
    assert.equal(await note.textContent(),
      `the configuration file does not agree with the database: rule ${target.n}: Level stored ${level}, file has ${other}`);
    await page.screenshot({ path: shot('file-differs.png') });
    fs.writeFileSync(svc.conf, good);
    await page.reload();
    await page.waitForSelector('#rules tbody tr', { state: 'attached' });
    await page.waitForFunction(() => /syslog-ng runs/.test(document.querySelector('#daemon').textContent), null, { timeout: SETTLES });
    assert.equal(await note.isHidden(), true, 'an agreeing file shows no note');
    await page.close();
  } finally {
    fs.writeFileSync(svc.conf, good);
  }
});

test('a tab out of sight gives its change stream back and, back in sight, catches up', async () => {
  const streams = [];
  const opened = [];
  const closed = [];
  const isStream = (r) => new URL(r.url()).pathname === '/api/events';
  const page = await openPage('', (p) => {
    p.on('request', (r) => { if (isStream(r)) streams.push(r); });
    p.on('response', (r) => { if (isStream(r.request())) opened.push(r); });
    p.on('requestfailed', (r) => { if (isStream(r)) closed.push(r); });
  });
  await page.waitForFunction(() => document.querySelector('#rules-note').textContent.includes('rule(s)'));
  // The page's first stream is open (on a slow machine it may start after the rules show): only later ones count.
  assert.ok(await waitFor(() => opened.length === 1, SETTLES), 'the page opens its change stream');
  streams.length = 0;
  const visibility = (hidden) => page.evaluate((h) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
  await visibility(true);
  assert.ok(await waitFor(() => closed.length === 1, SETTLES), 'a hidden tab keeps its stream');
  assert.equal(svc.cli('add', 'Name=unseen.log').code, 0);
  const row = page.locator('#rules tbody tr[data-rule]', { has: page.locator('td[data-field="Name"]:text-is("unseen.log")') });
  await sleep(2000);
  assert.equal(await row.count(), 0, 'a hidden tab heard of the change without a stream');
  await visibility(false);
  await row.waitFor({ timeout: SETTLES });
  assert.equal(streams.length, 1, 'back in sight, one new stream');
  const n = (await rulesInDb()).find((r) => r.values.Name === 'unseen.log').n;
  assert.equal(svc.cli('del', String(n)).code, 0);
  await row.waitFor({ state: 'detached', timeout: SETTLES });
  await page.close();
});
