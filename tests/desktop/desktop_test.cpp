// Drives the real desktop window under an X server: the window's settings, the
// bridge as the page sees it, printing to PDF, the save dialog, the backup and
// the movement log's export.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_state.h"
#include "bridge/registry.h"
#include "clock.h"
#include "db/connection.h"
#include "db/statement.h"
#include "desktop_platform.h"
#include "error.h"
#include "json.h"
#include "stock/movement_log.h"
#include "people/audit.h"
#include "page_script.h"
#include "shell.h"

namespace fs = std::filesystem;
using qalvex::Json;
using namespace qalvex::desktop;

namespace {

// A page of our own origin with a document to print; the command client gives it invoke().
constexpr const char* kPrintPage = R"(<!doctype html>
<html lang="ar" dir="rtl"><head><meta charset="utf-8"><title>طباعة</title>
<script type="module" src="/js/api.js"></script>
<style>body{background:#dde8ff;font-family:sans-serif;font-size:20px} @media print{body{background:#dde8ff}}</style>
</head><body><h1 id="title">تقرير المخزون</h1><p id="line">كمية الكواشف في المختبر</p></body></html>)";

struct Harness {
  qalvex::SystemClock clock;
  DesktopPlatform platform;
  std::unique_ptr<qalvex::AppState> app;
  qalvex::Registry registry = qalvex::make_registry();
  std::unique_ptr<Shell> shell;
  // How the next save dialog is answered; counts every dialog shown.
  std::function<void(GtkFileChooser*)> answer;
  int dialogs_shown = 0;
  std::string last_proposed_name;
};
Harness* h = nullptr;

using qalvex::desktop::testing::spin_for;
using qalvex::desktop::testing::spin_until;

// Runs an async function body in the window's page (see run_js_in).
Json run_js(const std::string& body, int timeout_ms = 30000) {
  return qalvex::desktop::testing::run_js_in(h->shell->web_view(), body, timeout_ms);
}

// Calls invoke(name, args) in the page.
Json invoke(const std::string& name, const Json& args = Json::object(), int timeout_ms = 30000) {
  return run_js("return await invoke(" + Json(name).dump() + ", " + args.dump() + ");", timeout_ms);
}

Json invoke_ok(const std::string& name, const Json& args = Json::object()) {
  Json r = invoke(name, args);
  EXPECT_TRUE(r["ok"].get<bool>()) << name << ": " << r.dump();
  return r["value"];
}

// The rejection of invoke, which must be a plain string.
std::string invoke_error(const std::string& name, const Json& args = Json::object()) {
  Json r = invoke(name, args);
  EXPECT_FALSE(r["ok"].get<bool>()) << name << " succeeded: " << r.dump();
  EXPECT_EQ(r.value("type", ""), "string") << r.dump();
  return r["error"].is_string() ? r["error"].get<std::string>() : r["error"].dump();
}

void load_page(const std::string& uri) {
  bool finished = false;
  const gulong handler = g_signal_connect(h->shell->web_view(), "load-changed",
                                          G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                                            if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                                          }),
                                          &finished);
  webkit_web_view_load_uri(h->shell->web_view(), uri.c_str());
  const bool loaded = spin_until([&] { return finished; });
  g_signal_handler_disconnect(h->shell->web_view(), handler);
  ASSERT_TRUE(loaded) << uri;
  ASSERT_STREQ(webkit_web_view_get_uri(h->shell->web_view()), uri.c_str());
  ASSERT_TRUE(spin_until([] {
    return run_js("return document.readyState === 'complete' && typeof invoke === 'function';")["value"] == true;
  }));
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string run_command(const std::string& command_line) {
  char* out = nullptr;
  char* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  std::string text;
  if (g_spawn_command_line_sync(command_line.c_str(), &out, &err, &status, &error)) {
    text = out ? out : "";
  } else {
    ADD_FAILURE() << command_line << ": " << error->message;
    g_clear_error(&error);
  }
  g_free(out);
  g_free(err);
  return text;
}

std::string quoted(const fs::path& p) {
  char* q = g_shell_quote(p.c_str());
  std::string s = q;
  g_free(q);
  return s;
}

// pdftotext's words, NFKC-normalised, without direction marks.
std::string pdf_text(const fs::path& pdf) {
  std::string raw = run_command("pdftotext -enc UTF-8 " + quoted(pdf) + " -");
  char* norm = g_utf8_normalize(raw.c_str(), -1, G_NORMALIZE_ALL);
  std::string text;
  for (const char* p = norm; p && *p; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
      continue;
    text.append(p, g_utf8_next_char(p) - p);
  }
  g_free(norm);
  return text;
}

fs::path temp_dir() { return fs::path(g_get_tmp_dir()); }

// Share of a PPM picture's pixels within 8 of the colour (r, g, b).
double color_share(const fs::path& ppm, int r, int g, int b) {
  std::ifstream in(ppm, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, max = 0;
  in >> magic >> width >> height >> max;
  in.get();
  if (magic != "P6" || width <= 0 || height <= 0) return -1;
  std::string pixels(static_cast<std::size_t>(width) * height * 3, '\0');
  in.read(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  auto near = [](unsigned char v, int want) { return std::abs(static_cast<int>(v) - want) <= 8; };
  std::size_t matching = 0;
  for (std::size_t i = 0; i + 2 < pixels.size(); i += 3) {
    const auto* px = reinterpret_cast<const unsigned char*>(pixels.data() + i);
    if (near(px[0], r) && near(px[1], g) && near(px[2], b)) ++matching;
  }
  return static_cast<double>(matching) / (static_cast<double>(width) * height);
}

// Share of the first page's pixels in the test page's background colour (#dde8ff).
double background_share(const fs::path& pdf) {
  const fs::path prefix = temp_dir() / "page-raster";
  run_command("pdftoppm -r 20 -singlefile " + quoted(pdf) + " " + quoted(prefix));
  return color_share(prefix.string() + ".ppm", 0xdd, 0xe8, 0xff);
}

// Signs the window's session in as the laboratory's administrator (registered on first use).
void sign_in_admin() {
  Json employees = invoke_ok("list_employees");
  if (employees.empty()) {
    invoke_ok("register_employee", {{"input", {{"username", "مدير المختبر"}, {"password", "سر-12345"}}}});
  } else {
    invoke_ok("login", {{"input", {{"username", "مدير المختبر"}, {"password", "سر-12345"}}}});
  }
}

class DesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    h = new Harness;
    const fs::path dir = qalvex::default_data_dir();
    h->app = std::make_unique<qalvex::AppState>(qalvex::open_data_folder(dir), dir, h->clock, h->platform);
    h->platform.set_save_dialog_observer([](GtkFileChooser* chooser) {
      ++h->dialogs_shown;
      char* name = gtk_file_chooser_get_current_name(chooser);
      h->last_proposed_name = name ? name : "";
      g_free(name);
      if (h->answer) {
        h->answer(chooser);
      } else {
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
      }
    });
    ShellOptions options;
    options.extra_pages["/test-print.html"] = kPrintPage;
    options.quit_on_close = false;
    h->shell = std::make_unique<Shell>(*h->app, h->registry, h->platform, options);
    h->shell->open_main_window();
    // The start page has loaded, with the window's transport and, once the
    // interface's modules have run, the command client's global invoke.
    ASSERT_TRUE(spin_until([] {
      return !webkit_web_view_is_loading(h->shell->web_view()) && webkit_web_view_get_uri(h->shell->web_view()) &&
             run_js("return document.readyState === 'complete';")["value"] == true;
    }));
    Json transport = run_js("return typeof invokeText;");
    ASSERT_EQ(transport["value"], "function") << transport.dump();
    spin_until([] { return run_js("return typeof invoke;")["value"] == "function"; });
    Json ready = run_js("return typeof invoke;");
    ASSERT_EQ(ready["value"], "function") << ready.dump();
  }
  void TearDown() override {
    if (h) h->shell->shutdown();
  }
};

// Answers the save dialog with folder/name.
std::function<void(GtkFileChooser*)> choose(const fs::path& folder, const std::string& name) {
  return [folder, name](GtkFileChooser* chooser) {
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    gtk_file_chooser_set_current_name(chooser, name.c_str());
    // The folder change is applied asynchronously by the dialog.
    g_timeout_add(200, +[](gpointer d) -> gboolean {
      gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
      return G_SOURCE_REMOVE;
    }, chooser);
  };
}

// --- the window ---------------------------------------------------------------

