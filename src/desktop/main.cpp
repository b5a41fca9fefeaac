// qalvex: the desktop window (GTK 3 + WebKitGTK) with the built-in interface,
// or a workstation of a lab server: the one given with --server, else the one
// chosen on the first-run screen.
#include <gtk/gtk.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "app_state.h"
#include "backups.h"
#include "clock.h"
#include "desktop_platform.h"
#include "launcher.h"
#include "schema.h"
#include "server_pins.h"
#include "startup.h"
#include "demo.h"
#include "version.h"

namespace {

[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "qalvex: " << message << "\n"
            << "usage: qalvex [--server https://HOST:PORT/ [--server-fingerprint AB:12:...]] [--demo]\n";
  std::exit(2);
}

struct Arguments {
  std::optional<qalvex::desktop::ServerAddress> server;
  std::optional<std::string> fingerprint;
  bool demo = false;  // the demo laboratory, in its folder beside the data folder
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
    } else if (a == "--demo") {
      args.demo = true;
    }
  }
  if (args.fingerprint && !args.server) usage_error("--server-fingerprint goes with --server");
  if (args.demo && args.server) usage_error("--demo opens the demo laboratory on this computer, not a server's");
  return args;
}

// The database cannot be opened: with a display, offers the newest copy that
// passes its checks in its place (the damaged file is kept beside it). True
// when a copy was put in place.
bool offer_restore_at_start(const std::filesystem::path& data_dir, const qalvex::StartupError& e, bool have_display,
                            const qalvex::Clock& clock) {
  if (!have_display || e.message() != "failed to open database") return false;
  if (std::string(e.what()).find(qalvex::kMsgNewerDatabase) != std::string::npos) return false;
  const auto copy = qalvex::latest_sound_copy(data_dir);
  if (!copy) return false;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                             qalvex::kMsgRestoreAtStart);
  const std::string detail = std::string(e.what()) + "\n\nآخر نسخة سليمة: " + copy->filename().string() +
                             "\nيُحفظ الملف التالف بجانبها ولا يُحذف.";
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "إغلاق", GTK_RESPONSE_CLOSE, "استرجاع آخر نسخة", GTK_RESPONSE_ACCEPT,
                         nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT));
  gtk_window_set_title(GTK_WINDOW(dialog), qalvex::desktop::kDisplayName);
  const bool yes = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT;
  gtk_widget_destroy(dialog);
  if (!yes) return false;
  try {
    const std::string kept = qalvex::replace_damaged_database(data_dir, *copy, clock.now_utc());
    std::cerr << "qalvex: restored " << copy->string() << "; the damaged file is kept as " << kept << "\n";
    return true;
  } catch (const std::exception& failure) {
    qalvex::desktop::report_fatal(failure.what(), failure.what(), have_display);
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--version") {
      std::cout << "qalvex " << qalvex::kVersion << "\n";
      return 0;
    }
  }
  g_set_prgname("qalvex");
  const bool have_display = gtk_init_check(&argc, &argv);
  g_set_application_name(qalvex::desktop::kDisplayName);
  const Arguments args = parse_arguments(argc, argv);

  qalvex::SystemClock clock;
  qalvex::desktop::DesktopPlatform platform;
  qalvex::desktop::LauncherOptions options;
  try {
    options.data_dir = qalvex::default_data_dir();
    if (args.demo) {
      options.data_dir = qalvex::demo_data_dir(options.data_dir);
      qalvex::prepare_demo_folder(options.data_dir);
    }
  } catch (const qalvex::StartupError& e) {
    qalvex::desktop::report_fatal(e.message(), e.what(), have_display);
    return 1;
  }
  options.server = args.server;
  options.server_fingerprint = args.fingerprint;
  qalvex::desktop::Launcher launcher(clock, platform, options);

  if (launcher.first_server()) {
    // A workstation keeps only its pins and its choice in the data folder.
    if (g_mkdir_with_parents(options.data_dir.c_str(), 0700) != 0) {
      const std::string detail = "failed to create app data dir: " + std::string(std::strerror(errno));
      qalvex::desktop::report_fatal("failed to create app data dir", detail, have_display);
      return 1;
    }
  } else {
    try {
      launcher.open_database();
    } catch (const qalvex::StartupError& e) {
      bool restored = offer_restore_at_start(options.data_dir, e, have_display, clock);
      if (restored) {
        try {
          launcher.open_database();
        } catch (const qalvex::StartupError& again) {
          qalvex::desktop::report_fatal(again.message(), again.what(), have_display);
          return 1;
        }
      } else {
        qalvex::desktop::report_fatal(e.message(), e.what(), have_display);
        return 1;
      }
    }
  }
  if (!have_display) {
    qalvex::desktop::report_fatal("failed to open display", "failed to open display: no display to show the window on",
                                  false);
    return 1;
  }
  launcher.start();
  gtk_main();
  return launcher.exit_status();
}
