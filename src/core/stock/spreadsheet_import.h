#pragma once
// The import of a laboratory's catalogue and opening stock from a spreadsheet
// the page has read into rows of cells. Every row is checked by the rules the
// item and receipt forms use; the report lists every problem by sheet, row and
// column; only a file without problems is written, all in the caller's one
// transaction. Items are keyed by code and lots by item and lot number, so a
// file imported again adds only what is missing.
#include <cstdint>
#include <optional>
#include <string>

#include "json.h"

namespace qalvex {

class Connection;

inline constexpr const char* kImportItemsSheet = "الأصناف";
inline constexpr const char* kImportStockSheet = "الأرصدة";

struct SpreadsheetImport {
  std::string file_name;
  // Rows of cells: {"row": N (the sheet's row number), "code": …, …}, or
  // arrays of the same in the columns' order (row, code, name, category, unit,
  // minimum, gtin, stability_days, requires_acceptance, notes; row, item_code,
  // lot, expiry, quantity, unit_cost, supplier, received_date, opened_date,
  // acceptance), which keep a large file within the arguments' key bounds. A
  // cell is text, a number (an Excel date serial in a date column), a boolean or null.
  Json items = Json::array();
  Json lots = Json::array();
  bool dry_run = true;
  std::string today;                      // a blank received date is today
  std::optional<std::string> actor_name;  // who imports: created_by and opened_by
  std::optional<std::string> staged_id;   // rows staged under this import id come before items and lots
};

// How many rows of each sheet the import read, blank ones included.
struct ImportCounts {
  std::int64_t item_rows = 0;
  std::int64_t lot_rows = 0;
};

// Checks the file and, when it has no problem and is not a dry run, writes it
// in a second pass. Rows are read one at a time (the staged ones from the
// database), so memory holds the keys a file may not repeat, not its rows.
// The answer: {"dryRun", "written", "problems": [{sheet, row, column, expected,
// found, message}], "items": {new, existing}, "lots": {new, existing},
// "categories": {new}, "suppliers": {new}, "blankRows", "problemCount"}: the
// first 1,000 problems are listed, problemCount counts them all.
Json run_spreadsheet_import(Connection& db, const SpreadsheetImport& file, ImportCounts* counts = nullptr);

// A cell's text with Arabic-Indic and Persian digits and separators made ASCII.
std::string ascii_digits(std::string_view text);
// A date cell as "YYYY-MM-DD": an Excel serial number, year-first or day-first
// text (-, / or .), or an ISO moment; nullopt for anything else.
std::optional<std::string> import_date(const Json& cell);

}  // namespace qalvex
