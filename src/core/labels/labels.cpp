// Barcodes at the bench: GS1 codes read at receipt, lot labels printed and scanned back.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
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

// A lot label's barcode text: this prefix, the installation's id, the lot's id
// and a check of the lot ("QLV:123456-42-0815"). Labels printed before the
// installation id carried the prefix and the lot's id alone.
constexpr std::string_view kLabelPrefix = "QLV:";
constexpr const char* kInstallationKey = "installation_id";
constexpr const char* kLegacyMaxLotKey = "legacy_label_max_lot";
// Code 128's symbology identifier, sent first by scanners set to transmit one.
constexpr std::string_view kCode128Id = "]C0";

constexpr const char* kLabelSizeKey = "label_size";
constexpr const char* kDefaultLabelSize = "50x25";
constexpr const char* kLabelSizes[] = {"50x25", "70x35"};

constexpr const char* kMsgNotALabel = "الرمز الممسوح ليس ملصق تشغيلة من هذا المختبر";
constexpr const char* kMsgNoSuchLot = "لا توجد تشغيلة بهذا الملصق؛ ربما حُذفت";
constexpr const char* kMsgOtherInstallation =
    "هذا الملصق طُبع في مختبر آخر أو في تثبيت آخر للبرنامج، ولا يدل على تشغيلة في هذه القاعدة";
constexpr const char* kMsgLabelMismatch =
    "الملصق لا يطابق التشغيلة المسجّلة بهذا الرقم (ربما استُعيدت نسخة احتياطية أقدم من الملصق)؛ "
    "لم تُختر أي تشغيلة. اطبع ملصقًا جديدًا للتشغيلة";
constexpr const char* kMsgOldLabelTooNew =
    "ملصق بالصيغة القديمة لا يمكن التحقق من تشغيلته؛ لم تُختر أي تشغيلة. اطبع ملصقًا جديدًا للتشغيلة";
constexpr const char* kMsgLabelSize = "مقاس الملصق غير معروف";

struct ScanText {
  std::string code;
};

struct LabelRequest {
  std::int64_t batchId = 0;
};

struct LabelSettingsInput {
  std::string labelSize;
};

// The item's lot of this number: one holding stock first, then as lots are issued.
const std::string& batch_by_lot_sql() {
  static const std::string kSql = batches_where_sql(
      std::string("b.item_id = ?1 AND b.lot_number = ?2 ORDER BY (b.quantity > 0) DESC, ") + kEffectiveFefoOrder +
      " LIMIT 1");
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

// What a label's text names: the lot's id, and (labels of the current form)
// the installation and the lot's check.
struct LabelText {
  std::int64_t lot_id = 0;
  std::optional<std::string> installation;
  std::optional<std::string> check;
};

bool digits_only(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The label a text names; nullopt when the text is not a label's.
std::optional<LabelText> read_label_text(std::string_view text) {
  std::string t = trim(text);
  std::string_view v = t;
  if (v.substr(0, kCode128Id.size()) == kCode128Id) v.remove_prefix(kCode128Id.size());
  if (v.size() <= kLabelPrefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < kLabelPrefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(v[i])) != kLabelPrefix[i]) return std::nullopt;
  }
  v.remove_prefix(kLabelPrefix.size());
  const std::size_t first = v.find('-');
  if (first == std::string_view::npos) {
    if (!digits_only(v) || v.size() > 18) return std::nullopt;
    const auto id = parse_int_text(v);
    if (!id) return std::nullopt;
    return LabelText{*id, std::nullopt, std::nullopt};
  }
  const std::size_t second = v.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view inst = v.substr(0, first);
  const std::string_view id = v.substr(first + 1, second - first - 1);
  const std::string_view check = v.substr(second + 1);
  if (!digits_only(inst) || !digits_only(id) || id.size() > 18 || !digits_only(check)) return std::nullopt;
  const auto lot_id = parse_int_text(id);
  if (!lot_id) return std::nullopt;
  return LabelText{*lot_id, std::string(inst), std::string(check)};
}

