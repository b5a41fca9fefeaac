// Counts by lot: the sheet's lots, counting lot by lot or as an item total,
// stock found on the shelf, and stock that moved between the sheet and applying.
#include <algorithm>
#include <map>
#include <random>

#include "ledger_fixture.h"

namespace qalvex::testing {
namespace {

// Searched for inside the error rather than compared with the whole of it: the same message goes
// on to name the items whose stock moved.
constexpr const char* kNeedsChoice = "تغيّر رصيد بعض التشغيلات منذ إعداد ورقة الجرد";

// Drives the stocktake commands through one life of a sheet: create takes each lot's quantity as
// system_qty, the count helpers write counted_qty, issue and receive change the stock behind the
// sheet, and apply books the differences. Reading a sheet again shows current_qty and moved as
// they stand at that moment, while system_qty stays as taken until a recount. Helpers that use ok
// expect success; apply hands back the Result, so that a test can also look at a refusal.
class StocktakeLotsTest : public LedgerTest {
 protected:
  // Names no category, items or days, so the sheet covers the whole store. Stock a test wants on
  // the sheet has to be there before this call.
  Json create() { return ok("create_stocktake", {{"date", "2026-03-01"}, {"notes", nullptr}}); }
  Json read(const Json& st) { return ok("get_stocktake", {{"id", st["id"]}}); }
  // Reads the sheet afresh on each call, so the moved flag and current quantities are those of the
  // moment, not those of the Json that create returned. ADD_FAILURE does not end the test: after a
  // missing line the caller goes on with a null.
  Json line_of(const Json& st, std::int64_t item_id) {
    // Kept in a local so that the lines outlive the loop header; a reference into the temporary
    // that read returns could dangle.
    const Json sheet = read(st);
    for (const auto& line : sheet["lines"]) {
      if (line["item_id"] == item_id) return line;
    }
    ADD_FAILURE() << "no line for item " << item_id;
    return nullptr;
  }
  // A quick count gives one figure for the whole line and names no lot, so it is applying that
  // decides which lots take the difference.
  void count_item(const Json& st, std::int64_t item_id, double counted) {
    ok("update_stocktake_line",
       {{"input", {{"line_id", line_of(st, item_id)["id"]}, {"counted_qty", counted}, {"notes", nullptr}}}});
  }
  // Turns a batch id into the id of the lot's row on the sheet, which is what update_stocktake_lot
  // takes. Only lots already listed can be counted this way; stock found outside the sheet goes
  // through add_stocktake_lot.
  void count_lot(const Json& st, std::int64_t item_id, std::int64_t batch_id, double counted) {
    const Json line = line_of(st, item_id);
    for (const auto& l : line["lots"]) {
      if (l["batch_id"] != batch_id) continue;
      ok("update_stocktake_lot", {{"input", {{"lot_id", l["id"]}, {"counted_qty", counted}}}});
      return;
    }
    ADD_FAILURE() << "no lot " << batch_id << " on the line of item " << item_id;
  }
  // Without a choice the "moved" argument is left out altogether, not sent as null. That is the
  // plain apply, which is refused when a counted line has moved and carries no choice of its own.
  Result apply(const Json& st, const std::optional<std::string>& moved = std::nullopt) {
    Json args = admin({{"id", st["id"]}});
    if (moved) args["moved"] = *moved;
    return call("apply_stocktake", args);
  }
  // Adds up the item's lots whatever their status or expiry. TOTAL answers 0.0 where SUM would
  // answer null, so an item without lots reads as zero.
  double item_total(std::int64_t item_id) {
    return real("SELECT TOTAL(quantity) FROM batches WHERE item_id = " + std::to_string(item_id));
  }
  void issue(std::int64_t item_id, std::int64_t batch_id, double quantity) {
    ok("consume_stock", {{"input", {{"item_id", item_id}, {"batch_id", batch_id}, {"quantity", quantity},
                                    {"date", "2026-03-05"}}}});
  }
  std::int64_t receive(std::int64_t item_id, double quantity, const std::string& expiry) {
    return ok("receive_stock", {{"input", {{"item_id", item_id}, {"quantity", quantity}, {"unit_cost", 3},
                                           {"received_date", "2026-03-05"}, {"expiry_date", expiry},
                                           {"lot_number", nullptr}}}})["id"]
        .get<std::int64_t>();
  }
  void expect_ledger_clean() {
    const Json check = ok("check_ledger", kAdmin);
    EXPECT_TRUE(check["ok"].get<bool>()) << check.dump();
  }
  // The receipt date can be set apart from the expiry, so a test can give the later-expiring lot
  // the earlier receipt and show which of the two dates orders the lots.
  Lot dated(double quantity, const std::string& expiry, const std::string& received = "2026-01-01") {
    Lot l;
    l.quantity = quantity;
    l.expiry = expiry;
    l.received = received;
    return l;
  }
};

// The counts that used to end off their count: each item now ends at what was counted.
TEST_F(StocktakeLotsTest, EveryCountedItemEndsAtItsCount) {
  struct Case {
    const char* name;
    double first;              // the first lot by expiry
    const char* first_status;  // its status
    double first_issued;       // issued out of it before the sheet
    double next;               // the next lot
    double counted;
  };
  // In the first case 2 + 10 are on hand and 5 are counted: the shortfall of 7 is more than the
  // first lot's 2, so at least 5 must come out of the next lot. In the second the first lot holds
  // 4 - 4 = 0 and the next lot has to give all 2; in the third it gives the 1 that is short.
  const Case cases[] = {
      {"the first lot holds less than the shortfall", 2, "released", 0, 10, 5},
      {"the first lot already issued out", 4, "released", 4, 10, 8},
      {"the first lot rejected", 0, "rejected", 0, 6, 5},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto it = item("K" + std::to_string(++n));
    // The lot holds what is left after the earlier issue, while initial keeps what was received.
    // The "out" movement below accounts for the gap between them, so the ledger agrees before the
    // count starts.
    Lot first_lot = dated(c.first - c.first_issued, "2026-02-28");
    first_lot.initial = c.first;
    const auto first = lot(it, first_lot);
    if (c.first_issued > 0) movement(it, first, "out", -c.first_issued);
    // Written straight to the table, after the lot and its movement exist, to give the lot its
    // status without going through a command.
    exec_sql(std::string("UPDATE batches SET status = '") + c.first_status + "' WHERE id = " + std::to_string(first));
    const auto next = lot(it, dated(c.next, "2027-01-31", "2025-06-01"));
    const Json st = create();
    count_item(st, it, c.counted);
    const Result r = apply(st);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_DOUBLE_EQ(item_total(it), c.counted);
    // The total alone could come out right with one lot below zero and the other too high, so each
    // lot is checked as well.
    EXPECT_GE(batch_qty(first), 0);
    EXPECT_GE(batch_qty(next), 0);
    // The answer says what was booked, and the log holds exactly that.
    ASSERT_EQ(r.value["lines"].size(), 1u);
    const Json& line = r.value["lines"][0];
    EXPECT_EQ(line["choice"], "unmoved");
    EXPECT_DOUBLE_EQ(line["final_qty"].get<double>(), c.counted);
    // The booked figure is signed: in the first case it is 5 - 12 = -7, the sum of the adjust
    // movements over both lots.
    EXPECT_DOUBLE_EQ(line["booked"].get<double>(),
                     real("SELECT TOTAL(quantity) FROM movements WHERE type = 'adjust' AND item_id = " +
                          std::to_string(it)));
    expect_ledger_clean();
  }
}

// Three issued after the sheet was made; the shelf then holds 7 and 7 are counted.
TEST_F(StocktakeLotsTest, StockIssuedDuringTheCountNeedsTheCountersChoice) {
  struct Case {
    std::optional<std::string> choice;
    std::optional<double> ends_at;  // none: refused
  };
  // The sheet says 10, the shelf now holds 7 and 7 are counted. With shelf_now the count is held
  // against the 7, nothing is booked and 7 remain. With keep_sheet it is held against the 10, so
  // the difference of -3 is booked on the 7 and 4 remain.
  const Case cases[] = {{std::nullopt, std::nullopt}, {"shelf_now", 7.0}, {"keep_sheet", 4.0}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice.value_or("no choice"));
    const auto it = item("K4-" + std::to_string(++n));
    const auto l = lot(it, dated(10, "2027-01-31"));
    const Json st = create();
    issue(it, l, 3);
    count_item(st, it, 7);
    // The line counts as moved although the count happens to equal the present stock: what matters
    // is that stock changed since the sheet, not whether the figures agree.
    EXPECT_TRUE(line_of(st, it)["moved"].get<bool>());
    EXPECT_DOUBLE_EQ(line_of(st, it)["lots"][0]["current_qty"].get<double>(), 7);
    // Taken after the count is saved, so the comparison below shows that a refused apply writes
    // nothing at all.
    const std::string before = snapshot();
    const Result r = apply(st, c.choice);
    if (!c.ends_at) {
      EXPECT_FALSE(r.ok);
      EXPECT_NE(r.error.find(kNeedsChoice), std::string::npos) << r.error;
      // Holds only while the refused case comes first in the table, since the counter n makes its
      // item K4-1.
      EXPECT_NE(r.error.find("«صنف K4-1»"), std::string::npos) << r.error;
      EXPECT_EQ(snapshot(), before);
      continue;
    }
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_DOUBLE_EQ(item_total(it), *c.ends_at);
    EXPECT_EQ(r.value["lines"][0]["choice"], *c.choice);
    EXPECT_TRUE(r.value["lines"][0]["moved"].get<bool>());
    expect_ledger_clean();
  }
}

// Two drafts of one day, both counting 8 of 10: the second sees the first's correction.
TEST_F(StocktakeLotsTest, TwoOpenDraftsOnOneItemCannotBothApplyWithoutAChoice) {
  const auto it = item("D");
  lot(it, dated(10, "2027-01-31"));
  // Both sheets are taken before either is applied, so both hold 10 as the sheet quantity. The
  // first apply brings the stock to 8, which the second sheet then sees as a move of -2.
  const Json morning = create();
  const Json noon = create();
  count_item(morning, it, 8);
  count_item(noon, it, 8);
  ASSERT_TRUE(apply(morning).ok);
  EXPECT_DOUBLE_EQ(item_total(it), 8);
  const Result refused = apply(noon);
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find(kNeedsChoice), std::string::npos) << refused.error;
  EXPECT_DOUBLE_EQ(item_total(it), 8);
  // The line's own choice, set on the sheet, answers for it.
  ok("choose_stocktake_line", {{"input", {{"line_id", line_of(noon, it)["id"]}, {"choice", "shelf_now"}}}});
  EXPECT_EQ(line_of(noon, it)["moved_choice"], "shelf_now");
  // No choice is passed here; the one stored on the line is enough. With shelf_now the 8 counted
  // meet the 8 in stock and nothing more is booked, where holding them against the sheet's 10
  // would have taken another 2.
  ASSERT_TRUE(apply(noon).ok);
  EXPECT_DOUBLE_EQ(item_total(it), 8);
  expect_ledger_clean();
  // The choice "x" is unknown too, but the answer is that the stocktake is already applied: that
  // refusal comes before the one for a bad choice.
  EXPECT_EQ(fail("choose_stocktake_line", {{"input", {{"line_id", line_of(noon, it)["id"]}, {"choice", "x"}}}}),
            "لا يمكن تعديل العد في جرد تم تطبيقه بالفعل");
}

