#include <ostream>
#include <string>
#include <vector>

#include "stock_fixture.h"

namespace qalvex::testing {
namespace {

using CatalogTest = StockTest;

std::vector<std::string> names_of(const Json& list) {
  std::vector<std::string> out;
  for (const auto& row : list) out.push_back(row["name"].get<std::string>());
  return out;
}

TEST_F(CatalogTest, CreateCategoryTrimsAndTranslatesOnlyTheDuplicate) {
  Json c = ok("create_category", {{"input", {{"name", "  كواشف\t"}}}});
  EXPECT_EQ(c["name"], "كواشف");
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c.begin().key(), "id");
  EXPECT_FALSE(c["created_at"].get<std::string>().empty());
  EXPECT_EQ(fail("create_category", {{"input", {{"name", "كواشف"}}}}), "هذا التصنيف موجود بالفعل");
  EXPECT_EQ(fail("create_category", {{"input", {{"name", "\u00A0كواشف "}}}}), "هذا التصنيف موجود بالفعل");
  EXPECT_EQ(count_rows("categories"), 1);
}

class BlankCategoryName : public CatalogTest, public ::testing::WithParamInterface<const char*> {};
TEST_P(BlankCategoryName, IsRefusedAndWritesNothing) {
  EXPECT_EQ(fail("create_category", {{"input", {{"name", GetParam()}}}}), "الرجاء إدخال اسم التصنيف");
  EXPECT_EQ(fail("create_supplier", {{"input", {{"name", GetParam()}}}}), "الرجاء إدخال اسم المورد");
  EXPECT_EQ(count_rows("categories"), 0);
  EXPECT_EQ(count_rows("suppliers"), 0);
}
INSTANTIATE_TEST_SUITE_P(Catalog, BlankCategoryName, ::testing::Values("", "   ", "\t\n", "\u00A0", " \u2003 "));

TEST_F(CatalogTest, CategoriesListInByteOrder) {
  for (const char* n : {"b", "تحاليل", "B", "a", "أدوات"}) ok("create_category", {{"input", {{"name", n}}}});
  EXPECT_EQ(names_of(ok("list_categories")), (std::vector<std::string>{"B", "a", "b", "أدوات", "تحاليل"}));
}

TEST_F(CatalogTest, UpdateCategoryKeepsSqliteTextForAClash) {
  const auto a = ok("create_category", {{"input", {{"name", "أ"}}}})["id"].get<std::int64_t>();
  ok("create_category", {{"input", {{"name", "ب"}}}});
  EXPECT_EQ(fail("update_category", {{"id", a}, {"input", {{"name", "ب"}}}, {"actorRole", "admin"}}),
            "UNIQUE constraint failed: categories.name");
  Json renamed = ok("update_category", {{"id", a}, {"input", {{"name", " ج "}}}, {"actorRole", "admin"}});
  EXPECT_EQ(renamed["name"], "ج");
  EXPECT_EQ(renamed["id"], a);
  EXPECT_EQ(fail("update_category", {{"id", 999}, {"input", {{"name", "د"}}}, {"actorRole", "admin"}}),
            "Query returned no rows");
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM categories WHERE name = 'د'"), 0);
}

TEST_F(CatalogTest, BlankNamesAreRefusedOnUpdateAsOnCreate) {
  const auto category = ok("create_category", {{"input", {{"name", "أ"}}}})["id"];
  const auto supplier = ok("create_supplier", {{"input", {{"name", "م"}}}})["id"];
  struct {
    const char* command;
    Json id;
    const char* message;
  } cases[] = {{"update_category", category, "الرجاء إدخال اسم التصنيف"},
               {"update_supplier", supplier, "الرجاء إدخال اسم المورد"}};
  for (const auto& c : cases) {
    for (const char* blank : {"", " \t "}) {
      EXPECT_EQ(fail(c.command, {{"id", c.id}, {"input", {{"name", blank}}}, {"actorRole", "admin"}}), c.message)
          << c.command;
    }
  }
  EXPECT_EQ(names_of(ok("list_categories")), (std::vector<std::string>{"أ"}));
  EXPECT_EQ(ok("list_suppliers", {{"search", nullptr}})[0]["name"], "م");
}

TEST_F(CatalogTest, AdminOnlyCommandsRefuseEmployeesBeforeLookingUp) {
  const std::string employee = add_employee("موظف");
  const Json input = {{"name", "x"}};
  for (const char* cmd : {"update_category", "update_supplier"}) {
    auto r = call_as(employee, cmd, {{"id", 999}, {"input", input}, {"actorRole", "admin"}});
    EXPECT_EQ(r.error, "هذا الإجراء يتطلب صلاحية مدير") << cmd;
    // An administrator without the role argument is refused as well.
    EXPECT_EQ(fail(cmd, {{"id", 999}, {"input", input}}), "هذا الإجراء يتطلب صلاحية مدير") << cmd;
  }
  for (const char* cmd : {"delete_category", "delete_supplier"}) {
    EXPECT_EQ(call_as(employee, cmd, {{"id", 999}, {"actorRole", "admin"}}).error, "هذا الإجراء يتطلب صلاحية مدير");
    EXPECT_EQ(fail(cmd, {{"id", 1}, {"actorRole", "employee"}}), "هذا الإجراء يتطلب صلاحية مدير");
  }
  // Anyone signed in may list and create.
  EXPECT_TRUE(call_as(employee, "create_category", {{"input", input}}).ok);
  EXPECT_TRUE(call_as(employee, "create_supplier", {{"input", input}}).ok);
}

TEST_F(CatalogTest, DeletingACategoryOrSupplierKeepsWhatNamedIt) {
  const auto cat = ok("create_category", {{"input", {{"name", "كواشف"}}}})["id"].get<std::int64_t>();
  const auto sup = make_supplier("مورد");
  const auto item = make_item("C1", 0, cat);
  const auto batch = receive(item, 5);
  exec_sql("UPDATE batches SET supplier_id = " + std::to_string(sup));
  EXPECT_EQ(ok("list_item_batches", {{"itemId", item}})[0]["supplier_name"], "مورد");

  EXPECT_TRUE(ok("delete_category", {{"id", cat}, {"actorRole", "admin"}}).is_null());
  EXPECT_TRUE(ok("delete_supplier", {{"id", sup}, {"actorRole", "admin"}}).is_null());
  Json listed = ok("list_items");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0]["category_id"].is_null());
  EXPECT_TRUE(listed[0]["category_name"].is_null());
  Json b = ok("list_item_batches", {{"itemId", item}})[0];
  EXPECT_EQ(b["id"], batch);
  EXPECT_TRUE(b["supplier_id"].is_null());
  EXPECT_TRUE(b["supplier_name"].is_null());
  // Unknown ids delete nothing and still answer null.
  EXPECT_TRUE(ok("delete_category", {{"id", 999}, {"actorRole", "admin"}}).is_null());
  EXPECT_TRUE(ok("delete_supplier", {{"id", 999}, {"actorRole", "admin"}}).is_null());
}

