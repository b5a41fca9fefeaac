#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "app_state.h"
#include "db/connection.h"
#include "db/statement.h"
#include "fixture.h"
#include "migrations.h"
#include "schema.h"
#include "people/session.h"

namespace qalvex::testing {
namespace {

constexpr const char* kToken = "session-token-of-the-seeded-administrator";

// A row in every table of the original schema, with every optional value both
// set and empty somewhere. Dates are around the tests' fixed day (2026-03-10):
// one lot expired, one expiring within the warning window, one far off.
constexpr const char* kRows = R"SQL(
INSERT INTO employees (id, name, password_hash, salt, role, created_at) VALUES
  (1, 'مدير', 'aa11', 'bb22', 'admin', '2025-01-02 08:00:00'),
  (2, 'سارة', 'cc33', 'dd44', 'employee', '2025-02-03 09:30:00');
UPDATE settings SET value = 'ج.م' WHERE key = 'currency';
UPDATE settings SET value = '90' WHERE key = 'expiry_warning_days';
UPDATE settings SET value = '20' WHERE key = 'expiry_danger_days';
INSERT INTO settings (key, value) VALUES ('organization', '{"name":"مختبر النور","phone":"0100"}');
INSERT INTO categories (id, name, created_at) VALUES
  (1, 'كواشف', '2025-01-05 10:00:00'),
  (3, 'مستهلكات', '2025-01-06 10:00:00');
INSERT INTO suppliers (id, name, phone, notes, created_at) VALUES
  (1, 'شركة الأمل', '0111', NULL, '2025-01-07 11:00:00'),
  (2, 'مورد المدينة', NULL, 'دفع آجل', '2025-01-08 11:00:00');
INSERT INTO items (id, code, name, category_id, unit, min_stock, notes, is_active, created_at) VALUES
  (1, 'R-01', 'كاشف الجلوكوز', 1, 'علبة', 5, 'يحفظ مبردًا', 1, '2025-01-10 12:00:00'),
  (2, 'C-07', 'أنابيب جمع الدم', 3, 'كيس', 100, NULL, 1, '2025-01-11 12:00:00'),
  (3, 'OLD-1', 'صنف موقوف', NULL, 'عبوة', 0, NULL, 0, '2025-01-12 12:00:00');
INSERT INTO batches (id, item_id, lot_number, expiry_date, quantity, initial_quantity, unit_cost, supplier_id,
                     received_date, notes, created_by, created_at) VALUES
  (1, 1, 'L-100', '2026-01-15', 2, 10, 12.5, 1, '2025-06-01', NULL, 'مدير', '2025-06-01 09:00:00'),
  (2, 1, 'L-200', '2026-03-25', 4.5, 6, 13.25, 1, '2025-12-01', 'الدفعة الثانية', 'مدير', '2025-12-01 09:00:00'),
  (3, 2, NULL, NULL, 40, 50, 0.75, 2, '2026-01-10', NULL, 'سارة', '2026-01-10 09:00:00'),
  (4, 2, 'T-9', '2027-08-31', 0, 20, 0.8, NULL, '2025-11-11', NULL, NULL, '2025-11-11 09:00:00');
INSERT INTO movements (id, item_id, batch_id, type, quantity, reason, reference, date, notes, created_by, created_at) VALUES
  (1, 1, 1, 'in', 10, NULL, NULL, '2025-06-01', NULL, 'مدير', '2025-06-01 09:00:00'),
  (2, 1, 1, 'out', -8, 'استخدام', 'طلب 5', '2025-09-01', NULL, 'سارة', '2025-09-01 10:00:00'),
  (3, 1, 2, 'in', 6, NULL, NULL, '2025-12-01', 'الدفعة الثانية', 'مدير', '2025-12-01 09:00:00'),
  (4, 1, 2, 'adjust', -1.5, NULL, NULL, '2026-02-01', 'جرد', 'مدير', '2026-02-01 08:00:00'),
  (5, 2, 3, 'in', 50, NULL, 'فاتورة 77', '2026-01-10', NULL, 'سارة', '2026-01-10 09:00:00'),
  (6, 2, 3, 'out', -10, 'استخدام', NULL, '2026-02-15', NULL, 'سارة', '2026-02-15 10:00:00'),
  (7, 2, 4, 'in', 20, NULL, NULL, '2025-11-11', NULL, NULL, '2025-11-11 09:00:00'),
  (8, 2, 4, 'out', -20, 'تالف', NULL, '2025-12-20', NULL, 'مدير', '2025-12-20 10:00:00'),
  (9, 2, NULL, 'out', -1, NULL, NULL, '2025-12-21', 'دفعة محذوفة', 'مدير', '2025-12-21 10:00:00');
INSERT INTO stocktakes (id, date, status, notes, created_by, created_at) VALUES
  (1, '2026-02-01', 'applied', 'جرد فبراير', 'مدير', '2026-02-01 07:00:00'),
  (2, '2026-03-09', 'draft', NULL, 'سارة', '2026-03-09 07:00:00');
INSERT INTO stocktake_lines (id, stocktake_id, item_id, system_qty, counted_qty, notes) VALUES
  (1, 1, 1, 8, 6.5, 'نقص'),
  (2, 1, 2, 40, 40, NULL),
  (3, 2, 1, 6.5, NULL, NULL),
  (4, 2, 2, 40, 39, NULL);
INSERT INTO stocktake_corrections (id, stocktake_id, item_id, movement_id, quantity) VALUES (1, 1, 1, 4, -1.5);
)SQL";

// The rows above and a session of the administrator for kToken, opened within
// a session's idle limit of the tests' clock (midnight of 2026-03-10).
void fill(Connection& db) {
  db.exec(kRows);
  db.prepare("INSERT INTO sessions (token_hash, employee_id, created_at) VALUES (?1, 1, '2026-03-09 23:45:00')")
      .bind(1, hash_token(kToken))
      .exec();
}

// A file as the original program wrote it: its pragmas, the frozen script, the rows.
void write_version_0_file(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  Connection db(file.string());
  apply_pragmas(db);
  create_schema_version_0(db);
  fill(db);
}

using Columns = std::map<std::string, std::vector<std::string>>;

// Every table of the file (sqlite_sequence included) and its columns.
Columns columns_of(Connection& db) {
  Columns out;
  auto st = db.prepare(
      "SELECT m.name, c.name FROM sqlite_master m, pragma_table_info(m.name) c WHERE m.type = 'table' "
      "ORDER BY m.name, c.cid");
  while (st.step()) out[st.get_text(0)].push_back(st.get_text(1));
  return out;
}

// The settings each database draws or notes for itself when it is made or
// upgraded; compared on their own, since two files never share them.
constexpr const char* kOwnSettings = "key NOT IN ('installation_id', 'legacy_label_max_lot')";

// The given columns of every row, as SQL literals (so 2 and '2' differ), in rowid order.
std::map<std::string, std::string> dump(Connection& db, const Columns& columns) {
  std::map<std::string, std::string> out;
  for (const auto& [table, names] : columns) {
    std::string select;
    for (const auto& n : names) select += (select.empty() ? "" : " || ',' || ") + ("quote(\"" + n + "\")");
    const std::string where = table == "settings" ? std::string(" WHERE ") + kOwnSettings : "";
    auto st = db.prepare("SELECT " + select + " FROM \"" + table + "\"" + where + " ORDER BY rowid");
    std::string rows;
    while (st.step()) rows += st.get_text(0) + "\n";
    out[table] = rows;
  }
  return out;
}

std::string schema_text(Connection& db) {
  std::string out;
  auto st = db.prepare("SELECT type || ' ' || name || ': ' || ifnull(sql, '') FROM sqlite_master ORDER BY name");
  while (st.step()) out += st.get_text(0) + "\n";
  return out;
}

std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

std::set<std::string> backup_names(const std::filesystem::path& folder) {
  std::set<std::string> out;
  for (const auto& n : names_in(folder)) {
    if (n.rfind("vorkel.db.bak", 0) == 0) out.insert(n);
  }
  return out;
}

struct Read {
  const char* name;
  const char* args;
};
static const Read kReads[] = {
    {"list_items", "{}"},
    {"list_items", R"({"search":"كاشف"})"},
    {"list_items", R"({"categoryId":3,"lowStockOnly":true})"},
    {"get_item", R"({"id":1})"},
    {"get_item", R"({"id":2})"},
    {"get_item", R"({"id":3})"},
    {"list_item_batches", R"({"itemId":1})"},
    {"list_item_batches", R"({"itemId":2})"},
    {"list_movements", "{}"},
    {"list_movements", R"({"itemId":2,"movementType":"out","dateFrom":"2025-12-01","dateTo":"2026-03-10"})"},
    {"get_dashboard_stats", "{}"},
    {"list_expiring_batches", "{}"},
    {"list_expiring_batches", R"({"days":800})"},
    {"list_expired_batches", "{}"},
    {"get_notifications", "{}"},
    {"report_stock_value", "{}"},
    {"list_stocktakes", "{}"},
    {"get_stocktake", R"({"id":1})"},
    {"get_stocktake", R"({"id":2})"},
    {"list_categories", "{}"},
    {"list_suppliers", "{}"},
    {"list_employees", "{}"},
    {"get_settings", "{}"},
    {"get_organization", "{}"},
};

// The answer texts of the read commands, called as the seeded administrator on the fixed day.
std::vector<std::string> read_answers(std::unique_ptr<Connection> db, const std::filesystem::path& data_dir) {
  FixedClock clock(std::chrono::year_month_day{std::chrono::year{2026}, std::chrono::month{3}, std::chrono::day{10}});
  TestPlatform platform;
  platform.temp = data_dir;
  AppState app(std::move(db), data_dir, clock, platform);
  const Registry registry = make_registry();
  std::vector<std::string> out;
  for (const auto& read : kReads) {
    Response r = registry.invoke(app, read.name, Json::parse(read.args), Caller{kToken});
    EXPECT_TRUE(r.ok) << read.name << " " << read.args << ": " << r.error;
    out.push_back(std::string(read.name) + " " + read.args + " -> " + (r.ok ? r.json : "error: " + r.error));
  }
  return out;
}

class MigrationTest : public ::testing::Test {
 protected:
  std::filesystem::path data() const { return dir_.path() / "data"; }
  std::filesystem::path file() const { return data() / kDatabaseFile; }

