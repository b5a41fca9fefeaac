// The one way the JavaScript suites, the benchmark and the package test start
// qalvex-server: on 127.0.0.1 (or the loopback address:port of `listen`, over
// HTTPS when asked), a free port, a data folder of the caller's choosing or a
// fresh temporary one, ready once it prints the address it serves on. Every server started here is killed when the process exits; test
// files also call stopAll() from an after() hook, so a failed test never
// leaves the run waiting on a server.
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

// QALVEX_SERVER (ctest sets it), else the first build folder that holds one.
export function serverBinary() {
  if (process.env.QALVEX_SERVER) return process.env.QALVEX_SERVER;
  for (const dir of ['build', 'build-rel', 'build-test']) {
    const p = join(repoRoot, dir, 'qalvex-server');
    if (existsSync(p)) return p;
  }
  throw new Error('qalvex-server not found: set QALVEX_SERVER or build it in build/');
}

export function tempDir(prefix = 'qalvex-test-') {
  return mkdtempSync(join(process.env.TMPDIR || tmpdir(), prefix));
}

const running = new Set();

// Kills every server still running.
export function stopAll() {
  for (const child of running) {
    try { child.kill('SIGKILL'); } catch { /* already gone */ }
  }
}
process.on('exit', stopAll);

const kServing = /^Qalvex serving on ((https?):\/\/(\[[0-9a-f:]+\]|[0-9.]+|localhost):(\d+)\/)$/m;
const kFingerprint = /^Certificate SHA-256 fingerprint: ([0-9A-F:]{95})$/m;

// Starts a server and returns at once; `ready` resolves when it serves and
// rejects, with the server's standard error in `err.exit`, if it exits first.
//   dataDir      serve this folder and leave it in place (a second server may share it)
//   copyFrom     serve a fresh temporary copy of this folder's vorkel.db
//   (neither)    serve a fresh empty temporary folder; stop() removes a temporary folder
//   binary       the qalvex-server to run (default: serverBinary())
//   command      run this argv instead of <binary> --port 0 --data-dir DIR
//   listen       ADDRESS:PORT for --listen in place of --port 0 (loopback addresses only)
//   https        add --https (HTTPS on a loopback address)
//   cert, key    the --cert and --key files
//   names        host names, each given with --name
//   args         further arguments, after the others
//   setupCode    add --require-setup-code (an empty folder's first account needs the printed code)
//   passwordIterations  --password-iterations (default 1000: the suites create
//                throwaway accounts by the hundred; null keeps the program's own)
//   env          extra environment variables
//   uid, gid     run as this user (root ignores file modes, the fault tests need them)
//   timeoutMs    how long to wait for the address
//   stopGraceMs  how long stop() waits after SIGTERM before SIGKILL
export function launchServer({
  dataDir, copyFrom, binary, command, listen, https, cert, key, names = [], args: extraArgs = [], env, uid, gid, setupCode,
  passwordIterations = 1000, timeoutMs = 30000, stopGraceMs = 5000,
} = {}) {
  let owned = null;
  if (!command && !dataDir) {
    owned = tempDir('qalvex-');
    if (copyFrom) copyFileSync(join(copyFrom, 'vorkel.db'), join(owned, 'vorkel.db'));
  }
  const folder = dataDir ?? owned;
  const [file, ...args] = command ?? [
    binary ?? serverBinary(), ...(listen ? ['--listen', listen] : ['--port', '0']), '--data-dir', folder,
    ...(https ? ['--https'] : []), ...(setupCode ? ['--require-setup-code'] : []), ...(cert ? ['--cert', cert] : []), ...(key ? ['--key', key] : []),
    ...names.flatMap((n) => ['--name', n]),
    ...(passwordIterations ? ['--password-iterations', String(passwordIterations)] : []),
    ...extraArgs,
  ];
  const options = { stdio: ['ignore', 'pipe', 'pipe'] };
  if (env) options.env = { ...process.env, ...env };
  if (uid !== undefined) Object.assign(options, { uid, gid });
  const child = spawn(file, args, options);
  running.add(child);

  let stderr = '';
  let stdout = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((res) => child.once('exit', (code, signal) => {
    running.delete(child);
    res({ code, signal, stderr });
  }));
  const alive = () => child.exitCode === null && child.signalCode === null;

  // Once serving: url, port, address (as in a URL, IPv6 bracketed), secure
  // (HTTPS) and fingerprint (the SHA-256 line it printed, or null).
  const server = {
    url: null,
    port: null,
    address: null,
    secure: false,
    fingerprint: null,
    dataDir: folder,
    child,
    exited,
    stderr: () => stderr,
    // What it printed on standard output so far.
    stdout: () => stdout,
    ready: null,
    // Sends `signal` (SIGKILL unless told) and resolves once the process is gone.
    kill(signal = 'SIGKILL') {
      if (alive()) child.kill(signal);
      return exited;
    },
    // SIGTERM, then SIGKILL after the grace time; removes a temporary data folder.
    async stop() {
      if (alive()) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), stopGraceMs);
        await exited;
        clearTimeout(timer);
      }
      if (owned) rmSync(owned, { recursive: true, force: true });
      return exited;
    },
  };

  server.ready = new Promise((res, rej) => {
    let out = '';
    const timer = setTimeout(() => rej(new Error(`qalvex-server did not start in ${timeoutMs / 1000} s: ${stderr}`)), timeoutMs);
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (d) => {
      out += d;
      stdout += d;
      const m = out.match(kServing);
      if (m) {
        clearTimeout(timer);
        server.url = m[1];
        server.secure = m[2] === 'https';
        server.address = m[3];
        server.port = Number(m[4]);
        server.fingerprint = out.match(kFingerprint)?.[1] ?? null;
        res(server);
      }
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      const err = new Error(`qalvex-server exited (${code ?? signal}) before serving: ${stderr}`);
      err.exit = { code, signal, stderr };
      rej(err);
    });
  });
  // A server killed before it serves is not an unhandled failure; startServer awaits `ready`.
  server.ready.catch(() => {});
  return server;
}

// Starts a server (options as launchServer) and resolves once it serves.
export async function startServer(options) {
  const server = launchServer(options);
  try {
    return await server.ready;
  } catch (e) {
    await server.stop();
    throw e;
  }
}

// Runs a server that must fail at start; resolves with its exit status and
// standard error, or null (after stopping it) if it served after all.
export async function startExpectingFailure(options) {
  try {
    const s = await startServer(options);
    await s.stop();
    return null;
  } catch (e) {
    if (!e.exit) throw e;
    return e.exit;
  }
}
