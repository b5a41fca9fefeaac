// Long random sequences of every command that moves stock, edits or deletes a
// movement, and counts: after each step every lot equals the sum of its
// movements and the administrator's ledger check finds nothing.
#include <random>
#include <string>
#include <vector>

#include "stock_fixture.h"

namespace qalvex::testing {
namespace {

class LedgerSequence : public StockTest, public ::testing::WithParamInterface<unsigned> {
 protected:
  std::mt19937 rng_{GetParam()};

  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  // Quantities with up to four decimals: the adjustments are not all whole thousandths.
  double amount(int max_ten_thousandths) { return (1 + pick(max_ten_thousandths)) / 10000.0; }
  // Every date below is a real one no later than the fixed today (2026-03-10):
  // receipts in 2025, so every issue and edit (today) comes after its lot's.
  static constexpr const char* kToday = "2026-03-10";
  Result issue_today(std::int64_t item, double qty, std::optional<std::int64_t> batch = std::nullopt) {
    Json input = issue_input(item, qty, batch);
    input["date"] = kToday;
    return call("consume_stock", {{"input", input}});
  }
  std::string date(int year) {
    return std::to_string(year) + "-0" + std::to_string(1 + pick(9)) + "-1" + std::to_string(pick(10));
  }
  template <typename T>
  const T& any(const std::vector<T>& v) {
    return v[pick(static_cast<int>(v.size()))];
  }

  std::vector<std::int64_t> ids(const std::string& sql) {
    std::vector<std::int64_t> out;
    auto db = app_->lock();
    auto st = db->prepare(sql);
    while (st.step()) out.push_back(st.get_int(0));
    return out;
  }

  void expect_balanced(const std::string& step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM batches b WHERE ABS(b.quantity - "
                         "(SELECT TOTAL(m.quantity) FROM movements m WHERE m.batch_id = b.id)) > 1e-9"),
              0);
    Json check = ok("check_ledger", {{"actorRole", "admin"}});
    EXPECT_TRUE(check["ok"].get<bool>()) << check.dump();
    EXPECT_EQ(check["lots_checked"], count_rows("batches"));
  }

