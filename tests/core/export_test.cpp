// The movement log's CSV export in the desktop window: the file written at
// the path chosen in the save dialog, its progress, and a cancel that leaves
// nothing behind.
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <thread>

#include "ledger_fixture.h"
#include "stock/movement_log.h"

namespace qalvex::testing {
namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- numbers as the interface writes them -----------------------------------

struct NumberCase {
  const char* name;
  double value;
  const char* text;  // String(value) in JavaScript
};

static const NumberCase kNumbers[] = {
    {"Integer", 12, "12"},
    {"NegativeFraction", -2.5, "-2.5"},
    {"NegativeZero", -0.0, "0"},
    {"ShortestRoundTrip", 0.1 + 0.2, "0.30000000000000004"},
    {"Thousandth", 0.001, "0.001"},
    {"SixZerosAfterThePoint", 0.000001, "0.000001"},
    {"SevenZerosTurnExponential", 1e-7, "1e-7"},
    {"ExponentialWithDigits", -1.25e-9, "-1.25e-9"},
    {"TwentyOneDigits", 1e20, "100000000000000000000"},
    {"LargeWithZerosAppended", 123456789012345680000.0, "123456789012345680000"},
    {"FromTwentyTwoDigitsExponential", 1e21, "1e+21"},
    {"LargestDouble", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    {"SmallestDenormal", std::numeric_limits<double>::denorm_min(), "5e-324"},
    {"ThirdOfOne", 1.0 / 3, "0.3333333333333333"},
};

class JsNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(JsNumberTest, WritesWhatStringOfTheNumberGives) { EXPECT_EQ(js_number_text(GetParam().value), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Numbers, JsNumberTest, ::testing::ValuesIn(kNumbers),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the desktop command ------------------------------------------------------

class ExportTest : public LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    target_ = dir_.path() / "out" / "log.csv";
    std::filesystem::create_directories(target_.parent_path());
    platform_.next_save_path = target_;
  }
  Response export_call(const Json& args) { return registry_.invoke(*app_, "export_movements_csv", args, Caller{token_}); }
  std::filesystem::path part() const {
    auto p = target_;
    p += ".part";
    return p;
  }
  // `rows` adjustments of item `item_id`, written in one statement.
  void many_movements(std::int64_t item_id, int rows) {
    exec_sql("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < " + std::to_string(rows) +
             ") INSERT INTO movements (item_id, type, quantity, reason, date) SELECT " + std::to_string(item_id) +
             ", 'adjust', k * 0.5, 'جرد, دوري', printf('2025-%02d-%02d', 1 + k % 12, 1 + k % 28) FROM n");
  }
  std::filesystem::path target_;
};

TEST_F(ExportTest, WritesTheInterfacesFileAtTheChosenPath) {
  const auto a = item("A-1", 0, true, std::nullopt, "محلول \"ملحي\", 0.9%");
  Lot l;
  l.quantity = 10;
  l.lot_number = "L,7";
  l.received = "2026-03-02";
  const auto lot_a = lot(a, l);
  movement(a, lot_a, "out", -0.1 - 0.2, "2026-03-04", "سطر\nثانٍ");
  const auto b = item("B", 0, true, std::nullopt, "ب");
  movement(b, std::nullopt, "adjust", -1.5, "2026-03-03");
  exec_sql("UPDATE movements SET reference = 'REF-9', created_by = 'سارة' WHERE type = 'out'");
  exec_sql("UPDATE movements SET reference = '' WHERE type = 'adjust'");

  const Response r = export_call({{"exportId", "e1"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(Json::parse(r.json), (Json{{"saved", true}, {"rows", 3}}));
  EXPECT_EQ(platform_.proposed_names, std::vector<std::string>{"سجل_الحركات_2026-03-10.csv"});
  EXPECT_EQ(read_file(target_),
            "\xEF\xBB\xBF" "التاريخ,الصنف,الكود,النوع,الكمية,الوحدة,التشغيلة,المرجع,بواسطة\r\n"
            "2026-03-04,\"محلول \"\"ملحي\"\", 0.9%\",A-1,منصرف,0.30000000000000004,علبة,\"L,7\",REF-9,سارة\r\n"
            "2026-03-03,ب,B,تسوية,-1.5,علبة,,,\r\n"
            "2026-03-02,\"محلول \"\"ملحي\"\", 0.9%\",A-1,وارد,10,علبة,\"L,7\",استلام وارد,");
  EXPECT_FALSE(std::filesystem::exists(part()));
}

// Texts a spreadsheet would run as formulas come out with an apostrophe in
// front; plain numbers and every other text keep their bytes.
TEST_F(ExportTest, FormulasInTextsAreKeptAsText) {
  struct Case {
    const char* name;
    const char* cell;
  };
  const Case cases[] = {
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1+1", "'+1+1"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tشريط", "'\tشريط"},
      {"\r=1", "'\r=1"},
      {"-12", "-12"},
      {"+3.5", "+3.5"},
      {"a=b", "a=b"},
      {"=1,2", "\"'=1,2\""},
      {"-", "-"},
  };
  std::string expected = "\xEF\xBB\xBF" "التاريخ,الصنف,الكود,النوع,الكمية,الوحدة,التشغيلة,المرجع,بواسطة";
  int day = 28;
  for (const Case& c : cases) {
    const auto it = item("F" + std::to_string(day), 0, true, std::nullopt, c.name);
    movement(it, std::nullopt, "adjust", 1, "2026-02-" + std::to_string(day));
    expected += "\r\n2026-02-" + std::to_string(day) + "," + c.cell + ",F" + std::to_string(day) + ",تسوية,1,علبة,,,";
    --day;
  }
  ASSERT_TRUE(export_call({{"exportId", "f1"}}).ok);
  EXPECT_EQ(read_file(target_), expected);
}

TEST_F(ExportTest, FiltersAreTheListingsAndAnEmptyLogIsTheHeaderAlone) {
  const auto a = item("A");
  const auto la = lot(a, 5);
  movement(a, la, "out", -1, "2026-03-05");
  ASSERT_TRUE(export_call({{"exportId", "f"}, {"movementType", "out"}, {"itemId", a}}).ok);
  EXPECT_EQ(std::ranges::count(read_file(target_), '\n'), 1);
  ASSERT_TRUE(export_call({{"exportId", "f"}, {"dateFrom", "2027-01-01"}}).ok);
  EXPECT_EQ(read_file(target_), "\xEF\xBB\xBF" "التاريخ,الصنف,الكود,النوع,الكمية,الوحدة,التشغيلة,المرجع,بواسطة");
}

TEST_F(ExportTest, ADismissedDialogWritesNothing) {
  platform_.next_save_path.reset();
  const Response r = export_call({{"exportId", "e"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(Json::parse(r.json), (Json{{"saved", false}, {"rows", 0}}));
  EXPECT_TRUE(std::filesystem::is_empty(target_.parent_path()));
}

// A cancel sent while the save dialog is open, when the export is already
// known by its id, stops it before anything is written.
TEST_F(ExportTest, ACancelWhileTheDialogIsOpenWritesNothing) {
  many_movements(item("A"), 10);
  Json during;
  bool cancelled = false;
  platform_.while_dialog_open = [&] {
    during = ok("export_progress", {{"exportId", "d"}});
    cancelled = ok("cancel_export", {{"exportId", "d"}}).get<bool>();
  };
  const Response r = export_call({{"exportId", "d"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(during, (Json{{"rows", 0}, {"total", 0}}));
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(Json::parse(r.json), (Json{{"saved", false}, {"rows", 0}}));
  EXPECT_TRUE(std::filesystem::is_empty(target_.parent_path()));
  EXPECT_TRUE(ok("export_progress", {{"exportId", "d"}}).is_null());
}

// The export is held mid-file by a pipe at its temporary path: while it waits,
// its progress is read and it is cancelled; the file the user had stays as it was.
TEST_F(ExportTest, ReportsProgressAndACancelLeavesNothingAtThePath) {
  many_movements(item("A"), 60000);
  std::ofstream(target_) << "the old file";
  ASSERT_EQ(::mkfifo(part().c_str(), 0600), 0);

  auto running = std::async(std::launch::async, [&] { return export_call({{"exportId", "x"}}); });
  std::ifstream pipe(part(), std::ios::binary);  // opens once the export has opened its end
  char first[4096];
  pipe.read(first, sizeof first);  // the first piece is written: the export is under way
  Json progress;
  for (int tries = 0; tries < 1000 && (progress.is_null() || progress["rows"] == 0); ++tries) {
    progress = ok("export_progress", {{"exportId", "x"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(progress.is_null());
  EXPECT_EQ(progress["total"], 60000);
  EXPECT_GT(progress["rows"], 0);
  EXPECT_LT(progress["rows"], 60000);
  EXPECT_EQ(ok("cancel_export", {{"exportId", "x"}}), true);
  EXPECT_EQ(ok("cancel_export", {{"exportId", "unknown"}}), false);
  // Drain the pipe so the writer sees the cancel at its next piece.
  std::string rest((std::istreambuf_iterator<char>(pipe)), std::istreambuf_iterator<char>());
  const Response r = running.get();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(Json::parse(r.json)["saved"], false);
  EXPECT_LT(Json::parse(r.json)["rows"], 60000);
  EXPECT_EQ(read_file(target_), "the old file");
  EXPECT_FALSE(std::filesystem::exists(part()));
  EXPECT_TRUE(ok("export_progress", {{"exportId", "x"}}).is_null());
}

}  // namespace
}  // namespace qalvex::testing
