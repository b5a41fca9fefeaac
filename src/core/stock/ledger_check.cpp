// The ledger check: the file's own soundness, every lot against the sum of its
// movements and above zero, and every applied stocktake against the corrections it booked.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "app_state.h"
#include "bridge/registry.h"
#include "commands.h"
#include "db/statement.h"
#include "quantity.h"
#include "db/connection.h"
#include "catalog/item.h"
#include "json_writer.h"
#include "stock/movement.h"
#include "text.h"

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
constexpr const char* kSelectItemIds = "SELECT id FROM items ORDER BY id";
constexpr const char* kSelectLots = "SELECT id, quantity FROM batches ORDER BY id";
// In lot order, from the index on the lot's movement figures alone.
constexpr const char* kSelectMovementsByLot =
    "SELECT id, item_id, batch_id, quantity FROM movements ORDER BY batch_id";
constexpr const char* kSelectLotLabel =
    "SELECT COALESCE(i.code, ''), COALESCE(i.name, ''), b.lot_number "
    "FROM batches b LEFT JOIN items i ON i.id = b.item_id WHERE b.id = ?1";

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

// A reference to a row that is not there.
std::string dangling_line(std::string_view table, std::int64_t rowid, std::string_view parent) {
  return "سجل في الجدول " + std::string(table) + " (رقم " + std::to_string(rowid) +
         ") يشير إلى سجل غير موجود في الجدول " + std::string(parent);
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

// References to rows that are not there, in every table but the movement log
// (the pass over the log checks its own), one line each.
std::vector<std::string> dangling_references(Connection& db) {
  std::vector<std::string> problems;
  auto st = db.prepare(kForeignKeyCheck);
  while (st.step()) problems.push_back(dangling_line(st.get_text_view(0), st.get_int(1), st.get_text_view(2)));
  return problems;
}

// The file's own soundness on connections of their own, beside the ledger's
// pass on the call's connection: the movement log's structure on one; every
// other table's structure and references on another; so the three reads of
// the file run side by side. A database without a file is checked on the
// call's connection. Problems come back in that order: structure, then references.
class FileCheck {
 public:
  explicit FileCheck(Connection& db) : db_(db) {
    std::vector<std::string> tables;
    {
      auto st = db.prepare(kSelectLedgerTables);
      while (st.step()) tables.emplace_back(st.get_text_view(0));
    }
    // The log first (the query's order), the rest on the second worker.
    if (!tables.empty()) log_.push_back(tables.front());
    rest_.assign(tables.size() > 1 ? tables.begin() + 1 : tables.end(), tables.end());
    const std::string file = db.file_name();
    if (file.empty()) return;
    workers_[0] = std::thread([this, file] {
      run(0, file, [this](Connection& own) { problems_[0] = structure_problems(own, log_); });
    });
    workers_[1] = std::thread([this, file] {
      run(1, file, [this](Connection& own) {
        problems_[1] = structure_problems(own, rest_);
        references_ = dangling_references(own);
      });
    });
  }
  ~FileCheck() {
    for (auto& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
  }
  FileCheck(const FileCheck&) = delete;
  FileCheck& operator=(const FileCheck&) = delete;

  std::vector<std::string> result() {
    if (!workers_[0].joinable()) {
      problems_[0] = structure_problems(db_, log_);
      problems_[1] = structure_problems(db_, rest_);
      references_ = dangling_references(db_);
    }
    for (std::size_t i = 0; i < kWorkers; ++i) {
      if (workers_[i].joinable()) workers_[i].join();
      if (failures_[i]) std::rethrow_exception(failures_[i]);
    }
    std::vector<std::string> all = std::move(problems_[0]);
    for (auto* part : {&problems_[1], &references_}) {
      all.insert(all.end(), std::make_move_iterator(part->begin()), std::make_move_iterator(part->end()));
    }
    return all;
  }

 private:
  static constexpr std::size_t kWorkers = 2;

  template <typename Work>
  void run(std::size_t i, const std::string& file, Work work) {
    try {
      Connection own(file, Connection::Mode::ReadOnly);
      work(own);
    } catch (...) {
      failures_[i] = std::current_exception();
    }
  }

  Connection& db_;
  std::vector<std::string> log_, rest_;
  std::thread workers_[kWorkers];
  std::vector<std::string> problems_[kWorkers];
  std::vector<std::string> references_;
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
  FileCheck file(db);
  std::vector<std::string> problems;
  const auto dangling = [&](std::string_view table, std::int64_t rowid, std::string_view parent) {
    problems.push_back(dangling_line(table, rowid, parent));
  };

  // One pass over the log in lot order beside the lots in the same order: the
  // sum of each lot's movements, and the two references every movement holds
  // (its item, and its lot when it has one).
  std::vector<std::int64_t> items;
  {
    auto st = db.prepare(kSelectItemIds);
    while (st.step()) items.push_back(st.get_int(0));
  }
  struct Lot {
    std::int64_t id;
    double quantity;
    double explained = 0.0;
  };
  std::vector<Lot> all_lots;
  {
    auto st = db.prepare(kSelectLots);
    while (st.step()) all_lots.push_back({st.get_int(0), st.get_double(1)});
  }
  struct Dangling {
    std::int64_t movement;
    bool lot;  // the lot is missing; otherwise the item
  };
  std::vector<Dangling> dangling_movements;
  {
    auto lot = all_lots.begin();
    auto st = db.prepare(kSelectMovementsByLot);
    while (st.step()) {
      const std::int64_t id = st.get_int(0);
      if (!std::binary_search(items.begin(), items.end(), st.get_int(1))) dangling_movements.push_back({id, false});
      if (st.is_null(2)) continue;
      const std::int64_t batch = st.get_int(2);
      while (lot != all_lots.end() && lot->id < batch) ++lot;
      if (lot == all_lots.end() || lot->id != batch) {
        dangling_movements.push_back({id, true});
      } else {
        lot->explained += st.get_double(3);
      }
    }
  }
  std::sort(dangling_movements.begin(), dangling_movements.end(), [](const Dangling& a, const Dangling& b) {
    return a.movement != b.movement ? a.movement < b.movement : a.lot < b.lot;
  });
  for (const Dangling& d : dangling_movements) dangling("movements", d.movement, d.lot ? "batches" : "items");

  // Lots their movements do not explain, then lots below zero, each by item
  // name as the lists show them.
  struct Flagged {
    const Lot* lot;
    std::string code, name, number;
  };
  const auto flag = [&](std::vector<Flagged>& into, const Lot& lot) {
    auto st = db.prepare(kSelectLotLabel);
    st.bind(1, lot.id);
    st.step();
    into.push_back({&lot, std::string(st.get_text_view(0)), std::string(st.get_text_view(1)),
                    st.is_null(2) ? kLotWithoutNumber : std::string(st.get_text_view(2))});
  };
  std::vector<Flagged> unexplained, negative;
  for (const Lot& lot : all_lots) {
    if (std::fabs(lot.quantity - lot.explained) > kEpsilon) flag(unexplained, lot);
    if (lot.quantity < -kResolution) flag(negative, lot);
  }
  const auto by_name = [](const Flagged& a, const Flagged& b) {
    return a.name != b.name ? a.name < b.name : a.lot->id < b.lot->id;
  };
  std::sort(unexplained.begin(), unexplained.end(), by_name);
  std::sort(negative.begin(), negative.end(), by_name);
  const auto lot_head = [](const Flagged& f) {
    return "الصنف " + item_label(f.name, f.code) + "، التشغيلة «" + f.number + "» (رقم " + std::to_string(f.lot->id) +
           "): ";
  };
  for (const Flagged& u : unexplained) {
    problems.push_back(lot_head(u) + "الكمية المسجلة " + figure(u.lot->quantity) + " بينما مجموع حركاتها " +
                       figure(u.lot->explained));
  }
  for (const Flagged& n : negative) {
    problems.push_back(lot_head(n) + "الرصيد سالب (" + shortest_decimal(n.lot->quantity) +
                       ")، ولا يمكن أن يقل رصيد تشغيلة عن صفر");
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
  report.problems = file.result();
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
