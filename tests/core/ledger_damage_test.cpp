// A damaged page of the lots, of the index of each lot's movements or of the
// audit trail: the ledger check answers, names what is damaged in words beside
// its other results, and says what to do.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "stock_fixture.h"

namespace qalvex::testing {
namespace {

struct DamageCase {
  const char* label;
  const char* structure;  // the table or index whose root page is overwritten
  const char* named;      // what the report says is damaged
};

class LedgerDamage : public StockTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(LedgerDamage, IsReportedInWordsWithWhatToDo) {
  const DamageCase& c = GetParam();
  // Enough rows that each structure spans several pages: 300 lots, each with its receipt, and 300 trail rows.
  const auto item = make_item("D-1");
  exec_sql("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 300) "
           "INSERT INTO batches (item_id, lot_number, expiry_date, quantity, initial_quantity, unit_cost, received_date) "
           "SELECT " + std::to_string(item) + ", printf('LOT-%05d', k), '2027-01-01', 5, 5, 1, '2026-01-01' FROM n");
  exec_sql("INSERT INTO movements (item_id, batch_id, type, quantity, reason, reference, date) "
           "SELECT item_id, id, 'in', quantity, 'استلام وارد', lot_number, received_date FROM batches");
  exec_sql("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 300) "
           "INSERT INTO audit_log (at, kind, record_type, record_id, after_json) "
           "SELECT '2026-03-10T00:00:00Z', 'update_item', 'item', k, printf('{\"name\":\"row %d\"}', k) FROM n");
  exec_sql("PRAGMA wal_checkpoint(TRUNCATE)");
  Json sound = ok("check_ledger", {{"actorRole", "admin"}});
  ASSERT_EQ(sound["ok"], true) << sound.dump();

  const std::int64_t page =
      scalar_int(std::string("SELECT rootpage FROM sqlite_master WHERE name = '") + c.structure + "'");
  const std::int64_t page_size = scalar_int("PRAGMA page_size");
  {
    std::fstream file(dir_.path() / "data" / "vorkel.db", std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file.is_open());
    file.seekp((page - 1) * page_size);
    const char broken[4] = {0x7f, 0x7f, 0x7f, 0x7f};  // no B-tree page starts with this type
    file.write(broken, sizeof broken);
  }

  Result r = call("check_ledger", {{"actorRole", "admin"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["ok"], false);
  bool named = false;
  for (const Json& line : r.value["problems"]) {
    const std::string text = line;
    EXPECT_EQ(text.rfind("فحص سلامة الملف: ", 0), 0u) << text;
    EXPECT_NE(text.find("استرجع آخر نسخة احتياطية"), std::string::npos) << text;
    if (text.find(std::string(c.named) + " تالف؛") != std::string::npos) named = true;
    // Only the damaged index is named, not its table's sound ones.
    EXPECT_EQ(text.find("idx_movements_date"), std::string::npos) << text;
  }
  EXPECT_TRUE(named) << r.value.dump();
  if (std::getenv("SHOW_REPORT")) std::cout << r.value.dump(1) << "\n";
}

const DamageCase kDamageCases[] = {
    {"Lots", "batches", "جدول التشغيلات «batches»"},
    {"LotMovementsIndex", "idx_movements_batch", "فهرس حركات التشغيلات «idx_movements_batch» في سجل الحركات «movements»"},
    {"AuditTrail", "audit_log", "سجل التدقيق «audit_log»"},
};
INSTANTIATE_TEST_SUITE_P(Pages, LedgerDamage, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace qalvex::testing
