// Sessions on shared computers: the password derivation and its upgrade, idle
// and absolute lifetimes, sessions ended by a password or role change or on
// every device, and the throttling of failed sign-ins.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "db/statement.h"
#include "fixture.h"
#include "people/session.h"
#include "people/sign_in_throttle.h"

namespace qalvex::testing {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

constexpr const char* kBadLogin = "اسم المستخدم أو كلمة المرور غير صحيحة";

Json auth(const std::string& user, const std::string& password) {
  return {{"username", user}, {"password", password}};
}

std::string throttled(int seconds) {
  return "تم إيقاف تسجيل الدخول مؤقتًا بعد محاولات فاشلة متكررة؛ حاول مرة أخرى بعد " + std::to_string(seconds) +
         " ثانية";
}

class SessionsTest : public AppTest {
 protected:
  // A sign-in of `name` from `address`.
  Result login_from(const std::string& address, const std::string& name, const std::string& password) {
    Response r = registry_.invoke(*app_, "login", Json{{"input", auth(name, password)}}, Caller{std::nullopt, address});
    Result out{r.ok, Json(), r.error, r.new_token};
    if (r.ok) out.value = Json::parse(r.json);
    return out;
  }
  std::int64_t employee_id(const std::string& name) {
    return scalar_int("SELECT id FROM employees WHERE name = '" + name + "'");
  }
  std::string stored_hash(const std::string& name) { return text_of("SELECT password_hash FROM employees WHERE name = '" + name + "'"); }
  // The one text value a query gives.
  std::string text_of(const std::string& sql) {
    auto db = app_->lock();
    return db->prepare(sql).scalar<std::string>();
  }
  // Sessions ask the clock; the fixture's moment is midnight of its day.
  void pass(std::chrono::seconds by) { clock_.advance(by); }
};

TEST_F(SessionsTest, PasswordsAreDerivedWithPbkdf2) {
  // RFC 7914's PBKDF2-HMAC-SHA256 vector (P = "passwd", S = "salt", c = 1), first 32 bytes.
  EXPECT_EQ(derive_password("salt", "passwd", 1),
            "pbkdf2-sha256$1$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
  const std::string stored = derive_password("s", "كلمة", 1000);
  EXPECT_TRUE(password_matches(stored, "s", "كلمة"));
  EXPECT_FALSE(password_matches(stored, "s", "كلمه"));
  EXPECT_FALSE(password_matches(stored, "t", "كلمة"));
  EXPECT_TRUE(password_matches(hash_password("s", "old"), "s", "old"));
  EXPECT_FALSE(password_needs_upgrade(stored, 1000));
  EXPECT_TRUE(password_needs_upgrade(stored, 2000));
  EXPECT_TRUE(password_needs_upgrade(hash_password("s", "old"), 1000));
  // A malformed derived form is never a match, whatever is typed.
  for (const char* broken : {"pbkdf2-sha256$$00", "pbkdf2-sha256$x$00", "pbkdf2-sha256$0$00", "pbkdf2-sha256$1"}) {
    EXPECT_FALSE(password_matches(broken, "s", "")) << broken;
    EXPECT_TRUE(password_needs_upgrade(broken, 1)) << broken;
  }
  EXPECT_EQ(kPasswordIterations, 600000);
  EXPECT_EQ(AppState(open_data_folder(dir_.path() / "other"), dir_.path() / "other", clock_, platform_)
                .password_iterations(),
            kPasswordIterations);
}

TEST_F(SessionsTest, NewAndChangedPasswordsAreStoredDerived) {
  sign_in_admin();
  EXPECT_EQ(stored_hash("مدير").rfind("pbkdf2-sha256$1000$", 0), 0u) << stored_hash("مدير");
  const auto id = ok("register_employee", {{"input", auth("سارة", "pass1234")}, {"actorRole", "admin"}})["id"];
  app_->set_password_iterations(2000);
  ok("update_employee", {{"id", id}, {"name", "سارة"}, {"newPassword", "new-pass"}, {"actorRole", "admin"}});
  EXPECT_EQ(stored_hash("سارة").rfind("pbkdf2-sha256$2000$", 0), 0u) << stored_hash("سارة");
  EXPECT_TRUE(login_from("", "سارة", "new-pass").ok);
  EXPECT_EQ(login_from("", "سارة", "pass1234").error, kBadLogin);
}

TEST_F(SessionsTest, AnOldSchemeAccountIsUpgradedAtItsNextSignIn) {
  sign_in_admin();
  // An account as the older program stored it.
  exec_sql("INSERT INTO employees (name, password_hash, salt, role) VALUES ('قديم', '" +
           hash_password("0123456789abcdef0123456789abcdef", "old-pass") +
           "', '0123456789abcdef0123456789abcdef', 'employee')");
  EXPECT_EQ(login_from("", "قديم", "wrong").error, kBadLogin);
  EXPECT_EQ(stored_hash("قديم").size(), 64u);  // a refused sign-in changes nothing
  Result first = login_from("", "قديم", "old-pass");
  ASSERT_TRUE(first.ok) << first.error;
  const std::string upgraded = stored_hash("قديم");
  EXPECT_EQ(upgraded.rfind("pbkdf2-sha256$1000$", 0), 0u) << upgraded;
  EXPECT_NE(text_of("SELECT salt FROM employees WHERE name = 'قديم'"), "0123456789abcdef0123456789abcdef");
  // The next sign-in reads the new form and leaves it as it is.
  ASSERT_TRUE(login_from("", "قديم", "old-pass").ok);
  EXPECT_EQ(stored_hash("قديم"), upgraded);
  EXPECT_EQ(login_from("", "قديم", "wrong").error, kBadLogin);
}

TEST_F(SessionsTest, AnIdleSessionEndsAndAUsedOneLastsUntilItsLifetime) {
  sign_in_admin();
  const std::string employee = add_employee("سارة");
  // Defaults: 30 minutes unused, 12 hours in all.
  EXPECT_EQ(ok("get_session_settings"), (Json{{"idle_minutes", 30}, {"max_hours", 12}}));
  for (int step = 1; step <= 35; ++step) {
    pass(minutes(20));  // the administrator works on; the employee does not
    ASSERT_TRUE(call("list_categories").ok) << "after " << step * 20 << " minutes";
    if (step == 1) EXPECT_TRUE(call_as(employee, "list_categories").ok);
  }
  // 700 minutes in: both idle limits and the lifetime are measured.
  EXPECT_EQ(call_as(employee, "list_categories").error, kSessionExpired);
  pass(minutes(20));  // 12 h 00 min since sign-in: still within the lifetime
  EXPECT_TRUE(call("list_categories").ok);
  pass(seconds(1));
  EXPECT_EQ(fail("list_categories"), kSessionExpired);
  // An expired session stays refused, even used at once again.
  EXPECT_EQ(fail("list_categories"), kSessionExpired);
}

// The idle limit counts the employee's own actions only, from sign-in on, and
// holds across a restart; a refused session's row is deleted.
TEST_F(SessionsTest, OnlyTheEmployeesOwnActionsKeepASessionAndARestartRevivesNone) {
  sign_in_admin();
  ok("update_session_settings", {{"idleMinutes", 2}, {"maxHours", 12}, {"actorRole", "admin"}});
  const std::string bell = add_employee("سارة");
  const std::string never = add_employee("خالد");
  add_employee("منى");
  const auto rows = [&](const std::string& token) {
    return scalar_int("SELECT COUNT(*) FROM sessions WHERE token_hash = '" + hash_token(token) + "'");
  };
  // An open page left alone: the bell refreshes every minute.
  for (int second = 60; second <= 270; second += 60) {
    pass(seconds(60));
    ASSERT_TRUE(call("list_categories").ok);  // the administrator works on
    const Result refresh = call_as(bell, "get_notifications");
    EXPECT_EQ(refresh.ok, second <= 120) << second << " s: " << refresh.error;
  }
  EXPECT_EQ(call_as(bell, "list_categories").error, kSessionExpired);
  // Signed in and never used: idle from sign-in on, and gone from the file once refused.
  EXPECT_EQ(call_as(never, "list_categories").error, kSessionExpired);
  EXPECT_EQ(rows(bell), 0);
  EXPECT_EQ(rows(never), 0);
  // The last use is kept with the session: a restart neither cuts a used one short nor revives an idle one.
  const auto restart = [&] {
    app_ = std::make_unique<AppState>(open_data_folder(dir_.path() / "data"), dir_.path() / "data", clock_, platform_);
  };
  const std::string fresh = call_as(std::nullopt, "login", {{"input", auth("منى", "pass1234")}}).token.value();
  pass(seconds(90));
  EXPECT_TRUE(call_as(fresh, "list_categories").ok);
  restart();
  pass(seconds(90));
  EXPECT_TRUE(call_as(fresh, "list_categories").ok) << "used 90 s ago, before the restart";
  pass(seconds(121));
  restart();
  EXPECT_EQ(call_as(fresh, "list_categories").error, kSessionExpired) << "revived by the restart";
  EXPECT_EQ(rows(fresh), 0);
}

// Steps of the wall clock (set by hand or by the network) neither stretch a
// sign-in lock nor idle a session out; a session made while the clock was
// ahead does not outlive its lifetime.
TEST_F(SessionsTest, WallClockStepsLeaveLocksAndIdleTimesAlone) {
  sign_in_admin();
  add_employee("سارة");
  const std::string here = "127.0.0.7";
  for (int i = 0; i <= SignInThrottle::kFreeFailuresPerName; ++i) login_from(here, "سارة", "wrong");
  EXPECT_EQ(login_from(here, "سارة", "pass1234").error, throttled(30));
  clock_.step(-hours(1));
  EXPECT_EQ(login_from(here, "سارة", "pass1234").error, throttled(30)) << "the lock stretched by the step back";
  pass(seconds(31));
  const Result signed_in = login_from(here, "سارة", "pass1234");
  ASSERT_TRUE(signed_in.ok) << signed_in.error;
  // An hour's step forward: the session was used a moment ago.
  clock_.step(hours(1));
  EXPECT_TRUE(call_as(*signed_in.token, "list_categories").ok) << "idled out by the step forward";
  // Back two hours: the session's sign-in is ahead of the clock now.
  clock_.step(-hours(2));
  EXPECT_EQ(call_as(*signed_in.token, "list_categories").error, kSessionExpired);
}

TEST_F(SessionsTest, TheIdleLimitIsMeasuredToTheSecond) {
  sign_in_admin();
  ok("update_session_settings", {{"idleMinutes", 5}, {"maxHours", 1}, {"actorRole", "admin"}});
  pass(minutes(5));
  EXPECT_TRUE(call("list_categories").ok);  // exactly the limit: still valid
  pass(minutes(5) + seconds(1));
  EXPECT_EQ(fail("list_categories"), kSessionExpired);
}

TEST_F(SessionsTest, SessionSettingsAreAnAdministratorsAndChecked) {
  sign_in_admin();
  const std::string employee = add_employee("سارة");
  EXPECT_EQ(call_as(employee, "update_session_settings", {{"idleMinutes", 60}, {"maxHours", 8}, {"actorRole", "admin"}}).error,
            kAdminOnly);
  struct Case {
    std::int64_t idle, max;
    const char* message;
  };
  const Case cases[] = {
      {0, 8, "مدة الخمول قبل إنهاء الجلسة يجب أن تكون بين 1 و1440 دقيقة"},
      {1441, 8, "مدة الخمول قبل إنهاء الجلسة يجب أن تكون بين 1 و1440 دقيقة"},
      {60, 0, "أقصى مدة للجلسة يجب أن تكون بين 1 و720 ساعة"},
      {60, 721, "أقصى مدة للجلسة يجب أن تكون بين 1 و720 ساعة"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fail("update_session_settings", {{"idleMinutes", c.idle}, {"maxHours", c.max}, {"actorRole", "admin"}}),
              c.message)
        << c.idle << " " << c.max;
  }
  EXPECT_EQ(ok("get_session_settings"), (Json{{"idle_minutes", 30}, {"max_hours", 12}}));
  EXPECT_EQ(ok("update_session_settings", {{"idleMinutes", 1440}, {"maxHours", 720}, {"actorRole", "admin"}}),
            (Json{{"idle_minutes", 1440}, {"max_hours", 720}}));
  EXPECT_EQ(call_as(employee, "get_session_settings").value, (Json{{"idle_minutes", 1440}, {"max_hours", 720}}));
  // A value stored by hand out of range reads as the default.
  exec_sql("UPDATE settings SET value = '0' WHERE key = 'session_idle_minutes'");
  exec_sql("UPDATE settings SET value = 'x' WHERE key = 'session_max_hours'");
  EXPECT_EQ(ok("get_session_settings"), (Json{{"idle_minutes", 30}, {"max_hours", 12}}));
  // The existing settings record is unchanged.
  EXPECT_EQ(ok("get_settings").dump(), R"({"currency":"ر.س","expiry_warning_days":60,"expiry_danger_days":14,"demo":false})");
}

TEST_F(SessionsTest, APasswordOrRoleChangeEndsTheEmployeesOtherSessions) {
  sign_in_admin();
  const std::string first = add_employee("سارة");
  const std::string second = login_from("", "سارة", "pass1234").token.value_or("");
  const Json sara = {{"id", employee_id("سارة")}};

  // A change of name alone ends nothing.
  ok("update_employee", {{"id", sara["id"]}, {"name", "سارة"}, {"actorRole", "admin"}});
  EXPECT_TRUE(call_as(first, "list_categories").ok);
  EXPECT_TRUE(call_as(second, "list_categories").ok);
  // The same role again ends nothing either.
  ok("update_employee", {{"id", sara["id"]}, {"name", "سارة"}, {"role", "employee"}, {"actorRole", "admin"}});
  EXPECT_TRUE(call_as(first, "list_categories").ok);

  ok("update_employee", {{"id", sara["id"]}, {"name", "سارة"}, {"newPassword", "new-pass"}, {"actorRole", "admin"}});
  EXPECT_EQ(call_as(first, "list_categories").error, kSessionExpired);
  EXPECT_EQ(call_as(second, "list_categories").error, kSessionExpired);
  EXPECT_TRUE(call("list_categories").ok);  // the administrator's own session is untouched

  const std::string third = login_from("", "سارة", "new-pass").token.value_or("");
  ok("update_employee", {{"id", sara["id"]}, {"name", "سارة"}, {"role", "admin"}, {"actorRole", "admin"}});
  EXPECT_EQ(call_as(third, "list_categories").error, kSessionExpired);

  // An administrator changing their own password keeps the session they did it from.
  const std::string other_device = login_from("", "مدير", "secret12").token.value_or("");
  const Json admin = {{"id", employee_id("مدير")}};
  ok("update_employee", {{"id", admin["id"]}, {"name", "مدير"}, {"newPassword", "secret23"}, {"actorRole", "admin"}});
  EXPECT_TRUE(call("list_categories").ok);
  EXPECT_EQ(call_as(other_device, "list_categories").error, kSessionExpired);
}

TEST_F(SessionsTest, SignOutOnAllDevices) {
  sign_in_admin();
  const std::string sara = add_employee("سارة");
  const std::string sara_other = login_from("", "سارة", "pass1234").token.value_or("");
  const std::string khaled = add_employee("خالد");
  const std::int64_t khaled_id = employee_id("خالد");
  const std::int64_t sara_id = employee_id("سارة");

  // An employee may end only their own sessions.
  EXPECT_EQ(call_as(sara, "end_sessions", {{"employeeId", khaled_id}, {"actorRole", "admin"}}).error, kAdminOnly);
  EXPECT_TRUE(call_as(khaled, "list_categories").ok);

  Result own = call_as(sara, "end_sessions", Json::object());
  ASSERT_TRUE(own.ok) << own.error;
  EXPECT_EQ(own.value, (Json{{"ended", 2}}));
  EXPECT_EQ(call_as(sara, "list_categories").error, kSessionExpired);
  EXPECT_EQ(call_as(sara_other, "list_categories").error, kSessionExpired);
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM sessions WHERE employee_id = " + std::to_string(sara_id)), 0);

  // An administrator acting on another employee.
  EXPECT_EQ(ok("end_sessions", {{"employeeId", khaled_id}, {"actorRole", "admin"}}), (Json{{"ended", 1}}));
  EXPECT_EQ(call_as(khaled, "list_categories").error, kSessionExpired);
  EXPECT_TRUE(call("list_categories").ok);
  EXPECT_EQ(fail("end_sessions", {{"employeeId", 9999}, {"actorRole", "admin"}}), "المستخدم المطلوب غير موجود");
  // Each is on the audit trail against the employee.
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM audit_log WHERE kind = 'end_sessions' AND record_id = " +
                       std::to_string(khaled_id)),
            1);
}

