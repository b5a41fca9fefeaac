// Load: concurrent clients send 20,000 mixed commands in total, four over HTTP
// on 127.0.0.1, then ten over HTTPS to a lab server on 127.0.0.2; last, ten
// workstations beside an attacker. Each
// client owns its items, so the test predicts every answer exactly: the
// result, or the one business refusal that applies. At the end the stock the
// server reports equals the test's model and the ledger explains every batch.
import { test, after } from 'node:test';
import https from 'node:https';
import net from 'node:net';
import { connect as tlsConnect } from 'node:tls';
import { performance } from 'node:perf_hooks';
import assert from 'node:assert/strict';
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, tempDir, stopAll } from '../support/server.mjs';
import { firstAdmin, Client } from '../support/http.mjs';
import { dbPath } from '../support/sqlite.mjs';
import { ledgerProblems, rng, seedFromEnv, expiryFor } from './lib.mjs';

after(stopAll);

const TOTAL = Number(process.env.QALVEX_LOAD_COMMANDS || 20000);
const ITEMS_PER_CLIENT = 3;

const kPositive = 'الكمية يجب أن تكون أكبر من صفر';
const kAdminOnly = 'هذا الإجراء يتطلب صلاحية مدير';
const kNothingToAdjust = 'لا يوجد فرق لتسويته';
const kCategoryTaken = 'هذا التصنيف موجود بالفعل';
const fmt2 = (x) => x.toFixed(2);
const close = (a, b) => Math.abs(a - b) < 1e-9;

