// Windows of the long listings: every window is the matching slice of the whole
// listing, with the count of the matching rows, read from a position or from a key.
#include <algorithm>

#include "ledger_fixture.h"

namespace qalvex::testing {
namespace {

constexpr const char* kLimitRefused = "عدد الصفوف المطلوبة يجب أن يكون بين 1 و1000";
constexpr const char* kOffsetRefused = "موضع أول صف لا يمكن أن يكون سالبًا";

// rows[from, from + count) of a whole listing, clipped to its end.
Json slice(const Json& all, std::int64_t from, std::int64_t count) {
  Json out = Json::array();
  for (std::int64_t k = std::max<std::int64_t>(from, 0); k < from + count && k < std::ssize(all); ++k) {
    out.push_back(all[static_cast<std::size_t>(k)]);
  }
  return out;
}

Json with(Json args, const Json& more) {
  for (auto it = more.begin(); it != more.end(); ++it) args[it.key()] = it.value();
  return args;
}

// ---- the movement log -----------------------------------------------------

// A log of 40 movements over two items, every type, several on one date (so
// the order falls to the id), dated out of id order.
class MovementWindowTest : public LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    a_ = item("A");
    b_ = item("B");
    const auto la = lot(a_, 500);
    const auto lb = lot(b_, 500);
    const char* dates[] = {"2026-03-04", "2026-03-01", "2026-03-04", "2026-03-02", "2026-03-03"};
    for (int k = 0; k < 38; ++k) {
      const bool on_a = k % 3 != 0;
      const char* type = k % 4 == 0 ? "adjust" : "out";
      movement(on_a ? a_ : b_, on_a ? la : lb, type, type[0] == 'o' ? -1 : 2, dates[k % 5]);
    }
  }
  std::int64_t a_ = 0, b_ = 0;
};

struct FilterCase {
  const char* name;
  Json filters;  // "itemId" 1 and 2 stand for items A and B
};

static const FilterCase kMovementFilters[] = {
    {"None", Json::object()},
    {"Item", {{"itemId", 1}}},
    {"Type", {{"movementType", "out"}}},
    {"Dates", {{"dateFrom", "2026-03-02"}, {"dateTo", "2026-03-03"}}},
    {"ItemTypeAndFrom", {{"itemId", 2}, {"movementType", "adjust"}, {"dateFrom", "2026-03-02"}}},
    {"NothingMatches", {{"movementType", "in"}, {"dateFrom", "2027-01-01"}}},
};

class MovementWindowCaseTest : public MovementWindowTest, public ::testing::WithParamInterface<FilterCase> {
 protected:
  Json filters() {
    Json f = GetParam().filters;
    if (f.contains("itemId")) f["itemId"] = f["itemId"].get<int>() == 1 ? a_ : b_;
    return f;
  }
};

TEST_P(MovementWindowCaseTest, EveryWindowIsTheSliceOfTheWholeListing) {
  const Json all = ok("list_movements", filters());
  const auto total = std::ssize(all);
  for (std::int64_t limit : {1, 3, 7, 1000}) {
    for (std::int64_t offset = 0; offset <= total + 1; ++offset) {
      const Json w = ok("list_movements_window", with(filters(), {{"offset", offset}, {"limit", limit}}));
      ASSERT_EQ(w["total"], total);
      EXPECT_EQ(w["offset"], offset);
      ASSERT_EQ(w["rows"], slice(all, offset, limit)) << "offset " << offset << " limit " << limit;
    }
  }
  // Without an offset: the first window.
  EXPECT_EQ(ok("list_movements_window", with(filters(), {{"limit", 5}}))["rows"], slice(all, 0, 5));
}

