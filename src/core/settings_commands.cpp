#include "settings.h"

#include <algorithm>

#include "app_state.h"
#include "people/audit.h"
#include "bridge/registry.h"
#include "commands.h"
#include "demo.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "error.h"
#include "json_writer.h"
#include "people/session.h"
#include "text.h"

namespace qalvex {

namespace {

constexpr const char* kDefaultCurrency = "ر.س";
constexpr const char* kMsgWindowTooLong = "مدة تنبيه الصلاحية يجب ألا تتجاوز 3650 يومًا";
constexpr const char* kMsgProfileUnreadable = "بيانات المنشأة المحفوظة تالفة ولا يمكن قراءتها؛ احفظها من جديد";


// The deepest nesting of arrays and objects a stored profile may have. Writing
// a value out recurses once per level, so a deeper one is refused, not read.
constexpr int kMaxProfileDepth = 256;

constexpr const char* kMsgSessionIdle = "مدة الخمول قبل إنهاء الجلسة يجب أن تكون بين 1 و1440 دقيقة";
constexpr const char* kMsgSessionMax = "أقصى مدة للجلسة يجب أن تكون بين 1 و720 ساعة";

struct SettingsInput {
  std::string currency;
  std::int64_t expiryWarningDays = 0;
  std::int64_t expiryDangerDays = 0;
};

// The Settings record.
struct Settings {
  std::string currency;
  std::int64_t expiry_warning_days = 0;
  std::int64_t expiry_danger_days = 0;
  bool demo = false;  // the demo laboratory, marked on every page and document
};

Settings read_settings(Connection& db) {
  return {get_setting(db, "currency", kDefaultCurrency), get_setting_days(db, "expiry_warning_days", 60),
          get_setting_days(db, "expiry_danger_days", 14), is_demo_laboratory(db)};
}

RawJson settings_answer(const Settings& s) {
  return RawJson{object_text([&](JsonWriter& w) {
    w.text_field("currency", s.currency);
    w.integer_field("expiry_warning_days", s.expiry_warning_days);
    w.integer_field("expiry_danger_days", s.expiry_danger_days);
    w.boolean_field("demo", s.demo);
  })};
}

struct SessionSettingsInput {
  std::int64_t idleMinutes = 0;
  std::int64_t maxHours = 0;
};

// The SessionSettings record: how long a session lasts unused and at most.
RawJson session_settings_answer(const SessionLimits& limits) {
  return RawJson{object_text([&](JsonWriter& w) {
    w.integer_field("idle_minutes", limits.idle_minutes);
    w.integer_field("max_hours", limits.max_hours);
  })};
}

struct OrganizationInput {
  Json data;
};

CommandResult get_settings(Call& call) { return settings_answer(read_settings(call.db())); }

CommandResult update_settings(Call& call, const SettingsInput& in) {
  std::string currency = trim(in.currency);
  if (currency.empty()) currency = kDefaultCurrency;
  const std::int64_t warning = std::max<std::int64_t>(in.expiryWarningDays, 1);
  const std::int64_t danger = std::max<std::int64_t>(in.expiryDangerDays, 0);
  if (warning > kMaxWindowDays || danger > kMaxWindowDays) throw CommandError(kMsgWindowTooLong);
  Connection& db = call.db();
  // The values are saved together or not at all.
  set_setting(db, "currency", currency);
  set_setting(db, "expiry_warning_days", std::to_string(warning));
  set_setting(db, "expiry_danger_days", std::to_string(danger));
  return settings_answer({currency, warning, danger});
}

CommandResult get_session_settings(Call& call) { return session_settings_answer(read_session_limits(call.db())); }

CommandResult update_session_settings(Call& call, const SessionSettingsInput& in) {
  if (in.idleMinutes < 1 || in.idleMinutes > kMaxSessionIdleMinutes) throw CommandError(kMsgSessionIdle);
  if (in.maxHours < 1 || in.maxHours > kMaxSessionHours) throw CommandError(kMsgSessionMax);
  Connection& db = call.db();
  set_setting(db, kSessionIdleKey, std::to_string(in.idleMinutes));
  set_setting(db, kSessionMaxKey, std::to_string(in.maxHours));
  return session_settings_answer(read_session_limits(db));
}

// The stored profile as it was saved. Text that does not read back as a JSON
// value (broken syntax, a number beyond the double range, nesting deeper than
// kMaxProfileDepth) fails this command alone, with the reader's reason.
Json parse_stored_profile(const std::string& text) {
  const auto limit_depth = [](int depth, Json::parse_event_t event, Json&) {
    // `depth` is the number of enclosing arrays and objects of the one starting.
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxProfileDepth) {
      throw CommandError(std::string(kMsgProfileUnreadable) + " (nested more than " +
                         std::to_string(kMaxProfileDepth) + " levels deep)");
    }
    return true;
  };
  try {
    return Json::parse(text, limit_depth);
  } catch (const Json::exception& e) {
    throw CommandError(std::string(kMsgProfileUnreadable) + " (" + e.what() + ")");
  }
}

CommandResult get_organization(Call& call) {
  const std::optional<std::string> stored = find_setting(call.db(), "organization");
  if (!stored) return Json::object();
  return parse_stored_profile(*stored);
}

CommandResult update_organization(Call& call, const OrganizationInput& in) {
  const Json& data = in.data;
  // Compact, with object members in ascending key order.
  const std::string text = nlohmann::json(data).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  set_setting(call.db(), "organization", text);
  return Json::parse(text);
}

}  // namespace

void register_settings(Registry& r) {
  r.add({.name = "get_settings", .access = Access::Public, .db = DbAccess::Read, .run = handler(get_settings)});
  r.add({.name = "update_settings",
         .args = {field("currency", &SettingsInput::currency),
                  field("expiryWarningDays", &SettingsInput::expiryWarningDays),
                  field("expiryDangerDays", &SettingsInput::expiryDangerDays)},
         .run = handler(update_settings),
         .audit = audit_record("update_settings", "settings", nullptr, snapshot_settings),
         .admin = AdminRule::Required});
  r.add({.name = "get_session_settings", .db = DbAccess::Read, .run = handler(get_session_settings)});
  r.add({.name = "update_session_settings",
         .args = {field("idleMinutes", &SessionSettingsInput::idleMinutes),
                  field("maxHours", &SessionSettingsInput::maxHours)},
         .run = handler(update_session_settings),
         .audit = audit_record("update_session_settings", "settings", nullptr, snapshot_settings),
         .admin = AdminRule::Required});
  r.add({.name = "get_organization",
         .access = Access::Public,
         .db = DbAccess::Read,
         .run = handler(get_organization)});
  r.add({.name = "update_organization",
         .args = {field("data", &OrganizationInput::data)},
         .run = handler(update_organization),
         .audit = audit_record("update_organization", "organization", nullptr, snapshot_organization),
         .admin = AdminRule::Required});
}

}  // namespace qalvex
