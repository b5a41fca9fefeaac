// The audit trail's CSV export: the stored values rewritten as the page's
// JSON.stringify writes them, and the file the desktop writes at the chosen path.
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "ledger_fixture.h"
#include "people/audit.h"

namespace qalvex::testing {
namespace {

struct JsonCase {
  const char* name;
  const char* stored;
  const char* text;  // JSON.stringify(JSON.parse(stored))
};

static const JsonCase kJsonCases[] = {
    {"CompactStaysAsItIs", R"({"id":3,"name":"كاشف","notes":null,"ok":true})",
     R"({"id":3,"name":"كاشف","notes":null,"ok":true})"},
    {"IntegralDoubleLosesItsPoint", R"({"min_stock":5.0,"cost":2.50})", R"({"min_stock":5,"cost":2.5})"},
    {"SpacesGo", "{ \"a\" : [ 1 , 2 ] ,\n \"b\" : { } }", R"({"a":[1,2],"b":{}})"},
    {"ExponentsInJavaScriptsForm", R"([1E2,1e21,1e-7,-0,0.1])", R"([100,1e+21,1e-7,0,0.1])"},
    {"EscapesOnlyWhereJavaScriptMakesThem", R"(["\u0041\/\u00e9","\u001F\t","q\"b\\"])",
     R"(["A/é","\u001f\t","q\"b\\"])"},
    {"SurrogatePairsDecodeAndLoneOnesStay", R"(["\ud83d\ude00","\uD800x"])", "[\"\xF0\x9F\x98\x80\",\"\\ud800x\"]"},
    {"IndexKeysComeFirstInNumericOrder", R"({"b":1,"10":2,"2":3,"02":4})", R"({"2":3,"10":2,"b":1,"02":4})"},
    {"ARepeatedKeyKeepsItsPlaceAndLastValue", R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
    {"AStoredString", R"("نص")", R"("نص")"},
};

class JsJsonTest : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsJsonTest, WritesWhatStringifyOfTheParsedValueGives) {
  EXPECT_EQ(js_json_text(GetParam().stored), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Values, JsJsonTest, ::testing::ValuesIn(kJsonCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The trail cannot be emptied: the administrator's own sign-in on the clock's
// day (2026-03-10) is left out by the day filter.
// Entries' moments are shown in the computer's zone: one without summer time here.
class AuditExportTest : public LedgerTest {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz) saved_tz_ = tz;
    ::setenv("TZ", "Asia/Riyadh", 1);
    ::tzset();
    LedgerTest::SetUp();
    target_ = dir_.path() / "out" / "audit.csv";
    std::filesystem::create_directories(target_.parent_path());
    platform_.next_save_path = target_;
  }
  void TearDown() override {
    LedgerTest::TearDown();
    if (saved_tz_) {
      ::setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  void entry(const std::string& at, const std::string& employee, const std::string& kind, const std::string& type,
             const std::string& id, const std::string& before, const std::string& after) {
    exec_sql("INSERT INTO audit_log (at, employee_id, employee_name, kind, record_type, record_id, before_json, "
             "after_json) VALUES ('" + at + "', NULL, " + employee + ", '" + kind + "', '" + type + "', " + id + ", " +
             before + ", " + after + ")");
  }
  Response export_call(const Json& args, std::optional<std::string> token) {
    return registry_.invoke(*app_, "export_audit_csv", admin(args), Caller{std::move(token)});
  }
  std::optional<std::string> saved_tz_;
  std::filesystem::path target_;
};

TEST_F(AuditExportTest, WritesThePagesFileNewestFirst) {
  entry("2026-03-01T21:30:00Z", "'سارة'", "update_item", "item", "7", R"('{"name":"a, b","min_stock":2.0}')",
        R"('{"name":"a \"c\"","min_stock":2.5}')");
  entry("2026-03-02T08:05:09Z", "NULL", "login_failed", "session", "NULL", "NULL",
        R"('{"username":"=cmd"}')");
  entry("2026-03-02T09:00:00Z", "'علي'", "some_new_kind", "odd_type", "3", "'null'", "'{}'");

  const Response r = export_call({{"exportId", "a1"}, {"dateTo", "2026-03-09"}}, token_);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(Json::parse(r.json), (Json{{"saved", true}, {"rows", 3}}));
  EXPECT_EQ(platform_.proposed_names, std::vector<std::string>{"سجل_التدقيق_2026-03-10.csv"});
  EXPECT_EQ(read_file(target_),
            "\xEF\xBB\xBF" "الوقت,الموظف,العملية,نوع السجل,رقم السجل,قبل,بعد\r\n"
            "02/03/2026 - 12:00,علي,some_new_kind,odd_type,3,,{}\r\n"
            "02/03/2026 - 11:05,,محاولة دخول فاشلة,جلسة دخول,,,\"{\"\"username\"\":\"\"=cmd\"\"}\"\r\n"
            "02/03/2026 - 00:30,سارة,تعديل صنف,صنف,7,\"{\"\"name\"\":\"\"a, b\"\",\"\"min_stock\"\":2}\","
            "\"{\"\"name\"\":\"\"a \\\"\"c\\\"\"\"\",\"\"min_stock\"\":2.5}\"");
}

TEST_F(AuditExportTest, FiltersAreTheListingsAndOnlyAnAdministratorExports) {
  entry("2026-03-01T10:00:00Z", "'سارة'", "login", "session", "NULL", "NULL", "NULL");
  entry("2026-03-05T10:00:00Z", "'سارة'", "logout", "session", "NULL", "NULL", "NULL");
  ASSERT_TRUE(export_call({{"exportId", "f"}, {"kind", "logout"}}, token_).ok);
  EXPECT_EQ(read_file(target_),
            "\xEF\xBB\xBF" "الوقت,الموظف,العملية,نوع السجل,رقم السجل,قبل,بعد\r\n"
            "05/03/2026 - 13:00,سارة,تسجيل خروج,جلسة دخول,,,");
  ASSERT_TRUE(export_call({{"exportId", "f"}, {"dateFrom", "2027-01-01"}}, token_).ok);
  EXPECT_EQ(read_file(target_), "\xEF\xBB\xBF" "الوقت,الموظف,العملية,نوع السجل,رقم السجل,قبل,بعد");

  const std::string employee = add_employee("فني");
  std::filesystem::remove(target_);
  const Response refused = export_call({{"exportId", "g"}, {"dateTo", "2026-03-09"}}, employee);
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(std::filesystem::exists(target_));
}

}  // namespace
}  // namespace qalvex::testing
