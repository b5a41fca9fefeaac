// Receiving stock as batches, and maintaining a batch after the fact.
#include <algorithm>
#include <cmath>
#include <string>

#include "app_state.h"
#include "bridge/registry.h"
#include "commands/commands.h"
#include "corrections.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "error.h"
#include "records.h"
#include "stock.h"
#include "text.h"

namespace qalvex {

namespace {

const RecordDecl kReceiveStockInput{"ReceiveStockInput",
                                    {{"item_id", Kind::Integer},
                                     {"lot_number", Kind::Text, true},
                                     {"expiry_date", Kind::Text, true},
                                     {"quantity", Kind::Number},
                                     {"unit_cost", Kind::Number},
                                     {"supplier_id", Kind::Integer, true},
                                     {"received_date", Kind::Text},
                                     {"notes", Kind::Text, true}}};

const RecordDecl kBatchUpdateInput{"BatchUpdateInput",
                                   {{"lot_number", Kind::Text, true},
                                    {"expiry_date", Kind::Text, true},
                                    {"quantity", Kind::Number},
                                    {"unit_cost", Kind::Number},
                                    {"supplier_id", Kind::Integer, true},
                                    {"received_date", Kind::Text},
                                    {"notes", Kind::Text, true}}};

constexpr const char* kMsgPositiveQuantity = "الكمية يجب أن تكون أكبر من صفر";
constexpr const char* kMsgNegativeQuantity = "الكمية يجب ألا تكون سالبة";
constexpr const char* kMsgBelowConsumed =
    "لا يمكن تقليل الكمية الأصلية إلى أقل من الكمية المصروفة بالفعل من هذه التشغيلة (";
constexpr const char* kMsgBatchUsed = "لا يمكن حذف تشغيلة تم الصرف منها بالفعل";
constexpr const char* kReceiptReason = "استلام وارد";

constexpr const char* kInsertBatch =
    "INSERT INTO batches (item_id, lot_number, expiry_date, quantity, initial_quantity, unit_cost, supplier_id, "
    "received_date, notes, created_by) VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr const char* kInsertReceipt =
    "INSERT INTO movements (item_id, batch_id, type, quantity, reason, reference, date, notes, created_by) "
    "VALUES (?1, ?2, 'in', ?3, ?4, ?5, ?6, ?7, ?8)";
constexpr const char* kSelectBatchQuantities = "SELECT initial_quantity, quantity FROM batches WHERE id = ?1";
constexpr const char* kSelectBatchItem = "SELECT item_id FROM batches WHERE id = ?1";
constexpr const char* kUpdateBatch =
    "UPDATE batches SET lot_number = ?1, expiry_date = ?2, initial_quantity = ?3, quantity = ?4, unit_cost = ?5, "
    "supplier_id = ?6, received_date = ?7, notes = ?8 WHERE id = ?9";
constexpr const char* kUpdateReceipts =
    "UPDATE movements SET quantity = ?1, date = ?2, notes = ?3 WHERE batch_id = ?4 AND type = 'in'";
constexpr const char* kDeleteBatchMovements = "DELETE FROM movements WHERE batch_id = ?1";
constexpr const char* kDeleteBatch = "DELETE FROM batches WHERE id = ?1";

struct BatchQuantities {
  double initial_quantity;
  double quantity;
};

BatchQuantities read_quantities(Connection& db, std::int64_t id) {
  auto st = db.prepare(kSelectBatchQuantities);
  st.bind(1, id);
  if (!st.step()) throw CommandError(kNoRows);
  return {st.get_double(0), st.get_double(1)};
}

std::int64_t read_batch_item(Connection& db, std::int64_t id) {
  auto st = db.prepare(kSelectBatchItem);
  st.bind(1, id);
  if (!st.step()) throw CommandError(kNoRows);
  return st.get_int(0);
}

CommandResult receive_stock(Call& call) {
  const Record& input = call.args.record("input");
  const double quantity = input.number("quantity");
  if (quantity <= 0) throw CommandError(kMsgPositiveQuantity);
  const std::int64_t item_id = input.integer("item_id");
  const std::optional<std::string> lot = input.opt_text("lot_number");
  const std::string& received_date = input.text("received_date");
  const std::optional<std::string> notes = input.opt_text("notes");
  const std::optional<std::string> created_by = call.actor_name();

  auto db = call.app.lock();
  Transaction tx(*db);
  db->prepare(kInsertBatch)
      .bind(1, item_id)
      .bind(2, lot)
      .bind(3, input.opt_text("expiry_date"))
      .bind(4, quantity)
      .bind(5, input.number("unit_cost"))
      .bind(6, input.opt_integer("supplier_id"))
      .bind(7, received_date)
      .bind(8, notes)
      .bind(9, created_by)
      .exec();
  const std::int64_t batch_id = db->last_insert_rowid();
  db->prepare(kInsertReceipt)
      .bind(1, item_id)
      .bind(2, batch_id)
      .bind(3, quantity)
      .bind(4, kReceiptReason)
      .bind(5, lot.value_or("-"))
      .bind(6, received_date)
      .bind(7, notes)
      .bind(8, created_by)
      .exec();
  tx.commit();
  return read_batch(*db, batch_id);
}

CommandResult list_item_batches(Call& call) {
  const std::int64_t item_id = call.args.integer("itemId");
  auto db = call.app.lock();
  return RawJson{list_batches_of_item(*db, item_id)};
}

// Corrects a batch's receipt while keeping what was already issued from it.
CommandResult update_batch(Call& call) {
  call.require_admin();
  const std::int64_t id = call.args.integer("id");
  const Record& input = call.args.record("input");
  const double new_quantity = input.number("quantity");
  if (new_quantity < 0) throw CommandError(kMsgNegativeQuantity);
  const std::string& received_date = input.text("received_date");
  const std::optional<std::string> notes = input.opt_text("notes");

  auto db = call.app.lock();
  Transaction tx(*db);
  const BatchQuantities current = read_quantities(*db, id);
  const double consumed = current.initial_quantity - current.quantity;
  if (new_quantity < consumed - kEpsilon) throw CommandError(kMsgBelowConsumed + fmt2(consumed) + ")");
  const double on_hand = std::max(new_quantity - consumed, 0.0);
  db->prepare(kUpdateBatch)
      .bind(1, input.opt_text("lot_number"))
      .bind(2, input.opt_text("expiry_date"))
      .bind(3, new_quantity)
      .bind(4, on_hand)
      .bind(5, input.number("unit_cost"))
      .bind(6, input.opt_integer("supplier_id"))
      .bind(7, received_date)
      .bind(8, notes)
      .bind(9, id)
      .exec();
  const int receipts =
      db->prepare(kUpdateReceipts).bind(1, new_quantity).bind(2, received_date).bind(3, notes).bind(4, id).exec();
  // A batch made by a stocktake has no receipt movement: the quantity now
  // declared as received gets one, or the lot would hold stock its log does
  // not explain.
  if (receipts == 0 && std::fabs(new_quantity - current.initial_quantity) >= kEpsilon) {
    const std::optional<std::string> lot = input.opt_text("lot_number");
    db->prepare(kInsertReceipt)
        .bind(1, read_batch_item(*db, id))
        .bind(2, id)
        .bind(3, new_quantity - current.initial_quantity)
        .bind(4, kReceiptReason)
        .bind(5, lot.value_or("-"))
        .bind(6, received_date)
        .bind(7, notes)
        .bind(8, call.actor_name())
        .exec();
  }
  tx.commit();
  return read_batch(*db, id);
}

CommandResult delete_batch(Call& call) {
  call.require_admin();
  const std::int64_t id = call.args.integer("id");
  auto db = call.app.lock();
  Transaction tx(*db);
  const BatchQuantities current = read_quantities(*db, id);
  if (std::fabs(current.initial_quantity - current.quantity) > kEpsilon) throw CommandError(kMsgBatchUsed);
  // Movements first: deleting the batch first would only null their batch_id.
  forget_batch_corrections(*db, id);
  db->prepare(kDeleteBatchMovements).bind(1, id).exec();
  db->prepare(kDeleteBatch).bind(1, id).exec();
  tx.commit();
  return Json();
}

}  // namespace

void register_receiving(Registry& r) {
  r.add({"list_item_batches", {arg_int("itemId")}, Access::Session, true, list_item_batches, true});
  r.add({"receive_stock", {arg_record("input", kReceiveStockInput), arg_created_by()}, Access::Session, true,
         receive_stock});
  r.add({"update_batch", {arg_int("id"), arg_record("input", kBatchUpdateInput), arg_actor_role()}, Access::Session,
         true, update_batch});
  r.add({"delete_batch", {arg_int("id"), arg_actor_role()}, Access::Session, true, delete_batch});
}

}  // namespace qalvex
