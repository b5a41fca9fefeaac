// The spreadsheet import of a large laboratory beside its floor:
//   qalvex-import-bench [--items N] [--lots N] [--passes N] [--data-root DIR]
//
// The rows go the way the page sends them: JSON text in batches of 1,000
// (stage_import_rows), then import_spreadsheet with the import's id, once as
// the dry run and once writing, each on a fresh empty laboratory. The floor
// inserts the same rows (categories, suppliers, items, lots and their "in"
// movements) with prepared statements in one transaction through the SQLite C
// API, into the same schema. Prints the best time of each over the passes and
// the peak resident memory of the import itself (the high-water mark reset
// after the rows were staged), one line per figure.
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_state.h"
#include "bridge/args.h"
#include "bridge/registry.h"
#include "clock.h"
#include "commands.h"
#include "generator.h"
#include "json.h"
#include "platform.h"

namespace {

using namespace qalvex;
using Clock = std::chrono::steady_clock;

class NoPlatform : public Platform {
 public:
  std::optional<std::filesystem::path> choose_save_path(const std::string&) override { return std::nullopt; }
  std::filesystem::path temp_dir() override { return std::filesystem::temp_directory_path(); }
  void print_to_pdf(const std::filesystem::path&, const std::optional<PaperSize>&) override {}
  void open_file(const std::filesystem::path&) override {}
};

constexpr int kBatchRows = 1000;  // as the page sends them
constexpr int kCategories = 40;
constexpr int kSuppliers = 30;

// Pads the number to six digits, so code_of(42) gives IT-000042. Item rows and lot rows both take
// their codes from here, which is what makes a lot's code match its item.
std::string code_of(long i) {
  char b[16];
  std::snprintf(b, sizeof b, "IT-%06ld", i);
  return b;
}

// The file's rows as the page makes them: arrays of the row number and the cells in the columns' order.
struct File {
  Json items = Json::array();
  Json lots = Json::array();
};

// Each cell is worked out from the row's index, so equal counts give equal rows on each run and
// all three measurements take the same data. run_floor reads the cells by position: a column moved
// here must be moved there too.
File make_file(long items, long lots) {
  File f;
  for (long i = 0; i < items; ++i) {
    // For i = 10 this gives row number 12, code IT-000010, category 10, the second unit (10 is
    // even), minimum stock "1" (10 % 9), stability 30 (a multiple of 5) and acceptance نعم (a
    // multiple of 10). Where i is not a multiple of 5 the stability cell is null.
    f.items.push_back(Json::array({i + 2, code_of(i), "كاشف رقم " + std::to_string(i), "فئة " + std::to_string(i % kCategories),
                                   i % 2 ? "علبة" : "قارورة", std::to_string(i % 9), nullptr, i % 5 ? Json() : Json(30),
                                   i % 10 ? "لا" : "نعم", nullptr}));
  }
  for (long l = 0; l < lots; ++l) {
    char expiry[16];
    // The day stops at 28, so each date exists in whatever month it falls. For l = 13 the result
    // is 2028-02-14.
    std::snprintf(expiry, sizeof expiry, "%04ld-%02ld-%02ld", 2027 + l % 3, 1 + l % 12, 1 + l % 28);
    // The modulo deals the lots out over the items in turn: with 10,000 items, lot 12,000 belongs
    // to IT-002000. Quantities run from 1 to 40 and costs from 2.5 to 18.5, both sent as text.
    f.lots.push_back(Json::array({l + 2, code_of(l % items), "L" + std::to_string(l), expiry,
                                  std::to_string(1 + l % 40), std::to_string(2.5 + (l % 17)),
                                  "مورد " + std::to_string(l % kSuppliers), "2026-01-15", nullptr, "مقبولة"}));
  }
  return f;
}

// Finds the line that starts with the key and a colon; testing the colon keeps a longer name with
// the same beginning from matching. std::stol skips the blanks before the number and stops at the
// unit after it. Returns -1 when no line matches.
long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return std::stol(line.substr(n + 1));
  }
  return -1;
}

