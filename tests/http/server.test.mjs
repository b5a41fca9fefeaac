// Drives the real qalvex-server over HTTP: first account, sign-in, the
// administrator rule, sessions, and the refusals that protect the API.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import http from 'node:http';
import { brotliDecompressSync } from 'node:zlib';

const binary = process.env.QALVEX_SERVER || 'build/qalvex-server';
let server, port, dataDir;

before(async () => {
  dataDir = mkdtempSync(join(tmpdir(), 'qalvex-http-'));
  server = spawn(binary, ['--port', '0', '--data-dir', dataDir], { stdio: ['ignore', 'pipe', 'inherit'] });
  port = await new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/serving on http:\/\/127\.0\.0\.1:(\d+)\//);
      if (m) resolve(Number(m[1]));
    });
    server.on('exit', (code) => reject(new Error(`server exited with ${code}`)));
  });
});

after(() => {
  server.kill('SIGTERM');
  rmSync(dataDir, { recursive: true, force: true });
});

// A raw request, so that Host and Origin can be set freely.
function request({ method = 'POST', path, body, headers = {} }) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path, headers: { Host: `127.0.0.1:${port}`, ...headers } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json = null;
        try { json = JSON.parse(text); } catch { /* not JSON */ }
        resolve({ status: res.statusCode, headers: res.headers, text, json, raw: Buffer.concat(chunks) });
      });
    });
    req.on('error', reject);
    if (body !== undefined) req.setHeader('Content-Length', Buffer.byteLength(body));
    if (body !== undefined) req.write(body);
    req.end();
  });
}

function invoke(name, args = {}, cookie) {
  const headers = { 'Content-Type': 'application/json' };
  if (cookie) headers.Cookie = cookie;
  return request({ path: `/api/invoke/${name}`, body: JSON.stringify(args), headers });
}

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
  const res = await invoke('register_employee', { input: { username: ' مدير ', password: 'secret1' }, role: 'employee' });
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
  assert.deepEqual(done.json.result, { currency: '$', expiry_warning_days: 30, expiry_danger_days: 7 });

  const out = await invoke('logout', {}, employee);
  assert.deepEqual(out.json, { ok: true, result: null });
  assert.match(out.headers['set-cookie'][0], /^qalvex_session=; Max-Age=0/);
  const after = await invoke('list_categories', {}, employee);
  assert.deepEqual(after.json, { ok: false, error: 'انتهت الجلسة، الرجاء تسجيل الدخول من جديد' });
});

test('a call without a session runs nothing; the open commands answer', async () => {
  const res = await invoke('update_organization', { data: { org_name: 'x' }, actorRole: 'admin' });
  assert.deepEqual(res.json, { ok: false, error: 'انتهت الجلسة، الرجاء تسجيل الدخول من جديد' });
  const org = await invoke('get_organization');
  assert.deepEqual(org.json, { ok: true, result: {} });
  const unknown = await invoke('no_such_command', {}, admin);
  assert.deepEqual(unknown.json, { ok: false, error: 'Command no_such_command not found' });
});

test('bodies that are not a JSON object are refused with 400', async () => {
  for (const body of ['[1,2]', '"x"', '{"input":', 'null']) {
    const res = await request({ path: '/api/invoke/login', body, headers: { 'Content-Type': 'application/json' } });
    assert.equal(res.status, 400, body);
    assert.equal(res.json.ok, false);
    assert.ok(res.json.error.length > 0);
  }
  const bad = Buffer.from([0x7b, 0x22, 0x61, 0x22, 0x3a, 0x22, 0xff, 0x22, 0x7d]); // {"a":"\xff"}
  const res = await new Promise((resolve) => {
    const req = http.request({ host: '127.0.0.1', port, method: 'POST', path: '/api/invoke/get_settings',
      headers: { Host: `127.0.0.1:${port}`, 'Content-Length': bad.length } }, (r) => {
      let t = ''; r.on('data', (c) => (t += c)); r.on('end', () => resolve({ status: r.statusCode, json: JSON.parse(t) }));
    });
    req.end(bad);
  });
  assert.equal(res.status, 400);
  assert.equal(res.json.ok, false);
  const empty = await request({ path: '/api/invoke/get_settings', body: '' });
  assert.equal(empty.json.ok, true, 'an empty body counts as {}');
});

test('a foreign Host (DNS rebinding) and a foreign Origin are refused', async () => {
  const rebound = await request({ path: '/api/invoke/get_settings', body: '{}', headers: { Host: `evil.example:${port}` } });
  assert.equal(rebound.status, 403);
  assert.equal(rebound.json.ok, false);
  const page = await request({ method: 'GET', path: '/', headers: { Host: 'evil.example' } });
  assert.equal(page.status, 403);

  const cross = await request({ path: '/api/invoke/get_settings', body: '{}', headers: { Origin: 'http://evil.example' } });
  assert.equal(cross.status, 403);
  assert.equal(cross.json.ok, false);
  const same = await request({ path: '/api/invoke/get_settings', body: '{}', headers: { Origin: `http://127.0.0.1:${port}` } });
  assert.equal(same.json.ok, true);
  const local = await request({ path: '/api/invoke/get_settings', body: '{}', headers: { Host: `localhost:${port}`, Origin: `http://localhost:${port}` } });
  assert.equal(local.json.ok, true);
});

test('a body over 32 MiB is refused with a clear message', async () => {
  const big = '{"x":"' + 'a'.repeat(33 * 1024 * 1024) + '"}';
  const res = await request({ path: '/api/invoke/get_settings', body: big });
  assert.equal(res.status, 413);
  assert.equal(res.json.ok, false);
  assert.match(res.json.error, /32/);

  // A form-encoded body meets the library's 8 KiB form limit first: the answer says what is wrong.
  const form = await request({
    path: '/api/invoke/get_settings', body: `x=${'a'.repeat(10000)}`,
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
  });
  assert.equal(form.status, 413);
  assert.equal(form.json.error, 'الطلب مرفوض: يجب أن يكون محتوى الطلب بصيغة JSON');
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

test('a backup that cannot be written is a server failure, not a refusal', async () => {
  // The temporary folder is a plain file, so the copy cannot be made.
  const dir = mkdtempSync(join(tmpdir(), 'qalvex-http-tmp-'));
  const notAFolder = join(dir, 'file');
  writeFileSync(notAFolder, 'x');
  const other = spawn(binary, ['--port', '0', '--data-dir', join(dir, 'data')], {
    stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, TMPDIR: notAFolder },
  });
  try {
    const base = await new Promise((resolve, reject) => {
      let out = '';
      other.stdout.on('data', (chunk) => {
        out += chunk;
        const m = out.match(/serving on (http:\/\/127\.0\.0\.1:\d+)\//);
        if (m) resolve(m[1]);
      });
      other.on('exit', (code) => reject(new Error(`server exited with ${code}`)));
    });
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
    other.kill('SIGTERM');
    rmSync(dir, { recursive: true, force: true });
  }
});
