// Shared helpers of the reliability tests: the real qalvex-server on a data
// folder of the test's choosing, a small HTTP client that keeps its session
// cookie, and direct reads of vorkel.db through the sqlite3 shell.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import http from 'node:http';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '..', '..');

export function serverBinary() {
  if (process.env.QALVEX_SERVER) return process.env.QALVEX_SERVER;
  for (const dir of ['build', 'build-rel', 'build-test']) {
    const p = join(repoRoot, dir, 'qalvex-server');
    if (existsSync(p)) return p;
  }
  throw new Error('qalvex-server not found: set QALVEX_SERVER');
}

export function tempDir(prefix = 'qalvex-rel-') {
  return mkdtempSync(join(tmpdir(), prefix));
}

const running = new Set();
// Kills every server still running; test files call it from an after() hook,
// so a failed test does not leave the run waiting on its server.
export function killAll() {
  for (const child of running) {
    try { child.kill('SIGKILL'); } catch { /* gone */ }
  }
}
process.on('exit', killAll);

// Starts qalvex-server on dataDir and resolves once it serves. Rejects with the
// server's standard error when it exits first (a fatal start-up failure).
export async function startServer(dataDir, { uid, gid, timeoutMs = 30000 } = {}) {
  const options = { stdio: ['ignore', 'pipe', 'pipe'] };
  if (uid !== undefined) Object.assign(options, { uid, gid });
  const child = spawn(serverBinary(), ['--port', '0', '--data-dir', dataDir], options);
  running.add(child);
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((res) => child.once('exit', (code, signal) => {
    running.delete(child);
    res({ code, signal, stderr });
  }));
  const port = await new Promise((res, rej) => {
    let out = '';
    const timer = setTimeout(() => rej(new Error(`qalvex-server did not start: ${stderr}`)), timeoutMs);
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/serving on http:\/\/127\.0\.0\.1:(\d+)\//);
      if (m) { clearTimeout(timer); res(Number(m[1])); }
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      const err = new Error(`qalvex-server exited (${code ?? signal}) before serving: ${stderr}`);
      err.exit = { code, signal, stderr: () => stderr };
      rej(err);
    });
  });
  return {
    port,
    child,
    exited,
    stderr: () => stderr,
    kill(signal = 'SIGKILL') {
      if (child.exitCode === null && child.signalCode === null) child.kill(signal);
      return exited;
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const t = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(t);
      }
    },
  };
}

// Runs a server that must fail at start; resolves with its exit status and standard error.
export async function startExpectingFailure(dataDir, opts) {
  try {
    const s = await startServer(dataDir, opts);
    await s.stop();
    return null;
  } catch (e) {
    if (!e.exit) throw e;
    return { code: e.exit.code, signal: e.exit.signal, stderr: e.exit.stderr() };
  }
}

// One connection per request unless a client asks for keep-alive (node's
// global agent keeps connections alive by default).
const oneShot = new http.Agent({ keepAlive: false });

// A raw request. Resolves with status, headers and body; rejects on a
// transport failure (the server went away). A kept-alive connection that the
// server closed just as it was reused is retried once on a new one: the
// request never reached the server.
export async function request(port, options = {}) {
  try {
    return await requestOnce(port, options);
  } catch (e) {
    if (!e.reusedSocket || e.code !== 'ECONNRESET') throw e;
    return requestOnce(port, options);
  }
}

function requestOnce(port, { method = 'POST', path, body, headers = {}, agent = oneShot } = {}) {
  return new Promise((res, rej) => {
    const req = http.request({
      host: '127.0.0.1', port, method, path, agent,
      headers: { Host: `127.0.0.1:${port}`, ...headers },
    }, (r) => {
      const chunks = [];
      r.on('data', (c) => chunks.push(c));
      r.on('end', () => {
        const raw = Buffer.concat(chunks);
        const text = raw.toString('utf8');
        let json;
        try { json = JSON.parse(text); } catch { json = undefined; }
        res({ status: r.statusCode, headers: r.headers, raw, text, json });
      });
      r.on('error', rej);
    });
    req.on('error', (e) => { e.reusedSocket = req.reusedSocket; rej(e); });
    if (body !== undefined) {
      const buf = Buffer.isBuffer(body) ? body : Buffer.from(body);
      req.setHeader('Content-Length', buf.length);
      req.end(buf);
    } else {
      req.end();
    }
  });
}