TEST(Window, InterfaceBootsFromTheBuiltInFiles) {
  load_page(kStartUrl);
  // The interface's boot reads the settings and the employees through the bridge,
  // then shows the first-account or the sign-in form.
  const bool booted = spin_until([] {
    Json r = run_js("return !!document.querySelector('#app form') && document.documentElement.dir;");
    return r["value"] == "rtl";
  }, 20000);
  Json state = run_js("return document.getElementById('app') ? document.getElementById('app').innerText.slice(0, 300) : "
                      "document.documentElement.outerHTML.slice(0, 500);");
  ASSERT_TRUE(booted) << state.dump();
  EXPECT_GT(h->shell->answered_calls(), 0);
  // What the X server shows is the drawn form, not an empty page: the brand
  // colour (#0d9488) of its button and logo is on screen.
  spin_for(1500);
  const auto xid = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(h->shell->window("main"))));
  const fs::path shot = temp_dir() / "window.ppm";
  run_command("import -depth 8 -window " + std::to_string(xid) + " " + quoted(shot));
  EXPECT_GT(color_share(shot, 0x0d, 0x94, 0x88), 0.002);
  // A picture of the whole screen for a person to look at.
  if (const char* dir = std::getenv("QALVEX_SCREENSHOT_DIR")) {
    run_command("import -window root " + quoted(fs::path(dir) / "desktop-window.png"));
  }
}

// Loads the interface and signs in through its gate as the laboratory's
// administrator (made by the first-run form when there is no account yet).
void open_interface_signed_in() {
  load_page(kStartUrl);
  ASSERT_TRUE(spin_until([] {
    return run_js("return !!document.querySelector('#auth-form, #nav-list');")["value"] == true;
  }));
  Json signed_in = run_js(R"(
    const form = document.getElementById('auth-form');
    if (form) {
      form.username.value = 'مدير المختبر';
      form.password.value = 'سر-12345';
      if (form.confirm) form.confirm.value = 'سر-12345';
      form.requestSubmit();
    }
    for (let i = 0; i < 200 && !document.getElementById('nav-list'); i += 1) await new Promise((r) => setTimeout(r, 50));
    return !!document.getElementById('nav-list');)");
  ASSERT_EQ(signed_in["value"], true) << signed_in.dump();
}

// The date field in WebKitGTK: text inserted as typing inserts it is shown
// day/month/year, an impossible date is named, and the command gets year-month-day.
TEST(Window, DateFieldTakesDayMonthYear) {
  open_interface_signed_in();
  Json r = run_js(R"(
    location.hash = '#/stocktakes';
    for (let i = 0; i < 200 && !document.getElementById('new-st'); i += 1) await new Promise((r) => setTimeout(r, 50));
    document.getElementById('new-st').click();
    const field = document.querySelector('.modal-box [name="date"]');
    const type = (text) => { field.focus(); field.select(); document.execCommand('insertText', false, text); return field.value; };
    const shown = [type('2026-03-07'), type('1/9/2026'), type('31022026')];
    field.blur();
    const note = document.querySelector('.modal-box .date-field-error');
    const message = note ? note.textContent : null;
    const blocked = !field.form.checkValidity();
    shown.push(type('05112026'));
    field.form.requestSubmit();
    for (let i = 0; i < 200 && document.querySelector('.modal-box'); i += 1) await new Promise((r) => setTimeout(r, 50));
    const list = await invoke('list_stocktakes', {});
    return { shown, message, blocked, dates: list.map((s) => s.date) };)");
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  const Json& v = r["value"];
  EXPECT_EQ(v["shown"], Json::array({"07/03/2026", "01/09/2026", "31/02/2026", "05/11/2026"})) << v.dump();
  EXPECT_EQ(v["message"], "التاريخ 31/02/2026 غير موجود: الشهر 02 من سنة 2026 فيه 28 يومًا") << v.dump();
  EXPECT_EQ(v["blocked"], true);
  bool sent = false;
  for (const auto& d : v["dates"]) sent = sent || d == "2026-11-05";
  EXPECT_TRUE(sent) << v.dump();
}

TEST(Window, TitleLabelAndOpeningSize) {
  GtkWindow* win = h->shell->window("main");
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(h->shell->window("other"), nullptr);
  EXPECT_STREQ(gtk_window_get_title(win), "Qalvex لإدارة المعامل - نظام إدارة مخزون المعامل");
  EXPECT_TRUE(gtk_window_get_resizable(win));
  EXPECT_TRUE(gtk_window_get_decorated(win));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(win)));
  int width = 0, height = 0;
  gtk_window_get_size(win, &width, &height);
  EXPECT_EQ(width, 1320);
  EXPECT_EQ(height, 820);
  GtkAllocation view{};
  gtk_widget_get_allocation(GTK_WIDGET(h->shell->web_view()), &view);
  EXPECT_EQ(view.width, 1320);
  EXPECT_EQ(view.height, 820);
  Json inner = run_js("return [window.innerWidth, window.innerHeight];");
  EXPECT_EQ(inner["value"], Json::parse("[1320, 820]")) << inner.dump();
}

TEST(Window, ResizingStopsAtTheMinimum) {
  GtkWindow* win = h->shell->window("main");
  // The X server sees the minimum in the window's size hints.
  const auto xid = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(win)));
  std::string hints = run_command("xprop -id " + std::to_string(xid) + " WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("minimum size: 1024 by 650"), std::string::npos) << hints;

  // Asks for a size and waits (up to 5 s) for the expected one to settle.
  auto size_after = [&](int w, int hgt, std::pair<int, int> expected) {
    gtk_window_resize(win, w, hgt);
    std::pair<int, int> size;
    spin_until([&] {
      gtk_window_get_size(win, &size.first, &size.second);
      return size == expected;
    }, 5000);
    spin_for(300);
    gtk_window_get_size(win, &size.first, &size.second);
    return size;
  };
  EXPECT_EQ(size_after(600, 400, {1024, 650}), (std::pair{1024, 650}));
  EXPECT_EQ(size_after(1000, 900, {1024, 900}), (std::pair{1024, 900}));
  EXPECT_EQ(size_after(1500, 950, {1500, 950}), (std::pair{1500, 950}));
  EXPECT_EQ(size_after(1320, 820, {1320, 820}), (std::pair{1320, 820}));
}

TEST(Window, NeverNavigatesAwayFromItsOwnPages) {
  load_page(kStartUrl);
  run_js("location.href = 'https://example.com/'; return 1;");
  spin_for(800);
  EXPECT_STREQ(webkit_web_view_get_uri(h->shell->web_view()), kStartUrl);
  Json opened = run_js("return window.open('https://example.com/') === null;");
  EXPECT_EQ(opened["value"], true) << opened.dump();
  run_js("const a = document.createElement('a'); a.href = 'file:///etc/passwd'; document.body.append(a); a.click();");
  spin_for(500);
  EXPECT_STREQ(webkit_web_view_get_uri(h->shell->web_view()), kStartUrl);
  // Our own pages load; an unknown path answers 404 from the scheme.
  Json missing = run_js("const r = await fetch('/no-such-file.js'); return r.status;");
  EXPECT_EQ(missing["value"], 404) << missing.dump();
  Json root = run_js("const r = await fetch('/'); return [r.status, r.headers.get('content-type')];");
  EXPECT_EQ(root["value"][0], 200) << root.dump();
}

TEST(Window, PagePrintRequestOpensNoDialog) {
  GList* before = gtk_window_list_toplevels();
  const guint count = g_list_length(before);
  g_list_free(before);
  run_js("window.print(); return 1;");
  spin_for(800);
  GList* after = gtk_window_list_toplevels();
  EXPECT_EQ(g_list_length(after), count);
  g_list_free(after);
}

// --- the bridge ---------------------------------------------------------------

TEST(Bridge, ResultsErrorsAndUnknownCommands) {
  load_page(kStartUrl);
  Json settings = invoke_ok("get_settings");
  EXPECT_TRUE(settings.is_object()) << settings.dump();
  EXPECT_TRUE(settings.contains("currency")) << settings.dump();

  EXPECT_EQ(invoke_error("no_such_command"), "Command no_such_command not found");
  EXPECT_EQ(invoke_error("login"), "invalid args `input` for command `login`: command login missing required key input");
  EXPECT_EQ(invoke_error("login", {{"input", {{"username", "أحمد"}, {"password", "خطأ-خطأ"}}}}),
            "اسم المستخدم أو كلمة المرور غير صحيحة");
  // invoke() without arguments sends an empty object.
  Json bare = run_js("return await invoke('list_employees');");
  EXPECT_TRUE(bare["ok"].get<bool>()) << bare.dump();

  // invokeText() gives the envelope as text; the interface reads long lists from it in slices.
  Json text = run_js("return await invokeText('get_settings', {});");
  ASSERT_TRUE(text["ok"].get<bool>()) << text.dump();
  EXPECT_EQ(Json::parse(text["value"].get<std::string>())["result"], settings);
  Json listed = run_js("const api = await import('/js/api.js'); return await api.invokeList('list_employees', {});");
  ASSERT_TRUE(listed["ok"].get<bool>()) << listed.dump();
  EXPECT_EQ(listed["value"], bare["value"]);
  Json refused = run_js("const api = await import('/js/api.js'); return await api.invokeList('login', {});");
  EXPECT_FALSE(refused["ok"].get<bool>()) << refused.dump();
  EXPECT_EQ(refused["error"], "invalid args `input` for command `login`: command login missing required key input");
}

