// The command client and the signed-in employee: the arguments each function
// sends, nulls for empty values, the role and name filled in, rejections as
// message strings and the expired session.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';

class MemoryStorage {
  constructor() { this.map = new Map(); }
  getItem(k) { return this.map.has(k) ? this.map.get(k) : null; }
  setItem(k, v) { this.map.set(k, String(v)); }
  removeItem(k) { this.map.delete(k); }
}

globalThis.localStorage = new MemoryStorage();
let reloads = 0;
globalThis.location = { reload: () => { reloads += 1; } };

const calls = [];
let answer = () => null;
globalThis.invoke = async (name, args) => {
  calls.push([name, args]);
  return answer(name, args);
};

const { api, invoke, invokeList, orNull, SESSION_EXPIRED, ArrayMemberReader } = await import('../../../ui/js/api.js');
const { COMMANDS } = await import('../../../ui/js/commands.js');
const state = await import('../../../ui/js/state.js');

const KEY = 'vorkel.currentEmployee';
const admin = { id: 1, name: 'مدير', role: 'admin', created_at: '2026-03-10 08:00:00' };
const clerk = { id: 2, name: 'موظف', role: 'employee', created_at: '2026-03-10 08:00:00' };

async function lastCall(fn) {
  calls.length = 0;
  await fn();
  assert.equal(calls.length, 1);
  return calls[0];
}

beforeEach(() => {
  globalThis.localStorage = new MemoryStorage();
  answer = () => null;
});

describe('signed-in employee', () => {
  test('a stored record is read back; broken or empty storage means nobody', () => {
    state.setCurrentEmployee(admin);
    assert.deepEqual(state.getCurrentEmployee(), admin);
    assert.equal(state.getCurrentEmployeeName(), 'مدير');
    assert.equal(state.isAdmin(), true);
    for (const bad of ['', '{not json', 'null', '"text"', '[1]']) {
      localStorage.setItem(KEY, bad);
      assert.equal(state.getCurrentEmployee(), null, bad);
      assert.equal(state.getCurrentEmployeeName(), null, bad);
      assert.equal(state.getCurrentEmployeeRole(), 'employee', bad);
      assert.equal(state.isAdmin(), false, bad);
    }
  });

  test('empty name and role count as missing; only "admin" is an administrator', () => {
    state.setCurrentEmployee({ id: 3, name: '', role: '' });
    assert.equal(state.getCurrentEmployeeName(), null);
    assert.equal(state.getCurrentEmployeeRole(), 'employee');
    state.setCurrentEmployee({ id: 3, name: 'x', role: 'Admin' });
    assert.equal(state.isAdmin(), false);
  });

  test('storage failures are ignored', () => {
    globalThis.localStorage = {
      getItem() { throw new Error('denied'); },
      setItem() { throw new Error('full'); },
      removeItem() { throw new Error('denied'); },
    };
    assert.doesNotThrow(() => state.setCurrentEmployee(admin));
    assert.doesNotThrow(() => state.clearCurrentEmployee());
    assert.equal(state.getCurrentEmployee(), null);
  });
});

