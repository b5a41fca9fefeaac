#include "shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "app_state.h"
#include "assets.h"
#include "bridge/args.h"
#include "bridge/registry.h"
#include "gobject_ptr.h"
#include "json.h"

namespace qalvex::desktop {

namespace {

// Defines invoke(name, args) in every page: resolves with the command's result or
// rejects with exactly its message text. invokeText(name, args) resolves with the
// answer's envelope as JSON text, for a page that reads a long answer in pieces.
constexpr const char* kBridgeScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.qalvex;
  const invokeText = (name, args) => {
    let text;
    try {
      text = JSON.stringify(args === undefined || args === null ? {} : args);
    } catch (e) {
      return Promise.reject(String(e && e.message !== undefined ? e.message : e));
    }
    return handler.postMessage({ name: String(name), args: text === undefined ? "{}" : text }).then(
      (reply) => reply,
      (e) => {
        throw e instanceof Error ? e.message : String(e);
      });
  };
  const invoke = (name, args) => invokeText(name, args).then((reply) => {
    const answer = JSON.parse(reply);
    if (answer.ok) return answer.result;
    throw answer.error;
  });
  window.invoke = invoke;
  window.invokeText = invokeText;
})();)JS";

constexpr const char* kAsyncCommand = "print_to_pdf";

std::string envelope(const Response& r) {
  if (r.ok) return "{\"ok\":true,\"result\":" + r.json + "}";
  return "{\"ok\":false,\"error\":" + Json(r.error).dump(-1, ' ', false, Json::error_handler_t::replace) + "}";
}

Response failure(std::string message) {
  Response r;
  r.error = std::move(message);
  return r;
}

std::string js_string_property(JSCValue* object, const char* name) {
  GObjectPtr<JSCValue> v(jsc_value_object_get_property(object, name));
  if (!v || !jsc_value_is_string(v.get())) return {};
  GCharPtr text(jsc_value_to_string(v.get()));
  return text ? std::string(text.get()) : std::string();
}

}  // namespace

struct Shell::PendingCall {
  std::string name;
  std::string args;
  WebKitScriptMessageReply* reply = nullptr;
  GObjectPtr<JSCContext> context;

  PendingCall() = default;
  PendingCall(PendingCall&& o) noexcept
      : name(std::move(o.name)), args(std::move(o.args)), reply(std::exchange(o.reply, nullptr)),
        context(std::move(o.context)) {}
  PendingCall& operator=(PendingCall&& o) noexcept {
    if (this != &o) {
      if (reply) webkit_script_message_reply_unref(reply);
      name = std::move(o.name);
      args = std::move(o.args);
      reply = std::exchange(o.reply, nullptr);
      context = std::move(o.context);
    }
    return *this;
  }
  ~PendingCall() {
    if (reply) webkit_script_message_reply_unref(reply);
  }
};

struct Shell::PrintJob {
  std::filesystem::path target;
  OneShotSender<PrintOutcome> done;
  std::optional<std::string> error;
};

Shell::Shell(AppState& app, const Registry& registry, DesktopPlatform& platform, ShellOptions options)
    : app_(app), registry_(registry), platform_(platform), options_(std::move(options)) {
  platform_.set_print_job_poster(
      [this](const std::filesystem::path& target, OneShotSender<PrintOutcome> done) {
        post_print_job(target, std::move(done));
      });
  load_session_token();
}

Shell::~Shell() {
  shutdown();
  platform_.set_print_job_poster(nullptr);
  if (window_) gtk_widget_destroy(window_);
  if (content_manager_) g_object_unref(content_manager_);
  if (context_) g_object_unref(context_);
}