// Item M is counted 9 of 10 and then loses 2, so its line has moved; item S is counted 3 of 4 and
// has not. A recount puts M's line back to uncounted with 8 as its new sheet quantity, leaves S
// alone, and keeps the stocktake a draft.
TEST_F(StocktakeLotsTest, RecountTakesTheMovedLinesAgainAndBooksNothing) {
  const auto moved_item = item("M");
  const auto still = item("S");
  const auto m = lot(moved_item, dated(10, "2027-01-31"));
  lot(still, dated(4, "2027-01-31"));
  const Json st = create();
  count_item(st, moved_item, 9);
  count_item(st, still, 3);
  issue(moved_item, m, 2);
  const std::string movements = std::to_string(count_rows("movements"));
  const Result r = apply(st, "recount");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["status"], "draft");
  EXPECT_EQ(std::to_string(count_rows("movements")), movements);
  const Json line = line_of(st, moved_item);
  EXPECT_DOUBLE_EQ(line["system_qty"].get<double>(), 8);
  EXPECT_TRUE(line["counted_qty"].is_null());
  EXPECT_FALSE(line["moved"].get<bool>());
  EXPECT_DOUBLE_EQ(line["lots"][0]["system_qty"].get<double>(), 8);
  EXPECT_EQ(line_of(st, still)["counted_qty"], 3.0);  // an unmoved line keeps its count
  // Asked while the stocktake is still a draft, so it is the unknown word itself that is refused.
  EXPECT_EQ(fail("apply_stocktake", admin({{"id", st["id"]}, {"moved", "later"}})),
            "اختيار غير معروف للمخزون الذي تحرك أثناء الجرد");
  // Needs no choice any more, as the recount took M's quantity anew. M has no count now and stays
  // at 8, while S is booked down from 4 to 3.
  ASSERT_TRUE(apply(st).ok);
  EXPECT_DOUBLE_EQ(item_total(still), 3);
  EXPECT_DOUBLE_EQ(item_total(moved_item), 8);
}