TEST_F(SessionsTest, FailedSignInsAreSlowedThenRefusedPerNameAndAddress) {
  sign_in_admin();
  add_employee("سارة");
  const std::string here = "127.0.0.3", there = "127.0.0.4";  // the callers' addresses as the server passes them
  for (int i = 0; i < SignInThrottle::kFreeFailuresPerName; ++i) {
    EXPECT_EQ(login_from(here, "سارة", "wrong").error, kBadLogin) << i;
  }
  // The fourth failure locks the name from this address for 30 s ...
  EXPECT_EQ(login_from(here, "سارة", "wrong").error, kBadLogin);
  EXPECT_EQ(login_from(here, "سارة", "pass1234").error, throttled(30));
  pass(seconds(10));
  EXPECT_EQ(login_from(here, "سارة", "pass1234").error, throttled(20));
  // ... but never delays the same name from another address, nor another name.
  EXPECT_TRUE(login_from(there, "سارة", "pass1234").ok);
  EXPECT_TRUE(login_from(here, "مدير", "secret12").ok);
  pass(seconds(20));
  EXPECT_EQ(login_from(here, "سارة", "wrong").error, kBadLogin);  // the fifth: 60 s
  EXPECT_EQ(login_from(here, "سارة", "pass1234").error, throttled(60));
  pass(seconds(60));
  // A right password clears the name's count.
  EXPECT_TRUE(login_from(here, "سارة", "pass1234").ok);
  for (int i = 0; i < SignInThrottle::kFreeFailuresPerName; ++i) EXPECT_EQ(login_from(here, "سارة", "x").error, kBadLogin);
  pass(SignInThrottle::kMemory + seconds(1));
  // Failures older than the memory are forgotten.
  EXPECT_EQ(login_from(here, "سارة", "x").error, kBadLogin);
  EXPECT_TRUE(login_from(here, "سارة", "pass1234").ok);
  // Each wrong password is on the audit trail; a throttled attempt is not a sign-in and writes nothing.
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM audit_log WHERE kind = 'login_failed'"), 9);
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM sessions s JOIN employees e ON e.id = s.employee_id WHERE e.name = 'سارة'"),
            4);
}