TEST(Bridge, SessionIsKeptInTheDataFolder) {
  load_page(kStartUrl);
  const fs::path token_file = h->app->data_dir() / kSessionFile;
  sign_in_admin();
  ASSERT_TRUE(fs::exists(token_file));
  struct stat st{};
  ASSERT_EQ(::stat(token_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A command needing a session now works; the admin rule reads the session's role.
  const Json settings = {{"currency", "ر.س"}, {"expiryWarningDays", 60}, {"expiryDangerDays", 14}};
  Json as_admin = settings;
  as_admin["actorRole"] = "admin";
  Json as_employee = settings;
  as_employee["actorRole"] = "employee";
  EXPECT_EQ(invoke_ok("update_settings", as_admin)["currency"], "ر.س");
  EXPECT_EQ(invoke_error("update_settings", as_employee), qalvex::kAdminOnly);

  invoke_ok("logout");
  EXPECT_FALSE(fs::exists(token_file));
  EXPECT_EQ(invoke_error("update_settings", as_admin), qalvex::kSessionExpired);
  invoke_ok("login", {{"input", {{"username", "مدير المختبر"}, {"password", "سر-12345"}}}});
  EXPECT_TRUE(fs::exists(token_file));
}

TEST(Bridge, CallsSentTogetherAnswerInArrivalOrder) {
  load_page(kStartUrl);
  Json r = run_js(R"(
    const order = [];
    const calls = [];
    for (let i = 0; i < 12; i++) {
      const name = i % 3 === 0 ? 'no_such_command' : (i % 3 === 1 ? 'get_settings' : 'list_employees');
      calls.push(invoke(name, {}).then(() => order.push(i), () => order.push(i)));
    }
    await Promise.all(calls);
    return order;)");
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  Json expected = Json::array();
  for (int i = 0; i < 12; ++i) expected.push_back(i);
  EXPECT_EQ(r["value"], expected);
}

// --- documents ----------------------------------------------------------------

class Documents : public ::testing::Test {
 protected:
  void SetUp() override {
    load_page("qalvex://main/test-print.html");
    sign_in_admin();
    h->answer = nullptr;
  }
};

TEST_F(Documents, PrintsTheDocumentToAnA4PdfAndOpensIt) {
  const std::string name = "إيصال/استلام:2026";
  const fs::path expected = temp_dir() / "إيصال_استلام_2026.pdf";
  fs::remove(expected);
  Json r = invoke("print_to_pdf", {{"fileName", name}}, 60000);
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["value"], expected.string());
  ASSERT_TRUE(fs::exists(expected));

  const std::string info = run_command("pdfinfo " + quoted(expected));
  EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
  const std::string text = pdf_text(expected);
  for (const char* word : {"تقرير", "المخزون", "الكواشف", "المختبر"}) {
    EXPECT_NE(text.find(word), std::string::npos) << word << " not in: " << text;
  }
  // No header or footer from the web view: neither the page's title nor its address.
  EXPECT_EQ(text.find("طباعة"), std::string::npos) << text;
  EXPECT_EQ(text.find("qalvex"), std::string::npos) << text;
  // The background colour is printed.
  EXPECT_GT(background_share(expected), 0.02);
  // The default application was asked to open it.
  const char* log = std::getenv("QALVEX_TEST_VIEWER_LOG");
  ASSERT_NE(log, nullptr);
  EXPECT_TRUE(spin_until([&] { return read_file(log).find(expected.string() + "\n") != std::string::npos; }, 10000))
      << read_file(log);
}

// The text of one page of a PDF, as pdf_text gives a whole file.
std::string pdf_page_text(const fs::path& pdf, int page) {
  const fs::path one = temp_dir() / "one-page.pdf";
  run_command("pdfseparate -f " + std::to_string(page) + " -l " + std::to_string(page) + " " + quoted(pdf) + " " +
              quoted(one));
  return pdf_text(one);
}

// A count report longer than a page, printed from the interface itself through
// WebKitGTK: each page carries the letterhead, the table's header and its number.
TEST_F(Documents, LongCountReportRepeatsTheLetterheadAndNumbersItsPages) {
  open_interface_signed_in();
  Json made = run_js(R"(
    for (let i = 1; i <= 70; i += 1) {
      const code = 'DK-' + String(i).padStart(3, '0');
      await invoke('create_item', { input: { code, name: 'صنف رقم ' + i, category_id: null, unit: 'علبة', min_stock: 0, notes: null } });
    }
    const st = await invoke('create_stocktake', { date: '2026-12-01', notes: null, createdBy: 'مدير المختبر' });
    location.hash = '#/stocktakes/' + st.id;
    for (let i = 0; i < 200 && !document.getElementById('print-btn'); i += 1) await new Promise((r) => setTimeout(r, 50));
    const { todayIso } = await import('/js/ui.js');
    document.getElementById('print-btn').click();
    return 'محضر_جرد_' + todayIso();)", 120000);
  ASSERT_TRUE(made["ok"].get<bool>()) << made.dump();
  const fs::path pdf = temp_dir() / (made["value"].get<std::string>() + ".pdf");
  const char* log = std::getenv("QALVEX_TEST_VIEWER_LOG");
  ASSERT_NE(log, nullptr);
  ASSERT_TRUE(spin_until([&] { return read_file(log).find(pdf.string() + "\n") != std::string::npos; }, 60000))
      << read_file(log);

  Json blocks = run_js("return document.querySelectorAll('#print-area .print-page').length;");
  const int count = blocks["value"].get<int>();
  ASSERT_GE(count, 2);
  const std::string info = run_command("pdfinfo " + quoted(pdf));
  EXPECT_NE(info.find("Pages:           " + std::to_string(count) + "\n"), std::string::npos) << info;
  int rows = 0;
  for (int n = 1; n <= count; ++n) {
    const std::string text = pdf_page_text(pdf, n);
    EXPECT_NE(text.find("Qalvex"), std::string::npos) << "page " << n << ": " << text;
    EXPECT_NE(text.find("01/12/2026"), std::string::npos) << "page " << n << ": " << text;
    EXPECT_NE(text.find("رصيد النظام"), std::string::npos) << "page " << n << ": " << text;
    // The words and figures of the page number, wherever the extraction puts the spaces.
    std::string compact;
    for (char c : text) {
      if (c != ' ' && c != '\n') compact += c;
    }
    const std::string number = "صفحة" + std::to_string(n) + "من" + std::to_string(count);
    EXPECT_NE(compact.find(number), std::string::npos) << number << " not on page " << n << ": " << text;
    for (std::size_t at = text.find("DK-"); at != std::string::npos; at = text.find("DK-", at + 1)) ++rows;
  }
  EXPECT_EQ(rows, 70);
  EXPECT_NE(pdf_page_text(pdf, count).find("توقيع لجنة الجرد"), std::string::npos);
  if (const char* dir = std::getenv("QALVEX_SCREENSHOT_DIR")) {
    run_command("pdftoppm -png -r 50 " + quoted(pdf) + " " + quoted(fs::path(dir) / "desktop-count-report"));
  }
}

// One label stock of the settings and the page the PDF must have, in points.
struct LabelStockCase {
  const char* name;
  const char* size;  // the settings' value
  double width_pt;
  double height_pt;
};

class LabelStock : public ::testing::TestWithParam<LabelStockCase> {
 protected:
  void SetUp() override {
    load_page("qalvex://main/test-print.html");
    sign_in_admin();
  }
};

// The first page's size as pdfinfo reads it, in points.
std::pair<double, double> pdf_page_size(const std::string& info) {
  const std::size_t at = info.find("Page size:");
  if (at == std::string::npos) return {0, 0};
  double width = 0, height = 0;
  std::istringstream line(info.substr(at + 10));
  std::string by;
  line >> width >> by >> height;
  return {width, height};
}

// Lot labels printed by the interface in the window come out on sheets of the
// chosen stock (the web view takes no page size from the document), one label
// a page, and their barcodes read back the lot.
TEST_P(LabelStock, LabelsPrintOnSheetsOfTheChosenStock) {
  const LabelStockCase& c = GetParam();
  open_interface_signed_in();
  Json printed = run_js(R"(
    await invoke('update_label_settings', { labelSize: )" + Json(c.size).dump() + R"(, actorRole: 'admin' });
    const code = 'LBL-' + )" + Json(c.name).dump() + R"(;
    const item = await invoke('create_item', { input: { code, name: 'كاشف البروتين التفاعلي', category_id: null, unit: 'علبة', min_stock: 0, notes: null } });
    const lot = await invoke('receive_stock', { input: { item_id: item.id, lot_number: 'CRP-77', expiry_date: '2027-06-30',
      quantity: 5, unit_cost: 0, supplier_id: null, received_date: '2026-12-01', notes: null } });
    const labels = await import('/js/labels.js');
    const path = await labels.printLotLabels(lot.id, 2);
    const label = await invoke('lot_label', { batchId: lot.id });
    return { path, code: label.code };)", 120000);
  ASSERT_TRUE(printed["ok"].get<bool>()) << printed.dump();
  const fs::path pdf = printed["value"]["path"].get<std::string>();
  const std::string label_code = printed["value"]["code"].get<std::string>();
  ASSERT_TRUE(fs::exists(pdf)) << pdf;

  const std::string info = run_command("pdfinfo " + quoted(pdf));
  EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
  // Every page has the sheet's size and none is turned.
  std::istringstream pages(run_command("pdfinfo -f 1 -l 2 " + quoted(pdf)));
  int sizes = 0;
  for (std::string line; std::getline(pages, line);) {
    if (line.rfind("Page ", 0) != 0) continue;
    if (const std::size_t at = line.find(" size:"); at != std::string::npos) {
      const auto [width, height] = pdf_page_size("Page size:" + line.substr(at + 6));
      EXPECT_NEAR(width, c.width_pt, 1.0) << line;
      EXPECT_NEAR(height, c.height_pt, 1.0) << line;
      ++sizes;
    } else if (const std::size_t rot = line.find(" rot:"); rot != std::string::npos) {
      int degrees = -1;
      std::istringstream(line.substr(rot + 5)) >> degrees;
      EXPECT_EQ(degrees, 0) << line;
    }
  }
  EXPECT_EQ(sizes, 2);
  const std::string text = pdf_text(pdf);
  for (const char* word : {"LBL-", "CRP-77", "30/06/2027"}) {
    EXPECT_NE(text.find(word), std::string::npos) << word << " not in: " << text;
  }

  const char* reader = std::getenv("QALVEX_BARCODE_READER");
  ASSERT_NE(reader, nullptr) << "QALVEX_BARCODE_READER names the read_barcodes tool (ctest sets it)";
  const fs::path grey = temp_dir() / (std::string("label-") + c.name);
  run_command("pdftoppm -gray -r 300 " + quoted(pdf) + " " + quoted(grey));
  for (int page = 1; page <= 2; ++page) {
    const fs::path image = grey.string() + "-" + std::to_string(page) + ".pgm";
    EXPECT_EQ(run_command(std::string(reader) + " " + quoted(image)), "Code128 " + label_code + "\n")
        << "page " << page;
  }
  if (const char* dir = std::getenv("QALVEX_SCREENSHOT_DIR")) {
    run_command("pdftoppm -png -r 300 -f 1 -l 1 " + quoted(pdf) + " " +
                quoted(fs::path(dir) / (std::string("desktop-label-") + c.size)));
  }
}

const LabelStockCase kLabelStocks[] = {
    {"Small", "50x25", 141.73, 70.87},
    {"Large", "70x35", 198.43, 99.21},
};
INSTANTIATE_TEST_SUITE_P(Documents, LabelStock, ::testing::ValuesIn(kLabelStocks),
                         [](const ::testing::TestParamInfo<LabelStockCase>& info) { return info.param.name; });

TEST_F(Documents, SecondPrintUnderTheSameNameReplacesTheFirst) {
  const fs::path expected = temp_dir() / "نسخة.pdf";
  ASSERT_TRUE(invoke("print_to_pdf", {{"fileName", "نسخة"}}, 60000)["ok"].get<bool>());
  run_js("document.getElementById('title').textContent = 'جرد الكواشف'; return 1;");
  Json second = invoke("print_to_pdf", {{"fileName", "نسخة"}}, 60000);
  ASSERT_TRUE(second["ok"].get<bool>()) << second.dump();
  const std::string text = pdf_text(expected);
  EXPECT_NE(text.find("جرد"), std::string::npos) << text;
  EXPECT_EQ(text.find("تقرير"), std::string::npos) << text;
}

TEST_F(Documents, EmptyNameWritesDotPdf) {
  Json r = invoke("print_to_pdf", {{"fileName", ""}}, 60000);
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["value"], (temp_dir() / ".pdf").string());
  EXPECT_TRUE(fs::exists(temp_dir() / ".pdf"));
}

