// Receiving stock as batches, and maintaining a batch after the fact.
#include <string>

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
#include "stock/receipt_rules.h"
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

constexpr const char* kMsgBatchUsed = "لا يمكن حذف تشغيلة تم الصرف منها بالفعل";

CommandResult receive_stock(Call& call, const Create<ReceiveStockInput>& in) {
  const ReceiveStockInput& r = in.input;
  check_receipt(r.quantity, r.unit_cost);
  Connection& db = call.db();
  const std::int64_t batch_id = post_receipt(db, {.item_id = r.item_id,
                                                  .lot_number = r.lot_number,
                                                  .expiry_date = r.expiry_date,
                                                  .quantity = r.quantity,
                                                  .unit_cost = r.unit_cost,
                                                  .supplier_id = r.supplier_id,
                                                  .received_date = r.received_date,
                                                  .notes = r.notes,
                                                  .created_by = call.actor_name()});
  return RawJson{read_batch(db, batch_id)};
}

CommandResult list_item_batches(Call& call, const ItemBatches& in) {
  const std::int64_t item_id = in.itemId;
  Connection& db = call.db();
  return RawJson{list_batches_of_item(db, item_id)};
}

// Corrects a batch's receipt while keeping what was already issued from it.
CommandResult update_batch(Call& call, const Edit<BatchUpdateInput>& in) {
  const BatchUpdateInput& b = in.input;
  if (b.quantity < 0) throw CommandError(kMsgNegativeReceived);
  if (b.unit_cost < 0) throw CommandError(kMsgNegativeCost);
  Connection& db = call.db();
  correct_receipt(db, in.id, {.lot_number = b.lot_number,
                              .expiry_date = b.expiry_date,
                              .quantity = b.quantity,
                              .unit_cost = b.unit_cost,
                              .supplier_id = b.supplier_id,
                              .received_date = b.received_date,
                              .notes = b.notes,
                              .created_by = call.actor_name()});
  return RawJson{read_batch(db, in.id)};
}

CommandResult delete_batch(Call& call, const ById& in) {
  remove_unused_lot(call.db(), in.id, kMsgBatchUsed);
  return Json();
}

}  // namespace

void register_receiving(Registry& r) {
  using Receive = Create<ReceiveStockInput>;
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
