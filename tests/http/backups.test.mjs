// The kept copies over HTTP: the daily copy at start, a restore through the
// server, an upload, the download refused to other pages of the same site, the
// data folder's modes, the root check and the version.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, chownSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { repoRoot, serverBinary, startServer, startExpectingFailure, stopAll, tempDir } from '../support/server.mjs';
import { Client, firstAdmin, request } from '../support/http.mjs';

let server;
let admin;
let dataDir;

// Resolves once `check` gives a truthy value, polling as a user watching a folder would.
async function until(check, what, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const mode = (p) => statSync(p).mode & 0o777;

before(async () => {
  dataDir = tempDir('qalvex-backups-');
  chmodSync(dataDir, 0o755);  // as an earlier version made it
  server = await startServer({ dataDir });
  admin = await firstAdmin(server.port);
});

after(async () => {
  stopAll();
  rmSync(dataDir, { recursive: true, force: true });
});

test('the version is the changelog\'s', () => {
  const top = readFileSync(join(repoRoot, 'data/debian/changelog'), 'utf8').split('\n')[0];
  const [, version] = /^qalvex \(([0-9.]+)-\d+\)/.exec(top);
  assert.equal(execFileSync(serverBinary(), ['--version'], { encoding: 'utf8' }), `qalvex-server ${version}\n`);
});

test('the data folder is owner-only, an existing one tightened with a note', async () => {
  assert.match(server.stderr(), /was readable by other accounts \(mode 0755\); now owner-only/);
  assert.equal(mode(dataDir), 0o700);
  assert.equal(mode(join(dataDir, 'vorkel.db')), 0o600);
  // The first copy is taken at start, since none existed.
  const folder = join(dataDir, 'backups');
  const first = await until(() => existsSync(folder) && readdirSync(folder).find((n) => /^qalvex-.*\.db$/.test(n)), 'the first copy');
  assert.equal(mode(folder), 0o700);
  assert.equal(mode(join(folder, first)), 0o600);
  const status = await admin.ok('get_backup_status');
  assert.equal(status.warning, null);
  assert.equal(status.folder, folder);
});

test('the download is refused to another page of the same site', async () => {
  const get = (headers) => request(server.port, { method: 'GET', path: '/api/backup', headers: { Cookie: admin.cookie, ...headers } });
  for (const headers of [
    { 'Sec-Fetch-Site': 'same-site' },
    { 'Sec-Fetch-Site': 'cross-site' },
    { Origin: 'http://127.0.0.1:1' },
  ]) {
    const res = await get(headers);
    assert.equal(res.status, 403, JSON.stringify(headers));
    assert.equal(res.json.error, 'الطلب مرفوض: مصدر الطلب ليس صفحة التطبيق');
  }
  const own = await get({ 'Sec-Fetch-Site': 'same-origin', Origin: `http://127.0.0.1:${server.port}` });
  assert.equal(own.status, 200);
  assert.equal(own.raw.subarray(0, 16).toString('latin1'), 'SQLite format 3\0');
  assert.equal(Number(own.headers['content-length']), own.raw.length);
});

test('the check before a download answers without the copy and refuses what the download refuses', async () => {
  const check = (headers) => request(server.port, { method: 'GET', path: '/api/backup?check=1', headers });
  const own = await check({ Cookie: admin.cookie, 'Sec-Fetch-Site': 'same-origin' });
  assert.equal(own.status, 204);
  assert.equal(own.raw.length, 0);
  for (const [headers, error] of [
    [{ Cookie: admin.cookie, 'Sec-Fetch-Site': 'same-site' }, 'الطلب مرفوض: مصدر الطلب ليس صفحة التطبيق'],
    [{ Cookie: admin.cookie, Origin: 'http://127.0.0.1:1' }, 'الطلب مرفوض: مصدر الطلب ليس صفحة التطبيق'],
    [{ 'Sec-Fetch-Site': 'same-origin' }, 'انتهت الجلسة، الرجاء تسجيل الدخول من جديد'],
  ]) {
    const res = await check(headers);
    assert.equal(res.status, 403, JSON.stringify(headers));
    assert.equal(res.json.error, error);
  }
});

test('a copy taken before a receipt is restored through the server; sessions end', async () => {
  const item = await admin.ok('create_item', { input: { code: 'R1', name: 'كاشف', unit: 'علبة', min_stock: 1 } });
  await admin.ok('receive_stock', { input: { item_id: item.id, quantity: 4, unit_cost: 1, received_date: '2026-03-01' } });
  const { name } = await admin.ok('take_backup_now', { actorRole: 'admin' });
  await admin.ok('receive_stock', { input: { item_id: item.id, quantity: 9, unit_cost: 1, received_date: '2026-03-02' } });

  const seen = await admin.ok('inspect_backup', { name, actorRole: 'admin' });
  assert.equal(seen.sound, true);
  assert.equal(seen.items, 1);
  assert.equal(seen.movements, 1);
  const { kept } = await admin.ok('restore_backup', { name, actorRole: 'admin' });
  assert.match(kept, /^qalvex-.*-before-restore\.db$/);
  const after = await admin.call('list_items', {});
  assert.equal(after.ok, false);
  assert.equal(after.error, 'انتهت الجلسة، الرجاء تسجيل الدخول من جديد');

  const again = new Client(server.port);
  await again.ok('login', { input: { username: 'مدير', password: 'secret12' } });
  const lots = await again.ok('list_item_batches', { itemId: item.id });
  assert.deepEqual(lots.map((l) => l.quantity), [4]);
  const copies = (await again.ok('list_backups', { actorRole: 'admin' })).copies;
  assert.ok(copies.some((c) => c.name === kept && c.kind === 'before-restore'));
  admin = again;
});

test('a copy from elsewhere is uploaded, checked and listed', async () => {
  const download = await request(server.port, { method: 'GET', path: '/api/backup', headers: { Cookie: admin.cookie } });
  assert.equal(download.status, 200);
  const upload = (body, cookie = admin.cookie) => request(server.port, {
    path: '/api/backup/upload', body, headers: { Cookie: cookie, 'Content-Type': 'application/octet-stream' },
  });
  const added = await upload(download.raw);
  assert.equal(added.status, 200, added.text);
  assert.match(added.json.result.name, /^qalvex-.*-uploaded\.db$/);
  const copies = (await admin.ok('list_backups', { actorRole: 'admin' })).copies;
  assert.ok(copies.some((c) => c.name === added.json.result.name && c.kind === 'uploaded'));

  const junk = await upload(Buffer.from('not a database at all'));
  assert.equal(junk.status, 400);
  assert.equal(junk.json.error, 'الملف ليس نسخة احتياطية من قاعدة بيانات البرنامج');
  const anonymous = await upload(download.raw, '');
  assert.equal(anonymous.status, 403);
});

test('root does not start on a data folder another account owns', { skip: process.getuid?.() !== 0 && 'needs root' }, async () => {
  const folder = tempDir('qalvex-owned-');
  try {
    chownSync(folder, 65534, 65534);
    const refused = await startExpectingFailure({ dataDir: folder });
    assert.ok(refused, 'root served a folder of another account');
    assert.match(refused.stderr, /belongs to the user .*sudo -u/);
    assert.equal(existsSync(join(folder, 'vorkel.db')), false);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
