#include <algorithm>
#include <cmath>

#include "app_state.h"
#include "people/audit.h"
#include "bridge/registry.h"
#include "commands.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "error.h"
#include "stock/movement_log.h"
#include "stock/figures.h"
#include "json_writer.h"
#include "listing.h"
#include "quantity.h"
#include "catalog/destinations.h"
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
  // Left out, each stays as it is; null clears it.
  std::optional<std::optional<std::int64_t>> section_id;
  std::optional<std::optional<std::int64_t>> analyser_id;
  std::optional<std::optional<std::int64_t>> reason_id;
};
const RecordDecl kMovementUpdateInput{
    "MovementUpdateInput",
    {field("quantity", &MovementUpdateInput::quantity), date_field("date", &MovementUpdateInput::date),
     field("reference", &MovementUpdateInput::reference), field("notes", &MovementUpdateInput::notes),
     field("section_id", &MovementUpdateInput::section_id), field("analyser_id", &MovementUpdateInput::analyser_id),
     field("reason_id", &MovementUpdateInput::reason_id)}};

// ?1 movement: where its stock went or why it left, as stored.
constexpr const char* kSelectMovementTags = "SELECT section_id, analyser_id FROM movements WHERE id = ?1";

struct MovementQuery {
  MovementLogFilter filter;
  std::optional<std::int64_t> limit;
};

// A place in the listing's order, for reads that continue from a row.
const RecordDecl kMovementKey = listing_key_record("MovementKey", "date");

using MovementWindowQuery = ListingWindowQuery<MovementLogFilter>;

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
std::string window_rows_sql(const std::string& pick) {
  return std::string("SELECT ") + kMovementColumns + kMovementLogJoined + " WHERE m.id IN (" + pick + ")" +
         movement_log_listing().order("m");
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
  w.opt_integer_field("section_id", st.get_opt_int(c + 4));
  w.opt_text_field("section_name", st.get_opt_text(c + 5));
  w.opt_integer_field("analyser_id", st.get_opt_int(c + 6));
  w.opt_text_field("analyser_name", st.get_opt_text(c + 7));
  w.opt_integer_field("reason_id", st.get_opt_int(c + 8));
  w.opt_text_field("reason_name", st.get_opt_text(c + 9));
  w.end_object();
}

// The rows matching the filters from `offset` (or after / before a key), at
// most `limit`, with the count of every matching row; all read in the call's snapshot.
CommandResult list_movements_window(Call& call, const MovementWindowQuery& in) {
  const WindowAsk ask = in.ask();
  return RawJson{listing_window_answer<MovementLogFilter>(call.db(), movement_log_listing(), in.filter, ask, "w",
                                                          window_rows_sql, nullptr, write_listed_movement)};
}

CommandResult list_movements(Call& call, const MovementQuery& in) {
  // Null keeps every row; a negative limit asks for no rows.
  const std::int64_t limit = in.limit ? std::max<std::int64_t>(*in.limit, 0) : -1;
  auto st = prepare_movement_log(call.db(), in.filter, limit);

  std::string out;
  JsonWriter w(out);
  write_rows(w, st, [&](Statement& row) { write_listed_movement(w, row); });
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
  // An issue goes to a section and analyser, a lowering correction leaves for a reason.
  MovementCorrection::Tags tags;
  if (old.type == "out") {
    tags.section_id = in.input.section_id;
    tags.analyser_id = in.input.analyser_id;
    if (tags.section_id || tags.analyser_id) {
      const auto [section, analyser] = db.prepare(kSelectMovementTags).bind_all(id).one([](const Statement& st) {
        return std::pair{st.get_opt_int(0), st.get_opt_int(1)};
      });
      check_issue_destination(db, tags.section_id.value_or(section), tags.analyser_id.value_or(analyser));
    }
  } else if (in.input.reason_id) {
    tags.out_reason_id = stored < 0 ? *in.input.reason_id : std::nullopt;
    if (*tags.out_reason_id) check_stock_out_reason(db, **tags.out_reason_id);
  }
  correct_movement(db, id, *old.batch_id, old.quantity,
                   {.quantity = stored,
                    .date = in.input.date,
                    .reference = in.input.reference,
                    .notes = in.input.notes,
                    .tags = tags});
  return RawJson{read_movement(db, id)};
}

CommandResult delete_movement(Call& call, const ById& in) {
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
  const auto& log = movement_log_listing();
  r.add({.name = "list_movements",
         .args = args_then(log.args(&MovementQuery::filter), {field("limit", &MovementQuery::limit)}),
         .db = DbAccess::Read,
         .run = handler(list_movements)});
  r.add({.name = "list_movements_window",
         .args = window_args(log, kMovementKey),
         .db = DbAccess::Read,
         .run = handler(list_movements_window)});
  r.add(audited_edit("update_movement", update_movement, kMovementUpdateInput, "movement", snapshot_movement));
  r.add(audited_by_id("delete_movement", delete_movement, "movement", snapshot_movement_with_lot));
}

}  // namespace qalvex
