// Daily use, days of cover, order-by dates and suggested quantities against
// figures worked out by hand. The clock stands at 2026-03-10; the window is
// set to the 14 days before it (2026-02-24 to 2026-03-09); the lead time
// defaults to 14 days, the safety margin to 7, the target cover to 60 days
// after an order arrives, so an order covers 60 + 14 days of use.
#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "stock_fixture.h"

namespace qalvex::testing {
namespace {

using namespace std::chrono;

class ReorderTest : public StockTest {
 protected:
  void SetUp() override {
    StockTest::SetUp();
    ok("update_reorder_settings",
       {{"windowDays", 14}, {"safetyDays", 7}, {"defaultLeadDays", 14}, {"targetDays", 60}, {"actorRole", "admin"}});
  }

  // The clock moves to `day`, and the administrator signs in again: a session
  // left unused while the clock moves past its idle limit has ended.
  void move_to(std::chrono::year_month_day day) {
    clock_.set(day);
    Result r = call_as(std::nullopt, "login", {{"input", {{"username", "مدير"}, {"password", "secret12"}}}});
    ASSERT_TRUE(r.ok) << r.error;
    token_ = r.token;
  }

  void issue_on(std::int64_t item, double qty, const std::string& date) {
    Json input = issue_input(item, qty);
    input["date"] = date;
    ok("consume_stock", {{"input", input}});
  }

  // `qty` issued on each day from `first` for `days` days.
  void issue_daily(std::int64_t item, double qty, const std::string& first, int days) {
    sys_days d = sys_days(*parse_date(first));
    for (int i = 0; i < days; ++i) issue_on(item, qty, format_date(year_month_day(d + std::chrono::days(i))));
  }

