#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "fixture.h"
#include "platform.h"

namespace qalvex::testing {
namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class DocumentsTest : public AppTest {
 protected:
  void SetUp() override { sign_in_admin(); }
};

TEST_F(DocumentsTest, SaveTextFileWritesExactBytesOrReportsCancel) {
  const std::string content = "\xEF\xBB\xBF" "الصنف,الكمية\r\n\"a,b\",1\r\n";
  platform_.next_save_path = dir_.path() / "export.csv";
  EXPECT_EQ(ok("save_text_file", {{"defaultName", "الأصناف.csv"}, {"content", content}}), true);
  EXPECT_EQ(read_file(dir_.path() / "export.csv"), content);
  EXPECT_EQ(platform_.proposed_names.back(), "الأصناف.csv");
  // Replaces an existing file.
  EXPECT_EQ(ok("save_text_file", {{"defaultName", "x"}, {"content", "short"}}), true);
  EXPECT_EQ(read_file(dir_.path() / "export.csv"), "short");
  platform_.next_save_path.reset();
  EXPECT_EQ(ok("save_text_file", {{"defaultName", "x"}, {"content", "y"}}), false);
}

TEST_F(DocumentsTest, SaveTextFileReportsTheOperatingSystemError) {
  platform_.next_save_path = dir_.path() / "missing-folder" / "x.csv";
  EXPECT_EQ(fail("save_text_file", {{"defaultName", "x"}, {"content", "y"}}), "No such file or directory (os error 2)");
  platform_.next_save_path = dir_.path();  // a folder
  EXPECT_EQ(fail("save_text_file", {{"defaultName", "x"}, {"content", "y"}}), "Is a directory (os error 21)");
}

struct NameCase {
  const char* given;
  const char* cleaned;
};
class CleanNameTest : public ::testing::TestWithParam<NameCase> {};
TEST_P(CleanNameTest, ReplacesTheNineCharacters) { EXPECT_EQ(clean_file_name(GetParam().given), GetParam().cleaned); }
static const NameCase kNames[] = {
    {"إيصال استلام W-000012 2026-03-10", "إيصال استلام W-000012 2026-03-10"},
    {"a/b:c", "a_b_c"},
    {"\\/:*?\"<>|", "_________"},
    {"../../etc/passwd", ".._.._etc_passwd"},
    {"", ""},
    {"  spaces kept  ", "  spaces kept  "},
};
INSTANTIATE_TEST_SUITE_P(Documents, CleanNameTest, ::testing::ValuesIn(kNames));

TEST_F(DocumentsTest, PrintToPdfWritesIntoTheTemporaryFolderAndOpensTheFile) {
  Json path = ok("print_to_pdf", {{"fileName", "../تقرير/2026:03"}});
  const auto expected = platform_.temp / ".._تقرير_2026_03.pdf";
  EXPECT_EQ(path, expected.string());
  ASSERT_EQ(platform_.printed.size(), 1u);
  EXPECT_EQ(platform_.printed[0], expected);
  EXPECT_EQ(platform_.opened, platform_.printed);
  EXPECT_EQ(ok("print_to_pdf", {{"fileName", ""}}), (platform_.temp / ".pdf").string());
  std::string with_nul("a\0/b", 4);
  EXPECT_EQ(ok("print_to_pdf", {{"fileName", with_nul}}), (platform_.temp / "a__b.pdf").string());
  platform_.print_failure = "تعذّر الوصول للنافذة الرئيسية";
  EXPECT_EQ(fail("print_to_pdf", {{"fileName", "x"}}), "تعذّر الوصول للنافذة الرئيسية");
  EXPECT_EQ(platform_.opened.size(), 3u);  // a failed print opens nothing
}

// The sheet print_to_pdf hands to the platform: none for A4, else both sides.
struct PaperCase {
  const char* name;
  Json args;                          // besides fileName
  std::optional<PaperSize> expected;  // the paper printed on; ignored when refused
  bool refused;
};
class PrintPaperTest : public AppTest, public ::testing::WithParamInterface<PaperCase> {};
TEST_P(PrintPaperTest, SheetReachesThePlatformOrIsRefused) {
  sign_in_admin();
  const PaperCase& c = GetParam();
  Json args = c.args;
  args["fileName"] = "ملصق";
  if (c.refused) {
    EXPECT_EQ(fail("print_to_pdf", args), kInvalidPaperSize);
    EXPECT_TRUE(platform_.printed.empty());
    return;
  }
  EXPECT_EQ(ok("print_to_pdf", args), (platform_.temp / "ملصق.pdf").string());
  ASSERT_EQ(platform_.papers.size(), 1u);
  ASSERT_EQ(platform_.papers[0].has_value(), c.expected.has_value());
  if (c.expected) {
    EXPECT_DOUBLE_EQ(platform_.papers[0]->width_mm, c.expected->width_mm);
    EXPECT_DOUBLE_EQ(platform_.papers[0]->height_mm, c.expected->height_mm);
  }
}
static const PaperCase kPapers[] = {
    {"NoneIsA4", Json::object(), std::nullopt, false},
    {"BothNullIsA4", {{"paperWidthMm", nullptr}, {"paperHeightMm", nullptr}}, std::nullopt, false},
    {"SmallLabel", {{"paperWidthMm", 50}, {"paperHeightMm", 25}}, PaperSize{50, 25}, false},
    {"LargeLabel", {{"paperWidthMm", 70}, {"paperHeightMm", 35}}, PaperSize{70, 35}, false},
    {"TallAndFractional", {{"paperWidthMm", 25.5}, {"paperHeightMm", 101.6}}, PaperSize{25.5, 101.6}, false},
    {"OneSideOnly", {{"paperWidthMm", 50}}, std::nullopt, true},
    {"OtherSideOnly", {{"paperWidthMm", nullptr}, {"paperHeightMm", 25}}, std::nullopt, true},
    {"Zero", {{"paperWidthMm", 0}, {"paperHeightMm", 25}}, std::nullopt, true},
    {"Negative", {{"paperWidthMm", 50}, {"paperHeightMm", -25}}, std::nullopt, true},
    {"TooSmall", {{"paperWidthMm", 9.9}, {"paperHeightMm", 25}}, std::nullopt, true},
    {"TooLarge", {{"paperWidthMm", 50}, {"paperHeightMm", 1000.5}}, std::nullopt, true},
};
INSTANTIATE_TEST_SUITE_P(Documents, PrintPaperTest, ::testing::ValuesIn(kPapers),
                         [](const ::testing::TestParamInfo<PaperCase>& info) { return info.param.name; });

TEST_F(DocumentsTest, PaperSideOfTheWrongTypeIsADecodingError) {
  EXPECT_EQ(fail("print_to_pdf", {{"fileName", "x"}, {"paperWidthMm", "50"}, {"paperHeightMm", 25}}),
            "invalid args `paperWidthMm` for command `print_to_pdf`: invalid type: string \"50\", expected f64");
  EXPECT_TRUE(platform_.printed.empty());
}

TEST_F(DocumentsTest, BackupIsRefusedBeforeAnyDialogForNonAdministrators) {
  std::string employee = add_employee("موظف");
  platform_.next_save_path = dir_.path() / "copy.db";
  EXPECT_EQ(call_as(employee, "backup_database", {{"actorRole", "employee"}}).error, kAdminOnly);
  EXPECT_EQ(call_as(employee, "backup_database", {{"actorRole", "admin"}}).error, kAdminOnly);
  EXPECT_TRUE(platform_.proposed_names.empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "copy.db"));
}

