// Every character of the page's files beyond ASCII has a glyph in a font
// this machine has: Debian's chromium draws one that no font has as an
// empty box. A mark that no font has is drawn by the style sheet instead.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const WEB = path.join(__dirname, '..');

function fontsWith(codePoint) {
  try {
    return execFileSync('fc-list', [':charset=' + codePoint.toString(16), 'family'], { encoding: 'utf8' }).trim();
  } catch (e) {
    throw new Error('fc-list (fontconfig, which chromium needs) did not run: ' + e.message);
  }
}

test('the page\'s characters beyond ASCII are in a font the machine has', () => {
  const used = new Map();
  for (const name of fs.readdirSync(WEB).filter((f) => /\.(js|html|css)$/.test(f))) {
    for (const ch of fs.readFileSync(path.join(WEB, name), 'utf8')) {
      if (ch.codePointAt(0) > 0x7f && !used.has(ch)) used.set(ch, name);
    }
  }
  assert.ok(used.size > 0, 'the page\'s files were read');
  const missing = [...used].filter(([ch]) => fontsWith(ch.codePointAt(0)) === '')
    .map(([ch, name]) => `U+${ch.codePointAt(0).toString(16).toUpperCase()} "${ch}" in ${name}`);
  assert.deepEqual(missing, []);
});
