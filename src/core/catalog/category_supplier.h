#pragma once
// The Category and Supplier records: the catalogue's two small master lists.
#include <cstdint>
#include <optional>
#include <string>

namespace qalvex {

class Connection;
class JsonWriter;
class Statement;

// The three category columns in record order.
inline constexpr const char* kCategoryColumns = "id, name, created_at";

struct Category {
  std::int64_t id = 0;
  std::string name;
  std::string created_at;
};

Category read_category_row(const Statement& st);
void write_category(JsonWriter& w, const Category& c);
// Category `id` as the text of one record; "Query returned no rows" when missing.
std::string read_category(Connection& db, std::int64_t id);

// The five supplier columns in record order.
inline constexpr const char* kSupplierColumns = "id, name, phone, notes, created_at";

struct Supplier {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> phone;
  std::optional<std::string> notes;
  std::string created_at;
};

Supplier read_supplier_row(const Statement& st);
void write_supplier(JsonWriter& w, const Supplier& s);
// Supplier `id` as the text of one record; "Query returned no rows" when missing.
std::string read_supplier(Connection& db, std::int64_t id);

}  // namespace qalvex
