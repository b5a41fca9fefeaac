// The desktop window on a generated laboratory, under an X server (Xvfb):
//   qalvex-desktop-bench DATA_DIR [--rounds=N] [--export=FILE] [--idle-seconds=S]
// signs in as the generator's administrator, opens the movement log and
// changes its type filter N times round the types, timing each change until
// the filtered rows are drawn and the longest block of the page's main thread
// meanwhile (a chain of zero-delay timers); with --export, exports the whole
// log to FILE through the page's button and the save dialog, sampling the
// resident memory of the window's process and of its web process, after
// sampling both for S seconds (15 unless told) with nothing asked.
// DATA_DIR is used as it is: give it a copy of a generated folder.
#include <dirent.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/desktop/page_script.h"
#include "app_state.h"
#include "bridge/registry.h"
#include "clock.h"
#include "desktop_platform.h"
#include "generator.h"
#include "json.h"
#include "shell.h"

namespace fs = std::filesystem;
using qalvex::Json;
using qalvex::desktop::testing::run_js_in;
using qalvex::desktop::testing::spin_until;

namespace {

long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The processes whose parent is this one (WebKit's web and network processes).
std::vector<pid_t> children() {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* e = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid()) out.push_back(pid);
  }
  closedir(proc);
  return out;
}

// The child process using the most memory: the web process once a page is shown.
pid_t web_process() {
  pid_t best = 0;
  long most = -1;
  for (pid_t pid : children()) {
    const long kb = rss_kb(pid);
    if (kb > most) {
      most = kb;
      best = pid;
    }
  }
  return best;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qalvex-desktop-bench DATA_DIR [--rounds=N] [--export=FILE]\n");
    return 2;
  }
  const fs::path dir = argv[1];
  int rounds = 12;
  fs::path export_file;
  int idle_seconds = 15;
  bool dialog_only = false;
  bool direct_export = false;
  bool poll_only = false;
  bool no_item_choices = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--rounds=", 0) == 0) rounds = std::stoi(a.substr(9));
    if (a.rfind("--export=", 0) == 0) export_file = a.substr(9);
    if (a.rfind("--idle-seconds=", 0) == 0) idle_seconds = std::stoi(a.substr(15));
    if (a == "--dialog-only") dialog_only = true;
    if (a == "--direct-export") direct_export = true;
    if (a == "--poll-only") poll_only = true;
    if (a == "--no-item-choices") no_item_choices = true;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  qalvex::SystemClock clock;
  qalvex::desktop::DesktopPlatform platform;
  auto app = std::make_unique<qalvex::AppState>(qalvex::open_data_folder(dir), dir, clock, platform);
  qalvex::Registry registry = qalvex::make_registry();
  platform.set_save_dialog_observer([&](GtkFileChooser* chooser) {
    if (export_file.empty()) {
      gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
      return;
    }
    gtk_file_chooser_set_current_folder(chooser, export_file.parent_path().c_str());
    gtk_file_chooser_set_current_name(chooser, export_file.filename().c_str());
    // The dialog applies the folder change on its own loop turn.
    g_timeout_add(200, +[](gpointer d) -> gboolean {
      gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
      return G_SOURCE_REMOVE;
    }, chooser);
  });
  qalvex::desktop::ShellOptions options;
  options.quit_on_close = false;
  qalvex::desktop::Shell shell(*app, registry, platform, options);
  shell.open_main_window();
  WebKitWebView* view = shell.web_view();
  auto js = [view](const std::string& body, int timeout_ms = 120000) { return run_js_in(view, body, timeout_ms); };
  if (!spin_until([&] {
        return !webkit_web_view_is_loading(view) && js("return !!document.querySelector('#auth-form, #nav-list');")["value"] == true;
      }, 60000)) {
    std::fprintf(stderr, "the sign-in form did not come\n");
    return 1;
  }
  const Json signed_in = js(std::string(R"(
    const form = document.getElementById('auth-form');
    if (form) {
      form.username.value = )") + Json(qalvex::labgen::kAdminName).dump() + R"(;
      form.password.value = )" + Json(qalvex::labgen::kAdminPassword).dump() + R"(;
      form.requestSubmit();
    }
    for (let i = 0; i < 1200 && !document.getElementById('nav-list'); i += 1) await new Promise((r) => setTimeout(r, 50));
    location.hash = '#/movements';
    for (let i = 0; i < 2400 && !document.querySelector('#movements-tbody tr[data-row]'); i += 1) {
      await new Promise((r) => setTimeout(r, 50));
    }
    // The item filter's first matches come after the first rows.
    for (let i = 0; i < 2400 && document.querySelectorAll('#item-filter option').length < 2; i += 1) {
      await new Promise((r) => setTimeout(r, 50));
    }
    return document.querySelectorAll('#item-filter option').length;)");
  if (!signed_in["ok"].get<bool>()) {
    std::fprintf(stderr, "movements page: %s\n", signed_in.dump().c_str());
    return 1;
  }
  std::printf("movements page open, %s choices in the item filter\n", signed_in["value"].dump().c_str());

  // One filter change: until the rows drawn are new ones, all of the type, and the longest block meanwhile.
  const char* kChange = R"(
    const type = %s;
    const labels = { in: 'وارد', out: 'منصرف', adjust: 'تسوية' };
    const body = document.getElementById('movements-tbody');
    const select = document.getElementById('type-filter');
    for (const r of body.querySelectorAll('tr[data-row]')) r.dataset.stale = '1';
    let last = performance.now();
    let longest = 0;
    let ticking = true;
    const tick = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      if (ticking) setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
    const start = performance.now();
    select.value = type;
    select.dispatchEvent(new Event('change', { bubbles: true }));
    const drawn = () => {
      const rows = [...body.querySelectorAll('tr[data-row]')];
      if (!rows.length || rows.some((r) => r.dataset.stale)) return false;
      return type === '' || rows.every((r) => r.cells[2].textContent.trim() === labels[type]);
    };
    while (!drawn()) await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const took = performance.now() - start;
    await new Promise((r) => setTimeout(r, 50));
    ticking = false;
    return { took, longest };)";
  if (no_item_choices) {
    // To tell what the item filter's many choices cost a change of another filter.
    js("document.getElementById('item-filter').innerHTML = '<option value=\"\">-</option>';");
  }
  const char* kTypes[] = {"\"out\"", "\"in\"", "\"adjust\"", "\"\""};
  std::vector<double> took, longest;
  for (int r = 0; r < rounds; ++r) {
    char body[4096];
    std::snprintf(body, sizeof body, kChange, kTypes[r % 4]);
    const Json m = js(body);
    if (!m["ok"].get<bool>()) {
      std::fprintf(stderr, "filter change: %s\n", m.dump().c_str());
      return 1;
    }
    took.push_back(m["value"]["took"].get<double>());
    longest.push_back(m["value"]["longest"].get<double>());
    std::printf("change %2d to %-8s drawn in %7.1f ms, longest block %7.1f ms\n", r + 1, kTypes[r % 4], took.back(),
                longest.back());
  }
  if (!took.empty()) std::printf("filter change: drawn median %.1f ms (best %.1f, worst %.1f); longest block median %.1f ms (worst %.1f)\n",
              median(took), *std::min_element(took.begin(), took.end()), *std::max_element(took.begin(), took.end()),
              median(longest), *std::max_element(longest.begin(), longest.end()));

  if (!export_file.empty()) {
    fs::remove(export_file);
    // Back to the whole log, then the export through the page's button.
    js("const s = document.getElementById('type-filter'); if (s.value !== '') { s.value = '';"
       " s.dispatchEvent(new Event('change', { bubbles: true })); } await new Promise((r) => setTimeout(r, 500));");
    const pid_t web = web_process();
    // As long again as an export takes, with nothing asked (or, with --dialog-only, the
    // export's progress dialog open and its line changed four times a second): what the page grows by.
    {
      if (poll_only) {
        js("globalThis.benchPoll = setInterval(() => invoke('export_progress', { exportId: 'none' }).catch(() => {}), 250);");
      }
      if (dialog_only) {
        js("const { progressDialog } = await import('/js/dialogs.js');"
           " const d = progressDialog({ title: 'x', onCancel: () => {} }); let n = 0;"
           " globalThis.benchDialog = setInterval(() => d.show(`line ${n += 1}`, (n % 100) / 100), 250);");
      }
      const long ui_before = rss_kb(getpid());
      const long web_before = web ? rss_kb(web) : -1;
      long ui_most = ui_before;
      long web_most = web_before;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(idle_seconds);
      spin_until([&] {
        ui_most = std::max(ui_most, rss_kb(getpid()));
        if (web) web_most = std::max(web_most, rss_kb(web));
        return std::chrono::steady_clock::now() >= until;
      }, (idle_seconds + 5) * 1000);
      std::printf("idle for %d s: window process +%.0f MB at its peak, web process +%.0f MB\n", idle_seconds,
                  static_cast<double>(ui_most - ui_before) / 1024, static_cast<double>(web_most - web_before) / 1024);
    }
    const long ui_idle = rss_kb(getpid());
    const long web_idle = web ? rss_kb(web) : -1;
    long ui_peak = ui_idle;
    long web_peak = web_idle;
    if (direct_export) {
      // The command alone, without the page's progress dialog and its polls.
      js("invoke('export_movements_csv', { exportId: 'bench' }).catch(() => {});");
    } else {
      js("document.getElementById('export-btn').click();");
    }
    const auto start = std::chrono::steady_clock::now();
    auto next_sample = start;
    spin_until([&] {
      if (std::chrono::steady_clock::now() >= next_sample) {
        ui_peak = std::max(ui_peak, rss_kb(getpid()));
        if (web) web_peak = std::max(web_peak, rss_kb(web));
        next_sample += std::chrono::milliseconds(50);
      }
      return fs::exists(export_file);
    }, 1800000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("export: %.1f MB in %.1f s; window process %.0f MB idle, peak +%.0f MB; web process %.0f MB idle, "
                "peak +%.0f MB\n",
                fs::exists(export_file) ? static_cast<double>(fs::file_size(export_file)) / 1048576.0 : -1.0, seconds,
                static_cast<double>(ui_idle) / 1024, static_cast<double>(ui_peak - ui_idle) / 1024,
                static_cast<double>(web_idle) / 1024, static_cast<double>(web_peak - web_idle) / 1024);
  }
  shell.shutdown();
  return 0;
}
