#pragma once
// What applying a stocktake booked: one row per correction movement, with the
// amount it carried. The rows follow their movement through every command that
// edits or removes it, so the ledger check can tell a correction changed by a
// command from one changed outside the application.
#include <cstdint>

namespace qalvex {

class Connection;

// Notes that applying stocktake `stocktake_id` booked `quantity` of item
// `item_id` as movement `movement_id`.
void record_correction(Connection& db, std::int64_t stocktake_id, std::int64_t item_id, std::int64_t movement_id,
                       double quantity);

// The movement now carries `quantity` (no row changes when it is no correction).
void follow_correction(Connection& db, std::int64_t movement_id, double quantity);

// The movement is being deleted.
void forget_correction(Connection& db, std::int64_t movement_id);

// Every movement of the batch is being deleted with it.
void forget_batch_corrections(Connection& db, std::int64_t batch_id);

}  // namespace qalvex
