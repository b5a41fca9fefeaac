// The item catalogue: items with their stock figures computed from batches.
#include <algorithm>
#include <string>

#include "app_state.h"
#include "people/audit.h"
#include "bridge/registry.h"
#include "commands.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "error.h"
#include "labels/gs1.h"
#include "listing.h"
#include "stock/figures.h"
#include "quantity.h"
#include "catalog/item.h"
#include "catalog/item_rules.h"
#include "stock/movement.h"
#include "stock/batch.h"
#include "text.h"
#include "window.h"

namespace qalvex {

namespace {

struct ItemInput {
  std::string code;
  std::string name;
  std::optional<std::int64_t> category_id;
  std::string unit;
  double min_stock = 0;
  std::optional<std::string> notes;
  // Left out: false on creation, unchanged on update.
  std::optional<bool> requires_acceptance;
  // Left out: none on creation, unchanged on update; null: none.
  std::optional<std::optional<std::int64_t>> stability_days;
  // Left out: none on creation, unchanged on update; null or blank: none.
  std::optional<std::optional<std::string>> gtin;
  // Left out: none on creation, unchanged on update; null: none. What one
  // order unit holds, in the item's unit: a suggested order is a whole number of packs.
  std::optional<std::optional<double>> pack_size;
};
const RecordDecl kItemInput{"ItemInput",
                            {field("code", &ItemInput::code), field("name", &ItemInput::name),
                             field("category_id", &ItemInput::category_id), field("unit", &ItemInput::unit),
                             field("min_stock", &ItemInput::min_stock), field("notes", &ItemInput::notes),
                             field("requires_acceptance", &ItemInput::requires_acceptance),
                             field("stability_days", &ItemInput::stability_days),
                             field("gtin", &ItemInput::gtin), field("pack_size", &ItemInput::pack_size)}};

struct GtinQuery {
  std::string gtin;
};

struct ItemQuery {
  ItemFilter filter;
};

const RecordDecl kItemKey = listing_key_record("ItemKey", "name");

using ItemWindowQuery = ListingWindowQuery<ItemFilter>;

struct ItemActive {
  std::int64_t id = 0;
  bool isActive = false;
};

constexpr const char* kMsgItemHasMovements = "لا يمكن حذف صنف لديه حركات مخزون مسجّلة. يمكنك إيقافه بدلًا من حذفه";

// ?8 null keeps requires_acceptance; ?10 = 0 keeps stability_days; ?12 = 0 keeps gtin; ?14 = 0 keeps pack_size.
constexpr const char* kUpdateItem =
    "UPDATE items SET code = ?1, name = ?2, category_id = ?3, unit = ?4, min_stock = ?5, notes = ?6, "
    "requires_acceptance = COALESCE(?8, requires_acceptance), "
    "stability_days = CASE WHEN ?10 THEN ?9 ELSE stability_days END, "
    "gtin = CASE WHEN ?12 THEN ?11 ELSE gtin END, "
    "pack_size = CASE WHEN ?14 THEN ?13 ELSE pack_size END WHERE id = ?7";
constexpr const char* kSetItemActive = "UPDATE items SET is_active = ?1 WHERE id = ?2";
constexpr const char* kCountItemMovements = "SELECT COUNT(*) FROM movements WHERE item_id = ?1";
constexpr const char* kDeleteItem = "DELETE FROM items WHERE id = ?1";

bool is_unique_failure(const DbError& e) { return std::string(e.what()).find("UNIQUE") != std::string::npos; }

// The item the form sends, checked by the item rules.
NewItem checked_item(const ItemInput& in) {
  NewItem item{.code = in.code,
               .name = in.name,
               .category_id = in.category_id,
               .unit = in.unit,
               .min_stock = in.min_stock,
               .notes = in.notes,
               .requires_acceptance = in.requires_acceptance.value_or(false),
               .stability_days = in.stability_days.value_or(std::nullopt),
               .gtin = in.gtin.value_or(std::nullopt),
               .pack_size = in.pack_size.value_or(std::nullopt)};
  check_item(item);
  return item;
}

// Refuses a GTIN another item already has, naming that item.
void check_gtin_free(Connection& db, const std::optional<std::string>& gtin, std::int64_t id) {
  if (auto taken = gtin_taken_message(db, gtin, id)) throw CommandError(*taken);
}

CommandResult list_items(Call& call, const ItemQuery& in) {
  const bool low_only = in.filter.low_stock_only.value_or(false);
  Connection& db = call.db();
  RawJson out;
  JsonWriter w(out.text);
  w.begin_array();
  for (const ItemSummary& s : list_item_summaries(db, in.filter, call.app.clock().today_text())) {
    if (low_only && std::string_view(s.stock_status) == "ok") continue;
    w.element();
    write_item_summary(w, s);
  }
  w.end_array();
  return out;
}

// (name, id) of an item against a key, in the catalogue's order.
int compare_to_key(const ItemSummary& s, const ListingKey& key) {
  if (const int c = s.item.name.compare(key.value); c != 0) return c < 0 ? -1 : 1;
  if (s.item.id == key.id) return 0;
  return s.item.id < key.id ? -1 : 1;
}

// The window of the items below their minimum: their status follows every
// item's lots, so the whole listing is read and the window taken here, by
// position or from a key as the listing's windows are.
void write_low_stock_window(JsonWriter& w, std::vector<ItemSummary> low, const WindowAsk& ask) {
  const ListingWindow window = plan_listing_window(static_cast<std::int64_t>(low.size()), ask);
  auto first = low.begin();
  auto last = low.end();
  if (ask.after) first = std::find_if(low.begin(), low.end(), [&](const ItemSummary& s) { return compare_to_key(s, *ask.after) > 0; });
  if (ask.before) last = std::find_if(first, low.end(), [&](const ItemSummary& s) { return compare_to_key(s, *ask.before) >= 0; });
  const auto size = static_cast<std::int64_t>(last - first);
  std::int64_t from = 0;
  std::int64_t to = 0;
  if (window.read.reversed) {
    to = std::max<std::int64_t>(0, size - window.read.skip);
    from = std::max<std::int64_t>(0, to - window.read.take);
  } else {
    from = std::min(size, window.read.skip);
    to = std::min(size, from + window.read.take);
  }
  open_window_answer(w, window.total, window.position);
  for (auto it = first + from; it < first + to; ++it) {
    w.element();
    write_item_summary(w, *it);
  }
  close_window_answer(w);
}

// A window of list_items: the rows from `offset` (or after / before a key), at
// most `limit`, and how many match.
CommandResult list_items_window(Call& call, const ItemWindowQuery& in) {
  const WindowAsk ask = in.ask();
  Connection& db = call.db();
  const std::string today = call.app.clock().today_text();
  RawJson out;
  JsonWriter w(out.text);
  if (in.filter.low_stock_only.value_or(false)) {
    checked_window(ask.offset, ask.limit);
    std::vector<ItemSummary> low;
    for (ItemSummary& s : list_item_summaries(db, in.filter, today)) {
      if (std::string_view(s.stock_status) != "ok") low.push_back(std::move(s));
    }
    write_low_stock_window(w, std::move(low), ask);
  } else {
    write_items_window(w, db, in.filter, today, ask);
  }
  return out;
}

// Every item list_items answers without filters, as {id, name} only: the
// choices of a filter by item.
CommandResult list_item_names(Call& call) {
  RawJson out;
  JsonWriter w(out.text);
  write_item_names(w, call.db(), ItemFilter{});
  return out;
}

CommandResult get_item(Call& call, const ById& in) {
  const std::int64_t id = in.id;
  Connection& db = call.db();
  return RawJson{item_summary_text(read_item_summary(db, id, call.app.clock().today_text()))};
}

CommandResult create_item(Call& call, const Create<ItemInput>& in) {
  const NewItem item = checked_item(in.input);
  Connection& db = call.db();
  check_gtin_free(db, item.gtin, 0);
  const std::int64_t id = insert_item(db, item);
  return RawJson{item_summary_text(read_item_summary(db, id, call.app.clock().today_text()))};
}

CommandResult update_item(Call& call, const Edit<ItemInput>& in) {
  const std::int64_t id = in.id;
  const NewItem item = checked_item(in.input);
  const std::string& code = item.code;
  const std::string& name = item.name;
  const std::optional<std::string>& gtin = item.gtin;
  const std::string& unit = item.unit;
  Connection& db = call.db();
  if (in.input.gtin) check_gtin_free(db, gtin, id);
  try {
    db.prepare(kUpdateItem)
        .bind(1, code)
        .bind(2, name)
        .bind(3, in.input.category_id)
        .bind(4, unit)
        .bind(5, in.input.min_stock)
        .bind(6, in.input.notes)
        .bind(7, id)
        .bind(8, in.input.requires_acceptance)
        .bind(9, in.input.stability_days.value_or(std::nullopt))
        .bind(10, in.input.stability_days.has_value())
        .bind(11, gtin)
        .bind(12, in.input.gtin.has_value())
        .bind(13, in.input.pack_size.value_or(std::nullopt))
        .bind(14, in.input.pack_size.has_value())
        .exec();
  } catch (const DbError& e) {
    if (is_unique_failure(e)) throw CommandError(kMsgCodeTaken);
    throw;
  }
  return RawJson{item_summary_text(read_item_summary(db, id, call.app.clock().today_text()))};
}

// The item whose barcode carries this GTIN (8 to 14 digits), or null.
CommandResult find_item_by_gtin(Call& call, const GtinQuery& in) {
  const std::string gtin = gs1::normalize_gtin(trim(in.gtin));
  auto found = find_item_summary_by_gtin(call.db(), gtin, call.app.clock().today_text());
  if (!found) return Json();
  return RawJson{item_summary_text(*found)};
}

CommandResult set_item_active(Call& call, const ItemActive& in) {
  Connection& db = call.db();
  db.prepare(kSetItemActive).bind(1, in.isActive).bind(2, in.id).exec();
  return Json();
}

CommandResult delete_item(Call& call, const ById& in) {
  const std::int64_t id = in.id;
  Connection& db = call.db();
  // The check and the delete in the call's one write transaction: no movement recorded by
  // another process in between can be deleted with the item.
  std::int64_t movements = 0;
  {
    auto st = db.prepare(kCountItemMovements);
    st.bind(1, id);
    if (st.step()) movements = st.get_int(0);
  }
  if (movements > 0) throw CommandError(kMsgItemHasMovements);
  // Batches and stocktake lines go with the item by cascade.
  db.prepare(kDeleteItem).bind(1, id).exec();
  return Json();
}

}  // namespace

void register_items(Registry& r) {
  r.add({.name = "list_items",
         .args = item_listing().args(&ItemQuery::filter),
         .db = DbAccess::Read,
         .run = handler(list_items)});
  r.add({.name = "list_items_window",
         .args = window_args(item_listing(), kItemKey),
         .db = DbAccess::Read,
         .run = handler(list_items_window)});
  r.add({.name = "list_item_names", .db = DbAccess::Read, .run = handler(list_item_names)});
  r.add({.name = "get_item", .args = {arg_id()}, .db = DbAccess::Read, .run = handler(get_item)});
  r.add({.name = "find_item_by_gtin",
         .args = {field("gtin", &GtinQuery::gtin)},
         .db = DbAccess::Read,
         .run = handler(find_item_by_gtin)});
  r.add({.name = "create_item",
         .args = {field("input", &Create<ItemInput>::input, kItemInput)},
         .run = handler(create_item)});
  r.add(audited_edit("update_item", update_item, kItemInput, "item", snapshot_item));
  r.add({.name = "set_item_active",
         .args = {field("id", &ItemActive::id), field("isActive", &ItemActive::isActive)},
         .run = handler(set_item_active),
         .audit = audit_record("set_item_active", "item", audit_id(&ItemActive::id), snapshot_item),
         .admin = AdminRule::Required});
  r.add(audited_by_id("delete_item", delete_item, "item", snapshot_item));
}

}  // namespace qalvex
