// A tab that follows for a long time (a benchmark, not a test): the live
// view of rule 1 at 10,000 messages a second for 30 minutes in a 1280x800
// tab; every 10 s the tab's JS heap and node count as Chromium counts them
// (Performance.getMetrics), and every minute the same after a garbage
// collection, with the nodes the kept rows need (those under the box).
// The goals: after the first minute the collected heap and node count stay
// within 10 % of their first minute's, and the tab's nodes are at most
// about 1.2 times what the kept rows need.
//
//   SLHOST_BIN=build/host/host/slhost SLHOST_WEB_SCRATCH=build/host/test-scratch/web-bench \
//   SLHOST_WEB_SHOTS=build/host/screenshots BENCH_MINUTES=30 node host/web/bench/soak_bench.js
'use strict';

const { Service, launchBrowser, waitFor, sleep } = require('../tests/support');
const { stream } = require('./send');

const RATE = Number(process.env.BENCH_RATE || 10000);
const MINUTES = Number(process.env.BENCH_MINUTES || 30);

async function main() {
  const svc = new Service('soak-bench');
  await svc.start();
  const browser = await launchBrowser(svc.dir);
  const report = { rate: RATE, minutes: MINUTES };
  try {
    const page = await browser.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(svc.url + '#tab=live');
    await page.waitForSelector('#live-rule option', { state: 'attached' });
    await page.selectOption('#live-rule', '1');
    await page.click('#live-follow');
    await page.waitForFunction(() => /following rule/.test(document.querySelector('#live-note').textContent));
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    const metrics = async () => {
      const m = Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((x) => [x.name, x.value]));
      return { heap_mib: +(m.JSHeapUsedSize / 1048576).toFixed(2), nodes: m.Nodes };
    };
    // The nodes under the box: what the kept rows need.
    const kept = () => page.evaluate(() => {
      const box = document.querySelector('#live-rows');
      const walk = document.createTreeWalker(box, NodeFilter.SHOW_ALL);
      let n = 0;
      while (walk.nextNode()) n++;
      return { rows: box.querySelectorAll('.row').length, box_nodes: n, note: document.querySelector('#live-note').textContent };
    });
    const total = Math.round(RATE * MINUTES * 60);
    const t0 = Date.now();
    const sending = stream(svc.logSocket, total, RATE);
    let done = false;
    sending.then(() => { done = true; });
    const raw = [];
    const collected = [];
    for (let tick = 1; !done; tick++) {
      await Promise.race([sleep(t0 + tick * 10000 - Date.now()), sending]);
      if (done) break;
      const at = Math.round((Date.now() - t0) / 1000);
      raw.push({ s: at, ...(await metrics()) });
      if (tick % 6 === 0) {
        await cdp.send('HeapProfiler.collectGarbage');
        const m = await metrics();
        const k = await kept();
        collected.push({ s: at, ...m, rows: k.rows, box_nodes: k.box_nodes, ratio: +(m.nodes / k.box_nodes).toFixed(3) });
        console.error(JSON.stringify(collected[collected.length - 1]));
      }
    }
    const took = await sending;
    await sleep(3000);
    const end = await kept();
    const after = collected.filter((c) => c.s >= 60);
    const spread = (key) => {
      const v = after.map((c) => c[key]);
      const first = v[0];
      return { at_1_min: first, min: Math.min(...v), max: Math.max(...v),
        within_pct_of_1_min: +((100 * Math.max(Math.max(...v) - first, first - Math.min(...v))) / first).toFixed(1) };
    };
    Object.assign(report, {
      sent: total,
      send_s: Math.round(took / 1000),
      collected_heap_mib: spread('heap_mib'),
      collected_nodes: spread('nodes'),
      nodes_to_kept_rows_need: { max: Math.max(...after.map((c) => c.ratio)), at_end: after.length ? after[after.length - 1].ratio : null },
      raw_heap_mib: { min: Math.min(...raw.map((r) => r.heap_mib)), max: Math.max(...raw.map((r) => r.heap_mib)) },
      raw_nodes: { min: Math.min(...raw.map((r) => r.nodes)), max: Math.max(...raw.map((r) => r.nodes)) },
      rows_at_end: end.rows,
      note_at_end: end.note,
      samples: collected,
    });
  } finally {
    await browser.close();
    await svc.stop();
  }
  console.log(JSON.stringify(report, null, 2));
}

main().catch((e) => { console.error(e); process.exit(1); });