TEST(SignInThrottleTest, LocksDoubleUpToTheLongestAndAnAddressIsLockedOverAllNames) {
  SignInThrottle t;
  std::chrono::seconds now{};
  for (int i = 0; i < SignInThrottle::kFreeFailuresPerName; ++i) t.failed("a", "n", now);
  EXPECT_FALSE(t.wait("a", "n", now));
  const std::int64_t expected[] = {30, 60, 120, 240, 480, 900, 900};
  for (std::int64_t lock : expected) {
    t.failed("a", "n", now);
    EXPECT_EQ(t.wait("a", "n", now), lock);
  }
  // Many names from one address: the address itself is locked.
  SignInThrottle u;
  for (int i = 0; i < SignInThrottle::kFreeFailuresPerAddress; ++i) u.failed("b", "name" + std::to_string(i), now);
  EXPECT_FALSE(u.wait("b", "fresh", now));
  u.failed("b", "another", now);
  EXPECT_EQ(u.wait("b", "fresh", now), 30);
  EXPECT_FALSE(u.wait("c", "fresh", now));
  EXPECT_FALSE(u.wait("b", "fresh", now + seconds(31)));
}

TEST_F(SessionsTest, ASignInDerivesItsKeyWhileOthersWrite) {
  sign_in_admin();
  add_employee("سارة");
  // A derivation of some seconds, stored as the account's hash.
  const std::string slow = derive_password("0123456789abcdef0123456789abcdef", "pass1234", 2'000'000);
  exec_sql("UPDATE employees SET password_hash = '" + slow + "', salt = '0123456789abcdef0123456789abcdef' WHERE name = 'سارة'");
  std::atomic<bool> started{false}, done{false};
  Result signed_in;
  std::thread login([&] {
    started = true;
    signed_in = login_from("127.0.0.5", "سارة", "pass1234");
    done = true;
  });
  while (!started) std::this_thread::yield();
  // Writes go on meanwhile, each long before the derivation ends.
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(call("create_category", {{"input", {{"name", "أثناء " + std::to_string(i)}}}}).ok);
    EXPECT_FALSE(done) << "write " << i << " waited for the sign-in";
  }
  login.join();
  EXPECT_TRUE(signed_in.ok) << signed_in.error;
}

