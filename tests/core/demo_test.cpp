// The demo laboratory: a generated laboratory in a folder of its own beside the
// data folder, marked as demo in its database, made whole or not at all, and
// never opened over a real laboratory.
#include <filesystem>
#include <fstream>

#include "app_state.h"
#include "demo.h"
#include "fixture.h"

namespace qalvex::testing {
namespace {

class DemoTest : public AppTest {
 protected:
  // Opens `dir` as the program does and signs in with the generated administrator.
  void open_as_program(const std::filesystem::path& dir) {
    app_.reset();
    app_ = std::make_unique<AppState>(open_data_folder(dir), dir, clock_, platform_);
    const Result r = call_as(std::nullopt, "login", {{"input", {{"username", labgen::kAdminName}, {"password", labgen::kAdminPassword}}}});
    ASSERT_TRUE(r.ok) << r.error;
    token_ = r.token;
  }
};

TEST_F(DemoTest, TheDemoFolderIsBesideTheDataFolderAndNeverIt) {
  const auto real = dir_.path() / "com.qalvex.labstock";
  EXPECT_EQ(demo_data_dir(real), dir_.path() / "com.qalvex.labstock-demo");
  EXPECT_EQ(demo_data_dir(real / ""), dir_.path() / "com.qalvex.labstock-demo");
  EXPECT_NE(demo_data_dir(real).parent_path(), real);
}

TEST_F(DemoTest, TheDemoIsGeneratedMarkedAndNamedWhileTheRealLaboratoryIsNot) {
  sign_in_admin();  // the real laboratory of the fixture
  EXPECT_FALSE(ok("get_settings")["demo"].get<bool>());
  const std::int64_t real_items = count_rows("items");

  const auto demo = demo_data_dir(dir_.path() / "real");
  prepare_demo_folder(demo, labgen::size_tiny());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(demo.string() + ".partial")));
  open_as_program(demo);
  EXPECT_TRUE(ok("get_settings")["demo"].get<bool>());
  EXPECT_EQ(ok("get_organization")["org_name"], kDemoName);
  EXPECT_EQ(count_rows("items"), labgen::size_tiny().items);
  EXPECT_NE(count_rows("items"), real_items);
  EXPECT_TRUE(ok("check_ledger", {{"actorRole", "admin"}})["ok"].get<bool>());

  // Opened again, the demo is kept as the user left it.
  exec_sql("UPDATE items SET name = 'جربته' WHERE id = 1");
  app_.reset();
  prepare_demo_folder(demo, labgen::size_tiny());
  open_as_program(demo);
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM items WHERE name = 'جربته'"), 1);
}

TEST_F(DemoTest, AFolderHoldingAnotherLaboratoryIsNeverOpenedAsTheDemo) {
  const auto folder = dir_.path() / "lab-demo";
  {
    auto db = open_data_folder(folder);
    db->exec("INSERT INTO categories (name) VALUES ('بيانات حقيقية')");
  }
  try {
    prepare_demo_folder(folder, labgen::size_tiny());
    FAIL() << "a laboratory not marked demo was opened as the demo";
  } catch (const StartupError& e) {
    EXPECT_NE(std::string(e.what()).find("فيه بيانات مختبر غير المختبر التجريبي"), std::string::npos) << e.what();
  }
  auto db = open_data_folder(folder);
  EXPECT_FALSE(is_demo_laboratory(*db));
  EXPECT_EQ(db->prepare("SELECT COUNT(*) FROM categories").scalar<std::int64_t>(), 1);
  EXPECT_EQ(db->prepare("SELECT COUNT(*) FROM items").scalar<std::int64_t>(), 0);
}

TEST_F(DemoTest, AGenerationCutShortLeavesNoDemoBehind) {
  const auto demo = dir_.path() / "x-demo";
  // What a run stopped midway left: a scratch folder with a partial database.
  std::filesystem::create_directories(demo.string() + ".partial");
  std::ofstream(demo.string() + ".partial/" + kDatabaseFile) << "half";
  prepare_demo_folder(demo, labgen::size_tiny());
  EXPECT_FALSE(std::filesystem::exists(demo.string() + ".partial"));
  open_as_program(demo);
  EXPECT_TRUE(ok("get_settings")["demo"].get<bool>());
}

}  // namespace
}  // namespace qalvex::testing
