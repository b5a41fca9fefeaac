#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qalvex {

// Removes leading and trailing characters of the Unicode White_Space set.
std::string trim(std::string_view text);

// Whole text must be an optional sign and one or more ASCII digits within int64.
std::optional<std::int64_t> parse_int_text(std::string_view text);

// Two decimals, nearest to the exact binary value, ties to even (1.005 -> "1.00").
std::string fmt2(double value);

// Shortest decimal that reads back as the same double, no exponent, no ".0".
std::string shortest_decimal(double value);

// Number of Unicode code points in UTF-8 text.
std::size_t code_points(std::string_view text);

// Rounds to three decimals, halves away from zero.
double round3(double value);

// The LIKE pattern of the texts that contain `text` ("%" and "_" in it stay wildcards).
std::string contains_pattern(std::string_view text);

}  // namespace qalvex
