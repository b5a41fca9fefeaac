// What HTTPS costs a lab server's small commands, and what one sign-in costs.
//   node bench/https_overhead.mjs [QALVEX_SERVER] [--commands N] [--rounds R]
// Two servers on fresh folders: plain HTTP on 127.0.0.1 and HTTPS on 127.0.0.2
// (its generated certificate trusted alone). One signed-in client per server,
// keep-alive, sends N get_settings calls one after another; the rounds take turns
// between the servers and each keeps its best. The sign-in is `login` with the
// default PBKDF2 iterations (600,000), timed on a warm connection, median of the rounds.
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, serverBinary, tempDir, stopAll } from '../tests/support/server.mjs';
import { Client, firstAdmin } from '../tests/support/http.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const binary = args[0] && !args[0].startsWith('--') ? args[0] : serverBinary();
const COMMANDS = option('--commands', 2000);
const ROUNDS = option('--rounds', 5);

async function setUp(lab) {
  const dataDir = tempDir('qalvex-bench-tls-');
  // The program's own 600,000 iterations: the sign-in is timed as a laboratory pays it.
  const server = await startServer({
    binary, dataDir, passwordIterations: null, ...(lab ? { listen: '127.0.0.2:0', https: true } : {}),
  });
  const via = lab ? { address: '127.0.0.2', tls: { ca: readFileSync(join(dataDir, 'lab-server-cert.pem')) } } : {};
  await (await firstAdmin(server.port, 'مدير', 'secret12', via)).close();
  const client = new Client(server.port, null, { keepAlive: true, ...via });
  await client.ok('login', { input: { username: 'مدير', password: 'secret12' } });
  for (let i = 0; i < 200; i++) await client.ok('get_settings');
  return { server, client, dataDir, best: Infinity, logins: [] };
}

async function timeCommands(side) {
  const start = process.hrtime.bigint();
  for (let i = 0; i < COMMANDS; i++) await side.client.ok('get_settings');
  const us = Number(process.hrtime.bigint() - start) / 1000 / COMMANDS;
  side.best = Math.min(side.best, us);
}

async function timeLogin(side) {
  const start = process.hrtime.bigint();
  await side.client.ok('login', { input: { username: 'مدير', password: 'secret12' } });
  side.logins.push(Number(process.hrtime.bigint() - start) / 1e6);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

try {
  const plain = await setUp(false);
  const tls = await setUp(true);
  for (let r = 0; r < ROUNDS; r++) {
    for (const side of r % 2 ? [tls, plain] : [plain, tls]) {
      await timeCommands(side);
      await timeLogin(side);
    }
  }
  console.log(`server: ${binary}`);
  console.log(`get_settings, keep-alive, ${COMMANDS} calls x ${ROUNDS} rounds (best round):`);
  console.log(`  HTTP  127.0.0.1  ${plain.best.toFixed(1)} us per command`);
  console.log(`  HTTPS 127.0.0.2  ${tls.best.toFixed(1)} us per command  (${(tls.best / plain.best).toFixed(2)}x)`);
  console.log(`sign-in (login, 600,000 PBKDF2 iterations), median of ${ROUNDS}:`);
  console.log(`  HTTP ${median(plain.logins).toFixed(0)} ms, HTTPS ${median(tls.logins).toFixed(0)} ms`);
  for (const side of [plain, tls]) {
    side.client.close();
    await side.server.stop();
    rmSync(side.dataDir, { recursive: true, force: true });
  }
} finally {
  stopAll();
}