TEST_F(StocktakeLotsTest, TheSheetListsTheLotsHoldingStockFirstExpiringFirst) {
  const auto it = item("L");
  // Received a year before the other lot but expiring later, and created first: only ordering by
  // expiry puts it second.
  const auto late = lot(it, dated(3, "2027-06-30", "2025-01-01"));
  const auto early = lot(it, dated(2, "2026-05-31"));
  lot(it, dated(0, "2026-04-30"));  // empty: not on the sheet
  exec_sql("UPDATE batches SET status = 'awaiting' WHERE id = " + std::to_string(late));
  const Json line = line_of(create(), it);
  ASSERT_EQ(line["lots"].size(), 2u);
  const Json& first = line["lots"][0];
  // Compares the members and their order exactly, so adding, renaming or moving a member of a
  // lot's row has to be matched here.
  EXPECT_EQ(keys(first), (std::vector<std::string>{"id", "batch_id", "lot_number", "expiry_date", "status",
                                                   "system_qty", "counted_qty", "current_qty", "found", "moved",
                                                   "last_counted_at", "unit_cost", "booked"}));
  EXPECT_EQ(first["batch_id"], early);
  EXPECT_EQ(first["expiry_date"], "2026-05-31");
  EXPECT_EQ(first["status"], "released");
  EXPECT_EQ(first["system_qty"], 2.0);
  EXPECT_TRUE(first["counted_qty"].is_null());
  EXPECT_EQ(line["lots"][1]["batch_id"], late);
  EXPECT_EQ(line["lots"][1]["status"], "awaiting");
  EXPECT_FALSE(line["counted_by_lot"].get<bool>());
}

