// A scripted mix of receipts, issues, corrections and deletions on a few items;
// after every step the movement log must explain every batch's quantity.
#include <random>
#include <string>
#include <vector>

#include "stock_fixture.h"

namespace qalvex::testing {
namespace {

// The parameter is the random seed, so a failing run can be repeated exactly by choosing its
// instance.
class StockInvariant : public StockTest, public ::testing::WithParamInterface<unsigned> {
 protected:
  // The standard fixes this engine's output, and `pick` reduces it by plain modulo, because the
  // library distributions may differ between implementations.
  std::mt19937 rng_{GetParam()};

  // Returns 0 to n - 1, so n must be at least 1; callers check for an empty batch list first.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  // Three decimals, so adjustment differences are written exactly.
  double amount(int max_thousandths) { return (1 + pick(max_thousandths)) / 1000.0; }
  // Months run from 01 to 09 and days from 10 to 19, so any draw is a valid date with two-digit
  // parts, such as 2026-05-13.
  std::string date(int year) {
    return std::to_string(year) + "-0" + std::to_string(1 + pick(9)) + "-1" + std::to_string(pick(10));
  }

  std::vector<std::int64_t> batches_of(std::int64_t item) {
    std::vector<std::int64_t> out;
    for (const auto& b : ok("list_item_batches", {{"itemId", item}})) out.push_back(b["id"].get<std::int64_t>());
    return out;
  }

  void check_invariants(const std::string& step) {
    SCOPED_TRACE(step);
    // A batch with no movements gets a `TOTAL` of 0, so it passes only if its own quantity is zero
    // too. The tolerance absorbs the rounding of repeated decimal additions.
    EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM batches b WHERE ABS(b.quantity - "
                         "(SELECT TOTAL(m.quantity) FROM movements m WHERE m.batch_id = b.id)) > 1e-6"),
              0);
    EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM batches WHERE quantity < 0"), 0);
    EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM movements WHERE batch_id IS NULL"), 0);
    for (const auto& listed : ok("list_items")) {
      const std::string id = std::to_string(listed["id"].get<std::int64_t>());
      // The listing and the single read must agree on the entire item, not just on its total.
      EXPECT_EQ(listed, ok("get_item", {{"id", listed["id"]}}));
      const double total = listed["total_qty"].get<double>();
      // The batch sum repeats the same few additions and is held to 1e-9, while the movement sum
      // runs over the item's whole history and is allowed 1e-6.
      EXPECT_NEAR(total, scalar_double("SELECT TOTAL(quantity) FROM batches WHERE item_id = " + id), 1e-9);
      EXPECT_NEAR(total, scalar_double("SELECT TOTAL(quantity) FROM movements WHERE item_id = " + id), 1e-6);
    }
  }
};

TEST_P(StockInvariant, MovementsExplainEveryBatch) {
  std::vector<std::int64_t> items;
  for (const char* code : {"INV-A", "INV-B", "INV-C"}) items.push_back(make_item(code, 5));
  const auto supplier = make_supplier("مورد");

  for (int step = 0; step < 120; ++step) {
    const auto item = items[pick(3)];
    const auto batches = batches_of(item);
    // An item without batches can only receive, because the other operations need stock or a batch
    // to choose.
    const int op = batches.empty() ? 0 : pick(6);
    std::string label = "step " + std::to_string(step) + " op " + std::to_string(op);
    switch (op) {
      case 0: {  // receive
        // One receipt in four has no expiry. Otherwise expiry falls in 2027 and receipt in 2026,
        // so the dates are never in conflict.
        Json input = receive_input(item, amount(20000), pick(4) ? date(2027) : "", date(2026), "L" + std::to_string(step));
        if (pick(2)) input["supplier_id"] = supplier;
        ASSERT_TRUE(call("receive_stock", {{"input", input}}).ok);
        break;
      }
      case 1: {  // first-expiring-first issue; the batches drawn are a prefix of the listing
        // Taken before the issue, because afterwards the emptied batches could no longer be told
        // from those that were already empty.
        std::vector<std::int64_t> stocked;
        for (const auto& b : ok("list_item_batches", {{"itemId", item}}))
          if (b["quantity"].get<double>() > 0) stocked.push_back(b["id"].get<std::int64_t>());
        auto r = issue(item, amount(15000));
        if (!r.ok) {
          EXPECT_EQ(r.error.rfind("الكمية المتاحة في المخزون ", 0), 0u) << r.error;
          break;
        }
        ASSERT_LE(r.value.size(), stocked.size());
        for (std::size_t k = 0; k < r.value.size(); ++k) {
          EXPECT_EQ(r.value[k]["batch_id"], stocked[k]) << label;
          // Every batch except the last one drawn must be used up: issuing 5 from batches of 2 and
          // 10 leaves 0 and 7.
          if (k + 1 < r.value.size()) EXPECT_EQ(batch_qty(stocked[k]), 0.0) << label;
        }
        break;
      }
      case 2: {  // issue from a chosen batch
        const auto batch = batches[pick(static_cast<int>(batches.size()))];
        auto r = issue(item, amount(8000), batch);
        // The chosen batch may hold less than the amount, or nothing, so a refusal is a valid
        // outcome as long as it gives this reason.
        if (!r.ok) EXPECT_EQ(r.error.rfind("الكمية المتاحة في هذه التشغيلة ", 0), 0u) << r.error;
        break;
      }
      case 3: {  // correct the receipt
        const auto batch = batches[pick(static_cast<int>(batches.size()))];
        // The new original quantity is drawn without regard to what was already issued, so some
        // corrections are refused.
        Json input = {{"quantity", amount(20000)}, {"unit_cost", 1}, {"received_date", date(2026)}};
        if (pick(2)) input["expiry_date"] = date(2027);
        auto r = call("update_batch", {{"id", batch}, {"input", input}, {"actorRole", "admin"}});
        if (!r.ok) EXPECT_EQ(r.error.rfind("لا يمكن تقليل الكمية الأصلية", 0), 0u) << r.error;
        break;
      }
      case 4: {  // adjust
        const auto batch = batches[pick(static_cast<int>(batches.size()))];
        // One adjustment in five sets the batch to zero, so empty batches turn up for the later
        // steps.
        auto r = adjust(item, batch, pick(5) ? amount(20000) : 0.0);
        if (!r.ok) EXPECT_EQ(r.error, "لا يوجد فرق لتسويته");
        break;
      }
      case 5: {  // delete
        const auto batch = batches[pick(static_cast<int>(batches.size()))];
        auto r = call("delete_batch", {{"id", batch}, {"actorRole", "admin"}});
        if (!r.ok) EXPECT_EQ(r.error, "لا يمكن حذف تشغيلة تم الصرف منها بالفعل");
        break;
      }
    }
    check_invariants(label);
    // A fatal failure inside a helper returns only from that helper, so the loop has to stop
    // itself.
    if (HasFatalFailure()) return;
  }
  // Refusals count as valid steps, so these minimums make sure that enough commands really changed
  // stock.
  EXPECT_GT(count_rows("movements"), 50);
  EXPECT_GT(scalar_int("SELECT COUNT(*) FROM movements WHERE type = 'out'"), 10);
  EXPECT_GT(scalar_int("SELECT COUNT(*) FROM movements WHERE type = 'adjust'"), 5);
}
INSTANTIATE_TEST_SUITE_P(Stock, StockInvariant, ::testing::Values(1u, 7u, 2026u));

}  // namespace
}  // namespace qalvex::testing
