#include "json_writer.h"

#include <charconv>
#include <cmath>

#include "json.h"

namespace qalvex {

namespace {

// True when `text` is well-formed UTF-8 needing no JSON escape.
bool plain_json_text(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      if (c < 0x20 || c == '"' || c == '\\') return false;
      ++p;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are malformed.
    static constexpr std::uint32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinForLength[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += len;
  }
  return true;
}

}  // namespace

void JsonWriter::key(std::string_view name) {
  if (!first_) out_.push_back(',');
  first_ = false;
  out_.push_back('"');
  out_.append(name);
  out_.append("\":");
}

void JsonWriter::string(std::string_view text) {
  if (plain_json_text(text)) {
    out_.push_back('"');
    out_.append(text);
    out_.push_back('"');
    return;
  }
  // Escapes and malformed bytes: the document writer's own rules.
  out_.append(Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace));
}

void JsonWriter::integer(std::int64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out_.append(buf, end);
}

void JsonWriter::number(double value) {
  if (!std::isfinite(value)) {
    null();
    return;
  }
  // The document writer's own form (shortest round-trip digits by its Grisu2,
  // ".0" after integral values), so both kinds of answer agree to the byte.
  out_.append(Json(value).dump());
}

}  // namespace qalvex
