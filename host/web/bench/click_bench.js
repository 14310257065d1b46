// Clicks while a flood streams in (a benchmark, not a test): the live view
// of rule 1 at 20,000 messages a second in a 1280x800 tab, and real clicks
// on its controls in turn, 300 ms apart; for each click, the time from its
// input event to the frame painted after it (a task posted from that
// frame's animation callback runs once the frame is drawn). The goal: every
// control painted within 100 ms at p99.
//
//   SLHOST_BIN=build/host/host/slhost SLHOST_WEB_SCRATCH=build/host/test-scratch/web-bench \
//   SLHOST_WEB_SHOTS=build/host/screenshots node host/web/bench/click_bench.js
'use strict';

const { Service, launchBrowser, sleep } = require('../tests/support');
const { percentile } = require('./stats');
const { stream } = require('./send');

const RATE = Number(process.env.BENCH_RATE || 20000);
const SECONDS = Number(process.env.BENCH_SECONDS || 60);
// The controls clicked, in turn; Pause, invert and the tabs twice, so that
// the flood goes on reaching the page.
const CONTROLS = ['#live-newest-top', '#live-pause', '#live-pause', '#live-clear', '#live-download', '#live-invert', '#live-invert',
  '#tab-rules', '#tab-live', '#live-jump'];

async function main() {
  const svc = new Service('click-bench');
  await svc.start();
  const browser = await launchBrowser(svc.dir);
  const report = { rate: RATE, seconds: SECONDS };
  try {
    const page = await browser.newPage();
    // The lines that reach the page, counted as its stream hands them over.
    await page.addInitScript(() => {
      window.__lines = 0;
      const Native = window.EventSource;
      window.EventSource = class extends Native {
        constructor(...a) {
          super(...a);
          this.addEventListener('message', (e) => { window.__lines += (e.data.match(/"id":/g) || []).length; });
        }
      };
    });
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(svc.url + '#tab=live');
    await page.waitForSelector('#live-rule option', { state: 'attached' });
    await page.selectOption('#live-rule', '1');
    await page.click('#live-follow');
    await page.waitForFunction(() => /following rule/.test(document.querySelector('#live-note').textContent));
    await page.evaluate(() => {
      window.__clicks = [];
      document.addEventListener('click', (e) => {
        // The download's own click on its link is not the user's.
        if (!e.isTrusted) return;
        const t0 = e.timeStamp;
        const name = '#' + (e.target.closest('[id]') || {}).id;
        requestAnimationFrame(() => {
          const ch = new MessageChannel();
          ch.port1.onmessage = () => window.__clicks.push([name, performance.now() - t0]);
          ch.port2.postMessage(0);
        });
      }, true);
    });
    const total = RATE * SECONDS;
    let sending = true;
    const sent = stream(svc.logSocket, total, RATE).finally(() => { sending = false; });
    await sleep(3000);
    let clicked = 0;
    while (sending) {
      for (const sel of CONTROLS) {
        if (!sending) break;
        // The jump shows only while the view does not follow: scrolled away for it.
        if (sel === '#live-jump') {
          await page.evaluate(() => { const b = document.querySelector('#live-rows'); b.scrollTop = b.scrollHeight / 2; });
          await sleep(300);
          if (await page.locator('#live-jump').isHidden()) continue;
        }
        const box = await page.locator(sel).boundingBox();
        if (!box) continue;
        await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
        clicked++;
        await sleep(300);
      }
    }
    await sent;
    await sleep(1000);
    const clicks = await page.evaluate(() => window.__clicks);
    const by = {};
    for (const [name, ms] of clicks) (by[name] = by[name] || []).push(ms);
    const stat = (v) => ({ n: v.length, median: +percentile(v, 50).toFixed(1), p99: +percentile(v, 99).toFixed(1), max: +Math.max(...v).toFixed(1) });
    report.clicked = clicked;
    report.lines_reached_page = await page.evaluate(() => window.__lines);
    report.note_at_end = await page.textContent('#live-note');
    report.click_to_paint_ms = stat(clicks.map(([, ms]) => ms));
    report.by_control = Object.fromEntries(Object.entries(by).map(([k, v]) => [k, stat(v)]));
  } finally {
    await browser.close();
    await svc.stop();
  }
  console.log(JSON.stringify(report, null, 2));
}

main().catch((e) => { console.error(e); process.exit(1); });
