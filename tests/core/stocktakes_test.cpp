// Physical counts: the snapshot, counting line by line, applying the
// differences to one lot per item, and the refusals around applied counts.
#include "ledger_fixture.h"

namespace qalvex::testing {
namespace {

constexpr const char* kAlreadyApplied = "تم تطبيق هذا الجرد بالفعل";
constexpr const char* kDeleteApplied = "لا يمكن حذف جرد تم تطبيقه بالفعل";

class StocktakesTest : public LedgerTest {
 protected:
  // The createdBy sent here differs from the signed-in employee, which lets the snapshot test tell
  // which of the two is stored.
  Json create(const std::string& date = "2026-03-01") {
    return ok("create_stocktake", {{"date", date}, {"notes", "جرد الربع"}, {"createdBy", "someone else"}});
  }
  // Counts the line of `item_id` in the stocktake.
  void count(const Json& stocktake, std::int64_t item_id, const Json& counted, const Json& notes = nullptr) {
    // Lines are addressed by their own id, not the item's, so the item is looked up first. Leaving
    // notes out sends null, which replaces an earlier note: recounting without one clears it.
    for (const auto& line : stocktake["lines"]) {
      if (line["item_id"] != item_id) continue;
      EXPECT_TRUE(ok("update_stocktake_line",
                     {{"input", {{"line_id", line["id"]}, {"counted_qty", counted}, {"notes", notes}}}})
                      .is_null());
      return;
    }
    ADD_FAILURE() << "no line for item " << item_id;
  }
  // Returns the raw Result so that refusals can be examined as well as successes. It sends no
  // `moved` choice; a test that needs one calls the command itself.
  Result apply(const Json& stocktake) { return call("apply_stocktake", admin({{"id", stocktake["id"]}})); }
  Json line_of(std::int64_t stocktake_id, std::int64_t item_id) {
    // Reads the stocktake afresh, so it sees counts made since create(). The line is returned by
    // value because the Json holding it ends with this call; an item without a line gives null.
    const Json stocktake = ok("get_stocktake", {{"id", stocktake_id}});
    for (const auto& line : stocktake["lines"]) {
      if (line["item_id"] == item_id) return line;
    }
    return nullptr;
  }
};

TEST_F(StocktakesTest, SnapshotHoldsActiveItemsByNameWithTheirTotals) {
  // zeta is created first but its name sorts last, so a listing by id would put the two lines the
  // wrong way round.
  const auto zeta = item("Z", 0, true, std::nullopt, "ياء");
  const auto alpha = item("A", 0, true, std::nullopt, "ألف");
  const auto off = item("X", 0, false, std::nullopt, "باء");
  lot(alpha, 2.5);
  lot(alpha, 4);
  // This item has stock, so its absence from the lines comes from being inactive. zeta is the
  // opposite case, active with no lots, and still gets a line of 0.
  lot(off, 9);

  Json st = create();
  EXPECT_EQ(keys(st), (std::vector<std::string>{"id", "date", "status", "notes", "created_by", "created_at", "lines"}));
  EXPECT_EQ(st["date"], "2026-03-01");
  EXPECT_EQ(st["status"], "draft");
  EXPECT_EQ(st["notes"], "جرد الربع");
  EXPECT_EQ(st["created_by"], "مدير");  // the signed-in employee, not the name sent
  ASSERT_EQ(st["lines"].size(), 2u);
  const Json& first = st["lines"][0];
  EXPECT_EQ(keys(first), (std::vector<std::string>{"id", "stocktake_id", "item_id", "item_code", "item_name",
                                                   "item_unit", "system_qty", "counted_qty", "diff", "notes", "counted_by_lot",
                                                   "moved_choice", "current_qty", "moved", "lots_taken",
                                                   "last_counted_at", "last_counted_by", "lots", "lots_only"}));
  EXPECT_EQ(first["item_id"], alpha);
  EXPECT_EQ(first["system_qty"], 6.5);
  EXPECT_TRUE(first["counted_qty"].is_null());
  EXPECT_TRUE(first["diff"].is_null());
  EXPECT_EQ(st["lines"][1]["item_id"], zeta);
  EXPECT_EQ(st["lines"][1]["system_qty"], 0.0);
  EXPECT_EQ(ok("get_stocktake", {{"id", st["id"]}}), st);

  // Later stock changes do not move the snapshot.
  lot(zeta, 3);
  EXPECT_EQ(line_of(st["id"], zeta)["system_qty"], 0.0);
}

TEST_F(StocktakesTest, ListNewestFirstWithoutLines) {
  Json a = create("2026-01-01");
  Json b = create("2026-02-01");
  // Two stocktakes made in one test can share a creation time, so distinct times are written to
  // make the order certain.
  exec_sql("UPDATE stocktakes SET created_at = '2026-01-01 10:00:00' WHERE id = " + a["id"].dump());
  exec_sql("UPDATE stocktakes SET created_at = '2026-01-02 10:00:00' WHERE id = " + b["id"].dump());
  Json list = ok("list_stocktakes");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], b["id"]);
  EXPECT_EQ(keys(list[0]), (std::vector<std::string>{"id", "date", "status", "notes", "created_by", "created_at"}));
}