  Json plan(std::int64_t item) { return ok("get_item_reorder", {{"itemId", item}}); }
};

struct Expected {
  const char* name;
  std::int64_t days_counted;
  double median, mean, daily_use, usable;
  double days_of_cover;
  const char* run_out;
  const char* order_by;
  double at_risk;
  double suggested;
};

// steady: 100 received, 2 a day for the 14 days: 72 left, 36 days, out on
//   04-15, order by 04-15 - 14 - 7 = 03-25; (60 + 14) days x 2 - 72 = 76.
// outbreak: as steady but 40 on 03-05: mean 66/14, median 2 (the rate);
//   34 left, 17 days, 03-27, order by 03-06 (already past); 148 - 34 = 114.
// out of stock: 6 received, 2 a day 02-24..02-26, nothing from 02-27 to 03-05
//   (a week), 30 received on 03-06 and 2 a day 03-06..03-09: 7 days counted
//   at 2 (not 14 / 14 = 1); 22 left, 11 days, 03-21; 148 - 22 = 126.
// waste: 50 received, 1 a day, 10 thrown away on 03-03 as damaged and 5 for
//   quality control: use stays 1 a day; 50 - 14 - 15 = 21 left, 21 days,
//   03-31, order by 03-10; 74 - 21 = 53.
// expiring: lot of 48 expiring 03-14 and one of 40 without expiry, 2 a day
//   from the first: 20 left on it, of which 5 days x 2 = 10 can be used and
//   10 (value 25) expire; cover 5 + 40 / 2 = 25 days, 04-04, order by 03-14;
//   148 - (60 - 10) = 98.
TEST_F(ReorderTest, FiguresMatchTheHandComputedTable) {
  const auto steady = make_item("S");
  receive(steady, 100, "", "2026-02-01");
  issue_daily(steady, 2, "2026-02-24", 14);

  const auto outbreak = make_item("O");
  receive(outbreak, 100, "", "2026-02-01");
  issue_daily(outbreak, 2, "2026-02-24", 9);
  issue_on(outbreak, 40, "2026-03-05");
  issue_daily(outbreak, 2, "2026-03-06", 4);

  const auto gap = make_item("G");
  receive(gap, 6, "", "2026-02-01");
  issue_daily(gap, 2, "2026-02-24", 3);
  receive(gap, 30, "", "2026-03-06");
  issue_daily(gap, 2, "2026-03-06", 4);

  const auto wasted = make_item("W");
  const auto wasted_lot = receive(wasted, 50, "", "2026-02-01");
  issue_daily(wasted, 1, "2026-02-24", 14);
  std::int64_t damaged = 0, qc = 0;
  for (const auto& r : ok("list_stock_out_reasons")) {
    if (r["code"] == "damaged") damaged = r["id"].get<std::int64_t>();
    if (r["code"] == "quality_control") qc = r["id"].get<std::int64_t>();
  }
  move_to(2026y / March / 3);
  ok("adjust_stock", {{"input", {{"item_id", wasted}, {"batch_id", wasted_lot}, {"new_quantity", 26}, {"reason_id", damaged}}},
                      {"actorRole", "admin"}});
  ok("adjust_stock", {{"input", {{"item_id", wasted}, {"batch_id", wasted_lot}, {"new_quantity", 21}, {"reason_id", qc}}},
                      {"actorRole", "admin"}});
  move_to(2026y / March / 10);

  const auto expiring = make_item("E");
  receive(expiring, 48, "2026-03-14", "2026-02-01", "SHORT");
  receive(expiring, 40, "", "2026-02-01", "LONG");
  issue_daily(expiring, 2, "2026-02-24", 14);

  const struct {
    std::int64_t item;
    Expected e;
  } cases[] = {
      {steady, {"steady", 14, 2, 2, 2, 72, 36, "2026-04-15", "2026-03-25", 0, 76}},
      {outbreak, {"outbreak", 14, 2, 66.0 / 14, 2, 34, 17, "2026-03-27", "2026-03-06", 0, 114}},
      {gap, {"out of stock", 7, 2, 2, 2, 22, 11, "2026-03-21", "2026-02-28", 0, 126}},
      {wasted, {"waste", 14, 1, 1, 1, 21, 21, "2026-03-31", "2026-03-10", 0, 53}},
      {expiring, {"expiring", 14, 2, 2, 2, 60, 25, "2026-04-04", "2026-03-14", 10, 98}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.e.name);
    const Json p = plan(c.item);
    EXPECT_EQ(p["days_counted"], c.e.days_counted);
    EXPECT_NEAR(p["use_median"].get<double>(), c.e.median, 1e-9);
    EXPECT_NEAR(p["use_mean"].get<double>(), c.e.mean, 1e-9);
    EXPECT_NEAR(p["daily_use"].get<double>(), c.e.daily_use, 1e-9);
    EXPECT_EQ(p["daily_use_basis"], "median");
    EXPECT_NEAR(p["usable_qty"].get<double>(), c.e.usable, 1e-9);
    EXPECT_NEAR(p["days_of_cover"].get<double>(), c.e.days_of_cover, 1e-9);
    EXPECT_EQ(p["run_out_date"], c.e.run_out);
    EXPECT_EQ(p["order_by_date"], c.e.order_by);
    EXPECT_EQ(p["lead_days"], 14);
    EXPECT_EQ(p["lead_source"], "default");
    EXPECT_NEAR(p["at_risk_qty"].get<double>(), c.e.at_risk, 1e-9);
    EXPECT_NEAR(p["suggested_qty"].get<double>(), c.e.suggested, 1e-9);
  }
  const Json risky = plan(expiring);
  ASSERT_EQ(risky["lots_at_risk"].size(), 1u);
  EXPECT_EQ(risky["lots_at_risk"][0]["lot_number"], "SHORT");
  EXPECT_EQ(risky["lots_at_risk"][0]["expiry"], "2026-03-14");
  EXPECT_NEAR(risky["lots_at_risk"][0]["value"].get<double>(), 25, 1e-9);
  EXPECT_NEAR(risky["at_risk_value"].get<double>(), 25, 1e-9);

  // The list reads every item in one pass over the window: its rows are the
  // items' own figures, member for member.
  const Json list = ok("list_reorder", {{"withinDays", 3650}});
  ASSERT_EQ(list.size(), 5u);
  for (const Json& row : list) EXPECT_EQ(row, plan(row["item_id"].get<std::int64_t>())) << row["code"];

  // After writes the list reads again only the items written (or all of them
  // after a setting): still each item's own figures.
  const auto supplier = make_supplier("مورد الطوارئ");
  ok("list_reorder", {{"withinDays", 3650}});
  issue_on(steady, 3, "2026-03-09");
  ok("set_lead_time", {{"itemId", outbreak}, {"supplierId", supplier}, {"days", 3}});
  Json after = ok("list_reorder", {{"withinDays", 3650}});
  ASSERT_EQ(after.size(), 5u);
  for (const Json& row : after) EXPECT_EQ(row, plan(row["item_id"].get<std::int64_t>())) << row["code"];
  const auto row_of = [](const Json& rows, std::int64_t item) {
    for (const Json& r : rows) {
      if (r["item_id"] == item) return r;
    }
    return Json();
  };
  EXPECT_EQ(row_of(after, steady)["use_total"], 31);
  EXPECT_EQ(row_of(after, gap), row_of(list, gap));
  ok("update_reorder_settings",
     {{"windowDays", 14}, {"safetyDays", 0}, {"defaultLeadDays", 14}, {"targetDays", 60}, {"actorRole", "admin"}});
  after = ok("list_reorder", {{"withinDays", 3650}});
  for (const Json& row : after) EXPECT_EQ(row, plan(row["item_id"].get<std::int64_t>())) << row["code"];
  EXPECT_EQ(row_of(after, gap)["order_by_date"], "2026-03-07");  // 03-21 - 14 - 0
}

// An item used on fewer than half its days has a median of 0: the mean is
// the rate, or it would never be ordered.
TEST_F(ReorderTest, OccasionalUseFallsBackToTheMean) {
  const auto item = make_item("R");
  receive(item, 100, "", "2026-02-01");
  for (const char* d : {"2026-02-24", "2026-03-02", "2026-03-08"}) issue_on(item, 7, d);
  const Json p = plan(item);
  EXPECT_EQ(p["use_median"], 0);
  EXPECT_NEAR(p["use_mean"].get<double>(), 1.5, 1e-9);  // 21 over 14 days
  EXPECT_EQ(p["daily_use_basis"], "mean");
  EXPECT_NEAR(p["days_of_cover"].get<double>(), 79 / 1.5, 1e-9);
  EXPECT_EQ(p["run_out_date"], "2026-05-01");  // 52.67 days after 03-10
}

// Pack-size rounding and stock on order: the steady item needs 76; in packs
// of 25 that is 100; 30 on a sent order leaves 46, so two packs; a draft of
// 50 on top leaves nothing, and the item leaves the reorder list.
TEST_F(ReorderTest, PackSizeAndStockOnOrder) {
  const auto item = make_item("P");
  const auto supplier = make_supplier("مورد");
  ok("update_item", {{"id", item}, {"input", {{"code", "P"}, {"name", "صنف P"}, {"unit", "عبوة"}, {"min_stock", 0}, {"pack_size", 25}}}, {"actorRole", "admin"}});
  Json in = receive_input(item, 100, "", "2026-02-01");
  in["supplier_id"] = supplier;
  ok("receive_stock", {{"input", in}});
  issue_daily(item, 2, "2026-02-24", 14);
  EXPECT_EQ(plan(item)["suggested_qty"], 100);
  EXPECT_EQ(plan(item)["pack_size"], 25);

  exec_sql("INSERT INTO purchase_orders (id, number, supplier_id, status, sent_on) VALUES (1, 'PO-1', " +
           std::to_string(supplier) + ", 'sent', '2026-03-01')");
  exec_sql("INSERT INTO purchase_order_lines (order_id, item_id, quantity) VALUES (1, " + std::to_string(item) + ", 30)");
  Json p = plan(item);
  EXPECT_EQ(p["on_order_qty"], 30);
  EXPECT_EQ(p["suggested_qty"], 50);
  const Json list = ok("list_reorder", {{"withinDays", 30}});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["item_id"], item);
  EXPECT_EQ(list[0]["supplier_name"], "مورد");

