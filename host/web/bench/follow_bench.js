// The live view that follows, at a high rate (a benchmark, not a test): the
// time from a message's arrival at the service (its "t") to its row in the
// page and, to tell where the time goes, to its event in the page; the
// frames, the tab's main thread (tasks, script, style, layout) during the
// run, and the tab's memory after it.
//
//   SLHOST_BIN=build/host/host/slhost SLHOST_WEB_SCRATCH=build/host/test-scratch/web-bench \
//   SLHOST_WEB_SHOTS=build/host/screenshots node host/web/bench/follow_bench.js
'use strict';

const { Service, launchBrowser, waitFor, sleep } = require('../tests/support');
const { percentile } = require('./stats');
const { stream } = require('./send');

const RATE = Number(process.env.BENCH_RATE || 10000);
const SECONDS = Number(process.env.BENCH_SECONDS || 60);
// BENCH_THROTTLE=4: the tab's CPU slowed that many times (about a phone).
const THROTTLE = Number(process.env.BENCH_THROTTLE || 1);

async function main() {
  const svc = new Service('follow-bench');
  await svc.start();
  const browser = await launchBrowser(svc.dir);
  const report = { rate: RATE, seconds: SECONDS, cpu_throttle: THROTTLE };
  try {
    const page = await browser.newPage();
    // Each line's arrival at the page (its event from the stream), before the
    // page's own handler runs: the service's and the connection's share.
    await page.addInitScript(() => {
      window.__net = [];
      const Native = window.EventSource;
      window.EventSource = class extends Native {
        constructor(...a) {
          super(...a);
          this.addEventListener('message', (e) => {
            const now = Date.now();
            for (const m of e.data.matchAll(/"t":(\d+)/g)) window.__net.push(now - Number(m[1]));
          });
        }
      };
      // Frames and long tasks of the tab's main thread.
      window.__frames = [];
      let last = 0;
      const frame = (ts) => { if (last) window.__frames.push([ts, ts - last]); last = ts; requestAnimationFrame(frame); };
      requestAnimationFrame(frame);
      window.__long = [];
      new PerformanceObserver((l) => { for (const e of l.getEntries()) window.__long.push(e.duration); }).observe({ entryTypes: ['longtask'] });
    });
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(svc.url + '#tab=live');
    await page.waitForSelector('#live-rule option', { state: 'attached' });
    await page.selectOption('#live-rule', '1');
    await page.click('#live-follow');
    await page.waitForFunction(() => /following rule/.test(document.querySelector('#live-note').textContent));
    // Each row's delay, taken in the frame after it went in (the one that paints it).
    await page.evaluate(() => {
      window.__lat = [];
      window.__net = [];
      window.__frames = [];
      window.__long = [];
      // A row is taken once, by its id (the lines come in order): the page
      // uses rows and chunks again, and a chunk filled just after it left
      // the box is still seen filling.
      let newest = 0;
      const take = (row, ts) => { const id = Number(row.dataset.id); if (id > newest) { newest = id; ts.push(Number(row.dataset.t)); } };
      new MutationObserver((records) => {
        const ts = [];
        for (const r of records) {
          for (const n of r.addedNodes) {
            // Rows go into a chunk, or come in a new chunk.
            if (!n.classList) continue;
            if (n.classList.contains('row')) take(n, ts);
            else if (n.classList.contains('chunk')) for (const row of n.children) take(row, ts);
          }
        }
        requestAnimationFrame(() => { const now = Date.now(); for (const t of ts) window.__lat.push(now - t); });
      }).observe(document.querySelector('#live-rows'), { childList: true, subtree: true });
    });
    // The tab's main thread during the run: its tasks and, of them, script,
    // style and layout (Chromium's cumulative seconds).
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    const metricsOf = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
    if (THROTTLE > 1) await cdp.send('Emulation.setCPUThrottlingRate', { rate: THROTTLE });
    const before = await metricsOf();
    const total = RATE * SECONDS;
    const took = await stream(svc.logSocket, total, RATE);
    const after = await metricsOf();
    const busy = (name) => Math.round((100 * (after[name] - before[name])) / (took / 1000));
    // Until the last line is the newest row (or a minute has passed).
    const lastShown = await waitFor(() => page.evaluate((n) => (Array.from(document.querySelectorAll('#live-rows .row')).pop() || {})
      .textContent.endsWith(' follow ' + n), total - 1), 60000, 200);
    await sleep(2000);
    if (THROTTLE > 1) await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
    // Every line sent is a row or counted on screen: kept, dropped (from the
    // oldest end or between the place and the newest) or lost in the service.
    const counted = await page.evaluate(() => {
      const note = document.querySelector('#live-note').textContent;
      const num = (re) => Number((re.exec(note) || [0, 0])[1]);
      const gaps = document.querySelectorAll('#live-rows .row.gap').length;
      return { note, rows: num(/(?:^|· )(\d+) row\(s\)(?: ·|$)/), gaps,
        dropped: num(/(\d+) oldest row/), cut: num(/(\d+) row\(s\) between/), lost: num(/(\d+) line\(s\) lost/) };
    });
    counted.lines = counted.rows - counted.gaps + counted.dropped + counted.cut + counted.lost;
    const lat = await page.evaluate(() => window.__lat);
    const net = await page.evaluate(() => window.__net);
    const framed = await page.evaluate(() => window.__frames);
    const frames = framed.map(([, d]) => d);
    // The frames of each tenth of the run: a cost that grows shows here.
    const tenths = [];
    if (framed.length) {
      const t0 = framed[0][0];
      const span = (framed[framed.length - 1][0] - t0) / 10 + 1e-9;
      for (let k = 0; k < 10; k++) {
        const part = framed.filter(([t]) => Math.min(9, Math.floor((t - t0) / span)) === k).map(([, d]) => d);
        tenths.push(part.length ? +percentile(part, 50).toFixed(1) : null);
      }
    }
    const long = await page.evaluate(() => window.__long);
    const metrics = await metricsOf();
    const inView = await page.evaluate(() => {
      const box = document.querySelector('#live-rows');
      const rows = box.querySelectorAll('.row');
      const r = rows[rows.length - 1].getBoundingClientRect();
      const b = box.getBoundingClientRect();
      return r.top >= b.top - 1 && r.bottom <= b.bottom + 1;
    });
    Object.assign(report, {
      sent: total,
      send_ms: took,
      rows_measured: lat.length,
      arrival_to_row_ms: { median: percentile(lat, 50), p99: percentile(lat, 99), max: lat.reduce((a, b) => Math.max(a, b), 0) },
      arrival_to_page_ms: { median: percentile(net, 50), p99: percentile(net, 99), max: net.reduce((a, b) => Math.max(a, b), 0) },
      frame_ms: { median: +percentile(frames, 50).toFixed(1), p99: +percentile(frames, 99).toFixed(1), max: +frames.reduce((a, b) => Math.max(a, b), 0).toFixed(1) },
      frame_median_ms_by_tenth: tenths,
      main_thread_busy_pct: { tasks: busy('TaskDuration'), script: busy('ScriptDuration'), style: busy('RecalcStyleDuration'), layout: busy('LayoutDuration') },
      long_tasks: { count: long.length, total_ms: Math.round(long.reduce((a, b) => a + b, 0)) },
      tab_js_heap_mib: +(metrics.JSHeapUsedSize / 1048576).toFixed(1),
      tab_dom_nodes: metrics.Nodes,
      newest_in_view_at_end: inView,
      last_line_shown: !!lastShown,
      every_line_shown_or_counted: counted.lines === total,
      counted,
    });
  } finally {
    await browser.close();
    await svc.stop();
  }
  console.log(JSON.stringify(report, null, 2));
}

main().catch((e) => { console.error(e); process.exit(1); });
