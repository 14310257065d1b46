// The rules at a glance in Debian's chromium, asserted by geometry: a card
// per rule on a phone with every action in reach, one line per rule on a
// desktop with its notes on a line of their own; and what the cells and the
// form show of a value that the module reads otherwise than it is stored.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Service, launchBrowser, waitFor, shot } = require('./support');

let svc;
let browser;

const SETTLES = 30000;

// Long values in every column that takes text, a stored text that each
// number and Persistent read otherwise, and a file in a directory the
// daemon cannot make (its state words are long and hold a time).
const LONG = 'averyveryverylongvaluethatmustbecut'.repeat(5);
const RULES = [
  ['add', `Name=${LONG.slice(0, 100)}.log`, `FilterText=${LONG}`, 'Persistent=yes-keep', 'MaximumSize=2048kB',
    'Location=/var/log/' + 'deep/'.repeat(12)],
  ['add', 'Destination=remote', 'RemoteHost=192.0.2.99', 'RemotePort=5515abc', `FilterText=${LONG}`, 'Level=err'],
  ['add', 'Destination=console', 'Level=crit', 'Source=kernel'],
  ['add', 'Destination=telnet', 'FilterText=link down on eth0'],
  ['add', 'Name=blocked.log', 'Location=/proc/sys'],
];

before(async () => {
  svc = new Service('rules-layout');
  await svc.start();
  for (const args of RULES) {
    const r = svc.cli(...args);
    assert.equal(r.code, 0, args.join(' ') + ': ' + r.err);
  }
  browser = await launchBrowser(svc.dir);
});

after(async () => {
  if (browser) await browser.close();
  if (svc) await svc.stop();
});

async function openAt(width, height) {
  const page = await browser.newPage();
  await page.setViewportSize({ width, height });
  page.on('dialog', (d) => d.dismiss());
  await page.goto(svc.url);
  await page.waitForSelector('#rules tbody tr[data-rule]', { state: 'attached' });
  // The counters and the destinations' states are in.
  await page.waitForFunction(() => Array.from(document.querySelectorAll('#rules td.counters')).every((td) => td.textContent !== '…'),
    null, { timeout: SETTLES });
  return page;
}

// Sends a test message through each rule named, and waits for its note.
async function testNotes(page, names) {
  for (const n of names) {
    await page.locator(`#rules tbody tr[data-rule="${n}"]`).getByRole('button', { name: 'Send a test message' }).click();
  }
  await page.waitForFunction((ns) => ns.every((n) => {
    const p = document.querySelector(`#rules tbody tr[data-rule="${n}"] .probe`);
    return p && p.textContent !== 'sending…';
  }), names, { timeout: SETTLES });
}

// The page and every box that scrolls sideways and has more to show than it
// shows: none may be.
function sidewaysScrolls(page) {
  return page.evaluate(() => {
    const found = [];
    const page = document.scrollingElement;
    if (page.scrollWidth > innerWidth) found.push(`the page: ${page.scrollWidth} px in ${innerWidth}`);
    for (const e of document.querySelectorAll('body *')) {
      const x = getComputedStyle(e).overflowX;
      if ((x === 'auto' || x === 'scroll') && e.scrollWidth > e.clientWidth + 1) {
        found.push(`${e.tagName.toLowerCase()}${e.id ? '#' + e.id : ''}.${e.className}: ${e.scrollWidth} px in ${e.clientWidth}`);
      }
    }
    return found;
  });
}

const ruleNumbers = (page) => page.$$eval('#rules tbody tr[data-rule]', (trs) => trs.map((tr) => tr.dataset.rule));

test('on a phone each rule is a card: every action button in the window once scrolled to, nothing scrolls sideways', async () => {
  const page = await openAt(390, 844);
  const numbers = await ruleNumbers(page);
  assert.equal(numbers.length, RULES.length + 1);
  await testNotes(page, [numbers[1], numbers[2]]);
  assert.deepEqual(await sidewaysScrolls(page), []);
  let buttons = 0;
  for (const n of numbers) {
    const row = page.locator(`#rules tbody tr[data-rule="${n}"]`);
    const names = await row.locator('td.actions button').allTextContents();
    assert.deepEqual(names, n === '1' ? ['Edit', 'Test'] : ['Edit', 'Delete', 'Test'], `rule ${n}`);
    for (let i = 0; i < names.length; i++) {
      // Scrolled to vertically only: the box that scrolls the page, by the button's distance from its middle.
      const where = await row.locator('td.actions button').nth(i).evaluate((b) => {
        const box = document.querySelector('main');
        const m = box.getBoundingClientRect();
        const r0 = b.getBoundingClientRect();
        box.scrollTop += r0.top - m.top - (m.height - r0.height) / 2;
        const r = b.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return { inside: r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight,
          seen: hit === b, box: [r.left, r.top, r.right, r.bottom].map(Math.round), sideways: box.scrollLeft };
      });
      assert.ok(where.inside && where.seen && where.sideways === 0, `rule ${n} ${names[i]}: ${JSON.stringify(where)}`);
      buttons++;
    }
  }
  assert.equal(buttons, 3 * RULES.length + 2);
  // A card shows its destination, source, level, filter, state and counters, and no field its destination does not use.
  const remote = page.locator(`#rules tbody tr[data-rule="${numbers[2]}"]`);
  for (const name of ['Destination', 'RemoteHost', 'RemotePort', 'Source', 'Level', 'FilterText']) {
    assert.equal(await remote.locator(`td[data-field="${name}"]`).isVisible(), true, name);
  }
  assert.equal(await remote.locator('td[data-field="Name"]').isVisible(), false);
  assert.equal(await remote.locator('td.counters').isVisible(), true);
  // A card shows each reading whole.
  const cut = await page.$$eval('#rules td.read-as .reading', (rs) => rs.filter((r) => {
    const b = r.getBoundingClientRect();
    const td = r.closest('td').getBoundingClientRect();
    return b.right > td.right + 0.5 || b.left < td.left - 0.5;
  }).map((r) => r.textContent));
  assert.deepEqual(cut, []);
  await page.evaluate(() => { document.querySelector('main').scrollTop = 0; });
  await page.screenshot({ path: shot('rules-phone.png'), fullPage: true });
  await page.close();
});

