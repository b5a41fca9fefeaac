/*
 * Builds the SELECT texts for batch lots, reads their rows into BatchRow and writes those as JSON
 * records. The queries share one column list, which the reader takes by position, so the SQL and
 * the reader must change together. A BatchRow borrows its texts from the statement, so each row is
 * written out before the statement steps on.
 */
#include "stock/batch.h"

#include "db/connection.h"
#include "db/statement.h"
#include "json_writer.h"

namespace qalvex {

// The condition is pasted in as SQL, so values belong in placeholders such as ?1, bound later. It
// comes last, which lets it carry its own ORDER BY.
std::string batches_where_sql(const std::string& condition) {
  return std::string("SELECT ") + kBatchColumns + " FROM " + kBatchFrom + " WHERE " + condition;
}

const std::string& batch_by_id_sql() {
  static const std::string kSql = batches_where_sql("b.id = ?1");
  return kSql;
}

namespace {

const std::string& list_item_batches_sql() {
  static const std::string kSql = batches_where_sql(std::string("b.item_id = ?1 ORDER BY ") + kEffectiveFefoOrder);
  return kSql;
}

}  // namespace

// Offsets 0 to 21 follow the order of kBatchColumns; a column inserted midway shifts every later
// one. With c = 3 the supplier name is read from column 15.
BatchRow read_batch_row(const Statement& st, int c) {
  auto opt_view = [&](int col) -> std::optional<std::string_view> {
    if (st.is_null(col)) return std::nullopt;
    return st.get_text_view(col);
  };
  BatchRow b;
  b.id = st.get_int(c + 0);
  b.item_id = st.get_int(c + 1);
  b.lot_number = opt_view(c + 2);
  b.expiry_date = opt_view(c + 3);
  b.quantity = st.get_double(c + 4);
  b.initial_quantity = st.get_double(c + 5);
  b.unit_cost = st.get_double(c + 6);
  b.supplier_id = st.get_opt_int(c + 7);
  b.received_date = st.get_text_view(c + 8);
  b.notes = opt_view(c + 9);
  b.created_by = opt_view(c + 10);
  b.created_at = st.get_text_view(c + 11);
  b.supplier_name = opt_view(c + 12);
  b.status = st.get_text_view(c + 13);
  b.opened_at = opt_view(c + 14);
  b.opened_by = opt_view(c + 15);
  b.in_use_expiry = opt_view(c + 16);
  b.effective_expiry = opt_view(c + 17);
  // An in-use date of 2025-06-10 against a printed 2025-06-30 gives "in_use"; equal dates give
  // "printed", and no dates give null.
  b.effective_expiry_source = opt_view(c + 18);
  b.finished_at = opt_view(c + 19);
  b.finished_by = opt_view(c + 20);
  // The latest date if several acceptances stand; withdrawn ones do not count.
  b.accepted_on = opt_view(c + 21);
  return b;
}

void write_batch(JsonWriter& w, const BatchRow& b) {
  auto opt_text = [&](std::string_view name, const std::optional<std::string_view>& v) {
    // The key is written even without a value, so the member appears as null instead of vanishing.
    w.key(name);
    v ? w.string(*v) : w.null();
  };
  w.begin_object();
  w.integer_field("id", b.id);
  w.integer_field("item_id", b.item_id);
  opt_text("lot_number", b.lot_number);
  opt_text("expiry_date", b.expiry_date);
  w.number_field("quantity", b.quantity);
  w.number_field("initial_quantity", b.initial_quantity);
  w.number_field("unit_cost", b.unit_cost);
  w.opt_integer_field("supplier_id", b.supplier_id);
  w.text_field("received_date", b.received_date);
  opt_text("notes", b.notes);
  opt_text("created_by", b.created_by);
  w.text_field("created_at", b.created_at);
  opt_text("supplier_name", b.supplier_name);
  w.text_field("status", b.status);
  opt_text("opened_at", b.opened_at);
  opt_text("opened_by", b.opened_by);
  opt_text("in_use_expiry", b.in_use_expiry);
  opt_text("effective_expiry", b.effective_expiry);
  opt_text("effective_expiry_source", b.effective_expiry_source);
  opt_text("finished_at", b.finished_at);
  opt_text("finished_by", b.finished_by);
  opt_text("accepted_on", b.accepted_on);
  w.end_object();
}

std::string read_batch(Connection& db, std::int64_t id) {
  // The lambda supplies the default first column, which a plain pointer to read_batch_row would
  // lose.
  return record_text(db.prepare(batch_by_id_sql()).bind(1, id),
                     [](const Statement& row) { return read_batch_row(row); }, write_batch);
}

std::string list_batches_of_item(Connection& db, std::int64_t item_id) {
  auto st = db.prepare(list_item_batches_sql());
  st.bind(1, item_id);
  std::string out;
  append_record_array(out, st, [](const Statement& row) { return read_batch_row(row); }, write_batch);
  return out;
}

}  // namespace qalvex
