// qalvex: the desktop window (GTK 3 + WebKitGTK) with the built-in interface,
// or, with --server, a workstation of a lab server.
#include <gtk/gtk.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app_state.h"
#include "bridge/registry.h"
#include "clock.h"
#include "desktop_platform.h"
#include "server_pins.h"
#include "shell.h"
#include "startup.h"
#include "workstation.h"

namespace {

[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "qalvex: " << message << "\n"
            << "usage: qalvex [--server https://HOST:PORT/ [--server-fingerprint AB:12:...]]\n";
  std::exit(2);
}

struct Arguments {
  std::optional<qalvex::desktop::ServerAddress> server;
  std::optional<std::string> fingerprint;
};

// The options left after GTK took its own; anything else is left alone, as before.
Arguments parse_arguments(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(a + " needs a value");
      return argv[++i];
    };
    if (a == "--server") {
      std::string error;
      args.server = qalvex::desktop::parse_server_url(value(), &error);
      if (!args.server) usage_error(error);
    } else if (a == "--server-fingerprint") {
      const std::string v = value();
      args.fingerprint = qalvex::desktop::normalize_fingerprint(v);
      if (!args.fingerprint) usage_error("--server-fingerprint needs 32 hex pairs joined by ':' (AB:12:...), not " + v);
    }
  }
  if (args.fingerprint && !args.server) usage_error("--server-fingerprint goes with --server");
  return args;
}

int run_workstation(const Arguments& args, bool have_display, qalvex::desktop::DesktopPlatform& platform) {
  std::filesystem::path dir;
  try {
    dir = qalvex::default_data_dir();
  } catch (const qalvex::StartupError& e) {
    qalvex::desktop::report_fatal(e.message(), e.what(), have_display);
    return 1;
  }
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    const std::string detail = "failed to create app data dir: " + std::string(std::strerror(errno));
    qalvex::desktop::report_fatal("failed to create app data dir", detail, have_display);
    return 1;
  }
  if (!have_display) {
    qalvex::desktop::report_fatal("failed to open display", "failed to open display: no display to show the window on",
                                  false);
    return 1;
  }
  qalvex::desktop::WorkstationOptions options;
  options.server = *args.server;
  options.expected_fingerprint = args.fingerprint;
  options.data_dir = dir;
  qalvex::desktop::Workstation workstation(platform, options);
  workstation.open();
  gtk_main();
  return workstation.state() == qalvex::desktop::Workstation::State::Refused ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  g_set_prgname("qalvex");
  const bool have_display = gtk_init_check(&argc, &argv);
  g_set_application_name(qalvex::desktop::kDisplayName);
  const Arguments args = parse_arguments(argc, argv);

  qalvex::SystemClock clock;
  qalvex::desktop::DesktopPlatform platform;
  if (args.server) return run_workstation(args, have_display, platform);

  std::unique_ptr<qalvex::AppState> app;
  try {
    const std::filesystem::path dir = qalvex::default_data_dir();
    auto connection = qalvex::open_data_folder(dir);
    app = std::make_unique<qalvex::AppState>(std::move(connection), dir, clock, platform);
  } catch (const qalvex::StartupError& e) {
    qalvex::desktop::report_fatal(e.message(), e.what(), have_display);
    return 1;
  }
  if (!have_display) {
    qalvex::desktop::report_fatal("failed to open display", "failed to open display: no display to show the window on",
                                  false);
    return 1;
  }

  const qalvex::Registry registry = qalvex::make_registry();
  qalvex::desktop::Shell shell(*app, registry, platform);
  shell.open_main_window();
  gtk_main();
  shell.shutdown();
  return 0;
}
