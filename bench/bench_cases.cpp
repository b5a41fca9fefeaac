// The benchmark cases: every read command beside its floor (the one statement
// that yields the same rows and values, stepped to the end through the SQLite
// C API without encoding), the dashboard as the page loads it, and the writes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "bridge/args.h"
#include "db/connection.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "lab.h"
#include "stock/movement_log.h"
#include "people/session.h"

namespace qalvex::bench {

namespace {

// ---- floors -------------------------------------------------------------------

// The item columns with the three figures and the status, one grouped join
// over idx_batches_item; ?1 the search pattern.
// What an item can use: its stock less the part expired by each lot's effective
// expiry and the part held in lots awaiting acceptance or rejected. ?9 today.
#define USABLE_OF(today)                                                                                     \
  "(COALESCE(SUM(b.quantity), 0) - TOTAL(CASE WHEN b.quantity > 0 AND b.effective_expiry < " today          \
  " THEN b.quantity END) - TOTAL(CASE WHEN b.quantity > 0 AND b.status <> 'released' AND "                  \
  "(b.effective_expiry IS NULL OR b.effective_expiry >= " today ") THEN b.quantity END))"
constexpr const char* kItemsFloor =
    "SELECT i.id, i.code, i.name, i.category_id, i.unit, i.min_stock, i.notes, i.is_active, i.created_at, c.name, "
    "COALESCE(SUM(b.quantity), 0) AS total, MIN(CASE WHEN b.quantity > 0 THEN b.effective_expiry END), "
    "COUNT(CASE WHEN b.quantity > 0 THEN 1 END), "
    "TOTAL(CASE WHEN b.quantity > 0 AND b.effective_expiry < ?9 THEN b.quantity END) AS expired, "
    "CASE WHEN " USABLE_OF("?9") " <= 0.0001 THEN 'out' "
    "WHEN " USABLE_OF("?9") " <= i.min_stock THEN 'low' ELSE 'ok' END AS stock_status "
    "FROM items i LEFT JOIN categories c ON c.id = i.category_id LEFT JOIN batches b ON b.item_id = i.id ";

constexpr const char* kItemFloor =
    "SELECT i.id, i.code, i.name, i.category_id, i.unit, i.min_stock, i.notes, i.is_active, i.created_at, c.name, "
    "(SELECT COALESCE(SUM(quantity), 0) FROM batches WHERE item_id = ?1), "
    "(SELECT MIN(effective_expiry) FROM batches WHERE item_id = ?1 AND quantity > 0 AND effective_expiry IS NOT NULL), "
    "(SELECT COUNT(*) FROM batches WHERE item_id = ?1 AND quantity > 0), "
    "(SELECT TOTAL(quantity) FROM batches WHERE item_id = ?1 AND quantity > 0 AND effective_expiry < ?2), "
    "(SELECT TOTAL(quantity) FROM batches WHERE item_id = ?1 AND quantity > 0 AND status <> 'released' "
    " AND (effective_expiry IS NULL OR effective_expiry >= ?2)) "
    "FROM items i LEFT JOIN categories c ON c.id = i.category_id WHERE i.id = ?1";

constexpr const char* kBatchesFloor =
    "SELECT b.id, b.item_id, b.lot_number, b.expiry_date, b.quantity, b.initial_quantity, b.unit_cost, "
    "b.supplier_id, b.received_date, b.notes, b.created_by, b.created_at, s.name, "
    "b.status, b.opened_at, b.opened_by, b.in_use_expiry, b.effective_expiry "
    "FROM batches b LEFT JOIN suppliers s ON s.id = b.supplier_id WHERE b.item_id = ?1 "
    "ORDER BY (b.expiry_date IS NULL), b.expiry_date, b.received_date";

// ?1 today, ?2 the horizon (today + 60 days). A batch always has its item
// (NOT NULL and a foreign key), so the batch counts need no join.
constexpr const char* kDashboardFloor =
    "SELECT COUNT(*), (SELECT COUNT(*) FROM batches WHERE quantity > 0), "
    "COALESCE(SUM(t.usable > 0.0001 AND t.usable <= t.min_stock), 0), COALESCE(SUM(t.usable <= 0.0001), 0), "
    "(SELECT COUNT(*) FROM batches WHERE effective_expiry >= ?1 AND effective_expiry <= ?2 AND quantity > 0), "
    "(SELECT COUNT(*) FROM batches WHERE effective_expiry IS NOT NULL AND effective_expiry < ?1 AND quantity > 0), "
    "(SELECT TOTAL(quantity * unit_cost) FROM batches), "
    "(SELECT COUNT(*) FROM movements WHERE date = ?1), "
    "(SELECT TOTAL(quantity * unit_cost) FROM batches WHERE effective_expiry < ?1 AND quantity > 0) "
    "FROM (SELECT i.min_stock AS min_stock, " USABLE_OF("?1") " AS usable "
    "      FROM items i LEFT JOIN batches b ON b.item_id = i.id WHERE i.is_active = 1 GROUP BY i.id) t";

// The three lists one after the other: items short of stock by name, then the
// near-expiry and the expired batches by effective expiry.
constexpr const char* kNotificationsFloor =
    "SELECT 0, name, id, code, name, unit, min_stock, total, "
    "CASE WHEN usable <= 0.0001 THEN 'out' ELSE 'low' END, expired "
    "FROM (SELECT i.id, i.code, i.name, i.unit, i.min_stock, COALESCE(SUM(b.quantity), 0) AS total, "
    "             TOTAL(CASE WHEN b.quantity > 0 AND b.effective_expiry < ?1 THEN b.quantity END) AS expired, "
    "             " USABLE_OF("?1") " AS usable "
    "      FROM items i LEFT JOIN batches b ON b.item_id = i.id WHERE i.is_active = 1 GROUP BY i.id) "
    "WHERE usable <= 0.0001 OR usable <= min_stock "
    "UNION ALL "
    "SELECT 1, b.effective_expiry, b.id, i.code, i.name, i.unit, b.item_id, b.quantity, b.lot_number, b.expiry_date "
    "FROM batches b JOIN items i ON i.id = b.item_id "
    "WHERE b.effective_expiry >= ?1 AND b.effective_expiry <= ?2 AND b.quantity > 0 "
    "UNION ALL "
    "SELECT 2, b.effective_expiry, b.id, i.code, i.name, i.unit, b.item_id, b.quantity, b.lot_number, b.expiry_date "
    "FROM batches b JOIN items i ON i.id = b.item_id "
    "WHERE b.effective_expiry IS NOT NULL AND b.effective_expiry < ?1 AND b.quantity > 0 "
    "ORDER BY 1, 2";
#undef USABLE_OF

// One row per item holding stock or value, by name, with the grand total beside each.
constexpr const char* kReportFloor =
    "SELECT i.id, i.code, i.name, c.name, t.qty, i.unit, t.value, TOTAL(t.value) OVER () "
    "FROM (SELECT item_id, SUM(quantity) AS qty, TOTAL(quantity * unit_cost) AS value FROM batches GROUP BY item_id) t "
    "JOIN items i ON i.id = t.item_id LEFT JOIN categories c ON c.id = i.category_id "
    "WHERE t.qty > 0.0001 OR t.value <> 0 ORDER BY i.name, i.id";

// What left stock in ?1..?2, by month and section: use, waste, other stock out, corrections.
#define OUTFLOWS_BY(group, join)                                                                                 \
  "SELECT substr(m.date, 1, 7) || '-01', " group ", "                                                          \
  "TOTAL(CASE WHEN m.type = 'out' THEN -m.quantity END), TOTAL(CASE WHEN m.type = 'out' THEN -m.quantity * b.unit_cost END), " \
  "TOTAL(CASE WHEN m.type = 'adjust' AND r.is_waste = 1 THEN -m.quantity END), "                               \
  "TOTAL(CASE WHEN m.type = 'adjust' AND r.is_waste = 1 THEN -m.quantity * b.unit_cost END), "                 \
  "TOTAL(CASE WHEN m.type = 'adjust' AND r.is_waste = 0 THEN -m.quantity END), "                               \
  "TOTAL(CASE WHEN m.type = 'adjust' AND r.is_waste = 0 THEN -m.quantity * b.unit_cost END), "                 \
  "TOTAL(CASE WHEN m.type = 'adjust' AND r.id IS NULL THEN -m.quantity END), "                                 \
  "TOTAL(CASE WHEN m.type = 'adjust' AND r.id IS NULL THEN -m.quantity * b.unit_cost END) "                    \
  "FROM movements m LEFT JOIN batches b ON b.id = m.batch_id "                                                 \
  "LEFT JOIN stock_out_reasons r ON r.id = m.out_reason_id " join                                              \
  "WHERE m.date >= ?1 AND m.date <= ?2 AND m.quantity < 0 AND m.type IN ('out', 'adjust') GROUP BY 1, 2 ORDER BY 1, 2"
constexpr const char* kConsumptionFloor =
    OUTFLOWS_BY("m.section_id, s.name", "LEFT JOIN sections s ON s.id = m.section_id ");
constexpr const char* kWasteFloor = OUTFLOWS_BY("m.out_reason_id, r.name", "");
#undef OUTFLOWS_BY

constexpr const char* kMovementsFloor =
    "SELECT m.id, m.item_id, m.batch_id, m.type, m.quantity, m.reason, m.reference, m.date, m.notes, "
    "m.created_by, m.created_at, i.code, i.name, i.unit, b.lot_number "
    "FROM movements m JOIN items i ON i.id = m.item_id LEFT JOIN batches b ON b.id = m.batch_id ";

// A window of the log: its count beside its rows, as list_movements_window answers.
constexpr const char* kMovementWindowFloor =
    "SELECT (SELECT COUNT(*) FROM movements), m.id, m.item_id, m.batch_id, m.type, m.quantity, m.reason, "
    "m.reference, m.date, m.notes, m.created_by, m.created_at, i.code, i.name, i.unit, b.lot_number "
    "FROM movements m JOIN items i ON i.id = m.item_id LEFT JOIN batches b ON b.id = m.batch_id ";

// The audit page's window: every column, newest first over idx_audit_log_at
// (or the employee's, or the kind's, index), fifty rows.
constexpr const char* kAuditFloor =
    "SELECT a.id, a.at, a.employee_id, a.employee_name, a.kind, a.record_type, a.record_id, a.before_json, "
    "a.after_json FROM audit_log a ";
constexpr const char* kAuditWindow = "ORDER BY a.at DESC, a.id DESC LIMIT 50";

// The audit trail's windows are timed only on a trail at least this long.
constexpr std::int64_t kAuditTrailForCases = 100000;

using Binder = std::function<void(sqlite3_stmt*, const Lab&)>;

void bind_text(sqlite3_stmt* st, int i, const std::string& text) {
  sqlite3_bind_text(st, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

struct ReadCase {
  const char* name;
  const char* command;
  std::function<std::string(const Lab&)> args;  // JSON text
  std::string floor_sql;
  Binder bind;
};

std::string json_text(const std::string& s) { return "\"" + s + "\""; }

const std::vector<ReadCase>& read_cases() {
  static const std::vector<ReadCase> kCases = {
      {"list_items/all", "list_items", [](const Lab&) { return std::string("{}"); },
       std::string(kItemsFloor) + "GROUP BY i.id ORDER BY i.name",
       [](sqlite3_stmt* st, const Lab& lab) { bind_text(st, 9, lab.today); }},
      {"list_items/search", "list_items", [](const Lab&) { return std::string(R"({"search":"جلوكوز"})"); },
       std::string(kItemsFloor) + "WHERE i.name LIKE ?1 OR i.code LIKE ?1 GROUP BY i.id ORDER BY i.name",
       [](sqlite3_stmt* st, const Lab& lab) {
         bind_text(st, 1, "%جلوكوز%");
         bind_text(st, 9, lab.today);
       }},
      {"list_items/low_stock", "list_items", [](const Lab&) { return std::string(R"({"lowStockOnly":true})"); },
       std::string(kItemsFloor) + "GROUP BY i.id HAVING stock_status <> 'ok' ORDER BY i.name",
       [](sqlite3_stmt* st, const Lab& lab) { bind_text(st, 9, lab.today); }},
      {"get_item", "get_item", [](const Lab& lab) { return "{\"id\":" + std::to_string(lab.item_id) + "}"; },
       kItemFloor,
       [](sqlite3_stmt* st, const Lab& lab) {
         sqlite3_bind_int64(st, 1, lab.item_id);
         bind_text(st, 2, lab.today);
       }},
      {"list_item_batches", "list_item_batches",
       [](const Lab& lab) { return "{\"itemId\":" + std::to_string(lab.item_id) + "}"; }, kBatchesFloor,
       [](sqlite3_stmt* st, const Lab& lab) { sqlite3_bind_int64(st, 1, lab.item_id); }},
      {"get_dashboard_stats", "get_dashboard_stats", [](const Lab&) { return std::string("{}"); }, kDashboardFloor,
       [](sqlite3_stmt* st, const Lab& lab) {
         bind_text(st, 1, lab.today);
         bind_text(st, 2, lab.horizon);
       }},
      {"get_notifications", "get_notifications", [](const Lab&) { return std::string("{}"); }, kNotificationsFloor,
       [](sqlite3_stmt* st, const Lab& lab) {
         bind_text(st, 1, lab.today);
         bind_text(st, 2, lab.horizon);
       }},
      {"report_stock_value", "report_stock_value", [](const Lab&) { return std::string("{}"); }, kReportFloor, {}},
      // A year of use, waste and other stock out by month and section; the
      // floor sums the same movements in one grouped statement.
      {"report_consumption/year_by_section", "report_consumption",
       [](const Lab& lab) {
         return "{\"dateFrom\":" + json_text(lab.year_ago) + ",\"dateTo\":" + json_text(lab.today) +
                ",\"period\":\"month\",\"groupBy\":\"section\"}";
       },
       kConsumptionFloor,
       [](sqlite3_stmt* st, const Lab& lab) {
         bind_text(st, 1, lab.year_ago);
         bind_text(st, 2, lab.today);
       }},
      {"report_consumption/year_by_reason", "report_consumption",
       [](const Lab& lab) {
         return "{\"dateFrom\":" + json_text(lab.year_ago) + ",\"dateTo\":" + json_text(lab.today) +
                ",\"period\":\"month\",\"groupBy\":\"reason\"}";
       },
       kWasteFloor,
       [](sqlite3_stmt* st, const Lab& lab) {
         bind_text(st, 1, lab.year_ago);
         bind_text(st, 2, lab.today);
       }},
      {"list_movements/all", "list_movements", [](const Lab&) { return std::string("{}"); },
       std::string(kMovementsFloor) + "ORDER BY m.date DESC, m.id DESC", {}},
      {"list_movements/item", "list_movements",
       [](const Lab& lab) { return "{\"itemId\":" + std::to_string(lab.item_id) + "}"; },
       std::string(kMovementsFloor) + "WHERE m.item_id = ?1 ORDER BY m.date DESC, m.id DESC",
       [](sqlite3_stmt* st, const Lab& lab) { sqlite3_bind_int64(st, 1, lab.item_id); }},
      {"list_movements/day", "list_movements",
       [](const Lab& lab) {
         return "{\"dateFrom\":" + json_text(lab.busy_day) + ",\"dateTo\":" + json_text(lab.busy_day) + "}";
       },
       std::string(kMovementsFloor) + "WHERE m.date >= ?1 AND m.date <= ?1 ORDER BY m.date DESC, m.id DESC",
       [](sqlite3_stmt* st, const Lab& lab) { bind_text(st, 1, lab.busy_day); }},
      {"list_movements/latest8", "list_movements", [](const Lab&) { return std::string(R"({"limit":8})"); },
       std::string(kMovementsFloor) + "ORDER BY m.date DESC, m.id DESC LIMIT 8", {}},
      // The movements page's first window, drawn before the whole log arrives.
      {"list_movements/window", "list_movements", [](const Lab&) { return std::string(R"({"limit":200})"); },
       std::string(kMovementsFloor) + "ORDER BY m.date DESC, m.id DESC LIMIT 200", {}},
      // The windowed log: the first window, the middle, the end, after a key,
      // and one type's window at its middle; each floor is the one statement
      // with LIMIT and OFFSET (or the key) and the count beside the rows.
      {"log_window/first", "list_movements_window", [](const Lab&) { return std::string(R"({"limit":200})"); },
       std::string(kMovementWindowFloor) + "ORDER BY m.date DESC, m.id DESC LIMIT 200", {}},
      {"log_window/middle", "list_movements_window",
       [](const Lab& lab) { return "{\"limit\":200,\"offset\":" + std::to_string(lab.movements / 2) + "}"; },
       std::string(kMovementWindowFloor) + "ORDER BY m.date DESC, m.id DESC LIMIT 200 OFFSET ?1",
       [](sqlite3_stmt* st, const Lab& lab) { sqlite3_bind_int64(st, 1, lab.movements / 2); }},
      {"log_window/end", "list_movements_window",
       [](const Lab& lab) { return "{\"limit\":200,\"offset\":" + std::to_string(lab.movements - 200) + "}"; },
       std::string(kMovementWindowFloor) + "ORDER BY m.date DESC, m.id DESC LIMIT 200 OFFSET ?1",
       [](sqlite3_stmt* st, const Lab& lab) { sqlite3_bind_int64(st, 1, lab.movements - 200); }},
      {"log_window/after_key", "list_movements_window",
       [](const Lab& lab) {
         return "{\"limit\":200,\"afterKey\":{\"date\":" + json_text(lab.middle_date) +
                ",\"id\":" + std::to_string(lab.middle_id) + "}}";
       },
       std::string(kMovementWindowFloor) + "WHERE (m.date, m.id) < (?1, ?2) ORDER BY m.date DESC, m.id DESC LIMIT 200",
       [](sqlite3_stmt* st, const Lab& lab) {
         bind_text(st, 1, lab.middle_date);
         sqlite3_bind_int64(st, 2, lab.middle_id);
       }},
      {"log_window/issues_middle", "list_movements_window",
       [](const Lab& lab) {
         return "{\"limit\":200,\"movementType\":\"out\",\"offset\":" + std::to_string(lab.movements / 3) + "}";
       },
       "SELECT (SELECT COUNT(*) FROM movements WHERE type = 'out'), m.id, m.item_id, m.batch_id, m.type, m.quantity, "
       "m.reason, m.reference, m.date, m.notes, m.created_by, m.created_at, i.code, i.name, i.unit, b.lot_number "
       "FROM movements m JOIN items i ON i.id = m.item_id LEFT JOIN batches b ON b.id = m.batch_id "
       "WHERE m.type = 'out' ORDER BY m.date DESC, m.id DESC LIMIT 200 OFFSET ?1",
       [](sqlite3_stmt* st, const Lab& lab) { sqlite3_bind_int64(st, 1, lab.movements / 3); }},
      // The log's first window of one section's issues: the section's own index.
      {"log_window/section_first", "list_movements_window",
       [](const Lab&) { return std::string(R"({"limit":200,"sectionId":1})"); },
       "SELECT (SELECT COUNT(*) FROM movements WHERE section_id = 1), m.id, m.item_id, m.batch_id, m.type, m.quantity, "
       "m.reason, m.reference, m.date, m.notes, m.created_by, m.created_at, i.code, i.name, i.unit, b.lot_number, "
       "m.section_id, s.name, m.analyser_id, a.name, m.out_reason_id, r.name "
       "FROM movements m JOIN items i ON i.id = m.item_id LEFT JOIN batches b ON b.id = m.batch_id "
       "LEFT JOIN sections s ON s.id = m.section_id LEFT JOIN analysers a ON a.id = m.analyser_id "
       "LEFT JOIN stock_out_reasons r ON r.id = m.out_reason_id "
       "WHERE m.section_id = 1 ORDER BY m.date DESC, m.id DESC LIMIT 200",
       {}},
      {"items_window/middle", "list_items_window",
       [](const Lab&) { return std::string(R"({"limit":200,"offset":4000})"); },
       std::string("SELECT (SELECT COUNT(*) FROM items), t.* FROM (") + kItemsFloor +
           "GROUP BY i.id ORDER BY i.name, i.id LIMIT 200 OFFSET 4000) t",
       [](sqlite3_stmt* st, const Lab& lab) { bind_text(st, 9, lab.today); }},
      // The catalogue's window read on from the middle item's key, as a page scrolling down asks.
      {"items_window/after_key", "list_items_window",
       [](const Lab& lab) {
         return "{\"limit\":200,\"afterKey\":{\"name\":" + json_text(lab.item_middle_name) +
                ",\"id\":" + std::to_string(lab.item_middle_id) + "}}";
       },
       std::string("SELECT (SELECT COUNT(*) FROM items), t.* FROM (") + kItemsFloor +
           "WHERE (i.name, i.id) > (?1, ?2) GROUP BY i.id ORDER BY i.name, i.id LIMIT 200) t",
       [](sqlite3_stmt* st, const Lab& lab) {
         bind_text(st, 1, lab.item_middle_name);
         sqlite3_bind_int64(st, 2, lab.item_middle_id);
         bind_text(st, 9, lab.today);
       }},
  };
  return kCases;
}

// The audit page: its first window, one employee's, one kind's, and the window
// "show more" asks for halfway down the trail.
const std::vector<ReadCase>& audit_cases() {
  static const std::vector<ReadCase> kCases = {
      {"list_audit/first", "list_audit", [](const Lab&) { return std::string(R"({"actorRole":"admin","limit":50})"); },
       std::string(kAuditFloor) + kAuditWindow, {}},
      {"list_audit/employee", "list_audit",
       [](const Lab& lab) {
         return "{\"actorRole\":\"admin\",\"employeeId\":" + std::to_string(lab.admin_id) + ",\"limit\":50}";
       },
       std::string(kAuditFloor) + "WHERE a.employee_id = ?1 " + kAuditWindow,
       [](sqlite3_stmt* st, const Lab& lab) { sqlite3_bind_int64(st, 1, lab.admin_id); }},
      {"list_audit/kind", "list_audit",
       [](const Lab&) { return std::string(R"({"actorRole":"admin","kind":"delete_movement","limit":50})"); },
       std::string(kAuditFloor) + "WHERE a.kind = ?1 " + kAuditWindow,
       [](sqlite3_stmt* st, const Lab&) { bind_text(st, 1, "delete_movement"); }},
      {"list_audit/more", "list_audit",
       [](const Lab& lab) {
         return "{\"actorRole\":\"admin\",\"limit\":50,\"beforeId\":" + std::to_string(lab.audit_middle) + "}";
       },
       std::string(kAuditFloor) + "WHERE (a.at, a.id) < (SELECT at, id FROM audit_log WHERE id = ?1) " + kAuditWindow,
       [](sqlite3_stmt* st, const Lab& lab) { sqlite3_bind_int64(st, 1, lab.audit_middle); }},
      {"audit_window/middle", "list_audit_window",
       [](const Lab& lab) {
         return "{\"actorRole\":\"admin\",\"limit\":50,\"offset\":" + std::to_string(lab.audit_entries / 2) + "}";
       },
       "SELECT (SELECT COUNT(*) FROM audit_log), a.id, a.at, a.employee_id, a.employee_name, a.kind, a.record_type, "
       "a.record_id, a.before_json, a.after_json FROM audit_log a ORDER BY a.at DESC, a.id DESC LIMIT 50 OFFSET ?1",
       [](sqlite3_stmt* st, const Lab& lab) { sqlite3_bind_int64(st, 1, lab.audit_entries / 2); }},
      // The trail's window read on from the middle entry's key.
      {"audit_window/after_key", "list_audit_window",
       [](const Lab& lab) {
         return "{\"actorRole\":\"admin\",\"limit\":50,\"afterKey\":{\"at\":" + json_text(lab.audit_middle_at) +
                ",\"id\":" + std::to_string(lab.audit_middle) + "}}";
       },
       "SELECT (SELECT COUNT(*) FROM audit_log), a.id, a.at, a.employee_id, a.employee_name, a.kind, a.record_type, "
       "a.record_id, a.before_json, a.after_json FROM audit_log a WHERE (a.at, a.id) < (?1, ?2) "
       "ORDER BY a.at DESC, a.id DESC LIMIT 50",
       [](sqlite3_stmt* st, const Lab& lab) {
         bind_text(st, 1, lab.audit_middle_at);
         sqlite3_bind_int64(st, 2, lab.audit_middle);
       }},
  };
  return kCases;
}

bool has_audit_trail(const Lab& lab) { return lab.audit_entries >= kAuditTrailForCases; }

// A window read after another connection's commit; its floor is the same
// window read again with nothing committed in between.
struct AfterWriteCase {
  const char* name;
  const char* command;
  std::function<std::string(const Lab&)> args;
};

const std::vector<AfterWriteCase>& after_write_cases() {
  static const std::vector<AfterWriteCase> kCases = {
      {"after_write/log_first", "list_movements_window", [](const Lab&) { return std::string(R"({"limit":200})"); }},
      {"after_write/log_issues_third", "list_movements_window",
       [](const Lab& lab) {
         return "{\"limit\":200,\"movementType\":\"out\",\"offset\":" + std::to_string(lab.movements / 3) + "}";
       }},
      {"after_write/log_middle", "list_movements_window",
       [](const Lab& lab) { return "{\"limit\":200,\"offset\":" + std::to_string(lab.movements / 2) + "}"; }},
      {"after_write/audit_first", "list_audit_window",
       [](const Lab&) { return std::string(R"({"actorRole":"admin","limit":50})"); }},
  };
  return kCases;
}

// The read cases this lab is timed on.
std::vector<const ReadCase*> reads_of(const Lab& lab) {
  std::vector<const ReadCase*> out;
  for (const ReadCase& c : read_cases()) out.push_back(&c);
  if (has_audit_trail(lab)) {
    for (const ReadCase& c : audit_cases()) out.push_back(&c);
  }
  return out;
}

// Steps to the end reading every column; returns the rows.
std::int64_t step_all(sqlite3* db, sqlite3_stmt* st, std::uint64_t& sink) {
  const int columns = sqlite3_column_count(st);
  std::int64_t rows = 0;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    ++rows;
    for (int c = 0; c < columns; ++c) {
      switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER:
          sink += static_cast<std::uint64_t>(sqlite3_column_int64(st, c));
          break;
        case SQLITE_FLOAT:
          sink += static_cast<std::uint64_t>(sqlite3_column_double(st, c));
          break;
        case SQLITE_TEXT:
          sink += reinterpret_cast<std::uintptr_t>(sqlite3_column_text(st, c)) & 1;
          sink += static_cast<std::uint64_t>(sqlite3_column_bytes(st, c));
          break;
        default:
          ++sink;
      }
    }
  }
  if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
  sqlite3_reset(st);
  return rows;
}

// A floor statement, prepared once and bound, on the lab's connection.
class FloorStatement {
 public:
  FloorStatement(sqlite3* db, const ReadCase& c, const Lab& lab) : db_(db) {
    if (sqlite3_prepare_v3(db, c.floor_sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st_, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string(c.name) + " floor: " + sqlite3_errmsg(db));
    }
    if (c.bind) c.bind(st_, lab);
  }
  ~FloorStatement() { sqlite3_finalize(st_); }
  std::int64_t run(std::uint64_t& sink) { return step_all(db_, st_, sink); }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

std::size_t result_rows(const std::string& command, const Json& value) {
  if (command == "get_notifications") {
    return value["low_stock"].size() + value["expiring"].size() + value["expired"].size();
  }
  if (command == "report_stock_value") return value["items"].size();
  if (value.is_object() && value.contains("rows")) return value["rows"].size();
  if (value.is_array()) return value.size();
  return 1;
}

std::string name_of(const Lab& lab, const std::string& c, const char* suffix = "") {
  return lab.size + "/" + c + suffix;
}

void time_command(benchmark::State& state, const Lab& lab, const std::string& command, const std::string& args) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    Response r = lab.invoke(command, args);
    if (!r.ok) {
      state.SkipWithError(r.error.c_str());
      break;
    }
    bytes = r.json.size();
    benchmark::DoNotOptimize(r.json.data());
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}

void register_reads(Lab& lab) {
  for (const ReadCase* rc : reads_of(lab)) {
    const ReadCase& c = *rc;
    Lab* l = &lab;
    benchmark::RegisterBenchmark(name_of(lab, c.name).c_str(), [l, rc](benchmark::State& state) {
      time_command(state, *l, rc->command, rc->args(*l));
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(name_of(lab, c.name, "/floor").c_str(), [l, rc](benchmark::State& state) {
      auto db = l->app->lock();
      FloorStatement floor(db->handle(), *rc, *l);
      std::uint64_t sink = 0;
      std::int64_t rows = 0;
      for (auto _ : state) {
        rows = floor.run(sink);
        benchmark::DoNotOptimize(sink);
      }
      state.counters["rows"] = static_cast<double>(rows);
    })->Unit(benchmark::kMillisecond);
  }
  // Windows read right after another connection's commit (one issue recorded
  // between two reads, untimed), beside the same window with nothing written
  // since: what a write costs the readers (their page cache, their counts).
  for (const AfterWriteCase& c : after_write_cases()) {
    Lab* l = &lab;
    const AfterWriteCase* ac = &c;
    benchmark::RegisterBenchmark(name_of(lab, c.name).c_str(), [l, ac](benchmark::State& state) {
      const std::string args = ac->args(*l);
      std::size_t i = 0;
      for (auto _ : state) {
        state.PauseTiming();
        const std::int64_t item = l->stocked_items[i++ % l->stocked_items.size()];
        Response w = l->invoke("consume_stock", "{\"input\":{\"item_id\":" + std::to_string(item) +
                                                    ",\"quantity\":0.01,\"date\":" + json_text(l->today) + "}}");
        if (!w.ok) {
          state.SkipWithError(w.error.c_str());
          break;
        }
        state.ResumeTiming();
        Response r = l->invoke(ac->command, args);
        if (!r.ok) {
          state.SkipWithError(r.error.c_str());
          break;
        }
        benchmark::DoNotOptimize(r.json.data());
      }
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(name_of(lab, c.name, "/floor").c_str(), [l, ac](benchmark::State& state) {
      time_command(state, *l, ac->command, ac->args(*l));
    })->Unit(benchmark::kMillisecond);
  }
  // The whole log's CSV export written to a file, as the desktop command and
  // browser mode write it, beside its floor: the listing's statement stepped
  // through the C API with every column's text written to a file as it comes.
  Lab* l = &lab;
  const int export_runs = lab.size == "S" ? 10 : 3;
  benchmark::RegisterBenchmark(name_of(lab, "export_csv").c_str(), [l](benchmark::State& state) {
    const std::filesystem::path path = l->app->data_dir() / "export.csv";
    std::int64_t rows = 0;
    for (auto _ : state) {
      auto reader = l->app->read();
      ReadTransaction snapshot(*reader);
      std::FILE* f = std::fopen(path.c_str(), "wb");
      if (!f) {
        state.SkipWithError("cannot write the file");
        break;
      }
      rows = write_movements_csv(*reader, {}, [f](std::string_view piece, std::int64_t) {
               return std::fwrite(piece.data(), 1, piece.size(), f) == piece.size();
             }).value_or(-1);
      std::fclose(f);
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
    std::filesystem::remove(path);
  })->Unit(benchmark::kMillisecond)->Iterations(export_runs);
  benchmark::RegisterBenchmark(name_of(lab, "export_csv/floor").c_str(), [l](benchmark::State& state) {
    const std::filesystem::path path = l->app->data_dir() / "export-floor.csv";
    const std::string sql = std::string(kMovementsFloor) + "ORDER BY m.date DESC, m.id DESC";
    std::int64_t rows = 0;
    auto reader = l->app->read();
    sqlite3* db = reader->handle();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      state.SkipWithError(sqlite3_errmsg(db));
      return;
    }
    std::string buffer;
    for (auto _ : state) {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      rows = 0;
      const int columns = sqlite3_column_count(st);
      while (sqlite3_step(st) == SQLITE_ROW) {
        ++rows;
        for (int c = 0; c < columns; ++c) {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
          if (text) buffer.append(text, static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
          buffer.push_back(',');
        }
        buffer.append("\r\n");
        if (buffer.size() >= 64 * 1024) {
          std::fwrite(buffer.data(), 1, buffer.size(), f);
          buffer.clear();
        }
      }
      std::fwrite(buffer.data(), 1, buffer.size(), f);
      buffer.clear();
      sqlite3_reset(st);
      std::fclose(f);
    }
    sqlite3_finalize(st);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
    std::filesystem::remove(path);
  })->Unit(benchmark::kMillisecond)->Iterations(export_runs);

  // The dashboard page: its figures and the latest eight movements.
  benchmark::RegisterBenchmark(name_of(lab, "dashboard_page").c_str(), [l](benchmark::State& state) {
    for (auto _ : state) {
      Response stats = l->invoke("get_dashboard_stats", "{}");
      Response latest = l->invoke("list_movements", R"({"limit":8})");
      if (!stats.ok || !latest.ok) {
        state.SkipWithError("dashboard call failed");
        break;
      }
      benchmark::DoNotOptimize(latest.json.data());
    }
  })->Unit(benchmark::kMillisecond);
  // The administrator's ledger check: the file's integrity, its foreign keys,
  // every lot against its movements and the applied stocktakes' corrections.
  benchmark::RegisterBenchmark(name_of(lab, "check_ledger").c_str(), [l](benchmark::State& state) {
    time_command(state, *l, "check_ledger", R"({"actorRole":"admin"})");
  })->Unit(benchmark::kMillisecond)->Iterations(lab.size == "S" ? 10 : 3);
  // One sign-in with the password derivation as shipped (AppState's default
  // iterations, never lowered here): the name looked up, the password derived
  // and compared, the session opened and the audit row written.
  benchmark::RegisterBenchmark(name_of(lab, "login").c_str(), [l](benchmark::State& state) {
    const std::string args = std::string("{\"input\":{\"username\":") + json_text(labgen::kAdminName) +
                             ",\"password\":" + json_text(labgen::kAdminPassword) + "}}";
    // Untimed: an account stored with fewer iterations is upgraded at its first sign-in.
    Response first = l->invoke("login", args);
    if (!first.ok) {
      state.SkipWithError(first.error.c_str());
      return;
    }
    time_command(state, *l, "login", args);
    state.counters["iterations"] = static_cast<double>(l->app->password_iterations());
  })->Unit(benchmark::kMillisecond)->Iterations(3);
  // A scanned GS1 code taken apart (its GTIN looked up among the items).
  benchmark::RegisterBenchmark(name_of(lab, "parse_gs1").c_str(), [l](benchmark::State& state) {
    time_command(state, *l, "parse_gs1", R"({"code":"(01)09506000134352(17)271100(10)AB-123(21)S1"})");
  })->Unit(benchmark::kMillisecond);
}

void register_writes(Lab& lab) {
  Lab* l = &lab;
  // A hundredth of a unit at a time, so no item runs out however long it runs.
  benchmark::RegisterBenchmark(name_of(lab, "consume_stock").c_str(), [l](benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
      const std::int64_t item = l->stocked_items[i++ % l->stocked_items.size()];
      const std::string args = "{\"input\":{\"item_id\":" + std::to_string(item) +
                               ",\"quantity\":0.01,\"date\":" + json_text(l->today) +
                               ",\"reference\":\"قسم الكيمياء\"}}";
      Response r = l->invoke("consume_stock", args);
      if (!r.ok) {
        state.SkipWithError(r.error.c_str());
        break;
      }
    }
  })->Unit(benchmark::kMillisecond);

  benchmark::RegisterBenchmark(name_of(lab, "receive_stock").c_str(), [l](benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
      const std::int64_t item = l->stocked_items[i++ % l->stocked_items.size()];
      const std::string args = "{\"input\":{\"item_id\":" + std::to_string(item) +
                               ",\"lot_number\":\"BENCH-" + std::to_string(i) +
                               "\",\"expiry_date\":\"2027-08-31\",\"quantity\":10,\"unit_cost\":12.5,"
                               "\"supplier_id\":1,\"received_date\":" + json_text(l->today) + "}}";
      Response r = l->invoke("receive_stock", args);
      if (!r.ok) {
        state.SkipWithError(r.error.c_str());
        break;
      }
    }
  })->Unit(benchmark::kMillisecond);

  // Each batch goes up by one unit and back down on its next turn; the state
  // lives in the lab because the function runs several times.
  benchmark::RegisterBenchmark(name_of(lab, "adjust_stock").c_str(), [l](benchmark::State& state) {
    for (auto _ : state) {
      const std::size_t k = l->adjust_turn++ % l->stocked_batches.size();
      double& quantity = l->stocked_batch_qty[k];
      const double target = l->stocked_batch_raised[k] ? quantity - 1.0 : quantity + 1.0;
      const std::string args = "{\"input\":{\"item_id\":" + std::to_string(l->stocked_batch_items[k]) +
                               ",\"batch_id\":" + std::to_string(l->stocked_batches[k]) +
                               ",\"new_quantity\":" + std::to_string(target) + "},\"actorRole\":\"admin\"}";
      Response r = l->invoke("adjust_stock", args);
      if (!r.ok) {
        state.SkipWithError(r.error.c_str());
        break;
      }
      quantity = target;
      l->stocked_batch_raised[k] = !l->stocked_batch_raised[k];
    }
  })->Unit(benchmark::kMillisecond);

  // A batch's own edit with its figures unchanged: it rewrites the batch and its receipt movement.
  benchmark::RegisterBenchmark(name_of(lab, "update_batch").c_str(), [l](benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
      const BatchRow& b = l->edited_batches[i++ % l->edited_batches.size()];
      const std::string args = "{\"id\":" + std::to_string(b.id) + ",\"input\":{\"lot_number\":" +
                               (b.lot_number ? json_text(*b.lot_number) : "null") + ",\"expiry_date\":" +
                               (b.expiry_date ? json_text(*b.expiry_date) : "null") +
                               ",\"quantity\":" + std::to_string(b.initial_quantity) +
                               ",\"unit_cost\":" + std::to_string(b.unit_cost) +
                               ",\"supplier_id\":" + (b.supplier_id ? std::to_string(*b.supplier_id) : std::string("null")) +
                               ",\"received_date\":" + json_text(b.received_date) +
                               ",\"notes\":\"مراجعة\"},\"actorRole\":\"admin\"}";
      Response r = l->invoke("update_batch", args);
      if (!r.ok) {
        state.SkipWithError(r.error.c_str());
        break;
      }
    }
  })->Unit(benchmark::kMillisecond);

  const int stocktake_runs = lab.size == "S" ? 20 : 5;
  benchmark::RegisterBenchmark(name_of(lab, "create_stocktake").c_str(), [l](benchmark::State& state) {
    const std::string args = "{\"date\":" + json_text(l->today) + ",\"notes\":null}";
    for (auto _ : state) {
      Response r = l->invoke("create_stocktake", args);
      if (!r.ok) {
        state.SkipWithError(r.error.c_str());
        break;
      }
    }
  })->Unit(benchmark::kMillisecond)->Iterations(stocktake_runs);

  // A full count with a difference on one line in fifty, applied.
  benchmark::RegisterBenchmark(name_of(lab, "apply_stocktake").c_str(), [l](benchmark::State& state) {
    const std::string create_args = "{\"date\":" + json_text(l->today) + ",\"notes\":null}";
    for (auto _ : state) {
      state.PauseTiming();
      Response created = l->invoke("create_stocktake", create_args);
      if (!created.ok) {
        state.SkipWithError(created.error.c_str());
        break;
      }
      const std::int64_t id = Json::parse(created.json)["id"].get<std::int64_t>();
      {
        auto db = l->app->lock();
        db->prepare("UPDATE stocktake_lines SET counted_qty = system_qty + (CASE WHEN id % 50 = 0 THEN 2 ELSE 0 END) "
                    "WHERE stocktake_id = ?1")
            .bind(1, id)
            .exec();
      }
      const std::string args = "{\"id\":" + std::to_string(id) + ",\"actorRole\":\"admin\"}";
      state.ResumeTiming();
      Response r = l->invoke("apply_stocktake", args);
      if (!r.ok) {
        state.SkipWithError(r.error.c_str());
        break;
      }
    }
  })->Unit(benchmark::kMillisecond)->Iterations(stocktake_runs);

  // A full count by lot: every lot counted, one lot in fifty 2 over, applied;
  // beside its floor, the same corrections written through the SQLite C API.
  auto count_by_lot = [](const Lab& lab, benchmark::State& state) -> std::int64_t {
    Response created = lab.invoke("create_stocktake", "{\"date\":" + json_text(lab.today) + ",\"notes\":null}");
    if (!created.ok) {
      state.SkipWithError(created.error.c_str());
      return 0;
    }
    const std::int64_t id = Json::parse(created.json)["id"].get<std::int64_t>();
    auto db = lab.app->lock();
    db->prepare("UPDATE stocktake_lots SET counted_qty = system_qty + (CASE WHEN id % 50 = 0 THEN 2 ELSE 0 END) "
                "WHERE line_id IN (SELECT id FROM stocktake_lines WHERE stocktake_id = ?1)")
        .bind(1, id)
        .exec();
    db->prepare("UPDATE stocktake_lines SET counted_by_lot = 1, counted_qty = COALESCE((SELECT SUM(counted_qty) "
                "FROM stocktake_lots WHERE line_id = stocktake_lines.id), 0) WHERE stocktake_id = ?1")
        .bind(1, id)
        .exec();
    return id;
  };
  benchmark::RegisterBenchmark(name_of(lab, "apply_stocktake_by_lot").c_str(), [l, count_by_lot](benchmark::State& state) {
    for (auto _ : state) {
      state.PauseTiming();
      const std::int64_t id = count_by_lot(*l, state);
      if (id == 0) break;
      state.ResumeTiming();
      Response r = l->invoke("apply_stocktake", "{\"id\":" + std::to_string(id) + ",\"actorRole\":\"admin\"}");
      if (!r.ok) {
        state.SkipWithError(r.error.c_str());
        break;
      }
    }
  })->Unit(benchmark::kMillisecond)->Iterations(stocktake_runs);
  benchmark::RegisterBenchmark(name_of(lab, "apply_stocktake_by_lot", "/floor").c_str(),
                               [l, count_by_lot](benchmark::State& state) {
    for (auto _ : state) {
      state.PauseTiming();
      const std::int64_t id = count_by_lot(*l, state);
      if (id == 0) break;
      auto db = l->app->lock();
      sqlite3* h = db->handle();
      state.ResumeTiming();
      // The lots whose count differs, then per lot its quantity, its movement and the correction noted.
      sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      sqlite3_stmt* diff = nullptr;
      sqlite3_prepare_v2(h,
                         "SELECT sl.batch_id, l.item_id, sl.counted_qty - b.quantity FROM stocktake_lots sl "
                         "JOIN stocktake_lines l ON l.id = sl.line_id JOIN batches b ON b.id = sl.batch_id "
                         "WHERE l.stocktake_id = ?1 AND ABS(sl.counted_qty - b.quantity) >= 0.0001",
                         -1, &diff, nullptr);
      sqlite3_bind_int64(diff, 1, id);
      sqlite3_stmt *lot = nullptr, *move = nullptr, *noted = nullptr;
      sqlite3_prepare_v2(h, "UPDATE batches SET quantity = quantity + ?1 WHERE id = ?2", -1, &lot, nullptr);
      sqlite3_prepare_v2(h,
                         "INSERT INTO movements (item_id, batch_id, type, quantity, reason, date, created_by) "
                         "VALUES (?1, ?2, 'adjust', ?3, 'تسوية جرد', ?4, 'مدير')",
                         -1, &move, nullptr);
      sqlite3_prepare_v2(h,
                         "INSERT INTO stocktake_corrections (stocktake_id, item_id, movement_id, quantity) "
                         "VALUES (?1, ?2, ?3, ?4)",
                         -1, &noted, nullptr);
      while (sqlite3_step(diff) == SQLITE_ROW) {
        const std::int64_t batch = sqlite3_column_int64(diff, 0);
        const std::int64_t item = sqlite3_column_int64(diff, 1);
        const double change = sqlite3_column_double(diff, 2);
        sqlite3_bind_double(lot, 1, change);
        sqlite3_bind_int64(lot, 2, batch);
        sqlite3_step(lot);
        sqlite3_reset(lot);
        sqlite3_bind_int64(move, 1, item);
        sqlite3_bind_int64(move, 2, batch);
        sqlite3_bind_double(move, 3, change);
        bind_text(move, 4, l->today);
        sqlite3_step(move);
        sqlite3_reset(move);
        sqlite3_bind_int64(noted, 1, id);
        sqlite3_bind_int64(noted, 2, item);
        sqlite3_bind_int64(noted, 3, sqlite3_last_insert_rowid(h));
        sqlite3_bind_double(noted, 4, change);
        sqlite3_step(noted);
        sqlite3_reset(noted);
      }
      for (sqlite3_stmt* st : {diff, lot, move, noted}) sqlite3_finalize(st);
      // Each item and lot counted remembers the day, and the count is applied.
      const std::string marks =
          "UPDATE items SET last_counted_at = '" + l->today + "', last_counted_by = 'مدير' WHERE id IN "
          "(SELECT item_id FROM stocktake_lines WHERE stocktake_id = " + std::to_string(id) + ");"
          "UPDATE batches SET last_counted_at = '" + l->today + "', last_counted_by = 'مدير' WHERE id IN "
          "(SELECT sl.batch_id FROM stocktake_lots sl JOIN stocktake_lines ln ON ln.id = sl.line_id "
          "WHERE ln.stocktake_id = " + std::to_string(id) + ");"
          "UPDATE stocktakes SET status = 'applied' WHERE id = " + std::to_string(id) + ";COMMIT";
      sqlite3_exec(h, marks.c_str(), nullptr, nullptr, nullptr);
    }
  })->Unit(benchmark::kMillisecond)->Iterations(stocktake_runs);
}

}  // namespace

const std::vector<CaseName>& case_names() {
  static const std::vector<CaseName> kNames = [] {
    std::vector<CaseName> names;
    for (const ReadCase& c : read_cases()) names.push_back({c.name, true, false});
    for (const ReadCase& c : audit_cases()) names.push_back({c.name, true, false});
    for (const AfterWriteCase& c : after_write_cases()) names.push_back({c.name, true, false});
    names.push_back({"export_csv", true, false});
    names.push_back({"dashboard_page", false, false});
    names.push_back({"check_ledger", false, false});
    names.push_back({"login", false, false});
    names.push_back({"parse_gs1", false, false});
    for (const char* w :
         {"consume_stock", "receive_stock", "adjust_stock", "update_batch", "create_stocktake", "apply_stocktake"}) {
      names.push_back({w, false, true});
    }
    names.push_back({"apply_stocktake_by_lot", true, true});
    return names;
  }();
  return kNames;
}

Response Lab::invoke(const std::string& command, const std::string& args_text) const {
  return registry.invoke(*app, command, parse_args(std::string_view(args_text)), caller);
}

std::unique_ptr<Lab> open_lab(const std::string& size, const std::filesystem::path& work,
                              const std::string& connection_sql) {
  auto lab = std::make_unique<Lab>();
  lab->size = size;
  lab->app = std::make_unique<AppState>(open_data_folder(work), work, lab->clock, lab->platform);
  if (!connection_sql.empty()) {
    lab->app->lock()->exec(connection_sql);
    lab->app->set_reader_settings(connection_sql);
  }
  using namespace std::chrono;
  lab->today = format_date(labgen::kReferenceDay);
  lab->horizon = format_date(year_month_day{sys_days{labgen::kReferenceDay} + days{60}});
  lab->busy_day = format_date(year_month_day{sys_days{labgen::kReferenceDay} - days{30}});
  lab->year_ago = format_date(year_month_day{sys_days{labgen::kReferenceDay} - days{364}});

  std::int64_t admin = 0;
  {
    auto db = lab->app->lock();
    auto one = [&](const char* sql) {
      auto st = db->prepare(sql);
      if (!st.step()) throw std::runtime_error(std::string("no row: ") + sql);
      return st.get_int(0);
    };
    admin = one("SELECT id FROM employees WHERE role = 'admin' ORDER BY id LIMIT 1");
    lab->admin_id = admin;
    lab->audit_entries = one("SELECT COUNT(*) FROM audit_log");
    lab->audit_middle = one("SELECT COALESCE(MAX(id), 0) / 2 FROM audit_log");
    lab->movements = one("SELECT COUNT(*) FROM movements");
    {
      auto at = db->prepare("SELECT at FROM audit_log WHERE id = ?1");
      at.bind(1, lab->audit_middle);
      if (at.step()) lab->audit_middle_at = at.get_text(0);
      auto mid = db->prepare("SELECT name, id FROM items ORDER BY name, id LIMIT 1 OFFSET (SELECT COUNT(*) / 2 FROM items)");
      if (!mid.step()) throw std::runtime_error("no middle item");
      lab->item_middle_name = mid.get_text(0);
      lab->item_middle_id = mid.get_int(1);
    }
    auto middle = db->prepare("SELECT date, id FROM movements ORDER BY date DESC, id DESC LIMIT 1 OFFSET ?1");
    middle.bind(1, lab->movements / 2);
    if (!middle.step()) throw std::runtime_error("no middle movement");
    lab->middle_date = middle.get_text(0);
    lab->middle_id = middle.get_int(1);
    lab->item_id = one("SELECT id FROM items WHERE code = 'RG-000042'");
    // Items with plenty of stock that can still be issued (lots not expired on the lab's day).
    auto items = db->prepare(
        "SELECT i.id FROM items i JOIN batches b ON b.item_id = i.id WHERE i.is_active = 1 "
        "AND (b.expiry_date IS NULL OR b.expiry_date >= ?1) GROUP BY i.id HAVING SUM(b.quantity) >= 100 "
        "ORDER BY i.id LIMIT 200");
    items.bind(1, lab->today);
    while (items.step()) lab->stocked_items.push_back(items.get_int(0));
    auto batches = db->prepare("SELECT id, item_id, quantity FROM batches WHERE quantity >= 10 ORDER BY id LIMIT 200");
    while (batches.step()) {
      lab->stocked_batches.push_back(batches.get_int(0));
      lab->stocked_batch_items.push_back(batches.get_int(1));
      lab->stocked_batch_qty.push_back(batches.get_double(2));
      lab->stocked_batch_raised.push_back(false);
    }
  }
  {
    auto db = lab->app->lock();
    auto st = db->prepare(
        "SELECT id, lot_number, expiry_date, initial_quantity, unit_cost, received_date, supplier_id FROM batches "
        "WHERE quantity > 0 ORDER BY id DESC LIMIT 200");
    while (st.step()) {
      lab->edited_batches.push_back(
          {st.get_int(0), st.get_opt_text(1), st.get_opt_text(2), st.get_double(3), st.get_double(4), st.get_text(5),
           st.get_opt_int(6)});
    }
  }
  if (lab->stocked_items.empty() || lab->stocked_batches.empty() || lab->edited_batches.empty()) {
    throw std::runtime_error("no stock to work on");
  }
  lab->caller.token = create_session(*lab->app, admin);
  return lab;
}

void register_cases(Lab& lab) {
  register_reads(lab);
  register_writes(lab);
}

bool check_floors(Lab& lab) {
  bool same = true;
  for (const ReadCase* rc : reads_of(lab)) {
    const ReadCase& c = *rc;
    if (lab.size == "XL" && std::string_view(c.name) == "list_movements/all") continue;  // see bench_main
    const Response r = lab.invoke(c.command, c.args(lab));
    if (!r.ok) {
      std::fprintf(stderr, "  %s/%s failed: %s\n", lab.size.c_str(), c.name, r.error.c_str());
      same = false;
      continue;
    }
    const std::size_t command_rows = result_rows(c.command, Json::parse(r.json));
    std::int64_t floor_rows = 0;
    {
      auto db = lab.app->lock();
      FloorStatement floor(db->handle(), c, lab);
      std::uint64_t sink = 0;
      floor_rows = floor.run(sink);
    }
    const bool ok = static_cast<std::int64_t>(command_rows) == floor_rows;
    same = same && ok;
    std::fprintf(stderr, "  %s/%-24s %9zu rows, floor %9lld rows, answer %10zu bytes%s\n", lab.size.c_str(), c.name,
                 command_rows, static_cast<long long>(floor_rows), r.json.size(), ok ? "" : "  << DIFFERENT");
  }
  return same;
}

}  // namespace qalvex::bench
