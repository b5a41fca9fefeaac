// qalvex-bench [--sizes=S|L|XL|S,L|S,L,XL] [--data-root=DIR] [--time=cpu|real] [--mmap=BYTES]
//             [--cache-kib=KIB] [--passes=N] [Google Benchmark flags]
//
// --passes=N runs the whole set N times, S and L taking turns, and keeps the
// best time of each case.
// --mmap=BYTES runs every command with "PRAGMA mmap_size = BYTES" on the
// connection, and --cache-kib=KIB with "PRAGMA cache_size = -KIB", to compare
// other connection settings with the shipped ones.
//
// Generates each size once into DIR/<size>/pristine (reused by later runs),
// works on a fresh copy of it, times every command beside its floor and prints
// the summary table with the ratios and the goals.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "generator.h"
#include "lab.h"

namespace qalvex::bench {
namespace {

struct Timing {
  double cpu_ms = -1;
  double real_ms = -1;
};
std::map<std::string, Timing> g_results;

// The console output as usual, and the best time of every benchmark kept.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      const double to_ms = 1e3 / benchmark::GetTimeUnitMultiplier(r.time_unit);
      Timing& t = g_results[r.run_name.function_name];
      const double cpu = r.GetAdjustedCPUTime() * to_ms;
      const double real = r.GetAdjustedRealTime() * to_ms;
      t.cpu_ms = t.cpu_ms < 0 ? cpu : std::min(t.cpu_ms, cpu);
      t.real_ms = t.real_ms < 0 ? real : std::min(t.real_ms, real);
    }
  }
};

long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return std::stol(line.substr(n + 1));
  }
  return -1;
}

struct MemoryFigure {
  std::size_t json_bytes = 0;
  long rss_before_kb = -1;
  long peak_kb = -1;
};
std::map<std::string, MemoryFigure> g_memory;

// Peak resident memory while list_movements answers with the whole log,
// measured from a reset of the high-water mark, before any other command ran.
void measure_memory(Lab& lab) {
  MemoryFigure m;
  // Memory freed earlier but kept by the allocator would hide the growth.
  malloc_trim(0);
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
  }
  m.rss_before_kb = status_kb("VmRSS");
  {
    Response r = lab.invoke("list_movements", "{}");
    m.json_bytes = r.json.size();
  }
  m.peak_kb = status_kb("VmHWM");
  g_memory[lab.size] = m;
}

double pick(const std::string& name, bool cpu) {
  auto it = g_results.find(name);
  if (it == g_results.end()) return -1;
  return cpu ? it->second.cpu_ms : it->second.real_ms;
}

std::string ms(double v) {
  if (v < 0) return "–";
  char buf[32];
  std::snprintf(buf, sizeof buf, v < 1 ? "%.4f" : (v < 100 ? "%.2f" : "%.0f"), v);
  return buf;
}
std::string ratio(double a, double b) {
  if (a < 0 || b <= 0) return "–";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", a / b);
  return buf;
}

