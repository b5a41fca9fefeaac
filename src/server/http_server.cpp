#include "http_server.h"

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app_state.h"
#include "assets.h"
#include "backups.h"
#include "bridge/envelope.h"
#include "bridge/json_bounds.h"
#include "connection_front.h"
#include "db/backup.h"
#include "db/transaction.h"
#include "error.h"
#include "listing.h"
#include "stock/movement_log.h"
#include "people/audit.h"
#include "people/session.h"
#include "platform.h"

namespace qalvex {

namespace {

constexpr const char* kMsgForbiddenHost = "الطلب مرفوض: عنوان الخادم غير معروف";
constexpr const char* kMsgForbiddenOrigin = "الطلب مرفوض: مصدر الطلب ليس صفحة التطبيق";
constexpr std::size_t kStreamThreshold = 1u << 20;
// With a charset the answers are outside the library's list of types it
// compresses: on loopback, compressing costs far more time than it saves
// (Brotli at its default quality takes about 2 ms per kilobyte).
constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kMsgLengthRequired = "الطلب مرفوض: يجب أن يذكر الطلب طول محتواه";
constexpr const char* kMsgEncodedBody = "الطلب مرفوض: المحتوى المضغوط غير مقبول";
constexpr const char* kMsgFormBody = "الطلب مرفوض: يجب أن يكون محتوى الطلب بصيغة JSON";

// A request turned away before it reaches a route.
struct Refusal {
  int status;
  // Null for a body over `limit`: the text is made for the request.
  const char* message;
  // The body was left unread, so it must not be taken for the next request.
  bool close_connection = false;
  std::size_t limit = 0;
};

std::string oversized_body_message(const httplib::Request& req, std::size_t limit);

void send_refusal(const httplib::Request& req, httplib::Response& res, const Refusal& refusal) {
  res.status = refusal.status;
  if (refusal.close_connection) res.set_header("Connection", "close");
  res.set_content(error_envelope(refusal.message ? std::string(refusal.message) : oversized_body_message(req, refusal.limit)),
                  kJson);
}

bool is_loopback(const std::string& host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }

// The Host header values a client reaching host:port may send: the address
// (bracketed when IPv6), the usual local names on loopback and the server's
// other names, each with the port, and bare as well on the scheme's own port.
std::vector<std::string> admitted_hosts(const std::string& host, int port, const std::vector<std::string>& names,
                                        bool tls) {
  std::vector<std::string> bare{host};
  if (host.find(':') != std::string::npos) bare.push_back("[" + host + "]");
  // On loopback the usual local names reach the same server.
  if (is_loopback(host)) bare.insert(bare.end(), {"127.0.0.1", "localhost", "[::1]"});
  bare.insert(bare.end(), names.begin(), names.end());
  std::vector<std::string> admitted;
  for (const std::string& name : bare) {
    admitted.push_back(name + ":" + std::to_string(port));
    if (port == (tls ? 443 : 80)) admitted.push_back(name);
  }
  return admitted;
}

// DNS rebinding: a page of another site reaching us under its own name.
std::optional<Refusal> refuse_unknown_host(const httplib::Request& req, const std::vector<std::string>& admitted) {
  const std::string header = req.get_header_value("Host");
  for (const std::string& host : admitted) {
    if (header == host) return std::nullopt;
  }
  return Refusal{403, kMsgForbiddenHost};
}

// The size limit applies to a declared length only: a chunked body would be
// read without bound before any handler runs.
std::optional<Refusal> require_length(const httplib::Request& req) {
  if (!req.has_header("Transfer-Encoding")) return std::nullopt;
  return Refusal{411, kMsgLengthRequired, true};
}

// A compressed body would be inflated without bound before any handler runs.
std::optional<Refusal> refuse_encoded_body(const httplib::Request& req) {
  if (!req.has_header("Content-Encoding") || req.get_header_value("Content-Encoding") == "identity") return std::nullopt;
  return Refusal{415, kMsgEncodedBody, true};
}

// A request that changes something must come from the application's own page.
std::optional<Refusal> refuse_foreign_origin(const httplib::Request& req, bool tls) {
  if (req.method == "GET" || req.method == "HEAD" || !req.has_header("Origin")) return std::nullopt;
  if (req.get_header_value("Origin") == (tls ? "https://" : "http://") + req.get_header_value("Host")) return std::nullopt;
  return Refusal{403, kMsgForbiddenOrigin};
}

// The text of a 413 for a body over `limit` bytes: a form-encoded body is
// refused whatever its size, for what it lacks is JSON, not room.
std::string oversized_body_message(const httplib::Request& req, std::size_t limit) {
  const bool form = req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0;
  if (form) return kMsgFormBody;
  const std::string size = limit >= (1u << 20) ? std::to_string(limit >> 20) + " ميغابايت"
                                               : std::to_string(limit >> 10) + " كيلوبايت";
  return "حجم الطلب أكبر من الحد المسموح (" + size + ")";
}

// Commands that derive a password's key: each costs a worker a long while.
bool derives_keys(std::string_view command) {
  return command == "login" || command == "register_employee" || command == "update_employee" ||
         command == "change_own_password";
}

// Commands that read a whole table or log.
bool reads_whole(std::string_view command) {
  static constexpr std::string_view kWhole[] = {
      "list_audit",          "list_movements", "list_items",     "list_item_names", "report_stock_value",
      "check_ledger",        "list_expiring_batches", "list_expired_batches", "export_movements_csv",
      "export_audit_csv",
      "backup_database",     "import_spreadsheet", "export_spreadsheet",
  };
  return std::find(std::begin(kWhole), std::end(kWhole), command) != std::end(kWhole);
}

}  // namespace

RouteClass classify_route(std::string_view method, std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  constexpr std::string_view kInvoke = "/api/invoke/";
  if (method == "POST" && path.rfind(kInvoke, 0) == 0) {
    const std::string_view command = path.substr(kInvoke.size());
    RouteClass route{Lane::Short, command == "update_organization" ? kMaxProfileBodyBytes : kMaxBodyBytes};
    if (derives_keys(command)) route.lane = Lane::SignIn;
    if (reads_whole(command)) route.lane = Lane::Long;
    return route;
  }
  if (path == "/api/backup" || path.rfind("/api/export/", 0) == 0) return RouteClass{Lane::Long, 0};
  // A copy of the database from elsewhere, on the long lane: its size is the laboratory's file's.
  if (method == "POST" && path == "/api/backup/upload") return RouteClass{Lane::Long, kMaxBackupUploadBytes};
  return RouteClass{Lane::Short, 0};
}

std::span<const Route> http_routes() {
  static constexpr Route kRoutes[] = {
      {RouteKind::Command, "POST", R"(/api/invoke/(.+))", "command"},
      {RouteKind::Backup, "GET", "/api/backup", "backup"},
      {RouteKind::BackupUpload, "POST", "/api/backup/upload", "backup_upload"},
      {RouteKind::MovementsCsv, "GET", "/api/export/movements.csv", "movements_csv"},
      {RouteKind::AuditCsv, "GET", "/api/export/audit.csv", "audit_csv"},
      // Anything else a GET names: the interface's built-in files.
      {RouteKind::Asset, "GET", R"(/.*)", "asset"},
  };
  return kRoutes;
}

namespace {

// A body over its route's bound is refused on the request's head, before it is read.
std::optional<Refusal> refuse_oversized(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return std::nullopt;
  const std::string value = req.get_header_value("Content-Length");
  std::size_t length = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
  const std::size_t limit = classify_route(req.method, req.target).max_body;
  if (ec == std::errc() && end == value.data() + value.size() && length <= limit) return std::nullopt;
  return Refusal{413, nullptr, true, limit};
}

// A Range of several ranges is answered with the whole file: each range is
// written out in full, so a head of overlapping "0-" ranges within the head's
// bound would make a file thousands of times its size in memory. A single
// range, which a download resumes with, keeps its part. The request is the
// server's own non-const object, handed to handlers as const.
void answer_one_range_at_most(const httplib::Request& req) {
  if (req.ranges.size() <= 1) return;
  auto& request = const_cast<httplib::Request&>(req);
  request.ranges.clear();
  request.headers.erase("Range");
}

// Whether an Accept-Encoding value lists "br" among its codings.
bool accepts_brotli(std::string_view header) {
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    std::string_view coding = header.substr(0, std::min(comma, header.find(';')));
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
    while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
    if (coding == "br") return true;
  }
  return false;
}

std::optional<std::string> session_token(const httplib::Request& req) {
  const std::string cookies = req.get_header_value("Cookie");
  const std::string key = std::string(kSessionCookie) + "=";
  std::size_t pos = 0;
  while (pos < cookies.size()) {
    std::size_t end = cookies.find(';', pos);
    if (end == std::string::npos) end = cookies.size();
    std::string part = cookies.substr(pos, end - pos);
    std::size_t b = part.find_first_not_of(' ');
    if (b != std::string::npos) part = part.substr(b);
    if (part.rfind(key, 0) == 0 && part.size() > key.size()) return part.substr(key.size());
    pos = end + 1;
  }
  return std::nullopt;
}

// Over HTTPS the cookie is Secure: a browser never sends it in plain text.
std::string cookie_header(const std::string& token, bool tls) {
  return std::string(kSessionCookie) + "=" + token + "; HttpOnly; SameSite=Strict; Path=/" + (tls ? "; Secure" : "");
}

std::string clear_cookie_header(bool tls) {
  return std::string(kSessionCookie) + "=; Max-Age=0; HttpOnly; SameSite=Strict; Path=/" + (tls ? "; Secure" : "");
}

// Sent with every answer. The interface is this server's own scripts and
// styles; its markup carries style attributes and the logo is a data: URL; the
// spreadsheet writer compresses in workers it starts from blob: URLs.
httplib::Headers hardening_headers(bool tls) {
  httplib::Headers headers{
      {"Content-Security-Policy",
       "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
       "worker-src 'self' blob:; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
  };
  if (tls) headers.emplace("Strict-Transport-Security", "max-age=31536000");
  return headers;
}

// TLS 1.2 and 1.3; under 1.2 only suites with forward secrecy and
// authenticated encryption, whichever kind of key the certificate has.
SSL_CTX* make_tls_context(const std::optional<CertificateFiles>& tls) {
  if (!tls) return nullptr;
  check_certificate_pair(*tls);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  const auto fail = [&]() -> SSL_CTX* {
    SSL_CTX_free(ctx);
    throw CertificateError("cannot serve HTTPS with " + tls->cert.string() + " and " + tls->key.string());
  };
  if (!ctx) return fail();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (SSL_CTX_set_cipher_list(ctx,
                              "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                              "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                              "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305") != 1 ||
      SSL_CTX_use_certificate_chain_file(ctx, tls->cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, tls->key.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    return fail();
  }
  return ctx;
}

// Sends the answer's envelope. A large result goes out as the envelope's head,
// the result text itself and its tail, without a second copy.
void send_envelope(httplib::Response& res, Response&& answer) {
  if (!answer.ok || answer.json.size() < kStreamThreshold) {
    res.set_content(envelope_text(answer), kJson);
    return;
  }
  auto text = std::make_shared<std::string>(std::move(answer.json));
  const std::size_t total = kEnvelopeOkHead.size() + text->size() + kEnvelopeOkTail.size();
  res.set_content_provider(total, kJson, [text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
    const std::size_t end = offset + length;
    // Head, result and tail as one virtual string.
    auto emit = [&](std::string_view part, std::size_t start) {
      const std::size_t from = std::max(offset, start);
      const std::size_t to = std::min(end, start + part.size());
      if (from < to) return sink.write(part.data() + (from - start), to - from);
      return true;
    };
    const std::size_t tail_start = kEnvelopeOkHead.size() + text->size();
    return emit(kEnvelopeOkHead, 0) && emit(*text, kEnvelopeOkHead.size()) && emit(kEnvelopeOkTail, tail_start);
  });
}

// GET of anything else: the interface's built-in files, in the table's own
// Brotli bytes when the client takes them.
void serve_asset(const httplib::Request& req, httplib::Response& res) {
  const EmbeddedAsset* stored = find_embedded_asset(req.path);
  std::optional<Asset> asset;
  const bool brotli = stored && accepts_brotli(req.get_header_value("Accept-Encoding"));
  if (stored && !brotli) asset = find_asset(req.path);
  if (!stored || (!brotli && !asset)) {
    res.status = 404;
    res.set_content("not found", "text/plain; charset=utf-8");
    return;
  }
  res.set_header("Cache-Control", "no-cache");
  res.set_header("Vary", "Accept-Encoding");
  if (brotli) {
    // Sent as they are: the library leaves a provider of known length uncompressed.
    res.set_header("Content-Encoding", "br");
    res.set_content_provider(stored->compressed_size, content_type_for(stored->path),
                             [stored](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(reinterpret_cast<const char*>(stored->data) + offset, length);
                             });
    return;
  }
  res.set_content(std::move(asset->content), asset->content_type);
}

// "attachment" with the file's UTF-8 name percent-encoded (RFC 6266, RFC 5987)
// and a plain ASCII name for clients that read only that.
std::string attachment_header(const std::string& name, const std::string& ascii_name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[c >> 4]);
      encoded.push_back(kHex[c & 15]);
    }
  }
  return "attachment; filename=\"" + ascii_name + "\"; filename*=UTF-8''" + encoded;
}

