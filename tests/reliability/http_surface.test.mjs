// The HTTP surface under hostile requests: calls without a valid session change
// nothing, Host and Origin checks hold for every spelling, oversized and
// malformed bodies get clear refusals, and no request brings the server down.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import net from 'node:net';
import http from 'node:http';
import { gzipSync } from 'node:zlib';
import { startServer, firstAdmin, Client, tempDir, dbPath, sql, request, repoRoot, killAll } from './lib.mjs';

after(killAll);

const kSessionExpired = 'انتهت الجلسة، الرجاء تسجيل الدخول من جديد';
const kPublic = new Set(['get_settings', 'get_organization', 'list_employees', 'login', 'logout', 'register_employee']);

let server, admin, dataDir;

before(async () => {
  dataDir = tempDir('qalvex-surface-');
  server = await startServer(dataDir);
  admin = await firstAdmin(server.port);
  const item = await admin.ok('create_item', { input: { code: 'S1', name: 'صنف', unit: 'علبة', min_stock: 1 } });
  await admin.ok('create_category', { input: { name: 'تصنيف' } });
  await admin.ok('create_supplier', { input: { name: 'مورد' } });
  await admin.ok('receive_stock', { input: { item_id: item.id, quantity: 10, unit_cost: 1, received_date: '2026-03-01', supplier_id: 1 } });
  await admin.ok('create_stocktake', { date: '2026-03-02' });
});

after(async () => {
  await server.stop();
  rmSync(dataDir, { recursive: true, force: true });
});

// Every table's rows, to prove a refused call changed nothing.
function dump() {
  const tables = sql(dbPath(dataDir), "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  return Object.fromEntries(tables.map(({ name }) => [name, sql(dbPath(dataDir), `SELECT * FROM "${name}" ORDER BY rowid`)]));
}

// Well-formed arguments for every command: the fuzzer's seed corpus.
function seeds() {
  const dir = join(repoRoot, 'tests', 'fuzz', 'corpus');
  return readdirSync(dir).filter((f) => !f.startsWith('bad_')).map((f) => {
    const text = readFileSync(join(dir, f), 'utf8');
    const nl = text.indexOf('\n');
    return { name: text.slice(0, nl), body: text.slice(nl + 1) };
  });
}

const post = (path, body, headers = {}) => request(server.port, { path, body, headers: { 'Content-Type': 'application/json', ...headers } });

test('without a valid session no command runs; the open ones change nothing they must not', async () => {
  const before = dump();
  const forged = [undefined, 'qalvex_session=' + 'a'.repeat(64), 'qalvex_session=', 'qalvex_session=../../x; qalvex_session=1',
    `qalvex_session=${admin.cookie.split('=')[1].toUpperCase()}`];
  const list = seeds();
  assert.ok(list.length >= 46, 'a seed for every command');
  for (const { name, body } of list) {
    if (kPublic.has(name)) continue;
    for (const cookie of forged) {
      const res = await post(`/api/invoke/${name}`, body, cookie ? { Cookie: cookie } : {});
      assert.equal(res.status, 200, name);
      assert.deepEqual(res.json, { ok: false, error: kSessionExpired }, `${name} with cookie ${cookie}`);
    }
  }
  // A second first-account registration and a wrong password are refused too.
  const again = await post('/api/invoke/register_employee', JSON.stringify({ input: { username: 'دخيل', password: 'pass1234' }, role: 'admin' }));
  assert.equal(again.json.ok, false);
  const wrong = await post('/api/invoke/login', JSON.stringify({ input: { username: 'مدير', password: 'wrong' } }));
  assert.equal(wrong.json.ok, false);
  assert.equal(wrong.headers['set-cookie'], undefined);
  assert.deepEqual(dump(), before, 'refused calls changed the database');
});

test('the Host header must name this server, in every spelling', async () => {
  const { port } = server;
  for (const host of [`evil.example:${port}`, `127.0.0.1:${port + 1}`, '127.0.0.1', `127.0.0.1.evil.example:${port}`, `localhost.:${port}`, `[::2]:${port}`]) {
    const res = await request(port, { method: 'GET', path: '/', headers: { Host: host } });
    assert.equal(res.status, 403, `Host "${host}"`);
    const call = await post('/api/invoke/get_settings', '{}', { Host: host });
    assert.equal(call.status, 403, `Host "${host}"`);
    assert.equal(call.json.ok, false);
  }
  // Without a Host header, and with an empty one.
  for (const head of ['GET / HTTP/1.0\r\n\r\n', 'GET / HTTP/1.1\r\nHost:\r\nConnection: close\r\n\r\n']) {
    const raw = await new Promise((res, rej) => {
      const sock = net.connect(port, '127.0.0.1', () => sock.write(head));
      let text = '';
      sock.setTimeout(10000, () => sock.destroy());
      sock.on('data', (d) => { text += d; if (/\r\n\r\n[\s\S]*\}/.test(text)) sock.destroy(); });
      sock.on('close', () => res(text));
      sock.on('error', rej);
    });
    assert.match(raw, /^HTTP\/1\.[01] 403/, JSON.stringify(head));
  }
});

