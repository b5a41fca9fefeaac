#include "bridge/args.h"

#include <limits>
#include <set>
#include <stdexcept>

#include "clock.h"
#include "error.h"

namespace qalvex {

namespace {

// The deepest nesting of objects and arrays an arguments text may have.
constexpr std::size_t kMaxArgsDepth = 64;

// A body the decoder cannot take: one Arabic line saying so and what to do, the reader's reason after it.
constexpr const char* kMsgNotJson = "محتوى الطلب ليس نص JSON صحيحًا؛ أعد تحميل الصفحة وحاول مرة أخرى";
constexpr const char* kMsgNotObject = "محتوى الطلب يجب أن يكون كائن JSON؛ أعد تحميل الصفحة وحاول مرة أخرى";
constexpr const char* kMsgTooDeep = "محتوى الطلب متداخل أكثر مما يُقبل؛ أعد تحميل الصفحة وحاول مرة أخرى";

[[noreturn]] void refuse_body(const char* arabic, const std::string& reason) {
  throw std::invalid_argument(std::string(arabic) + " (" + reason + ")");
}

std::string too_deep_reason() {
  return "the arguments are nested more than " + std::to_string(kMaxArgsDepth) + " levels deep";
}

// No quantity, cost or count a laboratory keeps comes near this; beyond it
// sums lose their units and totals overflow to infinity.
constexpr double kMaxNumber = 1e9;
constexpr const char* kMaxNumberText = "1000000000";
// The longest text any field takes, in characters (code points).
constexpr std::size_t kMaxTextChars = 2000;
// How much of a wrong value a message repeats, in characters.
constexpr std::size_t kEchoChars = 40;

// `text` cut to kEchoChars characters, "…" marking the cut.
std::string cut_echo(const std::string& text) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == kEchoChars) return text.substr(0, i) + "…";
  }
  return text;
}

// How the decoder names a JSON value in an "invalid type" reason.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + cut_echo(v.dump(-1, ' ', false, Json::error_handler_t::replace));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string expected(Kind kind, const RecordDecl* record) {
  switch (kind) {
    case Kind::Integer:
      return "i64";
    case Kind::Number:
      return "f64";
    case Kind::Boolean:
      return "a boolean";
    case Kind::Text:
      return "a string";
    case Kind::Record:
      return "struct " + (record ? record->name : std::string("record"));
    case Kind::Value:
      return "any valid JSON value";
  }
  return "value";
}

struct Reason {
  std::string text;
  std::string arabic;  // when set, the message the user reads, the technical text after it
};

// Decodes one scalar of field `name`; null is handled by the caller.
Scalar decode_scalar(const Json& v, Kind kind, const std::string& name) {
  auto invalid = [&]() { return Reason{"invalid type: " + describe(v) + ", expected " + expected(kind, nullptr)}; };
  switch (kind) {
    case Kind::Integer:
      if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          throw Reason{"invalid value: integer `" + v.dump() + "`, expected i64"};
        }
        return v.get<std::int64_t>();
      }
      throw invalid();
    case Kind::Number:
      if (v.is_number()) {
        const double d = v.get<double>();
        if (d > kMaxNumber || d < -kMaxNumber) {
          throw Reason{"invalid value: " + describe(v) + ", expected at most " + kMaxNumberText + " in size",
                       "الرقم في الحقل " + name + " أكبر من الحد المقبول (" + kMaxNumberText + ")"};
        }
        return d;
      }
      throw invalid();
    case Kind::Boolean:
      if (v.is_boolean()) return v.get<bool>();
      throw invalid();
    case Kind::Text:
      if (v.is_string()) {
        std::string text = v.get<std::string>();
        std::size_t chars = 0;
        for (char ch : text) chars += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
        if (chars > kMaxTextChars) {
          throw Reason{"invalid length " + std::to_string(chars) + ", expected at most " +
                           std::to_string(kMaxTextChars) + " characters",
                       "النص في الحقل " + name + " أطول من الحد المقبول (" + std::to_string(kMaxTextChars) +
                           " حرف)"};
        }
        return text;
      }
      throw invalid();
    default:
      throw invalid();
  }
}

bool declares(const RecordDecl& decl, const std::string& field) {
  for (const auto& f : decl.fields) {
    if (f.name == field) return true;
  }
  return false;
}

// The first repeat of a declared field; members the record does not read may repeat.
const ParsedArgs::Duplicate* first_declared_duplicate(const RecordDecl& decl,
                                                      const std::vector<ParsedArgs::Duplicate>* dups) {
  if (!dups) return nullptr;
  for (const auto& d : *dups) {
    if (declares(decl, d.field)) return &d;
  }
  return nullptr;
}

void set_field(const FieldDecl& f, void* target, Scalar&& v) {
  if (f.date) {
    const auto* text = std::get_if<std::string>(&v);
    if (text && !parse_date(*text)) throw CommandError(kMsgBadDate);
  }
  if (f.set_scalar) f.set_scalar(target, std::move(v));
}

