/*
 * Exercises receiving stock, listing an item's batches, and correcting or deleting a batch. The
 * tests send commands by name with JSON arguments, then compare the answer with what SQL finds in
 * the batches and movements tables. The idea running through them is that a batch and its receipt
 * movement are written, corrected and removed together, and that a refused command leaves both as
 * they were. The fixture supplies the signed-in session and the helpers that receive, issue and
 * adjust, and these have to run before a correction or deletion can be tried.
 */
#include <ostream>
#include <string>
#include <vector>

#include "quantity.h"
#include "catalog/item.h"
#include "stock/movement.h"
#include "stock/batch.h"
#include "stock_fixture.h"

namespace qalvex::testing {
namespace {

using ReceivingTest = StockTest;

// Keeps the listing order, which is what the ordering tests compare.
std::vector<std::int64_t> ids_of(const Json& list) {
  std::vector<std::int64_t> out;
  for (const auto& row : list) out.push_back(row["id"].get<std::int64_t>());
  return out;
}

TEST_F(ReceivingTest, ReceiptWritesBatchAndInMovement) {
  const auto item = make_item("R1");
  const auto sup = make_supplier("مورد الشرق");
  Json input = receive_input(item, 12.5, "2027-01-31", "2026-03-01", "L1");
  input["supplier_id"] = sup;
  // The spaces around the note are deliberate: the batch and its movement must both store it
  // untrimmed.
  input["notes"] = " ملاحظة ";
  // created_by is the signed-in employee, whatever the argument says.
  Json b = ok("receive_stock", {{"input", input}, {"createdBy", "someone else"}});
  // The names are collected in the order in which the answer lists them, so the comparison below
  // also fixes the position of each member.
  std::vector<std::string> keys;
  for (auto it = b.begin(); it != b.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "item_id", "lot_number", "expiry_date", "quantity",
                                            "initial_quantity", "unit_cost", "supplier_id", "received_date", "notes",
                                            "created_by", "created_at", "supplier_name", "status", "opened_at",
                                            "opened_by", "in_use_expiry", "effective_expiry",
                                            "effective_expiry_source", "finished_at", "finished_by", "accepted_on"}));
  EXPECT_EQ(b["item_id"], item);
  EXPECT_EQ(b["lot_number"], "L1");
  EXPECT_EQ(b["expiry_date"], "2027-01-31");
  EXPECT_EQ(b["quantity"], 12.5);
  EXPECT_EQ(b["initial_quantity"], 12.5);
  EXPECT_EQ(b["unit_cost"], 2.5);
  EXPECT_EQ(b["supplier_id"], sup);
  EXPECT_EQ(b["received_date"], "2026-03-01");
  EXPECT_EQ(b["notes"], " ملاحظة ");
  EXPECT_EQ(b["created_by"], "مدير");
  EXPECT_EQ(b["supplier_name"], "مورد الشرق");

  EXPECT_EQ(count_rows("movements"), 1);
  // All the expected values stand in one WHERE clause, so a single wrong field turns the count
  // into 0. Together with the total of 1 above it shows that this is the one movement written.
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM movements WHERE type = 'in' AND quantity = 12.5 AND batch_id = " +
                       std::to_string(b["id"].get<std::int64_t>()) +
                       " AND reason = 'استلام وارد' AND reference = 'L1' AND date = '2026-03-01'"
                       " AND notes = ' ملاحظة ' AND created_by = 'مدير'"),
            1);
  // Without a lot number the movement's reference is "-".
  const auto plain = receive(item, 1);
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM movements WHERE reference = '-' AND batch_id = " + std::to_string(plain)),
            1);
  // The dash belongs to the movement alone. In the batch a missing lot number is stored as NULL,
  // and the first batch does not count because it has both a lot number and a supplier.
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM batches WHERE lot_number IS NULL AND supplier_id IS NULL"), 1);
}

TEST_F(ReceivingTest, QuantityMustBePositive) {
  const auto item = make_item("R2");
  // Negative zero compares equal to zero, so it must be refused with the rest although its sign
  // bit is set.
  for (double q : {0.0, -1.0, -0.0}) {
    EXPECT_EQ(fail("receive_stock", {{"input", receive_input(item, q)}}), "الكمية يجب أن تكون أكبر من صفر");
  }
  EXPECT_EQ(count_rows("batches"), 0);
  EXPECT_EQ(count_rows("movements"), 0);
  // Any fraction above zero will do; there is no minimum of one unit.
  EXPECT_EQ(ok("receive_stock", {{"input", receive_input(item, 0.01)}})["quantity"], 0.01);
}