TEST_F(StocktakesTest, CountsAndDiffsRoundToThreeDecimals) {
  const auto a = item("A");
  lot(a, 10);
  Json st = create();
  // 10.0004 - 10 leaves 0.0004, which rounds to a difference of 0, while counted_qty keeps the
  // figure as entered.
  count(st, a, 10.0004, "ملاحظة");
  Json line = line_of(st["id"], a);
  EXPECT_EQ(line["counted_qty"], 10.0004);
  EXPECT_EQ(line["diff"], 0.0);
  EXPECT_EQ(line["notes"], "ملاحظة");
  count(st, a, 10.002);
  EXPECT_DOUBLE_EQ(line_of(st["id"], a)["diff"].get<double>(), 0.002);
  count(st, a, 7.0005);  // -2.9995 rounds away from zero
  EXPECT_DOUBLE_EQ(line_of(st["id"], a)["diff"].get<double>(), -3.0);
  // Null withdraws the count: the difference goes back to null instead of being worked out as 0 -
  // 10.
  count(st, a, nullptr);
  line = line_of(st["id"], a);
  EXPECT_TRUE(line["counted_qty"].is_null());
  EXPECT_TRUE(line["diff"].is_null());
  EXPECT_TRUE(line["notes"].is_null());
}

TEST_F(StocktakesTest, SurplusOnAnItemWithoutLotsCreatesTheCountLot) {
  const auto a = item("A");
  Json st = create("2026-02-01");
  count(st, a, 5);
  // The day of applying is set apart from the count's own date of 2026-02-01, so the dates checked
  // below show which of the two was written.
  set_today(2026, 3, 12);
  const Result applied = apply(st);
  ASSERT_TRUE(applied.ok) << applied.error;

  // The rows are read directly from the database under the app's lock, which is held to the end of
  // the test; no command is called while it is.
  auto db = app_->lock();
  auto b = db->prepare(
      "SELECT lot_number, expiry_date, quantity, initial_quantity, unit_cost, supplier_id, received_date, notes, "
      "created_by FROM batches WHERE item_id = ?1");
  b.bind(1, a);
  ASSERT_TRUE(b.step());
  EXPECT_EQ(b.get_text(0), "تسوية جرد");
  EXPECT_TRUE(b.is_null(1));
  EXPECT_EQ(b.get_double(2), 5);
  // The 5 units are carried by the adjust movement, so the lot starts at 0: 0 + 5 gives its
  // quantity, and counting them here too would double them.
  EXPECT_EQ(b.get_double(3), 0);
  EXPECT_EQ(b.get_double(4), 0);
  EXPECT_TRUE(b.is_null(5));
  EXPECT_EQ(b.get_text(6), "2026-03-12");
  EXPECT_EQ(b.get_text(7), "تشغيلة أُنشئت تلقائيًا من الجرد");
  EXPECT_TRUE(b.is_null(8));
  EXPECT_FALSE(b.step());

  // No WHERE clause: the adjustment has to be the one movement in the whole table, so making the
  // lot must not log one of its own.
  auto m = db->prepare("SELECT type, quantity, reason, reference, date, notes, created_by FROM movements");
  ASSERT_TRUE(m.step());
  EXPECT_EQ(m.get_text(0), "adjust");
  EXPECT_EQ(m.get_double(1), 5);
  EXPECT_EQ(m.get_text(2), "تسوية جرد");
  EXPECT_TRUE(m.is_null(3));
  EXPECT_EQ(m.get_text(4), "2026-03-12");  // the day of applying, not the count's date
  EXPECT_TRUE(m.is_null(5));
  EXPECT_EQ(m.get_text(6), "مدير");  // the administrator who applied the count
  EXPECT_FALSE(m.step());
}

