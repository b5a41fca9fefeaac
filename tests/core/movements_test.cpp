// The movement log: listing with its filters, correcting and removing movements
// with their lots kept in step.
#include "stock/figures.h"
#include "ledger_fixture.h"
#include "quantity.h"
#include "catalog/item.h"
#include "stock/movement.h"

namespace qalvex::testing {
namespace {

// The refusal texts are compared in full, so rewording a message in the commands means changing it
// here as well. This one answers an edit of an "in" movement, whether or not that movement has a
// lot.
constexpr const char* kReceiptEdit = "لتعديل حركة وارد، عدّل بيانات التشغيلة نفسها من صفحة الصنف";
constexpr const char* kNoBatch = "لا توجد تشغيلة مرتبطة بهذه الحركة";
constexpr const char* kPositive = "الكمية يجب أن تكون أكبر من صفر";
constexpr const char* kReceiptUsed = "لا يمكن حذف حركة وارد تم الصرف من تشغيلتها بالفعل";

std::string available_message(const std::string& number) {
  return "الكمية المتاحة بعد التراجع عن الحركة القديمة " + number + " فقط";
}

class MovementsTest : public LedgerTest {
 protected:
  // Keeps the order of the list, so a comparison with a vector of ids checks the sort order as
  // well as which rows came back.
  std::vector<std::int64_t> ids(const Json& list) {
    std::vector<std::int64_t> out;
    for (const auto& m : list) out.push_back(m["id"].get<std::int64_t>());
    return out;
  }
  Json list(Json filters = Json::object()) { return ok("list_movements", filters); }
  // Leaves out reference and notes, so an edit sent through this helper clears both. The quantity
  // is positive for an issue, which is stored negated, while for an adjustment it is the signed
  // change itself: -20 means twenty fewer.
  Json edit(std::int64_t id, double qty, const std::string& date = "2026-03-05") {
    return admin({{"id", id}, {"input", {{"quantity", qty}, {"date", date}}}});
  }
};

// ---- list_movements -------------------------------------------------------

TEST_F(MovementsTest, ListsNewestDateFirstThenHighestIdWithItemAndLot) {
  const auto a = item("A1", 0, true, std::nullopt, "ألف");
  const auto b = item("B1", 0, false);  // inactive items are listed too
  Lot l;
  l.quantity = 10;
  l.lot_number = "L-7";
  l.received = "2026-03-02";
  const auto lot_a = lot(a, l);                                     // "in" 2026-03-02
  const auto m2 = movement(a, lot_a, "out", -2, "2026-03-04");
  const auto m3 = movement(b, std::nullopt, "adjust", 1.5, "2026-03-02");
  const auto m4 = movement(a, lot_a, "out", -1, "2026-03-04");
  // The lot's receipt was logged by lot() just before m2, and ids run consecutively, so it is
  // found by counting back one. A movement added between the two calls would break this.
  const std::int64_t receipt = m2 - 1;

  Json all = list();
  // Two pairs share a date, which puts the tie rule to the test: m4 comes before m2 on 2026-03-04,
  // and m3 before the receipt on 2026-03-02, in both cases the higher id first.
  EXPECT_EQ(ids(all), (std::vector<std::int64_t>{m4, m2, m3, receipt}));
  // A filter sent as null must act exactly like one that is missing.
  EXPECT_EQ(all, list({{"itemId", nullptr}, {"dateFrom", nullptr}, {"dateTo", nullptr}, {"movementType", nullptr}}));

  const Json& first = all[0];
  // Comparing vectors fixes the order of the members as well as their names. Inserting or moving a
  // field in the listing therefore has to be repeated here.
  EXPECT_EQ(keys(first), (std::vector<std::string>{"id", "item_id", "batch_id", "type", "quantity", "reason",
                                                   "reference", "date", "notes", "created_by", "created_at",
                                                   "item_code", "item_name", "item_unit", "lot_number",
                                                   "section_id", "section_name", "analyser_id", "analyser_name",
                                                   "reason_id", "reason_name"}));
  EXPECT_EQ(first["quantity"], -1.0);  // signed as stored
  EXPECT_EQ(first["item_name"], "ألف");
  EXPECT_EQ(first["item_unit"], "علبة");
  EXPECT_EQ(first["lot_number"], "L-7");
  EXPECT_TRUE(first["reference"].is_null());
  // Position 2 is m3, logged without a lot. It must still be listed, with nulls in the lot's
  // fields, so the lot may not be a condition for a row to appear.
  EXPECT_TRUE(all[2]["batch_id"].is_null());
  EXPECT_TRUE(all[2]["lot_number"].is_null());
  EXPECT_EQ(all[2]["item_code"], "B1");
}

TEST_F(MovementsTest, FiltersAreInclusiveTextComparisonsAndOnlyNullSwitchesThemOff) {
  const auto a = item("A");
  const auto b = item("B");
  const auto la = lot(a, 10);  // "in" dated 2026-01-01
  const auto d1 = movement(a, la, "out", -1, "2026-03-01");
  const auto d2 = movement(b, std::nullopt, "adjust", 2, "2026-03-02");
  const auto d3 = movement(a, la, "adjust", -1, "2026-03-03");
  // As in the previous test, the receipt's id is the one just before the first movement logged
  // after the lot.
  const auto receipt = d1 - 1;

  EXPECT_EQ(ids(list({{"itemId", a}})), (std::vector<std::int64_t>{d3, d1, receipt}));
  // With both ends on the same day the movement of that day is still returned, which shows that
  // neither bound is exclusive.
  EXPECT_EQ(ids(list({{"dateFrom", "2026-03-02"}, {"dateTo", "2026-03-02"}})), (std::vector<std::int64_t>{d2}));
  EXPECT_EQ(ids(list({{"dateFrom", "2026-03-02"}})), (std::vector<std::int64_t>{d3, d2}));
  EXPECT_EQ(ids(list({{"dateTo", "2026-03-01"}})), (std::vector<std::int64_t>{d1, receipt}));
  // A range whose start lies after its end is not an error; it simply matches nothing.
  EXPECT_TRUE(list({{"dateFrom", "2026-03-03"}, {"dateTo", "2026-03-01"}}).empty());
  EXPECT_EQ(ids(list({{"movementType", "adjust"}})), (std::vector<std::int64_t>{d3, d2}));
  // The filters combine with "and": d1 has the right item and date but is an issue, d2 is an
  // adjustment of the other item, and d3 alone meets all three.
  EXPECT_EQ(ids(list({{"itemId", a}, {"movementType", "adjust"}, {"dateFrom", "2026-03-01"}})),
            (std::vector<std::int64_t>{d3}));
  // An empty type is still a filter, and no movement has an empty type, so nothing matches.
  EXPECT_TRUE(list({{"movementType", ""}}).empty());
  // The empty text sorts before every date, so as a lower bound it lets all four movements
  // through, although the filter is switched on.
  EXPECT_EQ(list({{"dateFrom", ""}}).size(), 4u);
  EXPECT_TRUE(list({{"itemId", 999}}).empty());
}

TEST_F(MovementsTest, LimitCutsTheSameOrder) {
  const auto a = item("A");
  // Day d gets quantity d and, as these are the first movements in the database, id d. The zero in
  // front of one-digit days matters because dates are compared as text: "2026-02-9" would sort
  // after "2026-02-12".
  for (int d = 1; d <= 12; ++d) movement(a, std::nullopt, "adjust", d, "2026-02-" + std::string(d < 10 ? "0" : "") + std::to_string(d));
  Json all = list();
  Json eight = list({{"limit", 8}});
  ASSERT_EQ(eight.size(), 8u);
  // Row by row, the limited list must be the beginning of the full one, so the limit has to be
  // applied after sorting and not before.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(eight[i], all[i]);
  EXPECT_EQ(list({{"limit", nullptr}}), all);
  EXPECT_EQ(list({{"limit", 100}}), all);
  EXPECT_TRUE(list({{"limit", 0}}).empty());
  // SQLite itself reads a negative LIMIT as no limit at all, so an empty answer here means the
  // value cannot simply be handed through to the query as it is.
  EXPECT_TRUE(list({{"limit", -3}}).empty());
  // The filters work before the limit. Days 1 to 5 pass the date bound and the newest two of them
  // are ids 5 and 4; limiting first would have picked 12 and 11, and the date bound would then
  // have dropped both.
  EXPECT_EQ(ids(list({{"limit", 2}, {"movementType", "adjust"}, {"dateTo", "2026-02-05"}})),
            (std::vector<std::int64_t>{5, 4}));
}

// Texts that must be escaped and numbers in every form come out as the JSON documents write them.
TEST_F(MovementsTest, ListedTextsAndNumbersMatchTheDocumentWriter) {
  // The code and the name hold a quote, a backslash, a line break, a tab and a control character,
  // each of which JSON requires to be escaped inside a string.
  const auto a = item("Q\"1\\", 0, true, std::nullopt, "line\nbreak\ttab \x01 ok");
  const auto m = movement(a, std::nullopt, "adjust", 1e-7);
  // Written by SQL directly, to plant values the test needs in the row: X'FF' is a byte that
  // cannot occur in valid UTF-8, the Arabic reference must stay as it is, and 1e21 is large enough
  // to be written with an exponent.
  exec_sql("UPDATE movements SET notes = 'bad ' || X'FF' || ' utf8', reference = 'عربي', quantity = 1e21 WHERE id = " +
           std::to_string(m));
  // A whole number held as a double, which must keep its fraction part in the answer: -7.0, not
  // -7.
  movement(a, std::nullopt, "adjust", -7, "2026-01-01");
  // This double needs all 17 significant digits to be read back unchanged, so a writer that rounds
  // to fewer would be caught.
  movement(a, std::nullopt, "adjust", 0.30000000000000004, "2026-01-01");
  Result r = call("list_movements");
  ASSERT_TRUE(r.ok) << r.error;
  Json expected = Json::array();
  {
    // The braces limit how long the database is held: the lock is released at the end of the
    // block, before the command is invoked below.
    auto db = app_->lock();
    // The order of the columns is tied to the names array and to the index tests in the loop: 0 to
    // 2 are integers, 4 is the quantity, the rest are texts, and 11 to 13 belong to the item. The
    // ORDER BY repeats the order expected of the listing.
    auto st = db->prepare(
        "SELECT m.id, m.item_id, m.batch_id, m.type, m.quantity, m.reason, m.reference, m.date, m.notes, "
        "m.created_by, m.created_at, i.code, i.name, i.unit FROM movements m JOIN items i ON i.id = m.item_id "
        "ORDER BY m.date DESC, m.id DESC");
    while (st.step()) {
      // The Movement record's members built as a document, column by column.
      Json row;
      const char* names[] = {"id", "item_id", "batch_id", "type", "quantity", "reason",
                             "reference", "date", "notes", "created_by", "created_at"};
      for (int c = 0; c < 11; ++c) {
        // Null is tested before the type, because reading a null column as a number or a text
        // would lose the difference between null and 0 or "".
        if (st.is_null(c)) {
          row[names[c]] = nullptr;
        } else if (c == 4) {
          row[names[c]] = st.get_double(c);
        } else if (c <= 2) {
          row[names[c]] = st.get_int(c);
        } else {
          row[names[c]] = st.get_text(c);
        }
      }
      row["item_code"] = st.get_text(11);
      row["item_name"] = st.get_text(12);
      row["item_unit"] = st.get_text(13);
      // No movement in this test has a lot, a section, an analyser or a reason id, so these
      // members are written as null without being queried. They must still be present, and in this
      // order, for the texts to agree.
      row["lot_number"] = nullptr;
      for (const char* name : {"section_id", "section_name", "analyser_id", "analyser_name", "reason_id", "reason_name"}) {
        row[name] = nullptr;
      }
      expected.push_back(row);
    }
  }
  // Compared as text: the answer must be byte for byte what the document writer gives.
  Response raw = registry_.invoke(*app_, "list_movements", Json::object(), Caller{token_});
  ASSERT_TRUE(raw.ok);
  // The dump is compact, leaves non-ASCII letters unescaped and puts the replacement character in
  // place of invalid UTF-8. With the default error handler the X'FF' byte would make dump() throw.
  EXPECT_EQ(raw.json, expected.dump(-1, ' ', false, Json::error_handler_t::replace));
  // These two searches pin down the number format itself, so the test does not rest solely on both
  // sides agreeing with each other.
  EXPECT_NE(raw.json.find("1e+21"), std::string::npos);
  EXPECT_NE(raw.json.find("-7.0"), std::string::npos);
}

// ---- update_movement ------------------------------------------------------

struct OutEditCase {
  const char* name;
  // What can be issued after the edit is on_hand minus stored, since stored is negative: 2 - (-5)
  // = 7.
  double stored;     // the issue as stored (negative)
  double on_hand;    // the batch now
  double requested;  // new issue quantity
  const char* refusal;  // the message, or nullptr when accepted
  // Checked for accepted edits. A refused one is compared by snapshot instead, and its row repeats
  // on_hand here.
  double batch_after;
  // What the movement then stores, when not the requested issue.
  std::optional<double> stored_after = std::nullopt;
};

// The amount available is the lot plus the old issue, so most rows work with 2 + 5 = 7. Asking
// 7.00005 is over by 0.00005, which is tolerated, and -7 is stored to match a lot that ends at 0;
// 7.5 is refused. In ShortestRoundTrip 0.2 + 0.1 is not exactly 0.3 as a double, and the message
// prints the shortest digits that read back to the same value.
const OutEditCase kOutEdits[] = {
    {"WholeAvailable", -5, 2, 7, nullptr, 0},
    // Within the tolerance beyond what is available is all of it: the lot is not taken below zero.
    {"WithinTolerance", -5, 2, 7.00005, nullptr, 0, -7},
    {"Smaller", -5, 2, 3, nullptr, 4},
    {"BeyondAvailable", -5, 2, 7.5, "الكمية المتاحة بعد التراجع عن الحركة القديمة 7 فقط", 2},
    {"HalfUnits", -1, 1.5, 3, "الكمية المتاحة بعد التراجع عن الحركة القديمة 2.5 فقط", 1.5},
    {"ShortestRoundTrip", -0.1, 0.2, 1, "الكمية المتاحة بعد التراجع عن الحركة القديمة 0.30000000000000004 فقط", 0.2},
    {"Zero", -5, 2, 0, "الكمية يجب أن تكون أكبر من صفر", 2},
    {"Negative", -5, 2, -1, "الكمية يجب أن تكون أكبر من صفر", 2},
};

class OutEditTest : public MovementsTest, public ::testing::WithParamInterface<OutEditCase> {};

TEST_P(OutEditTest, GivesTheOldIssueBackThenTakesTheNewOne) {
  const OutEditCase& c = GetParam();
  const auto a = item("A");
  Lot l;
  l.quantity = c.on_hand;
  // The initial quantity has no say in what is available: it stays at 10 in each case while the
  // limit follows the lot and the old issue.
  l.initial = 10;
  const auto batch = lot(a, l);
  const auto m = movement(a, batch, "out", c.stored);
  const std::string before = snapshot();

  Result r = call("update_movement", admin({{"id", m},
                                            {"input",
                                             {{"quantity", c.requested},
                                              {"date", "2026-03-07"},
                                              {"reference", "طلب 4"},
                                              {"notes", "تصحيح"}}}}));
  if (c.refusal) {
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.refusal);
    // A refusal has to leave the whole snapshot equal, not just the lot's quantity.
    EXPECT_EQ(snapshot(), before);
    return;
  }
  ASSERT_TRUE(r.ok) << r.error;
  // Compared with a small margin because the lot's quantity is the result of adding and
  // subtracting doubles.
  EXPECT_NEAR(batch_qty(batch), c.batch_after, 1e-12);
  // The request is positive and the log holds issues as negative: 3 asked is stored as -3. Where
  // the request was clipped, stored_after gives the clipped figure.
  EXPECT_DOUBLE_EQ(r.value["quantity"].get<double>(), c.stored_after.value_or(-c.requested));
  EXPECT_EQ(r.value["batch_id"], batch);
  EXPECT_EQ(r.value["date"], "2026-03-07");
  EXPECT_EQ(r.value["reference"], "طلب 4");
  EXPECT_EQ(r.value["notes"], "تصحيح");
  EXPECT_EQ(r.value["type"], "out");
  EXPECT_EQ(keys(r.value), (std::vector<std::string>{"id", "item_id", "batch_id", "type", "quantity", "reason",
                                                     "reference", "date", "notes", "created_by", "created_at"}));
}

// The name of each case becomes part of the test's name, so it has to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Examples, OutEditTest, ::testing::ValuesIn(kOutEdits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MovementsTest, AdjustEditsReplaceTheChangeWithAFloorAtZero) {
  const auto a = item("A");
  // Received 4, corrected by -3: holds 1.
  Lot l1;
  l1.quantity = 1;
  l1.initial = 4;
  const auto b1 = lot(a, l1);
  const auto m1 = movement(a, b1, "adjust", -3, "2026-03-01", "تسوية جرد");
  Json edited = ok("update_movement", edit(m1, 2));
  // The old change is taken out and the new one put in: 1 - (-3) + 2 = 6. The initial quantity of
  // 4 does not cap the result.
  EXPECT_DOUBLE_EQ(batch_qty(b1), 6);
  EXPECT_EQ(edited["quantity"], 2.0);
  EXPECT_EQ(edited["reason"], "تسوية جرد");

