/*
 * Turns the rows of a catalogue sheet and an opening-stock sheet into stored items and lots, or
 * into a report of the cells that prevent it. A Checker reads the items before the lots and
 * remembers codes, GTINs and lots by first row, so repeats can be named. One Checker only reads;
 * if it counts no problem and a real import was asked for, a fresh one repeats the reading and
 * writes. Rows may come in batches through a staging table, and they are read ahead of rows sent
 * with the call itself. The export produces rows under the same keys the import reads.
 */
#include "stock/spreadsheet_import.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "catalog/item_rules.h"
#include "clock.h"
#include "db/connection.h"
#include "db/statement.h"
#include "error.h"
#include "stock/ledger.h"
#include "stock/receipt_rules.h"
#include "text.h"
#include "app_state.h"
#include "bridge/registry.h"
#include "commands.h"
#include "people/audit.h"

namespace qalvex {

namespace {

// The columns' headings as the report names them.
constexpr const char* kColCode = "كود الصنف";
constexpr const char* kColName = "اسم الصنف";
constexpr const char* kColMinimum = "الحد الأدنى";
constexpr const char* kColGtin = "GTIN";
constexpr const char* kColStability = "مدة الصلاحية بعد الفتح (أيام)";
constexpr const char* kColAcceptance = "يتطلب قبول التشغيلة";
constexpr const char* kColLot = "رقم التشغيلة";
constexpr const char* kColExpiry = "تاريخ الانتهاء";
constexpr const char* kColQuantity = "الكمية";
constexpr const char* kColUnitCost = "تكلفة الوحدة";
constexpr const char* kColReceived = "تاريخ الاستلام";
constexpr const char* kColOpened = "تاريخ الفتح";
constexpr const char* kColState = "حالة القبول";
constexpr const char* kColCategory = "الفئة";
constexpr const char* kColUnit = "الوحدة";
constexpr const char* kColNotes = "ملاحظات";
constexpr const char* kColSupplier = "المورد";

// Each sheet's keys in the columns' order, with the heading the report names.
using SheetColumns = std::vector<std::pair<const char*, const char*>>;
// screen_row visits only the keys listed here. A key that check_item reads but this table lacks
// would go unscreened, and a cell described as an object would then be taken for its JSON text.
const SheetColumns kItemColumns = {{"code", kColCode},         {"name", kColName},
                                   {"category", kColCategory}, {"unit", kColUnit},
                                   {"minimum", kColMinimum},   {"gtin", kColGtin},
                                   {"stability_days", kColStability}, {"requires_acceptance", kColAcceptance},
                                   {"notes", kColNotes}};
// Shares the code heading with the items sheet, which is why the screened cells are remembered by
// sheet as well as by row and heading.
const SheetColumns kLotColumns = {{"item_code", kColCode},     {"lot", kColLot},
                                  {"expiry", kColExpiry},      {"quantity", kColQuantity},
                                  {"unit_cost", kColUnitCost}, {"supplier", kColSupplier},
                                  {"received_date", kColReceived}, {"opened_date", kColOpened},
                                  {"acceptance", kColState}};

// The problems a report lists; the rest are counted.
constexpr std::size_t kMaxListedProblems = 1000;

// The last row a workbook sheet holds: a sheet that reaches it was most likely cut there.
constexpr std::int64_t kSheetLastRow = 1048576;

constexpr const char* kExpectNumber = "رقم";
constexpr const char* kExpectDate = "تاريخ مثل 2027-01-31 أو 31/01/2027";
constexpr const char* kExpectYesNo = "نعم أو لا";
constexpr const char* kExpectWholeDays = "عدد أيام صحيح (1 أو أكثر) أو خانة فارغة";
constexpr const char* kExpectState = "مقبولة أو بانتظار القبول أو خانة فارغة";
constexpr const char* kFoundBlank = "خانة فارغة";

constexpr const char* kMsgBadFile = "صيغة الملف غير صحيحة";
constexpr const char* kMsgNotNumber = "القيمة ليست رقمًا";
constexpr const char* kMsgNotDate = "التاريخ غير مفهوم";
constexpr const char* kMsgNotYesNo = "القيمة ليست نعم أو لا";
constexpr const char* kMsgNotWholeDays = "مدة الصلاحية بعد الفتح يجب أن تكون عددًا صحيحًا من الأيام";
constexpr const char* kMsgNotState = "حالة القبول غير معروفة";
constexpr const char* kMsgDuplicateCode = "كود الصنف مكرر في الملف";
constexpr const char* kMsgDuplicateGtin = "رقم GTIN مكرر في الملف";
constexpr const char* kMsgDuplicateLot = "التشغيلة مكررة في الملف لنفس الصنف";
constexpr const char* kMsgUnknownItem = "لا يوجد صنف بهذا الكود في الملف أو في قاعدة البيانات";
constexpr const char* kMsgLotRequired = "رقم التشغيلة مطلوب للرصيد الافتتاحي";
constexpr const char* kMsgItemCodeRequired = "كود الصنف مطلوب";
constexpr const char* kMsgOpenedBeforeReceived = "تاريخ الفتح قبل تاريخ الاستلام";
constexpr const char* kMsgMerged = "الخلية جزء من خلايا مدمجة فلا قيمة لها في هذا الصف";
constexpr const char* kMsgFormulaError = "الصيغة في الخلية نتيجتها خطأ";
constexpr const char* kMsgFormulaNoValue = "الصيغة في الخلية محفوظة دون نتيجتها";
constexpr const char* kMsgLostLetters = "في النص حروف ضاعت عند حفظ الملف بترميز لا يحملها";
constexpr const char* kMsgSheetFull = "الورقة تبلغ آخر صف يتسع له ملف XLSX فربما قُطعت صفوف بعده";
constexpr const char* kExpectUnmerged = "قيمة في خلية غير مدمجة";
constexpr const char* kExpectValue = "قيمة أو صيغة نتيجتها قيمة";
constexpr const char* kExpectSavedValue = "صيغة حُسبت نتيجتها قبل الحفظ، أو قيمة";
constexpr const char* kExpectUtf8 = "نص محفوظ بترميز UTF-8 (ملف XLSX أو CSV UTF-8)";
// The number in the text is one less than kSheetLastRow, since screen_row names a row from 1048576
// on. It is written out by hand, so the two change together.
constexpr const char* kExpectFewerRows = "ورقة من 1048575 صفًا أو أقل";

constexpr const char* kSelectItemByCode = "SELECT id, name FROM items WHERE code = ?1";
constexpr const char* kSelectLot = "SELECT 1 FROM batches WHERE item_id = ?1 AND lot_number = ?2";
constexpr const char* kSelectCategory = "SELECT id FROM categories WHERE name = ?1";
constexpr const char* kInsertCategory = "INSERT INTO categories (name) VALUES (?1)";
// Should several suppliers share the name, the lowest id is taken, so the choice does not depend
// on the order SQLite finds them in.
constexpr const char* kSelectSupplier = "SELECT id FROM suppliers WHERE name = ?1 ORDER BY id LIMIT 1";
constexpr const char* kInsertSupplier = "INSERT INTO suppliers (name) VALUES (?1)";

// A cell as text: trimmed, a whole number without a fraction, blank for null.
std::string cell_text(const Json& cell) {
  if (cell.is_null()) return {};
  if (cell.is_string()) return trim(cell.get<std::string>());
  if (cell.is_boolean()) return cell.get<bool>() ? "true" : "false";
  if (cell.is_number_integer()) return std::to_string(cell.get<std::int64_t>());
  if (cell.is_number()) {
    const double v = cell.get<double>();
    // A code stored by the workbook as 1200.0 must read "1200" to match the same code typed as
    // text. Below 1e15 a double holds whole numbers exactly and the cast cannot overflow.
    if (std::floor(v) == v && std::fabs(v) < 1e15) return std::to_string(static_cast<std::int64_t>(v));
    char buf[64];
    // Fifteen significant digits drop the noise of binary fractions: 0.1 + 0.2 comes out as 0.3,
    // not 0.30000000000000004.
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
  }
  return cell.dump();
}

// Gives nothing both for a blank cell and for one that is not a number. Callers that must tell the
// two apart also look at the cell's text, as check_item and check_lot do.
std::optional<double> cell_number(const Json& cell) {
  if (cell.is_number()) return cell.get<double>();
  std::string t = ascii_digits(cell_text(cell));
  std::string s;
  for (char c : t) {
    if (c != ' ') s += c;
  }
  const auto comma = s.find(',');
  if (comma != std::string::npos) {
    // A thousands separator before a decimal point, or the decimal comma of a
    // semicolon-separated file.
    if (s.find('.') != std::string::npos || s.find(',', comma + 1) != std::string::npos) {
      // With a point or a second comma present, commas can only group digits: "1,250.5" becomes
      // 1250.5 and "1,250,000" becomes 1250000.
      std::erase(s, ',');
    } else {
      // A lone comma without a point is the decimal mark, so "12,5" becomes 12.5.
      s[comma] = '.';
    }
  }
  if (s.empty()) return std::nullopt;
  std::size_t used = 0;
  try {
    const double v = std::stod(s, &used);
    // stod stops at the first character it cannot use, so "12kg" would pass as 12 without the
    // length test. It also accepts "inf" and "nan", which the finite test refuses.
    if (used != s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
  } catch (const std::exception&) {
    // stod throws when no number starts the text or when it is out of a double's range; both mean
    // "not a number" here.
    return std::nullopt;
  }
}

// Words match exactly as listed, after Arabic digits become ASCII ones, so "١" counts like "1". A
// word in neither list gives no value, and check_item reports it instead of choosing a side.
std::optional<bool> cell_yes_no(const Json& cell) {
  if (cell.is_boolean()) return cell.get<bool>();
  const std::string t = ascii_digits(cell_text(cell));
  static const std::set<std::string> yes{"نعم", "yes", "Yes", "YES", "true", "TRUE", "True", "1", "✓", "y", "Y"};
  static const std::set<std::string> no{"لا", "no", "No", "NO", "false", "FALSE", "False", "0", "", "n", "N"};
  if (yes.count(t)) return true;
  if (no.count(t)) return false;
  return std::nullopt;
}

bool real_day(int y, int m, int d) {
  using namespace std::chrono;
  // The year bounds keep ymd_text at four year digits, so dates sort correctly as text. ok() knows
  // month lengths and leap years: 2024-02-29 passes, 2023-02-29 does not.
  return y >= 1900 && y <= 9999 && year_month_day{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}}.ok();
}

std::string ymd_text(int y, int m, int d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

// Excel's 1900 date system: serial 1 is 1900-01-01 and serial 60 the 29th of
// February 1900 that never was, so serials from 61 count from 1899-12-30.
std::optional<std::string> excel_serial_date(double serial) {
  // Serial 61 is 1900-03-01 and 2958465 is 9999-12-31, the last day allowed. The condition is
  // written as a negation so that NaN, which fails every comparison, is refused too.
  if (!(serial >= 61 && serial < 2958466)) return std::nullopt;
  using namespace std::chrono;
  // The fraction of a serial is the time of day and is dropped: 46418.75 is the evening of 31
  // January 2027 and gives that day.
  const sys_days day = sys_days{year{1899} / December / 30} + days{static_cast<long>(std::floor(serial))};
  return format_date(year_month_day{day});
}

bool all_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A view over one keyed row. It holds a reference, so the Json must outlive it; check_item and
// check_lot each build one over their own argument.
struct Row {
  const Json& cells;
  std::int64_t number;
  const Json& at(const char* key) const {
    // Static, so the reference handed out for a missing key stays valid after the call. A missing
    // key thus reads the same as an empty cell.
    static const Json kNull;
    const auto it = cells.find(key);
    return it == cells.end() ? kNull : *it;
  }
  bool blank() const {
    for (const auto& [key, cell] : cells.items()) {
      // The row number is skipped because it would make an otherwise empty row look filled.
      // Screening has already nulled the cells it could not use, so a row holding nothing else
      // counts as blank, though its problems still stop the import.
      if (key != "row" && !cell_text(cell).empty()) return false;
    }
    return true;
  }
};

// The sheet's row number the page gave a row.
std::int64_t row_number(const Json& cells) {
  // A row that is neither an array nor an object ends the whole run, since no cell could be named
  // for it. An object without a whole row number goes on as row 0.
  if (!cells.is_object()) throw CommandError(kMsgBadFile);
  const auto it = cells.find("row");
  return it != cells.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// Without the ordering SQLite promises none, and which of two repeated codes is called the first
// would be left to chance.
constexpr const char* kSelectStaged = "SELECT cells FROM import_staging WHERE import_id = ?1 AND sheet = ?2 ORDER BY id";

// The keys of a row sent as an array, in the columns' order.
const std::vector<const char*> kItemKeys = {"row", "code", "name", "category", "unit", "minimum", "gtin",
                                            "stability_days", "requires_acceptance", "notes"};
// The position is the agreement with the sender: a key put in the middle would shift every later
// cell of a row sent as an array to the wrong column.
const std::vector<const char*> kLotKeys = {"row", "item_code", "lot", "expiry", "quantity", "unit_cost", "supplier",
                                           "received_date", "opened_date", "acceptance"};

// A row sent as an array made an object of `keys`; an object as it is.
Json keyed_row(const Json& r, const std::vector<const char*>& keys) {
  if (!r.is_array()) return r;
  Json o = Json::object();
  // [5, "A1", "Gauze"] on the items sheet becomes row 5, code A1, name Gauze. Cells beyond the
  // keys are dropped, and keys beyond the cells stay absent, which Row::at reads as null.
  for (std::size_t i = 0; i < r.size() && i < keys.size(); ++i) o[keys[i]] = r[i];
  return o;
}

// A text member of a cell the page described as an object; blank when absent or not text.
std::string member_text(const Json& cell, const char* key) {
  const auto it = cell.find(key);
  return it != cell.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Reads the file's rows one at a time, those staged first, each made a keyed
// object, so that memory holds the keys a file may not repeat, never the file.
// With `write`, each row without a problem is written as soon as it is checked:
// the second pass over a file the first found clean.
class Checker {
 public:
  // Keeps references to the connection and the file, so both must outlive it. It serves one run
  // only: the counters and first-row maps are never reset, and a second run would report each code
  // as repeated.
  Checker(Connection& db, const SpreadsheetImport& file, bool write) : db_(db), file_(file), write_(write) {}

  Json run() {
    each_row("items", file_.items, kItemKeys, [this](Json& cells) {
      ++item_rows_;
      // screen_row nulls unusable cells in place and check_item takes the same object by
      // reference, so it sees the result whichever argument is evaluated first.
      check_item(cells, screen_row(cells, kImportItemsSheet, kItemColumns));
    });
    // Must follow the items: check_lot asks file_codes_ and valid_codes_, which check_item fills,
    // and in the writing pass it needs the ids of items just inserted.
    each_row("lots", file_.lots, kLotKeys, [this](Json& cells) {
      ++lot_rows_;
      check_lot(cells, screen_row(cells, kImportStockSheet, kLotColumns));
    });
    Json out;
    out["dryRun"] = file_.dry_run;
    // Stays false even in the writing pass; run_spreadsheet_import sets it once that pass has
    // ended without a problem.
    out["written"] = false;
    out["problems"] = problems_;
    out["items"] = {{"new", new_items_}, {"existing", existing_items_}};
    out["lots"] = {{"new", new_lots_}, {"existing", existing_lots_}};
    out["categories"] = {{"new", new_categories_.size()}};
    out["suppliers"] = {{"new", new_suppliers_.size()}};
    out["blankRows"] = blank_rows_;
    // Can exceed the length of the problem list, which stops at kMaxListedProblems. Whether a file
    // may be written is decided by this count.
    out["problemCount"] = problem_count_;
    return out;
  }

  ImportCounts counts() const { return {item_rows_, lot_rows_}; }

 private:
  // One lot row as it is being read. item_id stays empty while its item exists only in the file,
  // as in the checking pass for a new item.
  struct PendingLot {
    std::string item_code;
    std::optional<std::int64_t> item_id;  // for an item already stored
    Receipt receipt;
    std::string supplier;
  };

  // What the workbook itself says about a cell before its value is read: a
  // cell covered by a merged range, a formula without a usable result, text
  // whose letters the file's code page lost, a row at the sheet's very end.
  // Such a cell is named once, then read as blank. Returns how many it named.
  std::size_t screen_row(Json& cells, const char* sheet, const SheetColumns& columns) {
    // problem_count_ keeps rising after the list is full, so the difference returned at the end
    // stays right for a very long list.
    const std::size_t before = problem_count_;
    screening_ = true;
    {
      const std::int64_t number = row_number(cells);
      // Every filled cell of the last row would raise the same complaint, so only the first one
      // does.
      bool full_reported = false;
      for (const auto& [key, column] : columns) {
        const auto it = cells.find(key);
        if (it == cells.end()) continue;
        Json& cell = *it;
        if (cell.is_object()) {
          const std::string merged = member_text(cell, "merged");
          const std::string error = member_text(cell, "error");
          // A cell may carry several marks, and the first that applies is reported: merged, then
          // error, and otherwise a formula saved without its result.
          if (!merged.empty()) {
            problem(sheet, number, column, kExpectUnmerged, merged, kMsgMerged);
          } else if (!error.empty()) {
            problem(sheet, number, column, kExpectValue, error, kMsgFormulaError);
          } else {
            problem(sheet, number, column, kExpectSavedValue, "=" + member_text(cell, "formula"), kMsgFormulaNoValue);
          }
          // Left as an object, the cell would be read by cell_text as its JSON dump and fail again
          // with a meaningless value.
          cell = nullptr;
          continue;
        }
        const std::string text = cell_text(cell);
        if (text.empty()) continue;
        if (number >= kSheetLastRow && !full_reported) {
          problem(sheet, number, column, kExpectFewerRows, text, kMsgSheetFull);
          // The three bytes are U+FFFD in UTF-8, the mark decoders put for what they cannot read;
          // a run of question marks is what remains when a code page lacks the letters. A single
          // question mark is let through, as ordinary text may hold one. The text itself is kept,
          // but the row is not written.
          full_reported = true;
        } else if (text.find("\xEF\xBF\xBD") != std::string::npos || text.find("??") != std::string::npos) {
          problem(sheet, number, column, kExpectUtf8, text, kMsgLostLetters);
        }
      }
    }
    // Has to be cleared before the row's own checks: problem() records cells while it is set and
    // silences repeats on those cells once it is not.
    screening_ = false;
    return problem_count_ - before;
  }

  void problem(const char* sheet, std::int64_t row, const char* column, const std::string& expected,
               const std::string& found, const std::string& message) {
    // A cell the screening named is not named again for the blank it became.
    if (screening_) {
      screened_.insert({sheet, row, column});
    } else if (screened_.count({sheet, row, column})) {
      // Returns without counting, so the checks that follow cannot learn from the count alone that
      // this cell was bad. That is why the number of screened problems is handed to them
      // separately.
      return;
    }
    const std::string shown = found.empty() ? kFoundBlank : "«" + found + "»";
    // A file wrong throughout (a column mapped amiss) lists its first problems, and counts them all.
    if (++problem_count_ > kMaxListedProblems) return;
    problems_.push_back({{"sheet", sheet},
                         {"row", row},
                         {"column", column},
                         {"expected", expected},
                         {"found", found},
                         {"message", "الصف " + std::to_string(row) + "، العمود «" + column + "»: " + message +
                                         " (المتوقع: " + expected + "، الموجود: " + shown + ")"}});
  }

  // Fills `name` only when the code is found. In the writing pass it also finds items inserted
  // earlier by that pass, since they were written on the same connection.
  std::optional<std::int64_t> stored_item(const std::string& code, std::string* name = nullptr) {
    auto st = db_.prepare(kSelectItemByCode);
    st.bind(1, code);
    if (!st.step()) return std::nullopt;
    if (name) *name = st.get_text(1);
    return st.get_int(0);
  }

  // `screened`: the problems the screening named in this row, which keep it from being written.
  void check_item(const Json& cells, std::size_t screened) {
    {
      const Row row{cells, row_number(cells)};
      if (row.blank()) {
        ++blank_rows_;
        return;
      }
      const char* S = kImportItemsSheet;
      // Winds the count back to where it stood before screening. With 4 problems so far and 1 from
      // screening the count is 5 and this is 4, so the comparison further down holds the row back
      // even if nothing else is wrong.
      const std::size_t before = problem_count_ - screened;
      NewItem item;
      item.code = cell_text(row.at("code"));
      item.name = cell_text(row.at("name"));
      item.unit = cell_text(row.at("unit"));
      const std::string notes = cell_text(row.at("notes"));
      if (!notes.empty()) item.notes = notes;
      const std::string min_text = cell_text(row.at("minimum"));
      if (!min_text.empty()) {
        if (auto v = cell_number(row.at("minimum"))) {
          item.min_stock = *v;
        } else {
          problem(S, row.number, kColMinimum, kExpectNumber, min_text, kMsgNotNumber);
        }
      }
      const std::string days_text = cell_text(row.at("stability_days"));
      if (!days_text.empty()) {
        const auto v = cell_number(row.at("stability_days"));
        // 30 and 30.0 pass, 30.5 does not. The size limit keeps the cast to an integer defined;
        // whether the number of days is acceptable is left to item_faults.
        if (v && std::floor(*v) == *v && std::fabs(*v) < 1e9) {
          item.stability_days = static_cast<std::int64_t>(*v);
        } else {
          problem(S, row.number, kColStability, kExpectWholeDays, days_text, kMsgNotWholeDays);
        }
      }
      if (auto yes = cell_yes_no(row.at("requires_acceptance"))) {
        item.requires_acceptance = *yes;
      } else {
        problem(S, row.number, kColAcceptance, kExpectYesNo, cell_text(row.at("requires_acceptance")), kMsgNotYesNo);
      }
      // A GTIN kept as a number arrives from cell_text as plain digits, not in exponent form. It
      // is compared in ASCII digits, so the same GTIN typed in Arabic digits is still seen as a
      // repeat.
      const std::string gtin_text = ascii_digits(cell_text(row.at("gtin")));
      if (!gtin_text.empty()) item.gtin = gtin_text;
      // The catalogue's own item rules judge the values; this loop only ties each fault to a
      // column of the sheet and the text found there.
      for (const ItemFault& f : item_faults(item)) {
        switch (f.field) {
          case ItemField::Code: problem(S, row.number, kColCode, "كود الصنف", "", f.message); break;
          case ItemField::Name: problem(S, row.number, kColName, "اسم الصنف", "", f.message); break;
          case ItemField::Minimum: problem(S, row.number, kColMinimum, "صفر أو أكثر", min_text, f.message); break;
          case ItemField::StabilityDays: problem(S, row.number, kColStability, kExpectWholeDays, days_text, f.message); break;
          case ItemField::Gtin: problem(S, row.number, kColGtin, "رقم GTIN من 8 أو 12 أو 13 أو 14 رقمًا", gtin_text, f.message); break;
          case ItemField::PackSize: break;  // the catalogue sheet carries no pack size
        }
      }
      if (!item.code.empty()) {
        if (auto first = file_codes_.find(item.code); first != file_codes_.end()) {
          problem(S, row.number, kColCode, "كود لم يرد في صف سابق", item.code,
                  std::string(kMsgDuplicateCode) + " (الصف " + std::to_string(first->second) + ")");
          // A repeat ends here, so file_codes_ goes on pointing at the first row and the code is
          // not counted twice.
          return;
        }
        // Noted even when the row has problems, so that check_lot can tell a code that is listed
        // but faulty from one that is unknown.
        file_codes_[item.code] = row.number;
        std::string stored_name;
        if (stored_item(item.code, &stored_name)) {
          // The same code under another name most likely means another item, so it is a problem
          // and not a match. A blank name is not treated as a difference.
          if (!item.name.empty() && stored_name != item.name) {
            problem(S, row.number, kColCode, "كود جديد أو الاسم المسجّل «" + stored_name + "»", item.code,
                    kMsgCodeTaken);
          } else {
            ++existing_items_;
          }
          // Done even on a name clash: the item exists, so its lots are checked on their own
          // merits, and the clash by itself already stops the writing.
          valid_codes_.insert(item.code);
          return;  // an item already stored is kept as it is
        }
      }
      // Only new items get this far. A stored item's own GTIN would otherwise be found taken, and
      // a workbook exported from here could not be read back.
      if (item.gtin) {
        if (auto first = gtin_rows_.find(*item.gtin); first != gtin_rows_.end()) {
          problem(S, row.number, kColGtin, "رقم لم يرد في صف سابق", gtin_text,
                  std::string(kMsgDuplicateGtin) + " (الصف " + std::to_string(first->second) + ")");
        } else {
          gtin_rows_[*item.gtin] = row.number;
          if (auto taken = gtin_taken_message(db_, item.gtin, 0)) {
            problem(S, row.number, kColGtin, "رقم GTIN غير مسجّل لصنف آخر", gtin_text, *taken);
          }
        }
      }
      // Names are noted only after this point, so a category mentioned solely by faulty rows is
      // not counted as new.
      if (problem_count_ != before) return;
      valid_codes_.insert(item.code);
      ++new_items_;
      const std::string category = clean_name(cell_text(row.at("category")));
      if (!category.empty()) {
        // note_name has to come before id_of, which relies on the name being filed already as
        // known or new.
        note_name(kSelectCategory, category, new_categories_);
        if (write_) item.category_id = id_of(kSelectCategory, kInsertCategory, category, new_categories_);
      }
      if (write_) insert_item(db_, item);
    }
  }

  // Gives nothing for a blank cell and for an unreadable one, but sets `bad` only for the latter.
  // It never clears `bad`, so a caller can pass the same flag through several cells.
  std::optional<std::string> date_cell(const Row& row, const char* key, const char* column, bool& bad) {
    const Json& cell = row.at(key);
    const std::string text = cell_text(cell);
    if (text.empty()) return std::nullopt;
    auto d = import_date(cell);
    if (!d) {
      problem(kImportStockSheet, row.number, column, kExpectDate, text, kMsgNotDate);
      bad = true;
    }
    return d;
  }

  void check_lot(const Json& cells, std::size_t screened) {
    {
      const Row row{cells, row_number(cells)};
      if (row.blank()) {
        ++blank_rows_;
        return;
      }
      const char* S = kImportStockSheet;
      // A flag and not the problem count as in check_item, because a lot can be held back without
      // a problem of its own when its item's row is faulty.
      bool bad = screened > 0;
      const std::string code = clean_name(cell_text(row.at("item_code")));
      const std::string lot = clean_name(cell_text(row.at("lot")));
      PendingLot p;
      p.item_code = code;
      if (code.empty()) {
        problem(S, row.number, kColCode, "كود صنف", "", kMsgItemCodeRequired);
        bad = true;
      } else if (!file_codes_.count(code)) {
        // The code is not on the items sheet, so the lot can only belong to an item stored before.
        p.item_id = stored_item(code);
        if (!p.item_id) {
          problem(S, row.number, kColCode, "كود صنف في ورقة الأصناف أو مسجّل من قبل", code, kMsgUnknownItem);
          bad = true;
        }
      } else {
        // Empty in the checking pass for a new item; in the writing pass it finds the item that
        // check_item has just inserted.
        p.item_id = stored_item(code);
        // An item row with problems has its own messages; its lots wait for it.
        if (!valid_codes_.count(code)) bad = true;
      }
      if (lot.empty()) {
        problem(S, row.number, kColLot, "رقم التشغيلة", "", kMsgLotRequired);
        bad = true;
      }
      Receipt& r = p.receipt;
      r.reason = kOpeningStockReason;
      r.created_by = file_.actor_name;
      if (!lot.empty()) r.lot_number = lot;
      r.expiry_date = date_cell(row, "expiry", kColExpiry, bad);
      const std::string qty_text = cell_text(row.at("quantity"));
      const std::string cost_text = cell_text(row.at("unit_cost"));
      const auto qty = cell_number(row.at("quantity"));
      // Only text that is present but unreadable is reported here. A blank quantity goes on as 0
      // and is judged by receipt_faults below.
      if (!qty && !qty_text.empty()) {
        problem(S, row.number, kColQuantity, kExpectNumber, qty_text, kMsgNotNumber);
        bad = true;
      }
      const auto cost = cell_number(row.at("unit_cost"));
      if (!cost && !cost_text.empty()) {
        problem(S, row.number, kColUnitCost, kExpectNumber, cost_text, kMsgNotNumber);
        bad = true;
      }
      r.quantity = qty.value_or(0);
      r.unit_cost = cost.value_or(0);
      if (qty || qty_text.empty()) {
        for (const ReceiptFault& f : receipt_faults(r.quantity, cost ? r.unit_cost : 0)) {
          if (f.field == ReceiptField::Quantity) {
            problem(S, row.number, kColQuantity, "رقم أكبر من صفر", qty_text, f.message);
          } else {
            problem(S, row.number, kColUnitCost, "صفر أو أكثر", cost_text, f.message);
          }
          bad = true;
        }
      } else if (cost && *cost < 0) {
        // receipt_faults was not asked on this path, so a negative cost beside an unreadable
        // quantity is caught here and both show in one report.
        problem(S, row.number, kColUnitCost, "صفر أو أكثر", cost_text, kMsgNegativeCost);
        bad = true;
      }
      // A blank date means received today. An unreadable one gets the same value, but the flag set
      // by date_cell keeps the row from being written.
      r.received_date = date_cell(row, "received_date", kColReceived, bad).value_or(file_.today);
      r.opened_at = date_cell(row, "opened_date", kColOpened, bad);
      if (r.opened_at) {
        // Both are year-month-day text of fixed width, so comparing the strings compares the
        // dates. Opening on the day of receipt is allowed.
        if (*r.opened_at < r.received_date) {
          problem(S, row.number, kColOpened, "تاريخ في يوم الاستلام " + r.received_date + " أو بعده", *r.opened_at,
                  kMsgOpenedBeforeReceived);
          bad = true;
        }
        r.opened_by = file_.actor_name;
      }
      const std::string state = cell_text(row.at("acceptance"));
      // The words export_spreadsheet writes must stay in these two lists, or an exported lot would
      // be refused on its return. A blank state leaves the Receipt's own default status.
      static const std::set<std::string> released{"released", "مقبولة", "مقبول", "مفرج عنها", "accepted"};
      static const std::set<std::string> awaiting{"awaiting", "بانتظار القبول", "قيد الانتظار"};
      if (released.count(state)) {
        r.status = "released";
      } else if (awaiting.count(state)) {
        r.status = "awaiting";
      } else if (!state.empty()) {
        problem(S, row.number, kColState, kExpectState, state, kMsgNotState);
        bad = true;
      }
      p.supplier = clean_name(cell_text(row.at("supplier")));
      // Repeats are looked for before the faulty rows drop out, so one report names them along
      // with the other problems, and a faulty first row still counts as the first.
      if (!code.empty() && !lot.empty()) {
        const auto key = std::make_pair(code, lot);
        if (auto first = lot_rows_map_.find(key); first != lot_rows_map_.end()) {
          problem(S, row.number, kColLot, "تشغيلة لم ترد لهذا الصنف في صف سابق", lot,
                  std::string(kMsgDuplicateLot) + " (الصف " + std::to_string(first->second) + ")");
          return;
        }
        lot_rows_map_[key] = row.number;
      }
      if (bad) return;
      // A new item in the checking pass has no id and so can have no stored lots to compare with.
      if (p.item_id) {
        auto st = db_.prepare(kSelectLot);
        st.bind(1, *p.item_id).bind(2, lot);
        if (st.step()) {
          ++existing_lots_;  // stock already counted is never overwritten
          return;
        }
      }
      // Reached only by a lot that would be written, so suppliers named by faulty or already
      // stored lots are neither counted nor created.
      ++new_lots_;
      if (!p.supplier.empty()) {
        note_name(kSelectSupplier, p.supplier, new_suppliers_);
        if (write_) r.supplier_id = id_of(kSelectSupplier, kInsertSupplier, p.supplier, new_suppliers_);
      }
      if (write_) {
        // The item was written by this pass's items sheet when it is new.
        if (!p.item_id) p.item_id = stored_item(code);
        if (!p.item_id) throw CommandError(kMsgBadFile);
        r.item_id = *p.item_id;
        post_receipt(db_, r);
      }
    }
  }

  // Files a name in one of two places: known_ with its stored id, or `fresh` with 0 when it would
  // have to be created. The size of `fresh` is the number of new names the report gives.
  void note_name(const char* select, const std::string& name, std::map<std::string, std::int64_t>& fresh) {
    if (fresh.count(name)) return;
    auto st = db_.prepare(select);
    st.bind(1, name);
    if (st.step()) {
      known_[select][name] = st.get_int(0);
    } else {
      fresh[name] = 0;
    }
  }

  std::int64_t id_of(const char* select, const char* insert, const std::string& name,
                     std::map<std::string, std::int64_t>& fresh) {
    // Relies on note_name having looked the name up: without that, a stored name would be missing
    // from known_ and would be inserted a second time.
    if (auto it = known_[select].find(name); it != known_[select].end()) return it->second;
    std::int64_t& id = fresh[name];
    // 0 marks a name not yet inserted, as ids SQLite assigns by itself start at 1. `id` refers
    // into the map, so the assignment below makes later rows with this name reuse the row.
    if (id == 0) {
      db_.prepare(insert).bind(1, name).exec();
      // Must be read right after the insert, before another insert on the connection replaces it.
      id = db_.last_insert_rowid();
    }
    return id;
  }

  // Calls `fn` with each row of `sheet`: those staged under the import's id, then `sent`.
  template <typename Fn>
  void each_row(const char* sheet, const Json& sent, const std::vector<const char*>& keys, Fn&& fn) {
    // The query stays open while `fn` runs, and in the writing pass `fn` inserts on the same
    // connection. `fn` must therefore leave import_staging alone; import_spreadsheet clears it
    // only after both passes.
    if (file_.staged_id) {
      auto st = db_.prepare(kSelectStaged);
      st.bind(1, *file_.staged_id).bind(2, sheet);
      while (st.step()) {
        Json cells = keyed_row(Json::parse(st.get_text_view(0)), keys);
        fn(cells);
      }
    }
    // A null sheet was simply not sent, as when all its rows were staged. Other values that are
    // not a list are refused.
    if (sent.is_null()) return;
    if (!sent.is_array()) throw CommandError(kMsgBadFile);
    for (const Json& r : sent) {
      // A copy, so the cells screen_row nulls are lost with it and the second pass meets the file
      // as it was sent.
      Json cells = keyed_row(r, keys);
      fn(cells);
    }
  }

  Connection& db_;
  const SpreadsheetImport& file_;
  const bool write_;
  std::int64_t item_rows_ = 0;
  std::int64_t lot_rows_ = 0;
  // Filled by new items alone, since rows of stored codes return before the GTIN check.
  std::map<std::string, std::int64_t> gtin_rows_;                             // GTIN -> first row
  std::map<std::pair<std::string, std::string>, std::int64_t> lot_rows_map_;  // (code, lot) -> first row
  std::set<std::tuple<std::string, std::int64_t, std::string>> screened_;  // cells the screening named
  bool screening_ = false;
  Json problems_ = Json::array();
  std::size_t problem_count_ = 0;
  std::map<std::string, std::int64_t> file_codes_;  // code -> first row
  std::set<std::string> valid_codes_;               // codes a lot may name: stored or new without problems
  std::int64_t new_items_ = 0;
  std::int64_t new_lots_ = 0;
  std::int64_t existing_items_ = 0;
  std::int64_t existing_lots_ = 0;
  std::int64_t blank_rows_ = 0;
  // Name -> id, where 0 stands for a name not inserted yet; in the checking pass the value stays
  // 0.
  std::map<std::string, std::int64_t> new_categories_;
  std::map<std::string, std::int64_t> new_suppliers_;
  // The outer key is the address of the SELECT constant, not its text, so note_name and id_of must
  // be given the very same constant. It keeps a category and a supplier of one name apart.
  std::map<const char*, std::map<std::string, std::int64_t>> known_;
};

}  // namespace

// Rewrites Arabic-Indic and Persian digits and the Arabic number separators as ASCII: "١٢٫٥"
// becomes "12.5". Other bytes are copied unchanged, so the rest of the text stays valid UTF-8.
std::string ascii_digits(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    // These two values only ever start a two-byte character in UTF-8, so the test cannot hit the
    // middle of another letter. The length test keeps the read of the second byte inside the text.
    if (i + 1 < text.size() && (b0 == 0xD9 || b0 == 0xDB)) {
      const auto b1 = static_cast<unsigned char>(text[i + 1]);
      if (b0 == 0xD9 && b1 >= 0xA0 && b1 <= 0xA9) {  // U+0660..U+0669
        out += static_cast<char>('0' + (b1 - 0xA0));
        i += 2;
        continue;
      }
      if (b0 == 0xDB && b1 >= 0xB0 && b1 <= 0xB9) {  // U+06F0..U+06F9
        out += static_cast<char>('0' + (b1 - 0xB0));
        i += 2;
        continue;
      }
      if (b0 == 0xD9 && b1 == 0xAB) {  // U+066B decimal separator
        out += '.';
        i += 2;
        continue;
      }
      if (b0 == 0xD9 && b1 == 0xAC) {  // U+066C thousands separator
        out += ',';
        i += 2;
        continue;
      }
    }
    out += text[i];
    ++i;
  }
  return out;
}

// Takes a serial number, year-month-day or day-month-year, and gives year-month-day text; nothing
// means the cell is not a date it can read.
std::optional<std::string> import_date(const Json& cell) {
  if (cell.is_number()) return excel_serial_date(cell.get<double>());
  std::string t = ascii_digits(cell_text(cell));
  // A serial may arrive as text, such as "46418". Seven digits are enough for the largest serial;
  // a longer run like "20270131" has no separators and is refused below.
  if (all_ascii_digits(t) && t.size() <= 7) return excel_serial_date(std::stod(t));
  // An ISO moment ("2027-01-31T00:00:00", "2027-01-31 00:00") is its day.
  if (t.size() > 10 && (t[10] == 'T' || t[10] == ' ')) t = t.substr(0, 10);
  std::vector<std::string> parts;
  std::string cur;
  char sep = 0;
  for (char c : t) {
    if (c == '-' || c == '/' || c == '.') {
      // One kind of separator throughout: "31/01-2027" is refused.
      if (sep && c != sep) return std::nullopt;
      sep = c;
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  if (parts.size() != 3) return std::nullopt;
  for (const std::string& p : parts) {
    // At most four digits each, so the stoi calls below can neither throw nor overflow.
    if (!all_ascii_digits(p) || p.size() > 4) return std::nullopt;
  }
  int y = 0, m = 0, d = 0;
  // The four-digit part shows which end the year is on. With the year last the day comes first, so
  // "03/04/2027" is 3 April.
  if (parts[0].size() == 4 && parts[1].size() <= 2 && parts[2].size() <= 2) {
    y = std::stoi(parts[0]), m = std::stoi(parts[1]), d = std::stoi(parts[2]);
  } else if (parts[2].size() == 4 && parts[0].size() <= 2 && parts[1].size() <= 2) {
    d = std::stoi(parts[0]), m = std::stoi(parts[1]), y = std::stoi(parts[2]);
  } else {
    return std::nullopt;
  }
  // Month and day are bounded before real_day, which casts them to unsigned for chrono.
  if (m < 1 || m > 12 || d < 1 || d > 31 || !real_day(y, m, d)) return std::nullopt;
  return ymd_text(y, m, d);
}

Json run_spreadsheet_import(Connection& db, const SpreadsheetImport& file, ImportCounts* counts) {
  Checker check(db, file, false);
  Json report = check.run();
  if (counts) *counts = check.counts();
  // Tests the full count and not the list of problems. A dry run returns here even when nothing is
  // wrong.
  if (file.dry_run || report["problemCount"].get<std::size_t>() > 0) return report;
  // The file is clean: a second pass writes each row as it reads it again.
  Checker writer(db, file, true);
  // Rows may already have been inserted by now, so a problem the first pass did not meet ends the
  // call with an exception and not with a report.
  if (writer.run()["problemCount"].get<std::size_t>() > 0) throw CommandError(kMsgBadFile);
  report["written"] = true;
  return report;
}

namespace {

struct ImportInput {
  std::string fileName;
  Json items;
  Json lots;
  // Starts as true, so an input that never sets it checks the file and writes nothing.
  bool dryRun = true;
  std::optional<std::string> importId;  // rows staged under it come first
};

struct StageInput {
  std::string importId;
  Json items;
  Json lots;
};

struct DiscardInput {
  std::string importId;
};

constexpr const char* kMsgImportId = "معرّف الاستيراد غير صحيح";
constexpr std::size_t kMaxImportIdBytes = 64;
constexpr const char* kInsertStaged = "INSERT INTO import_staging (import_id, sheet, cells) VALUES (?1, ?2, ?3)";
constexpr const char* kCountStaged = "SELECT COUNT(*) FROM import_staging WHERE import_id = ?1";
constexpr const char* kDeleteStaged = "DELETE FROM import_staging WHERE import_id = ?1";
// Rows a page left behind (closed mid-file) go after a day.
constexpr const char* kDeleteStale = "DELETE FROM import_staging WHERE created_at < datetime('now', '-1 day')";

// All three commands that take an id pass it through here, so rows staged under an id with stray
// spaces are found again. The limit counts bytes, not letters.
std::string checked_import_id(const std::string& id) {
  const std::string t = trim(id);
  if (t.empty() || t.size() > kMaxImportIdBytes) throw CommandError(kMsgImportId);
  return t;
}

// Keeps a batch of a file's rows for the import that will read them.
CommandResult stage_import_rows(Call& call, const StageInput& in) {
  const std::string id = checked_import_id(in.importId);
  Connection& db = call.db();
  // Not limited to this id: each batch that arrives also clears what other imports abandoned.
  db.exec(kDeleteStale);
  // The names must match those Checker::run passes to each_row, or the rows would stay in the
  // table unread. Pointers keep the rows from being copied into the pairs.
  for (const auto& [sheet, rows] : {std::pair{"items", &in.items}, std::pair{"lots", &in.lots}}) {
    if (rows->is_null()) continue;
    if (!rows->is_array()) throw CommandError(kMsgBadFile);
    for (const Json& r : *rows) {
      // Only the shape is checked here; the cells are judged when the import runs.
      if (!r.is_array() && !r.is_object()) throw CommandError(kMsgBadFile);
      // Batches are added and never replace each other, so a batch sent twice is read twice and
      // its codes are reported as repeated.
      db.prepare(kInsertStaged).bind_all(id, sheet, r.dump()).exec();
    }
  }
  // The total under this id over all batches so far, not the size of this one.
  return Json{{"staged", db.prepare(kCountStaged).bind_all(id).scalar<std::int64_t>()}};
}

// Drops the rows staged for an import that will not run (cancelled, or a file changed).
CommandResult discard_import(Call& call, const DiscardInput& in) {
  call.db().prepare(kDeleteStaged).bind(1, checked_import_id(in.importId)).exec();
  return Json();
}

// Checks a spreadsheet's rows and, unless it is a dry run or a row has a
// problem, writes them in the call's one transaction with one audit row.
CommandResult import_spreadsheet(Call& call, const ImportInput& in) {
  Connection& db = call.db();
  const std::optional<std::string> staged = in.importId ? std::optional(checked_import_id(*in.importId)) : std::nullopt;
  SpreadsheetImport file{.file_name = trim(in.fileName),
                         .items = in.items,
                         .lots = in.lots,
                         .dry_run = in.dryRun,
                         .today = call.app.clock().today_text(),
                         .actor_name = call.actor_name(),
                         .staged_id = staged};
  ImportCounts counts;
  Json report = run_spreadsheet_import(db, file, &counts);
  if (report["written"].get<bool>()) {
    // Staged rows go only once the file is written. After a dry run or a report with problems they
    // stay, so the import can be called again under the same id without sending them anew.
    if (staged) db.prepare(kDeleteStaged).bind(1, *staged).exec();
    Json after = {{"file_name", file.file_name},
                  {"item_rows", counts.item_rows},
                  {"lot_rows", counts.lot_rows},
                  {"items_new", report["items"]["new"]},
                  {"items_existing", report["items"]["existing"]},
                  {"lots_new", report["lots"]["new"]},
                  {"lots_existing", report["lots"]["existing"]},
                  {"categories_new", report["categories"]["new"]},
                  {"suppliers_new", report["suppliers"]["new"]}};
    // Stays empty when the call has no session, and the audit row is written all the same.
    std::optional<AuditActor> actor;
    if (call.session()) actor = AuditActor{call.session()->id, call.session()->name};
    write_audit_row(db, call.app.clock(),
                    {.actor = actor, .kind = "import_spreadsheet", .record_type = "import", .after = after.dump()});
  }
  return report;
}

constexpr const char* kExportItems =
    "SELECT i.code, i.name, c.name, i.unit, i.min_stock, i.gtin, i.stability_days, i.requires_acceptance, i.notes "
    "FROM items i LEFT JOIN categories c ON c.id = i.category_id ORDER BY i.code";
// Used-up and rejected lots are left out, so what comes back through the import is stock on hand.
// The reading loop takes columns by position, so the order here must follow it.
constexpr const char* kExportLots =
    "SELECT i.code, b.lot_number, b.expiry_date, b.quantity, b.unit_cost, s.name, b.received_date, b.opened_at, "
    "b.status FROM batches b JOIN items i ON i.id = b.item_id LEFT JOIN suppliers s ON s.id = b.supplier_id "
    "WHERE b.quantity > 0 AND b.status <> 'rejected' ORDER BY i.code, b.lot_number, b.id";

// Keeps a database null as a JSON null, which cell_text later reads as a blank cell.
Json text_or_null(const Statement& st, int col) {
  return st.is_null(col) ? Json() : Json(st.get_text(col));
}

// The catalogue and the stock on hand as rows of the import's columns, so the
// exported workbook imports back as it is.
CommandResult export_spreadsheet(Call& call) {
  Connection& db = call.db();
  Json items = Json::array();
  Json lots = Json::array();
  {
    auto st = db.prepare(kExportItems);
    while (st.step()) {
      // The keys are those check_item reads, and the words for requires_acceptance are among those
      // cell_yes_no knows.
      items.push_back({{"code", st.get_text(0)},
                       {"name", st.get_text(1)},
                       {"category", text_or_null(st, 2)},
                       {"unit", st.get_text(3)},
                       {"minimum", st.get_double(4)},
                       {"gtin", text_or_null(st, 5)},
                       {"stability_days", st.is_null(6) ? Json() : Json(st.get_int(6))},
                       {"requires_acceptance", st.get_int(7) != 0 ? "نعم" : "لا"},
                       {"notes", text_or_null(st, 8)}});
    }
  }
  {
    auto st = db.prepare(kExportLots);
    while (st.step()) {
      // kExportLots has already dropped rejected lots, so a status other than awaiting can be
      // written as accepted.
      lots.push_back({{"item_code", st.get_text(0)},
                      {"lot", text_or_null(st, 1)},
                      {"expiry", text_or_null(st, 2)},
                      {"quantity", st.get_double(3)},
                      {"unit_cost", st.get_double(4)},
                      {"supplier", text_or_null(st, 5)},
                      {"received_date", st.get_text(6)},
                      {"opened_date", text_or_null(st, 7)},
                      {"acceptance", st.get_text(8) == "awaiting" ? "بانتظار القبول" : "مقبولة"}});
    }
  }
  return Json{{"items", std::move(items)}, {"lots", std::move(lots)}};
}

}  // namespace

void register_import(Registry& r) {
  // Declares read access and carries no admin rule; the other three can change the database and
  // require an admin.
  r.add({.name = "export_spreadsheet", .db = DbAccess::Read, .run = handler(export_spreadsheet)});
  r.add({.name = "import_spreadsheet",
         .args = {field("fileName", &ImportInput::fileName), field("items", &ImportInput::items),
                  field("lots", &ImportInput::lots), field("dryRun", &ImportInput::dryRun),
                  field("importId", &ImportInput::importId)},
         .run = handler(import_spreadsheet),
         .admin = AdminRule::Required});
  r.add({.name = "stage_import_rows",
         .args = {field("importId", &StageInput::importId), field("items", &StageInput::items),
                  field("lots", &StageInput::lots)},
         .run = handler(stage_import_rows),
         .admin = AdminRule::Required});
  r.add({.name = "discard_import",
         .args = {field("importId", &DiscardInput::importId)},
         .run = handler(discard_import),
         .admin = AdminRule::Required});
}

}  // namespace qalvex