TEST_F(ReceivingTest, InactiveItemStillReceives) {
  const auto item = make_item("R3");
  // Deactivating goes through the command and not through SQL, so the item is in the state a user
  // would leave it in.
  ok("set_item_active", {{"id", item}, {"isActive", false}, {"actorRole", "admin"}});
  EXPECT_TRUE(call("receive_stock", {{"input", receive_input(item, 2)}}).ok);
}

// A receipt naming a missing row, or failing at its movement, leaves nothing behind.
TEST_F(ReceivingTest, FailedReceiptRollsBack) {
  const auto item = make_item("R4");
  receive(item, 5);
  // Taken after one good receipt, so the comparison also shows that earlier stock survives the
  // failed attempts.
  const std::string before = stock_counts();

  // No item 999 exists, and it is the database's foreign key that stops the insert. Its message
  // reaches the caller unchanged.
  EXPECT_EQ(fail("receive_stock", {{"input", receive_input(999, 5)}}), "FOREIGN KEY constraint failed");
  Json bad_supplier = receive_input(item, 5);
  bad_supplier["supplier_id"] = 999;
  EXPECT_EQ(fail("receive_stock", {{"input", bad_supplier}}), "FOREIGN KEY constraint failed");
  EXPECT_EQ(stock_counts(), before);

  // The batch insert succeeds, the movement insert fails: the batch goes too.
  exec_sql("CREATE TRIGGER refuse_in BEFORE INSERT ON movements BEGIN SELECT RAISE(ABORT, 'movement refused'); END");
  // The batch is valid this time, so the failure comes from the movement insert. If the two writes
  // did not share a transaction, a batch without a receipt would remain.
  EXPECT_EQ(fail("receive_stock", {{"input", receive_input(item, 5)}}), "movement refused");
  EXPECT_EQ(stock_counts(), before);
  // The connection is usable afterwards and no transaction was left open.
  exec_sql("DROP TRIGGER refuse_in");
  receive(item, 1);
  // The two batches are the first receipt and the one just made; none of the three failed attempts
  // added any.
  EXPECT_EQ(count_rows("batches"), 2);
}

struct OrderCase {
  const char* label;
  // GoogleTest finds this function through the argument's type and uses it to print the case by
  // its label, where it would otherwise dump the bytes of the struct.
  friend void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.label; }
  struct Lot {
    const char* expiry;    // "" for none
    const char* received;
  };
  std::vector<Lot> lots;          // received in this order
  // Each number is an index into the receiving order: {1, 0} means that the batch received second
  // is listed first.
  std::vector<int> expected;      // positions in `lots`, in listing order
};
class BatchOrder : public ReceivingTest, public ::testing::WithParamInterface<OrderCase> {};
TEST_P(BatchOrder, ExpiringFirstThenReceived) {
  const auto item = make_item("O1");
  const auto other = make_item("O2");
  // Its expiry is earlier than any in the cases, so without the filter by item it would turn up at
  // the head of the list.
  receive(other, 1, "2000-01-01");  // another item's batch never shows
  std::vector<std::int64_t> ids;
  for (const auto& lot : GetParam().lots) ids.push_back(receive(item, 1, lot.expiry, lot.received));
  std::vector<std::int64_t> expected;
  // Translates positions into the ids that the receipts returned, so the cases need not know any
  // ids.
  for (int pos : GetParam().expected) expected.push_back(ids[pos]);
  EXPECT_EQ(ids_of(ok("list_item_batches", {{"itemId", item}})), expected);
}
// The dates are chosen to work against the wrong sort. In by_expiry the later expiry was received
// first, so sorting by receipt would give {0, 1}. In no_expiry_last the batch without an expiry is
// the oldest receipt and still comes last, whereas SQLite's plain ascending order puts nulls
// first. With equal expiries, or none, the received date decides.
INSTANTIATE_TEST_SUITE_P(
    Receiving, BatchOrder,
    ::testing::Values(
        OrderCase{"by_expiry", {{"2025-06-01", "2024-01-01"}, {"2025-01-01", "2024-02-01"}}, {1, 0}},
        OrderCase{"no_expiry_last", {{"", "2023-01-01"}, {"2025-06-01", "2024-01-01"}, {"2025-01-01", "2024-05-01"}},
                  {2, 1, 0}},
        OrderCase{"same_expiry_by_received",
                  {{"2025-03-01", "2024-03-01"}, {"2025-03-01", "2024-01-15"}, {"2025-03-01", "2024-02-01"}},
                  {1, 2, 0}},
        OrderCase{"no_expiry_by_received", {{"", "2024-05-01"}, {"", "2024-01-01"}}, {1, 0}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ReceivingTest, ListIncludesExhaustedBatchesAndUnknownItemIsEmpty) {
  const auto item = make_item("O3");
  const auto b = receive(item, 2);
  // Issues the full 2 without naming a batch, which empties the one batch there is.
  ASSERT_TRUE(issue(item, 2).ok);
  Json list = ok("list_item_batches", {{"itemId", item}});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], b);
  EXPECT_EQ(list[0]["quantity"], 0.0);
  // An unknown item gives an empty array and not an error.
  EXPECT_EQ(ok("list_item_batches", {{"itemId", 999}}), Json::array());
}

