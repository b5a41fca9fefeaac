#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_state.h"
#include "bridge/registry.h"
#include "clock.h"
#include "db/statement.h"
#include "error.h"
#include "json.h"
#include "platform.h"

namespace qalvex::testing {

// A platform whose dialog answers and printer are set by the test.
class TestPlatform : public Platform {
 public:
  std::optional<std::filesystem::path> next_save_path;
  std::vector<std::string> proposed_names;
  std::filesystem::path temp;
  std::vector<std::filesystem::path> printed;
  std::vector<std::optional<PaperSize>> papers;  // the paper of each print, in order
  std::vector<std::filesystem::path> opened;
  std::optional<std::string> print_failure;
  // Runs while the save dialog is open, as the user may act meanwhile.
  std::function<void()> while_dialog_open;

  std::optional<std::filesystem::path> choose_save_path(const std::string& proposed) override {
    proposed_names.push_back(proposed);
    if (while_dialog_open) while_dialog_open();
    return next_save_path;
  }
  std::filesystem::path temp_dir() override { return temp; }
  void print_to_pdf(const std::filesystem::path& target, const std::optional<PaperSize>& paper) override {
    if (print_failure) throw CommandError(*print_failure);
    printed.push_back(target);
    papers.push_back(paper);
  }
  void open_file(const std::filesystem::path& file) override { opened.push_back(file); }
  // The open dialog's answer.
  std::optional<std::filesystem::path> next_open_path;
  std::optional<std::filesystem::path> choose_open_path() override { return next_open_path; }
};

// A temporary folder removed when the test ends.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A fresh database per test, a fixed clock (2026-03-10) and the full registry.
class AppTest : public ::testing::Test {
 protected:
  AppTest();

  struct Result {
    bool ok;
    Json value;         // the result when ok
    std::string error;  // the message when not
    std::optional<std::string> token;
  };

  // Calls a command as the current session (token_), or as given.
  Result call(const std::string& name, const Json& args = Json::object());
  Result call_as(const std::optional<std::string>& token, const std::string& name, const Json& args = Json::object());
  // The value of a call that must succeed.
  Json ok(const std::string& name, const Json& args = Json::object());
  // The message of a call that must fail.
  std::string fail(const std::string& name, const Json& args = Json::object());

  // Creates the first account ("مدير", admin) and signs in as it.
  void sign_in_admin();
  // Registers an employee with the role (as the admin) and returns its token.
  std::string add_employee(const std::string& name, const std::string& role = "employee");

  std::int64_t count_rows(const std::string& table);
  std::int64_t scalar_int(const std::string& sql);
  void exec_sql(const std::string& sql);
  // Every row the query yields as text, to prove a refusal changed nothing.
  std::string all_rows(const std::string& sql);

  TempDir dir_;
  FixedClock clock_;
  TestPlatform platform_;
  std::unique_ptr<AppState> app_;
  Registry registry_;
  std::optional<std::string> token_;
};

}  // namespace qalvex::testing
