// Reads beside writes over HTTP: one client streams the whole log's export and
// stops reading half way, so the server holds that long read open; meanwhile
// other clients send writes and short reads, and one more reads the whole log
// as JSON. Every write is applied in its order, every short read is answered
// while the long one is still open, and the export, once read on, is the log
// as it stood when it began.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startServer, tempDir, stopAll } from '../support/server.mjs';
import { firstAdmin, Client } from '../support/http.mjs';
import { sql, dbPath } from '../support/sqlite.mjs';
import { ledgerProblems } from './lib.mjs';

after(stopAll);

const LOG_ROWS = Number(process.env.QALVEX_LONG_LOG_ROWS || 150000);
const WRITES = 60;

// GET of the export that reads its first chunk and then pauses; `resume()`
// reads the rest and resolves with the whole body.
function pausedExport(port, cookie) {
  return new Promise((resolve, reject) => {
    const req = http.get({
      host: '127.0.0.1', port, path: '/api/export/movements.csv', headers: { Host: `127.0.0.1:${port}`, Cookie: cookie },
    }, (res) => {
      const chunks = [];
      res.once('data', (c) => {
        chunks.push(c);
        res.pause();
        resolve({
          headers: res.headers,
          resume: () => new Promise((done, fail) => {
            res.on('data', (more) => chunks.push(more));
            res.on('end', () => done(Buffer.concat(chunks)));
            res.on('close', () => { if (!res.complete) fail(new Error('the export was cut short')); });
            res.resume();
          }),
        });
      });
    });
    req.on('error', reject);
  });
}

test('writes keep their order and short reads are answered while a long read is open', async () => {
  const dataDir = tempDir('qalvex-reads-');
  const server = await startServer({ dataDir });
  const admin = await firstAdmin(server.port);
  const item = await admin.ok('create_item', { input: { code: 'R1', name: 'صنف القراءة', unit: 'مل', min_stock: 1 } });
  const lot = await admin.ok('receive_stock', {
    input: { item_id: item.id, quantity: 1000, unit_cost: 1, received_date: '2026-03-01', lot_number: 'L1' },
  });
  sql(dbPath(dataDir), `WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < ${LOG_ROWS}) ` +
    `INSERT INTO movements (item_id, type, quantity, reason, reference, date) SELECT ${item.id}, 'adjust', 0, ` +
    `'سجل سابق للاختبار', printf('REF-%07d', k), printf('2025-%02d-%02d', 1 + k % 12, 1 + k % 28) FROM n`);
  const rowsBefore = LOG_ROWS + 1;

  // The long read: its snapshot is taken, it has sent its first chunk and waits on the socket.
  const longRead = await pausedExport(server.port, admin.cookie);
  assert.equal(longRead.headers['x-qalvex-rows'], String(rowsBefore));

  const writer = new Client(server.port, admin.cookie, { keepAlive: true });
  const categories = new Client(server.port, admin.cookie, { keepAlive: true });
  const reader = new Client(server.port, admin.cookie, { keepAlive: true });
  const wholeLog = new Client(server.port, admin.cookie, { keepAlive: true });

  const adjustments = (async () => {
    for (let k = 1; k <= WRITES; k++) {
      await writer.ok('adjust_stock', { input: { item_id: item.id, batch_id: lot.id, new_quantity: 1000 - k }, actorRole: 'admin' });
    }
  })();
  const named = (async () => {
    for (let k = 1; k <= WRITES; k++) await categories.ok('create_category', { input: { name: `تصنيف ${k}` } });
  })();
  const shortReads = (async () => {
    const seen = [];
    for (let k = 0; k < WRITES; k++) {
      const stats = await reader.ok('get_dashboard_stats', {});
      assert.equal(typeof stats, 'object');
      const window = await reader.ok('list_movements_window', { limit: 20 });
      seen.push(window.total);
    }
    return seen;
  })();
  // A whole-log read as JSON from one more client, while the rest goes on.
  const whole = wholeLog.ok('list_movements', {});

  // All of it is answered while the long read still waits on its client: none of it waits behind it.
  let timer;
  const settled = await Promise.race([
    Promise.all([adjustments, named, shortReads, whole]),
    new Promise((res) => { timer = setTimeout(() => res('waited'), 240000); }),
  ]);
  clearTimeout(timer);
  assert.notEqual(settled, 'waited', 'writes or short reads waited behind the open long read');
  const [, , totals, wholeRows] = settled;
  assert.ok(wholeRows.length >= rowsBefore && wholeRows.length <= rowsBefore + WRITES);

  // Each short read saw a committed state no older than the one before it.
  assert.deepEqual(totals, [...totals].sort((a, b) => a - b));
  assert.ok(totals[0] >= rowsBefore && totals.at(-1) <= rowsBefore + WRITES);

  // Every write applied, in the order each client sent its own.
  const cats = sql(dbPath(dataDir), "SELECT name FROM categories WHERE name LIKE 'تصنيف %' ORDER BY id");
  assert.deepEqual(cats.map((c) => c.name), Array.from({ length: WRITES }, (_, k) => `تصنيف ${k + 1}`));
  const changes = sql(dbPath(dataDir), `SELECT quantity FROM movements WHERE batch_id = ${lot.id} AND type = 'adjust' ORDER BY id`);
  assert.deepEqual(changes.map((m) => m.quantity), Array(WRITES).fill(-1));
  assert.equal(sql(dbPath(dataDir), `SELECT quantity FROM batches WHERE id = ${lot.id}`)[0].quantity, 1000 - WRITES);

  // The long read, read on now: the log as it was when it began, none of the writes since.
  const body = await longRead.resume();
  const lines = body.toString('utf8').split('\r\n');
  assert.equal(lines.length, 1 + rowsBefore);
  assert.equal(lines.filter((l) => l.includes(',L1,')).length, 1);  // the receipt alone from the lot

  assert.deepEqual(ledgerProblems(dbPath(dataDir)), []);
  await server.stop();
});
