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
#include "stock/receipt_rules.h"
#include "stock/batch.h"
#include "stock/purchase_orders.h"
#include "text.h"

namespace qalvex {

namespace {

// A receipt as the receiving form sends it: the ledger's lot and, when it is
// delivered against a purchase order, the order's line.
struct ReceiveStockInput : Receipt {
  std::optional<std::int64_t> order_line_id;   // the purchase order line delivered
  std::optional<bool> over_receipt_confirmed;  // more than the line awaits, as the user confirmed
};

// Both records decode into a Receipt (the receiving form's into one with its
// order line): the batch edit leaves out the item.
template <class T>
std::vector<FieldDecl> receipt_fields(bool with_item) {
  using Text = std::optional<std::string>;
  std::vector<FieldDecl> f{field<T, Text>("lot_number", &T::lot_number),
                           date_field<T, Text>("expiry_date", &T::expiry_date),
                           field<T, double>("quantity", &T::quantity), field<T, double>("unit_cost", &T::unit_cost),
                           field<T, std::optional<std::int64_t>>("supplier_id", &T::supplier_id),
                           date_field<T, std::string>("received_date", &T::received_date),
                           field<T, Text>("notes", &T::notes)};
  if (with_item) f.insert(f.begin(), field<T, std::int64_t>("item_id", &T::item_id));
  return f;
}
std::vector<FieldDecl> receive_fields() {
  std::vector<FieldDecl> f = receipt_fields<ReceiveStockInput>(true);
  f.push_back(field("order_line_id", &ReceiveStockInput::order_line_id));
  f.push_back(field("over_receipt_confirmed", &ReceiveStockInput::over_receipt_confirmed));
  return f;
}
const RecordDecl kReceiveStockInput{"ReceiveStockInput", receive_fields()};
const RecordDecl kBatchUpdateInput{"BatchUpdateInput", receipt_fields<Receipt>(false)};

struct ItemBatches {
  std::int64_t itemId = 0;
};

constexpr const char* kMsgBatchUsed = "لا يمكن حذف تشغيلة تم الصرف منها بالفعل";
constexpr const char* kMsgReceiptAfterMovements = "تاريخ الاستلام لا يمكن أن يأتي بعد حركة صرف أو تسوية لهذه التشغيلة (";

// The date of the lot's first movement after its receipt, if any.
constexpr const char* kSelectFirstLaterMovement =
    "SELECT MIN(date) FROM movements WHERE batch_id = ?1 AND type <> 'in'";

CommandResult receive_stock(Call& call, const Create<ReceiveStockInput>& in) {
  Receipt r = in.input;
  check_receipt(r.quantity, r.unit_cost);
  if (r.received_date > call.app.clock().today_text()) throw CommandError(kMsgReceiptAfterToday);
  r.created_by = call.actor_name();
  Connection& db = call.db();
  const std::optional<std::int64_t> line = in.input.order_line_id;
  if (line) {
    const std::int64_t ordered_from = check_order_line_receipt(
        db, {.line_id = *line,
             .item_id = r.item_id,
             .quantity = r.quantity,
             .over_receipt_confirmed = in.input.over_receipt_confirmed.value_or(false)});
    if (!r.supplier_id) r.supplier_id = ordered_from;
  }
  const std::int64_t batch_id = post_receipt(db, r);
  if (line) record_order_line_receipt(db, *line, batch_id, r.received_date);
  return RawJson{read_batch(db, batch_id)};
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