  // Received 5, corrected by +10, 11 issued: holds 4. Without the correction
  // the lot would fall to -6, so it stops at 0 and the movement records the +6
  // that the correction still adds, not the 0 that was asked.
  Lot l2;
  l2.quantity = 4;
  l2.initial = 5;
  const auto b2 = lot(a, l2);
  const auto m2 = movement(a, b2, "adjust", 10);
  movement(a, b2, "out", -11);
  // The edit would lead to 4 - 10 + 0 = -6. The lot can give up no more than the 4 it holds, so
  // the change falls by 4, from 10 to 6.
  EXPECT_EQ(ok("update_movement", edit(m2, 0))["quantity"], 6.0);
  EXPECT_DOUBLE_EQ(batch_qty(b2), 0);
  // The sum of the log agrees with the lot again: 5 received + 6 - 11 issued = 0. Had the
  // requested 0 been stored, the log would say -6.
  EXPECT_TRUE(ok("check_ledger", kAdmin)["ok"].get<bool>());
}

// A lot at 10.0004 whose correction is edited to -20 falls by what it held,
// and the log says so; deleting the correction afterwards restores exactly that.
TEST_F(MovementsTest, ClippedAdjustEditLeavesNoPhantomStock) {
  const auto a = item("A");
  Lot l;
  l.quantity = 10.0004;
  l.initial = 10;
  const auto b = lot(a, l);
  const auto m = movement(a, b, "adjust", 0.0004);
  // Taking the old change out leaves 10, and -20 would need twice that. The lot stops at 0, and
  // the stored change is -10, the figure that brings the receipt of 10 down to 0.
  EXPECT_DOUBLE_EQ(ok("update_movement", edit(m, -20))["quantity"], -10);
  EXPECT_DOUBLE_EQ(batch_qty(b), 0);
  ok("delete_movement", admin({{"id", m}}));
  // The deletion subtracts the stored change: 0 - (-10) = 10. With -20 in the log it would have
  // produced 20, ten more than was received.
  EXPECT_DOUBLE_EQ(batch_qty(b), 10);
  EXPECT_TRUE(ok("check_ledger", kAdmin)["ok"].get<bool>());
}