TEST_F(Documents, PrintFailureIsReportedAsText) {
  // A folder stands where the PDF should be written.
  const fs::path saved_tmp = temp_dir();
  fs::path blocked = saved_tmp / "blocked.pdf";
  fs::create_directories(blocked);  // a folder where the PDF should go
  const std::string error = invoke_error("print_to_pdf", {{"fileName", "blocked"}});
  EXPECT_NE(error, qalvex::kSessionExpired);
  EXPECT_FALSE(error.empty());
  std::cout << "print failure text: " << error << "\n";
  fs::remove_all(blocked);
}

TEST_F(Documents, OtherCommandsRunWhilePrinting) {
  Json r = run_js(R"(
    const order = [];
    const p = invoke('print_to_pdf', {fileName: 'متزامن'}).then(() => order.push('print'));
    const s = invoke('get_settings', {}).then(() => order.push('settings'));
    await Promise.all([p, s]);
    return order;)", 60000);
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["value"], Json::parse(R"(["settings","print"])"));
}

TEST_F(Documents, SavesTheExactBytesWhereTheUserChose) {
  const fs::path folder = temp_dir() / "exports";
  fs::create_directories(folder);
  const std::string content = "\xEF\xBB\xBF" "الصنف,الكمية\r\nكاشف \"أ\",12.5\r\n";
  h->answer = choose(folder, "اختيار.csv");
  const int shown = h->dialogs_shown;
  Json r = invoke("save_text_file", {{"defaultName", "حركات-2026-03-10.csv"}, {"content", content}}, 60000);
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["value"], true);
  EXPECT_EQ(h->dialogs_shown, shown + 1);
  EXPECT_EQ(h->last_proposed_name, "حركات-2026-03-10.csv");
  EXPECT_EQ(read_file(folder / "اختيار.csv"), content);
}

TEST_F(Documents, CancelledSaveWritesNothing) {
  h->answer = nullptr;  // the observer cancels
  Json r = invoke("save_text_file", {{"defaultName", "ملغى.csv"}, {"content", "x"}}, 60000);
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["value"], false);
  EXPECT_EQ(h->last_proposed_name, "ملغى.csv");
}

TEST_F(Documents, SaveFailureCarriesTheSystemMessage) {
  h->answer = choose("/proc", "لا-يمكن.csv");
  const std::string error = invoke_error("save_text_file", {{"defaultName", "x.csv"}, {"content", "x"}});
  EXPECT_NE(error.find(" (os error "), std::string::npos) << error;
  EXPECT_EQ(error.back(), ')');
}

TEST_F(Documents, BackupCopiesChangesStillInTheLog) {
  invoke_ok("update_settings",
            {{"currency", "د.ع"}, {"expiryWarningDays", 61}, {"expiryDangerDays", 15}, {"actorRole", "admin"}});
  const fs::path wal = h->app->data_dir() / "vorkel.db-wal";
  ASSERT_TRUE(fs::exists(wal));
  ASSERT_GT(fs::file_size(wal), 0u);

  // Refused for a non-administrator before any dialog appears.
  const int shown = h->dialogs_shown;
  EXPECT_EQ(invoke_error("backup_database", {{"actorRole", "employee"}}), qalvex::kAdminOnly);
  EXPECT_EQ(h->dialogs_shown, shown);

  const fs::path folder = temp_dir() / "flash";
  fs::create_directories(folder);
  h->answer = choose(folder, "نسخة.db");
  Json r = invoke("backup_database", {{"actorRole", "admin"}}, 60000);
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["value"], true);
  EXPECT_EQ(h->last_proposed_name, "qalvex-backup-" + h->clock.today_text() + ".db");

  const fs::path copy = folder / "نسخة.db";
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(folder / "نسخة.db-wal"));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM settings WHERE key = 'currency' AND value = 'د.ع'", -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 1);
  sqlite3_finalize(st);
  sqlite3_close(db);

  h->answer = nullptr;
  Json cancelled = invoke("backup_database", {{"actorRole", "admin"}}, 60000);
  EXPECT_EQ(cancelled["value"], false) << cancelled.dump();
}

// --- the movement log's export ------------------------------------------------

// The movements page's CSV export in the window, driven as the user drives it:
// the page's filters, its export button, the save dialog, the progress dialog
// and its cancel button. The file is compared with the interface's own CSV of
// list_movements and with what browser mode streams for the same filters.
constexpr const char* kExportSaved = "تم تصدير الملف بنجاح";
constexpr const char* kExportCancelled = "تم إلغاء التصدير";
// Adjustments of one item, enough that the file is some megabytes long.
constexpr std::int64_t kBulkMovements = 30000;

// The items the export tests' log is made of, made once per run.
struct ExportLog {
  std::int64_t saline = 0;  // receipt, issue and adjustment through the commands
  std::int64_t lines = 0;   // odd figures and texts written into the file
  std::int64_t bulk = 0;    // kBulkMovements adjustments
};
std::optional<ExportLog> export_log;