  exec_sql("INSERT INTO purchase_orders (id, number, supplier_id) VALUES (2, 'PO-2', " + std::to_string(supplier) + ")");
  exec_sql("INSERT INTO purchase_order_lines (order_id, item_id, quantity) VALUES (2, " + std::to_string(item) + ", 50)");
  p = plan(item);
  EXPECT_EQ(p["in_draft_qty"], 50);
  EXPECT_EQ(p["suggested_qty"], 0);
  EXPECT_TRUE(ok("list_reorder", {{"withinDays", 30}}).empty());
}

// The list takes items whose order-by date falls within the days asked, and
// those at or under their minimum; an entered lead time moves the date.
TEST_F(ReorderTest, TheListTakesDueItemsAndTheEnteredLeadTime) {
  const auto soon = make_item("A1");
  const auto later = make_item("A2");
  const auto under_min = make_item("A3", 10);
  const auto supplier = make_supplier("مورد");
  for (auto item : {soon, later}) {
    Json in = receive_input(item, item == soon ? 40 : 100, "", "2026-02-01");
    in["supplier_id"] = supplier;
    ok("receive_stock", {{"input", in}});
    issue_daily(item, 1, "2026-02-24", 14);
  }
  receive(under_min, 5, "", "2026-02-01");
  // soon: 26 left, out on 04-05, order by 03-15; later: 86 left, out 06-04, order by 05-14.
  Json list = ok("list_reorder", {{"withinDays", 7}});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["item_id"], soon);
  EXPECT_EQ(list[0]["order_by_date"], "2026-03-15");
  EXPECT_EQ(list[1]["item_id"], under_min);
  EXPECT_EQ(list[1]["suggested_qty"], 5);  // up to its minimum of 10
  EXPECT_EQ(ok("list_reorder", {{"withinDays", 7}, {"supplierId", supplier}}).size(), 1u);