// The run against one server: `lab` serves HTTPS on 127.0.0.2 and every client
// trusts its generated certificate alone.
async function runLoad({ CLIENTS, lab }) {
  const seed = seedFromEnv();
  const dataDir = tempDir('qalvex-load-');
  const server = await startServer(lab ? { dataDir, listen: '127.0.0.2:0', https: true } : { dataDir });
  const via = lab ? { address: '127.0.0.2', tls: { ca: readFileSync(join(dataDir, 'lab-server-cert.pem')) } } : {};
  if (lab) assert.equal(server.secure, true);
  const admin = await firstAdmin(server.port, undefined, undefined, via);
  const category = await admin.ok('create_category', { input: { name: 'كواشف' } });
  const supplier = await admin.ok('create_supplier', { input: { name: 'المورد' } });

  const clients = [];
  for (let c = 0; c < CLIENTS; c++) {
    const role = c % 2 === 0 ? 'admin' : 'employee';
    const name = `موظف ${c}`;
    await admin.ok('register_employee', { input: { username: name, password: 'pass1234' }, role, actorRole: 'admin' });
    const client = new Client(server.port, null, { keepAlive: true, ...via });
    await client.ok('login', { input: { username: name, password: 'pass1234' } });
    const items = [];
    for (let i = 0; i < ITEMS_PER_CLIENT; i++) {
      const item = await client.ok('create_item', {
        input: { code: `L${c}-${i}`, name: `صنف ${c}-${i}`, category_id: category.id, unit: 'مل', min_stock: 5 },
      });
      items.push({ id: item.id, batches: [] });  // batches: {id, quantity, expiry}
    }
    clients.push({ client, role, items, r: rng(seed + c), expirySeq: c * 100000, mismatches: [], count: 0 });
  }

  const total = (item) => item.batches.reduce((s, b) => s + b.quantity, 0);

  // One command with its predicted outcome; a differing answer is recorded.
  async function expectCall(state, name, args, expected) {
    state.count += 1;
    const res = await state.client.call(name, args);
    const problem = (msg) => state.mismatches.push(`${name} ${JSON.stringify(args).slice(0, 160)}: ${msg}`);
    if (typeof expected === 'string') {
      if (res.ok || res.error !== expected) problem(`expected refusal "${expected}", got ${JSON.stringify(res).slice(0, 200)}`);
      return null;
    }
    if (!res.ok) { problem(`unexpected refusal "${res.error}"`); return null; }
    if (expected) {
      const msg = expected(res.result);
      if (msg) problem(msg);
    }
    return res.result;
  }

  async function step(state) {
    const { r } = state;
    const item = r.pick(state.items);
    const roll = r.next();
    if (roll < 0.25) {
      const bad = r.next() < 0.02;
      const q = bad ? -r.int(0, 4) : r.int(1, 80) / 4;
      const expiry = expiryFor(++state.expirySeq);
      const batch = await expectCall(state, 'receive_stock', {
        input: { item_id: item.id, quantity: q, unit_cost: 2.25, supplier_id: supplier.id, received_date: '2026-03-01', expiry_date: expiry, lot_number: `LOT-${state.expirySeq}` },
        createdBy: 'x',
      }, bad ? kPositive : (b) => (b.quantity === q && b.initial_quantity === q && b.item_id === item.id ? null : `batch ${JSON.stringify(b)}`));
      if (batch) item.batches.push({ id: batch.id, quantity: q, expiry });
    } else if (roll < 0.5) {
      const have = total(item);
      const over = have <= 0 || r.next() < 0.1;
      const q = over ? have + r.int(1, 20) / 4 : Math.min(have, r.int(1, 60) / 4);
      // First-expiring-first over the batches holding stock.
      const plan = [];
      let left = q;
      for (const b of [...item.batches].filter((b) => b.quantity > 0).sort((a, b) => (a.expiry < b.expiry ? -1 : 1))) {
        if (left <= 1e-4) break;
        const take = Math.min(left, b.quantity);
        plan.push({ b, take });
        left -= take;
      }
      const moves = await expectCall(state, 'consume_stock', {
        input: { item_id: item.id, quantity: q, date: '2026-03-04', reference: 'REF' },
      }, over ? `الكمية المتاحة في المخزون ${fmt2(have)} مل فقط لهذا الصنف`
        : (ms) => (ms.length === plan.length && ms.every((m, i) => m.batch_id === plan[i].b.id && close(m.quantity, -plan[i].take) && m.type === 'out')
          ? null : `movements ${JSON.stringify(ms.map((m) => [m.batch_id, m.quantity]))} vs plan ${JSON.stringify(plan.map((p) => [p.b.id, -p.take]))}`));
      if (moves) for (const p of plan) p.b.quantity -= p.take;
    } else if (roll < 0.55) {
      const b = item.batches.length ? r.pick(item.batches) : null;
      if (!b) return;
      const over = r.next() < 0.3;
      const q = over ? b.quantity + r.int(1, 8) / 4 : Math.min(b.quantity, r.int(1, 20) / 4);
      const expected = q <= 0 ? kPositive : over ? `الكمية المتاحة في هذه التشغيلة ${fmt2(b.quantity)} مل فقط` : null;
      const moves = await expectCall(state, 'consume_stock', {
        input: { item_id: item.id, batch_id: b.id, quantity: q, date: '2026-03-04' },
      }, expected);
      if (moves) b.quantity -= q;
    } else if (roll < 0.65) {
      const b = item.batches.length ? r.pick(item.batches) : null;
      if (!b) return;
      const same = r.next() < 0.15;
      const next = same ? b.quantity : r.int(0, 100) / 4;
      const expected = state.role !== 'admin' ? kAdminOnly : close(next, b.quantity) ? kNothingToAdjust
        : (m) => (m.type === 'adjust' && close(m.quantity, next - b.quantity) ? null : `movement ${JSON.stringify(m)}`);
      const m = await expectCall(state, 'adjust_stock', {
        input: { item_id: item.id, batch_id: b.id, new_quantity: next }, actorRole: state.role,
      }, expected);
      if (m) b.quantity = next;
    } else if (roll < 0.8) {
      await expectCall(state, 'get_item', { id: item.id },
        (s) => (close(s.total_qty, total(item)) ? null : `total ${s.total_qty} vs model ${total(item)}`));
    } else if (roll < 0.88) {
      await expectCall(state, 'list_item_batches', { itemId: item.id }, (list) => {
        const got = new Map(list.map((b) => [b.id, b.quantity]));
        for (const b of item.batches) if (!close(got.get(b.id), b.quantity)) return `batch ${b.id}: ${got.get(b.id)} vs ${b.quantity}`;
        return list.length === item.batches.length ? null : `${list.length} batches vs ${item.batches.length}`;
      });
    } else if (roll < 0.92) {
      await expectCall(state, 'list_items', { categoryId: category.id }, (list) => (list.length === CLIENTS * ITEMS_PER_CLIENT ? null : `${list.length} items`));
    } else if (roll < 0.95) {
      await expectCall(state, r.pick(['get_dashboard_stats', 'get_notifications', 'list_expired_batches', 'list_stocktakes']), {});
    } else if (roll < 0.97) {
      await expectCall(state, 'create_category', { input: { name: ' كواشف ' } }, kCategoryTaken);
    } else if (roll < 0.985) {
      await expectCall(state, 'list_suppliers', { search: 'المو' }, (l) => (l.length === 1 ? null : `${l.length} suppliers`));
    } else {
      await expectCall(state, 'report_stock_value', {});
    }
  }

  const started = Date.now();
  await Promise.all(clients.map(async (state) => {
    while (state.count < TOTAL / CLIENTS) await step(state);
  }));
  assert.equal(server.child.exitCode, null, `the server died: ${server.stderr()}`);
  const seconds = (Date.now() - started) / 1000;
  const sent = clients.reduce((s, c) => s + c.count, 0);
  console.log(`${sent} commands in ${seconds.toFixed(1)} s`);

  const mismatches = clients.flatMap((c) => c.mismatches);
  assert.deepEqual(mismatches.slice(0, 10), [], `${mismatches.length} answers differ from the model`);

  for (const state of clients) {
    for (const item of state.items) {
      const s = await admin.ok('get_item', { id: item.id });
      assert.ok(close(s.total_qty, total(item)), `item ${item.id}: ${s.total_qty} vs model ${total(item)}`);
    }
    state.client.close();
  }
  assert.deepEqual(ledgerProblems(dbPath(dataDir)), []);
  const ping = await admin.call('get_settings');
  assert.equal(ping.ok, true, 'the server still answers');
  await server.stop();
  rmSync(dataDir, { recursive: true, force: true });
}

