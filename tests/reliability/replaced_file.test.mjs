// The database file replaced or deleted under a running server, the ways a
// restore is done by hand: a copy renamed over the live file, or the file
// removed. Every write after it is refused with a message saying so, and
// nothing is acknowledged that the file at the path would not hold.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, renameSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, tempDir, stopAll } from '../support/server.mjs';
import { firstAdmin } from '../support/http.mjs';
import { sql } from '../support/sqlite.mjs';

after(stopAll);

const kReplaced = 'ملف قاعدة البيانات استُبدل أو حُذف أثناء التشغيل؛ لم يُحفظ أي تغيير. أعد تشغيل البرنامج';

const ways = [
  ['a copy renamed over the live file', (file, dir) => {
    copyFileSync(file, join(dir, 'copy.db'));
    renameSync(join(dir, 'copy.db'), file);
  }],
  ['the file deleted', (file) => rmSync(file)],
];

for (const [what, replace] of ways) {
  test(`${what}: writes are refused with a message, never acknowledged`, { timeout: 120000 }, async () => {
    const dataDir = tempDir('qalvex-replaced-');
    const server = await startServer({ dataDir });
    const admin = await firstAdmin(server.port);
    await admin.ok('create_category', { input: { name: 'قبل' } });
    const file = join(dataDir, 'vorkel.db');
    replace(file, dataDir);
    for (const name of ['بعد 1', 'بعد 2']) {
      const res = await admin.call('create_category', { input: { name } });
      assert.deepEqual(res, { ok: false, error: kReplaced });
    }
    assert.equal(server.child.exitCode, null, 'the server goes on answering');
    await server.stop();
    // What the path holds now never had the refused writes.
    const kept = what.includes('deleted') ? [] : sql(file, 'SELECT name FROM categories ORDER BY id').map((r) => r.name);
    assert.ok(!kept.some((n) => n.startsWith('بعد')), JSON.stringify(kept));
    rmSync(dataDir, { recursive: true, force: true });
  });
}
