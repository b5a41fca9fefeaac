#include <gtest/gtest.h>

#include "fixture.h"
#include "people/session.h"

namespace qalvex::testing {
namespace {

Json auth(const std::string& user, const std::string& password) {
  return {{"username", user}, {"password", password}};
}

class EmployeesTest : public AppTest {};

TEST_F(EmployeesTest, PasswordSchemeIsSaltedSha256InHex) {
  std::string salt = new_salt();
  EXPECT_EQ(salt.size(), 32u);
  EXPECT_EQ(salt.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(new_salt(), salt);
  // SHA-256("abc") is the standard test vector; the salt text comes first.
  EXPECT_EQ(hash_password("a", "bc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hash_password(salt, "كلمة").size(), 64u);
}

TEST_F(EmployeesTest, FirstAccountIsAdminWhateverRoleAndIsSignedIn) {
  EXPECT_EQ(ok("list_employees"), Json::array());
  Result r = call("register_employee", {{"input", auth("  أحمد\u00A0", "12345678")}, {"role", "employee"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["name"], "أحمد");
  EXPECT_EQ(r.value["role"], "admin");
  EXPECT_EQ(r.value.size(), 4u);  // id, name, role, created_at; never the hash or salt
  ASSERT_TRUE(r.token);
  EXPECT_EQ(r.token->size(), 64u);
  // Only the token's hash is stored.
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM sessions WHERE token_hash = '" + hash_token(*r.token) + "'"), 1);
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM sessions WHERE token_hash = '" + *r.token + "'"), 0);
  token_ = r.token;
  EXPECT_TRUE(call("update_settings", {{"currency", "$"}, {"expiryWarningDays", 5}, {"expiryDangerDays", 2}, {"actorRole", "admin"}}).ok);
}

TEST_F(EmployeesTest, LaterRegistrationsNeedAnAdministrator) {
  sign_in_admin();
  Json e = ok("register_employee", {{"input", auth("سارة", "12345678")}, {"actorRole", "admin"}});
  EXPECT_EQ(e["role"], "employee");
  Json a = ok("register_employee", {{"input", auth("خالد", "12345678")}, {"role", "admin"}, {"actorRole", "admin"}});
  EXPECT_EQ(a["role"], "admin");
  EXPECT_EQ(fail("register_employee", {{"input", auth("ليلى", "12345678")}, {"actorRole", "employee"}}), kAdminOnly);
  EXPECT_EQ(fail("register_employee", {{"input", auth("ليلى", "12345678")}}), kAdminOnly);
  // Without any session, a later registration is refused before anything is written.
  EXPECT_EQ(call_as(std::nullopt, "register_employee", {{"input", auth("ليلى", "12345678")}, {"actorRole", "admin"}}).error,
            kSessionExpired);
  EXPECT_EQ(count_rows("employees"), 3);
  // Registering never signs the administrator out or opens a session for the new account.
  EXPECT_EQ(count_rows("sessions"), 1);
}

TEST_F(EmployeesTest, RegistrationChecks) {
  sign_in_admin();
  struct Case {
    std::string user, password, message;
  } cases[] = {
      {" \t", "12345678", "الرجاء إدخال اسم المستخدم"},
      {"x", "1234567", "كلمة المرور يجب أن تكون 8 أحرف على الأقل"},
      {"x", "كلمة سر", "كلمة المرور يجب أن تكون 8 أحرف على الأقل"},  // 7 code points, 13 bytes
      {" مدير ", "12345678", "اسم المستخدم مستخدم بالفعل"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fail("register_employee", {{"input", auth(c.user, c.password)}, {"actorRole", "admin"}}), c.message) << c.user;
  }
  EXPECT_TRUE(call("register_employee", {{"input", auth("x", "كلمة سرّ")}, {"actorRole", "admin"}}).ok);  // 8 code points
  EXPECT_EQ(count_rows("employees"), 2);
}

TEST_F(EmployeesTest, LoginTrimsTheNameAndGivesOneMessageForEveryFailure) {
  sign_in_admin();
  add_employee("سارة");
  Result good = call_as(std::nullopt, "login", {{"input", auth("سارة ", "pass1234")}});
  ASSERT_TRUE(good.ok) << good.error;
  EXPECT_EQ(good.value["name"], "سارة");
  EXPECT_TRUE(good.token);
  const std::string bad = "اسم المستخدم أو كلمة المرور غير صحيحة";
  EXPECT_EQ(call_as(std::nullopt, "login", {{"input", auth("سارة", "pass1234 ")}}).error, bad);  // password not trimmed
  EXPECT_EQ(call_as(std::nullopt, "login", {{"input", auth("nobody", "pass1234")}}).error, bad);
  EXPECT_EQ(call_as(std::nullopt, "login", {{"input", auth("", "")}}).error, bad);
}

// A failure that is not a wrong name or password reaches the user as itself.
TEST_F(EmployeesTest, LoginTellsTheRealCauseOfOtherFailures) {
  sign_in_admin();
  add_employee("سارة");
  exec_sql("ALTER TABLE employees RENAME TO employees_gone");
  EXPECT_EQ(call_as(std::nullopt, "login", {{"input", auth("سارة", "pass1234")}}).error, "no such table: employees");
  exec_sql("ALTER TABLE employees_gone RENAME TO employees");
  ASSERT_TRUE(call_as(std::nullopt, "login", {{"input", auth("سارة", "pass1234")}}).ok);
  app_->poison();
  EXPECT_EQ(call_as(std::nullopt, "login", {{"input", auth("سارة", "pass1234")}}).error, kPoisoned);
}

TEST_F(EmployeesTest, SamePasswordGetsDifferentSaltsAndHashes) {
  sign_in_admin();
  add_employee("a");
  add_employee("b");
  EXPECT_EQ(scalar_int("SELECT COUNT(DISTINCT salt) FROM employees WHERE name IN ('a','b')"), 2);
  EXPECT_EQ(scalar_int("SELECT COUNT(DISTINCT password_hash) FROM employees WHERE name IN ('a','b')"), 2);
}

TEST_F(EmployeesTest, UpdateEmployeeIsAllOrNothing) {
  sign_in_admin();
  add_employee("سارة");
  const std::int64_t id = scalar_int("SELECT id FROM employees WHERE name = 'سارة'");
  // Short new password: refused, and nothing of the change is stored.
  EXPECT_EQ(fail("update_employee", {{"id", id}, {"name", " سارة أحمد "}, {"newPassword", "1234567"}, {"role", "admin"},
                                     {"actorRole", "admin"}}),
            "كلمة المرور يجب أن تكون 8 أحرف على الأقل");
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM employees WHERE name = 'سارة أحمد'"), 0);
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM employees WHERE name = 'سارة' AND role = 'employee'"), 1);
  EXPECT_TRUE(call_as(std::nullopt, "login", {{"input", auth("سارة", "pass1234")}}).ok);
  // Empty new password keeps the old one; null role keeps the role.
  Json e = ok("update_employee", {{"id", id}, {"name", "سارة"}, {"newPassword", ""}, {"role", nullptr}, {"actorRole", "admin"}});
  EXPECT_EQ(e["role"], "employee");
  EXPECT_TRUE(call_as(std::nullopt, "login", {{"input", auth("سارة", "pass1234")}}).ok);
  ok("update_employee", {{"id", id}, {"name", "سارة"}, {"newPassword", "جديدة123"}, {"actorRole", "admin"}});
  EXPECT_FALSE(call_as(std::nullopt, "login", {{"input", auth("سارة", "pass1234")}}).ok);
  EXPECT_TRUE(call_as(std::nullopt, "login", {{"input", auth("سارة", "جديدة123")}}).ok);
  // A name another employee has: the database's own text, and the new password is not kept.
  EXPECT_EQ(fail("update_employee", {{"id", id}, {"name", "مدير"}, {"newPassword", "أخرى9999"}, {"actorRole", "admin"}}),
            "UNIQUE constraint failed: employees.name");
  EXPECT_TRUE(call_as(std::nullopt, "login", {{"input", auth("سارة", "جديدة123")}}).ok);
  EXPECT_EQ(fail("update_employee", {{"id", 999}, {"name", "x"}, {"actorRole", "admin"}}), kNoRows);
  EXPECT_EQ(fail("update_employee", {{"id", id}, {"name", "   "}, {"actorRole", "admin"}}), "الرجاء إدخال اسم المستخدم");
}

// A password set under the older minimum still signs in, and the answer asks for a new one.
TEST_F(EmployeesTest, ASignInWithAShortOldPasswordAsksForANewOne) {
  sign_in_admin();
  add_employee("سارة");
  exec_sql("UPDATE employees SET password_hash = '" + derive_password("00", "1234", 1000) + "', salt = '00' WHERE name = 'سارة'");
  Result old = call_as(std::nullopt, "login", {{"input", auth("سارة", "1234")}});
  ASSERT_TRUE(old.ok) << old.error;
  EXPECT_EQ(old.value["name"], "سارة");
  EXPECT_EQ(old.value["mustChangePassword"], true);
  Result good = call_as(std::nullopt, "login", {{"input", auth("مدير", "secret12")}});
  EXPECT_EQ(good.value["mustChangePassword"], false);
  // The record's own members come first, as before.
  EXPECT_EQ(good.value.begin().key(), "id");
}

// An employee's own new password needs the current one; the other devices are signed out.
TEST_F(EmployeesTest, AnEmployeeChangesTheirOwnPasswordWithTheCurrentOne) {
  sign_in_admin();
  const std::string here = add_employee("سارة");
  const std::string there = call_as(std::nullopt, "login", {{"input", auth("سارة", "pass1234")}}).token.value();
  const auto change = [&](const char* current, const char* next) {
    return call_as(here, "change_own_password", {{"currentPassword", current}, {"newPassword", next}});
  };
  EXPECT_EQ(change("wrong-one", "new-pass-1").error, "كلمة المرور الحالية غير صحيحة");
  EXPECT_EQ(change("pass1234", "short").error, "كلمة المرور يجب أن تكون 8 أحرف على الأقل");
  EXPECT_EQ(call_as(std::nullopt, "change_own_password", {{"currentPassword", "pass1234"}, {"newPassword", "new-pass-1"}}).error,
            kSessionExpired);
  const Result done = change("pass1234", "new-pass-1");
  ASSERT_TRUE(done.ok) << done.error;
  EXPECT_EQ(done.value["name"], "سارة");
  EXPECT_FALSE(call_as(std::nullopt, "login", {{"input", auth("سارة", "pass1234")}}).ok);
  EXPECT_TRUE(call_as(std::nullopt, "login", {{"input", auth("سارة", "new-pass-1")}}).ok);
  EXPECT_TRUE(call_as(here, "list_categories").ok);
  EXPECT_EQ(call_as(there, "list_categories").error, kSessionExpired);
  // On the audit trail against the employee, without the password.
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM audit_log WHERE kind = 'change_own_password'"), 1);
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM audit_log WHERE after_json LIKE '%new-pass%'"), 0);
}

TEST_F(EmployeesTest, DeleteKeepsTheLastEmployee) {
  sign_in_admin();
  EXPECT_EQ(fail("delete_employee", {{"id", 999}, {"actorRole", "admin"}}), "لا يمكن حذف آخر مستخدم في النظام");
  add_employee("b");
  EXPECT_EQ(ok("delete_employee", {{"id", 999}, {"actorRole", "admin"}}), Json());  // unknown id deletes nothing
  // An administrator may delete themself while another administrator remains;
  // their session ends with the row.
  const std::int64_t self = scalar_int("SELECT id FROM employees WHERE name = 'مدير'");
  exec_sql("UPDATE employees SET role = 'admin' WHERE name = 'b'");
  EXPECT_EQ(ok("delete_employee", {{"id", self}, {"actorRole", "admin"}}), Json());
  EXPECT_EQ(fail("list_categories"), kSessionExpired);
}

// Without an administrator no account could ever be created or managed again.
TEST_F(EmployeesTest, TheLastAdministratorStays) {
  sign_in_admin();
  add_employee("موظف");
  const std::int64_t self = scalar_int("SELECT id FROM employees WHERE name = 'مدير'");
  const std::int64_t other = scalar_int("SELECT id FROM employees WHERE name = 'موظف'");
  const std::string before = all_rows("SELECT id, name, role, password_hash FROM employees ORDER BY id");

  EXPECT_EQ(fail("delete_employee", {{"id", self}, {"actorRole", "admin"}}), "لا يمكن حذف آخر مدير في النظام");
  EXPECT_EQ(fail("update_employee", {{"id", self}, {"name", "اسم جديد"}, {"newPassword", "جديدة123"}, {"role", "employee"},
                                     {"actorRole", "admin"}}),
            "لا يمكن إلغاء صلاحية المدير عن آخر مدير في النظام");
  // Any other text is no role at all.
  for (const char* role : {"", "Admin"}) {
    EXPECT_EQ(fail("update_employee", {{"id", self}, {"name", "اسم جديد"}, {"newPassword", "جديدة123"}, {"role", role},
                                       {"actorRole", "admin"}}),
              "الصلاحية يجب أن تكون مدير أو موظف")
        << role;
  }
  EXPECT_EQ(all_rows("SELECT id, name, role, password_hash FROM employees ORDER BY id"), before);

  // Keeping the role, or a null role, still updates the last administrator.
  EXPECT_EQ(ok("update_employee", {{"id", self}, {"name", "مدير"}, {"role", "admin"}, {"actorRole", "admin"}})["role"],
            "admin");
  EXPECT_EQ(ok("update_employee", {{"id", self}, {"name", "مدير"}, {"role", nullptr}, {"actorRole", "admin"}})["role"],
            "admin");
  // Employees are no administrators: demoting or deleting them is not refused.
  EXPECT_EQ(ok("update_employee", {{"id", other}, {"name", "موظف"}, {"role", "employee"}, {"actorRole", "admin"}})["role"],
            "employee");
  // Once a second administrator exists, the first may be demoted.
  ok("update_employee", {{"id", other}, {"name", "موظف"}, {"role", "admin"}, {"actorRole", "admin"}});
  EXPECT_EQ(ok("update_employee", {{"id", self}, {"name", "مدير"}, {"role", "employee"}, {"actorRole", "admin"}})["role"],
            "employee");
  // The remaining administrator is now the last one.
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM employees WHERE role = 'admin'"), 1);
}

struct AdminCase {
  const char* command;
  const char* args;  // without actorRole
};
class AdminRuleTest : public AppTest, public ::testing::WithParamInterface<AdminCase> {};

// Every administrator-only command refuses a wrong actorRole, and an employee's
// session even with actorRole "admin".
TEST_P(AdminRuleTest, RefusesAnythingButAnAdministratorSession) {
  sign_in_admin();
  std::string employee = add_employee("موظف");
  Json args = Json::parse(GetParam().args);
  for (Json role : {Json(nullptr), Json("Admin"), Json("employee"), Json(" admin")}) {
    Json a = args;
    if (!role.is_null()) a["actorRole"] = role;
    EXPECT_EQ(call(GetParam().command, a).error, kAdminOnly) << role.dump();
  }
  Json a = args;
  a["actorRole"] = "admin";
  EXPECT_EQ(call_as(employee, GetParam().command, a).error, kAdminOnly);
}

static const AdminCase kAdminCases[] = {
    {"update_employee", R"({"id":1,"name":"x"})"},
    {"delete_employee", R"({"id":1})"},
    {"update_settings", R"({"currency":"$","expiryWarningDays":1,"expiryDangerDays":1})"},
    {"update_organization", R"({"data":{}})"},
    {"backup_database", "{}"},
};
INSTANTIATE_TEST_SUITE_P(Employees, AdminRuleTest, ::testing::ValuesIn(kAdminCases));

TEST_F(EmployeesTest, RoleChangesTakeEffectAtTheNextSignIn) {
  sign_in_admin();
  std::string sara = add_employee("سارة");
  const std::int64_t id = scalar_int("SELECT id FROM employees WHERE name = 'سارة'");
  Json settings = {{"currency", "$"}, {"expiryWarningDays", 10}, {"expiryDangerDays", 3}, {"actorRole", "admin"}};
  EXPECT_EQ(call_as(sara, "update_settings", settings).error, kAdminOnly);
  const auto sign_in_again = [&] {
    Result r = call_as(std::nullopt, "login", {{"input", {{"username", "سارة"}, {"password", "pass1234"}}}});
    EXPECT_TRUE(r.ok) << r.error;
    return r.token.value_or("");
  };
  // A new role ends the employee's sessions; the next one has the new role.
  ok("update_employee", {{"id", id}, {"name", "سارة"}, {"role", "admin"}, {"actorRole", "admin"}});
  EXPECT_EQ(call_as(sara, "update_settings", settings).error, kSessionExpired);
  sara = sign_in_again();
  EXPECT_TRUE(call_as(sara, "update_settings", settings).ok);
  ok("update_employee", {{"id", id}, {"name", "سارة"}, {"role", "employee"}, {"actorRole", "admin"}});
  EXPECT_EQ(call_as(sara, "update_settings", settings).error, kSessionExpired);
  sara = sign_in_again();
  EXPECT_EQ(call_as(sara, "update_settings", settings).error, kAdminOnly);
  ok("delete_employee", {{"id", id}, {"actorRole", "admin"}});
  EXPECT_EQ(call_as(sara, "get_settings").ok, true);  // public
  EXPECT_EQ(call_as(sara, "list_categories").error, kSessionExpired);
}

TEST_F(EmployeesTest, SessionsGateEveryCommandButTheOpenOnes) {
  for (const char* open : {"get_settings", "get_organization", "list_employees", "logout"}) {
    EXPECT_TRUE(call_as(std::nullopt, open).ok) << open;
  }
  sign_in_admin();
  for (const char* gated : {"list_categories", "list_items", "get_dashboard_stats", "list_stocktakes"}) {
    EXPECT_EQ(call_as(std::nullopt, gated).error, kSessionExpired) << gated;
    EXPECT_EQ(call_as(std::string(64, 'a'), gated).error, kSessionExpired) << gated;
  }
  // Decoding still comes first.
  EXPECT_EQ(call_as(std::nullopt, "delete_employee").error,
            "invalid args `id` for command `delete_employee`: command delete_employee missing required key id");
}

TEST_F(EmployeesTest, LogoutEndsOnlyThatSession) {
  sign_in_admin();
  std::string other = call_as(std::nullopt, "login", {{"input", auth("مدير", "secret12")}}).token.value();
  Result out = call("logout");
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.value, Json());
  EXPECT_EQ(fail("update_settings", {{"currency", "$"}, {"expiryWarningDays", 1}, {"expiryDangerDays", 1}, {"actorRole", "admin"}}),
            kSessionExpired);
  EXPECT_TRUE(call_as(other, "update_settings", {{"currency", "$"}, {"expiryWarningDays", 1}, {"expiryDangerDays", 1}, {"actorRole", "admin"}}).ok);
}

}  // namespace
}  // namespace qalvex::testing
