// The browser libraries built into the interface are the npm packages pinned
// in package-lock.json, copied unchanged into ui/vendor (npm run build:vendor).
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const lock = JSON.parse(readFileSync(join(root, 'package-lock.json'), 'utf8'));

const vendored = [
  { pkg: 'uplot', from: 'dist/uPlot.esm.js', to: 'ui/vendor/uPlot.esm.js' },
  { pkg: 'uplot', from: 'dist/uPlot.min.css', to: 'ui/vendor/uPlot.min.css' },
  { pkg: 'read-excel-file', from: 'bundle/read-excel-file.min.js', to: 'ui/vendor/read-excel-file.min.js' },
  { pkg: 'write-excel-file', from: 'bundle/write-excel-file.min.js', to: 'ui/vendor/write-excel-file.min.js' },
  { pkg: 'fflate', from: 'umd/index.js', to: 'ui/vendor/fflate.min.js' },
];

for (const { pkg, from, to } of vendored) {
  test(`${to} is ${pkg} as pinned in package-lock.json`, () => {
    const pinned = lock.packages[`node_modules/${pkg}`];
    assert.ok(pinned, `${pkg} is not in package-lock.json`);
    const installed = join(root, 'node_modules', pkg);
    assert.ok(existsSync(installed), `${pkg} is not installed: run npm ci`);
    assert.equal(JSON.parse(readFileSync(join(installed, 'package.json'), 'utf8')).version, pinned.version);
    assert.ok(readFileSync(join(root, to)).equals(readFileSync(join(installed, from))),
      `${to} differs from ${pkg} ${pinned.version}: run npm run build:vendor`);
  });
}