// Counted lot by lot, each counted lot takes its count, whatever its status;
// a lot left blank stays as it is.
TEST_F(StocktakeLotsTest, CountingByLotBooksEachNamedLot) {
  const auto it = item("B");
  const auto a = lot(it, dated(3, "2026-01-31"));  // expired on the day of applying
  const auto b = lot(it, dated(10, "2027-01-31"));
  const auto c = lot(it, dated(5, "2027-03-31"));
  const Json st = create();
  count_lot(st, it, a, 0);
  count_lot(st, it, b, 12);
  const Json line = line_of(st, it);
  EXPECT_TRUE(line["counted_by_lot"].get<bool>());
  EXPECT_EQ(line["counted_qty"], 17.0);  // 0 + 12 + the uncounted lot as on the sheet
  // A new note with the same total keeps the line counted by lot.
  ok("update_stocktake_line", {{"input", {{"line_id", line["id"]}, {"counted_qty", 17}, {"notes", "رف 2"}}}});
  EXPECT_TRUE(line_of(st, it)["counted_by_lot"].get<bool>());
  const Result r = apply(st);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_DOUBLE_EQ(batch_qty(a), 0);
  EXPECT_DOUBLE_EQ(batch_qty(b), 12);
  EXPECT_DOUBLE_EQ(batch_qty(c), 5);
  EXPECT_EQ(r.value["lines"][0]["counted_by"], "lot");
  EXPECT_EQ(r.value["lines"][0]["lots"].size(), 3u);
  // The count is stamped with the day of applying, 2026-03-10, not with the sheet's date of
  // 2026-03-01.
  EXPECT_EQ(all_rows("SELECT last_counted_at, last_counted_by FROM batches WHERE id = " + std::to_string(b)),
            "2026-03-10|مدير|\n");
  EXPECT_EQ(all_rows("SELECT last_counted_at FROM batches WHERE id = " + std::to_string(c)), "null|\n");
  // The item is stamped as counted although one of its lots was left blank; the blank lot itself
  // is not.
  EXPECT_EQ(all_rows("SELECT last_counted_at, last_counted_by FROM items WHERE id = " + std::to_string(it)),
            "2026-03-10|مدير|\n");
  expect_ledger_clean();
}

// Stock found off the sheet enters through add_stocktake_lot, either under the batch id of a lot
// the item already has or under a new lot number. A batch gets its stock, and a new lot its row in
// batches, only when the stocktake is applied.
TEST_F(StocktakeLotsTest, FoundStockIsANamedOrANewLot) {
  const auto it = item("F");
  exec_sql("UPDATE items SET requires_acceptance = 1 WHERE id = " + std::to_string(it));
  // A lot that took in 4 and gave them all out again. Being empty it is not on the sheet, which is
  // why the line starts with one lot and this one can be added by its batch id.
  Lot older = dated(0, "2026-01-31");
  older.initial = 4;
  older.unit_cost = 7.5;
  const auto empty = lot(it, older);
  movement(it, empty, "out", -4);
  const auto shelf = lot(it, dated(2, "2027-01-31"));
  // Differs from the 7.5 of the emptied lot, so the cost given to the new lot shows which of the
  // two it was taken from.
  exec_sql("UPDATE batches SET unit_cost = 9 WHERE id = " + std::to_string(shelf));
  const auto other_item = item("O");
  const auto other_lot = lot(other_item, dated(1, "2027-01-31"));
  const Json st = create();
  const Json line = line_of(st, it);
  ASSERT_EQ(line["lots"].size(), 1u);
  // Copies the input and adds the id of this item's line, so each call below spells out only what
  // varies. It returns the Result because the first four calls are meant to be refused.
  const auto found = [&](const Json& input) {
    Json in = input;
    in["line_id"] = line["id"];
    return call("add_stocktake_lot", {{"input", in}});
  };
  // Four refusals in turn: a batch of another item, a batch the line already lists, a lot number
  // of blanks only, and a new lot without an expiry date. None of them leaves a row behind, as the
  // later check for exactly three lots shows.
  EXPECT_EQ(found({{"batch_id", other_lot}, {"counted_qty", 1}}).error, "هذه التشغيلة ليست من تشغيلات صنف هذا البند");
  EXPECT_EQ(found({{"batch_id", shelf}, {"counted_qty", 1}}).error, "هذه التشغيلة مدرجة في البند بالفعل");
  EXPECT_EQ(found({{"lot_number", "  "}, {"expiry_date", "2027-02-28"}, {"counted_qty", 1}}).error,
            "رقم التشغيلة مطلوب");
  EXPECT_EQ(found({{"lot_number", "N"}, {"counted_qty", 1}}).error, "تاريخ انتهاء الصلاحية مطلوب لتشغيلات هذا الصنف");
  // The expired, emptied lot named by the counter takes its stock.
  ASSERT_TRUE(found({{"batch_id", empty}, {"counted_qty", 1}}).ok);
  ASSERT_TRUE(found({{"lot_number", "NEW-7"}, {"expiry_date", "2027-02-28"}, {"counted_qty", 3}}).ok);
  const Json counted = line_of(st, it);
  ASSERT_EQ(counted["lots"].size(), 3u);
  // The found 1 and 3, plus the 2 of the shelf lot, which was not counted and enters the total as
  // it stands on the sheet.
  EXPECT_EQ(counted["counted_qty"], 6.0);
  const Result r = apply(st);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_DOUBLE_EQ(batch_qty(empty), 1);
  EXPECT_DOUBLE_EQ(batch_qty(shelf), 2);
  // A new lot of an item that requires acceptance awaits it, at the last known unit cost.
  EXPECT_EQ(all_rows("SELECT lot_number, expiry_date, quantity, unit_cost, status FROM batches WHERE item_id = " +
                     std::to_string(it) + " AND lot_number = 'NEW-7'"),
            "NEW-7|2027-02-28|3.0|9.0|awaiting|\n");
  EXPECT_DOUBLE_EQ(item_total(it), 6);
  expect_ledger_clean();
}

