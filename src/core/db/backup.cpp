#include "db/backup.h"

#include <sqlite3.h>
#include <unistd.h>

#include <system_error>

#include "db/connection.h"
#include "error.h"

namespace qalvex {

void backup_database_to(Connection& db, const std::filesystem::path& target) {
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
    std::filesystem::remove(tmp, ec);
    throw CommandError(std::system_error(errno, std::generic_category()).code().message() + " (os error " +
                       std::to_string(errno) + ")");
  }
}

}  // namespace qalvex
