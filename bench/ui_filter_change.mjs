// The movements page's type filter changed in Chromium, as bench/desktop_window.cpp
// changes it in the desktop window: each change timed until the rows drawn are
// new and all of the type, and the longest block of the page's main thread
// meanwhile (a chain of zero-delay timers).
//   node bench/ui_filter_change.mjs SERVER_BINARY DATA_DIR [--rounds=N]
import { startServer } from '../tests/support/server.mjs';
import { launchBrowser } from '../tests/support/browser.mjs';
import { openApp, signIn } from '../tests/ui/e2e/steps.mjs';

const [serverBinary, dataDir, ...rest] = process.argv.slice(2);
if (!serverBinary || !dataDir) {
  console.error('usage: node bench/ui_filter_change.mjs SERVER_BINARY DATA_DIR [--rounds=N]');
  process.exit(2);
}
const roundsArg = rest.find((a) => a.startsWith('--rounds='));
const rounds = roundsArg ? Number(roundsArg.slice(9)) : 12;
const TYPES = ['out', 'in', 'adjust', ''];
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function change(type) {
  const labels = { in: 'وارد', out: 'منصرف', adjust: 'تسوية' };
  const body = document.getElementById('movements-tbody');
  const select = document.getElementById('type-filter');
  for (const r of body.querySelectorAll('tr[data-row]')) r.dataset.stale = '1';
  let last = performance.now();
  let longest = 0;
  let ticking = true;
  const tick = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (ticking) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  const start = performance.now();
  select.value = type;
  select.dispatchEvent(new Event('change', { bubbles: true }));
  const drawn = () => {
    const rows = [...body.querySelectorAll('tr[data-row]')];
    if (!rows.length || rows.some((r) => r.dataset.stale)) return false;
    return type === '' || rows.every((r) => r.cells[2].textContent.trim() === labels[type]);
  };
  while (!drawn()) await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const took = performance.now() - start;
  await new Promise((r) => setTimeout(r, 50));
  ticking = false;
  return { took, longest };
}

const server = await startServer({ binary: serverBinary, copyFrom: dataDir, timeoutMs: 900000 });
const browser = await launchBrowser();
try {
  const page = await openApp(browser, server, { timeout: 120000 });
  await signIn(page, 'مدير المختبر', 'bench-1234', { timeout: 120000 });
  await page.evaluate(() => { location.hash = '#/movements'; });
  await page.locator('#movements-tbody tr[data-row]').first().waitFor({ timeout: 120000 });
  await page.locator('#item-filter option:nth-child(2)').waitFor({ state: 'attached', timeout: 120000 });
  const choices = await page.locator('#item-filter option').count();
  console.log(`movements page open, ${choices} choices in the item filter`);
  const took = [];
  const longest = [];
  for (let r = 0; r < rounds; r++) {
    const type = TYPES[r % TYPES.length];
    const m = await page.evaluate(change, type);
    took.push(m.took);
    longest.push(m.longest);
    console.log(`change ${String(r + 1).padStart(2)} to ${JSON.stringify(type).padEnd(8)} drawn in ${m.took.toFixed(1).padStart(7)} ms, ` +
                `longest block ${m.longest.toFixed(1).padStart(7)} ms`);
  }
  console.log(`filter change: drawn median ${median(took).toFixed(1)} ms (best ${Math.min(...took).toFixed(1)}, worst ` +
              `${Math.max(...took).toFixed(1)}); longest block median ${median(longest).toFixed(1)} ms (worst ${Math.max(...longest).toFixed(1)})`);
} finally {
  await browser.close();
  await server.stop();
}
