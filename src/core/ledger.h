#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json.h"

namespace qalvex {

class Connection;

// Appends JSON text straight into a buffer, written exactly as the JSON
// documents of other answers are (same escaping, same number form).
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}
  void key(std::string_view name);  // "name": after a comma when needed
  void string(std::string_view text);
  void integer(std::int64_t value);
  void number(double value);
  void null() { out_.append("null"); }
  void boolean(bool value) { out_.append(value ? "true" : "false"); }
  void begin_object() { out_.push_back('{'); first_ = true; }
  void end_object() { out_.push_back('}'); first_ = false; }
  void begin_array() { out_.push_back('['); first_ = true; }
  void end_array() { out_.push_back(']'); first_ = false; }
  // A member: its key, then its value; an absent optional is written as null.
  void text_field(std::string_view name, std::string_view value) { key(name); string(value); }
  void integer_field(std::string_view name, std::int64_t value) { key(name); integer(value); }
  void number_field(std::string_view name, double value) { key(name); number(value); }
  void boolean_field(std::string_view name, bool value) { key(name); boolean(value); }
  void opt_text_field(std::string_view name, const std::optional<std::string>& value) {
    key(name);
    value ? string(*value) : null();
  }
  void opt_integer_field(std::string_view name, const std::optional<std::int64_t>& value) {
    key(name);
    value ? integer(*value) : null();
  }
  // Separates array elements.
  void element() {
    if (!first_) out_.push_back(',');
    first_ = false;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// Day-count window settings and the dates derived from them.
inline constexpr std::int64_t kDefaultWarningDays = 60;

// The expiry warning window W from the settings ("60" when missing or not a whole number).
std::int64_t warning_days(Connection& db);

// today + days as "%Y-%m-%d", by calendar arithmetic. Throws CommandError when
// the result falls outside the dates the year-month-day form can write (years 0000-9999).
std::string horizon_text(std::chrono::year_month_day today, std::int64_t days);

// The two expiry classes of a batch holding stock.
enum class ExpiryClass {
  Near,     // today <= expiry_date <= horizon
  Expired,  // expiry_date < today
};

// Writes the batches of one expiry class with their item, by expiry date, as an
// array of ExpiringBatch records (members in alphabetical order). `horizon` is
// read for Near only.
void write_expiring_batches(JsonWriter& w, Connection& db, ExpiryClass cls, const std::string& today,
                            const std::string& horizon);

// Number of batches of one expiry class; always the length of write_expiring_batches()'s list.
std::int64_t count_expiring_batches(Connection& db, ExpiryClass cls, const std::string& today,
                                    const std::string& horizon);

// One active item with its total: the sum of its batches' quantities, 0 without batches.
struct ItemTotal {
  std::int64_t id;
  std::string_view code;  // valid during the visit only
  std::string_view name;
  std::string_view unit;
  double min_stock;
  double total_qty;
  double expired_qty;  // part of total_qty in lots expired before today
  // What can still be used, which the item's stock status follows.
  double usable_qty() const { return total_qty - expired_qty; }
};

// Visits every active item with its total and the part of it expired before
// `today` (YYYY-MM-DD), in name order, from one grouped statement.
void for_each_active_item_total(Connection& db, const std::string& today,
                                const std::function<void(const ItemTotal&)>& visit);

// Sum of quantity x unit cost over every batch; 0 without batches.
double total_stock_value(Connection& db);

// The part of that value held in lots expired before `today` (YYYY-MM-DD).
double expired_stock_value(Connection& db, const std::string& today);

}  // namespace qalvex
