#include "stock/figures.h"

#include <cmath>

#include "catalog/item.h"
#include "clock.h"
#include "db/connection.h"
#include "db/statement.h"
#include "error.h"
#include "stock/batch.h"
#include "settings.h"

namespace qalvex {

namespace {

constexpr const char* kMsgWindowOutOfRange = "فترة التنبيه المطلوبة تتجاوز نطاق التواريخ الممكن حسابها";

// Expiry figures follow each lot's effective expiry (`E` below): the earlier of
// its printed date and, once opened, its in-use date. An unopened lot's
// effective expiry is its printed one.
std::string with_effective(std::string sql) {
  for (std::size_t at = sql.find("{E}"); at != std::string::npos; at = sql.find("{E}", at)) {
    sql.replace(at, 3, kEffectiveExpiry);
  }
  for (std::size_t at = sql.find("{S}"); at != std::string::npos; at = sql.find("{S}", at)) {
    sql.replace(at, 3, kEffectiveExpirySource);
  }
  for (std::size_t at = sql.find("{U}"); at != std::string::npos; at = sql.find("{U}", at)) {
    sql.replace(at, 3, kInUseExpiry);
  }
  return sql;
}

// Each list's rows over batches `b`, named once: its rows and its count read the same condition.
constexpr const char* kNearExpiryWhere = "{E} IS NOT NULL AND {E} >= ?1 AND {E} <= ?2 AND b.quantity > 0";
constexpr const char* kExpiredWhere = "{E} IS NOT NULL AND {E} < ?1 AND b.quantity > 0";
// Lots holding stock that still await their acceptance decision.
constexpr const char* kAwaitingWhere = "b.status = 'awaiting' AND b.quantity > 0";
// Opened lots holding stock whose item keeps them a number of days.
constexpr const char* kOpenedWhere = "b.opened_at IS NOT NULL AND {U} IS NOT NULL AND b.quantity > 0";

// Every list statement ends with its span: ?8 rows (-1: all) after skipping ?9.
constexpr const char* kSpan = " LIMIT ?8 OFFSET ?9";
constexpr const char* kExpiringColumns =
    "SELECT b.id, b.item_id, i.code, i.name, i.unit, b.lot_number, b.expiry_date, b.quantity, {E}, {S} "
    "FROM batches b JOIN items i ON i.id = b.item_id WHERE ";

std::string count_sql(const char* where) {
  return with_effective(std::string("SELECT COUNT(*) FROM batches b WHERE ") + where);
}

const std::string kSelectNearExpiry =
    with_effective(std::string(kExpiringColumns) + kNearExpiryWhere + " ORDER BY {E} ASC, b.id ASC" + kSpan);
const std::string kSelectExpired =
    with_effective(std::string(kExpiringColumns) + kExpiredWhere + " ORDER BY {E} ASC, b.id ASC" + kSpan);
const std::string kCountNearExpiry = count_sql(kNearExpiryWhere);
const std::string kCountExpired = count_sql(kExpiredWhere);

// Oldest receipt first.
const std::string kSelectAwaitingLots = std::string(
    "SELECT b.id, b.item_id, i.code, i.name, i.unit, b.lot_number, b.expiry_date, b.received_date, b.quantity "
    "FROM batches b JOIN items i ON i.id = b.item_id WHERE ") + kAwaitingWhere +
    " ORDER BY b.received_date ASC, b.id ASC" + kSpan;
const std::string kCountAwaitingLots = count_sql(kAwaitingWhere);
// By in-use expiry.
const std::string kSelectOpenedLots = with_effective(
    std::string("SELECT b.id, b.item_id, i.code, i.name, i.unit, b.lot_number, b.expiry_date, b.quantity, "
                "b.opened_at, {U}, {E}, {S} FROM batches b JOIN items i ON i.id = b.item_id WHERE ") +
    kOpenedWhere + " ORDER BY {U} ASC, b.id ASC" + kSpan);
const std::string kCountOpenedLots = count_sql(kOpenedWhere);

// Totals grouped in one pass over the batches rather than one query per item:
// the part expired by the effective expiry, and the part not yet expired held
// in lots awaiting acceptance or rejected.
const std::string kSelectActiveItemTotals = with_effective(
    "SELECT i.id, i.code, i.name, i.unit, i.min_stock, COALESCE(t.total, 0), COALESCE(t.expired, 0), "
    "COALESCE(t.held, 0) "
    "FROM items i LEFT JOIN (SELECT b.item_id, SUM(b.quantity) AS total, "
    "TOTAL(CASE WHEN b.quantity > 0 AND {E} < ?1 THEN b.quantity END) AS expired, "
    "TOTAL(CASE WHEN b.quantity > 0 AND b.status <> 'released' AND ({E} IS NULL OR {E} >= ?1) THEN b.quantity END) "
    "AS held FROM batches b GROUP BY b.item_id) t "
    "ON t.item_id = i.id WHERE i.is_active = 1 ORDER BY i.name ASC, i.id ASC");

constexpr const char* kSelectStockValue = "SELECT TOTAL(quantity * unit_cost) FROM batches";
const std::string kSelectExpiredStockValue = with_effective(
    "SELECT TOTAL(b.quantity * b.unit_cost) FROM batches b "
    "WHERE {E} < ?1 AND b.quantity > 0");

Statement expiry_statement(Connection& db, const std::string& near_sql, const std::string& expired_sql, ExpiryClass cls,
                           const std::string& today, const std::string& horizon) {
  if (cls == ExpiryClass::Near) {
    auto st = db.prepare(near_sql);
    st.bind(1, today).bind(2, horizon);
    return st;
  }
  auto st = db.prepare(expired_sql);
  st.bind(1, today);
  return st;
}

void bind_span(Statement& st, const RowSpan& span) { st.bind(8, span.limit).bind(9, span.offset); }

std::int64_t count_of(Connection& db, const std::string& sql) {
  auto st = db.prepare(sql);
  st.step();
  return st.get_int(0);
}

}  // namespace

std::int64_t warning_days(Connection& db) {
  return get_setting_days(db, "expiry_warning_days", kDefaultWarningDays);
}

std::string horizon_text(std::chrono::year_month_day today, std::int64_t days) {
  using namespace std::chrono;
  constexpr sys_days kFirst{year{0} / January / 1};
  constexpr sys_days kLast{year{9999} / December / 31};
  const std::int64_t base = sys_days{today}.time_since_epoch().count();
  // Compared before adding, so no window can overflow the day count.
  if (days > kLast.time_since_epoch().count() - base || days < kFirst.time_since_epoch().count() - base) {
    throw CommandError(kMsgWindowOutOfRange);
  }
  return format_date(year_month_day{sys_days{std::chrono::days{base + days}}});
}

void write_expiring_batches(JsonWriter& w, Connection& db, ExpiryClass cls, const std::string& today,
                            const std::string& horizon, const RowSpan& span) {
  auto st = expiry_statement(db, kSelectNearExpiry, kSelectExpired, cls, today, horizon);
  bind_span(st, span);
  write_row_objects(w, st, [&](Statement& row) {
    // Members in alphabetical order of their names.
    w.integer_field("batch_id", row.get_int(0));
    w.opt_text_field("expiry_date", row.get_opt_text(6));
    w.text_field("item_code", row.get_text_view(2));
    w.integer_field("item_id", row.get_int(1));
    w.text_field("item_name", row.get_text_view(3));
    w.text_field("item_unit", row.get_text_view(4));
    w.opt_text_field("lot_number", row.get_opt_text(5));
    w.number_field("quantity", row.get_double(7));
    // Added later, after the alphabetical members.
    w.text_field("effective_expiry", row.get_text_view(8));
    w.text_field("effective_expiry_source", row.get_text_view(9));
  });
}

std::int64_t count_expiring_batches(Connection& db, ExpiryClass cls, const std::string& today,
                                    const std::string& horizon) {
  auto st = expiry_statement(db, kCountNearExpiry, kCountExpired, cls, today, horizon);
  st.step();
  return st.get_int(0);
}

// A list of lots from `sql` over `span`: each object opens with the first seven
// columns of its row (the lot and its item), then the members `rest(row)` writes.
template <class Rest>
void write_lot_list(JsonWriter& w, Connection& db, const std::string& sql, const RowSpan& span, Rest rest) {
  auto st = db.prepare(sql);
  bind_span(st, span);
  write_row_objects(w, st, [&](Statement& row) {
    w.integer_field("batch_id", row.get_int(0));
    write_listed_item(w, row, 1);
    w.opt_text_field("lot_number", row.get_opt_text(5));
    w.opt_text_field("expiry_date", row.get_opt_text(6));
    rest(row);
  });
}

void write_awaiting_lots(JsonWriter& w, Connection& db, const RowSpan& span) {
  write_lot_list(w, db, kSelectAwaitingLots, span, [&](Statement& row) {
    w.text_field("received_date", row.get_text_view(7));
    w.number_field("quantity", row.get_double(8));
  });
}

std::int64_t count_awaiting_lots(Connection& db) { return count_of(db, kCountAwaitingLots); }

void write_opened_lots(JsonWriter& w, Connection& db, const RowSpan& span) {
  write_lot_list(w, db, kSelectOpenedLots, span, [&](Statement& row) {
    w.number_field("quantity", row.get_double(7));
    w.text_field("opened_at", row.get_text_view(8));
    w.text_field("in_use_expiry", row.get_text_view(9));
    w.text_field("effective_expiry", row.get_text_view(10));
    w.text_field("effective_expiry_source", row.get_text_view(11));
  });
}

std::int64_t count_opened_lots(Connection& db) { return count_of(db, kCountOpenedLots); }

void for_each_active_item_total(Connection& db, const std::string& today,
                                const std::function<void(const ItemTotal&)>& visit) {
  auto st = db.prepare(kSelectActiveItemTotals);
  st.bind(1, today);
  while (st.step()) {
    visit(ItemTotal{st.get_int(0), st.get_text_view(1), st.get_text_view(2), st.get_text_view(3),
                    st.get_double(4), st.get_double(5), st.get_double(6), st.get_double(7)});
  }
}

double expired_stock_value(Connection& db, const std::string& today) {
  auto st = db.prepare(kSelectExpiredStockValue);
  st.bind(1, today);
  st.step();
  return st.get_double(0);
}

double total_stock_value(Connection& db) {
  auto st = db.prepare(kSelectStockValue);
  st.step();
  return st.get_double(0);
}

}  // namespace qalvex
