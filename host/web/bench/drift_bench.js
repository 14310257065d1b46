// A hand edit reaching an open page (a benchmark, not a test): the module's
// file edited without a reload, and the time until the page says the daemon
// runs another configuration; then its Reload clicked, and the time until it
// says the daemon runs the file again.
//
//   SLHOST_BIN=build/host/host/slhost SLHOST_WEB_SCRATCH=build/host/test-scratch/web-bench \
//   SLHOST_WEB_SHOTS=build/host/screenshots node host/web/bench/drift_bench.js
'use strict';

const fs = require('node:fs');
const { Service, launchBrowser, waitFor, sleep } = require('../tests/support');
const { percentile } = require('./stats');

const ROUNDS = Number(process.env.BENCH_ROUNDS || 20);
const RUNS = 'the daemon runs the file';
const DRIFT = /^the daemon runs another configuration than the file/;

async function main() {
  const svc = new Service('drift-bench');
  await svc.start();
  const browser = await launchBrowser(svc.dir);
  const report = { rounds: ROUNDS };
  try {
    const page = await browser.newPage();
    await page.goto(svc.url);
    await page.waitForSelector('#rules tbody tr', { state: 'attached' });
    const words = () => page.evaluate(() => document.querySelector('#drift').textContent);
    const editToPage = [];
    const clickToPage = [];
    for (let i = 0; i < ROUNDS; i++) {
      if (!(await waitFor(async () => (await words()) === RUNS, 10000, 5))) throw new Error('never ran the file');
      // Past a change's own moment, and at a random point of the page's second.
      await sleep(1100 + Math.floor(Math.random() * 1000));
      const edited = Date.now();
      fs.appendFileSync(svc.conf, `# by hand ${i}\n`);
      if (!(await waitFor(async () => DRIFT.test(await words()), 10000, 5))) throw new Error('no drift shown');
      editToPage.push(Date.now() - edited);
      const clicked = Date.now();
      await page.click('#drift-mend');
      if (!(await waitFor(async () => (await words()) === RUNS, 10000, 5))) throw new Error('not mended');
      clickToPage.push(Date.now() - clicked);
    }
    const stats = (v) => ({ median: percentile(v, 50), p99: percentile(v, 99), max: Math.max(...v) });
    Object.assign(report, { edit_to_page_ms: stats(editToPage), reload_click_to_page_ms: stats(clickToPage) });
  } finally {
    await browser.close();
    await svc.stop();
  }
  console.log(JSON.stringify(report, null, 2));
}

main().catch((e) => { console.error(e); process.exit(1); });