// Texts that must be escaped and numbers in every form come out as the JSON documents write them.
TEST_F(ReceivingTest, ListedBatchesMatchTheDocumentWriterByteForByte) {
  const auto item = make_item("O4");
  // The quote and the backslash need escaping in JSON. This name reaches the listing through the
  // supplier and not from the batch's own row.
  const auto sup = make_supplier("مورد \"الشرق\"\\");
  // The quantity needs 17 significant digits to survive being written and read back, and the lot
  // number contains a tab.
  Json input = receive_input(item, 0.30000000000000004, "2027-01-31", "2026-03-01", "L\t1");
  input["supplier_id"] = sup;
  input["notes"] = "سطر\nسطر \x01";
  ok("receive_stock", {{"input", input}});
  const auto plain = receive(item, 5);
  // Far beyond what a command accepts, as a file of an earlier version may hold.
  exec_sql("UPDATE batches SET quantity = 1e21, initial_quantity = 1e21, notes = 'bad ' || X'FF' || ' utf8', unit_cost = 1e-7 WHERE id = " +
           std::to_string(plain));
  Json expected = Json::array();
  {
    // The block gives the database back before the command is invoked further down.
    auto db = app_->lock();
    // Built from the kBatchColumns, kBatchFrom and kEffectiveFefoOrder constants. A change to the
    // column list must be matched in the names array and in the index tests below, because values
    // are paired with names purely by position.
    auto st = db->prepare(std::string("SELECT ") + kBatchColumns + " FROM " + kBatchFrom +
                          " WHERE b.item_id = ?1 ORDER BY " + kEffectiveFefoOrder);
    st.bind(1, item);
    // The Batch record's members built as a document, column by column.
    const char* names[] = {"id",        "item_id",       "lot_number", "expiry_date", "quantity",
                           "initial_quantity", "unit_cost", "supplier_id", "received_date", "notes",
                           "created_by", "created_at",   "supplier_name", "status", "opened_at",
                           "opened_by", "in_use_expiry", "effective_expiry", "effective_expiry_source",
                           "finished_at", "finished_by", "accepted_on"};
    while (st.step()) {
      Json row;
      for (int c = 0; c < kBatchColumnCount; ++c) {
        // Null comes first, as a typed read would turn a missing supplier into 0 and a missing
        // date into "".
        if (st.is_null(c)) {
          row[names[c]] = nullptr;
        } else if (c >= 4 && c <= 6) {
          // Columns 4 to 6 are the two quantities and the unit cost. They are read as doubles so
          // that a whole number such as 5 is written as 5.0.
          row[names[c]] = st.get_double(c);
        } else if (c <= 1 || c == 7) {
          // These are the batch, item and supplier ids, which must be written without a fraction
          // part.
          row[names[c]] = st.get_int(c);
        } else {
          row[names[c]] = st.get_text(c);
        }
      }
      expected.push_back(row);
    }
  }
  // Guards the comparison below: two empty arrays would match as well and prove nothing.
  ASSERT_EQ(expected.size(), 2u);
  Response raw = registry_.invoke(*app_, "list_item_batches", Json{{"itemId", item}}, Caller{token_});
  ASSERT_TRUE(raw.ok) << raw.error;
  // The raw text is compared, since parsing it first would hide differences in escaping or number
  // format. The replace handler stands in for the invalid byte planted in the notes, on which
  // dump() would otherwise throw.
  EXPECT_EQ(raw.json, expected.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// ---- correcting a batch -----------------------------------------------------

struct CorrectionCase {
  const char* label;
  friend void PrintTo(const CorrectionCase& c, std::ostream* os) { *os << c.label; }
  // The quantity on the receipt. The correction replaces this figure, and the stock on hand moves
  // by the same difference.
  double received;
  double issued;                       // issued from the batch before the correction
  // The quantity the batch is set to, not the change: 12 on a batch of 10 adds 2.
  std::optional<double> adjusted_to;   // an adjustment before the correction
  double new_quantity;
  double expected_on_hand;             // when accepted
  const char* expected_error;          // nullptr when accepted
  // The quantity then recorded as received, when not the one sent.
  std::optional<double> expected_received = std::nullopt;
};
class BatchCorrection : public ReceivingTest, public ::testing::WithParamInterface<CorrectionCase> {};
// A correction shifts the stock by the difference between the new and the old received quantity.
// With 10 received and 4 issued the batch holds 6; corrected to 12 it holds 6 + 2 = 8, and the 4
// issued stay issued.
TEST_P(BatchCorrection, KeepsTheConsumedAmount) {
  const CorrectionCase& c = GetParam();
  const auto item = make_item("C1");
  const auto batch = receive(item, c.received, "2027-01-01", "2026-01-05", "LOT");
  // Zero means that nothing is issued in this case, so the call is skipped.
  if (c.issued > 0) ASSERT_TRUE(issue(item, c.issued, batch).ok);
  if (c.adjusted_to) ASSERT_TRUE(adjust(item, batch, *c.adjusted_to).ok);
  const double before_qty = batch_qty(batch);
  const std::string before = stock_counts();

  Json input = {{"quantity", c.new_quantity}, {"unit_cost", 4}, {"received_date", "2026-01-05"}, {"lot_number", "LOT"}};
  auto r = call("update_batch", {{"id", batch}, {"input", input}, {"actorRole", "admin"}});
  // The test receives a single batch, so there is one "in" movement and its quantity can be read
  // without naming the batch. It is read after the command, for the refused and the accepted cases
  // alike.
  const double receipt = scalar_double("SELECT quantity FROM movements WHERE type = 'in'");
  if (c.expected_error) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.expected_error);
    EXPECT_EQ(stock_counts(), before);
    EXPECT_EQ(batch_qty(batch), before_qty);
    // On refusal the three figures that must agree are checked one by one: the stock on hand, the
    // initial quantity and the receipt.
    EXPECT_EQ(batch_field(batch, "initial_quantity"), c.received);
    EXPECT_DOUBLE_EQ(receipt, c.received);
    return;
  }
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_DOUBLE_EQ(r.value["quantity"].get<double>(), c.expected_on_hand);
  // The quantity sent is also the one recorded, except where the tolerance replaced it with the
  // consumed amount.
  const double received = c.expected_received.value_or(c.new_quantity);
  EXPECT_EQ(r.value["initial_quantity"], received);
  EXPECT_EQ(r.value["unit_cost"], 4.0);
  EXPECT_DOUBLE_EQ(receipt, received);
  // The lot still equals its movements.
  EXPECT_NEAR(batch_qty(batch), scalar_double("SELECT TOTAL(quantity) FROM movements"), 1e-12);
}
// The lower limit is the amount consumed. With 4 issued, 3.99995 is accepted and recorded as 4,
// while 3.9 is refused. The message has two decimals, and 0.125, which a double holds exactly,
// shows as 0.12 because ties go to the even digit. A correction to 0 is allowed, unlike a receipt
// of 0. In after_raise_by_adjustment the received quantity stays at 10, so the 2 added by the
// adjustment remain and 12 are on hand.
INSTANTIATE_TEST_SUITE_P(
    Receiving, BatchCorrection,
    ::testing::Values(
        CorrectionCase{"untouched_to_7", 10, 0, std::nullopt, 7, 7, nullptr},
        CorrectionCase{"untouched_to_0", 10, 0, std::nullopt, 0, 0, nullptr},
        CorrectionCase{"raise_keeps_issued", 10, 4, std::nullopt, 12, 8, nullptr},
        CorrectionCase{"down_to_consumed", 10, 4, std::nullopt, 4, 0, nullptr},
        // Within the tolerance below the consumed amount is all of it: received 4.
        CorrectionCase{"within_tolerance_clamps_to_zero", 10, 4, std::nullopt, 3.99995, 0, nullptr, 4.0},
        CorrectionCase{"below_consumed", 10, 4, std::nullopt, 3.9, 0,
                       "لا يمكن تقليل الكمية الأصلية إلى أقل من الكمية المصروفة بالفعل من هذه التشغيلة (4.00)"},
        CorrectionCase{"consumed_with_half", 10, 2.5, std::nullopt, 2, 0,
                       "لا يمكن تقليل الكمية الأصلية إلى أقل من الكمية المصروفة بالفعل من هذه التشغيلة (2.50)"},
        CorrectionCase{"consumed_tie_to_even", 10, 0.125, std::nullopt, 0.1, 0,
                       "لا يمكن تقليل الكمية الأصلية إلى أقل من الكمية المصروفة بالفعل من هذه التشغيلة (0.12)"},
        CorrectionCase{"after_raise_by_adjustment", 10, 0, 12.0, 10, 12, nullptr},
        CorrectionCase{"negative", 10, 0, std::nullopt, -1, 0, "الكمية يجب ألا تكون سالبة"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ReceivingTest, CorrectionRewritesReceiptDateAndNotesButNotReference) {
  const auto item = make_item("C2");
  const auto sup = make_supplier("س");
  const auto batch = receive(item, 5, "2027-01-01", "2026-01-05", "OLD");
  // The expiry date is left out on purpose, because the batch has one that the correction must
  // clear. The quantity stays at 5, so the other fields have to be saved without any change of
  // stock.
  Json input = {{"quantity", 5},           {"unit_cost", 1.25},    {"received_date", "2026-02-02"},
                {"lot_number", "NEW"},     {"supplier_id", sup},   {"notes", "n2"}};
  Json b = ok("update_batch", {{"id", batch}, {"input", input}, {"actorRole", "admin"}});
  EXPECT_EQ(b["lot_number"], "NEW");
  EXPECT_TRUE(b["expiry_date"].is_null());  // sent as missing, stored as null
  EXPECT_EQ(b["received_date"], "2026-02-02");
  EXPECT_EQ(b["supplier_name"], "س");
  EXPECT_EQ(b["created_by"], "مدير");
  EXPECT_EQ(b["item_id"], item);
  // The receipt follows the batch in its date and notes but keeps the lot number it was logged
  // with, so the reference is still OLD after the batch has become NEW.
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM movements WHERE type = 'in' AND date = '2026-02-02' AND notes = 'n2'"
                       " AND reference = 'OLD' AND created_by = 'مدير'"),
            1);
}

