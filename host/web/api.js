// Every call of the service's API, named once: no path is written anywhere else.

// The service's token, which every change carries in its header (the cookie
// alone does not let another site change anything).
let token = '';

async function call(method, path, fields) {
  const init = { method, headers: {}, credentials: 'same-origin' };
  if (method !== 'GET') init.headers['X-Slhost-Token'] = token;
  if (fields) {
    init.headers['Content-Type'] = 'application/x-www-form-urlencoded';
    init.body = new URLSearchParams(fields).toString();
  }
  const res = await fetch(path, init);
  const type = res.headers.get('Content-Type') || '';
  const body = type.startsWith('application/json') ? await res.json() : { error: await res.text() };
  body.httpStatus = res.status;
  return body;
}

const rule = (n) => '/api/rules/' + n;
const view = (id) => '/api/views/' + id;

export const API = {
  async session() {
    const s = await call('GET', '/api/session');
    token = s.token || '';
    return s;
  },
  status: () => call('GET', '/api/status'),
  // Only whether the daemon runs the file: light enough to ask each second.
  drift: () => call('GET', '/api/drift'),
  rules: () => call('GET', '/api/rules'),
  counters: () => call('GET', '/api/counters'),
  // add, set, del or init: its answer carries the reply, the file before
  // and after, the rules and the status, all from one hold of the service.
  change: (command, n, fields = []) => call('POST', '/api/change', [['command', command], ...(n ? [['rule', String(n)]] : []), ...fields]),
  testRule: (n) => call('POST', rule(n) + '/test'),
  // A file rule's last lines, each with its own date; or why there are none.
  history: (n, floor = '') => call('GET', rule(n) + '/history' + (floor ? '?floor=' + encodeURIComponent(floor) : '')),
  // The rules-changed feed: "rules" after every change, whoever made it.
  changes: () => new EventSource('/api/events'),
  openView: (ruleN) => call('POST', '/api/views', [['rule', ruleN]]),
  view: (id) => call('GET', view(id)),
  steerView: (id, fields) => call('POST', view(id), fields),
  endView: (id) => call('DELETE', view(id)),
  viewLines: (id, after) => new EventSource(view(id) + '/events' + (after ? '?after=' + after : '')),
  // Why a stream of the view was closed: its refusal's status and text
  // (an EventSource tells neither); null when it would be served now.
  async viewLinesRefusal(id, after) {
    const ac = new AbortController();
    const res = await fetch(view(id) + '/events' + (after ? '?after=' + after : ''), { credentials: 'same-origin', signal: ac.signal });
    const refusal = res.ok ? null : { status: res.status, error: (await res.json().catch(() => ({}))).error || '' };
    ac.abort();
    return refusal;
  },
};
