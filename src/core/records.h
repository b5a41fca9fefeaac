#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "json.h"

namespace qalvex {

class Statement;
class Connection;

// Quantities within this distance count as equal.
inline constexpr double kEpsilon = 0.0001;

// "out" at or below 0.0001, "low" at or below the minimum, else "ok".
const char* stock_status(double total_qty, double min_stock);

// The columns of a Movement, in record order, for SELECT lists.
inline constexpr const char* kMovementColumns =
    "id, item_id, batch_id, type, quantity, reason, reference, date, notes, created_by, created_at";

// A Movement record from the eleven columns above, starting at column `first`.
Json movement_json(const Statement& st, int first = 0);

// Reads one movement by id; "Query returned no rows" when missing.
Json read_movement(Connection& db, std::int64_t id);

// Optional values as JSON null.
template <typename T>
Json nullable(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace qalvex
