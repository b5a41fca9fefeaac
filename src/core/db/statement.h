#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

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

  // Binds values to ?1, ?2, ... in order, in one call.
  template <typename... T>
  Statement& bind_all(const T&... values) {
    int index = 1;
    (bind(index++, values), ...);
    return *this;
  }

  // Advances to the first row and reads it with `read(statement)`; throws
  // CommandError("Query returned no rows") when there is none.
  template <typename Read>
  auto one(Read&& read) -> decltype(read(*this)) {
    if (!step()) throw_no_rows();
    return read(*this);
  }

  // The first column of the first row: std::int64_t, double or std::string.
  template <typename T>
  T scalar() {
    if (!step()) throw_no_rows();
    if constexpr (std::is_same_v<T, std::int64_t>) {
      return get_int(0);
    } else if constexpr (std::is_same_v<T, double>) {
      return get_double(0);
    } else {
      static_assert(std::is_same_v<T, std::string>, "scalar<T>: std::int64_t, double or std::string");
      return get_text(0);
    }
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
  // The column's name in the result, as the SELECT list gives it.
  std::string_view column_name(int col) const;
  // The storage class of the column's value in the current row.
  enum class Stored { Integer, Real, Text, Blob, Null };
  Stored stored_type(int col) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  [[noreturn]] static void throw_no_rows();
  Connection* conn_;
  sqlite3_stmt* stmt_;
  std::string sql_;
  bool cached_;
};

}  // namespace qalvex
