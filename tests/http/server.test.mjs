// Drives the real qalvex-server over HTTP: first account, sign-in, the
// administrator rule, sessions, the built-in interface files, backups and large
// answers. The refusals that protect the API are in surface.test.mjs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { connect } from 'node:net';
import { once } from 'node:events';
import { brotliDecompressSync } from 'node:zlib';
import { startServer, stopAll, tempDir } from '../support/server.mjs';
import { request as requestAt, invoke as invokeAt } from '../support/http.mjs';

let server;

before(async () => {
  server = await startServer();
});

after(async () => {
  await server?.stop();
  stopAll();
});

const request = (options) => requestAt(server.port, options);
const invoke = (name, args = {}, cookie = null) => invokeAt(server.port, name, args, cookie);

function sessionCookie(res) {
  const set = res.headers['set-cookie'];
  assert.ok(set, 'a session cookie is set');
  const value = set[0];
  assert.match(value, /^qalvex_session=[0-9a-f]{64}; HttpOnly; SameSite=Strict; Path=\/$/);
  return value.split(';')[0];
}

let admin;

test('first account becomes the administrator and is signed in', async () => {
  const empty = await invoke('list_employees');
  assert.deepEqual(empty.json, { ok: true, result: [] });
  const res = await invoke('register_employee', { input: { username: ' مدير ', password: 'secret12' }, role: 'employee' });
  assert.equal(res.status, 200);
  assert.equal(res.json.ok, true);
  assert.equal(res.json.result.name, 'مدير');
  assert.equal(res.json.result.role, 'admin');
  assert.deepEqual(Object.keys(res.json.result), ['id', 'name', 'role', 'created_at']);
  assert.ok(!res.text.includes(sessionCookie(res).split('=')[1]), 'the token never appears in the result');
  admin = sessionCookie(res);
});

test('sign-in, an administrator act, and an employee refused', async () => {
  const made = await invoke('register_employee', { input: { username: 'سارة', password: 'pass1234' }, actorRole: 'admin' }, admin);
  assert.equal(made.json.result.role, 'employee');
  assert.equal(made.headers['set-cookie'], undefined, 'registering someone else opens no session');

  const wrong = await invoke('login', { input: { username: 'سارة', password: 'nope' } });
  assert.deepEqual(wrong.json, { ok: false, error: 'اسم المستخدم أو كلمة المرور غير صحيحة' });
  const login = await invoke('login', { input: { username: 'سارة', password: 'pass1234' } });
  assert.equal(login.json.result.name, 'سارة');
  const employee = sessionCookie(login);

  const settings = { currency: '$', expiryWarningDays: 30, expiryDangerDays: 7, actorRole: 'admin' };
  const refused = await invoke('update_settings', settings, employee);
  assert.deepEqual(refused.json, { ok: false, error: 'هذا الإجراء يتطلب صلاحية مدير' });
  const done = await invoke('update_settings', settings, admin);
  assert.deepEqual(done.json.result, { currency: '$', expiry_warning_days: 30, expiry_danger_days: 7, demo: false });

  const out = await invoke('logout', {}, employee);
  assert.deepEqual(out.json, { ok: true, result: null });
  assert.match(out.headers['set-cookie'][0], /^qalvex_session=; Max-Age=0/);
  const after = await invoke('list_categories', {}, employee);
  assert.deepEqual(after.json, { ok: false, error: 'انتهت الجلسة، الرجاء تسجيل الدخول من جديد' });
});

test('the interface files are served from the built-in table', async () => {
  const root = await request({ method: 'GET', path: '/' });
  assert.equal(root.status, 200);
  assert.match(root.headers['content-type'], /^text\/html/);
  const index = await request({ method: 'GET', path: '/index.html' });
  assert.equal(index.text, root.text);
  const missing = await request({ method: 'GET', path: '/nope.js' });
  assert.equal(missing.status, 404);
});

test('interface files go out in their stored Brotli form; answers are never compressed', async () => {
  const plain = await request({ method: 'GET', path: '/js/ui.js' });
  assert.equal(plain.headers['content-encoding'], undefined);
  const br = await request({ method: 'GET', path: '/js/ui.js', headers: { 'Accept-Encoding': 'gzip, deflate, br' } });
  assert.equal(br.status, 200);
  assert.equal(br.headers['content-encoding'], 'br');
  assert.match(br.headers['content-type'], /^text\/javascript/);
  assert.ok(br.raw.length < plain.raw.length);
  assert.deepEqual(brotliDecompressSync(br.raw), plain.raw);

  // A browser asks for br on every request; a command's answer is sent as it is.
  const answer = await request({
    path: '/api/invoke/get_settings', body: '{}',
    headers: { 'Content-Type': 'application/json', 'Accept-Encoding': 'gzip, deflate, br' },
  });
  assert.equal(answer.headers['content-encoding'], undefined);
  assert.equal(answer.headers['content-type'], 'application/json; charset=utf-8');
  assert.equal(answer.json.ok, true);
});