fs::path data_file() { return h->app->data_dir() / qalvex::kDatabaseFile; }

std::int64_t movements_in_log() {
  qalvex::Connection db(data_file().string(), qalvex::Connection::Mode::ReadOnly);
  auto st = db.prepare("SELECT COUNT(*) FROM movements");
  EXPECT_TRUE(st.step());
  return st.get_int(0);
}

// The file browser mode streams for these filters: GET /api/export/movements.csv
// runs this writer over a read connection of its own.
std::string streamed_csv(const qalvex::MovementLogFilter& filter) {
  qalvex::Connection db(data_file().string(), qalvex::Connection::Mode::ReadOnly);
  std::string file;
  const auto rows = qalvex::write_movements_csv(db, filter, [&](std::string_view piece, std::int64_t) {
    file.append(piece);
    return true;
  });
  EXPECT_TRUE(rows.has_value());
  return file;
}

fs::path part_of(const fs::path& target) { return fs::path(target.string() + ".part"); }

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class MovementExport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_interface_signed_in());
    h->answer = nullptr;
    if (!export_log) {
      ASSERT_NO_FATAL_FAILURE(make_export_log());
    }
    // A folder of its own for each test, so what an export leaves behind is all there is in it.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::replace(name.begin(), name.end(), '/', '-');
    folder_ = temp_dir() / "movement-exports" / name;
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    ASSERT_NO_FATAL_FAILURE(open_movements_page());
  }
  // A test's own way of answering the dialog goes with it.
  void TearDown() override { h->answer = nullptr; }

  // The log: the commands' own movements of two items, movements with figures
  // and texts no form makes written into the file (as the browser-mode export
  // test does), and a long run of adjustments of a third item.
  static void make_export_log() {
    Json made = run_js(R"(
      const saline = await invoke('create_item', { input: { code: 'A,1', name: 'محلول "ملحي", 0.9%', unit: 'مل', min_stock: 1 } });
      const lines = await invoke('create_item', { input: { code: 'B2', name: 'سطر\nثانٍ\rوثالث', unit: 'علبة', min_stock: 0 } });
      const bulk = await invoke('create_item', { input: { code: 'BULK-1', name: 'ماصات معقمة', unit: 'قطعة', min_stock: 0 } });
      const lot = await invoke('receive_stock', { input: { item_id: saline.id, quantity: 12.5, unit_cost: 3,
        received_date: '2026-03-01', lot_number: 'L "7", x' } });
      await invoke('consume_stock', { input: { item_id: saline.id, quantity: 0.1, reference: 'REF-1', notes: 'n', date: '2026-03-02' } });
      await invoke('adjust_stock', { input: { item_id: saline.id, batch_id: lot.id, new_quantity: 3.3 }, actorRole: 'admin' });
      return { saline: saline.id, lines: lines.id, bulk: bulk.id };)");
    ASSERT_TRUE(made["ok"].get<bool>()) << made.dump();
    ExportLog log{made["value"]["saline"].get<std::int64_t>(), made["value"]["lines"].get<std::int64_t>(),
                  made["value"]["bulk"].get<std::int64_t>()};
    qalvex::Connection db(data_file().string());
    const std::string lines = std::to_string(log.lines);
    db.exec("INSERT INTO movements (item_id, batch_id, type, quantity, reason, reference, date, notes, created_by) VALUES "
            "(" + lines + ", NULL, 'out', 0.30000000000000004, 'سبب, \"مقتبس\"', NULL, '2026-03-01', NULL, NULL), "
            "(" + lines + ", NULL, 'adjust', -1e-7, NULL, '', '2026-03-02', NULL, 'سارة'), "
            "(" + lines + ", NULL, 'out', 1e21, 'سبب, \"مقتبس\"', 'مرجع\nسطر', '2026-03-03', NULL, NULL), "
            "(" + lines + ", NULL, 'adjust', -123456.789, NULL, NULL, '2026-03-04', NULL, 'سارة'), "
            "(" + lines + ", NULL, 'out', 0.000001, 'سبب, \"مقتبس\"', '', '2026-03-05', NULL, NULL), "
            "(" + lines + ", NULL, 'adjust', -2, NULL, NULL, '2026-03-01', NULL, 'سارة')");
    db.exec("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < " + std::to_string(kBulkMovements) +
            ") INSERT INTO movements (item_id, type, quantity, reason, date, created_by) SELECT " +
            std::to_string(log.bulk) +
            ", 'adjust', k * 0.25 - 3000, 'جرد, دوري', printf('2025-%02d-%02d', 1 + k % 12, 1 + k % 28), 'سارة' FROM n");
    export_log = log;
  }

  // The movements page, with every toast it shows from now on noted in seenToasts.
  static void open_movements_page() {
    Json opened = run_js(R"(
      location.hash = '#/movements';
      for (let i = 0; i < 200 && !document.getElementById('export-btn'); i += 1) await new Promise((r) => setTimeout(r, 50));
      window.seenToasts = [];
      new MutationObserver((changes) => {
        for (const change of changes) {
          for (const node of change.addedNodes) if (node.classList && node.classList.contains('toast')) window.seenToasts.push(node.textContent);
        }
      }).observe(document.getElementById('toast-root'), { childList: true });
      return !!document.getElementById('export-btn');)");
    ASSERT_EQ(opened["value"], true) << opened.dump();
  }

  // Chooses the item ('' for every item) and the type ('' for every type) in the
  // page's filters, as the user does.
  static void choose_filters(const std::string& item, const std::string& type) {
    Json chosen = run_js(R"(
      const pick = async (id, value) => {
        const has = () => [...document.getElementById(id).options].some((o) => o.value === value);
        for (let i = 0; i < 200 && !has(); i += 1) await new Promise((r) => setTimeout(r, 50));
        const select = document.getElementById(id);
        select.value = value;
        select.dispatchEvent(new Event('change', { bubbles: true }));
      };
      await pick('item-filter', )" + Json(item).dump() + R"();
      await pick('type-filter', )" + Json(type).dump() + R"();
      return [document.getElementById('item-filter').value, document.getElementById('type-filter').value];)");
    ASSERT_EQ(chosen["value"], Json::array({item, type})) << chosen.dump();
  }

  // The interface's own CSV of the log under these filters, made in the page from
  // list_movements' rows the way the movements page has always written it.
  static std::string interface_csv(const std::string& item, const std::string& type) {
    Json made = run_js(R"(
      const { api } = await import('/js/api.js');
      const ui = await import('/js/ui.js');
      const item = )" + Json(item).dump() + R"(, type = )" + Json(type).dump() + R"(;
      const listed = await api.listMovements(item ? Number(item) : null, null, null, type || null);
      const headers = ['التاريخ', 'الصنف', 'الكود', 'النوع', 'الكمية', 'الوحدة', 'التشغيلة', 'المرجع', 'بواسطة'];
      return ui.csvText(headers, listed.map((m) => [
        m.date, m.item_name, m.item_code, ui.movementTypeLabel(m.type)[0], ui.movementQtyValue(m), m.item_unit,
        m.lot_number || '', m.reference || m.reason || '', m.created_by || '']));)", 120000);
    EXPECT_TRUE(made["ok"].get<bool>()) << made.dump().substr(0, 500);
    return made["value"].is_string() ? made["value"].get<std::string>() : std::string();
  }

  // What the page shows of an export: the progress dialog, its line and bar, and the toasts so far.
  static Json export_view() {
    Json view = run_js(R"(
      const box = document.getElementById('progress-dialog');
      const text = box ? box.querySelector('.progress-text').textContent : null;
      const figure = text && text.match(/^تمت كتابة (\d+) من (\d+) حركة$/);
      return { dialog: !!box, text, rows: figure ? Number(figure[1]) : null, total: figure ? Number(figure[2]) : null,
               bar: box ? box.querySelector('.progress-bar').style.width : null, toasts: window.seenToasts };)");
    EXPECT_TRUE(view["ok"].get<bool>()) << view.dump();
    return view["value"];
  }

  static bool toast_seen(const Json& view, const std::string& text) {
    for (const auto& t : view["toasts"]) {
      if (t == text) return true;
    }
    return false;
  }

  // Presses the page's export button; the save dialog is answered by `answer`.
  static void press_export(std::function<void(GtkFileChooser*)> answer) {
    h->answer = std::move(answer);
    Json pressed = run_js("window.seenToasts.length = 0; document.getElementById('export-btn').click(); return 1;");
    ASSERT_TRUE(pressed["ok"].get<bool>()) << pressed.dump();
  }

  // Exports into folder_/name and waits for the page to say the file is saved.
  void export_to(const std::string& name) {
    const int shown = h->dialogs_shown;
    ASSERT_NO_FATAL_FAILURE(press_export(choose(folder_, name)));
    Json view;
    const bool saved = spin_until([&] {
      view = export_view();
      return !view["dialog"].get<bool>() && toast_seen(view, kExportSaved);
    }, 120000);
    ASSERT_TRUE(saved) << view.dump();
    EXPECT_EQ(h->dialogs_shown, shown + 1);
    Json today = run_js("const { todayIso } = await import('/js/ui.js'); return todayIso();");
    EXPECT_EQ(h->last_proposed_name, "سجل_الحركات_" + today["value"].get<std::string>() + ".csv");
  }

  fs::path folder_;
};