// A short check over what a label must agree with: the installation, the
// lot's id, its item and its lot number. It tells a label from the lot that
// now has its id after a backup was put back; it is no secret.
std::string label_check(const std::string& installation, std::int64_t lot_id, std::int64_t item_id,
                        std::optional<std::string_view> lot_number) {
  const std::string text = installation + '\x1f' + std::to_string(lot_id) + '\x1f' + std::to_string(item_id) + '\x1f' +
                           std::string(lot_number.value_or(""));
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (unsigned char c : text) {
    h ^= c;
    h *= 16777619u;
  }
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(h % 10000u));
  return buf;
}

std::string label_code(const std::string& installation, const BatchRow& lot) {
  return std::string(kLabelPrefix) + installation + "-" + std::to_string(lot.id) + "-" +
         label_check(installation, lot.id, lot.item_id, lot.lot_number);
}

std::string installation_id(Connection& db) { return get_setting(db, kInstallationKey, "000000"); }

// Whether the lot the statement stands on is the one the label was printed
// for; the refusal's text when it is not.
const char* label_refusal(Connection& db, const LabelText& label, const BatchRow& lot) {
  if (label.installation) {
    if (*label.installation != installation_id(db)) return kMsgOtherInstallation;
    if (*label.check != label_check(*label.installation, lot.id, lot.item_id, lot.lot_number)) return kMsgLabelMismatch;
    return nullptr;
  }
  const std::int64_t legacy_max = parse_int_text(get_setting(db, kLegacyMaxLotKey, "0")).value_or(0);
  return lot.id <= legacy_max ? nullptr : kMsgOldLabelTooNew;
}

// The date as a GS1 element wants it: YYMMDD.
std::string yymmdd(std::string_view iso) {
  return std::string(iso.substr(2, 2)) + std::string(iso.substr(5, 2)) + std::string(iso.substr(8, 2));
}

// The element string of a lot's DataMatrix, bracketed as libzint takes it:
// (01) GTIN, (17) expiry, (10) lot and the label's text under the internal AI
// 91. Empty when the item has no GTIN.
std::string label_elements(const std::optional<std::string>& gtin, const BatchRow& lot, const std::string& code) {
  if (!gtin) return {};
  std::string out = "[01]" + *gtin;
  if (lot.expiry_date && lot.expiry_date->size() == 10) out += "[17]" + yymmdd(*lot.expiry_date);
  if (lot.lot_number && !lot.lot_number->empty()) out += "[10]" + std::string(*lot.lot_number);
  out += "[91]" + code;
  return out;
}

// The fields of a scanned GS1 code, with the item of its GTIN and that item's
// lot of its lot number when they are known here (or the lot of this
// laboratory's label the code carries under AI 91, when it checks). Bare
// digits that read both as dated elements and as a GTIN are the GTIN when an
// item here has it. `lost_separator`: where a separator may have been lost.
CommandResult parse_gs1(Call& call, const ScanText& in) {
  const std::string today = call.app.clock().today_text();
  gs1::ElementString code = gs1::parse(in.code, today);
  Connection& db = call.db();
  if (code.as_gtin && find_item_summary_by_gtin(db, *code.as_gtin, today)) {
    gs1::ElementString as_gtin;
    as_gtin.gtin = code.as_gtin;
    as_gtin.elements.push_back({"01", *code.as_gtin});
    code = std::move(as_gtin);
  }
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
  // This laboratory's own label under AI 91 names its lot exactly.
  std::optional<std::int64_t> labelled;
  for (const gs1::Element& e : code.elements) {
    const std::optional<LabelText> label = e.ai == "91" ? read_label_text(e.value) : std::nullopt;
    if (!label || !label->installation || !item) continue;
    auto st = db.prepare(batch_by_id_sql());
    st.bind(1, label->lot_id);
    if (st.step()) {
      const BatchRow row = read_batch_row(st);
      if (row.item_id == item->item.id && !label_refusal(db, *label, row)) labelled = row.id;
    }
  }
  if (labelled) {
    auto st = db.prepare(batch_by_id_sql());
    st.bind(1, *labelled);
    write_found_batch(w, st);
  } else if (item && code.lot) {
    auto st = db.prepare(batch_by_lot_sql());
    st.bind(1, item->item.id).bind(2, *code.lot);
    write_found_batch(w, st);
  } else {
    w.key("batch");
    w.null();
  }
  w.key("lost_separator");
  if (const auto& l = code.lost_separator) {
    w.begin_object();
    w.text_field("ai", l->ai);
    w.text_field("kept", l->kept);
    w.text_field("next_ai", l->next_ai);
    w.text_field("next_value", l->next_value);
    w.text_field("date", l->date);
    w.end_object();
  } else {
    w.null();
  }
  w.end_object();
  return out;
}

