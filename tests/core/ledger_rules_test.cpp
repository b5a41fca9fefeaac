// The same rules on every path that moves stock: real dates, nothing dated
// after today or before its lot arrived, raised issues on the terms of a new
// one, an open container used first, lots never below zero, and every lot's
// effective expiry. Today is 2026-03-10.
#include <functional>
#include <string>
#include <vector>

#include "stock_fixture.h"

namespace qalvex::testing {
namespace {

// Sends stock commands by name with JSON input and judges them by the exact refusal text and by
// the stored rows. Every test starts from the small ledger that SetUp builds, and the ids it
// records are what the commands then aim at. The refusal tests are tables of cases: a case's
// function receives the running fixture, the test body takes a snapshot of the rows, sends the
// command and compares the snapshot again. The tests near the end write to the tables with SQL
// instead, to reach states or stored values without going through a command.
constexpr const char* kBadDate = "التاريخ غير صحيح، استخدم الصيغة YYYY-MM-DD";

// The using-declarations sit in the public part so that the case tables and free functions outside
// the class can call these helpers on a fixture reference. The ids are public for the same reason.
class LedgerRulesTest : public StockTest {
 public:
  using Result = StockTest::Result;
  using StockTest::adjust, StockTest::call, StockTest::issue_input, StockTest::ok, StockTest::receive;

  // Item A with lot L1 (received 2026-01-01, 10, expiring 2027-01-01), 2 of it
  // issued on 2026-03-09; item R requiring acceptance with lot R1 awaiting
  // (received 2026-03-01, 3).
  std::int64_t a = 0, l1 = 0, out = 0, r = 0, r1 = 0;

  std::int64_t lot_item(const std::string& code, bool requires_acceptance, std::optional<int> stability_days) {
    Json input = {{"code", code}, {"name", "صنف " + code}, {"unit", "عبوة"}, {"min_stock", 0},
                  {"requires_acceptance", requires_acceptance}};
    // Without stability days the key is still sent, holding JSON null. Both branches have to be
    // Json for the conditional to have one type.
    input["stability_days"] = stability_days ? Json(*stability_days) : Json();
    return ok("create_item", {{"input", input}})["id"].get<std::int64_t>();
  }
  // The default date falls between R1's receipt on 2026-03-01 and today, so a call that leaves it
  // out cannot be refused over its date. The result comes back unchecked, which lets callers
  // expect either outcome.
  Result decide(std::int64_t batch, const std::string& decision, const std::string& date = "2026-03-05") {
    return call("decide_lot_acceptance", {{"input", {{"batch_id", batch}, {"decision", decision}, {"date", date}}}});
  }
  // Quantity is given as a positive number even though an issue is stored as a negative movement.
  // The default date is the one the set-up issue already has, so changing just the quantity leaves
  // its date alone.
  Result edit_movement(std::int64_t id, double quantity, const std::string& date = "2026-03-09") {
    return call("update_movement",
                {{"id", id}, {"input", {{"quantity", quantity}, {"date", date}}}, {"actorRole", "admin"}});
  }
  // Every row the stock commands write, to prove a refusal left nothing.
  std::string everything() {
    // Ordering by id keeps the text stable, so two snapshots differ when stored data differs and
    // not because rows came back in another order. A command that writes to a further table needs
    // that table added here, or the comparison will not see it.
    return all_rows("SELECT * FROM batches ORDER BY id") + "|" + all_rows("SELECT * FROM movements ORDER BY id") +
           "|" + all_rows("SELECT * FROM stocktakes ORDER BY id") + "|" +
           all_rows("SELECT * FROM lot_acceptances ORDER BY id");
  }

