/*
 * Runs the settings and organization-profile commands through the fixture's command helpers and
 * checks the JSON replies against what the settings table ends up holding. An admin is signed in
 * before a test body starts. Some tests write table rows with SQL, which gets round the checks of
 * the update commands and shows how the read side copes with text those commands would not have
 * stored. Other tests save through a command and read back, so the reply and the stored value must
 * agree.
 */
#include <gtest/gtest.h>

#include "fixture.h"

namespace qalvex::testing {
namespace {

class SettingsTest : public AppTest {
 protected:
  void SetUp() override { sign_in_admin(); }
  // Goes through ok(), so it suits accepted values; the test for refused values calls fail() with
  // the same arguments spelled out.
  Json update(const Json& currency, std::int64_t warning, std::int64_t danger) {
    return ok("update_settings",
              {{"currency", currency}, {"expiryWarningDays", warning}, {"expiryDangerDays", danger}, {"actorRole", "admin"}});
  }
};

TEST_F(SettingsTest, FreshDatabaseDefaults) {
  // Comparing the dumped text pins the key order as well as the values, and that order is not
  // alphabetical.
  EXPECT_EQ(ok("get_settings").dump(), R"({"currency":"ر.س","expiry_warning_days":60,"expiry_danger_days":14,"demo":false})");
  EXPECT_EQ(ok("get_organization"), Json::object());
}

struct UpdateCase {
  const char* currency;
  std::int64_t warning, danger;
  const char* stored_currency;
  std::int64_t stored_warning, stored_danger;
};
class UpdateSettingsTest : public SettingsTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateSettingsTest, TrimsFallsBackAndClamps) {
  const auto& c = GetParam();
  Json expected = {{"currency", c.stored_currency}, {"expiry_warning_days", c.stored_warning}, {"expiry_danger_days", c.stored_danger}, {"demo", false}};
  EXPECT_EQ(update(c.currency, c.warning, c.danger), expected);
  // The second read shows that the adjusted values were stored, not just echoed in the reply.
  EXPECT_EQ(ok("get_settings"), expected);
}
// Blank currency falls back to the default, and a no-break space is trimmed like any other. Low
// day counts are raised: warning 0 becomes 1, danger -5 becomes 0. The upper limit, 3650, passes
// unchanged.
static const UpdateCase kUpdateCases[] = {
    {"   ", 30, 7, "ر.س", 30, 7},
    {"\u00A0 ج.م \t", 30, 7, "ج.م", 30, 7},
    {"$", 0, -5, "$", 1, 0},
    {"$", 5, 90, "$", 5, 90},  // danger above warning is kept as given
    {"€", INT64_MIN, 3650, "€", 1, 3650},
};
INSTANTIATE_TEST_SUITE_P(Settings, UpdateSettingsTest, ::testing::ValuesIn(kUpdateCases));

TEST_F(SettingsTest, UnreadableStoredDayCountsReadAsTheFallback) {
  // The whole text must parse as an integer: "30.5", "7 " and " 30" give the fallback, as do empty
  // and overflowing text. Reading does not clamp, so "-3" comes back as -3 although an update
  // would have stored 0.
  struct {
    const char *warning, *danger;
    std::int64_t w, d;
  } cases[] = {{"30.5", "7 ", 60, 14}, {" 30", "", 60, 14}, {"+30", "-3", 30, -3}, {"99999999999999999999", "x", 60, 14}};
  for (const auto& c : cases) {
    exec_sql(std::string("UPDATE settings SET value = '") + c.warning + "' WHERE key = 'expiry_warning_days'");
    exec_sql(std::string("UPDATE settings SET value = '") + c.danger + "' WHERE key = 'expiry_danger_days'");
    Json s = ok("get_settings");
    EXPECT_EQ(s["expiry_warning_days"], c.w) << c.warning;
    EXPECT_EQ(s["expiry_danger_days"], c.d) << c.danger;
  }
  // With no rows left, the defaults must come from the code.
  exec_sql("DELETE FROM settings");
  EXPECT_EQ(ok("get_settings").dump(), R"({"currency":"ر.س","expiry_warning_days":60,"expiry_danger_days":14,"demo":false})");
}

TEST_F(SettingsTest, AWindowLongerThanTenYearsIsRefusedAndNothingIsSaved) {
  update("$", 30, 7);
  // One day over the limit is refused for either count, whereas values that are too low are
  // clamped.
  for (const auto& [warning, danger] : {std::pair<std::int64_t, std::int64_t>{3651, 7}, {30, 3651}, {INT64_MAX, 7}}) {
    EXPECT_EQ(fail("update_settings", {{"currency", "€"},
                                       {"expiryWarningDays", warning},
                                       {"expiryDangerDays", danger},
                                       {"actorRole", "admin"}}),
              "مدة تنبيه الصلاحية يجب ألا تتجاوز 3650 يومًا");
  }
  // The currency sent was valid, so "$" here shows that no part of a refused update was saved.
  EXPECT_EQ(ok("get_settings").dump(), R"({"currency":"$","expiry_warning_days":30,"expiry_danger_days":7,"demo":false})");
}

TEST_F(SettingsTest, ProfileIsStoredCompactWithSortedKeysAndReturnedWhole) {
  std::string logo = "data:image/png;base64," + std::string(400000, 'A');
  Json profile = {{"org_name", "مختبر الشفاء"}, {"brand_color", "#0f766e"}, {"logo", logo}, {"address", nullptr},
                  {"unknown_member", {{"z", 1}, {"a", {true, 2.5}}}}};
  Json stored = ok("update_organization", {{"data", profile}, {"actorRole", "admin"}});
  Json again = ok("get_organization");
  EXPECT_EQ(stored, again);
  EXPECT_EQ(again["logo"], logo);
  EXPECT_EQ(again["unknown_member"]["a"][1], 2.5);
  auto db = app_->lock();
  auto st = db->prepare("SELECT value FROM settings WHERE key = 'organization'");
  ASSERT_TRUE(st.step());
  const std::string text = st.get_text(0);
  EXPECT_EQ(text.substr(0, 60), R"({"address":null,"brand_color":"#0f766e","logo":"data:image/p)");
  // size() counts bytes, as find() does: the five Arabic letters of the first word take ten bytes
  // in UTF-8.
  EXPECT_EQ(text.find(' '), text.find("مختبر الشفاء") + std::string("مختبر").size());  // only the name's own space
  EXPECT_NE(text.find(R"("unknown_member":{"a":[true,2.5],"z":1})"), std::string::npos);
}

TEST_F(SettingsTest, AnyJsonValueIsAProfileAndABrokenOneReportsTheParser) {
  EXPECT_EQ(ok("update_organization", {{"data", {1, "x"}}, {"actorRole", "admin"}}), Json::parse(R"([1,"x"])"));
  EXPECT_EQ(ok("get_organization"), Json::parse(R"([1,"x"])"));
  exec_sql("UPDATE settings SET value = '{broken' WHERE key = 'organization'");
  std::string message = fail("get_organization");
  EXPECT_NE(message.find("parse error"), std::string::npos) << message;
  EXPECT_EQ(ok("update_organization", {{"data", {{"org_name", "x"}}}, {"actorRole", "admin"}}), Json({{"org_name", "x"}}));
}

// A profile edited outside the application that cannot be returned as stored
// fails that one command; the lock stays sound and a new profile can be saved.
TEST_F(SettingsTest, AnUnreadableStoredProfileFailsOnlyItsOwnCommand) {
  // The brackets balance, so the text is valid JSON and the nesting depth is what makes it
  // unreadable.
  const std::string too_deep = std::string(300000, '[') + std::string(300000, ']');
  for (const std::string& stored : {std::string(R"({"x":1e999})"), too_deep, std::string("{broken")}) {
    {
      // The inner block lets go of the database before the commands below need it.
      auto db = app_->lock();
      db->prepare("INSERT OR REPLACE INTO settings (key, value) VALUES ('organization', ?1)").bind(1, stored).exec();
    }
    const std::string message = fail("get_organization");
    // rfind with position 0 tests for a prefix, leaving room for parser detail after the message.
    EXPECT_EQ(message.rfind("بيانات المنشأة المحفوظة تالفة ولا يمكن قراءتها؛ احفظها من جديد", 0), 0u) << message;
    EXPECT_TRUE(call("get_settings").ok);
    EXPECT_TRUE(call("get_dashboard_stats").ok);
    EXPECT_EQ(ok("update_organization", {{"data", {{"org_name", "y"}}}, {"actorRole", "admin"}}),
              Json({{"org_name", "y"}}));
    EXPECT_EQ(ok("get_organization"), Json({{"org_name", "y"}}));
  }
}

}  // namespace
}  // namespace qalvex::testing