void reset_peak() {
  // Hands free heap pages back to the kernel first, so that memory left over from staging weighs
  // less in the new starting point.
  malloc_trim(0);
  // On Linux, writing 5 here sets the high-water mark (VmHWM) back to the current resident size.
  // The temporary stream closes at the end of the statement, so the write is done before the next
  // status_kb call.
  std::ofstream("/proc/self/clear_refs") << "5";
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// AppState is built on references to the clock and the platform, so both are declared before it:
// members are destroyed in reverse order, and the state goes first.
struct Laboratory {
  FixedClock clock{labgen::kReferenceDay};
  NoPlatform platform;
  std::unique_ptr<AppState> app;
  Registry registry = make_registry();
  Caller caller;

  explicit Laboratory(const std::filesystem::path& dir) {
    app = std::make_unique<AppState>(open_data_folder(dir), dir, clock, platform);
    // Set before the account is created, so registration and sign-in both run under this count.
    app->set_password_iterations(1000);
    call("register_employee", R"({"input":{"username":"مدير","password":"bench-1234"}})");
    // The account has to exist before the login. The token goes into the caller, which accompanies
    // each later command.
    caller.token = call("login", R"({"input":{"username":"مدير","password":"bench-1234"}})").new_token;
  }
  // Turns a refused command into an exception, so a failure ends the benchmark with its message
  // instead of being timed as if it had worked.
  Response call(const char* name, const std::string& args) {
    Response r = registry.invoke(*app, name, parse_args(std::string_view(args)), caller);
    if (!r.ok) throw std::runtime_error(std::string(name) + ": " + r.error);
    return r;
  }
};

struct Run {
  double stage_ms = 0;
  double import_ms = 0;
  long import_peak_kb = 0;  // the high-water mark during import_spreadsheet alone
  long rss_before_kb = 0;
  std::string answer;
};

// Stages the file in batches as the page does, then runs the import once.
Run run_import(const std::filesystem::path& dir, const File& file, bool dry) {
  std::filesystem::remove_all(dir);
  Laboratory lab(dir);
  Run run;
  const auto t0 = Clock::now();
  // All items are staged before the first lot. The key names the one array of the call that
  // receives the batch; the other stays empty.
  for (const auto& [rows, key] : {std::pair{&file.items, "items"}, std::pair{&file.lots, "lots"}}) {
    // 2,500 rows go out as 1,000, 1,000 and 500; std::min cuts the last batch short. An empty
    // array makes no call at all.
    for (std::size_t i = 0; i < rows->size(); i += kBatchRows) {
      Json batch = Json::array();
      for (std::size_t j = i; j < std::min(rows->size(), i + kBatchRows); ++j) batch.push_back((*rows)[j]);
      Json args = {{"importId", "bench"}, {"items", Json::array()}, {"lots", Json::array()}, {"actorRole", "admin"}};
      args[key] = std::move(batch);
      // The batch is written to text here and parsed again inside call, so the staging time
      // includes copying, serialising and parsing the rows.
      lab.call("stage_import_rows", args.dump());
    }
  }
  run.stage_ms = ms_since(t0);
  // Must stand between staging and the import: the mark read afterwards would otherwise still hold
  // the peak of the staging. The resident size is read after the trim for the same reason.
  reset_peak();
  run.rss_before_kb = status_kb("VmRSS");
  const auto t1 = Clock::now();
  // The arrays are empty because the rows are already staged; the importId has to be the one used
  // while staging for the import to find them.
  const Response r = lab.call("import_spreadsheet", std::string(R"({"fileName":"مختبر.xlsx","importId":"bench","items":[],"lots":[],"actorRole":"admin","dryRun":)") +
                                                        (dry ? "true" : "false") + "}");
  run.import_ms = ms_since(t1);
  run.import_peak_kb = status_kb("VmHWM");
  run.answer = r.json;
  return run;
}

// Accepts the row and done codes as well as OK, so one check serves preparing, executing and
// stepping. sqlite3_errmsg describes the connection's latest failure, so call this straight after
// the SQLite call it judges.
void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// Compiles the SQL once and is then bound and run for each row. The destructor finalizes it, which
// has to happen before sqlite3_close, since that refuses to close a connection with live
// statements.
struct Stmt {
  sqlite3_stmt* st = nullptr;
  sqlite3* db;
  Stmt(sqlite3* d, const char* sql) : db(d) { check(sqlite3_prepare_v2(d, sql, -1, &st, nullptr), d); }
  ~Stmt() { sqlite3_finalize(st); }
  // SQLITE_TRANSIENT makes SQLite copy the text at once. The callers pass temporaries that are
  // gone before run() steps the statement.
  void text(int i, const std::string& v) { sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT); }
  void real(int i, double v) { sqlite3_bind_double(st, i, v); }
  void integer(int i, sqlite3_int64 v) { sqlite3_bind_int64(st, i, v); }
  void null(int i) { sqlite3_bind_null(st, i); }
  // Resetting makes the statement ready for the next row but keeps its bindings, so a parameter
  // that is not bound again would carry the previous row's value.
  void run() {
    check(sqlite3_step(st), db);
    sqlite3_reset(st);
  }
};

