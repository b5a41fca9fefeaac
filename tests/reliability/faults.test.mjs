// Faults of the file system: a read-only database file, a data folder that
// cannot be written, and a full disk. Each gives a clear message, leaves the
// stored data intact and readable, and a running server keeps answering.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { rmSync, chmodSync, chownSync, readFileSync, readdirSync, openSync, writeSync, closeSync, mkdirSync, unlinkSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { join } from 'node:path';
import { startServer, startExpectingFailure, tempDir, stopAll } from '../support/server.mjs';
import { firstAdmin, Client } from '../support/http.mjs';
import { dbPath, sql } from '../support/sqlite.mjs';
import { ledgerProblems, expiryFor, sleep } from './lib.mjs';

after(stopAll);

const isRoot = process.getuid && process.getuid() === 0;
// Root ignores file modes, so the server runs as "nobody" for the permission cases.
const asUser = isRoot ? { uid: 65534, gid: 65534 } : {};
const sha = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

function giveAway(dir) {
  if (!isRoot) return;
  chownSync(dir, asUser.uid, asUser.gid);
  for (const f of readdirSync(dir)) chownSync(join(dir, f), asUser.uid, asUser.gid);
}

// A data folder holding an administrator, an item and three receipts; the server is stopped.
async function populated(dataDir) {
  giveAway(dataDir);
  const s = await startServer({ dataDir, ...asUser });
  const admin = await firstAdmin(s.port);
  const item = await admin.ok('create_item', { input: { code: 'F1', name: 'صنف', unit: 'علبة', min_stock: 1 } });
  for (let i = 1; i <= 3; i++) {
    await admin.ok('receive_stock', { input: { item_id: item.id, quantity: i, unit_cost: 1, received_date: '2026-03-01', notes: `r${i}` } });
  }
  await s.stop();
  return { cookie: admin.cookie, itemId: item.id };
}

async function expectIntact(dataDir, { cookie, itemId }) {
  giveAway(dataDir);
  const s = await startServer({ dataDir, ...asUser });
  const item = await new Client(s.port, cookie).ok('get_item', { id: itemId });
  assert.equal(item.total_qty, 6);
  await s.stop();
  assert.deepEqual(ledgerProblems(dbPath(dataDir)), []);
}

test('a read-only database file stops the start with a clear message and stays intact', async () => {
  const dataDir = tempDir('qalvex-ro-');
  chmodSync(dataDir, 0o755);
  const state = await populated(dataDir);
  const file = dbPath(dataDir);
  chmodSync(file, 0o444);
  const before = sha(file);
  const failed = await startExpectingFailure({ dataDir, ...asUser });
  assert.ok(failed, 'the server must not serve a database it cannot write');
  assert.equal(failed.signal, null, `no crash: ${failed.stderr}`);
  assert.equal(failed.code, 1);
  console.log(`read-only file: ${failed.stderr.trim()}`);
  assert.match(failed.stderr, /^failed to open database: .*(readonly|read-only|unable to open)/m);
  assert.equal(sha(file), before, 'the file is untouched');
  chmodSync(file, 0o644);
  await expectIntact(dataDir, state);
  rmSync(dataDir, { recursive: true, force: true });
});

test('a data folder that cannot be written stops the start with a clear message', async () => {
  const dataDir = tempDir('qalvex-rodir-');
  chmodSync(dataDir, 0o755);
  const state = await populated(dataDir);
  // A clean close: the log is folded into the file and removed, so the server must create it anew.
  sql(dbPath(dataDir), 'PRAGMA wal_checkpoint(TRUNCATE)');
  assert.deepEqual(readdirSync(dataDir), ['vorkel.db']);
  chmodSync(dataDir, 0o555);
  const failed = await startExpectingFailure({ dataDir, ...asUser });
  chmodSync(dataDir, 0o755);
  assert.ok(failed, 'the server must not start without its log files');
  assert.equal(failed.signal, null, `no crash: ${failed.stderr}`);
  console.log(`unwritable folder: ${failed.stderr.trim()}`);
  assert.match(failed.stderr, /^failed to open database: \S/m);
  await expectIntact(dataDir, state);
  rmSync(dataDir, { recursive: true, force: true });
});

