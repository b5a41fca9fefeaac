// The log, counts and figures driven end to end through the receiving and
// issuing commands: the lots, the log and the item totals stay in step.
#include "stock_fixture.h"

namespace qalvex::testing {
namespace {

class LedgerFlowTest : public StockTest {
 protected:
  double item_total(std::int64_t item) { return ok("get_item", {{"id", item}})["total_qty"].get<double>(); }
  // Quantities explained by the log: each lot equals the sum of its movements.
  void expect_log_explains_lots() {
    EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM batches b WHERE ABS(b.quantity - "
                         "(SELECT TOTAL(m.quantity) FROM movements m WHERE m.batch_id = b.id)) > 0.0001"),
              0);
  }
  Json admin(Json args) {
    args["actorRole"] = "admin";
    return args;
  }
};

TEST_F(LedgerFlowTest, CorrectingAndRemovingAnIssueKeepsTheLotInStep) {
  const auto item = make_item("A");
  const auto lot = receive(item, 10, "2026-09-30", "2026-01-01", "L1");
  Result issued = issue(item, 4);
  ASSERT_TRUE(issued.ok) << issued.error;
  const auto out = issued.value[0]["id"].get<std::int64_t>();

  Json listed = ok("list_movements", {{"itemId", item}});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], out);  // issued 2026-03-09, after the receipt
  EXPECT_EQ(listed[0]["lot_number"], "L1");
  EXPECT_EQ(listed[0]["created_by"], "مدير");

  Json edited = ok("update_movement", admin({{"id", out}, {"input", {{"quantity", 9}, {"date", "2026-03-09"}}}}));
  EXPECT_EQ(edited["quantity"], -9.0);
  EXPECT_DOUBLE_EQ(batch_qty(lot), 1);
  EXPECT_DOUBLE_EQ(item_total(item), 1);
  expect_log_explains_lots();

  EXPECT_EQ(fail("update_movement", admin({{"id", out}, {"input", {{"quantity", 10.5}, {"date", "2026-03-09"}}}})),
            "الكمية المتاحة بعد التراجع عن الحركة القديمة 10 فقط");
  EXPECT_EQ(fail("delete_movement", admin({{"id", listed[1]["id"]}})),
            "لا يمكن حذف حركة وارد تم الصرف من تشغيلتها بالفعل");

  ok("delete_movement", admin({{"id", out}}));
  EXPECT_DOUBLE_EQ(item_total(item), 10);
  expect_log_explains_lots();
  // Untouched again: the receipt now goes with its lot.
  ok("delete_movement", admin({{"id", listed[1]["id"]}}));
  EXPECT_TRUE(ok("list_item_batches", {{"itemId", item}}).empty());
  EXPECT_TRUE(ok("list_movements").empty());
  EXPECT_DOUBLE_EQ(item_total(item), 0);
}

TEST_F(LedgerFlowTest, CorrectingAnAdjustmentKeepsTheLotInStep) {
  const auto item = make_item("A");
  const auto lot = receive(item, 10);
  Result adjusted = adjust(item, lot, 7);
  ASSERT_TRUE(adjusted.ok) << adjusted.error;
  const auto id = adjusted.value["id"].get<std::int64_t>();
  ok("update_movement", admin({{"id", id}, {"input", {{"quantity", 2.5}, {"date", "2026-03-10"}}}}));
  EXPECT_DOUBLE_EQ(batch_qty(lot), 12.5);
  expect_log_explains_lots();
  ok("delete_movement", admin({{"id", id}}));
  EXPECT_DOUBLE_EQ(batch_qty(lot), 10);
  expect_log_explains_lots();
}

