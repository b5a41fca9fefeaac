#pragma once
// A deterministic generator of a large laboratory database: catalogue, lots,
// years of movements and stocktakes, written through the store's own schema
// so that every lot's quantity is the sum of its movements.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qalvex {
class Connection;
}

namespace qalvex::labgen {

struct Size {
  std::string name;
  std::int64_t items = 0;
  std::int64_t lots = 0;
  std::int64_t movements = 0;  // receipts included: one "in" per lot
  std::int64_t suppliers = 0;
  std::int64_t categories = 0;
  std::int64_t stocktakes = 0;
  std::int64_t audit_entries = 0;  // rows of the audit trail, besides the administrator's registration
};

// S: 1,000 items, 10,000 lots, 100,000 movements.
Size size_s();
// L: 10,000 items, 100,000 lots, 1,000,000 movements, 300 suppliers, 60 categories, 10 stocktakes,
// and an audit trail of 1,000,000 entries.
Size size_l();
// XL: ten years of a laboratory's records: 20,000 items, 300,000 lots,
// 5,000,000 movements, 600 suppliers, 60 categories, 10 stocktakes and an audit
// trail of 1,000,000 entries.
Size size_xl();
// A few dozen items (and a short audit trail), for smoke tests.
Size size_tiny();
// "S", "L", "XL" or "tiny"; nullopt for anything else.
std::optional<Size> size_named(std::string_view name);

// The day the generated history ends on: the benchmarks' "today".
inline constexpr std::chrono::year_month_day kReferenceDay{std::chrono::year{2026}, std::chrono::month{6},
                                                           std::chrono::day{30}};

// The administrator account of a generated data folder.
inline constexpr const char* kAdminName = "مدير المختبر";
inline constexpr const char* kAdminPassword = "bench-1234";

// Shares of the generated data.
inline constexpr int kInactiveItemsPerMille = 20;     // 2 % of items are deactivated
inline constexpr int kNoExpiryPerMille = 50;          // 5 % of lots carry no expiry date
inline constexpr int kExhaustedPerMille = 333;        // a third of the lots are used up
inline constexpr int kExpiryDaysBefore = 365;         // expiries from a year ago...
inline constexpr int kExpiryDaysAfter = 3 * 365;      // ...to three years ahead

// Called now and then with the stage's name and how far it got.
using Progress = std::function<void(std::string_view stage, std::int64_t done, std::int64_t total)>;

// A progress line on standard error, rewritten in place.
Progress stderr_progress();

// Fills a database that has the schema and nothing else, in one transaction.
// The same size always gives the same rows (creation stamps aside).
void generate(Connection& db, const Size& size, const Progress& progress = {});

// Appends `size.audit_entries` rows to the audit trail in one statement: sign-ins
// (and failed ones), sign-outs, and edits of movements, lots and items with
// their before/after snapshots, by the administrator and four colleagues, spread
// evenly from 2020-01-01 to the reference day. Record ids point into the
// generated catalogue; the same size always gives the same rows.
void add_audit_trail(Connection& db, const Size& size, const Progress& progress = {});
// Spreads the issues over the shipped sections and the lowering corrections over the shipped reasons.
void add_destinations(Connection& db);

// Brings a folder written by an earlier generator up to date: the application
// migrates its schema on opening, and an audit trail shorter than the size
// asks for is filled in; the file is checkpointed so that it can be copied
// alone. Returns whether rows were added.
bool complete_data_folder(const std::filesystem::path& dir, const Size& size, const Progress& progress = {});

// Creates `dir` with a fresh "vorkel.db": the first administrator (kAdminName,
// kAdminPassword) registered through the command registry, then generate().
// The database is checkpointed so the folder holds the file alone.
void generate_data_folder(const std::filesystem::path& dir, const Size& size, const Progress& progress = {});

// Batches whose quantity differs by more than 0.0001 from the sum of their movements.
std::int64_t unexplained_batches(Connection& db);

}  // namespace qalvex::labgen
