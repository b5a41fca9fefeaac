#include "bridge/json_bounds.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qalvex {

namespace {

// One Arabic line saying what is wrong and what to do, the reason after it, as
// the argument decoder words a body it cannot take.
constexpr const char* kMsgTooDeep = "محتوى الطلب متداخل أكثر مما يُقبل؛ أعد تحميل الصفحة وحاول مرة أخرى";
constexpr const char* kMsgTooManyKeys = "محتوى الطلب يحوي حقولًا أكثر مما يُقبل؛ أعد تحميل الصفحة وحاول مرة أخرى";

std::string worded(const char* arabic, const std::string& reason) { return std::string(arabic) + " (" + reason + ")"; }

// Counts keys per open object and the nesting depth; stops at the first bound passed.
struct BoundsCounter : nlohmann::json_sax<nlohmann::json> {
  std::vector<std::size_t> keys;  // per open container; unused for arrays
  std::size_t total = 0;
  std::string message;

  bool open() {
    if (keys.size() >= kMaxArgsNesting) {
      message = worded(kMsgTooDeep, "the arguments are nested more than " + std::to_string(kMaxArgsNesting) + " levels deep");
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
      message = worded(kMsgTooManyKeys,
                       "the arguments have an object of more than " + std::to_string(kMaxArgsKeysPerObject) + " keys");
      return false;
    }
    if (++total > kMaxArgsKeys) {
      message = worded(kMsgTooManyKeys, "the arguments have more than " + std::to_string(kMaxArgsKeys) + " keys");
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
