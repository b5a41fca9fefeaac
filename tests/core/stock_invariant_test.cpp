// A scripted mix of receipts, issues, corrections and deletions on a few items;
// after every step the movement log must explain every batch's quantity.
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "stock_fixture.h"

namespace qalvex::testing {
namespace {

// Drives the stock commands through the fixture and checks after each change that batch quantities
// agree with the movement log. The first suite applies 120 random operations per seed to three
// items, picking each target from the current batch listing, and runs check_invariants after every
// step, refused or not. The second builds one fixed stock in SetUp and runs a single write path
// per case, with the ledger checked before and after. Its cases are lambdas that receive the
// fixture and the ids of that stock, and they report through the fixture's last result, which the
// test body compares with the expected outcome.
class StockInvariant : public StockTest, public ::testing::WithParamInterface<unsigned> {
 protected:
  std::mt19937 rng_{GetParam()};

  // Returns 0 to n - 1. n must be above zero, which is why the test forces a receipt when an item
  // has no batches to pick from.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  // Three decimals, so adjustment differences are written exactly.
  double amount(int max_thousandths) { return (1 + pick(max_thousandths)) / 1000.0; }
  // Months run 01 to 09 and days 10 to 19, so every result is a real date with fixed-width parts:
  // draws of 4 and 7 for 2027 give 2027-05-17.
  std::string date(int year) {
    return std::to_string(year) + "-0" + std::to_string(1 + pick(9)) + "-1" + std::to_string(pick(10));
  }

  // Ids come back in listing order and include batches whose quantity is zero, so later picks can
  // hit an empty batch.
  std::vector<std::int64_t> batches_of(std::int64_t item) {
    std::vector<std::int64_t> out;
    for (const auto& b : ok("list_item_batches", {{"itemId", item}})) out.push_back(b["id"].get<std::int64_t>());
    return out;
  }