TEST_P(MovementWindowCaseTest, KeysReadOnFromAnyRowEitherWay) {
  const Json all = ok("list_movements", filters());
  const auto total = std::ssize(all);
  for (std::int64_t k = 0; k < total; ++k) {
    const Json key = {{"date", all[k]["date"]}, {"id", all[k]["id"]}};
    for (std::int64_t skip : {0, 2}) {
      const Json after =
          ok("list_movements_window", with(filters(), {{"afterKey", key}, {"offset", skip}, {"limit", 4}}));
      EXPECT_EQ(after["total"], total);
      EXPECT_TRUE(after["offset"].is_null());
      EXPECT_EQ(after["rows"], slice(all, k + 1 + skip, 4)) << "after row " << k << " skipping " << skip;
      const Json before =
          ok("list_movements_window", with(filters(), {{"beforeKey", key}, {"offset", skip}, {"limit", 4}}));
      const std::int64_t end = std::max<std::int64_t>(k - skip, 0);
      const std::int64_t start = std::max<std::int64_t>(end - 4, 0);
      EXPECT_EQ(before["rows"], slice(all, start, end - start))
          << "before row " << k << " skipping " << skip;
    }
    if (k + 3 < total) {
      // Both keys: the rows between them.
      const Json last = {{"date", all[k + 3]["date"]}, {"id", all[k + 3]["id"]}};
      const Json between =
          ok("list_movements_window", with(filters(), {{"afterKey", key}, {"beforeKey", last}, {"limit", 10}}));
      EXPECT_EQ(between["rows"], slice(all, k + 1, 2));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Filters, MovementWindowCaseTest, ::testing::ValuesIn(kMovementFilters),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  Json args;
  std::string message;
};

static const RefusalCase kRefusals[] = {
    {"ZeroLimit", {{"limit", 0}}, kLimitRefused},
    {"NegativeLimit", {{"limit", -5}}, kLimitRefused},
    {"LimitOverAThousand", {{"limit", 1001}}, kLimitRefused},
    {"NegativeOffset", {{"limit", 10}, {"offset", -1}}, kOffsetRefused},
    {"NoLimit", Json::object(),
     "invalid args `limit` for command `list_movements_window`: command list_movements_window missing required key "
     "limit"},
    {"KeyWithoutId", {{"limit", 10}, {"afterKey", {{"date", "2026-03-01"}}}},
     "invalid args `afterKey` for command `list_movements_window`: missing field `id`"},
    {"KeyNotAnObject", {{"limit", 10}, {"beforeKey", 5}},
     "invalid args `beforeKey` for command `list_movements_window`: invalid type: integer `5`, expected struct "
     "MovementKey"},
};

class MovementWindowRefusalTest : public MovementWindowTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(MovementWindowRefusalTest, RefusesWithTheReason) {
  EXPECT_EQ(fail("list_movements_window", GetParam().args), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Args, MovementWindowRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MovementWindowTest, NullKeysAndLimitsAtTheBoundsAreAccepted) {
  const Json all = ok("list_movements");
  const Json w = ok("list_movements_window", {{"afterKey", nullptr}, {"beforeKey", nullptr}, {"offset", nullptr},
                                              {"limit", 1000}, {"itemId", nullptr}});
  EXPECT_EQ(w["rows"], all);
  EXPECT_EQ(w["offset"], 0);
  EXPECT_EQ(ok("list_movements_window", {{"limit", 1}})["rows"], slice(all, 0, 1));
}

// A reader counts a listing once while the file is unchanged: every write, by
// a command or by another connection on the file, shows in the next window's count.
TEST_F(MovementWindowTest, TheCountFollowsEveryWrite) {
  for (const Json& filter : {Json::object(), Json{{"movementType", "out"}}, Json{{"itemId", 1}}}) {
    const auto total = [&] { return ok("list_movements_window", with(filter, {{"limit", 5}}))["total"].get<std::int64_t>(); };
    const std::int64_t before = total();
    ASSERT_EQ(total(), before);
    ok("consume_stock", {{"input", {{"item_id", a_}, {"quantity", 1}, {"date", "2026-03-05"}}}});
    const std::int64_t issued = scalar_int("SELECT MAX(id) FROM movements");
    EXPECT_EQ(total(), before + 1) << filter.dump();
    exec_sql("INSERT INTO movements (item_id, batch_id, type, quantity, date) VALUES (1, NULL, 'out', 0, '2026-03-06')");
    EXPECT_EQ(total(), before + 2) << filter.dump();
    {
      Connection other((dir_.path() / "data" / "vorkel.db").string());
      other.exec("DELETE FROM movements WHERE quantity = 0");
    }
    EXPECT_EQ(total(), before + 1) << filter.dump();
    ok("delete_movement", {{"id", issued}, {"actorRole", "admin"}});
    EXPECT_EQ(total(), before) << filter.dump();
  }
}

// Each window is read from one index in the listing's order: no sort of the log.
TEST_F(MovementWindowTest, WindowsPickRowsFromAnIndexWithoutSortingTheLog) {
  struct Plan {
    const char* where;
    const char* index;
  };
  const Plan plans[] = {
      {"", "idx_movements_date"},
      {"WHERE w.type = 'out'", "idx_movements_type_date"},
      {"WHERE w.item_id = 1 AND w.date >= '2026-03-02'", "idx_movements_item_date"},
      {"WHERE (w.date, w.id) < ('2026-03-02', 9)", "idx_movements_date"},
  };
  for (const Plan& p : plans) {
    for (const char* order : {"DESC", "ASC"}) {
      const std::string sql = std::string("EXPLAIN QUERY PLAN SELECT w.id FROM movements w ") + p.where +
                              " ORDER BY w.date " + order + ", w.id " + order + " LIMIT 5 OFFSET 3";
      const std::string plan = all_rows(sql);
      EXPECT_NE(plan.find(p.index), std::string::npos) << sql << "\n" << plan;
      EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << sql << "\n" << plan;
    }
  }
}

// ---- the items list ------------------------------------------------------

// 30 items in two categories, names repeated (so the order falls to the id),
// some below their minimum, some out of stock.
class ItemWindowTest : public LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    const auto reagents = category("كواشف");
    const auto tubes = category("أنابيب");
    const char* names[] = {"Tube", "Buffer", "Alpha kit", "Tube", "Zeta", "Kit B"};
    for (int k = 0; k < 30; ++k) {
      const auto id = item("C" + std::to_string(k), k % 4 == 0 ? 50 : 1, k % 7 != 3,
                           k % 2 ? std::optional<std::int64_t>(reagents) : std::optional<std::int64_t>(tubes),
                           names[k % 6]);
      if (k % 5 != 0) lot(id, 10 + k);
    }
  }
};

static const FilterCase kItemFilters[] = {
    {"None", Json::object()},
    {"Search", {{"search", "Tu"}}},
    {"SearchByCode", {{"search", "C1"}}},
    {"Category", {{"categoryId", 1}}},
    {"LowStockOnly", {{"lowStockOnly", true}}},
    {"LowInCategory", {{"lowStockOnly", true}, {"categoryId", 2}}},
    {"NothingMatches", {{"search", "nothing like this"}}},
};

class ItemWindowCaseTest : public ItemWindowTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(ItemWindowCaseTest, EveryWindowIsTheSliceOfTheWholeList) {
  const Json all = ok("list_items", GetParam().filters);
  const auto total = std::ssize(all);
  for (std::int64_t limit : {1, 4, 1000}) {
    for (std::int64_t offset = 0; offset <= total + 1; ++offset) {
      const Json w = ok("list_items_window", with(GetParam().filters, {{"offset", offset}, {"limit", limit}}));
      ASSERT_EQ(w["total"], total);
      EXPECT_EQ(w["offset"], offset);
      ASSERT_EQ(w["rows"], slice(all, offset, limit)) << "offset " << offset << " limit " << limit;
    }
  }
}

// From each row's key, after it and before it, skipping 0 or 2 rows: the
// matching slices of the whole listing, whichever way the window is read.
void expect_keys_read_on(const std::function<Json(const Json&)>& call, const Json& all, const char* member) {
  const auto total = std::ssize(all);
  for (std::int64_t k = 0; k < total; ++k) {
    const Json key = {{member, all[k][member]}, {"id", all[k]["id"]}};
    for (std::int64_t skip : {0, 2}) {
      const Json after = call({{"afterKey", key}, {"offset", skip}, {"limit", 4}});
      EXPECT_EQ(after["total"], total);
      EXPECT_TRUE(after["offset"].is_null());
      EXPECT_EQ(after["rows"], slice(all, k + 1 + skip, 4)) << "after row " << k << " skipping " << skip;
      const Json before = call({{"beforeKey", key}, {"offset", skip}, {"limit", 4}});
      const std::int64_t end = std::max<std::int64_t>(k - skip, 0);
      const std::int64_t start = std::max<std::int64_t>(end - 4, 0);
      EXPECT_EQ(before["rows"], slice(all, start, end - start)) << "before row " << k << " skipping " << skip;
    }
    if (k + 3 < total) {
      const Json last = {{member, all[k + 3][member]}, {"id", all[k + 3]["id"]}};
      EXPECT_EQ(call({{"afterKey", key}, {"beforeKey", last}, {"limit", 10}})["rows"], slice(all, k + 1, 2));
    }
  }
}

TEST_P(ItemWindowCaseTest, KeysReadOnFromAnyRowEitherWay) {
  const Json& filters = GetParam().filters;
  expect_keys_read_on([&](const Json& more) { return ok("list_items_window", with(filters, more)); },
                      ok("list_items", filters), "name");
}

INSTANTIATE_TEST_SUITE_P(Filters, ItemWindowCaseTest, ::testing::ValuesIn(kItemFilters),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ItemWindowTest, RefusesLimitsOutsideTheRange) {
  EXPECT_EQ(fail("list_items_window", {{"limit", 0}}), kLimitRefused);
  EXPECT_EQ(fail("list_items_window", {{"limit", 1001}}), kLimitRefused);
  EXPECT_EQ(fail("list_items_window", {{"limit", 5}, {"offset", -3}}), kOffsetRefused);
}

// ---- the audit trail ------------------------------------------------------

class AuditWindowTest : public LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    const char* kinds[] = {"update_item", "delete_item", "update_category"};
    for (int k = 0; k < 26; ++k) {
      const std::string at = "2026-03-0" + std::to_string(1 + k % 4) + "T10:00:00Z";
      exec_sql("INSERT INTO audit_log (at, employee_id, employee_name, kind, record_type, record_id, before_json, "
               "after_json) VALUES ('" + at + "', " + std::to_string(1 + k % 2) + ", 'x', '" + kinds[k % 3] +
               "', 'item', " + std::to_string(k % 5) + ", '{\"n\":" + std::to_string(k) + "}', NULL)");
    }
  }
};