TEST_F(MovementsTest, UnchangedQuantityStillRewritesDateReferenceAndNotes) {
  const auto a = item("A");
  const auto b = lot(a, 3);
  const auto m = movement(a, b, "out", -2);
  // Old texts are planted first, so that the nulls checked below show them being cleared and not
  // merely missing from the start.
  exec_sql("UPDATE movements SET reference = 'old', notes = 'old' WHERE id = " + std::to_string(m));
  // An issue of 2 replaced by an issue of 2 moves no stock, yet the other fields must be saved. A
  // shortcut for equal quantities must not skip them.
  Json edited = ok("update_movement", admin({{"id", m}, {"input", {{"quantity", 2}, {"date", "2026-02-20"}}}}));
  EXPECT_EQ(edited["date"], "2026-02-20");
  EXPECT_TRUE(edited["reference"].is_null());  // missing means null, which clears
  EXPECT_TRUE(edited["notes"].is_null());
  EXPECT_DOUBLE_EQ(batch_qty(b), 3);
}

TEST_F(MovementsTest, UpdateRefusalsInTheirOrderLeaveEverythingAsItWas) {
  const auto a = item("A");
  const auto b = lot(a, 5);
  // The last movement at this point is the receipt that lot() logged, so its id has to be read
  // before any other movement is added.
  const auto receipt = last_id("movements");
  const auto orphan_receipt = movement(a, std::nullopt, "in", 3);
  const auto orphan_adjust = movement(a, std::nullopt, "adjust", 3);
  const auto orphan_out = movement(a, std::nullopt, "out", -3);
  const std::string before = snapshot();

  EXPECT_EQ(fail("update_movement", edit(receipt, 1)), kReceiptEdit);
  EXPECT_EQ(fail("update_movement", edit(orphan_receipt, 1)), kReceiptEdit);  // type before batch
  // The quantity of 1 is acceptable in itself, so the missing lot is the reason left for refusing.
  EXPECT_EQ(fail("update_movement", edit(orphan_adjust, 1)), kNoBatch);
  EXPECT_EQ(fail("update_movement", edit(orphan_out, 1)), kNoBatch);
  EXPECT_EQ(fail("update_movement", edit(9999, 1)), kNoRows);
  // One snapshot after all five attempts is enough, as any write by one of them would show.
  EXPECT_EQ(snapshot(), before);
  (void)b;
}