// A quick count's surplus never lands on an expired, awaiting or rejected lot.
TEST_F(StocktakeLotsTest, QuickSurplusSkipsLotsThatCannotBeIssued) {
  const auto it = item("Q");
  // Already past on 2026-03-10, the day of applying, though not before the sheet's own date.
  const auto expired = lot(it, dated(1, "2026-03-01", "2026-02-01"));
  const auto awaiting = lot(it, dated(1, "2027-03-01", "2026-02-15"));
  const auto rejected = lot(it, dated(0, "2027-04-01", "2026-02-20"));
  const auto usable = lot(it, dated(1, "2027-05-01", "2025-01-01"));
  exec_sql("UPDATE batches SET status = 'awaiting' WHERE id = " + std::to_string(awaiting));
  exec_sql("UPDATE batches SET status = 'rejected' WHERE id = " + std::to_string(rejected));
  const Json st = create();
  count_item(st, it, 6);
  ASSERT_TRUE(apply(st).ok);
  EXPECT_DOUBLE_EQ(batch_qty(usable), 4);
  EXPECT_DOUBLE_EQ(batch_qty(expired), 1);
  EXPECT_DOUBLE_EQ(batch_qty(awaiting), 1);
  EXPECT_DOUBLE_EQ(batch_qty(rejected), 0);
}

// A draft made before counts had lots: its lines have none, and applying
// compares the item's total with the sheet, asking for the choice when it moved.
TEST_F(StocktakeLotsTest, ADraftWithoutLotsAppliesTheOldWayWithTheChoice) {
  const auto it = item("P");
  const auto l = lot(it, dated(10, "2027-01-31"));
  const Json st = create();
  // The lot rows and the lots_taken flag are cleared together, so that the line reads as one whose
  // lots were never taken. Counting it by its total does not take them either, as the checks below
  // show.
  exec_sql("DELETE FROM stocktake_lots");
  exec_sql("UPDATE stocktake_lines SET lots_taken = 0");
  count_item(st, it, 6);
  EXPECT_FALSE(line_of(st, it)["lots_taken"].get<bool>());
  EXPECT_TRUE(line_of(st, it)["lots"].empty());
  issue(it, l, 1);
  EXPECT_FALSE(apply(st).ok);
  ASSERT_TRUE(apply(st, "keep_sheet").ok);
  EXPECT_DOUBLE_EQ(item_total(it), 5);
  expect_ledger_clean();
}

// A cycle count covers a part of the store; the parts given narrow each other,
// and a full count is still the count with none.
TEST_F(StocktakeLotsTest, CycleCountsCoverAPartOfTheStore) {
  const auto reagents = category("كواشف");
  const auto a = item("CA", 0, true, reagents);
  const auto b = item("CB", 0, true, reagents);
  const auto c = item("CC");
  const auto d = item("CD");
  lot(a, dated(2, "2026-03-20"));  // expires within 30 days of 2026-03-10
  lot(b, dated(2, "2027-03-20"));
  lot(c, dated(1, "2026-04-01"));
  lot(d, dated(0, "2026-03-12"));  // empty: nothing expiring to count
  // This item was counted 9 days before 2026-03-10 and the next one 99 days before, one on each
  // side of the 30-day filter. The other two have never been counted.
  exec_sql("UPDATE items SET last_counted_at = '2026-03-01' WHERE id = " + std::to_string(b));
  exec_sql("UPDATE items SET last_counted_at = '2025-12-01' WHERE id = " + std::to_string(c));
  // Takes its arguments by value so it can add the date and notes to them. Each call makes a real
  // draft that stays open, and the open drafts do not change what a later one covers. The ids are
  // sorted because the lines come in the sheet's order, not by id.
  const auto items_of = [&](Json args) {
    args["date"] = "2026-03-10";
    args["notes"] = nullptr;
    std::vector<std::int64_t> out;
    const Json st = ok("create_stocktake", args);
    for (const auto& line : st["lines"]) out.push_back(line["item_id"].get<std::int64_t>());
    std::sort(out.begin(), out.end());
    return out;
  };
  using Ids = std::vector<std::int64_t>;
  EXPECT_EQ(items_of({}), (Ids{a, b, c, d}));
  EXPECT_EQ(items_of({{"categoryId", reagents}}), (Ids{a, b}));
  EXPECT_EQ(items_of({{"notCountedDays", 30}}), (Ids{a, c, d}));  // never counted, or not since 30 days
  EXPECT_EQ(items_of({{"expiringDays", 30}}), (Ids{a, c}));
  EXPECT_EQ(items_of({{"itemIds", {d, b}}}), (Ids{b, d}));
  // The category alone gives CA and CB, the expiring filter alone CA and CC; only CA is in both.
  EXPECT_EQ(items_of({{"categoryId", reagents}, {"expiringDays", 30}}), (Ids{a}));
  // The ids have to come as a list: a string with commas is refused, not split.
  EXPECT_EQ(fail("create_stocktake", {{"date", "2026-03-10"}, {"itemIds", "1,2"}}),
            "قائمة الأصناف المختارة للجرد غير صالحة");
  EXPECT_EQ(fail("create_stocktake", {{"date", "2026-03-10"}, {"notCountedDays", -1}}), "عدد الأيام يجب ألا يكون سالبًا");
}