// A signed-in client: calls /api/invoke/<name> with its cookie.
export class Client {
  constructor(port, cookie = null, { keepAlive = false } = {}) {
    this.port = port;
    this.cookie = cookie;
    this.agent = keepAlive ? new http.Agent({ keepAlive: true, maxSockets: 1 }) : undefined;
  }

  // {ok, result} | {ok:false, error}; HTTP errors other than 200 reject, so a
  // server failure is never mistaken for a business refusal.
  async call(name, args = {}) {
    const headers = { 'Content-Type': 'application/json' };
    if (this.cookie) headers.Cookie = this.cookie;
    const res = await request(this.port, { path: `/api/invoke/${name}`, body: JSON.stringify(args), headers, agent: this.agent });
    if (res.status !== 200 || !res.json || typeof res.json.ok !== 'boolean') {
      const err = new Error(`${name}: HTTP ${res.status} ${res.text.slice(0, 300)}`);
      err.http = res;
      throw err;
    }
    const set = res.headers['set-cookie'];
    if (set && /^qalvex_session=[0-9a-f]+/.test(set[0])) this.cookie = set[0].split(';')[0];
    return res.json;
  }

  // The result of a call that must succeed.
  async ok(name, args = {}) {
    const r = await this.call(name, args);
    if (!r.ok) throw new Error(`${name} ${JSON.stringify(args).slice(0, 200)} failed: ${r.error}`);
    return r.result;
  }

  close() { if (this.agent) this.agent.destroy(); }
}

// Registers the first administrator on an empty database and returns its client.
export async function firstAdmin(port, name = 'مدير', password = 'secret1') {
  const c = new Client(port);
  await c.ok('register_employee', { input: { username: name, password } });
  if (!c.cookie) throw new Error('no session cookie after the first registration');
  return c;
}

export const dbPath = (dataDir) => join(dataDir, 'vorkel.db');

// Rows of one query through the sqlite3 shell, as objects.
export function sql(file, query) {
  const out = execFileSync('sqlite3', ['-cmd', '.timeout 10000', '-json', file, query], { encoding: 'utf8', maxBuffer: 256 * 1024 * 1024 });
  return out.trim() === '' ? [] : JSON.parse(out);
}

// The checks that every sound ledger passes, as columns of one SELECT: the
// file's integrity and foreign keys, and every batch holding exactly what its
// movements explain.
export const kLedgerColumns = `
      (SELECT group_concat(integrity_check, '; ') FROM pragma_integrity_check) AS integrity,
      (SELECT count(*) FROM pragma_foreign_key_check) AS fk_violations,
      (SELECT json_group_array(json_object('batch', b.id, 'quantity', b.quantity, 'explained',
                 (SELECT COALESCE(SUM(m.quantity), 0) FROM movements m WHERE m.batch_id = b.id)))
         FROM batches b
        WHERE abs(b.quantity - (SELECT COALESCE(SUM(m.quantity), 0) FROM movements m WHERE m.batch_id = b.id)) > 1e-6
      ) AS unexplained,
      (SELECT count(*) FROM batches WHERE quantity < -1e-9) AS negative`;

export function ledgerProblemsOf(row) {
  const problems = [];
  if (row.integrity !== 'ok') problems.push(`integrity_check: ${row.integrity}`);
  if (row.fk_violations !== 0) problems.push(`${row.fk_violations} foreign key violations`);
  const unexplained = JSON.parse(row.unexplained);
  if (unexplained.length) problems.push(`batches not explained by their movements: ${JSON.stringify(unexplained.slice(0, 5))}`);
  if (row.negative) problems.push(`${row.negative} batches below zero`);
  return problems;
}

export function ledgerProblems(file) {
  return ledgerProblemsOf(sql(file, `SELECT ${kLedgerColumns}`)[0]);
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A small deterministic generator, so a failing run can be repeated with its seed.
export function rng(seed) {
  let s = seed >>> 0 || 1;
  const next = () => {
    s ^= s << 13; s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5; s >>>= 0;
    return s / 4294967296;
  };
  return {
    next,
    int: (lo, hi) => lo + Math.floor(next() * (hi - lo + 1)),
    pick: (arr) => arr[Math.floor(next() * arr.length)],
  };
}

export function seedFromEnv() {
  const s = Number(process.env.QALVEX_SEED || Date.now() % 1000000007);
  console.log(`seed ${s} (repeat with QALVEX_SEED=${s})`);
  return s;
}

// Distinct expiry dates, so first-expiring-first order is never a tie.
export function expiryFor(n) {
  const d = new Date(Date.UTC(2027, 0, 1) + n * 86400000);
  return d.toISOString().slice(0, 10);
}