// A filter of the export's query string; empty or absent: not applied.
std::optional<std::string> query_text(const httplib::Request& req, const char* name) {
  if (!req.has_param(name)) return std::nullopt;
  std::string value = req.get_param_value(name);
  if (value.empty()) return std::nullopt;
  return value;
}

// A whole-log read that outlives its handler: the pooled reader and the one
// snapshot every piece of the file is read in.
struct LogStream {
  ReadLease reader;
  ReadTransaction snapshot;
  explicit LogStream(AppState& app) : reader(app), snapshot(*reader) {}
};

}  // namespace

ArrivalOrder::Turn::Turn(ArrivalOrder& order) : order_(order) {
  std::unique_lock<std::mutex> lock(order_.mutex_);
  const std::uint64_t ticket = order_.next_ticket_++;
  order_.cv_.wait(lock, [&] { return order_.serving_ == ticket; });
}

ArrivalOrder::Turn::~Turn() {
  {
    std::lock_guard<std::mutex> lock(order_.mutex_);
    ++order_.serving_;
  }
  order_.cv_.notify_all();
}

HttpServer::HttpServer(AppState& app, const Registry& registry, ServeOptions options)
    : app_(app),
      registry_(registry),
      server_(std::make_unique<RequestServer>()),
      tls_(make_tls_context(options.tls)),
      options_(std::move(options)) {
  // The front reads every request whole, within its bounds, before a worker
  // answers it; idle connections wait there, holding no worker. A streamed
  // export waits on its client, whose disk or network may hold it up for a
  // while (60 s for each write).
  front_ = std::make_unique<ConnectionFront>(*server_, tls_, classify_route);
  // What the answers' Keep-Alive header tells the client.
  server_->set_keep_alive_timeout(30);
  server_->set_keep_alive_max_count(1000);
  // Each route's own bound is checked on the request's head (refuse_oversized); this is the largest.
  server_->set_payload_max_length(kMaxBackupUploadBytes);
  server_->set_default_headers(hardening_headers(options_.tls.has_value()));
  install_routes();
}

