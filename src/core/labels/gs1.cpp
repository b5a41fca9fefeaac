#include "labels/gs1.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "error.h"

namespace qalvex::gs1 {

namespace {

enum class Kind { Gtin, Sscc, Digits, Date, Text };

// How a date with day 00 ("only year and month known") is read.
enum class DayZero { Refused, FirstDay, LastDay };

struct AiRule {
  std::string_view ai;
  int fixed;  // predefined length (no separator follows it); 0: variable
  int max;    // longest variable value
  Kind kind;
  DayZero day_zero;
  const char* title;  // the field's name in messages
};

constexpr const char* kGtinTitle = "رقم الصنف العالمي (GTIN)";

// The Application Identifiers read here. None is a prefix of another, so the
// first 2, 3 or 4 digits that name one are the AI.
constexpr std::array<AiRule, 21> kAis{{
    {"00", 18, 0, Kind::Sscc, DayZero::Refused, "رقم وحدة الشحن (SSCC)"},
    {"01", 14, 0, Kind::Gtin, DayZero::Refused, kGtinTitle},
    {"02", 14, 0, Kind::Gtin, DayZero::Refused, "رقم GTIN للمحتوى"},
    {"10", 0, 20, Kind::Text, DayZero::Refused, "رقم التشغيلة (LOT)"},
    {"11", 6, 0, Kind::Date, DayZero::FirstDay, "تاريخ الإنتاج"},
    {"13", 6, 0, Kind::Date, DayZero::FirstDay, "تاريخ التعبئة"},
    {"15", 6, 0, Kind::Date, DayZero::LastDay, "تاريخ أفضل استخدام"},
    {"16", 6, 0, Kind::Date, DayZero::LastDay, "تاريخ آخر بيع"},
    {"17", 6, 0, Kind::Date, DayZero::LastDay, "تاريخ انتهاء الصلاحية"},
    {"20", 2, 0, Kind::Digits, DayZero::Refused, "متغير المنتج"},
    {"21", 0, 20, Kind::Text, DayZero::Refused, "الرقم التسلسلي"},
    {"30", 0, 8, Kind::Digits, DayZero::Refused, "الكمية المتغيرة"},
    {"3100", 6, 0, Kind::Digits, DayZero::Refused, "الوزن الصافي (كغ)"},
    {"3101", 6, 0, Kind::Digits, DayZero::Refused, "الوزن الصافي (كغ)"},
    {"3102", 6, 0, Kind::Digits, DayZero::Refused, "الوزن الصافي (كغ)"},
    {"3103", 6, 0, Kind::Digits, DayZero::Refused, "الوزن الصافي (كغ)"},
    {"3104", 6, 0, Kind::Digits, DayZero::Refused, "الوزن الصافي (كغ)"},
    {"3105", 6, 0, Kind::Digits, DayZero::Refused, "الوزن الصافي (كغ)"},
    {"37", 0, 8, Kind::Digits, DayZero::Refused, "عدد الوحدات"},
    {"240", 0, 30, Kind::Text, DayZero::Refused, "رقم تعريف إضافي للمنتج"},
    {"400", 0, 30, Kind::Text, DayZero::Refused, "رقم أمر الشراء"},
}};

// Symbology identifiers of the GS1 symbols (GS1-128, GS1 DataMatrix, GS1 QR
// Code, GS1 DataBar), and those of the retail and box barcodes that carry a bare GTIN.
constexpr std::array<std::string_view, 4> kGs1Symbologies{"]C1", "]d2", "]Q3", "]e0"};
constexpr std::array<std::string_view, 3> kGtinSymbologies{"]E0", "]E4", "]I1"};

constexpr const char* kMsgEmpty = "الرمز الممسوح فارغ";
constexpr const char* kMsgGtinLength = "رقم GTIN يجب أن يكون 8 أو 12 أو 13 أو 14 رقمًا";

[[noreturn]] void refuse(const std::string& message) { throw CommandError(message); }

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

const AiRule* find_ai(std::string_view ai) {
  for (const AiRule& rule : kAis) {
    if (rule.ai == ai) return &rule;
  }
  return nullptr;
}

// GS1's character set 82: the characters a lot, serial or other text value may hold.
bool in_cset82(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return std::string_view("!\"%&'()*+,-./:;<=>?_").find(c) != std::string_view::npos;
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

// YYMMDD as YYYY-MM-DD; refused when the day does not exist.
std::string read_date(const AiRule& rule, std::string_view v, int current_year) {
  if (!all_digits(v)) refuse(std::string(rule.title) + " يجب أن يكون تاريخًا من ستة أرقام (سنة شهر يوم)");
  const int year = century_year(two(v, 0), current_year);
  const int month = two(v, 2);
  int day = two(v, 4);
  const std::string bad = std::string(rule.title) + " غير صحيح: التاريخ " + std::string(v) + " غير موجود";
  if (month < 1 || month > 12) refuse(bad);
  if (day == 0) {
    if (rule.day_zero == DayZero::Refused) refuse(bad);
    day = rule.day_zero == DayZero::LastDay ? days_in_month(year, month) : 1;
  }
  if (day > days_in_month(year, month)) refuse(bad);
  return date_text(year, month, day);
}

void check_value(const AiRule& rule, std::string_view v) {
  switch (rule.kind) {
    case Kind::Gtin:
    case Kind::Sscc:
      if (!all_digits(v)) refuse(std::string(rule.title) + " يجب أن يكون أرقامًا فقط");
      if (!check_digit_ok(v)) refuse("رقم التحقق في " + std::string(rule.title) + " غير صحيح");
      break;
    case Kind::Digits:
      if (!all_digits(v)) refuse(std::string(rule.title) + " يجب أن يكون أرقامًا فقط");
      break;
    case Kind::Text:
      if (!std::all_of(v.begin(), v.end(), in_cset82)) {
        refuse(std::string(rule.title) + " يحوي حرفًا غير مسموح به في رموز GS1");
      }
      break;
    case Kind::Date:
      break;  // read_date checks it
  }
}

// The AI starting at `at`, or nullptr.
const AiRule* ai_at(std::string_view s, std::size_t at) {
  for (std::size_t len = 2; len <= 4 && at + len <= s.size(); ++len) {
    if (const AiRule* rule = find_ai(s.substr(at, len))) return rule;
  }
  return nullptr;
}

[[noreturn]] void refuse_unknown(std::string_view rest, const AiRule* previous) {
  std::size_t digits = 0;
  while (digits < rest.size() && digits < 4 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits >= 2) refuse("معرّف التطبيق (AI) " + std::string(rest.substr(0, digits)) + " غير معروف");
  const std::string shown(rest.substr(0, std::min<std::size_t>(rest.size(), 20)));
  if (previous) refuse("نص زائد غير مفهوم بعد " + std::string(previous->title) + ": " + shown);
  refuse("الرمز الممسوح ليس رمز GS1 مفهومًا: " + shown);
}

// Element string as carried in the symbol: AI, value, and ASCII 29 after a
// variable-length value that is not the last. A separator after a
// predefined-length value is tolerated, as some printers put one there.
std::vector<std::pair<const AiRule*, std::string>> split_raw(std::string_view s) {
  std::vector<std::pair<const AiRule*, std::string>> out;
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
    std::string_view value;
    if (rule->fixed > 0) {
      const std::size_t end = std::min(s.find(kGroupSeparator, at), s.size());
      if (end - at < static_cast<std::size_t>(rule->fixed)) {
        refuse(std::string(rule->title) + " ناقص: يجب أن يكون " + std::to_string(rule->fixed) + " خانة");
      }
      value = s.substr(at, rule->fixed);
    } else {
      const std::size_t end = std::min(s.find(kGroupSeparator, at), s.size());
      value = s.substr(at, end - at);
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
std::vector<std::pair<const AiRule*, std::string>> split_hri(std::string_view s) {
  std::vector<std::pair<const AiRule*, std::string>> out;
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
      if (value.size() < static_cast<std::size_t>(rule->fixed)) {
        refuse(std::string(rule->title) + " ناقص: يجب أن يكون " + std::to_string(rule->fixed) + " خانة");
      }
      refuse("نص زائد غير مفهوم بعد " + std::string(rule->title) + ": " + std::string(value.substr(rule->fixed)));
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

ElementString parse(std::string_view scanned, std::string_view today) {
  // A scanner may end its text with a carriage return or line feed.
  while (!scanned.empty() && (scanned.back() == '\r' || scanned.back() == '\n')) scanned.remove_suffix(1);
  bool gs1_symbol = false;
  bool gtin_symbol = false;
  for (std::string_view id : kGs1Symbologies) {
    if (scanned.substr(0, 3) == id) {
      scanned.remove_prefix(3);
      gs1_symbol = true;
    }
  }
  for (std::string_view id : kGtinSymbologies) {
    if (!gs1_symbol && scanned.substr(0, 3) == id) {
      scanned.remove_prefix(3);
      gtin_symbol = true;
    }
  }
  if (scanned.empty()) refuse(kMsgEmpty);

  ElementString out;
  if (gtin_symbol || (!gs1_symbol && all_digits(scanned) && scanned.size() <= 14)) {
    out.gtin = normalize_gtin(scanned);
    out.elements.push_back({"01", *out.gtin});
    return out;
  }

  const std::string hri = scanned.front() == '(' ? without_spaces(scanned) : std::string();
  const auto parts = hri.empty() ? split_raw(scanned) : split_hri(hri);
  if (parts.empty()) refuse(kMsgEmpty);
  const int current_year = year_of(today);
  for (const auto& [rule, value] : parts) {
    if (rule->fixed == 0) {
      if (value.empty()) refuse(std::string(rule->title) + " فارغ");
      if (value.size() > static_cast<std::size_t>(rule->max)) {
        refuse(std::string(rule->title) + " أطول من " + std::to_string(rule->max) + " حرفًا");
      }
    }
    check_value(*rule, value);
    const auto ai = rule->ai;
    const auto same = std::find_if(out.elements.begin(), out.elements.end(),
                                   [&ai](const Element& e) { return e.ai == ai; });
    if (same != out.elements.end()) {
      if (same->value != value) refuse(std::string(rule->title) + " مكرر في الرمز بقيمتين مختلفتين");
      continue;
    }
    out.elements.push_back({std::string(rule->ai), value});
    if (rule->ai == "01") out.gtin = value;
    else if (rule->ai == "10") out.lot = value;
    else if (rule->ai == "21") out.serial = value;
    else if (rule->ai == "11") out.production_date = read_date(*rule, value, current_year);
    else if (rule->ai == "17") out.expiry_date = read_date(*rule, value, current_year);
    else if (rule->ai == "15") out.best_before_date = read_date(*rule, value, current_year);
    else if (rule->kind == Kind::Date) read_date(*rule, value, current_year);
  }
  return out;
}

}  // namespace qalvex::gs1
