// The generator on its tiny size: the requested counts, the stock invariant,
// the same rows on every run, and a data folder the application can sign in to.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "app_state.h"
#include "bridge/registry.h"
#include "db/connection.h"
#include "db/statement.h"
#include "generator.h"
#include "platform.h"

namespace qalvex::labgen {
namespace {

class Folder {
 public:
  Folder() {
    static std::atomic<int> counter{0};
    std::error_code ec;
    const auto base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                      : std::filesystem::temp_directory_path();
    path_ = base / ("qalvex-labgen-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_, ec);
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path db() const { return path_ / kDatabaseFile; }

 private:
  std::filesystem::path path_;
};

std::int64_t scalar(Connection& db, const std::string& sql) {
  auto st = db.prepare(sql);
  EXPECT_TRUE(st.step()) << sql;
  return st.get_int(0);
}

// Every stored value but the creation stamps, row by row.
std::string content(Connection& db) {
  std::string out;
  for (const char* sql :
       {"SELECT id, code, name, category_id, unit, min_stock, notes, is_active FROM items ORDER BY id",
        "SELECT id, item_id, lot_number, expiry_date, quantity, initial_quantity, unit_cost, supplier_id, "
        "received_date, notes, created_by FROM batches ORDER BY id",
        "SELECT id, item_id, batch_id, type, quantity, reason, reference, date, notes, created_by FROM movements "
        "ORDER BY id",
        "SELECT id, stocktake_id, item_id, system_qty, counted_qty FROM stocktake_lines ORDER BY id",
        "SELECT id, at, employee_id, employee_name, kind, record_type, record_id, before_json, after_json "
        "FROM audit_log ORDER BY id"}) {
    auto st = db.prepare(sql);
    while (st.step()) {
      for (int c = 0; c < st.column_count(); ++c) {
        out += st.is_null(c) ? std::string("∅") : st.get_text(c);
        out += '|';
      }
      out += '\n';
    }
  }
  return out;
}

class GeneratorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new Folder();
    generate_data_folder(folder_->path(), size_tiny());
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static Folder* folder_;
};
Folder* GeneratorTest::folder_ = nullptr;

TEST_F(GeneratorTest, WritesTheRequestedCounts) {
  const Size size = size_tiny();
  Connection db(folder_->db().string());
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM items"), size.items);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM batches"), size.lots);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM movements"), size.movements);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM suppliers"), size.suppliers);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM categories"), size.categories);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM stocktakes"), size.stocktakes);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM stocktake_lines"),
            size.stocktakes * scalar(db, "SELECT COUNT(*) FROM items WHERE is_active = 1"));
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM stocktakes WHERE status = 'draft'"), 1);
}

TEST_F(GeneratorTest, EveryLotIsExplainedByItsMovements) {
  Connection db(folder_->db().string());
  EXPECT_EQ(unexplained_batches(db), 0);
  // One receipt per lot, carrying the quantity received.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM batches b WHERE (SELECT COUNT(*) FROM movements m "
                       "WHERE m.batch_id = b.id AND m.type = 'in' AND m.quantity = b.initial_quantity) <> 1"),
            0);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM movements WHERE batch_id IS NULL"), 0);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM movements WHERE type = 'out' AND quantity >= 0"), 0);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM batches WHERE quantity < 0"), 0);
  // Nothing issued before it arrived, nor after it expired.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM movements m JOIN batches b ON b.id = m.batch_id "
                       "WHERE m.date < b.received_date OR (b.expiry_date IS NOT NULL AND m.type <> 'in' "
                       "AND m.date > b.expiry_date)"),
            0);
  // Running balances in log order never go below zero.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM (SELECT SUM(quantity) OVER (PARTITION BY batch_id ORDER BY date, id) "
                       "AS balance FROM movements) WHERE balance < 0"),
            0);
}

TEST_F(GeneratorTest, KeepsTheShapeOfALaboratory) {
  Connection db(folder_->db().string());
  const auto lots = scalar(db, "SELECT COUNT(*) FROM batches");
  const auto exhausted = scalar(db, "SELECT COUNT(*) FROM batches WHERE quantity = 0");
  EXPECT_GT(exhausted * 100, lots * 20);
  EXPECT_LT(exhausted * 100, lots * 45);
  const auto no_expiry = scalar(db, "SELECT COUNT(*) FROM batches WHERE expiry_date IS NULL");
  EXPECT_GT(no_expiry, 0);
  EXPECT_LT(no_expiry * 100, lots * 12);
  // Expiries a year back to three years ahead of the reference day (2026-06-30).
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM batches WHERE expiry_date < '2025-06-30' OR expiry_date > '2029-06-30'"),
            0);
  EXPECT_GT(scalar(db, "SELECT COUNT(*) FROM batches WHERE expiry_date < '2026-06-30' AND quantity > 0"), 0);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM movements WHERE date > '2026-06-30'"), 0);
  EXPECT_EQ(scalar(db, "SELECT COUNT(DISTINCT type) FROM movements"), 3);
}

