#pragma once
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/registry.h"
#include "desktop_platform.h"
#include "server_pins.h"
#include "shell.h"
#include "workstation.h"

namespace qalvex {
class AppState;
class BackupScheduler;
class Clock;
}  // namespace qalvex

namespace qalvex::desktop {

// The message shown under the reason when a chosen lab server is given up.
inline constexpr const char* kBackToThisMachine = "أُلغي اختيار خادم المختبر؛ تعمل النافذة الآن على هذا الجهاز";

struct LauncherOptions {
  // The desktop's data folder: this machine's database, the pins and the chosen server.
  std::filesystem::path data_dir;
  // --server and --server-fingerprint: that server, whatever was chosen before.
  std::optional<ServerAddress> server;
  std::optional<std::string> server_fingerprint;
  // The local window's options (test pages); its lab server request is the launcher's own.
  ShellOptions shell;
  // Closing the last window ends the event loop (off for test drivers that own the loop).
  bool quit_on_close = true;
};

// What the one window of the program is, and what it becomes. It starts as a
// workstation of the server given by --server, else of the lab server chosen on
// the first-run screen and remembered in the data folder, else as this
// machine's own window. The first-run screen may choose a lab server: the
// window becomes its workstation (first-contact question, pinning, refusal of a
// changed certificate, as with --server) and the choice is remembered once the
// server's first page has loaded. A chosen server whose certificate the user
// declines, or that cannot be reached, is forgotten with a message and the
// window returns to this machine. Lives on the UI thread.
class Launcher {
 public:
  Launcher(const Clock& clock, DesktopPlatform& platform, LauncherOptions options);
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // The server the first window is a workstation of: --server, else the remembered choice.
  std::optional<ServerAddress> first_server() const;
  // Opens this machine's database unless it is open. Throws StartupError.
  void open_database();
  // Opens the first window. Throws StartupError when this machine's window needs
  // a database that cannot be opened.
  void start();

  // The window as it is now: one of the two, or neither once it is closed.
  Shell* shell() const { return shell_.get(); }
  Workstation* workstation() const { return station_.get(); }
  // The last window has closed.
  bool finished() const { return finished_; }
  // The program's status once finished: 1 after a refused server, else 0.
  int exit_status() const { return exit_status_; }

  // Called with each dialog of the window once it is on screen (the
  // workstation's questions and refusals, and the launcher's own message):
  // tests answer them there.
  void set_dialog_observer(std::function<void(GtkWindow*)> observer);

 private:
  enum class Origin { CommandLine, Remembered, FirstRun };

  void open_local();
  void open_workstation(const ServerAddress& server, Origin origin);
  // Deferred to the loop: the window asking is not destroyed from its own handler.
  void switch_later(std::function<void()> step);
  void close_current();
  void on_window_destroyed();
  void give_up(const std::string& reason);
  void show_message(const std::string& text, const std::string& detail);

  const Clock& clock_;
  DesktopPlatform& platform_;
  LauncherOptions options_;
  LabServerChoice choice_;
  Registry registry_;
  std::unique_ptr<AppState> app_;
  // The daily copy of this machine's database, while it is open.
  std::unique_ptr<BackupScheduler> backups_;
  std::unique_ptr<Shell> shell_;
  std::unique_ptr<Workstation> station_;
  std::function<void(GtkWindow*)> dialog_observer_;
  // Set while the launcher itself closes the window to open another.
  bool replacing_ = false;
  bool finished_ = false;
  int exit_status_ = 0;
  guint pending_step_ = 0;
  std::function<void()> step_;
};

}  // namespace qalvex::desktop