TEST_F(MovementsTest, AdminRuleComesBeforeAnyRead) {
  const std::string employee = add_employee("موظف");
  // The role must match exactly: another role, a null and a different capital letter are refused
  // alike.
  for (const Json& role : {Json("employee"), Json(nullptr), Json("Admin")}) {
    // Movement 9999 does not exist. If the row were read first, the answer would be the
    // missing-row message and not the one about the role.
    Json args = {{"id", 9999}, {"input", {{"quantity", 1}, {"date", "2026-01-01"}}}, {"actorRole", role}};
    EXPECT_EQ(fail("update_movement", args), kAdminOnly);
    EXPECT_EQ(fail("delete_movement", {{"id", 9999}, {"actorRole", role}}), kAdminOnly);
  }
  // An employee's session claiming the role is refused too.
  Result r = call_as(employee, "delete_movement", admin({{"id", 9999}}));
  EXPECT_EQ(r.error, kAdminOnly);
}

// A write that fails after others rolls the whole correction back.
TEST_F(MovementsTest, FailedWriteRollsBackTheBatchChange) {
  const auto a = item("A");
  const auto b = lot(a, 2);
  const auto m = movement(a, b, "out", -5);
  // The triggers make SQLite refuse one particular write with a known text. The edit to 6 is valid
  // by itself, since 2 + 5 = 7 is available, so the failure can come from nothing but the trigger.
  exec_sql("CREATE TRIGGER refuse_edit BEFORE UPDATE OF quantity ON movements BEGIN SELECT RAISE(ABORT, 'edit refused'); END");
  exec_sql("CREATE TRIGGER refuse_delete BEFORE DELETE ON batches BEGIN SELECT RAISE(ABORT, 'delete refused'); END");
  const std::string before = snapshot();
  EXPECT_EQ(fail("update_movement", edit(m, 6)), "edit refused");
  EXPECT_EQ(snapshot(), before);

  const auto untouched = lot(a, 4);
  // Adding the lot changed the database, so the earlier snapshot no longer serves and a new one is
  // taken.
  const std::string before_delete = snapshot();
  // The last movement is the receipt of the new lot. Deleting it also deletes the lot, which the
  // trigger refuses, and the snapshot then shows that the receipt is still in place.
  EXPECT_EQ(fail("delete_movement", admin({{"id", last_id("movements")}})), "delete refused");
  EXPECT_EQ(snapshot(), before_delete);
  EXPECT_DOUBLE_EQ(batch_qty(untouched), 4);
}

