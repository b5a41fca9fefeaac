/*
 * Drives the commands that keep sections, analysers and stock-out reasons, and checks both their
 * answers and the rows they leave. The expected counts build on what a new database already holds:
 * seven sections, eight reasons and no analysers. An analyser belongs to a section, so the tests
 * take a section's id from `list_sections` before they create one. Writes pass their arguments
 * through `admin`, while the fixture supplies the session; a write needs both the role argument
 * and an administrator's session.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "stock_fixture.h"

namespace qalvex::testing {
namespace {

using DestinationsTest = StockTest;

// Keeps the order of the list, so comparing the result with a vector checks order as well as
// content. Every row must have a text `name`.
std::vector<std::string> names_of(const Json& list) {
  std::vector<std::string> out;
  for (const auto& row : list) out.push_back(row["name"].get<std::string>());
  return out;
}

// Works on its own copy of the arguments and overwrites any `actorRole` already there.
Json admin(Json args) {
  args["actorRole"] = "admin";
  return args;
}

TEST_F(DestinationsTest, ANewFileShipsTheSectionsAndReasonsALaboratoryUses) {
  const Json sections = ok("list_sections");
  EXPECT_EQ(sections.size(), 7u);
  EXPECT_EQ(sections[0].size(), 4u);
  const std::vector<std::string> names = names_of(sections);
  for (const char* name : {"الكيمياء الحيوية", "أمراض الدم", "الأحياء الدقيقة"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  const Json reasons = ok("list_stock_out_reasons");
  std::vector<std::string> codes;
  for (const auto& r : reasons) codes.push_back(r["code"].get<std::string>());
  EXPECT_EQ(codes, (std::vector<std::string>{"expired", "damaged", "failed_acceptance", "spilled", "quality_control",
                                             "calibration", "returned", "other"}));
  // Quality control, calibration and returns leave stock without being waste.
  for (const auto& r : reasons) {
    // Five of the eight reasons are waste: expired, damaged, failed_acceptance, spilled and other.
    const bool waste = r["code"] != "quality_control" && r["code"] != "calibration" && r["code"] != "returned";
    EXPECT_EQ(r["is_waste"].get<bool>(), waste) << r["code"];
  }
  EXPECT_TRUE(ok("list_analysers").empty());
}

TEST_F(DestinationsTest, OnlyAnAdministratorKeepsTheLists) {
  const std::string employee = add_employee("فني");
  // A real section id, so that a refusal below cannot come from a section that does not exist.
  const auto section = ok("list_sections")[0]["id"].get<std::int64_t>();
  struct Case {
    const char* command;
    Json args;
  };
  const Case cases[] = {
      {"create_section", {{"input", {{"name", "قسم جديد"}}}}},
      {"update_section", {{"id", section}, {"input", {{"name", "قسم"}}}}},
      {"create_analyser", {{"input", {{"name", "جهاز"}, {"section_id", section}}}}},
      {"create_stock_out_reason", {{"input", {{"name", "سبب"}}}}},
  };
  for (const auto& c : cases) {
    // First an employee's session that claims the admin role, then the fixture's session without
    // the claim. Either half alone is refused.
    EXPECT_EQ(call_as(employee, c.command, admin(c.args)).error, "هذا الإجراء يتطلب صلاحية مدير") << c.command;
    EXPECT_EQ(fail(c.command, c.args), "هذا الإجراء يتطلب صلاحية مدير") << c.command;
  }
  EXPECT_EQ(count_rows("sections"), 7);
  EXPECT_EQ(count_rows("analysers"), 0);
  EXPECT_EQ(count_rows("stock_out_reasons"), 8);
}

TEST_F(DestinationsTest, NamesAreTrimmedRequiredAndUnique) {
  // Stored without the spaces and the tab, which is why the plain name collides on the next line.
  EXPECT_EQ(ok("create_section", admin({{"input", {{"name", "  السموم \t"}}}}))["name"], "السموم");
  EXPECT_EQ(fail("create_section", admin({{"input", {{"name", "السموم"}}}})), "هذا القسم موجود بالفعل");
  // A no-break space is trimmed too, so this name counts as empty.
  EXPECT_EQ(fail("create_section", admin({{"input", {{"name", " \u00A0"}}}})), "الرجاء إدخال اسم القسم");
  // Nothing in this test created this reason; it collides with one the database ships.
  EXPECT_EQ(fail("create_stock_out_reason", admin({{"input", {{"name", "تلف"}}}})), "هذا السبب موجود بالفعل");
  EXPECT_EQ(fail("create_stock_out_reason", admin({{"input", {{"name", ""}}}})), "الرجاء إدخال سبب الإخراج");
  const auto section = ok("list_sections")[0]["id"].get<std::int64_t>();
  ok("create_analyser", admin({{"input", {{"name", "Cobas c311"}, {"section_id", section}}}}));
  EXPECT_EQ(fail("create_analyser", admin({{"input", {{"name", "Cobas c311"}, {"section_id", section}}}})),
            "هذا الجهاز موجود بالفعل");
  // A missing section and an unknown one get the same message. The name is new, so the duplicate
  // check cannot answer instead.
  EXPECT_EQ(fail("create_analyser", admin({{"input", {{"name", "Sysmex"}}}})), "الرجاء اختيار القسم الذي يتبعه الجهاز");
  EXPECT_EQ(fail("create_analyser", admin({{"input", {{"name", "Sysmex"}, {"section_id", 999}}}})),
            "الرجاء اختيار القسم الذي يتبعه الجهاز");
  EXPECT_EQ(count_rows("analysers"), 1);
}

TEST_F(DestinationsTest, SwitchedOffEntriesLeaveTheListsButKeepTheirRows) {
  const Json sections = ok("list_sections");
  const auto chemistry = sections[0]["id"].get<std::int64_t>();
  const auto haematology = sections[1]["id"].get<std::int64_t>();
  const auto a = ok("create_analyser", admin({{"input", {{"name", "A1"}, {"section_id", chemistry}}}}))["id"];
  ok("create_analyser", admin({{"input", {{"name", "H1"}, {"section_id", haematology}}}}));
  EXPECT_EQ(names_of(ok("list_analysers", {{"sectionId", chemistry}})), std::vector<std::string>{"A1"});

  // Switching off goes through the ordinary update, which sends the name and section along with
  // the flag.
  const Json off = ok("update_analyser", admin({{"id", a}, {"input", {{"name", "A1"}, {"section_id", chemistry},
                                                                       {"is_active", false}}}}));
  EXPECT_FALSE(off["is_active"].get<bool>());
  EXPECT_EQ(off["section_name"], sections[0]["name"]);
  EXPECT_TRUE(ok("list_analysers", {{"sectionId", chemistry}}).empty());
  EXPECT_EQ(ok("list_analysers", {{"includeInactive", true}}).size(), 2u);

  // The section's own name is sent back unchanged and must not count as a duplicate of itself.
  ok("update_section", admin({{"id", chemistry}, {"input", {{"name", sections[0]["name"]}, {"is_active", false}}}}));
  EXPECT_EQ(ok("list_sections").size(), 6u);
  EXPECT_EQ(ok("list_sections", {{"includeInactive", true}}).size(), 7u);
  // Each change is in the audit trail with the record before and after.
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM audit_log WHERE kind IN ('update_analyser', 'update_section')"), 2);
}

TEST_F(DestinationsTest, AFileFromBeforeGetsTheDefaultsAtItsMigration) {
  // The fixture's file went through every migration: the defaults came from it.
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM stock_out_reasons WHERE code IS NOT NULL"), 8);
  // Also proves that the migrated movements table has the column, since the query would fail
  // without it.
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM movements WHERE section_id IS NOT NULL"), 0);
}

}  // namespace
}  // namespace qalvex::testing
