#include "shell.h"

#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <utility>

#include "app_state.h"
#include "assets.h"
#include "gobject_ptr.h"
#include "json.h"

namespace qalvex::desktop {

namespace {

// The page's transport to the back end: invokeText(name, args) resolves with
// the answer's envelope as JSON text, which the interface's command client
// reads; it rejects with a message text when the call cannot be sent.
constexpr const char* kBridgeScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.qalvex;
  window.invokeText = (name, args) => {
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
})();)JS";

// connectLabServer(address): resolves once the window has taken the address,
// rejects with the message text when it refuses it.
constexpr const char* kLabServerScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.qalvexLabServer;
  window.connectLabServer = (address) => handler.postMessage(String(address)).then(
    () => undefined,
    (e) => {
      throw e instanceof Error ? e.message : String(e);
    });
})();)JS";

std::string js_string_property(JSCValue* object, const char* name) {
  GObjectPtr<JSCValue> v(jsc_value_object_get_property(object, name));
  if (!v || !jsc_value_is_string(v.get())) return {};
  GCharPtr text(jsc_value_to_string(v.get()));
  return text ? std::string(text.get()) : std::string();
}

// The page's pending reply, answered with the envelope on the UI thread.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PageReply() { webkit_script_message_reply_unref(reply_); }
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  void send(const std::string& envelope) {
    GObjectPtr<JSCValue> value(jsc_value_new_string(context_.get(), envelope.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }
  // Rejects the page's promise with the message.
  void fail(const std::string& message) { webkit_script_message_reply_return_error_message(reply_, message.c_str()); }

 private:
  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> context_;
};

}  // namespace

WebKitSettings* new_view_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_print_backgrounds(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Forms and tables need no GPU; without this the page stays blank on displays
  // without working GL (virtual machines, remote and virtual X servers).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

GtkWidget* new_main_window(WebKitWebView* view) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, kMainLabel);
  gtk_window_set_role(GTK_WINDOW(window), kMainLabel);
  gtk_window_set_title(GTK_WINDOW(window), kWindowTitle);
  gtk_window_set_icon_name(GTK_WINDOW(window), "qalvex");
  gtk_window_set_default_size(GTK_WINDOW(window), kInnerWidth, kInnerHeight);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  gtk_window_set_decorated(GTK_WINDOW(window), TRUE);
  GdkGeometry geometry{};
  geometry.min_width = kMinWidth;
  geometry.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  return window;
}

namespace {

struct NavigationRule {
  bool (*allowed)(gpointer owner, const char* uri);
  gpointer owner;
};

}  // namespace

void keep_navigation_within(WebKitWebView* view, bool (*allowed)(gpointer owner, const char* uri), gpointer owner) {
  g_signal_connect_data(
      view, "decide-policy",
      G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                     gpointer data) -> gboolean {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const auto* rule = static_cast<const NavigationRule*>(data);
        if (rule->allowed(rule->owner, uri)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }),
      new NavigationRule{allowed, owner},
      +[](gpointer data, GClosure*) { delete static_cast<NavigationRule*>(data); }, GConnectFlags(0));
}

Shell::Shell(AppState& app, const Registry& registry, DesktopPlatform& platform, ShellOptions options)
    : app_(app),
      platform_(platform),
      options_(std::move(options)),
      session_(app.data_dir() / kSessionFile),
      calls_(app, registry, session_, [this](std::function<void()> task) { return ui_.post(std::move(task)); }),
      prints_(ui_, [this] { return window_ ? view_ : nullptr; }) {
  platform_.set_print_job_poster([this](const std::filesystem::path& target, const std::optional<PaperSize>& paper,
                                        std::promise<PrintOutcome> done) {
    prints_.post(target, paper, std::move(done));
  });
  platform_.set_ui_dispatch(&ui_);
}

Shell::~Shell() {
  shutdown();
  platform_.set_print_job_poster(nullptr);
  platform_.set_ui_dispatch(nullptr);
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
  if (options_.lab_server_chosen) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_, kLabServerHandler,
                                                                            nullptr);
    g_signal_connect(content_manager_, "script-message-with-reply-received::qalvexLabServer",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) -> gboolean {
                       static_cast<Shell*>(self)->on_lab_server_message(value, reply);
                       return TRUE;
                     }),
                     this);
    WebKitUserScript* lab_server = webkit_user_script_new(kLabServerScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_manager_, lab_server);
    webkit_user_script_unref(lab_server);
  }

  WebKitSettings* settings = new_view_settings();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                       content_manager_, "settings", settings, nullptr));
  g_object_unref(settings);

  // Only the application's own pages load; other addresses go nowhere.
  keep_navigation_within(
      view_, +[](gpointer self, const char* uri) { return static_cast<Shell*>(self)->allowed_uri(uri); }, this);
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

  window_ = new_main_window(view_);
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
  // Jobs that can no longer finish answer as dropped.
  prints_.drop_all();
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
  BridgeCall call;
  if (jsc_value_is_object(value)) {
    call.name = js_string_property(value, "name");
    call.args = js_string_property(value, "args");
  }
  auto page = std::make_shared<PageReply>(reply, jsc_value_get_context(value));
  calls_.submit(std::move(call), [page](const std::string& envelope) { page->send(envelope); });
}

void Shell::on_lab_server_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto page = std::make_shared<PageReply>(reply, jsc_value_get_context(value));
  GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
  const std::optional<ServerAddress> server = text ? parse_server_url(text.get(), nullptr) : std::nullopt;
  if (!server) {
    page->fail(kLabServerAddressInvalid);
    return;
  }
  // Only on the first run: the employees are read through the queue, after
  // every call the page sent before, as the first-run screen itself reads them.
  calls_.submit(BridgeCall{"list_employees", "{}"}, [this, page, server = *server](const std::string& envelope) {
    const Json answer = Json::parse(envelope, nullptr, false);
    const bool first_run = answer.is_object() && answer.value("ok", false) && answer.contains("result") &&
                           answer["result"].is_array() && answer["result"].empty();
    if (!first_run) {
      page->fail(kLabServerNotFirstRun);
      return;
    }
    page->send("");
    options_.lab_server_chosen(server);
  });
}

void Shell::shutdown() {
  prints_.close();
  ui_.close();
  calls_.shutdown();
}

}  // namespace qalvex::desktop
