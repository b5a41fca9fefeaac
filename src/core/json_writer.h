#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qalvex {

// Appends JSON text straight into a buffer, written exactly as the JSON
// documents of other answers are (same escaping, same number form), so a
// record reads the same whichever way its answer was built.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}
  void key(std::string_view name);  // "name": after a comma when needed
  void string(std::string_view text);
  void integer(std::int64_t value);
  void number(double value);
  void null() { out_.append("null"); }
  void boolean(bool value) { out_.append(value ? "true" : "false"); }
  // A value that is already JSON text, written as it is.
  void raw(std::string_view json) { out_.append(json); }
  void begin_object() { out_.push_back('{'); first_ = true; }
  void end_object() { out_.push_back('}'); first_ = false; }
  void begin_array() { out_.push_back('['); first_ = true; }
  void end_array() { out_.push_back(']'); first_ = false; }
  // A member: its key, then its value; an absent optional is written as null.
  void text_field(std::string_view name, std::string_view value) { key(name); string(value); }
  void integer_field(std::string_view name, std::int64_t value) { key(name); integer(value); }
  void number_field(std::string_view name, double value) { key(name); number(value); }
  void boolean_field(std::string_view name, bool value) { key(name); boolean(value); }
  void opt_text_field(std::string_view name, const std::optional<std::string>& value) {
    key(name);
    value ? string(*value) : null();
  }
  void opt_integer_field(std::string_view name, const std::optional<std::int64_t>& value) {
    key(name);
    value ? integer(*value) : null();
  }
  void opt_number_field(std::string_view name, const std::optional<double>& value) {
    key(name);
    value ? number(*value) : null();
  }
  // Separates array elements.
  void element() {
    if (!first_) out_.push_back(',');
    first_ = false;
  }
  // A value written by its type: an integer, a number, a boolean or a text;
  // an absent optional as null.
  void value(std::int64_t v) { integer(v); }
  void value(double v) { number(v); }
  void value(bool v) { boolean(v); }
  void value(std::string_view v) { string(v); }
  void value(const std::string& v) { string(v); }
  void value(const char* v) { string(v); }
  template <class T>
  void value(const std::optional<T>& v) {
    v ? value(*v) : null();
  }
  // One object of the members given as name, value, name, value…, in that order.
  template <class... Members>
  void object(const Members&... members) {
    begin_object();
    members_of(members...);
    end_object();
  }

 private:
  void members_of() {}
  template <class V, class... Rest>
  void members_of(std::string_view name, const V& v, const Rest&... rest) {
    key(name);
    value(v);
    members_of(rest...);
  }

  std::string& out_;
  bool first_ = true;
};

// `value` written by `write(w, value)`, as its own JSON text.
template <class T, class Write>
std::string json_text(const T& value, Write write) {
  std::string out;
  JsonWriter w(out);
  write(w, value);
  return out;
}

// One JSON object as its own text, its members written by `members(w)`.
template <class Members>
std::string object_text(Members members) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  members(w);
  w.end_object();
  return out;
}

// Every row of `st` as one element of a JSON array, written by `write(st)`.
template <class St, class Write>
void write_rows(JsonWriter& w, St& st, Write write) {
  w.begin_array();
  while (st.step()) {
    w.element();
    write(st);
  }
  w.end_array();
}

// Every row of `st` as one JSON object of an array, its members written by `write(st)`.
template <class St, class Write>
void write_row_objects(JsonWriter& w, St& st, Write write) {
  write_rows(w, st, [&](St& row) {
    w.begin_object();
    write(row);
    w.end_object();
  });
}

// The same array as its own JSON text.
template <class St, class Write>
std::string row_objects_text(St& st, Write write) {
  std::string out;
  JsonWriter w(out);
  write_row_objects(w, st, [&](St& row) { write(w, row); });
  return out;
}

// The first row of `st` read by `read` and written by `write`, as its own JSON
// text; "Query returned no rows" when there is none.
template <class St, class Read, class Write>
std::string record_text(St&& st, Read read, Write write) {
  return json_text(st.one(read), write);
}

// Every row of `st` read by `read` and written by `write`, as one JSON array
// appended to `out`.
template <class St, class Read, class Write>
void append_record_array(std::string& out, St&& st, Read read, Write write) {
  JsonWriter w(out);
  write_rows(w, st, [&](auto& row) { write(w, read(row)); });
}

// The same array as its own JSON text.
template <class St, class Read, class Write>
std::string record_array_text(St&& st, Read read, Write write) {
  std::string out;
  append_record_array(out, st, read, write);
  return out;
}

}  // namespace qalvex