// The lot a label names and its item; refused when the lot with that id is
// not the one the label was printed for.
CommandResult find_lot_label(Call& call, const ScanText& in) {
  const std::optional<LabelText> label = read_label_text(in.code);
  if (!label) throw CommandError(kMsgNotALabel);
  Connection& db = call.db();
  if (label->installation && *label->installation != installation_id(db)) throw CommandError(kMsgOtherInstallation);
  RawJson out;
  JsonWriter w(out.text);
  w.begin_object();
  auto st = db.prepare(batch_by_id_sql());
  st.bind(1, label->lot_id);
  if (!st.step()) throw CommandError(kMsgNoSuchLot);
  const BatchRow row = read_batch_row(st);
  if (const char* refusal = label_refusal(db, *label, row)) throw CommandError(refusal);
  w.key("batch");
  write_batch(w, row);
  w.key("item");
  write_item_summary(w, read_item_summary(db, row.item_id, call.app.clock().today_text()));
  w.end_object();
  return out;
}

// What a lot's label shows: its barcode's text and drawing, the lot, its item
// and the label stock's size; then, when the item has a GTIN, a GS1 DataMatrix
// of the GTIN, expiry, lot and the label's text, and that element string as read.
CommandResult lot_label(Call& call, const LabelRequest& in) {
  Connection& db = call.db();
  auto st = db.prepare(batch_by_id_sql());
  st.bind(1, in.batchId);
  if (!st.step()) throw CommandError(kNoRows);
  const BatchRow row = read_batch_row(st);
  const ItemSummary item = read_item_summary(db, row.item_id, call.app.clock().today_text());
  const std::string code = label_code(installation_id(db), row);
  RawJson out;
  JsonWriter w(out.text);
  w.begin_object();
  w.text_field("code", code);
  w.text_field("svg", code128_svg(code));
  w.text_field("label_size", label_size(db));
  w.key("batch");
  write_batch(w, row);
  w.key("item");
  write_item_summary(w, item);
  // A lot number outside GS1's characters or lengths gets no DataMatrix: its
  // element string would not read back as the lot.
  std::optional<std::string> matrix;
  std::optional<std::string> elements;
  if (const std::string bracketed = label_elements(item.gtin, row, code); !bracketed.empty()) {
    try {
      matrix = gs1_datamatrix_svg(bracketed);
      std::string hri = bracketed;
      for (char& c : hri) c = c == '[' ? '(' : c == ']' ? ')' : c;
      elements = hri;
    } catch (const CommandError&) {
      matrix.reset();
    }
  }
  w.opt_text_field("datamatrix_svg", matrix);
  w.opt_text_field("gs1_text", elements);
  w.end_object();
  return out;
}

// The LabelSettings record: {"label_size": "50x25" | "70x35"}.
RawJson label_settings_json(const std::string& size) {
  return RawJson{object_text([&](JsonWriter& w) { w.text_field("label_size", size); })};
}

CommandResult get_label_settings(Call& call) { return label_settings_json(label_size(call.db())); }

CommandResult update_label_settings(Call& call, const LabelSettingsInput& in) {
  const std::string size = trim(in.labelSize);
  bool known = false;
  for (const char* s : kLabelSizes) known = known || size == s;
  if (!known) throw CommandError(kMsgLabelSize);
  set_setting(call.db(), kLabelSizeKey, size);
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
