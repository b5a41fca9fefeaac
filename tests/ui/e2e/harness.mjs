// Shared fixture of the interface tests: the real qalvex-server on a fresh data
// folder, Debian's Chromium driven by playwright-core, and helpers that go
// through the interface the way a user does.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '..', '..', '..');

function serverBinary() {
  const fromEnv = process.env.QALVEX_SERVER;
  if (fromEnv) return fromEnv;
  const fallback = join(repoRoot, 'build', 'qalvex-server');
  if (!existsSync(fallback)) {
    throw new Error(`qalvex-server not found: set QALVEX_SERVER or build ${fallback}`);
  }
  return fallback;
}

const running = new Set();
process.on('exit', () => {
  for (const child of running) {
    try { child.kill('SIGKILL'); } catch { /* already gone */ }
  }
});

// Starts the server on a free port with an empty data folder. Resolves once it
// prints the address it serves on.
export async function startServer() {
  const dataDir = mkdtempSync(join(tmpdir(), 'qalvex-e2e-'));
  const child = spawn(serverBinary(), ['--port', '0', '--data-dir', dataDir], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  running.add(child);
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((res) => child.once('exit', (code, signal) => res({ code, signal })));

  const url = await new Promise((res, rej) => {
    let out = '';
    const timer = setTimeout(() => rej(new Error(`qalvex-server did not start in 20 s: ${stderr}`)), 20000);
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/serving on (http:\/\/\S+)/);
      if (m) { clearTimeout(timer); res(m[1]); }
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      rej(new Error(`qalvex-server exited (${code ?? signal}) before serving: ${stderr}`));
    });
  });

  return {
    url,
    dataDir,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
        await exited;
        clearTimeout(timer);
      }
      running.delete(child);
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// A fresh browser context (its own storage and cookies) on the interface;
// resolves when the interface shows either the sign-in gate or the frame.
export async function openApp(browser, server, { viewport = { width: 1320, height: 820 } } = {}) {
  const context = await browser.newContext({ viewport, locale: 'ar', acceptDownloads: true });
  const page = await context.newPage();
  page.on('pageerror', (err) => { console.error(`[page error] ${err.message}`); });
  await page.goto(server.url);
  await waitForBoot(page);
  return page;
}

export async function waitForBoot(page) {
  await page.waitForSelector('#auth-form, #nav-list', { timeout: 15000 });
}

async function submitGate(page, fields) {
  const form = page.locator('#auth-form');
  for (const [name, value] of Object.entries(fields)) {
    await form.locator(`[name="${name}"]`).fill(value);
  }
  await form.locator('button[type="submit"]').click();
  await page.waitForSelector('#nav-list', { timeout: 15000 });
}

// Fills the first-run form (empty database) and waits for the frame.
export async function createFirstAdmin(page, name = 'مدير', password = 'secret1') {
  await submitGate(page, { username: name, password, confirm: password });
}

// Fills the sign-in form and waits for the frame.
export async function signIn(page, name, password) {
  await submitGate(page, { username: name, password });
}

// Calls a command from inside the page, so the page's session cookie goes with it.
export async function api(page, name, args = {}) {
  return page.evaluate(async ([command, body]) => {
    const res = await fetch(`/api/invoke/${encodeURIComponent(command)}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    return res.json();
  }, [name, args]);
}

export async function screenshot(page, name) {
  const dir = join(repoRoot, 'test-results');
  mkdirSync(dir, { recursive: true });
  const path = join(dir, `${name}.png`);
  await page.screenshot({ path });
  return path;
}
