#include "workstation.h"

#include <cstring>
#include <iostream>
#include <utility>
#include <vector>

#include "gobject_ptr.h"
#include "platform.h"
#include "print_jobs.h"
#include "shell.h"

namespace qalvex::desktop {

namespace {

constexpr const char* kObservedKey = "qalvex-dialog-observed";
constexpr const char* kPrintNameHandler = "qalvexPrintName";

// The interface names a document by setting the page's title just around
// window.print(), and its sheet, when it is not A4, in the root element's
// data-print-sheet ("50x25", millimetres). WebKit reports titles after the
// print request and takes no page size from the document: both are handed
// over first, and the print starts once the window has them.
constexpr const char* kPrintNameScript = R"JS((() => {
  const print = window.print.bind(window);
  const handler = window.webkit.messageHandlers.qalvexPrintName;
  window.print = () => {
    const sheet = document.documentElement.dataset.printSheet || '';
    handler.postMessage({ title: String(document.title), sheet: String(sheet) }).then(print, print);
  };
})();)JS";

std::string js_text(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return {};
  GObjectPtr<JSCValue> v(jsc_value_object_get_property(object, name));
  GCharPtr text(v && jsc_value_is_string(v.get()) ? jsc_value_to_string(v.get()) : nullptr);
  return text ? std::string(text.get()) : std::string();
}

// "WIDTHxHEIGHT" in millimetres, each within 10 to 1000; nothing otherwise.
std::optional<PaperSize> sheet_of(const std::string& text) {
  const std::size_t x = text.find('x');
  if (x == std::string::npos) return std::nullopt;
  auto side = [](const std::string& part) -> std::optional<double> {
    char* end = nullptr;
    const double mm = g_ascii_strtod(part.c_str(), &end);
    if (part.empty() || !end || *end || !(mm >= 10 && mm <= 1000)) return std::nullopt;
    return mm;
  };
  const auto width = side(text.substr(0, x));
  const auto height = side(text.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return PaperSize{*width, *height};
}

std::string fingerprint_of(GTlsCertificate* certificate) {
  GByteArray* der = nullptr;
  g_object_get(certificate, "certificate", &der, nullptr);
  if (!der) return {};
  std::string fingerprint = der_fingerprint(der->data, der->len);
  g_byte_array_unref(der);
  return fingerprint;
}

// The folder a printed PDF goes to unless the user picks another: documents, else home.
std::string documents_folder() {
  const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (docs && g_file_test(docs, G_FILE_TEST_IS_DIR)) return docs;
  return g_get_home_dir();
}

}  // namespace

Workstation::Workstation(DesktopPlatform& platform, WorkstationOptions options)
    : platform_(platform), options_(std::move(options)), pins_(options_.data_dir / kPinFile) {}

Workstation::~Workstation() {
  ui_.close();
  if (dialog_watch_) g_source_remove(dialog_watch_);
  if (window_) gtk_widget_destroy(window_);
  if (context_) g_object_unref(context_);
}