static const FilterCase kAuditFilters[] = {
    {"None", Json::object()},
    {"Dates", {{"dateFrom", "2026-03-02"}, {"dateTo", "2026-03-03"}}},
    {"EmployeeAndKind", {{"employeeId", 1}, {"kind", "update_item"}}},
    {"Record", {{"recordType", "item"}, {"recordId", 3}}},
};

class AuditWindowCaseTest : public AuditWindowTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(AuditWindowCaseTest, EveryWindowIsTheSliceOfTheWholeTrail) {
  const Json filters = admin(GetParam().filters);
  const Json all = ok("list_audit", filters);
  const auto total = std::ssize(all);
  for (std::int64_t limit : {1, 5, 1000}) {
    for (std::int64_t offset = 0; offset <= total + 1; ++offset) {
      const Json w = ok("list_audit_window", with(filters, {{"offset", offset}, {"limit", limit}}));
      ASSERT_EQ(w["total"], total);
      EXPECT_EQ(w["offset"], offset);
      ASSERT_EQ(w["rows"], slice(all, offset, limit)) << "offset " << offset << " limit " << limit;
    }
  }
}

TEST_P(AuditWindowCaseTest, KeysReadOnFromAnyRowEitherWay) {
  const Json filters = admin(GetParam().filters);
  expect_keys_read_on([&](const Json& more) { return ok("list_audit_window", with(filters, more)); },
                      ok("list_audit", filters), "at");
}