TEST_F(StocktakesTest, ShortfallIsTakenFirstExpiringFirstAcrossTheLots) {
  const auto a = item("A");
  Lot la;
  la.quantity = 2;
  la.expiry = "2025-01-31";
  Lot lb;
  lb.quantity = 10;
  lb.expiry = "2026-06-30";
  lb.received = "2025-01-01";  // received earlier: expiry decides
  // The lot that expires later is inserted first, so taking the lots in id order would give a
  // different result.
  const auto b_lot = lot(a, lb);
  const auto a_lot = lot(a, la);
  Json st = create();
  // The stock is 2 + 10 = 12, so counting 5 is 7 short: 2 empty the lot of 2025-01-31, expired
  // though it is, and the other 5 come off the second lot, 10 - 5 = 5.
  count(st, a, 5);
  const auto before = count_rows("movements");
  ASSERT_TRUE(apply(st).ok);
  EXPECT_DOUBLE_EQ(batch_qty(a_lot), 0);
  EXPECT_DOUBLE_EQ(batch_qty(b_lot), 5);
  ASSERT_EQ(count_rows("movements"), before + 2);
  EXPECT_EQ(all_rows("SELECT batch_id, quantity FROM movements WHERE type = 'adjust' ORDER BY id"),
            std::to_string(a_lot) + "|-2.0|\n" + std::to_string(b_lot) + "|-5.0|\n");
  EXPECT_EQ(ok("get_stocktake", {{"id", st["id"]}})["status"], "applied");
  EXPECT_TRUE(ok("check_ledger", kAdmin)["ok"].get<bool>());

  // Deleting a correction gives back what it took, and no more.
  ok("delete_movement", admin({{"id", last_id("movements")}}));
  EXPECT_DOUBLE_EQ(batch_qty(a_lot), 0);
  EXPECT_DOUBLE_EQ(batch_qty(b_lot), 10);
}

TEST_F(StocktakesTest, ShortfallSkipsAnEmptyFirstLot) {
  const auto a = item("A");
  Lot empty;
  empty.quantity = 0;
  // An initial 3 with the 3 taken out below accounts for the quantity of 0, so that check_ledger
  // at the end finds the lot in balance.
  empty.initial = 3;
  empty.expiry = "2025-01-31";
  const auto first = lot(a, empty);
  movement(a, first, "out", -3);
  const auto other = lot(a, 4, std::string("2027-01-01"));
  Json st = create();
  // 4 in stock and 1 counted is 3 short, all of it taken from the second lot. The lot standing at
  // 0 gets no movement, hence the single new row.
  count(st, a, 1);
  const auto before = count_rows("movements");
  ASSERT_TRUE(apply(st).ok);
  EXPECT_EQ(count_rows("movements"), before + 1);
  EXPECT_DOUBLE_EQ(batch_qty(first), 0);
  EXPECT_DOUBLE_EQ(batch_qty(other), 1);
  EXPECT_EQ(ok("get_stocktake", {{"id", st["id"]}})["status"], "applied");

  // An item without any lot counted short gets no lot made for nothing.
  const auto bare = item("B");
  Json second = create();
  // The first stocktake was made before this item existed, so the update reaches the second one's
  // line alone. With 5 on the sheet and 2 counted the line is 3 short, yet there is no lot to take
  // them from.
  exec_sql("UPDATE stocktake_lines SET system_qty = 5 WHERE item_id = " + std::to_string(bare));
  count(second, bare, 2);
  ASSERT_TRUE(call("apply_stocktake", admin({{"id", second["id"]}, {"moved", "keep_sheet"}})).ok);
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM batches WHERE item_id = " + std::to_string(bare)), 0);
  EXPECT_TRUE(ok("check_ledger", kAdmin)["ok"].get<bool>());
}