describe('arguments sent', () => {
  test('orNull', () => {
    for (const v of [undefined, null, '', 0, false]) assert.equal(orNull(v), null);
    for (const v of ['a', 1, true, -1]) assert.equal(orNull(v), v);
  });

  test('administrator commands carry the role, recording commands the name', async () => {
    state.setCurrentEmployee(admin);
    const cases = [
      [() => api.deleteItem(5), ['delete_item', { id: 5, actorRole: 'admin' }]],
      [() => api.updateSettings('$', 60, 14),
        ['update_settings', { currency: '$', expiryWarningDays: 60, expiryDangerDays: 14, actorRole: 'admin' }]],
      [() => api.updateOrganization({ org_name: 'x' }), ['update_organization', { data: { org_name: 'x' }, actorRole: 'admin' }]],
      [() => api.setItemActive(4, false), ['set_item_active', { id: 4, isActive: false, actorRole: 'admin' }]],
      [() => api.adjustStock({ batch_id: 1 }), ['adjust_stock', { input: { batch_id: 1 }, actorRole: 'admin' }]],
      [() => api.receiveStock({ item_id: 1 }), ['receive_stock', { input: { item_id: 1 }, createdBy: 'مدير' }]],
      [() => api.consumeStock({ item_id: 1 }), ['consume_stock', { input: { item_id: 1 }, createdBy: 'مدير' }]],
      [() => api.createStocktake('2026-03-10', ''),
        ['create_stocktake', { date: '2026-03-10', notes: null, createdBy: 'مدير' }]],
      [() => api.registerEmployee('سارة', 'pw1234', ''),
        ['register_employee', { input: { username: 'سارة', password: 'pw1234' }, role: null, actorRole: 'admin' }]],
      [() => api.updateEmployee(2, 'x', '', 'employee'),
        ['update_employee', { id: 2, name: 'x', newPassword: null, role: 'employee', actorRole: 'admin' }]],
      [() => api.login('a', 'b'), ['login', { input: { username: 'a', password: 'b' } }]],
      [() => api.createCategory({ name: 'c' }), ['create_category', { input: { name: 'c' } }]],
      [() => api.getNotifications(), ['get_notifications', {}]],
      [() => api.getNotificationSummary(), ['get_notification_summary', { since: null, limit: null }]],
      [() => api.getNotificationSummary('00ff', 6), ['get_notification_summary', { since: '00ff', limit: 6 }]],
      [() => api.listAlertsWindow('expired', 200, 100), ['list_alerts_window', { kind: 'expired', offset: 200, limit: 100 }]],
      [() => api.listItemNames(), ['list_item_names', {}]],
    ];
    for (const [fn, expected] of cases) assert.deepEqual(await lastCall(fn), expected);
  });

  test('empty filters travel as null, never as false, zero or empty text', async () => {
    assert.deepEqual(await lastCall(() => api.listItems('', 0, false)),
      ['list_items', { search: null, categoryId: null, lowStockOnly: null }]);
    assert.deepEqual(await lastCall(() => api.listItems('كاشف', 3, true)),
      ['list_items', { search: 'كاشف', categoryId: 3, lowStockOnly: true }]);
    assert.deepEqual(await lastCall(() => api.listMovements('', '', undefined, '')),
      ['list_movements', { itemId: null, dateFrom: null, dateTo: null, movementType: null }]);
    assert.deepEqual(await lastCall(() => api.listSuppliers('')), ['list_suppliers', { search: null }]);
    assert.deepEqual(await lastCall(() => api.listExpiringBatches(0)), ['list_expiring_batches', { days: null }]);
    assert.deepEqual(await lastCall(() => api.updateStocktakeLine(7, null, '')),
      ['update_stocktake_line', { input: { line_id: 7, counted_qty: null, notes: null } }]);
    assert.deepEqual(await lastCall(() => api.updateStocktakeLine(7, 0, 'n')),
      ['update_stocktake_line', { input: { line_id: 7, counted_qty: 0, notes: 'n' } }]);
  });

  test('nobody signed in: role "employee", name null', async () => {
    assert.deepEqual(await lastCall(() => api.deleteSupplier(1)), ['delete_supplier', { id: 1, actorRole: 'employee' }]);
    assert.deepEqual(await lastCall(() => api.receiveStock({})), ['receive_stock', { input: {}, createdBy: null }]);
    state.setCurrentEmployee(clerk);
    assert.deepEqual(await lastCall(() => api.deleteSupplier(1)), ['delete_supplier', { id: 1, actorRole: 'employee' }]);
  });
});

describe('answers', () => {
  test('results pass through; failures reject with the message text', async () => {
    answer = () => [{ id: 1 }];
    assert.deepEqual(await api.listCategories(), [{ id: 1 }]);
    answer = () => { throw 'اسم التصنيف مطلوب'; };
    await assert.rejects(api.createCategory({ name: '' }), (e) => e === 'اسم التصنيف مطلوب');
    answer = () => { throw new Error('Command nope not found'); };
    await assert.rejects(invoke('nope'), (e) => e === 'Command nope not found');
  });

  test('an expired session forgets the employee and reloads once', async () => {
    state.setCurrentEmployee(admin);
    answer = () => { throw SESSION_EXPIRED; };
    const before = reloads;
    await assert.rejects(api.listItems(), (e) => e === SESSION_EXPIRED);
    await assert.rejects(api.getItem(1), (e) => e === SESSION_EXPIRED);
    assert.equal(state.getCurrentEmployee(), null);
    assert.equal(reloads, before + 1);
  });

  test('other refusals keep the employee signed in', async () => {
    state.setCurrentEmployee(admin);
    answer = () => { throw 'هذا الإجراء يتطلب صلاحية مدير'; };
    await assert.rejects(api.deleteItem(1));
    assert.deepEqual(state.getCurrentEmployee(), admin);
  });
});