// A count of the lots expiring within N days takes those lots only: each line
// holds them and their total, a quick count is taken from them alone, the
// item's other lots and its own last count stay as they were.
TEST_F(StocktakeLotsTest, ACountOfExpiringLotsTakesThoseLotsOnly) {
  const auto it = item("EX");
  const auto soon = lot(it, dated(3, "2026-03-20"));
  // Created after the other expiring lot but due before it, so the order of the sheet's lots
  // cannot come from their ids.
  const auto sooner = lot(it, dated(2, "2026-03-15"));
  const auto later = lot(it, dated(5, "2027-03-20"));
  const auto far = item("FAR");
  lot(far, dated(4, "2028-01-01"));
  const Json st = ok("create_stocktake", {{"date", "2026-03-10"}, {"notes", nullptr}, {"expiringDays", 30}});
  ASSERT_EQ(st["lines"].size(), 1u);
  const Json& line = st["lines"][0];
  EXPECT_EQ(line["item_id"], it);
  EXPECT_TRUE(line["lots_only"].get<bool>());
  EXPECT_EQ(line["system_qty"], 5.0);
  EXPECT_EQ(line["current_qty"], 5.0);
  EXPECT_FALSE(line["moved"].get<bool>());
  ASSERT_EQ(line["lots"].size(), 2u);
  EXPECT_EQ(line["lots"][0]["batch_id"], sooner);
  EXPECT_EQ(line["lots"][1]["batch_id"], soon);

  // Counted 1 in all: 4 short, taken first-expiring-first from the two lots only.
  count_item(st, it, 1);
  const Result applied = apply(st);
  ASSERT_TRUE(applied.ok) << applied.error;
  EXPECT_DOUBLE_EQ(batch_qty(sooner), 0);
  EXPECT_DOUBLE_EQ(batch_qty(soon), 1);
  EXPECT_DOUBLE_EQ(batch_qty(later), 5);
  // The item keeps an empty last count because only a part of its stock was looked at. Stamping it
  // would drop it from a later "not counted for N days" sheet with the third lot still uncounted.
  EXPECT_EQ(scalar_int("SELECT last_counted_at IS NULL FROM items WHERE id = " + std::to_string(it)), 1);
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM batches WHERE last_counted_at IS NOT NULL AND id = " +
                       std::to_string(later)),
            0);
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM batches WHERE last_counted_at IS NOT NULL AND id IN (" +
                       std::to_string(soon) + ", " + std::to_string(sooner) + ")"),
            2);
  // What each lot's share was stays on the sheet.
  const Json after = line_of(st, it);
  ASSERT_EQ(after["lots"].size(), 2u);
  EXPECT_EQ(after["lots"][0]["booked"], -2.0);
  EXPECT_EQ(after["lots"][1]["booked"], -2.0);
  expect_ledger_clean();
}

// A count of expiring lots: found surplus goes on a listed lot still usable;
// stock issued from another lot of the item does not move the line, stock
// issued from a listed lot does, and a recount takes the same lots again.
TEST_F(StocktakeLotsTest, ACountOfExpiringLotsMovesWithItsOwnLotsOnly) {
  const auto it = item("EY");
  const auto soon = lot(it, dated(3, "2026-03-20"));
  const auto later = lot(it, dated(5, "2027-03-20"));
  const Json st = ok("create_stocktake", {{"date", "2026-03-10"}, {"notes", nullptr}, {"expiringDays", 30}});
  issue(it, later, 2);
  EXPECT_FALSE(line_of(st, it)["moved"].get<bool>());
  count_item(st, it, 4);
  issue(it, soon, 1);
  EXPECT_TRUE(line_of(st, it)["moved"].get<bool>());
  EXPECT_FALSE(apply(st).ok);
  const Result recount = apply(st, "recount");
  ASSERT_TRUE(recount.ok) << recount.error;
  const Json again = line_of(st, it);
  EXPECT_EQ(again["system_qty"], 2.0);
  ASSERT_EQ(again["lots"].size(), 1u);
  EXPECT_EQ(again["lots"][0]["batch_id"], soon);
  EXPECT_TRUE(again["counted_qty"].is_null());
  count_item(st, it, 4);
  const Result applied = apply(st);
  ASSERT_TRUE(applied.ok) << applied.error;
  EXPECT_DOUBLE_EQ(batch_qty(soon), 4);
  EXPECT_DOUBLE_EQ(batch_qty(later), 3);
  expect_ledger_clean();
}

