// Barcodes at the bench: GS1 codes read at receipt, lot labels printed and scanned back.
#include <cctype>
#include <string>

#include "app_state.h"
#include "people/audit.h"
#include "labels/barcode.h"
#include "bridge/registry.h"
#include "commands.h"
#include "db/statement.h"
#include "error.h"
#include "labels/gs1.h"
#include "stock/batch.h"
#include "catalog/item.h"
#include "json_writer.h"
#include "settings.h"
#include "text.h"

namespace qalvex {

namespace {

// A lot label's barcode text: this prefix and the lot's id.
constexpr std::string_view kLabelPrefix = "QLV:";
// Code 128's symbology identifier, sent first by scanners set to transmit one.
constexpr std::string_view kCode128Id = "]C0";

constexpr const char* kLabelSizeKey = "label_size";
constexpr const char* kDefaultLabelSize = "50x25";
constexpr const char* kLabelSizes[] = {"50x25", "70x35"};

constexpr const char* kMsgNotALabel = "الرمز الممسوح ليس ملصق تشغيلة من هذا المختبر";
constexpr const char* kMsgNoSuchLot = "لا توجد تشغيلة بهذا الملصق؛ ربما حُذفت";
constexpr const char* kMsgLabelSize = "مقاس الملصق غير معروف";

constexpr const char* kUpsertSetting =
    "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";

struct ScanText {
  std::string code;
};

struct LabelRequest {
  std::int64_t batchId = 0;
};

struct LabelSettingsInput {
  std::string labelSize;
};

const std::string& batch_by_id_sql() {
  static const std::string kSql = std::string("SELECT ") + kBatchColumns + " FROM " + kBatchFrom + " WHERE b.id = ?1";
  return kSql;
}

// The item's lot of this number: one holding stock first, then as lots are issued.
const std::string& batch_by_lot_sql() {
  static const std::string kSql = std::string("SELECT ") + kBatchColumns + " FROM " + kBatchFrom +
                                  " WHERE b.item_id = ?1 AND b.lot_number = ?2 ORDER BY (b.quantity > 0) DESC, " +
                                  kEffectiveFefoOrder + " LIMIT 1";
  return kSql;
}

// Writes `"batch":` and the lot the statement found, or null; its item id, if any.
std::optional<std::int64_t> write_found_batch(JsonWriter& w, Statement& st) {
  w.key("batch");
  if (!st.step()) {
    w.null();
    return std::nullopt;
  }
  const BatchRow row = read_batch_row(st);
  write_batch(w, row);
  return row.item_id;
}

std::string label_size(Connection& db) {
  const std::string stored = get_setting(db, kLabelSizeKey, kDefaultLabelSize);
  for (const char* size : kLabelSizes) {
    if (stored == size) return stored;
  }
  return kDefaultLabelSize;
}

// The lot id a label's text names; nullopt when the text is not a label's.
std::optional<std::int64_t> label_lot_id(std::string_view text) {
  std::string t = trim(text);
  std::string_view v = t;
  if (v.substr(0, kCode128Id.size()) == kCode128Id) v.remove_prefix(kCode128Id.size());
  if (v.size() <= kLabelPrefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < kLabelPrefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(v[i])) != kLabelPrefix[i]) return std::nullopt;
  }
  v.remove_prefix(kLabelPrefix.size());
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return parse_int_text(v);
}

