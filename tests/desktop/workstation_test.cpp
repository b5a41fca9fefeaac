// The desktop window as a workstation of a real lab server (qalvex-server over
// HTTPS on 127.0.0.2): pinning the server's certificate, the interface working
// against the server, and files and printed PDFs written on this machine.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "clock.h"
#include "desktop_platform.h"
#include "json.h"
#include "launcher.h"
#include "page_script.h"
#include "server_pins.h"
#include "shell.h"
#include "workstation.h"

namespace fs = std::filesystem;
using qalvex::Json;
using namespace qalvex::desktop;
using qalvex::desktop::testing::run_js_in;
using qalvex::desktop::testing::spin_for;
using qalvex::desktop::testing::spin_until;

namespace {

const std::string kAdmin = "مدير المختبر";
const std::string kPassword = "سر-12345";

fs::path fresh_dir(const std::string& prefix) {
  std::string pattern = (fs::path(g_get_tmp_dir()) / (prefix + "XXXXXX")).string();
  return fs::path(g_mkdtemp(pattern.data()));
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string quoted(const std::string& s) {
  char* q = g_shell_quote(s.c_str());
  std::string out = q;
  g_free(q);
  return out;
}

std::string run_command(const std::string& command_line) {
  char* out = nullptr;
  gint status = 0;
  GError* error = nullptr;
  std::string text;
  if (g_spawn_command_line_sync(command_line.c_str(), &out, nullptr, &status, &error)) {
    text = out ? out : "";
  } else {
    ADD_FAILURE() << command_line << ": " << error->message;
    g_clear_error(&error);
  }
  g_free(out);
  return text;
}

// qalvex-server --listen 127.0.0.2:PORT --https on its own data folder, until destroyed.
class LabServer {
 public:
  LabServer(const fs::path& data_dir, int port) : data_dir_(data_dir) {
    const char* binary = std::getenv("QALVEX_SERVER");
    if (!binary) {
      ADD_FAILURE() << "QALVEX_SERVER is not set";
      return;
    }
    const std::string listen = "127.0.0.2:" + std::to_string(port);
    const char* argv[] = {binary, "--listen", listen.c_str(), "--https", "--data-dir", data_dir.c_str(), nullptr};
    int out_fd = -1;
    GError* error = nullptr;
    // The server ends with the test, even when the test is killed.
    GSpawnChildSetupFunc end_with_parent = +[](gpointer) { ::prctl(PR_SET_PDEATHSIG, SIGKILL); };
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                  end_with_parent, nullptr, &pid_, nullptr, &out_fd, nullptr, &error)) {
      ADD_FAILURE() << error->message;
      g_clear_error(&error);
      return;
    }
    // Reads what it prints until the address it serves on.
    std::string out;
    char buffer[512];
    while (out.find("Qalvex serving on") == std::string::npos || out.back() != '\n') {
      const ssize_t n = ::read(out_fd, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out_fd);
    const std::string kFingerprintLine = "Certificate SHA-256 fingerprint: ";
    if (auto at = out.find(kFingerprintLine); at != std::string::npos) {
      fingerprint_ = out.substr(at + kFingerprintLine.size(), 95);
    }
    if (auto at = out.find("https://127.0.0.2:"); at != std::string::npos) {
      port_ = std::atoi(out.c_str() + at + std::string("https://127.0.0.2:").size());
    }
    EXPECT_GT(port_, 0) << out;
  }
  ~LabServer() { stop(); }
  LabServer(const LabServer&) = delete;
  LabServer& operator=(const LabServer&) = delete;

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    g_spawn_close_pid(pid_);
    pid_ = 0;
  }

  int port() const { return port_; }
  const std::string& fingerprint() const { return fingerprint_; }
  std::string url() const { return "https://127.0.0.2:" + std::to_string(port_) + "/"; }
  fs::path certificate() const { return data_dir_ / "lab-server-cert.pem"; }

  // A command over HTTPS with curl, signed in as the administrator: its envelope.
  Json call_as_admin(const std::string& name, const Json& args) const {
    const fs::path jar = data_dir_ / "curl-cookies";
    const std::string curl = "curl -s --cacert " + quoted(certificate()) + " -b " + quoted(jar) + " -c " +
                             quoted(jar) + " -H 'Content-Type: application/json' ";
    const Json login = {{"input", {{"username", kAdmin}, {"password", kPassword}}}};
    run_command(curl + "-d " + quoted(login.dump()) + " " + url() + "api/invoke/login");
    const std::string text = run_command(curl + "-d " + quoted(args.dump()) + " " + url() + "api/invoke/" + name);
    return text.empty() ? Json() : Json::parse(text);
  }

