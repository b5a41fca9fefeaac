#include "schema.h"

#include <sqlite3.h>

#include <optional>
#include <string>
#include <system_error>

#include "app_state.h"
#include "db/backup.h"
#include "db/connection.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "migrations.h"

namespace qalvex {

namespace {

constexpr const char* kPragmas = "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;";

// A page cache of up to 64 MiB (SQLite's default is 2 MiB): the indexes that
// the lists and figures read stay in memory on a large laboratory's file
// instead of costing a read system call per page. Memory is taken only as
// pages are read.
constexpr const char* kCacheSize = "PRAGMA cache_size = -65536;";

// Frozen: files written by this text exist in laboratories. Change the schema
// by adding a step to schema_migrations(), never by editing this script.
constexpr const char* kVersion0Schema = R"SQL(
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

constexpr const char* kOpenFailed = "failed to open database";
constexpr const char* kBackupFailed = "failed to back up database before upgrading it";
constexpr const char* kUpgradeFailed = "failed to upgrade database";

bool holds_schema(Connection& db) {
  auto st = db.prepare("SELECT EXISTS (SELECT 1 FROM sqlite_master)");
  st.step();
  return st.get_int(0) != 0;
}

// "<file>.bak-<version>", or the first of ".1", ".2", … after it that names nothing yet.
std::filesystem::path free_backup_path(const std::filesystem::path& file, int version) {
  std::filesystem::path base = file;
  base += ".bak-";
  base += std::to_string(version);
  const auto taken = [](const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
  };
  std::filesystem::path candidate = base;
  for (int n = 1; taken(candidate); ++n) {
    candidate = base;
    candidate += ".";
    candidate += std::to_string(n);
  }
  return candidate;
}

}  // namespace

void apply_pragmas(Connection& db) {
  db.exec(kPragmas);
  db.exec(kCacheSize);
}

void create_schema_version_0(Connection& db) { db.exec(kVersion0Schema); }

int schema_version(Connection& db) {
  auto st = db.prepare("PRAGMA user_version");
  st.step();
  return static_cast<int>(st.get_int(0));
}

std::unique_ptr<Connection> open_database(const std::filesystem::path& file, const std::vector<Migration>& steps) {
  const int newest = static_cast<int>(steps.size());
  std::unique_ptr<Connection> db;
  std::optional<Transaction> tx;
  int version = 0;
  try {
    db = std::make_unique<Connection>(file.string());
    // Read before any statement that could write (a pragma, the journal), so
    // that a newer program's file stays byte for byte as it was.
    version = schema_version(*db);
    if (version > newest) throw StartupError(kOpenFailed, kMsgNewerDatabase);
    if (version < 0) throw StartupError(kOpenFailed, "unknown schema version " + std::to_string(version));
    // A file that cannot be written is refused at start rather than at the first change.
    if (sqlite3_db_readonly(db->handle(), "main") == 1) {
      throw StartupError(kOpenFailed, sqlite3_errstr(SQLITE_READONLY));
    }
    apply_pragmas(*db);
    if (version == newest) return db;
    // The write lock first: a second program starting on the same file waits,
    // then finds it upgraded and neither copies nor migrates it again.
    tx.emplace(*db);
    version = schema_version(*db);
    if (version > newest) throw StartupError(kOpenFailed, kMsgNewerDatabase);
    if (version == newest) {
      tx->commit();
      return db;
    }
  } catch (const StartupError&) {
    throw;
  } catch (const std::exception& e) {
    throw StartupError(kOpenFailed, e.what());
  }
  try {
    if (holds_schema(*db)) {
      // Through a second connection: SQLite refuses to copy from one inside a write transaction.
      Connection reader(file.string());
      backup_database_to(reader, free_backup_path(file, version));
    }
  } catch (const std::exception& e) {
    throw StartupError(kBackupFailed, e.what());
  }
  try {
    if (version == 0) create_schema_version_0(*db);
    run_migrations(*db, version, steps);
    tx->commit();
  } catch (const std::exception& e) {
    throw StartupError(kUpgradeFailed,
                       std::string(e.what()) + "; the file is left at version " + std::to_string(version));
  }
  return db;
}

std::unique_ptr<Connection> open_database(const std::filesystem::path& file) {
  return open_database(file, schema_migrations());
}

}  // namespace qalvex
