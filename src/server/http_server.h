#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/registry.h"
#include "lab_certificate.h"

#include <openssl/types.h>

namespace httplib {
class Stream;
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace qalvex {

class AppState;
class ConnectionFront;
class RequestServer;
struct RouteClass;

// The routes the server answers, in the order they are tried.
enum class RouteKind { Command, Backup, BackupUpload, MovementsCsv, AuditCsv, Asset };
struct Route {
  RouteKind kind;
  const char* method;   // "GET" or "POST"
  const char* pattern;  // the library's pattern for the path
  const char* name;     // a short name, which the route's fuzz seed is filed under
};
std::span<const Route> http_routes();

// The lane and the body bound of a request, by its method and target: what
// the front knows of it before its headers are read.
RouteClass classify_route(std::string_view method, std::string_view target);

// Runs calls one at a time, in the order they arrived.
class ArrivalOrder {
 public:
  class Turn {
   public:
    explicit Turn(ArrivalOrder& order);
    ~Turn();

   private:
    ArrivalOrder& order_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

// A command's arguments; the organisation's profile carries its logo as a data: URL.
inline constexpr std::size_t kMaxBodyBytes = 512u * 1024u;
inline constexpr std::size_t kMaxProfileBodyBytes = 8u * 1024u * 1024u;
// A database copy uploaded for a restore: ten years of a large laboratory's records fit.
inline constexpr std::size_t kMaxBackupUploadBytes = std::size_t{8} * 1024u * 1024u * 1024u;
inline constexpr const char* kSessionCookie = "qalvex_session";

// How the server meets its clients beyond the address it listens on.
struct ServeOptions {
  // HTTPS with this certificate and key; plain HTTP without.
  std::optional<CertificateFiles> tls;
  // Further names (without port) under which clients reach the server.
  std::vector<std::string> names;
};

// Browser mode: the command bridge and the interface's files over HTTP or HTTPS.
class HttpServer {
 public:
  // Throws CertificateError when the TLS files cannot be used.
  HttpServer(AppState& app, const Registry& registry, ServeOptions options = {});
  ~HttpServer();
  // Binds host:port (0 picks a free port); returns the bound port or -1.
  int bind(const std::string& host, int port);
  // Serves until stop(); returns false if the loop failed.
  bool listen();
  void stop();
  // Answers one request read whole from `stream`, as the front's workers do;
  // false when the stream failed. Streamed answers run to their end once bound.
  bool answer(httplib::Stream& stream, bool& connection_closed);

 private:
  void install_routes();
  // POST /api/invoke/<name>: one command through the registry, answered with its envelope.
  void handle_command(const httplib::Request& req, httplib::Response& res);
  // GET /api/backup: a copy of the database for an administrator's session;
  // GET /api/backup?check=1 answers 204 (no copy made) when the copy would be given.
  void handle_backup(const httplib::Request& req, httplib::Response& res);
  // POST /api/backup/upload (the file as the body): a copy from elsewhere added
  // to the kept copies, for an administrator's session; answers {"name"}.
  void handle_backup_upload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& content);
  // GET /api/export/movements.csv?itemId=&dateFrom=&dateTo=&movementType=: the
  // movement log's CSV export for a valid session, streamed in chunks as it is read.
  void handle_movements_csv(const httplib::Request& req, httplib::Response& res);
  // GET /api/export/audit.csv?dateFrom=&dateTo=&employeeId=&kind=&recordType=&recordId=:
  // the audit trail's CSV export for an administrator's session, streamed the same way.
  void handle_audit_csv(const httplib::Request& req, httplib::Response& res);

  AppState& app_;
  const Registry& registry_;
  std::unique_ptr<RequestServer> server_;
  std::unique_ptr<ConnectionFront> front_;
  // The TLS context every connection is accepted with (null over plain HTTP).
  SSL_CTX* tls_ = nullptr;
  ArrivalOrder order_;
  ServeOptions options_;
  // The Host header values that name this server, fixed once bound.
  std::vector<std::string> admitted_hosts_;
};

}  // namespace qalvex