void Shell::open_main_window() {
  const std::filesystem::path data_dir = app_.data_dir();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  // Local storage (the signed-in employee) lives here and survives restarts.
  GObjectPtr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
      "base-data-directory", (data_dir / "webview").c_str(), "base-cache-directory",
      (data_dir / "webview-cache").c_str(), nullptr));
  G_GNUC_END_IGNORE_DEPRECATIONS
  context_ = webkit_web_context_new_with_website_data_manager(data_manager.get());
  webkit_web_context_register_uri_scheme(
      context_, kScheme,
      +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<Shell*>(self)->serve(request); }, this,
      nullptr);

  content_manager_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_, kMessageHandler, nullptr);
  g_signal_connect(content_manager_, "script-message-with-reply-received::qalvex",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     static_cast<Shell*>(self)->on_script_message(value, reply);
                     return TRUE;
                   }),
                   this);
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_manager_, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_print_backgrounds(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Forms and tables need no GPU; without this the page stays blank on displays
  // without working GL (virtual machines, remote and virtual X servers).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                       content_manager_, "settings", settings, nullptr));
  g_object_unref(settings);

  // Only the application's own pages load; other addresses go nowhere.
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) -> gboolean {
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     WebKitNavigationAction* action =
                         webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     if (static_cast<Shell*>(self)->allowed_uri(uri)) return FALSE;
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   this);
  // The page's own print request never opens the web view's print dialog.
  g_signal_connect(view_, "print", G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer) -> gboolean {
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
                     webkit_web_view_load_uri(view, kStartUrl);
                   }),
                   nullptr);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, kMainLabel);
  gtk_window_set_role(GTK_WINDOW(window_), kMainLabel);
  gtk_window_set_title(GTK_WINDOW(window_), kWindowTitle);
  gtk_window_set_icon_name(GTK_WINDOW(window_), "qalvex");
  gtk_window_set_default_size(GTK_WINDOW(window_), kInnerWidth, kInnerHeight);
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  gtk_window_set_decorated(GTK_WINDOW(window_), TRUE);
  GdkGeometry geometry{};
  geometry.min_width = kMinWidth;
  geometry.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<Shell*>(self)->on_window_destroyed();
                   }),
                   this);

  webkit_web_view_load_uri(view_, kStartUrl);
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

GtkWindow* Shell::window(const std::string& label) const {
  if (label == kMainLabel && window_) return GTK_WINDOW(window_);
  return nullptr;
}

void Shell::on_window_destroyed() {
  window_ = nullptr;
  view_ = nullptr;
  {
    // Jobs that can no longer finish close their channels.
    std::lock_guard lock(print_mutex_);
    pending_prints_.clear();
    active_prints_.clear();
  }
  if (options_.quit_on_close) gtk_main_quit();
}

bool Shell::allowed_uri(const char* uri) const {
  if (!uri) return false;
  if (std::strcmp(uri, "about:blank") == 0) return true;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool ok = scheme && host && g_ascii_strcasecmp(scheme, kScheme) == 0 && g_ascii_strcasecmp(host, kHost) == 0;
  g_uri_unref(parsed);
  return ok;
}

void Shell::serve(WebKitURISchemeRequest* request) {
  std::optional<Asset> asset;
  if (allowed_uri(webkit_uri_scheme_request_get_uri(request))) {
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string path = raw_path && *raw_path ? raw_path : "/";
    if (auto extra = options_.extra_pages.find(path); extra != options_.extra_pages.end()) {
      asset = Asset{extra->second, content_type_for(path)};
    } else {
      asset = find_asset(path);
    }
  }
  int status = 200;
  if (!asset) {
    status = 404;
    asset = Asset{"not found", "text/plain; charset=utf-8"};
  }
  GBytes* bytes = g_bytes_new(asset->content.data(), asset->content.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->content.size())));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// --- the bridge -------------------------------------------------------------

void Shell::on_script_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  PendingCall call;
  call.reply = webkit_script_message_reply_ref(reply);
  call.context.reset(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
  if (jsc_value_is_object(value)) {
    call.name = js_string_property(value, "name");
    call.args = js_string_property(value, "args");
  }
  if (call.name == kAsyncCommand) {
    start_async_call(std::move(call));
    return;
  }
  // A call arriving while another runs (a save dialog keeps the loop turning)
  // waits its turn, so commands never overlap and answer in arrival order.
  queue_.push_back(std::move(call));
  if (!running_call_) run_queued_calls();
}

