// The audit trail as a CSV file, written a piece at a time as it is read: the
// same file the page once built from the whole trail, without ever holding it.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/statement.h"
#include "json.h"
#include "listing.h"
#include "people/audit.h"
#include "stock/movement_log.h"

namespace qalvex {

namespace {

// Starts the file with the UTF-8 byte-order mark and seven column names. The names must stay in
// the order in which write_audit_csv appends its cells. There is no line break at the end, because
// each row puts its own CR LF in front.
constexpr std::string_view kAuditCsvHeader =
    "\xEF\xBB\xBF" "الوقت,الموظف,العملية,نوع السجل,رقم السجل,قبل,بعد";

// Both views point at string literals, so the tables below own nothing and need no construction at
// run time.
struct Word {
  std::string_view code;
  std::string_view word;
};

// The names the page gives each kind of entry and each type of record.
constexpr Word kKindWords[] = {
    {"login", "تسجيل دخول"},
    {"login_failed", "محاولة دخول فاشلة"},
    {"login_blocked", "محاولة دخول أثناء الإيقاف المؤقت"},
    {"logout", "تسجيل خروج"},
    {"register_employee", "إضافة موظف"},
    {"update_employee", "تعديل موظف"},
    {"end_sessions", "إنهاء جلسات موظف"},
    {"delete_employee", "حذف موظف"},
    {"update_settings", "تعديل الإعدادات"},
    {"update_session_settings", "تعديل إعدادات الجلسات"},
    {"update_label_settings", "تعديل إعدادات الملصقات"},
    {"update_organization", "تعديل بيانات المؤسسة"},
    {"update_category", "تعديل تصنيف"},
    {"delete_category", "حذف تصنيف"},
    {"update_supplier", "تعديل مورد"},
    {"delete_supplier", "حذف مورد"},
    {"update_item", "تعديل صنف"},
    {"set_item_active", "إيقاف أو تفعيل صنف"},
    {"delete_item", "حذف صنف"},
    {"update_batch", "تعديل تشغيلة"},
    {"delete_batch", "حذف تشغيلة"},
    {"adjust_stock", "تسوية رصيد تشغيلة"},
    {"decide_lot_acceptance", "قرار قبول تشغيلة"},
    {"withdraw_lot_acceptance", "سحب قرار قبول تشغيلة"},
    {"open_lot", "فتح عبوة"},
    {"update_movement", "تعديل حركة"},
    {"delete_movement", "حذف حركة"},
    {"update_stocktake_line", "تسجيل عدّ في جرد"},
    {"apply_stocktake", "تطبيق جرد"},
    {"delete_stocktake", "حذف جرد"},
    {"change_own_password", "تغيير كلمة المرور الشخصية"},
    {"create_purchase_order", "إنشاء أمر شراء"},
    {"set_purchase_order_status", "تغيير حالة أمر شراء"},
    {"update_reorder_settings", "تعديل إعدادات الطلب"},
    {"set_lead_time", "تعديل مدة التوريد"},
    {"set_supplier_lead_time", "تعديل مدة توريد المورد"},
    {"import_spreadsheet", "استيراد من جدول بيانات"},
    {"update_backup_settings", "تعديل إعدادات النسخ الاحتياطي"},
    {"restore_backup", "استرجاع نسخة احتياطية"},
    {"finish_lot", "إنهاء تشغيلة"},
    {"update_section", "تعديل قسم"},
    {"update_analyser", "تعديل جهاز"},
    {"update_stock_out_reason", "تعديل سبب إخراج"},
};

// A record type without an entry here still reaches the file: word_of then returns the stored code
// itself.
constexpr Word kRecordWords[] = {
    {"session", "جلسة دخول"},
    {"employee", "موظف"},
    {"settings", "الإعدادات"},
    {"organization", "بيانات المؤسسة"},
    {"category", "تصنيف"},
    {"supplier", "مورد"},
    {"item", "صنف"},
    {"batch", "تشغيلة"},
    {"movement", "حركة"},
    {"stocktake", "جرد"},
    {"stocktake_line", "بند جرد"},
    {"backup", "نسخة احتياطية"},
    {"import", "استيراد"},
    {"purchase_order", "أمر شراء"},
    {"lead_time", "مدة التوريد"},
    {"supplier_lead_time", "مدة توريد المورد"},
    {"section", "قسم"},
    {"analyser", "جهاز"},
    {"stock_out_reason", "سبب إخراج"},
};

// Scans the table in order and returns the first match. When nothing matches, the result is a view
// of the caller's own `code`, so it lives only as long as that text; the export copies it into the
// piece before the statement steps on.
template <std::size_t N>
std::string_view word_of(const Word (&words)[N], std::string_view code) {
  for (const Word& w : words) {
    if (w.code == code) return w.word;
  }
  return code;
}

// "DD/MM/YYYY - HH:MM" in this computer's time zone for "YYYY-MM-DDTHH:MM:SSZ",
// as the page shows an entry's moment; any other text as it is.
std::string local_moment(std::string_view utc) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char z = 0;
  const std::string text(utc);
  // A full moment such as "2024-03-05T21:30:00Z" has exactly 20 characters. The length is tested
  // separately because sscanf ignores whatever follows its last conversion, and the seventh
  // conversion makes sure the closing letter was reached.
  if (utc.size() != 20 || std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &z) != 7 ||
      z != 'Z') {
    return text;
  }
  // The tm fields count years from 1900 and months from 0, hence the two subtractions here and the
  // matching additions when the text is printed.
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // timegm reads the fields as UTC, where mktime would take them for local time and shift the
  // moment twice. In a zone three hours ahead, 2024-03-05T21:30:00Z comes out as "06/03/2024 -
  // 00:30": the day can change too, and the seconds are dropped.
  const std::time_t moment = timegm(&t);
  std::tm local{};
  localtime_r(&moment, &local);
  char out[64];  // room for any int the fields could hold
  std::snprintf(out, sizeof out, "%02d/%02d/%04d - %02d:%02d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900,
                local.tm_hour, local.tm_min);
  return out;
}

