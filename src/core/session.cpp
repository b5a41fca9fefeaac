#include "session.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "app_state.h"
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

constexpr const char* kInsertSession = "INSERT INTO sessions (token_hash, employee_id) VALUES (?1, ?2)";
constexpr const char* kDeleteSession = "DELETE FROM sessions WHERE token_hash = ?1";
constexpr const char* kSelectSession =
    "SELECT e.id, e.name, e.role FROM sessions s JOIN employees e ON e.id = s.employee_id WHERE s.token_hash = ?1";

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

std::string hash_password(const std::string& salt, const std::string& password) { return sha256_hex(salt + password); }

bool constant_time_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hash_token(const std::string& token) { return sha256_hex(token); }

std::string create_session(Connection& db, std::int64_t employee_id) {
  std::string token = random_hex(32);
  db.prepare(kInsertSession).bind(1, hash_token(token)).bind(2, employee_id).exec();
  return token;
}

std::string create_session(AppState& app, std::int64_t employee_id) {
  auto db = app.lock();
  return create_session(*db, employee_id);
}

void delete_session(AppState& app, Connection& db, const std::string& token_hash) {
  app.forget_session(token_hash);
  db.prepare(kDeleteSession).bind(1, token_hash).exec();
}

std::optional<SessionEmployee> resolve_session(AppState& app, Connection& db, const std::string& token_hash) {
  auto st = db.prepare(kSelectSession);
  st.bind(1, token_hash);
  if (!st.step()) {
    app.forget_session(token_hash);
    return std::nullopt;
  }
  SessionEmployee e{st.get_int(0), st.get_text(1), st.get_text(2)};
  app.remember_session(token_hash, e.id, e.name, e.role);
  return e;
}

std::optional<SessionEmployee> remembered_session(AppState& app, const std::string& token_hash) {
  if (auto s = app.remembered_session(token_hash)) return SessionEmployee{s->id, s->name, s->role};
  return std::nullopt;
}

}  // namespace qalvex
