#include <ostream>
#include <string>
#include <vector>

#include "quantity.h"
#include "catalog/item.h"
#include "stock/movement.h"
#include "stock/batch.h"
#include "stock_fixture.h"

namespace qalvex::testing {
namespace {

using ItemsTest = StockTest;

std::vector<std::string> codes_of(const Json& list) {
  std::vector<std::string> out;
  for (const auto& row : list) out.push_back(row["code"].get<std::string>());
  return out;
}

// ---- the answer as text --------------------------------------------------------

// Texts that must be escaped and numbers in every form come out exactly as the
// JSON documents of other answers write them, in the list and for one item.
TEST_F(ItemsTest, SummariesMatchTheDocumentWriterByteForByte) {
  const auto a = make_item("Q\"1\\", 0.1);
  receive(a, 0.30000000000000004, "2027-05-01");
  const auto b = make_item("B2", 1);
  // Far beyond what a command accepts, as a file of an earlier version may hold.
  exec_sql("UPDATE items SET min_stock = 1e21, name = 'bad ' || X'FF' || ' utf8', notes = 'سطر' || char(10) || char(1), is_active = 0 "
           "WHERE id = " + std::to_string(b));
  Json expected = Json::array();
  {
    auto db = app_->lock();
    auto st = db->prepare(std::string("SELECT ") + kItemColumns +
                          ", (SELECT COALESCE(SUM(quantity), 0) FROM batches WHERE item_id = i.id),"
                          " (SELECT MIN(expiry_date) FROM batches WHERE item_id = i.id AND quantity > 0),"
                          " (SELECT COUNT(*) FROM batches WHERE item_id = i.id AND quantity > 0),"
                          " (SELECT TOTAL(quantity) FROM batches WHERE item_id = i.id AND quantity > 0"
                          "  AND expiry_date < '2026-03-10'),"
                          " i.requires_acceptance, i.stability_days, i.gtin, i.default_section_id,"
                          " i.default_analyser_id, i.pack_size"
                          " FROM " + kItemFrom + " ORDER BY i.name, i.id");
    while (st.step()) {
      Json j;
      j["id"] = st.get_int(0);
      j["code"] = st.get_text(1);
      j["name"] = st.get_text(2);
      j["category_id"] = nullable(st.get_opt_int(3));
      j["unit"] = st.get_text(4);
      j["min_stock"] = st.get_double(5);
      j["notes"] = nullable(st.get_opt_text(6));
      j["is_active"] = st.get_int(7) != 0;
      j["created_at"] = st.get_text(8);
      j["category_name"] = nullable(st.get_opt_text(9));
      j["total_qty"] = st.get_double(10);
      j["nearest_expiry"] = nullable(st.get_opt_text(11));
      j["batch_count"] = st.get_int(12);
      j["stock_status"] = stock_status(st.get_double(10) - st.get_double(13), st.get_double(5));
      j["expired_qty"] = st.get_double(13);
      j["requires_acceptance"] = st.get_int(14) != 0;
      j["stability_days"] = nullable(st.get_opt_int(15));
      j["gtin"] = nullable(st.get_opt_text(16));
      j["held_qty"] = 0.0;
      j["default_section_id"] = nullable(st.get_opt_int(17));
      j["default_analyser_id"] = nullable(st.get_opt_int(18));
      j["pack_size"] = nullable(st.get_opt_double(19));
      expected.push_back(j);
    }
  }
  ASSERT_EQ(expected.size(), 2u);
  auto text = [](const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); };
  Response list = registry_.invoke(*app_, "list_items", Json::object(), Caller{token_});
  ASSERT_TRUE(list.ok) << list.error;
  EXPECT_EQ(list.json, text(expected));
  for (const Json& one : expected) {
    Response r = registry_.invoke(*app_, "get_item", Json{{"id", one["id"]}}, Caller{token_});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.json, text(one));
  }
}

// ---- the stock status rule ------------------------------------------------