// The filters chosen on the page before the export.
struct ExportFilterCase {
  const char* name;
  std::int64_t ExportLog::*item;  // null: every item
  const char* type;               // "": every type
};

class MovementExportFilters : public MovementExport, public ::testing::WithParamInterface<ExportFilterCase> {};

const ExportFilterCase kExportFilters[] = {
    {"WholeLog", nullptr, ""},
    {"OneItem", &ExportLog::saline, ""},
    {"OneType", nullptr, "out"},
};

TEST_P(MovementExportFilters, FileAtTheChosenPathIsTheBrowserModeBytes) {
  const ExportFilterCase& c = GetParam();
  const std::string item = c.item ? std::to_string((*export_log).*c.item) : "";
  ASSERT_NO_FATAL_FAILURE(choose_filters(item, c.type));
  const std::string name = std::string("حركات-") + c.name + ".csv";
  ASSERT_NO_FATAL_FAILURE(export_to(name));

  EXPECT_EQ(names_in(folder_), std::vector<std::string>{name});
  const std::string file = read_file(folder_ / name);
  const std::string expected = interface_csv(item, c.type);
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(file == expected) << "the file (" << file.size() << " bytes) is not the interface's CSV ("
                                << expected.size() << " bytes)";
  qalvex::MovementLogFilter filter;
  if (c.item) filter.item_id = (*export_log).*c.item;
  if (*c.type) filter.type = c.type;
  EXPECT_TRUE(file == streamed_csv(filter)) << "the file is not what browser mode streams";
  EXPECT_EQ(file.rfind("\xEF\xBB\xBF" "التاريخ,الصنف,الكود,النوع,الكمية,الوحدة,التشغيلة,المرجع,بواسطة\r\n", 0), 0u)
      << file.substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(Filters, MovementExportFilters, ::testing::ValuesIn(kExportFilters),
                         [](const ::testing::TestParamInfo<ExportFilterCase>& info) { return info.param.name; });

// A pipe stands at the export's temporary path, so the export goes no further
// than the test reads: it is surely still writing when the dialog shows its
// figure and when cancel is pressed, whatever the machine's speed.
TEST_F(MovementExport, ProgressFigureThenCancelLeavesNothingAndTheNextExportWorks) {
  const std::string name = "سجل-ملغى.csv";
  const fs::path target = folder_ / name;
  const fs::path part = part_of(target);
  ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0);
  const int fifo = ::open(part.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  struct CloseFifo {
    int fd;
    ~CloseFifo() { ::close(fd); }
  } close_fifo{fifo};
  const std::int64_t total = movements_in_log();
  const std::string whole = streamed_csv({});
  ASSERT_GT(whole.size(), 1024u * 1024u);

  ASSERT_NO_FATAL_FAILURE(press_export(choose(folder_, name)));
  // Reading this much means the first pieces were written in full (each is 64 KiB);
  // the export then waits, far from its end, until the pipe is read again.
  constexpr std::size_t kLetThrough = 256 * 1024;
  std::string received;
  char buffer[16384];
  const bool under_way = spin_until([&] {
    const ssize_t n = ::read(fifo, buffer, std::min(sizeof buffer, kLetThrough - received.size()));
    if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
    return received.size() >= kLetThrough;
  }, 120000);
  ASSERT_TRUE(under_way) << received.size() << " bytes read";
  EXPECT_TRUE(received == whole.substr(0, received.size())) << "the pipe got other bytes than the file's first";

  // The dialog shows how many of the log's movements are written.
  Json view;
  ASSERT_TRUE(spin_until([&] {
    view = export_view();
    return view["rows"].is_number() && view["rows"].get<std::int64_t>() > 0;
  }, 30000)) << view.dump();
  const std::int64_t rows = view["rows"].get<std::int64_t>();
  EXPECT_LT(rows, total);
  EXPECT_EQ(view["total"], total);
  EXPECT_EQ(view["text"], "تمت كتابة " + std::to_string(rows) + " من " + std::to_string(total) + " حركة");
  EXPECT_EQ(view["bar"], std::to_string(std::lround(static_cast<double>(rows) / static_cast<double>(total) * 100)) + "%");

  // Cancel: the dialog closes at once. The call that follows is answered after
  // the cancel the click sent, as the window answers calls in their order.
  Json cancelled = run_js(R"(
    document.getElementById('progress-cancel').click();
    const closed = !document.getElementById('progress-dialog');
    await invoke('get_settings', {});
    return closed;)");
  EXPECT_EQ(cancelled["value"], true) << cancelled.dump();

  // The export goes on to its next piece as the pipe is read, and stops there.
  bool writer_gone = false;
  const bool ended = spin_until([&] {
    if (!writer_gone) {
      const ssize_t n = ::read(fifo, buffer, sizeof buffer);
      if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
      writer_gone = n == 0;
    }
    view = export_view();
    return writer_gone && toast_seen(view, kExportCancelled);
  }, 60000);
  ASSERT_TRUE(ended) << received.size() << " bytes read; " << view.dump();
  EXPECT_LT(received.size(), whole.size());
  EXPECT_FALSE(view["dialog"].get<bool>());
  EXPECT_FALSE(toast_seen(view, kExportSaved)) << view.dump();
  EXPECT_TRUE(names_in(folder_).empty()) << ::testing::PrintToString(names_in(folder_));

  // The page still exports, to the same name, the whole file.
  ASSERT_NO_FATAL_FAILURE(export_to(name));
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{name});
  EXPECT_TRUE(read_file(target) == whole) << read_file(target).size() << " bytes, not " << whole.size();
}

// Dismissing the save dialog closes the progress dialog and writes nothing.
TEST_F(MovementExport, DismissedSaveDialogWritesNothing) {
  const int shown = h->dialogs_shown;
  ASSERT_NO_FATAL_FAILURE(press_export(nullptr));  // the observer cancels the dialog
  Json view;
  ASSERT_TRUE(spin_until([&] {
    view = export_view();
    return h->dialogs_shown == shown + 1 && !view["dialog"].get<bool>();
  }, 60000)) << view.dump();
  EXPECT_TRUE(names_in(folder_).empty());
  EXPECT_TRUE(view["toasts"].empty()) << view.dump();
}

// Cancel pressed in the page while the save dialog is still open: once a path
// is chosen there, nothing is written and the page says the export was cancelled.
TEST_F(MovementExport, CancelWhileTheSaveDialogIsOpenWritesNothing) {
  // The dialog runs its own loop until answered, so the page's cancel is
  // pressed from within it, and the path chosen once the cancel is answered:
  // the call that follows it is answered after it, as calls are in order.
  struct Pending {
    GtkFileChooser* chooser;
    fs::path folder;
    std::optional<bool> closed;  // the progress dialog, after the click
  };
  Pending pending{nullptr, folder_, std::nullopt};
  ASSERT_NO_FATAL_FAILURE(press_export([&pending](GtkFileChooser* chooser) {
    pending.chooser = chooser;
    webkit_web_view_call_async_javascript_function(
        h->shell->web_view(),
        "document.getElementById('progress-cancel').click();"
        "const closed = !document.getElementById('progress-dialog');"
        "await invoke('get_settings', {});"
        "return closed;",
        -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          GError* error = nullptr;
          if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
            p->closed = jsc_value_to_boolean(value);
            g_object_unref(value);
          }
          g_clear_error(&error);
          choose(p->folder, "بعد-الإلغاء.csv")(p->chooser);
        },
        &pending);
  }));
  Json view;
  ASSERT_TRUE(spin_until([&] {
    if (!pending.closed) return false;
    view = export_view();
    return toast_seen(view, kExportCancelled) || toast_seen(view, kExportSaved);
  }, 60000)) << view.dump();
  EXPECT_EQ(pending.closed, true);
  EXPECT_TRUE(toast_seen(view, kExportCancelled)) << view.dump();
  EXPECT_FALSE(toast_seen(view, kExportSaved)) << view.dump();
  EXPECT_TRUE(names_in(folder_).empty()) << ::testing::PrintToString(names_in(folder_));
}

