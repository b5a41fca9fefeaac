#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json.h"
#include "json_writer.h"

namespace qalvex {

class Connection;

// Day-count window settings and the dates derived from them.
inline constexpr std::int64_t kDefaultWarningDays = 60;

// The expiry warning window W from the settings ("60" when missing or not a whole number).
std::int64_t warning_days(Connection& db);

// today + days as "%Y-%m-%d", by calendar arithmetic. Throws CommandError when
// the result falls outside the dates the year-month-day form can write (years 0000-9999).
std::string horizon_text(std::chrono::year_month_day today, std::int64_t days);

// A run of a list's rows: `limit` of them (-1: all that are left) after skipping `offset`.
struct RowSpan {
  std::int64_t offset = 0;
  std::int64_t limit = -1;
};

// The two expiry classes of a batch holding stock, by its effective expiry (the
// earlier of its printed date and its in-use date once opened).
enum class ExpiryClass {
  Near,     // today <= effective expiry <= horizon
  Expired,  // effective expiry < today
};

// Writes the batches of one expiry class with their item, by effective expiry,
// as an array of ExpiringBatch records (members in alphabetical order, then
// effective_expiry and effective_expiry_source); only those in `span`.
// `horizon` is read for Near only.
void write_expiring_batches(JsonWriter& w, Connection& db, ExpiryClass cls, const std::string& today,
                            const std::string& horizon, const RowSpan& span = {});

// Number of batches of one expiry class; always the length of write_expiring_batches()'s list.
std::int64_t count_expiring_batches(Connection& db, ExpiryClass cls, const std::string& today,
                                    const std::string& horizon);

// Lots holding stock that await their acceptance decision, oldest receipt
// first, as an array of AwaitingLot records; only those in `span`.
void write_awaiting_lots(JsonWriter& w, Connection& db, const RowSpan& span = {});
// Always the length of write_awaiting_lots()'s list.
std::int64_t count_awaiting_lots(Connection& db);

// Opened lots holding stock that have an in-use expiry, by that date, as an
// array of OpenedLot records; only those in `span`.
void write_opened_lots(JsonWriter& w, Connection& db, const RowSpan& span = {});
// Always the length of write_opened_lots()'s list.
std::int64_t count_opened_lots(Connection& db);

// One active item with its total: the sum of its batches' quantities, 0 without batches.
struct ItemTotal {
  std::int64_t id;
  std::string_view code;  // valid during the visit only
  std::string_view name;
  std::string_view unit;
  double min_stock;
  double total_qty;
  double expired_qty;  // part of total_qty in lots expired before today (effective expiry)
  double held_qty;     // part of total_qty not expired, in lots awaiting acceptance or rejected
  // What can still be used, which the item's stock status follows.
  double usable_qty() const { return total_qty - expired_qty - held_qty; }
};

// Visits every active item with its total, the part of it expired before
// `today` (YYYY-MM-DD) and the part held back from use, in name order, from one grouped statement.
void for_each_active_item_total(Connection& db, const std::string& today,
                                const std::function<void(const ItemTotal&)>& visit);

// Sum of quantity x unit cost over every batch; 0 without batches.
double total_stock_value(Connection& db);

// The part of that value held in lots expired before `today` (YYYY-MM-DD).
double expired_stock_value(Connection& db, const std::string& today);

}  // namespace qalvex