struct StatusCase {
  const char* label;
  friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.label; }
  std::vector<double> receipts;  // one batch each
  double min_stock;
  const char* expected;
};
class StockStatus : public ItemsTest, public ::testing::WithParamInterface<StatusCase> {};
TEST_P(StockStatus, FollowsTheThresholds) {
  const StatusCase& c = GetParam();
  const auto item = make_item("S1", c.min_stock);
  double total = 0;
  for (double q : c.receipts) {
    receive(item, q);
    total += q;
  }
  EXPECT_STREQ(stock_status(total, c.min_stock), c.expected);
  Json got = ok("get_item", {{"id", item}});
  EXPECT_EQ(got["stock_status"], c.expected);
  EXPECT_NEAR(got["total_qty"].get<double>(), total, 1e-12);
  // The list computes the same figures in one query.
  EXPECT_EQ(ok("list_items")[0], got);
}
INSTANTIATE_TEST_SUITE_P(
    Items, StockStatus,
    ::testing::Values(StatusCase{"no_batches_min0", {}, 0, "out"},
                      StatusCase{"no_batches_min5", {}, 5, "out"},
                      StatusCase{"tiny_total_is_out", {0.00002, 0.00003}, 0, "out"},
                      StatusCase{"exactly_epsilon_is_out", {0.0001}, 0, "out"},
                      StatusCase{"above_epsilon_min0_is_ok", {0.0002}, 0, "ok"},
                      StatusCase{"equal_to_min_is_low", {2, 3}, 5, "low"},
                      StatusCase{"just_above_min_is_ok", {5.01}, 5, "ok"},
                      StatusCase{"below_min_is_low", {1}, 5, "low"},
                      StatusCase{"tiny_total_with_min_is_out", {0.00005}, 5, "out"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ItemsTest, FiguresIgnoreExhaustedBatchesAndMissingExpiry) {
  const auto item = make_item("F1");
  const auto early = receive(item, 2, "2026-04-01");
  receive(item, 3, "2026-09-01");
  receive(item, 4);  // no expiry
  ASSERT_TRUE(issue(item, 2, early).ok);
  Json s = ok("get_item", {{"id", item}});
  EXPECT_EQ(s["nearest_expiry"], "2026-09-01");
  EXPECT_EQ(s["batch_count"], 2);
  EXPECT_EQ(s["total_qty"], 7.0);

  const auto only_open = make_item("F2");
  receive(only_open, 1);
  Json t = ok("get_item", {{"id", only_open}});
  EXPECT_TRUE(t["nearest_expiry"].is_null());
  EXPECT_EQ(t["batch_count"], 1);
}

TEST_F(ItemsTest, SummaryHasTheRecordFieldsInOrder) {
  const auto cat = ok("create_category", {{"input", {{"name", "كواشف"}}}})["id"].get<std::int64_t>();
  Json s = ok("create_item", {{"input",
                               {{"code", "  K-1 "},
                                {"name", " كاشف\u00A0"},
                                {"category_id", cat},
                                {"unit", " علبة "},
                                {"min_stock", 3},
                                {"notes", " as sent "}}}});
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "code", "name", "category_id", "unit", "min_stock", "notes",
                                            "is_active", "created_at", "category_name", "total_qty",
                                            "nearest_expiry", "batch_count", "stock_status", "expired_qty",
                                            "requires_acceptance", "stability_days", "gtin", "held_qty", "default_section_id",
                                            "default_analyser_id", "pack_size"}));
  EXPECT_EQ(s["code"], "K-1");
  EXPECT_EQ(s["name"], "كاشف");
  EXPECT_EQ(s["unit"], "علبة");
  EXPECT_EQ(s["notes"], " as sent ");
  EXPECT_EQ(s["category_name"], "كواشف");
  EXPECT_EQ(s["is_active"], true);
  EXPECT_EQ(s["total_qty"], 0.0);
  EXPECT_TRUE(s["nearest_expiry"].is_null());
  EXPECT_EQ(s["batch_count"], 0);
  EXPECT_EQ(s["stock_status"], "out");
  // A blank unit is stored empty; no default is applied here.
  Json blank = ok("create_item", {{"input", {{"code", "K-2"}, {"name", "n"}, {"unit", "  "}, {"min_stock", 0}}}});
  EXPECT_EQ(blank["unit"], "");
  EXPECT_TRUE(blank["category_id"].is_null());
}