// ---- delete_movement ------------------------------------------------------

TEST_F(MovementsTest, DeletingAnIssueGivesItBackBeyondTheInitialQuantity) {
  const auto a = item("A");
  const auto b = lot(a, 8);  // received 8
  const auto m = movement(a, b, "out", -5);
  EXPECT_TRUE(ok("delete_movement", admin({{"id", m}})).is_null());
  // movement() logged the issue without lowering the lot, which therefore still held 8 when the
  // command added 5 back. The result of 13 exceeds the 8 received, and the command does not cap
  // it.
  EXPECT_DOUBLE_EQ(batch_qty(b), 13);
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM movements WHERE id = " + std::to_string(m)), 0);
}

TEST_F(MovementsTest, DeletingAnAdjustmentUndoesItUnlessItsStockWasIssued) {
  const auto a = item("A");
  // Received 5, corrected by +3, 6 issued: holds 2. Taking the +3 back would
  // need 1 that is no longer there.
  Lot l;
  l.quantity = 2;
  l.initial = 5;
  const auto b = lot(a, l);
  const auto up = movement(a, b, "adjust", 3);
  movement(a, b, "out", -6);
  const std::string before = snapshot();
  // Undoing the addition would give 2 - 3 = -1. The message states what the lot holds now, with
  // two decimals.
  EXPECT_EQ(fail("delete_movement", admin({{"id", up}})),
            "لا يمكن حذف هذه التسوية: صُرف من الكمية التي أضافتها، والتشغيلة تحتوي الآن 2.00 فقط");
  EXPECT_EQ(snapshot(), before);

  const auto down = movement(a, b, "adjust", -1.5);
  // movement() writes the log row alone, so the lot is brought in line by hand: 2 - 1.5 = 0.5.
  // Deleting the reduction then returns it to 2.
  exec_sql("UPDATE batches SET quantity = 0.5 WHERE id = " + std::to_string(b));
  ok("delete_movement", admin({{"id", down}}));
  EXPECT_DOUBLE_EQ(batch_qty(b), 2);
  // Nor does an addition of which only a little more than the lot first
  // held was issued: received 1, +2, 1.00005 issued would leave the lot below zero.
  Lot l3;
  l3.quantity = 1.99995;
  l3.initial = 1;
  const auto b3 = lot(a, l3);
  const auto small = movement(a, b3, "adjust", 2);
  movement(a, b3, "out", -1.00005);
  const std::string before_small = snapshot();
  // Undoing +2 would leave 1.99995 - 2 = -0.00005. An issue edit tolerates such a small excess,
  // but this deletion does not. The 2.00 in the message is 1.99995 rounded to two decimals.
  EXPECT_EQ(fail("delete_movement", admin({{"id", small}})),
            "لا يمكن حذف هذه التسوية: صُرف من الكمية التي أضافتها، والتشغيلة تحتوي الآن 2.00 فقط");
  EXPECT_EQ(snapshot(), before_small);
  EXPECT_NEAR(batch_qty(b3), 1.99995, 1e-12);

  const auto orphan = movement(a, std::nullopt, "adjust", 4);
  // An adjustment without a lot can be deleted, as there is no stock to restore. Issues and
  // receipts without a lot are refused instead.
  ok("delete_movement", admin({{"id", orphan}}));
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM movements WHERE id = " + std::to_string(orphan)), 0);
}

