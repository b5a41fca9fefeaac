// The item catalogue: items with their stock figures computed from batches.
#include <string>

#include "app_state.h"
#include "bridge/registry.h"
#include "commands/commands.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "error.h"
#include "ledger.h"
#include "records.h"
#include "stock.h"
#include "text.h"

namespace qalvex {

namespace {

const RecordDecl kItemInput{"ItemInput",
                            {{"code", Kind::Text},
                             {"name", Kind::Text},
                             {"category_id", Kind::Integer, true},
                             {"unit", Kind::Text},
                             {"min_stock", Kind::Number},
                             {"notes", Kind::Text, true}}};

constexpr const char* kMsgCodeAndName = "الرجاء إدخال كود واسم الصنف";
constexpr const char* kMsgCodeTaken = "كود الصنف مستخدم بالفعل";
constexpr const char* kMsgItemHasMovements = "لا يمكن حذف صنف لديه حركات مخزون مسجّلة. يمكنك إيقافه بدلًا من حذفه";

constexpr const char* kInsertItem =
    "INSERT INTO items (code, name, category_id, unit, min_stock, notes) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr const char* kUpdateItem =
    "UPDATE items SET code = ?1, name = ?2, category_id = ?3, unit = ?4, min_stock = ?5, notes = ?6 WHERE id = ?7";
constexpr const char* kSetItemActive = "UPDATE items SET is_active = ?1 WHERE id = ?2";
constexpr const char* kCountItemMovements = "SELECT COUNT(*) FROM movements WHERE item_id = ?1";
constexpr const char* kDeleteItem = "DELETE FROM items WHERE id = ?1";

bool is_unique_failure(const DbError& e) { return std::string(e.what()).find("UNIQUE") != std::string::npos; }

CommandResult list_items(Call& call) {
  ItemFilter filter;
  filter.search = call.args.opt_text("search");
  filter.category_id = call.args.opt_integer("categoryId");
  const bool low_only = call.args.opt_boolean("lowStockOnly").value_or(false);
  auto db = call.app.lock();
  RawJson out;
  JsonWriter w(out.text);
  w.begin_array();
  for (const ItemSummary& s : list_item_summaries(*db, filter, call.app.clock().today_text())) {
    if (low_only && std::string_view(s.stock_status) == "ok") continue;
    w.element();
    write_item_summary(w, s);
  }
  w.end_array();
  return out;
}

CommandResult get_item(Call& call) {
  const std::int64_t id = call.args.integer("id");
  auto db = call.app.lock();
  return RawJson{item_summary_text(read_item_summary(*db, id, call.app.clock().today_text()))};
}

CommandResult create_item(Call& call) {
  const Record& input = call.args.record("input");
  const std::string code = trim(input.text("code"));
  const std::string name = trim(input.text("name"));
  if (code.empty() || name.empty()) throw CommandError(kMsgCodeAndName);
  const std::string unit = trim(input.text("unit"));
  auto db = call.app.lock();
  try {
    db->prepare(kInsertItem)
        .bind(1, code)
        .bind(2, name)
        .bind(3, input.opt_integer("category_id"))
        .bind(4, unit)
        .bind(5, input.number("min_stock"))
        .bind(6, input.opt_text("notes"))
        .exec();
  } catch (const DbError& e) {
    if (is_unique_failure(e)) throw CommandError(kMsgCodeTaken);
    throw;
  }
  return RawJson{item_summary_text(read_item_summary(*db, db->last_insert_rowid(), call.app.clock().today_text()))};
}

CommandResult update_item(Call& call) {
  call.require_admin();
  const std::int64_t id = call.args.integer("id");
  const Record& input = call.args.record("input");
  const std::string code = trim(input.text("code"));
  const std::string name = trim(input.text("name"));
  if (code.empty() || name.empty()) throw CommandError(kMsgCodeAndName);
  const std::string unit = trim(input.text("unit"));
  auto db = call.app.lock();
  try {
    db->prepare(kUpdateItem)
        .bind(1, code)
        .bind(2, name)
        .bind(3, input.opt_integer("category_id"))
        .bind(4, unit)
        .bind(5, input.number("min_stock"))
        .bind(6, input.opt_text("notes"))
        .bind(7, id)
        .exec();
  } catch (const DbError& e) {
    if (is_unique_failure(e)) throw CommandError(kMsgCodeTaken);
    throw;
  }
  return RawJson{item_summary_text(read_item_summary(*db, id, call.app.clock().today_text()))};
}

CommandResult set_item_active(Call& call) {
  call.require_admin();
  auto db = call.app.lock();
  db->prepare(kSetItemActive).bind(1, call.args.boolean("isActive")).bind(2, call.args.integer("id")).exec();
  return Json();
}

CommandResult delete_item(Call& call) {
  call.require_admin();
  const std::int64_t id = call.args.integer("id");
  auto db = call.app.lock();
  // The check and the delete in one write transaction: no movement recorded by
  // another process in between can be deleted with the item.
  Transaction tx(*db);
  std::int64_t movements = 0;
  {
    auto st = db->prepare(kCountItemMovements);
    st.bind(1, id);
    if (st.step()) movements = st.get_int(0);
  }
  if (movements > 0) throw CommandError(kMsgItemHasMovements);
  // Batches and stocktake lines go with the item by cascade.
  db->prepare(kDeleteItem).bind(1, id).exec();
  tx.commit();
  return Json();
}

}  // namespace

void register_items(Registry& r) {
  r.add({"list_items", {arg_opt_text("search"), arg_opt_int("categoryId"), arg_opt_bool("lowStockOnly")},
         Access::Session, true, list_items, true});
  r.add({"get_item", {arg_int("id")}, Access::Session, true, get_item, true});
  r.add({"create_item", {arg_record("input", kItemInput)}, Access::Session, true, create_item});
  r.add({"update_item", {arg_int("id"), arg_record("input", kItemInput), arg_actor_role()}, Access::Session, true,
         update_item});
  r.add({"set_item_active", {arg_int("id"), arg_bool("isActive"), arg_actor_role()}, Access::Session, true,
         set_item_active});
  r.add({"delete_item", {arg_int("id"), arg_actor_role()}, Access::Session, true, delete_item});
}

}  // namespace qalvex
