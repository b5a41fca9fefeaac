/*
 * Turns rows of the categories and suppliers tables into records and records into JSON, with the
 * read functions joining both steps for a single id.
 */
#include "catalog/category_supplier.h"

#include "db/connection.h"
#include "db/statement.h"
#include "json_writer.h"

namespace qalvex {

// Columns are taken by position, so this order must follow kCategoryColumns: 0 is id, 1 name, 2
// created_at.
Category read_category_row(const Statement& st) {
  return {st.get_int(0), st.get_text(1), st.get_text(2)};
}

void write_category(JsonWriter& w, const Category& c) {
  w.object("id", c.id, "name", c.name, "created_at", c.created_at);
}

std::string read_category(Connection& db, std::int64_t id) {
  static const std::string kSql = std::string("SELECT ") + kCategoryColumns + " FROM categories WHERE id = ?1";
  return record_text(db.prepare(kSql).bind(1, id), read_category_row, write_category);
}

// Phone and notes may be NULL, hence the optional getters at 2 and 3; created_at is column 4.
Supplier read_supplier_row(const Statement& st) {
  return {st.get_int(0), st.get_text(1), st.get_opt_text(2), st.get_opt_text(3), st.get_text(4)};
}

void write_supplier(JsonWriter& w, const Supplier& s) {
  w.object("id", s.id, "name", s.name, "phone", s.phone, "notes", s.notes, "created_at", s.created_at);
}

std::string read_supplier(Connection& db, std::int64_t id) {
  static const std::string kSql = std::string("SELECT ") + kSupplierColumns + " FROM suppliers WHERE id = ?1";
  return record_text(db.prepare(kSql).bind(1, id), read_supplier_row, write_supplier);
}

}  // namespace qalvex
