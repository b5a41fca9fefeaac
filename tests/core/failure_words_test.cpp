// Start-up and database failures are told in one Arabic line saying what
// happened and what to do, the technical text after it.
#include <fstream>
#include <string>

#include "bridge/args.h"
#include "stock_fixture.h"

namespace qalvex::testing {
namespace {

// Pairs a way to spoil the data folder with the two parts of the message it must give. prepare
// runs once the folder exists and before the open under test.
struct StartupCase {
  const char* label;
  void (*prepare)(const std::filesystem::path& data);
  const char* arabic;     // the line's start
  const char* technical;  // what follows it
};

// Puts 4096 bytes of 'x' where the database file is expected. They don't begin with SQLite's file
// header, so SQLite refuses the file as not a database, which is the technical text the case looks
// for.
void not_a_database(const std::filesystem::path& data) {
  std::ofstream(data / "vorkel.db") << std::string(4096, 'x');
}

// Lets a first open create a real database, then changes only its version number. The handle is
// gone when the function returns, and the test's own open meets the -1.
void negative_version(const std::filesystem::path& data) {
  auto db = open_data_folder(data);
  db->exec("PRAGMA user_version = -1");
}

class StartupWords : public ::testing::TestWithParam<StartupCase> {};

TEST_P(StartupWords, AreOneArabicLineWithTheTechnicalTextAfter) {
  const StartupCase& c = GetParam();
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "data");
  c.prepare(dir.path() / "data");
  try {
    open_data_folder(dir.path() / "data");
    FAIL() << "started";
  } catch (const StartupError& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.rfind(c.arabic, 0), 0u) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_NE(text.find(c.technical), std::string::npos) << text;
    // find gives npos, the largest value, when nothing is found. A missing Arabic semicolon
    // therefore fails here too, but a missing technical text would pass this comparison, which is
    // why the line above checks for it.
    EXPECT_LT(text.find("؛"), text.find(c.technical)) << "what to do comes before the technical text";
  }
}

const StartupCase kStartupCases[] = {
    {"not_a_database", not_a_database, "الملف vorkel.db ليس قاعدة بيانات لهذا البرنامج أو أنه تالف؛ ضع مكانه آخر نسخة احتياطية",
     "(failed to open database: file is not a database)"},
    {"unknown_version", negative_version, "رقم إصدار ملف قاعدة البيانات غير صالح",
     "(failed to open database: unknown schema version -1)"},
};
INSTANTIATE_TEST_SUITE_P(Startup, StartupWords, ::testing::ValuesIn(kStartupCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(StartupAdvice, EachStepHasItsOwnLine) {
  // The neutral cause leaves the step's message to decide the line. The two checks after the loop
  // keep the message at the failed open and let the cause choose the opening words.
  for (const char* message : {"failed to resolve app data dir", "failed to create app data dir",
                              "failed to back up database before upgrading it", "failed to upgrade database"}) {
    const std::string line = startup_advice(message, "some cause");
    EXPECT_EQ(line.rfind("تعذّر", 0), 0u) << message << ": " << line;
    EXPECT_NE(line.find("؛"), std::string::npos) << line;
  }
  EXPECT_EQ(startup_advice("failed to open database", "database disk image is malformed").rfind(
                "ملف قاعدة البيانات vorkel.db تالف؛", 0),
            0u);
  EXPECT_EQ(startup_advice("failed to open database", "attempt to write a readonly database")
                .rfind("ملف قاعدة البيانات للقراءة فقط؛", 0),
            0u);
}

// A damaged page met by an ordinary command.
class DamagedFileWords : public StockTest {};

TEST_F(DamagedFileWords, ACommandOnADamagedPageAnswersInArabic) {
  const auto item = make_item("D-1");
  exec_sql("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 300) "
           "INSERT INTO batches (item_id, lot_number, expiry_date, quantity, initial_quantity, unit_cost, received_date) "
           "SELECT " + std::to_string(item) + ", printf('LOT-%05d', k), '2027-01-01', 5, 5, 1, '2026-01-01' FROM n");
  // The new rows may still sit in the write-ahead log. The checkpoint moves them into the main
  // file and empties the log; otherwise readers could take the page from the log and miss the
  // damage written below.
  exec_sql("PRAGMA wal_checkpoint(TRUNCATE)");
  const std::int64_t page = scalar_int("SELECT rootpage FROM sqlite_master WHERE name = 'batches'");
  const std::int64_t page_size = scalar_int("PRAGMA page_size");
  {
    std::fstream file(dir_.path() / "data" / "vorkel.db", std::ios::in | std::ios::out | std::ios::binary);
    // SQLite counts pages from 1, so page n starts at (n - 1) * page_size: root page 5 with
    // 4096-byte pages would start at byte 16384. The first byte of a b-tree page is its type, and
    // 0x7f is none of the valid ones.
    file.seekp((page - 1) * page_size);
    const char broken[4] = {0x7f, 0x7f, 0x7f, 0x7f};
    file.write(broken, sizeof broken);
  }
  // A read on a fresh reader meets the damaged page.
  Result r = call("list_item_batches", {{"itemId", item}});
  // A connection may still answer from pages it has cached, so up to four more calls are made, and
  // the loop ends at the first failure.
  for (int k = 0; k < 4 && r.ok; ++k) r = call("list_item_batches", {{"itemId", item}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error.rfind("ملف قاعدة البيانات تالف؛ لا تسجّل شيئًا آخر، وأوقف البرنامج وضع آخر نسخة احتياطية", 0), 0u)
      << r.error;
  EXPECT_NE(r.error.find("(database disk image is malformed)"), std::string::npos) << r.error;
}

struct BodyCase {
  const char* label;
  const char* body;
  const char* arabic;
  const char* technical;
};

class BodyWords : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BodyWords, AreArabicWithTheReadersReasonAfter) {
  const BodyCase& c = GetParam();
  try {
    parse_args(std::string_view(c.body));
    FAIL() << "parsed";
  } catch (const std::invalid_argument& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.rfind(c.arabic, 0), 0u) << text;
    EXPECT_NE(text.find(c.technical), std::string::npos) << text;
  }
}

// The JSON parser's text is matched only up to its error class, which leaves its error number and
// position free.
const BodyCase kBodyCases[] = {
    {"not_json", "{\"input\":", "محتوى الطلب ليس نص JSON صحيحًا؛ أعد تحميل الصفحة وحاول مرة أخرى (",
     "[json.exception.parse_error."},
    {"not_an_object", "[1,2]", "محتوى الطلب يجب أن يكون كائن JSON؛", "(the arguments must be a JSON object)"},
    {"too_deep", "{\"a\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}",
     "محتوى الطلب متداخل أكثر مما يُقبل؛", "nested more than 64 levels deep"},
};
INSTANTIATE_TEST_SUITE_P(Bridge, BodyWords, ::testing::ValuesIn(kBodyCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace qalvex::testing