// Writes the code point as one to four UTF-8 bytes; U+0642, for example, becomes D9 82. It does
// not check for surrogates itself: append_js_char turns those into escapes first, and a joined
// pair arrives here as 0x10000 or more.
void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void append_escaped_unit(std::string& out, std::uint32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
}

// One UTF-16 unit or code point as JSON.stringify writes it inside a string.
void append_js_char(std::string& out, std::uint32_t cp) {
  switch (cp) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  // A surrogate without its partner has no UTF-8 form, so it stays an escape, as JSON.stringify
  // leaves it. Control characters with no short escape take the same way; everything else is
  // written as plain UTF-8.
  if (cp < 0x20 || (cp >= 0xD800 && cp <= 0xDFFF)) {
    append_escaped_unit(out, cp);
  } else {
    append_code_point(out, cp);
  }
}

// Rewrites stored JSON text as JSON.stringify(JSON.parse(text)) writes it:
// no spaces, numbers in JavaScript's form, escapes only where it makes them.
// An object with a key that names an array index (JavaScript puts those first,
// in numeric order) is rewritten through a parsed document instead.
class JsJson {
 public:
  // Keeps only a view, so the text must outlive the object. The position is never reset, so one
  // object serves a single write().
  explicit JsJson(std::string_view in) : in_(in) {}

  // False when the text is not JSON, or needs the parsed rewriting.
  bool write(std::string& out) {
    skip_space();
    if (!value(out)) return false;
    skip_space();
    // Anything left after the first complete value makes the text invalid. On false, `out` may
    // already hold part of the result, and the caller must discard it.
    return pos_ == in_.size();
  }

