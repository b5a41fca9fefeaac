#include "people/employee.h"

#include "db/connection.h"
#include "db/statement.h"
#include "json_writer.h"

namespace qalvex {

Employee read_employee_row(const Statement& st) {
  return {st.get_int(0), st.get_text(1), st.get_text(2), st.get_text(3)};
}

void write_employee(JsonWriter& w, const Employee& e) {
  w.begin_object();
  w.integer_field("id", e.id);
  w.text_field("name", e.name);
  w.text_field("role", e.role);
  w.text_field("created_at", e.created_at);
  w.end_object();
}

std::string employee_text(const Employee& e) { return json_text(e, write_employee); }

std::string read_employee(Connection& db, std::int64_t id) {
  static const std::string kSql = std::string("SELECT ") + kEmployeeColumns + " FROM employees WHERE id = ?1";
  return record_text(db.prepare(kSql).bind(1, id), read_employee_row, write_employee);
}

}  // namespace qalvex