test(`4 clients, ${TOTAL} mixed commands: only the expected refusals, stock equal to the model`, { timeout: 1200000 }, () =>
  runLoad({ CLIENTS: 4, lab: false }));

test(`10 clients over HTTPS to a lab server, ${TOTAL} mixed commands: only the expected refusals, stock equal to the model`,
  { timeout: 1200000 }, () => runLoad({ CLIENTS: 10, lab: true }));

// --- beside an attacker -------------------------------------------------------------------------
//
// Ten workstations (127.0.0.1) run the same short commands twice against a lab
// server on 127.0.0.2: alone, then while 127.0.0.3 holds idle, trickling,
// oversized and many-key requests open and 127.0.0.4 floods sign-ins with real
// key derivations. Every answer of the second run must come within twice the
// slowest answer of the same command in the first run, or within a floor that
// a loaded two-core machine keeps (the faults this guards against stall
// answers for the whole attack: tens of seconds).

const kAttackFloorMs = 1500;
const kStalledMs = 20000;

// One HTTPS request from `from`, answered or failed; never throws.
function hostile(port, from, ca, { path = '/api/invoke/get_settings', headers = {}, body = '' } = {}) {
  return new Promise((res) => {
    const req = https.request({
      host: '127.0.0.2', port, method: 'POST', path, ca, localAddress: from, agent: false,
      headers: { Host: `127.0.0.2:${port}`, 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body), ...headers },
    }, (r) => { r.resume(); r.on('end', () => res(r.statusCode)); r.on('error', () => res('error')); });
    req.on('error', () => res('error'));
    req.end(body);
  });
}

function startAttack(port, ca) {
  let running = true;
  const sockets = [];
  const loops = [];
  const loop = (fn) => loops.push((async () => { while (running) await fn(); })());
  // Slow: connections that trickle a TLS hello, and handshaken ones left idle.
  for (let i = 0; i < 20; i++) {
    const raw = net.connect({ host: '127.0.0.2', port, localAddress: '127.0.0.3' });
    raw.on('error', () => {});
    const timer = setInterval(() => (running && !raw.destroyed ? raw.write(Buffer.from([0x16])) : clearInterval(timer)), 300);
    sockets.push(raw);
    const idle = tlsConnect({ host: '127.0.0.2', port, ca, localAddress: '127.0.0.3', servername: undefined });
    idle.on('error', () => {});
    sockets.push(idle);
  }
  // Huge: bodies far over the bound, and one head line without an end.
  const huge = `{"x":"${'a'.repeat(4 * 1024 * 1024)}"}`;
  for (let i = 0; i < 3; i++) loop(() => hostile(port, '127.0.0.3', ca, { body: huge }));
  loop(() => hostile(port, '127.0.0.3', ca, { headers: { 'X-Long': 'a'.repeat(200 * 1024) } }));
  // Many keys: one object of 40,000.
  const keys = `{"x":{${Array.from({ length: 40000 }, (_, i) => `"k${i}":0`).join(',')}}}`;
  for (let i = 0; i < 4; i++) loop(() => hostile(port, '127.0.0.3', ca, { body: keys }));
  // Sign-ins: unknown names and the administrator's with wrong passwords.
  let n = 0;
  for (let i = 0; i < 8; i++) {
    loop(() => hostile(port, '127.0.0.4', ca, {
      path: '/api/invoke/login',
      body: JSON.stringify({ input: { username: n % 2 ? `غريب ${n}` : 'مدير', password: `guess${n++}` } }),
    }));
  }
  return async () => {
    running = false;
    for (const s of sockets) s.destroy();
    await Promise.all(loops);
  };
}

