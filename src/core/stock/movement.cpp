/*
 * Turns rows of the stock log into JSON in two steps: read_movement_row picks the columns by
 * position into a MovementRow, and write_movement_members writes them in the same order.
 * read_movement runs both for a single id. The column list, the reader and the writer must change
 * together.
 */
#include "stock/movement.h"

#include "db/connection.h"
#include "db/statement.h"
#include "json_writer.h"

namespace qalvex {

namespace {

// Keeps NULL apart from empty text, so that opt_text can write null for the one and an empty
// string for the other.
std::optional<std::string_view> opt_view(const Statement& st, int col) {
  if (st.is_null(col)) return std::nullopt;
  return st.get_text_view(col);
}

void opt_text(JsonWriter& w, std::string_view name, const std::optional<std::string_view>& v) {
  w.key(name);
  v ? w.string(*v) : w.null();
}

}  // namespace

// The offset c lets a query put columns of its own before the movement's.
MovementRow read_movement_row(const Statement& st, int c) {
  MovementRow m;
  m.id = st.get_int(c + 0);
  m.item_id = st.get_int(c + 1);
  m.batch_id = st.get_opt_int(c + 2);
  m.type = st.get_text_view(c + 3);
  m.quantity = st.get_double(c + 4);
  m.reason = opt_view(st, c + 5);
  m.reference = opt_view(st, c + 6);
  m.date = st.get_text_view(c + 7);
  m.notes = opt_view(st, c + 8);
  m.created_by = opt_view(st, c + 9);
  m.created_at = st.get_text_view(c + 10);
  return m;
}

void write_movement_members(JsonWriter& w, const MovementRow& m) {
  w.integer_field("id", m.id);
  w.integer_field("item_id", m.item_id);
  w.opt_integer_field("batch_id", m.batch_id);
  w.text_field("type", m.type);
  w.number_field("quantity", m.quantity);
  opt_text(w, "reason", m.reason);
  opt_text(w, "reference", m.reference);
  w.text_field("date", m.date);
  opt_text(w, "notes", m.notes);
  opt_text(w, "created_by", m.created_by);
  w.text_field("created_at", m.created_at);
}

std::string read_movement(Connection& db, std::int64_t id) {
  // Static, so the text is joined once and reused by later calls.
  static const std::string kSql = std::string("SELECT ") + kMovementColumns + " FROM movements m WHERE m.id = ?1";
  auto st = db.prepare(kSql);
  st.bind(1, id);
  const MovementRow m = st.one([](const Statement& row) { return read_movement_row(row); });
  return object_text([&](JsonWriter& w) { write_movement_members(w, m); });
}

}  // namespace qalvex