void Workstation::open() {
  context_ = webkit_web_context_new_ephemeral();
  // The page's downloads (exports, backups) are saved where the user chooses.
  g_signal_connect(context_, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, gpointer self) {
                     static_cast<Workstation*>(self)->on_download(d);
                   }),
                   this);

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kPrintNameHandler, nullptr);
  g_signal_connect(content.get(), "script-message-with-reply-received::qalvexPrintName",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     auto* ws = static_cast<Workstation*>(self);
                     ws->print_name_ = js_text(value, "title");
                     ws->print_sheet_ = sheet_of(js_text(value, "sheet"));
                     GObjectPtr<JSCValue> done(jsc_value_new_boolean(jsc_value_get_context(value), TRUE));
                     webkit_script_message_reply_return_value(reply, done.get());
                     return TRUE;
                   }),
                   this);
  WebKitUserScript* script = webkit_user_script_new(kPrintNameScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = new_view_settings();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                       content.get(), "settings", settings, nullptr));
  g_object_unref(settings);

  g_signal_connect(view_, "load-failed-with-tls-errors",
                   G_CALLBACK(+[](WebKitWebView*, const char* uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                                  gpointer self) -> gboolean {
                     return static_cast<Workstation*>(self)->on_tls_error(uri, certificate);
                   }),
                   this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                     auto* self = static_cast<Workstation*>(data);
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     self->check_presented_certificate();
                     const char* uri = webkit_web_view_get_uri(view);
                     if ((self->state_ == State::Connecting || self->state_ == State::Connected) && uri &&
                         g_str_has_prefix(uri, self->options_.server.url.c_str())) {
                       const bool first = self->state_ == State::Connecting;
                       self->state_ = State::Connected;
                       ++self->pages_committed_;
                       if (first && self->options_.connected) self->options_.connected();
                     }
                   }),
                   this);
  g_signal_connect(view_, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, const char*, GError* error, gpointer self) -> gboolean {
                     return static_cast<Workstation*>(self)->on_load_failed(error);
                   }),
                   this);
  // Only the server's own pages load; other addresses and new windows go nowhere.
  keep_navigation_within(
      view_, +[](gpointer self, const char* uri) { return static_cast<Workstation*>(self)->allowed_uri(uri); }, this);
  g_signal_connect(view_, "print", G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation* op, gpointer self) -> gboolean {
                     static_cast<Workstation*>(self)->on_print(op);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer self) {
                     auto* ws = static_cast<Workstation*>(self);
                     if (ws->state_ == State::Connecting || ws->state_ == State::Connected) {
                       webkit_web_view_load_uri(view, ws->options_.server.url.c_str());
                     }
                   }),
                   this);

  window_ = new_main_window(view_);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<Workstation*>(self)->on_window_destroyed();
                   }),
                   this);
  webkit_web_view_load_uri(view_, options_.server.url.c_str());
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void Workstation::on_window_destroyed() {
  window_ = nullptr;
  view_ = nullptr;
  if (options_.quit_on_close) gtk_main_quit();
}

bool Workstation::allowed_uri(const char* uri) const {
  if (!uri) return false;
  if (std::strcmp(uri, "about:blank") == 0) return true;
  // A download the page makes itself (blob:https://host:port/…) comes from the server's origin.
  if (g_str_has_prefix(uri, "blob:")) uri += std::strlen("blob:");
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const int port = g_uri_get_port(parsed) > 0 ? g_uri_get_port(parsed) : 443;
  const bool ok = scheme && host && g_ascii_strcasecmp(scheme, "https") == 0 &&
                  g_ascii_strcasecmp(host, options_.server.host.c_str()) == 0 && port == options_.server.port;
  g_uri_unref(parsed);
  return ok;
}

// --- the server's certificate ---------------------------------------------------

gboolean Workstation::on_tls_error(const char* failing_uri, GTlsCertificate* certificate) {
  if (state_ == State::Refused || state_ == State::GaveUp) return TRUE;
  if (!failing_uri || !certificate || !allowed_uri(failing_uri)) return FALSE;
  const std::string fingerprint = fingerprint_of(certificate);
  const std::string uri = failing_uri;
  const std::string key = options_.server.key();
  if (const auto pinned = pins_.find(key)) {
    if (*pinned == fingerprint) {
      accept(certificate, fingerprint, uri);
    } else {
      refuse(kCertificateChanged);
    }
    return TRUE;
  }
  if (options_.expected_fingerprint) {
    if (*options_.expected_fingerprint == fingerprint) {
      accept(certificate, fingerprint, uri);
    } else {
      refuse(kFingerprintMismatch);
    }
    return TRUE;
  }
  // The question is a nested dialog: asked from the UI queue, not inside WebKit's signal.
  GObjectPtr<GTlsCertificate> held(G_TLS_CERTIFICATE(g_object_ref(certificate)));
  ui_.post([this, held = std::shared_ptr<GTlsCertificate>(held.release(), g_object_unref), fingerprint, uri] {
    ask_first_contact(held.get(), fingerprint, uri);
  });
  return TRUE;
}

