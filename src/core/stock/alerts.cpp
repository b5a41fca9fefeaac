#include <algorithm>
#include <memory>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "app_state.h"
#include "bridge/registry.h"
#include "commands.h"
#include "db/statement.h"
#include "error.h"
#include "stock/figures.h"
#include "quantity.h"
#include "catalog/item.h"
#include "json_writer.h"
#include "stock/movement.h"
#include "stock/reorder.h"
#include "window.h"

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

struct AlertWindowQuery {
  std::string kind;
  std::optional<std::int64_t> offset;
  std::int64_t limit = 0;
};

constexpr const char* kMsgAlertKind =
    "نوع قائمة التنبيهات يجب أن يكون أحد: low_stock أو expiring أو expired أو awaiting_acceptance أو opened "
    "أو order_soon أو expiring_unused";

// The lists of the Notifications record, by their member names.
enum class AlertList { LowStock, Expiring, Expired, Awaiting, Opened, OrderSoon, ExpiringUnused };
struct AlertListName {
  const char* name;
  AlertList list;
};
constexpr AlertListName kAlertLists[] = {{"low_stock", AlertList::LowStock},
                                         {"expiring", AlertList::Expiring},
                                         {"expired", AlertList::Expired},
                                         {"awaiting_acceptance", AlertList::Awaiting},
                                         {"opened", AlertList::Opened},
                                         {"order_soon", AlertList::OrderSoon},
                                         {"expiring_unused", AlertList::ExpiringUnused}};

// Items to order within this many days ("يجب الطلب خلال 7 أيام").
constexpr std::int64_t kOrderSoonDays = 7;

AlertList alert_list_named(const std::string& name) {
  for (const AlertListName& l : kAlertLists) {
    if (name == l.name) return l.list;
  }
  throw CommandError(kMsgAlertKind);
}

// The DashboardStats record.
struct DashboardStats {
  std::int64_t total_items = 0;
  std::int64_t total_batches = 0;
  std::int64_t low_stock_count = 0;
  std::int64_t out_of_stock_count = 0;
  std::int64_t near_expiry_count = 0;
  std::int64_t expired_count = 0;
  double total_stock_value = 0;
  std::int64_t movements_today = 0;
  double expired_stock_value = 0;        // on the shelf and in the value, but not usable
  std::int64_t awaiting_acceptance_count = 0;
};

void write_dashboard_stats(JsonWriter& w, const DashboardStats& s) {
  w.begin_object();
  w.integer_field("total_items", s.total_items);
  w.integer_field("total_batches", s.total_batches);
  w.integer_field("low_stock_count", s.low_stock_count);
  w.integer_field("out_of_stock_count", s.out_of_stock_count);
  w.integer_field("near_expiry_count", s.near_expiry_count);
  w.integer_field("expired_count", s.expired_count);
  w.number_field("total_stock_value", s.total_stock_value);
  w.integer_field("movements_today", s.movements_today);
  w.number_field("expired_stock_value", s.expired_stock_value);
  w.integer_field("awaiting_acceptance_count", s.awaiting_acceptance_count);
  w.end_object();
}

// One row of the StockValueReport: an item holding stock or value.
struct StockValueRow {
  std::int64_t item_id = 0;
  std::string code;
  std::string name;
  std::optional<std::string> category;
  double total_qty = 0;
  std::string unit;
  double total_value = 0;
};

StockValueRow read_stock_value_row(const Statement& st) {
  return {st.get_int(0),    st.get_text(1), st.get_text(2),  st.get_opt_text(3),
          st.get_double(4), st.get_text(5), st.get_double(6)};
}

void write_stock_value_row(JsonWriter& w, const StockValueRow& r) {
  w.begin_object();
  w.integer_field("item_id", r.item_id);
  w.text_field("code", r.code);
  w.text_field("name", r.name);
  w.opt_text_field("category", r.category);
  w.number_field("total_qty", r.total_qty);
  w.text_field("unit", r.unit);
  w.number_field("total_value", r.total_value);
  w.end_object();
}

