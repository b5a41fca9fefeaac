// Categories and suppliers: the two small master lists of the catalogue.
#include <string>

#include "app_state.h"
#include "people/audit.h"
#include "bridge/registry.h"
#include "commands.h"
#include "db/statement.h"
#include "error.h"
#include "quantity.h"
#include "catalog/category_supplier.h"
#include "catalog/item.h"
#include "json_writer.h"
#include "stock/movement.h"
#include "text.h"

namespace qalvex {

namespace {

struct CategoryInput {
  std::string name;
};
const RecordDecl kCategoryInput{"CategoryInput", {field("name", &CategoryInput::name)}};

// The form for a supplier. The update statement sets name, phone and notes together, so an edit
// must carry the phone and notes that should stay, not just the changed field.
struct SupplierInput {
  std::string name;
  std::optional<std::string> phone;
  std::optional<std::string> notes;
};
const RecordDecl kSupplierInput{"SupplierInput",
                                {field("name", &SupplierInput::name), field("phone", &SupplierInput::phone),
                                 field("notes", &SupplierInput::notes)}};

struct SupplierSearch {
  std::optional<std::string> search;
};

constexpr const char* kMsgCategoryName = "الرجاء إدخال اسم التصنيف";
constexpr const char* kMsgCategoryTaken = "هذا التصنيف موجود بالفعل";
constexpr const char* kMsgSupplierName = "الرجاء إدخال اسم المورد";

// ---- categories ----------------------------------------------------------

const std::string kListCategories = std::string("SELECT ") + kCategoryColumns + " FROM categories ORDER BY name ASC";
constexpr const char* kInsertCategory = "INSERT INTO categories (name) VALUES (?1)";
constexpr const char* kUpdateCategory = "UPDATE categories SET name = ?1 WHERE id = ?2";
constexpr const char* kDeleteCategory = "DELETE FROM categories WHERE id = ?1";

CommandResult list_categories(Call& call) {
  return RawJson{record_array_text(call.db().prepare(kListCategories), read_category_row, write_category)};
}

// Refuses a blank name before touching the database, inserts the row, then reads it back so the
// answer carries the id and created_at that the form does not hold.
CommandResult create_category(Call& call, const Create<CategoryInput>& in) {
  const std::string name = clean_name(in.input.name);
  if (name.empty()) throw CommandError(kMsgCategoryName);
  Connection& db = call.db();
  try {
    db.prepare(kInsertCategory).bind(1, name).exec();
  } catch (const DbError& e) {
    // SQLite words a broken unique rule as "UNIQUE constraint failed: ...", so the message text is
    // what separates a taken name from other database errors. The others go on unchanged through
    // the rethrow.
    if (std::string(e.what()).find("UNIQUE") != std::string::npos) throw CommandError(kMsgCategoryTaken);
    throw;
  }
  // SQLite keeps the last row id per connection, so this must use the same db as the insert and
  // run before another insert on it.
  return RawJson{read_category(db, db.last_insert_rowid())};
}

// The name passes the same blank check as in create_category. An id with no row changes nothing
// and raises no error in the UPDATE; it is read_category afterwards that fails for it.
CommandResult update_category(Call& call, const Edit<CategoryInput>& in) {
  const std::string name = clean_name(in.input.name);
  if (name.empty()) throw CommandError(kMsgCategoryName);
  // No translation here: a clash answers SQLite's own text.
  call.db().prepare(kUpdateCategory).bind(1, name).bind(2, in.id).exec();
  return RawJson{read_category(call.db(), in.id)};
}

// A DELETE that matches no row is not an error in SQLite, so this step does not tell a missing id
// from a deleted one.
CommandResult delete_category(Call& call, const ById& in) {
  call.db().prepare(kDeleteCategory).bind(1, in.id).exec();
  return Json();
}

// ---- suppliers -----------------------------------------------------------

const std::string kListSuppliers =
    std::string("SELECT ") + kSupplierColumns + " FROM suppliers WHERE name LIKE ?1 ORDER BY name ASC, id ASC";
constexpr const char* kInsertSupplier = "INSERT INTO suppliers (name, phone, notes) VALUES (?1, ?2, ?3)";
constexpr const char* kUpdateSupplier = "UPDATE suppliers SET name = ?1, phone = ?2, notes = ?3 WHERE id = ?4";
constexpr const char* kDeleteSupplier = "DELETE FROM suppliers WHERE id = ?1";

CommandResult list_suppliers(Call& call, const SupplierSearch& in) {
  // The user's text is a bound LIKE pattern: "%" and "_" in it stay wildcards.
  const std::string pattern = contains_pattern(in.search.value_or(""));
  return RawJson{
      record_array_text(call.db().prepare(kListSuppliers).bind(1, pattern), read_supplier_row, write_supplier)};
}

// Differs from create_category in having no catch: a DbError from the insert reaches the caller as
// it is.
CommandResult create_supplier(Call& call, const Create<SupplierInput>& in) {
  const std::string name = clean_name(in.input.name);
  if (name.empty()) throw CommandError(kMsgSupplierName);
  Connection& db = call.db();
  db.prepare(kInsertSupplier).bind(1, name).bind(2, in.input.phone).bind(3, in.input.notes).exec();
  return RawJson{read_supplier(db, db.last_insert_rowid())};
}

CommandResult update_supplier(Call& call, const Edit<SupplierInput>& in) {
  const std::string name = clean_name(in.input.name);
  if (name.empty()) throw CommandError(kMsgSupplierName);
  call.db().prepare(kUpdateSupplier).bind(1, name).bind(2, in.input.phone).bind(3, in.input.notes).bind(4, in.id).exec();
  return RawJson{read_supplier(call.db(), in.id)};
}

CommandResult delete_supplier(Call& call, const ById& in) {
  call.db().prepare(kDeleteSupplier).bind(1, in.id).exec();
  return Json();
}

// ---- what a deletion takes with it ----------------------------------------

constexpr const char* kCategoryItemCount = "SELECT COUNT(*) FROM items WHERE category_id = ?1";
// Counts lots and the separate items among them: three lots of items 4, 4 and 7 give 3 and 2.
constexpr const char* kSupplierUses =
    "SELECT COUNT(*), COUNT(DISTINCT item_id) FROM batches WHERE supplier_id = ?1";

// {"items": n}: the items that would be left without a category.
CommandResult category_uses(Call& call, const ById& in) {
  const std::int64_t items = call.db().prepare(kCategoryItemCount).bind_all(in.id).scalar<std::int64_t>();
  return RawJson{object_text([&](JsonWriter& w) { w.integer_field("items", items); })};
}

// {"batches": n, "items": m}: the lots that would lose their supplier, and of how many items.
CommandResult supplier_uses(Call& call, const ById& in) {
  auto st = call.db().prepare(kSupplierUses);
  st.bind(1, in.id);
  // An aggregate without GROUP BY gives one row even when no lot matches, so the step's result
  // needs no check and an unused supplier reads as 0 and 0.
  st.step();
  // The lambda reads the current row of st by reference, so st must not step or go away until the
  // text is built.
  return RawJson{object_text([&](JsonWriter& w) {
    w.integer_field("batches", st.get_int(0));
    w.integer_field("items", st.get_int(1));
  })};
}

}  // namespace

// Ties command names to the functions above. The listings and the two use counts declare
// DbAccess::Read; the commands that write leave that field at its default.
void register_catalog(Registry& r) {
  r.add({.name = "category_uses", .args = {arg_id()}, .db = DbAccess::Read, .run = handler(category_uses)});
  r.add({.name = "supplier_uses", .args = {arg_id()}, .db = DbAccess::Read, .run = handler(supplier_uses)});
  r.add({.name = "list_categories", .db = DbAccess::Read, .run = handler(list_categories)});
  r.add({.name = "create_category",
         .args = {field("input", &Create<CategoryInput>::input, kCategoryInput)},
         .run = handler(create_category)});
  // Edits and deletions pass the bare function to an audit helper along with an entity word and a
  // snapshot function, where creations are wrapped by handler directly.
  r.add(audited_edit("update_category", update_category, kCategoryInput, "category", snapshot_category));
  r.add(audited_by_id("delete_category", delete_category, "category", snapshot_category_with_items));
  r.add({.name = "list_suppliers",
         .args = {field("search", &SupplierSearch::search)},
         .db = DbAccess::Read,
         .run = handler(list_suppliers)});
  r.add({.name = "create_supplier",
         .args = {field("input", &Create<SupplierInput>::input, kSupplierInput)},
         .run = handler(create_supplier)});
  r.add(audited_edit("update_supplier", update_supplier, kSupplierInput, "supplier", snapshot_supplier));
  r.add(audited_by_id("delete_supplier", delete_supplier, "supplier", snapshot_supplier_with_batches));
}

}  // namespace qalvex
