// The HTTP surface of qalvex-server under hostile and malformed requests: one
// table of requests and the status and message each gets, then what a table
// cannot say (every command without a valid session, bodies that never end or
// inflate, texts stored byte for byte). No refused request changes the
// database or brings the server down.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import net from 'node:net';
import http from 'node:http';
import { gzipSync } from 'node:zlib';
import { startServer, stopAll, serverBinary } from '../support/server.mjs';
import { request, firstAdmin } from '../support/http.mjs';
import { sql, dbPath } from '../support/sqlite.mjs';
import { COMMANDS } from '../../ui/js/commands.js';

const kSessionExpired = 'انتهت الجلسة، الرجاء تسجيل الدخول من جديد';
const kWrongPassword = 'اسم المستخدم أو كلمة المرور غير صحيحة';
const kForeignHost = 'الطلب مرفوض: عنوان الخادم غير معروف';
const kForeignOrigin = 'الطلب مرفوض: مصدر الطلب ليس صفحة التطبيق';
const kTooLarge = 'حجم الطلب أكبر من الحد المسموح (512 كيلوبايت)';
const kProfileTooLarge = 'حجم الطلب أكبر من الحد المسموح (8 ميغابايت)';
const kManyKeys = 'محتوى الطلب يحوي حقولًا أكثر مما يُقبل؛ أعد تحميل الصفحة وحاول مرة أخرى (the arguments have an object of more than 256 keys)';
const kTooManyKeys = 'محتوى الطلب يحوي حقولًا أكثر مما يُقبل؛ أعد تحميل الصفحة وحاول مرة أخرى (the arguments have more than 4096 keys)';
const kNotJsonForm = 'الطلب مرفوض: يجب أن يكون محتوى الطلب بصيغة JSON';
// One Arabic line saying what is wrong and what to do, the decoder's own reason after it.
const kNotAnObject = 'محتوى الطلب يجب أن يكون كائن JSON؛ أعد تحميل الصفحة وحاول مرة أخرى (the arguments must be a JSON object)';
const kTooDeep = 'محتوى الطلب متداخل أكثر مما يُقبل؛ أعد تحميل الصفحة وحاول مرة أخرى (the arguments are nested more than 64 levels deep)';
const kParseError = /^محتوى الطلب ليس نص JSON صحيحًا؛ أعد تحميل الصفحة وحاول مرة أخرى \(\[json\.exception\.parse_error\.\d+\] parse error/;

let server;
let admin;

// Every table's rows, to prove a refused call changed nothing.
function dump() {
  const file = dbPath(server.dataDir);
  const tables = sql(file, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  return Object.fromEntries(tables.map(({ name }) => [name, sql(file, `SELECT * FROM "${name}" ORDER BY rowid`)]));
}
let stored;

before(async () => {
  server = await startServer();
  admin = await firstAdmin(server.port);
  const item = await admin.ok('create_item', { input: { code: 'S1', name: 'صنف', unit: 'علبة', min_stock: 1 } });
  await admin.ok('create_category', { input: { name: 'تصنيف' } });
  await admin.ok('create_supplier', { input: { name: 'مورد' } });
  await admin.ok('receive_stock', { input: { item_id: item.id, quantity: 10, unit_cost: 1, received_date: '2026-03-01', supplier_id: 1 } });
  await admin.ok('create_stocktake', { date: '2026-03-02' });
  stored = dump();
});

after(async () => {
  await server?.stop();
  stopAll();
});

// --- one table: request -> status and message ------------------------------------------------
//
// A case is { method (POST), path (/api/invoke/get_settings), headers, body, or raw: the bytes
// written on a socket } and what comes back: { status, error } for a refusal (error: the exact
// message, a pattern, or any for a message of any words), { status, result } for an answer.
// In headers, raw and body, PORT is the server's port, OTHER_PORT the next one and ADMIN the
// administrator's session cookie.
const any = Symbol('any message');
const json = { 'Content-Type': 'application/json' };
const invalidUtf8 = Buffer.from([0x7b, 0x22, 0x61, 0x22, 0x3a, 0x22, 0xff, 0x22, 0x7d]); // {"a":"\xff"}

const kCases = [
  // Sessions: a call without one runs nothing; the open commands answer.
  { name: 'an administrator command without a session', path: '/api/invoke/update_organization', headers: json,
    body: '{"data":{"org_name":"x"},"actorRole":"admin"}', status: 200, error: kSessionExpired },
  { name: 'an open command without a session', path: '/api/invoke/get_organization', headers: json, body: '{}',
    status: 200, result: {} },
  { name: 'an unknown command', path: '/api/invoke/no_such_command', headers: { ...json, Cookie: 'ADMIN' }, body: '{}',
    status: 200, error: 'Command no_such_command not found' },
  { name: 'a second first-account registration', path: '/api/invoke/register_employee', headers: json,
    body: '{"input":{"username":"دخيل","password":"pass1234"},"role":"admin"}', status: 200, error: kSessionExpired },
  { name: 'a wrong password', path: '/api/invoke/login', headers: json,
    body: '{"input":{"username":"مدير","password":"wrong"}}', status: 200, error: kWrongPassword },

  // The Host header must name this server, in every spelling.
  ...['evil.example:PORT', '127.0.0.1:OTHER_PORT', '127.0.0.1', '127.0.0.1.evil.example:PORT', 'localhost.:PORT', '[::2]:PORT']
    .flatMap((host) => [
      { name: `GET / with Host "${host}"`, method: 'GET', path: '/', headers: { Host: host }, status: 403, error: kForeignHost },
      { name: `a call with Host "${host}"`, headers: { ...json, Host: host }, body: '{}', status: 403, error: kForeignHost },
    ]),
  { name: 'GET / with Host "evil.example"', method: 'GET', path: '/', headers: { Host: 'evil.example' }, status: 403, error: kForeignHost },
  { name: 'HTTP/1.0 without a Host header', raw: 'GET / HTTP/1.0\r\n\r\n', status: 403, error: kForeignHost },
  { name: 'an empty Host header', raw: 'GET / HTTP/1.1\r\nHost:\r\nConnection: close\r\n\r\n', status: 403, error: kForeignHost },
  { name: 'Host localhost with its own Origin', headers: { Host: 'localhost:PORT', Origin: 'http://localhost:PORT' }, body: '{}',
    status: 200, result: any },

  // A foreign Origin is refused on every call; the page's own is served.
  { name: 'Origin "http://evil.example"', headers: { Origin: 'http://evil.example' }, body: '{}', status: 403, error: kForeignOrigin },
  ...['null', 'https://127.0.0.1:PORT', 'http://127.0.0.1:OTHER_PORT', 'http://127.0.0.1:PORT.evil.example', 'http://evil.example']
    .map((origin) => ({
      name: `a change with Origin "${origin}"`, path: '/api/invoke/create_category', headers: { ...json, Origin: origin, Cookie: 'ADMIN' },
      body: `{"input":{"name":"من ${origin}"}}`, status: 403, error: kForeignOrigin,
    })),
  { name: 'the page\'s own Origin', headers: { Origin: 'http://127.0.0.1:PORT' }, body: '{}', status: 200, result: any },

  // Bodies: empty, too large, lying about their length, not JSON, not an object, malformed, nested too deeply.
  { name: 'an empty body counts as {}', body: '', status: 200, result: any },
  { name: 'a body over 32 MiB', body: `{"x":"${'a'.repeat(33 * 1024 * 1024)}"}`, status: 413, error: kTooLarge },
  { name: 'a command body just over 512 KiB', body: `{"x":"${'a'.repeat(512 * 1024)}"}`, status: 413, error: kTooLarge },
  { name: 'a command body just under 512 KiB', body: `{"x":"${'a'.repeat(512 * 1024 - 16)}"}`, status: 200, result: any },
  { name: 'a profile body over 8 MiB', path: '/api/invoke/update_organization', headers: { ...json, Cookie: 'ADMIN' },
    body: `{"data":{"logo":"${'a'.repeat(8 * 1024 * 1024)}"},"actorRole":"admin"}`, status: 413, error: kProfileTooLarge },
  // Keys: an object of many keys is refused before it is built, at any depth.
  { name: 'an object of 257 keys', body: `{${Array.from({ length: 257 }, (_, i) => `"k${i}":0`).join(',')}}`,
    status: 400, error: kManyKeys },
  { name: 'an object of 256 keys', body: `{${Array.from({ length: 256 }, (_, i) => `"k${i}":0`).join(',')}}`,
    status: 200, result: any },
  { name: '4097 keys in small objects', body: `{"a":[${Array.from({ length: 4097 }, (_, i) => `{"k":${i}}`).join(',')}]}`,
    status: 400, error: kTooManyKeys },
  { name: '4096 keys in small objects', body: `{"a":[${Array.from({ length: 4095 }, (_, i) => `{"k":${i}}`).join(',')}]}`,
    status: 200, result: any },
  { name: 'many keys in a nested value', path: '/api/invoke/update_organization', headers: { ...json, Cookie: 'ADMIN' },
    body: `{"data":{"org":{${Array.from({ length: 20000 }, (_, i) => `"k${i}":0`).join(',')}}},"actorRole":"admin"}`,
    status: 400, error: kManyKeys },
  { name: 'a declared length over 32 MiB', status: 413, error: kTooLarge,
    raw: `POST /api/invoke/get_settings HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nContent-Type: application/json\r\nContent-Length: ${64 * 1024 * 1024}\r\n\r\n{` },
  // A form-encoded body meets the library's 8 KiB form limit first: the answer says what is wrong.
  { name: 'a form-encoded body over 8 KiB', headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: `x=${'a'.repeat(10000)}`, status: 413, error: kNotJsonForm },
  { name: 'invalid UTF-8 in a value', body: invalidUtf8, status: 400, error: kParseError },
  ...[['[1,2]', kNotAnObject], ['"x"', kNotAnObject], ['{"input":', kParseError], ['null', kNotAnObject]]
    .map(([body, error]) => ({ name: `sign-in with the body ${body}`, path: '/api/invoke/login', headers: json, body, status: 400, error })),
  ...[
    ['not JSON', '{"input":', kParseError],
    ['an array', '[{"input":{}}]', kNotAnObject],
    ['a number', '42', kNotAnObject],
    ['true', 'true', kNotAnObject],
    ['a string', '"{}"', kNotAnObject],
    ['a lone surrogate', '{"input":{"name":"\\ud800"}}', kParseError],
    ['invalid UTF-8', Buffer.from('{"input":{"name":"\xff\xfe"}}', 'latin1'), kParseError],
    ['an overlong slash', Buffer.from('{"input":{"name":"\xc0\xaf"}}', 'latin1'), kParseError],
    ['deep nesting', `{"input":{"name":"x"},"z":${'['.repeat(100000)}${']'.repeat(100000)}}`, kTooDeep],
    ['deep nesting in a value', `{"data":${'{"a":'.repeat(50000)}1${'}'.repeat(50000)},"actorRole":"admin"}`, kTooDeep],
  ].flatMap(([what, body, error]) => ['create_category', 'update_organization'].map((command) => ({
    name: `${what} to ${command}`, path: `/api/invoke/${command}`, headers: { ...json, Cookie: 'ADMIN' }, body, status: 400, error,
  }))),
];

function fill(text, port) {
  return text.replaceAll('OTHER_PORT', String(port + 1)).replaceAll('PORT', String(port)).replaceAll('ADMIN', admin.cookie);
}

// Writes `raw` on a socket and reads until the answer's JSON body is whole or the server closes.
function rawRequest(port, raw) {
  return new Promise((res, rej) => {
    const sock = net.connect(port, '127.0.0.1', () => sock.write(raw));
    let text = '';
    sock.setTimeout(10000, () => sock.destroy());
    sock.on('data', (d) => { text += d; if (/\r\n\r\n[\s\S]*\}/.test(text)) sock.destroy(); });
    sock.on('close', () => {
      const [head, ...rest] = text.split('\r\n\r\n');
      const status = Number(head.match(/^HTTP\/1\.[01] (\d{3})/)?.[1]);
      let body;
      try { body = JSON.parse(rest.join('\r\n\r\n')); } catch { body = undefined; }
      res({ status, json: body, headers: {} });
    });
    sock.on('error', rej);
  });
}

async function send(c) {
  const { port } = server;
  if (c.raw) return rawRequest(port, fill(c.raw, port));
  const headers = Object.fromEntries(Object.entries(c.headers ?? {}).map(([k, v]) => [k, fill(v, port)]));
  const body = typeof c.body === 'string' && c.body.length < 4096 ? fill(c.body, port) : c.body;
  return request(port, { method: c.method ?? 'POST', path: c.path ?? '/api/invoke/get_settings', headers, body });
}

for (const c of kCases) {
  test(`${c.name}: ${c.status}`, async () => {
    const res = await send(c);
    assert.equal(res.status, c.status);
    if ('result' in c) {
      assert.equal(res.json?.ok, true, JSON.stringify(res.json));
      if (c.result !== any) assert.deepEqual(res.json.result, c.result);
      return;
    }
    assert.equal(res.json?.ok, false, JSON.stringify(res.json));
    if (c.error === any) assert.ok(res.json.error.length > 0);
    else if (c.error instanceof RegExp) assert.match(res.json.error, c.error);
    else assert.equal(res.json.error, c.error);
    assert.equal(res.headers['set-cookie'], undefined, 'a refusal opens no session');
  });
}

test('no request of the table changed the database, and the server still answers', async () => {
  // The audit trail keeps the failed sign-ins of the table, and nothing else new.
  const now = dump();
  const added = now.audit_log.slice(stored.audit_log.length);
  assert.deepEqual(now.audit_log.slice(0, stored.audit_log.length), stored.audit_log);
  assert.deepEqual([...new Set(added.map((row) => row.kind))], added.length ? ['login_failed'] : []);
  assert.deepEqual({ ...now, audit_log: stored.audit_log }, stored);
  assert.equal((await admin.call('get_settings')).ok, true);
});

// --- what a table cannot say ------------------------------------------------------------------

// Well-formed arguments for every command: the fuzzer's seeds, written from the
// registry into the build (QALVEX_FUZZ_SEEDS, which ctest sets), else beside the server.
function seeds() {
  const dir = process.env.QALVEX_FUZZ_SEEDS || join(dirname(serverBinary()), 'generated', 'fuzz_seeds');
  return readdirSync(dir).map((f) => {
    const text = readFileSync(join(dir, f), 'utf8');
    const nl = text.indexOf('\n');
    return { name: text.slice(0, nl), body: text.slice(nl + 1) };
  });
}

test('without a valid session no command runs, whatever the cookie', async () => {
  const before = dump();
  const forged = [undefined, 'qalvex_session=' + 'a'.repeat(64), 'qalvex_session=', 'qalvex_session=../../x; qalvex_session=1',
    `qalvex_session=${admin.cookie.split('=')[1].toUpperCase()}`];
  const list = seeds();
  assert.deepEqual(list.map((s) => s.name).sort(), Object.keys(COMMANDS).sort(), 'a seed for every command');
  for (const { name, body } of list) {
    // Commands open to a caller without a session (sign-in, the first account) answer.
    if (COMMANDS[name].access) continue;
    for (const cookie of forged) {
      const res = await request(server.port, { path: `/api/invoke/${name}`, body, headers: { ...json, ...(cookie ? { Cookie: cookie } : {}) } });
      assert.equal(res.status, 200, name);
      assert.deepEqual(res.json, { ok: false, error: kSessionExpired }, `${name} with cookie ${cookie}`);
    }
  }
  assert.deepEqual(dump(), before, 'refused calls changed the database');
});

test('a chunked body is held to the same limit as it comes', async () => {
  const { port } = server;
  const chunked = await new Promise((res, rej) => {
    const req = http.request({ host: '127.0.0.1', port, method: 'POST', path: '/api/invoke/get_settings',
      headers: { Host: `127.0.0.1:${port}`, 'Content-Type': 'application/json', 'Transfer-Encoding': 'chunked' } }, (r) => {
      let t = ''; r.on('data', (c) => { t += c; }); r.on('end', () => res({ status: r.statusCode, text: t }));
    });
    req.on('error', (e) => (e.code === 'EPIPE' || e.code === 'ECONNRESET' ? res({ status: 'reset' }) : rej(e)));
    const piece = Buffer.alloc(1024 * 1024, 0x20);
    let sent = 0;
    const pump = () => {
      while (sent < 34) {
        sent += 1;
        if (!req.write(piece)) { req.once('drain', pump); return; }
      }
      req.end();
    };
    pump();
  });
  assert.ok(chunked.status === 411 || chunked.status === 413 || chunked.status === 'reset', `chunked: ${chunked.status}`);
});

test('a compressed body, which would inflate past any limit, is refused as it comes', async () => {
  const bomb = gzipSync(Buffer.alloc(64 * 1024 * 1024, 0x20));
  const inflated = await request(server.port, { path: '/api/invoke/get_settings', body: bomb, headers: { 'Content-Encoding': 'gzip', ...json } })
    .catch((e) => ({ status: e.code }));
  assert.ok(inflated.status === 415 || inflated.status === 'ECONNRESET' || inflated.status === 'EPIPE', `gzip: ${inflated.status}`);
  if (inflated.status === 415) assert.equal(inflated.json.ok, false);
  assert.equal((await admin.call('get_settings')).ok, true, 'the server still answers');
});

test('hostile texts are stored exactly and come back as JSON text', async () => {
  const texts = ['<img src=x onerror=alert(1)>', '"); DROP TABLE items; --', '\u202Eevil\u202C', 'a\u0000b', '%_\\', '💉🧪'.repeat(100)];
  for (const [i, text] of texts.entries()) {
    const res = await admin.call('create_supplier', { input: { name: `${i}${text}`, phone: text, notes: text } });
    assert.equal(res.ok, true, text);
    assert.equal(res.result.phone, text);
    assert.equal(res.result.notes, text);
  }
  // Read back through the list as well: the texts survive the round trip byte for byte,
  // but for the invisible characters (NUL, direction overrides) a name never keeps.
  const all = await admin.ok('list_suppliers', {});
  const asName = (text) => text.replace(/[\u0000\u200B-\u200F\u202A-\u202E\u2066-\u2069\uFEFF]/g, '');
  for (const [i, text] of texts.entries()) assert.ok(all.some((s) => s.name === `${i}${asName(text)}` && s.notes === text), text);
  assert.equal(sql(dbPath(server.dataDir), 'SELECT count(*) AS n FROM items')[0].n, 1);
});
