#include "migrations.h"

#include <stdexcept>

#include "db/connection.h"

namespace qalvex {

namespace {

// Version 1: what a lot's life cycle (acceptance before use, opening) and an
// audit trail need. Existing tables only gain columns that are nullable or have
// a default, so every row written by version 0 reads as before.
// batches.status is one of 'awaiting', 'released', 'rejected'; opened_at is the
// date (YYYY-MM-DD) the container was opened. lot_acceptances.compared_batch_id
// has no foreign key: deleting the lot it was compared with keeps the record.
constexpr const char* kLotLifeCycleAndAuditTrail = R"SQL(
ALTER TABLE items ADD COLUMN requires_acceptance INTEGER NOT NULL DEFAULT 0;
ALTER TABLE items ADD COLUMN stability_days INTEGER;
ALTER TABLE batches ADD COLUMN status TEXT NOT NULL DEFAULT 'released';
ALTER TABLE batches ADD COLUMN opened_at TEXT;
ALTER TABLE batches ADD COLUMN opened_by TEXT;
CREATE TABLE lot_acceptances (
  id INTEGER PRIMARY KEY,
  batch_id INTEGER NOT NULL REFERENCES batches(id) ON DELETE CASCADE,
  decision TEXT NOT NULL CHECK (decision IN ('accepted', 'rejected')),
  decided_on TEXT NOT NULL,
  employee_id INTEGER,
  employee_name TEXT NOT NULL,
  compared_batch_id INTEGER,
  notes TEXT,
  withdrawn_at TEXT,
  withdrawn_by TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_lot_acceptances_batch ON lot_acceptances(batch_id);
CREATE TABLE audit_log (
  id INTEGER PRIMARY KEY,
  at TEXT NOT NULL,
  employee_id INTEGER,
  employee_name TEXT,
  kind TEXT NOT NULL,
  record_type TEXT NOT NULL,
  record_id INTEGER,
  before_json TEXT,
  after_json TEXT
);
CREATE INDEX idx_audit_log_at ON audit_log(at DESC, id DESC);
CREATE INDEX idx_audit_log_employee ON audit_log(employee_id, at DESC, id DESC);
CREATE INDEX idx_audit_log_kind ON audit_log(kind, at DESC, id DESC);
-- The log is append-only.
CREATE TRIGGER audit_log_no_update BEFORE UPDATE ON audit_log
BEGIN
  SELECT RAISE(ABORT, 'سجل التدقيق لا يقبل التعديل أو الحذف');
END;
CREATE TRIGGER audit_log_no_delete BEFORE DELETE ON audit_log
BEGIN
  SELECT RAISE(ABORT, 'سجل التدقيق لا يقبل التعديل أو الحذف');
END;
)SQL";

// Version 2: the audit rows of one kind of record, and one record's history,
// newest first without sorting or scanning the log.
constexpr const char* kAuditByRecord = R"SQL(
CREATE INDEX idx_audit_log_record_type ON audit_log(record_type, at DESC, id DESC);
CREATE INDEX idx_audit_log_record ON audit_log(record_type, record_id, at DESC, id DESC);
)SQL";

// Version 3: a rejection's decision keeps the movement that took the lot out of
// stock, so withdrawing it gives back exactly that quantity. Deleting the
// movement from the log clears the link.
constexpr const char* kRejectionMovement = R"SQL(
ALTER TABLE lot_acceptances ADD COLUMN movement_id INTEGER REFERENCES movements(id) ON DELETE SET NULL;
CREATE INDEX idx_lot_acceptances_movement ON lot_acceptances(movement_id);
)SQL";

// Version 4: an item's GTIN (the 14-digit form of the supplier's barcode
// number), unique among the items that have one.
constexpr const char* kItemGtin = R"SQL(
ALTER TABLE items ADD COLUMN gtin TEXT;
CREATE UNIQUE INDEX idx_items_gtin ON items(gtin) WHERE gtin IS NOT NULL;
)SQL";

