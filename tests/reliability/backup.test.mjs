// A backup taken while writes are in flight is a complete, standalone database
// that holds every change committed before it was asked for, including changes
// still only in the write-ahead log, and nothing half-written.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync, writeFileSync, statSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, tempDir, stopAll } from '../support/server.mjs';
import { firstAdmin, Client, request } from '../support/http.mjs';
import { dbPath, sql } from '../support/sqlite.mjs';
import { ledgerProblems, sleep, expiryFor } from './lib.mjs';

after(stopAll);

test('backups during a stream of writes hold every committed change', { timeout: 300000 }, async () => {
  const dataDir = tempDir('qalvex-backup-');
  const out = tempDir('qalvex-backup-out-');
  const server = await startServer({ dataDir });
  const admin = await firstAdmin(server.port);
  const item = await admin.ok('create_item', { input: { code: 'BK', name: 'صنف النسخ', unit: 'علبة', min_stock: 1 } });

  const acked = [];   // tags in the order their receipts were acknowledged
  let running = true;
  let n = 0;
  async function writer(w) {
    const c = new Client(server.port, admin.cookie, { keepAlive: true });
    while (running) {
      const tag = `bk-${w}-${++n}`;
      await c.ok('receive_stock', {
        input: { item_id: item.id, quantity: 2, unit_cost: 1, received_date: '2026-03-01', expiry_date: expiryFor(n), notes: tag },
      });
      await c.ok('consume_stock', { input: { item_id: item.id, quantity: 0.5, date: '2026-03-02', reference: tag } });
      acked.push(tag);
    }
    c.close();
  }
  const writers = [writer(1), writer(2)];

  const wal = `${dbPath(dataDir)}-wal`;
  let walSeen = false;
  for (let i = 0; i < 6; i++) {
    await sleep(150);
    if (existsSync(wal) && statSync(wal).size > 0) walSeen = true;
    const before = acked.slice();
    const res = await request(server.port, { method: 'GET', path: '/api/backup', headers: { Cookie: admin.cookie } });
    assert.equal(res.status, 200, res.text.slice(0, 200));
    const copy = join(out, `copy-${i}.db`);
    writeFileSync(copy, res.raw);
    assert.deepEqual(ledgerProblems(copy), [], `backup ${i}`);
    const [{ mode }] = sql(copy, 'PRAGMA journal_mode');
    assert.notEqual(mode, 'wal', 'the copy needs no log beside it');
    const present = new Set(sql(copy, "SELECT notes AS tag FROM batches WHERE notes LIKE 'bk-%'").map((x) => x.tag));
    const missing = before.filter((t) => !present.has(t));
    assert.deepEqual(missing, [], `backup ${i} lacks receipts acknowledged before it was asked for`);
    assert.ok(before.length > i, 'writes were in flight');
  }
  running = false;
  await Promise.all(writers);
  assert.ok(walSeen, 'the write-ahead log held changes while the backups were taken');
  await server.stop();
  rmSync(dataDir, { recursive: true, force: true });
  rmSync(out, { recursive: true, force: true });
});
