// The movement log's CSV as browser mode streams it: byte for byte the file the
// interface builds from list_movements' rows (the page's export of the rows it
// holds, with the toolkit's own csvText, type labels and quantity figures),
// under every filter, sent in chunks as an attachment, for a session only.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, stopAll } from '../support/server.mjs';
import { request, firstAdmin } from '../support/http.mjs';
import { sql, dbPath } from '../support/sqlite.mjs';
import { csvText, movementTypeLabel, movementQtyValue, todayIso } from '../../ui/js/ui.js';

let server;
let admin;
let items;

// The movements page's export of the rows it holds, as the interface has always written it.
function interfaceCsv(movements) {
  const headers = ['التاريخ', 'الصنف', 'الكود', 'النوع', 'الكمية', 'الوحدة', 'التشغيلة', 'المرجع', 'بواسطة'];
  const rows = movements.map((m) => [
    m.date, m.item_name, m.item_code, movementTypeLabel(m.type)[0], movementQtyValue(m), m.item_unit,
    m.lot_number || '', m.reference || m.reason || '', m.created_by || '',
  ]);
  return csvText(headers, rows);
}

const q = (text) => `'${String(text).replace(/'/g, "''")}'`;

before(async () => {
  server = await startServer();
  admin = await firstAdmin(server.port);
  items = [
    await admin.ok('create_item', { input: { code: 'A,1', name: 'محلول "ملحي", 0.9%', unit: 'مل', min_stock: 1 } }),
    await admin.ok('create_item', { input: { code: 'B2', name: 'سطر\nثانٍ\rوثالث', unit: 'علبة', min_stock: 0 } }),
  ];
  const lot = await admin.ok('receive_stock', {
    input: { item_id: items[0].id, quantity: 12.5, unit_cost: 3, received_date: '2026-03-01', lot_number: 'L "7", x' },
  });
  await admin.ok('consume_stock', {
    input: { item_id: items[0].id, quantity: 0.1, reference: 'REF-1', notes: 'n', date: '2026-03-02' },
  });
  await admin.ok('adjust_stock', { input: { item_id: items[0].id, batch_id: lot.id, new_quantity: 3.3 }, actorRole: 'admin' });
  // Values no form makes, written into the file beside the running server.
  const quantities = [0.1 + 0.2, -1e-7, 1e21, -123456.789, 5e-324, 1e-6, 0, -2];
  const values = quantities.map((x, k) => `(${items[1].id}, NULL, '${k % 2 ? 'adjust' : 'out'}', ${x.toPrecision(17)}, ` +
    `${k % 3 ? q('سبب, "مقتبس"') : 'NULL'}, ${k % 4 === 1 ? q('') : k % 4 === 2 ? q('مرجع\nسطر') : 'NULL'}, ` +
    `'2026-03-0${1 + (k % 5)}', NULL, ${k % 2 ? q('سارة') : 'NULL'})`);
  sql(dbPath(server.dataDir), 'INSERT INTO movements (item_id, batch_id, type, quantity, reason, reference, date, notes, ' +
      `created_by) VALUES ${values.join(', ')}`);
});

after(async () => {
  await server?.stop();
  stopAll();
});

function exportPath(filters) {
  const params = new URLSearchParams();
  for (const [k, v] of Object.entries(filters)) params.set(k, v === null ? '' : String(v));
  return `/api/export/movements.csv?${params}`;
}

const filterCases = () => [
  {},
  { itemId: items[0].id },
  { movementType: 'adjust' },
  { dateFrom: '2026-03-02', dateTo: '2026-03-04' },
  { itemId: items[1].id, movementType: 'out', dateFrom: '2026-03-03' },
  { itemId: null, dateFrom: null },
  { dateFrom: '2030-01-01' },
];

test('the streamed file is byte for byte the interface\'s export of the same rows', async () => {
  for (const filters of filterCases()) {
    const listed = await admin.ok('list_movements', Object.fromEntries(
      Object.entries(filters).map(([k, v]) => [k, v === null ? null : v])));
    const res = await request(server.port, { method: 'GET', path: exportPath(filters), headers: { Cookie: admin.cookie } });
    assert.equal(res.status, 200, JSON.stringify(filters));
    assert.ok(Buffer.from(interfaceCsv(listed), 'utf8').equals(res.raw), `bytes differ for ${JSON.stringify(filters)}`);
    assert.equal(res.headers['x-qalvex-rows'], String(listed.length));
  }
  const all = await admin.ok('list_movements', {});
  assert.ok(all.length >= 11);
});

test('it is an attachment under the interface\'s file name, sent in chunks as is', async () => {
  const res = await request(server.port, {
    method: 'GET', path: exportPath({}), headers: { Cookie: admin.cookie, 'Accept-Encoding': 'gzip, deflate, br' },
  });
  assert.equal(res.status, 200);
  assert.equal(res.headers['transfer-encoding'], 'chunked');
  assert.equal(res.headers['content-encoding'], undefined);
  assert.equal(res.headers['content-type'], 'text/csv; charset=utf-8');
  const name = `سجل_الحركات_${todayIso()}.csv`;
  assert.equal(res.headers['content-disposition'],
    `attachment; filename="movements_${todayIso()}.csv"; filename*=UTF-8''${encodeURIComponent(name)}`);
  assert.equal(res.headers['cache-control'], 'no-store');
});

test('without a valid session, or with a malformed item, there is no file', async () => {
  const cases = [
    [{}, {}, 403],
    [{}, { Cookie: 'qalvex_session=00' }, 403],
    [{ itemId: 'x1' }, null, 400],
  ];
  for (const [filters, headers, status] of cases) {
    const res = await request(server.port, {
      method: 'GET', path: exportPath(filters), headers: headers ?? { Cookie: admin.cookie },
    });
    assert.equal(res.status, status, JSON.stringify([filters, headers]));
    assert.equal(res.json.ok, false);
    assert.equal(res.headers['content-disposition'], undefined);
  }
});