// Version 5: a lot's in-use and effective expiries kept on the lot, so expiry
// lists, counts and item figures read an index instead of computing a date per
// lot from its item. Both are written by triggers only, whoever writes the lot
// or its item: the in-use date when a lot is stored or opened and when its
// item's stability days change (as the expression it replaces followed them),
// the effective date whenever either date of the lot is written. A plain column
// rather than a generated one: the query planner takes an index holding a
// generated column for covering only from SQLite 3.41. The two indexes by the
// printed expiry that the new ones replace are dropped, so a change of a lot's
// quantity keeps as many index entries as before.
constexpr const char* kLotExpiryColumns = R"SQL(
ALTER TABLE batches ADD COLUMN in_use_expiry TEXT;
ALTER TABLE batches ADD COLUMN effective_expiry TEXT;
UPDATE batches SET in_use_expiry =
  (SELECT date(batches.opened_at, '+' || i.stability_days || ' days') FROM items i WHERE i.id = batches.item_id)
  WHERE opened_at IS NOT NULL;
UPDATE batches SET effective_expiry = COALESCE(MIN(expiry_date, in_use_expiry), expiry_date, in_use_expiry);
CREATE TRIGGER batches_effective_expiry AFTER UPDATE OF expiry_date, in_use_expiry ON batches
  WHEN OLD.expiry_date IS NOT NEW.expiry_date OR OLD.in_use_expiry IS NOT NEW.in_use_expiry
BEGIN
  UPDATE batches SET effective_expiry =
    COALESCE(MIN(NEW.expiry_date, NEW.in_use_expiry), NEW.expiry_date, NEW.in_use_expiry)
    WHERE id = NEW.id;
END;
CREATE TRIGGER batches_effective_expiry_on_insert AFTER INSERT ON batches WHEN NEW.opened_at IS NULL
BEGIN
  UPDATE batches SET effective_expiry = NEW.expiry_date WHERE id = NEW.id;
END;
CREATE TRIGGER batches_in_use_expiry_on_insert AFTER INSERT ON batches WHEN NEW.opened_at IS NOT NULL
BEGIN
  UPDATE batches SET in_use_expiry =
    (SELECT date(NEW.opened_at, '+' || stability_days || ' days') FROM items WHERE id = NEW.item_id)
    WHERE id = NEW.id;
END;
CREATE TRIGGER batches_in_use_expiry_on_open AFTER UPDATE OF opened_at, item_id ON batches
BEGIN
  UPDATE batches SET in_use_expiry =
    (SELECT date(NEW.opened_at, '+' || stability_days || ' days') FROM items WHERE id = NEW.item_id)
    WHERE id = NEW.id;
END;
CREATE TRIGGER items_in_use_expiry_on_stability AFTER UPDATE OF stability_days ON items
  WHEN OLD.stability_days IS NOT NEW.stability_days
BEGIN
  UPDATE batches SET in_use_expiry = date(opened_at, '+' || NEW.stability_days || ' days')
    WHERE item_id = NEW.id AND opened_at IS NOT NULL;
END;
CREATE INDEX idx_batches_effective_stock ON batches(effective_expiry, quantity, item_id, unit_cost)
  WHERE quantity > 0;
CREATE INDEX idx_batches_item_figures ON batches(item_id, quantity, effective_expiry, status, unit_cost);
CREATE INDEX idx_batches_opened_stock ON batches(in_use_expiry) WHERE in_use_expiry IS NOT NULL AND quantity > 0;
CREATE INDEX idx_batches_awaiting_stock ON batches(received_date) WHERE status = 'awaiting' AND quantity > 0;
DROP INDEX idx_batches_item_stock;
DROP INDEX idx_batches_expiry_list;
)SQL";

// Version 6: the movement log read by window under a type or an item filter,
// in the listing's order (date, then id) from one index; they replace the
// indexes on the type or the item alone, which they begin with.
constexpr const char* kMovementWindows = R"SQL(
CREATE INDEX idx_movements_type_date ON movements(type, date);
CREATE INDEX idx_movements_item_date ON movements(item_id, date);
DROP INDEX idx_movements_type;
DROP INDEX idx_movements_item;
)SQL";

// Version 7: a lot's movements as the ledger check weighs them, from the
// index alone: the lot, then each movement's item and quantity. It replaces the
// index on the lot alone, which it begins with, so each movement still writes
// as many index entries as before.
constexpr const char* kLotMovementFigures = R"SQL(
DROP INDEX IF EXISTS idx_movements_batch;
CREATE INDEX idx_movements_batch ON movements(batch_id, item_id, quantity);
)SQL";