// Applied on 2026-03-10: found stock lands on the most recently received lot
// that has not expired, whatever its quantity; expired lots never take it.
TEST_F(StocktakesTest, SurplusGoesToTheNewestUsableLot) {
  const auto a = item("A");
  Lot expired_new;
  expired_new.quantity = 1;
  expired_new.expiry = "2026-03-09";
  expired_new.received = "2026-03-01";
  const auto expired = lot(a, expired_new);
  Lot older;
  older.quantity = 6;
  older.expiry = "2026-12-01";
  older.received = "2025-06-01";
  const auto usable_old = lot(a, older);
  Lot newer;
  newer.quantity = 0;
  newer.initial = 3;
  newer.expiry = "2026-03-10";  // expires on the day of applying: still usable
  newer.received = "2026-02-01";
  const auto usable_new = lot(a, newer);
  Json st = create();
  // On hand are 1 + 6 + 0 = 7, so 9.5 counted is a surplus of 2.5. The lot received last, on
  // 2026-03-01, expired the day before applying and is passed over; the next, received 2026-02-01,
  // takes it all.
  count(st, a, 9.5);
  ASSERT_TRUE(apply(st).ok);
  EXPECT_DOUBLE_EQ(batch_qty(usable_new), 2.5);
  EXPECT_DOUBLE_EQ(batch_qty(usable_old), 6);
  EXPECT_DOUBLE_EQ(batch_qty(expired), 1);
}

// When every lot has expired, found units are most likely more of one of them:
// applying asks for the lot, and a new one is worth the item's last known unit cost.
TEST_F(StocktakesTest, SurplusOnlyExpiredLotsNeedsTheLotNamed) {
  const auto a = item("A");
  Lot first;
  first.quantity = 2;
  first.expiry = "2026-01-01";
  first.received = "2025-01-01";
  first.unit_cost = 9;
  lot(a, first);
  Lot last;
  last.quantity = 1;
  last.expiry = "2026-02-01";
  last.received = "2025-06-01";
  last.unit_cost = 12.5;
  lot(a, last);
  Json st = create();
  // 2 + 1 are on hand, so 7 counted leaves 4 units with no usable lot to go to.
  count(st, a, 7);
  const std::string before = snapshot();
  Result refused = apply(st);
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("أدخلها كتشغيلة في بند الجرد"), std::string::npos) << refused.error;
  EXPECT_EQ(snapshot(), before);
  // Found as a new lot with its expiry: the line is then counted lot by lot.
  const Json line = line_of(st["id"], a);
  ASSERT_EQ(line["lots"].size(), 2u);
  EXPECT_EQ(fail("add_stocktake_lot", {{"input", {{"line_id", line["id"]}, {"lot_number", "N-1"}, {"counted_qty", 4}}}}),
            "تاريخ انتهاء الصلاحية مطلوب لتشغيلات هذا الصنف");
  ok("add_stocktake_lot",
     {{"input", {{"line_id", line["id"]}, {"lot_number", "N-1"}, {"expiry_date", "2027-05-31"}, {"counted_qty", 4}}}});
  ASSERT_TRUE(apply(st).ok);
  // The other lots were received in 2025, so the day of applying picks out the new one. Its
  // initial quantity is 0, the 4 coming from the adjustment, and 12.5 is the cost of the lot
  // received last, not the 9 of the first.
  EXPECT_EQ(all_rows("SELECT lot_number, expiry_date, quantity, initial_quantity, unit_cost, status FROM batches "
                     "WHERE received_date = '2026-03-10'"),
            "N-1|2027-05-31|4.0|0.0|12.5|released|\n");
  EXPECT_EQ(ok("check_ledger", admin({}))["ok"], true);
}

