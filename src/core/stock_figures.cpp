#include "stock_figures.h"

#include <cmath>

#include "clock.h"
#include "db/connection.h"
#include "db/statement.h"
#include "error.h"
#include "settings.h"

namespace qalvex {

namespace {

constexpr const char* kMsgWindowOutOfRange = "فترة التنبيه المطلوبة تتجاوز نطاق التواريخ الممكن حسابها";

constexpr const char* kSelectNearExpiry =
    "SELECT b.id, b.item_id, i.code, i.name, i.unit, b.lot_number, b.expiry_date, b.quantity "
    "FROM batches b JOIN items i ON i.id = b.item_id "
    "WHERE b.expiry_date IS NOT NULL AND b.expiry_date >= ?1 AND b.expiry_date <= ?2 AND b.quantity > 0 "
    "ORDER BY b.expiry_date ASC, b.id ASC";
constexpr const char* kSelectExpired =
    "SELECT b.id, b.item_id, i.code, i.name, i.unit, b.lot_number, b.expiry_date, b.quantity "
    "FROM batches b JOIN items i ON i.id = b.item_id "
    "WHERE b.expiry_date IS NOT NULL AND b.expiry_date < ?1 AND b.quantity > 0 "
    "ORDER BY b.expiry_date ASC, b.id ASC";
constexpr const char* kCountNearExpiry =
    "SELECT COUNT(*) FROM batches b JOIN items i ON i.id = b.item_id "
    "WHERE b.expiry_date IS NOT NULL AND b.expiry_date >= ?1 AND b.expiry_date <= ?2 AND b.quantity > 0";
constexpr const char* kCountExpired =
    "SELECT COUNT(*) FROM batches b JOIN items i ON i.id = b.item_id "
    "WHERE b.expiry_date IS NOT NULL AND b.expiry_date < ?1 AND b.quantity > 0";

// Totals grouped in one pass over the batches rather than one query per item.
constexpr const char* kSelectActiveItemTotals =
    "SELECT i.id, i.code, i.name, i.unit, i.min_stock, COALESCE(t.total, 0), COALESCE(t.expired, 0) "
    "FROM items i LEFT JOIN (SELECT item_id, SUM(quantity) AS total, "
    "TOTAL(CASE WHEN quantity > 0 AND expiry_date < ?1 THEN quantity END) AS expired FROM batches GROUP BY item_id) t "
    "ON t.item_id = i.id WHERE i.is_active = 1 ORDER BY i.name ASC, i.id ASC";

constexpr const char* kSelectStockValue = "SELECT TOTAL(quantity * unit_cost) FROM batches";
constexpr const char* kSelectExpiredStockValue =
    "SELECT TOTAL(quantity * unit_cost) FROM batches WHERE expiry_date < ?1 AND quantity > 0";

Statement expiry_statement(Connection& db, const char* near_sql, const char* expired_sql, ExpiryClass cls,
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
                            const std::string& horizon) {
  auto st = expiry_statement(db, kSelectNearExpiry, kSelectExpired, cls, today, horizon);
  w.begin_array();
  while (st.step()) {
    // Members in alphabetical order of their names.
    w.element();
    w.begin_object();
    w.key("batch_id");
    w.integer(st.get_int(0));
    w.key("expiry_date");
    w.string(st.get_text_view(6));
    w.key("item_code");
    w.string(st.get_text_view(2));
    w.key("item_id");
    w.integer(st.get_int(1));
    w.key("item_name");
    w.string(st.get_text_view(3));
    w.key("item_unit");
    w.string(st.get_text_view(4));
    w.key("lot_number");
    st.is_null(5) ? w.null() : w.string(st.get_text_view(5));
    w.key("quantity");
    w.number(st.get_double(7));
    w.end_object();
  }
  w.end_array();
}

std::int64_t count_expiring_batches(Connection& db, ExpiryClass cls, const std::string& today,
                                    const std::string& horizon) {
  auto st = expiry_statement(db, kCountNearExpiry, kCountExpired, cls, today, horizon);
  st.step();
  return st.get_int(0);
}

void for_each_active_item_total(Connection& db, const std::string& today,
                                const std::function<void(const ItemTotal&)>& visit) {
  auto st = db.prepare(kSelectActiveItemTotals);
  st.bind(1, today);
  while (st.step()) {
    visit(ItemTotal{st.get_int(0), st.get_text_view(1), st.get_text_view(2), st.get_text_view(3),
                    st.get_double(4), st.get_double(5), st.get_double(6)});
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
