#include "server_pins.h"

#include <glib.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace qalvex::desktop {

std::string ServerAddress::key() const {
  const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

std::optional<ServerAddress> parse_server_url(const std::string& text, std::string* error) {
  auto refuse = [&](const std::string& why) -> std::optional<ServerAddress> {
    if (error) *error = why;
    return std::nullopt;
  };
  GError* parse_error = nullptr;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &parse_error);
  if (!uri) {
    g_clear_error(&parse_error);
    return refuse("not an address: " + text);
  }
  ServerAddress address;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const char* path = g_uri_get_path(uri);
  const bool https = scheme && g_ascii_strcasecmp(scheme, "https") == 0;
  const bool bare = (!path || !*path || std::string(path) == "/") && !g_uri_get_query(uri) &&
                    !g_uri_get_fragment(uri) && !g_uri_get_userinfo(uri);
  if (host) address.host = host;
  address.port = g_uri_get_port(uri) > 0 ? g_uri_get_port(uri) : 443;
  g_uri_unref(uri);
  if (!https) return refuse("the lab server is reached over https:// only, not " + text);
  if (address.host.empty()) return refuse("no server named in " + text);
  if (!bare) return refuse("give the server's address alone (https://HOST:PORT/), not " + text);
  for (char& c : address.host) c = g_ascii_tolower(c);
  const std::string shown = address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
  address.url = "https://";
  address.url += shown;
  if (address.port != 443) {
    address.url += ':';
    address.url += std::to_string(address.port);
  }
  address.url += '/';
  return address;
}

std::optional<std::string> normalize_fingerprint(const std::string& text) {
  if (text.size() != 32 * 3 - 1) return std::nullopt;
  std::string out = text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i % 3 == 2) {
      if (out[i] != ':') return std::nullopt;
    } else {
      if (!g_ascii_isxdigit(out[i])) return std::nullopt;
      out[i] = g_ascii_toupper(out[i]);
    }
  }
  return out;
}

std::string der_fingerprint(const unsigned char* der, std::size_t size) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, der, static_cast<gssize>(size));
  std::string hex = g_checksum_get_string(sum);
  g_checksum_free(sum);
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    if (i) out += ':';
    out += g_ascii_toupper(hex[i]);
    out += g_ascii_toupper(hex[i + 1]);
  }
  return out;
}

std::optional<std::string> PinStore::find(const std::string& key) const {
  std::ifstream in(file_);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string k, fingerprint;
    if (fields >> k >> fingerprint && k == key) return normalize_fingerprint(fingerprint);
  }
  return std::nullopt;
}

bool PinStore::store(const std::string& key, const std::string& fingerprint) const {
  std::vector<std::string> lines;
  {
    std::ifstream in(file_);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string k;
      if (fields >> k && k != key) lines.push_back(line);
    }
  }
  lines.push_back(key + " " + fingerprint);
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return g_file_set_contents_full(file_.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr);
}

std::optional<ServerAddress> LabServerChoice::find() const {
  std::ifstream in(file_);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  return parse_server_url(line, nullptr);
}

bool LabServerChoice::store(const ServerAddress& server) const {
  const std::string text = server.url + "\n";
  return g_file_set_contents_full(file_.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr);
}

void LabServerChoice::drop() const {
  std::error_code ignored;
  std::filesystem::remove(file_, ignored);
}

}  // namespace qalvex::desktop
