// A lot label printed after a backup, the backup put back, and the label
// scanned: the lot with its id now is another, and the label is refused
// instead of choosing it. One data folder; the server is stopped to copy the
// database, as a laboratory copies its file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, stopAll, tempDir } from '../../support/server.mjs';
import { launchBrowser } from '../../support/browser.mjs';
import {
  openApp, createFirstAdmin, signIn, call, reopen, scan, createItem, receive, isoDays, capturePrint, printPdf,
  pdfBarcodes, expectToast, settle,
} from './steps.mjs';

const ADMIN = ['مدير', 'secret12'];
let folder;
let browser;
let server;

before(async () => {
  folder = tempDir('qalvex-restore-');
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  stopAll();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const db = (name = 'vorkel.db') => join(folder, name);

// The server on the folder again, and a page signed in on it.
async function serve({ first = false } = {}) {
  server = await startServer({ dataDir: folder });
  const page = await openApp(browser, server);
  if (first) await createFirstAdmin(page, ...ADMIN);
  else await signIn(page, ...ADMIN);
  await settle(page);
  return page;
}

async function stop(page) {
  await page.context().close();
  await server.stop();
  server = null;
}

// The database of a stopped server as its files are: the file and its write-ahead log.
function copyDatabase(fromBase, toBase) {
  for (const side of ['-wal', '-shm']) rmSync(`${toBase}${side}`, { force: true });
  copyFileSync(fromBase, toBase);
  try {
    copyFileSync(`${fromBase}-wal`, `${toBase}-wal`);
  } catch (e) {
    if (e.code !== 'ENOENT') throw e;
  }
}

test('a label printed after the backup that was put back is refused, and chooses no lot', async () => {
  let page = await serve({ first: true });
  const glu = await createItem(page, { code: 'CH-GLU-01', name: 'كاشف الجلوكوز', unit: 'علبة' });
  const crp = await createItem(page, { code: 'IM-CRP-01', name: 'كاشف CRP باللاتكس', unit: 'فيال' });
  await receive(page, crp, { quantity: 5, lot: 'CRP-OLD', expiry: isoDays(90) });
  await stop(page);
  copyDatabase(db(), db('backup.db'));

  // After the backup: a glucose lot, and its label printed from the item's page.
  page = await serve();
  const lot = await receive(page, glu, { quantity: 3, lot: 'GLU-5', expiry: isoDays(200) });
  await reopen(page, `#/items/${glu.id}`, '#batches-tbody tr[data-batch-id]');
  await page.locator('#labels-btn').click();
  await page.locator('#label-form [name="count"]').fill('1');
  await capturePrint(page, () => page.locator('#label-form button[type="submit"]').click());
  const [printed] = pdfBarcodes(await printPdf(page, 'label-before-restore'));
  assert.match(printed, /^Code128 QLV:\d{6}-\d+-\d{4}$/);
  const label = printed.slice('Code128 '.length);
  // Read back before the restore, it chooses its lot.
  assert.equal((await call(page, 'find_lot_label', { code: label })).batch.id, lot.id);
  await stop(page);

  // The backup put back, then a new receipt: the same id is now a CRP lot.
  copyDatabase(db('backup.db'), db());
  page = await serve();
  const other = await receive(page, crp, { quantity: 2, lot: 'CRP-NEW', expiry: isoDays(300) });
  assert.equal(other.id, lot.id, 'the restored file gives the next lot the label\'s id');

  await reopen(page, '#/consume', '#consume-form');
  await settle(page);
  await page.locator('#issue-scan input[name="scan"]').focus();
  await scan(page, label);
  assert.equal(await expectToast(page,
    'الملصق لا يطابق التشغيلة المسجّلة بهذا الرقم (ربما استُعيدت نسخة احتياطية أقدم من الملصق)؛ '
    + 'لم تُختر أي تشغيلة. اطبع ملصقًا جديدًا للتشغيلة'), 'error');
  assert.equal(await page.locator('#consume-form [name="item_id"]').inputValue(), '');
  assert.equal(await page.locator('#consume-form select[name="batch_id"]').count(), 0);
  await stop(page);
});
