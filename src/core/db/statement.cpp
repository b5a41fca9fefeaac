#include "db/statement.h"

#include <sqlite3.h>

#include "db/connection.h"
#include "error.h"

namespace qalvex {

void Statement::throw_no_rows() { throw CommandError(kNoRows); }

Statement::Statement(Connection& conn, sqlite3_stmt* stmt, std::string sql, bool cached)
    : conn_(&conn), stmt_(stmt), sql_(std::move(sql)), cached_(cached) {}

Statement::Statement(Statement&& other) noexcept
    : conn_(other.conn_), stmt_(other.stmt_), sql_(std::move(other.sql_)), cached_(other.cached_) {
  other.stmt_ = nullptr;
}

Statement::~Statement() {
  if (!stmt_) return;
  if (cached_) {
    conn_->release(stmt_, sql_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

Statement& Statement::bind(int index, std::int64_t value) {
  conn_->check(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}
Statement& Statement::bind(int index, double value) {
  conn_->check(sqlite3_bind_double(stmt_, index, value));
  return *this;
}
Statement& Statement::bind(int index, std::string_view value) {
  conn_->check(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}
Statement& Statement::bind_null(int index) {
  conn_->check(sqlite3_bind_null(stmt_, index));
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  sqlite3_reset(stmt_);
  conn_->check(rc);
  return false;
}

int Statement::exec() {
  while (step()) {
  }
  return sqlite3_changes(conn_->handle());
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
std::int64_t Statement::get_int(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::get_double(int col) const { return sqlite3_column_double(stmt_, col); }
std::string_view Statement::get_text_view(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (!p) return {};
  return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}
std::string Statement::get_text(int col) const { return std::string(get_text_view(col)); }
std::optional<std::int64_t> Statement::get_opt_int(int col) const {
  if (is_null(col)) return std::nullopt;
  return get_int(col);
}
std::optional<double> Statement::get_opt_double(int col) const {
  if (is_null(col)) return std::nullopt;
  return get_double(col);
}
std::optional<std::string> Statement::get_opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return get_text(col);
}
int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string_view Statement::column_name(int col) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return name ? std::string_view(name) : std::string_view();
}

Statement::Stored Statement::stored_type(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER: return Stored::Integer;
    case SQLITE_FLOAT: return Stored::Real;
    case SQLITE_TEXT: return Stored::Text;
    case SQLITE_BLOB: return Stored::Blob;
    default: return Stored::Null;
  }
}

}  // namespace qalvex