TEST_F(MovementsTest, DeletingAnUntouchedReceiptRemovesTheLotAndItsHistory) {
  const auto a = item("A");
  // A second lot of the same item, which shows that the deletion goes by lot and not by item.
  const auto keep = lot(a, 3);
  const auto b = lot(a, 6);
  const auto receipt = last_id("movements");
  // Corrected away and back: the quantities agree again, so the receipt can go.
  const auto down = movement(a, b, "out", -2);
  const auto back = movement(a, b, "adjust", 2);
  EXPECT_TRUE(ok("delete_movement", admin({{"id", receipt}})).is_null());
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM batches WHERE id = " + std::to_string(b)), 0);
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM movements WHERE id IN (" + std::to_string(down) + "," +
                       std::to_string(back) + "," + std::to_string(receipt) + ")"),
            0);
  EXPECT_DOUBLE_EQ(batch_qty(keep), 3);
  // What remains is the receipt of the lot that was kept.
  EXPECT_EQ(count_rows("movements"), 1);
}

TEST_F(MovementsTest, DeleteRefusalsLeaveEverythingAsItWas) {
  const auto a = item("A");
  Lot used;
  used.quantity = 4;
  used.initial = 6;
  lot(a, used);
  const auto used_receipt = last_id("movements");
  Lot raised;
  // Stock above the initial quantity blocks the deletion just as missing stock does. The surplus
  // of 0.0002 is already too much, while the next test accepts 0.00009.
  raised.quantity = 6.0002;
  raised.initial = 6;
  lot(a, raised);
  // Read straight after lot(), while the receipt is still the latest movement.
  const auto raised_receipt = last_id("movements");
  const auto orphan_out = movement(a, std::nullopt, "out", -1);
  const auto orphan_in = movement(a, std::nullopt, "in", 1);
  const std::string before = snapshot();

  EXPECT_EQ(fail("delete_movement", admin({{"id", used_receipt}})), kReceiptUsed);
  EXPECT_EQ(fail("delete_movement", admin({{"id", raised_receipt}})), kReceiptUsed);
  EXPECT_EQ(fail("delete_movement", admin({{"id", orphan_out}})), kNoBatch);
  EXPECT_EQ(fail("delete_movement", admin({{"id", orphan_in}})), kNoBatch);
  EXPECT_EQ(fail("delete_movement", admin({{"id", 9999}})), kNoRows);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(MovementsTest, ReceiptWithinToleranceOfItsInitialQuantityCanBeDeleted) {
  const auto a = item("A");
  Lot l;
  l.quantity = 5.00009;
  l.initial = 5;
  const auto b = lot(a, l);
  // The lot is 0.00009 above its initial 5, close enough to count as untouched, and it is removed
  // whole, the small surplus included.
  ok("delete_movement", admin({{"id", last_id("movements")}}));
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM batches WHERE id = " + std::to_string(b)), 0);
}

}  // namespace
}  // namespace qalvex::testing
