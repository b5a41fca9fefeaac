#include "settings.h"

#include "db/connection.h"
#include "db/statement.h"
#include "error.h"
#include "text.h"

namespace qalvex {

namespace {
constexpr const char* kSelectSetting = "SELECT value FROM settings WHERE key = ?1";
constexpr const char* kUpsertSetting =
    "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";
}  // namespace

std::optional<std::string> find_setting(Connection& db, const std::string& key) {
  try {
    auto st = db.prepare(kSelectSetting);
    st.bind(1, key);
    if (st.step() && !st.is_null(0)) return st.get_text(0);
  } catch (const DbError&) {
  }
  return std::nullopt;
}

std::string get_setting(Connection& db, const std::string& key, const std::string& fallback) {
  return find_setting(db, key).value_or(fallback);
}

void set_setting(Connection& db, const std::string& key, const std::string& value) {
  db.prepare(kUpsertSetting).bind_all(key, value).exec();
}

std::int64_t get_setting_days(Connection& db, const std::string& key, std::int64_t fallback) {
  const auto days = parse_int_text(get_setting(db, key, std::to_string(fallback)));
  // A count longer than any window that can be saved was stored by hand: read it as missing.
  if (!days || *days > kMaxWindowDays || *days < -kMaxWindowDays) return fallback;
  return *days;
}

}  // namespace qalvex
