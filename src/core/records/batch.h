#pragma once
// The Batch record: one lot of an item, with its supplier's name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qalvex {

class Connection;
class JsonWriter;
class Statement;

// First-expiring-first: batches with an expiry date first, by expiry ascending,
// then by received date; the id only makes equal rows come out in a fixed order.
// For ORDER BY clauses of queries that name the batches table `b`.
inline constexpr const char* kFefoOrder =
    "(b.expiry_date IS NULL) ASC, b.expiry_date ASC, b.received_date ASC, b.id ASC";

// The twelve batch columns and the supplier name, for SELECT lists over
// kBatchFrom (batches b LEFT JOIN suppliers s).
inline constexpr const char* kBatchColumns =
    "b.id, b.item_id, b.lot_number, b.expiry_date, b.quantity, b.initial_quantity, b.unit_cost, b.supplier_id, "
    "b.received_date, b.notes, b.created_by, b.created_at, s.name";
inline constexpr const char* kBatchFrom = "batches b LEFT JOIN suppliers s ON s.id = b.supplier_id";

inline constexpr int kBatchColumnCount = 13;

// One batch as read from a statement; the texts are valid until its next step.
struct BatchRow {
  std::int64_t id = 0;
  std::int64_t item_id = 0;
  std::optional<std::string_view> lot_number;
  std::optional<std::string_view> expiry_date;
  double quantity = 0;
  double initial_quantity = 0;
  double unit_cost = 0;
  std::optional<std::int64_t> supplier_id;
  std::string_view received_date;
  std::optional<std::string_view> notes;
  std::optional<std::string_view> created_by;
  std::string_view created_at;
  std::optional<std::string_view> supplier_name;
};

// Reads the columns of kBatchColumns starting at column `first`.
BatchRow read_batch_row(const Statement& st, int first = 0);

// One Batch record, members in record order.
void write_batch(JsonWriter& w, const BatchRow& b);

// Batch `id` as the text of one Batch record; "Query returned no rows" when missing.
std::string read_batch(Connection& db, std::int64_t id);

// Every batch of the item, exhausted ones included, in first-expiring-first
// order: the text of an array of Batch records.
std::string list_batches_of_item(Connection& db, std::int64_t item_id);

}  // namespace qalvex
