#pragma once
#include <initializer_list>
#include <string>
#include <utility>

namespace qalvex {

// " WHERE a AND b ..." of the conditions that are on, in order; "" when none.
// The conditions are the program's own fixed texts: user values stay bound parameters.
inline std::string where_all(std::initializer_list<std::pair<bool, const char*>> conditions) {
  std::string out;
  const char* joiner = " WHERE ";
  for (const auto& [on, condition] : conditions) {
    if (!on) continue;
    out += joiner;
    out += condition;
    joiner = " AND ";
  }
  return out;
}

}  // namespace qalvex