// Fills the struct at `target` from a record object.
void decode_record(const RecordDecl& decl, const Json& v, const std::vector<ParsedArgs::Duplicate>* dups,
                   void* target) {
  if (!v.is_object()) throw Reason{"invalid type: " + describe(v) + ", expected struct " + decl.name};
  const ParsedArgs::Duplicate* dup = first_declared_duplicate(decl, dups);
  std::set<std::string> seen;
  std::size_t position = 0;
  for (auto it = v.begin(); it != v.end(); ++it, ++position) {
    if (dup && dup->position == position) throw Reason{"duplicate field `" + dup->field + "`"};
    for (const auto& f : decl.fields) {
      if (f.name != it.key()) continue;
      seen.insert(f.name);
      if (it.value().is_null() && f.optional) {
        set_field(f, target, std::monostate{});
      } else if (it.value().is_null()) {
        throw Reason{"invalid type: null, expected " + expected(f.kind, nullptr)};
      } else {
        set_field(f, target, decode_scalar(it.value(), f.kind, f.name));
      }
    }
  }
  if (dup && dup->position >= position) throw Reason{"duplicate field `" + dup->field + "`"};
  for (const auto& f : decl.fields) {
    if (seen.count(f.name)) continue;
    if (!f.optional) throw Reason{"missing field `" + f.name + "`"};
    if (!f.keeps_absence) set_field(f, target, std::monostate{});
  }
}

}  // namespace

ParsedArgs parse_args(std::string_view text) {
  ParsedArgs out;
  bool blank = true;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') blank = false;
  }
  if (blank) return out;

  // Track keys per object to notice fields given twice inside a record
  // (objects directly under a top-level key); the DOM keeps only one of them.
  struct Frame {
    bool is_object;
    std::set<std::string> keys;
    std::set<std::string> repeated;
  };
  std::vector<Frame> stack;
  std::string top_key;
  auto cb = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) -> bool {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        // Copying, printing and comparing a JSON value recurse once per level:
        // a deeply nested body would overflow the stack of the thread serving it.
        if (stack.size() >= kMaxArgsDepth) refuse_body(kMsgTooDeep, too_deep_reason());
        // A top-level key given twice keeps its last value: only that one's repeats count.
        if (stack.size() == 1) out.duplicates.erase(top_key);
        stack.push_back({event == Json::parse_event_t::object_start, {}, {}});
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case Json::parse_event_t::key: {
        const std::string key = parsed.get<std::string>();
        if (stack.size() == 1) top_key = key;
        if (stack.size() == 2 && stack[1].is_object) {
          auto& keys = stack[1].keys;
          if (keys.count(key) && stack[1].repeated.insert(key).second) {
            out.duplicates[top_key].push_back({key, keys.size()});
          }
          keys.insert(key);
        }
        break;
      }
      default:
        break;
    }
    return true;
  };
  Json parsed;
  try {
    parsed = Json::parse(text.begin(), text.end(), cb);
  } catch (const Json::exception& e) {
    // Syntax errors, and numbers too large for a double ("1e99999").
    refuse_body(kMsgNotJson, e.what());
  }
  if (!parsed.is_object()) refuse_body(kMsgNotObject, "the arguments must be a JSON object");
  out.object = std::move(parsed);
  return out;
}

ParsedArgs parse_args(const Json& object) {
  if (!object.is_object()) refuse_body(kMsgNotObject, "the arguments must be a JSON object");
  // The same depth limit as for a text, checked without recursion before the value is copied.
  std::vector<std::pair<const Json*, std::size_t>> pending{{&object, 1}};
  while (!pending.empty()) {
    const auto [value, depth] = pending.back();
    pending.pop_back();
    if (depth > kMaxArgsDepth) refuse_body(kMsgTooDeep, too_deep_reason());
    for (const Json& child : *value) {
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
  }
  ParsedArgs out;
  out.object = object;
  return out;
}

void decode_args(const std::string& command, const std::vector<FieldDecl>& decls, const ParsedArgs& parsed,
                 void* input, Claims& claims) {
  for (const auto& decl : decls) {
    const Json* v = nullptr;
    if (auto it = parsed.object.find(decl.name); it != parsed.object.end()) v = &*it;
    const std::string prefix = "invalid args `" + decl.name + "` for command `" + command + "`: ";
    auto put = [&](Scalar&& value) {
      if (decl.actor_role) {
        if (auto* text = std::get_if<std::string>(&value)) claims.actor_role = *text;
        return;
      }
      set_field(decl, input, std::move(value));
    };
    if (!v) {
      if (decl.optional) {
        if (!decl.keeps_absence) put(std::monostate{});
        continue;
      }
      throw CommandError(prefix + "command " + command + " missing required key " + decl.name);
    }
    try {
      if (decl.kind == Kind::Value) {
        decl.set_value(input, *v);
      } else if (decl.kind == Kind::Record && !(decl.optional && v->is_null())) {
        const std::vector<ParsedArgs::Duplicate>* dups = nullptr;
        if (auto d = parsed.duplicates.find(decl.name); d != parsed.duplicates.end()) dups = &d->second;
        decode_record(*decl.record, *v, dups, decl.member(input));
      } else if (v->is_null()) {
        if (!decl.optional) throw Reason{"invalid type: null, expected " + expected(decl.kind, nullptr)};
        put(std::monostate{});
      } else {
        put(decode_scalar(*v, decl.kind, decl.name));
      }
    } catch (const Reason& r) {
      if (!r.arabic.empty()) throw CommandError(r.arabic + " (" + prefix + r.text + ")");
      throw CommandError(prefix + r.text);
    }
  }
}

}  // namespace qalvex
