#include "bridge/json_bounds.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qalvex {

namespace {

// Counts keys per open object and the nesting depth; stops at the first bound passed.
struct BoundsCounter : nlohmann::json_sax<nlohmann::json> {
  std::vector<std::size_t> keys;  // per open container; unused for arrays
  std::size_t total = 0;
  std::string message;

  bool open() {
    if (keys.size() >= kMaxArgsNesting) {
      message = "the arguments are nested more than " + std::to_string(kMaxArgsNesting) + " levels deep";
      return false;
    }
    keys.push_back(0);
    return true;
  }
  bool close() {
    keys.pop_back();
    return true;
  }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override {
    if (++keys.back() > kMaxArgsKeysPerObject) {
      message = "the arguments have an object of more than " + std::to_string(kMaxArgsKeysPerObject) + " keys";
      return false;
    }
    if (++total > kMaxArgsKeys) {
      message = "the arguments have more than " + std::to_string(kMaxArgsKeys) + " keys";
      return false;
    }
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

void check_json_bounds(std::string_view text) {
  BoundsCounter counter;
  nlohmann::json::sax_parse(text, &counter);
  if (!counter.message.empty()) throw std::invalid_argument(counter.message);
}

}  // namespace qalvex
