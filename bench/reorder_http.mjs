// The reorder figures on a generated laboratory, through browser mode, each
// timed by the server's own Server-Timing (best of the runs):
// - the reorder list and one item's figures, right after a setting is written
//   (every item read again), after a write of one item's (a lead time entered:
//   that item read again) and with nothing changed, beside the floor: the one statement that yields the same daily
//   use (days counted, total, median, mean) and usable stock of every active
//   item (or of the one), with window functions (sqlite3, best of the runs, on
//   the same copy). The lots' coverage, the lead times and the orders are left
//   out of it, which only lowers the floor; its figures are checked against
//   the list's, item by item.
// - the bell's refresh: its bytes and time right after a write and with
//   nothing changed (the version it shows named), beside the whole lists it
//   read before (get_notifications).
// - in Chromium, the reorder page's first rows from navigation (to the first
//   frame that shows one, timed in the page), after a write
//   of one item's and after a setting (the page reads the list a window at a
//   time; the first window is timed beside the whole list).
// The generated history ends on a fixed day; the copy's dates are moved on so
// that it ends yesterday, as the server's clock reads the window back from today.
//   node bench/reorder_http.mjs <qalvex-server> <generated data folder> [runs]
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startServer } from '../tests/support/server.mjs';
import { Client, invoke } from '../tests/support/http.mjs';
import { launchBrowser } from '../tests/support/browser.mjs';
import { openApp, signIn } from '../tests/ui/e2e/steps.mjs';

const [binary, dataDir, runsText = '5'] = process.argv.slice(2);
if (!binary || !dataDir) {
  console.error('usage: node bench/reorder_http.mjs <qalvex-server> <data folder> [runs]');
  process.exit(2);
}
const runs = Number(runsText);
const ADMIN_NAME = 'مدير المختبر';
const ADMIN_PASSWORD = 'bench-1234';
const WINDOW_DAYS = 90;

const moved = mkdtempSync(join(dataDir, '..', 'reorder-'));
copyFileSync(join(dataDir, 'vorkel.db'), join(moved, 'vorkel.db'));
const last = execFileSync('sqlite3', [join(moved, 'vorkel.db'), 'SELECT MAX(date) FROM movements;'], { encoding: 'utf8' }).trim();
const shift = Math.round((Date.parse(new Date().toISOString().slice(0, 10)) - Date.parse(last)) / 86400000) - 1;
const by = `'${shift >= 0 ? '+' : ''}${shift} days'`;
execFileSync('sqlite3', [join(moved, 'vorkel.db'), `BEGIN; UPDATE movements SET date = date(date, ${by});
  UPDATE batches SET received_date = date(received_date, ${by}), expiry_date = date(expiry_date, ${by}),
    opened_at = date(opened_at, ${by}); COMMIT;`]);

// Every active item's (or item ?3's) days counted, use, median, mean and usable
// stock over the window from ?1, on ?2 (today): the days with movements
// grouped, every day of the window beside them, the stock before each day
// carried by a running sum, and the days in stock ranked by their use.
const floorSql = (from, today, item) => `
WITH RECURSIVE
days(d, k) AS (SELECT '${from}', 0 UNION ALL SELECT date(d, '+1 day'), k + 1 FROM days WHERE k + 1 < ${WINDOW_DAYS}),
flows AS (SELECT item_id, date, TOTAL(quantity) AS net, TOTAL(CASE WHEN type = 'out' THEN -quantity END) AS used,
                 MAX(quantity > 0) AS recv
          FROM movements WHERE date >= '${from}' ${item ? `AND item_id = ${item}` : ''} GROUP BY item_id, date),
lots AS (SELECT item_id, TOTAL(quantity) AS total,
                TOTAL(CASE WHEN quantity > 0 AND status = 'released' AND (effective_expiry IS NULL OR effective_expiry >= '${today}')
                      THEN quantity END) AS usable
         FROM batches ${item ? `WHERE item_id = ${item}` : ''} GROUP BY item_id),
opening AS (SELECT i.id AS item_id, COALESCE(l.total, 0) - COALESCE((SELECT TOTAL(net) FROM flows f WHERE f.item_id = i.id), 0) AS stock,
                   COALESCE(l.usable, 0) AS usable
            FROM items i LEFT JOIN lots l ON l.item_id = i.id WHERE i.is_active = 1 ${item ? `AND i.id = ${item}` : ''}),
grid AS (SELECT o.item_id, COALESCE(f.used, 0) AS used, COALESCE(f.recv, 0) AS recv,
                o.stock + COALESCE(SUM(f.net) OVER (PARTITION BY o.item_id ORDER BY days.k
                                                    ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING), 0) AS before
         FROM opening o CROSS JOIN days LEFT JOIN flows f ON f.item_id = o.item_id AND f.date = days.d),
counted AS (SELECT item_id, used, ROW_NUMBER() OVER (PARTITION BY item_id ORDER BY used) AS rn,
                   COUNT(*) OVER (PARTITION BY item_id) AS n
            FROM grid WHERE before > 1e-9 OR recv OR used > 1e-9)
SELECT o.item_id, COALESCE(c.n, 0), COALESCE(c.total, 0), COALESCE(c.median, 0), COALESCE(c.mean, 0), o.usable
FROM opening o LEFT JOIN (SELECT item_id, MAX(n) AS n, TOTAL(used) AS total, AVG(used) AS mean,
                                 AVG(CASE WHEN rn IN ((n + 1) / 2, (n + 2) / 2) THEN used END) AS median
                          FROM counted GROUP BY item_id) c ON c.item_id = o.item_id
ORDER BY o.item_id;`;