INSTANTIATE_TEST_SUITE_P(Filters, AuditWindowCaseTest, ::testing::ValuesIn(kAuditFilters),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuditWindowTest, IsForAdministratorsOnly) {
  const std::string tech = add_employee("tech");
  for (const char* role : {"employee", "admin"}) {
    Result r = call_as(tech, "list_audit_window", {{"actorRole", role}, {"limit", 10}});
    EXPECT_EQ(r.error, kAdminOnly) << role;
  }
  EXPECT_EQ(fail("list_audit_window", {{"limit", 10}}), kAdminOnly);
  EXPECT_EQ(fail("list_audit_window", admin({{"limit", 0}})), kLimitRefused);
}

// ---- the alerts -------------------------------------------------------------

// Every list of get_notifications holds several rows: 30 items (names repeated,
// some inactive, some short, some without lots) with three lots each, their
// expiries shared (so the order falls to the id), some empty, some awaiting
// acceptance, some opened on items kept a few days once opened.
class AlertWindowTest : public LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    const char* names[] = {"Tube", "Buffer", "Alpha kit", "Tube", "Zeta"};
    const std::optional<std::string> expiries[] = {"2026-02-01", "2026-03-20", "2026-03-01", "2026-04-15",
                                                   "2026-03-20", std::nullopt,  "2026-02-01", "2027-01-01"};
    for (int k = 0; k < 30; ++k) {
      const auto id = item("A" + std::to_string(k), k % 3 == 0 ? 100 : 1, k % 7 != 5, std::nullopt, names[k % 5]);
      if (k % 4 == 0) continue;
      for (int j = 0; j < 3; ++j) {
        Lot l;
        l.quantity = (k + j) % 5 == 0 ? 0 : 2 + j;
        l.expiry = expiries[(k * 3 + j) % 8];
        l.received = "2026-01-0" + std::to_string(1 + (k + 2 * j) % 9);
        l.lot_number = "L" + std::to_string(k) + "-" + std::to_string(j);
        lot(id, l);
      }
    }
    exec_sql("UPDATE batches SET status = 'awaiting' WHERE id % 4 = 1");
    exec_sql("UPDATE items SET stability_days = 5 WHERE id % 2 = 0");
    exec_sql("UPDATE batches SET opened_at = '2026-03-0' || (1 + id % 9) WHERE id % 3 = 0");
  }
};

