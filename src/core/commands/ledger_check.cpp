// The ledger check: the file's own soundness, every lot against the sum of its
// movements, and every applied stocktake against the corrections it booked.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app_state.h"
#include "bridge/registry.h"
#include "commands/commands.h"
#include "db/statement.h"
#include "quantity.h"
#include "db/connection.h"
#include "records/item.h"
#include "records/json_writer.h"
#include "records/movement.h"

namespace qalvex {

namespace {

constexpr const char* kLotWithoutNumber = "بدون رقم";

// The structure of a table's B-tree and its indexes' (SQLite's quick_check of
// that table); the index-against-table comparison of the full integrity check
// takes ten times as long on a large file.
constexpr const char* kQuickCheckOf = "PRAGMA quick_check(";

// The ledger's tables, the movement log first: every table of the file but the
// audit trail, which holds no stock and grows with every sign-in (three
// quarters of a large file), so the check's time follows the ledger's size.
constexpr const char* kSelectLedgerTables =
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'audit_log' "
    "ORDER BY name <> 'movements', name";

// The foreign keys of every table but the movement log, which the pass over
// the log checks itself (one read of it instead of two lookups per row).
constexpr const char* kForeignKeyCheck =
    "SELECT f.\"table\", f.rowid, f.parent FROM sqlite_master m, pragma_foreign_key_check(m.name) f "
    "WHERE m.type = 'table' AND m.name <> 'movements' ORDER BY f.\"table\", f.rowid";
constexpr const char* kSelectItemIds = "SELECT id FROM items";
constexpr const char* kSelectMovements = "SELECT id, item_id, batch_id, quantity FROM movements";
constexpr const char* kSelectLots =
    "SELECT b.id, COALESCE(i.code, ''), COALESCE(i.name, ''), b.lot_number, b.quantity "
    "FROM batches b LEFT JOIN items i ON i.id = b.item_id";

// Corrections booked by applying a stocktake, beside the movement that carries
// each now (null when it was deleted), for stocktakes that are applied.
constexpr const char* kSelectChangedCorrections =
    "SELECT s.id, s.date, i.code, i.name, c.quantity, m.quantity "
    "FROM stocktake_corrections c JOIN stocktakes s ON s.id = c.stocktake_id JOIN items i ON i.id = c.item_id "
    "LEFT JOIN movements m ON m.id = c.movement_id AND m.item_id = c.item_id AND m.type = 'adjust' "
    "WHERE s.status = 'applied' AND (m.id IS NULL OR ABS(m.quantity - c.quantity) > ?1) "
    "ORDER BY s.id ASC, i.name ASC, c.id ASC";

// Stocktakes that are not applied yet hold booked corrections.
constexpr const char* kSelectDraftsWithCorrections =
    "SELECT s.id, s.date FROM stocktakes s WHERE s.status <> 'applied' "
    "AND EXISTS (SELECT 1 FROM stocktake_corrections c WHERE c.stocktake_id = s.id) ORDER BY s.id ASC";

// A quantity for a message: at most four decimals, without trailing zeros.
std::string figure(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", value);
  std::string out = buf;
  out.erase(out.find_last_not_of('0') + 1);
  if (!out.empty() && out.back() == '.') out.pop_back();
  if (out == "-0") out = "0";
  return out;
}

std::string item_label(std::string_view name, std::string_view code) {
  return "«" + std::string(name) + "» (" + std::string(code) + ")";
}

// The structure problems of the given tables, one line each, as `quick_check` reports them.
std::vector<std::string> structure_problems(Connection& db, const std::vector<std::string>& tables) {
  std::vector<std::string> problems;
  for (const std::string& table : tables) {
    // A name from the schema itself, quoted as an identifier: PRAGMA takes no parameters.
    std::string quoted = "\"";
    for (char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    auto st = db.prepare(std::string(kQuickCheckOf) + quoted + "\")");
    while (st.step()) {
      const std::string_view row = st.get_text_view(0);
      if (row != "ok") problems.push_back("فحص سلامة الملف: " + std::string(row));
    }
  }
  return problems;
}

// The structure check of the ledger's tables on connections of their own, beside
// the ledger's pass on the call's connection: the movement log on one, every
// other table on another, so the three reads of the file run side by side. A
// database without a file is checked on the call's connection.
class StructureCheck {
 public:
  explicit StructureCheck(Connection& db) : db_(db) {
    std::vector<std::string> tables;
    {
      auto st = db.prepare(kSelectLedgerTables);
      while (st.step()) tables.emplace_back(st.get_text_view(0));
    }
    const char* file = sqlite3_db_filename(db.handle(), "main");
    if (file == nullptr || *file == '\0') {
      parts_[0] = std::move(tables);
      return;
    }
    // The log first (the query's order), the rest on the second worker.
    if (!tables.empty()) parts_[0].push_back(tables.front());
    parts_[1].assign(tables.size() > 1 ? tables.begin() + 1 : tables.end(), tables.end());
    for (std::size_t i = 0; i < kWorkers; ++i) {
      workers_[i] = std::thread([this, i, path = std::string(file)] {
        try {
          Connection own(path, Connection::Mode::ReadOnly);
          problems_[i] = structure_problems(own, parts_[i]);
        } catch (...) {
          failures_[i] = std::current_exception();
        }
      });
    }
  }
  ~StructureCheck() {
    for (auto& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
  }
  std::vector<std::string> result() {
    if (!workers_[0].joinable()) return structure_problems(db_, parts_[0]);
    std::vector<std::string> all;
    for (std::size_t i = 0; i < kWorkers; ++i) {
      workers_[i].join();
      if (failures_[i]) std::rethrow_exception(failures_[i]);
      all.insert(all.end(), std::make_move_iterator(problems_[i].begin()),
                 std::make_move_iterator(problems_[i].end()));
    }
    return all;
  }

 private:
  static constexpr std::size_t kWorkers = 2;
  Connection& db_;
  std::vector<std::string> parts_[kWorkers];
  std::thread workers_[kWorkers];
  std::vector<std::string> problems_[kWorkers];
  std::exception_ptr failures_[kWorkers];
};

// The answer: whether all is in order, how many lots were weighed against
// their movements, and one Arabic line per problem.
struct LedgerReport {
  bool ok = true;
  std::int64_t lots_checked = 0;
  std::vector<std::string> problems;
};

void write_ledger_report(JsonWriter& w, const LedgerReport& r) {
  w.begin_object();
  w.boolean_field("ok", r.ok);
  w.integer_field("lots_checked", r.lots_checked);
  w.key("problems");
  w.begin_array();
  for (const std::string& line : r.problems) {
    w.element();
    w.string(line);
  }
  w.end_array();
  w.end_object();
}

CommandResult check_ledger(Call& call) {
  call.require_admin();
  Connection& db = call.db();
  StructureCheck structure(db);
  std::vector<std::string> problems;

  const auto dangling = [&](std::string_view table, std::int64_t rowid, std::string_view parent) {
    problems.push_back("سجل في الجدول " + std::string(table) + " (رقم " + std::to_string(rowid) +
                       ") يشير إلى سجل غير موجود في الجدول " + std::string(parent));
  };
  {
    auto st = db.prepare(kForeignKeyCheck);
    while (st.step()) dangling(st.get_text_view(0), st.get_int(1), st.get_text_view(2));
  }

  // One pass over the log: the sum of each lot's movements, and the two
  // references every movement holds (its item, and its lot when it has one).
  std::unordered_set<std::int64_t> items;
  {
    auto st = db.prepare(kSelectItemIds);
    while (st.step()) items.insert(st.get_int(0));
  }
  struct Lot {
    std::int64_t id;
    std::string code, name, number;
    double quantity;
  };
  std::vector<Lot> all_lots;
  std::unordered_map<std::int64_t, double> explained;
  {
    auto st = db.prepare(kSelectLots);
    while (st.step()) {
      all_lots.push_back({st.get_int(0), std::string(st.get_text_view(1)), std::string(st.get_text_view(2)),
                          st.is_null(3) ? kLotWithoutNumber : std::string(st.get_text_view(3)), st.get_double(4)});
      explained.emplace(all_lots.back().id, 0.0);
    }
  }
  {
    auto st = db.prepare(kSelectMovements);
    while (st.step()) {
      const std::int64_t id = st.get_int(0);
      if (!items.count(st.get_int(1))) dangling("movements", id, "items");
      if (st.is_null(2)) continue;
      auto lot = explained.find(st.get_int(2));
      if (lot == explained.end()) {
        dangling("movements", id, "batches");
      } else {
        lot->second += st.get_double(3);
      }
    }
  }
  // Lots their movements do not explain, by item name as the lists show them.
  std::vector<const Lot*> unexplained;
  for (const Lot& lot : all_lots) {
    if (std::fabs(lot.quantity - explained[lot.id]) > kEpsilon) unexplained.push_back(&lot);
  }
  std::sort(unexplained.begin(), unexplained.end(),
            [](const Lot* a, const Lot* b) { return a->name != b->name ? a->name < b->name : a->id < b->id; });
  for (const Lot* lot : unexplained) {
    problems.push_back("الصنف " + item_label(lot->name, lot->code) + "، التشغيلة «" + lot->number + "» (رقم " +
                       std::to_string(lot->id) + "): الكمية المسجلة " + figure(lot->quantity) +
                       " بينما مجموع حركاتها " + figure(explained[lot->id]));
  }
  const std::int64_t lots = static_cast<std::int64_t>(all_lots.size());
  {
    auto st = db.prepare(kSelectChangedCorrections);
    st.bind(1, kEpsilon);
    while (st.step()) {
      const std::string head = "الجرد رقم " + std::to_string(st.get_int(0)) + " بتاريخ " +
                               std::string(st.get_text_view(1)) + ": تصحيح الصنف " +
                               item_label(st.get_text_view(3), st.get_text_view(2)) + " بمقدار " +
                               figure(st.get_double(4));
      problems.push_back(st.is_null(5) ? head + " لم يعد في سجل الحركات"
                                       : head + " أصبح " + figure(st.get_double(5)) + " في سجل الحركات");
    }
  }
  {
    auto st = db.prepare(kSelectDraftsWithCorrections);
    while (st.step()) {
      problems.push_back("الجرد رقم " + std::to_string(st.get_int(0)) + " بتاريخ " + std::string(st.get_text_view(1)) +
                         " غير مطبّق لكن له تصحيحات في سجل الحركات");
    }
  }

  LedgerReport report;
  report.problems = structure.result();
  report.problems.insert(report.problems.end(), std::make_move_iterator(problems.begin()),
                         std::make_move_iterator(problems.end()));
  report.ok = report.problems.empty();
  report.lots_checked = lots;
  RawJson out;
  JsonWriter w(out.text);
  write_ledger_report(w, report);
  return out;
}

}  // namespace

void register_ledger_check(Registry& r) {
  r.add({.name = "check_ledger", .args = {arg_actor_role()}, .db = DbAccess::Read, .run = handler(check_ledger)});
}

}  // namespace qalvex
