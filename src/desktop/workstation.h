#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "desktop_platform.h"
#include "server_pins.h"
#include "ui_dispatch.h"

namespace qalvex::desktop {

inline constexpr const char* kCertificateChanged =
    "شهادة الخادم تغيّرت منذ آخر اتصال؛ لم يتم الاتصال حفاظًا على الأمان. تأكد من مسؤول النظام قبل المتابعة";
inline constexpr const char* kFingerprintMismatch =
    "بصمة شهادة الخادم لا تطابق البصمة المعطاة؛ لم يتم الاتصال حفاظًا على الأمان. تأكد من مسؤول النظام قبل المتابعة";
inline constexpr const char* kCertificateDeclined = "لم تُقبل شهادة الخادم؛ لم يتم الاتصال";
inline constexpr const char* kFirstContactTitle = "اتصال أول بخادم المعمل";
inline constexpr const char* kAcceptCertificate = "قبول الشهادة";
inline constexpr const char* kCancel = "إلغاء";
inline constexpr const char* kServerUnreachable = "تعذّر الوصول إلى خادم المختبر";

struct WorkstationOptions {
  ServerAddress server;
  // Accepted without asking at first contact, when the server presents it.
  std::optional<std::string> expected_fingerprint;
  // Where the pin file lives (the desktop's data folder).
  std::filesystem::path data_dir;
  // Closing the window ends the event loop (off for test drivers that own the loop).
  bool quit_on_close = true;
  // When set, a certificate the user declines at first contact, or a server
  // that cannot be reached before its first page, is handed here with the
  // reason (kCertificateDeclined, kServerUnreachable) instead of being refused:
  // the window stays open for the owner, who returns to this machine's window.
  std::function<void(const std::string& reason)> give_up;
  // Called once, when the first of the server's pages has loaded.
  std::function<void()> connected;
};

// The desktop window as a workstation of a lab server: the interface is the
// server's own, in its browser mode, over HTTPS. The server's self-signed
// certificate is pinned on first contact; files the page downloads go through
// the save dialog and window.print() through the print dialog, on this machine.
// The web context is ephemeral: the server's session cookie ends with the
// window, and nothing of a shared workstation's session stays on its disk.
// Lives on the UI thread.
class Workstation {
 public:
  // GaveUp: handed back to the owner through WorkstationOptions::give_up.
  enum class State { Connecting, Connected, Refused, GaveUp };

  Workstation(DesktopPlatform& platform, WorkstationOptions options);
  ~Workstation();
  Workstation(const Workstation&) = delete;
  Workstation& operator=(const Workstation&) = delete;

  // Creates the window, shows it and starts loading the server's address.
  void open();
  WebKitWebView* web_view() const { return view_; }
  GtkWindow* window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

  State state() const { return state_; }
  // The Arabic reason of a refusal, empty otherwise.
  const std::string& refusal() const { return refusal_; }
  // Main-frame loads that reached the server's pages.
  int pages_committed() const { return pages_committed_; }
  // Downloads written to the file the user chose and finished.
  int downloads_finished() const { return downloads_finished_; }
  // Print operations that ended, printed or not.
  int prints_finished() const { return prints_finished_; }

  // Called once with each dialog of the window (pin question, refusal, print,
  // save) when it is on screen: tests answer it there.
  void set_dialog_observer(std::function<void(GtkWindow*)> observer);

 private:
  gboolean on_tls_error(const char* failing_uri, GTlsCertificate* certificate);
  void ask_first_contact(GTlsCertificate* certificate, const std::string& fingerprint, const std::string& uri);
  void accept(GTlsCertificate* certificate, const std::string& fingerprint, const std::string& uri);
  void refuse(const std::string& reason);
  // The declined or unreachable server, handed to the owner when it takes it; else refused.
  void give_up(const std::string& reason);
  gboolean on_load_failed(GError* error);
  void check_presented_certificate();
  bool allowed_uri(const char* uri) const;
  void on_print(WebKitPrintOperation* operation);
  void on_download(WebKitDownload* download);
  void on_window_destroyed();

  DesktopPlatform& platform_;
  WorkstationOptions options_;
  PinStore pins_;
  UiDispatch ui_;

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;

  // The document name and the sheet (none: A4) the page gave with its last window.print().
  std::string print_name_;
  std::optional<PaperSize> print_sheet_;
  State state_ = State::Connecting;
  std::string refusal_;
  int pages_committed_ = 0;
  int downloads_finished_ = 0;
  int prints_finished_ = 0;

  std::function<void(GtkWindow*)> dialog_observer_;
  guint dialog_watch_ = 0;
};

}  // namespace qalvex::desktop
