#include <algorithm>
#include <cmath>

#include "app_state.h"
#include "bridge/registry.h"
#include "commands/commands.h"
#include "corrections.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "error.h"
#include "ledger.h"
#include "records.h"
#include "text.h"

namespace qalvex {

namespace {

const RecordDecl kMovementUpdateInput{"MovementUpdateInput",
                                      {{"quantity", Kind::Number},
                                       {"date", Kind::Text},
                                       {"reference", Kind::Text, true},
                                       {"notes", Kind::Text, true}}};

constexpr const char* kMsgEditReceipt = "لتعديل حركة وارد، عدّل بيانات التشغيلة نفسها من صفحة الصنف";
constexpr const char* kMsgNoBatch = "لا توجد تشغيلة مرتبطة بهذه الحركة";
constexpr const char* kMsgQuantityPositive = "الكمية يجب أن تكون أكبر من صفر";
constexpr const char* kMsgAvailablePrefix = "الكمية المتاحة بعد التراجع عن الحركة القديمة ";
constexpr const char* kMsgAvailableSuffix = " فقط";
constexpr const char* kMsgReceiptUsed = "لا يمكن حذف حركة وارد تم الصرف من تشغيلتها بالفعل";
constexpr const char* kMsgAdjustmentUsedPrefix = "لا يمكن حذف هذه التسوية: صُرف من الكمية التي أضافتها، والتشغيلة تحتوي الآن ";
constexpr const char* kMsgAdjustmentUsedSuffix = " فقط";

// The listing is assembled from these fixed pieces only; user values are bound
// as ?1 item, ?2 from, ?3 to, ?4 type and ?5 the row limit (-1: all).
constexpr const char* kListHead =
    "SELECT m.id, m.item_id, m.batch_id, m.type, m.quantity, m.reason, m.reference, m.date, m.notes, "
    "m.created_by, m.created_at, i.code, i.name, i.unit, b.lot_number "
    "FROM movements m JOIN items i ON i.id = m.item_id LEFT JOIN batches b ON b.id = m.batch_id";
constexpr const char* kListByItem = "m.item_id = ?1";
constexpr const char* kListFrom = "m.date >= ?2";
constexpr const char* kListTo = "m.date <= ?3";
constexpr const char* kListType = "m.type = ?4";
constexpr const char* kListTail = " ORDER BY m.date DESC, m.id DESC LIMIT ?5";

constexpr const char* kSelectMovementForChange = "SELECT batch_id, type, quantity FROM movements WHERE id = ?1";
constexpr const char* kSelectBatchQuantity = "SELECT quantity FROM batches WHERE id = ?1";
constexpr const char* kSelectBatchQuantities = "SELECT initial_quantity, quantity FROM batches WHERE id = ?1";
constexpr const char* kSetBatchQuantity = "UPDATE batches SET quantity = ?1 WHERE id = ?2";
constexpr const char* kGiveBackIssue = "UPDATE batches SET quantity = quantity - ?1 WHERE id = ?2";
constexpr const char* kUpdateMovement =
    "UPDATE movements SET quantity = ?1, date = ?2, reference = ?3, notes = ?4 WHERE id = ?5";
constexpr const char* kDeleteMovement = "DELETE FROM movements WHERE id = ?1";
constexpr const char* kDeleteBatchMovements = "DELETE FROM movements WHERE batch_id = ?1";
constexpr const char* kDeleteBatch = "DELETE FROM batches WHERE id = ?1";

// The listing statement for the filters in use; at most sixteen texts.
std::string list_sql(bool by_item, bool from, bool to, bool type) {
  std::string sql = kListHead;
  const char* joiner = " WHERE ";
  auto add = [&](bool on, const char* condition) {
    if (!on) return;
    sql += joiner;
    sql += condition;
    joiner = " AND ";
  };
  add(by_item, kListByItem);
  add(from, kListFrom);
  add(to, kListTo);
  add(type, kListType);
  sql += kListTail;
  return sql;
}

CommandResult list_movements(Call& call) {
  const auto item_id = call.args.opt_integer("itemId");
  const auto date_from = call.args.opt_text("dateFrom");
  const auto date_to = call.args.opt_text("dateTo");
  const auto type = call.args.opt_text("movementType");
  // Null keeps every row; a negative limit asks for no rows.
  const auto requested_limit = call.args.opt_integer("limit");
  const std::int64_t limit = requested_limit ? std::max<std::int64_t>(*requested_limit, 0) : -1;

  auto db = call.app.lock();
  auto st = db->prepare(list_sql(item_id.has_value(), date_from.has_value(), date_to.has_value(), type.has_value()));
  if (item_id) st.bind(1, *item_id);
  if (date_from) st.bind(2, *date_from);
  if (date_to) st.bind(3, *date_to);
  if (type) st.bind(4, *type);
  st.bind(5, limit);

  std::string out;
  JsonWriter w(out);
  auto text_or_null = [&](int col) { st.is_null(col) ? w.null() : w.string(st.get_text_view(col)); };
  w.begin_array();
  while (st.step()) {
    w.element();
    w.begin_object();
    w.key("id");
    w.integer(st.get_int(0));
    w.key("item_id");
    w.integer(st.get_int(1));
    w.key("batch_id");
    st.is_null(2) ? w.null() : w.integer(st.get_int(2));
    w.key("type");
    w.string(st.get_text_view(3));
    w.key("quantity");
    w.number(st.get_double(4));
    w.key("reason");
    text_or_null(5);
    w.key("reference");
    text_or_null(6);
    w.key("date");
    w.string(st.get_text_view(7));
    w.key("notes");
    text_or_null(8);
    w.key("created_by");
    text_or_null(9);
    w.key("created_at");
    w.string(st.get_text_view(10));
    w.key("item_code");
    w.string(st.get_text_view(11));
    w.key("item_name");
    w.string(st.get_text_view(12));
    w.key("item_unit");
    w.string(st.get_text_view(13));
    w.key("lot_number");
    text_or_null(14);
    w.end_object();
  }
  w.end_array();
  return RawJson{std::move(out)};
}

struct StoredMovement {
  std::optional<std::int64_t> batch_id;
  std::string type;
  double quantity;
};

StoredMovement read_for_change(Connection& db, std::int64_t id) {
  auto st = db.prepare(kSelectMovementForChange);
  st.bind(1, id);
  if (!st.step()) throw CommandError(kNoRows);
  return {st.get_opt_int(0), st.get_text(1), st.get_double(2)};
}

CommandResult update_movement(Call& call) {
  call.require_admin();
  const std::int64_t id = call.args.integer("id");
  const Record& input = call.args.record("input");
  const double requested = input.number("quantity");

  auto db = call.app.lock();
  Transaction tx(*db);
  const StoredMovement old = read_for_change(*db, id);
  if (old.type == "in") throw CommandError(kMsgEditReceipt);
  if (!old.batch_id) throw CommandError(kMsgNoBatch);

  auto current_st = db->prepare(kSelectBatchQuantity);
  current_st.bind(1, *old.batch_id);
  if (!current_st.step()) throw CommandError(kNoRows);
  const double current = current_st.get_double(0);

  double batch_quantity;
  double stored;
  if (old.type == "out") {
    if (requested <= 0) throw CommandError(kMsgQuantityPositive);
    // The old issue is stored negative: giving it back raises the batch.
    const double available = current - old.quantity;
    if (requested > available + kEpsilon) {
      throw CommandError(kMsgAvailablePrefix + shortest_decimal(available) + kMsgAvailableSuffix);
    }
    batch_quantity = available - requested;
    stored = -requested;
  } else {
    // The lot cannot fall below zero: when the new amount would take it there,
    // the movement records the change that was actually made.
    const double without = current - old.quantity;
    if (without + requested < 0) {
      batch_quantity = 0;
      stored = -without;
    } else {
      batch_quantity = without + requested;
      stored = requested;
    }
  }
  db->prepare(kSetBatchQuantity).bind(1, batch_quantity).bind(2, *old.batch_id).exec();
  db->prepare(kUpdateMovement)
      .bind(1, stored)
      .bind(2, input.text("date"))
      .bind(3, input.opt_text("reference"))
      .bind(4, input.opt_text("notes"))
      .bind(5, id)
      .exec();
  follow_correction(*db, id, stored);
  tx.commit();
  return read_movement(*db, id);
}

CommandResult delete_movement(Call& call) {
  call.require_admin();
  const std::int64_t id = call.args.integer("id");

  auto db = call.app.lock();
  Transaction tx(*db);
  const StoredMovement m = read_for_change(*db, id);
  if (m.type == "out") {
    if (!m.batch_id) throw CommandError(kMsgNoBatch);
    db->prepare(kGiveBackIssue).bind(1, m.quantity).bind(2, *m.batch_id).exec();
    db->prepare(kDeleteMovement).bind(1, id).exec();
  } else if (m.type == "in") {
    if (!m.batch_id) throw CommandError(kMsgNoBatch);
    auto batch = db->prepare(kSelectBatchQuantities);
    batch.bind(1, *m.batch_id);
    if (!batch.step()) throw CommandError(kNoRows);
    if (std::abs(batch.get_double(0) - batch.get_double(1)) > kEpsilon) throw CommandError(kMsgReceiptUsed);
    // The receipt goes with its whole batch: its movements first, or they
    // would stay behind with a null batch.
    forget_batch_corrections(*db, *m.batch_id);
    db->prepare(kDeleteBatchMovements).bind(1, *m.batch_id).exec();
    db->prepare(kDeleteBatch).bind(1, *m.batch_id).exec();
  } else {
    if (m.batch_id) {
      // Removing an addition that was since issued would leave the lot holding
      // stock its log no longer explains: refuse rather than clip at zero.
      auto batch = db->prepare(kSelectBatchQuantity);
      batch.bind(1, *m.batch_id);
      if (!batch.step()) throw CommandError(kNoRows);
      const double current = batch.get_double(0);
      const double after = current - m.quantity;
      if (after < -kEpsilon) throw CommandError(kMsgAdjustmentUsedPrefix + fmt2(current) + kMsgAdjustmentUsedSuffix);
      db->prepare(kSetBatchQuantity).bind(1, after).bind(2, *m.batch_id).exec();
    }
    forget_correction(*db, id);
    db->prepare(kDeleteMovement).bind(1, id).exec();
  }
  tx.commit();
  return Json();
}

}  // namespace

void register_movements(Registry& r) {
  r.add({"list_movements",
         {arg_opt_int("itemId"), arg_opt_text("dateFrom"), arg_opt_text("dateTo"), arg_opt_text("movementType"),
          arg_opt_int("limit")},
         Access::Session, true, list_movements, true});
  r.add({"update_movement", {arg_int("id"), arg_record("input", kMovementUpdateInput), arg_actor_role()},
         Access::Session, true, update_movement});
  r.add({"delete_movement", {arg_int("id"), arg_actor_role()}, Access::Session, true, delete_movement});
}

}  // namespace qalvex
