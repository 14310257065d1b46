// What the page's benchmarks share: the p-th percentile of a list of times.
'use strict';

function percentile(values, p) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
}

module.exports = { percentile };
