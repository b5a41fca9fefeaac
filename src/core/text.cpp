#include "text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace qalvex {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point starting at i; returns its byte length (1 for a stray byte).
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& out) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (i + len > s.size()) len = 1;
  if (len == 1) {
    out = b < 0x80 ? b : 0xFFFD;
    return 1;
  }
  char32_t c = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) {
      out = 0xFFFD;
      return 1;
    }
    c = (c << 6) | (cb & 0x3F);
  }
  out = c;
  return len;
}

bool is_continuation(char ch) { return (static_cast<unsigned char>(ch) & 0xC0) == 0x80; }

}  // namespace

std::string trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t c;
    std::size_t len = decode_at(s, begin, c);
    if (!is_white_space(c)) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && is_continuation(s[start]) && end - start < 4) --start;
    char32_t c;
    std::size_t len = decode_at(s, start, c);
    if (start + len != end || !is_white_space(c)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

std::optional<std::int64_t> parse_int_text(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return std::nullopt;
  for (std::size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
  }
  // Accumulate negatively so INT64_MIN parses.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (std::size_t k = i; k < text.size(); ++k) {
    int digit = text[k] - '0';
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

std::string fmt2(double value) {
  // glibc's printf rounds the exact binary value and breaks exact ties to even.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  return buf;
}

std::string shortest_decimal(double value) {
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string out(buf, res.ptr);
  // to_chars(fixed) without precision is already the shortest round-trip form.
  if (out == "-0") out = "0";
  return out;
}

std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (char ch : text) {
    if (!is_continuation(ch)) ++n;
  }
  return n;
}

double round3(double value) {
  double r = std::round(value * 1000.0) / 1000.0;
  return r == 0.0 ? 0.0 : r;
}

std::string contains_pattern(std::string_view text) {
  std::string pattern;
  pattern.reserve(text.size() + 2);
  pattern += '%';
  pattern += text;
  pattern += '%';
  return pattern;
}

}  // namespace qalvex