test('at any width from a phone\'s to a desktop\'s, neither the page nor any box scrolls sideways', async () => {
  const page = await openAt(1500, 900);
  await testNotes(page, [(await ruleNumbers(page))[1]]);
  const found = [];
  for (let width = 320; width <= 1600; width += 40) {
    await page.setViewportSize({ width, height: 800 });
    for (const s of await sidewaysScrolls(page)) found.push(`${width} px: ${s}`);
  }
  assert.deepEqual(found, []);
  await page.close();
});

// Each rule's line: the box around its cells, its notes' cell aside.
function ruleLines(page) {
  return page.$$eval('#rules tbody tr[data-rule]', (trs) => trs.map((tr) => {
    const cells = Array.from(tr.cells).filter((td) => !td.classList.contains('row-notes'));
    const boxes = cells.map((td) => td.getBoundingClientRect());
    const notes = tr.querySelector('td.row-notes');
    const nb = notes && notes.textContent ? notes.getBoundingClientRect() : null;
    return { n: tr.dataset.rule, top: Math.min(...boxes.map((b) => b.top)), bottom: Math.max(...boxes.map((b) => b.bottom)),
      columns: boxes.map((b) => [Math.round(b.left), Math.round(b.width)]), notes: nb && { top: nb.top, bottom: nb.bottom } };
  }));
}

test('on a desktop a rule is one line of at most 48 px; its notes go on a line of their own and widen nothing', async () => {
  const page = await openAt(1500, 900);
  const before = await ruleLines(page);
  for (const line of before) assert.ok(line.bottom - line.top <= 48, `rule ${line.n}: ${line.bottom - line.top} px tall`);
  // The long values are cut, the whole value in the cell's title.
  const filter = page.locator(`#rules tbody tr[data-rule="${before[1].n}"] td[data-field="FilterText"]`);
  assert.deepEqual(await filter.evaluate((td) => [td.title, td.scrollWidth > td.clientWidth]), [LONG, true]);
  assert.deepEqual(await sidewaysScrolls(page), []);
  // Where the stored text is cut, the module's reading and the counts are whole.
  const clipped = await page.$$eval('#rules td.read-as .reading, #rules td.counters .count', (kept) => kept
    .filter((k) => k.getBoundingClientRect().right > k.closest('td').getBoundingClientRect().right - parseFloat(getComputedStyle(k.closest('td')).paddingRight) + 0.5)
    .map((k) => k.textContent));
  assert.deepEqual(clipped, []);
  assert.equal(await page.locator('#rules td.read-as .reading').count(), 3);

  const noted = [before[1].n, before[5].n];
  await testNotes(page, noted);
  const after = await ruleLines(page);
  for (const [i, line] of after.entries()) {
    assert.ok(line.bottom - line.top <= 48, `rule ${line.n} with notes: ${line.bottom - line.top} px tall`);
    assert.deepEqual(line.columns, before[i].columns, `rule ${line.n}: a note moved or widened its columns`);
    if (noted.includes(line.n)) {
      assert.ok(line.notes, `rule ${line.n} has its note`);
      assert.ok(line.notes.top >= line.bottom - 1, `rule ${line.n}: its note is not below its line`);
      // The next rule's line starts below the note.
      if (after[i + 1]) assert.ok(after[i + 1].top >= line.notes.bottom - 1, `rule ${line.n}: its note overlaps the next rule`);
    } else {
      assert.equal(line.notes, null, `rule ${line.n} has a note of another`);
    }
  }
  assert.deepEqual(await sidewaysScrolls(page), []);
  await page.screenshot({ path: shot('rules-desktop.png'), fullPage: true });
  await page.close();
});

