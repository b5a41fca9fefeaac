#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_platform.h"

namespace qalvex {
class AppState;
class Registry;
struct Response;
}  // namespace qalvex

namespace qalvex::desktop {

inline constexpr const char* kDisplayName = "Qalvex لإدارة المعامل";
inline constexpr const char* kWindowTitle = "Qalvex لإدارة المعامل - نظام إدارة مخزون المعامل";
inline constexpr const char* kMainLabel = "main";
inline constexpr int kInnerWidth = 1320;
inline constexpr int kInnerHeight = 820;
inline constexpr int kMinWidth = 1024;
inline constexpr int kMinHeight = 650;
// The interface's own origin. The host matters: a hostless URL gets an opaque
// origin, and module scripts would not load.
inline constexpr const char* kScheme = "qalvex";
inline constexpr const char* kHost = "main";
inline constexpr const char* kStartUrl = "qalvex://main/index.html";
inline constexpr const char* kMessageHandler = "qalvex";
// The signed-in session of the window, kept across restarts (owner-only file).
inline constexpr const char* kSessionFile = "desktop-session";

struct ShellOptions {
  // Pages served beside the built-in files, by path (test pages).
  std::map<std::string, std::string> extra_pages;
  // Closing the window ends the event loop (off for test drivers that own the loop).
  bool quit_on_close = true;
};

// The main window, its web view and the bridge between the page and the registry.
// Lives on the UI thread; only post_print_job may be called from other threads.
class Shell {
 public:
  Shell(AppState& app, const Registry& registry, DesktopPlatform& platform, ShellOptions options = {});
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Creates the window labelled "main", shows it and loads the start page.
  void open_main_window();
  // The window with that label, or null.
  GtkWindow* window(const std::string& label) const;
  WebKitWebView* web_view() const { return view_; }

  // Closes every pending print channel and waits for the print tasks to end.
  void shutdown();

  // Print jobs handed to the UI thread and not yet finished.
  int prints_in_progress();

  // Number of bridge calls answered so far.
  int answered_calls() const { return answered_calls_; }

 private:
  struct PendingCall;
  struct PrintJob;

  void on_script_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void run_queued_calls();
  void run_sync_call(PendingCall& call);
  void start_async_call(PendingCall call);
  void answer(PendingCall& call, const Response& response);
  void note_session(const Response& response);

  void post_print_job(const std::filesystem::path& target, OneShotSender<PrintOutcome> done);
  void start_pending_prints();
  void start_print(PrintJob job);

  void serve(WebKitURISchemeRequest* request);
  bool allowed_uri(const char* uri) const;
  void on_window_destroyed();
  void finish_print(int id, PrintOutcome outcome);

  void load_session_token();
  void store_session_token();

  AppState& app_;
  const Registry& registry_;
  DesktopPlatform& platform_;
  ShellOptions options_;

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;

  std::optional<std::string> token_;
  std::deque<PendingCall> queue_;
  bool running_call_ = false;
  int answered_calls_ = 0;

  std::mutex print_mutex_;
  bool closing_ = false;
  std::vector<std::unique_ptr<PrintJob>> pending_prints_;
  std::map<int, std::unique_ptr<PrintJob>> active_prints_;
  int next_print_id_ = 1;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers_;
};

}  // namespace qalvex::desktop