// Version 8: a session's last use by its employee, kept with it so that a
// restart goes on counting its idle time (empty: unused since sign-in).
constexpr const char* kSessionLastUse = R"SQL(
ALTER TABLE sessions ADD COLUMN last_used_at TEXT;
)SQL";

// Version 9: what a lot label names besides the lot's id. `installation_id`
// is drawn once per database (six random digits) so a label of another
// installation is told from one of this; `legacy_label_max_lot` is the
// highest lot id when labels carried only the id: a label of that older form
// is read only for a lot that existed then.
constexpr const char* kLabelInstallation = R"SQL(
INSERT OR IGNORE INTO settings (key, value)
  VALUES ('installation_id', printf('%06d', abs(random() % 1000000)));
INSERT OR IGNORE INTO settings (key, value)
  VALUES ('legacy_label_max_lot', (SELECT CAST(coalesce(max(id), 0) AS TEXT) FROM batches));
)SQL";

// Version 10: where stock goes. The laboratory's sections, the analysers each
// section runs, and the reasons for taking stock out other than use, each
// shipped with defaults; an issue names its section and analyser, a lowering
// correction its reason (nullable: the log written before has none), and an
// item remembers where it was last issued to. A lot keeps the day it left
// service. Entries are switched off, never deleted, so no foreign key here
// needs an action on delete but SET NULL for safety.
constexpr const char* kStockDestinations = R"SQL(
CREATE TABLE sections (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  is_active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE analysers (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  section_id INTEGER REFERENCES sections(id) ON DELETE SET NULL,
  is_active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_analysers_section ON analysers(section_id);
CREATE TABLE stock_out_reasons (
  id INTEGER PRIMARY KEY,
  code TEXT UNIQUE,
  name TEXT NOT NULL UNIQUE,
  is_waste INTEGER NOT NULL DEFAULT 1,
  is_active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
INSERT INTO sections (name) VALUES ('الكيمياء الحيوية'), ('أمراض الدم'), ('الأحياء الدقيقة'),
  ('المناعة والأمصال'), ('الهرمونات'), ('تحاليل البول والبراز'), ('بنك الدم');
INSERT INTO stock_out_reasons (code, name, is_waste) VALUES
  ('expired', 'انتهاء الصلاحية', 1),
  ('damaged', 'تلف', 1),
  ('failed_acceptance', 'رفض عند القبول', 1),
  ('spilled', 'انسكاب أو فقد', 1),
  ('quality_control', 'ضبط الجودة', 0),
  ('calibration', 'معايرة', 0),
  ('returned', 'إرجاع إلى المورد', 0),
  ('other', 'سبب آخر', 1);
ALTER TABLE movements ADD COLUMN section_id INTEGER REFERENCES sections(id) ON DELETE SET NULL;
ALTER TABLE movements ADD COLUMN analyser_id INTEGER REFERENCES analysers(id) ON DELETE SET NULL;
ALTER TABLE movements ADD COLUMN out_reason_id INTEGER REFERENCES stock_out_reasons(id) ON DELETE SET NULL;
CREATE INDEX idx_movements_section_date ON movements(section_id, date) WHERE section_id IS NOT NULL;
CREATE INDEX idx_movements_analyser_date ON movements(analyser_id, date) WHERE analyser_id IS NOT NULL;
ALTER TABLE items ADD COLUMN default_section_id INTEGER REFERENCES sections(id) ON DELETE SET NULL;
ALTER TABLE items ADD COLUMN default_analyser_id INTEGER REFERENCES analysers(id) ON DELETE SET NULL;
ALTER TABLE batches ADD COLUMN finished_at TEXT;
ALTER TABLE batches ADD COLUMN finished_by TEXT;
)SQL";

// Version 11: every new lot's effective expiry is the earlier of its dates. The
// insert trigger of version 5 covered unopened lots only, leaving it to the
// in-use date's trigger for opened ones; a lot stored already opened, of an
// item without stability days, has no in-use date to change and so kept no
// effective expiry at all (it never expired). The trigger now computes it for
// every new lot from the row as stored (whichever of the two insert triggers
// runs first, the other recomputes it), and lots left without one get theirs.
constexpr const char* kEffectiveExpiryOnEveryInsert = R"SQL(
DROP TRIGGER batches_effective_expiry_on_insert;
CREATE TRIGGER batches_effective_expiry_on_insert AFTER INSERT ON batches
BEGIN
  UPDATE batches SET effective_expiry = COALESCE(MIN(expiry_date, in_use_expiry), expiry_date, in_use_expiry)
    WHERE id = NEW.id;
END;
UPDATE batches SET effective_expiry = COALESCE(MIN(expiry_date, in_use_expiry), expiry_date, in_use_expiry)
  WHERE effective_expiry IS NOT COALESCE(MIN(expiry_date, in_use_expiry), expiry_date, in_use_expiry);
)SQL";

// Version 12: ordering before stock runs out. An item's pack size (what one
// order unit holds; null: single units); the lead time entered per supplier
// and item; purchase orders with their lines, numbered, whose status is one of
// 'draft', 'sent', 'partly_received', 'received', 'cancelled'; and the order
// line a received lot was delivered against (what a line has received is the
// sum of its lots' receipt movements, so a corrected receipt counts as
// corrected). Deleting a lot clears nothing on the order but its share.
constexpr const char* kPurchaseOrders = R"SQL(
ALTER TABLE items ADD COLUMN pack_size REAL;
CREATE TABLE lead_times (
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  supplier_id INTEGER NOT NULL REFERENCES suppliers(id) ON DELETE CASCADE,
  days INTEGER NOT NULL CHECK (days >= 0),
  PRIMARY KEY (item_id, supplier_id)
);
CREATE TABLE purchase_orders (
  id INTEGER PRIMARY KEY,
  number TEXT NOT NULL UNIQUE,
  supplier_id INTEGER NOT NULL REFERENCES suppliers(id),
  status TEXT NOT NULL DEFAULT 'draft'
    CHECK (status IN ('draft', 'sent', 'partly_received', 'received', 'cancelled')),
  notes TEXT,
  sent_on TEXT,
  closed_on TEXT,
  created_by TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_purchase_orders_status ON purchase_orders(status, supplier_id);
CREATE TABLE purchase_order_lines (
  id INTEGER PRIMARY KEY,
  order_id INTEGER NOT NULL REFERENCES purchase_orders(id) ON DELETE CASCADE,
  item_id INTEGER NOT NULL REFERENCES items(id),
  quantity REAL NOT NULL CHECK (quantity > 0),
  expected_price REAL
);
CREATE INDEX idx_purchase_order_lines_order ON purchase_order_lines(order_id);
CREATE INDEX idx_purchase_order_lines_item ON purchase_order_lines(item_id, order_id);
ALTER TABLE batches ADD COLUMN order_line_id INTEGER REFERENCES purchase_order_lines(id) ON DELETE SET NULL;
CREATE INDEX idx_batches_order_line ON batches(order_line_id) WHERE order_line_id IS NOT NULL;
)SQL";

// Version 13: a stocktake counts lots. Each line keeps the lots of its item
// that held stock when the sheet was made (or that the counter found), with
// their quantity then and the count; a lot found that had no row yet has its
// number and expiry here until applying makes it. A line remembers whether it
// was counted lot by lot, whether its lots were taken, and what the counter
// chose for stock that moved since the sheet. Items and lots keep when they
// were last counted and by whom. Lines of earlier stocktakes have no lots.
constexpr const char* kStocktakeLots = R"SQL(
CREATE TABLE stocktake_lots (
  id INTEGER PRIMARY KEY,
  line_id INTEGER NOT NULL REFERENCES stocktake_lines(id) ON DELETE CASCADE,
  batch_id INTEGER REFERENCES batches(id) ON DELETE CASCADE,
  lot_number TEXT,
  expiry_date TEXT,
  system_qty REAL NOT NULL DEFAULT 0,
  counted_qty REAL,
  found INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX idx_stocktake_lots_line ON stocktake_lots(line_id);
CREATE UNIQUE INDEX idx_stocktake_lots_batch ON stocktake_lots(line_id, batch_id) WHERE batch_id IS NOT NULL;
ALTER TABLE stocktake_lines ADD COLUMN lots_taken INTEGER NOT NULL DEFAULT 0;
ALTER TABLE stocktake_lines ADD COLUMN counted_by_lot INTEGER NOT NULL DEFAULT 0;
ALTER TABLE stocktake_lines ADD COLUMN moved_choice TEXT;
ALTER TABLE items ADD COLUMN last_counted_at TEXT;
ALTER TABLE items ADD COLUMN last_counted_by TEXT;
ALTER TABLE batches ADD COLUMN last_counted_at TEXT;
ALTER TABLE batches ADD COLUMN last_counted_by TEXT;
)SQL";

// Version 14: the rows of a spreadsheet import sent in batches, kept until the
// import that reads them is written or discarded. `cells` is one row as the
// page sent it (JSON text).
constexpr const char* kImportStaging = R"SQL(
CREATE TABLE import_staging (
  id INTEGER PRIMARY KEY,
  import_id TEXT NOT NULL,
  sheet TEXT NOT NULL CHECK (sheet IN ('items', 'lots')),
  cells TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_import_staging ON import_staging(import_id, sheet, id);
)SQL";

// Version 15: a count of the lots expiring soon covers only those lots of each
// item (lots_only: the line stands for its listed lots, not the item's total);
// each lot of a line keeps what applying booked on it, for the printed report
// (null on counts applied before).
constexpr const char* kStocktakeLotScope = R"SQL(
ALTER TABLE stocktake_lines ADD COLUMN lots_only INTEGER NOT NULL DEFAULT 0;
ALTER TABLE stocktake_lots ADD COLUMN booked REAL;
)SQL";