static const char* const kAlertKinds[] = {"low_stock", "expiring", "expired", "awaiting_acceptance", "opened"};

class AlertWindowKindTest : public AlertWindowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(AlertWindowKindTest, EveryWindowIsTheSliceOfTheNotificationsList) {
  const std::string kind = GetParam();
  const Json all = ok("get_notifications")[kind];
  const auto total = std::ssize(all);
  ASSERT_GE(total, 8) << kind << " needs rows to window";
  for (std::int64_t limit : {1, 3, 7, 1000}) {
    for (std::int64_t offset = 0; offset <= total + 1; ++offset) {
      const Json w = ok("list_alerts_window", {{"kind", kind}, {"offset", offset}, {"limit", limit}});
      ASSERT_EQ(w["total"], total);
      EXPECT_EQ(w["offset"], offset);
      ASSERT_EQ(w["rows"], slice(all, offset, limit)) << "offset " << offset << " limit " << limit;
      // The same members in the same order as the list's own rows.
      if (!w["rows"].empty()) EXPECT_EQ(keys(w["rows"][0]), keys(all[static_cast<std::size_t>(offset)]));
    }
  }
  // Without an offset: the first window.
  const Json first = ok("list_alerts_window", {{"kind", kind}, {"limit", 5}});
  EXPECT_EQ(first["offset"], 0);
  EXPECT_EQ(first["rows"], slice(all, 0, 5));
}

// A list's rows follow the stock as it changes: a lot used up leaves its lists and their counts.
TEST_P(AlertWindowKindTest, FollowsTheStockAsGetNotificationsDoes) {
  const std::string kind = GetParam();
  exec_sql("UPDATE batches SET quantity = 0 WHERE id IN (SELECT id FROM batches WHERE quantity > 0 ORDER BY id LIMIT 9)");
  exec_sql("UPDATE items SET min_stock = 0 WHERE id <= 6");
  const Json all = ok("get_notifications")[kind];
  const Json w = ok("list_alerts_window", {{"kind", kind}, {"offset", 2}, {"limit", 1000}});
  EXPECT_EQ(w["total"], std::ssize(all));
  EXPECT_EQ(w["rows"], slice(all, 2, 1000));
}

// The bell's refresh: each list's length and first rows as get_notifications
// has them, and nothing but the version when what the bell shows is unchanged.
TEST_F(AlertWindowTest, TheBellSummaryIsEachListsLengthAndFirstRows) {
  const char* kinds[] = {"low_stock", "expiring", "expired", "awaiting_acceptance", "opened", "order_soon",
                         "expiring_unused"};
  const Json all = ok("get_notifications");
  for (std::int64_t limit : {6, 2}) {
    const Json s = limit == 6 ? ok("get_notification_summary") : ok("get_notification_summary", {{"limit", limit}});
    EXPECT_EQ(s["changed"], true);
    ASSERT_EQ(s.size(), 2 + std::size(kinds));
    for (const char* kind : kinds) {
      SCOPED_TRACE(kind);
      EXPECT_EQ(s[kind]["total"], std::ssize(all[kind]));
      EXPECT_EQ(s[kind]["offset"], 0);
      EXPECT_EQ(s[kind]["rows"], slice(all[kind], 0, limit));
    }
  }
  const Json first = ok("get_notification_summary");
  const std::string version = first["version"];
  ASSERT_EQ(version.size(), 16u);
  EXPECT_EQ(ok("get_notification_summary", {{"since", version}}), Json({{"version", version}, {"changed", false}}));
  EXPECT_EQ(ok("get_notification_summary", {{"since", "0000000000000000"}}), first);

  // A write that changes nothing the bell shows leaves the version; one that
  // does gives a new one and the lists as they now are.
  ok("create_category", {{"input", {{"name", "Haematology"}}}});
  EXPECT_EQ(ok("get_notification_summary", {{"since", version}})["changed"], false);
  exec_sql("UPDATE items SET min_stock = 0 WHERE id <= 6");
  const Json after = ok("get_notification_summary", {{"since", version}});
  EXPECT_EQ(after["changed"], true);
  EXPECT_NE(after["version"], version);
  const Json low = ok("get_notifications")["low_stock"];
  EXPECT_LT(std::ssize(low), std::ssize(all["low_stock"]));
  EXPECT_EQ(after["low_stock"]["total"], std::ssize(low));
  EXPECT_EQ(after["low_stock"]["rows"], slice(low, 0, 6));
}

