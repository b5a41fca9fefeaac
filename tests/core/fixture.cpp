#include "fixture.h"

#include <unistd.h>

#include <atomic>
#include <random>

namespace qalvex::testing {

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  // Memory-backed when available: every commit's fsync would otherwise dominate the run.
  std::error_code ec;
  const std::filesystem::path base =
      std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
  path_ = base /
          ("qalvex-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

AppTest::AppTest()
    : clock_(std::chrono::year_month_day{std::chrono::year{2026}, std::chrono::month{3}, std::chrono::day{10}}),
      registry_(make_registry()) {
  platform_.temp = dir_.path() / "tmp";
  std::filesystem::create_directories(platform_.temp);
  app_ = std::make_unique<AppState>(open_data_folder(dir_.path() / "data"), dir_.path() / "data", clock_, platform_);
  // Tests create accounts by the dozen; the default count is checked on its own.
  app_->set_password_iterations(1000);
}

AppTest::Result AppTest::call_as(const std::optional<std::string>& token, const std::string& name, const Json& args) {
  Response r = registry_.invoke(*app_, name, args, Caller{token});
  Result out{r.ok, Json(), r.error, r.new_token};
  if (r.ok) out.value = Json::parse(r.json);
  return out;
}

AppTest::Result AppTest::call(const std::string& name, const Json& args) { return call_as(token_, name, args); }

Json AppTest::ok(const std::string& name, const Json& args) {
  Result r = call(name, args);
  EXPECT_TRUE(r.ok) << name << " failed: " << r.error;
  return r.value;
}

std::string AppTest::fail(const std::string& name, const Json& args) {
  Result r = call(name, args);
  EXPECT_FALSE(r.ok) << name << " succeeded: " << r.value.dump();
  return r.error;
}

void AppTest::sign_in_admin() {
  Result r = call_as(std::nullopt, "register_employee", {{"input", {{"username", "مدير"}, {"password", "secret12"}}}});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(r.token);
  token_ = r.token;
}

std::string AppTest::add_employee(const std::string& name, const std::string& role) {
  Json created = ok("register_employee",
                    {{"input", {{"username", name}, {"password", "pass1234"}}}, {"role", role}, {"actorRole", "admin"}});
  Result r = call_as(std::nullopt, "login", {{"input", {{"username", name}, {"password", "pass1234"}}}});
  EXPECT_TRUE(r.ok) << r.error;
  return r.token.value_or("");
}

std::int64_t AppTest::scalar_int(const std::string& sql) {
  auto db = app_->lock();
  auto st = db->prepare(sql);
  st.step();
  return st.get_int(0);
}

std::int64_t AppTest::count_rows(const std::string& table) { return scalar_int("SELECT COUNT(*) FROM " + table); }

void AppTest::exec_sql(const std::string& sql) {
  auto db = app_->lock();
  db->exec(sql);
}

std::string AppTest::all_rows(const std::string& sql) {
  auto db = app_->lock();
  auto st = db->prepare(sql);
  std::string out;
  while (st.step()) {
    for (int c = 0; c < st.column_count(); ++c) out += st.is_null(c) ? "null|" : st.get_text(c) + "|";
    out += "\n";
  }
  return out;
}

}  // namespace qalvex::testing
