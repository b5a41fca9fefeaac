#include "labels/gs1.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "error.h"

namespace qalvex::gs1 {

namespace {

enum class Kind {
  Checked,   // digits whose last is a GS1 check digit (GTIN, SSCC, GLN…)
  Digits,    // digits only
  Date,      // YYMMDD
  DateTime,  // YYMMDDHHMM
  Text,      // GS1 character set 82, after `digits` leading digits when set
  Cset39,    // GS1 character set 39
  Cset64,    // GS1 character set 64 (the file-safe base64 alphabet)
};

// How a date with day 00 ("only year and month known") is read.
enum class DayZero { Refused, FirstDay, LastDay };

struct AiRule {
  std::string ai;
  int fixed;  // a value of exactly this length; 0: variable
  int max;    // longest variable value
  Kind kind;
  DayZero day_zero;
  std::string title;  // the field's name in messages
  int digits = 0;     // leading digits a Text value starts with
};

constexpr const char* kGtinTitle = "رقم الصنف العالمي (GTIN)";

// The first two digits of an element string name how long its AI is (2, 3 or
// 4 digits), whether or not the AI is assigned.
int ai_length_for(std::string_view two) {
  const int p = (two[0] - '0') * 10 + (two[1] - '0');
  if (p <= 22 || p == 30 || p == 37 || p >= 90) return 2;
  if ((p >= 23 && p <= 29) || (p >= 40 && p <= 42) || p == 71) return 3;
  return 4;
}

// AIs whose value has a length fixed by their first two digits: no separator
// follows them even when another element does (the General Specifications'
// table of predefined lengths). Every other value ends at a separator.
bool predefined_length(std::string_view ai) {
  static constexpr std::string_view kPrefixes[] = {"00", "01", "02", "03", "04", "11", "12", "13", "14", "15", "16",
                                                   "17", "18", "19", "20", "31", "32", "33", "34", "35", "36", "41"};
  for (std::string_view p : kPrefixes) {
    if (ai.substr(0, 2) == p) return true;
  }
  return false;
}

std::string generic_title(std::string_view ai) { return "قيمة المعرّف (AI) " + std::string(ai); }

// Every Application Identifier of the GS1 General Specifications, with the
// length and kind of its value. Arabic names for the fields this program reads
// or names in its messages; the others are named by their number.
const std::vector<AiRule>& ai_table() {
  static const std::vector<AiRule> kTable = [] {
    std::vector<AiRule> t;
    auto fixed = [&t](std::string ai, int n, Kind k, std::string title = {}, DayZero dz = DayZero::Refused) {
      if (title.empty()) title = generic_title(ai);
      t.push_back({std::move(ai), n, 0, k, dz, std::move(title)});
    };
    auto var = [&t](std::string ai, int max, Kind k, std::string title = {}, int digits = 0) {
      if (title.empty()) title = generic_title(ai);
      t.push_back({std::move(ai), 0, max, k, DayZero::Refused, std::move(title), digits});
    };
    // Identification keys and product data.
    fixed("00", 18, Kind::Checked, "رقم وحدة الشحن (SSCC)");
    fixed("01", 14, Kind::Checked, kGtinTitle);
    fixed("02", 14, Kind::Checked, "رقم GTIN للمحتوى");
    fixed("03", 14, Kind::Checked, "رقم GTIN للمنتج حسب الطلب");
    var("10", 20, Kind::Text, "رقم التشغيلة (LOT)");
    fixed("11", 6, Kind::Date, "تاريخ الإنتاج", DayZero::FirstDay);
    fixed("12", 6, Kind::Date, "تاريخ الاستحقاق", DayZero::LastDay);
    fixed("13", 6, Kind::Date, "تاريخ التعبئة", DayZero::FirstDay);
    fixed("15", 6, Kind::Date, "تاريخ أفضل استخدام", DayZero::LastDay);
    fixed("16", 6, Kind::Date, "تاريخ آخر بيع", DayZero::LastDay);
    fixed("17", 6, Kind::Date, "تاريخ انتهاء الصلاحية", DayZero::LastDay);
    fixed("20", 2, Kind::Digits, "متغير المنتج");
    var("21", 20, Kind::Text, "الرقم التسلسلي");
    var("22", 20, Kind::Text);
    var("235", 28, Kind::Text);
    var("240", 30, Kind::Text, "رقم تعريف إضافي للمنتج");
    var("241", 30, Kind::Text, "رقم القطعة لدى العميل");
    var("242", 6, Kind::Digits);
    var("243", 20, Kind::Text);
    var("250", 30, Kind::Text);
    var("251", 30, Kind::Text);
    var("253", 30, Kind::Text, {}, 13);
    var("254", 20, Kind::Text);
    var("255", 25, Kind::Digits);
    var("30", 8, Kind::Digits, "الكمية المتغيرة");
    // Trade and logistic measures: the fourth digit places the decimal point.
    for (const char* family : {"310", "311", "312", "313", "314", "315", "316", "320", "321", "322", "323", "324",
                               "325", "326", "327", "328", "329", "330", "331", "332", "333", "334", "335", "336",
                               "337", "340", "341", "342", "343", "344", "345", "346", "347", "348", "349", "350",
                               "351", "352", "353", "354", "355", "356", "357", "360", "361", "362", "363", "364",
                               "365", "366", "367", "368", "369"}) {
      for (char n = '0'; n <= '5'; ++n) fixed(std::string(family) + n, 6, Kind::Digits);
    }
    var("37", 8, Kind::Digits, "عدد الوحدات");
    for (char n = '0'; n <= '9'; ++n) {
      var(std::string("390") + n, 15, Kind::Digits);
      var(std::string("391") + n, 18, Kind::Digits);
      var(std::string("392") + n, 15, Kind::Digits);
      var(std::string("393") + n, 18, Kind::Digits);
    }
    for (char n = '0'; n <= '3'; ++n) fixed(std::string("394") + n, 4, Kind::Digits);
    for (char n = '0'; n <= '5'; ++n) fixed(std::string("395") + n, 6, Kind::Digits);
    // References, places and shipping.
    var("400", 30, Kind::Text, "رقم أمر الشراء");
    var("401", 30, Kind::Text);
    fixed("402", 17, Kind::Checked);
    var("403", 30, Kind::Text);
    for (const char* ai : {"410", "411", "412", "413", "414", "415", "416", "417"}) fixed(ai, 13, Kind::Checked);
    var("420", 20, Kind::Text);
    var("421", 12, Kind::Text, {}, 3);
    fixed("422", 3, Kind::Digits, "بلد المنشأ");
    var("423", 15, Kind::Digits);
    fixed("424", 3, Kind::Digits);
    var("425", 15, Kind::Digits);
    fixed("426", 3, Kind::Digits);
    var("427", 3, Kind::Text);
    for (const char* ai : {"4300", "4301", "4310", "4311", "4320"}) var(ai, 35, Kind::Text);
    for (const char* ai : {"4302", "4303", "4304", "4305", "4306", "4312", "4313", "4314", "4315", "4316"}) {
      var(ai, 70, Kind::Text);
    }
    fixed("4307", 2, Kind::Text);
    fixed("4317", 2, Kind::Text);
    var("4308", 30, Kind::Text);
    var("4319", 30, Kind::Text);
    fixed("4309", 20, Kind::Digits);
    var("4318", 20, Kind::Text);
    for (const char* ai : {"4321", "4322", "4323"}) fixed(ai, 1, Kind::Digits);
    fixed("4324", 10, Kind::DateTime);
    fixed("4325", 10, Kind::DateTime);
    fixed("4326", 6, Kind::Date);
    for (const char* ai : {"4330", "4331", "4332", "4333"}) var(ai, 7, Kind::Text, {}, 6);
    // Product attributes, national healthcare numbers, certification.
    fixed("7001", 13, Kind::Digits);
    var("7002", 30, Kind::Text);
    fixed("7003", 10, Kind::DateTime, "وقت انتهاء الصلاحية");
    var("7004", 4, Kind::Digits);
    var("7005", 12, Kind::Text);
    fixed("7006", 6, Kind::Date);
    var("7007", 12, Kind::Digits);
    var("7008", 3, Kind::Text);
    var("7009", 10, Kind::Text);
    var("7010", 2, Kind::Text);
    var("7011", 10, Kind::Digits);
    for (const char* ai : {"7020", "7021", "7022"}) var(ai, 20, Kind::Text);
    var("7023", 30, Kind::Text);
    for (char n = '0'; n <= '9'; ++n) var(std::string("703") + n, 30, Kind::Text, {}, 3);
    fixed("7040", 4, Kind::Text);
    var("7041", 4, Kind::Text);
    for (const char* ai : {"710", "711", "712", "713", "714", "715", "716"}) var(ai, 20, Kind::Text);
    for (char n = '0'; n <= '9'; ++n) var(std::string("723") + n, 30, Kind::Text);
    var("7240", 20, Kind::Text);
    fixed("7241", 2, Kind::Digits);
    var("7242", 25, Kind::Text);
    fixed("7250", 8, Kind::Digits);
    fixed("7251", 12, Kind::Digits);
    fixed("7252", 1, Kind::Digits);
    var("7253", 40, Kind::Text);
    var("7254", 40, Kind::Text);
    var("7255", 10, Kind::Text);
    var("7256", 90, Kind::Text);
    var("7257", 70, Kind::Text);
    fixed("7258", 3, Kind::Text);
    var("7259", 40, Kind::Text);
    // Assets, services, coupons, links.
    fixed("8001", 14, Kind::Digits);
    var("8002", 20, Kind::Text);
    var("8003", 30, Kind::Text, {}, 14);
    var("8004", 30, Kind::Text);
    fixed("8005", 6, Kind::Digits);
    fixed("8006", 18, Kind::Digits);
    fixed("8026", 18, Kind::Digits);
    var("8007", 34, Kind::Text);
    var("8008", 12, Kind::Digits);
    var("8009", 50, Kind::Text);
    var("8010", 30, Kind::Cset39);
    var("8011", 12, Kind::Digits);
    var("8012", 20, Kind::Text);
    var("8013", 25, Kind::Text);
    var("8014", 25, Kind::Text);
    fixed("8017", 18, Kind::Checked);
    fixed("8018", 18, Kind::Checked);
    var("8019", 10, Kind::Digits);
    var("8020", 25, Kind::Text);
    var("8030", 90, Kind::Cset64);
    var("8110", 70, Kind::Text);
    fixed("8111", 4, Kind::Digits);
    var("8112", 70, Kind::Text);
    var("8200", 70, Kind::Text);
    // Within a company, and between partners: free text.
    var("90", 30, Kind::Text, "معلومات متفق عليها بين الشركاء (90)");
    for (char n = '1'; n <= '9'; ++n) var(std::string("9") + n, 90, Kind::Text, "معلومات داخلية للشركة (9" + std::string(1, n) + ")");
    return t;
  }();
  return kTable;
}

// Symbology identifiers of the GS1 symbols (GS1-128, GS1 DataMatrix, GS1 QR
// Code, GS1 DataBar, GS1 DotCode), those of the retail and box barcodes that
// carry a bare GTIN, and those of plain symbols (a QR Code or DataMatrix that
// may hold a GS1 Digital Link address).
constexpr std::array<std::string_view, 5> kGs1Symbologies{"]C1", "]d2", "]Q3", "]e0", "]J1"};
constexpr std::array<std::string_view, 3> kGtinSymbologies{"]E0", "]E4", "]I1"};
constexpr std::array<std::string_view, 4> kPlainSymbologies{"]Q1", "]d1", "]C0", "]J0"};

constexpr const char* kMsgEmpty = "الرمز الممسوح فارغ";
constexpr const char* kMsgGtinLength = "رقم GTIN يجب أن يكون 8 أو 12 أو 13 أو 14 رقمًا";

[[noreturn]] void refuse(const std::string& message) { throw CommandError(message); }

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

const AiRule* find_ai(std::string_view ai) {
  for (const AiRule& rule : ai_table()) {
    if (rule.ai == ai) return &rule;
  }
  return nullptr;
}

// GS1's character set 82: the characters a lot, serial or other text value may hold.
bool in_cset82(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return std::string_view("!\"%&'()*+,-./:;<=>?_").find(c) != std::string_view::npos;
}

bool in_cset39(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '#' || c == '-' || c == '/'; }

bool in_cset64(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' || c == '=';
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

int two(std::string_view s, std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

std::string date_text(int year, int month, int day) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return buf;
}

// YYMMDD as YYYY-MM-DD, or nullopt when the day does not exist.
std::optional<std::string> date_of(std::string_view v, DayZero day_zero, int current_year) {
  if (v.size() < 6 || !all_digits(v.substr(0, 6))) return std::nullopt;
  const int year = century_year(two(v, 0), current_year);
  const int month = two(v, 2);
  int day = two(v, 4);
  if (month < 1 || month > 12) return std::nullopt;
  if (day == 0) {
    if (day_zero == DayZero::Refused) return std::nullopt;
    day = day_zero == DayZero::LastDay ? days_in_month(year, month) : 1;
  }
  if (day > days_in_month(year, month)) return std::nullopt;
  return date_text(year, month, day);
}

// YYMMDD as YYYY-MM-DD; refused when the day does not exist.
std::string read_date(const AiRule& rule, std::string_view v, int current_year) {
  if (!all_digits(v)) refuse(rule.title + " يجب أن يكون تاريخًا من ستة أرقام (سنة شهر يوم)");
  const auto date = date_of(v, rule.day_zero, current_year);
  if (!date) refuse(rule.title + " غير صحيح: التاريخ " + std::string(v) + " غير موجود");
  return *date;
}

void check_value(const AiRule& rule, std::string_view v, int current_year) {
  switch (rule.kind) {
    case Kind::Checked:
      if (!all_digits(v)) refuse(rule.title + " يجب أن يكون أرقامًا فقط");
      if (!check_digit_ok(v)) refuse("رقم التحقق في " + rule.title + " غير صحيح");
      break;
    case Kind::Digits:
      if (!all_digits(v)) refuse(rule.title + " يجب أن يكون أرقامًا فقط");
      break;
    case Kind::Text:
      if (!std::all_of(v.begin(), v.end(), in_cset82)) refuse(rule.title + " يحوي حرفًا غير مسموح به في رموز GS1");
      if (rule.digits > 0 && (v.size() < static_cast<std::size_t>(rule.digits) ||
                              !all_digits(v.substr(0, static_cast<std::size_t>(rule.digits))))) {
        refuse(rule.title + " يجب أن يبدأ بـ " + std::to_string(rule.digits) + " أرقام");
      }
      break;
    case Kind::Cset39:
      if (!std::all_of(v.begin(), v.end(), in_cset39)) refuse(rule.title + " يحوي حرفًا غير مسموح به في رموز GS1");
      break;
    case Kind::Cset64:
      if (!std::all_of(v.begin(), v.end(), in_cset64)) refuse(rule.title + " يحوي حرفًا غير مسموح به في رموز GS1");
      break;
    case Kind::Date:
      read_date(rule, v, current_year);
      break;
    case Kind::DateTime: {
      if (!all_digits(v)) refuse(rule.title + " يجب أن يكون أرقامًا فقط");
      const bool time_ok = two(v, 6) <= 23 && two(v, 8) <= 59;
      if (!date_of(v, DayZero::Refused, current_year) || !time_ok) {
        refuse(rule.title + " غير صحيح: التاريخ " + std::string(v) + " غير موجود");
      }
      break;
    }
  }
}

// The AI starting at `at`, or nullptr.
const AiRule* ai_at(std::string_view s, std::size_t at) {
  if (at + 2 > s.size() || !all_digits(s.substr(at, 2))) return nullptr;
  const std::size_t len = static_cast<std::size_t>(ai_length_for(s.substr(at, 2)));
  return at + len <= s.size() ? find_ai(s.substr(at, len)) : nullptr;
}

[[noreturn]] void refuse_unknown(std::string_view rest, const AiRule* previous) {
  if (rest.size() >= 2 && all_digits(rest.substr(0, 2))) {
    const std::size_t len = std::min<std::size_t>(static_cast<std::size_t>(ai_length_for(rest.substr(0, 2))), rest.size());
    std::size_t digits = 0;
    while (digits < len && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    refuse("معرّف التطبيق (AI) " + std::string(rest.substr(0, digits)) + " غير معروف");
  }
  const std::string shown(rest.substr(0, std::min<std::size_t>(rest.size(), 20)));
  if (previous) refuse("نص زائد غير مفهوم بعد " + previous->title + ": " + shown);
  refuse("الرمز الممسوح ليس رمز GS1 مفهومًا: " + shown);
}

[[noreturn]] void refuse_short(const AiRule& rule) {
  refuse(rule.title + " ناقص: يجب أن يكون " + std::to_string(rule.fixed) + " خانة");
}

using Parts = std::vector<std::pair<const AiRule*, std::string>>;

// Element string as carried in the symbol: AI, value, and ASCII 29 after a
// value whose length the AI does not predefine, unless it is the last. A
// separator after a predefined-length value is tolerated, as some printers put one there.
Parts split_raw(std::string_view s) {
  Parts out;
  const AiRule* previous = nullptr;
  std::size_t at = 0;
  while (at < s.size()) {
    if (s[at] == kGroupSeparator) {
      ++at;
      continue;
    }
    const AiRule* rule = ai_at(s, at);
    if (!rule) refuse_unknown(s.substr(at), previous);
    at += rule->ai.size();
    const std::size_t end = std::min(s.find(kGroupSeparator, at), s.size());
    std::string_view value = s.substr(at, end - at);
    if (rule->fixed > 0) {
      if (value.size() < static_cast<std::size_t>(rule->fixed)) refuse_short(*rule);
      if (predefined_length(rule->ai)) value = value.substr(0, static_cast<std::size_t>(rule->fixed));
      else if (value.size() > static_cast<std::size_t>(rule->fixed)) {
        refuse(rule->title + " أطول من " + std::to_string(rule->fixed) + " خانة: ينقصه فاصل بعده");
      }
    }
    at += value.size();
    out.emplace_back(rule, std::string(value));
    previous = rule;
  }
  return out;
}

// "(AI) " opening at `at`: the AI's text, and where its value starts; nullopt when none opens there.
std::optional<std::pair<std::string_view, std::size_t>> hri_ai_at(std::string_view s, std::size_t at) {
  if (at >= s.size() || s[at] != '(') return std::nullopt;
  std::size_t close = at + 1;
  while (close < s.size() && s[close] >= '0' && s[close] <= '9') ++close;
  const std::size_t len = close - at - 1;
  if (close >= s.size() || s[close] != ')' || len < 2 || len > 4) return std::nullopt;
  return std::make_pair(s.substr(at + 1, len), close + 1);
}

// The human-readable form "(01)…(17)…(10)…": each value runs to the next "(AI)".
Parts split_hri(std::string_view s) {
  Parts out;
  const AiRule* previous = nullptr;
  std::size_t at = 0;
  while (at < s.size()) {
    const auto opened = hri_ai_at(s, at);
    if (!opened) refuse_unknown(s.substr(at), previous);
    const AiRule* rule = find_ai(opened->first);
    if (!rule) refuse("معرّف التطبيق (AI) " + std::string(opened->first) + " غير معروف");
    std::size_t end = opened->second;
    while (end < s.size() && !hri_ai_at(s, end)) ++end;
    std::string_view value = s.substr(opened->second, end - opened->second);
    if (rule->fixed > 0 && value.size() != static_cast<std::size_t>(rule->fixed)) {
      if (value.size() < static_cast<std::size_t>(rule->fixed)) refuse_short(*rule);
      refuse("نص زائد غير مفهوم بعد " + rule->title + ": " + std::string(value.substr(rule->fixed)));
    }
    out.emplace_back(rule, std::string(value));
    previous = rule;
    at = end;
  }
  return out;
}

std::string without_spaces(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ') out += c;
  }
  return out;
}

int year_of(std::string_view today) {
  return today.size() >= 4 && all_digits(today.substr(0, 4)) ? std::stoi(std::string(today.substr(0, 4))) : 2000;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<std::string_view> split_on(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t next = s.find(sep, at);
    out.push_back(s.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) return out;
    at = next + 1;
  }
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

// A GS1 Digital Link address: the AIs of its path (after any path of the
// host's own, the primary key and its qualifiers as /AI/value pairs) and of its
// query (numeric keys). nullopt when `s` is not a web address.
std::optional<Parts> split_digital_link(std::string_view s) {
  if (!starts_with_ci(s, "http://") && !starts_with_ci(s, "https://")) return std::nullopt;
  std::string_view rest = s.substr(s.find("//") + 2);
  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  const std::size_t query_at = rest.find('?');
  const std::string_view query = query_at == std::string_view::npos ? std::string_view() : rest.substr(query_at + 1);
  const std::string_view path = rest.substr(0, query_at);
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) refuse("عنوان GS1 Digital Link لا يحمل معرّفًا: " + std::string(s.substr(0, 60)));
  std::vector<std::string_view> segs = split_on(path.substr(slash + 1), '/');
  while (!segs.empty() && segs.back().empty()) segs.pop_back();
  Parts out;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if ((segs.size() - i) % 2 != 0) continue;
    bool pairs = true;
    for (std::size_t j = i; j < segs.size() && pairs; j += 2) pairs = all_digits(segs[j]) && find_ai(segs[j]);
    if (!pairs) continue;
    for (std::size_t j = i; j < segs.size(); j += 2) out.emplace_back(find_ai(segs[j]), percent_decoded(segs[j + 1]));
    break;
  }
  if (out.empty()) refuse("عنوان GS1 Digital Link لا يحمل معرّفًا: " + std::string(s.substr(0, 60)));
  if (!query.empty()) {
    for (std::string_view pair : split_on(query, '&')) {
      const std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      const std::string_view key = pair.substr(0, eq);
      if (!all_digits(key)) continue;  // the address's own parameters
      const AiRule* rule = find_ai(key);
      if (!rule) refuse("معرّف التطبيق (AI) " + std::string(key) + " غير معروف");
      out.emplace_back(rule, percent_decoded(pair.substr(eq + 1)));
    }
  }
  return out;
}

// The element string of `parts`, checked, with the fields this program reads.
ElementString read_parts(const Parts& parts, int current_year) {
  if (parts.empty()) refuse(kMsgEmpty);
  ElementString out;
  for (const auto& [rule, value] : parts) {
    if (rule->fixed == 0) {
      if (value.empty()) refuse(rule->title + " فارغ");
      if (value.size() > static_cast<std::size_t>(rule->max)) {
        refuse(rule->title + " أطول من " + std::to_string(rule->max) + " حرفًا");
      }
    } else if (value.size() != static_cast<std::size_t>(rule->fixed)) {
      if (value.size() < static_cast<std::size_t>(rule->fixed)) refuse_short(*rule);
      refuse(rule->title + " أطول من " + std::to_string(rule->fixed) + " خانة");
    }
    check_value(*rule, value, current_year);
    const std::string& ai = rule->ai;
    const auto same = std::find_if(out.elements.begin(), out.elements.end(),
                                   [&ai](const Element& e) { return e.ai == ai; });
    if (same != out.elements.end()) {
      if (same->value != value) refuse(rule->title + " مكرر في الرمز بقيمتين مختلفتين");
      continue;
    }
    out.elements.push_back({ai, value});
    if (ai == "01") out.gtin = value;
    else if (ai == "10") out.lot = value;
    else if (ai == "21") out.serial = value;
    else if (ai == "11") out.production_date = read_date(*rule, value, current_year);
    else if (ai == "17") out.expiry_date = read_date(*rule, value, current_year);
    else if (ai == "15") out.best_before_date = read_date(*rule, value, current_year);
  }
  return out;
}

// The predefined-length date AIs a lost separator most often runs into.
constexpr std::array<std::string_view, 6> kDateAis{"11", "12", "13", "15", "16", "17"};

// Where a variable value read whole may hold a next element that lost its
// separator: it ends with a date AI and six digits that make a real date.
std::optional<LostSeparator> lost_separator(const ElementString& code, int current_year) {
  for (const Element& e : code.elements) {
    const AiRule* rule = find_ai(e.ai);
    if (!rule || rule->fixed > 0 || e.value.size() < 9) continue;
    const std::size_t at = e.value.size() - 8;
    const std::string_view tail = std::string_view(e.value).substr(at);
    const AiRule* next = find_ai(tail.substr(0, 2));
    if (!next || std::find(kDateAis.begin(), kDateAis.end(), tail.substr(0, 2)) == kDateAis.end()) continue;
    if (code.elements.end() != std::find_if(code.elements.begin(), code.elements.end(),
                                            [&](const Element& x) { return x.ai == next->ai; })) {
      continue;  // the code carries that AI already
    }
    const auto date = date_of(tail.substr(2), next->day_zero, current_year);
    if (!date) continue;
    return LostSeparator{e.ai, e.value.substr(0, at), std::string(next->ai), std::string(tail.substr(2)), *date};
  }
  return std::nullopt;
}

}  // namespace

bool check_digit_ok(std::string_view digits) {
  if (digits.size() < 2 || !all_digits(digits)) return false;
  int sum = 0;
  const std::size_t last = digits.size() - 1;
  for (std::size_t i = 0; i < last; ++i) {
    const int weight = (last - i) % 2 == 1 ? 3 : 1;  // the digit beside the check digit weighs 3
    sum += (digits[i] - '0') * weight;
  }
  return (10 - sum % 10) % 10 == digits[last] - '0';
}

std::string normalize_gtin(std::string_view text) {
  const std::size_t n = text.size();
  if (!all_digits(text) || (n != 8 && n != 12 && n != 13 && n != 14)) refuse(kMsgGtinLength);
  if (!check_digit_ok(text)) refuse(std::string("رقم التحقق في ") + kGtinTitle + " غير صحيح");
  return std::string(14 - n, '0') + std::string(text);
}

int century_year(int yy, int current_year) {
  const int century = current_year - current_year % 100;
  const int diff = yy - current_year % 100;
  if (diff >= 51) return century - 100 + yy;
  if (diff <= -50) return century + 100 + yy;
  return century + yy;
}

std::optional<AiSpec> ai_spec(std::string_view ai) {
  const AiRule* rule = find_ai(ai);
  if (!rule) return std::nullopt;
  return AiSpec{rule->fixed, rule->fixed > 0 ? rule->fixed : rule->max, predefined_length(rule->ai)};
}

ElementString parse(std::string_view scanned, std::string_view today) {
  // A scanner may end its text with a carriage return or line feed.
  while (!scanned.empty() && (scanned.back() == '\r' || scanned.back() == '\n')) scanned.remove_suffix(1);
  bool gs1_symbol = false;
  bool gtin_symbol = false;
  const std::string_view id = scanned.substr(0, 3);
  if (std::find(kGs1Symbologies.begin(), kGs1Symbologies.end(), id) != kGs1Symbologies.end()) gs1_symbol = true;
  else if (std::find(kGtinSymbologies.begin(), kGtinSymbologies.end(), id) != kGtinSymbologies.end()) gtin_symbol = true;
  if (gs1_symbol || gtin_symbol ||
      std::find(kPlainSymbologies.begin(), kPlainSymbologies.end(), id) != kPlainSymbologies.end()) {
    scanned.remove_prefix(3);
  }
  // DotCode and some scanners send FNC1 first, as a separator.
  while (gs1_symbol && !scanned.empty() && scanned.front() == kGroupSeparator) scanned.remove_prefix(1);
  if (scanned.empty()) refuse(kMsgEmpty);
  const int current_year = year_of(today);

  if (gtin_symbol) {
    ElementString out;
    out.gtin = normalize_gtin(scanned);
    out.elements.push_back({"01", *out.gtin});
    return out;
  }
  if (!gs1_symbol && all_digits(scanned) && scanned.size() <= 14) {
    // A bare digit string: an element string without its symbology
    // identifier when it reads as one and carries a real date (a carton's
    // expiry-and-lot barcode), else a GTIN. When it is a good GTIN too, both
    // readings go back and the caller chooses by what it knows.
    const std::size_t n = scanned.size();
    const bool gtin_length = n == 8 || n == 12 || n == 13 || n == 14;
    const bool good_gtin = gtin_length && check_digit_ok(scanned);
    if (n >= 8) {
      try {
        ElementString as_gs1 = read_parts(split_raw(scanned), current_year);
        if (as_gs1.expiry_date || as_gs1.production_date || as_gs1.best_before_date) {
          as_gs1.lost_separator = lost_separator(as_gs1, current_year);
          if (good_gtin) as_gs1.as_gtin = normalize_gtin(scanned);
          return as_gs1;
        }
      } catch (const CommandError&) {
        // not an element string either: read as a GTIN below
      }
    }
    ElementString out;
    out.gtin = normalize_gtin(scanned);
    out.elements.push_back({"01", *out.gtin});
    return out;
  }

  Parts parts;
  if (auto link = gs1_symbol ? std::nullopt : split_digital_link(scanned)) parts = std::move(*link);
  else if (scanned.front() == '(') parts = split_hri(without_spaces(scanned));
  else parts = split_raw(scanned);
  ElementString out = read_parts(parts, current_year);
  out.lost_separator = lost_separator(out, current_year);
  return out;
}

}  // namespace qalvex::gs1