TEST_F(CatalogTest, SupplierKeepsPhoneAndNotesAsSentAndNamesMayRepeat) {
  Json s = ok("create_supplier", {{"input", {{"name", " مختبرات "}, {"phone", " 0555 "}}}});
  EXPECT_EQ(s["name"], "مختبرات");
  EXPECT_EQ(s["phone"], " 0555 ");
  EXPECT_TRUE(s["notes"].is_null());
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "phone", "notes", "created_at"}));
  ok("create_supplier", {{"input", {{"name", "مختبرات"}, {"notes", nullptr}}}});
  EXPECT_EQ(count_rows("suppliers"), 2);

  Json u = ok("update_supplier", {{"id", s["id"]}, {"input", {{"name", " جديد "}, {"notes", " ملاحظة "}}},
                                  {"actorRole", "admin"}});
  EXPECT_EQ(u["name"], "جديد");
  EXPECT_TRUE(u["phone"].is_null());  // a missing phone means null
  EXPECT_EQ(u["notes"], " ملاحظة ");
  EXPECT_EQ(fail("update_supplier", {{"id", 999}, {"input", {{"name", "x"}}}, {"actorRole", "admin"}}),
            "Query returned no rows");
}

struct SearchCase {
  const char* label;
  friend void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.label; }
  std::optional<std::string> search;
  std::vector<std::string> expected;
};
class SupplierSearch : public CatalogTest, public ::testing::WithParamInterface<SearchCase> {};
TEST_P(SupplierSearch, MatchesWithLikeRules) {
  for (const char* n : {"ABC Labs", "abd", "مؤسسة النور", "مؤسسه", "x%y", "x_y", "xzy"})
    ok("create_supplier", {{"input", {{"name", n}}}});
  Json args = Json::object();
  if (GetParam().search) args["search"] = *GetParam().search;
  EXPECT_EQ(names_of(ok("list_suppliers", args)), GetParam().expected);
}
const std::vector<std::string> kAllSuppliers = {"ABC Labs", "abd", "x%y", "x_y", "xzy", "مؤسسة النور", "مؤسسه"};
INSTANTIATE_TEST_SUITE_P(
    Catalog, SupplierSearch,
    ::testing::Values(SearchCase{"null", std::nullopt, kAllSuppliers},
                      SearchCase{"empty", "", kAllSuppliers},
                      SearchCase{"percent", "%", kAllSuppliers},
                      SearchCase{"lower_latin", "ab", {"ABC Labs", "abd"}},
                      SearchCase{"upper_latin", "LAB", {"ABC Labs"}},
                      SearchCase{"underscore_wildcard", "x_y", {"x%y", "x_y", "xzy"}},
                      SearchCase{"percent_inside", "x%y", {"x%y", "x_y", "xzy"}},
                      SearchCase{"arabic_exact_letters", "مؤسسة", {"مؤسسة النور"}},
                      SearchCase{"not_trimmed", " ab", {}},
                      SearchCase{"quote_is_text", "' OR 1=1 --", {}}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace qalvex::testing