CommandResult get_dashboard_stats(Call& call) {
  Connection& db = call.db();
  const auto today_date = call.app.clock().today();
  const std::string today = format_date(today_date);
  const std::string horizon = horizon_text(today_date, warning_days(db));

  DashboardStats stats;
  for_each_active_item_total(db, today, [&](const ItemTotal& item) {
    ++stats.total_items;
    const char* status = stock_status(item.usable_qty(), item.min_stock);
    if (std::strcmp(status, "low") == 0) ++stats.low_stock_count;
    if (std::strcmp(status, "out") == 0) ++stats.out_of_stock_count;
  });
  stats.total_batches = single_count(db.prepare(kCountStockedBatches));
  stats.near_expiry_count = count_expiring_batches(db, ExpiryClass::Near, today, horizon);
  stats.expired_count = count_expiring_batches(db, ExpiryClass::Expired, today, horizon);
  stats.total_stock_value = total_stock_value(db);
  auto today_moves = db.prepare(kCountMovementsOn);
  today_moves.bind(1, today);
  stats.movements_today = single_count(std::move(today_moves));
  stats.expired_stock_value = expired_stock_value(db, today);
  stats.awaiting_acceptance_count = count_awaiting_lots(db);
  RawJson out;
  JsonWriter w(out.text);
  write_dashboard_stats(w, stats);
  return out;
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

// Writes the active items short of or out of usable stock, by name, as an array
// of LowStockAlert records (members in alphabetical order of their names, those
// added later last: expired_qty, held_qty); only those in `span`. Answers how
// many there are in all.
std::int64_t write_low_stock(JsonWriter& w, Connection& db, const std::string& today, const RowSpan& span = {}) {
  std::int64_t position = 0;
  const auto on_order = open_order_quantities(db);
  w.begin_array();
  for_each_active_item_total(db, today, [&](const ItemTotal& item) {
    const char* status = stock_status(item.usable_qty(), item.min_stock);
    if (std::strcmp(status, "ok") == 0) return;
    const std::int64_t at = position++;
    if (at < span.offset || (span.limit >= 0 && at >= span.offset + span.limit)) return;
    w.element();
    w.begin_object();
    w.key("code");
    w.string(item.code);
    w.key("item_id");
    w.integer(item.id);
    w.key("min_stock");
    w.number(item.min_stock);
    w.key("name");
    w.string(item.name);
    w.key("status");
    w.string(status);
    w.key("total_qty");
    w.number(item.total_qty);
    w.key("unit");
    w.string(item.unit);
    w.key("expired_qty");
    w.number(item.expired_qty);
    w.key("held_qty");
    w.number(item.held_qty);
    const auto ordered = on_order.find(item.id);
    w.number_field("on_order_qty", ordered == on_order.end() ? 0.0 : ordered->second);
    w.end_object();
  });
  w.end_array();
  return position;
}

// The items whose order-by date falls within kOrderSoonDays and that still
// need ordering, soonest first; and the lots that will expire before they can
// be used at the item's rate, soonest expiry first. Both from the item plans.
struct PlanAlerts {
  std::shared_ptr<const std::vector<ItemPlan>> plans;
  std::vector<const ItemPlan*> order_soon;
  std::vector<std::pair<const ItemPlan*, const LotAtRisk*>> unused;
};

PlanAlerts compute_plan_alerts(Connection& db, std::chrono::year_month_day today) {
  PlanAlerts a;
  a.plans = remembered_plans(db, format_date(today));
  const std::string limit = format_date(std::chrono::sys_days(today) + std::chrono::days(kOrderSoonDays));
  for (const ItemPlan& p : *a.plans) {
    if (p.order_by && *p.order_by <= limit && p.suggested > kEpsilon) a.order_soon.push_back(&p);
    for (const LotAtRisk& r : p.lots_at_risk) a.unused.emplace_back(&p, &r);
  }
  std::stable_sort(a.order_soon.begin(), a.order_soon.end(),
                   [](const ItemPlan* x, const ItemPlan* y) { return *x->order_by < *y->order_by; });
  std::stable_sort(a.unused.begin(), a.unused.end(),
                   [](const auto& x, const auto& y) { return x.second->expiry < y.second->expiry; });
  return a;
}

// The lists from every item's plan: a reader remembers them for the day until
// anything is committed, as it does the plans.
std::shared_ptr<const PlanAlerts> plan_alerts(Connection& db, std::chrono::year_month_day today) {
  const std::string key = "plan_alerts|" + format_date(today);
  if (auto known = db.remembered_value(key)) return std::static_pointer_cast<const PlanAlerts>(known);
  auto made = std::make_shared<const PlanAlerts>(compute_plan_alerts(db, today));
  db.remember_value(key, made);
  return made;
}

template <class T, class Write>
std::int64_t write_span(JsonWriter& w, const std::vector<T>& rows, const RowSpan& span, Write write) {
  w.begin_array();
  const auto n = static_cast<std::int64_t>(rows.size());
  for (std::int64_t i = span.offset; i < n && (span.limit < 0 || i < span.offset + span.limit); ++i) {
    w.element();
    write(rows[static_cast<std::size_t>(i)]);
  }
  w.end_array();
  return n;
}

std::int64_t write_order_soon(JsonWriter& w, const PlanAlerts& a, const RowSpan& span = {}) {
  return write_span(w, a.order_soon, span, [&](const ItemPlan* p) {
    w.begin_object();
    w.integer_field("item_id", p->item_id);
    w.text_field("code", p->code);
    w.text_field("name", p->name);
    w.text_field("unit", p->unit);
    w.text_field("order_by_date", *p->order_by);
    w.opt_text_field("run_out_date", p->run_out);
    w.number_field("usable_qty", p->usable);
    w.number_field("on_order_qty", p->on_order);
    w.number_field("suggested_qty", p->suggested);
    w.opt_text_field("supplier_name", p->supplier_name);
    w.end_object();
  });
}

std::int64_t write_expiring_unused(JsonWriter& w, const PlanAlerts& a, const RowSpan& span = {}) {
  return write_span(w, a.unused, span, [&](const std::pair<const ItemPlan*, const LotAtRisk*>& r) {
    w.begin_object();
    w.integer_field("batch_id", r.second->batch_id);
    w.integer_field("item_id", r.first->item_id);
    w.text_field("code", r.first->code);
    w.text_field("name", r.first->name);
    w.text_field("unit", r.first->unit);
    w.opt_text_field("lot_number", r.second->lot_number);
    w.text_field("expiry", r.second->expiry);
    w.number_field("quantity", r.second->quantity);
    w.number_field("value", r.second->value);
    w.number_field("daily_use", r.first->use.rate);
    w.end_object();
  });
}

CommandResult get_notifications(Call& call) {
  Connection& db = call.db();
  const auto today_date = call.app.clock().today();
  const std::string today = format_date(today_date);
  // Members of Notifications in alphabetical order of their names (members
  // added later last: awaiting_acceptance, opened); the low-stock list is read
  // first and placed after the expiry lists.
  std::string low_stock;
  JsonWriter low(low_stock);
  write_low_stock(low, db, today);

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
  const auto remembered = plan_alerts(db, today_date);
  const PlanAlerts& plans = *remembered;
  w.key("order_soon");
  write_order_soon(w, plans);
  w.key("expiring_unused");
  write_expiring_unused(w, plans);
  w.end_object();
  return RawJson{std::move(out)};
}

// Rows `span` of one list of get_notifications, as that command writes them;
// answers the list's length.
std::int64_t write_alert_list(JsonWriter& r, Connection& db, AlertList list, std::chrono::year_month_day today_date,
                              const RowSpan& span) {
  const std::string today = format_date(today_date);
  switch (list) {
    case AlertList::LowStock:
      return write_low_stock(r, db, today, span);
    case AlertList::Expiring:
    case AlertList::Expired: {
      const ExpiryClass cls = list == AlertList::Expiring ? ExpiryClass::Near : ExpiryClass::Expired;
      const std::string horizon = horizon_text(today_date, warning_days(db));
      const std::int64_t total = count_expiring_batches(db, cls, today, horizon);
      write_expiring_batches(r, db, cls, today, horizon, span);
      return total;
    }
    case AlertList::Awaiting: {
      const std::int64_t total = count_awaiting_lots(db);
      write_awaiting_lots(r, db, span);
      return total;
    }
    case AlertList::Opened: {
      const std::int64_t total = count_opened_lots(db);
      write_opened_lots(r, db, span);
      return total;
    }
    case AlertList::OrderSoon:
      return write_order_soon(r, *plan_alerts(db, today_date), span);
    case AlertList::ExpiringUnused:
      return write_expiring_unused(r, *plan_alerts(db, today_date), span);
  }
  return 0;
}

// {total, offset, rows} of one list.
void write_alert_window(JsonWriter& w, Connection& db, AlertList list, std::chrono::year_month_day today,
                        const RowSpan& span) {
  std::string rows;
  JsonWriter r(rows);
  const std::int64_t total = write_alert_list(r, db, list, today, span);
  w.begin_object();
  w.integer_field("total", total);
  w.integer_field("offset", span.offset);
  w.key("rows");
  w.raw(rows);
  w.end_object();
}

// Rows [offset, offset + limit) of one list of get_notifications, as that
// command writes them, with the list's length: {total, offset, rows}.
CommandResult list_alerts_window(Call& call, const AlertWindowQuery& in) {
  const WindowRange range = checked_window(in.offset, in.limit);
  const AlertList list = alert_list_named(in.kind);
  std::string out;
  JsonWriter w(out);
  write_alert_window(w, call.db(), list, call.app.clock().today(), RowSpan{range.offset, range.limit});
  return RawJson{std::move(out)};
}

struct SummaryQuery {
  std::optional<std::string> since;  // the version the caller shows
  std::optional<std::int64_t> limit;
};

constexpr std::int64_t kSummaryRows = 6;
constexpr std::int64_t kSummaryMaxRows = 50;
constexpr const char* kMsgSummaryLimit = "عدد الصفوف لكل قائمة يجب أن يكون بين 1 و50";

// What the bell shows, and a version that names it.
struct BellSummary {
  std::string lists;    // the members of the answer after "changed"
  std::string version;  // 64-bit FNV-1a of `lists`, in hex
};

std::string fnv1a_hex(const std::string& text) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

// Every list's length and first rows. A reader keeps them until anything is
// committed to the file (the file's own change counter), so a refresh with
// nothing changed reads nothing.
std::shared_ptr<const BellSummary> bell_summary(Connection& db, std::chrono::year_month_day today, std::int64_t rows) {
  const std::string key = "bell|" + format_date(today) + "|" + std::to_string(rows);
  if (auto known = db.remembered_value(key)) return std::static_pointer_cast<const BellSummary>(known);
  auto made = std::make_shared<BellSummary>();
  JsonWriter w(made->lists);
  for (const AlertListName& l : kAlertLists) {
    w.key(l.name);
    write_alert_window(w, db, l.list, today, RowSpan{0, rows});
  }
  made->version = fnv1a_hex(made->lists);
  db.remember_value(key, made);
  return made;
}

// The bell's refresh: each list's length and first `limit` rows (default 6),
// {version, changed: true, low_stock: {total, offset, rows}, ...}; or, when
// they are what the caller shows (`since` is their version), {version,
// changed: false} alone.
CommandResult get_notification_summary(Call& call, const SummaryQuery& in) {
  const std::int64_t rows = in.limit.value_or(kSummaryRows);
  if (rows < 1 || rows > kSummaryMaxRows) throw CommandError(kMsgSummaryLimit);
  const auto summary = bell_summary(call.db(), call.app.clock().today(), rows);
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.text_field("version", summary->version);
  const bool changed = !in.since || *in.since != summary->version;
  w.key("changed");
  w.boolean(changed);
  if (changed) {
    out.push_back(',');
    out.append(summary->lists);
  }
  w.end_object();
  return RawJson{std::move(out)};
}

CommandResult report_stock_value(Call& call) {
  Connection& db = call.db();
  // The StockValueReport: its items, then the whole value.
  RawJson out;
  JsonWriter w(out.text);
  w.begin_object();
  w.key("items");
  append_record_array(out.text, db.prepare(kSelectStockValueRows).bind(1, kEpsilon), read_stock_value_row,
                      write_stock_value_row);
  w.number_field("total_value", total_stock_value(db));
  w.end_object();
  return out;
}

}  // namespace