// What applying booked stays with each lot of the sheet: a quick count's share
// of every lot it took from, a lot counted by name, a found lot with the lot
// the count made for it.
TEST_F(StocktakeLotsTest, EachLotKeepsWhatApplyingBookedOnIt) {
  const auto quick = item("BQ");
  const auto qa = lot(quick, dated(2, "2026-05-31"));
  const auto qb = lot(quick, dated(10, "2027-06-30"));
  const auto named = item("BN");
  const auto na = lot(named, dated(4, "2026-08-31"));
  const auto nb = lot(named, dated(6, "2027-08-31"));
  const Json st = create();
  count_item(st, quick, 5);
  count_lot(st, named, na, 1);
  ok("add_stocktake_lot", {{"input", {{"line_id", line_of(st, named)["id"]}, {"lot_number", "NEW-1"},
                                      {"expiry_date", "2028-01-31"}, {"counted_qty", 2}}}});
  // Nothing is booked on a draft, so the member is null. After applying even the uncounted lot has
  // a figure, 0.0, which tells the two states apart. The found lot stands third, after the two
  // listed ones.
  EXPECT_TRUE(line_of(st, named)["lots"][2]["booked"].is_null());
  ASSERT_TRUE(apply(st).ok);
  // Writes the line's lots in sheet order as name=booked. A lot with no batch yet would read
  // "none"; "made" means the row now carries the id of a batch that is none of the four created
  // above, so it points at the lot the count made.
  const auto booked = [&](std::int64_t it) {
    std::string out;
    const Json line = line_of(st, it);
    for (const auto& l : line["lots"]) {
      out += (l["batch_id"].is_null() ? std::string("none") : (l["batch_id"] == qa || l["batch_id"] == na) ? "a"
                                                              : (l["batch_id"] == qb || l["batch_id"] == nb) ? "b"
                                                                                                             : "made") +
             "=" + l["booked"].dump() + " ";
    }
    return out;
  };
  EXPECT_EQ(booked(quick), "a=-2.0 b=-5.0 ");
  EXPECT_EQ(booked(named), "a=-3.0 b=0.0 made=2.0 ");
  EXPECT_EQ(batch_qty(qa) + batch_qty(qb), 5);
  expect_ledger_clean();
}

// The items page's "not counted for N days": items never counted, or last counted before the day given.
TEST_F(StocktakeLotsTest, ItemsNotCountedSinceADay) {
  const auto never = item("N1");
  const auto old = item("N2");
  const auto recent = item("N3");
  exec_sql("UPDATE items SET last_counted_at = '2026-01-15' WHERE id = " + std::to_string(old));
  exec_sql("UPDATE items SET last_counted_at = '2026-03-01' WHERE id = " + std::to_string(recent));
  std::vector<std::int64_t> ids;
  const Json listed = ok("list_items", {{"notCountedSince", "2026-02-08"}});
  for (const auto& i : listed) ids.push_back(i["id"].get<std::int64_t>());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::int64_t>{never, old}));
  // The windowed list has to take the same filter: its total is the number of items that match it.
  EXPECT_EQ(ok("list_items_window", {{"notCountedSince", "2026-02-08"}, {"limit", 10}})["total"], 2);
}