HttpServer::~HttpServer() {
  front_.reset();
  if (tls_) SSL_CTX_free(tls_);
}

int HttpServer::bind(const std::string& host, int port) {
  const int bound = front_->bind(host, port);
  admitted_hosts_ = admitted_hosts(host, bound, options_.names, options_.tls.has_value());
  return bound;
}

bool HttpServer::listen() { return front_->run(); }
bool HttpServer::answer(httplib::Stream& stream, bool& connection_closed) {
  return server_->answer(stream, connection_closed);
}
void HttpServer::stop() { front_->stop(); }

void HttpServer::install_routes() {
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    answer_one_range_at_most(req);
    std::optional<Refusal> refusal = refuse_unknown_host(req, admitted_hosts_);
    if (!refusal) refusal = require_length(req);
    if (!refusal) refusal = refuse_encoded_body(req);
    if (!refusal) refusal = refuse_oversized(req);
    if (!refusal) refusal = refuse_foreign_origin(req, options_.tls.has_value());
    if (!refusal) return httplib::Server::HandlerResponse::Unhandled;
    send_refusal(req, res, *refusal);
    return httplib::Server::HandlerResponse::Handled;
  });
  server_->set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (res.status == 413) {
      res.set_content(error_envelope(oversized_body_message(req, classify_route(req.method, req.target).max_body)), kJson);
    }
  });
  for (const Route& route : http_routes()) {
    const bool post = std::string_view(route.method) == "POST";
    const auto add = [&](httplib::Server::Handler handler) {
      if (post) {
        server_->Post(route.pattern, std::move(handler));
      } else {
        server_->Get(route.pattern, std::move(handler));
      }
    };
    switch (route.kind) {
      case RouteKind::Command:
        add([this](const httplib::Request& req, httplib::Response& res) { handle_command(req, res); });
        break;
      case RouteKind::Backup:
        add([this](const httplib::Request& req, httplib::Response& res) { handle_backup(req, res); });
        break;
      case RouteKind::BackupUpload:
        // The body is read as it comes, into a file: only a POST carries one.
        if (!post) throw std::logic_error("the backup upload is a POST");
        server_->Post(route.pattern, [this](const httplib::Request& req, httplib::Response& res,
                                            const httplib::ContentReader& content) {
          handle_backup_upload(req, res, content);
        });
        break;
      case RouteKind::MovementsCsv:
        add([this](const httplib::Request& req, httplib::Response& res) { handle_movements_csv(req, res); });
        break;
      case RouteKind::AuditCsv:
        add([this](const httplib::Request& req, httplib::Response& res) { handle_audit_csv(req, res); });
        break;
      case RouteKind::Asset:
        add(serve_asset);
        break;
    }
  }
}

