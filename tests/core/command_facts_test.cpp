// What is written from the registry: the interface's command table, the
// fuzzer's dictionary and its seeds, each covering every registered command;
// and the facts a registration declares, acted on by the registry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "bridge/command_facts.h"
#include "error.h"
#include "fixture.h"

namespace qalvex::testing {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class CommandFactsTest : public AppTest {};

TEST_F(CommandFactsTest, TheInterfacesTableIsTheRegistrys) {
  const std::string committed = read_text(std::filesystem::path(QALVEX_SOURCE_DIR) / "ui/js/commands.js");
  const std::string generated = command_table_js(registry_);
  // A line per command, so a stale table names the command it misses.
  for (const auto& [name, command] : registry_.commands()) {
    const std::size_t at = generated.find("\n  " + name + ": ");
    ASSERT_NE(at, std::string::npos) << name;
    const std::string line = generated.substr(at, generated.find('\n', at + 1) - at);
    EXPECT_NE(committed.find(line), std::string::npos)
        << "ui/js/commands.js lacks or differs for " << name << " (cmake --build <dir> --target command_table)";
  }
  EXPECT_EQ(committed, generated) << "ui/js/commands.js is stale: cmake --build <dir> --target command_table";
}

TEST_F(CommandFactsTest, TheTableSaysWhatEachCommandDeclares) {
  const std::string table = command_table_js(registry_);
  for (const auto& [line, present] : std::vector<std::pair<std::string, bool>>{
           {"  receive_stock: { write: true },", true},
           {"  delete_item: { write: true, admin: 'always', audit: true },", true},
           {"  end_sessions: { write: true, admin: 'sometimes', audit: true },", true},
           {"  list_items: {},", true},
           {"  export_progress: {},", true},
           {"  cancel_export: {},", true},
           {"  export_movements_csv: { long: true },", true},
           {"  login: { access: 'public', audit: true, session: true },", true},
           {"  list_audit: { admin: 'always' },", true},
       }) {
    EXPECT_EQ(table.find("\n" + line + "\n") != std::string::npos, present) << line;
  }
}

TEST_F(CommandFactsTest, EveryCommandHasAFuzzSeedInTheBuild) {
  for (const auto& [name, command] : registry_.commands()) {
    const auto seed = std::filesystem::path(QALVEX_FUZZ_SEEDS) / name;
    ASSERT_TRUE(std::filesystem::exists(seed)) << "no fuzz seed for " << name;
    EXPECT_EQ(read_text(seed), fuzz_seed(command)) << name;
  }
}

// Decoding comes before the session check: a seed of a command that needs a
// session is refused for the session, never for its arguments.
TEST_F(CommandFactsTest, EverySeedGetsPastDecoding) {
  for (const auto& [name, command] : registry_.commands()) {
    const std::string seed = fuzz_seed(command);
    const std::size_t nl = seed.find('\n');
    ASSERT_EQ(seed.substr(0, nl), name);
    const Response r = registry_.invoke(*app_, name, parse_args(std::string_view(seed).substr(nl + 1)), Caller{});
    if (command.access == Access::Session) {
      EXPECT_EQ(r.error, kSessionExpired) << name;
    } else {
      EXPECT_FALSE(r.error.starts_with("invalid args")) << name << ": " << r.error;
    }
  }
}

TEST_F(CommandFactsTest, TheDictionaryHoldsEveryNameAndKey) {
  const std::string dict = fuzz_dictionary(registry_);
  for (const auto& [name, command] : registry_.commands()) {
    EXPECT_NE(dict.find("\"" + name + "\\x0a\"\n"), std::string::npos) << name;
    for (const FieldDecl& f : command.args) {
      EXPECT_NE(dict.find("\"\\\"" + f.name + "\\\"\"\n"), std::string::npos) << name << " " << f.name;
      if (!f.record) continue;
      for (const FieldDecl& inner : f.record->fields) {
        EXPECT_NE(dict.find("\"\\\"" + inner.name + "\\\"\"\n"), std::string::npos) << name << " " << inner.name;
      }
    }
  }
}

TEST_F(CommandFactsTest, TheAdministratorRuleIsCheckedBeforeTheCommandRuns) {
  sign_in_admin();
  const std::string clerk = add_employee("موظف");
  int runs = 0;
  registry_.add({.name = "admin_probe",
                 .run = handler([&runs](Call&) -> CommandResult {
                   ++runs;
                   return Json();
                 }),
                 .admin = AdminRule::Required});
  // The claimed role is the last argument, added by the registry.
  EXPECT_TRUE(registry_.commands().at("admin_probe").args.back().actor_role);
  EXPECT_EQ(call_as(clerk, "admin_probe", {{"actorRole", "admin"}}).error, kAdminOnly);
  EXPECT_EQ(call_as(token_, "admin_probe", {{"actorRole", "employee"}}).error, kAdminOnly);
  EXPECT_EQ(call_as(token_, "admin_probe").error, kAdminOnly);
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(call_as(token_, "admin_probe", {{"actorRole", "admin"}}).ok);
  EXPECT_EQ(runs, 1);
}

TEST_F(CommandFactsTest, ALongRunningCommandMayNotHoldTheWriter) {
  EXPECT_THROW(registry_.add({.name = "long_write",
                              .run = handler([](Call&) -> CommandResult { return Json(); }),
                              .long_running = true}),
               std::logic_error);
  EXPECT_FALSE(registry_.has("long_write"));
}

}  // namespace
}  // namespace qalvex::testing
