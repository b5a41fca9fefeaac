#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace qalvex {

class DbError;

class Statement;

// One SQLite connection, opened read-write/create (or read-only) with URIs, no
// per-connection mutex, extended result codes, 5000 ms busy timeout. Not copyable.
class Connection {
 public:
  enum class Mode { ReadWrite, ReadOnly };
  explicit Connection(const std::string& path, Mode mode = Mode::ReadWrite);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs a batch of statements without results.
  void exec(std::string_view sql);
  // A prepared statement from the 16-entry LRU cache keyed by SQL text; it is
  // reset and its bindings cleared when the returned handle goes away.
  Statement prepare(std::string_view sql);
  std::int64_t last_insert_rowid() const;
  int changes() const;
  sqlite3* handle() const { return db_; }
  // The main database's file; empty for an in-memory or temporary database.
  std::string file_name() const;

  // A count made on this read-only connection before under `key` (its statement
  // and bound values), when nothing has been committed to the file since, by
  // any connection of any process. Always nullopt on a connection that writes,
  // whose own commits would not show.
  std::optional<std::int64_t> remembered_count(const std::string& key);
  void remember_count(const std::string& key, std::int64_t count);
  // A count made on this read-only connection under `key` with the table's
  // mark at the time (its rows' edit counter and its last id), kept across
  // commits so that a later count need only add the rows appended since.
  struct CountMark {
    std::int64_t edits = 0;
    std::int64_t last_id = 0;
    std::int64_t count = 0;
  };
  std::optional<CountMark> count_mark(const std::string& key) const;
  void remember_count_mark(const std::string& key, const CountMark& mark);
  // True on a read-only connection (where counts are remembered).
  bool read_only() const;
  // The same for any value worked out from the file (figures read whole, say):
  // what was remembered under `key` while nothing has been committed since, or null.
  std::shared_ptr<const void> remembered_value(const std::string& key);
  void remember_value(const std::string& key, std::shared_ptr<const void> value);

  // Throws DbError with SQLite's text when rc is not a success code.
  void check(int rc) const;

  static constexpr std::size_t kCacheSize = 16;

 private:
  friend class Statement;
  void release(sqlite3_stmt* stmt, const std::string& sql);

  // The file's change counter as this connection sees it (PRAGMA data_version).
  std::int64_t data_version();

  sqlite3* db_ = nullptr;
  struct Remembered {
    std::int64_t version;
    std::int64_t count;
  };
  static constexpr std::size_t kCountsKept = 32;
  std::unordered_map<std::string, Remembered> counts_;
  std::unordered_map<std::string, CountMark> marks_;
  struct RememberedValue {
    std::int64_t version;
    std::shared_ptr<const void> value;
  };
  static constexpr std::size_t kValuesKept = 4;
  std::unordered_map<std::string, RememberedValue> values_;
  struct Cached {
    std::string sql;
    sqlite3_stmt* stmt;
    bool in_use;
  };
  std::list<Cached> lru_;  // front = most recently used
  std::unordered_map<std::string_view, std::list<Cached>::iterator> index_;
};

// A failure's text as the user reads it: for a damaged file or one that is no
// database, one Arabic line with what to do, SQLite's text after it; otherwise SQLite's text.
std::string user_failure_text(const DbError& e);

}  // namespace qalvex