  // An array index is a plain decimal from 0 to 4294967294 without leading zeros: "0" and "10"
  // qualify, "01" and "4294967295" do not. The limit of ten digits also keeps strtoull from
  // overflowing.
  static bool index_key(std::string_view key) {
    if (key.empty() || key.size() > 10) return false;
    if (key.size() > 1 && key[0] == '0') return false;
    if (!std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    return std::strtoull(std::string(key).c_str(), nullptr, 10) < 4294967295ull;
  }

 private:
  void skip_space() {
    while (pos_ < in_.size() && (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // Compares only the word's own length. In "nullx" the word matches, and the stray x is then
  // refused by whichever caller expects a comma, a closing bracket or the end.
  bool literal(std::string& out, std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return false;
    out.append(word);
    pos_ += word.size();
    return true;
  }

  // Reads four hex digits in either case, shifting in four bits for each. The position moves on
  // only when all four are valid.
  bool hex4(std::uint32_t& unit) {
    if (pos_ + 4 > in_.size()) return false;
    unit = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = in_[pos_ + k];
      unit <<= 4;
      if (c >= '0' && c <= '9') {
        unit |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        unit |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        unit |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    pos_ += 4;
    return true;
  }

  // A string at `pos_`; its decoded text in `text` when asked.
  bool string(std::string& out, std::string* text = nullptr) {
    ++pos_;  // the opening quote
    const std::size_t start = out.size();
    out.push_back('"');
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      if (c == '"') {
        ++pos_;
        if (text) *text = out.substr(start + 1);
        out.push_back('"');
        return true;
      }
      // JSON allows no raw control characters in a string. Without the cast, a signed char would
      // make every UTF-8 byte from 0x80 up negative, and Arabic text would be refused.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out.push_back(c);
        ++pos_;
        continue;
      }
      if (++pos_ >= in_.size()) return false;
      const char e = in_[pos_++];
      switch (e) {
        case '"': append_js_char(out, '"'); break;
        case '\\': append_js_char(out, '\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': append_js_char(out, '\b'); break;
        case 'f': append_js_char(out, '\f'); break;
        case 'n': append_js_char(out, '\n'); break;
        case 'r': append_js_char(out, '\r'); break;
        case 't': append_js_char(out, '\t'); break;
        case 'u': {
          std::uint32_t unit = 0;
          if (!hex4(unit)) return false;
          if (unit >= 0xD800 && unit <= 0xDBFF && in_.substr(pos_, 2) == "\\u") {
            const std::size_t back = pos_;
            pos_ += 2;
            std::uint32_t low = 0;
            if (hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
              append_code_point(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
              break;
            }
            // The second escape was no low surrogate, so the position returns to its backslash and
            // the loop reads it as an escape of its own. It may itself begin a valid pair.
            pos_ = back;
          }
          append_js_char(out, unit);
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  bool number(std::string& out) {
    const std::size_t start = pos_;
    while (pos_ < in_.size() && std::string_view("+-0123456789.eE").find(in_[pos_]) != std::string_view::npos) ++pos_;
    // value() sends every character that starts nothing else here, so an empty run means that no
    // value begins at this point.
    if (pos_ == start) return false;
    const std::string token(in_.substr(start, pos_ - start));
    char* end = nullptr;
    // Every number passes through a double, as in JavaScript, so 9007199254740993 becomes
    // 9007199254740992. The token is copied because strtod needs a terminated string, and it must
    // be consumed whole: "1-2" is refused.
    const double v = std::strtod(token.c_str(), &end);
    if (end != token.c_str() + token.size()) return false;
    out += js_number_text(v);
    return true;
  }

  // The first character alone decides the kind of value. Nothing here skips spaces, so callers do
  // that before and after.
  bool value(std::string& out) {
    if (pos_ >= in_.size()) return false;
    switch (in_[pos_]) {
      case '{': return object(out);
      case '[': return array(out);
      case '"': return string(out);
      case 't': return literal(out, "true");
      case 'f': return literal(out, "false");
      case 'n': return literal(out, "null");
      default: return number(out);
    }
  }

  bool array(std::string& out) {
    ++pos_;
    out.push_back('[');
    skip_space();
    // The empty array is settled before the loop, where a value must follow every comma. "[1,]"
    // fails because value() finds no value at the closing bracket.
    if (pos_ < in_.size() && in_[pos_] == ']') {
      ++pos_;
      out.push_back(']');
      return true;
    }
    for (;;) {
      skip_space();
      if (!value(out)) return false;
      skip_space();
      if (pos_ >= in_.size()) return false;
      if (in_[pos_] == ']') {
        ++pos_;
        out.push_back(']');
        return true;
      }
      if (in_[pos_] != ',') return false;
      ++pos_;
      out.push_back(',');
    }
  }

  bool object(std::string& out) {
    ++pos_;
    out.push_back('{');
    skip_space();
    if (pos_ < in_.size() && in_[pos_] == '}') {
      ++pos_;
      out.push_back('}');
      return true;
    }
    // Holds the keys of this object only; a nested object keeps its own list, so the same key at
    // two levels is no repeat.
    std::vector<std::string> keys;
    for (;;) {
      skip_space();
      if (pos_ >= in_.size() || in_[pos_] != '"') return false;
      std::string key;
      if (!string(out, &key)) return false;
      // Index keys move in JavaScript, and a repeated key keeps its first place with its last value.
      if (index_key(key) || std::find(keys.begin(), keys.end(), key) != keys.end()) return false;
      keys.push_back(std::move(key));
      skip_space();
      if (pos_ >= in_.size() || in_[pos_] != ':') return false;
      ++pos_;
      out.push_back(':');
      skip_space();
      if (!value(out)) return false;
      skip_space();
      if (pos_ >= in_.size()) return false;
      if (in_[pos_] == '}') {
        ++pos_;
        out.push_back('}');
        return true;
      }
      if (in_[pos_] != ',') return false;
      ++pos_;
      out.push_back(',');
    }
  }

  std::string_view in_;
  // The next unread byte. It must never pass in_.size(), because substr throws beyond the end.
  std::size_t pos_ = 0;
};

// Works byte by byte without decoding: the bytes of a multi-byte UTF-8 character are all 0x80 or
// more, so none can be mistaken for a quote, a backslash or a control character.
void write_js_string(std::string& out, const std::string& text) {
  out.push_back('"');
  // Well-formed UTF-8 from the parser: only the characters JSON.stringify escapes change.
  for (unsigned char c : text) {
    if (c < 0x20 || c == '"' || c == '\\') {
      append_js_char(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

// The parsed document as JSON.stringify writes it.
void write_js_value(std::string& out, const Json& v) {
  if (v.is_object()) {
    // Sorted by number and not by text, so "9" comes before "10". The pointers refer to keys
    // inside `v`, which must not change meanwhile.
    std::vector<std::pair<unsigned long long, const std::string*>> indexed;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (JsJson::index_key(it.key())) indexed.emplace_back(std::strtoull(it.key().c_str(), nullptr, 10), &it.key());
    }
    std::sort(indexed.begin(), indexed.end());
    out.push_back('{');
    bool first = true;
    // Both passes below share `first`, so the comma is right whether an object has index keys,
    // other keys or both.
    auto member = [&](const std::string& key) {
      if (!first) out.push_back(',');
      first = false;
      write_js_string(out, key);
      out.push_back(':');
      write_js_value(out, v.at(key));
    };
    for (const auto& [n, key] : indexed) member(*key);
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!JsJson::index_key(it.key())) member(it.key());
    }
    out.push_back('}');
  } else if (v.is_array()) {
    out.push_back('[');
    for (std::size_t k = 0; k < v.size(); ++k) {
      if (k) out.push_back(',');
      write_js_value(out, v[k]);
    }
    out.push_back(']');
  } else if (v.is_string()) {
    write_js_string(out, v.get_ref<const std::string&>());
  } else if (v.is_number()) {
    out += js_number_text(v.get<double>());
  } else if (v.is_boolean()) {
    out += v.get<bool>() ? "true" : "false";
  } else {
    out += "null";
  }
}

}  // namespace

// Tries the direct rewriting first, which needs no parsed document. {"10":1,"9":2} makes it give
// up at the first key, and the parsed way then yields {"9":2,"10":1}. Text that cannot be parsed
// either is returned unchanged, so an export never fails over one value.
std::string js_json_text(std::string_view stored) {
  std::string out;
  out.reserve(stored.size());
  if (JsJson(stored).write(out)) return out;
  // The failed attempt may have left half a value in `out`.
  out.clear();
  try {
    write_js_value(out, Json::parse(stored));
  } catch (const std::exception&) {
    return std::string(stored);
  }
  return out;
}

namespace {

// A before or after value's cell: empty for none (a stored JSON null too).
void append_snapshot(std::string& piece, std::string_view stored) {
  // The test for null comes after the rewriting, so a null with spaces around it also leaves the
  // cell empty.
  const std::string text = js_json_text(stored);
  if (text != "null") append_csv_cell(piece, text);
}

}  // namespace

std::string audit_csv_file_name(const std::string& today) { return "سجل_التدقيق_" + today + ".csv"; }

// Reads the same columns by position as write_audit_entry, leaving out the entry's id (0) and the
// employee's id (2). Memory use follows the piece size and the longest row, not the length of the
// trail.
std::optional<std::int64_t> write_audit_csv(Connection& db, const AuditFilter& filter, const CsvSink& sink,
                                            std::size_t piece_bytes) {
  const auto& trail = audit_listing();
  auto st = db.prepare(kAuditColumns + trail.where(filter, "a") + trail.order("a") + trail.limit_clause());
  trail.bind(st, filter);
  st.bind(kPickLimit, static_cast<std::int64_t>(-1));
  std::string piece;
  // A piece is handed over only once it has passed `piece_bytes`, so the spare room lets an
  // ordinary last row fit without a new allocation.
  piece.reserve(piece_bytes + 4096);
  piece.append(kAuditCsvHeader);
  std::int64_t rows = 0;
  while (st.step()) {
    piece.append("\r\n");
    append_csv_cell(piece, local_moment(st.get_text_view(1)));
    piece.push_back(',');
    // Missing values leave the cell empty, but the commas are still written, so every row keeps
    // seven columns.
    if (!st.is_null(3)) append_csv_cell(piece, st.get_text_view(3));
    piece.push_back(',');
    append_csv_cell(piece, word_of(kKindWords, st.get_text_view(4)));
    piece.push_back(',');
    append_csv_cell(piece, word_of(kRecordWords, st.get_text_view(5)));
    piece.push_back(',');
    if (!st.is_null(6)) piece.append(std::to_string(st.get_int(6)));
    piece.push_back(',');
    if (!st.is_null(7)) append_snapshot(piece, st.get_text_view(7));
    piece.push_back(',');
    if (!st.is_null(8)) append_snapshot(piece, st.get_text_view(8));
    ++rows;
    // Tested only between rows, so no piece ends inside a row or a character; a piece may
    // therefore be larger than `piece_bytes`. The sink also receives the number of rows written so
    // far.
    if (piece.size() >= piece_bytes) {
      if (!sink(piece, rows)) return std::nullopt;
      piece.clear();
    }
  }
  // Sends what remains. With no matching entries this is the header alone, and when the last row
  // has just filled a piece it is an empty one, which the sink must accept.
  if (!sink(piece, rows)) return std::nullopt;
  return rows;
}

// Uses the same listing declaration as the export, so one filter means the same entries in both.
std::int64_t count_audit(Connection& db, const AuditFilter& filter) { return audit_listing().count(db, filter); }

}  // namespace qalvex
