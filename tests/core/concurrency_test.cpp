// Reads beside the writer: a long read holds its own snapshot while writes go
// on in order and short reads are answered; none of them waits for it.
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include "ledger_fixture.h"

namespace qalvex::testing {
namespace {

using namespace std::chrono_literals;

class ConcurrentReadTest : public LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    item_ = item("A");
    lot_ = lot(item_, 1000);
    exec_sql("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 40000) "
             "INSERT INTO movements (item_id, type, quantity, reason, date) "
             "SELECT " + std::to_string(item_) + ", 'adjust', 0, 'سابق', '2025-06-01' FROM n");
    target_ = dir_.path() / "log.csv";
    platform_.next_save_path = target_;
  }
  Response invoke(const std::string& name, const Json& args) {
    return registry_.invoke(*app_, name, args, Caller{token_});
  }
  std::int64_t item_ = 0, lot_ = 0;
  std::filesystem::path target_;
};

// The long read is the log's export, held mid-file by a pipe at its temporary
// path until the test reads it: it cannot finish before the others do.
TEST_F(ConcurrentReadTest, WritesAndShortReadsProceedWhileALongReadHoldsItsSnapshot) {
  const std::int64_t before = count_rows("movements");
  std::filesystem::path part = target_;
  part += ".part";
  ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0);
  auto long_read = std::async(std::launch::async, [&] { return invoke("export_movements_csv", {{"exportId", "long"}}); });
  std::ifstream pipe(part, std::ios::binary);
  char first[1024];
  ASSERT_TRUE(pipe.read(first, sizeof first));  // the export has its snapshot and is writing

  constexpr int kWrites = 40;
  auto writes = std::async(std::launch::async, [&] {
    std::vector<std::string> errors;
    for (int k = 1; k <= kWrites; ++k) {
      Response r = invoke("adjust_stock",
                          {{"input", {{"item_id", item_}, {"batch_id", lot_}, {"new_quantity", 1000 - k}}}, {"actorRole", "admin"}});
      if (!r.ok) errors.push_back(r.error);
    }
    return errors;
  });
  auto short_reads = std::async(std::launch::async, [&] {
    std::vector<std::int64_t> totals;
    for (int k = 0; k < kWrites; ++k) {
      Response stats = invoke("get_dashboard_stats", Json::object());
      Response window = invoke("list_movements_window", {{"limit", 5}});
      if (!stats.ok || !window.ok) return std::vector<std::int64_t>{-1};
      totals.push_back(Json::parse(window.json)["total"].get<std::int64_t>());
    }
    return totals;
  });

  const bool writes_done = writes.wait_for(120s) == std::future_status::ready;
  const bool reads_done = short_reads.wait_for(120s) == std::future_status::ready;
  // The export is still waiting on its pipe: nothing above waited for it.
  EXPECT_EQ(long_read.wait_for(0s), std::future_status::timeout);
  std::string rest((std::istreambuf_iterator<char>(pipe)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(writes_done);
  ASSERT_TRUE(reads_done);

  EXPECT_EQ(writes.get(), std::vector<std::string>{});
  // Every short read saw a committed state, each no older than the one before.
  const std::vector<std::int64_t> totals = short_reads.get();
  ASSERT_EQ(totals.size(), static_cast<std::size_t>(kWrites));
  EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end()));
  EXPECT_GE(totals.front(), before);
  EXPECT_LE(totals.back(), before + kWrites);

  // Writes applied in the order they were made: one adjustment of -1 each, the lot at the last value.
  EXPECT_EQ(batch_qty(lot_), 1000 - kWrites);
  EXPECT_EQ(all_rows("SELECT quantity FROM movements WHERE reason IS NOT 'سابق' AND type = 'adjust' ORDER BY id"),
            all_rows("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 40) SELECT -1.0 FROM n"));

  // The export's snapshot is the log as it stood when it began.
  const Response exported = long_read.get();
  ASSERT_TRUE(exported.ok) << exported.error;
  EXPECT_EQ(Json::parse(exported.json), (Json{{"saved", true}, {"rows", before}}));
  const std::string file = std::string(first, sizeof first) + rest;
  EXPECT_EQ(std::ranges::count(file, '\n'), before);
}

// A failure that is not a command's refusal breaks the lock for reads as well.
TEST_F(ConcurrentReadTest, ABrokenLockRefusesReadsToo) {
  app_->poison();
  EXPECT_EQ(fail("list_movements_window", {{"limit", 5}}), kPoisoned);
  EXPECT_EQ(fail("get_dashboard_stats"), kPoisoned);
}

}  // namespace
}  // namespace qalvex::testing
