// The server's connections under clients that hold them without finishing a
// request: idle and trickling sockets, endless or oversized heads, many
// sockets from one address, a TLS hello sent a byte at a time. Each holds a
// socket at most, never a worker: another address's requests are answered
// meanwhile. Also: pipelined requests each get their answer. Attackers use
// their own loopback source addresses (127.0.0.2, 127.0.0.3); the honest
// client is 127.0.0.1.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import net from 'node:net';
import { startServer, stopAll } from '../support/server.mjs';
import { request, firstAdmin } from '../support/http.mjs';
import { sql, dbPath } from '../support/sqlite.mjs';

let server;
let lab;
const sockets = new Set();

before(async () => {
  [server, lab] = await Promise.all([startServer(), startServer({ listen: '127.0.0.2:0', https: true })]);
});

after(async () => {
  for (const s of sockets) s.destroy();
  await Promise.all([server?.stop(), lab?.stop()]);
  stopAll();
});

// A socket from `from` to host:port, resolved once connected; `ended` resolves when the server ends it.
function open(port, { host = '127.0.0.1', from } = {}) {
  return new Promise((res, rej) => {
    const sock = net.connect({ host, port, localAddress: from });
    sockets.add(sock);
    sock.ended = new Promise((done) => sock.on('close', done));
    sock.on('error', () => {});
    sock.once('connect', () => res(sock));
    sock.once('error', rej);
  });
}

// Writes `text` a byte every `ms` until the socket closes; resolves with the bytes written.
function trickle(sock, text, ms) {
  return new Promise((res) => {
    let i = 0;
    const timer = setInterval(() => {
      if (sock.destroyed || i >= text.length) { clearInterval(timer); res(i); return; }
      sock.write(text[i++]);
    }, ms);
    sock.once('close', () => { clearInterval(timer); res(i); });
  });
}

// An honest request that must be answered; it fails after `ms` rather than wait for ever.
async function answered(port, options = {}, ms = 15000) {
  let timer;
  const late = new Promise((_, rej) => { timer = setTimeout(() => rej(new Error(`no answer within ${ms} ms`)), ms); });
  try {
    return await Promise.race([request(port, { method: 'POST', path: '/api/invoke/get_settings', body: '{}', ...options }), late]);
  } finally {
    clearTimeout(timer);
  }
}

// Everything the server sent on `sock` until it closed or `until` matched.
function readAll(sock, until) {
  return new Promise((res) => {
    let text = '';
    sock.on('data', (d) => { text += d; if (until && until(text)) res(text); });
    sock.once('close', () => res(text));
  });
}

const head = (port, extra = '') => `POST /api/invoke/get_settings HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n${extra}`;

test('idle and trickling connections of one address leave another address answered', { timeout: 90000 }, async () => {
  const { port } = server;
  const idle = await Promise.all(Array.from({ length: 24 }, () => open(port, { from: '127.0.0.2' })));
  const slow = await Promise.all(Array.from({ length: 24 }, () => open(port, { from: '127.0.0.2' })));
  // A head that never ends, a byte at a time.
  for (const s of slow) trickle(s, head(port, `X-Slow: ${'a'.repeat(100000)}`), 400);
  // Idle keep-alive: a first request answered, then the socket left open.
  const kept = await Promise.all(Array.from({ length: 12 }, () => open(port, { from: '127.0.0.2' })));
  await Promise.all(kept.map((s) => {
    const got = readAll(s, (t) => t.includes('"ok":true'));
    s.write(head(port, 'Content-Length: 2\r\n\r\n{}'));
    return got;
  }));
  for (let i = 0; i < 20; i++) {
    const res = await answered(port);
    assert.equal(res.status, 200);
    assert.equal(res.json.ok, true);
  }
  for (const s of [...idle, ...slow, ...kept]) s.destroy();
});

test('a head sent a byte at a time is cut off at its deadline', { timeout: 60000 }, async () => {
  const { port } = server;
  const sock = await open(port, { from: '127.0.0.2' });
  const text = head(port, `X-Slow: ${'a'.repeat(200)}\r\nContent-Length: 2\r\n\r\n{}`);
  const sent = await trickle(sock, text, 100);
  await sock.ended;
  assert.ok(sent < text.length, `the server waited for all ${text.length} bytes`);
});

test('heads are bounded in total, however their lines are cut', { timeout: 60000 }, async () => {
  const { port } = server;
  const cases = [
    ['40 lines of 1000 bytes', Array.from({ length: 40 }, (_, i) => `X-Filler-${i}: ${'a'.repeat(1000)}\r\n`).join('')],
    ['one line of 300 KB without an end', `X-Long: ${'a'.repeat(300 * 1024)}`],
  ];
  for (const [what, filler] of cases) {
    const sock = await open(port, { from: '127.0.0.3' });
    const got = readAll(sock);
    sock.write(head(port, filler));
    const text = await got;
    assert.match(text, /^HTTP\/1\.1 431 /, what);
  }
  assert.equal((await answered(port)).json.ok, true);
});

