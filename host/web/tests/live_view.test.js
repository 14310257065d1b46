// The live view's pause, level floor, filter and find in Debian's chromium,
// against a real service (whose views keep 1 MiB each, so that a flood fills
// a paused view's keep in seconds) with the real daemon.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { Service, launchBrowser, waitFor, sleep, shot } = require('./support');

let svc;
let browser;

// Generous: a loaded machine may take seconds where an idle one takes a moment.
const SETTLES = 30000;

const LEVELS = ['emerg', 'alert', 'crit', 'err', 'warning', 'notice', 'info', 'debug'];

before(async () => {
  svc = new Service('live', ['--live-keep', '1']);
  await svc.start();
  for (const args of [
    ['add', 'Name=flood.log', 'Level=err', 'FilterText=flood'],
    ['add', 'Name=all.log', 'Level=debug', 'FilterText=lv'],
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

async function ruleNamed(name) {
  const r = await svc.api('GET', '/api/rules');
  return r.json.rules.find((x) => x.values.Name === name).n;
}

// The page, with the lines its EventSource brought counted (window.__linesIn).
async function openLive() {
  const page = await browser.newPage();
  await page.addInitScript(() => {
    window.__linesIn = 0;
    const Original = window.EventSource;
    window.EventSource = class extends Original {
      constructor(...args) {
        super(...args);
        this.addEventListener('message', (e) => { window.__linesIn += JSON.parse(e.data).length; });
      }
    };
  });
  await page.goto(svc.url + '#tab=live');
  await page.waitForSelector('#live-rule option', { state: 'attached' });
  return page;
}

async function follow(page, name) {
  await page.selectOption('#live-rule', String(await ruleNamed(name)));
  await page.click('#live-follow');
  await page.waitForFunction(() => /following rule/.test(document.querySelector('#live-note').textContent));
  return page.evaluate(() => sessionStorage.getItem('slhost-live-view'));
}

// Messages into the sandbox's log socket at rate a second, count of them
// with priority pri, each "TAG TEXT N" numbered from 0; resolves when sent.
function flood(count, rate, text, pri = 11) {
  return new Promise((resolve, reject) => {
    const sock = net.createConnection(svc.logSocket);
    let sent = 0;
    const start = Date.now();
    sock.on('error', reject);
    sock.on('connect', () => {
      const timer = setInterval(() => {
        const due = Math.min(count, Math.floor(((Date.now() - start) * rate) / 1000));
        let chunk = '';
        for (; sent < due; sent++) chunk += `<${pri}>Dec 25 05:00:00 lvtest: ${text} ${sent}\n`;
        if (chunk) sock.write(chunk);
        if (sent >= count) {
          clearInterval(timer);
          sock.end(() => resolve(sent));
        }
      }, 10);
    });
  });
}

// Lines through one connection, in order, each [severity, text] (facility user).
function writeLines(lines) {
  return new Promise((resolve, reject) => {
    const sock = net.createConnection(svc.logSocket);
    sock.on('error', reject);
    sock.on('connect', () => {
      sock.end(lines.map(([sev, text]) => `<${8 + sev}>Dec 25 05:00:00 webtest: ${text}\n`).join(''), resolve);
    });
  });
}

const viewState = async (id) => (await svc.api('GET', `/api/views/${id}`)).json;

// The view's newest id once the daemon has brought it everything (no new line for a while).
async function settledLast(id) {
  let last = -1;
  for (let quiet = 0; quiet < 4;) {
    await sleep(250);
    const now = (await viewState(id)).last;
    quiet = now === last ? quiet + 1 : 0;
    last = now;
  }
  return last;
}

// What the page holds and tells: its rows (lines, not notes), and the note's counts.
function counts(page) {
  return page.evaluate(() => {
    const note = document.querySelector('#live-note').textContent;
    const num = (re) => Number((re.exec(note) || [0, 0])[1]);
    return {
      rows: document.querySelectorAll('#live-rows .row[data-id]').length,
      noted: num(/(\d+) row\(s\)/),
      lost: num(/(\d+) line\(s\) lost while paused/),
      dropped: num(/(\d+) oldest row\(s\) dropped/),
      note,
    };
  });
}

const rowTexts = (page) => page.$$eval('#live-rows .row[data-id] .text', (ts) => ts.map((t) => t.textContent));

test('a pause under a flood: the note says how full the keep is; rows shown and lines told lost add up to those sent', async () => {
  const page = await openLive();
  const id = await follow(page, 'flood.log');
  // Within the keep: nothing lost, each once and in order.
  await page.click('#live-pause');
  await page.waitForFunction(() => /paused: the service keeps what comes: \d+ line/.test(document.querySelector('#live-note').textContent),
    null, { timeout: SETTLES });
  await flood(3000, 3000, 'flood kept');
  const first = await settledLast(id);
  await page.waitForFunction((n) => new RegExp(`: ${n} line\\(s\\), \\d+% of the 1 MiB`).test(document.querySelector('#live-note').textContent),
    first, { timeout: SETTLES });
  assert.equal(await page.locator('#live-rows .row').count(), 0, 'nothing shown while paused');
  await page.click('#live-pause');
  await page.waitForFunction((n) => document.querySelectorAll('#live-rows .row[data-id]').length >= n, first, { timeout: SETTLES });
  await sleep(300);
  let c = await counts(page);
  assert.deepEqual([c.rows, c.noted, c.lost, c.dropped], [first, first, 0, 0], c.note);
  const kept = (await rowTexts(page)).map((t) => Number(/flood kept (\d+)$/.exec(t)[1]));
  assert.deepEqual(kept, Array.from({ length: first }, (_, i) => i), 'each line once, in order');

  // Beyond the keep: the oldest kept go, counted while paused and told on resume.
  await page.click('#live-clear');
  await page.click('#live-pause');
  await flood(30000, 10000, 'flood over');
  await page.waitForFunction(() => /9\d% of the 1 MiB it keeps for this view; full, the oldest go: [1-9]\d* line/.test(document.querySelector('#live-note').textContent),
    null, { timeout: SETTLES });
  const last = await settledLast(id);
  const sent = last - first;
  const paused = await viewState(id);
  await page.waitForFunction((n) => new RegExp(`oldest go: ${n} line`).test(document.querySelector('#live-note').textContent), paused.lost,
    { timeout: SETTLES });
  await page.screenshot({ path: shot('live-paused-full.png') });
  assert.ok(paused.lost > 0 && paused.kept + paused.lost === sent, JSON.stringify({ paused, sent }));
  await page.click('#live-pause');
  const added = await waitFor(async () => {
    const now = await counts(page);
    return now.rows + now.dropped + now.lost === sent && now;
  }, 2 * SETTLES);
  c = await counts(page);
  assert.ok(added, 'rows + dropped + lost = sent: ' + JSON.stringify({ ...c, sent }));
  assert.equal(c.lost, paused.lost, 'the lines told lost are those the service counted');
  assert.equal(c.rows, c.noted, 'no note counted as a row');
  assert.equal(await page.locator('#live-rows .row.gap').count(), 0);
  // The lost ones are the oldest: the rows are the newest, in order, up to the last sent.
  const over = (await rowTexts(page)).map((t) => Number(/flood over (\d+)$/.exec(t)[1]));
  assert.equal(over[over.length - 1], sent - 1);
  assert.deepEqual(over, Array.from({ length: over.length }, (_, i) => sent - over.length + i));

  // Long lines, fewer of them in the keep than the page keeps: every kept one
  // is a row, and the lost ones are told above the first of them.
  await page.click('#live-clear');
  const before = await settledLast(id);
  await page.click('#live-pause');
  await flood(4000, 4000, 'flood wide ' + 'x'.repeat(400));
  await page.waitForFunction(() => /oldest go: [1-9]\d* line/.test(document.querySelector('#live-note').textContent), null, { timeout: SETTLES });
  const wide = (await settledLast(id)) - before;
  const gone = (await viewState(id)).lost;
  await page.click('#live-pause');
  await page.waitForFunction((n) => document.querySelectorAll('#live-rows .row[data-id]').length === n, wide - gone, { timeout: SETTLES });
  c = await counts(page);
  assert.deepEqual([c.rows, c.lost, c.dropped], [wide - gone, gone, 0], c.note);
  const firstRow = await page.$eval('#live-rows .row[data-id]', (r) => ({ lost: r.dataset.lost, before: getComputedStyle(r, '::before').content,
    text: r.querySelector('.text').textContent }));
  assert.equal(firstRow.lost, `${gone} line(s) lost here: the service's keep for this view was full`);
  assert.match(firstRow.before, new RegExp(`^"${gone} line\\(s\\) lost here`));
  assert.match(firstRow.text, new RegExp(` ${gone}$`), 'the first kept line is the one after those lost');
  assert.equal(await page.locator('#live-rows .row[data-lost]').count(), 1);
  await page.close();
});

test('the level floor and the view filter: a flood of lines left out leaves the rows as they were and never reaches the tab', async () => {
  const page = await openLive();
  await follow(page, 'all.log');
  await writeLines(LEVELS.map((level, sev) => [sev, `lv one ${level}`]));
  await page.waitForFunction(() => document.querySelectorAll('#live-rows .row[data-id]').length === 8, null, { timeout: SETTLES });
  // Eight levels, each its own look, and its own word and mark without colour.
  const looks = await page.$$eval('#live-rows .row[data-id]', (rs) => rs.map((r) => {
    const sev = r.querySelector('.sev');
    const mark = getComputedStyle(sev, '::before').content;
    return { cls: r.className, word: (mark === 'none' ? '' : JSON.parse(mark)) + sev.textContent, bg: getComputedStyle(r).backgroundColor,
      fg: getComputedStyle(r).color };
  }));
  assert.deepEqual(looks.map((l) => l.cls), LEVELS.map((l) => 'row sev-' + l));
  assert.equal(new Set(looks.map((l) => l.word)).size, 8, JSON.stringify(looks));
  assert.equal(new Set(looks.map((l) => l.bg + ' ' + l.fg)).size, 8, JSON.stringify(looks));
  await page.screenshot({ path: shot('live-levels.png') });

  // err and above: the four gravest stay.
  await page.selectOption('#live-floor', 'err');
  await page.waitForFunction(() => document.querySelectorAll('#live-rows .row[data-id]').length === 4, null, { timeout: SETTLES });
  assert.deepEqual(await rowTexts(page), LEVELS.slice(0, 4).map((l) => `webtest: lv one ${l}`));
  const held = await rowTexts(page);
  const linesIn = await page.evaluate(() => window.__linesIn);
  await flood(5000, 5000, 'lv below', 14);  // user.info
  svc.send(['lv marker after the flood'], { level: 'user.crit' });
  await page.waitForFunction(() => /marker after the flood$/.test(Array.from(document.querySelectorAll('#live-rows .row .text')).pop().textContent),
    null, { timeout: SETTLES });
  await sleep(500);
  assert.deepEqual(await rowTexts(page), [...held, 'webtest: lv marker after the flood']);
  assert.equal(await page.evaluate(() => window.__linesIn), linesIn + 1, 'only the line that passes came to the tab');

  // Every level, and a text the lines hold.
  await page.selectOption('#live-floor', '');
  await page.fill('#live-filter', 'NEEDLE');
  svc.send(['lv with a needle in it', 'lv without'], { level: 'user.notice' });
  await page.waitForFunction(() => {
    const ts = Array.from(document.querySelectorAll('#live-rows .row[data-id] .text'), (t) => t.textContent);
    return ts.length === 1 && /with a needle in it$/.test(ts[0]);
  }, null, { timeout: SETTLES });
  const inBefore = await page.evaluate(() => window.__linesIn);
  await flood(5000, 5000, 'lv hay', 11);
  svc.send(['lv second needle'], { level: 'user.err' });
  await page.waitForFunction(() => document.querySelectorAll('#live-rows .row[data-id]').length === 2, null, { timeout: SETTLES });
  await sleep(500);
  assert.deepEqual(await rowTexts(page), ['webtest: lv with a needle in it', 'webtest: lv second needle']);
  assert.equal(await page.evaluate(() => window.__linesIn), inBefore + 1);
  // "not": every line without it, the newest as many as the page keeps.
  await page.check('#live-invert');
  await page.waitForFunction(() => /lv hay 4999$/.test((Array.from(document.querySelectorAll('#live-rows .row .text')).pop() || {}).textContent || ''),
    null, { timeout: SETTLES });
  const without = await rowTexts(page);
  assert.ok(without.length >= 5000 && without.every((t) => !/needle/i.test(t)), `${without.length} rows`);
  assert.match(await page.evaluate(() => location.hash), /filter=NEEDLE&invert=1/);
  await page.close();
});

test('find: the rows that hold the text marked, "n of m" exact, the view moved only on a step', async () => {
  const page = await openLive();
  await follow(page, 'all.log');
  await page.evaluate(() => document.querySelector('#live-rows').style.setProperty('max-height', '300px'));
  const lines = Array.from({ length: 300 }, (_, i) => `lv find ${i}${i % 8 === 3 ? ' Needle' : ''}`);
  svc.send(lines, { level: 'user.err' });
  await page.waitForFunction(() => document.querySelectorAll('#live-rows .row[data-id]').length === 300, null, { timeout: SETTLES });
  const m = lines.filter((l) => /needle/i.test(l)).length;
  // Away from the newest, at a place of the user's.
  await page.evaluate(() => { document.querySelector('#live-rows').scrollTop = 1000; });
  await sleep(200);
  const place = await page.evaluate(() => document.querySelector('#live-rows').scrollTop);
  await page.fill('#live-find', 'needle');
  await page.waitForFunction((k) => document.querySelector('#live-find-count').textContent === `${k} matches`, m, { timeout: SETTLES });
  assert.equal(await page.locator('#live-rows .row.hit').count(), m);
  assert.equal(await page.evaluate(() => document.querySelector('#live-rows').scrollTop), place, 'not moved while nothing is asked');
  assert.equal(await page.evaluate(() => CSS.highlights.get('live-find').size), m);
  const current = () => page.evaluate(() => {
    const row = document.querySelector('#live-rows .row.current');
    const box = document.querySelector('#live-rows').getBoundingClientRect();
    const r = row.getBoundingClientRect();
    return { text: row.querySelector('.text').textContent, inView: r.top >= box.top && r.bottom <= box.bottom,
      count: document.querySelector('#live-find-count').textContent };
  });
  // From the place in view down, and round at either end.
  await page.click('#live-find-next');
  const firstStep = await current();
  assert.ok(firstStep.inView, JSON.stringify(firstStep));
  const k = Number(/^(\d+) of /.exec(firstStep.count)[1]);
  assert.equal(firstStep.count, `${k} of ${m}`);
  assert.equal(firstStep.text, 'webtest: ' + lines.filter((l) => /needle/i.test(l))[k - 1]);
  await page.click('#live-find-next');
  assert.equal((await current()).count, `${k + 1} of ${m}`);
  await page.click('#live-find-prev');
  await page.click('#live-find-prev');
  assert.equal((await current()).count, `${k - 1} of ${m}`);
  for (let i = 1; i < k - 1; i++) await page.click('#live-find-prev');
  assert.equal((await current()).count, `1 of ${m}`);
  await page.click('#live-find-prev');
  const wrapped = await current();
  assert.equal(wrapped.count, `${m} of ${m}`);
  assert.ok(wrapped.inView);
  // New rows that hold it are counted as they come; the one stepped to stays.
  svc.send(['lv late needle one', 'lv late two', 'lv late NEEDLE three'], { level: 'user.err' });
  await page.waitForFunction((want) => document.querySelector('#live-find-count').textContent === want, `${m} of ${m + 2}`, { timeout: SETTLES });
  await page.fill('#live-find', '');
  await page.waitForFunction(() => document.querySelector('#live-find-count').textContent === '');
  assert.equal(await page.locator('#live-rows .row.hit').count(), 0);
  await page.close();
});

test('before Follow the box says what to do; a long line shows a few lines until "show all"', async () => {
  const page = await openLive();
  const hint = await page.evaluate(() => getComputedStyle(document.querySelector('#live-rows'), '::before').content);
  assert.match(hint, /press Follow/);
  await follow(page, 'all.log');
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#live-rows'), '::before').content), 'none',
    'no hint once it follows');
  const words = Array.from({ length: 2000 }, (_, i) => `word${i}`).join(' ');
  // Written to the socket whole: logger cuts a message at 1 KiB.
  await flood(1, 1000, 'lv short');
  await flood(1, 1000, 'lv long ' + words);
  await flood(1, 1000, 'lv after');
  await page.waitForFunction(() => document.querySelectorAll('#live-rows .row[data-id]').length === 3, null, { timeout: SETTLES });
  const height = (n) => page.evaluate((i) => document.querySelectorAll('#live-rows .row[data-id]')[i].getBoundingClientRect().height, n);
  const short = await height(0);
  const folded = await height(1);
  assert.ok(folded < 7 * short, `folded ${folded} px, a short row ${short} px`);
  assert.equal(await page.locator('#live-rows .row .more').count(), 1);
  await page.click('#live-rows .row .more');
  const open = await height(1);
  assert.ok(open > 20 * short, `open ${open} px`);
  assert.match(await page.locator('#live-rows .row.long .text').textContent(), /word1999 0$/);
  assert.equal(await page.locator('#live-rows .row .more').textContent(), 'show less');
  await page.screenshot({ path: shot('live-long-line.png') });
  await page.close();
});
