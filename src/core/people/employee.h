#pragma once
// The Employee record: an account as the interface sees it (never its password
// hash or salt).
#include <cstdint>
#include <string>

namespace qalvex {

class Connection;
class JsonWriter;
class Statement;

// The four employee columns in record order.
inline constexpr const char* kEmployeeColumns = "id, name, role, created_at";

struct Employee {
  std::int64_t id = 0;
  std::string name;
  std::string role;
  std::string created_at;
};

Employee read_employee_row(const Statement& st);
void write_employee(JsonWriter& w, const Employee& e);
std::string employee_text(const Employee& e);
// Employee `id` as the text of one record; "Query returned no rows" when missing.
std::string read_employee(Connection& db, std::int64_t id);

}  // namespace qalvex
