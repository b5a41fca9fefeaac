#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <string>

#include "call_queue.h"
#include "desktop_platform.h"
#include "print_jobs.h"
#include "server_pins.h"
#include "session_file.h"
#include "ui_dispatch.h"

namespace qalvex {
class AppState;
class Registry;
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
// The page's request to become a workstation of a lab server, and its refusals.
inline constexpr const char* kLabServerHandler = "qalvexLabServer";
// The address parts are isolated left to right (U+2066 … U+2069), the example's
// hyphen is one that does not break the line (U+2011).
inline constexpr const char* kLabServerAddressInvalid =
    "عنوان خادم المختبر غير صالح: يبدأ بـ \u2066https://\u2069 ثم اسم الخادم ورقم المنفذ، مثل "
    "\u2066https://lab\u2011server:8443\u2069";
inline constexpr const char* kLabServerNotFirstRun = "لا يمكن الاتصال بخادم المختبر بعد إنشاء حساب على هذا الجهاز";

// The web view settings both windows use (backgrounds printed, no GPU, no pop-ups); a new reference.
WebKitSettings* new_view_settings();
// The main window around `view`: title, label, icon, opening and minimum size.
GtkWidget* new_main_window(WebKitWebView* view);

// Keeps `view` on the pages `allowed(owner, uri)` accepts: any other navigation
// and every new window go nowhere.
void keep_navigation_within(WebKitWebView* view, bool (*allowed)(gpointer owner, const char* uri), gpointer owner);

struct ShellOptions {
  // Pages served beside the built-in files, by path (test pages).
  std::map<std::string, std::string> extra_pages;
  // Closing the window ends the event loop (off for test drivers that own the loop).
  bool quit_on_close = true;
  // When set, the page may ask to become a workstation of a lab server
  // (connectLabServer(address)): an https address, accepted only while this
  // machine's database has no account, is handed here on the UI thread.
  std::function<void(const ServerAddress&)> lab_server_chosen;
};

// The main window and its web view, around the call queue (the page's calls)
// and the print jobs, both of which come back to it through one UI dispatch.
// Lives on the UI thread.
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

  // Drops the print jobs and the UI tasks still waiting, then waits for the calls to end.
  void shutdown();

  // Print jobs handed to the UI thread and not yet finished.
  int prints_in_progress() { return prints_.in_progress(); }

  // Number of bridge calls answered so far.
  int answered_calls() const { return calls_.answered(); }

 private:
  void on_script_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void on_lab_server_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void serve(WebKitURISchemeRequest* request);
  bool allowed_uri(const char* uri) const;
  void on_window_destroyed();

  AppState& app_;
  DesktopPlatform& platform_;
  ShellOptions options_;

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;

  UiDispatch ui_;
  SessionFile session_;
  CallQueue calls_;
  PrintJobs prints_;
};

}  // namespace qalvex::desktop
