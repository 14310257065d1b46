// The rules-changed feed: one stream per page, on which the service says
// "rules" after every change, whoever made it (the command line, another
// tab, a start); the page then reads the rules and the header again.
import { $ } from './dom.js';
import { API } from './api.js';
import * as rules from './rules.js';
import * as daemon from './daemon.js';

let stream = null;

// What the note above the table says of the feed.
const ELSEWHERE = 'the rules were changed elsewhere; Save or Cancel shows them as they are now';
const REFUSED = ' rule(s) in the database · changes made elsewhere are not followed ' +
  '(the service refused this page\'s change stream); use Refresh';

export function render(state) {
  if (state === 'elsewhere') $('rules-note').textContent = ELSEWHERE;
  else if (state === 'refused') $('rules-note').textContent = rules.state.rules.length + REFUSED;
}

function changed() {
  daemon.refresh();
  // An open form is the user's: it is not taken away; Save or Cancel reads the rules again.
  if (document.querySelector('#rules tr.editing')) {
    render('elsewhere');
    return;
  }
  rules.refresh();
}

// Opens the stream unless it is open.
export function load() {
  if (stream) return;
  const es = API.changes();
  stream = es;
  let greeted = false;
  const heard = (e) => {
    const g = JSON.parse(e.data).generation;
    // A reconnect may come from a restarted service, whose count starts again.
    const again = e.type === 'hello' && greeted;
    greeted = true;
    const known = rules.state.generation;
    if (!(again || known === null || g > known)) return;
    // A restarted service's count may be below the page's: read again then too.
    if (!rules.heardWhileChanging(again ? Infinity : g)) changed();
  };
  es.addEventListener('hello', heard);
  es.addEventListener('rules', heard);
  es.onerror = () => {
    // Refused (the service's cap of pages) or gone: say so, and keep Refresh.
    if (es.readyState === EventSource.CLOSED) render('refused');
  };
}

// A tab out of sight gives its stream back: a browser keeps few connections
// to one server for all its tabs together, and a live view needs one too.
// Back in sight, the new stream's hello says whether the rules moved meanwhile.
function whileInSight() {
  if (!document.hidden) { load(); return; }
  if (stream) stream.close();
  stream = null;
}

export function start() {
  whileInSight();
  document.addEventListener('visibilitychange', whileInSight);
}
