// Ten workstations on one lab server, over HTTP as their pages call it:
//   node bench/workstations_http.mjs DATA_DIR [QALVEX_SERVER] [--seconds S] [--rounds R]
// DATA_DIR is a generated folder (e.g. /tmp/qalvex-bench/XL/pristine); the
// server runs on a copy of it. Each workstation has its own session and, as a
// browser tab, up to six kept-alive connections (half of them from 127.0.0.2,
// the others from 127.0.0.1: the server shares its workers by address), and sends its pages' calls
// together (the dashboard's three: its figures, the log's latest eight, the settings; the movements page's window beside the
// sections, a scroll of the log after keys, an item's page, an issue).
//   1. Idle: one workstation alone, R rounds: each short command's median time.
//   2. Busy: eight workstations doing the same with a pause of 100-300 ms
//      between pages, S/2 seconds on their own, then S seconds while a ninth
//      exports the whole log again and again (GET /api/export/movements.csv)
//      and a tenth takes backups (GET /api/backup). Each short command's
//      median and 95th percentile against the eight on their own (goal:
//      within 2x) and against one workstation alone.
//   3. While the eight write, one of them scrolls the log down after keys: no
//      row is shown twice or out of order, and every row of the range read is
//      shown (checked against the same range read again afterwards).
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { startServer, serverBinary, stopAll } from '../tests/support/server.mjs';
import { Client } from '../tests/support/http.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const positional = args.filter((a, i) => !a.startsWith('--') && !(i > 0 && args[i - 1].startsWith('--')));
const dataDir = positional[0];
if (!dataDir) {
  console.error('usage: node bench/workstations_http.mjs DATA_DIR [QALVEX_SERVER] [--seconds S] [--rounds R]');
  process.exit(2);
}
const binary = positional[1] ?? serverBinary();
const SECONDS = option('--seconds', 60);
const ROUNDS = option('--rounds', 15);
const ADMIN = { username: 'مدير المختبر', password: 'bench-1234' };

