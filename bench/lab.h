#pragma once
// One generated laboratory opened for benchmarking: the application state on a
// working copy of the data folder, the command registry, a signed-in administrator
// and the rows the cases work on.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_state.h"
#include "bridge/registry.h"
#include "clock.h"
#include "json.h"
#include "generator.h"
#include "platform.h"

namespace qalvex::bench {

class NoPlatform : public Platform {
 public:
  std::optional<std::filesystem::path> choose_save_path(const std::string&) override { return std::nullopt; }
  std::filesystem::path temp_dir() override { return std::filesystem::temp_directory_path(); }
  void print_to_pdf(const std::filesystem::path&, const std::optional<PaperSize>&) override {}
  void open_file(const std::filesystem::path&) override {}
};

struct BatchRow {
  std::int64_t id;
  std::optional<std::string> lot_number;
  std::optional<std::string> expiry_date;
  double initial_quantity;
  double unit_cost;
  std::string received_date;
  std::optional<std::int64_t> supplier_id;
};

struct Lab {
  std::string size;  // "S", "L" or "XL"
  FixedClock clock{labgen::kReferenceDay};
  NoPlatform platform;
  std::unique_ptr<AppState> app;
  Registry registry = make_registry();
  Caller caller;  // the administrator's session

  std::string today;                      // the reference day
  std::string horizon;                    // the reference day + 60 (the default warning window)
  std::string busy_day;                   // a day a month before it
  std::string year_ago;                   // 364 days before it: a year's report with it
  std::int64_t item_id = 0;               // a typical item (code RG-000042)
  std::int64_t admin_id = 0;              // the signed-in administrator
  std::int64_t audit_entries = 0;         // rows in the audit trail
  std::int64_t audit_middle = 0;          // an audit row halfway down the trail
  std::string audit_middle_at;            // its time: with its id, its key in the trail's order
  std::string item_middle_name;           // the key (name, id) of the catalogue's middle item
  std::int64_t item_middle_id = 0;
  std::int64_t movements = 0;             // rows in the movement log
  std::string middle_date;                // the key (date, id) of the log's middle row, newest first
  std::int64_t middle_id = 0;
  std::vector<std::int64_t> stocked_items;  // active items holding at least 100
  std::vector<std::int64_t> stocked_batch_items;  // item of each batch below
  std::vector<std::int64_t> stocked_batches;      // batches holding at least 10
  std::vector<double> stocked_batch_qty;
  std::vector<bool> stocked_batch_raised;  // adjust_stock's state between runs
  std::size_t adjust_turn = 0;
  std::vector<BatchRow> edited_batches;  // lots update_batch rewrites unchanged

  // Runs one command as the administrator, arguments given as JSON text the
  // way both front ends receive them.
  Response invoke(const std::string& command, const std::string& args_text) const;
};

// Opens `work` (a copy of the generated folder) as the application would, then
// runs `connection_sql` (extra connection settings to compare, e.g. a PRAGMA).
std::unique_ptr<Lab> open_lab(const std::string& size, const std::filesystem::path& work,
                              const std::string& connection_sql = "");

// Registers the read cases (each with its floor; the audit trail's only when the
// lab has one of some length), the dashboard, the ledger check, the sign-in, the
// scan parser and the writes, named "<size>/<case>" and "<size>/<case>/floor".
void register_cases(Lab& lab);

// Case names in the order of the summary table.
struct CaseName {
  const char* name;
  bool has_floor;
  bool write;
};
const std::vector<CaseName>& case_names();

// Checks, before timing, that each command and its floor give the same number
// of rows; prints a line per case and returns false on any difference.
bool check_floors(Lab& lab);

}  // namespace qalvex::bench
