#pragma once
// What each item is about to run out of: its daily use over a window, the
// days its usable stock covers, the date it runs out, the date an order must
// go out by to arrive in time, the lots that expire before they can be used,
// and the quantity to order. Computed from the log, the lots and the open
// orders on every read; nothing is ordered by itself.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qalvex {

class Connection;

// The settings the figures read (settings table, with these defaults).
struct ReorderSettings {
  std::int64_t window_days = 90;       // daily use is measured over the days before today
  std::int64_t safety_days = 7;        // an order goes out this many days before it must arrive
  std::int64_t default_lead_days = 14; // lead time when none is entered or learned
  std::int64_t target_days = 60;       // a suggested order brings cover up to this many days
};
ReorderSettings read_reorder_settings(Connection& db);

// One day's use as counted: only days the item had stock.
struct DailyUse {
  std::int64_t days_counted = 0;  // days of the window the item was in stock
  double total = 0;               // issued on those days (use only: waste and other outflows left out)
  double median = 0;
  double mean = 0;
  // The rate the dates follow: the median, robust to one busy day, unless the
  // item is used on fewer than half its days (then the median is 0 and the
  // mean is taken, or an item used every few days would never run out).
  double rate = 0;
  const char* basis = "none";  // "median", "mean" or "none" (no use)
};

// The days, in window order, from the net change and the use of each day;
// `opening` is the item's stock at the window's start.
struct DayFlow {
  double net = 0;
  double used = 0;
  bool received = false;  // some movement of the day added stock
};
DailyUse daily_use(double opening, const std::vector<DayFlow>& days);

struct LotAtRisk {
  std::int64_t batch_id = 0;
  std::optional<std::string> lot_number;
  std::string expiry;
  double quantity = 0;  // left when the lot expires, at the rate
  double value = 0;
};

struct UsableLot {
  std::int64_t batch_id = 0;
  std::optional<std::string> lot_number;
  std::optional<std::string> expiry;  // effective expiry; null: none
  double quantity = 0;
  double unit_cost = 0;
};

// Lots used first-expiring-first at `rate` a day from today: how many days
// they last (what expires unused does not count) and what is left on each
// lot's expiry. `days_to_expiry` gives a lot's days from today to its expiry.
struct Coverage {
  std::optional<double> days;  // null when there is no use to measure by
  std::vector<LotAtRisk> at_risk;
};
Coverage coverage(const std::vector<UsableLot>& lots, double rate, const std::string& today);

struct ItemPlan {
  std::int64_t item_id = 0;
  std::string code;
  std::string name;
  std::string unit;
  std::optional<std::int64_t> category_id;
  double min_stock = 0;
  std::optional<double> pack_size;
  DailyUse use;
  double usable = 0;  // released, unexpired stock
  std::optional<double> days_of_cover;
  std::optional<std::string> run_out;  // the first day without usable stock
  std::optional<std::int64_t> supplier_id;
  std::optional<std::string> supplier_name;
  std::int64_t lead_days = 0;
  const char* lead_source = "default";  // "learned", "entered" or "default"
  std::optional<std::int64_t> entered_lead_days;
  std::optional<double> learned_lead_days;
  std::optional<std::string> order_by;
  double at_risk_qty = 0;
  double at_risk_value = 0;
  std::vector<LotAtRisk> lots_at_risk;
  double on_order = 0;  // open on sent orders
  double in_draft = 0;  // on draft orders
  // (target + lead days) of use, or the minimum if more, less the stock that
  // will be used before it expires, on order and in drafts; whole packs.
  double suggested = 0;
  std::optional<double> last_unit_cost;  // of the lot received last: the price an order expects
  std::vector<std::int64_t> sections;  // the sections the item was issued to in the window
  // Where an entered lead time came from: "item" (this item from its
  // supplier) or "supplier" (the supplier's own, for items without one).
  const char* lead_entered_for = nullptr;
  std::optional<std::int64_t> supplier_lead_days;  // the supplier's entered lead time
  // What each section was issued in the window (issues that name one), by
  // section id; its daily use is that over the item's days in stock.
  std::vector<std::pair<std::int64_t, double>> section_use;
};

// The plans of the active items (or of `item_id` alone) on `today`.
std::vector<ItemPlan> compute_plans(Connection& db, const std::string& today, const ReorderSettings& s,
                                    std::optional<std::int64_t> item_id = std::nullopt);

// Every active item's plan on `today`, by item id; a reader keeps it until
// anything is committed to the file, so the list and the bell of many
// workstations read the log once per change.
std::shared_ptr<const std::vector<ItemPlan>> remembered_plans(Connection& db, const std::string& today);

// What sent (or partly received) orders still await, by item.
std::unordered_map<std::int64_t, double> open_order_quantities(Connection& db);

// Quantity needed rounded up to whole packs (none: as it is), 0 when nothing is needed.
double round_to_packs(double needed, std::optional<double> pack_size);

}  // namespace qalvex