TEST_F(AlertWindowTest, TheBellSummaryRefusesRowsOutsideOneToFifty) {
  for (std::int64_t limit : {0, -1, 51}) {
    EXPECT_EQ(fail("get_notification_summary", {{"limit", limit}}), "عدد الصفوف لكل قائمة يجب أن يكون بين 1 و50");
  }
  EXPECT_EQ(ok("get_notification_summary", {{"limit", 50}})["changed"], true);
}

INSTANTIATE_TEST_SUITE_P(Kinds, AlertWindowKindTest, ::testing::ValuesIn(kAlertKinds),
                         [](const auto& info) { return std::string(info.param); });

constexpr const char* kKindRefused =
    "نوع قائمة التنبيهات يجب أن يكون أحد: low_stock أو expiring أو expired أو awaiting_acceptance أو opened "
    "أو order_soon أو expiring_unused";

static const RefusalCase kAlertRefusals[] = {
    {"UnknownKind", {{"kind", "low"}, {"limit", 10}}, kKindRefused},
    {"KindInCapitals", {{"kind", "EXPIRED"}, {"limit", 10}}, kKindRefused},
    {"EmptyKind", {{"kind", ""}, {"limit", 10}}, kKindRefused},
    {"ZeroLimit", {{"kind", "expired"}, {"limit", 0}}, kLimitRefused},
    {"LimitOverAThousand", {{"kind", "low_stock"}, {"limit", 1001}}, kLimitRefused},
    {"NegativeOffset", {{"kind", "opened"}, {"limit", 10}, {"offset", -1}}, kOffsetRefused},
    {"NoKind", {{"limit", 10}},
     "invalid args `kind` for command `list_alerts_window`: command list_alerts_window missing required key kind"},
    {"NoLimit", {{"kind", "expiring"}},
     "invalid args `limit` for command `list_alerts_window`: command list_alerts_window missing required key limit"},
};

class AlertWindowRefusalTest : public AlertWindowTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(AlertWindowRefusalTest, RefusesWithTheReason) {
  EXPECT_EQ(fail("list_alerts_window", GetParam().args), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Args, AlertWindowRefusalTest, ::testing::ValuesIn(kAlertRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Whoever may read the notifications may read their windows, and nobody else.
TEST_F(AlertWindowTest, AnswersWhomeverGetNotificationsAnswers) {
  const std::string tech = add_employee("tech");
  const Json all = call_as(tech, "get_notifications").value["expired"];
  const Result w = call_as(tech, "list_alerts_window", {{"kind", "expired"}, {"limit", 1000}});
  ASSERT_TRUE(w.ok) << w.error;
  EXPECT_EQ(w.value["rows"], all);

  const Result signed_out = call_as(std::nullopt, "get_notifications");
  ASSERT_FALSE(signed_out.ok);
  EXPECT_EQ(call_as(std::nullopt, "list_alerts_window", {{"kind", "expired"}, {"limit", 10}}).error,
            signed_out.error);
}

// ---- the item filter's names --------------------------------------------------

TEST_F(ItemWindowTest, ItemNamesAreListItemsIdsAndNamesInItsOrder) {
  const Json all = ok("list_items");
  bool inactive = false;
  Json expected = Json::array();
  for (const Json& it : all) {
    inactive = inactive || !it["is_active"].get<bool>();
    expected.push_back({{"id", it["id"]}, {"name", it["name"]}});
  }
  ASSERT_TRUE(inactive) << "the fixture holds inactive items";
  const Json names = ok("list_item_names");
  EXPECT_EQ(names, expected);
  EXPECT_EQ(keys(names[0]), (std::vector<std::string>{"id", "name"}));
}

}  // namespace
}  // namespace qalvex::testing