// The same rows written with prepared statements in one transaction, nothing checked.
double run_floor(const std::filesystem::path& dir, const File& file) {
  std::filesystem::remove_all(dir);
  { Laboratory lab(dir); }  // the schema and the administrator, as the import had them
  sqlite3* db = nullptr;
  check(sqlite3_open((dir / kDatabaseFile).c_str(), &db), db);
  // Done before the clock starts and before the transaction, because SQLite does not change the
  // journal mode or foreign key enforcement inside one. Enforcement is a setting of each
  // connection, so this one needs its own.
  sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON", nullptr, nullptr,
               nullptr);
  const auto t0 = Clock::now();
  // A single transaction means a single commit for all rows. IMMEDIATE takes the write lock now
  // instead of at the first insert.
  check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
  {
    Stmt category(db, "INSERT INTO categories (name) VALUES (?1)");
    Stmt supplier(db, "INSERT INTO suppliers (name) VALUES (?1)");
    Stmt item(db, "INSERT INTO items (code, name, category_id, unit, min_stock, requires_acceptance, stability_days) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    // ?4 appears twice, so one binding fills both the quantity and the initial quantity, and the
    // unit cost is parameter 5.
    Stmt lot(db, "INSERT INTO batches (item_id, lot_number, expiry_date, quantity, initial_quantity, unit_cost, "
                 "supplier_id, received_date, status) VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6, ?7, 'released')");
    Stmt movement(db, "INSERT INTO movements (item_id, batch_id, type, quantity, reason, reference, date) "
                      "VALUES (?1, ?2, 'in', ?3, 'رصيد افتتاحي', ?4, ?5)");
    // These turn a position in the generated data into its row id, so no insert needs a lookup by
    // name or code.
    std::vector<sqlite3_int64> category_ids, supplier_ids, item_ids;
    for (int c = 0; c < kCategories; ++c) {
      category.text(1, "فئة " + std::to_string(c));
      category.run();
      category_ids.push_back(sqlite3_last_insert_rowid(db));
    }
    for (int s = 0; s < kSuppliers; ++s) {
      supplier.text(1, "مورد " + std::to_string(s));
      supplier.run();
      supplier_ids.push_back(sqlite3_last_insert_rowid(db));
    }
    for (std::size_t i = 0; i < file.items.size(); ++i) {
      const Json& r = file.items[i];
      item.text(1, r[1].get<std::string>());
      item.text(2, r[2].get<std::string>());
      // Works because make_file picks the category name with the same modulo: item 85 has category
      // 5 in both places.
      item.integer(3, category_ids[i % kCategories]);
      item.text(4, r[4].get<std::string>());
      item.real(5, std::stod(r[5].get<std::string>()));
      item.integer(6, r[8] == "نعم");
      // The null has to be bound explicitly, or the item would keep the stability days of the one
      // before it.
      if (r[7].is_null()) item.null(7); else item.integer(7, r[7].get<int>());
      item.run();
      item_ids.push_back(sqlite3_last_insert_rowid(db));
    }
    for (std::size_t l = 0; l < file.lots.size(); ++l) {
      const Json& r = file.lots[l];
      // The same modulo as in make_file, so the lot lands on the item its code names without the
      // code being read.
      const sqlite3_int64 item_id = item_ids[l % item_ids.size()];
      const double quantity = std::stod(r[4].get<std::string>());
      lot.integer(1, item_id);
      lot.text(2, r[2].get<std::string>());
      lot.text(3, r[3].get<std::string>());
      lot.real(4, quantity);
      lot.real(5, std::stod(r[5].get<std::string>()));
      lot.integer(6, supplier_ids[l % kSuppliers]);
      lot.text(7, r[7].get<std::string>());
      lot.run();
      movement.integer(1, item_id);
      // Has to be read between the two inserts: here it is the new lot's id, and after
      // movement.run() it would be the movement's.
      movement.integer(2, sqlite3_last_insert_rowid(db));
      movement.real(3, quantity);
      movement.text(4, r[2].get<std::string>());
      movement.text(5, r[7].get<std::string>());
      movement.run();
    }
  }
  // Inside the timed span, so the cost of the commit counts. The statements were finalized when
  // the block above closed.
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  const double ms = ms_since(t0);
  sqlite3_close(db);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  long items = 10000;
  long lots = 100000;
  int passes = 3;
  std::filesystem::path root = std::filesystem::temp_directory_path() / ("qalvex-import-bench-" + std::to_string(getpid()));
  // Options are read in pairs, a flag and its value. A last flag without a value is not read, and
  // an unknown flag is passed over with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--items") == 0) items = std::stol(argv[i + 1]);
    else if (std::strcmp(argv[i], "--lots") == 0) lots = std::stol(argv[i + 1]);
    else if (std::strcmp(argv[i], "--passes") == 0) passes = std::stoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--data-root") == 0) root = argv[i + 1];
  }
  try {
    const File file = make_file(items, lots);
    // The braces fill only the first member, stage_ms, so import_ms is set separately. The huge
    // values let the first pass replace them.
    Run dry{1e300}, write{1e300};
    dry.import_ms = write.import_ms = 1e300;
    double floor = 1e300;
    long dry_peak = 0, write_peak = 0, rss = 0;
    for (int p = 0; p < passes; ++p) {
      const Run d = run_import(root / "dry", file, true);
      // A dry run with problems would be timing something other than the full import, so it ends
      // the benchmark, as does a writing run that reports no write below.
      if (d.answer.find("\"problems\":[]") == std::string::npos) throw std::runtime_error("dry run found problems");
      const Run w = run_import(root / "write", file, false);
      if (w.answer.find("\"written\":true") == std::string::npos) throw std::runtime_error("import did not write");
      floor = std::min(floor, run_floor(root / "floor", file));
      // A run is kept whole, chosen by its import time alone. The staging time printed is
      // therefore that of the writing pass with the fastest import, not the fastest staging seen.
      if (d.import_ms < dry.import_ms) dry = d;
      if (w.import_ms < write.import_ms) write = w;
      // Times keep their minimum over the passes but memory keeps its maximum, so the peak may
      // come from a different pass than the time beside it.
      dry_peak = std::max(dry_peak, d.import_peak_kb);
      write_peak = std::max(write_peak, w.import_peak_kb);
      rss = d.rss_before_kb;
    }
    std::printf("items %ld, lots %ld, best of %d\n", items, lots, passes);
    std::printf("  staging (%d-row batches)  %9.1f ms\n", kBatchRows, write.stage_ms);
    std::printf("  dry run                   %9.1f ms  %5.2fx floor\n", dry.import_ms, dry.import_ms / floor);
    std::printf("  import (writing)          %9.1f ms  %5.2fx floor\n", write.import_ms, write.import_ms / floor);
    std::printf("  floor (C API, one tx)     %9.1f ms\n", floor);
    std::printf("  peak RSS during the dry run %ld KiB, the import %ld KiB (%ld KiB before it)\n", dry_peak, write_peak,
                rss);
    std::filesystem::remove_all(root);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qalvex-import-bench: %s\n", e.what());
    std::filesystem::remove_all(root);
    return 1;
  }
}