  ok("set_lead_time", {{"itemId", later}, {"supplierId", supplier}, {"days", 60}});
  const Json p = plan(later);
  EXPECT_EQ(p["lead_source"], "entered");
  EXPECT_EQ(p["order_by_date"], "2026-03-29");  // 06-04 - 60 - 7
  EXPECT_EQ(p["suggested_qty"], 34);            // 120 days x 1 - 86
  list = ok("list_reorder", {{"withinDays", 30}});
  ASSERT_EQ(list.size(), 3u);
}

// The list read a window at a time, sorted by each of the page's columns
// either way and filtered by supplier, gives the rows of the whole list in
// that order: the column's value, then the item id, the whole order turned
// round when descending; undated and unmeasured rows last going up.
TEST_F(ReorderTest, TheListReadInWindowsSortsAndFiltersAsTheWholeList) {
  const auto first = make_supplier("مورد أ");
  const auto second = make_supplier("مورد ب");
  // code, supplier (0: none), received, issued a day over the window, minimum
  const struct {
    const char* code;
    std::int64_t supplier;
    double received, daily, min_stock;
  } items[] = {
      {"W1", first, 40, 1, 0}, {"W2", second, 30, 2, 0}, {"W3", first, 60, 1, 0},
      {"W4", 0, 5, 0, 10},     {"W5", second, 50, 1, 0}, {"W6", 0, 5, 0, 10},
      {"W7", first, 40, 1, 0},
  };
  for (const auto& it : items) {
    const auto id = make_item(it.code, it.min_stock, std::nullopt, it.code == std::string("W7") ? "صنف W1" : "");
    Json in = receive_input(id, it.received, "", "2026-02-01");
    if (it.supplier) in["supplier_id"] = it.supplier;
    ok("receive_stock", {{"input", in}});
    if (it.daily > 0) issue_daily(id, it.daily, "2026-02-24", 14);
  }
  const Json whole = ok("list_reorder", {{"withinDays", 3650}});
  ASSERT_EQ(whole.size(), std::size(items));

  // A row's value in a column: a number, or a text (numbers first, never mixed).
  const auto value = [](const Json& r, const std::string& column) -> std::pair<double, std::string> {
    const double none = std::numeric_limits<double>::infinity();
    if (column == "name") return {0, r["name"].get<std::string>()};
    if (column == "supplier") return {0, r["supplier_name"].is_null() ? "" : r["supplier_name"].get<std::string>()};
    if (column == "daily") return {r["daily_use"].get<double>(), ""};
    if (column == "cover") return {r["days_of_cover"].is_null() ? none : r["days_of_cover"].get<double>(), ""};
    if (column == "order_by")
      return {0, r["order_by_date"].is_null() ? "9999-12-31" : r["order_by_date"].get<std::string>()};
    return {r["suggested_qty"].get<double>(), ""};
  };
  for (const std::string column : {"name", "supplier", "daily", "cover", "order_by", "suggested"}) {
    for (const bool descending : {false, true}) {
      for (const std::optional<std::int64_t> supplier : {std::optional<std::int64_t>(), std::optional(first)}) {
        SCOPED_TRACE(column + (descending ? " descending" : "") + (supplier ? " of one supplier" : ""));
        std::vector<Json> expected;
        for (const Json& r : whole) {
          if (!supplier || r["supplier_id"] == *supplier) expected.push_back(r);
        }
        std::stable_sort(expected.begin(), expected.end(), [&](const Json& a, const Json& b) {
          const auto ka = std::make_pair(value(a, column), a["item_id"].get<std::int64_t>());
          const auto kb = std::make_pair(value(b, column), b["item_id"].get<std::int64_t>());
          return descending ? kb < ka : ka < kb;
        });
        Json args = {{"withinDays", 3650}, {"sort", column}, {"descending", descending}};
        if (supplier) args["supplierId"] = *supplier;
        // Windows of 3 rows, one past the end.
        Json read = Json::array();
        for (std::int64_t offset = 0; offset <= static_cast<std::int64_t>(expected.size()); offset += 3) {
          Json window = args;
          window["offset"] = offset;
          window["limit"] = 3;
          const Json answer = ok("list_reorder", window);
          EXPECT_EQ(answer["total"], expected.size());
          EXPECT_EQ(answer["offset"], offset);
          for (const Json& r : answer["rows"]) read.push_back(r);
        }
        EXPECT_EQ(read, Json(expected));
        // Asked without a window, the same order as one array.
        EXPECT_EQ(ok("list_reorder", args), Json(expected));
      }
    }
  }
  // The list's own order is kept when no column is named.
  Json own = {{"withinDays", 3650}, {"offset", 0}, {"limit", 100}};
  EXPECT_EQ(ok("list_reorder", own)["rows"], whole);
  EXPECT_EQ(fail("list_reorder", {{"sort", "cost"}}), "عمود الترتيب غير معروف");
  EXPECT_EQ(fail("list_reorder", {{"offset", 0}, {"limit", 0}}), "عدد الصفوف المطلوبة يجب أن يكون بين 1 و1000");
}