const ms = (start) => Number(process.hrtime.bigint() - start) / 1e6;
const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * q))];
const sleep = (t) => new Promise((r) => setTimeout(r, t));
const today = new Date().toISOString().slice(0, 10);
const kb = (pid, key) => Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${key}:\\s*(\\d+) kB`, 'm'))[1]);

// A workstation: its session, its connections, the times of its calls by name.
class Workstation {
  constructor(port, cookie, from) {
    this.client = new Client(port, cookie);
    this.client.agent = new http.Agent({ keepAlive: true, maxSockets: 6, localAddress: from });
    this.times = new Map();
  }
  async ok(label, name, callArgs) {
    const start = process.hrtime.bigint();
    const result = await this.client.ok(name, callArgs);
    const t = ms(start);
    if (!this.times.has(label)) this.times.set(label, []);
    this.times.get(label).push(t);
    return result;
  }
}

// One round of a workstation's pages; `stock` gives the item it issues from.
async function pages(w, stock, scroll) {
  // The dashboard: its figures, the latest eight, the settings.
  await Promise.all([
    w.ok('get_dashboard_stats', 'get_dashboard_stats', {}),
    w.ok('list_movements_window (latest 8)', 'list_movements_window', { limit: 8, offset: 0 }),
    w.ok('get_settings', 'get_settings', {}),
  ]);
  // The movements page: its first window beside the sections; then a scroll after its last row's key.
  const [first] = await Promise.all([
    w.ok('list_movements_window (first)', 'list_movements_window', { limit: 200 }),
    w.ok('list_sections', 'list_sections', { activeOnly: true }),
  ]);
  const key = scroll ?? first.rows.at(-1);
  await w.ok('list_movements_window (after a key)', 'list_movements_window', { limit: 200, afterKey: { date: key.date, id: key.id } });
  // The items page's first window, an item's page.
  await w.ok('list_items_window (first)', 'list_items_window', { limit: 200 });
  const item = stock();
  await Promise.all([
    w.ok('get_item', 'get_item', { id: item }),
    w.ok('list_item_batches', 'list_item_batches', { itemId: item }),
  ]);
  // An issue of a hundredth of a unit.
  await w.ok('consume_stock', 'consume_stock', { input: { item_id: item, quantity: 0.01, date: today, reference: 'قسم الكيمياء' } });
}

// Reads GET `path` whole again and again until stop(); the times of each.
function repeatGet(port, cookie, path, stop, times) {
  return (async () => {
    while (!stop()) {
      const start = process.hrtime.bigint();
      const status = await new Promise((resolve, reject) => {
        http.get({ host: '127.0.0.1', port, path, headers: { Host: `127.0.0.1:${port}`, Cookie: cookie } }, (res) => {
          res.on('data', () => {});
          res.on('end', () => resolve(res.statusCode));
        }).on('error', reject);
      });
      if (status !== 200) throw new Error(`${path} answered ${status}`);
      times.push(ms(start));
    }
  })();
}

try {
  const server = await startServer({ binary, copyFrom: dataDir, timeoutMs: 900000 });
  const { port } = server;
  const stations = [];
  for (let k = 0; k < 10; k++) {
    const c = new Client(port, null);
    await c.ok('login', { input: ADMIN });
    // Workstations are machines of their own: half come from a second loopback address.
    stations.push(new Workstation(port, c.cookie, k % 2 ? '127.0.0.2' : '127.0.0.1'));
  }
  // Items holding stock that can still be issued (from the lots answered with each item).
  const candidates = (await stations[0].client.ok('list_items_window', { limit: 200, offset: 0 })).rows
    .filter((it) => it.total_qty - it.expired_qty - (it.held_qty ?? 0) >= 50).map((it) => it.id);
  if (candidates.length === 0) throw new Error('no stocked item found');
  let turn = 0;
  const stock = () => candidates[turn++ % candidates.length];

  // 1. Idle: one workstation alone (one warm-up round first).
  await pages(stations[0], stock);
  stations[0].times.clear();
  for (let r = 0; r < ROUNDS; r++) await pages(stations[0], stock);
  const idle = new Map([...stations[0].times].map(([name, t]) => [name, quantile(t, 0.5)]));

  // 2. Busy: eight at work, first alone, then beside one exporting and one taking backups.
  const exportTimes = [];
  const backupTimes = [];
  const scrolled = [];
  async function busyPhase(seconds, long) {
    for (const w of stations) w.times.clear();
    const end = Date.now() + seconds * 1000;
    const stop = () => Date.now() > end;
    const tasks = [];
    if (long) {
      tasks.push(repeatGet(port, stations[8].client.cookie, '/api/export/movements.csv', stop, exportTimes));
      tasks.push(repeatGet(port, stations[9].client.cookie, '/api/backup', stop, backupTimes));
      // 3. The scroll beside the writers, on workstation 0's own connections.
      tasks.push((async () => {
        let answer = await stations[0].ok('scroll', 'list_movements_window', { limit: 200, offset: 0 });
        for (let k = 0; k < 40 && !stop(); k++) {
          scrolled.push(...answer.rows);
          const last = answer.rows.at(-1);
          await sleep(150);
          answer = await stations[0].ok('scroll', 'list_movements_window', { limit: 200, afterKey: { date: last.date, id: last.id } });
        }
        scrolled.push(...answer.rows);
      })());
    }
    for (const w of stations.slice(0, 8)) {
      tasks.push((async () => {
        while (!stop()) {
          await pages(w, stock);
          await sleep(100 + Math.random() * 200);
        }
      })());
    }
    await Promise.all(tasks);
    const times = new Map();
    for (const w of stations.slice(0, 8)) {
      for (const [name, t] of w.times) {
        if (name !== 'scroll') times.set(name, [...(times.get(name) ?? []), ...t]);
      }
    }
    return times;
  }
  const eight = await busyPhase(SECONDS / 2, false);
  const beforeLong = kb(server.child.pid, 'VmRSS');
  const busy = await busyPhase(SECONDS, true);

  console.log(`${stations.length} workstations; medians in ms: one workstation alone (${ROUNDS} rounds), eight at work ` +
              `(${SECONDS / 2} s), eight beside an export and a backup (${SECONDS} s)`);
  console.log('| command | alone | eight | eight + export + backup, median | p95 | calls | / alone | / eight | p95 / eight |');
  console.log('|---|---:|---:|---:|---:|---:|---:|---:|---:|');
  let missed = 0;
  for (const [name, base] of idle) {
    const t = busy.get(name) ?? [];
    const med = quantile(t, 0.5);
    const p95 = quantile(t, 0.95);
    const without = quantile(eight.get(name) ?? [], 0.5);
    if (med > 2 * without) missed += 1;
    console.log(`| ${name} | ${base.toFixed(2)} | ${without.toFixed(2)} | ${med.toFixed(2)} | ${p95.toFixed(2)} | ${t.length} | ` +
                `${(med / base).toFixed(2)} | ${(med / without).toFixed(2)} | ${(p95 / without).toFixed(2)} |`);
  }
  console.log(`exports of the whole log meanwhile: ${exportTimes.length} done, ` +
              `${exportTimes.map((t) => (t / 1000).toFixed(1)).join(', ')} s`);
  console.log(`backups meanwhile: ${backupTimes.length} done, ${backupTimes.map((t) => (t / 1000).toFixed(1)).join(', ')} s`);
  console.log(`server memory: ${(beforeLong / 1024).toFixed(0)} MB before the export and the backup, ` +
              `${(kb(server.child.pid, 'VmRSS') / 1024).toFixed(0)} MB after, peak ${(kb(server.child.pid, 'VmHWM') / 1024).toFixed(0)} MB`);
  console.log(`short commands whose median beside the export and the backup is over 2x that of the eight alone: ${missed}`);

  // The scroll: in order, each row once, none of its range missed.
  const seen = new Set();
  let repeated = 0;
  let disorder = 0;
  for (let k = 0; k < scrolled.length; k++) {
    if (seen.has(scrolled[k].id)) repeated += 1;
    seen.add(scrolled[k].id);
    if (k > 0) {
      const a = scrolled[k - 1];
      const b = scrolled[k];
      if (!(a.date > b.date || (a.date === b.date && a.id > b.id))) disorder += 1;
    }
  }
  // The same range read again now that the writers have stopped (they only add rows at today's date).
  const top = scrolled[0];
  const bottom = scrolled.at(-1);
  const again = [];
  let answer = await stations[0].client.ok('list_movements_window', { limit: 200, afterKey: { date: top.date, id: top.id + 1 } });
  while (answer.rows.length) {
    let done = false;
    for (const r of answer.rows) {
      if (r.date < bottom.date || (r.date === bottom.date && r.id < bottom.id)) { done = true; break; }
      again.push(r);
    }
    if (done) break;
    const last = answer.rows.at(-1);
    answer = await stations[0].client.ok('list_movements_window', { limit: 200, afterKey: { date: last.date, id: last.id } });
  }
  const missing = again.filter((r) => !seen.has(r.id) && (r.date < top.date || (r.date === top.date && r.id <= top.id)));
  console.log(`scroll beside the writers: ${scrolled.length} rows shown, ${repeated} shown twice, ${disorder} out of order, ` +
              `${missing.length} of the range's ${again.length} missed`);
  await server.stop();
} finally {
  stopAll();
}