  // A draft count of every active item: counts near each total, some far
  // below it so that applying must clip a lot at zero.
  void count_all(std::int64_t stocktake) {
    Json st = ok("get_stocktake", {{"id", stocktake}});
    for (const auto& line : st["lines"]) {
      if (pick(4) == 0) continue;  // left uncounted
      const double system = line["system_qty"].get<double>();
      double counted = system;
      switch (pick(4)) {
        case 0: counted = system + amount(30000); break;
        case 1: counted = std::max(0.0, system - amount(30000)); break;
        case 2: counted = 0; break;
        default: break;
      }
      ok("update_stocktake_line", {{"input", {{"line_id", line["id"]}, {"counted_qty", counted}}}});
    }
  }
};

TEST_P(LedgerSequence, EveryLotEqualsTheSumOfItsMovements) {
  std::vector<std::int64_t> items;
  for (const char* code : {"SEQ-A", "SEQ-B", "SEQ-C", "SEQ-D"}) items.push_back(make_item(code, 2));
  int clipped_counts = 0;

  for (int step = 0; step < 260; ++step) {
    const auto item = any(items);
    const std::string item_text = std::to_string(item);
    const auto batches = ids("SELECT id FROM batches WHERE item_id = " + item_text + " ORDER BY id");
    const int op = batches.empty() ? 0 : pick(14);
    const std::string label = "step " + std::to_string(step) + " op " + std::to_string(op);
    auto admin = [](Json args) {
      args["actorRole"] = "admin";
      return args;
    };
    switch (op) {
      case 0:
      case 1: {  // receipt
        ASSERT_TRUE(call("receive_stock", {{"input", receive_input(item, amount(200000), pick(5) ? date(2027) : "",
                                                                   date(2025), "L" + std::to_string(step))}})
                        .ok);
        break;
      }
      case 2: {  // first-expiring-first issue
        auto r = issue_today(item, amount(150000));
        if (!r.ok) EXPECT_EQ(r.error.rfind("الكمية المتاحة في المخزون ", 0), 0u) << r.error;
        break;
      }
      case 3: {  // issue from a chosen lot
        auto r = issue_today(item, amount(80000), any(batches));
        if (!r.ok) EXPECT_EQ(r.error.rfind("الكمية المتاحة في هذه التشغيلة ", 0), 0u) << r.error;
        break;
      }
      case 4: {  // correction to a typed quantity
        auto r = adjust(item, any(batches), pick(6) ? amount(200000) : 0.0);
        if (!r.ok) EXPECT_EQ(r.error, "لا يوجد فرق لتسويته");
        break;
      }
      case 5: {  // edit an issue
        const auto outs = ids("SELECT id FROM movements WHERE type = 'out' AND item_id = " + item_text);
        if (outs.empty()) break;
        auto r = call("update_movement",
                      admin({{"id", any(outs)}, {"input", {{"quantity", amount(80000)}, {"date", kToday}}}}));
        if (!r.ok) EXPECT_EQ(r.error.rfind("الكمية المتاحة بعد التراجع", 0), 0u) << r.error;
        break;
      }
      case 6: {  // edit a correction, often far below what the lot holds
        const auto adjusts = ids("SELECT id FROM movements WHERE type = 'adjust' AND item_id = " + item_text);
        if (adjusts.empty()) break;
        const double q = pick(2) ? -amount(300000) : amount(50000);
        ASSERT_TRUE(
            call("update_movement", admin({{"id", any(adjusts)}, {"input", {{"quantity", q}, {"date", kToday}}}})).ok)
            << label;
        break;
      }
      case 7: {  // delete a movement of any type
        const auto all = ids("SELECT id FROM movements WHERE item_id = " + item_text);
        if (all.empty()) break;
        auto r = call("delete_movement", admin({{"id", any(all)}}));
        if (!r.ok) {
          const bool known = r.error == "لا يمكن حذف حركة وارد تم الصرف من تشغيلتها بالفعل" ||
                             r.error.rfind("لا يمكن حذف هذه التسوية", 0) == 0;
          EXPECT_TRUE(known) << r.error;
        }
        break;
      }
      case 8: {  // correct a receipt
        Json input = {{"quantity", amount(200000)}, {"unit_cost", 1}, {"received_date", date(2025)}};
        auto r = call("update_batch", admin({{"id", any(batches)}, {"input", input}}));
        if (!r.ok) EXPECT_EQ(r.error.rfind("لا يمكن تقليل الكمية الأصلية", 0), 0u) << r.error;
        break;
      }
      case 9: {  // delete a lot
        auto r = call("delete_batch", admin({{"id", any(batches)}}));
        if (!r.ok) EXPECT_EQ(r.error, "لا يمكن حذف تشغيلة تم الصرف منها بالفعل");
        break;
      }
      case 10:
      case 11: {  // a whole count: started, counted, applied (or dropped)
        Json st = ok("create_stocktake", {{"date", date(2026)}, {"notes", nullptr}});
        const std::int64_t id = st["id"].get<std::int64_t>();
        count_all(id);
        const auto movements_before = count_rows("movements");
        if (pick(5) == 0) {
          ok("delete_stocktake", admin({{"id", id}}));
        } else {
          const auto clipped_before =
              scalar_int("SELECT COUNT(*) FROM stocktake_lines l WHERE l.stocktake_id = " + std::to_string(id) +
                         " AND l.counted_qty IS NOT NULL AND l.counted_qty - l.system_qty < -0.0001");
          ok("apply_stocktake", admin({{"id", id}, {"moved", pick(2) == 0 ? "shelf_now" : "keep_sheet"}}));
          if (clipped_before > 0) ++clipped_counts;
          EXPECT_GE(count_rows("movements"), movements_before);
        }
        break;
      }
      case 12: {  // a count line edited again before applying
        const auto drafts = ids("SELECT l.id FROM stocktake_lines l JOIN stocktakes s ON s.id = l.stocktake_id "
                                "WHERE s.status = 'draft'");
        if (drafts.empty()) break;
        ok("update_stocktake_line", {{"input", {{"line_id", any(drafts)}, {"counted_qty", amount(100000)}}}});
        break;
      }
      default: {  // the stock moves between a count's start and its application
        Json st = ok("create_stocktake", {{"date", date(2026)}, {"notes", "متداخل"}});
        count_all(st["id"].get<std::int64_t>());
        issue_today(item, amount(20000));
        ASSERT_TRUE(call("receive_stock", {{"input", receive_input(item, amount(50000), "", "2025-12-01")}}).ok);
        ok("apply_stocktake", admin({{"id", st["id"]}, {"moved", pick(2) == 0 ? "shelf_now" : "keep_sheet"}}));
        break;
      }
    }
    expect_balanced(label);
    if (HasFatalFailure() || HasFailure()) return;
  }
  // The sequences reach what they are meant to exercise.
  EXPECT_GT(scalar_int("SELECT COUNT(*) FROM movements WHERE type = 'out'"), 10);
  EXPECT_GT(scalar_int("SELECT COUNT(*) FROM movements WHERE type = 'adjust'"), 10);
  EXPECT_GT(count_rows("stocktake_corrections"), 5);
  EXPECT_GT(clipped_counts, 0);
}
INSTANTIATE_TEST_SUITE_P(Ledger, LedgerSequence, ::testing::Values(3u, 11u, 2026u, 90210u));

}  // namespace
}  // namespace qalvex::testing
