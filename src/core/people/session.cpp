#include "people/session.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "app_state.h"
#include "clock.h"
#include "db/statement.h"
#include "error.h"

namespace qalvex {

namespace {

std::string to_hex(const unsigned char* data, std::size_t size) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0xF]);
  }
  return out;
}

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (RAND_bytes(buf.data(), static_cast<int>(bytes)) != 1) throw std::runtime_error("secure random generator failed");
  return to_hex(buf.data(), bytes);
}

constexpr const char* kInsertSession =
    "INSERT INTO sessions (token_hash, employee_id, created_at, last_used_at) VALUES (?1, ?2, ?3, ?3)";
constexpr const char* kStoreLastUse = "UPDATE sessions SET last_used_at = ?2 WHERE token_hash = ?1";
constexpr const char* kDeleteSession = "DELETE FROM sessions WHERE token_hash = ?1";
// Sessions past the longest lifetime, cleared whenever a session is opened.
constexpr const char* kDeleteOldSessions = "DELETE FROM sessions WHERE created_at < ?1";
constexpr const char* kSelectEmployeeSessions =
    "SELECT token_hash, created_at FROM sessions WHERE employee_id = ?1 ORDER BY created_at, token_hash";
// The session's employee and opening time, with the two stored limits read in
// the same statement (?2 the idle key, ?3 the lifetime key).
constexpr const char* kSelectSession =
    "SELECT e.id, e.name, e.role, s.created_at, (SELECT value FROM settings WHERE key = ?2), "
    "(SELECT value FROM settings WHERE key = ?3), s.last_used_at FROM sessions s "
    "JOIN employees e ON e.id = s.employee_id WHERE s.token_hash = ?1";
constexpr const char* kSelectLimits =
    "SELECT (SELECT value FROM settings WHERE key = ?1), (SELECT value FROM settings WHERE key = ?2)";

// "YYYY-MM-DD HH:MM:SS", the form SQLite's datetime('now') gave the rows
// written before the clock did; texts of this form order as their moments.
std::string session_time(std::chrono::sys_seconds moment) {
  std::string text = format_utc(moment);  // "YYYY-MM-DDTHH:MM:SSZ"
  text[10] = ' ';
  text.pop_back();
  return text;
}

// The moment of a session_time text (or of "YYYY-MM-DDTHH:MM:SSZ"); nothing when malformed.
std::optional<std::chrono::sys_seconds> parse_session_time(std::string_view text) {
  if (text.size() < 19) return std::nullopt;
  const auto day = parse_date(std::string(text.substr(0, 10)));
  if (!day || (text[10] != ' ' && text[10] != 'T')) return std::nullopt;
  const auto number = [&](std::size_t at) -> int {
    const char a = text[at], b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    return (a - '0') * 10 + (b - '0');
  };
  const int h = number(11), m = number(14), sec = number(17);
  if (h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec > 59 || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  return std::chrono::sys_days(*day) + std::chrono::hours(h) + std::chrono::minutes(m) + std::chrono::seconds(sec);
}

// A stored limit's text (column `col` of `st`) as a number from 1 to `most`, else the fallback.
std::int64_t limit_of(const Statement& st, int col, std::int64_t fallback, std::int64_t most) {
  if (st.is_null(col)) return fallback;
  const std::string text = st.get_text(col);
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || value > most) return fallback;
    value = value * 10 + (c - '0');
  }
  return text.empty() || value < 1 || value > most ? fallback : value;
}

}  // namespace

std::string new_salt() { return random_hex(16); }

std::string sha256_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return to_hex(digest, len);
}

std::string new_setup_code() {
  std::string code;
  while (code.size() < 11) {
    unsigned char byte = 0;
    if (RAND_bytes(&byte, 1) != 1) throw std::runtime_error("secure random generator failed");
    if (byte >= 250) continue;  // an even spread over the ten digits
    if (code.size() == 5) code.push_back('-');
    code.push_back(static_cast<char>('0' + byte % 10));
  }
  return code;
}

std::string hash_password(const std::string& salt, const std::string& password) { return sha256_hex(salt + password); }

namespace {

constexpr std::string_view kDerivedPrefix = "pbkdf2-sha256$";

// The iteration count of a stored derived hash and the position of its digest,
// or nothing when the text is not of that form.
std::optional<std::pair<int, std::size_t>> derived_parts(std::string_view stored) {
  if (stored.substr(0, kDerivedPrefix.size()) != kDerivedPrefix) return std::nullopt;
  const std::size_t dollar = stored.find('$', kDerivedPrefix.size());
  if (dollar == std::string_view::npos) return std::nullopt;
  int iterations = 0;
  for (char c : stored.substr(kDerivedPrefix.size(), dollar - kDerivedPrefix.size())) {
    if (c < '0' || c > '9' || iterations > 100000000) return std::nullopt;
    iterations = iterations * 10 + (c - '0');
  }
  if (iterations < 1) return std::nullopt;
  return std::make_pair(iterations, dollar + 1);
}

}  // namespace

std::string derive_password(const std::string& salt, const std::string& password, int iterations) {
  unsigned char key[32];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                        EVP_sha256(), sizeof key, key) != 1) {
    throw std::runtime_error("PBKDF2 failed");
  }
  return std::string(kDerivedPrefix) + std::to_string(iterations) + "$" + to_hex(key, sizeof key);
}

