#include <gtest/gtest.h>
#include <sqlite3.h>

#include "fixture.h"

namespace qalvex::testing {
namespace {

class BridgeTest : public AppTest {
 protected:
  void SetUp() override { sign_in_admin(); }
  std::string raw_fail(const std::string& name, const std::string& body) {
    Response r = registry_.invoke(*app_, name, parse_args(std::string_view(body)), Caller{token_});
    EXPECT_FALSE(r.ok) << r.json;
    return r.error;
  }
};

struct DecodeCase {
  const char* label;
  const char* command;
  const char* body;
  const char* message;
};
class DecodeTest : public BridgeTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeTest, AnswersTheDecodingMessage) {
  EXPECT_EQ(raw_fail(GetParam().command, GetParam().body), GetParam().message);
}

static const DecodeCase kDecodeCases[] = {
    {"missing_key", "login", "{}", "invalid args `input` for command `login`: command login missing required key input"},
    {"missing_field", "login", R"({"input":{"username":"a"}})",
     "invalid args `input` for command `login`: missing field `password`"},
    {"duplicate_field", "login", R"({"input":{"username":"a","username":"b","password":"x"}})",
     "invalid args `input` for command `login`: duplicate field `username`"},
    // Members the record does not read may repeat; the first known one repeated is named.
    {"unknown_repeated_before_known", "login",
     R"({"input":{"extra":1,"extra":2,"username":"a","password":"x","password":"y"}})",
     "invalid args `input` for command `login`: duplicate field `password`"},
    {"field_wrong_type", "login", R"({"input":{"username":7,"password":"x"}})",
     "invalid args `input` for command `login`: invalid type: integer `7`, expected a string"},
    {"record_not_object", "login", R"({"input":"x"})",
     "invalid args `input` for command `login`: invalid type: string \"x\", expected struct AuthInput"},
    {"int_as_string", "update_employee", R"({"id":"7","name":"x"})",
     "invalid args `id` for command `update_employee`: invalid type: string \"7\", expected i64"},
    {"int_with_fraction", "delete_employee", R"({"id":1.5})",
     "invalid args `id` for command `delete_employee`: invalid type: floating point `1.5`, expected i64"},
    {"int_too_large", "delete_employee", R"({"id":9223372036854775808})",
     "invalid args `id` for command `delete_employee`: invalid value: integer `9223372036854775808`, expected i64"},
    {"int_null", "delete_employee", R"({"id":null})",
     "invalid args `id` for command `delete_employee`: invalid type: null, expected i64"},
    {"text_null", "update_employee", R"({"id":1,"name":null})",
     "invalid args `name` for command `update_employee`: invalid type: null, expected a string"},
    {"optional_wrong_type", "update_employee", R"({"id":1,"name":"x","newPassword":5})",
     "invalid args `newPassword` for command `update_employee`: invalid type: integer `5`, expected a string"},
    // The first failing argument in declaration order is reported.
    {"first_failing_wins", "update_settings", R"({"expiryWarningDays":"x"})",
     "invalid args `currency` for command `update_settings`: command update_settings missing required key currency"},
    // Decoding comes before the administrator rule.
    {"decoding_before_admin", "update_organization", R"({"actorRole":"employee"})",
     "invalid args `data` for command `update_organization`: command update_organization missing required key data"},
    {"bool_wrong_type", "update_settings", R"({"currency":"$","expiryWarningDays":true,"expiryDangerDays":1})",
     "invalid args `expiryWarningDays` for command `update_settings`: invalid type: boolean `true`, expected i64"},
};
INSTANTIATE_TEST_SUITE_P(Bridge, DecodeTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(BridgeTest, UnknownCommandIsRefusedByName) {
  EXPECT_EQ(fail("drop_everything"), "Command drop_everything not found");
  EXPECT_EQ(fail("Login"), "Command Login not found");  // case-sensitive
}

TEST_F(BridgeTest, RepeatedUnknownMembersAreIgnoredAndARepeatedArgumentKeepsItsLastValue) {
  for (const char* body : {R"({"input":{"extra":1,"username":"مدير","extra":2,"password":"secret12"}})",
                           R"({"input":{"username":"x","username":"y"},"input":{"username":"مدير","password":"secret12"}})"}) {
    Response r = registry_.invoke(*app_, "login", parse_args(std::string_view(body)), Caller{token_});
    EXPECT_TRUE(r.ok) << body << " " << r.error;
  }
}

TEST_F(BridgeTest, UnknownMembersAreIgnoredAndLargeIntegersFit) {
  Json r = ok("login", {{"input", {{"username", "مدير"}, {"password", "secret12"}, {"extra", {1, 2}}}}, {"x", true}});
  EXPECT_EQ(r["name"], "مدير");
  // An id at the top of the range decodes and simply finds nothing.
  EXPECT_EQ(fail("update_employee", {{"id", INT64_MAX}, {"name", "x"}, {"actorRole", "admin"}}), kNoRows);
}

TEST_F(BridgeTest, NothingToReturnIsNullAndResultsKeepFieldOrder) {
  Response del = registry_.invoke(*app_, "delete_employee", Json{{"id", 99}, {"actorRole", "admin"}}, Caller{token_});
  EXPECT_FALSE(del.ok);  // only one employee: refused
  add_employee("ب");
  del = registry_.invoke(*app_, "delete_employee", Json{{"id", 99}, {"actorRole", "admin"}}, Caller{token_});
  ASSERT_TRUE(del.ok) << del.error;
  EXPECT_EQ(del.json, "null");
  Response s = registry_.invoke(*app_, "get_settings", Json::object(), Caller{});
  EXPECT_EQ(s.json, R"({"currency":"ر.س","expiry_warning_days":60,"expiry_danger_days":14,"demo":false})");
}

TEST(ParseArgs, EmptyBodyIsAnEmptyObjectAndNonObjectsAreRefused) {
  EXPECT_TRUE(parse_args(std::string_view("")).object.empty());
  EXPECT_TRUE(parse_args(std::string_view(" \n")).object.empty());
  EXPECT_THROW(parse_args(std::string_view("[1]")), std::invalid_argument);
  EXPECT_THROW(parse_args(std::string_view("\"x\"")), std::invalid_argument);
  EXPECT_THROW(parse_args(std::string_view("{")), std::invalid_argument);
  EXPECT_THROW(parse_args(std::string_view("{\"a\":\"\xff\"}")), std::invalid_argument);  // invalid UTF-8
}

class LockTest : public AppTest {};

TEST_F(LockTest, AnUnexpectedFailureUnderTheLockBreaksItForDatabaseCommandsOnly) {
  sign_in_admin();
  registry_.add({.name = "explode", .access = Access::Public, .run = handler([](Call&) -> CommandResult {
                   throw std::runtime_error("boom");
                 })});
  // A command's own refusal marks nothing.
  EXPECT_EQ(fail("register_employee", {{"input", {{"username", " "}, {"password", "1234"}}}}),
            "الرجاء إدخال اسم المستخدم");
  EXPECT_EQ(fail("update_employee", {{"id", 42}, {"name", "x"}, {"actorRole", "admin"}}), kNoRows);
  EXPECT_TRUE(call("get_settings").ok);

  EXPECT_EQ(fail("explode"), "boom");
  EXPECT_EQ(fail("get_settings"), kPoisoned);
  EXPECT_EQ(fail("list_employees"), kPoisoned);
  EXPECT_EQ(fail("update_settings", {{"currency", "$"}, {"expiryWarningDays", 1}, {"expiryDangerDays", 1}, {"actorRole", "admin"}}),
            kPoisoned);
  // Commands that need no database keep working for a session seen earlier.
  platform_.next_save_path = dir_.path() / "out.csv";
  EXPECT_EQ(ok("save_text_file", {{"defaultName", "a.csv"}, {"content", "x"}}), true);
  EXPECT_EQ(ok("print_to_pdf", {{"fileName", "r"}}), (platform_.temp / "r.pdf").string());
}

TEST_F(LockTest, AnUnexpectedFailureOutsideTheLockBreaksNothing) {
  registry_.add({.name = "throw_outside",
                 .access = Access::Public,
                 .db = DbAccess::NoDatabase,
                 .run = handler([](Call&) -> CommandResult { throw std::runtime_error("outside"); })});
  EXPECT_EQ(fail("throw_outside"), "outside");
  EXPECT_TRUE(call("get_settings").ok);
}

// A command that only reads runs with the session check in one read
// transaction: a commit by another process between its reads stays out of
// sight, and whatever way it ends, the next command finds no transaction open.
TEST_F(LockTest, ReadOnlyCommandsReadOneSnapshotAndCloseIt) {
  sign_in_admin();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((app_->data_dir() / kDatabaseFile).c_str(), &other), SQLITE_OK);
  auto count_items = [](Connection& db) {
    auto st = db.prepare("SELECT COUNT(*) FROM items");
    st.step();
    return st.get_int(0);
  };
  registry_.add({.name = "read_twice",
                 .db = DbAccess::Read,
                 .run = handler([&](Call& call) -> CommandResult {
                   const auto before = count_items(call.db());
                   EXPECT_EQ(sqlite3_exec(other,
                                          "INSERT INTO items (code, name, unit) SELECT 'X' || COUNT(*), 'x', 'u' FROM items",
                                          nullptr, nullptr, nullptr),
                             SQLITE_OK);
                   return Json::array({before, count_items(call.db())});
                 })});
  EXPECT_EQ(ok("read_twice"), Json::array({0, 0}));
  EXPECT_EQ(ok("read_twice"), Json::array({1, 1}));
  sqlite3_close(other);

  auto no_transaction_open = [&] { return sqlite3_get_autocommit(app_->lock()->handle()) != 0; };
  EXPECT_TRUE(no_transaction_open());
  EXPECT_EQ(fail("get_item", {{"id", 999}}), kNoRows);
  EXPECT_TRUE(no_transaction_open());
  EXPECT_EQ(call_as(std::string(64, 'a'), "list_items").error, kSessionExpired);
  EXPECT_TRUE(no_transaction_open());
  Json input = {{"code", "N1"}, {"name", "n"}, {"category_id", nullptr}, {"unit", "u"}, {"min_stock", 0},
                {"notes", nullptr}};
  EXPECT_EQ(ok("create_item", {{"input", input}})["code"], "N1");
}

TEST_F(LockTest, AnUnexpectedFailureInAReadOnlyCommandBreaksTheLockAndReleasesIt) {
  sign_in_admin();
  registry_.add({.name = "explode_reading", .db = DbAccess::Read, .run = handler([](Call&) -> CommandResult {
                   throw std::runtime_error("boom");
                 })});
  EXPECT_EQ(fail("explode_reading"), "boom");
  EXPECT_EQ(fail("list_items"), kPoisoned);
  EXPECT_EQ(fail("get_settings"), kPoisoned);
}

// The registry runs a writing command in one transaction of its own: a refusal
// after the first write leaves nothing, and the lock stays whole.
TEST_F(LockTest, AWritingCommandsRefusalRollsBackItsWrites) {
  sign_in_admin();
  registry_.add({.name = "write_then_refuse", .run = handler([](Call& call) -> CommandResult {
                   call.db().prepare("INSERT INTO items (code, name, unit) VALUES ('W', 'w', 'u')").exec();
                   throw CommandError("refused");
                 })});
  EXPECT_EQ(fail("write_then_refuse"), "refused");
  EXPECT_EQ(ok("list_items"), Json::array());
  EXPECT_TRUE(call("get_settings").ok);
}

struct OtherInput {
  std::int64_t id = 0;
};
struct OwnInput {
  std::string name;
};

TEST(RegistryDeclarations, AFieldOfAnotherInputIsRefusedWhenRegistered) {
  Registry registry;
  auto run = [](Call&, const OwnInput&) -> CommandResult { return Json(); };
  EXPECT_THROW(registry.add({.name = "mixed",
                             .args = {field("name", &OwnInput::name), field("id", &OtherInput::id)},
                             .run = handler<OwnInput>(+run)}),
               std::logic_error);
  EXPECT_NO_THROW(registry.add(
      {.name = "own", .args = {field("name", &OwnInput::name), arg_actor_role()}, .run = handler<OwnInput>(+run)}));
}

}  // namespace
}  // namespace qalvex::testing
