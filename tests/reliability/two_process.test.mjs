// Two processes on one data folder: two servers write to the same vorkel.db at
// the same time. Every write either succeeds or waits its turn within the busy
// timeout; none fails, none is lost, and the file stays sound.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { startServer, tempDir, stopAll } from '../support/server.mjs';
import { firstAdmin, Client } from '../support/http.mjs';
import { dbPath, sql } from '../support/sqlite.mjs';
import { ledgerProblems, rng, seedFromEnv, expiryFor } from './lib.mjs';

after(stopAll);

const OPS = Number(process.env.QALVEX_TWO_PROCESS_OPS || 150);

test('two servers on one data folder: concurrent writes all succeed and none is lost', { timeout: 600000 }, async () => {
  const r = rng(seedFromEnv());
  const dataDir = tempDir('qalvex-two-');
  const file = dbPath(dataDir);
  const a = await startServer({ dataDir });
  const admin = await firstAdmin(a.port);
  // The second process opens the file the first one holds open.
  const b = await startServer({ dataDir });

  // Four writers, two per process, each on its own item so its answers are predictable.
  const writers = [];
  for (let w = 0; w < 4; w++) {
    const server = w % 2 === 0 ? a : b;
    const client = new Client(server.port, admin.cookie, { keepAlive: true });
    const item = await client.ok('create_item', { input: { code: `TP-${w}`, name: `صنف ${w}`, unit: 'كيس', min_stock: 0 } });
    writers.push({ w, client, item: item.id, batches: [], failures: [], tags: [], expiry: w * 10000 });
  }
  const total = (wr) => wr.batches.reduce((s, x) => s + x.quantity, 0);

  async function run(wr) {
    for (let i = 0; i < OPS; i++) {
      const roll = r.next();
      const tag = `w${wr.w}-${i}`;
      let res;
      let name = 'receive_stock';
      if (roll < 0.4 || wr.batches.length === 0) {
        const q = r.int(1, 40) / 2;
        res = await wr.client.call('receive_stock', {
          input: { item_id: wr.item, quantity: q, unit_cost: 1, received_date: '2026-03-01', expiry_date: expiryFor(++wr.expiry), notes: tag },
        });
        if (res.ok) wr.batches.push({ id: res.result.id, quantity: q });
      } else if (roll < 0.75) {
        // Reads the batches, then writes: the kind of transaction that must wait for the other process.
        const q = Math.min(total(wr), r.int(1, 10) / 2);
        if (q <= 0) continue;
        name = 'consume_stock';
        res = await wr.client.call('consume_stock', { input: { item_id: wr.item, quantity: q, date: '2026-03-02', reference: tag } });
        if (res.ok) for (const m of res.result) wr.batches.find((x) => x.id === m.batch_id).quantity += m.quantity;
      } else if (roll < 0.9) {
        const batch = r.pick(wr.batches);
        const next = batch.quantity + 1.5;
        name = 'adjust_stock';
        res = await wr.client.call('adjust_stock', { input: { item_id: wr.item, batch_id: batch.id, new_quantity: next, notes: tag }, actorRole: 'admin' });
        if (res.ok) batch.quantity = next;
      } else {
        name = 'update_settings';
        res = await wr.client.call('update_settings', { currency: `ج${i % 3}`, expiryWarningDays: 30 + (i % 5), expiryDangerDays: 7, actorRole: 'admin' });
      }
      if (!res.ok) wr.failures.push(`${name} ${tag}: ${res.error}`);
    }
  }

  await Promise.all(writers.map(run));
  const failures = writers.flatMap((wr) => wr.failures);
  assert.deepEqual(failures.slice(0, 10), [], `${failures.length} writes failed instead of waiting for the other process`);

  // Both processes read the same, complete stock.
  for (const wr of writers) {
    for (const server of [a, b]) {
      const item = await new Client(server.port, admin.cookie).ok('get_item', { id: wr.item });
      assert.ok(Math.abs(item.total_qty - total(wr)) < 1e-9, `item ${wr.item} via port ${server.port}: ${item.total_qty} vs ${total(wr)}`);
    }
    const [{ n }] = sql(file, `SELECT count(*) AS n FROM batches WHERE item_id = ${wr.item}`);
    assert.equal(n, wr.batches.length, `writer ${wr.w}: receipts lost`);
    wr.client.close();
  }
  assert.deepEqual(ledgerProblems(file), []);
  await a.stop();
  await b.stop();
  // The file reopens cleanly afterwards.
  const again = await startServer({ dataDir });
  assert.equal((await new Client(again.port, admin.cookie).call('list_items')).result.length, 4);
  await again.stop();
  rmSync(dataDir, { recursive: true, force: true });
});