// Use per section: each issue names its section; an item's use splits by
// section over its days in stock, and the list's section filter takes the
// items issued to that section.
TEST_F(ReorderTest, DailyUsePerSection) {
  const auto item = make_item("P1");
  receive(item, 100, "", "2026-02-01");
  std::vector<std::int64_t> sections;
  for (const auto& s : ok("list_sections")) sections.push_back(s["id"].get<std::int64_t>());
  ASSERT_GE(sections.size(), 3u);
  const std::int64_t chemistry = sections[0], haematology = sections[1], other = sections[2];
  const sys_days first = sys_days(2026y / February / 24);
  for (int i = 0; i < 14; ++i) {
    Json input = issue_input(item, 2);
    input["date"] = format_date(year_month_day(first + std::chrono::days(i)));
    if (i < 10) input["section_id"] = chemistry;
    else if (i < 12) input["section_id"] = haematology;
    ok("consume_stock", {{"input", input}});  // the last two days name no section
  }
  const Json p = plan(item);
  EXPECT_EQ(p["days_counted"], 14);
  ASSERT_EQ(p["section_use"].size(), 2u);
  const struct {
    std::int64_t section;
    double total;
  } cases[] = {{chemistry, 20}, {haematology, 4}};
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Json& u = p["section_use"][k];
    EXPECT_EQ(u["section_id"], cases[k].section);
    EXPECT_NEAR(u["total"].get<double>(), cases[k].total, 1e-9);
    EXPECT_NEAR(u["daily"].get<double>(), cases[k].total / 14, 1e-9);
  }
  EXPECT_EQ(p["section_ids"], Json::array({chemistry, haematology}));
  for (std::int64_t section : {chemistry, haematology}) {
    const Json list = ok("list_reorder", {{"withinDays", 3650}, {"sectionId", section}});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], p);
  }
  EXPECT_TRUE(ok("list_reorder", {{"withinDays", 3650}, {"sectionId", other}}).empty());
}

// A supplier's own lead time serves its items that have none of their own;
// the figures say which one they took, and the lead-time list shows both.
TEST_F(ReorderTest, TheSuppliersLeadTimeServesItsItemsWithoutTheirOwn) {
  const auto first = make_item("B1");
  const auto second = make_item("B2");
  const auto supplier = make_supplier("مورد المدد");
  for (auto item : {first, second}) {
    Json in = receive_input(item, 100, "", "2026-02-01");
    in["supplier_id"] = supplier;
    ok("receive_stock", {{"input", in}});
    issue_daily(item, 1, "2026-02-24", 14);  // 86 left, out on 06-04
  }
  ok("set_supplier_lead_time", {{"supplierId", supplier}, {"days", 30}});
  ok("set_lead_time", {{"itemId", first}, {"supplierId", supplier}, {"days", 60}});
  const struct {
    std::int64_t item;
    std::int64_t lead;
    const char* source;
    Json entered_for;
    const char* order_by;
  } cases[] = {
      {first, 60, "entered", "item", "2026-03-29"},       // 06-04 - 60 - 7
      {second, 30, "entered", "supplier", "2026-04-28"},  // 06-04 - 30 - 7
  };
  for (const auto& c : cases) {
    const Json p = plan(c.item);
    EXPECT_EQ(p["lead_days"], c.lead);
    EXPECT_EQ(p["lead_source"], c.source);
    EXPECT_EQ(p["lead_entered_for"], c.entered_for);
    EXPECT_EQ(p["supplier_lead_days"], 30);
    EXPECT_EQ(p["order_by_date"], c.order_by);
  }
  const Json leads = ok("list_lead_times", {{"supplierId", supplier}});
  EXPECT_EQ(leads["default_lead_days"], 14);
  ASSERT_EQ(leads["suppliers"].size(), 1u);
  EXPECT_EQ(leads["suppliers"][0]["days"], 30);
  EXPECT_EQ(leads["suppliers"][0]["learned_days"], nullptr);
  EXPECT_EQ(leads["suppliers"][0]["learned_lines"], 0);
  ASSERT_EQ(leads["items"].size(), 1u);
  EXPECT_EQ(leads["items"][0]["item_id"], first);
  EXPECT_EQ(leads["items"][0]["days"], 60);
  EXPECT_EQ(leads["items"][0]["learned_days"], nullptr);

  // Forgotten, the supplier's lead time leaves its item to the default.
  ok("set_supplier_lead_time", {{"supplierId", supplier}, {"days", nullptr}});
  const Json p = plan(second);
  EXPECT_EQ(p["lead_days"], 14);
  EXPECT_EQ(p["lead_source"], "default");
  EXPECT_EQ(p["lead_entered_for"], nullptr);
  EXPECT_EQ(p["supplier_lead_days"], nullptr);
  EXPECT_EQ(ok("list_lead_times", {{"supplierId", supplier}})["suppliers"][0]["days"], nullptr);

  EXPECT_EQ(fail("set_supplier_lead_time", {{"supplierId", supplier}, {"days", 366}}), "مدة التوريد يجب أن تكون بين 0 و365 يومًا");
  EXPECT_EQ(fail("set_supplier_lead_time", {{"supplierId", supplier}, {"days", -1}}), "مدة التوريد يجب أن تكون بين 0 و365 يومًا");
  EXPECT_EQ(fail("set_supplier_lead_time", {{"supplierId", supplier + 100}, {"days", 5}}), "Query returned no rows");
}

