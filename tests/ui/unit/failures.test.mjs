// Failures the page meets itself are told in Arabic: the server that cannot be
// reached, an answer that is no envelope; the browser's own text follows.
import { test } from 'node:test';
import assert from 'node:assert/strict';

class MemoryStorage {
  constructor() { this.map = new Map(); }
  getItem(k) { return this.map.has(k) ? this.map.get(k) : null; }
  setItem(k, v) { this.map.set(k, String(v)); }
  removeItem(k) { this.map.delete(k); }
}
globalThis.localStorage = new MemoryStorage();

let respond = async () => { throw new TypeError('Failed to fetch'); };
globalThis.fetch = (...args) => respond(...args);

const { invoke, errorText, SERVER_UNREACHABLE, ANSWER_UNREADABLE } = await import('../../../ui/js/api.js');

test('a server that cannot be reached is one Arabic line, the browser text after it', async () => {
  const cases = [
    ['Chromium', 'Failed to fetch'],
    ['Firefox', 'NetworkError when attempting to fetch resource.'],
    ['WebKit', 'Load failed'],
  ];
  for (const [browser, text] of cases) {
    respond = async () => { throw new TypeError(text); };
    await assert.rejects(invoke('get_settings'), (message) => {
      assert.equal(message, `${SERVER_UNREACHABLE} (${text})`, browser);
      return true;
    });
  }
  assert.match(SERVER_UNREACHABLE, /^تعذّر الاتصال بالخادم؛/);
});

test('an answer that is no envelope names its status after the Arabic line', async () => {
  respond = async () => ({ status: 502, text: async () => '<html>Bad Gateway</html>' });
  await assert.rejects(invoke('get_settings'), (message) => {
    assert.equal(message, `${ANSWER_UNREADABLE} (HTTP 502)`);
    return true;
  });
});

test('other failures keep their own text', () => {
  assert.equal(errorText('اسم المستخدم أو كلمة المرور غير صحيحة'), 'اسم المستخدم أو كلمة المرور غير صحيحة');
  assert.equal(errorText(new Error('Failed to fetch')), 'Failed to fetch', 'only the fetch TypeError is a lost server');
  assert.equal(errorText(new TypeError('x is not a function')), 'x is not a function');
});
