// The live view's speed, from the daemon's socket to the page (a benchmark,
// not a test): 2,000 messages a second for 10 s must all reach the page once
// and in order while a click stays answered, and a paused view that is
// flooded must not grow the service's memory without bound.
//
//   SLHOST_BIN=build/host/host/slhost SLHOST_WEB_SCRATCH=build/host/test-scratch/web-bench \
//   SLHOST_WEB_SHOTS=build/host/screenshots node host/web/bench/live_view_bench.js
'use strict';

const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { Service, launchBrowser, waitFor, sleep } = require('../tests/support');
const { percentile } = require('./stats');

const RATE = Number(process.env.BENCH_RATE || 2000);
const SECONDS = Number(process.env.BENCH_SECONDS || 10);
const FLOOD = Number(process.env.BENCH_FLOOD || 200000);
const SINGLES = Number(process.env.BENCH_SINGLES || 20);

// Lines into the sandbox's /dev/log (a stream socket) at a steady rate.
async function stream(socketPath, count, rate, text) {
  const sock = net.createConnection(socketPath);
  await new Promise((r, j) => { sock.once('connect', r); sock.once('error', j); });
  const start = Date.now();
  let sent = 0;
  while (sent < count) {
    const due = rate > 0 ? Math.min(count, Math.floor(((Date.now() - start) / 1000) * rate) + 1) : Math.min(count, sent + 500);
    let chunk = '';
    for (; sent < due; sent++) chunk += `<11>bench: ${text} ${String(sent).padStart(7, '0')}\n`;
    if (chunk && !sock.write(chunk)) await new Promise((r) => sock.once('drain', r));
    await sleep(rate > 0 ? 5 : 0);
  }
  await new Promise((r) => sock.end(r));
  return (Date.now() - start) / 1000;
}

// The resident memory of the service's processes (the spawned slhost and
// its descendants named slhost), in KiB.
function serviceRss(rootPid) {
  const parent = new Map();
  const name = new Map();
  for (const e of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${e}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      parent.set(Number(e), Number(stat.slice(close + 2).split(' ')[1]));
      name.set(Number(e), stat.slice(stat.indexOf('(') + 1, close));
    } catch (_) { /* gone */ }
  }
  let total = 0;
  for (const [pid, ppid] of parent) {
    let up = pid;
    while (up > 1 && up !== rootPid) up = parent.get(up) || 0;
    if (up !== rootPid || name.get(pid) !== 'slhost') continue;
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    total += Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
  }
  return total;
}

async function main() {
  const svc = new Service('bench');
  await svc.start();
  const browser = await launchBrowser(svc.dir);
  const report = {};
  try {
    const page = await browser.newPage();
    // The page's modules keep their EventSource to themselves: each one made
    // hands its lines to window.__onLines as well.
    await page.addInitScript(() => {
      const Original = window.EventSource;
      window.EventSource = class extends Original {
        constructor(...args) {
          super(...args);
          this.addEventListener('message', (e) => { if (window.__onLines) window.__onLines(JSON.parse(e.data)); });
        }
      };
    });
    await page.goto(svc.url + '#live');
    await page.waitForSelector('#live-rule option', { state: 'attached' });
    await page.selectOption('#live-rule', '1');
    await page.click('#live-follow');
    await page.waitForFunction(() => /following rule/.test(document.querySelector('#live-note').textContent));
    // One message at a time with `slhost send`: from the command's start to
    // its row in the view (the goal: within a second).
    const single = [];
    for (let i = 0; i < SINGLES; i++) {
      const text = `single ${String(i).padStart(3, '0')}`;
      const asked = Date.now();
      const r = svc.cli('send', '-p', 'user.err', '-t', 'bench', text);
      if (r.code !== 0) throw new Error('send failed: ' + r.err);
      const at = await waitFor(() => page.evaluate((t) => Array.from(document.querySelectorAll('#live-rows .row .text'))
        .some((n) => n.textContent.endsWith(t)) && Date.now(), text), 10000, 5);
      if (!at) throw new Error(text + ' never reached the view');
      single.push(at - asked);
    }
    report.one_message_ms = { sent: SINGLES, median: percentile(single, 50), max: Math.max(...single) };
    // Every event the page's EventSource hands over, and how long a click
    // takes from the input event to the next frame.
    const target = process.env.BENCH_CLICK || '#live-newest-top';
    await page.evaluate((t) => {
      window.__target = t;
      window.__seqs = [];
      window.__onLines = (lines) => {
        for (const line of lines) {
          const m = / rate (\d{7})$/.exec(line.text);
          if (m) window.__seqs.push(Number(m[1]));
        }
      };
      window.__clicks = [];
      document.querySelector(window.__target).addEventListener('click', (e) => {
        const t0 = e.timeStamp;
        requestAnimationFrame(() => window.__clicks.push(performance.now() - t0));
      });
    }, target);
    const total = RATE * SECONDS;
    const sending = stream(svc.logSocket, total, RATE, 'rate');
    let clicking = true;
    // Real input events at the checkbox, with no waiting for the page.
    const box = await page.locator(target).boundingBox();
    const clicks = (async () => {
      while (clicking) {
        await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
        await sleep(250);
      }
    })();
    const took = await sending;
    await waitFor(() => page.evaluate((n) => window.__seqs.length >= n, total), 30000, 200);
    clicking = false;
    await clicks;
    await sleep(1000);
    const seqs = await page.evaluate(() => window.__seqs);
    const lat = await page.evaluate(() => window.__clicks);
    let inOrder = true;
    for (let i = 0; i < seqs.length; i++) if (seqs[i] !== i) { inOrder = false; break; }
    report.rate = { sent: total, seconds: Number(took.toFixed(2)), received: seqs.length, once_in_order: inOrder && seqs.length === total,
      rows_in_page: await page.locator('#live-rows .row').count(),
      click_ms: { n: lat.length, median: Number(percentile(lat, 50).toFixed(1)), p95: Number(percentile(lat, 95).toFixed(1)),
        max: Number(Math.max(...lat).toFixed(1)) } };

    // Paused and flooded: the service keeps a ring bounded in bytes per view (16 MiB).
    await page.click('#live-pause');
    await sleep(500);
    const rssBefore = serviceRss(svc.proc.pid);
    const samples = [];
    const flood = stream(svc.logSocket, FLOOD, 0, 'flood');
    const sampler = setInterval(() => samples.push(serviceRss(svc.proc.pid)), 250);
    const floodTook = await flood;
    await sleep(2000);
    clearInterval(sampler);
    report.paused_flood = { messages: FLOOD, seconds: Number(floodTook.toFixed(2)), rss_kib_before: rssBefore,
      rss_kib_max: Math.max(...samples), rss_kib_after: serviceRss(svc.proc.pid) };
    await page.click('#live-pause');
    await sleep(1500);
    report.paused_flood.note = await page.textContent('#live-note');
    // Lines lost while paused are a count in the note and a mark above the row after them.
    report.paused_flood.lost_marks = await page.locator('#live-rows .row[data-lost]').count();
    await page.close();
  } finally {
    await browser.close();
    await svc.stop();
  }
  console.log(JSON.stringify(report, null, 2));
}

main().catch((e) => { console.error(e); process.exit(1); });
