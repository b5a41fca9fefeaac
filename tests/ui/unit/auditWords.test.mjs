// Every kind of row the audit trail is written with has its Arabic name on the
// page (and so in print, in the CSV and in the kind filter): read from the
// commands' registrations in the back end's sources.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

globalThis.localStorage = { getItem: () => null, setItem() {}, removeItem() {} };
const { KIND_WORDS, changePairs } = await import('../../../ui/js/pages/audit.js');

function sources(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return sources(path);
    return e.name.endsWith('.cpp') ? [readFileSync(path, 'utf8')] : [];
  });
}

test('every audited kind is named in Arabic', () => {
  const kinds = new Set();
  for (const text of sources('src/core')) {
    for (const m of text.matchAll(/audit_record\(\s*"([a-z_]+)"/g)) kinds.add(m[1]);
    for (const m of text.matchAll(/\.kind = "([a-z_]+)",\s*\.record_type/g)) kinds.add(m[1]);
    for (const m of text.matchAll(/audited_(?:edit|by_id)\(\s*"([a-z_]+)"/g)) kinds.add(m[1]);
    for (const m of text.matchAll(/AuditRow\{[^,]+\},\s*"([a-z_]+)"/g)) kinds.add(m[1]);
    for (const m of text.matchAll(/AuditRefusal\{[^,]+,\s*(?:true|false),\s*"([a-z_]+)"/g)) kinds.add(m[1]);
  }
  for (const kind of ['end_sessions', 'update_label_settings', 'update_session_settings', 'login_failed', 'login_blocked']) {
    assert.ok(kinds.has(kind), `${kind} is read from the sources`);
  }
  const unnamed = [...kinds].filter((k) => !KIND_WORDS[k]);
  assert.deepEqual(unnamed, []);
  for (const [kind, word] of Object.entries(KIND_WORDS)) assert.match(word, /[\u0600-\u06FF]/, kind);
});

test('a password change and the sessions it ended read in words', () => {
  const pairs = changePairs({ name: 'فني', role: 'employee' },
    { name: 'فني', role: 'employee', pass_changed: true, sessions_ended: ['2026-03-10 08:00:00'] });
  const changed = pairs.filter((p) => p.changed).map((p) => [p.label, p.after]);
  assert.deepEqual(changed, [['تغيير كلمة المرور', 'نعم'], ['الجلسات المنتهية (وقت الدخول) / 1', '2026-03-10 08:00:00']]);
});

test('the back end writes the CSV export with the page\'s words for each kind and record type', async () => {
  const { RECORD_WORDS } = await import('../../../ui/js/pages/audit.js');
  const source = readFileSync('src/core/people/audit_export.cpp', 'utf8');
  const table = (name) => {
    const body = source.match(new RegExp(`${name}\\[\\] = \\{([\\s\\S]*?)\\n\\};`));
    assert.ok(body, `${name} in audit_export.cpp`);
    return Object.fromEntries([...body[1].matchAll(/\{"([a-z_]+)", "([^"]+)"\}/g)].map((m) => [m[1], m[2]]));
  };
  assert.deepEqual(table('kKindWords'), KIND_WORDS);
  assert.deepEqual(table('kRecordWords'), RECORD_WORDS);
});
