// qalvex: the desktop window (GTK 3 + WebKitGTK) with the built-in interface.
#include <gtk/gtk.h>

#include <memory>

#include "app_state.h"
#include "bridge/registry.h"
#include "clock.h"
#include "desktop_platform.h"
#include "shell.h"
#include "startup.h"

int main(int argc, char** argv) {
  g_set_prgname("qalvex");
  const bool have_display = gtk_init_check(&argc, &argv);
  g_set_application_name(qalvex::desktop::kDisplayName);

  qalvex::SystemClock clock;
  qalvex::desktop::DesktopPlatform platform;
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