TEST_F(DocumentsTest, BackupCopiesEverythingIncludingTheWriteAheadLog) {
  ok("update_settings", {{"currency", "€"}, {"expiryWarningDays", 9}, {"expiryDangerDays", 3}, {"actorRole", "admin"}});
  exec_sql("INSERT INTO categories (name) VALUES ('كواشف')");
  EXPECT_GT(std::filesystem::file_size(dir_.path() / "data" / "vorkel.db-wal"), 0u);  // still in the log
  platform_.next_save_path.reset();
  EXPECT_EQ(ok("backup_database", {{"actorRole", "admin"}}), false);
  EXPECT_EQ(platform_.proposed_names.back(), "qalvex-backup-2026-03-10.db");

  platform_.next_save_path = dir_.path() / "copy.db";
  std::ofstream(dir_.path() / "copy.db") << "old contents";
  EXPECT_EQ(ok("backup_database", {{"actorRole", "admin"}}), true);
  sqlite3* copy = nullptr;
  ASSERT_EQ(sqlite3_open_v2((dir_.path() / "copy.db").c_str(), &copy, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  auto scalar = [&](const char* sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(copy, sql, -1, &st, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(st), SQLITE_ROW);
    std::string v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return v;
  };
  EXPECT_EQ(scalar("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(scalar("SELECT value FROM settings WHERE key = 'currency'"), "€");
  EXPECT_EQ(scalar("SELECT name FROM categories"), "كواشف");
  sqlite3_close(copy);
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
  }
}

TEST_F(DocumentsTest, BackupToAnUnwritablePlaceFailsWithAMessageAndLeavesTheLockUsable) {
  platform_.next_save_path = dir_.path() / "no-such-folder" / "copy.db";
  std::string message = fail("backup_database", {{"actorRole", "admin"}});
  EXPECT_FALSE(message.empty());
  EXPECT_TRUE(call("get_settings").ok);
}

TEST_F(DocumentsTest, BackupRefusesTheLiveDatabaseFilesHoweverNamed) {
  exec_sql("INSERT INTO categories (name) VALUES ('كواشف')");
  const auto data = dir_.path() / "data";
  std::filesystem::create_symlink(data / "vorkel.db", dir_.path() / "link.db");
  std::filesystem::create_hard_link(data / "vorkel.db", dir_.path() / "hard.db");
  for (const auto& target : {data / "vorkel.db", data / "vorkel.db-wal", data / "vorkel.db-shm",
                             data / "." / "vorkel.db", dir_.path() / "link.db", dir_.path() / "hard.db"}) {
    platform_.next_save_path = target;
    EXPECT_EQ(fail("backup_database", {{"actorRole", "admin"}}),
              "لا يمكن حفظ النسخة الاحتياطية فوق ملفات قاعدة البيانات المستخدمة حاليًا؛ اختر مكانًا آخر")
        << target;
  }
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM categories"), 1);
  auto db = app_->lock();
  auto check = db->prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check.step());
  EXPECT_EQ(check.get_text(0), "ok");
}

TEST_F(DocumentsTest, AFailedRenameReportsItsOwnError) {
  // A folder that holds a file cannot be replaced by the copy.
  std::filesystem::create_directories(dir_.path() / "taken" / "inside");
  platform_.next_save_path = dir_.path() / "taken";
  EXPECT_EQ(fail("backup_database", {{"actorRole", "admin"}}), "Is a directory (os error 21)");
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
  }
}

}  // namespace
}  // namespace qalvex::testing
