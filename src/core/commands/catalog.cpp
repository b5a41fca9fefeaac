// Categories and suppliers: the two small master lists of the catalogue.
#include <string>

#include "app_state.h"
#include "bridge/registry.h"
#include "commands/commands.h"
#include "db/statement.h"
#include "error.h"
#include "records.h"
#include "text.h"

namespace qalvex {

namespace {

const RecordDecl kCategoryInput{"CategoryInput", {{"name", Kind::Text}}};
const RecordDecl kSupplierInput{
    "SupplierInput", {{"name", Kind::Text}, {"phone", Kind::Text, true}, {"notes", Kind::Text, true}}};

constexpr const char* kMsgCategoryName = "الرجاء إدخال اسم التصنيف";
constexpr const char* kMsgCategoryTaken = "هذا التصنيف موجود بالفعل";
constexpr const char* kMsgSupplierName = "الرجاء إدخال اسم المورد";

// ---- categories ----------------------------------------------------------

constexpr const char* kListCategories = "SELECT id, name, created_at FROM categories ORDER BY name ASC";
constexpr const char* kSelectCategory = "SELECT id, name, created_at FROM categories WHERE id = ?1";
constexpr const char* kInsertCategory = "INSERT INTO categories (name) VALUES (?1)";
constexpr const char* kUpdateCategory = "UPDATE categories SET name = ?1 WHERE id = ?2";
constexpr const char* kDeleteCategory = "DELETE FROM categories WHERE id = ?1";

Json category_json(const Statement& st) {
  Json c;
  c["id"] = st.get_int(0);
  c["name"] = st.get_text(1);
  c["created_at"] = st.get_text(2);
  return c;
}

Json read_category(Connection& db, std::int64_t id) {
  auto st = db.prepare(kSelectCategory);
  st.bind(1, id);
  if (!st.step()) throw CommandError(kNoRows);
  return category_json(st);
}

CommandResult list_categories(Call& call) {
  auto db = call.app.lock();
  Json out = Json::array();
  auto st = db->prepare(kListCategories);
  while (st.step()) out.push_back(category_json(st));
  return out;
}

CommandResult create_category(Call& call) {
  const std::string name = trim(call.args.record("input").text("name"));
  if (name.empty()) throw CommandError(kMsgCategoryName);
  auto db = call.app.lock();
  try {
    db->prepare(kInsertCategory).bind(1, name).exec();
  } catch (const DbError& e) {
    if (std::string(e.what()).find("UNIQUE") != std::string::npos) throw CommandError(kMsgCategoryTaken);
    throw;
  }
  return read_category(*db, db->last_insert_rowid());
}

CommandResult update_category(Call& call) {
  call.require_admin();
  const std::int64_t id = call.args.integer("id");
  const std::string name = trim(call.args.record("input").text("name"));
  if (name.empty()) throw CommandError(kMsgCategoryName);
  // No translation here: a clash answers SQLite's own text.
  auto db = call.app.lock();
  db->prepare(kUpdateCategory).bind(1, name).bind(2, id).exec();
  return read_category(*db, id);
}

CommandResult delete_category(Call& call) {
  call.require_admin();
  auto db = call.app.lock();
  db->prepare(kDeleteCategory).bind(1, call.args.integer("id")).exec();
  return Json();
}

// ---- suppliers -----------------------------------------------------------

constexpr const char* kListSuppliers =
    "SELECT id, name, phone, notes, created_at FROM suppliers WHERE name LIKE ?1 ORDER BY name ASC, id ASC";
constexpr const char* kSelectSupplier = "SELECT id, name, phone, notes, created_at FROM suppliers WHERE id = ?1";
constexpr const char* kInsertSupplier = "INSERT INTO suppliers (name, phone, notes) VALUES (?1, ?2, ?3)";
constexpr const char* kUpdateSupplier = "UPDATE suppliers SET name = ?1, phone = ?2, notes = ?3 WHERE id = ?4";
constexpr const char* kDeleteSupplier = "DELETE FROM suppliers WHERE id = ?1";

Json supplier_json(const Statement& st) {
  Json s;
  s["id"] = st.get_int(0);
  s["name"] = st.get_text(1);
  s["phone"] = nullable(st.get_opt_text(2));
  s["notes"] = nullable(st.get_opt_text(3));
  s["created_at"] = st.get_text(4);
  return s;
}

Json read_supplier(Connection& db, std::int64_t id) {
  auto st = db.prepare(kSelectSupplier);
  st.bind(1, id);
  if (!st.step()) throw CommandError(kNoRows);
  return supplier_json(st);
}

CommandResult list_suppliers(Call& call) {
  // The user's text is a bound LIKE pattern: "%" and "_" in it stay wildcards.
  const std::string pattern = "%" + call.args.opt_text("search").value_or("") + "%";
  auto db = call.app.lock();
  Json out = Json::array();
  auto st = db->prepare(kListSuppliers);
  st.bind(1, pattern);
  while (st.step()) out.push_back(supplier_json(st));
  return out;
}

CommandResult create_supplier(Call& call) {
  const Record& input = call.args.record("input");
  const std::string name = trim(input.text("name"));
  if (name.empty()) throw CommandError(kMsgSupplierName);
  auto db = call.app.lock();
  db->prepare(kInsertSupplier).bind(1, name).bind(2, input.opt_text("phone")).bind(3, input.opt_text("notes")).exec();
  return read_supplier(*db, db->last_insert_rowid());
}

CommandResult update_supplier(Call& call) {
  call.require_admin();
  const std::int64_t id = call.args.integer("id");
  const Record& input = call.args.record("input");
  const std::string name = trim(input.text("name"));
  if (name.empty()) throw CommandError(kMsgSupplierName);
  auto db = call.app.lock();
  db->prepare(kUpdateSupplier)
      .bind(1, name)
      .bind(2, input.opt_text("phone"))
      .bind(3, input.opt_text("notes"))
      .bind(4, id)
      .exec();
  return read_supplier(*db, id);
}

CommandResult delete_supplier(Call& call) {
  call.require_admin();
  auto db = call.app.lock();
  db->prepare(kDeleteSupplier).bind(1, call.args.integer("id")).exec();
  return Json();
}

}  // namespace

void register_catalog(Registry& r) {
  r.add({"list_categories", {}, Access::Session, true, list_categories, true});
  r.add({"create_category", {arg_record("input", kCategoryInput)}, Access::Session, true, create_category});
  r.add({"update_category", {arg_int("id"), arg_record("input", kCategoryInput), arg_actor_role()}, Access::Session,
         true, update_category});
  r.add({"delete_category", {arg_int("id"), arg_actor_role()}, Access::Session, true, delete_category});
  r.add({"list_suppliers", {arg_opt_text("search")}, Access::Session, true, list_suppliers, true});
  r.add({"create_supplier", {arg_record("input", kSupplierInput)}, Access::Session, true, create_supplier});
  r.add({"update_supplier", {arg_int("id"), arg_record("input", kSupplierInput), arg_actor_role()}, Access::Session,
         true, update_supplier});
  r.add({"delete_supplier", {arg_int("id"), arg_actor_role()}, Access::Session, true, delete_supplier});
}

}  // namespace qalvex