void HttpServer::handle_command(const httplib::Request& req, httplib::Response& res) {
  const auto started = std::chrono::steady_clock::now();
  const std::string name = req.matches[1];
  ParsedArgs args;
  try {
    check_json_bounds(req.body);
    args = parse_args(std::string_view(req.body));
  } catch (const std::exception& e) {
    res.status = 400;
    res.set_content(error_envelope(e.what()), kJson);
    return;
  }
  Response answer;
  {
    // Changes keep their order of arrival; a read takes its own snapshot beside them.
    std::optional<ArrivalOrder::Turn> turn;
    if (registry_.keeps_arrival_order(name)) turn.emplace(order_);
    answer = registry_.invoke(app_, name, args, Caller{session_token(req), req.remote_addr});
  }
  const bool tls = options_.tls.has_value();
  if (answer.new_token) res.set_header("Set-Cookie", cookie_header(*answer.new_token, tls));
  if (answer.session_ended) res.set_header("Set-Cookie", clear_cookie_header(tls));
  res.set_header("Cache-Control", "no-store");
  send_envelope(res, std::move(answer));
  // The server's own time for the call (arguments read, command run, answer
  // framed), in milliseconds, for measuring it apart from the network's.
  char timing[48];
  std::snprintf(timing, sizeof timing, "app;dur=%.3f",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
  res.set_header("Server-Timing", timing);
}

// The whole database leaves only for the interface's own page: a browser names
// the page behind a request in Sec-Fetch-Site and Origin, and a page of another
// origin on the same site (another port, a sibling name), which the SameSite
// cookie lets through, is refused. Clients that send neither (scripts) pass.
bool from_own_page(const httplib::Request& req, bool tls) {
  if (req.has_header("Sec-Fetch-Site")) {
    const std::string site = req.get_header_value("Sec-Fetch-Site");
    if (site != "same-origin" && site != "none") return false;
  }
  if (req.has_header("Origin") && req.get_header_value("Origin") != (tls ? "https://" : "http://") + req.get_header_value("Host")) {
    return false;
  }
  return true;
}

void HttpServer::handle_backup(const httplib::Request& req, httplib::Response& res) {
  std::filesystem::path tmp;
  const std::string name = backup_file_name(app_.clock().today_text());
  // 403 for a caller without an administrator's session; 500 when the copy fails.
  int refusal = 403;
  try {
    if (!from_own_page(req, options_.tls.has_value())) throw CommandError(kMsgForbiddenOrigin);
    require_admin_caller(app_, Caller{session_token(req)});
    if (req.has_param("check")) {
      // Only the checks: the page asks before it hands the download to the browser.
      res.status = 204;
      res.set_header("Cache-Control", "no-store");
      return;
    }
    refusal = 500;
    tmp = app_.platform().temp_dir() / ("qalvex-backup-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(reinterpret_cast<std::uintptr_t>(&req)));
    // A snapshot copied a step at a time: writers go on meanwhile.
    copy_database(app_, tmp);
  } catch (const std::exception& e) {
    res.status = refusal;
    res.set_content(error_envelope(e.what()), kJson);
    return;
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(tmp, ec);
  auto in = std::make_shared<std::ifstream>(tmp, std::ios::binary);
  // Unlinked at once: the open stream keeps the file until the answer ends.
  std::filesystem::remove(tmp, ec);
  res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
  res.set_header("Cache-Control", "no-store");
  // Sent from the file a piece at a time, never held whole in memory.
  res.set_content_provider(static_cast<std::size_t>(size), "application/vnd.sqlite3",
                           [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             std::vector<char> buf(std::min<std::size_t>(length, 1u << 16));
                             in->seekg(static_cast<std::streamoff>(offset));
                             in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
                             const auto got = static_cast<std::size_t>(in->gcount());
                             return got > 0 && sink.write(buf.data(), got);
                           });
}

void HttpServer::handle_backup_upload(const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& content) {
  int refusal = 403;
  std::filesystem::path tmp;
  try {
    require_admin_caller(app_, Caller{session_token(req)});
    refusal = 400;
    tmp = app_.platform().temp_dir() / ("qalvex-upload-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(reinterpret_cast<std::uintptr_t>(&req)));
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      std::filesystem::permissions(tmp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      content([&out](const char* data, std::size_t length) {
        out.write(data, static_cast<std::streamsize>(length));
        return static_cast<bool>(out);
      });
      if (!out) throw CommandError("تعذّر حفظ الملف المرفوع");
    }
    const std::filesystem::path added = add_backup_copy(app_, tmp);
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    res.set_header("Cache-Control", "no-store");
    res.set_content(R"({"ok":true,"result":{"name":)" + Json(added.filename().string()).dump() + "}}", kJson);
  } catch (const std::exception& e) {
    std::error_code ec;
    if (!tmp.empty()) std::filesystem::remove(tmp, ec);
    res.status = refusal;
    res.set_content(error_envelope(e.what()), kJson);
  }
}

}  // namespace qalvex

namespace qalvex {

namespace {

// A listing's CSV file streamed as it is read: the filter from the query as the
// listing declares it, a valid session (an administrator's when `admin`), then
// each piece the writer hands on goes out as a chunk, all in one snapshot.
template <class Filter>
void stream_listing_csv(AppState& app, const httplib::Request& req, httplib::Response& res,
                        const Listing<Filter>& listing, bool admin,
                        std::int64_t (*count)(Connection&, const Filter&),
                        std::optional<std::int64_t> (*write)(Connection&, const Filter&, const CsvSink&, std::size_t),
                        const std::string& file_name, const std::string& plain_name) {
  std::optional<std::string> bad;
  const Filter filter = listing.from_query([&req](const std::string& name) { return query_text(req, name.c_str()); }, bad);
  if (bad) {
    res.status = 400;
    res.set_content(error_envelope("invalid " + *bad), kJson);
    return;
  }
  std::shared_ptr<LogStream> stream;
  std::int64_t total = 0;
  // 403 without a valid session (or an administrator's where one is needed); 500 when the log cannot be read.
  int refusal = 500;
  try {
    stream = std::make_shared<LogStream>(app);
    const std::optional<std::string> token = session_token(req);
    const auto session = token ? resolve_session(app, *stream->reader, hash_token(*token)) : std::nullopt;
    if (!session) {
      refusal = 403;
      throw CommandError(kSessionExpired);
    }
    if (admin && session->role != "admin") {
      refusal = 403;
      throw CommandError(kAdminOnly);
    }
    total = count(*stream->reader, filter);
  } catch (const std::exception& e) {
    res.status = refusal;
    res.set_content(error_envelope(e.what()), kJson);
    return;
  }
  res.set_header("Content-Disposition", attachment_header(file_name, plain_name));
  res.set_header("Cache-Control", "no-store");
  // The rows the file holds, for a progress figure.
  res.set_header("X-Qalvex-Rows", std::to_string(total));
  // The file goes out as it is: for a text type the library would otherwise
  // compress the stream on the fly (Brotli at its slowest setting), at many
  // times the processor time of the read itself. The request is the server's
  // own non-const object, handed to handlers as const.
  const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
  // Written as it is read: each piece goes out as a chunk; a client that goes
  // away stops the read.
  res.set_chunked_content_provider("text/csv; charset=utf-8", [stream, filter, write](std::size_t, httplib::DataSink& sink) {
    try {
      const auto rows = write(*stream->reader, filter, [&sink](std::string_view piece, std::int64_t) {
        return sink.write(piece.data(), piece.size());
      }, 64 * 1024);
      if (!rows) return false;
    } catch (const std::exception&) {
      return false;
    }
    sink.done();
    return true;
  });
}

}  // namespace

void HttpServer::handle_movements_csv(const httplib::Request& req, httplib::Response& res) {
  const std::string today = app_.clock().today_text();
  stream_listing_csv<MovementLogFilter>(app_, req, res, movement_log_listing(), false, count_movement_log,
                                        write_movements_csv, movements_csv_file_name(today),
                                        "movements_" + today + ".csv");
}

void HttpServer::handle_audit_csv(const httplib::Request& req, httplib::Response& res) {
  const std::string today = app_.clock().today_text();
  stream_listing_csv<AuditFilter>(app_, req, res, audit_listing(), true, count_audit, write_audit_csv,
                                  audit_csv_file_name(today), "audit_" + today + ".csv");
}

}  // namespace qalvex
