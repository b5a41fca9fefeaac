#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace qalvex::desktop {

// A lab server as `qalvex --server` names it: https only.
struct ServerAddress {
  std::string url;     // the address the window opens, ending in "/"
  std::string host;    // as g_uri_get_host gives it: an IPv6 address without brackets
  int port = 443;
  std::string key() const;  // "host:port", "[v6]:port": the server's line in the pin file
};

// The address of `text` (https://HOST[:PORT][/]), or nothing with `error` saying why.
std::optional<ServerAddress> parse_server_url(const std::string& text, std::string* error);

// A fingerprint as the server prints it: 32 uppercase hex pairs joined by ':'.
// Accepts lower case and returns the canonical form, or nothing.
std::optional<std::string> normalize_fingerprint(const std::string& text);

// The SHA-256 fingerprint of a certificate's DER bytes, in the server's format.
std::string der_fingerprint(const unsigned char* der, std::size_t size);

// The certificates this workstation accepted, one "host:port FINGERPRINT" line
// per server, in an owner-only file. The first accepted certificate of a server
// stays its pin: a different one is refused until its line is removed.
class PinStore {
 public:
  explicit PinStore(std::filesystem::path file) : file_(std::move(file)) {}

  std::optional<std::string> find(const std::string& key) const;
  // Adds or replaces the server's line; false when the file cannot be written.
  bool store(const std::string& key, const std::string& fingerprint) const;
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

inline constexpr const char* kPinFile = "server-pins";

// The lab server chosen on the first-run screen, remembered so that the next
// start opens its workstation again: one line, the server's address, in an
// owner-only file of the data folder.
class LabServerChoice {
 public:
  explicit LabServerChoice(std::filesystem::path file) : file_(std::move(file)) {}

  // The remembered server; nothing when none is, or the line is not an https address.
  std::optional<ServerAddress> find() const;
  // False when the file cannot be written.
  bool store(const ServerAddress& server) const;
  // Forgets the choice; the next start opens this machine's own window.
  void drop() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

inline constexpr const char* kLabServerFile = "lab-server";

}  // namespace qalvex::desktop
