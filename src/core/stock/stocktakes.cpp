#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "app_state.h"
#include "people/audit.h"
#include "bridge/registry.h"
#include "commands.h"
#include "stock/ledger.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "error.h"
#include "quantity.h"
#include "stock/batch.h"
#include "catalog/item.h"
#include "json_writer.h"
#include "stock/movement.h"
#include "text.h"

namespace qalvex {

namespace {

struct StocktakeLineUpdate {
  std::int64_t line_id = 0;
  std::optional<double> counted_qty;
  std::optional<std::string> notes;
};
const RecordDecl kStocktakeLineUpdate{
    "StocktakeLineUpdate",
    {field("line_id", &StocktakeLineUpdate::line_id), field("counted_qty", &StocktakeLineUpdate::counted_qty),
     field("notes", &StocktakeLineUpdate::notes)}};

struct NewStocktake {
  std::string date;
  std::optional<std::string> notes;
};

constexpr const char* kMsgAlreadyApplied = "تم تطبيق هذا الجرد بالفعل";
constexpr const char* kMsgDeleteApplied = "لا يمكن حذف جرد تم تطبيقه بالفعل";
constexpr const char* kMsgNoLine = "بند الجرد المطلوب غير موجود";
constexpr const char* kMsgCountApplied = "لا يمكن تعديل العد في جرد تم تطبيقه بالفعل";
constexpr const char* kStatusApplied = "applied";
constexpr const char* kCountLot = "تسوية جرد";
constexpr const char* kCountBatchNotes = "تشغيلة أُنشئت تلقائيًا من الجرد";
constexpr const char* kCountReason = "تسوية جرد";

constexpr const char* kListHeaders =
    "SELECT id, date, status, notes, created_by, created_at FROM stocktakes ORDER BY created_at DESC, id DESC";
constexpr const char* kSelectHeader =
    "SELECT id, date, status, notes, created_by, created_at FROM stocktakes WHERE id = ?1";
constexpr const char* kSelectLines =
    "SELECT l.id, l.stocktake_id, l.item_id, i.code, i.name, i.unit, l.system_qty, l.counted_qty, l.notes "
    "FROM stocktake_lines l JOIN items i ON i.id = l.item_id WHERE l.stocktake_id = ?1 ORDER BY i.name ASC, l.id ASC";
constexpr const char* kInsertHeader = "INSERT INTO stocktakes (date, notes, created_by) VALUES (?1, ?2, ?3)";
// The snapshot: one line per active item, in name order, holding the item's total.
constexpr const char* kInsertSnapshot =
    "INSERT INTO stocktake_lines (stocktake_id, item_id, system_qty, counted_qty, notes) "
    "SELECT ?1, i.id, COALESCE(t.total, 0), NULL, NULL "
    "FROM items i LEFT JOIN (SELECT item_id, SUM(quantity) AS total FROM batches GROUP BY item_id) t "
    "ON t.item_id = i.id WHERE i.is_active = 1 ORDER BY i.name ASC, i.id ASC";
constexpr const char* kUpdateLine = "UPDATE stocktake_lines SET counted_qty = ?1, notes = ?2 WHERE id = ?3";
constexpr const char* kSelectLineStatus =
    "SELECT s.status FROM stocktake_lines l JOIN stocktakes s ON s.id = l.stocktake_id WHERE l.id = ?1";
constexpr const char* kSelectStatus = "SELECT status FROM stocktakes WHERE id = ?1";
constexpr const char* kSelectCountedLines =
    "SELECT item_id, system_qty, counted_qty FROM stocktake_lines WHERE stocktake_id = ?1 AND counted_qty IS NOT NULL";
// The unit cost of the item's most recently received lot: what a lot made by a count is worth.
constexpr const char* kSelectLastUnitCost =
    "SELECT unit_cost FROM batches WHERE item_id = ?1 ORDER BY received_date DESC, id DESC LIMIT 1";
constexpr const char* kSelectBatchQuantity = "SELECT quantity FROM batches WHERE id = ?1";
constexpr const char* kMarkApplied = "UPDATE stocktakes SET status = 'applied' WHERE id = ?1";
constexpr const char* kDeleteStocktake = "DELETE FROM stocktakes WHERE id = ?1";

// A shortfall: the first of all the item's batches, whatever their quantity, in
// first-expiring-first order.
const std::string kSelectFirstBatch =
    std::string("SELECT b.id FROM batches b WHERE b.item_id = ?1 ORDER BY ") + kFefoOrder + " LIMIT 1";
// A surplus: the most recently received released batch still usable on the
// day of applying (?2) by its effective expiry, so found stock never lands on
// an expired lot, nor on one awaiting acceptance or rejected.
const std::string kSelectNewestUsableBatch =
    std::string("SELECT b.id FROM batches b WHERE b.item_id = ?1 "
                "AND b.status = 'released' AND (") +
    kEffectiveExpiry + " IS NULL OR " + kEffectiveExpiry + " >= ?2) ORDER BY b.received_date DESC, b.id DESC LIMIT 1";

// The Stocktake record's header (a listing's row): id, date, status, notes, who and when.
struct StocktakeHeader {
  std::int64_t id = 0;
  std::string date;
  std::string status;
  std::optional<std::string> notes;
  std::optional<std::string> created_by;
  std::string created_at;
};

StocktakeHeader read_header_row(const Statement& st) {
  return {st.get_int(0), st.get_text(1), st.get_text(2), st.get_opt_text(3), st.get_opt_text(4), st.get_text(5)};
}

// The header's members inside an object the caller opened.
void write_header_members(JsonWriter& w, const StocktakeHeader& h) {
  w.integer_field("id", h.id);
  w.text_field("date", h.date);
  w.text_field("status", h.status);
  w.opt_text_field("notes", h.notes);
  w.opt_text_field("created_by", h.created_by);
  w.text_field("created_at", h.created_at);
}

void write_header(JsonWriter& w, const StocktakeHeader& h) {
  w.begin_object();
  write_header_members(w, h);
  w.end_object();
}

// The counted difference, rounded to three decimals.
double counted_diff(double counted, double system) { return round3(counted - system); }

// One StocktakeLine with its item.
struct StocktakeLineRow {
  std::int64_t id = 0;
  std::int64_t stocktake_id = 0;
  std::int64_t item_id = 0;
  std::string item_code;
  std::string item_name;
  std::string item_unit;
  double system_qty = 0;
  std::optional<double> counted_qty;
  std::optional<std::string> notes;
};

StocktakeLineRow read_line_row(const Statement& st) {
  return {st.get_int(0),    st.get_int(1),        st.get_int(2),      st.get_text(3), st.get_text(4),
          st.get_text(5),   st.get_double(6),     st.get_opt_double(7), st.get_opt_text(8)};
}

void write_line(JsonWriter& w, const StocktakeLineRow& l) {
  w.begin_object();
  w.integer_field("id", l.id);
  w.integer_field("stocktake_id", l.stocktake_id);
  w.integer_field("item_id", l.item_id);
  w.text_field("item_code", l.item_code);
  w.text_field("item_name", l.item_name);
  w.text_field("item_unit", l.item_unit);
  w.number_field("system_qty", l.system_qty);
  w.opt_number_field("counted_qty", l.counted_qty);
  w.opt_number_field("diff", l.counted_qty ? std::optional<double>(counted_diff(*l.counted_qty, l.system_qty))
                                           : std::nullopt);
  w.opt_text_field("notes", l.notes);
  w.end_object();
}

// The Stocktake record: its header, then its lines by item name; "Query
// returned no rows" when missing.
RawJson read_stocktake(Connection& db, std::int64_t id) {
  const StocktakeHeader header = db.prepare(kSelectHeader).bind(1, id).one(read_header_row);
  RawJson out;
  JsonWriter w(out.text);
  w.begin_object();
  write_header_members(w, header);
  w.key("lines");
  append_record_array(out.text, db.prepare(kSelectLines).bind(1, id), read_line_row, write_line);
  w.end_object();
  return out;
}

// The status of a stocktake; "Query returned no rows" when missing.
std::string read_status(Connection& db, std::int64_t id) {
  auto st = db.prepare(kSelectStatus);
  st.bind(1, id);
  if (!st.step()) throw CommandError(kNoRows);
  return st.get_text(0);
}

CommandResult list_stocktakes(Call& call) {
  Connection& db = call.db();
  RawJson out;
  append_record_array(out.text, db.prepare(kListHeaders), read_header_row, write_header);
  return out;
}

CommandResult create_stocktake(Call& call, const NewStocktake& in) {
  Connection& db = call.db();
  db.prepare(kInsertHeader)
      .bind(1, in.date)
      .bind(2, in.notes)
      .bind(3, call.actor_name())
      .exec();
  const std::int64_t id = db.last_insert_rowid();
  db.prepare(kInsertSnapshot).bind(1, id).exec();
  return read_stocktake(db, id);
}

CommandResult get_stocktake(Call& call, const ById& in) {
  const std::int64_t id = in.id;
  Connection& db = call.db();
  return read_stocktake(db, id);
}

// A count changes only on a line that exists, of a stocktake not yet applied:
// the printed count must keep matching the corrections that were made.
CommandResult update_stocktake_line(Call& call, const Create<StocktakeLineUpdate>& in) {
  const std::int64_t line_id = in.input.line_id;
  Connection& db = call.db();
  auto status = db.prepare(kSelectLineStatus);
  status.bind(1, line_id);
  if (!status.step()) throw CommandError(kMsgNoLine);
  if (status.get_text(0) == kStatusApplied) throw CommandError(kMsgCountApplied);
  db.prepare(kUpdateLine)
      .bind(1, in.input.counted_qty)
      .bind(2, in.input.notes)
      .bind(3, line_id)
      .exec();
  return Json();
}

CommandResult apply_stocktake(Call& call, const ById& in) {
  const std::int64_t id = in.id;

  Connection& db = call.db();
  if (read_status(db, id) == kStatusApplied) throw CommandError(kMsgAlreadyApplied);

  struct Counted {
    std::int64_t item_id;
    double diff;
  };
  std::vector<Counted> changes;
  {
    auto lines = db.prepare(kSelectCountedLines);
    lines.bind(1, id);
    while (lines.step()) {
      const double diff = counted_diff(lines.get_double(2), lines.get_double(1));
      if (std::abs(diff) < kEpsilon) continue;
      changes.push_back({lines.get_int(0), diff});
    }
  }

  // Every row written carries the day of applying, not the count's own date.
  const std::string today = call.app.clock().today_text();
  const std::optional<std::string> applied_by = call.actor_name();
  for (const Counted& c : changes) {
    std::optional<std::int64_t> batch_id;
    double on_hand = 0;
    if (c.diff > 0) {
      auto newest = db.prepare(kSelectNewestUsableBatch);
      newest.bind(1, c.item_id).bind(2, today);
      if (newest.step()) batch_id = newest.get_int(0);
    } else {
      auto first = db.prepare(kSelectFirstBatch);
      first.bind(1, c.item_id);
      if (first.step()) batch_id = first.get_int(0);
    }
    if (batch_id) {
      auto current = db.prepare(kSelectBatchQuantity);
      current.bind(1, *batch_id);
      current.step();
      on_hand = current.get_double(0);
    }
    // The lot cannot fall below zero, so a shortfall larger than the lot holds
    // books only what the lot had: the movement records the change made.
    const bool clipped = on_hand + c.diff < 0;
    const double next = clipped ? 0.0 : on_hand + c.diff;
    const double booked = clipped ? -on_hand : c.diff;
    if (std::abs(booked) < kEpsilon) continue;
    if (!batch_id) {
      double unit_cost = 0;
      {
        auto last = db.prepare(kSelectLastUnitCost);
        last.bind(1, c.item_id);
        if (last.step()) unit_cost = last.get_double(0);
      }
      batch_id = create_count_lot(db, {.item_id = c.item_id,
                                       .lot_number = kCountLot,
                                       .received_date = today,
                                       .notes = kCountBatchNotes,
                                       .unit_cost = unit_cost});
    }
    post_count_correction(db, id,
                          {.item_id = c.item_id,
                           .batch_id = *batch_id,
                           .new_quantity = next,
                           .change = booked,
                           .reason = kCountReason,
                           .date = today,
                           .notes = std::nullopt,
                           .created_by = applied_by});
  }
  db.prepare(kMarkApplied).bind(1, id).exec();
  return Json();
}

CommandResult delete_stocktake(Call& call, const ById& in) {
  const std::int64_t id = in.id;
  Connection& db = call.db();
  if (read_status(db, id) == kStatusApplied) throw CommandError(kMsgDeleteApplied);
  db.prepare(kDeleteStocktake).bind(1, id).exec();
  return Json();
}

}  // namespace

void register_stocktakes(Registry& r) {
  r.add({.name = "list_stocktakes", .db = DbAccess::Read, .run = handler(list_stocktakes)});
  r.add({.name = "create_stocktake",
         .args = {date_field("date", &NewStocktake::date), field("notes", &NewStocktake::notes), arg_created_by()},
         .run = handler(create_stocktake)});
  r.add({.name = "get_stocktake", .args = {arg_id()}, .db = DbAccess::Read, .run = handler(get_stocktake)});
  r.add({.name = "update_stocktake_line",
         .args = {field("input", &Create<StocktakeLineUpdate>::input, kStocktakeLineUpdate)},
         .run = handler(update_stocktake_line),
         .audit = audit_record(
             "update_stocktake_line", "stocktake_line",
             audit_id_from<Create<StocktakeLineUpdate>>([](const auto& in) { return in.input.line_id; }),
             snapshot_stocktake_line)});
  r.add(audited_by_id("apply_stocktake", apply_stocktake, "stocktake", snapshot_stocktake));
  r.add(audited_by_id("delete_stocktake", delete_stocktake, "stocktake", snapshot_stocktake));
}

}  // namespace qalvex