void Shell::run_queued_calls() {
  running_call_ = true;
  while (!queue_.empty()) {
    PendingCall call = std::move(queue_.front());
    queue_.pop_front();
    run_sync_call(call);
  }
  running_call_ = false;
}

void Shell::run_sync_call(PendingCall& call) {
  Response response;
  try {
    ParsedArgs args = parse_args(std::string_view(call.args));
    response = registry_.invoke(app_, call.name, args, Caller{token_});
  } catch (const std::exception& e) {
    response = failure(e.what());
  }
  note_session(response);
  answer(call, response);
}

void Shell::start_async_call(PendingCall call) {
  struct Done {
    Shell* shell;
    PendingCall call;
    Response response;
  };
  // Tasks that have ended are joined before a new one starts.
  std::erase_if(workers_, [](Worker& w) {
    if (!w.done->load()) return false;
    w.thread.join();
    return true;
  });
  const std::optional<std::string> token = token_;
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([this, token, finished, call = std::move(call)]() mutable {
    Response response;
    try {
      ParsedArgs args = parse_args(std::string_view(call.args));
      response = registry_.invoke(app_, call.name, args, Caller{token});
    } catch (const std::exception& e) {
      response = failure(e.what());
    }
    // The reply goes back to the page from the UI thread.
    auto* done = new Done{this, std::move(call), std::move(response)};
    g_idle_add(+[](gpointer data) -> gboolean {
      std::unique_ptr<Done> d(static_cast<Done*>(data));
      d->shell->note_session(d->response);
      d->shell->answer(d->call, d->response);
      return G_SOURCE_REMOVE;
    }, done);
    finished->store(true);
  });
  workers_.push_back(Worker{std::move(thread), finished});
}

void Shell::answer(PendingCall& call, const Response& response) {
  const std::string text = envelope(response);
  JSCValue* value = jsc_value_new_string(call.context.get(), text.c_str());
  webkit_script_message_reply_return_value(call.reply, value);
  g_object_unref(value);
  ++answered_calls_;
}

void Shell::note_session(const Response& response) {
  if (response.session_ended) {
    token_.reset();
    store_session_token();
  }
  if (response.new_token) {
    token_ = response.new_token;
    store_session_token();
  }
}

void Shell::load_session_token() {
  std::ifstream in(app_.data_dir() / kSessionFile, std::ios::binary);
  std::string token;
  if (!(in >> token)) return;
  for (char c : token) {
    if (!g_ascii_isxdigit(c)) return;
  }
  if (!token.empty()) token_ = token;
}

void Shell::store_session_token() {
  const std::filesystem::path file = app_.data_dir() / kSessionFile;
  std::error_code ec;
  if (!token_) {
    std::filesystem::remove(file, ec);
    return;
  }
  // Written beside the file with owner-only permissions, then renamed over it.
  std::filesystem::path tmp = file;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return;
  ::fchmod(fd, S_IRUSR | S_IWUSR);
  const std::string& text = *token_;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = (::close(fd) == 0) && ok;
  if (ok) {
    std::filesystem::rename(tmp, file, ec);
  } else {
    std::filesystem::remove(tmp, ec);
  }
}

// --- printing ---------------------------------------------------------------

void Shell::post_print_job(const std::filesystem::path& target, OneShotSender<PrintOutcome> done) {
  std::lock_guard lock(print_mutex_);
  if (closing_) return;  // dropping done closes the channel
  pending_prints_.push_back(std::make_unique<PrintJob>(PrintJob{target, std::move(done), std::nullopt}));
  g_idle_add(+[](gpointer self) -> gboolean {
    static_cast<Shell*>(self)->start_pending_prints();
    return G_SOURCE_REMOVE;
  }, this);
}

