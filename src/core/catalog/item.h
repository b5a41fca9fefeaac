#pragma once
// The ItemSummary record: an item as stored, with its category's name and the
// figures computed from its lots on every read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qalvex {

template <class Filter>
struct Listing;
struct WindowAsk;

class Connection;
class JsonWriter;
class Statement;

// "out" at or below 0.0001, "low" at or below the minimum, else "ok".
const char* stock_status(double total_qty, double min_stock);

// The nine item columns and the category name, for SELECT lists over
// kItemFrom (items i LEFT JOIN categories c).
inline constexpr const char* kItemColumns =
    "i.id, i.code, i.name, i.category_id, i.unit, i.min_stock, i.notes, i.is_active, i.created_at, c.name";
inline constexpr const char* kItemFrom = "items i LEFT JOIN categories c ON c.id = i.category_id";

// One item row as stored, with its category's name.
struct ItemRow {
  std::int64_t id = 0;
  std::string code;
  std::string name;
  std::optional<std::int64_t> category_id;
  std::string unit;
  double min_stock = 0;
  std::optional<std::string> notes;
  bool is_active = true;
  std::string created_at;
  std::optional<std::string> category_name;
};

// The figures computed from an item's batches on every read.
struct ItemFigures {
  double total_qty = 0;                       // sum of all batch quantities
  std::optional<std::string> nearest_expiry;  // earliest effective expiry of batches holding stock
  std::int64_t batch_count = 0;               // batches holding stock (quantity > 0)
  double expired_qty = 0;                     // part of total_qty in lots expired before today
  double held_qty = 0;  // part of total_qty not expired, in lots awaiting acceptance or rejected
};

// How the item's lots are handled: verified before use, and kept for a number
// of days once opened.
struct ItemLotRules {
  bool requires_acceptance = false;            // a new lot awaits a decision before it is issued
  std::optional<std::int64_t> stability_days;  // days an opened container stays usable; null: none
};

struct ItemSummary {
  ItemRow item;
  ItemFigures figures;
  const char* stock_status = "out";  // stock_status(total_qty - expired_qty - held_qty, min_stock)
  ItemLotRules lot_rules;
  std::optional<std::string> gtin;  // the 14-digit GTIN of its barcode; null: none
  // Where the item was last issued to: the issue form starts on them.
  std::optional<std::int64_t> default_section_id;
  std::optional<std::int64_t> default_analyser_id;
  std::optional<double> pack_size;  // what one order unit holds; null: ordered in single units
};

// Reads the ten columns of kItemColumns starting at column `first`.
ItemRow read_item_row(const Statement& st, int first = 0);

// Item `id` with its category name, figures and stock status on `today`
// (YYYY-MM-DD), from one statement; "Query returned no rows" when there is no such item.
ItemSummary read_item_summary(Connection& db, std::int64_t id, const std::string& today);

// Which items list_item_summaries returns.
struct ItemFilter {
  std::optional<std::string> search;         // LIKE '%search%' on name or code; wildcards kept
  std::optional<std::int64_t> category_id;   // only this category
  std::optional<bool> low_stock_only;        // only items whose status is not "ok" (applied after reading)
  std::optional<std::string> not_counted_since;  // only items not counted on or after this day (never counted included)
};

// The catalogue's declaration: terms search, categoryId, lowStockOnly and notCountedSince, by (name, id).
const Listing<ItemFilter>& item_listing();

// The item whose GTIN is `gtin` (14 digits), as read_item_summary; nullopt when none has it.
std::optional<ItemSummary> find_item_summary_by_gtin(Connection& db, const std::string& gtin, const std::string& today);

// Summaries of the matching items ordered by name, with the same values as
// read_item_summary, from one grouped statement for the whole list.
std::vector<ItemSummary> list_item_summaries(Connection& db, const ItemFilter& filter, const std::string& today);

// How many items match the filter (without the low-stock choice), by one count.
std::int64_t count_items(Connection& db, const ItemFilter& filter);

// The id and name of each item list_item_summaries returns for `filter`, in its
// order, as an array of {id, name}, read from the items alone.
void write_item_names(JsonWriter& w, Connection& db, const ItemFilter& filter);

// The answer of a window of the catalogue (lowStockOnly aside): the items
// picked by name from the items alone, then only their lots summed.
void write_items_window(JsonWriter& w, Connection& db, const ItemFilter& filter, const std::string& today,
                        const WindowAsk& ask);

// The ItemSummary record, fields in record order, written straight as JSON text.
void write_item_summary(JsonWriter& w, const ItemSummary& summary);
// The item a listed row names: "item_id", "item_code", "item_name" and
// "item_unit" from the four columns of `st` from `first` (id, code, name, unit).
void write_listed_item(JsonWriter& w, const Statement& st, int first);
std::string item_summary_text(const ItemSummary& summary);

}  // namespace qalvex
