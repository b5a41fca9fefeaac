// The reorder figures on a generated laboratory, through browser mode: the
// reorder list, one item's figures and the bell's notifications (which now
// carry what to order soon and what will expire unused), each timed by the
// server's own Server-Timing (best of the runs), beside the floor of the one
// statement every one of them reads whole: the window's movements grouped by
// item and day (sqlite3, best of the runs, on the same copy). The generated
// history ends on a fixed day; the copy's dates are moved on so that it ends
// yesterday, as the server's clock reads the window back from today.
//   node bench/reorder_http.mjs <qalvex-server> <generated data folder> [runs]
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startServer } from '../tests/support/server.mjs';
import { Client } from '../tests/support/http.mjs';

const [binary, dataDir, runsText = '5'] = process.argv.slice(2);
if (!binary || !dataDir) {
  console.error('usage: node bench/reorder_http.mjs <qalvex-server> <data folder> [runs]');
  process.exit(2);
}
const runs = Number(runsText);
const ADMIN_NAME = 'مدير المختبر';
const ADMIN_PASSWORD = 'bench-1234';

const moved = mkdtempSync(join(dataDir, '..', 'reorder-'));
copyFileSync(join(dataDir, 'vorkel.db'), join(moved, 'vorkel.db'));
const last = execFileSync('sqlite3', [join(moved, 'vorkel.db'), 'SELECT MAX(date) FROM movements;'], { encoding: 'utf8' }).trim();
const shift = Math.round((Date.parse(new Date().toISOString().slice(0, 10)) - Date.parse(last)) / 86400000) - 1;
const by = `'${shift >= 0 ? '+' : ''}${shift} days'`;
execFileSync('sqlite3', [join(moved, 'vorkel.db'), `BEGIN; UPDATE movements SET date = date(date, ${by});
  UPDATE batches SET received_date = date(received_date, ${by}), expiry_date = date(expiry_date, ${by}),
    opened_at = date(opened_at, ${by}); COMMIT;`]);
const server = await startServer({ binary, copyFrom: moved });
try {
  const client = new Client(server.port);
  await client.ok('login', { input: { username: ADMIN_NAME, password: ADMIN_PASSWORD } });
  const best = async (name, args) => {
    let least = Infinity;
    let rows = 0;
    for (let i = 0; i < runs; i += 1) {
      const started = performance.now();
      const result = await client.ok(name, args);
      const wall = performance.now() - started;
      least = Math.min(least, client.serverTime ?? wall);
      rows = Array.isArray(result) ? result.length : Object.keys(result).length;
    }
    return { least, rows };
  };
  const list = await best('list_reorder', {});
  const wide = await best('list_reorder', { withinDays: 60 });
  const items = await client.ok('list_items', {});
  const busy = items[Math.floor(items.length / 2)].id;
  const one = await best('get_item_reorder', { itemId: busy });
  const bell = await best('get_notifications', {});

  // The floor: the one statement of the window's days, on the server's copy.
  const db = `${server.dataDir}/vorkel.db`;
  const today = new Date().toISOString().slice(0, 10);
  const from = new Date(Date.now() - 90 * 86400000).toISOString().slice(0, 10);
  // Every grouped row stepped and summed, so none is skipped, without printing them.
  const floorSql = 'SELECT COUNT(*), TOTAL(n) FROM (SELECT item_id, date, TOTAL(quantity) AS n, '
    + 'TOTAL(CASE WHEN type = \'out\' THEN -quantity END), MAX(quantity > 0) FROM movements '
    + `WHERE date >= '${from}' GROUP BY item_id, date ORDER BY item_id, date);`;
  let floor = Infinity;
  for (let i = 0; i < runs; i += 1) {
    const out = execFileSync('sqlite3', [db], { input: `.timer on\n${floorSql}\n`, encoding: 'utf8' });
    const m = /Run Time: real ([0-9.]+)/.exec(out);
    if (m) floor = Math.min(floor, Number(m[1]) * 1000);
  }
  const line = (label, r) => console.log(`${label.padEnd(34)} ${r.least.toFixed(1).padStart(8)} ms  (${r.rows} rows)`);
  console.log(`today ${today}, window from ${from}, best of ${runs}`);
  line('list_reorder (14 days)', list);
  line('list_reorder (60 days)', wide);
  line('get_item_reorder', one);
  line('get_notifications', bell);
  console.log(`${'floor: the window grouped by day'.padEnd(34)} ${floor.toFixed(1).padStart(8)} ms`);
  console.log(`list_reorder / floor: ${(list.least / floor).toFixed(2)}`);
} finally {
  await server.stop();
  rmSync(moved, { recursive: true, force: true });
}
