// What the page's tests share: a real slhost service in its sandbox (with
// Debian's syslog-ng behind the stock-daemon stand-in) in the build tree's
// scratch space, Debian's chromium driven by playwright-core, and small helpers.
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const path = require('node:path');

let playwright;
try {
  playwright = require('playwright-core');
} catch (e) {
  throw new Error('playwright-core is not installed in ' + __dirname + '; run:\n' +
    '  cd ' + __dirname + ' && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci');
}

function need(name) {
  const v = process.env[name];
  if (!v) throw new Error(name + ' is not set (ctest sets it; see host/tests/CMakeLists.txt)');
  return v;
}

const SLHOST = () => need('SLHOST_BIN');
const SCRATCH = () => need('SLHOST_WEB_SCRATCH');
const SHOTS = () => need('SLHOST_WEB_SHOTS');

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(':')) {
    const p = path.join(dir, name);
    try { fs.accessSync(p, fs.constants.X_OK); return p; } catch (_) { /* next */ }
  }
  return null;
}

function chromiumPath() {
  const given = process.env.SLHOST_CHROMIUM;
  const found = given || onPath('chromium') || onPath('chromium-browser');
  if (!found) throw new Error('no chromium on PATH (apt-get install chromium) and SLHOST_CHROMIUM not set');
  return found;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(pred, ms = 10000, step = 25) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await pred();
    if (v) return v;
    if (Date.now() > end) return v;
    await sleep(step);
  }
}

class Service {
  // serveArgs: more options of `slhost serve`.
  constructor(name, serveArgs = []) {
    this.serveArgs = serveArgs;
    this.dir = path.join(SCRATCH(), name);
    fs.rmSync(this.dir, { recursive: true, force: true });
    fs.mkdirSync(this.dir, { recursive: true });
    this.state = path.join(this.dir, 's');
    this.root = path.join(this.state, 'sandbox', 'root');
    this.logSocket = path.join(this.root, 'dev', 'log');
    this.conf = path.join(this.root, 'opt', 'brevok', 'etc', 'syslog-ng.conf');
  }

  // init: false leaves the daemon unstarted and the file unwritten, as a
  // new gateway's first minutes have them.
  async start({ init = true } = {}) {
    this.out = '';
    this.err = '';
    // SLHOST_MODULE: another build's module (the target's, through its shim
    // under qemu), whose architecture the status must name (SLHOST_MODULE_ARCH).
    const module = process.env.SLHOST_MODULE ? ['--module', process.env.SLHOST_MODULE] : [];
    this.proc = spawn(SLHOST(), ['--state-dir', this.state, 'serve', '--http', '0', ...module, ...this.serveArgs], { stdio: ['ignore', 'pipe', 'pipe'] });
    this.proc.stdout.on('data', (d) => { this.out += d; });
    this.proc.stderr.on('data', (d) => { this.err += d; });
    const exited = new Promise((r) => this.proc.on('exit', (code) => { this.code = code; r(); }));
    this.exited = exited;
    const m = await waitFor(() => this.code !== undefined || /page at (http:\S+)/.exec(this.out), 20000);
    if (!m || this.code !== undefined) throw new Error('slhost serve did not start:\n' + this.out + this.err);
    this.url = m[1];
    const u = new URL(this.url);
    this.origin = u.origin;
    this.token = u.searchParams.get('token');
    const started = init ? this.cli('init') : { code: 0 };
    if (started.code !== 0) throw new Error('init failed: ' + started.err);
    if (process.env.SLHOST_MODULE) {
      const status = this.cli('status').out;
      if (!status.includes('\narchitecture: ' + need('SLHOST_MODULE_ARCH') + '\n')) {
        throw new Error('the service runs another module than ' + process.env.SLHOST_MODULE + ':\n' + status);
      }
    }
  }

  // Ends the service; what it said stays in serve.out and serve.err.
  async stop() {
    if (this.proc && this.code === undefined) {
      this.proc.kill('SIGTERM');
      await Promise.race([this.exited, sleep(10000)]);
    }
    fs.writeFileSync(path.join(this.dir, 'serve.out'), this.out || '');
    fs.writeFileSync(path.join(this.dir, 'serve.err'), this.err || '');
  }

  cli(...args) {
    try {
      const out = execFileSync(SLHOST(), ['--state-dir', this.state, ...args], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
      return { code: 0, out, err: '' };
    } catch (e) {
      return { code: e.status, out: String(e.stdout || ''), err: String(e.stderr || '') };
    }
  }

  // Messages into the sandbox's log socket, one per line of text.
  send(lines, { level = 'user.err', tag = 'webtest' } = {}) {
    execFileSync('logger', ['-u', this.logSocket, '-p', level, '-t', tag], { input: lines.join('\n') + '\n' });
  }

  // Messages into the sandbox's log socket at rate a second for ms: written
  // in pieces every 10 ms, each "TAG: flood N" numbered from 0. Resolves
  // with the count sent.
  flood(rate, ms, tag = 'flood') {
    return new Promise((resolve, reject) => {
      const sock = net.createConnection(this.logSocket);
      let sent = 0;
      const start = Date.now();
      sock.on('error', reject);
      sock.on('connect', () => {
        const timer = setInterval(() => {
          const elapsed = Date.now() - start;
          const due = Math.min(Math.floor((elapsed * rate) / 1000), Math.floor((ms * rate) / 1000));
          let chunk = '';
          for (; sent < due; sent++) chunk += `<11>Dec 25 05:00:00 ${tag}: flood ${sent}\n`;
          if (chunk) sock.write(chunk);
          if (elapsed >= ms) {
            clearInterval(timer);
            sock.end(() => resolve(sent));
          }
        }, 10);
      });
    });
  }

  confText() {
    try { return fs.readFileSync(this.conf, 'utf8'); } catch (_) { return ''; }
  }

  hostPath(inside) { return path.join(this.root, inside); }

  // A request of the page's API from outside the browser, with the cookie
  // and, for a change, the header token (unless told otherwise).
  async api(method, apiPath, fields, { cookie = true, header = true, origin, host } = {}) {
    const headers = {};
    if (cookie) headers.Cookie = 'slhost_token=' + this.token;
    if (header && method !== 'GET') headers['X-Slhost-Token'] = this.token;
    if (origin) headers.Origin = origin;
    if (host) headers.Host = host;
    let body;
    if (fields !== undefined) {
      headers['Content-Type'] = 'application/x-www-form-urlencoded';
      body = fields;
    } else if (method !== 'GET') {
      body = '';
    }
    let status;
    let text;
    if (host) {
      // fetch() keeps Host to itself; node:http sends what it is given.
      ({ status, text } = await rawRequest(this.origin + apiPath, method, headers, body));
    } else {
      const res = await fetch(this.origin + apiPath, { method, headers, body, redirect: 'manual' });
      status = res.status;
      text = await res.text();
    }
    let json = null;
    try { json = JSON.parse(text); } catch (_) { /* not JSON */ }
    return { status, text, json };
  }
}

function rawRequest(url, method, headers, body) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, text }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

async function launchBrowser(dir) {
  const userDataDir = path.join(dir, 'chromium-profile');
  fs.rmSync(userDataDir, { recursive: true, force: true });
  const context = await playwright.chromium.launchPersistentContext(userDataDir, {
    executablePath: chromiumPath(),
    headless: true,
    viewport: { width: 1500, height: 900 },
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  return context;
}

function shot(name) {
  fs.mkdirSync(SHOTS(), { recursive: true });
  return path.join(SHOTS(), name);
}

module.exports = { Service, launchBrowser, waitFor, sleep, shot };