TEST_F(StocktakesTest, OnlyCountedLinesBeyondTheToleranceAreApplied) {
  const auto skipped = item("S");
  const auto applied = item("P");
  const auto uncounted = item("U");
  const auto s_lot = lot(skipped, 10);
  const auto p_lot = lot(applied, 10);
  const auto u_lot = lot(uncounted, 10);
  Json st = create();
  // A difference of 0.0004 rounds to 0 and writes no movement; the 0.002 on the next line survives
  // rounding to three decimals and is applied.
  count(st, skipped, 10.0004);
  count(st, applied, 10.002);
  const auto before = count_rows("movements");
  ASSERT_TRUE(apply(st).ok);
  EXPECT_EQ(count_rows("movements"), before + 1);
  EXPECT_DOUBLE_EQ(batch_qty(s_lot), 10);
  EXPECT_DOUBLE_EQ(batch_qty(p_lot), 10.002);
  // A line left uncounted is not a count of 0: its 10 units stay.
  EXPECT_DOUBLE_EQ(batch_qty(u_lot), 10);
  // The movement carries the rounded difference; the raw subtraction would bring along the binary
  // error of 10.002.
  EXPECT_DOUBLE_EQ(real("SELECT quantity FROM movements ORDER BY id DESC LIMIT 1"), 0.002);

  // The count of an applied stocktake stays as it was applied.
  const Json line = line_of(st["id"], applied);
  EXPECT_EQ(fail("update_stocktake_line", {{"input", {{"line_id", line["id"]}, {"counted_qty", nullptr}, {"notes", "بعد"}}}}),
            "لا يمكن تعديل العد في جرد تم تطبيقه بالفعل");
  EXPECT_EQ(line_of(st["id"], applied), line);
  EXPECT_DOUBLE_EQ(batch_qty(p_lot), 10.002);
}

TEST_F(StocktakesTest, CountingALineThatDoesNotExistIsRefused) {
  const auto a = item("A");
  Json st = create();
  // An UPDATE that matches no row succeeds silently in SQL, so the command has to notice it; the
  // table is compared to show no other line was touched.
  const std::string before = all_rows("SELECT * FROM stocktake_lines ORDER BY id");
  EXPECT_EQ(fail("update_stocktake_line", {{"input", {{"line_id", 9999}, {"counted_qty", 3}}}}),
            "بند الجرد المطلوب غير موجود");
  EXPECT_EQ(all_rows("SELECT * FROM stocktake_lines ORDER BY id"), before);
  // Clearing a draft's count back to null still works.
  count(st, a, 4);
  count(st, a, nullptr, "لاحقًا");
  EXPECT_TRUE(line_of(st["id"], a)["counted_qty"].is_null());
  EXPECT_EQ(line_of(st["id"], a)["notes"], "لاحقًا");
}

TEST_F(StocktakesTest, EmptyStocktakeAppliesByStatusOnly) {
  item("X", 0, false);
  Json st = create();
  EXPECT_TRUE(st["lines"].is_array());
  EXPECT_TRUE(st["lines"].empty());
  const std::string before = snapshot();
  Result r = apply(st);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, Json({{"id", st["id"]}, {"status", "applied"}, {"lines", Json::array()}}));
  EXPECT_EQ(ok("get_stocktake", {{"id", st["id"]}})["status"], "applied");
  EXPECT_EQ(count_rows("movements"), 0);
  EXPECT_NE(snapshot(), before);  // only the status changed
}

