// Crash safety: a client streams receipts, issues, adjustments and stocktake
// applications while the server is killed with SIGKILL at random moments and
// restarted. After every restart the database must pass its integrity check,
// hold every change the client saw succeed, none it saw refused, nothing
// half-written, and every batch must equal what its movements explain.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { startServer, tempDir, stopAll, launchServer } from '../support/server.mjs';
import { firstAdmin, Client } from '../support/http.mjs';
import { dbPath, sql } from '../support/sqlite.mjs';
import { kLedgerColumns, ledgerProblemsOf, rng, seedFromEnv, expiryFor, sleep, localToday } from './lib.mjs';

after(stopAll);

const KILLS = Number(process.env.QALVEX_CRASH_KILLS || 100);
const ITEMS = 4;

test(`${KILLS} SIGKILLs while writing lose nothing and half-write nothing`, { timeout: 900000 }, async () => {
  const r = rng(seedFromEnv());
  const dataDir = tempDir('qalvex-crash-');
  const file = dbPath(dataDir);
  let server = await startServer({ dataDir });
  const admin = await firstAdmin(server.port);
  const itemIds = [];
  for (let i = 0; i < ITEMS; i++) {
    const item = await admin.ok('create_item', { input: { code: `C-${i}`, name: `صنف ${i}`, unit: 'علبة', min_stock: 2 } });
    itemIds.push(item.id);
  }
  const cookie = admin.cookie;

  const log = [];          // every command sent: {tag, kind, outcome, ...}
  let seq = 0;
  let expirySeq = 0;
  const tag = () => `op-${++seq}`;

  const total = (itemId) => batches.get(itemId).reduce((s, b) => s + b.quantity, 0);

  // One command of the stream; returns false once the server has gone away.
  async function send(client, entry, name, args) {
    log.push(entry);
    try {
      const res = await client.call(name, args);
      entry.outcome = res.ok ? 'ok' : 'refused';
      entry.error = res.error;
      entry.result = res.result;
      return true;
    } catch (e) {
      if (e.http) throw e; // an HTTP-level failure is a fault, not a crash
      entry.outcome = 'unknown';
      return false;
    }
  }

  async function streamOnce(client, state) {
    const itemId = r.pick(itemIds);
    const roll = r.next();
    if (roll < 0.35) {
      const refuse = r.next() < 0.07;
      const q = refuse ? 0 : r.int(1, 40) / 2;
      const e = { tag: tag(), kind: 'receive', q, expectRefusal: refuse };
      const ok = await send(client, e, 'receive_stock', {
        input: { item_id: itemId, quantity: q, unit_cost: 3.5, received_date: '2026-03-01', expiry_date: expiryFor(++expirySeq), lot_number: `L${seq}`, notes: e.tag },
      });
      if (e.outcome === 'ok') batches.get(itemId).push({ id: e.result.id, quantity: q });
      return ok;
    }
    if (roll < 0.65) {
      const have = total(itemId);
      const refuse = have < 0.5 || r.next() < 0.12;
      const q = refuse ? have + r.int(1, 10) : r.int(1, Math.max(1, Math.floor(have * 2))) / 2;
      const e = { tag: tag(), kind: 'consume', q, expectRefusal: refuse };
      const ok = await send(client, e, 'consume_stock', {
        input: { item_id: itemId, quantity: q, date: localToday(), reference: e.tag }, createdBy: 'مدير',
      });
      if (e.outcome === 'ok') {
        for (const m of e.result) batches.get(itemId).find((b) => b.id === m.batch_id).quantity += m.quantity;
      }
      return ok;
    }
    if (roll < 0.85) {
      const list = batches.get(itemId);
      if (!list.length) return true;
      const b = r.pick(list);
      const same = r.next() < 0.1;
      const next = same ? b.quantity : Math.max(0, b.quantity + r.pick([-1, -0.5, 0.5, 2, 5]));
      const refuse = same || next === b.quantity;
      const e = { tag: tag(), kind: 'adjust', expectRefusal: refuse };
      const ok = await send(client, e, 'adjust_stock', {
        input: { item_id: itemId, batch_id: b.id, new_quantity: next, notes: e.tag }, actorRole: 'admin',
      });
      if (e.outcome === 'ok') b.quantity = next;
      return ok;
    }
    // A stocktake: start it, count some lines at or above the system figure, apply it.
    const e = { tag: tag(), kind: 'stocktake' };
    if (!(await send(client, e, 'create_stocktake', { date: '2026-03-07', notes: e.tag, createdBy: 'مدير' }))) return false;
    if (e.outcome !== 'ok') return true;
    for (const line of e.result.lines) {
      if (r.next() < 0.3) continue;
      const counted = line.system_qty + r.pick([0, 0.5, 1, 3]);
      const u = { tag: tag(), kind: 'count', line: line.id, counted };
      if (!(await send(client, u, 'update_stocktake_line', { input: { line_id: line.id, counted_qty: counted, notes: u.tag } }))) return false;
    }
    const a = { tag: tag(), kind: 'apply', stocktake: e.result.id };
    if (!(await send(client, a, 'apply_stocktake', { id: e.result.id, actorRole: 'admin' }))) return false;
    if (a.outcome === 'ok') {
      state.reload = true;
      if (r.next() < 0.2) {
        const again = { tag: tag(), kind: 'apply-again', stocktake: e.result.id, expectRefusal: true };
        if (!(await send(client, again, 'apply_stocktake', { id: e.result.id, actorRole: 'admin' }))) return false;
      }
    }
    return true;
  }

  // Everything the checks need, read in one pass over the file.
  function snapshot() {
    const [row] = sql(file, `SELECT ${kLedgerColumns},
      (SELECT json_group_array(json_object('id', id, 'item_id', item_id, 'quantity', quantity)) FROM batches) AS batches,
      (SELECT json_group_array(json_object('tag', b.notes, 'q', b.initial_quantity, 'ins',
          (SELECT count(*) FROM movements m WHERE m.batch_id = b.id AND m.type = 'in' AND m.notes = b.notes)))
         FROM batches b WHERE b.notes LIKE 'op-%') AS receipts,
      (SELECT json_group_array(json_object('tag', tag, 'q', q, 'n', n)) FROM
         (SELECT reference AS tag, sum(quantity) AS q, count(*) AS n FROM movements
           WHERE type = 'out' AND reference LIKE 'op-%' GROUP BY reference)) AS issues,
      (SELECT json_group_array(json_object('tag', tag, 'n', n)) FROM
         (SELECT notes AS tag, count(*) AS n FROM movements WHERE type = 'adjust' AND notes LIKE 'op-%' GROUP BY notes)) AS adjusts,
      (SELECT json_group_array(json_object('id', s.id, 'tag', s.notes, 'status', s.status, 'lines',
          (SELECT count(*) FROM stocktake_lines l WHERE l.stocktake_id = s.id))) FROM stocktakes s) AS stocktakes,
      (SELECT json_group_array(json_object('tag', notes, 'counted_qty', counted_qty))
         FROM stocktake_lines WHERE notes LIKE 'op-%') AS counts,
      (SELECT count(*) FROM movements WHERE type = 'adjust' AND notes IS NULL) AS made,
      (SELECT count(*) FROM stocktake_lines l JOIN stocktakes s ON s.id = l.stocktake_id
        WHERE s.status = 'applied' AND l.counted_qty IS NOT NULL
          AND abs(round(l.counted_qty - l.system_qty, 3)) >= 0.0001) AS expected`);
    for (const k of ['batches', 'receipts', 'issues', 'adjusts', 'stocktakes', 'counts']) row[k] = JSON.parse(row[k]);
    return row;
  }

  // The client's picture of the stock, taken from the file after each restart.
  let batches = new Map();  // itemId -> [{id, quantity}]
  const reloadModel = (snap = snapshot()) => {
    batches = new Map(itemIds.map((id) => [id, []]));
    for (const b of snap.batches) batches.get(b.item_id).push({ id: b.id, quantity: b.quantity });
  };

  function verify(cycle) {
    const snap = snapshot();
    const problems = ledgerProblemsOf(snap);
    assert.deepEqual(problems, [], `after kill ${cycle}: ${problems.join(' | ')}`);
    const byTag = (list) => new Map(list.map((x) => [x.tag, x]));
    const receipts = byTag(snap.receipts);
    const issues = byTag(snap.issues);
    const adjusts = byTag(snap.adjusts);
    const stocktakes = byTag(snap.stocktakes);
    const stocktakeById = new Map(snap.stocktakes.map((x) => [x.id, x]));
    const counts = byTag(snap.counts);
    // Applying writes one unnoted "adjust" per counted line with a difference; nothing else writes them.
    assert.equal(snap.made, snap.expected, `after kill ${cycle}: stocktake corrections without their application, or the reverse`);

    for (const e of log) {
      const where = `after kill ${cycle}: ${e.kind} ${e.tag} (${e.outcome}${e.error ? ': ' + e.error : ''})`;
      if (e.outcome === 'refused') assert.ok(e.expectRefusal, `${where} was refused unexpectedly`);
      if (e.outcome === 'ok') assert.ok(!e.expectRefusal, `${where} should have been refused`);
      switch (e.kind) {
        case 'receive': {
          const row = receipts.get(e.tag);
          if (e.outcome === 'ok') assert.ok(row && row.q === e.q && row.ins === 1, `${where} lost`);
          if (e.outcome === 'refused') assert.equal(row, undefined, `${where} stored`);
          if (row) assert.equal(row.ins, 1, `${where}: batch without its receipt movement`);
          break;
        }
        case 'consume': {
          const row = issues.get(e.tag);
          if (e.outcome === 'ok') assert.ok(row && Math.abs(row.q + e.q) < 1e-9, `${where} lost or partial: ${JSON.stringify(row)}`);
          if (e.outcome === 'refused') assert.equal(row, undefined, `${where} stored`);
          if (row) assert.ok(Math.abs(row.q + e.q) < 1e-9, `${where} half-written: ${JSON.stringify(row)}`);
          break;
        }
        case 'adjust': {
          const row = adjusts.get(e.tag);
          if (e.outcome === 'ok') assert.equal(row?.n, 1, `${where} lost`);
          if (e.outcome === 'refused') assert.equal(row, undefined, `${where} stored`);
          break;
        }
        case 'stocktake': {
          const row = stocktakes.get(e.tag);
          if (e.outcome === 'ok') assert.ok(row, `${where} lost`);
          if (row) assert.equal(row.lines, ITEMS, `${where}: snapshot half-written`);
          break;
        }
        case 'count': {
          const row = counts.get(e.tag);
          if (e.outcome === 'ok') assert.equal(row?.counted_qty, e.counted, `${where} lost`);
          break;
        }
        case 'apply':
        case 'apply-again': {
          if (e.outcome === 'ok' || e.kind === 'apply-again') {
            assert.equal(stocktakeById.get(e.stocktake)?.status, 'applied', `${where} lost`);
          }
          break;
        }
        default:
          throw new Error(e.kind);
      }
    }
    return snap;
  }

  const client = new Client(server.port, cookie);
  reloadModel();
  const outcomes = { ok: 0, refused: 0, unknown: 0 };
  for (let cycle = 1; cycle <= KILLS; cycle++) {
    if (cycle % 10 === 0) {
      // Now and then the kill lands while the server is still opening the file.
      await server.kill('SIGKILL');
      const opening = launchServer({ dataDir });
      await sleep(r.int(0, 40));
      await opening.kill('SIGKILL');
      server = await startServer({ dataDir });
      reloadModel(verify(cycle));
      continue;
    }
    client.port = server.port;
    const state = { reload: false };
    let alive = true;
    const deadline = r.int(10, 400);
    const timer = setTimeout(() => { alive = false; server.child.kill('SIGKILL'); }, deadline);
    while (alive) {
      if (!(await streamOnce(client, state))) break;
      if (state.reload) { reloadModel(); state.reload = false; }
    }
    clearTimeout(timer);
    server.child.kill('SIGKILL');
    await server.exited;
    server = await startServer({ dataDir });
    reloadModel(verify(cycle));
  }
  for (const e of log) outcomes[e.outcome] += 1;
  console.log(`${log.length} commands: ${JSON.stringify(outcomes)}`);
  assert.ok(outcomes.ok > KILLS, 'the stream made progress between kills');
  assert.ok(outcomes.unknown > KILLS / 4, 'kills landed while commands were in flight');

  // The restarted server itself sees what the file holds.
  const after = new Client(server.port, cookie);
  for (const id of itemIds) {
    const item = await after.ok('get_item', { id });
    const [{ t }] = sql(file, `SELECT COALESCE(SUM(quantity), 0) AS t FROM batches WHERE item_id = ${id}`);
    assert.ok(Math.abs(item.total_qty - t) < 1e-9);
  }
  await server.stop();
  rmSync(dataDir, { recursive: true, force: true });
});