TEST_F(GeneratorTest, WritesAnAuditTrailAsTheCommandsWouldHaveAppendedIt) {
  const Size size = size_tiny();
  Connection db(folder_->db().string());
  // The administrator's registration, then the generated trail.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM audit_log WHERE kind = 'register_employee'"), 1);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM audit_log WHERE kind <> 'register_employee'"), size.audit_entries);
  EXPECT_EQ(scalar(db, "SELECT COUNT(DISTINCT kind) FROM audit_log WHERE kind <> 'register_employee'"), 7);
  EXPECT_EQ(scalar(db, "SELECT COUNT(DISTINCT employee_id) FROM audit_log WHERE kind <> 'register_employee'"), 5);
  // Appended in time order, over years, up to the reference day.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM (SELECT at, LAG(at) OVER (ORDER BY id) AS before FROM audit_log "
                       "WHERE kind <> 'register_employee') WHERE at < before"),
            0);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM audit_log WHERE at < '2020-01-01' OR at > '2026-06-30T23:59:59Z'"), 0);
  EXPECT_GT(scalar(db, "SELECT COUNT(DISTINCT substr(at, 1, 4)) FROM audit_log"), 5);
  // Snapshots are JSON objects; edits carry both sides, a failed sign-in no one.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM audit_log WHERE (before_json IS NOT NULL AND json_valid(before_json) = 0) "
                       "OR (after_json IS NOT NULL AND json_valid(after_json) = 0) "
                       "OR (before_json IS NULL AND after_json IS NULL)"),
            0);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM audit_log WHERE kind IN ('update_movement', 'update_batch', "
                       "'update_item') AND (before_json IS NULL OR after_json IS NULL OR before_json = after_json)"),
            0);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM audit_log WHERE kind = 'login_failed' AND employee_id IS NOT NULL"), 0);
  // Record ids point into the generated rows.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM audit_log a WHERE a.record_type = 'movement' AND "
                       "NOT EXISTS (SELECT 1 FROM movements m WHERE m.id = a.record_id)"),
            0);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM audit_log a WHERE a.record_type = 'batch' AND "
                       "NOT EXISTS (SELECT 1 FROM batches b WHERE b.id = a.record_id)"),
            0);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM audit_log a WHERE a.record_type = 'item' AND "
                       "NOT EXISTS (SELECT 1 FROM items i WHERE i.id = a.record_id)"),
            0);
}

TEST_F(GeneratorTest, CompletingAFolderWithoutATrailAddsTheSameTrail) {
  Size without = size_tiny();
  without.audit_entries = 0;
  Folder older;
  generate_data_folder(older.path(), without);
  EXPECT_TRUE(complete_data_folder(older.path(), size_tiny()));
  Connection completed(older.db().string());
  Connection generated(folder_->db().string());
  const std::string trail =
      "SELECT group_concat(at || kind || COALESCE(record_id, '') || COALESCE(before_json, '') || "
      "COALESCE(after_json, ''), '|') "
      "FROM (SELECT * FROM audit_log WHERE kind <> 'register_employee' ORDER BY id)";
  auto a = completed.prepare(trail);
  auto b = generated.prepare(trail);
  ASSERT_TRUE(a.step());
  ASSERT_TRUE(b.step());
  EXPECT_EQ(a.get_text(0), b.get_text(0));
}

TEST_F(GeneratorTest, CompletingAFolderThatHasItsTrailAddsNothing) {
  Folder copy;
  std::filesystem::create_directories(copy.path());
  std::filesystem::copy_file(folder_->db(), copy.db());
  EXPECT_FALSE(complete_data_folder(copy.path(), size_tiny()));
  Connection db(copy.db().string());
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM audit_log"), size_tiny().audit_entries + 1);
}

TEST_F(GeneratorTest, GivesTheSameRowsOnEveryRun) {
  Folder again;
  generate_data_folder(again.path(), size_tiny());
  Connection first(folder_->db().string());
  Connection second(again.db().string());
  EXPECT_EQ(content(first), content(second));
}

TEST_F(GeneratorTest, RefusesToOverwriteADatabase) {
  EXPECT_THROW(generate_data_folder(folder_->path(), size_tiny()), std::runtime_error);
}

class NoPlatform : public Platform {
 public:
  std::optional<std::filesystem::path> choose_save_path(const std::string&) override { return std::nullopt; }
  std::filesystem::path temp_dir() override { return "/tmp"; }
  void print_to_pdf(const std::filesystem::path&, const std::optional<PaperSize>&) override {}
  void open_file(const std::filesystem::path&) override {}
};

TEST_F(GeneratorTest, TheAdministratorSignsInAndTheCommandsAgreeWithTheData) {
  FixedClock clock(kReferenceDay);
  NoPlatform platform;
  AppState app(open_data_folder(folder_->path()), folder_->path(), clock, platform);
  const Registry registry = make_registry();
  const Response login = registry.invoke(
      app, "login", Json{{"input", {{"username", kAdminName}, {"password", kAdminPassword}}}}, Caller{});
  ASSERT_TRUE(login.ok) << login.error;
  ASSERT_TRUE(login.new_token);
  const Response items = registry.invoke(app, "list_items", Json::object(), Caller{login.new_token});
  ASSERT_TRUE(items.ok) << items.error;
  EXPECT_EQ(Json::parse(items.json).size(), static_cast<std::size_t>(size_tiny().items));
  const Response log = registry.invoke(app, "list_movements", Json::object(), Caller{login.new_token});
  ASSERT_TRUE(log.ok) << log.error;
  EXPECT_EQ(Json::parse(log.json).size(), static_cast<std::size_t>(size_tiny().movements));
  const Response audit = registry.invoke(app, "list_audit", Json{{"actorRole", "admin"}, {"limit", 50}},
                                         Caller{login.new_token});
  ASSERT_TRUE(audit.ok) << audit.error;
  const Json window = Json::parse(audit.json);
  ASSERT_EQ(window.size(), 50u);
  // Newest first: this sign-in, then the administrator's registration, then the generated trail.
  EXPECT_EQ(window[0]["kind"], "login");
  EXPECT_EQ(window[1]["kind"], "register_employee");
  EXPECT_TRUE(window[2]["before"].is_object() || window[2]["after"].is_object());
}

}  // namespace
}  // namespace qalvex::labgen
