// Shared pieces of the reliability tests: the checks every sound ledger passes,
// read straight from vorkel.db, and a repeatable random stream.
import { sql } from '../support/sqlite.mjs';

// The checks that every sound ledger passes, as columns of one SELECT: the
// file's integrity and foreign keys, and every batch holding exactly what its
// movements explain.
export const kLedgerColumns = `
      (SELECT group_concat(integrity_check, '; ') FROM pragma_integrity_check) AS integrity,
      (SELECT count(*) FROM pragma_foreign_key_check) AS fk_violations,
      (SELECT json_group_array(json_object('batch', b.id, 'quantity', b.quantity, 'explained',
                 (SELECT COALESCE(SUM(m.quantity), 0) FROM movements m WHERE m.batch_id = b.id)))
         FROM batches b
        WHERE abs(b.quantity - (SELECT COALESCE(SUM(m.quantity), 0) FROM movements m WHERE m.batch_id = b.id)) > 1e-6
      ) AS unexplained,
      (SELECT count(*) FROM batches WHERE quantity < -1e-9) AS negative`;

export function ledgerProblemsOf(row) {
  const problems = [];
  if (row.integrity !== 'ok') problems.push(`integrity_check: ${row.integrity}`);
  if (row.fk_violations !== 0) problems.push(`${row.fk_violations} foreign key violations`);
  const unexplained = JSON.parse(row.unexplained);
  if (unexplained.length) problems.push(`batches not explained by their movements: ${JSON.stringify(unexplained.slice(0, 5))}`);
  if (row.negative) problems.push(`${row.negative} batches below zero`);
  return problems;
}

export function ledgerProblems(file) {
  return ledgerProblemsOf(sql(file, `SELECT ${kLedgerColumns}`)[0]);
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A small deterministic generator, so a failing run can be repeated with its seed.
export function rng(seed) {
  let s = seed >>> 0 || 1;
  const next = () => {
    s ^= s << 13; s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5; s >>>= 0;
    return s / 4294967296;
  };
  return {
    next,
    int: (lo, hi) => lo + Math.floor(next() * (hi - lo + 1)),
    pick: (arr) => arr[Math.floor(next() * arr.length)],
  };
}

export function seedFromEnv() {
  const s = Number(process.env.QALVEX_SEED || Date.now() % 1000000007);
  console.log(`seed ${s} (repeat with QALVEX_SEED=${s})`);
  return s;
}

// Distinct expiry dates, so first-expiring-first order is never a tie.
// Lots are judged usable by today's date, whatever date their issue slip
// carries: the n-th expiry lies n days after a day two years from now, so
// every lot a test receives is usable on any day the test runs.
const kFirstExpiry = Math.floor(Date.now() / 86400000 + 730) * 86400000;
export function expiryFor(n) {
  const d = new Date(kFirstExpiry + n * 86400000);
  return d.toISOString().slice(0, 10);
}

// Today's date on this machine, as the server takes it ("YYYY-MM-DD", local
// time): a slip dated today comes after every lot received so far, counts included.
export function localToday() {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}
