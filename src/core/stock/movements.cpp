#include <algorithm>
#include <cmath>

#include "app_state.h"
#include "people/audit.h"
#include "bridge/registry.h"
#include "commands.h"
#include "db/conditions.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "error.h"
#include "stock/movement_log.h"
#include "stock/figures.h"
#include "json_writer.h"
#include "quantity.h"
#include "stock/ledger.h"
#include "stock/movement.h"
#include "text.h"
#include "window.h"

namespace qalvex {

namespace {

struct MovementUpdateInput {
  double quantity = 0;
  std::string date;
  std::optional<std::string> reference;
  std::optional<std::string> notes;
};
const RecordDecl kMovementUpdateInput{
    "MovementUpdateInput",
    {field("quantity", &MovementUpdateInput::quantity), date_field("date", &MovementUpdateInput::date),
     field("reference", &MovementUpdateInput::reference), field("notes", &MovementUpdateInput::notes)}};

struct MovementQuery {
  std::optional<std::int64_t> itemId;
  std::optional<std::string> dateFrom;
  std::optional<std::string> dateTo;
  std::optional<std::string> movementType;
  std::optional<std::int64_t> limit;
};

// A place in the listing's order, for reads that continue from a row.
struct MovementKey {
  std::string date;
  std::int64_t id = 0;
};
const RecordDecl kMovementKey{"MovementKey", {field("date", &MovementKey::date), field("id", &MovementKey::id)}};

struct MovementWindowQuery {
  std::optional<std::int64_t> itemId;
  std::optional<std::string> dateFrom;
  std::optional<std::string> dateTo;
  std::optional<std::string> movementType;
  std::optional<std::int64_t> offset;
  std::int64_t limit = 0;
  std::optional<MovementKey> afterKey;
  std::optional<MovementKey> beforeKey;
};

constexpr const char* kMsgEditReceipt = "لتعديل حركة وارد، عدّل بيانات التشغيلة نفسها من صفحة الصنف";
constexpr const char* kMsgNoBatch = "لا توجد تشغيلة مرتبطة بهذه الحركة";
constexpr const char* kMsgAvailablePrefix = "الكمية المتاحة بعد التراجع عن الحركة القديمة ";
constexpr const char* kMsgAvailableSuffix = " فقط";
constexpr const char* kMsgReceiptUsed = "لا يمكن حذف حركة وارد تم الصرف من تشغيلتها بالفعل";
constexpr const char* kMsgAdjustmentUsedPrefix = "لا يمكن حذف هذه التسوية: صُرف من الكمية التي أضافتها، والتشغيلة تحتوي الآن ";
constexpr const char* kMsgAdjustmentUsedSuffix = " فقط";

constexpr const char* kSelectMovementForChange = "SELECT batch_id, type, quantity FROM movements WHERE id = ?1";
constexpr const char* kSelectBatchQuantity = "SELECT quantity FROM batches WHERE id = ?1";

// Windows pick their rows' ids from one index (idx_movements_date, or
// idx_movements_type_date / idx_movements_item_date under those filters),
// skipping rows there without reading them, then read the picked rows whole.
// The same filters over `w` as ?1..?4; ?5 the row count, ?6 the rows skipped;
// ?7, ?8 the key read after and ?9, ?10 the key read before.
constexpr const char* kWindowByItem = "w.item_id = ?1";
constexpr const char* kWindowFrom = "w.date >= ?2";
constexpr const char* kWindowTo = "w.date <= ?3";
constexpr const char* kWindowType = "w.type = ?4";
constexpr const char* kWindowAfter = "(w.date, w.id) < (?7, ?8)";
constexpr const char* kWindowBefore = "(w.date, w.id) > (?9, ?10)";
constexpr const char* kWindowPickDown = " ORDER BY w.date DESC, w.id DESC LIMIT ?5 OFFSET ?6";
constexpr const char* kWindowPickUp = " ORDER BY w.date ASC, w.id ASC LIMIT ?5 OFFSET ?6";

struct MovementFilters {
  bool by_item = false, from = false, to = false, type = false;
};

MovementFilters filters_of(const std::optional<std::int64_t>& item_id, const std::optional<std::string>& from,
                           const std::optional<std::string>& to, const std::optional<std::string>& type) {
  return MovementFilters{item_id.has_value(), from.has_value(), to.has_value(), type.has_value()};
}

// The rows of one window, always in the listing's order; `upward` picks them
// going from the listing's end toward its start.
std::string window_rows_sql(const MovementFilters& f, bool after, bool before, bool upward) {
  std::string pick = "SELECT w.id FROM movements w";
  pick += where_all({{f.by_item, kWindowByItem},
                     {f.from, kWindowFrom},
                     {f.to, kWindowTo},
                     {f.type, kWindowType},
                     {after, kWindowAfter},
                     {before, kWindowBefore}});
  pick += upward ? kWindowPickUp : kWindowPickDown;
  return std::string("SELECT ") + kMovementColumns + kMovementLogJoined + " WHERE m.id IN (" + pick +
         ") ORDER BY m.date DESC, m.id DESC";
}

// One row of the listing: the movement, then its item's code, name and unit and its lot number.
void write_listed_movement(JsonWriter& w, const Statement& st) {
  constexpr int c = kMovementColumnCount;
  w.begin_object();
  write_movement_members(w, read_movement_row(st));
  w.text_field("item_code", st.get_text_view(c));
  w.text_field("item_name", st.get_text_view(c + 1));
  w.text_field("item_unit", st.get_text_view(c + 2));
  w.key("lot_number");
  st.is_null(c + 3) ? w.null() : w.string(st.get_text_view(c + 3));
  w.end_object();
}

void bind_filters(Statement& st, const std::optional<std::int64_t>& item_id, const std::optional<std::string>& from,
                  const std::optional<std::string>& to, const std::optional<std::string>& type) {
  if (item_id) st.bind(1, *item_id);
  if (from) st.bind(2, *from);
  if (to) st.bind(3, *to);
  if (type) st.bind(4, *type);
}

// The rows matching the filters from `offset` (or after / before a key), at
// most `limit`, with the count of every matching row; all read in the call's snapshot.
CommandResult list_movements_window(Call& call, const MovementWindowQuery& in) {
  const WindowRange range = checked_window(in.offset, in.limit);
  const MovementFilters f = filters_of(in.itemId, in.dateFrom, in.dateTo, in.movementType);
  Connection& db = call.db();

  const std::int64_t total =
      count_movement_log(db, MovementLogFilter{in.itemId, in.dateFrom, in.dateTo, in.movementType});

  const bool after = in.afterKey.has_value();
  const bool before = in.beforeKey.has_value();
  WindowRead read;
  std::optional<std::int64_t> position;
  if (after || before) {
    // From a key: `offset` counts from it, toward the listing's end after a
    // key and toward its start before one (when only that key is given).
    read = WindowRead{!after, range.offset, range.limit};
  } else {
    read = plan_window(total, range);
    position = range.offset;
  }

  std::string out;
  JsonWriter w(out);
  open_window_answer(w, total, position);
  if (read.take > 0) {
    auto st = db.prepare(window_rows_sql(f, after, before, read.reversed));
    bind_filters(st, in.itemId, in.dateFrom, in.dateTo, in.movementType);
    st.bind(5, read.take).bind(6, read.skip);
    if (after) st.bind(7, in.afterKey->date).bind(8, in.afterKey->id);
    if (before) st.bind(9, in.beforeKey->date).bind(10, in.beforeKey->id);
    while (st.step()) {
      w.element();
      write_listed_movement(w, st);
    }
  }
  close_window_answer(w);
  return RawJson{std::move(out)};
}

CommandResult list_movements(Call& call, const MovementQuery& in) {
  const auto item_id = in.itemId;
  const auto date_from = in.dateFrom;
  const auto date_to = in.dateTo;
  const auto type = in.movementType;
  // Null keeps every row; a negative limit asks for no rows.
  const auto requested_limit = in.limit;
  const std::int64_t limit = requested_limit ? std::max<std::int64_t>(*requested_limit, 0) : -1;

  Connection& db = call.db();
  auto st = prepare_movement_log(db, MovementLogFilter{item_id, date_from, date_to, type}, limit);

  std::string out;
  JsonWriter w(out);
  w.begin_array();
  while (st.step()) {
    w.element();
    write_listed_movement(w, st);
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
  return db.prepare(kSelectMovementForChange).bind_all(id).one([](const Statement& st) {
    return StoredMovement{st.get_opt_int(0), st.get_text(1), st.get_double(2)};
  });
}

CommandResult update_movement(Call& call, const Edit<MovementUpdateInput>& in) {
  call.require_admin();
  const std::int64_t id = in.id;
  const double requested = in.input.quantity;

  Connection& db = call.db();
  const StoredMovement old = read_for_change(db, id);
  if (old.type == "in") throw CommandError(kMsgEditReceipt);
  if (!old.batch_id) throw CommandError(kMsgNoBatch);

  const IssuableLot lot = read_issuable_lot(db, *old.batch_id);
  const double current = lot.quantity;
  const std::string today = call.app.clock().today_text();
  const std::string& date = in.input.date;

  // The movement's new stored amount; its lot changes by the difference.
  double stored;
  if (old.type == "out") {
    if (requested <= 0) throw CommandError(kMsgPositiveQuantity);
    check_issue_date(date, today, lot.received_date);
    // More taken from the lot is an issue from it chosen by hand, on today's terms.
    if (requested > -old.quantity) check_issuable(lot, today, /*expired_allowed=*/false);
    // The old issue is stored negative: giving it back raises the batch.
    const double available = current - old.quantity;
    if (requested > available + kEpsilon) {
      throw CommandError(kMsgAvailablePrefix + shortest_decimal(available) + kMsgAvailableSuffix);
    }
    // Within the tolerance beyond what is available is all of it.
    stored = -std::min(requested, available);
  } else {
    if (date > today) throw CommandError(kMsgAdjustmentAfterToday);
    if (date < lot.received_date) throw CommandError(kMsgAdjustmentBeforeReceipt);
    // The lot cannot fall below zero: when the new amount would take it there,
    // the movement records the change that was actually made.
    const double without = current - old.quantity;
    stored = without + requested < 0 ? -without : requested;
  }
  correct_movement(db, id, *old.batch_id, old.quantity,
                   {.quantity = stored,
                    .date = in.input.date,
                    .reference = in.input.reference,
                    .notes = in.input.notes});
  return RawJson{read_movement(db, id)};
}

CommandResult delete_movement(Call& call, const ById& in) {
  call.require_admin();
  const std::int64_t id = in.id;

  Connection& db = call.db();
  const StoredMovement m = read_for_change(db, id);
  if (m.type == "in") {
    if (!m.batch_id) throw CommandError(kMsgNoBatch);
    // The receipt goes with its whole lot.
    remove_unused_lot(db, *m.batch_id, kMsgReceiptUsed);
    return Json();
  }
  if (m.type == "out") {
    if (!m.batch_id) throw CommandError(kMsgNoBatch);
  } else if (m.batch_id) {
    // Removing an addition that was since issued would leave the lot holding
    // stock its log no longer explains: refuse rather than clip at zero.
    const double current = db.prepare(kSelectBatchQuantity).bind_all(*m.batch_id).scalar<double>();
    if (current - m.quantity < -kResolution) {
      throw CommandError(kMsgAdjustmentUsedPrefix + fmt2(current) + kMsgAdjustmentUsedSuffix);
    }
  }
  remove_movement(db, id, m.batch_id, m.quantity);
  return Json();
}

}  // namespace

void register_movements(Registry& r) {
  using EditMovement = Edit<MovementUpdateInput>;
  r.add({.name = "list_movements",
         .args = {field("itemId", &MovementQuery::itemId), field("dateFrom", &MovementQuery::dateFrom),
                  field("dateTo", &MovementQuery::dateTo), field("movementType", &MovementQuery::movementType),
                  field("limit", &MovementQuery::limit)},
         .db = DbAccess::Read,
         .run = handler(list_movements)});
  r.add({.name = "list_movements_window",
         .args = {field("itemId", &MovementWindowQuery::itemId), field("dateFrom", &MovementWindowQuery::dateFrom),
                  field("dateTo", &MovementWindowQuery::dateTo),
                  field("movementType", &MovementWindowQuery::movementType),
                  field("offset", &MovementWindowQuery::offset), field("limit", &MovementWindowQuery::limit),
                  field("afterKey", &MovementWindowQuery::afterKey, kMovementKey),
                  field("beforeKey", &MovementWindowQuery::beforeKey, kMovementKey)},
         .db = DbAccess::Read,
         .run = handler(list_movements_window)});
  r.add({.name = "update_movement",
         .args = {field("id", &EditMovement::id), field("input", &EditMovement::input, kMovementUpdateInput),
                  arg_actor_role()},
         .run = handler(update_movement),
         .audit = audit_record("update_movement", "movement", audit_id(&EditMovement::id), snapshot_movement)});
  r.add({.name = "delete_movement",
         .args = {arg_id(), arg_actor_role()},
         .run = handler(delete_movement),
         .audit = audit_record("delete_movement", "movement", audit_id(&ById::id), snapshot_movement)});
}

}  // namespace qalvex