TEST_F(StocktakesTest, AppliedCountsCannotBeAppliedAgainNorDeleted) {
  const auto a = item("A");
  lot(a, 3);
  Json st = create();
  count(st, a, 4);
  ASSERT_TRUE(apply(st).ok);
  // Applying a second time would otherwise add the surplus of 4 - 3 = 1 again; the state is kept
  // to compare after both refusals.
  const std::string after_first = snapshot();
  Result again = apply(st);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.error, kAlreadyApplied);
  EXPECT_EQ(fail("delete_stocktake", admin({{"id", st["id"]}})), kDeleteApplied);
  EXPECT_EQ(snapshot(), after_first);
  EXPECT_EQ(count_rows("stocktake_lines"), 1);
}

TEST_F(StocktakesTest, DeletingADraftRemovesItsLines) {
  item("A");
  item("B");
  // Two stocktakes over two items make four lines; deleting one must leave the two lines of the
  // other.
  Json keep = create();
  Json st = create();
  EXPECT_EQ(count_rows("stocktake_lines"), 4);
  EXPECT_TRUE(ok("delete_stocktake", admin({{"id", st["id"]}})).is_null());
  EXPECT_EQ(count_rows("stocktake_lines"), 2);
  EXPECT_EQ(count_rows("stocktakes"), 1);
  EXPECT_EQ(fail("get_stocktake", {{"id", st["id"]}}), kNoRows);
  (void)keep;
}

TEST_F(StocktakesTest, UnknownIdsAndTheAdminRule) {
  EXPECT_EQ(fail("get_stocktake", {{"id", 42}}), kNoRows);
  EXPECT_EQ(fail("apply_stocktake", admin({{"id", 42}})), kNoRows);
  EXPECT_EQ(fail("delete_stocktake", admin({{"id", 42}})), kNoRows);
  Json st = create();
  // A null role is refused like a plain employee's. The draft exists, so the refusal is about the
  // role and not a missing row.
  for (const Json& role : {Json("employee"), Json(nullptr)}) {
    EXPECT_EQ(fail("apply_stocktake", {{"id", st["id"]}, {"actorRole", role}}), kAdminOnly);
    EXPECT_EQ(fail("delete_stocktake", {{"id", st["id"]}, {"actorRole", role}}), kAdminOnly);
  }
  EXPECT_EQ(count_rows("stocktakes"), 1);
}

// A failure part-way through applying leaves no lot changed and the count a draft.
TEST_F(StocktakesTest, FailedApplyRollsEverythingBack) {
  const auto first = item("A");
  const auto second = item("B");
  const auto first_lot = lot(first, 5);
  Json st = create();
  // This line is good for a surplus of 4 and would take its lot from 5 to 9; the check for 5 at
  // the end shows that it was undone with the rest.
  count(st, first, 9);
  count(st, second, 2);  // needs a new lot, then its movement fails
  exec_sql("CREATE TRIGGER refuse_second BEFORE INSERT ON movements WHEN NEW.item_id = " + std::to_string(second) +
           " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const std::string before = snapshot();
  Result r = apply(st);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "refused");
  EXPECT_EQ(snapshot(), before);
  EXPECT_DOUBLE_EQ(batch_qty(first_lot), 5);
  EXPECT_EQ(ok("get_stocktake", {{"id", st["id"]}})["status"], "draft");
}

TEST_F(StocktakesTest, FailedSnapshotLeavesNoHalfBuiltStocktake) {
  item("A");
  item("B");
  // The trigger lets the first line in and refuses the second, so the failure comes halfway
  // through the snapshot, with one line already inserted.
  exec_sql("CREATE TRIGGER refuse_lines BEFORE INSERT ON stocktake_lines WHEN "
           "(SELECT COUNT(*) FROM stocktake_lines) >= 1 BEGIN SELECT RAISE(ABORT, 'no room'); END");
  EXPECT_EQ(fail("create_stocktake", {{"date", "2026-03-01"}}), "no room");
  EXPECT_EQ(count_rows("stocktakes"), 0);
  EXPECT_EQ(count_rows("stocktake_lines"), 0);
}

}  // namespace
}  // namespace qalvex::testing