// Mounts a small tmpfs, or explains why the test cannot run here.
function mountSmallDisk(t, dir, size) {
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${size}`, 'tmpfs', dir], { stdio: 'pipe' });
    return true;
  } catch (e) {
    t.skip(`cannot mount a tmpfs here (needs root with CAP_SYS_ADMIN): ${String(e.stderr || e.message).trim()}`);
    return false;
  }
}

// Unmounts `dir` and removes it. The servers on it have exited by now, but the kernel may
// let go of the files a reaped process had mapped (the database's shared-memory file) a
// moment later, so a mount still busy is tried again until it is free; one that stays busy
// is detached all the same, so that no mount is left behind, and the test fails.
async function unmountSmallDisk(dir) {
  const deadline = Date.now() + 10000;
  try {
    for (;;) {
      try {
        execFileSync('umount', [dir], { stdio: 'pipe' });
        return;
      } catch (e) {
        const why = String(e.stderr || e.message).trim();
        if (!/busy/.test(why) || Date.now() > deadline) {
          try { execFileSync('umount', ['--lazy', dir], { stdio: 'pipe' }); } catch { /* reported below */ }
          throw new Error(`the small disk at ${dir} could not be unmounted: ${why}`);
        }
      }
      await sleep(50);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Writes until the file system refuses; returns the filler's path.
function fillDisk(dir) {
  const filler = join(dir, 'filler');
  const fd = openSync(filler, 'w');
  const chunk = Buffer.alloc(16 * 1024, 1);
  try {
    for (;;) writeSync(fd, chunk);
  } catch (e) {
    if (e.code !== 'ENOSPC') throw e;
  }
  // Small leftovers too, so the very next page the database needs is refused.
  try { for (;;) writeSync(fd, Buffer.alloc(512, 1)); } catch (e) { if (e.code !== 'ENOSPC') throw e; }
  closeSync(fd);
  return filler;
}

test('a full disk refuses writes with a clear message; stored data stays readable; writes resume', { timeout: 180000 }, async (t) => {
  const mnt = tempDir('qalvex-full-');
  if (!mountSmallDisk(t, mnt, '3m')) { rmSync(mnt, { recursive: true, force: true }); return; }
  let server;
  try {
    const dataDir = join(mnt, 'data');
    mkdirSync(dataDir);
    server = await startServer({ dataDir });
    const admin = await firstAdmin(server.port);
    const item = await admin.ok('create_item', { input: { code: 'FD', name: 'صنف القرص', unit: 'علبة', min_stock: 1 } });
    const receive = (q, notes) => admin.call('receive_stock', {
      input: { item_id: item.id, quantity: q, unit_cost: 1, received_date: '2026-03-01', expiry_date: expiryFor(q), notes },
    });
    for (let i = 1; i <= 4; i++) assert.equal((await receive(i, `ok-${i}`)).ok, true);

    const filler = fillDisk(mnt);
    const refusals = [];
    for (let i = 0; i < 20 && refusals.length < 3; i++) {
      const res = await receive(100 + i, 'x'.repeat(64 * 1024));
      if (!res.ok) refusals.push(res.error);
    }
    assert.ok(refusals.length >= 1, 'writes on a full disk must fail');
    console.log(`full disk: ${refusals.join(' | ')}`);
    for (const msg of refusals) assert.match(msg, /database or disk is full/);
    // Read-then-write commands and small writes get the same clear answer, or succeed.
    const issue = await admin.call('consume_stock', { input: { item_id: item.id, quantity: 1, date: '2026-03-02', reference: 'full' } });
    if (!issue.ok) assert.match(issue.error, /database or disk is full/);

    // Still answering, and what was stored is all there.
    const now = await admin.ok('get_item', { id: item.id });
    const batches = await admin.ok('list_item_batches', { itemId: item.id });
    assert.ok(['ok-1', 'ok-2', 'ok-3', 'ok-4'].every((n) => batches.some((b) => b.notes === n)));
    assert.equal(now.total_qty, batches.reduce((s, b) => s + b.quantity, 0));
    assert.equal((await admin.call('get_settings')).ok, true);

    // A restart on the full disk is either refused with a message or serves; never a crash.
    await server.kill('SIGKILL');
    server = null;
    const failed = await startExpectingFailure({ dataDir });
    console.log(`restart on a full disk: ${failed ? failed.stderr.trim() : 'serves'}`);
    if (failed) {
      assert.equal(failed.signal, null, `no crash at start on a full disk: ${failed.stderr}`);
      assert.match(failed.stderr, /^failed to open database: \S/m);
    }

    // Space again: the server starts, the data is intact and writes go through.
    unlinkSync(filler);
    server = await startServer({ dataDir });
    const c = new Client(server.port, admin.cookie);
    const after = await c.ok('get_item', { id: item.id });
    assert.ok(after.total_qty >= 10, `the four receipts survive: ${after.total_qty}`);
    assert.equal((await c.call('receive_stock', {
      input: { item_id: item.id, quantity: 5, unit_cost: 1, received_date: '2026-03-01', notes: 'after' },
    })).ok, true);
    await server.stop();
    server = null;
    assert.deepEqual(ledgerProblems(dbPath(dataDir)), []);
  } finally {
    // The server is gone before its disk is: kill() resolves once the process has exited.
    if (server) await server.kill('SIGKILL');
    await unmountSmallDisk(mnt);
  }
});
