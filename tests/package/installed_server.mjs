// Drives an installed qalvex-server the way a laboratory would use it first:
// the interface page, the first administrator, a second sign-in, an item,
// two received batches and one issue, then a stop.
//
//   node installed_server.mjs [--reopen] COMMAND [ARGS...]
//
// With --reopen the data folder is the one a first run filled: the same
// account signs in and finds the item and its batches as that run left them.
//
// COMMAND is started as given (the package test passes the unit's ExecStart,
// run as the unit's user, with --host 127.0.0.1 --port 0 added). Every answer
// is printed; the exit status is 0 only when every check held.
import assert from 'node:assert/strict';
import { launchServer } from '../support/server.mjs';
import { request, Client } from '../support/http.mjs';

const argv = process.argv.slice(2);
const reopen = argv[0] === '--reopen';
const [command, ...args] = reopen ? argv.slice(1) : argv;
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
const server = launchServer({ command: [command, ...args], stopGraceMs: 10000 });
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

  if (reopen) {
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
