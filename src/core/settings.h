#pragma once
#include <cstdint>
#include <string>

namespace qalvex {

class Connection;

// Reads one settings value; the fallback when the row is missing or the read fails.
// Call with the connection lock held.
std::string get_setting(Connection& db, const std::string& key, const std::string& fallback);

// A day-count setting parsed as an integer text, or the fallback number.
std::int64_t get_setting_days(Connection& db, const std::string& key, std::int64_t fallback);

}  // namespace qalvex