bool password_matches(const std::string& stored_hash, const std::string& salt, const std::string& password) {
  if (auto parts = derived_parts(stored_hash)) {
    return constant_time_equal(derive_password(salt, password, parts->first), stored_hash);
  }
  return constant_time_equal(hash_password(salt, password), stored_hash);
}

bool password_needs_upgrade(const std::string& stored_hash, int iterations) {
  auto parts = derived_parts(stored_hash);
  return !parts || parts->first < iterations;
}

bool constant_time_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hash_token(const std::string& token) { return sha256_hex(token); }

namespace {

// The limits from the two columns from `first` on: the idle minutes, then the lifetime's hours.
SessionLimits limits_of(const Statement& st, int first) {
  const SessionLimits defaults;
  return {limit_of(st, first, defaults.idle_minutes, kMaxSessionIdleMinutes),
          limit_of(st, first + 1, defaults.max_hours, kMaxSessionHours)};
}

}  // namespace

SessionLimits read_session_limits(Connection& db) {
  auto st = db.prepare(kSelectLimits);
  st.bind_all(kSessionIdleKey, kSessionMaxKey);
  st.step();
  return limits_of(st, 0);
}

std::string create_session(Connection& db, const Clock& clock, std::int64_t employee_id) {
  const auto now = clock.now_utc();
  db.prepare(kDeleteOldSessions).bind(1, session_time(now - std::chrono::hours(kMaxSessionHours))).exec();
  std::string token = random_hex(32);
  db.prepare(kInsertSession).bind_all(hash_token(token), employee_id, session_time(now)).exec();
  return token;
}

std::string create_session(AppState& app, std::int64_t employee_id) {
  auto db = app.lock();
  return create_session(*db, app.clock(), employee_id);
}

int end_employee_sessions(AppState& app, Connection& db, std::int64_t employee_id,
                          const std::optional<std::string>& keep, std::vector<std::string>* signed_in_at) {
  std::vector<std::string> ended;
  {
    auto st = db.prepare(kSelectEmployeeSessions);
    st.bind(1, employee_id);
    while (st.step()) {
      std::string hash = st.get_text(0);
      if (hash == keep) continue;
      ended.push_back(std::move(hash));
      if (signed_in_at) signed_in_at->push_back(st.get_text(1));
    }
  }
  for (const std::string& hash : ended) delete_session(app, db, hash);
  return static_cast<int>(ended.size());
}

void delete_session(AppState& app, Connection& db, const std::string& token_hash) {
  app.forget_session(token_hash);
  db.prepare(kDeleteSession).bind(1, token_hash).exec();
}

std::optional<SessionEmployee> resolve_session(AppState& app, Connection& db, const std::string& token_hash,
                                               bool counts_as_use) {
  auto st = db.prepare(kSelectSession);
  st.bind_all(token_hash, kSessionIdleKey, kSessionMaxKey);
  if (!st.step()) {
    app.forget_session(token_hash);
    return std::nullopt;
  }
  // Past its lifetime or unused too long: refused from now on, and its row
  // deleted once the call is over (settle_session).
  const auto now = app.clock().now_utc();
  const SessionLimits limits = limits_of(st, 4);
  const auto created = parse_session_time(st.get_text_view(3));
  // Made while the clock was ahead (it was set back since): past its lifetime
  // from then on it could not be, so it ends; a few seconds' step is let through.
  if (!created || now - *created > std::chrono::hours(limits.max_hours) || *created - now > std::chrono::minutes(1)) {
    app.end_session_use(token_hash);
    return std::nullopt;
  }
  // Idle since its last use, or since sign-in when never used. A creation
  // time ahead of the clock (the clock was set back) counts as now.
  const auto stored = st.is_null(6) ? created : parse_session_time(st.get_text_view(6));
  const auto last = std::min(stored.value_or(*created), now);
  if (!app.use_session(token_hash, now, app.clock().monotonic(), std::chrono::minutes(limits.idle_minutes), last,
                       counts_as_use)) {
    return std::nullopt;
  }
  SessionEmployee e{st.get_int(0), st.get_text(1), st.get_text(2)};
  app.remember_session(token_hash, e.id, e.name, e.role);
  return e;
}

void settle_session(AppState& app, const std::string& token_hash) {
  const auto pending = app.session_to_settle(token_hash);
  if (!pending || app.poisoned()) return;
  try {
    auto db = app.lock();
    if (pending->ended) {
      db->prepare(kDeleteSession).bind(1, token_hash).exec();
    } else {
      db->prepare(kStoreLastUse).bind_all(token_hash, session_time(pending->last_use)).exec();
    }
    app.session_settled(token_hash, *pending);
  } catch (const std::exception&) {
    // A file that takes no writes keeps the row as it was; the use is kept in memory.
  }
}

std::optional<SessionEmployee> remembered_session(AppState& app, const std::string& token_hash) {
  if (auto s = app.remembered_session(token_hash)) return SessionEmployee{s->id, s->name, s->role};
  return std::nullopt;
}

}  // namespace qalvex