describe('the command table', () => {
  // The page's data-change announcements, counted by command.
  function listenForChanges() {
    const changed = [];
    globalThis.window = new EventTarget();
    window.addEventListener('qalvex:data-changed', (e) => changed.push(e.detail.command));
    return changed;
  }

  test('only a declared write announces a change, and only once it succeeded', async () => {
    const changed = listenForChanges();
    try {
      for (const name of Object.keys(COMMANDS)) {
        changed.length = 0;
        await invoke(name, {});
        assert.deepEqual(changed, COMMANDS[name].write ? [name] : [], name);
      }
      // The export's progress and cancel calls and the export itself change nothing.
      for (const name of ['export_progress', 'cancel_export', 'export_movements_csv']) assert.equal(COMMANDS[name].write, undefined);
      changed.length = 0;
      answer = () => { throw 'مرفوض'; };
      await assert.rejects(invoke('receive_stock', {}));
      await invoke('no_such_command', {}).catch(() => {});
      assert.deepEqual(changed, []);
    } finally {
      delete globalThis.window;
    }
  });

  test("an administrator's command carries the role; others do not", async () => {
    state.setCurrentEmployee(admin);
    for (const name of Object.keys(COMMANDS)) {
      const [, sent] = await lastCall(() => invoke(name, { id: 1 }));
      assert.deepEqual(sent, COMMANDS[name].admin ? { id: 1, actorRole: 'admin' } : { id: 1 }, name);
    }
    // A role the caller gives stays as given.
    assert.deepEqual((await lastCall(() => invoke('delete_item', { id: 1, actorRole: 'employee' })))[1],
      { id: 1, actorRole: 'employee' });
  });

  test('every command the interface names is in the table', () => {
    const dir = new URL('../../../ui/js/', import.meta.url);
    const files = ['api.js', 'main.js', ...readdirSync(new URL('pages/', dir)).map((f) => `pages/${f}`)];
    let named = 0;
    for (const file of files.filter((f) => f.endsWith('.js'))) {
      const text = readFileSync(new URL(file, dir), 'utf8');
      for (const [, name] of text.matchAll(/invoke(?:List)?\('([a-z_]+)'/g)) {
        named += 1;
        assert.ok(Object.hasOwn(COMMANDS, name), `${file} calls ${name}, which no group registers`);
      }
    }
    assert.ok(named >= 60, `only ${named} calls found`);
  });
});

describe('long answers read in pieces', () => {
  // Members whose texts hold everything that could be taken for structure.
  const members = [
    { id: 1, item_name: 'محلول {تجريبي}', reference: 'طلب [3]', notes: null },
    { id: 2, item_name: 'a "quoted" } name', reference: '\\', notes: '\\"}]' },
    { id: 3, nested: { list: [1, [2, { x: '}' }]], empty: [] }, quantity: -0.5 },
    { id: 4, lot_number: 'L-\u00e9\u{1F9EA}', created_by: 'مدير المختبر' },
  ];
  const text = `${JSON.stringify(members).slice(1)}}`; // the members, "]" and the envelope's "}"

  // Deterministic pseudo-random cut points, so a failure can be repeated.
  function* cuts(seed, count) {
    let x = seed;
    for (let i = 0; i < count; i++) {
      x = (x * 1103515245 + 12345) % 2147483648;
      yield x;
    }
  }

  test('any split gives every member once, in order, and the text after the array', () => {
    const splits = [[text.length], [1], [5, 6, 7], ...Array.from({ length: 40 }, (_, seed) => [...cuts(seed + 1, 6)])];
    for (const points of splits) {
      const positions = [...new Set(points.map((p) => p % (text.length + 1)))].sort((a, b) => a - b);
      const reader = new ArrayMemberReader();
      const got = [];
      let from = 0;
      for (const at of [...positions, text.length]) {
        got.push(...reader.push(text.slice(from, at)));
        from = at;
      }
      assert.deepEqual(got, members, `cut at ${positions}`);
      assert.equal(reader.done, true);
      assert.equal(reader.rest, '}');
    }
  });

  test('members that are not objects come out when the array closes', () => {
    const reader = new ArrayMemberReader();
    const got = [...reader.push('1, "a]", [2, {"b": "}"}'), ...reader.push('], null, {"c": 3}]}')];
    assert.deepEqual(got, [1, 'a]', [2, { b: '}' }], null, { c: 3 }]);
    assert.equal(reader.done, true);
  });

  test('an empty array ends at once; an unfinished one is not done', () => {
    const empty = new ArrayMemberReader();
    assert.deepEqual(empty.push(']}'), []);
    assert.equal(empty.done, true);
    const cut = new ArrayMemberReader();
    assert.deepEqual(cut.push('{"id":1},{"id":'), [{ id: 1 }]);
    assert.equal(cut.done, false);
  });
});

describe('long answers from the desktop window', () => {
  // The window hands over the envelope as text; the page reads it in slices.
  async function withTextBridge(reply, fn) {
    globalThis.invokeText = async (name, args) => {
      calls.push([name, args]);
      return reply;
    };
    try {
      return await fn();
    } finally {
      delete globalThis.invokeText;
    }
  }

  test('an array over several slices comes back whole and in order', async () => {
    const rows = Array.from({ length: 3000 }, (_, i) => ({ id: i, notes: `ملاحظة ${'س'.repeat(500)} "${i}" }`, q: -(i + 1) / 3 }));
    const got = await withTextBridge(JSON.stringify({ ok: true, result: rows }), () => invokeList('list_movements', {}));
    assert.deepEqual(got, rows);
  });

  test('refusals, other results and a cut answer', async () => {
    await withTextBridge(JSON.stringify({ ok: false, error: 'رسالة' }), () =>
      assert.rejects(invokeList('list_movements', {}), (e) => e === 'رسالة'));
    assert.deepEqual(await withTextBridge('{"ok":true,"result":{"a":[1]}}', () => invokeList('x', {})), { a: [1] });
    assert.deepEqual(await withTextBridge('{"ok":true,"result":[]}', () => invokeList('x', {})), []);
    await withTextBridge('{"ok":true,"result":[{"id":1},{"id"', () => assert.rejects(invokeList('x', {})));
    await withTextBridge(JSON.stringify({ ok: false, error: SESSION_EXPIRED }), () =>
      assert.rejects(invokeList('list_movements', {}), (e) => e === SESSION_EXPIRED));
  });
});