void print_summary(const std::vector<std::string>& sizes, bool cpu, const std::string& connection_sql) {
  // S and L side by side: the L/S column and its goals.
  const bool both = std::find(sizes.begin(), sizes.end(), "S") != sizes.end() &&
                    std::find(sizes.begin(), sizes.end(), "L") != sizes.end();
  std::printf("\n## Summary (%s time per call, ms; best of the runs)%s%s\n\n", cpu ? "CPU" : "wall-clock",
              connection_sql.empty() ? "" : " with ", connection_sql.c_str());
  std::string head = "| case |";
  std::string rule = "|---|";
  for (const auto& s : sizes) {
    head += " " + s + " | " + s + " floor | " + s + " ratio |";
    rule += "---:|---:|---:|";
  }
  if (both) {
    head += " L/S |";
    rule += "---:|";
  }
  std::printf("%s\n%s\n", head.c_str(), rule.c_str());
  for (const CaseName& c : case_names()) {
    std::string row = std::string("| ") + c.name + " |";
    for (const auto& s : sizes) {
      const double t = pick(s + "/" + c.name, cpu);
      const double f = c.has_floor ? pick(s + "/" + c.name + "/floor", cpu) : -1;
      row += " " + ms(t) + " | " + ms(f) + " | " + ratio(t, f) + " |";
    }
    if (both) row += " " + ratio(pick("L/" + std::string(c.name), cpu), pick("S/" + std::string(c.name), cpu)) + " |";
    std::printf("%s\n", row.c_str());
  }

  std::printf("\n## Goals\n\n");
  const std::string top = sizes.back();
  int missed = 0;
  auto verdict = [&](bool met, const std::string& text) {
    if (!met) ++missed;
    std::printf("- [%s] %s\n", met ? "met" : "MISSED", text.c_str());
  };
  for (const CaseName& c : case_names()) {
    if (!c.has_floor) continue;
    const double t = pick(top + "/" + c.name, cpu);
    const double f = pick(top + "/" + c.name + "/floor", cpu);
    if (t < 0 || f <= 0) continue;
    verdict(t <= 2 * f, top + " " + c.name + " within 2x its floor: " + ratio(t, f));
  }
  if (both) {
    for (const CaseName& c : case_names()) {
      if (c.write) continue;
      const double l = pick("L/" + std::string(c.name), cpu);
      const double s = pick("S/" + std::string(c.name), cpu);
      if (l < 0 || s <= 0) continue;
      verdict(l <= 12 * s, std::string(c.name) + " L/S at most 12: " + ratio(l, s));
    }
    for (const char* w : {"consume_stock", "receive_stock", "adjust_stock", "update_batch"}) {
      const double l = pick("L/" + std::string(w), cpu);
      const double s = pick("S/" + std::string(w), cpu);
      if (l < 0 || s <= 0) continue;
      verdict(l < 1.5 * s, std::string(w) + " L/S under 1.5: " + ratio(l, s));
    }
  }
  for (const auto& s : sizes) {
    // The whole log's CSV against stepping its rows and writing their text to a file.
    const double t = pick(s + "/export_csv", cpu);
    const double f = pick(s + "/export_csv/floor", cpu);
    if (t >= 0 && f > 0) verdict(t <= 1.5 * f, s + " export_csv within 1.5x its floor: " + ratio(t, f));
  }
  {
    const double page = pick(top + "/dashboard_page", cpu);
    const double floor = pick(top + "/get_dashboard_stats/floor", cpu);
    if (page >= 0 && floor > 0) {
      verdict(page <= 3 * floor, top + " dashboard (figures + latest eight) within 3x the figures' floor: " +
                                     ratio(page, floor));
    }
  }
  {
    // The audit page's first window against the movements page's.
    const double audit = pick(top + "/list_audit/first", cpu);
    const double movements = pick(top + "/list_movements/window", cpu);
    if (audit >= 0 && movements > 0) {
      char buf[160];
      std::snprintf(buf, sizeof buf,
                    "%s audit page's first window at least as fast as the movements page's: %.3f ms against %.3f ms",
                    top.c_str(), audit, movements);
      verdict(audit <= movements, buf);
    }
  }
  {
    // Judged by the wall clock whatever --time says: the structure check runs on
    // a second connection in its own thread, which the benchmark thread's CPU
    // time leaves out, and the administrator waits for both.
    const double check = pick(top + "/check_ledger", false);
    if (check >= 0) {
      char buf[128];
      std::snprintf(buf, sizeof buf, "%s check_ledger under half a second of wall-clock time: %.0f ms (%.0f ms of CPU)",
                    top.c_str(), check, pick(top + "/check_ledger", true));
      verdict(check < 500, buf);
    }
  }
  for (const auto& s : sizes) {
    auto it = g_memory.find(s);
    if (it == g_memory.end() || it->second.peak_kb < 0) continue;
    const MemoryFigure& m = it->second;
    const double json_kb = static_cast<double>(m.json_bytes) / 1024.0;
    const double extra = static_cast<double>(m.peak_kb - m.rss_before_kb);
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "%s whole log: answer %.1f MB; peak growth during the call %.1f MB = %.2fx the answer "
                  "(process peak %.1f MB)",
                  s.c_str(), json_kb / 1024, extra / 1024, extra / json_kb, static_cast<double>(m.peak_kb) / 1024);
    verdict(extra <= 2.5 * json_kb, buf);
  }
  std::printf("\n%d goal(s) missed.\n", missed);
}

