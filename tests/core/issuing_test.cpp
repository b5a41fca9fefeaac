#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "stock_fixture.h"

namespace qalvex::testing {
namespace {

using IssuingTest = StockTest;

struct Lot {
  const char* expiry;  // "" for none
  const char* received;
  double quantity;
};

// Lots A (expiry 2027-01-10, 2), B (2027-03-01, 5), C (no expiry, received earliest, 10).
const std::vector<Lot> kABC = {{"2027-01-10", "2024-06-01", 2}, {"2027-03-01", "2024-06-01", 5}, {"", "2024-01-01", 10}};

struct IssueCase {
  const char* label;
  friend void PrintTo(const IssueCase& c, std::ostream* os) { *os << c.label; }
  std::vector<Lot> lots;
  double request;
  std::optional<int> chosen;                    // position in lots
  std::vector<std::pair<int, double>> takes;    // (position, amount taken), in the order drawn
};
class FirstExpiringFirst : public IssuingTest, public ::testing::WithParamInterface<IssueCase> {};
TEST_P(FirstExpiringFirst, TakesFromBatchesInOrder) {
  const IssueCase& c = GetParam();
  const auto item = make_item("I1");
  std::vector<std::int64_t> ids;
  for (const Lot& lot : c.lots) ids.push_back(receive(item, lot.quantity, lot.expiry, lot.received));
  std::optional<std::int64_t> chosen;
  if (c.chosen) chosen = ids[*c.chosen];

  auto r = issue(item, c.request, chosen);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.value.size(), c.takes.size()) << r.value.dump();
  for (std::size_t k = 0; k < c.takes.size(); ++k) {
    const auto [pos, amount] = c.takes[k];
    EXPECT_EQ(r.value[k]["batch_id"], ids[pos]) << "movement " << k;
    EXPECT_DOUBLE_EQ(r.value[k]["quantity"].get<double>(), -amount) << "movement " << k;
  }
  // Every lot ends at what it had minus what was taken from it.
  for (std::size_t pos = 0; pos < ids.size(); ++pos) {
    double taken = 0;
    for (const auto& [p, amount] : c.takes)
      if (p == static_cast<int>(pos)) taken += amount;
    EXPECT_DOUBLE_EQ(batch_qty(ids[pos]), c.lots[pos].quantity - taken) << "lot " << pos;
  }
  EXPECT_EQ(count_rows("movements"), static_cast<std::int64_t>(c.lots.size() + c.takes.size()));
}
INSTANTIATE_TEST_SUITE_P(
    Issuing, FirstExpiringFirst,
    ::testing::Values(
        IssueCase{"abc_example", kABC, 3, std::nullopt, {{0, 2}, {1, 1}}},
        IssueCase{"abc_all_stock", kABC, 17, std::nullopt, {{0, 2}, {1, 5}, {2, 10}}},
        IssueCase{"abc_into_no_expiry", kABC, 8, std::nullopt, {{0, 2}, {1, 5}, {2, 1}}},
        IssueCase{"same_expiry_received_earlier_first",
                  {{"2027-05-01", "2024-03-01", 4}, {"2027-05-01", "2024-02-01", 4}},
                  5,
                  std::nullopt,
                  {{1, 4}, {0, 1}}},
        IssueCase{"chosen_lot_even_if_another_expires_sooner", kABC, 4, 2, {{2, 4}}},
        IssueCase{"chosen_lot_whole", kABC, 5, 1, {{1, 5}}},
        IssueCase{"remainder_within_tolerance_not_issued",
                  {{"2027-01-01", "2024-01-01", 3}, {"2027-02-01", "2024-01-01", 4}, {"", "2024-01-01", 5}},
                  7.00005,
                  std::nullopt,
                  {{0, 3}, {1, 4}}},
        IssueCase{"chosen_remainder_within_tolerance", {{"2027-01-01", "2024-01-01", 1.5}}, 1.50009, 0, {{0, 1.5}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(IssuingTest, ExhaustedBatchIsSkippedButCanBeChosen) {
  const auto item = make_item("I2");
  const auto first = receive(item, 2, "2027-01-01");
  const auto second = receive(item, 5, "2027-06-01");
  ASSERT_TRUE(issue(item, 2).ok);
  EXPECT_EQ(batch_qty(first), 0.0);  // taken whole: exactly zero
  auto r = issue(item, 1);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.value.size(), 1u);
  EXPECT_EQ(r.value[0]["batch_id"], second);
  EXPECT_EQ(issue(item, 1, first).error, "الكمية المتاحة في هذه التشغيلة 0.00 عبوة فقط");
}

// Issued today (2026-03-10) on a slip dated 2026-03-09: a lot that expired
// yesterday is never taken first-expiring-first, and the available quantity
// counts only lots usable today; one expiring today is still usable; chosen by
// hand, an expired lot is issued.
TEST_F(IssuingTest, ExpiredLotsAreNeverIssuedUnlessChosen) {
  const auto item = make_item("EXP");
  const auto expired = receive(item, 4, "2026-03-09");
  const auto today = receive(item, 2, "2026-03-10");
  const auto later = receive(item, 3, "2026-12-01");
  EXPECT_EQ(issue(item, 5.5).error,
            "الكمية المتاحة في المخزون 5.00 عبوة فقط لهذا الصنف؛ ولا يُصرف منه 4.00 عبوة منتهية الصلاحية");
  EXPECT_DOUBLE_EQ(batch_qty(expired), 4);
  auto r = issue(item, 3);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.value.size(), 2u);
  EXPECT_EQ(r.value[0]["batch_id"], today);
  EXPECT_EQ(r.value[1]["batch_id"], later);
  EXPECT_DOUBLE_EQ(batch_qty(expired), 4);
  auto chosen = issue(item, 1, expired);
  ASSERT_TRUE(chosen.ok) << chosen.error;
  EXPECT_DOUBLE_EQ(batch_qty(expired), 3);
  // A back-dated slip records when the stock left; what is handed out today
  // must be usable today, so the lot that expired since is still not taken.
  auto back = call("consume_stock", {{"input", {{"item_id", item}, {"quantity", 1.5}, {"date", "2026-03-01"}}}});
  ASSERT_TRUE(back.ok) << back.error;
  ASSERT_EQ(back.value.size(), 1u);
  EXPECT_EQ(back.value[0]["batch_id"], later);
  EXPECT_EQ(back.value[0]["date"], "2026-03-01");
  EXPECT_EQ(call("consume_stock", {{"input", {{"item_id", item}, {"quantity", 1}, {"date", "2026-03-01"}}}}).error,
            "الكمية المتاحة في المخزون 0.50 عبوة فقط لهذا الصنف؛ ولا يُصرف منه 3.00 عبوة منتهية الصلاحية");
  EXPECT_DOUBLE_EQ(batch_qty(expired), 3);
}

struct RefusalCase {
  const char* label;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }
  std::vector<Lot> lots;
  double request;
  int chosen;  // -1: first-expiring-first; -2: a batch of another item; -3: an unknown batch
  const char* message;
};
class IssueRefusal : public IssuingTest, public ::testing::WithParamInterface<RefusalCase> {};
TEST_P(IssueRefusal, LeavesEverythingUnchanged) {
  const RefusalCase& c = GetParam();
  const auto item = make_item("I3");
  const auto other = make_item("I4");
  const auto foreign = receive(other, 100, "2024-01-01");
  std::vector<std::int64_t> ids;
  for (const Lot& lot : c.lots) ids.push_back(receive(item, lot.quantity, lot.expiry, lot.received));
  std::optional<std::int64_t> chosen;
  if (c.chosen >= 0) chosen = ids[c.chosen];
  if (c.chosen == -2) chosen = foreign;
  if (c.chosen == -3) chosen = 999;
  const std::string before = stock_counts();
  EXPECT_EQ(issue(item, c.request, chosen).error, c.message);
  EXPECT_EQ(stock_counts(), before);
}
INSTANTIATE_TEST_SUITE_P(
    Issuing, IssueRefusal,
    ::testing::Values(
        RefusalCase{"zero", kABC, 0, -1, "الكمية يجب أن تكون أكبر من صفر"},
        RefusalCase{"negative", kABC, -1, 0, "الكمية يجب أن تكون أكبر من صفر"},
        // A request within the tolerance would issue nothing, so it is no issue.
        RefusalCase{"within_tolerance", kABC, 0.00005, -1, "الكمية يجب أن تكون أكبر من صفر"},
        RefusalCase{"at_tolerance_from_chosen_lot", kABC, 0.0001, 0, "الكمية يجب أن تكون أكبر من صفر"},
        RefusalCase{"more_than_item_holds",
                    {{"2027-01-01", "2024-01-01", 3}, {"", "2024-01-01", 4}},
                    8,
                    -1,
                    "الكمية المتاحة في المخزون 7.00 عبوة فقط لهذا الصنف"},
        RefusalCase{"beyond_tolerance", {{"", "2024-01-01", 7}}, 7.0002, -1,
                    "الكمية المتاحة في المخزون 7.00 عبوة فقط لهذا الصنف"},
        RefusalCase{"item_without_stock", {}, 1, -1, "الكمية المتاحة في المخزون 0.00 عبوة فقط لهذا الصنف"},
        RefusalCase{"total_below_exact_half", {{"", "2024-01-01", 1.005}}, 2, -1,
                    "الكمية المتاحة في المخزون 1.00 عبوة فقط لهذا الصنف"},
        RefusalCase{"total_exact_tie_to_even", {{"", "2024-01-01", 0.375}}, 2, -1,
                    "الكمية المتاحة في المخزون 0.38 عبوة فقط لهذا الصنف"},
        RefusalCase{"chosen_holds_less", {{"2027-01-01", "2024-01-01", 1.5}, {"", "2024-01-01", 9}}, 2, 0,
                    "الكمية المتاحة في هذه التشغيلة 1.50 عبوة فقط"},
        RefusalCase{"chosen_of_another_item", kABC, 1, -2, "التشغيلة المحددة لا تخص هذا الصنف"},
        RefusalCase{"unknown_chosen_batch", kABC, 1, -3, "Query returned no rows"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(IssuingTest, EveryOutMovementCarriesTheRequest) {
  const auto item = make_item("I5");
  receive(item, 1, "2027-01-01");
  receive(item, 1, "2027-02-01");
  receive(item, 1, "2027-03-01");
  Json input = issue_input(item, 2.5);
  input["reference"] = "قسم الكيمياء";
  input["notes"] = " عاجل ";
  auto r = call("consume_stock", {{"input", input}, {"createdBy", "ignored"}});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.value.size(), 3u);
  double total = 0;
  for (const auto& m : r.value) {
    EXPECT_EQ(m["item_id"], item);
    EXPECT_EQ(m["type"], "out");
    EXPECT_EQ(m["reason"], "صرف من المخزون");
    EXPECT_EQ(m["reference"], "قسم الكيمياء");
    EXPECT_EQ(m["date"], "2026-03-09");
    EXPECT_EQ(m["notes"], " عاجل ");
    EXPECT_EQ(m["created_by"], "مدير");
    total += m["quantity"].get<double>();
  }
  EXPECT_DOUBLE_EQ(total, -2.5);
  EXPECT_LT(r.value[0]["id"].get<std::int64_t>(), r.value[1]["id"].get<std::int64_t>());
  // The missing reference and notes of a plain request are null.
  auto plain = issue(item, 0.25);
  ASSERT_TRUE(plain.ok);
  EXPECT_TRUE(plain.value[0]["reference"].is_null());
  EXPECT_TRUE(plain.value[0]["notes"].is_null());
}

// An issue that fails half-way through its plan leaves every batch as it was.
TEST_F(IssuingTest, FailureMidIssueRollsBack) {
  const auto item = make_item("I6");
  const auto a = receive(item, 2, "2027-01-01");
  const auto b = receive(item, 5, "2027-02-01");
  exec_sql(
      "CREATE TRIGGER one_out_only BEFORE INSERT ON movements WHEN NEW.type = 'out' AND "
      "(SELECT COUNT(*) FROM movements WHERE type = 'out') >= 1 BEGIN SELECT RAISE(ABORT, 'second out refused'); END");
  const std::string before = stock_counts();
  EXPECT_EQ(issue(item, 4).error, "second out refused");
  EXPECT_EQ(stock_counts(), before);
  EXPECT_EQ(batch_qty(a), 2.0);
  EXPECT_EQ(batch_qty(b), 5.0);
  // No transaction is left open: a later issue of one batch goes through.
  EXPECT_TRUE(issue(item, 1).ok);
  EXPECT_EQ(batch_qty(a), 1.0);
}

// ---- adjustment -------------------------------------------------------------

struct AdjustCase {
  const char* label;
  friend void PrintTo(const AdjustCase& c, std::ostream* os) { *os << c.label; }
  double start;
  double new_quantity;
  std::optional<double> movement;  // the written difference; nullopt when refused
  const char* message;
};
class Adjustment : public IssuingTest, public ::testing::WithParamInterface<AdjustCase> {};
TEST_P(Adjustment, WritesTheExactDifference) {
  const AdjustCase& c = GetParam();
  const auto item = make_item("A1");
  const auto batch = receive(item, c.start);
  const std::string before = stock_counts();
  auto r = adjust(item, batch, c.new_quantity);
  if (!c.movement) {
    EXPECT_EQ(r.error, c.message);
    EXPECT_EQ(stock_counts(), before);
    EXPECT_EQ(batch_qty(batch), c.start);
    return;
  }
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["quantity"].get<double>(), *c.movement);
  EXPECT_EQ(batch_qty(batch), c.new_quantity);  // exactly, not rounded
  EXPECT_EQ(c.start + r.value["quantity"].get<double>(), batch_qty(batch));  // the log explains the lot
  EXPECT_EQ(batch_field(batch, "initial_quantity"), c.start);
}
INSTANTIATE_TEST_SUITE_P(
    Issuing, Adjustment,
    ::testing::Values(AdjustCase{"down", 10, 7, -3.0, nullptr},
                      AdjustCase{"up", 7, 12.5, 5.5, nullptr},
                      AdjustCase{"to_zero", 10, 0, -10.0, nullptr},
                      AdjustCase{"below_half_thousandth", 7, 7.0004, std::nullopt, "لا يوجد فرق لتسويته"},
                      AdjustCase{"above_half_thousandth", 7, 7.0006, 7.0006 - 7, nullptr},
                      AdjustCase{"above_half_thousandth_down", 7, 6.9994, 6.9994 - 7, nullptr},
                      AdjustCase{"sixteenths_up", 10, 10.0625, 0.0625, nullptr},
                      AdjustCase{"sixteenths_down", 10, 9.9375, -0.0625, nullptr},
                      AdjustCase{"same", 10, 10, std::nullopt, "لا يوجد فرق لتسويته"},
                      AdjustCase{"negative", 10, -0.5, std::nullopt, "لا يمكن أن تكون الكمية سالبة"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(IssuingTest, AdjustmentMovementFields) {
  const auto item = make_item("A2");
  const auto batch = receive(item, 10);
  auto r = call("adjust_stock", {{"input", {{"item_id", item}, {"batch_id", batch}, {"new_quantity", 7}, {"notes", "كسر"}}},
                                 {"actorRole", "admin"}});
  ASSERT_TRUE(r.ok) << r.error;
  const Json& m = r.value;
  EXPECT_EQ(m["item_id"], item);
  EXPECT_EQ(m["batch_id"], batch);
  EXPECT_EQ(m["type"], "adjust");
  EXPECT_EQ(m["reason"], "تسوية جرد");
  EXPECT_TRUE(m["reference"].is_null());
  EXPECT_EQ(m["date"], "2026-03-10");  // today on the clock
  EXPECT_EQ(m["notes"], "كسر");
  EXPECT_EQ(m["created_by"], "مدير");  // the signed-in administrator

  // Emptying the only batch makes the item out of stock.
  ASSERT_TRUE(adjust(item, batch, 0).ok);
  EXPECT_EQ(ok("get_item", {{"id", item}})["stock_status"], "out");
}

TEST_F(IssuingTest, AdjustmentRefusals) {
  const auto item = make_item("A3");
  const auto other = make_item("A4");
  const auto batch = receive(other, 10);
  EXPECT_EQ(adjust(item, batch, 3).error, "التشغيلة المحددة لا تخص هذا الصنف");
  EXPECT_EQ(adjust(item, 999, 3).error, "Query returned no rows");
  const Json input = {{"item_id", other}, {"batch_id", batch}, {"new_quantity", 3}};
  EXPECT_EQ(fail("adjust_stock", {{"input", input}}), "هذا الإجراء يتطلب صلاحية مدير");
  const std::string employee = add_employee("موظف");
  EXPECT_EQ(call_as(employee, "adjust_stock", {{"input", input}, {"actorRole", "admin"}}).error,
            "هذا الإجراء يتطلب صلاحية مدير");
  // An employee may issue.
  EXPECT_TRUE(call_as(employee, "consume_stock", {{"input", issue_input(other, 1)}}).ok);
  EXPECT_EQ(batch_qty(batch), 9.0);
}

}  // namespace
}  // namespace qalvex::testing
