// The live view's place and weight in Debian's chromium, against a real
// service in its sandbox: a view scrolled away keeps its rows in view under
// a flood and counts exactly what a jump shows; a long flood leaves the tab
// with the nodes its kept rows need and each row showing its own line.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Service, launchBrowser, waitFor, sleep } = require('./support');

let svc;
let browser;
let rule;

// Generous: a loaded machine may take seconds to bring a flood through.
const SETTLES = 60000;
// The rows the page keeps (the page's own MAX_ROWS).
const KEEP = 5000;

before(async () => {
  svc = new Service('live-place');
  await svc.start();
  const r = svc.cli('add', 'Name=place.log', 'Level=err');
  assert.equal(r.code, 0, r.err);
  rule = (await svc.api('GET', '/api/rules')).json.rules.find((x) => x.values.Name === 'place.log').n;
  browser = await launchBrowser(svc.dir);
});

after(async () => {
  if (browser) await browser.close();
  if (svc) await svc.stop();
});

async function follow(top) {
  const page = await browser.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(svc.url + '#tab=live');
  await page.waitForSelector('#live-rule option', { state: 'attached' });
  if (top) await page.check('#live-newest-top');
  await page.selectOption('#live-rule', String(rule));
  await page.click('#live-follow');
  await page.waitForFunction(() => /following rule/.test(document.querySelector('#live-note').textContent));
  return page;
}

// The text of the newest row the box holds, at whichever end it is.
function newestText(page) {
  return page.evaluate(() => {
    const rows = document.querySelectorAll('#live-rows .row');
    const top = document.querySelector('#live-rows').classList.contains('top');
    return rows.length ? rows[top ? 0 : rows.length - 1].textContent : '';
  });
}

async function allShown(page, tag, last) {
  const ok = await waitFor(async () => (await newestText(page)).endsWith(`${tag}: flood ${last}`), SETTLES, 100);
  assert.ok(ok, `${tag}: flood ${last} never became the newest row: ${await newestText(page)}`);
}

// The row at the top of the box's visible area: its id and its height from the box's top.
function rowInView(page) {
  return page.evaluate(() => {
    const box = document.querySelector('#live-rows');
    const b = box.getBoundingClientRect();
    const hit = document.elementFromPoint(b.left + box.clientLeft + 2, b.top + box.clientTop + 1);
    const row = hit && hit.closest('.row');
    return row ? { id: row.dataset.id, text: row.textContent, off: row.getBoundingClientRect().top - b.top } : null;
  });
}

// The counts of the note: rows kept, dropped from the oldest end, dropped between the place and the newest.
async function counts(page) {
  const note = await page.textContent('#live-note');
  const num = (re) => Number((re.exec(note) || [0, 0])[1]);
  return { note, rows: num(/(?:^|· )(\d+) row\(s\)(?: ·|$)/), dropped: num(/(\d+) oldest row/), cut: num(/(\d+) row\(s\) between/) };
}

// Both ends the newest rows may be at; the view is scrolled away from them
// to a place a third of the way from the oldest rows.
for (const c of [{ name: 'newest at the bottom', top: false }, { name: 'newest at the top', top: true }]) {
  test(`scrolled away under a flood (${c.name}), the row in view stays and "N new" counts what a jump shows`, async () => {
    const page = await follow(c.top);
    const tag = c.top ? 'placetop' : 'placebottom';
    const first = await svc.flood(3000, 1000, tag + 'a');
    await allShown(page, tag + 'a', first - 1);
    await page.evaluate((top) => {
      const box = document.querySelector('#live-rows');
      const range = box.scrollHeight - box.clientHeight;
      box.scrollTop = top ? range * 0.66 : range * 0.33;
    }, c.top);
    // The page learns of the scroll from its scroll event, in the next frame.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await sleep(200);
    const place = await rowInView(page);
    assert.ok(place, 'a row in view');
    const seen = await page.evaluate(() => Math.max(...Array.from(document.querySelectorAll('#live-rows .row'), (r) => Number(r.dataset.id))));
    // More than the page keeps comes in while the view is away.
    const flooding = svc.flood(2000, 5000, tag + 'b');
    let done = false;
    flooding.then(() => { done = true; });
    const moved = [];
    while (!done) {
      await sleep(250);
      const now = await rowInView(page);
      if (!now || now.id !== place.id || Math.abs(now.off - place.off) > 1) moved.push(now);
    }
    const second = await flooding;
    await allShown(page, tag + 'b', second - 1);
    await sleep(300);
    const now = await rowInView(page);
    if (!now || now.id !== place.id || Math.abs(now.off - place.off) > 1) moved.push(now);
    assert.deepEqual(moved, [], `the row in view (${place.text} at ${place.off} px) moved`);
    // Every line is a row or counted, the place's rows kept: some were taken from between it and the newest.
    const n = await counts(page);
    assert.equal(n.rows, KEEP, n.note);
    assert.equal(n.rows + n.dropped + n.cut, first + second, n.note);
    assert.ok(n.cut > 0, n.note);
    assert.equal(await page.locator('#live-rows .row').count(), KEEP);
    // "N new": exactly the rows the page holds that came since the view stopped following.
    const newer = await page.evaluate((id) => Array.from(document.querySelectorAll('#live-rows .row')).filter((r) => Number(r.dataset.id) > id).length, seen);
    assert.ok(newer > 0 && newer < second);
    assert.equal(await page.textContent('#live-jump'), `${newer} new, jump to newest`);
    // The jump shows them: the newest row in view, the control gone.
    await page.click('#live-jump');
    const inView = await page.evaluate((top) => {
      const box = document.querySelector('#live-rows');
      const rows = box.querySelectorAll('.row');
      const r = rows[top ? 0 : rows.length - 1].getBoundingClientRect();
      const b = box.getBoundingClientRect();
      return r.top >= b.top - 1 && r.bottom <= b.bottom + 1;
    }, c.top);
    assert.ok(inView, 'the newest row in view after the jump');
    assert.equal(await page.locator('#live-jump').isHidden(), true);
    await page.close();
  });
}

test('a flood far beyond what the page keeps: each row shows its own line, and the tab holds about the nodes its rows need', async () => {
  const page = await follow(false);
  const sent = await svc.flood(10000, 3000, 'light');
  await allShown(page, 'light', sent - 1);
  // The kept rows are the newest lines, in order, each with its own text.
  const rows = await page.evaluate(() => Array.from(document.querySelectorAll('#live-rows .row .text'), (t) => t.textContent));
  assert.equal(rows.length, KEEP);
  const wrong = rows.filter((t, i) => t !== `light: flood ${sent - KEEP + i}`);
  assert.deepEqual(wrong.slice(0, 5), []);
  // What the renderer holds once collected, beside what the box needs.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  await cdp.send('HeapProfiler.collectGarbage');
  const nodes = Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value])).Nodes;
  const need = await page.evaluate(() => {
    const walk = document.createTreeWalker(document.querySelector('#live-rows'), NodeFilter.SHOW_ALL);
    let n = 0;
    while (walk.nextNode()) n++;
    return n;
  });
  assert.ok(nodes <= 1.2 * need, `the tab holds ${nodes} nodes; its kept rows need ${need}`);
  await page.close();
});
