#include "stock/ledger.h"

#include <cmath>

#include "db/connection.h"
#include "db/statement.h"
#include "error.h"
#include "quantity.h"
#include "stock/corrections.h"
#include "text.h"

namespace qalvex {

namespace {

// A lot of an item that requires acceptance awaits its decision.
constexpr const char* kInsertLot =
    "INSERT INTO batches (item_id, lot_number, expiry_date, quantity, initial_quantity, unit_cost, supplier_id, "
    "received_date, notes, created_by, status, opened_at, opened_by) VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6, ?7, ?8, ?9, "
    "COALESCE(?10, (SELECT CASE WHEN requires_acceptance THEN 'awaiting' END FROM items WHERE id = ?1), 'released'), "
    "?11, ?12)";
constexpr const char* kInsertCountLot =
    "INSERT INTO batches (item_id, lot_number, expiry_date, quantity, initial_quantity, unit_cost, supplier_id, "
    "received_date, notes, created_by) VALUES (?1, ?2, NULL, 0, 0, ?3, NULL, ?4, ?5, NULL)";
constexpr const char* kInsertMovement =
    "INSERT INTO movements (item_id, batch_id, type, quantity, reason, reference, date, notes, created_by, section_id, "
    "analyser_id, out_reason_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
constexpr const char* kSelectReceipt = "SELECT item_id, initial_quantity, quantity FROM batches WHERE id = ?1";
constexpr const char* kCorrectLot =
    "UPDATE batches SET lot_number = ?1, expiry_date = ?2, initial_quantity = ?3, quantity = ?4, unit_cost = ?5, "
    "supplier_id = ?6, received_date = ?7, notes = ?8 WHERE id = ?9";
constexpr const char* kCorrectReceipts =
    "UPDATE movements SET quantity = ?1, date = ?2, notes = ?3 WHERE batch_id = ?4 AND type = 'in'";
// ?1, ?3, ?5: whether the section, analyser and reason change; ?2, ?4, ?6 their new values.
constexpr const char* kRetagMovement =
    "UPDATE movements SET section_id = IIF(?1, ?2, section_id), analyser_id = IIF(?3, ?4, analyser_id), "
    "out_reason_id = IIF(?5, ?6, out_reason_id) WHERE id = ?7";
constexpr const char* kSetLotQuantity = "UPDATE batches SET quantity = ?1 WHERE id = ?2";
// The database adds, so a lot taken whole ends at exactly 0.
constexpr const char* kChangeLot = "UPDATE batches SET quantity = quantity + ?1 WHERE id = ?2 RETURNING quantity";
constexpr const char* kCorrectMovement =
    "UPDATE movements SET quantity = ?1, date = ?2, reference = ?3, notes = ?4 WHERE id = ?5";
constexpr const char* kDeleteMovement = "DELETE FROM movements WHERE id = ?1";
constexpr const char* kSelectLotQuantities = "SELECT initial_quantity, quantity FROM batches WHERE id = ?1";
constexpr const char* kDeleteLotMovements = "DELETE FROM movements WHERE batch_id = ?1";
constexpr const char* kDeleteLot = "DELETE FROM batches WHERE id = ?1";

// The rounding of binary arithmetic below zero is zero; anything further is refused.
double checked_on_hand(double quantity) {
  if (quantity < -kResolution) throw CommandError(kMsgLotBelowZero);
  return quantity < 0 ? 0.0 : quantity;
}

// The lot changes by `change`; refused when that would take it below zero.
void change_lot(Connection& db, std::int64_t batch_id, double change) {
  auto st = db.prepare(kChangeLot);
  st.bind(1, change).bind(2, batch_id);
  if (!st.step()) throw CommandError(kNoRows);
  const double after = st.get_double(0);
  st.step();
  if (after < 0) db.prepare(kSetLotQuantity).bind_all(checked_on_hand(after), batch_id).exec();
}

// Where a movement's stock went, or why it was taken out.
struct MovementTags {
  std::optional<std::int64_t> section_id;
  std::optional<std::int64_t> analyser_id;
  std::optional<std::int64_t> out_reason_id;
};

std::int64_t insert_movement(Connection& db, std::int64_t item_id, std::int64_t batch_id, const char* type,
                             double quantity, std::string_view reason, const std::optional<std::string>& reference,
                             std::string_view date, const std::optional<std::string>& notes,
                             const std::optional<std::string>& created_by, const MovementTags& tags = {}) {
  db.prepare(kInsertMovement)
      .bind(1, item_id)
      .bind(2, batch_id)
      .bind(3, type)
      .bind(4, quantity)
      .bind(5, reason)
      .bind(6, reference)
      .bind(7, date)
      .bind(8, notes)
      .bind(9, created_by)
      .bind(10, tags.section_id)
      .bind(11, tags.analyser_id)
      .bind(12, tags.out_reason_id)
      .exec();
  return db.last_insert_rowid();
}

}  // namespace

std::string lot_available_message(double quantity) {
  return "الكمية المتاحة في هذه التشغيلة " + fmt2(quantity) + " فقط";
}

std::string item_available_message(double total) {
  return "الكمية المتاحة في المخزون " + fmt2(total) + " فقط لهذا الصنف";
}

std::int64_t post_receipt(Connection& db, const Receipt& r) {
  if (r.quantity <= 0) throw CommandError(kMsgPositiveQuantity);
  db.prepare(kInsertLot)
      .bind(1, r.item_id)
      .bind(2, r.lot_number)
      .bind(3, r.expiry_date)
      .bind(4, r.quantity)
      .bind(5, r.unit_cost)
      .bind(6, r.supplier_id)
      .bind(7, r.received_date)
      .bind(8, r.notes)
      .bind(9, r.created_by)
      .bind(10, r.status)
      .bind(11, r.opened_at)
      .bind(12, r.opened_by)
      .exec();
  const std::int64_t batch_id = db.last_insert_rowid();
  insert_movement(db, r.item_id, batch_id, "in", r.quantity, r.reason, r.lot_number.value_or("-"),
                  r.received_date, r.notes, r.created_by);
  return batch_id;
}

void correct_receipt(Connection& db, std::int64_t batch_id, const ReceiptCorrection& c) {
  if (c.quantity < 0) throw CommandError(kMsgNegativeReceived);
  struct Stored {
    std::int64_t item_id;
    double initial_quantity;
    double quantity;
  };
  const Stored lot = db.prepare(kSelectReceipt).bind_all(batch_id).one([](const Statement& st) {
    return Stored{st.get_int(0), st.get_double(1), st.get_double(2)};
  });
  const double consumed = lot.initial_quantity - lot.quantity;
  if (c.quantity < consumed - kEpsilon) throw CommandError(kMsgBelowConsumed + fmt2(consumed) + ")");
  // Within the tolerance below what was consumed is all of it: the receipt
  // records what left the lot, which then holds nothing.
  const double received = c.quantity < consumed ? consumed : c.quantity;
  const double on_hand = c.quantity < consumed ? 0.0 : received - consumed;
  db.prepare(kCorrectLot)
      .bind(1, c.lot_number)
      .bind(2, c.expiry_date)
      .bind(3, received)
      .bind(4, on_hand)
      .bind(5, c.unit_cost)
      .bind(6, c.supplier_id)
      .bind(7, c.received_date)
      .bind(8, c.notes)
      .bind(9, batch_id)
      .exec();
  const int receipts = db.prepare(kCorrectReceipts).bind_all(received, c.received_date, c.notes, batch_id).exec();
  // A lot made by a count has no receipt movement: any quantity now declared
  // as received gets one, or the lot would hold stock its log does not explain.
  if (receipts == 0 && received != lot.initial_quantity) {
    insert_movement(db, lot.item_id, batch_id, "in", received - lot.initial_quantity, kReceiptReason,
                    c.lot_number.value_or("-"), c.received_date, c.notes, c.created_by);
  }
}

std::int64_t post_issue(Connection& db, const Issue& i) {
  if (i.quantity <= 0) throw CommandError(kMsgPositiveQuantity);
  change_lot(db, i.batch_id, -i.quantity);
  return insert_movement(db, i.item_id, i.batch_id, "out", -i.quantity, kIssueReason, i.reference, i.date, i.notes,
                         i.created_by, {.section_id = i.section_id, .analyser_id = i.analyser_id});
}

std::int64_t post_adjustment(Connection& db, const LotAdjustment& a) {
  db.prepare(kSetLotQuantity).bind_all(checked_on_hand(a.new_quantity), a.batch_id).exec();
  return insert_movement(db, a.item_id, a.batch_id, "adjust", a.change, a.reason, std::nullopt, a.date, a.notes,
                         a.created_by, {.out_reason_id = a.out_reason_id});
}

std::int64_t post_count_correction(Connection& db, std::int64_t stocktake_id, const LotAdjustment& a) {
  const std::int64_t movement_id = post_adjustment(db, a);
  record_correction(db, stocktake_id, a.item_id, movement_id, a.change);
  return movement_id;
}

std::int64_t create_count_lot(Connection& db, const CountLot& l) {
  db.prepare(kInsertCountLot)
      .bind(1, l.item_id)
      .bind(2, l.lot_number)
      .bind(3, l.unit_cost)
      .bind(4, l.received_date)
      .bind(5, l.notes)
      .exec();
  return db.last_insert_rowid();
}

void correct_movement(Connection& db, std::int64_t id, std::int64_t batch_id, double old_quantity,
                      const MovementCorrection& c) {
  change_lot(db, batch_id, c.quantity - old_quantity);
  db.prepare(kCorrectMovement).bind_all(c.quantity, c.date, c.reference, c.notes, id).exec();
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
  follow_correction(db, id, c.quantity);
}

void remove_movement(Connection& db, std::int64_t id, std::optional<std::int64_t> batch_id, double quantity) {
  if (batch_id) change_lot(db, *batch_id, -quantity);
  forget_correction(db, id);
  db.prepare(kDeleteMovement).bind(1, id).exec();
}

void remove_unused_lot(Connection& db, std::int64_t batch_id, const char* refusal) {
  auto lot = db.prepare(kSelectLotQuantities);
  lot.bind(1, batch_id);
  if (!lot.step()) throw CommandError(kNoRows);
  if (std::fabs(lot.get_double(0) - lot.get_double(1)) > kEpsilon) throw CommandError(refusal);
  // Movements first: deleting the lot first would only null their batch_id.
  forget_batch_corrections(db, batch_id);
  db.prepare(kDeleteLotMovements).bind(1, batch_id).exec();
  db.prepare(kDeleteLot).bind(1, batch_id).exec();
}

}  // namespace qalvex