// A folder the export cannot write in: the dialog closes and the page shows the system's reason.
TEST_F(MovementExport, WriteFailureShowsTheSystemMessage) {
  ASSERT_NO_FATAL_FAILURE(press_export(choose("/proc", "حركات.csv")));
  Json view;
  auto failure_shown = [&] {
    for (const auto& t : view["toasts"]) {
      if (t.get<std::string>().find(" (os error ") != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(spin_until([&] {
    view = export_view();
    return !view["dialog"].get<bool>() && failure_shown();
  }, 60000)) << view.dump();
  EXPECT_EQ(view["toasts"].size(), 1u) << view.dump();
  EXPECT_FALSE(fs::exists("/proc/حركات.csv"));
  EXPECT_FALSE(fs::exists("/proc/حركات.csv.part"));
}

// The audit page's export in the window goes the same way: the save dialog, the
// back end's writer, the file the page used to build from the whole trail.
class AuditExport : public MovementExport {
 protected:
  void SetUp() override {
    MovementExport::SetUp();
    Json opened = run_js(R"(
      location.hash = '#/audit';
      for (let i = 0; i < 200 && !document.querySelector('#audit-tbody .audit-row'); i += 1) await new Promise((r) => setTimeout(r, 50));
      return !!document.getElementById('audit-export');)");
    ASSERT_EQ(opened["value"], true) << opened.dump();
  }

  // The audit page's CSV as it was built in the page from every entry read whole.
  static std::string page_csv() {
    Json made = run_js(R"(
      const { api } = await import('/js/api.js');
      const ui = await import('/js/ui.js');
      const { KIND_WORDS, RECORD_WORDS } = await import('/js/pages/audit.js');
      const json = (v) => (v === null || v === undefined ? '' : JSON.stringify(v));
      const rows = await api.listAudit({});
      return ui.csvText(['الوقت', 'الموظف', 'العملية', 'نوع السجل', 'رقم السجل', 'قبل', 'بعد'], rows.map((e) => [
        ui.localDateTime(e.at), e.employee_name || '', KIND_WORDS[e.kind] || e.kind, RECORD_WORDS[e.record_type] || e.record_type,
        e.record_id ?? '', json(e.before), json(e.after)]));)", 120000);
    EXPECT_TRUE(made["ok"].get<bool>()) << made.dump().substr(0, 500);
    return made["value"].is_string() ? made["value"].get<std::string>() : std::string();
  }
};

TEST_F(AuditExport, FileAtTheChosenPathIsThePagesFileAndTheRoutesBytes) {
  // Entries with decimals, quotes and a line feed in their values.
  Json edited = run_js(R"(
    const item = await invoke('create_item', { input: { code: 'AU-1', name: 'كاشف "تدقيق"', unit: 'مل', min_stock: 1 } });
    await invoke('update_item', { id: item.id, actorRole: 'admin',
      input: { code: 'AU-1', name: 'كاشف, "تدقيق"\nمعدّل', category_id: null, unit: 'مل', min_stock: 2.5, notes: null } });
    return item.id;)");
  ASSERT_TRUE(edited["ok"].get<bool>()) << edited.dump();
  const int shown = h->dialogs_shown;
  h->answer = choose(folder_, "تدقيق.csv");
  ASSERT_TRUE(run_js("window.seenToasts.length = 0; document.getElementById('audit-export').click(); return 1;")["ok"]);
  Json view;
  ASSERT_TRUE(spin_until([&] {
    view = export_view();
    return !view["dialog"].get<bool>() && toast_seen(view, kExportSaved);
  }, 120000)) << view.dump();
  EXPECT_EQ(h->dialogs_shown, shown + 1);
  Json today = run_js("const { todayIso } = await import('/js/ui.js'); return todayIso();");
  EXPECT_EQ(h->last_proposed_name, "سجل_التدقيق_" + today["value"].get<std::string>() + ".csv");
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"تدقيق.csv"});
  const std::string file = read_file(folder_ / "تدقيق.csv");
  const std::string expected = page_csv();
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(file, expected);
  qalvex::Connection db(data_file().string(), qalvex::Connection::Mode::ReadOnly);
  std::string streamed;
  ASSERT_TRUE(qalvex::write_audit_csv(db, qalvex::AuditFilter{}, [&](std::string_view piece, std::int64_t) {
    streamed.append(piece);
    return true;
  }).has_value());
  EXPECT_EQ(file, streamed) << "the file is not what browser mode streams";
  EXPECT_NE(file.find("تعديل صنف,صنف,"), std::string::npos);
}

TEST(Locale, FilePrinterNameFollowsTheLanguage) {
  const char* locale = std::getenv("QALVEX_TEST_LOCALE");
  if (!locale) GTEST_SKIP() << "runs under a translated locale only";
  // Printing in this run proves the translated name is the one looked up.
  EXPECT_STRNE(g_dgettext("gtk30", "Print to File"), "Print to File");
}

TEST(Opener, FailureTextIsTheAnswerAndThePdfStays) {
  if (!std::getenv("QALVEX_TEST_NO_VIEWER")) GTEST_SKIP() << "runs where PDF files have no default application";
  load_page("qalvex://main/test-print.html");
  sign_in_admin();
  const fs::path expected = temp_dir() / "بلا عارض.pdf";
  const std::string error = invoke_error("print_to_pdf", {{"fileName", "بلا عارض"}});
  std::cout << "opener failure text: " << error << "\n";
  EXPECT_FALSE(error.empty());
  EXPECT_NE(error, qalvex::kSessionExpired);
  EXPECT_TRUE(fs::exists(expected));
}

// --- the print job's answer -----------------------------------------------------

// How the UI side of one print job answers, and what print_to_pdf then says.
struct PrintAnswerCase {
  const char* name;
  PrintJobPoster poster;
  std::optional<std::string> error;  // nothing: printing succeeded
};

class PrintChannel : public ::testing::TestWithParam<PrintAnswerCase> {};

const PrintAnswerCase kPrintAnswers[] = {
    {"OutcomeCrossesThreads",
     [](const fs::path&, const std::optional<qalvex::PaperSize>&, std::promise<PrintOutcome> done) {
       std::thread([d = std::move(done)]() mutable { d.set_value(PrintOutcome{std::string("تعذرت الطباعة")}); })
           .detach();
     },
     "تعذرت الطباعة"},
    {"SuccessFromAnotherThread",
     [](const fs::path&, const std::optional<qalvex::PaperSize>&, std::promise<PrintOutcome> done) {
       std::thread([d = std::move(done)]() mutable { d.set_value(PrintOutcome{}); }).detach();
     },
     std::nullopt},
    // The UI side drops the job without an outcome, as when the window goes away.
    {"DroppedJobAnswersClosedChannel",
     [](const fs::path&, const std::optional<qalvex::PaperSize>&, std::promise<PrintOutcome> done) {
       std::thread([d = std::move(done)]() mutable { g_usleep(20000); }).detach();
     },
     "receiving on a closed channel"},
    {"FailureTextOfTheJobIsTheAnswer",
     [](const fs::path&, const std::optional<qalvex::PaperSize>&, std::promise<PrintOutcome> done) {
       done.set_value(PrintOutcome{std::string("Printer not found")});
     },
     "Printer not found"},
    {"NoWindowToPrintFrom", nullptr, kNoMainWindow},
};

TEST_P(PrintChannel, AnswerOfTheJob) {
  const PrintAnswerCase& c = GetParam();
  DesktopPlatform platform;
  platform.set_print_job_poster(c.poster);
  std::optional<std::string> error;
  try {
    platform.print_to_pdf(temp_dir() / "x.pdf", std::nullopt);
  } catch (const qalvex::CommandError& e) {
    error = e.what();
  }
  EXPECT_EQ(error, c.error);
}

INSTANTIATE_TEST_SUITE_P(Jobs, PrintChannel, ::testing::ValuesIn(kPrintAnswers),
                         [](const ::testing::TestParamInfo<PrintAnswerCase>& info) { return info.param.name; });

// Runs alone (its own ctest entry): it closes the window.
TEST(Closing, PrintsPendingWhenTheWindowCloses) {
  if (!std::getenv("QALVEX_TEST_CLOSING")) GTEST_SKIP() << "closes the window; runs from its own test entry";
  load_page("qalvex://main/test-print.html");
  std::string first_error;
  std::atomic<bool> first_done{false};
  std::thread task([&] {
    try {
      h->platform.print_to_pdf(temp_dir() / "closing.pdf", std::nullopt);
    } catch (const qalvex::CommandError& e) {
      first_error = e.what();
    }
    first_done = true;
  });
  // Close the window as soon as the job has been handed to the UI thread.
  EXPECT_TRUE(spin_until([] { return h->shell->prints_in_progress() > 0; }, 20000));
  gtk_widget_destroy(GTK_WIDGET(h->shell->window("main")));
  EXPECT_TRUE(spin_until([&] { return first_done.load(); }, 20000));
  task.join();
  EXPECT_EQ(first_error, "receiving on a closed channel");
  EXPECT_EQ(h->shell->window("main"), nullptr);

  std::string second_error;
  std::atomic<bool> second_done{false};
  std::thread later([&] {
    try {
      h->platform.print_to_pdf(temp_dir() / "later.pdf", std::nullopt);
    } catch (const qalvex::CommandError& e) {
      second_error = e.what();
    }
    second_done = true;
  });
  EXPECT_TRUE(spin_until([&] { return second_done.load(); }, 20000));
  later.join();
  EXPECT_EQ(second_error, kNoMainWindow);
}

// --- the spreadsheet import ----------------------------------------------------

// A laboratory's catalogue and stock as another program exports them (CSV,
// UTF-8), turned into workbooks by LibreOffice as a person would, then
// imported through the import page in the window: the file chosen, the dry
// run's report, the import. `spoil` puts "كثير" in the quantity of RG-0002's first lot.
struct Workbooks {
  fs::path items;
  fs::path lots;
};

Workbooks made_by_libreoffice(const fs::path& dir, bool spoil) {
  fs::create_directories(dir);
  std::ofstream items(dir / "catalogue.csv");
  items << "كود الصنف,اسم الصنف,الفئة,الوحدة,الحد الأدنى,يتطلب قبول التشغيلة\n";
  const char* categories[] = {"كيمياء", "دم", "مناعة"};
  for (int i = 1; i <= 300; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "RG-%04d", i);
    items << code << ",كاشف رقم " << i << "," << categories[i % 3] << "," << (i % 2 ? "علبة" : "قارورة") << ","
          << i % 7 << "," << (i % 10 == 0 ? "نعم" : "لا") << "\n";
  }
  items.close();
  std::ofstream lots(dir / "stock.csv");
  lots << "Item code,Lot,Expiry,Quantity,Unit cost,Supplier,Received date\n";
  for (int i = 1; i <= 300; ++i) {
    for (int l = 1; l <= 3; ++l) {
      char code[16];
      std::snprintf(code, sizeof code, "RG-%04d", i);
      // A day-first date LibreOffice keeps as text (its day is past 12), an ISO date it makes a date cell.
      char expiry[16];
      if (l == 2) {
        std::snprintf(expiry, sizeof expiry, "%02d/%02d/2028", 13 + i % 15, 1 + i % 12);
      } else {
        std::snprintf(expiry, sizeof expiry, "2027-%02d-%02d", 1 + i % 12, 1 + i % 28);
      }
      const std::string quantity = spoil && i == 2 && l == 1 ? "كثير" : l == 3 ? "١٢" : std::to_string(5 + l);
      lots << code << ",L" << i << "-" << l << "," << expiry << "," << quantity << "," << 2.5 * l << ",مورد "
           << 1 + i % 4 << ",2026-01-10\n";
    }
  }
  lots.close();
  const fs::path profile = dir / "libreoffice-profile";
  run_command("soffice -env:UserInstallation=file://" + profile.string() +
              " --headless --infilter=CSV:44,34,76,1 --convert-to xlsx --outdir " + quoted(dir) + " " +
              quoted(dir / "catalogue.csv") + " " + quoted(dir / "stock.csv"));
  return {dir / "catalogue.xlsx", dir / "stock.xlsx"};
}