void Shell::start_pending_prints() {
  std::vector<std::unique_ptr<PrintJob>> jobs;
  {
    std::lock_guard lock(print_mutex_);
    jobs.swap(pending_prints_);
  }
  for (auto& job : jobs) start_print(std::move(*job));
}

void Shell::start_print(PrintJob job) {
  if (!window(kMainLabel) || !view_) {
    job.done.send(PrintOutcome{kNoMainWindow});
    return;
  }
  GError* error = nullptr;
  GCharPtr uri(g_filename_to_uri(job.target.c_str(), nullptr, &error));
  if (!uri) {
    job.done.send(PrintOutcome{std::string(error->message)});
    g_error_free(error);
    return;
  }

  GObjectPtr<GtkPrintSettings> settings(gtk_print_settings_new());
  // The file printer is named in the user's language, so look it up through GTK's catalogue.
  gtk_print_settings_set_printer(settings.get(), g_dgettext("gtk30", "Print to File"));
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());
  gtk_print_settings_set_orientation(settings.get(), GTK_PAGE_ORIENTATION_PORTRAIT);
  GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
  gtk_print_settings_set_paper_size(settings.get(), a4);

  GObjectPtr<GtkPageSetup> setup(gtk_page_setup_new());
  gtk_page_setup_set_paper_size(setup.get(), a4);
  gtk_page_setup_set_orientation(setup.get(), GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_page_setup_set_top_margin(setup.get(), 0.3, GTK_UNIT_INCH);
  gtk_page_setup_set_bottom_margin(setup.get(), 0.3, GTK_UNIT_INCH);
  gtk_page_setup_set_left_margin(setup.get(), 0.3, GTK_UNIT_INCH);
  gtk_page_setup_set_right_margin(setup.get(), 0.3, GTK_UNIT_INCH);
  gtk_paper_size_free(a4);

  const int id = next_print_id_++;
  {
    std::lock_guard lock(print_mutex_);
    active_prints_[id] = std::make_unique<PrintJob>(std::move(job));
  }
  WebKitPrintOperation* operation = webkit_print_operation_new(view_);
  webkit_print_operation_set_print_settings(operation, settings.get());
  webkit_print_operation_set_page_setup(operation, setup.get());
  g_object_set_data(G_OBJECT(operation), "qalvex-print-id", GINT_TO_POINTER(id));
  g_signal_connect(operation, "failed", G_CALLBACK(+[](WebKitPrintOperation* op, GError* err, gpointer self) {
                     auto* shell = static_cast<Shell*>(self);
                     const int job_id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(op), "qalvex-print-id"));
                     std::lock_guard lock(shell->print_mutex_);
                     if (auto it = shell->active_prints_.find(job_id); it != shell->active_prints_.end()) {
                       it->second->error = err && err->message ? err->message : "print failed";
                     }
                   }),
                   this);
  g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, gpointer self) {
                     const int job_id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(op), "qalvex-print-id"));
                     static_cast<Shell*>(self)->finish_print(job_id, PrintOutcome{});
                     g_object_unref(op);
                   }),
                   this);
  webkit_print_operation_print(operation);
}

int Shell::prints_in_progress() {
  std::lock_guard lock(print_mutex_);
  return static_cast<int>(pending_prints_.size() + active_prints_.size());
}

void Shell::finish_print(int id, PrintOutcome outcome) {
  std::unique_ptr<PrintJob> job;
  {
    std::lock_guard lock(print_mutex_);
    auto it = active_prints_.find(id);
    if (it == active_prints_.end()) return;
    job = std::move(it->second);
    active_prints_.erase(it);
  }
  if (job->error) outcome.error = job->error;
  job->done.send(std::move(outcome));
}

void Shell::shutdown() {
  {
    std::lock_guard lock(print_mutex_);
    closing_ = true;
    pending_prints_.clear();
    active_prints_.clear();
  }
  for (auto& worker : workers_) {
    if (worker.thread.joinable()) worker.thread.join();
  }
  workers_.clear();
}

}  // namespace qalvex::desktop