const server = await startServer({ binary, copyFrom: moved });
try {
  const client = new Client(server.port, null, { keepAlive: true });
  await client.ok('login', { input: { username: ADMIN_NAME, password: ADMIN_PASSWORD } });
  const items = await client.ok('list_items', {});
  const suppliers = await client.ok('list_suppliers', {});
  const busy = items[Math.floor(items.length / 2)].id;
  // A write every reader sees: a lead time entered, then changed.
  let writes = 0;
  const write = () => client.ok('set_lead_time', { itemId: items[0].id, supplierId: suppliers[0].id, days: 20 + (writes++ % 2) });
  // One call, its server time and its answer's bytes.
  const once = async (name, args) => {
    const res = await invoke(server.port, name, args, client.cookie, client.agent);
    const timing = /(?:^|,)\s*app;dur=([0-9.]+)/.exec(res.headers['server-timing'] || '');
    if (!res.json?.ok) throw new Error(`${name}: ${res.text.slice(0, 300)}`);
    return { ms: timing ? Number(timing[1]) : NaN, bytes: Buffer.byteLength(res.text), result: res.json.result };
  };
  // A setting written: every item's figures read again whole.
  const settingWrite = () => client.ok('update_reorder_settings', {
    windowDays: WINDOW_DAYS, safetyDays: 7, defaultLeadDays: 14, targetDays: 60, actorRole: 'admin',
  });
  const best = async (name, args, { afterWrite = false, afterSetting = false } = {}) => {
    let least = { ms: Infinity };
    for (let i = 0; i < runs; i += 1) {
      if (afterWrite) await write();
      if (afterSetting) await settingWrite();
      const r = await once(typeof args === 'function' ? name : name, typeof args === 'function' ? args() : args);
      if (r.ms < least.ms) least = r;
    }
    return least;
  };
  const rows = (r) => (Array.isArray(r.result) ? r.result.length : Object.keys(r.result).length);

  const listWhole = await best('list_reorder', {}, { afterSetting: true });
  const bellWhole = await best('get_notification_summary', { limit: 6 }, { afterSetting: true });
  const listCold = await best('list_reorder', {}, { afterWrite: true });
  const listWarm = await best('list_reorder', {});
  // The page's read: the first window, sorted by the server.
  const pageArgs = { sort: 'order_by', descending: false, offset: 0, limit: 100 };
  const windowSetting = await best('list_reorder', pageArgs, { afterSetting: true });
  const windowCold = await best('list_reorder', pageArgs, { afterWrite: true });
  const wideCold = await best('list_reorder', { withinDays: 60 }, { afterWrite: true });
  const oneCold = await best('get_item_reorder', { itemId: busy }, { afterWrite: true });
  const bellCold = await best('get_notification_summary', { limit: 6 }, { afterWrite: true });
  const version = (await once('get_notification_summary', { limit: 6 })).result.version;
  const bellSame = await best('get_notification_summary', { since: version, limit: 6 });
  const wholeCold = await best('get_notifications', {}, { afterWrite: true });
  const wholeWarm = await best('get_notifications', {});

  // The floor, on the server's copy: every grouped row stepped and summed, so
  // none is skipped, without printing them.
  const db = `${server.dataDir}/vorkel.db`;
  const today = new Date().toISOString().slice(0, 10);
  const from = new Date(Date.now() - WINDOW_DAYS * 86400000).toISOString().slice(0, 10);
  const timed = (sql) => {
    let least = Infinity;
    for (let i = 0; i < runs; i += 1) {
      const out = execFileSync('sqlite3', [db], { input: `.timer on\nSELECT COUNT(*), TOTAL(t.c3) FROM (${sql.trim().replace(/;$/, '').replace(/^WITH/, 'WITH')}) t;\n`, encoding: 'utf8' });
      const m = /Run Time: real ([0-9.]+)/.exec(out);
      if (m) least = Math.min(least, Number(m[1]) * 1000);
    }
    return least;
  };
  // The statement's figures beside the list's, every due item (withinDays 3650).
  const figures = new Map(execFileSync('sqlite3', ['-separator', '|', db, floorSql(from, today)], { encoding: 'utf8', maxBuffer: 1 << 28 })
    .trim().split('\n').map((l) => l.split('|').map(Number)).map(([id, ...v]) => [id, v]));
  const all = await client.ok('list_reorder', { withinDays: 3650 });
  const near = (a, b) => Math.abs(a - b) <= 1e-9 * Math.max(1, Math.abs(a));
  const differing = all.filter((p) => {
    const f = figures.get(p.item_id);
    return !f || f[0] !== p.days_counted || !near(f[1], p.use_total) || !near(f[2], p.use_median)
      || !near(f[3], p.use_mean) || !near(f[4], p.usable_qty);
  });
  const wrap = (sql) => sql.replace(/SELECT o\.item_id, COALESCE\(c\.n, 0\)/, 'SELECT o.item_id AS c1, COALESCE(c.n, 0) AS c2')
    .replace('COALESCE(c.total, 0), ', 'COALESCE(c.total, 0) AS c3, ');
  const floor = timed(wrap(floorSql(from, today)));
  const floorOne = timed(wrap(floorSql(from, today, busy)));

  // The page: from navigation (on the dashboard) to the reorder list's first row.
  const browser = await launchBrowser();
  const pageTimes = {};
  try {
    const page = await openApp(browser, server, { timeout: 120000 });
    await signIn(page, ADMIN_NAME, ADMIN_PASSWORD, { timeout: 120000 });
    for (const [label, before] of [['after a write', write], ['after a setting', settingWrite]]) {
      let least = Infinity;
      for (let i = 0; i < runs; i += 1) {
        await page.goto(`${server.url}#/dashboard`);
        await page.waitForSelector('#stat-cards', { timeout: 120000 });
        await before();
        // Timed in the page, to the first frame with a row drawn: a locator's
        // wait polls at growing steps (up to 500 ms) and would round the time up.
        const ms = await page.evaluate(() => new Promise((resolve, reject) => {
          const t0 = performance.now();
          const giveUp = setTimeout(() => reject(new Error('no row of the reorder list within 120 s')), 120000);
          const frame = () => {
            const row = document.querySelector('#reorder-tbody > tr[data-item]');
            if (row && row.getBoundingClientRect().height > 0) {
              clearTimeout(giveUp);
              resolve(performance.now() - t0);
            } else {
              requestAnimationFrame(frame);
            }
          };
          requestAnimationFrame(frame);
          window.location.hash = '#/orders';
        }));
        least = Math.min(least, ms);
      }
      pageTimes[label] = least;
    }
  } finally {
    await browser.close();
  }

  const line = (label, r, extra = '') => console.log(`${label.padEnd(46)} ${r.ms.toFixed(1).padStart(8)} ms ${String(r.bytes).padStart(10)} B  ${extra}`);
  console.log(`today ${today}, window from ${from}, best of ${runs}`);
  line('list_reorder (14 days), after a setting', listWhole, `(${rows(listWhole)} rows: every item read)`);
  line('list_reorder (14 days), after a write', listCold, `(${rows(listCold)} rows)`);
  line('list_reorder (14 days), nothing changed', listWarm);
  line('list_reorder (60 days), after a write', wideCold, `(${rows(wideCold)} rows)`);
  line('list_reorder, first 100 rows, after a setting', windowSetting, `(of ${windowSetting.result.total})`);
  line('list_reorder, first 100 rows, after a write', windowCold, `(of ${windowCold.result.total})`);
  line('get_item_reorder, after a write', oneCold);
  line('get_notification_summary, after a setting', bellWhole);
  line('get_notification_summary, after a write', bellCold);
  line('get_notification_summary, nothing changed', bellSame, `(changed: ${bellSame.result.changed})`);
  line('get_notifications, after a write', wholeCold);
  line('get_notifications, nothing changed', wholeWarm);
  for (const [label, ms] of Object.entries(pageTimes)) console.log(`${`page: first rows of the list, ${label}`.padEnd(46)} ${ms.toFixed(1).padStart(8)} ms`);
  console.log(`${'floor: daily use and usable stock, every item'.padEnd(46)} ${floor.toFixed(1).padStart(8)} ms`);
  console.log(`${'floor: the same, one item'.padEnd(46)} ${floorOne.toFixed(1).padStart(8)} ms`);
  console.log(`floor's figures against the list's: ${all.length - differing.length} of ${all.length} items the same`);
  if (differing.length) console.log('first differing', JSON.stringify(differing[0]).slice(0, 400), figures.get(differing[0].item_id));
  console.log(`list_reorder / floor: ${(listWhole.ms / floor).toFixed(2)} after a setting, ${(listCold.ms / floor).toFixed(2)} after a write; `
    + `get_item_reorder / its floor: ${(oneCold.ms / floorOne).toFixed(2)}`);
} finally {
  await server.stop();
  rmSync(moved, { recursive: true, force: true });
}