void Workstation::ask_first_contact(GTlsCertificate* certificate, const std::string& fingerprint,
                                    const std::string& uri) {
  if (!window_) return;
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s %s", kFirstContactTitle,
                                             options_.server.key().c_str());
  const std::string detail =
      "بصمة شهادة الخادم (SHA-256):\n" + fingerprint +
      "\n\nقارنها بالبصمة التي يعرضها الخادم عند تشغيله، ولا تقبلها إلا إذا تطابقت تمامًا.";
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), kCancel, GTK_RESPONSE_CANCEL, kAcceptCertificate, GTK_RESPONSE_ACCEPT,
                         nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  gtk_window_set_title(GTK_WINDOW(dialog), kDisplayName);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  if (response == GTK_RESPONSE_ACCEPT) {
    accept(certificate, fingerprint, uri);
  } else {
    give_up(kCertificateDeclined);
  }
}

// A server that does not answer before its first page (no route, nothing
// listening, a name that does not resolve); later failures are the page's own.
gboolean Workstation::on_load_failed(GError* error) {
  if (state_ != State::Connecting || !options_.give_up || !error) return FALSE;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return FALSE;
  }
  std::cerr << "qalvex: " << options_.server.url << ": " << error->message << std::endl;
  give_up(kServerUnreachable);
  return TRUE;
}

void Workstation::give_up(const std::string& reason) {
  if (!options_.give_up) {
    refuse(reason);
    return;
  }
  if (state_ == State::Refused || state_ == State::GaveUp) return;
  state_ = State::GaveUp;
  refusal_ = reason;
  std::cerr << "qalvex: " << options_.server.url << ": " << reason << std::endl;
  if (view_) {
    webkit_web_view_stop_loading(view_);
    webkit_web_view_load_uri(view_, "about:blank");
  }
  options_.give_up(reason);
}

void Workstation::accept(GTlsCertificate* certificate, const std::string& fingerprint, const std::string& uri) {
  if (!pins_.find(options_.server.key())) {
    if (!pins_.store(options_.server.key(), fingerprint)) {
      std::cerr << "qalvex: cannot write " << pins_.file().string() << "; the certificate is accepted for this run only\n";
    }
  }
  webkit_web_context_allow_tls_certificate_for_host(context_, certificate, options_.server.host.c_str());
  if (view_) webkit_web_view_load_uri(view_, uri.c_str());
}

// A certificate the system trusts raises no TLS error; the pin still applies to it.
void Workstation::check_presented_certificate() {
  if (!view_ || state_ == State::Refused || state_ == State::GaveUp) return;
  GTlsCertificate* certificate = nullptr;
  GTlsCertificateFlags errors{};
  if (!webkit_web_view_get_tls_info(view_, &certificate, &errors) || !certificate) return;
  const std::string fingerprint = fingerprint_of(certificate);
  const auto pinned = pins_.find(options_.server.key());
  if (pinned && *pinned != fingerprint) {
    refuse(kCertificateChanged);
  } else if (!pinned && options_.expected_fingerprint && *options_.expected_fingerprint != fingerprint) {
    refuse(kFingerprintMismatch);
  }
}

void Workstation::refuse(const std::string& reason) {
  if (state_ == State::Refused) return;
  state_ = State::Refused;
  refusal_ = reason;
  std::cerr << "qalvex: " << options_.server.url << ": " << reason << std::endl;
  if (view_) {
    webkit_web_view_stop_loading(view_);
    webkit_web_view_load_uri(view_, "about:blank");
  }
  ui_.post([this] {
    if (!window_) return;
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_CLOSE, "%s", refusal_.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), kDisplayName);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Nothing more to show: the window closes and the program ends.
    if (window_) gtk_widget_destroy(window_);
  });
}

// --- files and printing on this machine ----------------------------------------

