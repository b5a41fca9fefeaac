// qalvex-server: the back end and the interface over HTTP (browser mode), or
// over HTTPS for the workstations of a laboratory's network.
#include <arpa/inet.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app_state.h"
#include "backups.h"
#include "bridge/registry.h"
#include "http_server.h"
#include "lab_certificate.h"
#include "server_platform.h"
#include "demo.h"
#include "version.h"
#include "db/statement.h"
#include "people/session.h"

namespace {

void usage() {
  std::cerr << "usage: qalvex-server [--listen ADDRESS:PORT | --host ADDRESS --port PORT] [--name HOST]...\n"
               "                     [--https] [--cert FILE --key FILE] [--renew-certificate]\n"
               "                     [--data-dir FOLDER] [--demo]\n"
               "  --listen    address and port to listen on, [ADDRESS]:PORT for IPv6 (default 127.0.0.1:8080)\n"
               "  --host      address to listen on (default 127.0.0.1)\n"
               "  --port      port to listen on, 0 for any free port (default 8080)\n"
               "  --name      a further host name the workstations use to reach the server (repeatable)\n"
               "  --https     HTTPS on a loopback address too (any other address is always HTTPS)\n"
               "  --cert      the laboratory's own certificate (PEM), with --key\n"
               "  --key       the private key of --cert (PEM)\n"
               "  --data-dir  folder of vorkel.db and of the generated certificate\n"
               "              (default: the desktop program's data folder)\n"
               "  --renew-certificate\n"
               "              make the server's own certificate anew when it no longer names\n"
               "              the address or every --name (the workstations must then compare\n"
               "              the new fingerprint); without it such a start is refused\n"
               "  --demo      open the demo laboratory (a generated small laboratory) in its own\n"
               "              folder beside the data folder, FOLDER-demo; never the real data\n"
               "  --version   print the version and exit\n"
               "  --password-iterations N\n"
               "              PBKDF2 iterations for new and upgraded passwords (default 600000;\n"
               "              fewer only where the accounts are throwaway, as in automated tests)\n"
               "  --require-setup-code\n"
               "              an empty data folder takes its first account only with the one-time\n"
               "              code printed at start (always so on an address other than loopback)\n";
}

[[noreturn]] void fail(const std::string& message, int status = 2) {
  std::cerr << "qalvex-server: " << message << "\n";
  std::exit(status);
}

std::optional<int> parse_port(const std::string& v) {
  if (v.empty() || v.size() > 5 || !std::all_of(v.begin(), v.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  const long p = std::strtol(v.c_str(), nullptr, 10);
  if (p > 65535) return std::nullopt;
  return static_cast<int>(p);
}

enum class AddressKind { Loopback, Network, Unspecified, NotAnAddress };

// 127.0.0.0/8, ::1 and the name localhost are this machine alone.
AddressKind classify(const std::string& host) {
  if (host == "localhost") return AddressKind::Loopback;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    const std::uint32_t a = ntohl(v4.s_addr);
    if (a == 0) return AddressKind::Unspecified;
    return (a >> 24) == 127 ? AddressKind::Loopback : AddressKind::Network;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_UNSPECIFIED(&v6)) return AddressKind::Unspecified;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return AddressKind::Loopback;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return AddressKind::NotAnAddress;
    return AddressKind::Network;
  }
  return AddressKind::NotAnAddress;
}

// A DNS name as a Host header carries it: letters, digits, dots and hyphens.
bool is_host_name(const std::string& name) {
  if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.' || name.front() == '-') return false;
  return std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-'; });
}

// The account that owns `path`, when root runs the server on someone else's
// folder: the files it would make there would be root's, and the service
// running as their owner could no longer write them.
std::optional<std::string> foreign_owner(const std::filesystem::path& path) {
  if (::geteuid() != 0) return std::nullopt;
  for (const std::filesystem::path& p : {path, path / qalvex::kDatabaseFile}) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || st.st_uid == 0) continue;
    const passwd* pw = ::getpwuid(st.st_uid);
    return pw ? std::string(pw->pw_name) : std::to_string(st.st_uid);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 8080;
  bool listen_given = false;
  bool host_or_port_given = false;
  bool https = false;
  std::string data_dir;
  int password_iterations = qalvex::kPasswordIterations;
  std::string cert_file;
  std::string key_file;
  std::vector<std::string> names;
  bool renew_certificate = false;
  bool require_setup_code = false;
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--host") {
      host = value();
      host_or_port_given = true;
    } else if (a == "--port") {
      std::string v = value();
      std::optional<int> p = parse_port(v);
      if (!p) fail("invalid port " + v);
      port = *p;
      host_or_port_given = true;
    } else if (a == "--listen") {
      const std::string v = value();
      const std::size_t colon = v.rfind(':');
      std::string address = colon == std::string::npos ? "" : v.substr(0, colon);
      if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
      } else if (address.find(':') != std::string::npos) {
        address.clear();  // an IPv6 address goes in brackets
      }
      std::optional<int> p = colon == std::string::npos ? std::nullopt : parse_port(v.substr(colon + 1));
      if (address.empty() || !p) fail("--listen needs ADDRESS:PORT (such as 192.168.1.10:8443 or [fd00::10]:8443), not " + v);
      host = address;
      port = *p;
      listen_given = true;
    } else if (a == "--name") {
      std::string v = value();
      std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
      if (!is_host_name(v)) fail("--name needs a host name (letters, digits, dots and hyphens), not " + v);
      names.push_back(v);
    } else if (a == "--https") {
      https = true;
    } else if (a == "--cert") {
      cert_file = value();
    } else if (a == "--key") {
      key_file = value();
    } else if (a == "--data-dir") {
      data_dir = value();
    } else if (a == "--password-iterations") {
      const std::string v = value();
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || n < 1000 || n > 10000000) {
        fail("--password-iterations needs a whole number from 1000 to 10000000, not " + v);
      }
      password_iterations = static_cast<int>(n);
    } else if (a == "--renew-certificate") {
      renew_certificate = true;
    } else if (a == "--version") {
      std::cout << "qalvex-server " << qalvex::kVersion << "\n";
      return 0;
    } else if (a == "--demo") {
      demo = true;
    } else if (a == "--require-setup-code") {
      require_setup_code = true;
    } else if (a == "--help" || a == "-h") {
      usage();
      return 0;
    } else {
      usage();
      return 2;
    }
  }
  if (listen_given && host_or_port_given) fail("--listen replaces --host and --port; give one or the other");
  if (cert_file.empty() != key_file.empty()) fail("--cert and --key go together");
  switch (classify(host)) {
    case AddressKind::Loopback:
      break;
    case AddressKind::Network:
      https = true;  // nothing leaves this machine in plain text
      // Anyone on the network could reach an empty server first.
      require_setup_code = true;
      break;
    case AddressKind::Unspecified:
      fail("name the address the workstations reach (such as 192.168.1.10), not " + host);
    case AddressKind::NotAnAddress:
      fail("listen on an IP address (such as 192.168.1.10) or localhost, not " + host +
           "; give the server's host names with --name");
  }
  if (!cert_file.empty()) https = true;
  // The demo's administrator and password are printed for anyone to try: it stays on this machine.
  if (demo && classify(host) != AddressKind::Loopback) fail("--demo listens on this machine only (127.0.0.1 or ::1)");

  qalvex::SystemClock clock;
  qalvex::ServerPlatform platform;
  std::unique_ptr<qalvex::AppState> app;
  std::filesystem::path dir;
  try {
    dir = data_dir.empty() ? qalvex::default_data_dir() : std::filesystem::path(data_dir);
    if (demo) {
      dir = qalvex::demo_data_dir(dir);
      std::cerr << "qalvex-server: opening the demo laboratory in " << dir.string() << " (sign in as "
                << qalvex::labgen::kAdminName << ", password " << qalvex::labgen::kAdminPassword << ")\n";
      qalvex::prepare_demo_folder(dir);
    }
    if (auto owner = foreign_owner(dir)) {
      fail("the data folder " + dir.string() + " belongs to the user " + *owner +
               "; run the server as that user (sudo -u " + *owner +
               " qalvex-server ...) or, for the lab server, through its service "
               "(sudo systemctl edit qalvex-server, then sudo systemctl restart qalvex-server)",
           1);
    }
    auto conn = qalvex::open_data_folder(dir);
    app = std::make_unique<qalvex::AppState>(std::move(conn), dir, clock, platform);
    app->set_password_iterations(password_iterations);
  } catch (const qalvex::StartupError& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }

  qalvex::ServeOptions options;
  options.names = names;
  std::string fingerprint;
  try {
    if (https) {
      if (cert_file.empty()) {
        bool renewed = false;
        options.tls = qalvex::ensure_generated_certificate(dir, host, names, renew_certificate, &renewed);
        if (renewed) {
          std::cerr << "qalvex-server: made a new certificate for " << host
                    << " and the names given; the workstations must compare its new fingerprint\n";
        }
      } else {
        options.tls = qalvex::CertificateFiles{cert_file, key_file};
      }
      fingerprint = qalvex::certificate_fingerprint(options.tls->cert);
    }
  } catch (const qalvex::CertificateError& e) {
    fail(e.what(), 1);
  }

  qalvex::Registry registry = qalvex::make_registry();
  std::unique_ptr<qalvex::HttpServer> server;
  try {
    server = std::make_unique<qalvex::HttpServer>(*app, registry, options);
  } catch (const qalvex::CertificateError& e) {
    fail(e.what(), 1);
  }
  int bound = server->bind(host, port);
  if (bound < 0) {
    std::cerr << "qalvex-server: cannot listen on " << host << ":" << port << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  // The daily copy and its check, beside the requests.
  qalvex::BackupScheduler backups(*app);
  // An empty data folder: the first account needs the code only this console shows.
  std::optional<std::string> setup_code;
  if (require_setup_code) {
    auto db = app->lock();
    if (db->prepare("SELECT COUNT(*) FROM employees").scalar<std::int64_t>() == 0) setup_code = qalvex::new_setup_code();
  }
  app->set_setup_code(setup_code);
  if (setup_code) std::cout << "First administrator setup code: " << *setup_code << "\n";
  const bool v6 = host.find(':') != std::string::npos;
  if (https) std::cout << "Certificate SHA-256 fingerprint: " << fingerprint << "\n";
  std::cout << "Qalvex serving on " << (https ? "https" : "http") << "://" << (v6 ? "[" + host + "]" : host) << ":"
            << bound << "/" << std::endl;
  return server->listen() ? 0 : 1;
}
