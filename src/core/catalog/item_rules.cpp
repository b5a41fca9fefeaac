/*
 * Prepares an item for saving and writes it. The checks clean the caller's item in place and
 * gather faults without touching the database, so that same object must go on to the insert, which
 * binds its fields as they stand. Whether another item holds the GTIN takes a query, so it is
 * asked separately, before the insert.
 */
#include "catalog/item_rules.h"

#include <string_view>

#include "db/connection.h"
#include "db/statement.h"
#include "error.h"
#include "labels/gs1.h"
#include "text.h"

namespace qalvex {

namespace {

constexpr const char* kInsertItem =
    "INSERT INTO items (code, name, category_id, unit, min_stock, notes, requires_acceptance, stability_days, gtin, "
    "pack_size) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
// Another item holding the GTIN (?2: the item being saved, or 0).
constexpr const char* kGtinHolder = "SELECT name, code FROM items WHERE gtin = ?1 AND id <> ?2";

bool is_unique_failure(const DbError& e) { return std::string(e.what()).find("UNIQUE") != std::string::npos; }

}  // namespace

std::vector<ItemFault> item_faults(NewItem& item) {
  std::vector<ItemFault> faults;
  item.code = clean_name(item.code);
  item.name = clean_name(item.name);
  item.unit = clean_name(item.unit);
  if (item.code.empty()) faults.push_back({ItemField::Code, kMsgCodeAndName});
  if (item.name.empty()) faults.push_back({ItemField::Name, kMsgCodeAndName});
  if (item.min_stock < 0) faults.push_back({ItemField::Minimum, kMsgNegativeMinimum});
  if (item.stability_days && *item.stability_days < 1) faults.push_back({ItemField::StabilityDays, kMsgStabilityDays});
  // Negating the comparison also refuses NaN, which a test for <= 0 would let through.
  if (item.pack_size && !(*item.pack_size > 0)) faults.push_back({ItemField::PackSize, kMsgPackSize});
  if (item.gtin) {
    const std::string t = trim(*item.gtin);
    if (t.empty()) {
      item.gtin.reset();
    } else {
      try {
        // A refused GTIN becomes one more fault, so those already found are still reported with
        // it; item.gtin then keeps the text as typed.
        item.gtin = gs1::normalize_gtin(t);
      } catch (const CommandError& e) {
        faults.push_back({ItemField::Gtin, e.what()});
      }
    }
  }
  return faults;
}

void check_item(NewItem& item) {
  const std::vector<ItemFault> faults = item_faults(item);
  if (!faults.empty()) throw CommandError(faults.front().message);
}

std::optional<std::string> gtin_taken_message(Connection& db, const std::optional<std::string>& gtin,
                                              std::int64_t id) {
  if (!gtin) return std::nullopt;
  auto st = db.prepare(kGtinHolder);
  st.bind(1, *gtin).bind(2, id);
  if (!st.step()) return std::nullopt;
  return kMsgGtinTaken + st.get_text(0) + " (" + st.get_text(1) + ")";
}

std::int64_t insert_item(Connection& db, const NewItem& item) {
  try {
    db.prepare(kInsertItem)
        .bind(1, item.code)
        .bind(2, item.name)
        .bind(3, item.category_id)
        .bind(4, item.unit)
        .bind(5, item.min_stock)
        .bind(6, item.notes)
        .bind(7, item.requires_acceptance)
        .bind(8, item.stability_days)
        .bind(9, item.gtin)
        .bind(10, item.pack_size)
        .exec();
  } catch (const DbError& e) {
    // Any uniqueness failure gets the code's message, so a GTIN clash is named only if
    // gtin_taken_message was asked first.
    if (is_unique_failure(e)) throw CommandError(kMsgCodeTaken);
    throw;
  }
  // This is the id of the connection's latest insert, so no other insert may come between.
  return db.last_insert_rowid();
}

}  // namespace qalvex