 private:
  fs::path data_dir_;
  GPid pid_ = 0;
  int port_ = 0;
  std::string fingerprint_;
};

// One workstation window with an observer that answers its dialogs the way a test asks.
struct Window {
  DesktopPlatform platform;
  std::unique_ptr<Workstation> station;
  // Texts of the message dialogs shown (primary, then secondary).
  std::vector<std::string> messages;
  int message_answer = GTK_RESPONSE_CLOSE;
  // The save dialog's answer: folder and name, or cancel when unset.
  std::optional<std::pair<fs::path, std::string>> save_as;
  std::string proposed_name;
  int print_dialogs = 0;

  Window(const LabServer& server, const fs::path& data_dir, std::optional<std::string> expected) {
    WorkstationOptions options;
    std::string error;
    options.server = *parse_server_url(server.url(), &error);
    options.expected_fingerprint = std::move(expected);
    options.data_dir = data_dir;
    options.quit_on_close = false;
    station = std::make_unique<Workstation>(platform, options);
    station->set_dialog_observer([this](GtkWindow* dialog) { answer(dialog); });
    station->open();
  }

  void answer(GtkWindow* dialog) {
    if (GTK_IS_MESSAGE_DIALOG(dialog)) {
      char* text = nullptr;
      char* secondary = nullptr;
      g_object_get(dialog, "text", &text, "secondary-text", &secondary, nullptr);
      messages.push_back(std::string(text ? text : "") + "\n" + (secondary ? secondary : ""));
      g_free(text);
      g_free(secondary);
      gtk_dialog_response(GTK_DIALOG(dialog), message_answer);
    } else if (GTK_IS_FILE_CHOOSER(dialog)) {
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      char* name = gtk_file_chooser_get_current_name(chooser);
      proposed_name = name ? name : "";
      g_free(name);
      if (!save_as) {
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        return;
      }
      gtk_file_chooser_set_current_folder(chooser, save_as->first.c_str());
      gtk_file_chooser_set_current_name(chooser, save_as->second.c_str());
      // The folder change is applied asynchronously by the dialog.
      g_timeout_add(300, +[](gpointer d) -> gboolean {
        gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
        return G_SOURCE_REMOVE;
      }, dialog);
    } else if (g_strcmp0(G_OBJECT_TYPE_NAME(dialog), "GtkPrintUnixDialog") == 0) {
      ++print_dialogs;
      // Printers are listed asynchronously; the file printer named in the settings is picked once listed.
      g_timeout_add(1500, +[](gpointer d) -> gboolean {
        gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
        return G_SOURCE_REMOVE;
      }, dialog);
    }
  }

  Json run_js(const std::string& body, int timeout_ms = 60000) {
    return run_js_in(station->web_view(), body, timeout_ms);
  }

  // The interface has booted from the server: its first-account or sign-in form is drawn.
  bool wait_for_interface() {
    return spin_until([&] {
      if (station->state() != Workstation::State::Connected || webkit_web_view_is_loading(station->web_view())) {
        return false;
      }
      return run_js("return !!document.querySelector('#app form');", 5000)["value"] == true;
    }, 60000);
  }

  // Waits until the window has answered for good: refused, or showing the server's interface.
  void wait_until_settled() {
    spin_until([&] {
      return station->state() == Workstation::State::Refused ? station->window() == nullptr
                                                               : station->state() == Workstation::State::Connected;
    }, 60000);
  }
};