test('ten workstations beside an attacker: every answer within twice its idle time', { timeout: 900000 }, async () => {
  const dataDir = tempDir('qalvex-attack-');
  // Key derivations of a real cost, so that the sign-in flood is one.
  const server = await startServer({ dataDir, listen: '127.0.0.2:0', https: true, passwordIterations: 100000 });
  const ca = readFileSync(join(dataDir, 'lab-server-cert.pem'));
  const via = { address: '127.0.0.2', tls: { ca } };
  const admin = await firstAdmin(server.port, undefined, undefined, via);
  const supplier = await admin.ok('create_supplier', { input: { name: 'المورد' } });
  const stations = [];
  for (let c = 0; c < 10; c++) {
    const name = `محطة ${c}`;
    await admin.ok('register_employee', { input: { username: name, password: 'pass1234' }, role: 'employee', actorRole: 'admin' });
    const client = new Client(server.port, null, { keepAlive: true, ...via });
    await client.ok('login', { input: { username: name, password: 'pass1234' } });
    const item = await client.ok('create_item', { input: { code: `W${c}`, name: `صنف ${c}`, unit: 'مل', min_stock: 1 } });
    stations.push({ client, item });
  }
  let lot = 0;
  const round = ({ client, item }) => [
    ['receive_stock', { input: { item_id: item.id, quantity: 2, unit_cost: 1, supplier_id: supplier.id, received_date: '2026-03-01', expiry_date: expiryFor(++lot), lot_number: `A${lot}` } }],
    ['consume_stock', { input: { item_id: item.id, quantity: 1, date: '2026-03-04', reference: 'R' } }],
    ['get_item', { id: item.id }],
    ['list_item_batches', { itemId: item.id }],
    ['get_dashboard_stats', {}],
    ['get_settings', {}],
  ];
  // Each station's rounds, every answer timed: [command, ms].
  async function run(rounds) {
    const times = [];
    await Promise.all(stations.map(async (s) => {
      for (let r = 0; r < rounds; r++) {
        for (const [name, args] of round(s)) {
          const t0 = performance.now();
          // A stalled answer fails the run at once rather than at the test's timeout.
          let timer;
          const stalled = new Promise((_, rej) => {
            timer = setTimeout(() => rej(new Error(`${name}: no answer in ${kStalledMs} ms`)), kStalledMs);
          });
          try {
            await Promise.race([s.client.ok(name, args), stalled]);
          } finally {
            clearTimeout(timer);
          }
          times.push([name, performance.now() - t0]);
        }
      }
    }));
    return times;
  }
  const idle = new Map();
  for (const [name, ms] of await run(20)) idle.set(name, Math.max(idle.get(name) ?? 0, ms));

  const stop = startAttack(server.port, ca);
  let attacked;
  try {
    attacked = await run(20);
  } finally {
    await stop();
  }
  const late = attacked.filter(([name, ms]) => ms > Math.max(2 * idle.get(name), kAttackFloorMs));
  const worst = Object.fromEntries([...idle.keys()].map((name) => [name,
    `${idle.get(name).toFixed(0)} ms idle, ${Math.max(...attacked.filter(([n]) => n === name).map(([, ms]) => ms)).toFixed(0)} ms attacked`]));
  console.log(JSON.stringify(worst));
  assert.deepEqual(late.slice(0, 10).map(([name, ms]) => `${name} ${ms.toFixed(0)} ms`), [], `${late.length} answers late`);
  assert.equal(server.child.exitCode, null, `the server died: ${server.stderr()}`);
  for (const s of stations) s.client.close();
  await server.stop();
  rmSync(dataDir, { recursive: true, force: true });
});
