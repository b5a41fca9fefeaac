#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json.h"

namespace qalvex {

enum class Kind { Integer, Number, Boolean, Text, Value, Record };

// One field of an input record, as a command declares it.
struct FieldDecl {
  std::string name;
  Kind kind;
  bool optional = false;  // "or null": may be left out or null
};

struct RecordDecl {
  std::string name;  // e.g. "AuthInput", used in type messages
  std::vector<FieldDecl> fields;
};

// One argument of a command, in decoding order.
struct ArgDecl {
  std::string key;
  Kind kind;
  bool optional = false;
  const RecordDecl* record = nullptr;  // for Kind::Record
};

// Shorthands for declaring arguments and fields.
inline ArgDecl arg_int(std::string key) { return {std::move(key), Kind::Integer, false}; }
inline ArgDecl arg_opt_int(std::string key) { return {std::move(key), Kind::Integer, true}; }
inline ArgDecl arg_number(std::string key) { return {std::move(key), Kind::Number, false}; }
inline ArgDecl arg_bool(std::string key) { return {std::move(key), Kind::Boolean, false}; }
inline ArgDecl arg_opt_bool(std::string key) { return {std::move(key), Kind::Boolean, true}; }
inline ArgDecl arg_text(std::string key) { return {std::move(key), Kind::Text, false}; }
inline ArgDecl arg_opt_text(std::string key) { return {std::move(key), Kind::Text, true}; }
inline ArgDecl arg_value(std::string key) { return {std::move(key), Kind::Value, false}; }
inline ArgDecl arg_record(std::string key, const RecordDecl& decl) { return {std::move(key), Kind::Record, false, &decl}; }
inline ArgDecl arg_actor_role() { return arg_opt_text("actorRole"); }
inline ArgDecl arg_created_by() { return arg_opt_text("createdBy"); }

using Scalar = std::variant<std::monostate, std::int64_t, double, bool, std::string>;

// Typed access to decoded values; asking for an undeclared name is a programming error.
class Record {
 public:
  void set(const std::string& name, Scalar value) { values_[name] = std::move(value); }
  std::int64_t integer(const std::string& name) const;
  std::optional<std::int64_t> opt_integer(const std::string& name) const;
  double number(const std::string& name) const;
  std::optional<double> opt_number(const std::string& name) const;
  bool boolean(const std::string& name) const;
  std::optional<bool> opt_boolean(const std::string& name) const;
  const std::string& text(const std::string& name) const;
  std::optional<std::string> opt_text(const std::string& name) const;

 private:
  const Scalar& get(const std::string& name) const;
  std::map<std::string, Scalar> values_;
};

class Args : public Record {
 public:
  void set_value(const std::string& key, Json value) { json_values_[key] = std::move(value); }
  void set_record(const std::string& key, Record value) { records_[key] = std::move(value); }
  const Json& value(const std::string& key) const;
  const Record& record(const std::string& key) const;

 private:
  std::map<std::string, Json> json_values_;
  std::map<std::string, Record> records_;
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

// Decodes the arguments in declaration order; throws CommandError with the
// bridge's decoding message for the first one that fails.
Args decode_args(const std::string& command, const std::vector<ArgDecl>& decls, const ParsedArgs& parsed);

}  // namespace qalvex
