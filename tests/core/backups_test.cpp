// The kept copies of the database: the daily schedule on the injected clock,
// the check of each copy, and the restore of one.
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "backups.h"
#include "db/connection.h"
#include "stock_fixture.h"

namespace qalvex::testing {
namespace {

using namespace std::chrono_literals;

class BackupsTest : public StockTest {
 protected:
  std::filesystem::path folder() { return dir_.path() / "data" / "backups"; }

  // Signs the administrator in again (after the clock has moved past the idle limit, or a restore).
  void sign_in_again() {
    Result r = call_as(std::nullopt, "login", {{"input", {{"username", "مدير"}, {"password", "secret12"}}}});
    ASSERT_TRUE(r.ok) << r.error;
    token_ = r.token;
  }

  std::vector<std::string> copy_names(const std::string& kind = "daily") {
    std::vector<std::string> names;
    for (const BackupCopy& c : list_backup_copies(folder())) {
      if (c.kind == kind) names.push_back(c.name);
    }
    return names;
  }

  static unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  }

  // Every row of every table but the trail and the sessions, in order, as text;
  // not the reorder figures' bookkeeping (which items changed when, and an
  // epoch drawn anew by every setting written), which a restore renews.
  std::string every_table(Connection& db) {
    std::string out;
    std::vector<std::string> tables;
    {
      auto st = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
      while (st.step()) tables.push_back(st.get_text(0));
    }
    for (const std::string& t : tables) {
      if (t == "sessions" || t == "sqlite_sequence" || t == "listing_edits" || t == "plan_changes" ||
          t == "plan_epoch") {
        continue;
      }
      std::string sql = "SELECT * FROM \"" + t + "\"";
      if (t == "settings") sql += " WHERE key NOT LIKE 'backup_%'";
      if (t == "audit_log") sql += " WHERE kind <> 'restore_backup'";
      sql += " ORDER BY 1";
      out += "[" + t + "]\n";
      auto st = db.prepare(sql);
      while (st.step()) {
        for (int c = 0; c < st.column_count(); ++c) out += (st.is_null(c) ? "∅" : st.get_text(c)) + "|";
        out += "\n";
      }
    }
    return out;
  }
  std::string every_table_now() {
    auto db = app_->lock();
    return every_table(*db);
  }
};

TEST_F(BackupsTest, AWeekOfDailyCopiesKeepsTheChosenNumberOfTheNewest) {
  ok("update_backup_settings", {{"hour", 2}, {"keep", 3}, {"folder", nullptr}, {"actorRole", "admin"}});
  const std::int64_t item = make_item("A1");
  std::vector<std::string> made;
  // Every half hour for seven days, as the front ends' timers would call it.
  for (int tick = 0; tick < 7 * 48; ++tick) {
    clock_.advance(30min);
    if (tick % 24 == 5) {  // the laboratory goes on working meanwhile
      sign_in_again();
      receive(item, 1);
    }
    if (run_scheduled_backup(*app_)) made.push_back(backup_status(*app_).last_ok_file.value_or(""));
  }
  // The first copy at once (none existed), then one each day at the chosen hour.
  ASSERT_EQ(made.size(), 8u);
  EXPECT_EQ(std::set<std::string>(made.begin(), made.end()).size(), made.size());
  const std::vector<std::string> kept = copy_names();
  EXPECT_EQ(kept, (std::vector<std::string>{made[7], made[6], made[5]}));
  EXPECT_EQ(mode_of(folder()), 0700u);
  for (const std::string& name : kept) {
    EXPECT_EQ(mode_of(folder() / name), 0600u) << name;
    EXPECT_TRUE(inspect_copy(folder() / name).sound) << name;
  }
  sign_in_again();
  const Json status = ok("get_backup_status");
  EXPECT_TRUE(status["warning"].is_null()) << status.dump();
  EXPECT_EQ(status["keep"], 3);

  // Nothing taken for more than two days (the program was not running): warned.
  clock_.advance(49h);
  EXPECT_EQ(backup_status(*app_).warning, "آخر نسخة احتياطية سليمة أقدم من يومين");
  // The next tick takes the copy that is due, and the warning goes.
  EXPECT_TRUE(run_scheduled_backup(*app_));
  EXPECT_EQ(backup_status(*app_).warning, std::nullopt);
  EXPECT_FALSE(run_scheduled_backup(*app_));
}

TEST_F(BackupsTest, ACopyThatFailsTheLedgerCheckIsReportedAndNotOfferedForRestore) {
  const std::int64_t item = make_item("B1");
  const std::int64_t lot = receive(item, 10);
  exec_sql("UPDATE batches SET quantity = 7 WHERE id = " + std::to_string(lot));  // a lot its movements do not explain

  const std::string error = fail("take_backup_now", {{"actorRole", "admin"}});
  EXPECT_NE(error.find("لم تجتز الفحص"), std::string::npos) << error;
  EXPECT_NE(error.find("مجموع حركاتها 10"), std::string::npos) << error;
  const Json status = ok("get_backup_status");
  EXPECT_EQ(status["warning"].get<std::string>().rfind("فشلت آخر نسخة احتياطية: ", 0), 0u) << status.dump();
  EXPECT_TRUE(status["last_ok_at"].is_null());
  EXPECT_TRUE(copy_names().empty());
  EXPECT_TRUE(ok("list_backups", {{"actorRole", "admin"}})["copies"].empty());
  // The damaged copy stays beside the good ones for a look.
  int damaged = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder())) damaged += e.path().extension() == ".damaged";
  EXPECT_EQ(damaged, 1);

  // A failed copy is tried again an hour later, not the next day.
  EXPECT_FALSE(run_scheduled_backup(*app_));
  clock_.advance(61min);
  EXPECT_TRUE(run_scheduled_backup(*app_));
}