// Each range of a Range header is written out in full: thousands of "0-"
// ranges in one head would make an answer thousands of times the file.
test('a Range of many ranges is answered with the file once; a single range keeps its part', async () => {
  const path = '/vendor/uPlot.esm.js';
  const whole = await request({ method: 'GET', path });
  assert.equal(whole.status, 200);
  const many = await request({ method: 'GET', path, headers: { Range: `bytes=${Array(2000).fill('0-').join(',')}` } });
  assert.equal(many.status, 200);
  assert.equal(many.headers['content-range'], undefined);
  assert.deepEqual(many.raw, whole.raw);
  const two = await request({ method: 'GET', path, headers: { Range: 'bytes=0-9,20-29' } });
  assert.equal(two.status, 200);
  assert.equal(two.raw.length, whole.raw.length);
  const one = await request({ method: 'GET', path, headers: { Range: 'bytes=10-19' } });
  assert.equal(one.status, 206);
  assert.deepEqual(one.raw, whole.raw.subarray(10, 20));
});

test('the backup download is for an administrator session only', async () => {
  const none = await request({ method: 'GET', path: '/api/backup' });
  assert.notEqual(none.status, 200);
  const login = await invoke('login', { input: { username: 'سارة', password: 'pass1234' } });
  const employee = sessionCookie(login);
  const refused = await request({ method: 'GET', path: '/api/backup', headers: { Cookie: employee } });
  assert.notEqual(refused.status, 200);
  const ok = await request({ method: 'GET', path: '/api/backup', headers: { Cookie: admin } });
  assert.equal(ok.status, 200);
  assert.match(ok.headers['content-disposition'], /attachment; filename="qalvex-backup-\d{4}-\d{2}-\d{2}\.db"/);
  assert.equal(ok.raw.subarray(0, 16).toString('latin1'), 'SQLite format 3\0');
});

test('a large answer arrives whole and parses', async () => {
  const logo = 'data:image/png;base64,' + 'QUJD'.repeat(600000); // 2.4 MB
  const saved = await invoke('update_organization', { data: { org_name: 'مختبر', logo }, actorRole: 'admin' }, admin);
  assert.equal(saved.json.ok, true);
  const res = await invoke('get_organization', {}, admin);
  assert.equal(res.status, 200);
  assert.equal(Number(res.headers['content-length']), Buffer.byteLength(res.text));
  assert.deepEqual(res.json, { ok: true, result: { logo, org_name: 'مختبر' } });
});

test('every command answer carries the server\'s own time for it', async () => {
  for (const res of [await invoke('get_settings', {}, admin), await invoke('no_such_command', {}, admin),
    await invoke('login', { input: { username: 'مدير', password: 'wrong' } })]) {
    assert.equal(res.status, 200);
    const timing = /^app;dur=(\d+\.\d{3})$/.exec(res.headers['server-timing'] ?? '');
    assert.ok(timing, `Server-Timing: ${res.headers['server-timing']}`);
    assert.ok(Number(timing[1]) >= 0);
  }
});

test('a backup that cannot be written is a server failure, not a refusal', async () => {
  // The temporary folder is a plain file, so the copy cannot be made.
  const dir = tempDir('qalvex-http-tmp-');
  const notAFolder = join(dir, 'file');
  writeFileSync(notAFolder, 'x');
  const other = await startServer({ dataDir: join(dir, 'data'), env: { TMPDIR: notAFolder } });
  try {
    const base = other.url.slice(0, -1);
    const first = await fetch(`${base}/api/invoke/register_employee`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ input: { username: 'مدير', password: 'pass1234' }, role: null, actorRole: null }),
    });
    assert.equal((await first.json()).ok, true);
    const cookie = first.headers.get('set-cookie').split(';')[0];
    const res = await fetch(`${base}/api/backup`, { headers: { Cookie: cookie } });
    assert.equal(res.status, 500);
    const body = await res.json();
    assert.equal(body.ok, false);
    assert.ok(body.error.length > 0);
    const refused = await fetch(`${base}/api/backup`);
    assert.equal(refused.status, 403);
  } finally {
    await other.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

// One request on an open connection, kept open after it; resolves with the status line
// once the whole answer has come.
function getOn(socket, path) {
  return new Promise((resolve, reject) => {
    let buf = Buffer.alloc(0);
    const onData = (d) => {
      buf = Buffer.concat([buf, d]);
      const end = buf.indexOf('\r\n\r\n');
      if (end < 0) return;
      const head = buf.subarray(0, end).toString();
      const length = Number(/^content-length:\s*(\d+)/im.exec(head)?.[1] ?? 0);
      if (buf.length - end - 4 < length) return;
      socket.off('data', onData);
      socket.off('error', reject);
      resolve(head.split('\r\n')[0]);
    };
    socket.on('data', onData);
    socket.once('error', reject);
    socket.write(`GET ${path} HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nConnection: keep-alive\r\n\r\n`);
  });
}

test('connections left open between requests keep no other client waiting', async () => {
  // A browser keeps up to six connections open between its requests; four browsers' worth.
  const idle = [];
  let dropped = 0;
  try {
    for (let i = 0; i < 24; i++) {
      const socket = connect(server.port, '127.0.0.1');
      idle.push(socket);
      socket.on('close', () => { dropped += 1; });
      await once(socket, 'connect');
      assert.equal(await getOn(socket, '/app.css'), 'HTTP/1.1 200 OK');
    }
    const res = await request({ method: 'GET', path: '/app.css' });
    assert.equal(res.status, 200);
    // Answered while every idle connection was still open: no client waited for the
    // server to drop another's idle connection before it was served.
    assert.equal(dropped, 0);
  } finally {
    for (const socket of idle) socket.destroy();
  }
});
