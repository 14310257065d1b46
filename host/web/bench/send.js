// What the page's benchmarks send: count lines into the sandbox's /dev/log
// (a stream socket) at rate a second, "<11>bench: TEXT N" numbered from 0,
// written every 5 ms. Resolves with the milliseconds it took.
'use strict';

const net = require('node:net');
const { sleep } = require('../tests/support');

async function stream(socketPath, count, rate, text = 'follow') {
  const sock = net.createConnection(socketPath);
  await new Promise((r, j) => { sock.once('connect', r); sock.once('error', j); });
  const start = Date.now();
  let sent = 0;
  while (sent < count) {
    const due = Math.min(count, Math.floor(((Date.now() - start) / 1000) * rate) + 1);
    let chunk = '';
    for (; sent < due; sent++) chunk += `<11>bench: ${text} ${sent}\n`;
    if (chunk && !sock.write(chunk)) await new Promise((r) => sock.once('drain', r));
    await sleep(5);
  }
  await new Promise((r) => sock.end(r));
  return Date.now() - start;
}

module.exports = { stream };