void register_alerts(Registry& r) {
  r.add({.name = "get_dashboard_stats", .db = DbAccess::Read, .run = handler(get_dashboard_stats)});
  r.add({.name = "list_expiring_batches",
         .args = {field("days", &ExpiryWindow::days)},
         .db = DbAccess::Read,
         .run = handler(list_expiring_batches)});
  r.add({.name = "list_expired_batches", .db = DbAccess::Read, .run = handler(list_expired_batches)});
  // The bell refreshes by itself: its call keeps no session from idling out.
  r.add({.name = "get_notifications", .db = DbAccess::Read, .counts_as_use = false, .run = handler(get_notifications)});
  r.add({.name = "get_notification_summary",
         .args = {field("since", &SummaryQuery::since), field("limit", &SummaryQuery::limit)},
         .db = DbAccess::Read,
         .counts_as_use = false,
         .run = handler(get_notification_summary)});
  r.add({.name = "list_alerts_window",
         .args = {field("kind", &AlertWindowQuery::kind), field("offset", &AlertWindowQuery::offset),
                  field("limit", &AlertWindowQuery::limit)},
         .db = DbAccess::Read,
         .run = handler(list_alerts_window)});
  r.add({.name = "report_stock_value", .db = DbAccess::Read, .run = handler(report_stock_value)});
}

}  // namespace qalvex
