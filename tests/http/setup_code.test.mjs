// A lab server whose data folder is empty takes its first account only with
// the one-time code it printed at start (always on a network address; here
// asked for on loopback): the first visitor is not taken for the administrator.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, tempDir, stopAll } from '../support/server.mjs';
import { Client } from '../support/http.mjs';
import { sql, dbPath } from '../support/sqlite.mjs';

after(stopAll);

const kWrongCode = 'رمز الإعداد غير صحيح؛ تجده فيما كتبه الخادم عند بدء تشغيله';
const kCodeLine = /^First administrator setup code: (\d{5}-\d{5})$/m;

test('the first account needs the printed code; once made, no code is asked or printed', { timeout: 120000 }, async () => {
  const dataDir = tempDir('qalvex-setup-');
  let server = await startServer({ dataDir, setupCode: true });
  const code = server.stdout().match(kCodeLine)?.[1];
  assert.ok(code, `no code printed: ${server.stdout()}`);
  const visitor = new Client(server.port);
  assert.deepEqual(await visitor.ok('get_setup_state'), { setupCodeRequired: true });
  const register = (extra) => visitor.call('register_employee', { input: { username: 'دخيل', password: 'pass12345' }, ...extra });
  // Three wrong tries, the throttle's free ones for this address.
  for (const extra of [{}, { setupCode: '00000-00000' }, { setupCode: code.replace('-', '') }]) {
    assert.deepEqual(await register(extra), { ok: false, error: kWrongCode }, JSON.stringify(extra));
  }
  assert.equal(visitor.cookie, null);
  assert.deepEqual(sql(dbPath(dataDir), 'SELECT COUNT(*) AS n FROM employees'), [{ n: 0 }]);
  // The right code, with blanks around it as pasted.
  const admin = new Client(server.port);
  const made = await admin.ok('register_employee', { input: { username: 'مدير', password: 'secret12' }, setupCode: ` ${code} ` });
  assert.equal(made.role, 'admin');
  assert.deepEqual(await admin.ok('get_setup_state'), { setupCodeRequired: false });
  await server.stop();
  server = await startServer({ dataDir, setupCode: true });
  assert.doesNotMatch(server.stdout(), kCodeLine);
  assert.deepEqual(await new Client(server.port).ok('get_setup_state'), { setupCodeRequired: false });
  await server.stop();
});

test('guesses at the code are slowed like sign-ins', { timeout: 120000 }, async () => {
  const server = await startServer({ setupCode: true });
  const visitor = new Client(server.port);
  const answers = [];
  for (let i = 0; i < 6; i++) {
    answers.push((await visitor.call('register_employee', { input: { username: 'x', password: 'pass12345' }, setupCode: `1111${i}-00000` })).error);
  }
  assert.deepEqual(answers.slice(0, 4), Array(4).fill(kWrongCode));
  assert.match(answers[4], /^تم إيقاف تسجيل الدخول مؤقتًا/);
  await server.stop();
});
