// Receiving stock as batches, and maintaining a batch after the fact.
#include <string>
#include <vector>

#include "app_state.h"
#include "people/audit.h"
#include "bridge/registry.h"
#include "commands.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "error.h"
#include "quantity.h"
#include "catalog/item.h"
#include "stock/ledger.h"
#include "stock/batch.h"
#include "text.h"

namespace qalvex {

namespace {

// Both records decode into the ledger's Receipt: the batch edit leaves out the item.
std::vector<FieldDecl> receipt_fields(bool with_item) {
  std::vector<FieldDecl> f{field("lot_number", &Receipt::lot_number), date_field("expiry_date", &Receipt::expiry_date),
                           field("quantity", &Receipt::quantity), field("unit_cost", &Receipt::unit_cost),
                           field("supplier_id", &Receipt::supplier_id),
                           date_field("received_date", &Receipt::received_date), field("notes", &Receipt::notes)};
  if (with_item) f.insert(f.begin(), field("item_id", &Receipt::item_id));
  return f;
}
const RecordDecl kReceiveStockInput{"ReceiveStockInput", receipt_fields(true)};
const RecordDecl kBatchUpdateInput{"BatchUpdateInput", receipt_fields(false)};

struct ItemBatches {
  std::int64_t itemId = 0;
};

constexpr const char* kMsgNegativeCost = "تكلفة الوحدة لا يمكن أن تكون سالبة";
constexpr const char* kMsgBatchUsed = "لا يمكن حذف تشغيلة تم الصرف منها بالفعل";
constexpr const char* kMsgReceiptAfterMovements = "تاريخ الاستلام لا يمكن أن يأتي بعد حركة صرف أو تسوية لهذه التشغيلة (";

// The date of the lot's first movement after its receipt, if any.
constexpr const char* kSelectFirstLaterMovement =
    "SELECT MIN(date) FROM movements WHERE batch_id = ?1 AND type <> 'in'";

CommandResult receive_stock(Call& call, const Create<Receipt>& in) {
  Receipt r = in.input;
  if (r.quantity <= 0) throw CommandError(kMsgPositiveQuantity);
  if (r.unit_cost < 0) throw CommandError(kMsgNegativeCost);
  if (r.received_date > call.app.clock().today_text()) throw CommandError(kMsgReceiptAfterToday);
  r.created_by = call.actor_name();
  Connection& db = call.db();
  return RawJson{read_batch(db, post_receipt(db, r))};
}

CommandResult list_item_batches(Call& call, const ItemBatches& in) {
  const std::int64_t item_id = in.itemId;
  Connection& db = call.db();
  return RawJson{list_batches_of_item(db, item_id)};
}

// Corrects a batch's receipt while keeping what was already issued from it.
CommandResult update_batch(Call& call, const Edit<Receipt>& in) {
  Receipt b = in.input;
  if (b.quantity < 0) throw CommandError(kMsgNegativeReceived);
  if (b.received_date > call.app.clock().today_text()) throw CommandError(kMsgReceiptAfterToday);
  if (b.unit_cost < 0) throw CommandError(kMsgNegativeCost);
  Connection& db = call.db();
  // Nothing leaves a lot before it arrives.
  {
    auto first = db.prepare(kSelectFirstLaterMovement);
    first.bind(1, in.id);
    if (first.step() && !first.is_null(0) && first.get_text_view(0) < b.received_date) {
      throw CommandError(kMsgReceiptAfterMovements + first.get_text(0) + ")");
    }
  }
  b.created_by = call.actor_name();
  correct_receipt(db, in.id, b);
  return RawJson{read_batch(db, in.id)};
}

CommandResult delete_batch(Call& call, const ById& in) {
  remove_unused_lot(call.db(), in.id, kMsgBatchUsed);
  return Json();
}

}  // namespace

void register_receiving(Registry& r) {
  using Receive = Create<Receipt>;
  r.add({.name = "list_item_batches",
         .args = {field("itemId", &ItemBatches::itemId)},
         .db = DbAccess::Read,
         .run = handler(list_item_batches)});
  r.add({.name = "receive_stock",
         .args = {field("input", &Receive::input, kReceiveStockInput), arg_created_by()},
         .run = handler(receive_stock)});
  r.add(audited_edit("update_batch", update_batch, kBatchUpdateInput, "batch", snapshot_batch));
  r.add(audited_by_id("delete_batch", delete_batch, "batch", snapshot_batch_with_movements));
}

}  // namespace qalvex
