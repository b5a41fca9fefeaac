#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <functional>
#include <variant>
#include <vector>

#include "json.h"

namespace qalvex {

enum class Kind { Integer, Number, Boolean, Text, Value, Record };

using Scalar = std::variant<std::monostate, std::int64_t, double, bool, std::string>;

struct RecordDecl;

// One field of a command's input or of a record inside it: its name as the
// interface sends it, its kind, and where the decoded value goes in the typed
// input struct. Declared with field() below, never by hand.
struct FieldDecl {
  std::string name;
  Kind kind;
  bool optional = false;  // "or null": may be left out or null
  const RecordDecl* record = nullptr;  // for Kind::Record
  std::type_index owner = typeid(void);  // the struct the field belongs to
  std::function<void(void*, Scalar&&)> set_scalar;     // scalars; monostate for an absent optional
  std::function<void(void*, const Json&)> set_value;   // Kind::Value
  std::function<void*(void*)> member;                  // Kind::Record: the nested struct
  // The caller's claimed role ("actorRole"), which goes to the call, not to the input.
  bool actor_role = false;
  // Left out, the member keeps its default instead of being set to null.
  bool keeps_absence = false;
  // A text that must be a real year-month-day date (null still allowed when optional).
  bool date = false;
};

// A record inside a command's input, e.g. "SupplierInput"; the name is used in type messages.
struct RecordDecl {
  std::string name;
  std::vector<FieldDecl> fields;
};

using ArgDecl = FieldDecl;

namespace detail {
template <class M> struct FieldKind;
template <> struct FieldKind<std::int64_t> { static constexpr Kind kind = Kind::Integer; static constexpr bool optional = false; };
template <> struct FieldKind<double> { static constexpr Kind kind = Kind::Number; static constexpr bool optional = false; };
template <> struct FieldKind<bool> { static constexpr Kind kind = Kind::Boolean; static constexpr bool optional = false; };
template <> struct FieldKind<std::string> { static constexpr Kind kind = Kind::Text; static constexpr bool optional = false; };
template <class T> struct FieldKind<std::optional<T>> {
  static constexpr Kind kind = FieldKind<T>::kind;
  static constexpr bool optional = true;
};
// Absent and null told apart: the outer optional stays empty when the field is
// left out, and holds an empty inner one when it is sent as null.
template <class T> struct FieldKind<std::optional<std::optional<T>>> {
  static constexpr Kind kind = FieldKind<T>::kind;
  static constexpr bool optional = true;
  static constexpr bool keeps_absence = true;
};
template <class M, class = void> struct KeepsAbsence : std::false_type {};
template <class M> struct KeepsAbsence<M, std::void_t<decltype(FieldKind<M>::keeps_absence)>> : std::true_type {};

template <class M>
void assign(M& dst, Scalar&& v) {
  if constexpr (KeepsAbsence<M>::value) {
    using T = typename M::value_type::value_type;
    if (std::holds_alternative<std::monostate>(v)) {
      dst.emplace(std::nullopt);
    } else {
      dst.emplace(std::get<T>(std::move(v)));
    }
  } else if constexpr (FieldKind<M>::optional) {
    using T = typename M::value_type;
    if (std::holds_alternative<std::monostate>(v)) {
      dst.reset();
    } else {
      dst = std::get<T>(std::move(v));
    }
  } else {
    dst = std::get<M>(std::move(v));
  }
}
}  // namespace detail

// A scalar field (integer, number, boolean, text; std::optional for "or null")
// or a free JSON value (Json member).
template <class T, class M>
FieldDecl field(std::string name, M T::*member) {
  FieldDecl f{std::move(name), Kind::Value};
  f.owner = typeid(T);
  if constexpr (std::is_same_v<M, Json>) {
    f.set_value = [member](void* target, const Json& v) { static_cast<T*>(target)->*member = v; };
  } else {
    f.kind = detail::FieldKind<M>::kind;
    f.optional = detail::FieldKind<M>::optional;
    f.keeps_absence = detail::KeepsAbsence<M>::value;
    f.set_scalar = [member](void* target, Scalar&& v) { detail::assign(static_cast<T*>(target)->*member, std::move(v)); };
  }
  return f;
}

// A date field: text (or text or null) refused unless it is a real
// "YYYY-MM-DD" date, with the date message.
template <class T, class M>
FieldDecl date_field(std::string name, M T::*member) {
  static_assert(detail::FieldKind<M>::kind == Kind::Text, "date_field: a text member");
  FieldDecl f = field(std::move(name), member);
  f.date = true;
  return f;
}

// A nested record field, decoded by its declaration.
template <class T, class M>
FieldDecl field(std::string name, M T::*member, const RecordDecl& decl) {
  FieldDecl f{std::move(name), Kind::Record};
  f.owner = typeid(T);
  f.record = &decl;
  f.member = [member](void* target) -> void* { return &(static_cast<T*>(target)->*member); };
  return f;
}

// An optional nested record: left out or null leaves it empty.
template <class T, class R>
FieldDecl field(std::string name, std::optional<R> T::*member, const RecordDecl& decl) {
  FieldDecl f{std::move(name), Kind::Record, true};
  f.owner = typeid(T);
  f.record = &decl;
  f.set_scalar = [member](void* target, Scalar&&) { (static_cast<T*>(target)->*member).reset(); };
  f.member = [member](void* target) -> void* { return &(static_cast<T*>(target)->*member).emplace(); };
  return f;
}

// "actorRole": the role the interface says the caller has; the administrator rule checks it.
inline FieldDecl arg_actor_role() {
  FieldDecl f{"actorRole", Kind::Text, true};
  f.actor_role = true;
  return f;
}

// "createdBy": sent by the interface and checked for its type; the name recorded
// is always the session's employee.
inline FieldDecl arg_created_by() {
  FieldDecl f{"createdBy", Kind::Text, true};
  f.set_scalar = [](void*, Scalar&&) {};
  return f;
}

// What decoding hands to the call besides the input.
struct Claims {
  std::optional<std::string> actor_role;
};

// The arguments object as received, with keys given twice in records noted.
struct ParsedArgs {
  Json object = Json::object();
  struct Duplicate {
    std::string field;
    std::size_t position;  // number of distinct keys before the repeated one
  };
  // By top-level key: the first repeat of each repeated member, in the order
  // met. Decoding reports only a field its record declares.
  std::map<std::string, std::vector<Duplicate>> duplicates;
};

// Parses the text of an arguments object (empty text counts as {}). Throws
// std::invalid_argument with the reason when it is not a JSON object.
ParsedArgs parse_args(std::string_view text);
ParsedArgs parse_args(const Json& object);

// Decodes the arguments in declaration order into `input` (the struct the
// fields belong to) and `claims`; throws CommandError with the bridge's
// decoding message for the first one that fails.
void decode_args(const std::string& command, const std::vector<FieldDecl>& decls, const ParsedArgs& parsed,
                 void* input, Claims& claims);

}  // namespace qalvex
