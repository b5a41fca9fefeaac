#include "catalog/category_supplier.h"

#include "db/connection.h"
#include "db/statement.h"
#include "json_writer.h"

namespace qalvex {

Category read_category_row(const Statement& st) {
  return {st.get_int(0), st.get_text(1), st.get_text(2)};
}

void write_category(JsonWriter& w, const Category& c) {
  w.begin_object();
  w.integer_field("id", c.id);
  w.text_field("name", c.name);
  w.text_field("created_at", c.created_at);
  w.end_object();
}

std::string read_category(Connection& db, std::int64_t id) {
  static const std::string kSql = std::string("SELECT ") + kCategoryColumns + " FROM categories WHERE id = ?1";
  return record_text(db.prepare(kSql).bind(1, id), read_category_row, write_category);
}

Supplier read_supplier_row(const Statement& st) {
  return {st.get_int(0), st.get_text(1), st.get_opt_text(2), st.get_opt_text(3), st.get_text(4)};
}

void write_supplier(JsonWriter& w, const Supplier& s) {
  w.begin_object();
  w.integer_field("id", s.id);
  w.text_field("name", s.name);
  w.opt_text_field("phone", s.phone);
  w.opt_text_field("notes", s.notes);
  w.text_field("created_at", s.created_at);
  w.end_object();
}

std::string read_supplier(Connection& db, std::int64_t id) {
  static const std::string kSql = std::string("SELECT ") + kSupplierColumns + " FROM suppliers WHERE id = ?1";
  return record_text(db.prepare(kSql).bind(1, id), read_supplier_row, write_supplier);
}

}  // namespace qalvex