  // Uses only non-fatal checks, so one broken rule does not hide the others; the trace adds the
  // step label to each failure.
  void check_invariants(const std::string& step) {
    SCOPED_TRACE(step);
    // TOTAL gives 0.0 for a batch with no movements, where SUM would give NULL and the comparison
    // would silently skip that batch.
    EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM batches b WHERE ABS(b.quantity - "
                         "(SELECT TOTAL(m.quantity) FROM movements m WHERE m.batch_id = b.id)) > 1e-6"),
              0);
    EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM batches WHERE quantity < 0"), 0);
    // A movement without a batch would escape the per-batch comparison above, so it is ruled out
    // separately.
    EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM movements WHERE batch_id IS NULL"), 0);
    for (const auto& listed : ok("list_items")) {
      const std::string id = std::to_string(listed["id"].get<std::int64_t>());
      // The list and the single-item read must agree on every field, not just on the total.
      EXPECT_EQ(listed, ok("get_item", {{"id", listed["id"]}}));
      const double total = listed["total_qty"].get<double>();
      // The item total is held to its batches at 1e-9 but to its movements at 1e-6, the same
      // allowance as the per-batch check.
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
    // An item without batches can only receive; the other operations need an existing batch or
    // stock to act on.
    const int op = batches.empty() ? 0 : pick(6);
    std::string label = "step " + std::to_string(step) + " op " + std::to_string(op);
    switch (op) {
      case 0: {  // receive
        Json input = receive_input(item, amount(20000), pick(4) ? date(2027) : "", date(2025), "L" + std::to_string(step));
        if (pick(2)) input["supplier_id"] = supplier;
        ASSERT_TRUE(call("receive_stock", {{"input", input}}).ok);
        break;
      }
      case 1: {  // first-expiring-first issue; the batches drawn are a prefix of the listing
        // Taken before the issue, because the call changes the quantities. Empty batches are left
        // out since nothing can be drawn from them.
        std::vector<std::int64_t> stocked;
        for (const auto& b : ok("list_item_batches", {{"itemId", item}}))
          if (b["quantity"].get<double>() > 0) stocked.push_back(b["id"].get<std::int64_t>());
        auto r = issue(item, amount(15000));
        if (!r.ok) {
          // rfind with position 0 is a starts-with test: only the fixed opening of the message is
          // compared, as its tail may vary. Running short is a normal outcome here, with up to 15
          // requested.
          EXPECT_EQ(r.error.rfind("الكمية المتاحة في المخزون ", 0), 0u) << r.error;
          break;
        }
        // Must be fatal: the loop below indexes stocked by the position in the result.
        ASSERT_LE(r.value.size(), stocked.size());
        for (std::size_t k = 0; k < r.value.size(); ++k) {
          EXPECT_EQ(r.value[k]["batch_id"], stocked[k]) << label;
          // Each batch but the last one drawn must be emptied before the next is touched. With 3,
          // 5 and 4 in stock, an issue of 6 returns two entries, leaving 0 in the first and 2 in
          // the second.
          if (k + 1 < r.value.size()) EXPECT_EQ(batch_qty(stocked[k]), 0.0) << label;
        }
        break;
      }
      case 2: {  // issue from a chosen batch
        const auto batch = batches[pick(static_cast<int>(batches.size()))];
        auto r = issue(item, amount(8000), batch);
        if (!r.ok) EXPECT_EQ(r.error.rfind("الكمية المتاحة في هذه التشغيلة ", 0), 0u) << r.error;
        break;
      }
      case 3: {  // correct the receipt
        const auto batch = batches[pick(static_cast<int>(batches.size()))];
        Json input = {{"quantity", amount(20000)}, {"unit_cost", 1}, {"received_date", date(2025)}};
        if (pick(2)) input["expiry_date"] = date(2027);
        auto r = call("update_batch", {{"id", batch}, {"input", input}, {"actorRole", "admin"}});
        // The new receipt quantity can fall below what was already issued from the batch; that is
        // the one refusal accepted here.
        if (!r.ok) EXPECT_EQ(r.error.rfind("لا يمكن تقليل الكمية الأصلية", 0), 0u) << r.error;
        break;
      }
      case 4: {  // adjust
        const auto batch = batches[pick(static_cast<int>(batches.size()))];
        // One time in five the batch is counted as zero. Doing that to a batch already at zero
        // leaves no difference, which is the expected refusal.
        auto r = adjust(item, batch, pick(5) ? amount(20000) : 0.0);
        if (!r.ok) EXPECT_EQ(r.error, "لا يوجد فرق لتسويته");
        break;
      }
      case 5: {  // delete
        const auto batch = batches[pick(static_cast<int>(batches.size()))];
        auto r = call("delete_batch", {{"id", batch}, {"actorRole", "admin"}});
        // A batch that has been issued from has to stay, since its movements still refer to it.
        if (!r.ok) EXPECT_EQ(r.error, "لا يمكن حذف تشغيلة تم الصرف منها بالفعل");
        break;
      }
    }
    // Runs after refusals as well, so a refused call that had written half its changes would show
    // up here.
    check_invariants(label);
    // A fatal failure inside a helper only leaves that helper, so the loop has to stop itself.
    if (HasFatalFailure()) return;
  }
  // These floors keep the test from passing emptily: if nearly every operation were refused, the
  // invariants would hold with little to check.
  EXPECT_GT(count_rows("movements"), 50);
  EXPECT_GT(scalar_int("SELECT COUNT(*) FROM movements WHERE type = 'out'"), 10);
  EXPECT_GT(scalar_int("SELECT COUNT(*) FROM movements WHERE type = 'adjust'"), 5);
}
INSTANTIATE_TEST_SUITE_P(Stock, StockInvariant, ::testing::Values(1u, 7u, 2026u));

// Every write path of the ledger, each from the same small stock: item A with
// lot L1 (received 10, 4 issued: holds 6, expiring 2027-01-01), lot L2
// (received 5, untouched) and a lot made by a count (holds 2, no receipt);
// item R awaiting acceptance of its lot (holds 3). After each path every lot
// equals the sum of its movements and none is below zero, whether the path
// was accepted or refused.
struct Stock {
  // Row ids, not quantities. The last one is the movement that took 4 from L1, used by the cases
  // that edit or delete an issue.
  std::int64_t a = 0, r = 0, l1 = 0, l2 = 0, counted = 0, awaiting = 0, issue = 0;
};
// Declared ahead because PathCase names it in a function signature, while the class itself needs
// PathCase as its parameter type.
class LedgerPathTest;
struct PathCase {
  // Also becomes the suffix of the generated test name, so it must be unique and free of spaces.
  const char* name;
  // Has to make the call under test through run or admin_run, and make it last, because the test
  // body judges only that result.
  std::function<void(LedgerPathTest&, const Stock&)> write;
  bool refused = false;  // the path's last call is refused
  // Lets GoogleTest print the case name instead of the raw bytes of the struct.
  friend void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }
};

// The case lambdas are not members of the class, so the fixture helpers they call are made public
// here.
class LedgerPathTest : public StockTest, public ::testing::WithParamInterface<PathCase> {
 public:
  using StockTest::adjust, StockTest::issue, StockTest::issue_input, StockTest::ok, StockTest::receive_input,
      StockTest::scalar_double, StockTest::scalar_int;
  // Set by run and admin_run only. Preparatory calls through ok, adjust or issue leave it alone.
  Result last;
  Result run(const std::string& name, const Json& args) { return last = call(name, args); }
  // Takes the arguments by value, so adding the role does not alter the caller's object.
  Result admin_run(const std::string& name, Json args) {
    args["actorRole"] = "admin";
    return run(name, args);
  }