TEST(SignInThrottleTest, GuessesFromManyAddressesSlowTheNameEverywhereButNeverLockItForGood) {
  SignInThrottle t;
  std::chrono::seconds now{};
  // Each address stays under its own limits; the name's failures add up.
  for (int i = 0; i < SignInThrottle::kFreeFailuresPerAccount; ++i) {
    EXPECT_FALSE(t.wait("10.0.0." + std::to_string(i), "مدير", now)) << i;
    t.failed("10.0.0." + std::to_string(i), "مدير", now);
  }
  EXPECT_FALSE(t.wait("10.0.1.1", "مدير", now));
  const std::int64_t expected[] = {2, 4, 8, 16, 32, 60, 60};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    t.failed("10.0.2." + std::to_string(i), "مدير", now);
    EXPECT_EQ(t.wait("10.0.1.1", "مدير", now), expected[i]) << i;
  }
  // Other names are not delayed; after the delay the name may be tried again.
  EXPECT_FALSE(t.wait("10.0.1.1", "سارة", now));
  EXPECT_FALSE(t.wait("10.0.1.1", "مدير", now + seconds(61)));
  // A right password clears the name's count everywhere.
  t.succeeded("10.0.1.1", "مدير");
  EXPECT_FALSE(t.wait("10.0.3.1", "مدير", now));
}

TEST(SignInThrottleTest, KeepsBoundedTablesWhateverIsTyped) {
  SignInThrottle t;
  std::chrono::seconds now{};
  const std::string long_name(100000, 'x');
  for (std::size_t i = 0; i < SignInThrottle::kMaxEntries + 2000; ++i) {
    t.failed("10." + std::to_string(i), long_name + std::to_string(i), now);
  }
  EXPECT_LE(t.size(), 3 * SignInThrottle::kMaxEntries);
  // The newest failures are still counted.
  const std::size_t last = SignInThrottle::kMaxEntries + 1999;
  for (int i = 0; i < SignInThrottle::kFreeFailuresPerName; ++i) {
    t.failed("10." + std::to_string(last), long_name + std::to_string(last), now);
  }
  EXPECT_EQ(t.wait("10." + std::to_string(last), long_name + std::to_string(last), now), 30);
}

}  // namespace
}  // namespace qalvex::testing
