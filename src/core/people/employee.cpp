/*
 * Turns rows of the employees table into Employee values and those into JSON text. Columns are
 * read by position, so every SELECT feeding read_employee_row must list kEmployeeColumns in that
 * order; the password hash and salt are not among them.
 */
#include "people/employee.h"

#include "db/connection.h"
#include "db/statement.h"
#include "json_writer.h"

namespace qalvex {

Employee read_employee_row(const Statement& st) {
  return {st.get_int(0), st.get_text(1), st.get_text(2), st.get_text(3)};
}

void write_employee(JsonWriter& w, const Employee& e) {
  w.object("id", e.id, "name", e.name, "role", e.role, "created_at", e.created_at);
}

std::string employee_text(const Employee& e) { return json_text(e, write_employee); }

std::string read_employee(Connection& db, std::int64_t id) {
  static const std::string kSql = std::string("SELECT ") + kEmployeeColumns + " FROM employees WHERE id = ?1";
  return record_text(db.prepare(kSql).bind(1, id), read_employee_row, write_employee);
}

}  // namespace qalvex
