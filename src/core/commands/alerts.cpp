#include <cstring>

#include "app_state.h"
#include "bridge/registry.h"
#include "commands/commands.h"
#include "db/statement.h"
#include "error.h"
#include "stock_figures.h"
#include "quantity.h"
#include "records/item.h"
#include "records/movement.h"

namespace qalvex {

namespace {

constexpr const char* kCountStockedBatches = "SELECT COUNT(*) FROM batches WHERE quantity > 0";
constexpr const char* kCountMovementsOn = "SELECT COUNT(*) FROM movements WHERE date = ?1";
// One row per item holding stock or value, active or not.
constexpr const char* kSelectStockValueRows =
    "SELECT i.id, i.code, i.name, c.name, t.qty, i.unit, t.value "
    "FROM (SELECT item_id, SUM(quantity) AS qty, TOTAL(quantity * unit_cost) AS value "
    "      FROM batches GROUP BY item_id) t "
    "JOIN items i ON i.id = t.item_id LEFT JOIN categories c ON c.id = i.category_id "
    "WHERE t.qty > ?1 OR t.value <> 0 "
    "ORDER BY i.name ASC, i.id ASC";

std::int64_t single_count(Statement st) {
  st.step();
  return st.get_int(0);
}

struct ExpiryWindow {
  std::optional<std::int64_t> days;
};

CommandResult get_dashboard_stats(Call& call) {
  Connection& db = call.db();
  const auto today_date = call.app.clock().today();
  const std::string today = format_date(today_date);
  const std::string horizon = horizon_text(today_date, warning_days(db));

  std::int64_t total_items = 0;
  std::int64_t low = 0;
  std::int64_t out = 0;
  for_each_active_item_total(db, today, [&](const ItemTotal& item) {
    ++total_items;
    const char* status = stock_status(item.usable_qty(), item.min_stock);
    if (std::strcmp(status, "low") == 0) ++low;
    if (std::strcmp(status, "out") == 0) ++out;
  });

  Json stats;
  stats["total_items"] = total_items;
  stats["total_batches"] = single_count(db.prepare(kCountStockedBatches));
  stats["low_stock_count"] = low;
  stats["out_of_stock_count"] = out;
  stats["near_expiry_count"] = count_expiring_batches(db, ExpiryClass::Near, today, horizon);
  stats["expired_count"] = count_expiring_batches(db, ExpiryClass::Expired, today, horizon);
  stats["total_stock_value"] = total_stock_value(db);
  auto today_moves = db.prepare(kCountMovementsOn);
  today_moves.bind(1, today);
  stats["movements_today"] = single_count(std::move(today_moves));
  // On the shelf and in the value, but not usable.
  stats["expired_stock_value"] = expired_stock_value(db, today);
  stats["awaiting_acceptance_count"] = count_awaiting_lots(db);
  return stats;
}

// One expiry list as the whole answer.
RawJson expiry_answer(Connection& db, ExpiryClass cls, const std::string& today, const std::string& horizon) {
  std::string out;
  JsonWriter w(out);
  write_expiring_batches(w, db, cls, today, horizon);
  return RawJson{std::move(out)};
}

CommandResult list_expiring_batches(Call& call, const ExpiryWindow& in) {
  const auto days = in.days;
  Connection& db = call.db();
  const auto today_date = call.app.clock().today();
  const std::string horizon = horizon_text(today_date, days ? *days : warning_days(db));
  return expiry_answer(db, ExpiryClass::Near, format_date(today_date), horizon);
}

CommandResult list_expired_batches(Call& call) {
  Connection& db = call.db();
  const std::string today = call.app.clock().today_text();
  return expiry_answer(db, ExpiryClass::Expired, today, today);
}

CommandResult get_notifications(Call& call) {
  Connection& db = call.db();
  const auto today_date = call.app.clock().today();
  const std::string today = format_date(today_date);
  // Members of Notifications and LowStockAlert in alphabetical order of their
  // names (members added later last: expired_qty, held_qty; awaiting_acceptance, opened);
  // the low-stock list is read first and placed after the expiry lists.
  std::string low_stock;
  JsonWriter low(low_stock);
  low.begin_array();
  for_each_active_item_total(db, today, [&](const ItemTotal& item) {
    const char* status = stock_status(item.usable_qty(), item.min_stock);
    if (std::strcmp(status, "ok") == 0) return;
    low.element();
    low.begin_object();
    low.key("code");
    low.string(item.code);
    low.key("item_id");
    low.integer(item.id);
    low.key("min_stock");
    low.number(item.min_stock);
    low.key("name");
    low.string(item.name);
    low.key("status");
    low.string(status);
    low.key("total_qty");
    low.number(item.total_qty);
    low.key("unit");
    low.string(item.unit);
    low.key("expired_qty");
    low.number(item.expired_qty);
    low.key("held_qty");
    low.number(item.held_qty);
    low.end_object();
  });
  low.end_array();

  const std::string horizon = horizon_text(today_date, warning_days(db));
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("expired");
  write_expiring_batches(w, db, ExpiryClass::Expired, today, horizon);
  w.key("expiring");
  write_expiring_batches(w, db, ExpiryClass::Near, today, horizon);
  w.key("low_stock");
  out.append(low_stock);
  w.key("awaiting_acceptance");
  write_awaiting_lots(w, db);
  w.key("opened");
  write_opened_lots(w, db);
  w.end_object();
  return RawJson{std::move(out)};
}

CommandResult report_stock_value(Call& call) {
  Connection& db = call.db();
  Json items = Json::array();
  auto st = db.prepare(kSelectStockValueRows);
  st.bind(1, kEpsilon);
  while (st.step()) {
    Json row;
    row["item_id"] = st.get_int(0);
    row["code"] = st.get_text(1);
    row["name"] = st.get_text(2);
    row["category"] = nullable(st.get_opt_text(3));
    row["total_qty"] = st.get_double(4);
    row["unit"] = st.get_text(5);
    row["total_value"] = st.get_double(6);
    items.push_back(std::move(row));
  }
  Json report;
  report["items"] = std::move(items);
  report["total_value"] = total_stock_value(db);
  return report;
}

}  // namespace

void register_alerts(Registry& r) {
  r.add({.name = "get_dashboard_stats", .db = DbAccess::Read, .run = handler(get_dashboard_stats)});
  r.add({.name = "list_expiring_batches",
         .args = {field("days", &ExpiryWindow::days)},
         .db = DbAccess::Read,
         .run = handler(list_expiring_batches)});
  r.add({.name = "list_expired_batches", .db = DbAccess::Read, .run = handler(list_expired_batches)});
  r.add({.name = "get_notifications", .db = DbAccess::Read, .run = handler(get_notifications)});
  r.add({.name = "report_stock_value", .db = DbAccess::Read, .run = handler(report_stock_value)});
}

}  // namespace qalvex
