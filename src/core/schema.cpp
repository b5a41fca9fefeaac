#include "schema.h"

#include "db/connection.h"

namespace qalvex {

namespace {

constexpr const char* kPragmas = "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;";

// A page cache of up to 64 MiB (SQLite's default is 2 MiB): the indexes that
// the lists and figures read stay in memory on a large laboratory's file
// instead of costing a read system call per page. Memory is taken only as
// pages are read.
constexpr const char* kCacheSize = "PRAGMA cache_size = -65536;";

constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS employees (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL DEFAULT '',
  salt TEXT NOT NULL DEFAULT '',
  role TEXT NOT NULL DEFAULT 'employee',
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
INSERT OR IGNORE INTO settings (key, value) VALUES ('currency', 'ر.س');
INSERT OR IGNORE INTO settings (key, value) VALUES ('expiry_warning_days', '60');
INSERT OR IGNORE INTO settings (key, value) VALUES ('expiry_danger_days', '14');
CREATE TABLE IF NOT EXISTS categories (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS suppliers (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  phone TEXT,
  notes TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_suppliers_name ON suppliers(name);
CREATE TABLE IF NOT EXISTS items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  code TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  category_id INTEGER REFERENCES categories(id) ON DELETE SET NULL,
  unit TEXT NOT NULL DEFAULT 'عبوة',
  min_stock REAL NOT NULL DEFAULT 0,
  notes TEXT,
  is_active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_items_name ON items(name);
CREATE INDEX IF NOT EXISTS idx_items_code ON items(code);
CREATE TABLE IF NOT EXISTS batches (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  lot_number TEXT,
  expiry_date TEXT,
  quantity REAL NOT NULL DEFAULT 0,
  initial_quantity REAL NOT NULL DEFAULT 0,
  unit_cost REAL NOT NULL DEFAULT 0,
  supplier_id INTEGER REFERENCES suppliers(id) ON DELETE SET NULL,
  received_date TEXT NOT NULL,
  notes TEXT,
  created_by TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_batches_item ON batches(item_id);
CREATE INDEX IF NOT EXISTS idx_batches_expiry ON batches(expiry_date);
CREATE TABLE IF NOT EXISTS movements (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  batch_id INTEGER REFERENCES batches(id) ON DELETE SET NULL,
  type TEXT NOT NULL,
  quantity REAL NOT NULL,
  reason TEXT,
  reference TEXT,
  date TEXT NOT NULL,
  notes TEXT,
  created_by TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_movements_item ON movements(item_id);
CREATE INDEX IF NOT EXISTS idx_movements_date ON movements(date);
CREATE INDEX IF NOT EXISTS idx_movements_type ON movements(type);
CREATE TABLE IF NOT EXISTS stocktakes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  date TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'draft',
  notes TEXT,
  created_by TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS stocktake_lines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  stocktake_id INTEGER NOT NULL REFERENCES stocktakes(id) ON DELETE CASCADE,
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  system_qty REAL NOT NULL DEFAULT 0,
  counted_qty REAL,
  notes TEXT
);
CREATE INDEX IF NOT EXISTS idx_stocktake_lines_st ON stocktake_lines(stocktake_id);
-- What applying a stocktake booked, line by line: the correction movement it
-- wrote and the amount, kept when that movement is later edited or deleted so
-- that the ledger check can tell the count and the log apart.
CREATE TABLE IF NOT EXISTS stocktake_corrections (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  stocktake_id INTEGER NOT NULL REFERENCES stocktakes(id) ON DELETE CASCADE,
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  movement_id INTEGER NOT NULL,
  quantity REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_stocktake_corrections_st ON stocktake_corrections(stocktake_id);
CREATE INDEX IF NOT EXISTS idx_stocktake_corrections_item ON stocktake_corrections(item_id);
CREATE TABLE IF NOT EXISTS sessions (
  token_hash TEXT PRIMARY KEY,
  employee_id INTEGER NOT NULL REFERENCES employees(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
-- For a long log: a batch's movements without scanning the log (batch edits and
-- deletions, and the foreign key's ON DELETE SET NULL); the item figures, the
-- expiry counts and the expiry lists read from an index alone instead of one
-- table row per batch.
CREATE INDEX IF NOT EXISTS idx_movements_batch ON movements(batch_id);
CREATE INDEX IF NOT EXISTS idx_batches_item_stock ON batches(item_id, quantity, expiry_date, unit_cost);
CREATE INDEX IF NOT EXISTS idx_batches_expiry_list ON batches(expiry_date, quantity, item_id, lot_number);
)SQL";

}  // namespace

void apply_schema(Connection& db) {
  db.exec(kPragmas);
  db.exec(kCacheSize);
  db.exec(kSchema);
}

}  // namespace qalvex
