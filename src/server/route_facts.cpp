#include "route_facts.h"

#include <set>

#include "assets.h"
#include "listing.h"
#include "people/audit.h"
#include "stock/movement_log.h"

namespace qalvex {

namespace {

// The command a seed of the command route calls: open to any session, no arguments.
constexpr const char* kSeedCommand = "get_settings";

std::string request(const char* method, const std::string& target, const std::string& headers,
                    const std::string& body) {
  std::string out = std::string(method) + " " + target + " HTTP/1.1\r\nHost: {host}\r\n" +
                    "Cookie: " + kSessionCookie + "={session}\r\n" + headers;
  if (!body.empty() || std::string_view(method) == "POST") {
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return out + "\r\n" + body;
}

// An export's query string with every filter its listing reads from one.
template <typename Filter>
std::string listing_query(const Listing<Filter>& listing) {
  std::string query;
  for (const auto& term : listing.terms) {
    if (term.arg.empty()) continue;
    std::string value = "1";
    if (term.field.date || term.arg.starts_with("date")) {
      value = "2026-03-10";
    } else if (term.field.kind == Kind::Text) {
      value = "receipt";
    }
    query += (query.empty() ? "?" : "&") + term.arg + "=" + value;
  }
  return query;
}

// A dictionary entry: the text in quotes, bytes outside printable ASCII escaped.
std::string entry(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"\n";
}

// The literal part of a route's pattern: up to its first pattern character.
std::string literal_path(const char* pattern) {
  std::string_view p(pattern);
  p = p.substr(0, p.find_first_of("(*["));
  if (p.ends_with('.')) p.remove_suffix(1);
  return std::string(p);
}

}  // namespace

std::string route_fuzz_seed(const Route& route) {
  switch (route.kind) {
    case RouteKind::Command:
      return request(route.method, literal_path(route.pattern) + kSeedCommand,
                     "Content-Type: application/json\r\nOrigin: http://{host}\r\n", "{}");
    case RouteKind::Backup:
      return request(route.method, route.pattern, "Sec-Fetch-Site: same-origin\r\n", "");
    case RouteKind::BackupUpload:
      // The start of a database file: the copy is read and refused as none of ours.
      return request(route.method, route.pattern, "Content-Type: application/octet-stream\r\nOrigin: http://{host}\r\n",
                     std::string("SQLite format 3\0\x10\0\x01\x01\0\x40\x20\x20", 24));
    case RouteKind::MovementsCsv:
      return request(route.method, route.pattern + listing_query(movement_log_listing()), "Accept-Encoding: gzip, br\r\n", "");
    case RouteKind::AuditCsv:
      return request(route.method, route.pattern + listing_query(audit_listing()), "Accept-Encoding: gzip\r\n", "");
    case RouteKind::Asset:
      return request(route.method, "/", "Accept-Encoding: br\r\n", "");
  }
  return {};
}

std::string route_fuzz_dictionary(const Registry& registry) {
  std::string out = "# Generated from the server's route table by qalvex-route-facts: do not edit.\n";
  std::set<std::string> words;
  for (const char* method : {"GET ", "POST ", "HEAD ", "PUT ", "OPTIONS ", "DELETE "}) words.insert(method);
  for (const Route& route : http_routes()) {
    words.insert(literal_path(route.pattern));
    words.insert(std::string(route.method) + " " + literal_path(route.pattern));
  }
  for (const auto& [name, command] : registry.commands()) words.insert("/api/invoke/" + name);
  for (const EmbeddedAsset& asset : embedded_assets()) words.insert(asset.path);
  for (const auto& term : movement_log_listing().terms) {
    if (!term.arg.empty()) words.insert(term.arg + "=");
  }
  for (const auto& term : audit_listing().terms) {
    if (!term.arg.empty()) words.insert(term.arg + "=");
  }
  // The header fields the front and the routes read, with the values they tell apart.
  for (const char* field :
       {"Host: {host}\r\n", "Host: ", "Cookie: qalvex_session={session}\r\n", "qalvex_session=", "{session}",
        "{host}", "Content-Length: ", "Content-Length: 0\r\n", "Transfer-Encoding: chunked\r\n",
        "Content-Encoding: gzip\r\n", "Content-Encoding: identity\r\n", "Accept-Encoding: br\r\n",
        "Accept-Encoding: gzip\r\n", "Origin: http://{host}\r\n", "Origin: https://{host}\r\n", "Origin: ",
        "Sec-Fetch-Site: same-origin\r\n", "Sec-Fetch-Site: cross-site\r\n", "Sec-Fetch-Site: none\r\n",
        "Content-Type: application/json\r\n", "Content-Type: application/x-www-form-urlencoded\r\n",
        "Content-Type: multipart/form-data; boundary=b\r\n", "Connection: close\r\n",
        "Connection: keep-alive\r\n", "Expect: 100-continue\r\n", "Range: bytes=0-1\r\n", "Range: bytes=",
        "If-None-Match: ", "If-Modified-Since: "}) {
    words.insert(field);
  }
  // The request line's and the path's edges.
  for (const char* edge : {" HTTP/1.1\r\n", " HTTP/1.0\r\n", " HTTP/2\r\n", "\r\n", "\r\n\r\n", "\n", ": ", "?",
                           "&", "=", "#", "%", "%00", "%2e%2e/", "%2f", "%2F", "..", "../", "/../", "//", "\\",
                           "%c0%af", "%ef%bc%8f", "0\r\n\r\n", "ffffffffffffffff\r\n", "-1", "18446744073709551616",
                           "SQLite format 3"}) {
    words.insert(edge);
  }
  words.insert(std::string("SQLite format 3\0", 16));
  for (const std::string& word : words) out += entry(word);
  return out;
}

}  // namespace qalvex
