#pragma once
// GS1 identifiers as a scanner hands them over: GTINs and element strings
// (Application Identifier + value, one after another). Pure functions of their
// input; a refusal is a CommandError whose Arabic text names the field.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qalvex::gs1 {

// FNC1 as a scanner transmits it between elements: ASCII 29 (group separator).
inline constexpr char kGroupSeparator = '\x1d';

// True when `digits` is all digits and its last digit is the GS1 check digit
// (mod 10, weights 3 and 1 from the right) of the others.
bool check_digit_ok(std::string_view digits);

// A GTIN-8, -12, -13 or -14 as its 14-digit form (left-padded with zeros);
// refused unless it is all digits of one of those lengths with a good check digit.
std::string normalize_gtin(std::string_view text);

// One element as scanned: its AI and its value exactly as carried.
struct Element {
  std::string ai;
  std::string value;
};

// A variable value that ends in what reads as another element, a date AI and
// a real date: the scanner may have lost the separator before it.
struct LostSeparator {
  std::string ai;         // the variable element, say "10"
  std::string kept;       // its value without the tail
  std::string next_ai;    // the date AI in the tail, say "17"
  std::string next_value; // its six digits
  std::string date;       // YYYY-MM-DD
};

// What a scanned code carries. Dates are YYYY-MM-DD.
struct ElementString {
  std::vector<Element> elements;                // every element, in the code's order
  std::optional<std::string> gtin;              // AI 01 (or a bare GTIN), 14 digits
  std::optional<std::string> lot;               // AI 10
  std::optional<std::string> production_date;   // AI 11; day 00 is the month's first day
  std::optional<std::string> expiry_date;       // AI 17; day 00 is the month's last day
  std::optional<std::string> best_before_date;  // AI 15; day 00 is the month's last day
  std::optional<std::string> serial;            // AI 21
  std::optional<LostSeparator> lost_separator;  // a possibly lost separator, to ask about
  // Bare digits read as elements that are also a good GTIN: that GTIN, 14 digits.
  std::optional<std::string> as_gtin;
};

// An AI's value length: `fixed` (0 when variable), the longest, and whether the
// AI's first two digits predefine it (no separator follows it).
struct AiSpec {
  int fixed;
  int max;
  bool predefined;
};

// The AI of the GS1 General Specifications named `ai`; nullopt when none is.
std::optional<AiSpec> ai_spec(std::string_view ai);

// Parses what a scanner typed: an optional symbology identifier ("]C1", "]d2",
// "]Q3", "]e0", "]J1"), then the element string with ASCII 29 after values
// whose length the AI does not predefine, the human-readable form
// "(01)…(17)…(10)…", or a GS1 Digital Link address. A bare 8, 12, 13 or
// 14-digit GTIN (a retail or shipping-box barcode) is read as AI 01; bare
// digits that fail its check digit but read as elements with a real date are
// read as those elements.
// `today` (YYYY-MM-DD) places two-digit years in their century by the GS1 rule:
// from 49 years back to 50 ahead. Refuses anything it cannot read whole.
ElementString parse(std::string_view scanned, std::string_view today);

// The 4-digit year of a two-digit year `yy`, seen from `current_year`.
int century_year(int yy, int current_year);

}  // namespace qalvex::gs1
