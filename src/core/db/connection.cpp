#include "db/connection.h"

#include <sqlite3.h>

#include "db/statement.h"
#include "error.h"

namespace qalvex {

namespace {
std::string error_text(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : nullptr;
  // sqlite3_errmsg falls back to the code's description when there is no message.
  if (msg && *msg) return msg;
  return sqlite3_errstr(rc);
}
}  // namespace

Connection::Connection(const std::string& path, Mode mode) {
  const int access = mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  const int flags = access | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = error_text(db_, rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError(msg, rc);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, 5000);
}

Connection::~Connection() {
  for (auto& c : lru_) sqlite3_finalize(c.stmt);
  sqlite3_close_v2(db_);
}

std::string Connection::file_name() const {
  const char* name = sqlite3_db_filename(db_, "main");
  return name ? name : "";
}

std::int64_t Connection::data_version() {
  auto st = prepare("PRAGMA data_version");
  return st.scalar<std::int64_t>();
}

std::optional<std::int64_t> Connection::remembered_count(const std::string& key) {
  if (sqlite3_db_readonly(db_, "main") != 1) return std::nullopt;
  auto it = counts_.find(key);
  if (it == counts_.end() || it->second.version != data_version()) return std::nullopt;
  return it->second.count;
}

void Connection::remember_count(const std::string& key, std::int64_t count) {
  if (sqlite3_db_readonly(db_, "main") != 1) return;
  if (counts_.size() >= kCountsKept && !counts_.count(key)) counts_.clear();
  counts_[key] = {data_version(), count};
}

bool Connection::read_only() const { return sqlite3_db_readonly(db_, "main") == 1; }

std::optional<Connection::CountMark> Connection::count_mark(const std::string& key) const {
  if (!read_only()) return std::nullopt;
  auto it = marks_.find(key);
  if (it == marks_.end()) return std::nullopt;
  return it->second;
}

void Connection::remember_count_mark(const std::string& key, const CountMark& mark) {
  if (!read_only()) return;
  if (marks_.size() >= kCountsKept && !marks_.count(key)) marks_.clear();
  marks_[key] = mark;
}

std::shared_ptr<const void> Connection::remembered_value(const std::string& key) {
  if (sqlite3_db_readonly(db_, "main") != 1) return nullptr;
  auto it = values_.find(key);
  if (it == values_.end() || it->second.version != data_version()) return nullptr;
  return it->second.value;
}

void Connection::remember_value(const std::string& key, std::shared_ptr<const void> value) {
  if (sqlite3_db_readonly(db_, "main") != 1) return;
  if (values_.size() >= kValuesKept && !values_.count(key)) values_.clear();
  values_[key] = {data_version(), std::move(value)};
}

void Connection::check(int rc) const {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  throw DbError(error_text(db_, rc), rc);
}

void Connection::exec(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw DbError(msg, rc);
  }
}

Statement Connection::prepare(std::string_view sql) {
  auto it = index_.find(sql);
  if (it != index_.end() && !it->second->in_use) {
    lru_.splice(lru_.begin(), lru_, it->second);
    lru_.front().in_use = true;
    return Statement(*this, lru_.front().stmt, lru_.front().sql, true);
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    check(rc);
  }
  if (it != index_.end()) {
    // The cached copy is busy (a nested use of the same text): use a private one.
    return Statement(*this, stmt, std::string(sql), false);
  }
  if (lru_.size() >= kCacheSize) {
    // Evict the least recently used entry that is not in use.
    for (auto victim = std::prev(lru_.end());; --victim) {
      if (!victim->in_use) {
        index_.erase(victim->sql);
        sqlite3_finalize(victim->stmt);
        lru_.erase(victim);
        break;
      }
      if (victim == lru_.begin()) break;
    }
  }
  lru_.push_front(Cached{std::string(sql), stmt, true});
  index_.emplace(lru_.front().sql, lru_.begin());
  return Statement(*this, stmt, lru_.front().sql, true);
}

void Connection::release(sqlite3_stmt* stmt, const std::string& sql) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  auto it = index_.find(sql);
  if (it != index_.end() && it->second->stmt == stmt) {
    it->second->in_use = false;
  } else {
    sqlite3_finalize(stmt);
  }
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Connection::changes() const { return sqlite3_changes(db_); }

std::string user_failure_text(const DbError& e) {
  switch (e.code() & 0xFF) {
    case SQLITE_CORRUPT:
      return std::string("ملف قاعدة البيانات تالف؛ لا تسجّل شيئًا آخر، وأوقف البرنامج وضع آخر نسخة احتياطية مكان "
                         "الملف vorkel.db (") + e.what() + ")";
    case SQLITE_NOTADB:
      return std::string("الملف vorkel.db ليس قاعدة بيانات لهذا البرنامج أو أنه تالف؛ أوقف البرنامج وضع آخر نسخة "
                         "احتياطية مكانه (") + e.what() + ")";
    default:
      return e.what();
  }
}

}  // namespace qalvex