std::string page_uri(const Window& w) {
  const char* uri = w.station->web_view() ? webkit_web_view_get_uri(w.station->web_view()) : nullptr;
  return uri ? uri : "";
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

// --- working against the server -------------------------------------------------

TEST(Workstation, SignsInReceivesIssuesAndPrintsOnThisMachine) {
  const fs::path server_dir = fresh_dir("lab-server-");
  const fs::path data_dir = fresh_dir("workstation-");
  LabServer server(server_dir, 0);
  ASSERT_GT(server.port(), 0);
  Window w(server, data_dir, server.fingerprint());
  ASSERT_TRUE(w.wait_for_interface()) << page_uri(w) << " " << w.station->refusal();
  EXPECT_EQ(page_uri(w), server.url());
  EXPECT_TRUE(w.messages.empty());

  // The pin of the pre-accepted certificate, in an owner-only file.
  const fs::path pins = data_dir / kPinFile;
  EXPECT_EQ(read_file(pins), "127.0.0.2:" + std::to_string(server.port()) + " " + server.fingerprint() + "\n");
  struct stat st{};
  ASSERT_EQ(::stat(pins.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The interface runs in its browser mode: no bridge of the window, commands over HTTPS.
  Json r = w.run_js(R"JS(
    const m = await import('/js/api.js');
    if (m.hasNativeBridge()) throw new Error('the window bridge is present');
    await m.api.registerEmployee()JS" + Json(kAdmin).dump() + ", " + Json(kPassword).dump() + R"JS(, null);
    const category = await m.invoke('create_category', {input: {name: 'كواشف'}});
    const supplier = await m.invoke('create_supplier', {input: {name: 'المورد'}});
    const item = await m.invoke('create_item', {input: {code: 'GLU-1', name: 'كاشف الجلوكوز', category_id: category.id, unit: 'مل', min_stock: 5}});
    await m.invoke('receive_stock', {input: {item_id: item.id, quantity: 40, unit_cost: 2.5, supplier_id: supplier.id,
      received_date: '2026-03-01', expiry_date: '2027-03-01', lot_number: 'LOT-7'}, createdBy: 'x'});
    await m.invoke('consume_stock', {input: {item_id: item.id, quantity: 15, date: '2026-03-04', reference: 'REF'}});
    const after = await m.invoke('get_item', {id: item.id});
    return {id: item.id, total: after.total_qty};)JS");
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["value"]["total"], 25);
  const int item_id = r["value"]["id"].get<int>();

  // The data is on the server: asked over HTTPS by another client.
  Json on_server = server.call_as_admin("get_item", {{"id", item_id}});
  ASSERT_EQ(on_server["ok"], true) << on_server.dump();
  EXPECT_EQ(on_server["result"]["total_qty"], 25);
  EXPECT_EQ(on_server["result"]["name"], "كاشف الجلوكوز");

  // window.print() opens the print dialog, offering a PDF named after the document in the documents folder.
  const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  const fs::path pdf = fs::path(docs && g_file_test(docs, G_FILE_TEST_IS_DIR) ? docs : g_get_home_dir()) /
                       "إيصال صرف GLU-1.pdf";
  fs::remove(pdf);
  Json printed = w.run_js(R"JS(
    const m = await import('/js/api.js');
    const item = await m.invoke('get_item', {id: )JS" + std::to_string(item_id) + R"JS(});
    document.body.innerHTML = '';
    const area = document.createElement('div');
    area.id = 'print-area';
    area.textContent = 'إيصال صرف ' + item.name + ' الرصيد ' + item.total_qty;
    document.body.append(area);
    return await m.printToPdf('إيصال صرف GLU-1');)JS");
  ASSERT_TRUE(printed["ok"].get<bool>()) << printed.dump();
  EXPECT_TRUE(spin_until([&] { return w.station->prints_finished() > 0; }, 60000));
  EXPECT_EQ(w.print_dialogs, 1);
  ASSERT_TRUE(spin_until([&] { return fs::exists(pdf) && fs::file_size(pdf) > 0; }, 30000)) << pdf;
  const std::string text = pdf_text(pdf);
  for (const char* word : {"صرف", "الجلوكوز", "الرصيد", "25"}) {
    EXPECT_NE(text.find(word), std::string::npos) << word << " not in: " << text;
  }
  EXPECT_NE(run_command("pdfinfo " + quoted(pdf)).find("(A4)"), std::string::npos);
}

// A lot label printed from the server's interface: the print dialog offers the label's sheet, not A4.
TEST(Workstation, LabelsPrintOnTheirOwnSheet) {
  const fs::path data_dir = fresh_dir("workstation-");
  LabServer server(fresh_dir("lab-server-"), 0);
  ASSERT_GT(server.port(), 0);
  Window w(server, data_dir, server.fingerprint());
  ASSERT_TRUE(w.wait_for_interface()) << w.station->refusal();
  const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  const fs::path pdf = fs::path(docs && g_file_test(docs, G_FILE_TEST_IS_DIR) ? docs : g_get_home_dir()) / "ملصق LOT-7.pdf";
  fs::remove(pdf);
  Json printed = w.run_js(R"JS(
    const m = await import('/js/api.js');
    const labels = await import('/js/labels.js');
    const style = document.createElement('style');
    style.textContent = labels.labelPageRules('50x25');
    document.head.append(style);
    document.body.innerHTML = '<div id="print-area"><div class="lot-label" style="width:50mm;height:25mm">LOT-7</div></div>';
    const name = await m.printToPdf('ملصق LOT-7', { width: 50, height: 25 });
    return [name, document.documentElement.dataset.printSheet ?? null];)JS");
  ASSERT_TRUE(printed["ok"].get<bool>()) << printed.dump();
  EXPECT_EQ(printed["value"], Json::array({"ملصق LOT-7", nullptr}));
  EXPECT_TRUE(spin_until([&] { return w.station->prints_finished() > 0; }, 60000));
  EXPECT_EQ(w.print_dialogs, 1);
  ASSERT_TRUE(spin_until([&] { return fs::exists(pdf) && fs::file_size(pdf) > 0; }, 30000)) << pdf;
  const std::string info = run_command("pdfinfo " + quoted(pdf));
  const std::size_t at = info.find("Page size:");
  ASSERT_NE(at, std::string::npos) << info;
  double width = 0, height = 0;
  std::string by;
  std::istringstream(info.substr(at + 10)) >> width >> by >> height;
  EXPECT_NEAR(width, 141.73, 1.0) << info;
  EXPECT_NEAR(height, 70.87, 1.0) << info;
  EXPECT_NE(pdf_text(pdf).find("LOT-7"), std::string::npos);
}

TEST(Workstation, ExportsAndBackupsAreSavedWhereTheUserChooses) {
  const fs::path server_dir = fresh_dir("lab-server-");
  const fs::path data_dir = fresh_dir("workstation-");
  const fs::path folder = fresh_dir("chosen-");
  LabServer server(server_dir, 0);
  ASSERT_GT(server.port(), 0);
  Window w(server, data_dir, server.fingerprint());
  ASSERT_TRUE(w.wait_for_interface()) << w.station->refusal();
  Json signed_in = w.run_js("const m = await import('/js/api.js'); await m.api.registerEmployee('" + kAdmin + "', '" +
                            kPassword + "', null); return true;");
  ASSERT_TRUE(signed_in["ok"].get<bool>()) << signed_in.dump();

  // A CSV export: the page's download goes through the save dialog to the chosen file, byte for byte.
  const std::string content = "\xEF\xBB\xBF" "الصنف,الكمية\r\nكاشف \"أ\",12.5\r\n";
  w.save_as = {folder, "اختيار.csv"};
  Json saved = w.run_js("const m = await import('/js/api.js'); return await m.api.saveTextFile('حركات-2026.csv', " +
                        Json(content).dump() + ");");
  ASSERT_TRUE(saved["ok"].get<bool>()) << saved.dump();
  ASSERT_TRUE(spin_until([&] { return w.station->downloads_finished() == 1; }, 30000));
  EXPECT_EQ(w.proposed_name, "حركات-2026.csv");
  EXPECT_EQ(read_file(folder / "اختيار.csv"), content);

  // The administrator's backup (GET /api/backup) lands on this machine as a database.
  w.save_as = {folder, "نسخة.db"};
  Json backup = w.run_js("const m = await import('/js/api.js'); return await m.api.backupDatabase();");
  ASSERT_TRUE(backup["ok"].get<bool>()) << backup.dump();
  ASSERT_TRUE(spin_until([&] { return w.station->downloads_finished() == 2; }, 30000));
  EXPECT_EQ(w.proposed_name.rfind("qalvex-backup-", 0), 0u) << w.proposed_name;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((folder / "نسخة.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM employees", -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 1);
  sqlite3_finalize(st);
  sqlite3_close(db);

  // A cancelled save writes nothing.
  w.save_as.reset();
  const int before = w.station->downloads_finished();
  ASSERT_TRUE(w.run_js("const m = await import('/js/api.js'); return await m.api.saveTextFile('ملغى.csv', 'x');")["ok"]
                  .get<bool>());
  spin_until([&] { return w.proposed_name == "ملغى.csv"; }, 20000);
  spin_for(1000);
  EXPECT_EQ(w.proposed_name, "ملغى.csv");
  EXPECT_EQ(w.station->downloads_finished(), before);
  EXPECT_FALSE(fs::exists(folder / "ملغى.csv"));
}

// --- the server's certificate ----------------------------------------------------

TEST(Workstation, ReplacedCertificateIsRefusedAndNothingLoads) {
  const fs::path data_dir = fresh_dir("workstation-");
  int port = 0;
  std::string first;
  {
    LabServer server(fresh_dir("lab-server-"), 0);
    ASSERT_GT(server.port(), 0);
    port = server.port();
    first = server.fingerprint();
    Window w(server, data_dir, server.fingerprint());
    ASSERT_TRUE(w.wait_for_interface()) << w.station->refusal();
  }
  // Another server, with its own generated certificate, on the same address and port.
  LabServer replaced(fresh_dir("lab-server-"), port);
  ASSERT_EQ(replaced.port(), port);
  ASSERT_NE(replaced.fingerprint(), first);
  Window w(replaced, data_dir, std::nullopt);
  w.wait_until_settled();
  EXPECT_EQ(w.station->state(), Workstation::State::Refused);
  EXPECT_EQ(w.station->refusal(), kCertificateChanged);
  ASSERT_EQ(w.messages.size(), 1u);
  EXPECT_EQ(w.messages[0], std::string(kCertificateChanged) + "\n");
  EXPECT_EQ(w.station->pages_committed(), 0);
  EXPECT_EQ(w.station->window(), nullptr);  // closed once the message was read
  EXPECT_EQ(read_file(data_dir / kPinFile), "127.0.0.2:" + std::to_string(port) + " " + first + "\n");
}

// First contact with a server: what the window does, and what it keeps.
struct FirstContactCase {
  const char* name;
  bool give_wrong_fingerprint;  // --server-fingerprint naming another certificate
  int answer;                   // the user's answer to the question, when asked
  bool asks;
  const char* refusal;          // null: connected
};

class FirstContact : public ::testing::TestWithParam<FirstContactCase> {};

const FirstContactCase kFirstContacts[] = {
    {"AcceptedAfterComparing", false, GTK_RESPONSE_ACCEPT, true, nullptr},
    {"DeclinedLoadsNothing", false, GTK_RESPONSE_CANCEL, true, kCertificateDeclined},
    {"PreAcceptedFingerprintMustMatch", true, GTK_RESPONSE_ACCEPT, false, kFingerprintMismatch},
};

TEST_P(FirstContact, PinOnlyWhatWasAccepted) {
  const FirstContactCase& c = GetParam();
  const fs::path data_dir = fresh_dir("workstation-");
  LabServer server(fresh_dir("lab-server-"), 0);
  ASSERT_GT(server.port(), 0);
  std::optional<std::string> expected;
  if (c.give_wrong_fingerprint) expected = std::string(95, '0');
  if (expected) {
    for (std::size_t i = 2; i < expected->size(); i += 3) (*expected)[i] = ':';
  }
  Window w(server, data_dir, expected);
  w.message_answer = c.answer;
  w.wait_until_settled();
  ASSERT_FALSE(w.messages.empty());
  if (c.asks) {
    // The question shows the fingerprint exactly as the server printed it.
    EXPECT_NE(w.messages[0].find(kFirstContactTitle), std::string::npos) << w.messages[0];
    EXPECT_NE(w.messages[0].find(server.fingerprint()), std::string::npos) << w.messages[0];
  }
  const std::string pins = read_file(data_dir / kPinFile);
  if (c.refusal) {
    EXPECT_EQ(w.station->state(), Workstation::State::Refused);
    EXPECT_EQ(w.station->refusal(), c.refusal);
    EXPECT_EQ(w.messages.back(), std::string(c.refusal) + "\n");
    EXPECT_EQ(w.station->pages_committed(), 0);
    EXPECT_EQ(pins, "");
  } else {
    EXPECT_TRUE(w.wait_for_interface());
    EXPECT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(pins, "127.0.0.2:" + std::to_string(server.port()) + " " + server.fingerprint() + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Certificates, FirstContact, ::testing::ValuesIn(kFirstContacts),
                         [](const ::testing::TestParamInfo<FirstContactCase>& info) { return info.param.name; });

// --- the first-run screen's choice of a lab server ---------------------------------

// The program's window as main() runs it (local, or a workstation of the server
// given, chosen or remembered), with an observer answering its dialogs.
struct Desk {
  qalvex::SystemClock clock;
  DesktopPlatform platform;
  std::unique_ptr<Launcher> launcher;
  // Texts of the message dialogs shown (primary, then secondary).
  std::vector<std::string> messages;
  int question_answer = GTK_RESPONSE_ACCEPT;

  explicit Desk(const fs::path& data_dir, std::optional<ServerAddress> server = std::nullopt,
                std::optional<std::string> fingerprint = std::nullopt) {
    LauncherOptions options;
    options.data_dir = data_dir;
    options.server = std::move(server);
    options.server_fingerprint = std::move(fingerprint);
    options.quit_on_close = false;
    launcher = std::make_unique<Launcher>(clock, platform, options);
    launcher->set_dialog_observer([this](GtkWindow* dialog) {
      if (!GTK_IS_MESSAGE_DIALOG(dialog)) return;
      char* text = nullptr;
      char* secondary = nullptr;
      g_object_get(dialog, "text", &text, "secondary-text", &secondary, nullptr);
      const std::string shown = std::string(text ? text : "") + "\n" + (secondary ? secondary : "");
      g_free(text);
      g_free(secondary);
      messages.push_back(shown);
      const bool question = shown.find(kFirstContactTitle) != std::string::npos;
      gtk_dialog_response(GTK_DIALOG(dialog), question ? question_answer : GTK_RESPONSE_CLOSE);
    });
    launcher->start();
  }

  WebKitWebView* view() const {
    if (launcher->shell()) return launcher->shell()->web_view();
    return launcher->workstation() ? launcher->workstation()->web_view() : nullptr;
  }
  Json run_js(const std::string& body, int timeout_ms = 30000) { return run_js_in(view(), body, timeout_ms); }

  // This machine's window shows its gate, the first-run one when first_run.
  bool local_gate(bool first_run) {
    return spin_until([&] {
      if (!launcher->shell() || !view() || webkit_web_view_is_loading(view())) return false;
      const Json mode = run_js("const f = document.getElementById('auth-form'); return f ? !!f.confirm : null;", 5000);
      return mode["value"] == first_run;
    }, 60000);
  }

  // The window is a workstation showing the server's interface.
  bool server_interface(const LabServer& server) {
    return spin_until([&] {
      Workstation* w = launcher->workstation();
      if (!w || w->state() != Workstation::State::Connected || webkit_web_view_is_loading(w->web_view())) return false;
      const char* uri = webkit_web_view_get_uri(w->web_view());
      return uri && server.url() == uri &&
             run_js("return !!document.querySelector('#app form');", 5000)["value"] == true;
    }, 60000);
  }

  // Types the address into the first-run screen's server form and sends it; the
  // message shown under the field afterwards, or null once the page is gone.
  Json submit_address(const std::string& address) {
    return run_js(R"JS(
      if (document.getElementById('lab-server-form').classList.contains('hidden')) {
        document.getElementById('lab-server-open').click();
      }
      const form = document.getElementById('lab-server-form');
      const error = document.getElementById('lab-server-error');
      error.textContent = '';
      form.address.value = )JS" + Json(address).dump() + R"JS(;
      form.requestSubmit();
      for (let i = 0; i < 200 && !error.textContent; i += 1) await new Promise((r) => setTimeout(r, 25));
      return error.textContent ? { error: error.textContent, hidden: error.classList.contains('hidden'),
                                   invalid: form.address.getAttribute('aria-invalid') } : null;)JS");
  }
};

TEST(FirstRunChoice, ChosenServerOpensItsInterfaceAndAgainAfterARestart) {
  const fs::path data_dir = fresh_dir("desk-");
  LabServer server(fresh_dir("lab-server-"), 0);
  ASSERT_GT(server.port(), 0);
  {
    Desk desk(data_dir);
    ASSERT_TRUE(desk.local_gate(true));
    // Below the first-run form: the link, and behind it the address field and its button.
    Json shown = desk.run_js(R"JS(
      const open = document.getElementById('lab-server-open');
      const form = document.getElementById('lab-server-form');
      const before = form.classList.contains('hidden');
      const below = !!(document.getElementById('auth-form').compareDocumentPosition(open) & Node.DOCUMENT_POSITION_FOLLOWING);
      open.click();
      return { link: open.textContent.trim(), before, after: form.classList.contains('hidden'), below,
               expanded: open.getAttribute('aria-expanded'),
               label: form.querySelector('label span').textContent, placeholder: form.address.placeholder,
               button: form.querySelector('button[type="submit"]').textContent.trim(),
               focused: document.activeElement === form.address };)JS");
    ASSERT_TRUE(shown["ok"].get<bool>()) << shown.dump();
    const Json expected = {{"link", "الاتصال بخادم المختبر"}, {"before", true}, {"after", false}, {"below", true},
                           {"expanded", "true"}, {"label", "عنوان خادم المختبر"},
                           {"placeholder", "https://lab-server:8443"}, {"button", "اتصال"}, {"focused", true}};
    EXPECT_EQ(shown["value"], expected);

    // Addresses that are not https://HOST[:PORT] are refused under the field; the window stays.
    const std::string port = std::to_string(server.port());
    for (const std::string& bad : {"http://127.0.0.2:" + port, "127.0.0.2:" + port, "https://127.0.0.2:" + port + "/api/",
                                  "https://user@127.0.0.2:" + port, std::string(""), std::string("lab-server")}) {
      Json refused = desk.submit_address(bad);
      ASSERT_TRUE(refused["ok"].get<bool>()) << refused.dump();
      EXPECT_EQ(refused["value"], Json({{"error", kLabServerAddressInvalid}, {"hidden", false}, {"invalid", "true"}}))
          << bad;
      EXPECT_NE(desk.launcher->shell(), nullptr) << bad;
      EXPECT_EQ(desk.launcher->workstation(), nullptr) << bad;
    }
    if (const char* dir = std::getenv("QALVEX_SCREENSHOT_DIR")) {
      spin_for(500);
      run_command("import -window root " + quoted((fs::path(dir) / "desktop-first-run-lab-server.png").string()));
    }
    EXPECT_FALSE(fs::exists(data_dir / kLabServerFile));

    // The server's address: the window becomes its workstation, asks about the certificate once.
    desk.submit_address("https://127.0.0.2:" + port);
    ASSERT_TRUE(desk.server_interface(server)) << (desk.launcher->workstation() ? desk.launcher->workstation()->refusal() : "");
    EXPECT_EQ(desk.launcher->shell(), nullptr);
    ASSERT_EQ(desk.messages.size(), 1u);
    EXPECT_NE(desk.messages[0].find(kFirstContactTitle), std::string::npos) << desk.messages[0];
    EXPECT_NE(desk.messages[0].find(server.fingerprint()), std::string::npos) << desk.messages[0];
    Json bridge = desk.run_js("const m = await import('/js/api.js'); return [m.hasNativeBridge(), m.canConnectLabServer()];");
    EXPECT_EQ(bridge["value"], Json::array({false, false})) << bridge.dump();
    EXPECT_EQ(read_file(data_dir / kPinFile), "127.0.0.2:" + port + " " + server.fingerprint() + "\n");
    EXPECT_EQ(read_file(data_dir / kLabServerFile), server.url() + "\n");
    struct stat st{};
    ASSERT_EQ(::stat((data_dir / kLabServerFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(desk.launcher->finished());
  }
  // The next start opens the workstation again, without asking.
  Desk again(data_dir);
  EXPECT_EQ(again.launcher->shell(), nullptr);
  ASSERT_TRUE(again.server_interface(server));
  EXPECT_TRUE(again.messages.empty());
}

// A chosen server given up: declined at first contact from the first-run screen,
// or remembered and no longer answering. Either way the choice is forgotten with
// a message and the window is this machine's first-run screen again.
struct GiveUpCase {
  const char* name;
  bool remembered;  // else chosen on the first-run screen
  const char* reason;
};

class FirstRunGiveUp : public ::testing::TestWithParam<GiveUpCase> {};

const GiveUpCase kGiveUps[] = {
    {"DeclinedCertificate", false, kCertificateDeclined},
    {"RememberedServerUnreachable", true, kServerUnreachable},
};

TEST_P(FirstRunGiveUp, ForgetsTheChoiceAndReturnsToThisMachine) {
  const GiveUpCase& c = GetParam();
  const fs::path data_dir = fresh_dir("desk-");
  std::string address;
  std::unique_ptr<LabServer> server;
  if (c.remembered) {
    // A server that was there once: its port answers no more.
    LabServer gone(fresh_dir("lab-server-"), 0);
    ASSERT_GT(gone.port(), 0);
    address = gone.url();
    gone.stop();
    std::ofstream(data_dir / kLabServerFile) << address << "\n";
  } else {
    server = std::make_unique<LabServer>(fresh_dir("lab-server-"), 0);
    ASSERT_GT(server->port(), 0);
    address = server->url();
  }
  Desk desk(data_dir);
  desk.question_answer = GTK_RESPONSE_CANCEL;
  if (!c.remembered) {
    ASSERT_TRUE(desk.local_gate(true));
    desk.submit_address(address);
  }
  ASSERT_TRUE(spin_until([&] { return !desk.messages.empty() && desk.messages.back().find(kBackToThisMachine) != std::string::npos; }, 60000))
      << (desk.messages.empty() ? "" : desk.messages.back());
  EXPECT_EQ(desk.messages.back(), std::string(c.reason) + "\n" + kBackToThisMachine);
  EXPECT_EQ(desk.messages.size(), c.remembered ? 1u : 2u);  // after the question, when asked
  ASSERT_TRUE(desk.local_gate(true));
  EXPECT_EQ(desk.launcher->workstation(), nullptr);
  Json link = desk.run_js("return !!document.getElementById('lab-server-open');");
  EXPECT_EQ(link["value"], true);
  EXPECT_FALSE(fs::exists(data_dir / kLabServerFile));
  EXPECT_EQ(read_file(data_dir / kPinFile), "");
  EXPECT_FALSE(desk.launcher->finished());
  // The next start is this machine's window.
  desk.launcher.reset();
  Desk again(data_dir);
  EXPECT_NE(again.launcher->shell(), nullptr);
  EXPECT_TRUE(again.local_gate(true));
}

INSTANTIATE_TEST_SUITE_P(Choice, FirstRunGiveUp, ::testing::ValuesIn(kGiveUps),
                         [](const ::testing::TestParamInfo<GiveUpCase>& info) { return info.param.name; });

TEST(FirstRunChoice, RefusedOnceThisMachineHasAnAccount) {
  const fs::path data_dir = fresh_dir("desk-");
  LabServer server(fresh_dir("lab-server-"), 0);
  ASSERT_GT(server.port(), 0);
  Desk desk(data_dir);
  ASSERT_TRUE(desk.local_gate(true));
  // The window checks the address itself, whatever the page sends.
  Json invalid = desk.run_js("return await window.connectLabServer('http://127.0.0.2:8443');");
  EXPECT_EQ(invalid["error"], kLabServerAddressInvalid) << invalid.dump();
  Json made = desk.run_js("const m = await import('/js/api.js'); await m.api.registerEmployee(" + Json(kAdmin).dump() +
                          ", " + Json(kPassword).dump() + ", null); localStorage.clear(); location.reload(); return 1;");
  ASSERT_TRUE(made["ok"].get<bool>()) << made.dump();
  // The sign-in gate offers no server; asked anyway, the window refuses.
  ASSERT_TRUE(desk.local_gate(false));
  EXPECT_EQ(desk.run_js("return !!document.getElementById('lab-server');")["value"], false);
  Json refused = desk.run_js("return await window.connectLabServer(" + Json(server.url()).dump() + ");");
  EXPECT_EQ(refused["error"], kLabServerNotFirstRun) << refused.dump();
  spin_for(500);
  EXPECT_NE(desk.launcher->shell(), nullptr);
  EXPECT_EQ(desk.launcher->workstation(), nullptr);
  EXPECT_TRUE(desk.messages.empty());
  EXPECT_FALSE(fs::exists(data_dir / kLabServerFile));
}

TEST(FirstRunChoice, ServerOnTheCommandLineOverridesTheRememberedOne) {
  const fs::path data_dir = fresh_dir("desk-");
  LabServer server(fresh_dir("lab-server-"), 0);
  ASSERT_GT(server.port(), 0);
  std::ofstream(data_dir / kLabServerFile) << "https://127.0.0.2:1/\n";
  std::string error;
  Desk desk(data_dir, parse_server_url(server.url(), &error), server.fingerprint());
  ASSERT_TRUE(desk.server_interface(server));
  EXPECT_TRUE(desk.messages.empty());
  EXPECT_EQ(read_file(data_dir / kLabServerFile), "https://127.0.0.2:1/\n");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