test('a foreign Origin is refused on every call that changes something', async () => {
  const { port } = server;
  const before = dump();
  for (const origin of ['null', `https://127.0.0.1:${port}`, `http://127.0.0.1:${port + 1}`, `http://127.0.0.1:${port}.evil.example`, 'http://evil.example']) {
    const res = await post('/api/invoke/create_category', JSON.stringify({ input: { name: `من ${origin}` } }), { Origin: origin, Cookie: admin.cookie });
    assert.equal(res.status, 403, `Origin "${origin}"`);
    assert.equal(res.json.ok, false);
  }
  assert.deepEqual(dump(), before);
});

test('bodies: too large, lying about their length, chunked, malformed or nested too deeply', async () => {
  const { port } = server;
  // A declared length over the limit is refused before the body is read.
  const lying = await new Promise((res, rej) => {
    const sock = net.connect(port, '127.0.0.1', () => sock.write(
      `POST /api/invoke/get_settings HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Type: application/json\r\nContent-Length: ${64 * 1024 * 1024}\r\n\r\n{`));
    let text = '';
    sock.on('data', (d) => { text += d; if (text.includes('\r\n\r\n') && text.includes('}')) sock.destroy(); });
    sock.on('close', () => res(text));
    sock.on('error', rej);
  });
  assert.match(lying, /^HTTP\/1\.1 413/);
  assert.match(lying, /32/);

  // The same limit holds for a chunked body.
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

  // A compressed body would be inflated past any limit: it is refused as it comes.
  const bomb = gzipSync(Buffer.alloc(64 * 1024 * 1024, 0x20));
  const inflated = await request(port, { path: '/api/invoke/get_settings', body: bomb, headers: { 'Content-Encoding': 'gzip', 'Content-Type': 'application/json' } })
    .catch((e) => ({ status: e.code }));
  assert.ok(inflated.status === 415 || inflated.status === 'ECONNRESET' || inflated.status === 'EPIPE', `gzip: ${inflated.status}`);
  if (inflated.status === 415) assert.equal(inflated.json.ok, false);

  const cases = [
    ['not JSON', '{"input":'],
    ['an array', '[{"input":{}}]'],
    ['a number', '42'],
    ['true', 'true'],
    ['a string', '"{}"'],
    ['a lone surrogate', '{"input":{"name":"\\ud800"}}'],
    ['invalid UTF-8', Buffer.from('{"input":{"name":"\xff\xfe"}}', 'latin1')],
    ['an overlong slash', Buffer.from('{"input":{"name":"\xc0\xaf"}}', 'latin1')],
    ['deep nesting', '{"input":{"name":"x"},"z":' + '['.repeat(100000) + ']'.repeat(100000) + '}'],
    ['deep nesting in a value', '{"data":' + '{"a":'.repeat(50000) + '1' + '}'.repeat(50000) + ',"actorRole":"admin"}'],
  ];
  const before = dump();
  for (const [what, body] of cases) {
    for (const name of ['create_category', 'update_organization']) {
      const res = await post(`/api/invoke/${name}`, body, { Cookie: admin.cookie });
      assert.equal(res.status, 400, `${what} to ${name}: ${res.status} ${res.text.slice(0, 120)}`);
      assert.equal(res.json.ok, false);
      assert.ok(res.json.error.length > 0, what);
    }
  }
  assert.deepEqual(dump(), before, 'malformed bodies changed the database');
  const still = await admin.call('get_settings');
  assert.equal(still.ok, true, 'the server still answers');
});

test('hostile texts are stored exactly and come back as JSON text', async () => {
  const texts = ['<img src=x onerror=alert(1)>', '"); DROP TABLE items; --', '\u202Eevil\u202C', 'a\u0000b', '%_\\', '💉🧪'.repeat(100)];
  for (const [i, text] of texts.entries()) {
    const res = await admin.call('create_supplier', { input: { name: `${i}${text}`, phone: text, notes: text } });
    assert.equal(res.ok, true, text);
    assert.equal(res.result.phone, text);
    assert.equal(res.result.notes, text);
  }
  // Read back through the list as well: the texts survive the round trip byte for byte.
  const all = await admin.ok('list_suppliers', {});
  for (const [i, text] of texts.entries()) assert.ok(all.some((s) => s.name === `${i}${text}` && s.notes === text), text);
  assert.equal(sql(dbPath(dataDir), 'SELECT count(*) AS n FROM items')[0].n, 1);
});
