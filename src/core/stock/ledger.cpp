/*
 * Turns each stock event into SQL that keeps a lot's stored quantity in step with its signed
 * movements: stock coming in is positive, stock going out negative. Issues, movement corrections
 * and removals go through change_lot, where the database applies a difference; adjustments and
 * receipt corrections write an absolute quantity worked out beforehand. Movements are inserted by
 * insert_movement, whose returned id callers use to link or read the row. Failures are thrown as
 * CommandError, and no function here opens a transaction, so a caller must hold one around the
 * several writes of a single event.
 */
#include "stock/ledger.h"

#include <cmath>

#include "db/connection.h"
#include "db/statement.h"
#include "error.h"
#include "quantity.h"
#include "text.h"

namespace qalvex {

namespace {

// The rounding of binary arithmetic below zero is zero; anything further is refused.
double checked_on_hand(double quantity) {
  // A result such as a hair under zero, within kResolution, passes this test and is stored as 0.0.
  if (quantity < -kResolution) throw CommandError(kMsgLotBelowZero);
  return quantity < 0 ? 0.0 : quantity;
}

// The lot changes by `change`; refused when that would take it below zero.
// One statement: the database adds (so a lot taken whole ends at exactly 0),
// a result below zero by no more than binary rounding is 0, and a lot the
// change would take further below zero is left as it is (no row changes).
void change_lot(Connection& db, std::int64_t batch_id, double change) {
  // The condition tests the resulting quantity, not the direction of the change: a lot of 5
  // changed by -5 ends at 0, while -6 matches no row. A lot already at -3 would refuse even a rise
  // of 1, since it would still be below zero.
  static constexpr const char* kChangeLot =
      "UPDATE batches SET quantity = MAX(quantity + ?1, 0) WHERE id = ?2 AND quantity + ?1 >= ?3";
  static constexpr const char* kLotExists = "SELECT 1 FROM batches WHERE id = ?1";
  // No changed row has two possible causes, an unknown lot or a refused change; the second query
  // runs only then, to pick the right error.
  if (db.prepare(kChangeLot).bind_all(change, batch_id, -kResolution).exec() > 0) return;
  if (!db.prepare(kLotExists).bind_all(batch_id).step()) throw CommandError(kNoRows);
  throw CommandError(kMsgLotBelowZero);
}

// Where a movement's stock went, or why it was taken out.
struct MovementTags {
  // An issue fills the section and analyser, an adjustment the reason; whatever is left empty is
  // stored as NULL.
  std::optional<std::int64_t> section_id;
  std::optional<std::int64_t> analyser_id;
  std::optional<std::int64_t> out_reason_id;
};

// The quantity is stored exactly as passed, so the caller supplies the sign and changes the lot
// itself.
std::int64_t insert_movement(Connection& db, std::int64_t item_id, std::int64_t batch_id, const char* type,
                             double quantity, std::string_view reason, const std::optional<std::string>& reference,
                             std::string_view date, const std::optional<std::string>& notes,
                             const std::optional<std::string>& created_by, const MovementTags& tags = {}) {
  static constexpr const char* kInsertMovement =
      "INSERT INTO movements (item_id, batch_id, type, quantity, reason, reference, date, notes, created_by, "
      "section_id, analyser_id, out_reason_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
  db.prepare(kInsertMovement)
      .bind_all(item_id, batch_id, type, quantity, reason, reference, date, notes, created_by, tags.section_id,
                tags.analyser_id, tags.out_reason_id)
      .exec();
  // Must be read before anything else is inserted on this connection, or it would give the id of
  // that other row.
  return db.last_insert_rowid();
}

}  // namespace

std::string lot_available_message(double quantity) {
  return "الكمية المتاحة في هذه التشغيلة " + fmt2(quantity) + " فقط";
}

std::string item_available_message(double total) {
  return "الكمية المتاحة في المخزون " + fmt2(total) + " فقط لهذا الصنف";
}

IssuableLot read_issuable_lot(Connection& db, std::int64_t batch_id) {
  static constexpr const char* kSelectIssuableLot =
      "SELECT item_id, quantity, status, received_date, effective_expiry FROM batches WHERE id = ?1";
  // The columns fill IssuableLot by position, so the SELECT list and the struct's fields must keep
  // the same order.
  return db.prepare(kSelectIssuableLot).bind_all(batch_id).one([](const Statement& st) {
    return IssuableLot{st.get_int(0), st.get_double(1), st.get_text(2), st.get_text(3), st.get_opt_text(4)};
  });
}

void check_issuable(const IssuableLot& lot, std::string_view today, bool expired_allowed) {
  if (lot.status == "awaiting") throw CommandError(kMsgLotAwaiting);
  if (lot.status == "rejected") throw CommandError(kMsgLotRejected);
  // Dates are compared as text, which needs a format that sorts by time. A lot expiring today
  // still passes, and so does one with no expiry.
  if (!expired_allowed && lot.effective_expiry && *lot.effective_expiry < today) throw CommandError(kMsgLotExpired);
}

void check_issue_date(std::string_view date, std::string_view today, std::string_view received_date) {
  // Both limits are inclusive: an issue dated today, or on the very day of receipt, is accepted.
  if (date > today) throw CommandError(kMsgIssueAfterToday);
  if (date < received_date) throw CommandError(kMsgIssueBeforeReceipt);
}

std::int64_t post_receipt(Connection& db, const Receipt& r) {
  // A lot of an item that requires acceptance awaits its decision, unless the
  // receipt names its state (opening stock imported as it stands on the shelf).
  static constexpr const char* kInsertLot =
      "INSERT INTO batches (item_id, lot_number, expiry_date, quantity, initial_quantity, unit_cost, supplier_id, "
      "received_date, notes, created_by, status, opened_at, opened_by) VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6, ?7, ?8, "
      "?9, COALESCE(?10, (SELECT CASE WHEN requires_acceptance THEN 'awaiting' END FROM items WHERE id = ?1), "
      "'released'), ?11, ?12)";
  if (r.quantity <= 0) throw CommandError(kMsgPositiveQuantity);
  // The quantity is bound once as ?4 and fills both quantity and initial_quantity. With no status
  // given, the CASE yields 'awaiting' or, having no ELSE, NULL, which lets COALESCE fall through
  // to 'released'.
  db.prepare(kInsertLot)
      .bind_all(r.item_id, r.lot_number, r.expiry_date, r.quantity, r.unit_cost, r.supplier_id, r.received_date,
                r.notes, r.created_by, r.status, r.opened_at, r.opened_by)
      .exec();
  // Taken before the movement is inserted, because that insert replaces the connection's last row
  // id.
  const std::int64_t batch_id = db.last_insert_rowid();
  insert_movement(db, r.item_id, batch_id, "in", r.quantity, r.reason, r.lot_number.value_or("-"),
                  r.received_date, r.notes, r.created_by);
  return batch_id;
}

void correct_receipt(Connection& db, std::int64_t batch_id, const Receipt& c) {
  static constexpr const char* kCorrectReceipts =
      "UPDATE movements SET quantity = ?1, date = ?2, notes = ?3 WHERE batch_id = ?4 AND type = 'in'";
  static constexpr const char* kCorrectLot =
      "UPDATE batches SET lot_number = ?1, expiry_date = ?2, initial_quantity = ?3, quantity = ?4, unit_cost = ?5, "
      "supplier_id = ?6, received_date = ?7, notes = ?8 WHERE id = ?9";
  static constexpr const char* kSelectReceipt = "SELECT item_id, initial_quantity, quantity FROM batches WHERE id = ?1";
  // Zero is allowed here, unlike in post_receipt, so a receipt can be corrected down to nothing if
  // nothing was consumed.
  if (c.quantity < 0) throw CommandError(kMsgNegativeReceived);
  struct Stored {
    std::int64_t item_id;
    double initial_quantity;
    double quantity;
  };
  const Stored lot = db.prepare(kSelectReceipt).bind_all(batch_id).one([](const Statement& st) {
    return Stored{st.get_int(0), st.get_double(1), st.get_double(2)};
  });
  // The net amount gone from the lot, adjustments included. Received 10 with 4 left gives 6:
  // correcting the receipt to 8 leaves 2 on hand, and correcting it to 5 is refused. It is
  // negative when a count raised the lot above its receipt, and on_hand then keeps that surplus.
  const double consumed = lot.initial_quantity - lot.quantity;
  // The message text ends with an open parenthesis, closed here after the figure.
  if (c.quantity < consumed - kEpsilon) throw CommandError(kMsgBelowConsumed + fmt2(consumed) + ")");
  // Within the tolerance below what was consumed is all of it: the receipt
  // records what left the lot, which then holds nothing.
  const double received = c.quantity < consumed ? consumed : c.quantity;
  const double on_hand = c.quantity < consumed ? 0.0 : received - consumed;
  db.prepare(kCorrectLot)
      .bind_all(c.lot_number, c.expiry_date, received, on_hand, c.unit_cost, c.supplier_id, c.received_date, c.notes,
                batch_id)
      .exec();
  // The number of rows changed also tells whether the lot has a receipt movement at all.
  const int receipts = db.prepare(kCorrectReceipts).bind_all(received, c.received_date, c.notes, batch_id).exec();
  // A lot made by a count has no receipt movement: any quantity now declared
  // as received gets one, or the lot would hold stock its log does not explain.
  if (receipts == 0 && received != lot.initial_quantity) {
    // Only the increase is logged, as that is what on_hand grew by. A count lot with initial
    // quantity 0 and 3 on hand, now declared as 5 received, holds 8: the 3 already logged plus
    // this 5. Being of type 'in', the new movement is found by the UPDATE above at the next
    // correction.
    insert_movement(db, lot.item_id, batch_id, "in", received - lot.initial_quantity, kReceiptReason,
                    c.lot_number.value_or("-"), c.received_date, c.notes, c.created_by);
  }
}

// Does not look at the lot's status, expiry or dates; callers run check_issuable and
// check_issue_date first.
std::int64_t post_issue(Connection& db, const Issue& i) {
  if (i.quantity <= 0) throw CommandError(kMsgPositiveQuantity);
  // Lowered first, so a refusal throws before any movement is written. Issuing 3 from a lot of 10
  // leaves 7 and logs -3.
  change_lot(db, i.batch_id, -i.quantity);
  return insert_movement(db, i.item_id, i.batch_id, "out", -i.quantity, kIssueReason, i.reference, i.date, i.notes,
                         i.created_by,
                         {.section_id = i.section_id, .analyser_id = i.analyser_id});
}

// Sets the quantity outright instead of adding to it, so `change` must be measured from what the
// lot holds at this moment: 10 corrected to 7.5 needs -2.5. If the lot moved between the caller's
// read and this write, the lot and its log would part.
std::int64_t post_adjustment(Connection& db, const LotAdjustment& a) {
  static constexpr const char* kSetLotQuantity = "UPDATE batches SET quantity = ?1 WHERE id = ?2";
  db.prepare(kSetLotQuantity).bind_all(checked_on_hand(a.new_quantity), a.batch_id).exec();
  return insert_movement(db, a.item_id, a.batch_id, "adjust", a.change, a.reason, std::nullopt, a.date, a.notes,
                         a.created_by,
                         {.out_reason_id = a.out_reason_id});
}

std::int64_t post_count_correction(Connection& db, std::int64_t stocktake_id, const LotAdjustment& a) {
  static constexpr const char* kInsertCorrection =
      "INSERT INTO stocktake_corrections (stocktake_id, item_id, movement_id, quantity) VALUES (?1, ?2, ?3, ?4)";
  // Posted first because the correction row needs the movement's id. Both carry the same `change`,
  // which is what the ledger check later compares.
  const std::int64_t movement_id = post_adjustment(db, a);
  db.prepare(kInsertCorrection).bind_all(stocktake_id, a.item_id, movement_id, a.change).exec();
  return movement_id;
}

// Writes no movement: a lot of 0 already equals the sum of none. The stock found has to be booked
// afterwards as an adjustment.
std::int64_t create_count_lot(Connection& db, const CountLot& l) {
  // A lot found by a count, of an item that requires acceptance, awaits its decision.
  static constexpr const char* kInsertCountLot =
      "INSERT INTO batches (item_id, lot_number, expiry_date, quantity, initial_quantity, unit_cost, supplier_id, "
      "received_date, notes, created_by, status) VALUES (?1, ?2, ?6, 0, 0, ?3, NULL, ?4, ?5, NULL, "
      "COALESCE((SELECT CASE WHEN requires_acceptance THEN 'awaiting' END FROM items WHERE id = ?1), 'released'))";
  // The expiry date is bound last, as ?6, although its column comes third.
  db.prepare(kInsertCountLot)
      .bind_all(l.item_id, l.lot_number, l.unit_cost, l.received_date, l.notes, l.expiry_date)
      .exec();
  return db.last_insert_rowid();
}

void correct_movement(Connection& db, std::int64_t id, std::int64_t batch_id, double old_quantity,
                      const MovementCorrection& c) {
  static constexpr const char* kFollowCorrection =
      "UPDATE stocktake_corrections SET quantity = ?1 WHERE movement_id = ?2";
  static constexpr const char* kCorrectMovement =
      "UPDATE movements SET quantity = ?1, date = ?2, reference = ?3, notes = ?4 WHERE id = ?5";
  // `old_quantity` must be the signed amount the movement stores now. An issue of -3 corrected to
  // -5 changes the lot by -2, so 7 becomes 5.
  change_lot(db, batch_id, c.quantity - old_quantity);
  db.prepare(kCorrectMovement).bind_all(c.quantity, c.date, c.reference, c.notes, id).exec();
  // ?1, ?3, ?5: whether the section, analyser and reason change; ?2, ?4, ?6 their new values.
  static constexpr const char* kRetagMovement =
      "UPDATE movements SET section_id = IIF(?1, ?2, section_id), analyser_id = IIF(?3, ?4, analyser_id), "
      "out_reason_id = IIF(?5, ?6, out_reason_id) WHERE id = ?7";
  // Each tag has three states: outer empty keeps the stored value, outer set with an empty inner
  // clears it to NULL, and an inner value replaces it. value_or flattens the first two to NULL, so
  // the has_value flag bound beside it is what tells them apart.
  const auto& t = c.tags;
  if (t.section_id || t.analyser_id || t.out_reason_id) {
    db.prepare(kRetagMovement)
        .bind(1, t.section_id.has_value())
        .bind(2, t.section_id.value_or(std::nullopt))
        .bind(3, t.analyser_id.has_value())
        .bind(4, t.analyser_id.value_or(std::nullopt))
        .bind(5, t.out_reason_id.has_value())
        .bind(6, t.out_reason_id.value_or(std::nullopt))
        .bind(7, id)
        .exec();
  }
  // Changes no row for a movement that no stocktake booked.
  db.prepare(kFollowCorrection).bind_all(c.quantity, id).exec();
}

void remove_movement(Connection& db, std::int64_t id, std::optional<std::int64_t> batch_id, double quantity) {
  static constexpr const char* kForgetCorrection = "DELETE FROM stocktake_corrections WHERE movement_id = ?1";
  static constexpr const char* kDeleteMovement = "DELETE FROM movements WHERE id = ?1";
  // Undoes the signed amount: removing an issue of -3 puts 3 back, while removing a receipt of 10
  // takes 10 out and is refused if the lot no longer holds that much.
  if (batch_id) change_lot(db, *batch_id, -quantity);
  // Left behind, this row would make the ledger check report an applied stocktake's correction as
  // gone from the log.
  db.prepare(kForgetCorrection).bind_all(id).exec();
  db.prepare(kDeleteMovement).bind(1, id).exec();
}

void remove_unused_lot(Connection& db, std::int64_t batch_id, const char* refusal) {
  // Finds its rows through the movements, so it has to run before those are deleted.
  static constexpr const char* kForgetLotCorrections =
      "DELETE FROM stocktake_corrections WHERE movement_id IN (SELECT id FROM movements WHERE batch_id = ?1)";
  static constexpr const char* kDeleteLot = "DELETE FROM batches WHERE id = ?1";
  static constexpr const char* kDeleteLotMovements = "DELETE FROM movements WHERE batch_id = ?1";
  static constexpr const char* kSelectLotQuantities = "SELECT initial_quantity, quantity FROM batches WHERE id = ?1";
  auto lot = db.prepare(kSelectLotQuantities);
  lot.bind(1, batch_id);
  if (!lot.step()) throw CommandError(kNoRows);
  // Compares the net figures only: a lot received as 10 and holding 8 is refused, but one whose
  // later movements cancel out is deleted along with them. A count lot adjusted from 0 to 3 is
  // refused too, as its initial quantity is still 0.
  if (std::fabs(lot.get_double(0) - lot.get_double(1)) > kEpsilon) throw CommandError(refusal);
  // Movements first: deleting the lot first would only null their batch_id.
  db.prepare(kForgetLotCorrections).bind_all(batch_id).exec();
  db.prepare(kDeleteLotMovements).bind(1, batch_id).exec();
  db.prepare(kDeleteLot).bind(1, batch_id).exec();
}

}  // namespace qalvex