TEST_F(ItemsTest, CreateItemRefusals) {
  for (auto [code, name] : {std::pair{"", "n"}, {"c", " "}, {"\t", "\u00A0"}}) {
    EXPECT_EQ(fail("create_item", {{"input", {{"code", code}, {"name", name}, {"unit", "u"}, {"min_stock", 0}}}}),
              "الرجاء إدخال كود واسم الصنف");
  }
  make_item("DUP");
  EXPECT_EQ(fail("create_item", {{"input", {{"code", " DUP "}, {"name", "n"}, {"unit", "u"}, {"min_stock", 0}}}}),
            "كود الصنف مستخدم بالفعل");
  // A missing category is the foreign key's own text, not the code message.
  EXPECT_EQ(fail("create_item",
                 {{"input", {{"code", "NEW"}, {"name", "n"}, {"unit", "u"}, {"min_stock", 0}, {"category_id", 77}}}}),
            "FOREIGN KEY constraint failed");
  EXPECT_EQ(count_rows("items"), 1);
}

TEST_F(ItemsTest, UpdateItem) {
  const auto a = make_item("A");
  make_item("B");
  ok("set_item_active", {{"id", a}, {"isActive", false}, {"actorRole", "admin"}});
  receive(a, 4);
  const Json input = {{"code", " A2 "}, {"name", " جديد "}, {"unit", "u"}, {"min_stock", 10}};
  Json u = ok("update_item", {{"id", a}, {"input", input}, {"actorRole", "admin"}});
  EXPECT_EQ(u["code"], "A2");
  EXPECT_EQ(u["name"], "جديد");
  EXPECT_EQ(u["is_active"], false);  // untouched
  EXPECT_EQ(u["total_qty"], 4.0);
  EXPECT_EQ(u["stock_status"], "low");  // recomputed with the new minimum

  Json clash = input;
  clash["code"] = "B";
  EXPECT_EQ(fail("update_item", {{"id", a}, {"input", clash}, {"actorRole", "admin"}}), "كود الصنف مستخدم بالفعل");
  EXPECT_EQ(fail("update_item", {{"id", 999}, {"input", input}, {"actorRole", "admin"}}), "Query returned no rows");
  // Blank fields are refused on update as on create, and nothing changes.
  for (const char* field : {"code", "name"}) {
    Json blank = input;
    blank[field] = "  ";
    EXPECT_EQ(fail("update_item", {{"id", a}, {"input", blank}, {"actorRole", "admin"}}),
              "الرجاء إدخال كود واسم الصنف")
        << field;
  }
  EXPECT_EQ(ok("get_item", {{"id", a}})["name"], "جديد");

  const std::string employee = add_employee("موظف");
  EXPECT_EQ(call_as(employee, "update_item", {{"id", 999}, {"input", input}, {"actorRole", "admin"}}).error,
            "هذا الإجراء يتطلب صلاحية مدير");
  EXPECT_EQ(fail("set_item_active", {{"id", a}, {"isActive", true}}), "هذا الإجراء يتطلب صلاحية مدير");
  EXPECT_EQ(fail("delete_item", {{"id", a}, {"actorRole", nullptr}}), "هذا الإجراء يتطلب صلاحية مدير");
}