// Version 16: a counter per long listing's table, raised by every change of
// its rows but an insert after its last id: a row deleted, a column its
// filters read changed, a row written below the last id (the audit trail's
// rows are never changed nor deleted: only the last). While the counter
// stays, the rows counted before are unchanged and a count can be brought up
// to date from the rows after the last one counted.
constexpr const char* kListingEdits = R"SQL(
CREATE TABLE listing_edits (
  name TEXT PRIMARY KEY,
  edits INTEGER NOT NULL DEFAULT 0
);
INSERT INTO listing_edits (name) VALUES ('movements'), ('audit_log');
CREATE TRIGGER movements_listing_deleted AFTER DELETE ON movements
BEGIN
  UPDATE listing_edits SET edits = edits + 1 WHERE name = 'movements';
END;
CREATE TRIGGER movements_listing_changed
AFTER UPDATE OF id, item_id, date, type, section_id, analyser_id, out_reason_id ON movements
WHEN OLD.id IS NOT NEW.id OR OLD.item_id IS NOT NEW.item_id OR OLD.date IS NOT NEW.date
  OR OLD.type IS NOT NEW.type OR OLD.section_id IS NOT NEW.section_id
  OR OLD.analyser_id IS NOT NEW.analyser_id OR OLD.out_reason_id IS NOT NEW.out_reason_id
