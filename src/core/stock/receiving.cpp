// Receiving stock as batches, and maintaining a batch after the fact.
#include <algorithm>
#include <cmath>
#include <string>

#include "app_state.h"
#include "people/audit.h"
#include "bridge/registry.h"
#include "commands.h"
#include "stock/corrections.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "error.h"
#include "quantity.h"
#include "catalog/item.h"
#include "stock/movement.h"
#include "stock/batch.h"
#include "text.h"

namespace qalvex {

namespace {

struct ReceiveStockInput {
  std::int64_t item_id = 0;
  std::optional<std::string> lot_number;
  std::optional<std::string> expiry_date;
  double quantity = 0;
  double unit_cost = 0;
  std::optional<std::int64_t> supplier_id;
  std::string received_date;
  std::optional<std::string> notes;
};
const RecordDecl kReceiveStockInput{
    "ReceiveStockInput",
    {field("item_id", &ReceiveStockInput::item_id), field("lot_number", &ReceiveStockInput::lot_number),
     field("expiry_date", &ReceiveStockInput::expiry_date), field("quantity", &ReceiveStockInput::quantity),
     field("unit_cost", &ReceiveStockInput::unit_cost), field("supplier_id", &ReceiveStockInput::supplier_id),
     field("received_date", &ReceiveStockInput::received_date), field("notes", &ReceiveStockInput::notes)}};

struct BatchUpdateInput {
  std::optional<std::string> lot_number;
  std::optional<std::string> expiry_date;
  double quantity = 0;
  double unit_cost = 0;
  std::optional<std::int64_t> supplier_id;
  std::string received_date;
  std::optional<std::string> notes;
};
const RecordDecl kBatchUpdateInput{
    "BatchUpdateInput",
    {field("lot_number", &BatchUpdateInput::lot_number), field("expiry_date", &BatchUpdateInput::expiry_date),
     field("quantity", &BatchUpdateInput::quantity), field("unit_cost", &BatchUpdateInput::unit_cost),
     field("supplier_id", &BatchUpdateInput::supplier_id), field("received_date", &BatchUpdateInput::received_date),
     field("notes", &BatchUpdateInput::notes)}};

struct ItemBatches {
  std::int64_t itemId = 0;
};

constexpr const char* kMsgPositiveQuantity = "الكمية يجب أن تكون أكبر من صفر";
constexpr const char* kMsgNegativeQuantity = "الكمية يجب ألا تكون سالبة";
constexpr const char* kMsgBelowConsumed =
    "لا يمكن تقليل الكمية الأصلية إلى أقل من الكمية المصروفة بالفعل من هذه التشغيلة (";
constexpr const char* kMsgNegativeCost = "تكلفة الوحدة لا يمكن أن تكون سالبة";
constexpr const char* kMsgBatchUsed = "لا يمكن حذف تشغيلة تم الصرف منها بالفعل";
constexpr const char* kReceiptReason = "استلام وارد";

// A lot of an item that requires acceptance awaits its decision.
constexpr const char* kInsertBatch =
    "INSERT INTO batches (item_id, lot_number, expiry_date, quantity, initial_quantity, unit_cost, supplier_id, "
    "received_date, notes, created_by, status) VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6, ?7, ?8, ?9, "
    "COALESCE((SELECT CASE WHEN requires_acceptance THEN 'awaiting' END FROM items WHERE id = ?1), 'released'))";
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
  return db.prepare(kSelectBatchQuantities).bind_all(id).one([](const Statement& st) {
    return BatchQuantities{st.get_double(0), st.get_double(1)};
  });
}

std::int64_t read_batch_item(Connection& db, std::int64_t id) {
  return db.prepare(kSelectBatchItem).bind_all(id).scalar<std::int64_t>();
}

CommandResult receive_stock(Call& call, const Create<ReceiveStockInput>& in) {
  const double quantity = in.input.quantity;
  if (quantity <= 0) throw CommandError(kMsgPositiveQuantity);
  if (in.input.unit_cost < 0) throw CommandError(kMsgNegativeCost);
  const std::int64_t item_id = in.input.item_id;
  const std::optional<std::string> lot = in.input.lot_number;
  const std::string& received_date = in.input.received_date;
  const std::optional<std::string> notes = in.input.notes;
  const std::optional<std::string> created_by = call.actor_name();

  Connection& db = call.db();
  db.prepare(kInsertBatch)
      .bind(1, item_id)
      .bind(2, lot)
      .bind(3, in.input.expiry_date)
      .bind(4, quantity)
      .bind(5, in.input.unit_cost)
      .bind(6, in.input.supplier_id)
      .bind(7, received_date)
      .bind(8, notes)
      .bind(9, created_by)
      .exec();
  const std::int64_t batch_id = db.last_insert_rowid();
  db.prepare(kInsertReceipt)
      .bind(1, item_id)
      .bind(2, batch_id)
      .bind(3, quantity)
      .bind(4, kReceiptReason)
      .bind(5, lot.value_or("-"))
      .bind(6, received_date)
      .bind(7, notes)
      .bind(8, created_by)
      .exec();
  return RawJson{read_batch(db, batch_id)};
}

CommandResult list_item_batches(Call& call, const ItemBatches& in) {
  const std::int64_t item_id = in.itemId;
  Connection& db = call.db();
  return RawJson{list_batches_of_item(db, item_id)};
}

// Corrects a batch's receipt while keeping what was already issued from it.
CommandResult update_batch(Call& call, const Edit<BatchUpdateInput>& in) {
  call.require_admin();
  const std::int64_t id = in.id;
  const double new_quantity = in.input.quantity;
  if (new_quantity < 0) throw CommandError(kMsgNegativeQuantity);
  if (in.input.unit_cost < 0) throw CommandError(kMsgNegativeCost);
  const std::string& received_date = in.input.received_date;
  const std::optional<std::string> notes = in.input.notes;

  Connection& db = call.db();
  const BatchQuantities current = read_quantities(db, id);
  const double consumed = current.initial_quantity - current.quantity;
  if (new_quantity < consumed - kEpsilon) throw CommandError(kMsgBelowConsumed + fmt2(consumed) + ")");
  const double on_hand = std::max(new_quantity - consumed, 0.0);
  db.prepare(kUpdateBatch)
      .bind(1, in.input.lot_number)
      .bind(2, in.input.expiry_date)
      .bind(3, new_quantity)
      .bind(4, on_hand)
      .bind(5, in.input.unit_cost)
      .bind(6, in.input.supplier_id)
      .bind(7, received_date)
      .bind(8, notes)
      .bind(9, id)
      .exec();
  const int receipts =
      db.prepare(kUpdateReceipts).bind(1, new_quantity).bind(2, received_date).bind(3, notes).bind(4, id).exec();
  // A batch made by a stocktake has no receipt movement: the quantity now
  // declared as received gets one, or the lot would hold stock its log does
  // not explain.
  if (receipts == 0 && std::fabs(new_quantity - current.initial_quantity) >= kEpsilon) {
    const std::optional<std::string> lot = in.input.lot_number;
    db.prepare(kInsertReceipt)
        .bind(1, read_batch_item(db, id))
        .bind(2, id)
        .bind(3, new_quantity - current.initial_quantity)
        .bind(4, kReceiptReason)
        .bind(5, lot.value_or("-"))
        .bind(6, received_date)
        .bind(7, notes)
        .bind(8, call.actor_name())
        .exec();
  }
  return RawJson{read_batch(db, id)};
}

CommandResult delete_batch(Call& call, const ById& in) {
  call.require_admin();
  const std::int64_t id = in.id;
  Connection& db = call.db();
  const BatchQuantities current = read_quantities(db, id);
  if (std::fabs(current.initial_quantity - current.quantity) > kEpsilon) throw CommandError(kMsgBatchUsed);
  // Movements first: deleting the batch first would only null their batch_id.
  forget_batch_corrections(db, id);
  db.prepare(kDeleteBatchMovements).bind(1, id).exec();
  db.prepare(kDeleteBatch).bind(1, id).exec();
  return Json();
}

}  // namespace

void register_receiving(Registry& r) {
  using Receive = Create<ReceiveStockInput>;
  using EditBatch = Edit<BatchUpdateInput>;
  r.add({.name = "list_item_batches",
         .args = {field("itemId", &ItemBatches::itemId)},
         .db = DbAccess::Read,
         .run = handler(list_item_batches)});
  r.add({.name = "receive_stock",
         .args = {field("input", &Receive::input, kReceiveStockInput), arg_created_by()},
         .run = handler(receive_stock)});
  r.add({.name = "update_batch",
         .args = {field("id", &EditBatch::id), field("input", &EditBatch::input, kBatchUpdateInput), arg_actor_role()},
         .run = handler(update_batch),
         .audit = audit_record("update_batch", "batch", audit_id(&EditBatch::id), snapshot_batch)});
  r.add({.name = "delete_batch",
         .args = {arg_id(), arg_actor_role()},
         .run = handler(delete_batch),
         .audit = audit_record("delete_batch", "batch", audit_id(&ById::id), snapshot_batch_with_movements)});
}

}  // namespace qalvex