TEST_F(ReorderTest, ZeroAndNegativePackSizesAreRefused) {
  for (double size : {0.0, -3.0}) {
    EXPECT_EQ(fail("create_item", {{"input", {{"code", "Z"}, {"name", "صنف"}, {"unit", "عبوة"}, {"min_stock", 0}, {"pack_size", size}}}}),
              "حجم العبوة يجب أن يكون أكبر من صفر");
  }
}

}  // namespace
}  // namespace qalvex::testing

namespace qalvex::testing {
namespace {

// An order's life: made from the list's suggestion, sent, received in two
// parts (an over-receipt asked first), the rest cancelled; each step's on
// order and the lead time it teaches.
TEST_F(ReorderTest, AnOrdersLifeFromTheListToItsCancelledRest) {
  const auto item = make_item("L");
  const auto supplier = make_supplier("مورد الكواشف");
  Json in = receive_input(item, 100, "", "2026-02-01");
  in["supplier_id"] = supplier;
  ok("receive_stock", {{"input", in}});
  issue_daily(item, 2, "2026-02-24", 14);
  const Json row = ok("list_reorder", {{"withinDays", 30}})[0];
  EXPECT_EQ(row["suggested_qty"], 76);

  const Json order = ok("create_purchase_order",
                        {{"input", {{"supplier_id", supplier}, {"notes", "عاجل"}}},
                         {"lines", Json::array({{{"item_id", item}, {"quantity", row["suggested_qty"]}, {"expected_price", 3}}})}});
  EXPECT_EQ(order["number"], "PO-2026-0001");
  EXPECT_EQ(order["status"], "draft");
  EXPECT_EQ(order["expected_total"], 228);
  EXPECT_EQ(row["last_unit_cost"], 2.5);
  const auto id = order["id"].get<std::int64_t>();
  const auto line = order["lines"][0]["id"].get<std::int64_t>();
  EXPECT_EQ(plan(item)["in_draft_qty"], 76);
  EXPECT_TRUE(ok("list_reorder", {{"withinDays", 30}}).empty());
  // A draft is not yet awaited at the receive form.
  EXPECT_TRUE(ok("list_open_order_lines", {{"itemId", item}}).empty());

  EXPECT_EQ(ok("set_purchase_order_status", {{"id", id}, {"status", "sent"}})["sent_on"], "2026-03-10");
  EXPECT_EQ(plan(item)["on_order_qty"], 76);
  EXPECT_EQ(fail("set_purchase_order_status", {{"id", id}, {"status", "sent"}}), "لا يمكن إرسال أمر شراء إلا وهو مسودة");

  auto receive_against = [&](double qty, const std::string& date, bool confirmed) {
    // A lot is received on its day: the clock goes there first.
    const auto day = parse_date(date);
    if (day && format_date(*day) > clock_.today_text()) move_to(*day);
    Json r = receive_input(item, qty, "2027-01-01", date, "L-" + date);
    r["order_line_id"] = line;
    r["unit_cost"] = 3;
    if (confirmed) r["over_receipt_confirmed"] = true;
    return call("receive_stock", {{"input", r}});
  };
  // Received on the days given.
  const Result first = receive_against(40, "2026-03-15", false);
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(first.value["supplier_id"], supplier);  // from the order
  Json now = ok("get_purchase_order", {{"id", id}});
  EXPECT_EQ(now["status"], "partly_received");
  EXPECT_EQ(now["lines"][0]["received_qty"], 40);
  EXPECT_EQ(now["lines"][0]["remaining_qty"], 36);
  EXPECT_EQ(now["lines"][0]["batch_ids"], Json::array({first.value["id"]}));
  EXPECT_EQ(plan(item)["on_order_qty"], 36);
  EXPECT_EQ(plan(item)["lead_source"], "learned");
  EXPECT_EQ(plan(item)["lead_days"], 5);

  const std::string before = stock_counts();
  EXPECT_EQ(receive_against(50, "2026-03-17", false).error, "الكمية تتجاوز المتبقي من أمر الشراء (36.00)");
  EXPECT_EQ(stock_counts(), before);
  ASSERT_TRUE(receive_against(20, "2026-03-17", false).ok);
  EXPECT_EQ(ok("get_purchase_order", {{"id", id}})["lines"][0]["remaining_qty"], 16);

  now = ok("set_purchase_order_status", {{"id", id}, {"status", "cancelled"}});
  EXPECT_EQ(now["status"], "cancelled");
  EXPECT_EQ(now["lines"][0]["received_qty"], 60);
  EXPECT_EQ(plan(item)["on_order_qty"], 0);
  EXPECT_EQ(receive_against(1, "2026-03-18", false).error, "سطر أمر الشراء ليس في أمر مفتوح (مُرسل أو مستلم جزئيًا)");
  // The ledger: the item's stock is what was left plus the two receipts.
  EXPECT_NEAR(scalar_double("SELECT TOTAL(quantity) FROM batches WHERE item_id = " + std::to_string(item)), 72 + 60, 1e-9);
  EXPECT_NEAR(scalar_double("SELECT TOTAL(quantity) FROM movements WHERE item_id = " + std::to_string(item)), 72 + 60, 1e-9);
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM audit_log WHERE record_type = 'purchase_order' AND record_id = " +
                       std::to_string(id)),
            3);
}

