#include "db/backup.h"

#include <sqlite3.h>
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

}  // namespace

void backup_database_to(Connection& db, const std::filesystem::path& target) {
  // Renaming the copy over one of these would replace the database under the open connection.
  if (is_live_database_file(db, target)) throw CommandError(kMsgTargetIsLiveDatabase);
  std::filesystem::path tmp = target;
  tmp += ".part-" + std::to_string(::getpid());
  std::error_code ec;
  std::filesystem::remove(tmp, ec);

  sqlite3* dest = nullptr;
  int rc = sqlite3_open_v2(tmp.c_str(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  std::string error;
  if (rc == SQLITE_OK) {
    sqlite3_backup* b = sqlite3_backup_init(dest, "main", db.handle(), "main");
    if (!b) {
      rc = sqlite3_errcode(dest);
      error = sqlite3_errmsg(dest);
    } else {
      rc = sqlite3_backup_step(b, -1);
      int finish = sqlite3_backup_finish(b);
      if (rc == SQLITE_DONE) rc = finish;
      if (rc != SQLITE_OK) error = sqlite3_errmsg(dest);
    }
    // The copy is a standalone file: keep it out of WAL mode so nothing lives beside it.
    if (rc == SQLITE_OK) {
      char* err = nullptr;
      rc = sqlite3_exec(dest, "PRAGMA journal_mode = DELETE;", nullptr, nullptr, &err);
      if (rc != SQLITE_OK) error = err ? err : sqlite3_errstr(rc);
      sqlite3_free(err);
    }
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

}  // namespace qalvex