// Random counts by lot and by item, with issues and receipts between the sheet
// and applying: after each apply, what the chosen option promises holds.
class StocktakeLotsRandom : public StocktakeLotsTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(StocktakeLotsRandom, EachOptionKeepsItsPromise) {
  // The seed decides the whole run, so a failure can be replayed from the seed in the test's name.
  // The draws share one generator: adding or dropping one shifts all those after it.
  std::mt19937 rng(GetParam());
  // Needs n above zero, since it takes a remainder by n.
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Gives 0 to max inclusive in steps of 0.5: half(8) draws one of 17 values. Halves are exact in
  // binary, so sums and differences of them bring no rounding of their own.
  const auto half = [&](int max) { return pick(2 * max + 1) / 2.0; };
  std::vector<std::int64_t> items;
  for (int i = 0; i < 4; ++i) {
    const auto it = item("R" + std::to_string(i));
    items.push_back(it);
    // One to three lots for each item. The month stays between 1 and 9 so that the fixed "0"
    // before it makes a valid date, and a lot may start at 0.
    for (int k = pick(3) + 1; k > 0; --k) lot(it, dated(half(8), "2027-0" + std::to_string(1 + pick(9)) + "-15"));
  }
  const char* kChoices[] = {"shelf_now", "keep_sheet", "recount"};
  // The items and their stock carry over from round to round, and each round ends with its
  // stocktake applied or deleted, so the next sheet starts from whatever the last one left.
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Json st = create();
    // What the test itself counted, kept apart from the sheet so that the results are checked
    // against its own figures. The lots are keyed by batch id, which batch_qty takes.
    struct Count {
      bool by_lot = false;
      double total = 0;
      std::map<std::int64_t, double> lots;  // counted lots
    };
    std::map<std::int64_t, Count> counts;
    for (const auto it : items) {
      // One draw in three leaves the item uncounted, one counts its total, and one counts it lot
      // by lot with about a quarter of the lots left blank.
      const int how = pick(3);
      if (how == 0) continue;
      Count c;
      if (how == 1) {
        c.total = half(12);
        count_item(st, it, c.total);
      } else {
        c.by_lot = true;
        const Json line = line_of(st, it);
        for (const auto& l : line["lots"]) {
          if (pick(4) == 0) continue;
          const double n = half(8);
          ok("update_stocktake_lot", {{"input", {{"lot_id", l["id"]}, {"counted_qty", n}}}});
          c.lots[l["batch_id"].get<std::int64_t>()] = n;
        }
        if (c.lots.empty()) continue;  // no lot counted: the line stays uncounted
      }
      counts[it] = c;
    }
    // The stock moves meanwhile.
    for (int k = pick(4); k > 0; --k) {
      const auto it = items[pick(static_cast<int>(items.size()))];
      if (pick(2) == 0) {
        receive(it, 1 + half(4), "2027-12-31");
        continue;
      }
      // Only lots with at least the 0.5 about to be issued are considered, as issue expects to
      // succeed. With no such lot the move is skipped.
      const std::string sql = "SELECT id FROM batches WHERE quantity >= 0.5 AND item_id = " + std::to_string(it);
      if (scalar_int("SELECT COUNT(*) FROM (" + sql + ")") == 0) continue;
      const auto from = scalar_int(sql + " LIMIT 1");
      issue(it, from, 0.5);
    }
    // What each line and lot held on the sheet and holds now.
    const Json sheet = read(st);
    // Copies taken before applying. The checks below need the sheet and current quantities as they
    // were when the choice was made, and reading the sheet again afterwards would not give them.
    std::map<std::int64_t, Json> lines;
    bool any_moved = false;
    for (const auto& line : sheet["lines"]) {
      lines[line["item_id"].get<std::int64_t>()] = line;
      // Only counted lines matter here: an uncounted line that moved books nothing, so the plain
      // apply must go through without a choice.
      if (counts.count(line["item_id"].get<std::int64_t>()) && line["moved"].get<bool>()) any_moved = true;
    }
    std::map<std::int64_t, double> before;
    for (const auto it : items) before[it] = item_total(it);
    const std::string unchanged = snapshot();
    // Does double duty: when a counted line has moved it must be refused and leave the draft
    // usable for the apply with a choice; otherwise it is the round's real apply.
    const Result plain = apply(st);
    if (any_moved) {
      ASSERT_FALSE(plain.ok);
      EXPECT_EQ(snapshot(), unchanged);
      const std::string choice = kChoices[pick(3)];
      const Result r = apply(st, choice);
      ASSERT_TRUE(r.ok) << r.error;
      if (choice == "recount") {
        EXPECT_EQ(r.value["status"], "draft");
        for (const auto it : items) EXPECT_DOUBLE_EQ(item_total(it), before[it]);
        for (const auto& [it, c] : counts) {
          const Json line = line_of(st, it);
          if (!lines[it]["moved"].get<bool>()) continue;
          EXPECT_TRUE(line["counted_qty"].is_null());
          EXPECT_DOUBLE_EQ(line["system_qty"].get<double>(), before[it]);
          EXPECT_FALSE(line["moved"].get<bool>());
        }
        // After a recount the stocktake is still a draft, so it is removed here and the round ends
        // early; none of the checks on booked quantities below apply to it.
        ok("delete_stocktake", admin({{"id", st["id"]}}));
        expect_ledger_clean();
        continue;
      }
      for (const auto& [it, c] : counts) {
        const Json& line = lines[it];
        // Decided line by line: under keep_sheet a line that did not move simply ends at its
        // count.
        const bool keep = choice == "keep_sheet" && line["moved"].get<bool>();
        if (!c.by_lot) {
          const double since = line["current_qty"].get<double>() - line["system_qty"].get<double>();
          // The stock cannot go below zero: with 10 on the sheet, 7 now and 2 counted, keep_sheet
          // gives 2 - 3 = -1 and the item ends at 0. With shelf_now it would end at 2.
          EXPECT_NEAR(item_total(it), std::max(0.0, c.total + (keep ? since : 0.0)), 1e-9) << "item " << it;
          continue;
        }
        for (const auto& l : line["lots"]) {
          const auto id = l["batch_id"].get<std::int64_t>();
          const auto counted = c.lots.find(id);
          const double now = l["current_qty"].get<double>();
          // A blank lot on a line counted by lot keeps its present stock under either choice,
          // including what was issued from it meanwhile.
          if (counted == c.lots.end()) {
            EXPECT_DOUBLE_EQ(batch_qty(id), now) << "uncounted lot " << id;
            continue;
          }
          // Worked out for each lot from its own quantities. A lot that did not move has a change
          // of 0, so it ends at its count even when another lot made the line move.
          const double since = now - l["system_qty"].get<double>();
          EXPECT_NEAR(batch_qty(id), std::max(0.0, counted->second + (choice == "keep_sheet" ? since : 0.0)), 1e-9)
              << "lot " << id;
        }
      }
    } else {
      ASSERT_TRUE(plain.ok) << plain.error;
      for (const auto& [it, c] : counts) {
        if (!c.by_lot) {
          EXPECT_NEAR(item_total(it), c.total, 1e-9) << "item " << it;
          continue;
        }
        for (const auto& [id, n] : c.lots) EXPECT_NEAR(batch_qty(id), n, 1e-9) << "lot " << id;
      }
    }
    // Holds for both ways of applying: an item nobody counted keeps the stock it had just before,
    // even if that had moved since the sheet.
    for (const auto it : items) {
      if (!counts.count(it)) EXPECT_DOUBLE_EQ(item_total(it), before[it]) << "uncounted item " << it;
    }
    expect_ledger_clean();
  }
}

// Each seed runs as a test of its own with six rounds, so one that fails does not stop the others.
INSTANTIATE_TEST_SUITE_P(Seeds, StocktakeLotsRandom, ::testing::Values(1u, 7u, 42u, 2027u, 31337u));

}  // namespace
}  // namespace qalvex::testing