TEST_F(ReorderTest, AnOverReceiptConfirmedClosesTheOrder) {
  const auto item = make_item("X");
  const auto other = make_item("Y");
  const auto supplier = make_supplier("مورد");
  const Json order = ok("create_purchase_order",
                        {{"input", {{"supplier_id", supplier}}}, {"lines", Json::array({{{"item_id", item}, {"quantity", 10}}})}});
  const auto id = order["id"].get<std::int64_t>();
  ok("set_purchase_order_status", {{"id", id}, {"status", "sent"}});
  Json r = receive_input(other, 12, "", "2026-03-10");
  r["order_line_id"] = order["lines"][0]["id"];
  EXPECT_EQ(fail("receive_stock", {{"input", r}}), "الصنف المستلم ليس صنف سطر أمر الشراء");
  r["item_id"] = item;
  r["over_receipt_confirmed"] = true;
  ok("receive_stock", {{"input", r}});
  EXPECT_EQ(ok("get_purchase_order", {{"id", id}})["status"], "received");
  EXPECT_EQ(ok("get_purchase_order", {{"id", id}})["closed_on"], "2026-03-10");
  EXPECT_EQ(fail("set_purchase_order_status", {{"id", id}, {"status", "cancelled"}}), "أمر الشراء مغلق: استُلم بالكامل أو أُلغي");
  for (const Json& lines : {Json::array(), Json::array({{{"item_id", item}, {"quantity", 0}}}),
                            Json::array({{{"item_id", item}, {"quantity", 1}, {"expected_price", -1}}})}) {
    EXPECT_NE(fail("create_purchase_order", {{"input", {{"supplier_id", supplier}}}, {"lines", lines}}), "");
  }
  EXPECT_EQ(ok("create_purchase_order",
               {{"input", {{"supplier_id", supplier}}}, {"lines", Json::array({{{"item_id", item}, {"quantity", 1}}})}})["number"],
            "PO-2026-0002");
}

}  // namespace
}  // namespace qalvex::testing

