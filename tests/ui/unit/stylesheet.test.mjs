// The committed utility style sheet must be what the pinned generator makes
// from its source and the classes used under ui/ today.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

test('ui/tailwind.css is up to date (npm run build:css)', () => {
  const cli = join(root, 'node_modules', 'tailwindcss', 'lib', 'cli.js');
  assert.ok(existsSync(cli), 'tailwindcss is not installed: run npm ci');
  const pkg = JSON.parse(readFileSync(join(root, 'package.json'), 'utf8'));
  const script = pkg.scripts['build:css'];
  assert.match(script, /^tailwindcss -i ui\/tailwind\.input\.css -o ui\/tailwind\.css /);
  const dir = mkdtempSync(join(tmpdir(), 'qalvex-css-'));
  try {
    const out = join(dir, 'tailwind.css');
    const args = script
      .replace(/^tailwindcss /, '')
      .replace('-o ui/tailwind.css', `-o ${out}`)
      .match(/'[^']*'|\S+/g)
      .map((a) => a.replace(/^'(.*)'$/, '$1'));
    const run = spawnSync(process.execPath, [cli, ...args], { cwd: root, encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    const fresh = readFileSync(out, 'utf8');
    const committed = readFileSync(join(root, 'ui', 'tailwind.css'), 'utf8');
    assert.ok(fresh.length > 1000);
    assert.equal(committed, fresh, 'ui/tailwind.css differs from a fresh build: run npm run build:css');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