BEGIN
  UPDATE listing_edits SET edits = edits + 1 WHERE name = 'movements';
END;
CREATE TRIGGER movements_listing_inserted_below AFTER INSERT ON movements
WHEN NEW.id < (SELECT MAX(id) FROM movements)
BEGIN
  UPDATE listing_edits SET edits = edits + 1 WHERE name = 'movements';
END;
CREATE TRIGGER audit_listing_inserted_below AFTER INSERT ON audit_log
WHEN NEW.id < (SELECT MAX(id) FROM audit_log)
BEGIN
  UPDATE listing_edits SET edits = edits + 1 WHERE name = 'audit_log';
END;
)SQL";

// Version 17: the window's movements by date with what the reorder figures
// read of them (item, type, quantity, section), so every item's daily use
// comes from one pass over an index instead of the log's rows; a lead time
// entered for a supplier, taken for its items that have none of their own;
// and the items whose figures a write may have changed, each with the number
// of the last such write (0 stands for every item: a setting, a supplier), so
// a reader that holds the figures reads again only those items. A write of any
// setting (a restored file's carried settings among them) also draws a new
// epoch: figures held from before it are read again whole.
constexpr const char* kMovementFlows = R"SQL(
CREATE INDEX idx_movements_date_flow ON movements(date, item_id, type, quantity, section_id);
CREATE TABLE supplier_lead_times (
  supplier_id INTEGER PRIMARY KEY REFERENCES suppliers(id) ON DELETE CASCADE,
  days INTEGER NOT NULL CHECK (days >= 0)
);
CREATE TABLE plan_changes (
  item_id INTEGER PRIMARY KEY,
  seq INTEGER NOT NULL
);
CREATE INDEX idx_plan_changes_seq ON plan_changes(seq);
CREATE TABLE plan_epoch (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  value INTEGER NOT NULL
);
INSERT INTO plan_epoch (id, value) VALUES (1, random());
CREATE TRIGGER items_plan_on_insert AFTER INSERT ON items
BEGIN
  INSERT INTO plan_changes (item_id, seq) VALUES (NEW.id, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes))
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
END;
CREATE TRIGGER items_plan_on_update AFTER UPDATE ON items
BEGIN
  INSERT INTO plan_changes (item_id, seq) VALUES (NEW.id, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes))
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
  INSERT INTO plan_changes (item_id, seq) VALUES (OLD.id, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes))
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
END;
CREATE TRIGGER items_plan_on_delete AFTER DELETE ON items
BEGIN
  INSERT INTO plan_changes (item_id, seq) VALUES (OLD.id, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes))
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
END;
CREATE TRIGGER batches_plan_on_insert AFTER INSERT ON batches
BEGIN
  INSERT INTO plan_changes (item_id, seq) VALUES (NEW.item_id, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes))
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
END;
CREATE TRIGGER batches_plan_on_update AFTER UPDATE ON batches
BEGIN
  INSERT INTO plan_changes (item_id, seq) VALUES (NEW.item_id, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes))
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
  INSERT INTO plan_changes (item_id, seq) VALUES (OLD.item_id, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes))
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
END;
CREATE TRIGGER batches_plan_on_delete AFTER DELETE ON batches
BEGIN
  INSERT INTO plan_changes (item_id, seq) VALUES (OLD.item_id, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes))
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
END;
CREATE TRIGGER movements_plan_on_insert AFTER INSERT ON movements
BEGIN
  INSERT INTO plan_changes (item_id, seq) VALUES (NEW.item_id, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes))
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
END;
CREATE TRIGGER movements_plan_on_update AFTER UPDATE ON movements
BEGIN
  INSERT INTO plan_changes (item_id, seq) VALUES (NEW.item_id, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes))
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
  INSERT INTO plan_changes (item_id, seq) VALUES (OLD.item_id, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes))
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
END;
CREATE TRIGGER movements_plan_on_delete AFTER DELETE ON movements
BEGIN
  INSERT INTO plan_changes (item_id, seq) VALUES (OLD.item_id, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes))
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
END;
CREATE TRIGGER purchase_order_lines_plan_on_insert AFTER INSERT ON purchase_order_lines
BEGIN
  INSERT INTO plan_changes (item_id, seq) VALUES (NEW.item_id, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes))
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
END;
CREATE TRIGGER purchase_order_lines_plan_on_update AFTER UPDATE ON purchase_order_lines
BEGIN
  INSERT INTO plan_changes (item_id, seq) VALUES (NEW.item_id, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes))
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
  INSERT INTO plan_changes (item_id, seq) VALUES (OLD.item_id, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes))
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
END;
CREATE TRIGGER purchase_order_lines_plan_on_delete AFTER DELETE ON purchase_order_lines
BEGIN
  INSERT INTO plan_changes (item_id, seq) VALUES (OLD.item_id, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes))
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
END;
CREATE TRIGGER lead_times_plan_on_insert AFTER INSERT ON lead_times
BEGIN
  INSERT INTO plan_changes (item_id, seq) VALUES (NEW.item_id, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes))
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
END;
CREATE TRIGGER lead_times_plan_on_update AFTER UPDATE ON lead_times
BEGIN
  INSERT INTO plan_changes (item_id, seq) VALUES (NEW.item_id, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes))
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
  INSERT INTO plan_changes (item_id, seq) VALUES (OLD.item_id, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes))
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
END;
CREATE TRIGGER lead_times_plan_on_delete AFTER DELETE ON lead_times
BEGIN
  INSERT INTO plan_changes (item_id, seq) VALUES (OLD.item_id, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes))
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
END;
CREATE TRIGGER purchase_orders_plan_on_update AFTER UPDATE ON purchase_orders
BEGIN
  INSERT INTO plan_changes (item_id, seq) SELECT item_id, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes) FROM purchase_order_lines WHERE order_id = NEW.id AND true
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
END;
CREATE TRIGGER supplier_lead_times_plan_on_insert AFTER INSERT ON supplier_lead_times
BEGIN
  INSERT INTO plan_changes (item_id, seq) VALUES (0, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes))
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
END;
CREATE TRIGGER supplier_lead_times_plan_on_update AFTER UPDATE ON supplier_lead_times
BEGIN
  INSERT INTO plan_changes (item_id, seq) VALUES (0, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes))
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
END;
CREATE TRIGGER supplier_lead_times_plan_on_delete AFTER DELETE ON supplier_lead_times
BEGIN
  INSERT INTO plan_changes (item_id, seq) VALUES (0, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes))
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
END;
CREATE TRIGGER suppliers_plan_on_insert AFTER INSERT ON suppliers
BEGIN
  INSERT INTO plan_changes (item_id, seq) VALUES (0, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes))
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
END;
CREATE TRIGGER suppliers_plan_on_update AFTER UPDATE ON suppliers
BEGIN
  INSERT INTO plan_changes (item_id, seq) VALUES (0, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes))
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
END;
CREATE TRIGGER suppliers_plan_on_delete AFTER DELETE ON suppliers
BEGIN
  INSERT INTO plan_changes (item_id, seq) VALUES (0, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes))
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
END;
CREATE TRIGGER settings_plan_on_insert AFTER INSERT ON settings
BEGIN
  UPDATE plan_epoch SET value = random();
  INSERT INTO plan_changes (item_id, seq) VALUES (0, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes))
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
END;
CREATE TRIGGER settings_plan_on_update AFTER UPDATE ON settings
BEGIN
  UPDATE plan_epoch SET value = random();
  INSERT INTO plan_changes (item_id, seq) VALUES (0, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes))
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
END;
CREATE TRIGGER settings_plan_on_delete AFTER DELETE ON settings
BEGIN
  UPDATE plan_epoch SET value = random();
  INSERT INTO plan_changes (item_id, seq) VALUES (0, (SELECT COALESCE(MAX(seq), 0) + 1 FROM plan_changes))
    ON CONFLICT(item_id) DO UPDATE SET seq = excluded.seq;
