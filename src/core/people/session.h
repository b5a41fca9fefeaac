#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/registry.h"

namespace qalvex {

class AppState;
class Clock;
class Connection;

// 16 random bytes as 32 lowercase hex characters.
std::string new_salt();
// A one-time code for the first account: ten random digits, "12345-67890".
std::string new_setup_code();
// The older scheme: SHA-256 of the salt text followed by the password's bytes,
// 64 lowercase hex characters. Only read, to sign in and upgrade old accounts.
std::string hash_password(const std::string& salt, const std::string& password);

// The stored form of a password: "pbkdf2-sha256$<iterations>$<64 hex characters>"
// of PBKDF2-HMAC-SHA256 over the password with the salt text.
std::string derive_password(const std::string& salt, const std::string& password, int iterations);
// True when `password` matches the stored hash of either scheme.
bool password_matches(const std::string& stored_hash, const std::string& salt, const std::string& password);
// True when the stored hash is of the older scheme or of fewer iterations than `iterations`.
bool password_needs_upgrade(const std::string& stored_hash, int iterations);
// Compares two texts in time independent of where they differ.
bool constant_time_equal(const std::string& a, const std::string& b);

std::string sha256_hex(const std::string& data);
std::string hash_token(const std::string& token);

// How long a session lasts: unused for at most `idle_minutes`, and at most
// `max_hours` from sign-in. Stored in settings under the two keys below.
struct SessionLimits {
  std::int64_t idle_minutes = 30;
  std::int64_t max_hours = 12;
};
inline constexpr const char* kSessionIdleKey = "session_idle_minutes";
inline constexpr const char* kSessionMaxKey = "session_max_hours";
inline constexpr std::int64_t kMaxSessionIdleMinutes = 1440;
inline constexpr std::int64_t kMaxSessionHours = 720;
// The stored limits; a missing or unreadable value reads as its default.
SessionLimits read_session_limits(Connection& db);

// Creates a session row for the employee; returns the token (only its hash is stored).
std::string create_session(Connection& db, const Clock& clock, std::int64_t employee_id);
// The same under its own hold of the connection lock (tests, benchmarks).
std::string create_session(AppState& app, std::int64_t employee_id);
void delete_session(AppState& app, Connection& db, const std::string& token_hash);
// Ends every session of the employee but `keep` (a token hash), here and for
// every process reading the file; returns how many ended. `signed_in_at`, when
// given, receives each ended session's opening moment (never its token), oldest first.
int end_employee_sessions(AppState& app, Connection& db, std::int64_t employee_id,
                          const std::optional<std::string>& keep, std::vector<std::string>* signed_in_at = nullptr);
// The employee behind a token hash, read now on the connection the caller
// holds; nothing when the session is unknown, unused for longer than the idle
// limit (counted from its last use by the employee, or from sign-in), or older
// than the longest lifetime. A call the interface makes by itself (the bell's
// refresh) passes `counts_as_use` false: it keeps the session only as it is.
std::optional<SessionEmployee> resolve_session(AppState& app, Connection& db, const std::string& token_hash,
                                               bool counts_as_use = true);
// After a call, with no connection held: deletes the row of a session refused
// for its age or idleness, or stores its last use when the row's is a minute behind.
void settle_session(AppState& app, const std::string& token_hash);
// A session seen valid earlier in this run, for commands that need no database
// once the connection lock is broken.
std::optional<SessionEmployee> remembered_session(AppState& app, const std::string& token_hash);

}  // namespace qalvex