namespace qalvex::testing {
namespace {

// The bell's two lists: items to order within 7 days (soonest first, those
// already ordered left out) and lots that expire before they can be used;
// their windows are slices of them; the low-stock rows say what is on order.
TEST_F(ReorderTest, TheBellListsWhatToOrderSoonAndWhatWillExpireUnused) {
  const auto supplier = make_supplier("مورد");
  std::vector<std::int64_t> items;
  // Stock for 12 - k days at 2 a day: order by 12 - k - 21 days from today, all within 7 days.
  for (int k = 0; k < 4; ++k) {
    const auto item = make_item("B" + std::to_string(k), 0, std::nullopt, "صنف " + std::to_string(k));
    Json in = receive_input(item, 28 + 2 * (12 + k), k == 1 ? "2026-03-12" : "", "2026-02-01");
    in["supplier_id"] = supplier;
    ok("receive_stock", {{"input", in}});
    issue_daily(item, 2, "2026-02-24", 14);
    items.push_back(item);
  }
  const auto far = make_item("F");
  receive(far, 500, "", "2026-02-01");
  issue_daily(far, 1, "2026-02-24", 14);

  Json n = ok("get_notifications");
  ASSERT_EQ(n["order_soon"].size(), 4u);
  // Item 1's stock mostly expires on 03-12: it runs out first.
  EXPECT_EQ(n["order_soon"][0]["item_id"], items[1]);
  EXPECT_EQ(n["order_soon"][1]["item_id"], items[0]);
  EXPECT_EQ(n["order_soon"][1]["order_by_date"], "2026-03-01");  // 24 left: out 03-22, less 21 days
  ASSERT_EQ(n["expiring_unused"].size(), 1u);
  EXPECT_EQ(n["expiring_unused"][0]["item_id"], items[1]);
  EXPECT_EQ(n["expiring_unused"][0]["quantity"], 26 - 6);  // 26 left, 3 days of 2 used by 03-12
  EXPECT_EQ(n["expiring_unused"][0]["value"], 20 * 2.5);
  for (const char* kind : {"order_soon", "expiring_unused"}) {
    const Json w = ok("list_alerts_window", {{"kind", kind}, {"offset", 1}, {"limit", 2}});
    EXPECT_EQ(w["total"], n[kind].size());
    Json expected = Json::array();
    for (std::size_t i = 1; i < n[kind].size() && i < 3; ++i) expected.push_back(n[kind][i]);
    EXPECT_EQ(w["rows"], expected) << kind;
  }

  // Ordered: off the list; on order on its low-stock row.
  ok("update_item", {{"id", items[0]}, {"input", {{"code", "B0"}, {"name", "صنف 0"}, {"unit", "عبوة"}, {"min_stock", 30}}},
                     {"actorRole", "admin"}});
  const Json order = ok("create_purchase_order", {{"input", {{"supplier_id", supplier}}},
                                                  {"lines", Json::array({{{"item_id", items[0]}, {"quantity", 200}}})}});
  ok("set_purchase_order_status", {{"id", order["id"]}, {"status", "sent"}});
  n = ok("get_notifications");
  EXPECT_EQ(n["order_soon"].size(), 3u);
  ASSERT_EQ(n["low_stock"].size(), 1u);
  EXPECT_EQ(n["low_stock"][0]["on_order_qty"], 200);
}

}  // namespace
}  // namespace qalvex::testing

namespace qalvex::testing {
namespace {

class ReorderSettingsTest : public StockTest {};

TEST_F(ReorderSettingsTest, DefaultsAndRefusals) {
  EXPECT_EQ(ok("get_reorder_settings"), Json({{"window_days", 90}, {"safety_days", 7}, {"default_lead_days", 14}, {"target_days", 60}}));
  const Json good = {{"windowDays", 30}, {"safetyDays", 3}, {"defaultLeadDays", 10}, {"targetDays", 45}, {"actorRole", "admin"}};
  for (const auto& [name, bad] : std::vector<std::pair<std::string, int>>{
           {"windowDays", 6}, {"windowDays", 731}, {"safetyDays", -1}, {"defaultLeadDays", 366}, {"targetDays", 0}}) {
    Json args = good;
    args[name] = bad;
    EXPECT_EQ(fail("update_reorder_settings", args),
              "مدة القياس بين 7 و730 يومًا، وهامش الأمان ومدة التوريد بين 0 و365 يومًا، ومدة التغطية بين 1 و730 يومًا")
        << name << " " << bad;
  }
  const std::string employee = add_employee("فني");
  EXPECT_FALSE(call_as(employee, "update_reorder_settings", good).ok);
  EXPECT_EQ(ok("update_reorder_settings", good)["target_days"], 45);
  EXPECT_EQ(ok("get_reorder_settings")["window_days"], 30);
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM audit_log WHERE kind = 'update_reorder_settings'"), 1);
  EXPECT_EQ(fail("set_lead_time", {{"itemId", 1}, {"supplierId", 1}, {"days", 400}}), "مدة التوريد يجب أن تكون بين 0 و365 يومًا");
}

}  // namespace
}  // namespace qalvex::testing
