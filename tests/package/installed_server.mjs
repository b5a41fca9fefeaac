// Drives an installed qalvex-server the way a laboratory would use it first:
// the interface page, the first administrator, a second sign-in, an item,
// two received batches and one issue, then a stop.
//
//   node installed_server.mjs [--reopen | --restore] COMMAND [ARGS...]
//   node installed_server.mjs [--reopen | --restore] --attach PORT
//
// With --reopen the data folder is the one a first run filled: the same
// account signs in and finds the item and its batches as that run left them.
// With --restore, on that folder: the ledger check, the backup download, a
// copy kept by the server, a receipt after it, and the restore of the copy
// through the server, which ends the sessions and gives back the stock of the
// moment of the copy. --attach talks to a server already running on
// 127.0.0.1:PORT (the service under systemd) instead of starting one.
//
// COMMAND is started as given (the package test passes the unit's ExecStart,
// run as the unit's user, with --host 127.0.0.1 --port 0 added). Every answer
// is printed; the exit status is 0 only when every check held.
import assert from 'node:assert/strict';
import { launchServer } from '../support/server.mjs';
import { request, Client } from '../support/http.mjs';

let argv = process.argv.slice(2);
const mode = ['--reopen', '--restore'].includes(argv[0]) ? argv[0].slice(2) : 'first';
if (mode !== 'first') argv = argv.slice(1);
const reopen = mode === 'reopen';
const attach = argv[0] === '--attach' ? Number(argv[1]) : null;
const [command, ...args] = attach ? ['attached'] : argv;
const username = 'مدير المعمل';
const password = 'lab-secret-1';
if (!command) {
  console.error('usage: installed_server.mjs COMMAND [ARGS...]');
  process.exit(2);
}

// 6 + 4 received, 5 issued first-expiring-first: the early batch (4) is used
// up and the late one gave 1.
async function checkStock(client, itemId) {
  const item = await client.ok('get_item', { id: itemId });
  assert.equal(item.total_qty, 5);
  const batches = await client.ok('list_item_batches', { itemId });
  const byLot = Object.fromEntries(batches.map((b) => [b.lot_number, b.quantity]));
  assert.equal(byLot.LATE, 5, `batches: ${JSON.stringify(byLot)}`);
  assert.equal(byLot.EARLY ?? 0, 0, `the early batch must be used up first: ${JSON.stringify(byLot)}`);
}

// SIGTERM is how systemd stops the service; it has 10 s before SIGKILL.
const server = attach
  ? { ready: Promise.resolve({ port: attach, url: `http://127.0.0.1:${attach}/` }), stderr: () => '', stop: async () => ({ code: 'left running' }) }
  : launchServer({ command: [command, ...args], stopGraceMs: 10000 });
let failed = false;
try {
  const { port, url } = await server.ready;
  console.log(`server: Qalvex serving on ${url}`);

  const page = await request(port, { method: 'GET', path: '/' });
  console.log(`GET / -> ${page.status} ${page.headers['content-type']}, ${page.text.length} characters`);
  assert.equal(page.status, 200);
  assert.match(page.headers['content-type'] ?? '', /^text\/html/);
  assert.match(page.text, /<html[^>]*dir="rtl"/i, 'the built-in interface page');

  // Nothing is answered before someone signs in.
  const anonymous = new Client(port, null, { log: 'anonymous' });
  const refused = await anonymous.call('list_items', {});
  assert.equal(refused.ok, false, 'list_items must be refused without a session');

  if (mode === 'restore') {
    const admin = new Client(port, null, { log: 'admin' });
    await admin.ok('login', { input: { username, password } });
    const [item] = await admin.ok('list_items', { search: 'PKG-1' });
    const ledger = await admin.ok('check_ledger', { actorRole: 'admin' });
    assert.equal(ledger.ok, true, `ledger: ${JSON.stringify(ledger.problems)}`);
    const download = await request(port, { method: 'GET', path: '/api/backup', headers: { Cookie: admin.cookie } });
    console.log(`GET /api/backup -> ${download.status}, ${download.raw.length} bytes`);
    assert.equal(download.status, 200);
    assert.equal(download.raw.subarray(0, 16).toString('latin1'), 'SQLite format 3\0');
    const { name } = await admin.ok('take_backup_now', { actorRole: 'admin' });
    await admin.ok('receive_stock', {
      input: { item_id: item.id, quantity: 7, unit_cost: 2, received_date: '2026-12-11', expiry_date: '2027-09-30', lot_number: 'EXTRA' },
    });
    const seen = await admin.ok('inspect_backup', { name, actorRole: 'admin' });
    assert.equal(seen.sound, true);
    const { kept } = await admin.ok('restore_backup', { name, actorRole: 'admin' });
    const ended = await admin.call('list_items', {});
    assert.equal(ended.ok, false, 'the restore ends every session');
    const again = new Client(port, null, { log: 'admin again' });
    await again.ok('login', { input: { username, password } });
    await checkStock(again, item.id);
    const batches = await again.ok('list_item_batches', { itemId: item.id });
    assert.ok(!batches.some((b) => b.lot_number === 'EXTRA'), 'the receipt after the copy is gone');
    const copies = (await again.ok('list_backups', { actorRole: 'admin' })).copies;
    assert.ok(copies.some((c) => c.name === kept && c.kind === 'before-restore'), 'the file before the restore is kept');
  } else if (reopen) {
    const clerk = new Client(port, null, { log: 'clerk' });
    await clerk.ok('login', { input: { username, password } });
    const found = await clerk.ok('list_items', { search: 'PKG-1' });
    assert.equal(found.length, 1, 'the item of the first run');
    await checkStock(clerk, found[0].id);
  } else {
    const admin = new Client(port, null, { log: 'admin' });
    const first = await admin.ok('register_employee', { input: { username, password } });
    assert.equal(first.role, 'admin');
    assert.ok(admin.cookie, 'the first account is signed in at once');

    // A second sign-in, with the password just set.
    const clerk = new Client(port, null, { log: 'clerk' });
    const wrong = await clerk.call('login', { input: { username, password: 'not-it' } });
    assert.equal(wrong.ok, false, 'a wrong password must be refused');
    const signedIn = await clerk.ok('login', { input: { username, password } });
    assert.equal(signedIn.id, first.id);
    assert.ok(clerk.cookie);

    const item = await clerk.ok('create_item', { input: { code: 'PKG-1', name: 'محلول ملحي', unit: 'عبوة', min_stock: 1 } });
    await clerk.ok('receive_stock', {
      input: { item_id: item.id, quantity: 6, unit_cost: 2, received_date: '2026-12-01', expiry_date: '2027-06-30', lot_number: 'LATE' },
    });
    await clerk.ok('receive_stock', {
      input: { item_id: item.id, quantity: 4, unit_cost: 2, received_date: '2026-12-02', expiry_date: '2027-01-31', lot_number: 'EARLY' },
    });
    await clerk.ok('consume_stock', { input: { item_id: item.id, quantity: 5, date: '2026-12-10', reference: 'package-test' } });
    await checkStock(clerk, item.id);
  }
} catch (e) {
  failed = true;
  console.error(`installed server: ${e.stack ?? e}`);
  if (server.stderr()) console.error(`server stderr:\n${server.stderr()}`);
}

const { code, signal } = await server.stop();
console.log(`server stopped: ${code ?? signal}`);
process.exit(failed ? 1 : 0);
