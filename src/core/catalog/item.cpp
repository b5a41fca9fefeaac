/*
 * Reads items together with figures summed from their batches, and writes them as JSON. One
 * builder, item_summaries_sql, supplies the statement for the lookup by id, the lookup by GTIN,
 * the full list and the window; the rows pass through read_summary_row, where with_status works
 * out the stock status. The filter for lists, counts and names comes from item_listing, so these
 * agree on which items match. Parameter ?9 is today in the summary statements and must be bound
 * before stepping.
 */
#include "catalog/item.h"

#include "db/connection.h"
#include "db/statement.h"
#include "error.h"
#include "quantity.h"
#include "stock/batch.h"
#include "json_writer.h"
#include "listing.h"
#include "text.h"

namespace qalvex {

// Both limits are inclusive: with a minimum of 10, a quantity of 10 is low and 10.5 is ok. The out
// test comes first, so an empty item is out even when its minimum is 0.
const char* stock_status(double total_qty, double min_stock) {
  if (total_qty <= kEpsilon) return "out";
  if (total_qty <= min_stock) return "low";
  return "ok";
}

namespace {

// Items with their figures, read in one statement: each item's batches come
// from idx_batches_item_figures alone (MIN, COUNT and TOTAL skip the NULLs of the
// CASEs). Expiry figures follow each lot's effective expiry. `where` picks the
// items; `grouping` follows it; ?9 is today, before which a lot's stock has expired.
std::string item_summaries_sql(const std::string& where, const std::string& grouping) {
  const std::string e = kEffectiveExpiry;
  // read_summary_row takes these columns by position: kItemColumns fills 0 to 9 and the total is
  // 10, so insert a new column at the end or renumber there. A lot that expires today is not yet
  // expired, and one without an expiry never is, as NULL < ?9 is not true.
  return std::string("SELECT ") + kItemColumns +
         ", COALESCE(SUM(b.quantity), 0), MIN(CASE WHEN b.quantity > 0 THEN " + e + " END),"
         " COUNT(CASE WHEN b.quantity > 0 THEN 1 END),"
         " TOTAL(CASE WHEN b.quantity > 0 AND " + e + " < ?9 THEN b.quantity END),"
         " i.requires_acceptance, i.stability_days,"
         " TOTAL(CASE WHEN b.quantity > 0 AND b.status <> 'released' AND (" + e + " IS NULL OR " + e +
         " >= ?9) THEN b.quantity END), i.gtin, i.default_section_id, i.default_analyser_id,"
         " i.pack_size"
         " FROM " + kItemFrom +
         " LEFT JOIN batches b ON b.item_id = i.id"
         " WHERE " + where + grouping;
}

// The catalogue's order.
std::string items_order(const char* alias) { return item_listing().order(alias); }

// The listing's condition over `i` as the summaries' WHERE takes it.
std::string items_where(const ItemFilter& filter) {
  const std::string where = item_listing().where(filter, "i");
  // Strips the leading " WHERE " because the summary statement writes its own; an empty condition
  // becomes 1, which SQL takes as true.
  return where.empty() ? "1" : where.substr(std::string_view(" WHERE ").size());
}

// One item: an aggregate without grouping, so always one row, whose item
// columns are NULL when there is no such item.
const std::string& item_summary_sql() {
  static const std::string kSql = item_summaries_sql("i.id = ?1", "");
  return kSql;
}

// The item with a GTIN: one row through idx_items_gtin, or none.
const std::string& item_by_gtin_sql() {
  static const std::string kSql = item_summaries_sql("i.gtin = ?1", " GROUP BY i.id");
  return kSql;
}

ItemSummary with_status(ItemRow item, ItemFigures figures, ItemLotRules lot_rules, std::optional<std::string> gtin) {
  // Held stock leaves out expired lots, so subtracting both never counts a lot twice. A total of
  // 30 with 10 expired and 15 held leaves 5; with a minimum of 5 that is low. The "out" here is
  // replaced just below.
  ItemSummary s{std::move(item), std::move(figures), "out", lot_rules, std::move(gtin)};
  // Expired or held-back stock is on the shelf but cannot be used: the status follows what can.
  s.stock_status =
      stock_status(s.figures.total_qty - s.figures.expired_qty - s.figures.held_qty, s.item.min_stock);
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
  ItemLotRules rules;
  rules.requires_acceptance = st.get_int(14) != 0;
  rules.stability_days = st.get_opt_int(15);
  f.held_qty = st.get_double(16);
  ItemSummary s = with_status(read_item_row(st), std::move(f), rules, st.get_opt_text(17));
  s.default_section_id = st.get_opt_int(18);
  s.default_analyser_id = st.get_opt_int(19);
  s.pack_size = st.get_opt_double(20);
  return s;
}

ItemSummary read_item_summary(Connection& db, std::int64_t id, const std::string& today) {
  auto st = db.prepare(item_summary_sql());
  st.bind(1, id).bind(9, today);
  // A row arrives even for an unknown id, so the NULL id is what reveals it and keeps a blank item
  // from being returned.
  if (!st.step() || st.is_null(0)) throw CommandError(kNoRows);
  return read_summary_row(st);
}

std::optional<ItemSummary> find_item_summary_by_gtin(Connection& db, const std::string& gtin,
                                                     const std::string& today) {
  auto st = db.prepare(item_by_gtin_sql());
  st.bind(1, gtin).bind(9, today);
  if (!st.step()) return std::nullopt;
  return read_summary_row(st);
}

const Listing<ItemFilter>& item_listing() {
  using F = ItemFilter;
  static const Listing<F> kListing = [] {
    auto search = term<F, std::string>("search", &F::search, "(@.name LIKE ?1 OR @.code LIKE ?1)",
                                       [](Statement&, const std::string&) {});
    // Always applied: no search is the pattern that keeps every name.
    search.on = [](const F&) { return true; };
    // Replaces the binder given to term, which does nothing: ?1 appears in the condition on each
    // call, so it needs a value even without a search.
    search.bind = [](Statement& st, const F& f) { st.bind(1, contains_pattern(f.search.value_or(""))); };
    auto low = term<F, bool>("lowStockOnly", &F::low_stock_only, "", [](Statement&, const bool&) {});
    // Terms bind fixed numbers 1 to 3. The same SQL can also carry ?9 for today and the window's
    // own parameters, so a new term needs a number that none of them uses.
    return Listing<F>{.table = "items",
                      .key_column = "name",
                      .descending = false,
                      .terms = {std::move(search), term("categoryId", &F::category_id, 2, "@.category_id = ?2"),
                                std::move(low),
                                term("notCountedSince", &F::not_counted_since, 3,
                                     "(@.last_counted_at IS NULL OR @.last_counted_at < ?3)")}};
  }();
  return kListing;
}

std::vector<ItemSummary> list_item_summaries(Connection& db, const ItemFilter& filter, const std::string& today) {
  auto st = db.prepare(item_summaries_sql(items_where(filter), " GROUP BY i.id" + items_order("i")));
  item_listing().bind(st, filter);
  st.bind(9, today);
  std::vector<ItemSummary> out;
  while (st.step()) out.push_back(read_summary_row(st));
  return out;
}

std::int64_t count_items(Connection& db, const ItemFilter& filter) { return item_listing().count(db, filter); }

// Uses the same condition and order as list_item_summaries, so the names line up with that list.
void write_item_names(JsonWriter& w, Connection& db, const ItemFilter& filter) {
  auto st = db.prepare("SELECT i.id, i.name FROM items i" + item_listing().where(filter, "i") + items_order("i"));
  item_listing().bind(st, filter);
  write_row_objects(w, st, [&](Statement& row) {
    w.integer_field("id", row.get_int(0));
    w.text_field("name", row.get_text_view(1));
  });
}

void write_items_window(JsonWriter& w, Connection& db, const ItemFilter& filter, const std::string& today,
                        const WindowAsk& ask) {
  const auto& items = item_listing();
  // The count comes first because the plan depends on the total, and the total and position are
  // written ahead of the items.
  const ListingWindow window = plan_listing_window(items.count(db, filter), ask);
  open_window_answer(w, window.total, window.position);
  if (window.read.take > 0) {
    // The inner query picks the ids of the window, so batches are summed just for those items. The
    // order is stated again outside because IN keeps none and the pick may run reversed.
    auto st = db.prepare(item_summaries_sql(
        "i.id IN (" + items.pick_sql(filter, "p", window.after, window.before, window.read.reversed) + ")",
        " GROUP BY i.id" + items_order("i")));
    items.bind(st, filter);
    bind_window(st, window, ask);
    st.bind(9, today);
    while (st.step()) {
      w.element();
      write_item_summary(w, read_summary_row(st));
    }
  }
  close_window_answer(w);
}

// Opens and closes its own object; inside an array the caller announces the element first, as
// write_items_window does.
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
  w.boolean_field("requires_acceptance", s.lot_rules.requires_acceptance);
  w.opt_integer_field("stability_days", s.lot_rules.stability_days);
  w.opt_text_field("gtin", s.gtin);
  w.number_field("held_qty", s.figures.held_qty);
  w.opt_integer_field("default_section_id", s.default_section_id);
  w.opt_integer_field("default_analyser_id", s.default_analyser_id);
  w.opt_number_field("pack_size", s.pack_size);
  w.end_object();
}

// Adds four fields to an object the caller has already opened, from consecutive columns: first = 5
// reads 5 to 8.
void write_listed_item(JsonWriter& w, const Statement& st, int first) {
  w.integer_field("item_id", st.get_int(first));
  w.text_field("item_code", st.get_text_view(first + 1));
  w.text_field("item_name", st.get_text_view(first + 2));
  w.text_field("item_unit", st.get_text_view(first + 3));
}

std::string item_summary_text(const ItemSummary& s) { return json_text(s, write_item_summary); }

}  // namespace qalvex