test('a time in a note never breaks inside, however narrow the note', async () => {
  const page = await openAt(1500, 900);
  const cases = [
    ['failing since 2027-01-04T23:40:01Z: Permission denied', ['2027-01-04T23:40:01Z']],
    ['applied at 2027-01-04T23:40:01.125+01:00, arrived after 12 ms within 5 s', ['2027-01-04T23:40:01.125+01:00', '12 ms', '5 s']],
    ['no time here: rule 12', []],
  ];
  for (const [text, times] of cases) {
    const got = await page.evaluate(async (t) => {
      const { setTimed } = await import('/notes.js');
      const box = document.createElement('div');
      box.style.cssText = 'width: 4ch; font: 14px monospace';
      document.body.append(box);
      setTimed(box, t);
      const kept = Array.from(box.querySelectorAll('.nobreak'), (s) => [s.textContent, s.getClientRects().length]);
      const whole = box.textContent;
      box.remove();
      return { kept, whole };
    }, text);
    assert.equal(got.whole, text);
    assert.deepEqual(got.kept, times.map((t) => [t, 1]), text);
  }
  await page.close();
});

test('a value the module reads otherwise shows beside its reading; the form keeps a stored Persistent as it is', async () => {
  const page = await openAt(1500, 900);
  const numbers = await ruleNumbers(page);
  // A file's size beside its MaximumSize is no part of the value.
  const cell = (n, name) => page.locator(`#rules tbody tr[data-rule="${n}"] td[data-field="${name}"]`)
    .evaluate((td) => Array.from(td.childNodes, (c) => (c.classList && c.classList.contains('file-size') ? '' : c.textContent)).join(''));
  const cases = [
    [numbers[1], 'Persistent', 'yes-keep (read as 0: not persistent)'],
    [numbers[1], 'MaximumSize', '2048kB (read as 2048)'],
    [numbers[2], 'RemotePort', '5515abc (read as 5515)'],
    [numbers[2], 'RemoteHost', '192.0.2.99'],
    ['1', 'Persistent', '1'],
    ['1', 'MaximumSize', '0'],
  ];
  for (const [n, name, shown] of cases) assert.equal(await cell(n, name), shown, `rule ${n} ${name}`);

  await page.locator(`#rules tbody tr[data-rule="${numbers[1]}"]`).getByRole('button', { name: 'Edit' }).click();
  const form = page.locator('#rules tbody tr.editing');
  const persistent = form.locator('select[name="Persistent"]');
  assert.deepEqual(await persistent.evaluate((s) => Array.from(s.options, (o) => [o.value, o.textContent])),
    [['yes-keep', 'yes-keep (read as 0: not persistent; kept as stored)'], ['0', '0'], ['1', '1']]);
  assert.equal(await persistent.inputValue(), 'yes-keep');
  assert.equal(await form.locator('[data-field="MaximumSize"] .field-reading').textContent(), 'read as 2048');
  await form.locator('select[name="Level"]').selectOption('notice');
  await form.getByRole('button', { name: 'Save' }).click();
  await page.waitForFunction(() => /reload applied/.test(document.querySelector('#verdict-title').textContent), null, { timeout: SETTLES });
  const stored = (await svc.api('GET', '/api/rules')).json.rules.find((r) => String(r.n) === numbers[1]).values;
  assert.deepEqual([stored.Level, stored.Persistent, stored.MaximumSize], ['notice', 'yes-keep', '2048kB']);

  // A choice made is sent; the stored text's option goes with it.
  await page.locator(`#rules tbody tr[data-rule="${numbers[1]}"]`).getByRole('button', { name: 'Edit' }).click();
  await form.locator('select[name="Persistent"]').selectOption('1');
  await form.getByRole('button', { name: 'Save' }).click();
  await page.waitForFunction((n) => (document.querySelector(`#rules tbody tr[data-rule="${n}"] td[data-field="Persistent"]`) || {}).textContent === '1',
    numbers[1], { timeout: SETTLES });
  await page.close();
});

test('a first add before any start says the file lacks rule 1 and that Start writes it; Start does', async () => {
  const fresh = new Service('rules-first-add');
  try {
    await fresh.start({ init: false });
    const page = await browser.newPage();
    await page.goto(fresh.url);
    await page.waitForSelector('#rules tbody tr[data-rule="1"]', { state: 'attached' });
    await page.click('#add-rule');
    const form = page.locator('#rules tbody tr.editing');
    await form.locator('input[name="Name"]').fill('first.log');
    await form.getByRole('button', { name: 'Add' }).click();
    const note = page.locator('#file-note');
    await note.waitFor({ timeout: SETTLES });
    assert.equal(await note.textContent(), 'the configuration file does not agree with the database: ' +
      'rules missing from the file: 1 (Start the daemon writes every rule into the file)');
    await page.click('#daemon-start');
    await note.waitFor({ state: 'hidden', timeout: SETTLES });
    assert.match(fresh.confText(), /#>>1>>[^]*#>>2>>/);
    await page.close();
  } finally {
    await fresh.stop();
  }
});
