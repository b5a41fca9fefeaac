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

// A lot's in-use expiry: its opening date plus its item's stability days; null
// while unopened or when the item has none. Kept on the lot by the schema's
// triggers, as is the effective expiry below. The pieces below are literals so the SQL stays compile-time text;
// they name the batch `b`.
#define QALVEX_IN_USE_EXPIRY "b.in_use_expiry"
// The date a lot is used up to: the earlier of its printed and in-use expiries,
// either one alone, or null; indexed for lots holding stock.
#define QALVEX_EFFECTIVE_EXPIRY "b.effective_expiry"

inline constexpr const char* kEffectiveExpiry = QALVEX_EFFECTIVE_EXPIRY;

// First-expiring-first by the effective expiry, as lots are issued: an opened
// lot whose in-use expiry comes first goes before an unopened one of the same
// printed date, and among lots of the same effective expiry an opened one goes
// first, so a second container is not started while one is open. For queries
// that name the batches `b`.
inline constexpr const char* kEffectiveFefoOrder =
    "(" QALVEX_EFFECTIVE_EXPIRY " IS NULL) ASC, " QALVEX_EFFECTIVE_EXPIRY
    " ASC, (b.opened_at IS NULL) ASC, b.received_date ASC, b.id ASC";

// The twelve stored batch columns and the supplier name, then the life cycle:
// status, opening, the in-use and effective expiries, and which expiry the
// effective one is ("in_use" only when the in-use one is earlier, or the only one).
// For SELECT lists over kBatchFrom (batches b with suppliers s).
#define QALVEX_EFFECTIVE_EXPIRY_SOURCE                                                                      \
  "CASE WHEN " QALVEX_IN_USE_EXPIRY " < b.expiry_date OR (b.expiry_date IS NULL AND " QALVEX_IN_USE_EXPIRY \
  " IS NOT NULL) THEN 'in_use' WHEN b.expiry_date IS NOT NULL THEN 'printed' END"
inline constexpr const char* kBatchColumns =
    "b.id, b.item_id, b.lot_number, b.expiry_date, b.quantity, b.initial_quantity, b.unit_cost, b.supplier_id, "
    "b.received_date, b.notes, b.created_by, b.created_at, s.name, "
    "b.status, b.opened_at, b.opened_by, " QALVEX_IN_USE_EXPIRY ", " QALVEX_EFFECTIVE_EXPIRY ", "
    QALVEX_EFFECTIVE_EXPIRY_SOURCE ", b.finished_at, b.finished_by, "
    "(SELECT MAX(la.decided_on) FROM lot_acceptances la WHERE la.batch_id = b.id AND la.decision = 'accepted' "
    "AND la.withdrawn_at IS NULL)";

// The in-use expiry alone, and which expiry the effective one is, for queries
// that name the batches `b`.
inline constexpr const char* kInUseExpiry = QALVEX_IN_USE_EXPIRY;
inline constexpr const char* kEffectiveExpirySource = QALVEX_EFFECTIVE_EXPIRY_SOURCE;

#undef QALVEX_EFFECTIVE_EXPIRY_SOURCE

#undef QALVEX_EFFECTIVE_EXPIRY
#undef QALVEX_IN_USE_EXPIRY

inline constexpr const char* kBatchFrom =
    "batches b LEFT JOIN suppliers s ON s.id = b.supplier_id";

inline constexpr int kBatchColumnCount = 22;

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
  std::string_view status;  // 'awaiting', 'released' or 'rejected'
  std::optional<std::string_view> opened_at;
  std::optional<std::string_view> opened_by;
  std::optional<std::string_view> in_use_expiry;
  std::optional<std::string_view> effective_expiry;
  std::optional<std::string_view> effective_expiry_source;  // "in_use" or "printed"
  std::optional<std::string_view> finished_at;  // the day the lot left service; null while in service
  std::optional<std::string_view> finished_by;
  std::optional<std::string_view> accepted_on;  // the standing acceptance's date; null: none
};

// The Batch columns of the lots that meet `condition` (over `b`, with its ORDER BY or LIMIT after it).
std::string batches_where_sql(const std::string& condition);
// The Batch columns of lot ?1.
const std::string& batch_by_id_sql();

// Reads the columns of kBatchColumns starting at column `first`.
BatchRow read_batch_row(const Statement& st, int first = 0);

// One Batch record, members in record order.
void write_batch(JsonWriter& w, const BatchRow& b);

// Batch `id` as the text of one Batch record; "Query returned no rows" when missing.
std::string read_batch(Connection& db, std::int64_t id);

// Every batch of the item, exhausted ones included, in the order they are
// issued (kEffectiveFefoOrder): the text of an array of Batch records.
std::string list_batches_of_item(Connection& db, std::int64_t item_id);

}  // namespace qalvex