TEST_F(LedgerFlowTest, StocktakeAppliedToReceivedLots) {
  const auto item = make_item("A", 3);
  const auto early = receive(item, 2, "2025-01-31", "2024-12-01");
  const auto late = receive(item, 10, "2026-06-30", "2024-11-01");
  Json st = ok("create_stocktake", {{"date", "2026-03-01"}, {"notes", nullptr}});
  ASSERT_EQ(st["lines"].size(), 1u);
  EXPECT_EQ(st["lines"][0]["system_qty"], 12.0);
  ok("update_stocktake_line", {{"input", {{"line_id", st["lines"][0]["id"]}, {"counted_qty", 5}}}});
  ok("apply_stocktake", admin({{"id", st["id"]}}));
  // The first lot by expiry gives its 2, the next the remaining 5: the item holds its count.
  EXPECT_DOUBLE_EQ(batch_qty(early), 0);
  EXPECT_DOUBLE_EQ(batch_qty(late), 5);
  EXPECT_DOUBLE_EQ(item_total(item), 5);
  Json adjust = ok("list_movements", {{"movementType", "adjust"}});
  ASSERT_EQ(adjust.size(), 2u);
  double booked = 0;
  for (const Json& m : adjust) {
    booked += m["quantity"].get<double>();
    EXPECT_EQ(m["date"], "2026-03-10");
  }
  EXPECT_DOUBLE_EQ(booked, -7);
  expect_log_explains_lots();
  // Deleting a correction gives back exactly what it took.
  const Json& on_early = adjust[0]["batch_id"] == early ? adjust[0] : adjust[1];
  ok("delete_movement", admin({{"id", on_early["id"]}}));
  EXPECT_DOUBLE_EQ(batch_qty(early), 2);
  expect_log_explains_lots();
}

TEST_F(LedgerFlowTest, DashboardFollowsTheCommands) {
  const auto item = make_item("A", 5);
  receive(item, 8, "2026-04-01");
  Json before = ok("get_dashboard_stats");
  EXPECT_EQ(before["total_items"], 1);
  EXPECT_EQ(before["low_stock_count"], 0);
  EXPECT_EQ(before["near_expiry_count"], 1);
  EXPECT_EQ(before["total_stock_value"], 20.0);  // 8 x 2.5
  ASSERT_TRUE(issue(item, 4).ok);
  Json after = ok("get_dashboard_stats");
  EXPECT_EQ(after["low_stock_count"], 1);
  EXPECT_EQ(after["total_stock_value"], 10.0);
  EXPECT_EQ(ok("report_stock_value")["total_value"], after["total_stock_value"]);
  Json low = ok("get_notifications")["low_stock"];
  ASSERT_EQ(low.size(), 1u);
  EXPECT_EQ(low[0]["total_qty"], 4.0);
  EXPECT_EQ(low[0]["status"], "low");
}

// Rows whose order keys are equal come out by id, whichever way the plan reads them.
TEST_F(LedgerFlowTest, ListsWithEqualKeysEndWithTheId) {
  const auto ids_of = [](const Json& rows, const char* key) {
    std::vector<std::int64_t> out;
    for (const Json& r : rows) out.push_back(r[key].get<std::int64_t>());
    return out;
  };
  const auto s1 = make_supplier("مورد");
  const auto s2 = make_supplier("مورد");
  EXPECT_EQ(ids_of(ok("list_suppliers", {{"search", nullptr}}), "id"), (std::vector<std::int64_t>{s1, s2}));

  // Same name, codes in the opposite order to the ids.
  const auto z = make_item("Z", 5, std::nullopt, "كاشف");
  const auto a = make_item("A", 5, std::nullopt, "كاشف");
  const auto z_near = receive(z, 1, "2026-04-01");
  const auto a_near = receive(a, 1, "2026-04-01");
  const auto z_old = receive(z, 1, "2026-01-01");
  const auto a_old = receive(a, 1, "2026-01-01");
  EXPECT_EQ(ids_of(ok("list_expiring_batches", {{"days", 60}}), "batch_id"), (std::vector<std::int64_t>{z_near, a_near}));
  EXPECT_EQ(ids_of(ok("list_expired_batches"), "batch_id"), (std::vector<std::int64_t>{z_old, a_old}));
  Json alerts = ok("get_notifications");
  EXPECT_EQ(ids_of(alerts["low_stock"], "item_id"), (std::vector<std::int64_t>{z, a}));
  EXPECT_EQ(ids_of(alerts["expiring"], "batch_id"), (std::vector<std::int64_t>{z_near, a_near}));

  Json st = ok("create_stocktake", {{"date", "2026-03-01"}, {"notes", nullptr}});
  EXPECT_EQ(ids_of(st["lines"], "item_id"), (std::vector<std::int64_t>{z, a}));
  EXPECT_EQ(ids_of(ok("get_stocktake", {{"id", st["id"]}})["lines"], "item_id"), (std::vector<std::int64_t>{z, a}));
}

}  // namespace
}  // namespace qalvex::testing
