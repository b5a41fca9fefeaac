#pragma once
// Windows of long listings: a count of the matching rows and at most
// kMaxWindowRows of them from a position, each read by one indexed query.
#include <cstdint>
#include <optional>

namespace qalvex {

class JsonWriter;

inline constexpr std::int64_t kMaxWindowRows = 1000;

// `limit` rows from position `offset` (0: the first row of the listing).
struct WindowRange {
  std::int64_t offset = 0;
  std::int64_t limit = 0;
};

// The range asked for (an absent offset is 0); refuses a limit outside
// 1..kMaxWindowRows and a negative offset.
WindowRange checked_window(std::optional<std::int64_t> offset, std::int64_t limit);

// How to read a range of a listing of `total` rows: `take` rows after
// skipping `skip`, from the listing's end backwards when `reversed` (a window
// nearer the end skips fewer rows that way).
struct WindowRead {
  bool reversed = false;
  std::int64_t skip = 0;
  std::int64_t take = 0;
};
WindowRead plan_window(std::int64_t total, const WindowRange& range);

// Opens the answer {"total": …, "offset": … or null, "rows": [ — the caller
// writes the rows, then close_window_answer.
void open_window_answer(JsonWriter& w, std::int64_t total, std::optional<std::int64_t> offset);
void close_window_answer(JsonWriter& w);

}  // namespace qalvex
