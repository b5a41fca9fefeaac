// The movement log's CSV as browser mode streams it: byte for byte the file the
// interface builds from list_movements' rows (the page's export of the rows it
// holds, with the toolkit's own csvText, type labels and quantity figures),
// under every filter, sent in chunks as an attachment, for a session only.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, stopAll } from '../support/server.mjs';
import { request, firstAdmin, Client } from '../support/http.mjs';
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

// --- the audit trail's file -------------------------------------------------------------

// The audit page's export of the entries it read whole, as it used to write it.
async function auditPageCsv(entries) {
  globalThis.localStorage ??= { getItem: () => null, setItem() {}, removeItem() {} };
  const { KIND_WORDS, RECORD_WORDS } = await import('../../ui/js/pages/audit.js');
  const { localDateTime } = await import('../../ui/js/ui.js');
  const json = (v) => (v === null || v === undefined ? '' : JSON.stringify(v));
  return csvText(['الوقت', 'الموظف', 'العملية', 'نوع السجل', 'رقم السجل', 'قبل', 'بعد'], entries.map((e) => [
    localDateTime(e.at), e.employee_name || '', KIND_WORDS[e.kind] || e.kind, RECORD_WORDS[e.record_type] || e.record_type,
    e.record_id ?? '', json(e.before), json(e.after),
  ]));
}

const auditPath = (filters) => `/api/export/audit.csv?${new URLSearchParams(filters)}`;

test('the audit trail\'s streamed file is byte for byte the page\'s export of the same entries, for administrators', async () => {
  await admin.ok('update_item', {
    id: items[0].id, actorRole: 'admin',
    input: { code: '=A,1', name: 'محلول "ملحي"\nمعدّل', category_id: null, unit: 'مل', min_stock: 2.5, notes: null },
  });
  await admin.ok('update_settings', { currency: 'ر.س', expiryWarningDays: 45, expiryDangerDays: 10, actorRole: 'admin' });
  await admin.ok('register_employee', { input: { username: 'فني', password: 'pass1234' }, role: 'employee', actorRole: 'admin' });
  for (const filters of [{}, { kind: 'update_item' }, { recordType: 'settings' }, { dateFrom: '2030-01-01' }]) {
    const entries = await admin.ok('list_audit', { ...filters, actorRole: 'admin' });
    const res = await request(server.port, { method: 'GET', path: auditPath(filters), headers: { Cookie: admin.cookie } });
    assert.equal(res.status, 200, JSON.stringify(filters));
    assert.equal(res.raw.toString('utf8'), await auditPageCsv(entries), JSON.stringify(filters));
    assert.equal(res.headers['x-qalvex-rows'], String(entries.length));
    assert.equal(res.headers['transfer-encoding'], 'chunked');
  }
  const name = `سجل_التدقيق_${todayIso()}.csv`;
  const res = await request(server.port, { method: 'GET', path: auditPath({}), headers: { Cookie: admin.cookie } });
  assert.equal(res.headers['content-disposition'],
    `attachment; filename="audit_${todayIso()}.csv"; filename*=UTF-8''${encodeURIComponent(name)}`);

  const employee = new Client(server.port);
  await employee.ok('login', { input: { username: 'فني', password: 'pass1234' } });
  for (const [filters, headers, status] of [[{}, { Cookie: employee.cookie }, 403], [{}, {}, 403],
    [{ employeeId: 'x' }, { Cookie: admin.cookie }, 400]]) {
    const refused = await request(server.port, { method: 'GET', path: auditPath(filters), headers });
    assert.equal(refused.status, status, JSON.stringify([filters, headers]));
    assert.equal(refused.json.ok, false);
    assert.equal(refused.headers['content-disposition'], undefined);
  }
});
