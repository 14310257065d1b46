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
  rules: () => call('GET', '/api/rules'),
  counters: () => call('GET', '/api/counters'),
  addRule: (fields) => call('POST', '/api/rules', fields),
  setRule: (n, fields) => call('PUT', rule(n), fields),
  deleteRule: (n) => call('DELETE', rule(n)),
  testRule: (n) => call('POST', rule(n) + '/test'),
  init: () => call('POST', '/api/init'),
  // The rules-changed feed: "rules" after every change, whoever made it.
  changes: () => new EventSource('/api/events'),
  openView: (ruleN) => call('POST', '/api/views', [['rule', ruleN]]),
  view: (id) => call('GET', view(id)),
  steerView: (id, fields) => call('POST', view(id), fields),
  endView: (id) => call('DELETE', view(id)),
  viewLines: (id, after) => new EventSource(view(id) + '/events' + (after ? '?after=' + after : '')),
};
