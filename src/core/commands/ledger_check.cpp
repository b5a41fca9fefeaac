// The ledger check: the file's own soundness, every lot against the sum of its
// movements, and every applied stocktake against the corrections it booked.
#include <cstdio>
#include <string>
#include <vector>

#include "app_state.h"
#include "bridge/registry.h"
#include "commands/commands.h"
#include "db/statement.h"
#include "records.h"

namespace qalvex {

namespace {

constexpr const char* kLotWithoutNumber = "بدون رقم";

constexpr const char* kIntegrityCheck = "PRAGMA integrity_check";
constexpr const char* kForeignKeyCheck = "SELECT \"table\", rowid, parent FROM pragma_foreign_key_check";
constexpr const char* kCountLots = "SELECT COUNT(*) FROM batches";

// Lots whose quantity differs from the sum of their movements by more than the
// tolerance (?1), by item name; one grouped pass over the log.
constexpr const char* kSelectUnexplainedLots =
    "SELECT b.id, i.code, i.name, b.lot_number, b.quantity, COALESCE(m.total, 0) "
    "FROM batches b JOIN items i ON i.id = b.item_id "
    "LEFT JOIN (SELECT batch_id, TOTAL(quantity) AS total FROM movements WHERE batch_id IS NOT NULL "
    "GROUP BY batch_id) m ON m.batch_id = b.id "
    "WHERE ABS(b.quantity - COALESCE(m.total, 0)) > ?1 ORDER BY i.name ASC, b.id ASC";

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

CommandResult check_ledger(Call& call) {
  call.require_admin();
  auto db = call.app.lock();
  std::vector<std::string> problems;

  {
    auto st = db->prepare(kIntegrityCheck);
    while (st.step()) {
      const std::string_view row = st.get_text_view(0);
      if (row != "ok") problems.push_back("فحص سلامة الملف: " + std::string(row));
    }
  }
  {
    auto st = db->prepare(kForeignKeyCheck);
    while (st.step()) {
      problems.push_back("سجل في الجدول " + std::string(st.get_text_view(0)) + " (رقم " +
                         std::to_string(st.get_int(1)) + ") يشير إلى سجل غير موجود في الجدول " +
                         std::string(st.get_text_view(2)));
    }
  }

  std::int64_t lots = 0;
  {
    auto st = db->prepare(kCountLots);
    st.step();
    lots = st.get_int(0);
  }
  {
    auto st = db->prepare(kSelectUnexplainedLots);
    st.bind(1, kEpsilon);
    while (st.step()) {
      const std::string lot = st.is_null(3) ? kLotWithoutNumber : std::string(st.get_text_view(3));
      problems.push_back("الصنف " + item_label(st.get_text_view(2), st.get_text_view(1)) + "، التشغيلة «" + lot +
                         "» (رقم " + std::to_string(st.get_int(0)) + "): الكمية المسجلة " + figure(st.get_double(4)) +
                         " بينما مجموع حركاتها " + figure(st.get_double(5)));
    }
  }
  {
    auto st = db->prepare(kSelectChangedCorrections);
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
    auto st = db->prepare(kSelectDraftsWithCorrections);
    while (st.step()) {
      problems.push_back("الجرد رقم " + std::to_string(st.get_int(0)) + " بتاريخ " + std::string(st.get_text_view(1)) +
                         " غير مطبّق لكن له تصحيحات في سجل الحركات");
    }
  }

  Json out;
  out["ok"] = problems.empty();
  out["lots_checked"] = lots;
  out["problems"] = problems;
  return out;
}

}  // namespace

void register_ledger_check(Registry& r) {
  r.add({"check_ledger", {arg_actor_role()}, Access::Session, true, check_ledger, true});
}

}  // namespace qalvex