 protected:
  void SetUp() override {
    StockTest::SetUp();
    a = make_item("A");
    // The expiry comes before the receipt date in these arguments; swapping them would still
    // compile, since both are strings.
    l1 = receive(a, 10, "2027-01-01", "2026-01-01", "L1");
    // The command returns an array of movements, one per lot drawn on. Naming l1 keeps it to a
    // single entry, so [0] is the whole issue, and L1 is left with 10 - 2 = 8.
    out = ok("consume_stock", {{"input", issue_input(a, 2, l1)}})[0]["id"].get<std::int64_t>();
    r = lot_item("R", true, std::nullopt);
    r1 = receive(r, 3, "2027-01-01", "2026-03-01", "R1");
  }
};

// ---- dates that are not real year-month-day dates --------------------------

struct DatedCommand {
  const char* name;
  // Takes the fixture as an argument because the table is built before any test runs, when ids
  // such as t.l1 do not exist yet. They are read when the function is called, after SetUp.
  std::function<LedgerRulesTest::Result(LedgerRulesTest&, const std::string& date)> send;
  // GoogleTest finds this by argument-dependent lookup and prints the case name on failure instead
  // of the raw bytes of the struct.
  friend void PrintTo(const DatedCommand& c, std::ostream* os) { *os << c.name; }
};

// Expiry is a Json rather than a string so that a caller can pass either a date or null.
Json receipt(std::int64_t item, const std::string& received, const Json& expiry) {
  return {{"item_id", item}, {"quantity", 1},           {"unit_cost", 1},
          {"received_date", received}, {"expiry_date", expiry}};
}
// Quantity stays at the 10 that L1 was received with, above the 2 already issued, so a refusal of
// this edit comes from its dates and not from its quantity.
Json batch_edit(const std::string& received, const Json& expiry) {
  return {{"quantity", 10}, {"unit_cost", 1}, {"received_date", received}, {"expiry_date", expiry}};
}

// Each row puts the date under test in one field and keeps the rest of the input valid. Commands
// with two dates, receive_stock and update_batch, therefore have two rows. A new command that
// takes a date needs a row here to be covered.
const DatedCommand kDatedCommands[] = {
    {"receive_stock_received",
     [](LedgerRulesTest& t, const std::string& d) {
       return t.call("receive_stock", {{"input", receipt(t.a, d, "2027-01-01")}});
     }},
    {"receive_stock_expiry",
     [](LedgerRulesTest& t, const std::string& d) {
       return t.call("receive_stock", {{"input", receipt(t.a, "2026-03-01", d)}});
     }},
    {"update_batch_received",
     [](LedgerRulesTest& t, const std::string& d) {
       return t.call("update_batch", {{"id", t.l1}, {"input", batch_edit(d, "2027-01-01")}, {"actorRole", "admin"}});
     }},
    {"update_batch_expiry",
     [](LedgerRulesTest& t, const std::string& d) {
       return t.call("update_batch", {{"id", t.l1}, {"input", batch_edit("2026-01-01", d)}, {"actorRole", "admin"}});
     }},
    {"consume_stock",
     [](LedgerRulesTest& t, const std::string& d) {
       return t.call("consume_stock", {{"input", {{"item_id", t.a}, {"quantity", 1}, {"date", d}}}});
     }},
    {"update_movement", [](LedgerRulesTest& t, const std::string& d) { return t.edit_movement(t.out, 1, d); }},
    {"create_stocktake",
     [](LedgerRulesTest& t, const std::string& d) {
       return t.call("create_stocktake", {{"date", d}, {"notes", nullptr}});
     }},
    {"decide_lot_acceptance", [](LedgerRulesTest& t, const std::string& d) { return t.decide(t.r1, "accepted", d); }},
    {"open_lot",
     [](LedgerRulesTest& t, const std::string& d) {
       return t.call("open_lot", {{"input", {{"batch_id", t.l1}, {"date", d}}}});
     }},
};

// The list mixes wrong layouts with well-formed dates that no calendar has: 2027 is not a leap
// year, so its 29 February fails. "+202-01-05" has the right length and dashes in the right
// places, which catches a parser that accepts a sign as part of a number. " 2026-01-5" also has
// ten characters, but with a leading space and a short day. The last entry uses Arabic-Indic
// digits.
const char* const kBadDates[] = {"",           "05/01/2027", "2027-02-29", "2026-02-30", "2026-13-01",
                                 "2026-1-05",  "+202-01-05", " 2026-01-5", "2026/01/05", "2026-01-05T00:00",
                                 "٢٠٢٦-٠١-٠٥"};

class NotADate : public LedgerRulesTest,
                 public ::testing::WithParamInterface<std::tuple<DatedCommand, const char*>> {};

// The checks are EXPECT rather than ASSERT, so the row comparison still runs and reports when a
// command wrongly succeeds.
TEST_P(NotADate, IsRefusedAndNothingChanges) {
  const auto& [command, date] = GetParam();
  const std::string before = everything();
  Result res = command.send(*this, date);
  EXPECT_FALSE(res.ok);
  // All the commands must answer with this same text, so one that words its own date error fails
  // here.
  EXPECT_EQ(res.error, kBadDate);
  EXPECT_EQ(everything(), before);
}
// Combines 9 commands with 11 dates into 99 tests, each with a fresh fixture.
INSTANTIATE_TEST_SUITE_P(Ledger, NotADate,
                         ::testing::Combine(::testing::ValuesIn(kDatedCommands), ::testing::ValuesIn(kBadDates)),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the date
                           // is replaced by the index. Dates vary fastest: index 12 is 1 * 11 + 1,
                           // the second command with the second date.
                           return std::string(std::get<0>(info.param).name) + "_" + std::to_string(info.index);
                         });

// A real date is still taken, and a missing optional expiry is still null.
TEST_F(LedgerRulesTest, RealDatesAndNullExpiriesAreTaken) {
  // 2024 and 2028 are leap years, so 29 February is real in both, unlike the 2027 one in the
  // refused list.
  EXPECT_TRUE(call("receive_stock", {{"input", receipt(a, "2024-02-29", nullptr)}}).ok);
  EXPECT_TRUE(call("receive_stock", {{"input", receipt(a, "2026-03-10", "2028-02-29")}}).ok);
  EXPECT_TRUE(call("create_stocktake", {{"date", "2026-03-10"}, {"notes", nullptr}}).ok);
}

// ---- dates that would falsify the record -----------------------------------

struct FalseDateCase {
  const char* name;
  std::function<LedgerRulesTest::Result(LedgerRulesTest&)> send;
  const char* message;
  // The default lets a case leave this out; an empty std::function tests false, and the test body
  // then skips it.
  std::function<void(LedgerRulesTest&)> prepare = nullptr;  // before the rows are compared
  friend void PrintTo(const FalseDateCase& c, std::ostream* os) { *os << c.name; }
};

class FalseDate : public LedgerRulesTest, public ::testing::WithParamInterface<FalseDateCase> {};

TEST_P(FalseDate, IsRefusedAndNothingChanges) {
  // Has to run before the snapshot, otherwise the rows it writes would look like changes made by
  // the refused command.
  if (GetParam().prepare) GetParam().prepare(*this);
  const std::string before = everything();
  Result res = GetParam().send(*this);
  EXPECT_FALSE(res.ok);
  EXPECT_EQ(res.error, GetParam().message);
  EXPECT_EQ(everything(), before);
}
INSTANTIATE_TEST_SUITE_P(
    Ledger, FalseDate,
    ::testing::Values(
        FalseDateCase{"receipt_tomorrow",
                      [](LedgerRulesTest& t) {
                        return t.call("receive_stock", {{"input", receipt(t.a, "2026-03-11", nullptr)}});
                      },
                      "تاريخ الاستلام لا يمكن أن يكون بعد اليوم"},
        FalseDateCase{"receipt_corrected_to_tomorrow",
                      [](LedgerRulesTest& t) {
                        return t.call("update_batch", {{"id", t.l1},
                                                       {"input", batch_edit("2026-03-11", "2027-01-01")},
                                                       {"actorRole", "admin"}});
                      },
                      "تاريخ الاستلام لا يمكن أن يكون بعد اليوم"},
        FalseDateCase{"receipt_corrected_after_its_issue",
                      [](LedgerRulesTest& t) {
                        // 2026-03-10 is today, so the rule against future dates is satisfied. What
                        // refuses it is the issue of 2026-03-09 from L1, whose date the message
                        // quotes.
                        return t.call("update_batch", {{"id", t.l1},
                                                       {"input", batch_edit("2026-03-10", "2027-01-01")},
                                                       {"actorRole", "admin"}});
                      },
                      "تاريخ الاستلام لا يمكن أن يأتي بعد حركة صرف أو تسوية لهذه التشغيلة (2026-03-09)"},
        FalseDateCase{"issue_tomorrow",
                      [](LedgerRulesTest& t) {
                        return t.call("consume_stock",
                                      {{"input", {{"item_id", t.a}, {"quantity", 1}, {"date", "2026-03-11"}}}});
                      },
                      "تاريخ الصرف لا يمكن أن يكون بعد اليوم"},
        FalseDateCase{"issue_from_a_chosen_lot_before_its_receipt",
                      [](LedgerRulesTest& t) {
                        // One day before L1 arrived on 2026-01-01. Because the slip names the lot,
                        // the answer is about that lot's receipt date, not about available
                        // quantity.
                        return t.call("consume_stock",
                                      {{"input",
                                        {{"item_id", t.a}, {"batch_id", t.l1}, {"quantity", 1}, {"date", "2025-12-31"}}}});
                      },
                      "تاريخ الصرف لا يمكن أن يسبق تاريخ استلام التشغيلة"},
        // First-expiring-first on a slip dated before any lot arrived finds nothing to issue.
        FalseDateCase{"issue_before_every_receipt",
                      [](LedgerRulesTest& t) {
                        // No lot is named here, so the refusal speaks of quantity: 0.00 available,
                        // although L1 holds 8 today, because stock that had not arrived by the
                        // slip's date does not count.
                        return t.call("consume_stock",
                                      {{"input", {{"item_id", t.a}, {"quantity", 1}, {"date", "2025-12-31"}}}});
                      },
                      "الكمية المتاحة في المخزون 0.00 عبوة فقط لهذا الصنف"},
        FalseDateCase{"issue_edited_to_tomorrow",
                      [](LedgerRulesTest& t) { return t.edit_movement(t.out, 2, "2026-03-11"); },
                      "تاريخ الصرف لا يمكن أن يكون بعد اليوم"},
        FalseDateCase{"issue_edited_to_before_its_receipt",
                      [](LedgerRulesTest& t) { return t.edit_movement(t.out, 2, "2025-12-31"); },
                      "تاريخ الصرف لا يمكن أن يسبق تاريخ استلام التشغيلة"},
        FalseDateCase{"adjustment_edited_to_before_its_receipt",
                      [](LedgerRulesTest& t) {
                        // SetUp makes no adjustments, so the first one listed is the one from this
                        // case's prepare step, which corrected L1 from 8 to 9. Sending quantity 1
                        // repeats that difference and leaves the date as the only change.
                        const auto m = t.ok("list_movements", {{"movementType", "adjust"}})[0]["id"];
                        return t.call("update_movement", {{"id", m},
                                                          {"input", {{"quantity", 1}, {"date", "2025-12-31"}}},
                                                          {"actorRole", "admin"}});
                      },
                      "تاريخ التسوية لا يمكن أن يسبق تاريخ استلام التشغيلة",
                      [](LedgerRulesTest& t) { EXPECT_TRUE(t.adjust(t.a, t.l1, 9).ok); }},
        FalseDateCase{"decision_a_month_ahead",
                      [](LedgerRulesTest& t) { return t.decide(t.r1, "accepted", "2026-04-10"); },
                      "تاريخ القرار لا يمكن أن يكون بعد اليوم"},
        FalseDateCase{"opening_six_days_ahead",
                      [](LedgerRulesTest& t) {
                        return t.call("open_lot", {{"input", {{"batch_id", t.l1}, {"date", "2026-03-16"}}}});
                      },
                      "تاريخ الفتح لا يمكن أن يكون بعد اليوم"}),
    [](const auto& info) { return std::string(info.param.name); });

// Today itself is taken by each of them.
TEST_F(LedgerRulesTest, TodayIsNeverAfterToday) {
  EXPECT_TRUE(call("receive_stock", {{"input", receipt(a, "2026-03-10", nullptr)}}).ok);
  // Moves the set-up issue from 2026-03-09 to today with its quantity of 2 unchanged, so the date
  // alone is on trial.
  EXPECT_TRUE(edit_movement(out, 2, "2026-03-10").ok);
  EXPECT_TRUE(decide(r1, "accepted", "2026-03-10").ok);
  EXPECT_TRUE(call("open_lot", {{"input", {{"batch_id", l1}, {"date", "2026-03-10"}}}}).ok);
}

// ---- an issue raised by editing it -----------------------------------------

struct RaisedIssueCase {
  const char* name;
  // Prepares the lot and returns its issue of 2.
  std::function<std::int64_t(LedgerRulesTest&)> lot_with_issue;
  const char* message;
  friend void PrintTo(const RaisedIssueCase& c, std::ostream* os) { *os << c.name; }
};

class RaisedIssue : public LedgerRulesTest, public ::testing::WithParamInterface<RaisedIssueCase> {};

// The issue of 2 is raised to 10 and must be refused. The same movement is then edited without
// raising it, first in its date and then down to 1, which must work even though the lot's state
// has not changed.
TEST_P(RaisedIssue, FollowsTheRulesOfANewIssueFromThatLot) {
  const std::int64_t issue = GetParam().lot_with_issue(*this);
  const std::string before = everything();
  Result raised = edit_movement(issue, 10);
  EXPECT_FALSE(raised.ok);
  EXPECT_EQ(raised.error, GetParam().message);
  // Also ensures that the edits below start from an issue that is still 2.
  EXPECT_EQ(everything(), before);
  // Giving some back, or correcting the slip's text, stays possible.
  EXPECT_TRUE(edit_movement(issue, 2, "2026-03-08").ok);
  EXPECT_TRUE(edit_movement(issue, 1).ok);
}

// Lot R1 accepted, 2 issued, then the decision withdrawn: it awaits again.
std::int64_t issued_then_awaiting(LedgerRulesTest& t) {
  // The order matters: the lot must be accepted before it can be issued from, and the withdrawal
  // has to follow the issue to leave an issued lot that is awaiting again.
  EXPECT_TRUE(t.decide(t.r1, "accepted").ok);
  const auto issue =
      t.ok("consume_stock", {{"input", {{"item_id", t.r}, {"batch_id", t.r1}, {"quantity", 2}, {"date", "2026-03-09"}}}})[0]["id"];
  // R1 has had one decision so far, so the first entry is the acceptance made above.
  const auto decision = t.ok("list_lot_acceptances", {{"batchId", t.r1}})[0]["id"];
  EXPECT_TRUE(t.call("withdraw_lot_acceptance", {{"id", decision}, {"actorRole", "admin"}}).ok);
  // Stock for the raise, so only the lot's state can refuse it.
  EXPECT_TRUE(t.adjust(t.r, t.r1, 20).ok);
  return issue.get<std::int64_t>();
}

INSTANTIATE_TEST_SUITE_P(
    Ledger, RaisedIssue,
    ::testing::Values(
        RaisedIssueCase{"awaiting_acceptance", issued_then_awaiting, "هذه التشغيلة بانتظار القبول ولا يمكن صرفها"},
        RaisedIssueCase{"rejected",
                        [](LedgerRulesTest& t) {
                          const std::int64_t issue = issued_then_awaiting(t);
                          // Builds on the awaiting lot and then rejects it, so the same raise must
                          // now be refused with the wording for a rejected lot.
                          EXPECT_TRUE(t.decide(t.r1, "rejected", "2026-03-10").ok);
                          return issue;
                        },
                        "هذه التشغيلة مرفوضة ولا يمكن صرفها"},
        RaisedIssueCase{"expired",
                        [](LedgerRulesTest& t) {
                          // Expired yesterday, issued from by hand.
                          const auto lot = t.receive(t.a, 20, "2026-03-09", "2026-02-01", "OLD");
                          return t.ok("consume_stock", {{"input", t.issue_input(t.a, 2, lot)}})[0]["id"]
                              .get<std::int64_t>();
                        },
                        "هذه التشغيلة منتهية الصلاحية ولا يمكن صرفها"},
        RaisedIssueCase{"short_of_stock",
                        [](LedgerRulesTest& t) {
                          // Of the 5 received, 3 remain after the issue. Undoing the old issue
                          // gives 3 + 2 = 5, short of the 10 asked for, and that 5 is the figure
                          // in the message. The other cases hold at least 10 after the same sum,
                          // so stock cannot be their reason.
                          const auto lot = t.receive(t.a, 5, "2027-01-01", "2026-02-01", "SHORT");
                          return t.ok("consume_stock", {{"input", t.issue_input(t.a, 2, lot)}})[0]["id"]
                              .get<std::int64_t>();
                        },
                        "الكمية المتاحة بعد التراجع عن الحركة القديمة 5 فقط"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- an open container first ------------------------------------------------

// Two lots printed to expire 2026-03-12, A received first; B opened on 03-08
// with five days of stability (in use to 03-13, after its printed date): both
// are used up to 03-12, and the open one goes first.
TEST_F(LedgerRulesTest, AmongEqualEffectiveExpiriesTheOpenedLotGoesFirst) {
  const auto item = lot_item("OPN", false, 5);
  const auto first = receive(item, 2, "2026-03-12", "2026-01-01", "A");
  const auto opened = receive(item, 2, "2026-03-12", "2026-02-01", "B");
  ASSERT_TRUE(call("open_lot", {{"input", {{"batch_id", opened}, {"date", "2026-03-08"}}}}).ok);
  const Json listed = ok("list_item_batches", {{"itemId", item}});
  // Must be an ASSERT, since the lines below index both entries.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["effective_expiry"], listed[1]["effective_expiry"]);
  // The opened lot was created later and received later, so neither its id nor its receipt date
  // can explain why it is listed first.
  EXPECT_EQ(listed[0]["id"], opened);
  // Takes 2 from the opened lot and the remaining 1 from the other, giving one movement per lot in
  // the order they were used. This local r hides the fixture's item id of the same name.
  auto r = issue(item, 3);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.value.size(), 2u);
  EXPECT_EQ(r.value[0]["batch_id"], opened);
  EXPECT_DOUBLE_EQ(r.value[0]["quantity"].get<double>(), -2);
  EXPECT_EQ(r.value[1]["batch_id"], first);
}

// ---- lots below zero ----------------------------------------------------------

// A lot taken below zero outside the application (its movements agreeing) is
// named by the ledger check.
TEST_F(LedgerRulesTest, TheLedgerCheckNamesALotBelowZero) {
  // Shows that the untouched ledger passes first, so the problem reported later comes from the two
  // updates.
  EXPECT_EQ(ok("check_ledger", {{"actorRole", "admin"}})["ok"], true);
  // Both updates are needed. With 10 received and -10.0001 issued, the movements sum to -0.0001,
  // the same as the lot's quantity. Changing one alone would leave the lot and its movements in
  // disagreement, which is a different problem.
  exec_sql("UPDATE batches SET quantity = -0.0001 WHERE id = " + std::to_string(l1));
  exec_sql("UPDATE movements SET quantity = -10.0001 WHERE id = " + std::to_string(out));
  const Json report = ok("check_ledger", {{"actorRole", "admin"}});
  EXPECT_EQ(report["ok"], false);
  // Compares the whole array, so a second problem reported beside this one would also fail the
  // test.
  EXPECT_EQ(report["problems"],
            Json::array({"الصنف «صنف A» (A)، التشغيلة «L1» (رقم " + std::to_string(l1) +
                         "): الرصيد سالب (-0.0001)، ولا يمكن أن يقل رصيد تشغيلة عن صفر"}));
}

// ---- every new lot's effective expiry ---------------------------------------

struct StoredLotCase {
  const char* name;
  std::optional<int> stability_days;
  const char* expiry;     // "" for none
  const char* opened_at;  // "" for unopened
  const char* effective;  // "" for none
  friend void PrintTo(const StoredLotCase& c, std::ostream* os) { *os << c.name; }
};

class StoredLot : public LedgerRulesTest, public ::testing::WithParamInterface<StoredLotCase> {};

// Lots written straight into the table, as an import or a repair would.
TEST_P(StoredLot, HasTheEarlierOfItsDatesAsItsEffectiveExpiry) {
  const StoredLotCase& c = GetParam();
  const auto item = lot_item("S", false, c.stability_days);
  // Quotes a value as an SQL literal, or gives the bare word NULL for an empty one, because a
  // quoted 'NULL' would be stored as text.
  auto text = [](const char* v) { return *v ? "'" + std::string(v) + "'" : std::string("NULL"); };
  // effective_expiry is left out of the column list, so the value read back below has to be worked
  // out by the database itself, not by a receiving command.
  exec_sql("INSERT INTO batches (item_id, expiry_date, quantity, initial_quantity, unit_cost, received_date, "
           "opened_at) VALUES (" + std::to_string(item) + ", " + text(c.expiry) + ", 1, 1, 0, '2026-02-01', " +
           text(c.opened_at) + ")");
  // The expected value goes through a SELECT as well, so both sides are formatted by all_rows in
  // the same way, NULL included.
  EXPECT_EQ(all_rows("SELECT effective_expiry FROM batches WHERE item_id = " + std::to_string(item)),
            all_rows(std::string("SELECT ") + text(c.effective)));
}
// An opened lot is good until its opening date plus the stability days, or its printed date if
// that is earlier. Opened on 2026-03-01, 5 days give 2026-03-06, before the printed 2026-04-01; 60
// days give 2026-04-30, so the printed date wins. Stability days have no effect on a lot that has
// not been opened.
INSTANTIATE_TEST_SUITE_P(
    Ledger, StoredLot,
    ::testing::Values(StoredLotCase{"opened_without_stability_days", std::nullopt, "2026-04-01", "2026-03-01",
                                    "2026-04-01"},
                      StoredLotCase{"opened_in_use_first", 5, "2026-04-01", "2026-03-01", "2026-03-06"},
                      StoredLotCase{"opened_printed_first", 60, "2026-04-01", "2026-03-01", "2026-04-01"},
                      StoredLotCase{"opened_without_printed", 5, "", "2026-03-01", "2026-03-06"},
                      StoredLotCase{"opened_without_either", std::nullopt, "", "2026-03-01", ""},
                      StoredLotCase{"unopened", 5, "2026-04-01", "", "2026-04-01"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qalvex::testing