 protected:
  Stock stock_;
  void SetUp() override {
    StockTest::SetUp();
    stock_.a = make_item("A");
    stock_.l1 = receive(stock_.a, 10, "2027-01-01", "2026-01-01", "L1");
    stock_.l2 = receive(stock_.a, 5, "2027-06-01", "2026-02-01", "L2");
    stock_.issue = ok("consume_stock", {{"input", issue_input(stock_.a, 4, stock_.l1)}})[0]["id"].get<std::int64_t>();
    const auto b = make_item("B");
    // Item B has no lots yet, so counting 2 creates one whose only movement is the adjustment.
    // Cases below find that movement by its type alone and rely on it being the only one in the
    // starting stock.
    Json st = ok("create_stocktake", {{"date", "2026-03-01"}, {"notes", nullptr}});
    for (const Json& line : st["lines"]) {
      if (line["item_id"] == b) ok("update_stocktake_line", {{"input", {{"line_id", line["id"]}, {"counted_qty", 2}}}});
    }
    ok("apply_stocktake", {{"id", st["id"]}, {"actorRole", "admin"}});
    stock_.counted = scalar_int("SELECT id FROM batches WHERE item_id = " + std::to_string(b));
    Json item = {{"code", "R"}, {"name", "صنف R"}, {"unit", "عبوة"}, {"min_stock", 0}, {"requires_acceptance", true}};
    stock_.r = ok("create_item", {{"input", item}})["id"].get<std::int64_t>();
    stock_.awaiting = receive(stock_.r, 3, "2027-01-01", "2026-03-01", "R1");
  }
  // Selects the offending rows rather than counting them, so a failure shows their ids and
  // quantities. The 1e-12 allowance covers floating-point rounding only; a leftover of 0.00005
  // from the tolerance cases would fail. The program's own ledger check must agree.
  void expect_ledger_holds() {
    EXPECT_EQ(all_rows("SELECT b.id, b.quantity, (SELECT TOTAL(m.quantity) FROM movements m WHERE m.batch_id = b.id) "
                       "FROM batches b WHERE ABS(b.quantity - "
                       "(SELECT TOTAL(m.quantity) FROM movements m WHERE m.batch_id = b.id)) > 1e-12"),
              "");
    EXPECT_EQ(all_rows("SELECT id, quantity FROM batches WHERE quantity < 0"), "");
    Json check = ok("check_ledger", {{"actorRole", "admin"}});
    EXPECT_EQ(check["ok"], true) << check.dump();
  }
};

TEST_P(LedgerPathTest, EveryLotEqualsTheSumOfItsMovements) {
  // Separates a faulty starting stock from damage done by the path itself.
  expect_ledger_holds();
  GetParam().write(*this, stock_);
  EXPECT_EQ(last.ok, !GetParam().refused) << last.error;
  expect_ledger_holds();
}

// Carries lot number L1, so an edit of another lot has to replace it.
Json batch_edit(double quantity) {
  return {{"quantity", quantity}, {"unit_cost", 1}, {"received_date", "2026-01-01"}, {"lot_number", "L1"}};
}
Json movement_edit(double quantity, const char* date = "2026-03-09") {
  return {{"quantity", quantity}, {"date", date}};
}

INSTANTIATE_TEST_SUITE_P(
    Ledger, LedgerPathTest,
    ::testing::Values(
        PathCase{"receipt",
                 [](LedgerPathTest& t, const Stock& s) {
                   t.run("receive_stock", {{"input", t.receive_input(s.a, 2.5, "2027-03-01", "2026-03-02")}});
                 }},
        PathCase{"opening_stock_imported_beside_stock_already_held",
                 [](LedgerPathTest& t, const Stock&) {
                   const Json lots = Json::array(
                       {Json::array({2, "A", "L1", "2027-01-01", "10", "1", nullptr, "2026-01-01"}),
                        Json::array({3, "A", "L9", 46418, "٧٫٥", "1", nullptr, "2026-02-01", "2026-02-03"}),
                        Json::array({4, "R", "R2", nullptr, "2", "1", nullptr, "2026-03-01", nullptr, "مقبولة"})});
                   t.admin_run("import_spreadsheet",
                               {{"fileName", "أرصدة.xlsx"}, {"items", Json::array()}, {"lots", lots}, {"dryRun", false}});
                   // The L1 row matches a lot already held and must not be received again, even
                   // though it states 10 and the lot now holds 6. L9 and R2 are the two new ones.
                   EXPECT_EQ(t.last.value["lots"], (Json{{"new", 2}, {"existing", 1}}));
                 }},
        PathCase{"receipt_corrected_up",
                 [](LedgerPathTest& t, const Stock& s) {
                   // With 4 already issued, raising the receipt from 10 to 12 has to take the lot
                   // from 6 to 8.
                   t.admin_run("update_batch", {{"id", s.l1}, {"input", batch_edit(12)}});
                 }},
        PathCase{"receipt_corrected_to_consumed_within_tolerance",
                 [](LedgerPathTest& t, const Stock& s) {
                   // This is 0.00005 less than the 4 issued. It is accepted, yet neither the lot
                   // nor its movements may end at -0.00005.
                   t.admin_run("update_batch", {{"id", s.l1}, {"input", batch_edit(3.99995)}});
                 }},
        PathCase{"receipt_corrected_below_consumed",
                 [](LedgerPathTest& t, const Stock& s) {
                   t.admin_run("update_batch", {{"id", s.l1}, {"input", batch_edit(3.9)}});
                 },
                 true},
        // A hundred edits below the tolerance each still move the lot by 0.009 in all.
        PathCase{"count_lot_received_in_steps_below_the_tolerance",
                 [](LedgerPathTest& t, const Stock& s) {
                   for (int k = 1; k <= 100; ++k) {
                     Json edit = batch_edit(0.00009 * k);
                     edit["lot_number"] = "تسوية جرد";
                     // Stopping at the first refusal keeps it in last, so the test body reports
                     // its error.
                     if (!t.admin_run("update_batch", {{"id", s.counted}, {"input", edit}}).ok) return;
                   }
                   // The counted 2 stays and the receipt ends at 100 * 0.00009 = 0.009. Dropping
                   // each small step as no change would leave 2.
                   EXPECT_NEAR(t.scalar_double("SELECT quantity FROM batches WHERE id = " + std::to_string(s.counted)),
                               2.009, 1e-9);
                 }},
        PathCase{"issue_first_expiring_first",
                 [](LedgerPathTest& t, const Stock& s) {
                   // Spans two lots: 6 from L1, which expires first, then 2 from L2, leaving 3.
                   t.run("consume_stock", {{"input", t.issue_input(s.a, 8)}});
                 }},
        PathCase{"issue_whole_stock_within_tolerance",
                 [](LedgerPathTest& t, const Stock& s) {
                   // The item holds 6 + 5 = 11, so the request is 0.00005 over; it is accepted and
                   // must not push a lot below zero.
                   t.run("consume_stock", {{"input", t.issue_input(s.a, 11.00005)}});
                 }},
        PathCase{"issue_chosen_lot",
                 [](LedgerPathTest& t, const Stock& s) {
                   t.run("consume_stock", {{"input", t.issue_input(s.a, 6.00005, s.l1)}});
                 }},
        PathCase{"issue_beyond_the_lot",
                 [](LedgerPathTest& t, const Stock& s) {
                   // Refused although the item holds 11 in all: an issue from a chosen lot may not
                   // spill into another.
                   t.run("consume_stock", {{"input", t.issue_input(s.a, 7, s.l1)}});
                 },
                 true},
        PathCase{"adjustment",
                 [](LedgerPathTest& t, const Stock& s) {
                   // The difference is 0.3 - 5, and adding it back to 5 may miss 0.3 by a rounding
                   // error, which the ledger check allows.
                   t.run("adjust_stock", {{"input", {{"item_id", s.a}, {"batch_id", s.l2}, {"new_quantity", 0.3}}},
                                               {"actorRole", "admin"}});
                 }},
        PathCase{"issue_raised_within_tolerance",
                 [](LedgerPathTest& t, const Stock& s) {
                   // L1 received 10, so this issue exceeds it by 0.00005 and is still accepted.
                   t.admin_run("update_movement", {{"id", s.issue}, {"input", movement_edit(10.00005)}});
                 }},
        PathCase{"issue_lowered",
                 [](LedgerPathTest& t, const Stock& s) {
                   // Giving back 3 of the 4 issued must raise L1 from 6 to 9.
                   t.admin_run("update_movement", {{"id", s.issue}, {"input", movement_edit(1)}});
                 }},
        PathCase{"count_correction_edited_below_zero",
                 [](LedgerPathTest& t, const Stock& s) {
                   const auto m = t.scalar_int("SELECT id FROM movements WHERE type = 'adjust'");
                   // The lot has no other movement, so a plain -5 would leave it at -5. The edit
                   // is expected to succeed with the lot still not below zero.
                   t.admin_run("update_movement", {{"id", m}, {"input", movement_edit(-5, "2026-03-10")}});
                 }},
        PathCase{"issue_removed",
                 [](LedgerPathTest& t, const Stock& s) { t.admin_run("delete_movement", {{"id", s.issue}}); }},
        PathCase{"count_correction_removed",
                 [](LedgerPathTest& t, const Stock& s) {
                   const auto m = t.scalar_int("SELECT id FROM movements WHERE type = 'adjust'");
                   t.admin_run("delete_movement", {{"id", m}});
                 }},
        PathCase{"addition_removed_after_its_stock_left_within_tolerance",
                 [](LedgerPathTest& t, const Stock& s) {
                   // L2 raised by 2 to 7, then 5.00005 issued: removing the +2 would leave -0.00005.
                   ASSERT_TRUE(t.adjust(s.a, s.l2, 7).ok);
                   ASSERT_TRUE(t.issue(s.a, 5.00005, s.l2).ok);
                   // The starting stock already has an adjustment from the count, so the highest
                   // id picks the one just made.
                   const auto m = t.scalar_int("SELECT MAX(id) FROM movements WHERE type = 'adjust'");
                   t.admin_run("delete_movement", {{"id", m}});
                 },
                 true},
        PathCase{"receipt_removed_with_its_lot",
                 [](LedgerPathTest& t, const Stock& s) {
                   const auto m = t.scalar_int("SELECT id FROM movements WHERE type = 'in' AND batch_id = " +
                                               std::to_string(s.l2));
                   t.admin_run("delete_movement", {{"id", m}});
                 }},
        PathCase{"unused_lot_removed",
                 [](LedgerPathTest& t, const Stock& s) { t.admin_run("delete_batch", {{"id", s.l2}}); }},
        PathCase{"used_lot_kept",
                 [](LedgerPathTest& t, const Stock& s) { t.admin_run("delete_batch", {{"id", s.l1}}); }, true},
        PathCase{"count_applied_short_of_every_lot",
                 [](LedgerPathTest& t, const Stock& s) {
                   Json st = t.ok("create_stocktake", {{"date", "2026-03-10"}, {"notes", nullptr}});
                   for (const Json& line : st["lines"]) {
                     if (line["item_id"] == s.a) {
                       // Each line of item A is counted as zero, so all 11 held in L1 and L2 must
                       // be written off; lines of other items get no count.
                       t.ok("update_stocktake_line", {{"input", {{"line_id", line["id"]}, {"counted_qty", 0}}}});
                     }
                   }
                   t.admin_run("apply_stocktake", {{"id", st["id"]}});
                 }},
        PathCase{"lot_rejected_and_the_rejection_withdrawn",
                 [](LedgerPathTest& t, const Stock& s) {
                   // Asserted here because the withdrawal below overwrites last, which would hide
                   // a failed rejection.
                   ASSERT_TRUE(t
                                   .run("decide_lot_acceptance",
                                        {{"input", {{"batch_id", s.awaiting}, {"decision", "rejected"}, {"date", "2026-03-05"}}}})
                                   .ok);
                   const auto decision = t.scalar_int("SELECT MAX(id) FROM lot_acceptances");
                   t.admin_run("withdraw_lot_acceptance", {{"id", decision}});
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qalvex::testing
