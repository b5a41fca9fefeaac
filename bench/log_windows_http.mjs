// The long log over HTTP: windows, the streamed export, and a dashboard while
// another client reads the whole log.
//   node bench/log_windows_http.mjs DATA_DIR [QALVEX_SERVER] [--rounds R]
// DATA_DIR is a generated folder (e.g. /dev/shm/qalvex-bench/L/pristine); the
// server runs on a copy of its vorkel.db (opened once first, so a file of an
// older schema is migrated before anything is timed). Prints, each the best or
// the median of R rounds:
//   - list_movements_window: the first window (200 rows), one at the middle, one
//     at the end and one read after a key, client-side time per call and the
//     server's own time for it (its Server-Timing header);
//   - the export GET /api/export/movements.csv: time to the first byte, the
//     whole file, its size, and the server's resident memory above idle at its peak;
//   - get_dashboard_stats on an idle server, then while a second client reads the
//     whole log (list_movements, null limit) again and again.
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
  console.error('usage: node bench/log_windows_http.mjs DATA_DIR [QALVEX_SERVER] [--rounds R]');
  process.exit(2);
}
const binary = positional[1] ?? serverBinary();
const ROUNDS = option('--rounds', 5);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (start) => Number(process.hrtime.bigint() - start) / 1e6;
const kb = (pid, key) => Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${key}:\\s*(\\d+) kB`, 'm'))[1]);

async function timed(client, name, callArgs, rounds = ROUNDS) {
  const times = [];
  const server = [];
  let result;
  for (let r = 0; r < rounds; r++) {
    const start = process.hrtime.bigint();
    result = await client.ok(name, callArgs);
    times.push(ms(start));
    server.push(client.serverTime);
  }
  return { best: Math.min(...times), median: median(times), serverBest: Math.min(...server), serverMedian: median(server), result };
}

// The export, read as fast as the client can: first byte, whole file, bytes.
function download(port, cookie) {
  return new Promise((resolve, reject) => {
    const start = process.hrtime.bigint();
    let first = null;
    let bytes = 0;
    http.get({ host: '127.0.0.1', port, path: '/api/export/movements.csv', headers: { Host: `127.0.0.1:${port}`, Cookie: cookie } },
      (res) => {
        res.on('data', (c) => {
          if (first === null) first = ms(start);
          bytes += c.length;
        });
        res.on('end', () => resolve({ status: res.statusCode, first, total: ms(start), bytes }));
      }).on('error', reject);
  });
}

try {
  const server = await startServer({ binary, copyFrom: dataDir, timeoutMs: 600000 });
  const pid = server.child.pid;
  const client = new Client(server.port, null, { keepAlive: true });
  await client.ok('login', { input: { username: 'مدير المختبر', password: 'bench-1234' } });
  const other = new Client(server.port, client.cookie, { keepAlive: true });

  // Windows.
  const first = await timed(client, 'list_movements_window', { limit: 200 });
  const total = first.result.total;
  const middle = await timed(client, 'list_movements_window', { offset: Math.floor(total / 2), limit: 200 });
  const end = await timed(client, 'list_movements_window', { offset: total - 200, limit: 200 });
  const key = middle.result.rows[199];
  const after = await timed(client, 'list_movements_window', { afterKey: { date: key.date, id: key.id }, limit: 200 });
  console.log(`log of ${total} movements`);
  for (const [name, t] of [['first', first], ['middle', middle], ['end', end], ['after key', after]]) {
    console.log(`  window ${name.padEnd(9)} best ${t.best.toFixed(2)} ms, median ${t.median.toFixed(2)} ms; ` +
                `in the server best ${t.serverBest.toFixed(2)} ms, median ${t.serverMedian.toFixed(2)} ms`);
  }

  // The export, with the server's memory from idle to its peak.
  const exports = [];
  let peakAbove = 0;
  for (let r = 0; r < Math.min(ROUNDS, 3); r++) {
    global.gc?.();
    await new Promise((res) => setTimeout(res, 200));
    const idle = kb(pid, 'VmRSS');
    await import('node:fs').then((fs) => fs.writeFileSync(`/proc/${pid}/clear_refs`, '5'));
    const d = await download(server.port, client.cookie);
    if (d.status !== 200) throw new Error(`export answered ${d.status}`);
    peakAbove = Math.max(peakAbove, kb(pid, 'VmHWM') - idle);
    exports.push(d);
  }
  const bestExport = exports.reduce((a, b) => (b.total < a.total ? b : a));
  console.log(`  export    first byte ${median(exports.map((e) => e.first)).toFixed(1)} ms (median), whole ` +
              `${(bestExport.total / 1000).toFixed(2)} s best, ${(bestExport.bytes / 1048576).toFixed(1)} MB, ` +
              `server memory above idle at its peak ${(peakAbove / 1024).toFixed(1)} MB`);

  // The dashboard, idle and while another client reads the whole log.
  await timed(client, 'get_dashboard_stats', {}, 3);
  const idleDash = await timed(client, 'get_dashboard_stats', {}, Math.max(ROUNDS, 10));
  let reading = true;
  let wholeReads = 0;
  const load = (async () => {
    while (reading) {
      await other.ok('list_movements', {});
      wholeReads += 1;
    }
  })();
  await new Promise((res) => setTimeout(res, 300));
  const busyTimes = [];
  for (let r = 0; r < Math.max(ROUNDS, 10); r++) {
    const start = process.hrtime.bigint();
    await client.ok('get_dashboard_stats', {});
    busyTimes.push(ms(start));
    await new Promise((res) => setTimeout(res, 50));
  }
  reading = false;
  await load;
  console.log(`  dashboard idle median ${idleDash.median.toFixed(2)} ms; while the whole log is read ` +
              `median ${median(busyTimes).toFixed(2)} ms, worst ${Math.max(...busyTimes).toFixed(2)} ms ` +
              `(${wholeReads} whole-log reads meanwhile), ratio ${(median(busyTimes) / idleDash.median).toFixed(2)}`);
  await server.stop();
} finally {
  stopAll();
}
