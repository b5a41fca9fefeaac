#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace qalvex {

class Connection;

// The longest expiry window in days (ten years). A longer one is refused when
// saved and read as missing when stored by hand: the dates derived from it
// must stay writable as year-month-day.
inline constexpr std::int64_t kMaxWindowDays = 3650;

// Reads one settings value; none when the row is missing or the read fails.
// Call with the connection lock held.
std::optional<std::string> find_setting(Connection& db, const std::string& key);
// The same value, or the fallback.
std::string get_setting(Connection& db, const std::string& key, const std::string& fallback);
// Stores one settings value, in place of the one stored before.
void set_setting(Connection& db, const std::string& key, const std::string& value);

// A day-count setting parsed as an integer text, or the fallback number.
std::int64_t get_setting_days(Connection& db, const std::string& key, std::int64_t fallback);

}  // namespace qalvex
