#pragma once
// The Movement record: one line of the stock log.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qalvex {

class Connection;
class JsonWriter;
class Statement;

// The eleven movement columns in record order, for SELECT lists over `movements m`.
inline constexpr const char* kMovementColumns =
    "m.id, m.item_id, m.batch_id, m.type, m.quantity, m.reason, m.reference, m.date, m.notes, m.created_by, "
    "m.created_at";
inline constexpr int kMovementColumnCount = 11;

// One movement as read from a statement; the texts are valid until its next step.
struct MovementRow {
  std::int64_t id = 0;
  std::int64_t item_id = 0;
  std::optional<std::int64_t> batch_id;
  std::string_view type;
  double quantity = 0;
  std::optional<std::string_view> reason;
  std::optional<std::string_view> reference;
  std::string_view date;
  std::optional<std::string_view> notes;
  std::optional<std::string_view> created_by;
  std::string_view created_at;
};

// Reads the columns of kMovementColumns starting at column `first`.
MovementRow read_movement_row(const Statement& st, int first = 0);

// The record's members in record order, inside an object the caller opened
// (a listing appends members of its own after them).
void write_movement_members(JsonWriter& w, const MovementRow& m);

// Movement `id` as the text of one Movement record; "Query returned no rows" when missing.
std::string read_movement(Connection& db, std::int64_t id);

}  // namespace qalvex