test('pipelined requests each get their answer, in order', { timeout: 30000 }, async () => {
  const { port } = server;
  const sock = await open(port);
  const got = readAll(sock, (t) => (t.match(/HTTP\/1\.1 /g) ?? []).length === 3 && t.endsWith('}'));
  const one = (path) => `GET ${path} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`;
  const call = `POST /api/invoke/get_session_settings HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}`;
  sock.write(one('/no-such-file') + call + `${head(port, 'Content-Length: 2\r\n\r\n{}')}`);
  const text = await got;
  sock.destroy();
  assert.deepEqual(text.match(/HTTP\/1\.1 \d{3}/g), ['HTTP/1.1 404', 'HTTP/1.1 200', 'HTTP/1.1 200']);
  // The two calls' envelopes, whole: the one without a session is refused, the other answered.
  assert.deepEqual(text.match(/\{"ok":(true|false)/g), ['{"ok":false', '{"ok":true']);
});

test('one address holds a bounded number of connections; the rest are closed at once', { timeout: 60000 }, async () => {
  const { port } = server;
  const many = await Promise.all(Array.from({ length: 80 }, () => open(port, { from: '127.0.0.3' })));
  // At most 64 stay open: wait until the others have been closed by the server.
  let closed = 0;
  await new Promise((res) => {
    for (const s of many) s.ended.then(() => { closed += 1; if (closed >= 16) res(); });
  });
  assert.equal((await answered(port)).json.ok, true);
  for (const s of many) s.destroy();
  // And once they are gone, the address is served again.
  await Promise.all(many.map((s) => s.ended));
  const again = await open(port, { from: '127.0.0.3' });
  const got = readAll(again, (t) => t.includes('"ok":true'));
  again.write(head(port, 'Content-Length: 2\r\n\r\n{}'));
  assert.match(await got, /^HTTP\/1\.1 200 /);
  again.destroy();
});

test('TLS hellos sent a byte at a time hold no worker of the lab server', { timeout: 90000 }, async () => {
  const { port } = lab;
  const tls = { ca: readFileSync(join(lab.dataDir, 'lab-server-cert.pem')) };
  // The start of a ClientHello record, a byte every 400 ms, on 24 connections.
  const hello = Buffer.from('16030100c4010000c00303' + '00'.repeat(180), 'hex').toString('latin1');
  const slow = await Promise.all(Array.from({ length: 24 }, () => open(port, { host: '127.0.0.2', from: '127.0.0.3' })));
  for (const s of slow) trickle(s, hello, 400);
  for (let i = 0; i < 10; i++) {
    const res = await answered(port, { address: '127.0.0.2', tls });
    assert.equal(res.json.ok, true);
  }
  for (const s of slow) s.destroy();
});

test('exports whose clients stop reading hold only their own lane: commands are answered meanwhile', { timeout: 120000 }, async () => {
  const { port } = server;
  const admin = await firstAdmin(port);
  const item = await admin.ok('create_item', { input: { code: 'EXP-1', name: 'صنف للتصدير الطويل', unit: 'علبة', min_stock: 0 } });
  // A log of some tens of megabytes as CSV: more than the sockets' buffers hold.
  sql(dbPath(server.dataDir), 'WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 300000) ' +
    'INSERT INTO movements (item_id, type, quantity, reason, date, created_by) ' +
    `SELECT ${item.id}, 'adjust', k, 'تسوية بعد جرد الرفوف الخلفية', '2026-03-01', 'موظف المختبر' FROM n`);
  // Eight downloads from four addresses, each read for its first piece and then left unread.
  const stuck = [];
  for (const from of ['127.0.0.4', '127.0.0.5', '127.0.0.6', '127.0.0.7']) {
    for (let i = 0; i < 2; i++) {
      const s = await open(port, { from });
      stuck.push(s);
      s.write(`GET /api/export/movements.csv HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nCookie: ${admin.cookie}\r\n\r\n`);
    }
  }
  // The first four are being written (the lane's workers), the others wait their turn.
  let started = 0;
  await new Promise((res) => {
    for (const s of stuck) {
      s.once('data', () => { s.pause(); started += 1; if (started === 4) res(); });
    }
  });
  for (let i = 0; i < 20; i++) assert.equal((await answered(port, { headers: { Cookie: admin.cookie } })).json.ok, true);
  assert.equal((await admin.ok('get_item', { id: item.id })).code, 'EXP-1');
  for (const s of stuck) s.destroy();
});

test('one address reads at most two large bodies at once, each held whole until it is in', { timeout: 60000 }, async () => {
  const { port } = server;
  const big = `POST /api/invoke/update_organization HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Type: application/json\r\nContent-Length: ${2 * 1024 * 1024}\r\n\r\n{"data":`;
  const slow = [];
  for (let i = 0; i < 2; i++) {
    const s = await open(port, { from: '127.0.0.8' });
    s.write(big);
    slow.push(s);
  }
  // The head of the third comes after the others' heads have been read.
  await answered(port);
  const third = await open(port, { from: '127.0.0.8' });
  const got = readAll(third);
  third.write(big);
  assert.match(await got, /^HTTP\/1\.1 503 /);
  // Another address is not counted with it.
  const other = await open(port, { from: '127.0.0.9' });
  const pending = readAll(other);
  other.write(big);
  other.end();
  assert.doesNotMatch(await pending, /^HTTP\/1\.1 503 /);
  for (const s of slow) s.destroy();
});
