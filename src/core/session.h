#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "bridge/registry.h"

namespace qalvex {

class AppState;
class Connection;

// 16 random bytes as 32 lowercase hex characters.
std::string new_salt();
// SHA-256 of the salt text followed by the password's bytes, 64 lowercase hex characters.
std::string hash_password(const std::string& salt, const std::string& password);
// Compares two texts in time independent of where they differ.
bool constant_time_equal(const std::string& a, const std::string& b);

std::string sha256_hex(const std::string& data);
std::string hash_token(const std::string& token);

// Creates a session row for the employee; returns the token (only its hash is stored).
std::string create_session(Connection& db, std::int64_t employee_id);
// The same under its own hold of the connection lock (tests, benchmarks).
std::string create_session(AppState& app, std::int64_t employee_id);
void delete_session(AppState& app, Connection& db, const std::string& token_hash);
// The employee behind a token hash, read now on the connection the caller holds.
std::optional<SessionEmployee> resolve_session(AppState& app, Connection& db, const std::string& token_hash);
// A session seen valid earlier in this run, for commands that need no database
// once the connection lock is broken.
std::optional<SessionEmployee> remembered_session(AppState& app, const std::string& token_hash);

}  // namespace qalvex
