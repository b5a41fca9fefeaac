// Alerts, dashboard figures and the stock-value report: the expiry window,
// the stock status of active items, and agreement between the answers.
#include <cmath>

#include "stock/figures.h"
#include "ledger_fixture.h"

namespace qalvex::testing {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;

class AlertsTest : public LedgerTest {
 protected:
  void set_warning(const std::string& value) {
    exec_sql("UPDATE settings SET value = " + sql_text(value) + " WHERE key = 'expiry_warning_days'");
  }
  static std::vector<std::int64_t> batch_ids(const Json& list) {
    std::vector<std::int64_t> out;
    for (const auto& b : list) out.push_back(b["batch_id"].get<std::int64_t>());
    return out;
  }
  std::vector<std::int64_t> expiring(const Json& days = nullptr) {
    return batch_ids(ok("list_expiring_batches", {{"days", days}}));
  }
};

// Today 2025-03-01 with the default window of 60 days: the horizon is 2025-04-30.
TEST_F(AlertsTest, WindowBoundariesWithAFixedToday) {
  set_today(2025, 3, 1);
  const auto a = item("A");
  const auto horizon = lot(a, 1, "2025-04-30");
  const auto beyond = lot(a, 1, "2025-05-01");
  const auto today = lot(a, 1, "2025-03-01");
  const auto yesterday = lot(a, 1, "2025-02-28");

  EXPECT_EQ(expiring(), (std::vector<std::int64_t>{today, horizon}));
  EXPECT_EQ(batch_ids(ok("list_expired_batches")), (std::vector<std::int64_t>{yesterday}));
  Json stats = ok("get_dashboard_stats");
  EXPECT_EQ(stats["near_expiry_count"], 2);
  EXPECT_EQ(stats["expired_count"], 1);
  Json n = ok("get_notifications");
  EXPECT_EQ(batch_ids(n["expiring"]), (std::vector<std::int64_t>{today, horizon}));
  EXPECT_EQ(batch_ids(n["expired"]), (std::vector<std::int64_t>{yesterday}));
  (void)beyond;
}

TEST_F(AlertsTest, ExplicitDaysOverrideTheSetting) {
  set_today(2025, 3, 1);
  const auto a = item("A");
  const auto today = lot(a, 1, "2025-03-01");
  const auto tomorrow = lot(a, 1, "2025-03-02");
  const auto far = lot(a, 1, "2025-12-31");
  set_warning("1");
  EXPECT_EQ(expiring(0), (std::vector<std::int64_t>{today}));
  EXPECT_EQ(expiring(1), (std::vector<std::int64_t>{today, tomorrow}));
  EXPECT_EQ(expiring(305), (std::vector<std::int64_t>{today, tomorrow, far}));
  EXPECT_TRUE(expiring(-1).empty());
  EXPECT_EQ(expiring(), (std::vector<std::int64_t>{today, tomorrow}));
}

struct WindowCase {
  const char* name;
  const char* setting;
  std::int64_t expected_days;  // the window the setting must give
};

const WindowCase kWindows[] = {
    {"Plain", "30", 30},       {"PlusSign", "+30", 30},    {"TrailingSpace", "30 ", 60},
    {"Fraction", "30.5", 60},  {"Empty", "", 60},          {"LoneMinus", "-", 60},
    {"LonePlus", "+", 60},     {"Negative", "-5", -5},     {"Exponent", "3e1", 60},
    {"Overflow", "99999999999999999999", 60},              {"Default", "60", 60},
};

class WindowTest : public AlertsTest, public ::testing::WithParamInterface<WindowCase> {};

// Lots on both sides of every candidate horizon tell which window was used.
TEST_P(WindowTest, SettingTextGivesTheWindow) {
  const WindowCase& c = GetParam();
  set_today(2026, 1, 1);
  const auto a = item("A");
  const year_month_day today{year{2026}, month{1}, day{1}};
  std::vector<std::int64_t> expected;
  for (int d : {0, 29, 30, 31, 59, 60, 61}) {
    const auto id = lot(a, 1, format_date(std::chrono::sys_days{today} + std::chrono::days{d}));
    if (d <= c.expected_days) expected.push_back(id);
  }
  set_warning(c.setting);
  EXPECT_EQ(expiring(), expected);
  EXPECT_EQ(ok("get_dashboard_stats")["near_expiry_count"], expected.size());
  EXPECT_EQ(ok("get_notifications")["expiring"].size(), expected.size());
}

INSTANTIATE_TEST_SUITE_P(Settings, WindowTest, ::testing::ValuesIn(kWindows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AlertsTest, MissingSettingRowMeansSixtyDays) {
  set_today(2026, 1, 1);
  const auto a = item("A");
  const auto in = lot(a, 1, "2026-03-02");  // day 60
  lot(a, 1, "2026-03-03");
  exec_sql("DELETE FROM settings WHERE key = 'expiry_warning_days'");
  EXPECT_EQ(expiring(), (std::vector<std::int64_t>{in}));
}

TEST(HorizonTest, CalendarArithmetic) {
  const auto ymd = [](int y, unsigned m, unsigned d) { return year_month_day{year{y}, month{m}, day{d}}; };
  EXPECT_EQ(horizon_text(ymd(2024, 2, 28), 1), "2024-02-29");
  EXPECT_EQ(horizon_text(ymd(2025, 2, 28), 1), "2025-03-01");
  EXPECT_EQ(horizon_text(ymd(2025, 12, 31), 1), "2026-01-01");
  EXPECT_EQ(horizon_text(ymd(2025, 3, 1), -1), "2025-02-28");
  EXPECT_EQ(horizon_text(ymd(2025, 3, 1), 0), "2025-03-01");
  EXPECT_EQ(horizon_text(ymd(9999, 12, 30), 1), "9999-12-31");
  EXPECT_THROW(horizon_text(ymd(9999, 12, 31), 1), CommandError);
  EXPECT_EQ(horizon_text(ymd(0, 1, 2), -1), "0000-01-01");
  EXPECT_THROW(horizon_text(ymd(2026, 1, 1), INT64_MAX), CommandError);
  EXPECT_THROW(horizon_text(ymd(2026, 1, 1), INT64_MIN), CommandError);
}

TEST_F(AlertsTest, WindowBeyondTheCalendarFailsWithAMessageAndAStoredOneCannotBreakThePages) {
  const auto a = item("A");
  lot(a, 1, "2026-03-10");
  for (const Json& days : {Json(INT64_MAX), Json(INT64_MIN), Json(3000000)}) {
    Result r = call("list_expiring_batches", {{"days", days}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "فترة التنبيه المطلوبة تتجاوز نطاق التواريخ الممكن حسابها");
  }
  // A window longer than any that can be saved, stored by hand, reads as the default.
  for (const char* stored : {"9223372036854775807", "3651", "-9223372036854775807"}) {
    set_warning(stored);
    EXPECT_EQ(ok("get_settings")["expiry_warning_days"], 60) << stored;
    EXPECT_EQ(ok("get_dashboard_stats")["near_expiry_count"], 1) << stored;
    EXPECT_TRUE(call("get_notifications").ok) << stored;
  }
  set_warning("3650");
  EXPECT_EQ(ok("get_settings")["expiry_warning_days"], 3650);
  EXPECT_EQ(expiring(5).size(), 1u);
}

// Today is 2026-03-10. Expired stock stays in the totals and the value, but the
// status follows what can still be used, in the item, the list, the dashboard
// and the bell alike.
TEST_F(AlertsTest, ExpiredStockCountsInTheTotalButNotTowardsTheMinimum) {
  struct Case {
    const char* code;
    std::vector<std::pair<double, const char*>> lots;  // quantity, expiry ("" for none)
    double min;
    double expired;
    const char* status;
  } cases[] = {
      {"ALL", {{6, "2026-03-09"}}, 2, 6, "out"},                      // all of it expired yesterday
      {"SOME", {{6, "2026-03-01"}, {2, "2026-06-01"}}, 3, 6, "low"},  // 2 usable of 8, minimum 3
      {"TODAY", {{4, "2026-03-10"}}, 2, 0, "ok"},                    // expires today: still usable
      {"NONE", {{4, ""}}, 2, 0, "ok"},
  };
  std::int64_t low = 0, out = 0;
  for (const Case& c : cases) {
    const auto id = item(c.code, c.min);
    for (const auto& [q, expiry] : c.lots) lot(id, q, *expiry ? std::optional<std::string>(expiry) : std::nullopt);
    Json one = ok("get_item", {{"id", id}});
    EXPECT_EQ(one["stock_status"], c.status) << c.code;
    EXPECT_DOUBLE_EQ(one["expired_qty"].get<double>(), c.expired) << c.code;
    double total = 0;
    for (const auto& l : c.lots) total += l.first;
    EXPECT_DOUBLE_EQ(one["total_qty"].get<double>(), total) << c.code;
    low += std::string(c.status) == "low";
    out += std::string(c.status) == "out";
  }
  for (const Json& row : ok("list_items")) {
    EXPECT_EQ(row["stock_status"], ok("get_item", {{"id", row["id"]}})["stock_status"]) << row["code"];
  }
  Json stats = ok("get_dashboard_stats");
  EXPECT_EQ(stats["low_stock_count"], low);
  EXPECT_EQ(stats["out_of_stock_count"], out);
  // Lots were made at a unit cost of 0 here: give the expired ones a value.
  exec_sql("UPDATE batches SET unit_cost = 2");
  EXPECT_DOUBLE_EQ(ok("get_dashboard_stats")["expired_stock_value"].get<double>(), (6 + 6) * 2.0);
  EXPECT_DOUBLE_EQ(ok("get_dashboard_stats")["total_stock_value"].get<double>(), (6 + 8 + 4 + 4) * 2.0);
  Json bell = ok("get_notifications")["low_stock"];
  ASSERT_EQ(bell.size(), 2u);
  EXPECT_EQ(bell[0]["code"], "ALL");
  EXPECT_EQ(bell[0]["status"], "out");
  EXPECT_EQ(bell[0]["total_qty"], 6.0);
  EXPECT_EQ(bell[0]["expired_qty"], 6.0);
  EXPECT_EQ(bell[1]["code"], "SOME");
  EXPECT_EQ(bell[1]["status"], "low");
  // The low-stock filter of the items list follows the same status.
  std::vector<std::string> short_codes;
  for (const Json& row : ok("list_items", {{"lowStockOnly", true}})) short_codes.push_back(row["code"]);
  EXPECT_EQ(short_codes, (std::vector<std::string>{"ALL", "SOME"}));
}

TEST_F(AlertsTest, StockStatusOfActiveItemsOnly) {
  const auto empty_min0 = item("E", 0);             // out
  const auto at_min = item("M", 5);                 // low
  const auto above = item("K", 5);                  // ok
  const auto tiny = item("T", 0);                   // out: 0.00005
  const auto barely = item("B", 0);                 // ok: 0.0002
  const auto inactive = item("I", 100, false);      // low, but not judged
  lot(at_min, 2);
  lot(at_min, 3);
  lot(above, 5.01);
  lot(tiny, 0.00005);
  lot(barely, 0.0002);
  lot(inactive, 1, "2020-01-01");

  Json stats = ok("get_dashboard_stats");
  EXPECT_EQ(stats["total_items"], 5);
  EXPECT_EQ(stats["low_stock_count"], 1);
  EXPECT_EQ(stats["out_of_stock_count"], 2);
  EXPECT_EQ(stats["total_batches"], 6);  // the inactive item's lot counts
  EXPECT_EQ(stats["expired_count"], 1);

  Json low = ok("get_notifications")["low_stock"];
  ASSERT_EQ(low.size(), 3u);
  // By name: "صنف E", "صنف M", "صنف T".
  EXPECT_EQ(low[0]["item_id"], empty_min0);
  EXPECT_EQ(low[0]["status"], "out");
  EXPECT_EQ(low[0]["total_qty"], 0.0);
  EXPECT_EQ(low[1]["item_id"], at_min);
  EXPECT_EQ(low[1]["status"], "low");
  EXPECT_EQ(low[1]["total_qty"], 5.0);
  EXPECT_EQ(low[1]["min_stock"], 5.0);
  EXPECT_EQ(low[2]["item_id"], tiny);
  EXPECT_EQ(keys(low[1]),
            (std::vector<std::string>{"code", "item_id", "min_stock", "name", "status", "total_qty", "unit",
                                      "expired_qty", "held_qty", "on_order_qty"}));
  EXPECT_EQ(low[1]["code"], "M");
  EXPECT_EQ(low[1]["name"], "صنف M");
  EXPECT_EQ(low[1]["unit"], "علبة");
  (void)barely;
}

TEST_F(AlertsTest, RecordMembersComeInTheirOrder) {
  set_today(2026, 3, 10);
  const auto a = item("A");
  Lot l;
  l.quantity = 2;
  l.expiry = "2026-03-20";
  l.lot_number = "LN";
  lot(a, l);
  Json stats = ok("get_dashboard_stats");
  EXPECT_EQ(keys(stats), (std::vector<std::string>{"total_items", "total_batches", "low_stock_count",
                                                   "out_of_stock_count", "near_expiry_count", "expired_count",
                                                   "total_stock_value", "movements_today",
                                                   "expired_stock_value", "awaiting_acceptance_count"}));
  Json n = ok("get_notifications");
  EXPECT_EQ(keys(n), (std::vector<std::string>{"expired", "expiring", "low_stock", "awaiting_acceptance", "opened",
                                               "order_soon", "expiring_unused"}));
  ASSERT_EQ(n["expiring"].size(), 1u);
  const Json& b = n["expiring"][0];
  EXPECT_EQ(keys(b), (std::vector<std::string>{"batch_id", "expiry_date", "item_code", "item_id", "item_name",
                                               "item_unit", "lot_number", "quantity", "effective_expiry",
                                               "effective_expiry_source"}));
  EXPECT_EQ(b["lot_number"], "LN");
  EXPECT_EQ(b["quantity"], 2.0);
  EXPECT_EQ(b["expiry_date"], "2026-03-20");
  EXPECT_EQ(b["item_code"], "A");
  EXPECT_EQ(b["item_id"], a);
  EXPECT_EQ(b, ok("list_expiring_batches")[0]);
  Json report = ok("report_stock_value");
  EXPECT_EQ(keys(report), (std::vector<std::string>{"items", "total_value"}));
  EXPECT_EQ(keys(report["items"][0]),
            (std::vector<std::string>{"item_id", "code", "name", "category", "total_qty", "unit", "total_value"}));
}

TEST_F(AlertsTest, EmptyOrUndatedLotsAreInNoExpiryFigureButInTheValue) {
  set_today(2026, 3, 10);
  const auto a = item("A");
  Lot empty;
  empty.quantity = 0;
  empty.initial = 5;
  empty.expiry = "2026-01-01";
  empty.unit_cost = 9;
  Lot undated;
  undated.quantity = 3;
  undated.unit_cost = 2.5;
  Lot negative;
  negative.quantity = -0.00005;
  negative.expiry = "2026-03-11";
  negative.unit_cost = 1;
  lot(a, empty);
  lot(a, undated);
  lot(a, negative);
  Json stats = ok("get_dashboard_stats");
  EXPECT_EQ(stats["near_expiry_count"], 0);
  EXPECT_EQ(stats["expired_count"], 0);
  EXPECT_EQ(stats["total_batches"], 1);
  EXPECT_DOUBLE_EQ(stats["total_stock_value"].get<double>(), 7.5 - 0.00005);
  EXPECT_EQ(stats["expired_stock_value"], 0.0);
  EXPECT_TRUE(ok("list_expired_batches").empty());
  EXPECT_TRUE(ok("list_expiring_batches").empty());
}

TEST_F(AlertsTest, MovementsTodayCountsTheBusinessDate) {
  set_today(2026, 3, 10);
  const auto a = item("A");
  movement(a, std::nullopt, "adjust", 1, "2026-03-10");
  movement(a, std::nullopt, "adjust", 1, "2026-03-10");
  const auto yesterday = movement(a, std::nullopt, "adjust", 1, "2026-03-09");
  exec_sql("UPDATE movements SET created_at = '2026-03-09 12:00:00' WHERE id = 1");
  exec_sql("UPDATE movements SET created_at = '2026-03-10 08:00:00' WHERE id = " + std::to_string(yesterday));
  EXPECT_EQ(ok("get_dashboard_stats")["movements_today"], 2);
}

TEST_F(AlertsTest, EmptyDatabaseFiguresAreZeroNumbers) {
  Json stats = ok("get_dashboard_stats");
  EXPECT_TRUE(stats["total_stock_value"].is_number());
  EXPECT_EQ(stats["total_stock_value"], 0.0);
  Json report = ok("report_stock_value");
  EXPECT_TRUE(report["items"].is_array());
  EXPECT_TRUE(report["items"].empty());
  EXPECT_TRUE(report["total_value"].is_number());
  EXPECT_EQ(report["total_value"], 0.0);
  Json n = ok("get_notifications");
  EXPECT_TRUE(n["low_stock"].empty());
  EXPECT_TRUE(n["expiring"].empty());
  EXPECT_TRUE(n["expired"].empty());
}

TEST_F(AlertsTest, StockValueReportRows) {
  const auto reagents = category("كواشف");
  const auto b = item("B", 0, true, reagents, "محلول ب");
  const auto a = item("A", 0, false, std::nullopt, "أنابيب");     // inactive, still holds stock
  const auto empty = item("E", 0, true, std::nullopt, "إبر");      // lots exhausted: no row
  const auto free_stock = item("F", 0, true, std::nullopt, "قفازات");  // stock at no cost: a row
  item("N", 0, true, std::nullopt, "ثلج");                         // no lots: no row
  Lot l;
  l.quantity = 3;
  l.unit_cost = 1.25;
  lot(b, l);
  l.quantity = 2;
  l.unit_cost = 10;
  lot(b, l);
  l.quantity = 4;
  l.unit_cost = 0.5;
  lot(a, l);
  l.quantity = 0;
  l.initial = 7;
  l.unit_cost = 3;
  lot(empty, l);
  Lot f;
  f.quantity = 6;
  lot(free_stock, f);

  Json report = ok("report_stock_value");
  ASSERT_EQ(report["items"].size(), 3u);
  // Name order (byte order of the UTF-8 text): أنابيب, قفازات, محلول ب.
  const Json& first = report["items"][0];
  EXPECT_EQ(first["item_id"], a);
  EXPECT_EQ(first["code"], "A");
  EXPECT_EQ(first["name"], "أنابيب");
  EXPECT_TRUE(first["category"].is_null());
  EXPECT_EQ(first["total_qty"], 4.0);
  EXPECT_EQ(first["unit"], "علبة");
  EXPECT_EQ(first["total_value"], 2.0);
  EXPECT_EQ(report["items"][1]["item_id"], free_stock);
  EXPECT_EQ(report["items"][1]["total_value"], 0.0);
  const Json& last = report["items"][2];
  EXPECT_EQ(last["item_id"], b);
  EXPECT_EQ(last["category"], "كواشف");
  EXPECT_EQ(last["total_qty"], 5.0);
  EXPECT_EQ(last["total_value"], 23.75);
  EXPECT_EQ(report["total_value"], 25.75);
  EXPECT_EQ(report["total_value"], ok("get_dashboard_stats")["total_stock_value"]);
}

// On a varied data set the notification lists, the dashboard counts and the
// report agree with each other and with figures computed here from the rows.
TEST_F(AlertsTest, AnswersAgreeOnAMixedDataSet) {
  set_today(2026, 3, 10);
  const char* dates[] = {"2025-12-31", "2026-03-09", "2026-03-10", "2026-04-01", "2026-05-09", "2026-05-10", "2027-01-01"};
  std::vector<std::int64_t> items;
  for (int i = 0; i < 24; ++i) {
    items.push_back(item("I" + std::to_string(i), (i % 4) * 8.0, i % 7 != 3));
  }
  for (int k = 0; k < 90; ++k) {
    Lot l;
    l.quantity = (k % 5 == 0) ? 0 : (k % 11) * 0.7;
    l.unit_cost = (k % 6) * 1.1;
    if (k % 9 != 0) l.expiry = dates[k % 7];
    l.received = "2026-0" + std::to_string(1 + k % 3) + "-15";
    lot(items[(k * 7) % 20], l);
  }
  movement(items[0], std::nullopt, "adjust", 1, "2026-03-10");

  Json stats = ok("get_dashboard_stats");
  Json n = ok("get_notifications");
  Json report = ok("report_stock_value");
  EXPECT_EQ(n["low_stock"].size(), stats["low_stock_count"].get<std::size_t>() + stats["out_of_stock_count"].get<std::size_t>());
  EXPECT_EQ(n["expiring"].size(), stats["near_expiry_count"].get<std::size_t>());
  EXPECT_EQ(n["expired"].size(), stats["expired_count"].get<std::size_t>());
  EXPECT_EQ(report["total_value"], stats["total_stock_value"]);
  EXPECT_EQ(n["expiring"], ok("list_expiring_batches"));
  EXPECT_EQ(n["expired"], ok("list_expired_batches"));

  // The same figures counted independently.
  EXPECT_EQ(stats["total_items"], scalar_int("SELECT COUNT(*) FROM items WHERE is_active = 1"));
  EXPECT_EQ(stats["total_batches"], scalar_int("SELECT COUNT(*) FROM batches WHERE quantity > 0"));
  EXPECT_EQ(stats["near_expiry_count"],
            scalar_int("SELECT COUNT(*) FROM batches WHERE quantity > 0 AND expiry_date BETWEEN '2026-03-10' AND '2026-05-09'"));
  EXPECT_EQ(stats["expired_count"],
            scalar_int("SELECT COUNT(*) FROM batches WHERE quantity > 0 AND expiry_date < '2026-03-10'"));
  EXPECT_EQ(stats["movements_today"], 1);
  std::size_t low = 0, out = 0;
  for (const auto& alert : n["low_stock"]) (alert["status"] == "low" ? low : out)++;
  EXPECT_EQ(stats["low_stock_count"], low);
  EXPECT_EQ(stats["out_of_stock_count"], out);
  EXPECT_GT(low, 0u);
  EXPECT_GT(out, 0u);
  EXPECT_GT(n["expiring"].size(), 0u);
  EXPECT_GT(n["expired"].size(), 0u);

  // Expiry lists come in expiry order; every row's value is its lots' sum.
  for (std::size_t i = 1; i < n["expiring"].size(); ++i) {
    EXPECT_LE(n["expiring"][i - 1]["expiry_date"].get<std::string>(), n["expiring"][i]["expiry_date"].get<std::string>());
  }
  double rows = 0;
  for (const auto& row : report["items"]) {
    const double expected = real("SELECT TOTAL(quantity * unit_cost) FROM batches WHERE item_id = " + row["item_id"].dump());
    EXPECT_DOUBLE_EQ(row["total_value"].get<double>(), expected);
    rows += row["total_value"].get<double>();
  }
  EXPECT_NEAR(rows, report["total_value"].get<double>(), 1e-9);
}

}  // namespace
}  // namespace qalvex::testing