// Waits until the page's expression is true.
bool page_shows(const std::string& expression, int timeout_ms = 30000) {
  return spin_until([&] { return run_js("return " + expression + ";")["value"] == true; }, timeout_ms);
}

std::string page_text(const std::string& selector) {
  Json r = run_js("return document.querySelector(" + Json(selector).dump() + ")?.innerText ?? '';");
  return r["value"].is_string() ? r["value"].get<std::string>() : r.dump();
}

// Chooses the workbook in the import page's file field, as the file chooser hands it over.
void choose_workbook(const fs::path& file) {
  const std::string bytes = read_file(file);
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  const std::string name = file.filename().string();
  Json r = run_js("const bytes = Uint8Array.from(atob(" + Json(std::string(b64)).dump() + "), (c) => c.charCodeAt(0));"
                  "const input = document.getElementById('import-file');"
                  "const chosen = new DataTransfer();"
                  "chosen.items.add(new File([bytes], " + Json(name).dump() + "));"
                  "input.files = chosen.files;"
                  "input.dispatchEvent(new Event('change', { bubbles: true }));"
                  "return input.files.length;");
  g_free(b64);
  ASSERT_EQ(r["value"], 1) << r.dump();
  ASSERT_TRUE(page_shows("document.getElementById('import-file-name')?.textContent === " + Json(name).dump()))
      << page_text("#page");
}

// Runs the dry run and returns its report's text once it is drawn.
std::string dry_run() {
  run_js("document.querySelector('[data-action=\"dry\"]').click(); return true;");
  EXPECT_TRUE(page_shows("!!document.getElementById('import-report')", 60000)) << page_text("#page");
  return page_text("#import-report");
}

void import_now() {
  run_js("document.querySelector('[data-action=\"commit\"]').click(); return true;");
  ASSERT_TRUE(page_shows("document.getElementById('import-report')?.innerText.includes('تم الاستيراد')", 60000))
      << page_text("#page");
}

std::int64_t count_of(const std::string& sql) {
  auto db = h->app->lock();
  return db->prepare(sql).scalar<std::int64_t>();
}

TEST(Import, WorkbooksLibreOfficeMadeImportThroughThePage) {
  const fs::path dir = temp_dir() / "import-workbooks";
  const Workbooks bad = made_by_libreoffice(dir / "bad", true);
  const Workbooks good = made_by_libreoffice(dir / "good", false);
  ASSERT_TRUE(fs::exists(good.items) && fs::exists(bad.lots)) << "soffice made no workbook (libreoffice-calc-nogui)";
  open_interface_signed_in();
  run_js("location.hash = '#/import'; return true;");
  ASSERT_TRUE(page_shows("!!document.getElementById('import-file')"));

  choose_workbook(good.items);
  std::string report = dry_run();
  EXPECT_NE(report.find("أصناف جديدة: 300"), std::string::npos) << report;
  EXPECT_NE(report.find("لا توجد مشكلات في الملف"), std::string::npos) << report;
  import_now();
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM items"), 300);

  // The stock with one bad cell: named by its row and column, and nothing written.
  choose_workbook(bad.lots);
  report = dry_run();
  EXPECT_NE(report.find("مشكلة في الملف، لم يُكتب شيء"), std::string::npos) << report;
  EXPECT_NE(report.find("الصف 5، العمود «الكمية»: القيمة ليست رقمًا (المتوقع: رقم، الموجود: «كثير»)"), std::string::npos)
      << report;
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM import_staging"), 0);
  if (const char* shots = std::getenv("QALVEX_SCREENSHOT_DIR")) {
    spin_for(500);
    run_command("import -window root " + quoted(fs::path(shots) / "desktop-import-dry-run.png"));
  }
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM batches"), 0);

  choose_workbook(good.lots);
  report = dry_run();
  EXPECT_NE(report.find("تشغيلات جديدة: 900"), std::string::npos) << report;
  import_now();
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM batches"), 900);
  EXPECT_EQ(count_of("SELECT CAST(SUM(quantity) AS INTEGER) FROM batches"), 300 * (6 + 7 + 12));
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM movements WHERE reason = 'رصيد افتتاحي'"), 900);
  // The date cell, the day-first text and the ISO text each read as their day.
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM batches b JOIN items i ON i.id = b.item_id WHERE i.code = 'RG-0007' AND "
                     "((b.lot_number = 'L7-1' AND b.expiry_date = '2027-08-08') OR "
                     "(b.lot_number = 'L7-2' AND b.expiry_date = '2028-08-20') OR "
                     "(b.lot_number = 'L7-3' AND b.expiry_date = '2027-08-08'))"),
            3);
  EXPECT_TRUE(invoke_ok("check_ledger", {{"actorRole", "admin"}})["ok"].get<bool>());

  // The same workbook again adds nothing.
  choose_workbook(good.lots);
  report = dry_run();
  EXPECT_NE(report.find("تشغيلات جديدة: 0 · موجودة من قبل: 900"), std::string::npos) << report;
}

// --- across a restart (two runs sharing one data folder) -----------------------

TEST(Restart, SessionAndLocalStorageSurvive) {
  const char* step = std::getenv("QALVEX_RESTART_STEP");
  if (!step) GTEST_SKIP() << "runs in two steps from the restart test";
  load_page(kStartUrl);
  if (std::string(step) == "before") {
    invoke_ok("register_employee", {{"input", {{"username", "موظف الاستقبال"}, {"password", "سر-56789"}}}});
    Json stored = run_js("localStorage.setItem('vorkel.currentEmployee', JSON.stringify({name: 'موظف الاستقبال'}));"
                         "return localStorage.getItem('vorkel.currentEmployee');");
    ASSERT_TRUE(stored["ok"].get<bool>()) << stored.dump();
  } else {
    // The stored session still opens an administrator's command.
    EXPECT_EQ(invoke_ok("update_settings", {{"currency", "ر.س"}, {"expiryWarningDays", 60}, {"expiryDangerDays", 14},
                                            {"actorRole", "admin"}})["currency"],
              "ر.س");
    Json stored = run_js("return JSON.parse(localStorage.getItem('vorkel.currentEmployee')).name;");
    EXPECT_EQ(stored["value"], "موظف الاستقبال") << stored.dump();
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);
  return RUN_ALL_TESTS();
}