TEST_F(BackupsTest, ACopyDamagedOnDiskIsReportedAndRefusedForRestore) {
  const std::int64_t item = make_item("C1");
  for (int i = 0; i < 200; ++i) receive(item, 1);
  const std::string name = ok("take_backup_now", {{"actorRole", "admin"}})["name"];
  {
    // Pages after the first overwritten, as a failing disk would leave them.
    std::fstream f(folder() / name, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096 * 2);
    const std::string junk(4096 * 3, '\xA5');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  const Json seen = ok("inspect_backup", {{"name", name}, {"actorRole", "admin"}});
  EXPECT_FALSE(seen["sound"].get<bool>());
  ASSERT_FALSE(seen["problems"].empty());
  EXPECT_EQ(seen["problems"][0].get<std::string>().rfind("فحص سلامة الملف: ", 0), 0u) << seen.dump();
  const std::string before = every_table_now();
  const std::string refusal = fail("restore_backup", {{"name", name}, {"actorRole", "admin"}});
  EXPECT_EQ(refusal.rfind(kMsgBackupDamaged, 0), 0u) << refusal;
  EXPECT_EQ(every_table_now(), before);
  EXPECT_TRUE(copy_names("before-restore").empty());
}

TEST_F(BackupsTest, RestoringACopyTakenBeforeAReceiptGivesBackThatMomentAndKeepsTheCurrentFile) {
  const std::int64_t item = make_item("D1");
  receive(item, 5, "2027-01-01", "2026-03-01", "L-1");
  ASSERT_TRUE(issue(item, 2).ok);
  const std::string copy = ok("take_backup_now", {{"actorRole", "admin"}})["name"];
  const std::string at_copy = every_table_now();

  clock_.advance(2h);
  sign_in_again();
  receive(item, 40, "2027-06-01", "2026-03-10", "L-2");
  make_item("D2");
  const std::string after_receipt = every_table_now();
  ASSERT_NE(after_receipt, at_copy);

  const Json seen = ok("inspect_backup", {{"name", copy}, {"actorRole", "admin"}});
  EXPECT_TRUE(seen["sound"].get<bool>()) << seen.dump();
  EXPECT_EQ(seen["items"], 1);
  EXPECT_EQ(seen["lots"], 1);
  EXPECT_EQ(seen["movements"], 2);
  EXPECT_EQ(seen["last_movement"], "2026-03-09");

  const std::int64_t edits_before = scalar_int("SELECT edits FROM listing_edits WHERE name = 'movements'");
  const Json restored = ok("restore_backup", {{"name", copy}, {"actorRole", "admin"}});
  EXPECT_EQ(every_table_now(), at_copy);
  // The log's edit counter goes above the current file's: no count remembered from it applies to the copy.
  EXPECT_GT(scalar_int("SELECT edits FROM listing_edits WHERE name = 'movements'"), edits_before);
  // Every session ends, the caller's too.
  EXPECT_EQ(fail("list_items"), kSessionExpired);
  EXPECT_EQ(count_rows("sessions"), 0);
  // The file of a moment ago is kept as a copy of its own, whole.
  const std::string kept = restored["kept"];
  EXPECT_EQ(copy_names("before-restore"), std::vector<std::string>{kept});
  {
    Connection db((folder() / kept).string(), Connection::Mode::ReadOnly);
    EXPECT_EQ(every_table(db), after_receipt);
  }
  EXPECT_EQ(mode_of(folder() / kept), 0600u);
  // The trail says who restored what.
  EXPECT_EQ(scalar_int("SELECT count(*) FROM audit_log WHERE kind = 'restore_backup' AND after_json LIKE '%" + copy + "%'"),
            1);
  // The program goes on with the restored file: sign in again and receive.
  sign_in_again();
  EXPECT_EQ(count_rows("movements"), 2);
  receive(item, 1);
  EXPECT_EQ(count_rows("movements"), 3);
}

TEST_F(BackupsTest, ACurrentFileThatFailsItsChecksIsStillKeptBeforeARestore) {
  const std::int64_t item = make_item("F1");
  const std::int64_t lot = receive(item, 10);
  const std::string copy = ok("take_backup_now", {{"actorRole", "admin"}})["name"];
  exec_sql("UPDATE batches SET quantity = 3 WHERE id = " + std::to_string(lot));  // damaged since
  const std::string kept = ok("restore_backup", {{"name", copy}, {"actorRole", "admin"}})["kept"];
  EXPECT_EQ(copy_names("before-restore"), std::vector<std::string>{kept});
  Connection db((folder() / kept).string(), Connection::Mode::ReadOnly);
  EXPECT_EQ(db.prepare("SELECT quantity FROM batches").scalar<double>(), 3.0);
  sign_in_again();
  EXPECT_EQ(batch_qty(lot), 10.0);
}

TEST_F(BackupsTest, BackupCommandsAreForAdministratorsAndNamesComeFromTheList) {
  const std::string employee = add_employee("موظف");
  for (const char* name : {"list_backups", "take_backup_now", "restore_backup", "inspect_backup",
                           "update_backup_settings", "add_backup_file"}) {
    const Result r = call_as(employee, name, {{"name", "x"}, {"hour", 1}, {"keep", 2}, {"actorRole", "admin"}});
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.error, kAdminOnly) << name;
  }
  EXPECT_TRUE(call_as(employee, "get_backup_status").ok);
  for (const char* name : {"../data/vorkel.db", "vorkel.db", "/etc/passwd", "qalvex-2026-03-10-000000.db"}) {
    EXPECT_EQ(fail("restore_backup", {{"name", name}, {"actorRole", "admin"}}), kMsgBackupNotFound) << name;
  }
  EXPECT_EQ(fail("update_backup_settings", {{"hour", 24}, {"keep", 3}, {"folder", nullptr}, {"actorRole", "admin"}}),
            kMsgInvalidBackupHour);
  EXPECT_EQ(fail("update_backup_settings", {{"hour", 1}, {"keep", 0}, {"folder", nullptr}, {"actorRole", "admin"}}),
            kMsgInvalidBackupKeep);
  EXPECT_EQ(fail("update_backup_settings", {{"hour", 1}, {"keep", 3}, {"folder", "rel/dir"}, {"actorRole", "admin"}}),
            kMsgInvalidBackupFolder);
  // A folder of the administrator's choice (a second disk).
  const std::filesystem::path other = dir_.path() / "second-disk" / "qalvex";
  ok("update_backup_settings", {{"hour", 1}, {"keep", 3}, {"folder", other.string()}, {"actorRole", "admin"}});
  const std::string name = ok("take_backup_now", {{"actorRole", "admin"}})["name"];
  EXPECT_TRUE(std::filesystem::exists(other / name));
  EXPECT_EQ(ok("list_backups", {{"actorRole", "admin"}})["copies"][0]["name"], name);
}