std::vector<std::string> split_sizes(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

}  // namespace
}  // namespace qalvex::bench

int main(int argc, char** argv) {
  using namespace qalvex;
  using namespace qalvex::bench;
  std::string sizes_text = "S";
  std::error_code ec;
  std::filesystem::path root = std::filesystem::is_directory("/dev/shm", ec)
                                   ? std::filesystem::path("/dev/shm/qalvex-bench")
                                   : std::filesystem::temp_directory_path() / "qalvex-bench";
  bool cpu = true;
  bool keep_work = false;
  int passes = 1;
  std::string connection_sql;
  // Our own flags are taken out before Google Benchmark reads the rest.
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--sizes=", 0) == 0) sizes_text = a.substr(8);
    else if (a.rfind("--data-root=", 0) == 0) root = a.substr(12);
    else if (a == "--time=real") cpu = false;
    else if (a == "--time=cpu") cpu = true;
    else if (a == "--keep-work") keep_work = true;
    else if (a.rfind("--passes=", 0) == 0) passes = std::max(1, std::stoi(a.substr(9)));
    else if (a.rfind("--mmap=", 0) == 0) connection_sql += "PRAGMA mmap_size = " + std::to_string(std::stoll(a.substr(7))) + ";";
    else if (a.rfind("--cache-kib=", 0) == 0) connection_sql += "PRAGMA cache_size = -" + std::to_string(std::stoll(a.substr(12))) + ";";
    else rest.push_back(argv[i]);
  }
  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_argc, rest.data())) return 2;

  std::vector<std::string> sizes = split_sizes(sizes_text);
  // Smallest first: S, L, XL.
  const auto rank = [](const std::string& n) { return n == "S" ? 0 : n == "L" ? 1 : 2; };
  std::sort(sizes.begin(), sizes.end(), [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  std::vector<std::unique_ptr<Lab>> labs;
  try {
    for (const std::string& name : sizes) {
      const auto size = labgen::size_named(name);
      if (!size || name == "tiny") {
        std::fprintf(stderr, "unknown size %s (S, L or XL)\n", name.c_str());
        return 2;
      }
      const auto pristine = root / name / "pristine";
      if (!std::filesystem::exists(pristine / kDatabaseFile)) {
        std::filesystem::remove_all(pristine);
        std::fprintf(stderr, "generating %s into %s (once; later runs reuse it)\n", name.c_str(),
                     pristine.string().c_str());
        labgen::generate_data_folder(pristine, *size, labgen::stderr_progress());
      } else {
        // A folder from an earlier run: migrated, and given the audit trail its size now has.
        std::fprintf(stderr, "bringing %s up to date\n", pristine.string().c_str());
        labgen::complete_data_folder(pristine, *size, labgen::stderr_progress());
      }
      // The writes change the data: they run on a copy.
      const auto work = root / name / "work";
      std::filesystem::remove_all(work);
      std::filesystem::create_directories(work);
      std::filesystem::copy_file(pristine / kDatabaseFile, work / kDatabaseFile);
      labs.push_back(open_lab(name, work, connection_sql));
      // At XL the whole log's answer alone is about 1.9 GB (and the check below
      // would parse it into several times that): neither is done there.
      if (name != "XL") measure_memory(*labs.back());
      std::fprintf(stderr, "checking that each command and its floor give the same rows (%s):\n", name.c_str());
      if (!check_floors(*labs.back())) std::fprintf(stderr, "  warning: some floors differ from their command\n");
    }
    for (auto& lab : labs) register_cases(*lab);
    // Each pass runs every case of every size once more; the summary keeps
    // the best time of each case, so a slow spell of a shared machine during
    // one size's turn does not decide its figure.
    Collector reporter;
    for (int pass = 1; pass <= passes; ++pass) {
      if (passes > 1) std::fprintf(stderr, "pass %d of %d\n", pass, passes);
      benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    print_summary(sizes, cpu, connection_sql);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qalvex-bench: %s\n", e.what());
    return 1;
  }
  labs.clear();
  if (!keep_work) {
    for (const auto& name : sizes) std::filesystem::remove_all(root / name / "work", ec);
  }
  benchmark::Shutdown();
  return 0;
}
