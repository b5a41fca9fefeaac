/*
 * Keeps a whole back end alive on a throwaway folder across fuzz inputs. The World constructor
 * makes the folder, opens the app on it with a fixed clock and a platform without dialogs, and
 * registers one employee, whose token later calls use. State carries over between inputs, so
 * restore_admin has to run before an input reads token. A broken expectation ends in fail, whose
 * abort makes libFuzzer keep the input.
 */
#pragma once
// What every fuzzer of the back end runs against: one temporary data folder
// (in memory where the system has one) with a signed-in administrator.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app_state.h"
#include "bridge/registry.h"
#include "clock.h"
#include "db/statement.h"
#include "json.h"
#include "platform.h"
#include "people/session.h"

namespace qalvex::fuzzing {

namespace fs = std::filesystem;

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "fuzzer: %s\n", what.c_str());
  std::abort();
}

class FuzzPlatform : public qalvex::Platform {
 public:
  explicit FuzzPlatform(fs::path temp) : temp_(std::move(temp)) {}
  // The answer depends only on the name's length, so an input replays the same way: a 9-byte name
  // cancels, a 10-byte one gets saved.out.
  std::optional<fs::path> choose_save_path(const std::string& proposed) override {
    if (proposed.size() % 3 == 0) return std::nullopt;  // the user cancels now and then
    return temp_ / "saved.out";
  }
  fs::path temp_dir() override { return temp_; }
  // Writes no file, only checks the target. Paths compare as written, so tmp/../x.pdf fails, its
  // parent being tmp/.. and not tmp. The size test comes before size() - 4, which would wrap on a
  // shorter name.
  void print_to_pdf(const fs::path& target, const std::optional<qalvex::PaperSize>&) override {
    const std::string name = target.filename().string();
    if (target.parent_path() != temp_ || name.find('/') != std::string::npos || name.size() < 4 ||
        name.compare(name.size() - 4, 4, ".pdf") != 0) {
      fail("PDF path outside the temporary folder: " + target.string());
    }
  }
  void open_file(const fs::path&) override {}

 private:
  fs::path temp_;
};

struct World {
  fs::path dir;
  qalvex::FixedClock clock{std::chrono::year_month_day{std::chrono::year{2026}, std::chrono::month{3}, std::chrono::day{10}}};
  std::unique_ptr<FuzzPlatform> platform;
  std::unique_ptr<qalvex::AppState> app;
  qalvex::Registry registry = qalvex::make_registry();
  std::string token;

  World() {
    const char* shm = "/dev/shm";
    std::error_code ec;
    fs::path base = fs::is_directory(shm, ec) ? fs::path(shm) : fs::temp_directory_path();
    // The process id gives fuzzers running side by side separate folders; remove_all clears what
    // an earlier process with the same id left.
    dir = base / ("qalvex-fuzz-" + std::to_string(::getpid()));
    fs::remove_all(dir, ec);
    fs::create_directories(dir / "tmp");
    platform = std::make_unique<FuzzPlatform>(dir / "tmp");
    app = std::make_unique<qalvex::AppState>(qalvex::open_data_folder(dir / "data"), dir / "data", clock, *platform);
    qalvex::Response r = registry.invoke(
        *app, "register_employee", qalvex::Json::parse(R"({"input":{"username":"مدير","password":"secret12"}})"),
        qalvex::Caller{});
    if (!r.ok || !r.new_token) fail("cannot register the first administrator: " + r.error);
    token = *r.new_token;
  }

  ~World() {
    app.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Inputs may log the administrator out, demote or rename them; each run
  // starts again from a signed-in administrator.
  void restore_admin() {
    std::int64_t id = 0;
    bool valid = false;
    {
      auto db = app->lock();
      db->exec("UPDATE employees SET role = 'admin' WHERE id = (SELECT MIN(id) FROM employees)");
      {
        auto st = db->prepare("SELECT MIN(id) FROM employees");
        // MIN over an empty table still yields one row, holding NULL, so id stays 0, which means
        // no employee is left.
        if (st.step()) id = st.get_opt_int(0).value_or(0);
      }
      if (id == 0) {
        db->exec("INSERT INTO employees (name, password_hash, salt, role) VALUES ('مدير', 'x', 'x', 'admin')");
        id = db->last_insert_rowid();
      }
      auto check = db->prepare("SELECT 1 FROM sessions WHERE token_hash = ?1 AND employee_id = ?2");
      check.bind(1, qalvex::hash_token(token)).bind(2, id);
      valid = check.step();
    }
    // Done after the block, so the connection lock is released before create_session gets the app.
    if (!valid) token = qalvex::create_session(*app, id);
  }
};

}  // namespace qalvex::fuzzing
