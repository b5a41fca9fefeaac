#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3_stmt;

namespace qalvex {

class Connection;

// A prepared statement. Parameters are numbered from 1; columns from 0.
// Obtained from Connection::prepare; returned to the cache on destruction.
class Statement {
 public:
  Statement(Connection& conn, sqlite3_stmt* stmt, std::string sql, bool cached);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind_null(int index);
  template <typename T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind_null(index);
  }

  // Advances to the next row; false when done.
  bool step();
  // Runs to completion and returns the number of changed rows.
  int exec();

  bool is_null(int col) const;
  std::int64_t get_int(int col) const;
  double get_double(int col) const;
  std::string get_text(int col) const;
  std::string_view get_text_view(int col) const;  // valid until the next step
  std::optional<std::int64_t> get_opt_int(int col) const;
  std::optional<double> get_opt_double(int col) const;
  std::optional<std::string> get_opt_text(int col) const;
  int column_count() const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  Connection* conn_;
  sqlite3_stmt* stmt_;
  std::string sql_;
  bool cached_;
};

}  // namespace qalvex
