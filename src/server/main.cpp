// qalvex-server: the back end and the interface over HTTP (browser mode).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "app_state.h"
#include "bridge/registry.h"
#include "http_server.h"
#include "server_platform.h"

namespace {

void usage() {
  std::cerr << "usage: qalvex-server [--host ADDRESS] [--port PORT] [--data-dir FOLDER]\n"
               "  --host      address to listen on (default 127.0.0.1)\n"
               "  --port      port to listen on, 0 for any free port (default 8080)\n"
               "  --data-dir  folder of vorkel.db (default: the desktop program's data folder)\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 8080;
  std::string data_dir;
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
    } else if (a == "--port") {
      std::string v = value();
      char* end = nullptr;
      long p = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || p < 0 || p > 65535) {
        std::cerr << "qalvex-server: invalid port " << v << "\n";
        return 2;
      }
      port = static_cast<int>(p);
    } else if (a == "--data-dir") {
      data_dir = value();
    } else if (a == "--help" || a == "-h") {
      usage();
      return 0;
    } else {
      usage();
      return 2;
    }
  }

  qalvex::SystemClock clock;
  qalvex::ServerPlatform platform;
  std::unique_ptr<qalvex::AppState> app;
  try {
    std::filesystem::path dir = data_dir.empty() ? qalvex::default_data_dir() : std::filesystem::path(data_dir);
    auto conn = qalvex::open_data_folder(dir);
    app = std::make_unique<qalvex::AppState>(std::move(conn), dir, clock, platform);
  } catch (const qalvex::StartupError& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }

  qalvex::Registry registry = qalvex::make_registry();
  qalvex::HttpServer server(*app, registry);
  int bound = server.bind(host, port);
  if (bound < 0) {
    std::cerr << "qalvex-server: cannot listen on " << host << ":" << port << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  const bool v6 = host.find(':') != std::string::npos;
  std::cout << "Qalvex serving on http://" << (v6 ? "[" + host + "]" : host) << ":" << bound << "/" << std::endl;
  return server.listen() ? 0 : 1;
}
