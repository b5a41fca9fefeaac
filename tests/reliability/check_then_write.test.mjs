// Commands that check and then write, raced by a writer in a second process on
// the same data folder. Each pair is sent at the same moment, many times; the
// two answers must agree with what the file holds afterwards, and the ledger
// check of the application must find nothing.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { startServer, tempDir, stopAll } from '../support/server.mjs';
import { firstAdmin, Client } from '../support/http.mjs';
import { dbPath, sql } from '../support/sqlite.mjs';
import { ledgerProblems } from './lib.mjs';

after(stopAll);

const ROUNDS = Number(process.env.QALVEX_RACE_ROUNDS || 25);

async function twoServers(prefix) {
  const dataDir = tempDir(prefix);
  const a = await startServer({ dataDir });
  const b = await startServer({ dataDir });
  return { dataDir, file: dbPath(dataDir), a, b };
}

async function stopBoth({ dataDir, a, b }) {
  await a.stop();
  await b.stop();
  rmSync(dataDir, { recursive: true, force: true });
}

test('a check-then-write command and a writer in another process never both win', { timeout: 600000 }, async () => {
  const setup = await twoServers('qalvex-race-');
  const { file, a, b } = setup;
  const admin = await firstAdmin(a.port);
  const onA = new Client(a.port, admin.cookie);
  const onB = new Client(b.port, admin.cookie);
  const outcomes = new Map();
  const seen = (name, ra, rb) => {
    const key = `${name}: ${ra.ok ? 'ok' : 'refused'} / ${rb.ok ? 'ok' : 'refused'}`;
    outcomes.set(key, (outcomes.get(key) || 0) + 1);
  };

  for (let i = 0; i < ROUNDS; i++) {
    // An item deleted while the other process receives stock of it: either the
    // receipt lands and the item stays, or the item goes and the receipt is refused.
    const item = await onA.ok('create_item', { input: { code: `R-${i}`, name: `صنف ${i}`, unit: 'علبة', min_stock: 0 } });
    const [del, rec] = await Promise.all([
      onA.call('delete_item', { id: item.id, actorRole: 'admin' }),
      onB.call('receive_stock', { input: { item_id: item.id, quantity: 5, unit_cost: 1, received_date: '2026-03-01' } }),
    ]);
    seen('delete_item vs receive_stock', del, rec);
    assert.ok(del.ok !== rec.ok, `round ${i}: delete_item ${JSON.stringify(del)} and receive_stock ${JSON.stringify(rec)}`);
    const [{ items, lots }] = sql(file, `SELECT (SELECT count(*) FROM items WHERE id = ${item.id}) AS items,
                                              (SELECT count(*) FROM batches WHERE item_id = ${item.id}) AS lots`);
    assert.deepEqual({ items, lots }, rec.ok ? { items: 1, lots: 1 } : { items: 0, lots: 0 }, `round ${i}`);

    // A count deleted while the other process applies it: exactly one of them happens.
    const st = await onA.ok('create_stocktake', { date: '2026-03-02', notes: null });
    const line = st.lines.find((l) => l.item_id === item.id) || st.lines[0];
    if (line) await onA.ok('update_stocktake_line', { input: { line_id: line.id, counted_qty: 3 } });
    const [drop, apply] = await Promise.all([
      onA.call('delete_stocktake', { id: st.id, actorRole: 'admin' }),
      onB.call('apply_stocktake', { id: st.id, actorRole: 'admin' }),
    ]);
    seen('delete_stocktake vs apply_stocktake', drop, apply);
    assert.ok(drop.ok !== apply.ok, `round ${i}: delete ${JSON.stringify(drop)} and apply ${JSON.stringify(apply)}`);
    const [{ n }] = sql(file, `SELECT count(*) AS n FROM stocktakes WHERE id = ${st.id}`);
    assert.equal(n, apply.ok ? 1 : 0, `round ${i}: stocktake left ${n}`);

    // A count changed while the other process applies the stocktake: the line
    // that stays is the one the corrections were made from.
    if (rec.ok) {
      const st2 = await onA.ok('create_stocktake', { date: '2026-03-03', notes: null });
      const l2 = st2.lines.find((l) => l.item_id === item.id);
      await onA.ok('update_stocktake_line', { input: { line_id: l2.id, counted_qty: 4 } });
      const [edit, applied] = await Promise.all([
        onA.call('update_stocktake_line', { input: { line_id: l2.id, counted_qty: 1 } }),
        onB.call('apply_stocktake', { id: st2.id, actorRole: 'admin' }),
      ]);
      seen('update_stocktake_line vs apply_stocktake', edit, applied);
      assert.ok(applied.ok, `round ${i}: apply ${JSON.stringify(applied)}`);
      const [{ counted, system, booked }] = sql(file, `SELECT l.counted_qty AS counted, l.system_qty AS system,
          (SELECT TOTAL(c.quantity) FROM stocktake_corrections c WHERE c.stocktake_id = ${st2.id}) AS booked
        FROM stocktake_lines l WHERE l.id = ${l2.id}`);
      assert.equal(counted, edit.ok ? 1 : 4, `round ${i}: ${JSON.stringify(edit)}`);
      assert.ok(Math.abs(booked - (counted - system)) < 1e-9, `round ${i}: counted ${counted} of ${system}, booked ${booked}`);
    }
  }

  // Two administrators, each signed in on its own process, deleting each
  // other at the same moment: one of them stays.
  const signIn = async (port, username) => {
    const c = new Client(port);
    await c.ok('login', { input: { username, password: 'secret12' } });
    return c;
  };
  let survivor = 'مدير';
  for (let i = 0; i < ROUNDS; i++) {
    const keeper = await signIn(a.port, survivor);
    const x = await keeper.ok('register_employee', { input: { username: `x${i}`, password: 'secret12' }, role: 'admin', actorRole: 'admin' });
    const other = await signIn(b.port, x.name);
    const keeperId = sql(file, `SELECT id FROM employees WHERE name = '${survivor}'`)[0].id;
    const [d1, d2] = await Promise.all([
      keeper.call('delete_employee', { id: x.id, actorRole: 'admin' }),
      other.call('delete_employee', { id: keeperId, actorRole: 'admin' }),
    ]);
    seen('delete_employee vs delete_employee (the last two administrators)', d1, d2);
    const rows = sql(file, `SELECT name FROM employees WHERE role = 'admin'`);
    assert.equal(rows.length, 1, `round ${i}: ${JSON.stringify([d1, d2])}`);
    assert.ok(d1.ok !== d2.ok, `round ${i}: ${JSON.stringify([d1, d2])}`);
    survivor = rows[0].name;
  }
  onA.cookie = (await signIn(a.port, survivor)).cookie;

  for (const [k, v] of [...outcomes].sort()) console.log(`${k}: ${v}`);
  assert.deepEqual(ledgerProblems(file), []);
  const check = await onA.ok('check_ledger', { actorRole: 'admin' });
  assert.deepEqual(check.problems, []);
  await stopBoth(setup);
});

test('two first accounts registered at once from two processes: one administrator', { timeout: 600000 }, async () => {
  for (let i = 0; i < Math.min(ROUNDS, 10); i++) {
    const setup = await twoServers('qalvex-first-');
    const [ra, rb] = await Promise.all([
      new Client(setup.a.port).call('register_employee', { input: { username: 'أ', password: 'secret12' } }),
      new Client(setup.b.port).call('register_employee', { input: { username: 'ب', password: 'secret12' } }),
    ]);
    const rows = sql(setup.file, `SELECT name, role FROM employees`);
    assert.equal(rows.length, 1, `round ${i}: ${JSON.stringify(rows)} after ${JSON.stringify([ra, rb])}`);
    assert.equal(rows[0].role, 'admin');
    assert.ok(ra.ok !== rb.ok, `round ${i}: ${JSON.stringify([ra, rb])}`);
    await stopBoth(setup);
  }
});