void Workstation::on_download(WebKitDownload* download) {
  g_signal_connect(download, "decide-destination",
                   G_CALLBACK(+[](WebKitDownload* d, const char* suggested, gpointer self) -> gboolean {
                     auto* ws = static_cast<Workstation*>(self);
                     g_object_ref(d);
                     std::string name = suggested ? suggested : "";
                     // The save dialog runs from the UI queue; the download waits for its answer.
                     ws->ui_.post([ws, d, name] {
                       std::optional<std::filesystem::path> target;
                       try {
                         target = ws->platform_.choose_save_path(name);
                       } catch (const std::exception& e) {
                         std::cerr << "qalvex: " << e.what() << "\n";
                       }
                       GCharPtr uri(target ? g_filename_to_uri(target->c_str(), nullptr, nullptr) : nullptr);
                       if (uri) {
                         // The dialog has already asked before replacing a file.
                         webkit_download_set_allow_overwrite(d, TRUE);
                         webkit_download_set_destination(d, uri.get());
                       } else {
                         webkit_download_cancel(d);
                       }
                       g_object_unref(d);
                     });
                     return TRUE;
                   }),
                   this);
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer self) {
                     if (webkit_download_get_destination(d)) ++static_cast<Workstation*>(self)->downloads_finished_;
                   }),
                   this);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer) {
                     if (error && !g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
                       std::cerr << "qalvex: download failed: " << error->message << "\n";
                     }
                   }),
                   nullptr);
}

void Workstation::on_print(WebKitPrintOperation* operation) {
  // The page names the document in its title while it prints; the PDF offered is
  // that name in the documents folder, on A4 like every printed document, or on
  // the sheet the page named (lot labels).
  const char* title = webkit_web_view_get_title(view_);
  std::string name = !print_name_.empty() ? print_name_ : title && *title ? title : "qalvex";
  print_name_.clear();
  name = clean_file_name(name);
  const std::string file = documents_folder() + "/" + name + ".pdf";
  GCharPtr uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
  GObjectPtr<GtkPageSetup> page = page_for(print_sheet_);
  print_sheet_.reset();
  webkit_print_operation_set_page_setup(operation, page.get());
  if (uri) webkit_print_operation_set_print_settings(operation, pdf_settings(page.get(), uri.get()).get());
  g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer self) {
                     ++static_cast<Workstation*>(self)->prints_finished_;
                   }),
                   this);
  g_signal_connect(operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer) {
                     std::cerr << "qalvex: printing failed: " << (error ? error->message : "?") << "\n";
                   }),
                   nullptr);
  if (webkit_print_operation_run_dialog(operation, window()) == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
    ++prints_finished_;
  }
}

// --- dialogs --------------------------------------------------------------------

void Workstation::set_dialog_observer(std::function<void(GtkWindow*)> observer) {
  dialog_observer_ = std::move(observer);
  if (dialog_watch_ || !dialog_observer_) return;
  // Dialogs come from here, from WebKit (print) and from the save dialog: each is
  // reported once it has been on screen for two turns of the watch.
  dialog_watch_ = g_timeout_add(100, +[](gpointer data) -> gboolean {
    auto* self = static_cast<Workstation*>(data);
    GList* toplevels = gtk_window_list_toplevels();
    std::vector<GtkWindow*> ready;
    for (GList* l = toplevels; l; l = l->next) {
      GtkWidget* w = GTK_WIDGET(l->data);
      if (!GTK_IS_DIALOG(w) || !gtk_widget_get_mapped(w)) continue;
      const int seen = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), kObservedKey));
      if (seen < 2) g_object_set_data(G_OBJECT(w), kObservedKey, GINT_TO_POINTER(seen + 1));
      if (seen == 1) ready.push_back(GTK_WINDOW(w));
    }
    g_list_free(toplevels);
    for (GtkWindow* w : ready) {
      if (self->dialog_observer_) self->dialog_observer_(w);
    }
    return G_SOURCE_CONTINUE;
  }, this);
}

}  // namespace qalvex::desktop