END;
)SQL";

Migration script(std::string summary, const char* sql) {
  return Migration{std::move(summary), [sql](Connection& db) { db.exec(sql); }};
}

}  // namespace

const std::vector<Migration>& schema_migrations() {
  static const std::vector<Migration> kMigrations = {
      script("lot life cycle and audit trail", kLotLifeCycleAndAuditTrail),
      script("audit rows by record", kAuditByRecord),
      script("the movement of a lot's rejection", kRejectionMovement),
      script("item GTIN", kItemGtin),
      script("a lot's in-use and effective expiry", kLotExpiryColumns),
      script("movement log windows by type and by item", kMovementWindows),
      script("a lot's movement figures from one index", kLotMovementFigures),
      script("a session's last use", kSessionLastUse),
      script("lot labels' installation", kLabelInstallation),
      script("sections, analysers and reasons for taking stock out", kStockDestinations),
      script("every new lot's effective expiry", kEffectiveExpiryOnEveryInsert),
      script("pack sizes, lead times and purchase orders", kPurchaseOrders),
      script("a stocktake's lots", kStocktakeLots),
      script("the rows of a spreadsheet import sent in batches", kImportStaging),
      script("a count of some lots only; what a count booked on each lot", kStocktakeLotScope),
      script("an edit counter per long listing's table", kListingEdits),
      script("the movements' flows by date and suppliers' lead times", kMovementFlows),
  };
  return kMigrations;
}

void run_migrations(Connection& db, int from, const std::vector<Migration>& steps) {
  for (std::size_t i = static_cast<std::size_t>(from); i < steps.size(); ++i) {
    try {
      steps[i].apply(db);
    } catch (const std::exception& e) {
      throw std::runtime_error("migration to version " + std::to_string(i + 1) + " (" + steps[i].summary +
                               ") failed: " + e.what());
    }
  }
  // A number, never user text: PRAGMA takes no parameters.
  db.exec("PRAGMA user_version = " + std::to_string(steps.size()));
}

}  // namespace qalvex
