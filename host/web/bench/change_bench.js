// A change made elsewhere reaching an open page (a benchmark, not a test):
// rules added with the command line while two tabs are open, and for each
// the time from the command's answer to the row in each tab.
//
//   SLHOST_BIN=build/host/host/slhost SLHOST_WEB_SCRATCH=build/host/test-scratch/web-bench \
//   SLHOST_WEB_SHOTS=build/host/screenshots node host/web/bench/change_bench.js
'use strict';

const { Service, launchBrowser, waitFor } = require('../tests/support');
const { percentile } = require('./stats');

const CHANGES = Number(process.env.BENCH_CHANGES || 30);

async function main() {
  const svc = new Service('change-bench');
  await svc.start();
  const browser = await launchBrowser(svc.dir);
  const report = { changes: CHANGES };
  try {
    const pages = [];
    for (let i = 0; i < 2; i++) {
      const page = await browser.newPage();
      await page.goto(svc.url);
      await page.waitForSelector('#rules tbody tr', { state: 'attached' });
      // The time each rule's row went into the table, by its file name.
      await page.evaluate(() => {
        window.__seen = {};
        new MutationObserver(() => {
          const now = Date.now();
          for (const td of document.querySelectorAll('#rules td[data-field="Name"]')) {
            if (!(td.textContent in window.__seen)) window.__seen[td.textContent] = now;
          }
        }).observe(document.querySelector('#rules tbody'), { childList: true });
      });
      pages.push(page);
    }
    const answerToRow = [];
    const requestToRow = [];
    for (let i = 0; i < CHANGES; i++) {
      const name = `bench${i}.log`;
      const asked = Date.now();
      const r = svc.cli('add', 'Name=' + name);
      if (r.code !== 0) throw new Error('add failed: ' + r.err);
      const answered = Date.now();
      for (const page of pages) {
        const at = await waitFor(() => page.evaluate((n) => window.__seen[n], name), 10000, 5);
        if (!at) throw new Error(name + ' never reached a page');
        answerToRow.push(at - answered);
        requestToRow.push(at - asked);
      }
    }
    const stats = (v) => ({ median: percentile(v, 50), p99: percentile(v, 99), max: Math.max(...v) });
    Object.assign(report, { rows_measured: answerToRow.length, answer_to_row_ms: stats(answerToRow), request_to_row_ms: stats(requestToRow) });
  } finally {
    await browser.close();
    await svc.stop();
  }
  console.log(JSON.stringify(report, null, 2));
}

main().catch((e) => { console.error(e); process.exit(1); });