TEST_F(ItemsTest, DeleteItemOnlyWithoutMovements) {
  const auto fresh = make_item("FRESH");
  EXPECT_TRUE(ok("delete_item", {{"id", fresh}, {"actorRole", "admin"}}).is_null());
  EXPECT_EQ(count_rows("items"), 0);
  EXPECT_TRUE(ok("delete_item", {{"id", 999}, {"actorRole", "admin"}}).is_null());

  const auto used = make_item("USED");
  receive(used, 3);
  EXPECT_EQ(fail("delete_item", {{"id", used}, {"actorRole", "admin"}}),
            "لا يمكن حذف صنف لديه حركات مخزون مسجّلة. يمكنك إيقافه بدلًا من حذفه");
  EXPECT_EQ(count_rows("items"), 1);
  EXPECT_EQ(count_rows("batches"), 1);

  // With its movements removed, the item goes and its batches with it.
  exec_sql("DELETE FROM movements");
  ok("delete_item", {{"id", used}, {"actorRole", "admin"}});
  EXPECT_EQ(count_rows("batches"), 0);
}

TEST_F(ItemsTest, ListItemsFiltersAndOrder) {
  const auto cat = ok("create_category", {{"input", {{"name", "c"}}}})["id"].get<std::int64_t>();
  const auto glove = make_item("GLV-01", 0, cat, "Gloves");
  const auto tube = make_item("TB_9", 10, std::nullopt, "anticoagulant tube");
  const auto kit = make_item("K100", 1, cat, "كاشف سكر");
  make_item("Z-NONE", 0, std::nullopt, "Zeta");
  receive(glove, 5);
  receive(tube, 3);
  receive(kit, 8);
  ok("set_item_active", {{"id", kit}, {"isActive", false}, {"actorRole", "admin"}});

  auto list = [&](Json args) { return codes_of(ok("list_items", args)); };
  // Byte order of names: upper case Latin, lower case Latin, Arabic.
  EXPECT_EQ(list(Json::object()), (std::vector<std::string>{"GLV-01", "Z-NONE", "TB_9", "K100"}));
  EXPECT_EQ(list({{"search", nullptr}, {"categoryId", nullptr}, {"lowStockOnly", nullptr}}),
            list(Json::object()));
  EXPECT_EQ(list({{"search", "glv"}}), (std::vector<std::string>{"GLV-01"}));       // code, any ASCII case
  EXPECT_EQ(list({{"search", "TUBE"}}), (std::vector<std::string>{"TB_9"}));        // name
  EXPECT_EQ(list({{"search", "_"}}), list(Json::object()));                         // wildcard
  EXPECT_EQ(list({{"search", "B_9"}}), (std::vector<std::string>{"TB_9"}));
  EXPECT_EQ(list({{"search", "سكر"}}), (std::vector<std::string>{"K100"}));
  EXPECT_EQ(list({{"search", "'; DROP TABLE items; --"}}), std::vector<std::string>{});
  EXPECT_EQ(count_rows("items"), 4);
  EXPECT_EQ(list({{"categoryId", cat}}), (std::vector<std::string>{"GLV-01", "K100"}));
  EXPECT_EQ(list({{"categoryId", cat}, {"search", "k"}}), (std::vector<std::string>{"K100"}));
  // Low and out remain; inactive items stay listed.
  EXPECT_EQ(list({{"lowStockOnly", true}}), (std::vector<std::string>{"Z-NONE", "TB_9"}));
  EXPECT_EQ(list({{"lowStockOnly", false}}).size(), 4u);
  EXPECT_EQ(list({{"lowStockOnly", true}, {"categoryId", cat}}), std::vector<std::string>{});
  Json all = ok("list_items");
  EXPECT_EQ(all[3]["is_active"], false);
  // Every listed summary equals the one read alone.
  for (const auto& row : all) EXPECT_EQ(row, ok("get_item", {{"id", row["id"]}})) << row["code"];
}

TEST_F(ItemsTest, GetItemOfUnknownId) {
  EXPECT_EQ(fail("get_item", {{"id", 42}}), "Query returned no rows");
  EXPECT_EQ(fail("get_item", {{"id", "1"}}).rfind("invalid args `id` for command `get_item`: invalid type: ", 0), 0u);
}

}  // namespace
}  // namespace qalvex::testing