TEST_F(ReceivingTest, CorrectionRefusals) {
  const Json input = {{"quantity", 1}, {"unit_cost", 1}, {"received_date", "2026-01-01"}};
  // The role is in order here, so the command gets as far as looking for the batch and reports
  // that it is missing.
  EXPECT_EQ(fail("update_batch", {{"id", 999}, {"input", input}, {"actorRole", "admin"}}), "Query returned no rows");
  const std::string employee = add_employee("موظف");
  // The role of the session counts and not the one claimed in the arguments. Batch 999 does not
  // exist either, so this answer also shows that the role is checked before the batch is looked
  // up.
  EXPECT_EQ(call_as(employee, "update_batch", {{"id", 999}, {"input", input}, {"actorRole", "admin"}}).error,
            "هذا الإجراء يتطلب صلاحية مدير");
  EXPECT_EQ(call_as(employee, "delete_batch", {{"id", 999}, {"actorRole", "admin"}}).error,
            "هذا الإجراء يتطلب صلاحية مدير");
}

TEST_F(ReceivingTest, DeleteBatchOnlyWhenUntouched) {
  const auto item = make_item("D1");
  const auto untouched = receive(item, 5);
  const auto issued = receive(item, 5);
  const auto raised = receive(item, 5);
  ASSERT_TRUE(issue(item, 1, issued).ok);
  // Raises the batch from 5 to 6 without issuing anything, to show that a surplus blocks the
  // deletion as well.
  ASSERT_TRUE(adjust(item, raised, 6).ok);

  EXPECT_TRUE(ok("delete_batch", {{"id", untouched}, {"actorRole", "admin"}}).is_null());
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM batches WHERE id = " + std::to_string(untouched)), 0);
  // The receipt has to go together with its batch. Merely detaching it would leave a movement with
  // a null batch_id.
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM movements WHERE batch_id IS NULL"), 0);
  const std::string before = stock_counts();
  for (auto b : {issued, raised}) {
    // Both batches differ from the 5 they were received with, one holding 4 and the other 6, and
    // both get the same message.
    EXPECT_EQ(fail("delete_batch", {{"id", b}, {"actorRole", "admin"}}), "لا يمكن حذف تشغيلة تم الصرف منها بالفعل");
  }
  EXPECT_EQ(stock_counts(), before);
  // Deleting the same batch twice is not silently accepted; the second attempt reports the missing
  // row.
  EXPECT_EQ(fail("delete_batch", {{"id", untouched}, {"actorRole", "admin"}}), "Query returned no rows");
}

}  // namespace
}  // namespace qalvex::testing