  // Writes the version-0 file and notes its tables, rows and schema as written.
  void write_old_file() {
    write_version_0_file(file());
    Connection db(file().string());
    old_columns_ = columns_of(db);
    old_rows_ = dump(db, old_columns_);
    old_schema_ = schema_text(db);
  }

  // Proves the file at `path` is the old one: version 0, the same schema and every row.
  void expect_old_file(const std::filesystem::path& path) {
    Connection db(path.string());
    EXPECT_EQ(schema_version(db), 0);
    EXPECT_EQ(schema_text(db), old_schema_);
    EXPECT_EQ(dump(db, old_columns_), old_rows_);
  }

  TempDir dir_;
  Columns old_columns_;
  std::map<std::string, std::string> old_rows_;
  std::string old_schema_;
};

TEST_F(MigrationTest, AnOldFileKeepsEveryValueAndAnswersLikeAFreshFileWithTheSameRows) {
  write_old_file();
  ASSERT_FALSE(old_rows_["sessions"].empty());
  for (const auto& [table, rows] : old_rows_) {
    if (table != "sqlite_sequence") EXPECT_FALSE(rows.empty()) << table << " has no row to carry over";
  }

  auto migrated = open_data_folder(data());
  EXPECT_EQ(schema_version(*migrated), static_cast<int>(schema_migrations().size()));
  EXPECT_EQ(dump(*migrated, old_columns_), old_rows_);
  // The upgrade draws the installation's id and notes the last lot whose labels named only its id.
  {
    auto own = migrated->prepare(
        "SELECT (SELECT value FROM settings WHERE key = 'installation_id'), "
        "(SELECT value FROM settings WHERE key = 'legacy_label_max_lot')");
    ASSERT_TRUE(own.step());
    EXPECT_EQ(own.get_text(0).size(), 6u);
    EXPECT_EQ(own.get_text(0).find_first_not_of("0123456789"), std::string::npos) << own.get_text(0);
    EXPECT_EQ(own.get_text(1), "4");
  }
  // The columns added to existing rows hold their defaults.
  EXPECT_EQ(dump(*migrated, {{"items", {"requires_acceptance", "stability_days", "gtin"}},
                             {"batches", {"status", "opened_at", "opened_by"}}}),
            (std::map<std::string, std::string>{{"items", "0,NULL,NULL\n0,NULL,NULL\n0,NULL,NULL\n"},
                                                {"batches",
                                                 "'released',NULL,NULL\n'released',NULL,NULL\n'released',NULL,NULL\n"
                                                 "'released',NULL,NULL\n"}}));

  const auto fresh_dir = dir_.path() / "fresh";
  auto fresh = open_data_folder(fresh_dir);
  fill(*fresh);
  EXPECT_EQ(schema_text(*migrated), schema_text(*fresh));
  // Every row the same but the reorder figures' bookkeeping, which each file
  // draws for itself (an epoch) and numbers by its own writes.
  const auto records = [](Connection& db) {
    Columns c = columns_of(db);
    c.erase("plan_changes");
    c.erase("plan_epoch");
    return c;
  };
  EXPECT_EQ(dump(*migrated, records(*migrated)), dump(*fresh, records(*fresh)));

  const auto migrated_answers = read_answers(std::move(migrated), data());
  const auto fresh_answers = read_answers(std::move(fresh), fresh_dir);
  ASSERT_EQ(migrated_answers.size(), std::size(kReads));
  for (std::size_t i = 0; i < std::size(kReads); ++i) EXPECT_EQ(migrated_answers[i], fresh_answers[i]);
  // The seeded rows are what the commands read.
  EXPECT_NE(migrated_answers.front().find("كاشف الجلوكوز"), std::string::npos) << migrated_answers.front();
  EXPECT_NE(migrated_answers.back().find("مختبر النور"), std::string::npos) << migrated_answers.back();
}

TEST_F(MigrationTest, TheCopyBesideItIsTheOldFileAndASecondStartNeitherMigratesNorCopies) {
  write_old_file();
  std::map<std::string, std::string> after_first;
  {
    auto db = open_data_folder(data());
    after_first = dump(*db, columns_of(*db));
  }
  EXPECT_EQ(backup_names(data()), std::set<std::string>{"vorkel.db.bak-0"});
  expect_old_file(data() / "vorkel.db.bak-0");
  const std::string copy = file_bytes(data() / "vorkel.db.bak-0");

  auto again = open_data_folder(data());
  EXPECT_EQ(schema_version(*again), static_cast<int>(schema_migrations().size()));
  EXPECT_EQ(dump(*again, columns_of(*again)), after_first);
  EXPECT_EQ(backup_names(data()), std::set<std::string>{"vorkel.db.bak-0"});
  EXPECT_EQ(file_bytes(data() / "vorkel.db.bak-0"), copy);
}

// A file at version 4 holding opened lots: the migration gives each its in-use
// expiry from its item's stability days, and from then on the triggers keep it
// whoever writes the lot or its item.
TEST_F(MigrationTest, OpenedLotsOfAVersionFourFileGetTheirInUseExpiryAndKeepIt) {
  write_version_0_file(file());
  {
    Connection db(file().string());
    apply_pragmas(db);
    const std::vector<Migration> up_to_4(schema_migrations().begin(), schema_migrations().begin() + 4);
    run_migrations(db, 0, up_to_4);
    db.exec("UPDATE items SET stability_days = 10 WHERE id = 1; UPDATE items SET stability_days = 30 WHERE id = 2;"
            "UPDATE batches SET opened_at = '2026-03-01' WHERE id = 2;"
            "UPDATE batches SET opened_at = '2026-02-01' WHERE id = 3;");
    ASSERT_EQ(schema_version(db), 4);
  }
  auto db = open_data_folder(data());
  const Columns expiries{{"batches", {"id", "expiry_date", "in_use_expiry", "effective_expiry"}}};
  // Lot 2: in use to 03-11, before its printed 03-25; lot 3 has no printed date.
  EXPECT_EQ(dump(*db, expiries).at("batches"),
            "1,'2026-01-15',NULL,'2026-01-15'\n2,'2026-03-25','2026-03-11','2026-03-11'\n"
            "3,NULL,'2026-03-03','2026-03-03'\n4,'2027-08-31',NULL,'2027-08-31'\n");

  // A shorter stability moves the opened lots of that item only; none clears it;
  // opening a lot and storing one already opened set it from the item; a new
  // printed date moves the effective one.
  db->exec("UPDATE items SET stability_days = 5 WHERE id = 1; UPDATE items SET stability_days = NULL WHERE id = 2;"
           "UPDATE batches SET opened_at = '2026-01-12' WHERE id = 1;"
           "UPDATE batches SET expiry_date = '2026-03-01' WHERE id = 2;"
           "INSERT INTO batches (id, item_id, lot_number, expiry_date, quantity, initial_quantity, unit_cost, "
           "received_date, opened_at) VALUES (5, 1, 'L-300', '2027-01-01', 1, 1, 1, '2026-03-01', '2026-03-02');"
           "INSERT INTO batches (id, item_id, lot_number, expiry_date, quantity, initial_quantity, unit_cost, "
           "received_date) VALUES (6, 1, 'L-400', '2027-02-01', 1, 1, 1, '2026-03-01');");
  EXPECT_EQ(dump(*db, expiries).at("batches"),
            "1,'2026-01-15','2026-01-17','2026-01-15'\n2,'2026-03-01','2026-03-06','2026-03-01'\n"
            "3,NULL,NULL,NULL\n4,'2027-08-31',NULL,'2027-08-31'\n5,'2027-01-01','2026-03-07','2026-03-07'\n"
            "6,'2027-02-01',NULL,'2027-02-01'\n");
}

// A file at version 7 holding a lot stored already opened, of an item without
// stability days: it had no effective expiry (it never expired); the migration
// gives it its printed date, and so does the trigger for every new such lot.
TEST_F(MigrationTest, ALotStoredOpenedWithoutStabilityDaysGetsItsEffectiveExpiry) {
  write_version_0_file(file());
  {
    Connection db(file().string());
    apply_pragmas(db);
    const std::vector<Migration> up_to_7(schema_migrations().begin(), schema_migrations().begin() + 7);
    run_migrations(db, 0, up_to_7);
    db.exec("UPDATE items SET stability_days = NULL WHERE id = 1;"
            "INSERT INTO batches (id, item_id, lot_number, expiry_date, quantity, initial_quantity, unit_cost, "
            "received_date, opened_at) VALUES (5, 1, 'L-300', '2027-01-01', 1, 1, 1, '2026-03-01', '2026-03-02');");
    ASSERT_EQ(schema_version(db), 7);
    auto st = db.prepare("SELECT effective_expiry IS NULL FROM batches WHERE id = 5");
    ASSERT_TRUE(st.step());
    ASSERT_EQ(st.get_int(0), 1) << "the gap this version closes is no longer there at version 7";
  }
  auto db = open_data_folder(data());
  const Columns expiries{{"batches", {"id", "expiry_date", "in_use_expiry", "effective_expiry"}}};
  db->exec("INSERT INTO batches (id, item_id, lot_number, expiry_date, quantity, initial_quantity, unit_cost, "
           "received_date, opened_at) VALUES (6, 1, 'L-400', '2027-02-01', 1, 1, 1, '2026-03-01', '2026-03-02');");
  const std::string rows = dump(*db, expiries).at("batches");
  EXPECT_NE(rows.find("5,'2027-01-01',NULL,'2027-01-01'\n"), std::string::npos) << rows;
  EXPECT_NE(rows.find("6,'2027-02-01',NULL,'2027-02-01'\n"), std::string::npos) << rows;
}

// A draft made before counts had lots (the file's draft of 2026-03-09 07:00)
// gets them when it is next opened: item 1's lots as they stood at the sheet,
// known from the log (1 issued from L-200 since), and item 2's as they hold
// now, since its sheet total (41) is no longer explained by its lots (one was
// removed since). Applying then asks for the choice and each line ends at
// what its choice says, the ledger clean.
TEST_F(MigrationTest, ADraftWithoutLotsGetsThemAtItsNextOpening) {
  write_version_0_file(file());
  {
    Connection db(file().string());
    apply_pragmas(db);
    const std::vector<Migration> up_to_12(schema_migrations().begin(), schema_migrations().begin() + 12);
    run_migrations(db, 0, up_to_12);
    ASSERT_EQ(schema_version(db), 12);
    db.exec("UPDATE batches SET quantity = 3.5 WHERE id = 2;"
            "INSERT INTO movements (item_id, batch_id, type, quantity, reason, date, created_at) VALUES "
            "(1, 2, 'out', -1, 'استخدام', '2026-03-09', '2026-03-09 12:00:00');"
            "UPDATE stocktake_lines SET system_qty = 41 WHERE id = 4;");
  }
  FixedClock clock(std::chrono::year_month_day{std::chrono::year{2026}, std::chrono::month{3}, std::chrono::day{10}});
  TestPlatform platform;
  platform.temp = data();
  AppState app(open_data_folder(data()), data(), clock, platform);
  const Registry registry = make_registry();
  const auto run = [&](const char* name, const Json& args) {
    Response r = registry.invoke(app, name, args, Caller{kToken});
    EXPECT_TRUE(r.ok) << name << " " << args.dump() << ": " << r.error;
    return r.ok ? Json::parse(r.json) : Json();
  };
  // Opened as before, the draft has no lots yet; taking them fills each line once.
  const Json before = run("get_stocktake", {{"id", 2}});
  for (const auto& line : before["lines"]) EXPECT_FALSE(line["lots_taken"].get<bool>());
  run("take_stocktake_lots", {{"id", 2}});
  const Json st = run("take_stocktake_lots", {{"id", 2}});
  ASSERT_EQ(st["lines"].size(), 2u);
  const auto lots_of = [](const Json& line) {
    std::string out;
    for (const auto& l : line["lots"]) {
      out += l["lot_number"].is_null() ? std::string("-") : l["lot_number"].get<std::string>();
      out += ":" + l["system_qty"].dump() + ">" + l["current_qty"].dump() + (l["moved"].get<bool>() ? " moved" : "") +
             "; ";
    }
    return out;
  };
  const Json& blood = st["lines"][0];  // أنابيب جمع الدم, item 2
  const Json& glucose = st["lines"][1];
  ASSERT_EQ(glucose["item_id"], 1);
  EXPECT_TRUE(glucose["lots_taken"].get<bool>());
  EXPECT_EQ(lots_of(glucose), "L-100:2.0>2.0; L-200:4.5>3.5 moved; ");
  EXPECT_TRUE(glucose["moved"].get<bool>());
  ASSERT_EQ(blood["item_id"], 2);
  EXPECT_EQ(lots_of(blood), "-:40.0>40.0; ");
  EXPECT_EQ(blood["system_qty"], 41.0);
  EXPECT_TRUE(blood["moved"].get<bool>());
  // The applied count of February keeps no lots.
  const Json february = run("take_stocktake_lots", {{"id", 1}});
  ASSERT_EQ(february["lines"].size(), 2u);
  for (const auto& line : february["lines"]) EXPECT_TRUE(line["lots"].empty());

  // Counted lot by lot as of the sheet, and item 2's quick count of 39 as the shelf now.
  run("update_stocktake_lot", {{"input", {{"lot_id", glucose["lots"][0]["id"]}, {"counted_qty", 2}}}});
  run("update_stocktake_lot", {{"input", {{"lot_id", glucose["lots"][1]["id"]}, {"counted_qty", 4}}}});
  Response refused = registry.invoke(app, "apply_stocktake", Json{{"id", 2}, {"actorRole", "admin"}}, Caller{kToken});
  EXPECT_FALSE(refused.ok);
  run("choose_stocktake_line", {{"input", {{"line_id", glucose["id"]}, {"choice", "keep_sheet"}}}});
  run("choose_stocktake_line", {{"input", {{"line_id", blood["id"]}, {"choice", "shelf_now"}}}});
  const Json applied = run("apply_stocktake", {{"id", 2}, {"actorRole", "admin"}});
  EXPECT_EQ(applied["status"], "applied");
  const auto quantity = [&](int batch) {
    auto db = app.lock();
    return db->prepare("SELECT quantity FROM batches WHERE id = ?1").bind(1, batch).scalar<double>();
  };
  EXPECT_DOUBLE_EQ(quantity(1), 2);
  EXPECT_DOUBLE_EQ(quantity(2), 3);  // 4 counted at the sheet, 1 issued since
  EXPECT_DOUBLE_EQ(quantity(3), 39);
  EXPECT_TRUE(run("check_ledger", {{"actorRole", "admin"}})["ok"].get<bool>());
}

struct CopyNameCase {
  const char* name;
  std::vector<std::string> taken;
  const char* expected;
};
class MigrationCopyNameTest : public MigrationTest, public ::testing::WithParamInterface<CopyNameCase> {};

TEST_P(MigrationCopyNameTest, ACopyNeverReplacesAnotherFile) {
  write_old_file();
  for (const auto& n : GetParam().taken) std::ofstream(data() / n) << "kept: " << n;
  open_data_folder(data());
  std::set<std::string> expected(GetParam().taken.begin(), GetParam().taken.end());
  expected.insert(GetParam().expected);
  EXPECT_EQ(backup_names(data()), expected);
  for (const auto& n : GetParam().taken) EXPECT_EQ(file_bytes(data() / n), "kept: " + n);
  expect_old_file(data() / GetParam().expected);
}

static const CopyNameCase kCopyNameCases[] = {
    {"NameFree", {}, "vorkel.db.bak-0"},
    {"NameTaken", {"vorkel.db.bak-0"}, "vorkel.db.bak-0.1"},
    {"NameAndFirstSuffixTaken", {"vorkel.db.bak-0", "vorkel.db.bak-0.1"}, "vorkel.db.bak-0.2"},
};
INSTANTIATE_TEST_SUITE_P(Names, MigrationCopyNameTest, ::testing::ValuesIn(kCopyNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct NewFileCase {
  const char* name;
  bool empty_file_present;
};
class MigrationNewFileTest : public MigrationTest, public ::testing::WithParamInterface<NewFileCase> {};

TEST_P(MigrationNewFileTest, IsCreatedAtTheNewestVersionWithoutACopy) {
  if (GetParam().empty_file_present) {
    std::filesystem::create_directories(data());
    std::ofstream(file()).close();
  }
  auto db = open_data_folder(data());
  EXPECT_EQ(schema_version(*db), static_cast<int>(schema_migrations().size()));
  EXPECT_EQ(backup_names(data()), std::set<std::string>{});
}

static const NewFileCase kNewFileCases[] = {{"NoFile", false}, {"EmptyFile", true}};
INSTANTIATE_TEST_SUITE_P(Files, MigrationNewFileTest, ::testing::ValuesIn(kNewFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct UnknownVersionCase {
  const char* name;
  int version;
  const char* journal_mode;  // a newer program may keep its file out of WAL: the WAL pragma would rewrite the header
  const char* cause;
};
class MigrationUnknownVersionTest : public MigrationTest, public ::testing::WithParamInterface<UnknownVersionCase> {};

TEST_P(MigrationUnknownVersionTest, IsRefusedAndLeftByteForByte) {
  {
    auto db = open_data_folder(data());
    fill(*db);
    db->exec("PRAGMA user_version = " + std::to_string(GetParam().version));
    db->exec(std::string("PRAGMA journal_mode = ") + GetParam().journal_mode);
  }
  const std::string before = file_bytes(file());
  const auto names_before = names_in(data());
  try {
    open_data_folder(data());
    FAIL() << "opened a file of version " << GetParam().version;
  } catch (const StartupError& e) {
    EXPECT_EQ(e.message(), "failed to open database");
    // One Arabic line first, the step and its cause after it.
    const std::string cause = GetParam().cause;
    const std::string technical = cause.rfind("ملف", 0) == 0 ? " (failed to open database)"
                                                             : " (failed to open database: " + cause + ")";
    EXPECT_EQ(std::string(e.what()), startup_advice("failed to open database", cause) + technical);
    EXPECT_EQ(std::string(e.what()).rfind(GetParam().version < 0 ? "رقم إصدار ملف قاعدة البيانات غير صالح"
                                                                 : "ملف قاعدة البيانات من إصدار أحدث",
                                          0),
              0u)
        << e.what();
  }
  EXPECT_EQ(file_bytes(file()), before);
  EXPECT_EQ(names_in(data()), names_before);
}

static const UnknownVersionCase kUnknownVersionCases[] = {
    {"Newer", 99, "WAL", "ملف قاعدة البيانات من إصدار أحدث من هذا البرنامج؛ حدّث البرنامج لفتحه"},
    {"NewerWithARollbackJournal", 99, "DELETE",
     "ملف قاعدة البيانات من إصدار أحدث من هذا البرنامج؛ حدّث البرنامج لفتحه"},
    {"Negative", -1, "WAL", "unknown schema version -1"},
};
INSTANTIATE_TEST_SUITE_P(Versions, MigrationUnknownVersionTest, ::testing::ValuesIn(kUnknownVersionCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailingCase {
  const char* name;
  std::vector<Migration> (*steps)();
  const char* cause;
};
class FailingMigrationTest : public MigrationTest, public ::testing::WithParamInterface<FailingCase> {};

TEST_P(FailingMigrationTest, LeavesTheFileAsItWasAtItsOldVersion) {
  write_old_file();
  try {
    open_database(file(), GetParam().steps());
    FAIL() << "start-up went through a failing migration";
  } catch (const StartupError& e) {
    EXPECT_EQ(e.message(), "failed to upgrade database");
    EXPECT_EQ(std::string(e.what()), startup_advice("failed to upgrade database", "") +
                                         " (failed to upgrade database: " + GetParam().cause +
                                         "; the file is left at version 0)");
    EXPECT_EQ(std::string(e.what()).rfind("تعذّرت ترقية ملف قاعدة البيانات وبقي الملف كما كان؛", 0), 0u);
  }
  expect_old_file(file());
  // Still a file the program opens and upgrades.
  auto db = open_data_folder(data());
  EXPECT_EQ(schema_version(*db), static_cast<int>(schema_migrations().size()));
  EXPECT_EQ(dump(*db, old_columns_), old_rows_);
}

static const FailingCase kFailingCases[] = {
    {"SqlFailsInALaterStep",
     [] {
       return std::vector<Migration>{
           schema_migrations().at(0),
           {"broken step",
            [](Connection& db) { db.exec("CREATE TABLE half_done (x); INSERT INTO no_such_table VALUES (1);"); }}};
     },
     "migration to version 2 (broken step) failed: no such table: no_such_table"},
    {"CodeThrowsInTheFirstStep",
     [] {
       return std::vector<Migration>{{"refusing step", [](Connection& db) {
                                        db.exec("ALTER TABLE items ADD COLUMN half_done TEXT; DELETE FROM movements;");
                                        throw CommandError("stopped on purpose");
                                      }}};
     },
     "migration to version 1 (refusing step) failed: stopped on purpose"},
};
INSTANTIATE_TEST_SUITE_P(Steps, FailingMigrationTest, ::testing::ValuesIn(kFailingCases),
                         [](const auto& info) { return std::string(info.param.name); });

class NewestSchemaTest : public MigrationTest {
 protected:
  void SetUp() override {
    db_ = open_data_folder(data());
    fill(*db_);
  }
  std::string error_of(const std::string& sql) {
    try {
      db_->exec(sql);
    } catch (const DbError& e) {
      return e.what();
    }
    return "(accepted)";
  }
  std::unique_ptr<Connection> db_;
};

TEST_F(NewestSchemaTest, TheAuditLogOnlyTakesNewRows) {
  const std::string insert =
      "INSERT INTO audit_log (at, employee_id, employee_name, kind, record_type, record_id, before_json, after_json) "
      "VALUES ('2026-03-10T08:00:00Z', 1, 'مدير', 'update', 'item', 1, '{\"min_stock\":5}', '{\"min_stock\":6}')";
  db_->exec(insert);
  const auto columns = columns_of(*db_);
  const auto before = dump(*db_, columns);
  for (const char* sql : {"UPDATE audit_log SET kind = 'x'", "UPDATE audit_log SET after_json = NULL WHERE id = 1",
                          "DELETE FROM audit_log", "DELETE FROM audit_log WHERE id = 1"}) {
    EXPECT_EQ(error_of(sql), "سجل التدقيق لا يقبل التعديل أو الحذف") << sql;
  }
  EXPECT_EQ(dump(*db_, columns), before);
  db_->exec(insert);
  auto count = db_->prepare("SELECT COUNT(*) FROM audit_log");
  count.step();
  EXPECT_EQ(count.get_int(0), 2);
}

TEST_F(NewestSchemaTest, LotAcceptancesFollowTheirLotAndKeepTheComparedOne) {
  EXPECT_NE(error_of("INSERT INTO lot_acceptances (batch_id, decision, decided_on, employee_name) "
                     "VALUES (2, 'maybe', '2026-03-10', 'مدير')")
                .find("CHECK constraint failed"),
            std::string::npos);
  db_->exec(
      "INSERT INTO lot_acceptances (id, batch_id, decision, decided_on, employee_id, employee_name, compared_batch_id) "
      "VALUES (1, 2, 'accepted', '2026-03-10', 1, 'مدير', 1), (2, 1, 'rejected', '2026-03-10', 1, 'مدير', NULL)");
  // created_at defaults to the same form as every other table's: "YYYY-MM-DD HH:MM:SS" in UTC.
  auto created = db_->prepare("SELECT created_at, created_at = datetime(created_at) FROM lot_acceptances WHERE id = 1");
  ASSERT_TRUE(created.step());
  EXPECT_EQ(created.get_int(1), 1) << created.get_text(0);
  db_->exec("DELETE FROM batches WHERE id = 1");  // the compared lot, and the lot of acceptance 2
  auto left =
      db_->prepare("SELECT group_concat(id || ':' || batch_id || ':' || compared_batch_id) FROM lot_acceptances");
  ASSERT_TRUE(left.step());
  EXPECT_EQ(left.get_text(0), "1:2:1");
  auto batch = db_->prepare("SELECT status FROM batches WHERE id = 2");
  ASSERT_TRUE(batch.step());
  EXPECT_EQ(batch.get_text(0), "released");
}

}  // namespace
}  // namespace qalvex::testing