TEST_F(BackupsTest, AFileFromElsewhereIsCheckedBeforeItJoinsTheList) {
  platform_.next_open_path = dir_.path() / "not-a-database.db";
  std::ofstream(*platform_.next_open_path) << "hello";
  EXPECT_EQ(fail("add_backup_file", {{"actorRole", "admin"}}), kMsgNotADatabase);
  platform_.next_open_path.reset();
  EXPECT_EQ(ok("add_backup_file", {{"actorRole", "admin"}}), false);

  const std::string name = ok("take_backup_now", {{"actorRole", "admin"}})["name"];
  const std::filesystem::path elsewhere = dir_.path() / "usb-stick.db";
  std::filesystem::copy_file(folder() / name, elsewhere);
  platform_.next_open_path = elsewhere;
  const std::string added = ok("add_backup_file", {{"actorRole", "admin"}})["name"];
  EXPECT_EQ(copy_names("uploaded"), std::vector<std::string>{added});
}

TEST_F(BackupsTest, ADatabaseThatCannotBeOpenedIsReplacedByTheNewestSoundCopyAndKept) {
  const std::int64_t item = make_item("E1");
  receive(item, 3);
  ok("take_backup_now", {{"actorRole", "admin"}});
  clock_.advance(1h);
  sign_in_again();
  receive(item, 4);
  const std::string newest = ok("take_backup_now", {{"actorRole", "admin"}})["name"];
  const std::string at_newest = every_table_now();
  {
    // A newer copy that is damaged is passed over.
    clock_.advance(1h);
    sign_in_again();
    const std::string damaged = ok("take_backup_now", {{"actorRole", "admin"}})["name"];
    std::fstream f(folder() / damaged, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096);
    const std::string junk(4096 * 4, '\x5A');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  app_.reset();
  const std::filesystem::path data = dir_.path() / "data";
  {
    std::ofstream f(data / "vorkel.db", std::ios::binary | std::ios::trunc);
    f << std::string(8192, '\x17');
  }
  EXPECT_THROW(open_data_folder(data), StartupError);

  const auto copy = latest_sound_copy(data);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->filename().string(), newest);
  const std::string kept = replace_damaged_database(data, *copy, clock_.now_utc());
  EXPECT_EQ(std::filesystem::file_size(data / kept), 8192u);
  app_ = std::make_unique<AppState>(open_data_folder(data), data, clock_, platform_);
  EXPECT_EQ(every_table_now(), at_newest);
  EXPECT_EQ(mode_of(data / "vorkel.db"), 0600u);
}

TEST(BackupNames, TwoCopiesOfOneSecondAreBothListed) {
  TempDir dir;
  const auto moment = std::chrono::sys_days(std::chrono::year{2026} / 3 / 10) + std::chrono::hours(2);
  const std::string daily = backup_copy_name(moment, BackupKind::Daily);
  const std::string before = backup_copy_name(moment, BackupKind::BeforeRestore);
  const std::string second = daily.substr(0, daily.size() - 3) + "-2.db";
  const std::string second_before = before.substr(0, before.size() - 3) + "-2.db";
  for (const std::string& n : {daily, second, before, second_before, std::string("qalvex-notes.db"),
                               std::string("vorkel.db")}) {
    std::ofstream(dir.path() / n) << "x";
  }
  std::vector<std::string> kinds;
  for (const BackupCopy& c : list_backup_copies(dir.path())) kinds.push_back(c.name + " " + c.kind);
  std::sort(kinds.begin(), kinds.end());
  std::vector<std::string> want = {daily + " daily", second + " daily", before + " before-restore",
                                   second_before + " before-restore"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(kinds, want);
}

}  // namespace
}  // namespace qalvex::testing
