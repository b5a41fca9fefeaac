#include "db/backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "db/connection.h"
#include "error.h"

namespace qalvex {

namespace {

constexpr const char* kMsgTargetIsLiveDatabase =
    "لا يمكن حفظ النسخة الاحتياطية فوق ملفات قاعدة البيانات المستخدمة حاليًا؛ اختر مكانًا آخر";

std::string os_error(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// True when target names the open database file or one of the files SQLite
// keeps beside it, directly, through a symbolic link or as another hard link.
bool is_live_database_file(Connection& db, const std::filesystem::path& target) {
  const char* live_name = sqlite3_db_filename(db.handle(), "main");
  if (!live_name || !*live_name) return false;  // in memory or temporary
  std::error_code ec;
  const std::filesystem::path target_path = std::filesystem::weakly_canonical(target, ec);
  if (ec) return false;
  const std::filesystem::path live(live_name);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::path companion = live;
    companion += suffix;
    std::error_code companion_ec;
    if (std::filesystem::weakly_canonical(companion, companion_ec) == target_path && !companion_ec) return true;
    if (std::filesystem::equivalent(companion, target, companion_ec) && !companion_ec) return true;
  }
  return false;
}

// Copies every page of `from` into `to` a step at a time; SQLITE_OK or the failing code, with
// the text in `error`.
int copy_pages(sqlite3* to, sqlite3* from, std::string& error) {
  sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
  if (!b) {
    error = sqlite3_errmsg(to);
    return sqlite3_errcode(to);
  }
  int rc = SQLITE_OK;
  do {
    rc = sqlite3_backup_step(b, kBackupStepPages);
    // A lock held elsewhere for a moment: the busy timeout does not apply inside a step.
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(5);
  } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
  const int finish = sqlite3_backup_finish(b);
  if (rc == SQLITE_DONE) rc = finish;
  if (rc != SQLITE_OK) error = sqlite3_errmsg(to);
  return rc;
}

// Runs one statement on a raw handle; SQLITE_OK or the code, with the text in `error`.
int run(sqlite3* db, const char* sql, std::string& error) {
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) error = err ? err : sqlite3_errstr(rc);
  sqlite3_free(err);
  return rc;
}

}  // namespace

void backup_database_to(Connection& db, const std::filesystem::path& target) {
  // Renaming the copy over one of these would replace the database under the open connection.
  if (is_live_database_file(db, target)) throw CommandError(kMsgTargetIsLiveDatabase);
  std::filesystem::path tmp = target;
  tmp += ".part-" + std::to_string(::getpid());
  std::error_code ec;
  std::filesystem::remove(tmp, ec);
  // Made owner-only before SQLite opens it: the copy holds every record and password hash.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw CommandError(os_error(std::error_code(errno, std::generic_category())));
  ::close(fd);

  sqlite3* dest = nullptr;
  int rc = sqlite3_open_v2(tmp.c_str(), &dest, SQLITE_OPEN_READWRITE, nullptr);
  std::string error;
  if (rc == SQLITE_OK) {
    // One read transaction across every step: a snapshot of one moment, which
    // the steps of the copy never restart for others' commits.
    const bool own_transaction = sqlite3_get_autocommit(db.handle()) != 0;
    if (own_transaction) rc = run(db.handle(), "BEGIN; SELECT count(*) FROM sqlite_master;", error);
    if (rc == SQLITE_OK) rc = copy_pages(dest, db.handle(), error);
    if (own_transaction) {
      std::string ignored;
      run(db.handle(), "COMMIT;", ignored);
    }
    // The copy is a standalone file: keep it out of WAL mode so nothing lives beside it.
    if (rc == SQLITE_OK) rc = run(dest, "PRAGMA journal_mode = DELETE;", error);
  } else {
    error = dest ? sqlite3_errmsg(dest) : sqlite3_errstr(rc);
  }
  sqlite3_close_v2(dest);
  if (rc != SQLITE_OK) {
    std::filesystem::remove(tmp, ec);
    throw CommandError(error.empty() ? std::string(sqlite3_errstr(rc)) : error);
  }
  std::filesystem::rename(tmp, target, ec);
  if (ec) {
    const std::string reason = os_error(ec);
    std::filesystem::remove(tmp, ec);
    throw CommandError(reason);
  }
}

void restore_database_from(Connection& db, const std::filesystem::path& source) {
  sqlite3* from = nullptr;
  int rc = sqlite3_open_v2(source.c_str(), &from, SQLITE_OPEN_READONLY, nullptr);
  std::string error;
  if (rc == SQLITE_OK) {
    rc = run(from, "BEGIN; SELECT count(*) FROM sqlite_master;", error);
    if (rc == SQLITE_OK) rc = copy_pages(db.handle(), from, error);
    std::string ignored;
    run(from, "COMMIT;", ignored);
  } else {
    error = from ? sqlite3_errmsg(from) : sqlite3_errstr(rc);
  }
  sqlite3_close_v2(from);
  if (rc != SQLITE_OK) throw CommandError(error.empty() ? std::string(sqlite3_errstr(rc)) : error);
}

}  // namespace qalvex
