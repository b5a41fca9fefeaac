// The administrator's ledger check: what it reports for changes made outside
// the application, and that the application's own edits leave it silent.
#include <fstream>
#include <string>
#include <vector>

#include "stock_fixture.h"

namespace qalvex::testing {
namespace {

class LedgerCheckTest : public StockTest {
 protected:
  Json check() { return ok("check_ledger", {{"actorRole", "admin"}}); }
  std::vector<std::string> problems() { return check()["problems"].get<std::vector<std::string>>(); }

  // Lot "L1" of item A holding 10, counted at 8 in an applied stocktake: one correction of -2.
  std::int64_t counted_lot() { return counted_lot_of("A"); }
  std::int64_t counted_lot_of(const std::string& code) {
    const auto a = make_item(code, 0, std::nullopt, "كاشف");
    const auto lot = receive(a, 10, "2027-01-01", "2026-01-01", "L1");
    Json st = ok("create_stocktake", {{"date", "2026-03-01"}, {"notes", nullptr}});
    for (const Json& line : st["lines"]) {
      if (line["item_id"] == a) ok("update_stocktake_line", {{"input", {{"line_id", line["id"]}, {"counted_qty", 8}}}});
    }
    ok("apply_stocktake", {{"id", st["id"]}, {"actorRole", "admin"}});
    return lot;
  }
  std::int64_t correction_id() { return scalar_int("SELECT MAX(id) FROM movements WHERE type = 'adjust'"); }
};

TEST_F(LedgerCheckTest, AnEmptyAndABusyLedgerAreInOrder) {
  Json fresh = check();
  EXPECT_EQ(fresh["ok"], true);
  EXPECT_EQ(fresh["lots_checked"], 0);
  EXPECT_EQ(fresh["problems"], Json::array());

  const auto lot = counted_lot();
  ASSERT_TRUE(issue(scalar_int("SELECT id FROM items"), 3).ok);
  ASSERT_TRUE(adjust(scalar_int("SELECT id FROM items"), lot, 4.5).ok);
  Json busy = check();
  EXPECT_EQ(busy["ok"], true) << busy.dump();
  EXPECT_EQ(busy["lots_checked"], 1);
}

TEST_F(LedgerCheckTest, OnlyAnAdministratorMayRunIt) {
  const std::string employee = add_employee("موظف");
  EXPECT_EQ(call_as(employee, "check_ledger", {{"actorRole", "admin"}}).error, "هذا الإجراء يتطلب صلاحية مدير");
  EXPECT_EQ(fail("check_ledger"), "هذا الإجراء يتطلب صلاحية مدير");
}

// An index whose page is overwritten on disk: one of a table the ledger never
// reads, and one of the movement log (checked on a connection of its own).
struct DamagedIndexCase {
  const char* name;
  const char* index;
};
class LedgerCheckDamageTest : public LedgerCheckTest, public ::testing::WithParamInterface<DamagedIndexCase> {};

TEST_P(LedgerCheckDamageTest, ADamagedPageOfTheFileIsReportedBesideASoundLedger) {
  counted_lot();
  exec_sql("CREATE TABLE scratch (v TEXT); CREATE INDEX scratch_v ON scratch (v);"
           "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 200) "
           "INSERT INTO scratch SELECT printf('value %d', k) FROM n;");
  exec_sql("PRAGMA wal_checkpoint(TRUNCATE)");
  EXPECT_EQ(problems(), std::vector<std::string>{});
  const std::int64_t page = scalar_int(std::string("SELECT rootpage FROM sqlite_master WHERE name = '") +
                                       GetParam().index + "'");
  const std::int64_t page_size = scalar_int("PRAGMA page_size");
  {
    std::fstream file(dir_.path() / "data" / "vorkel.db", std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file.is_open());
    file.seekp((page - 1) * page_size);
    const char broken[4] = {0x7f, 0x7f, 0x7f, 0x7f};  // no B-tree page starts with this type
    file.write(broken, sizeof broken);
  }
  Json report = check();
  EXPECT_EQ(report["ok"], false);
  ASSERT_FALSE(report["problems"].empty()) << report.dump();
  const std::string first = report["problems"][0];
  EXPECT_EQ(first.rfind("فحص سلامة الملف: ", 0), 0u) << first;
  EXPECT_EQ(report["lots_checked"], 1);
  for (const Json& line : report["problems"]) {
    EXPECT_EQ(line.get<std::string>().rfind("فحص سلامة الملف: ", 0), 0u) << line;
  }
}

static const DamagedIndexCase kDamagedIndexCases[] = {
    {"OtherTable", "scratch_v"},
    {"MovementLog", "idx_movements_date"},
};
INSTANTIATE_TEST_SUITE_P(Pages, LedgerCheckDamageTest, ::testing::ValuesIn(kDamagedIndexCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LedgerCheckTest, CorrectionsEditedOrDeletedByTheApplicationKeepTheLedgerInOrder) {
  counted_lot();
  ok("update_movement", {{"id", correction_id()}, {"input", {{"quantity", -3}, {"date", "2026-03-10"}}}, {"actorRole", "admin"}});
  EXPECT_EQ(problems(), std::vector<std::string>{});
  ok("delete_movement", {{"id", correction_id()}, {"actorRole", "admin"}});
  EXPECT_EQ(problems(), std::vector<std::string>{});

  // A lot deleted whole, after its correction was edited back to nothing,
  // takes the record of that correction with it.
  const auto lot = counted_lot_of("B");
  ok("update_movement", {{"id", correction_id()}, {"input", {{"quantity", 0}, {"date", "2026-03-10"}}}, {"actorRole", "admin"}});
  ok("delete_batch", {{"id", lot}, {"actorRole", "admin"}});
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM stocktake_corrections"), 0);
  EXPECT_EQ(problems(), std::vector<std::string>{});
}

struct TamperCase {
  const char* label;
  const char* sql;
  std::vector<std::string> expected;
};
class LedgerTamperTest : public LedgerCheckTest, public ::testing::WithParamInterface<TamperCase> {};

TEST_P(LedgerTamperTest, AChangeMadeOutsideTheApplicationIsNamedWithBothFigures) {
  counted_lot();
  exec_sql(GetParam().sql);
  Json answer = check();
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["problems"].get<std::vector<std::string>>(), GetParam().expected);
}

const TamperCase kTamperCases[] = {
    {"lot_changed", "UPDATE batches SET quantity = 7.25",
     {"الصنف «كاشف» (A)، التشغيلة «L1» (رقم 1): الكمية المسجلة 7.25 بينما مجموع حركاتها 8"}},
    {"correction_changed", "UPDATE movements SET quantity = -2.5 WHERE type = 'adjust'",
     {"الصنف «كاشف» (A)، التشغيلة «L1» (رقم 1): الكمية المسجلة 8 بينما مجموع حركاتها 7.5",
      "الجرد رقم 1 بتاريخ 2026-03-01: تصحيح الصنف «كاشف» (A) بمقدار -2 أصبح -2.5 في سجل الحركات"}},
    {"correction_deleted", "DELETE FROM movements WHERE type = 'adjust'",
     {"الصنف «كاشف» (A)، التشغيلة «L1» (رقم 1): الكمية المسجلة 8 بينما مجموع حركاتها 10",
      "الجرد رقم 1 بتاريخ 2026-03-01: تصحيح الصنف «كاشف» (A) بمقدار -2 لم يعد في سجل الحركات"}},
    {"stocktake_back_to_draft", "UPDATE stocktakes SET status = 'draft'",
     {"الجرد رقم 1 بتاريخ 2026-03-01 غير مطبّق لكن له تصحيحات في سجل الحركات"}},
    {"movement_of_a_missing_item",
     "PRAGMA foreign_keys = OFF; INSERT INTO movements (item_id, batch_id, type, quantity, date) "
     "VALUES (99, NULL, 'out', -1, '2026-03-10'); PRAGMA foreign_keys = ON",
     {"سجل في الجدول movements (رقم 3) يشير إلى سجل غير موجود في الجدول items"}},
    {"correction_moved_to_a_missing_lot",
     "PRAGMA foreign_keys = OFF; UPDATE movements SET batch_id = 99 WHERE type = 'adjust'; PRAGMA foreign_keys = ON",
     {"سجل في الجدول movements (رقم 2) يشير إلى سجل غير موجود في الجدول batches",
      "الصنف «كاشف» (A)، التشغيلة «L1» (رقم 1): الكمية المسجلة 8 بينما مجموع حركاتها 10"}},
    {"lot_of_a_missing_item",
     "PRAGMA foreign_keys = OFF; UPDATE batches SET item_id = 42; PRAGMA foreign_keys = ON",
     {"سجل في الجدول batches (رقم 1) يشير إلى سجل غير موجود في الجدول items"}},
};
INSTANTIATE_TEST_SUITE_P(Ledger, LedgerTamperTest, ::testing::ValuesIn(kTamperCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Lots and movements are weighed side by side in lot order: a missing lot
// between two others, or past the last, leaves the lots after it weighed
// right, and the missing references come out in movement order.
TEST_F(LedgerCheckTest, MissingLotsAmongOthersAreNamedInMovementOrder) {
  const auto a = make_item("A", 0, std::nullopt, "كاشف");
  const auto b = make_item("B", 0, std::nullopt, "محلول");
  const auto first = receive(a, 5, "2027-01-01", "2026-01-01", "L1");
  const auto middle = receive(b, 6, "2027-02-01", "2026-01-02", "L2");
  const auto last = receive(a, 7, "2027-03-01", "2026-01-03", "L3");
  ASSERT_TRUE(issue(a, 6).ok);  // 5 from L1, 1 from L3
  exec_sql("PRAGMA foreign_keys = OFF; DELETE FROM batches WHERE id = " + std::to_string(middle) +
           "; UPDATE movements SET item_id = 77, batch_id = 99 WHERE batch_id = " + std::to_string(first) +
           " AND type = 'in'; PRAGMA foreign_keys = ON");
  const std::int64_t receipt_of_first = 1, receipt_of_middle = 2;
  const std::vector<std::string> expected = {
      "سجل في الجدول movements (رقم " + std::to_string(receipt_of_first) + ") يشير إلى سجل غير موجود في الجدول items",
      "سجل في الجدول movements (رقم " + std::to_string(receipt_of_first) + ") يشير إلى سجل غير موجود في الجدول batches",
      "سجل في الجدول movements (رقم " + std::to_string(receipt_of_middle) + ") يشير إلى سجل غير موجود في الجدول batches",
      "الصنف «كاشف» (A)، التشغيلة «L1» (رقم " + std::to_string(first) + "): الكمية المسجلة 0 بينما مجموع حركاتها -5",
  };
  Json answer = check();
  EXPECT_EQ(answer["problems"].get<std::vector<std::string>>(), expected);
  EXPECT_EQ(answer["lots_checked"], 2);
  EXPECT_EQ(scalar_int("SELECT quantity FROM batches WHERE id = " + std::to_string(last)), 6);
}

}  // namespace
}  // namespace qalvex::testing