// The fields of a scanned GS1 code, with the item of its GTIN and that item's
// lot of its lot number when they are known here.
CommandResult parse_gs1(Call& call, const ScanText& in) {
  const std::string today = call.app.clock().today_text();
  const gs1::ElementString code = gs1::parse(in.code, today);
  Connection& db = call.db();
  RawJson out;
  JsonWriter w(out.text);
  w.begin_object();
  w.opt_text_field("gtin", code.gtin);
  w.opt_text_field("lot", code.lot);
  w.opt_text_field("expiry_date", code.expiry_date);
  w.opt_text_field("production_date", code.production_date);
  w.opt_text_field("best_before_date", code.best_before_date);
  w.opt_text_field("serial", code.serial);
  w.key("elements");
  w.begin_array();
  for (const gs1::Element& e : code.elements) {
    w.element();
    w.begin_object();
    w.text_field("ai", e.ai);
    w.text_field("value", e.value);
    w.end_object();
  }
  w.end_array();
  const std::optional<ItemSummary> item = code.gtin ? find_item_summary_by_gtin(db, *code.gtin, today) : std::nullopt;
  w.key("item");
  if (item) write_item_summary(w, *item);
  else w.null();
  if (item && code.lot) {
    auto st = db.prepare(batch_by_lot_sql());
    st.bind(1, item->item.id).bind(2, *code.lot);
    write_found_batch(w, st);
  } else {
    w.key("batch");
    w.null();
  }
  w.end_object();
  return out;
}

// The lot a label names and its item.
CommandResult find_lot_label(Call& call, const ScanText& in) {
  const std::optional<std::int64_t> id = label_lot_id(in.code);
  if (!id) throw CommandError(kMsgNotALabel);
  Connection& db = call.db();
  RawJson out;
  JsonWriter w(out.text);
  w.begin_object();
  auto st = db.prepare(batch_by_id_sql());
  st.bind(1, *id);
  const std::optional<std::int64_t> item_id = write_found_batch(w, st);
  if (!item_id) throw CommandError(kMsgNoSuchLot);
  w.key("item");
  write_item_summary(w, read_item_summary(db, *item_id, call.app.clock().today_text()));
  w.end_object();
  return out;
}

// What a lot's label shows: its barcode's text and drawing, the lot, its item
// and the label stock's size.
CommandResult lot_label(Call& call, const LabelRequest& in) {
  Connection& db = call.db();
  RawJson out;
  JsonWriter w(out.text);
  w.begin_object();
  const std::string code = std::string(kLabelPrefix) + std::to_string(in.batchId);
  w.text_field("code", code);
  w.text_field("svg", code128_svg(code));
  w.text_field("label_size", label_size(db));
  auto st = db.prepare(batch_by_id_sql());
  st.bind(1, in.batchId);
  const std::optional<std::int64_t> item_id = write_found_batch(w, st);
  if (!item_id) throw CommandError(kNoRows);
  w.key("item");
  write_item_summary(w, read_item_summary(db, *item_id, call.app.clock().today_text()));
  w.end_object();
  return out;
}

// The LabelSettings record: {"label_size": "50x25" | "70x35"}.
RawJson label_settings_json(const std::string& size) {
  RawJson out;
  JsonWriter w(out.text);
  w.begin_object();
  w.text_field("label_size", size);
  w.end_object();
  return out;
}

CommandResult get_label_settings(Call& call) { return label_settings_json(label_size(call.db())); }

CommandResult update_label_settings(Call& call, const LabelSettingsInput& in) {
  const std::string size = trim(in.labelSize);
  bool known = false;
  for (const char* s : kLabelSizes) known = known || size == s;
  if (!known) throw CommandError(kMsgLabelSize);
  call.db().prepare(kUpsertSetting).bind(1, kLabelSizeKey).bind(2, size).exec();
  return label_settings_json(size);
}

}  // namespace

void register_barcodes(Registry& r) {
  r.add({.name = "parse_gs1", .args = {field("code", &ScanText::code)}, .db = DbAccess::Read, .run = handler(parse_gs1)});
  r.add({.name = "find_lot_label",
         .args = {field("code", &ScanText::code)},
         .db = DbAccess::Read,
         .run = handler(find_lot_label)});
  r.add({.name = "lot_label",
         .args = {field("batchId", &LabelRequest::batchId)},
         .db = DbAccess::Read,
         .run = handler(lot_label)});
  r.add({.name = "get_label_settings", .db = DbAccess::Read, .run = handler(get_label_settings)});
  r.add({.name = "update_label_settings",
         .args = {field("labelSize", &LabelSettingsInput::labelSize)},
         .run = handler(update_label_settings),
         .audit = audit_record("update_label_settings", "settings", nullptr, snapshot_settings),
         .admin = AdminRule::Required});
}

}  // namespace qalvex
