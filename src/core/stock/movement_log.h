#pragma once
// The movement log as a whole: its listing statement under the interface's
// filters, and its CSV file written a piece at a time.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qalvex {

class Connection;
class Statement;
template <class Filter>
struct Listing;

// The listing's filters; an empty one is not applied.
struct MovementLogFilter {
  std::optional<std::int64_t> item_id;
  std::optional<std::string> date_from;  // inclusive, compared as text
  std::optional<std::string> date_to;    // inclusive
  std::optional<std::string> type;
  std::optional<std::int64_t> section_id;   // issues to this section
  std::optional<std::int64_t> analyser_id;  // issues to this analyser
  std::optional<std::int64_t> reason_id;    // stock taken out for this reason
};

// The log's declaration: its filter's terms (itemId, dateFrom, dateTo,
// movementType, sectionId, analyserId, reasonId), newest first by (date, id).
const Listing<MovementLogFilter>& movement_log_listing();

// After kMovementColumns in a listing's SELECT: the item's code, name and unit,
// the lot number, where the stock went (section, analyser) or why it left (the
// reason), each id with its name, and the joins over `movements m` that give them.
inline constexpr const char* kMovementLogJoined =
    ", i.code, i.name, i.unit, b.lot_number, m.section_id, s.name, m.analyser_id, a.name, m.out_reason_id, r.name "
    "FROM movements m JOIN items i ON i.id = m.item_id LEFT JOIN batches b ON b.id = m.batch_id "
    "LEFT JOIN sections s ON s.id = m.section_id LEFT JOIN analysers a ON a.id = m.analyser_id "
    "LEFT JOIN stock_out_reasons r ON r.id = m.out_reason_id";

// The listing statement, newest first (date DESC, id DESC): the Movement
// record's columns, then the item's code, name and unit and the lot number;
// the filters bound, the row limit (-1: all).
Statement prepare_movement_log(Connection& db, const MovementLogFilter& filter, std::int64_t limit);

// How many movements the filters keep, by one indexed count.
std::int64_t count_movement_log(Connection& db, const MovementLogFilter& filter);

// The file name the interface proposes for the log's export on `today` (YYYY-MM-DD).
std::string movements_csv_file_name(const std::string& today);

// A number as JavaScript's String(number) writes it: the shortest digits that
// read back as the same double, in plain notation from 1e-7 up to below 1e21.
std::string js_number_text(double value);

// Appends one CSV cell as the interface's export writes it: in quotes, its
// quotes doubled, when it holds a comma, a quote or a line feed; a text a
// spreadsheet would take for a formula is prefixed with an apostrophe.
void append_csv_cell(std::string& out, std::string_view text);

// Receives each piece of the file and the rows written so far; false stops the export.
using CsvSink = std::function<bool(std::string_view piece, std::int64_t rows)>;

// Writes the filtered log as the interface's CSV export does: byte-order mark,
// header line, one line per movement (date, item, code, type in Arabic,
// quantity signed for adjustments only, unit, lot, reference or reason,
// recorded by), CR LF between lines and none after the last; a cell holding a
// comma, a quote or a line feed goes in quotes with its quotes doubled. Hands
// `sink` pieces of about `piece_bytes`. Returns the rows written, or nullopt
// when `sink` stopped it.
std::optional<std::int64_t> write_movements_csv(Connection& db, const MovementLogFilter& filter, const CsvSink& sink,
                                                std::size_t piece_bytes = 64 * 1024);

}  // namespace qalvex
