#include "stock.h"

#include "db/connection.h"
#include "db/statement.h"
#include "error.h"
#include "ledger.h"
#include "records.h"

namespace qalvex {

namespace {

// Items with their figures, read in one statement: each item's batches come
// from idx_batches_item_stock alone (MIN, COUNT and TOTAL skip the NULLs of the
// CASEs). `where` picks the items; `grouping` follows it; ?9 is today, before
// which a lot's stock has expired.
std::string item_summaries_sql(const char* where, const char* grouping) {
  return std::string("SELECT ") + kItemColumns +
         ", COALESCE(SUM(b.quantity), 0), MIN(CASE WHEN b.quantity > 0 THEN b.expiry_date END),"
         " COUNT(CASE WHEN b.quantity > 0 THEN 1 END),"
         " TOTAL(CASE WHEN b.quantity > 0 AND b.expiry_date < ?9 THEN b.quantity END)"
         " FROM " + kItemFrom +
         " LEFT JOIN batches b ON b.item_id = i.id"
         " WHERE " + where + grouping;
}

// One item: an aggregate without grouping, so always one row, whose item
// columns are NULL when there is no such item.
const std::string& item_summary_sql() {
  static const std::string kSql = item_summaries_sql("i.id = ?1", "");
  return kSql;
}

const std::string& list_items_sql() {
  static const std::string kSql = item_summaries_sql(
      "(i.name LIKE ?1 OR i.code LIKE ?1) AND (?2 IS NULL OR i.category_id = ?2) AND (?3 = 0 OR i.is_active = 1)",
      " GROUP BY i.id ORDER BY i.name ASC, i.id ASC");
  return kSql;
}

const std::string& select_batch_sql() {
  static const std::string kSql = std::string("SELECT ") + kBatchColumns + " FROM " + kBatchFrom + " WHERE b.id = ?1";
  return kSql;
}

const std::string& list_item_batches_sql() {
  static const std::string kSql = std::string("SELECT ") + kBatchColumns + " FROM " + kBatchFrom +
                                  " WHERE b.item_id = ?1 ORDER BY " + kFefoOrder;
  return kSql;
}

ItemSummary with_status(ItemRow item, ItemFigures figures) {
  ItemSummary s{std::move(item), std::move(figures), "out"};
  // Expired stock is on the shelf but cannot be used: the status follows what can.
  s.stock_status = stock_status(s.figures.total_qty - s.figures.expired_qty, s.item.min_stock);
  return s;
}

}  // namespace

ItemRow read_item_row(const Statement& st, int c) {
  ItemRow row;
  row.id = st.get_int(c + 0);
  row.code = st.get_text(c + 1);
  row.name = st.get_text(c + 2);
  row.category_id = st.get_opt_int(c + 3);
  row.unit = st.get_text(c + 4);
  row.min_stock = st.get_double(c + 5);
  row.notes = st.get_opt_text(c + 6);
  row.is_active = st.get_int(c + 7) != 0;
  row.created_at = st.get_text(c + 8);
  row.category_name = st.get_opt_text(c + 9);
  return row;
}

// One row of item_summaries_sql.
static ItemSummary read_summary_row(const Statement& st) {
  ItemFigures f;
  f.total_qty = st.get_double(10);
  f.nearest_expiry = st.get_opt_text(11);
  f.batch_count = st.get_int(12);
  f.expired_qty = st.get_double(13);
  return with_status(read_item_row(st), std::move(f));
}

ItemSummary read_item_summary(Connection& db, std::int64_t id, const std::string& today) {
  auto st = db.prepare(item_summary_sql());
  st.bind(1, id).bind(9, today);
  if (!st.step() || st.is_null(0)) throw CommandError(kNoRows);
  return read_summary_row(st);
}

std::vector<ItemSummary> list_item_summaries(Connection& db, const ItemFilter& filter, const std::string& today) {
  const std::string pattern = "%" + filter.search.value_or("") + "%";
  auto st = db.prepare(list_items_sql());
  st.bind(1, pattern).bind(2, filter.category_id).bind(3, filter.active_only).bind(9, today);
  std::vector<ItemSummary> out;
  while (st.step()) out.push_back(read_summary_row(st));
  return out;
}

void write_item_summary(JsonWriter& w, const ItemSummary& s) {
  const ItemRow& i = s.item;
  w.begin_object();
  w.integer_field("id", i.id);
  w.text_field("code", i.code);
  w.text_field("name", i.name);
  w.opt_integer_field("category_id", i.category_id);
  w.text_field("unit", i.unit);
  w.number_field("min_stock", i.min_stock);
  w.opt_text_field("notes", i.notes);
  w.boolean_field("is_active", i.is_active);
  w.text_field("created_at", i.created_at);
  w.opt_text_field("category_name", i.category_name);
  w.number_field("total_qty", s.figures.total_qty);
  w.opt_text_field("nearest_expiry", s.figures.nearest_expiry);
  w.integer_field("batch_count", s.figures.batch_count);
  w.text_field("stock_status", s.stock_status);
  w.number_field("expired_qty", s.figures.expired_qty);
  w.end_object();
}

std::string item_summary_text(const ItemSummary& s) {
  std::string out;
  JsonWriter w(out);
  write_item_summary(w, s);
  return out;
}

Json batch_json(const Statement& st, int c) {
  Json b;
  b["id"] = st.get_int(c + 0);
  b["item_id"] = st.get_int(c + 1);
  b["lot_number"] = nullable(st.get_opt_text(c + 2));
  b["expiry_date"] = nullable(st.get_opt_text(c + 3));
  b["quantity"] = st.get_double(c + 4);
  b["initial_quantity"] = st.get_double(c + 5);
  b["unit_cost"] = st.get_double(c + 6);
  b["supplier_id"] = nullable(st.get_opt_int(c + 7));
  b["received_date"] = st.get_text(c + 8);
  b["notes"] = nullable(st.get_opt_text(c + 9));
  b["created_by"] = nullable(st.get_opt_text(c + 10));
  b["created_at"] = st.get_text(c + 11);
  b["supplier_name"] = nullable(st.get_opt_text(c + 12));
  return b;
}

Json read_batch(Connection& db, std::int64_t id) {
  auto st = db.prepare(select_batch_sql());
  st.bind(1, id);
  if (!st.step()) throw CommandError(kNoRows);
  return batch_json(st);
}

std::string list_batches_of_item(Connection& db, std::int64_t item_id) {
  auto st = db.prepare(list_item_batches_sql());
  st.bind(1, item_id);
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  while (st.step()) {
    // The members of batch_json, in its order.
    w.element();
    w.begin_object();
    w.integer_field("id", st.get_int(0));
    w.integer_field("item_id", st.get_int(1));
    w.opt_text_field("lot_number", st.get_opt_text(2));
    w.opt_text_field("expiry_date", st.get_opt_text(3));
    w.number_field("quantity", st.get_double(4));
    w.number_field("initial_quantity", st.get_double(5));
    w.number_field("unit_cost", st.get_double(6));
    w.opt_integer_field("supplier_id", st.get_opt_int(7));
    w.text_field("received_date", st.get_text_view(8));
    w.opt_text_field("notes", st.get_opt_text(9));
    w.opt_text_field("created_by", st.get_opt_text(10));
    w.text_field("created_at", st.get_text_view(11));
    w.opt_text_field("supplier_name", st.get_opt_text(12));
    w.end_object();
  }
  w.end_array();
  return out;
}

}  // namespace qalvex
