#include "stock/movement_log.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "listing.h"
#include "db/connection.h"
#include "db/statement.h"
#include "stock/movement.h"

namespace qalvex {

namespace {

// The export's header line, as the interface writes it.
constexpr std::string_view kCsvHeader =
    "\xEF\xBB\xBF" "التاريخ,الصنف,الكود,النوع,الكمية,الوحدة,التشغيلة,المرجع,بواسطة";

std::string_view type_label(std::string_view type) {
  if (type == "in") return "وارد";
  if (type == "out") return "منصرف";
  if (type == "adjust") return "تسوية";
  return type;
}

// One cell: quoted, with its quotes doubled, when it holds a quote, a comma or a line feed.
// "-12" or "+3.5": a number, which a spreadsheet reads as one and runs nothing.
bool plain_number(std::string_view text) {
  std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  bool digits = false, point = false;
  for (; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      digits = true;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits;
}

// A text that a spreadsheet would take for a formula (or the start of one) on opening the file.
bool formula_like(std::string_view text) {
  if (text.empty()) return false;
  switch (text.front()) {
    case '=':
    case '@':
    case '\t':
    case '\r':
      return true;
    case '+':
    case '-':
      // A sign alone ("-" for a receipt without a lot number) opens as text.
      return text.size() > 1 && !plain_number(text);
    default:
      return false;
  }
}

}  // namespace

void append_csv_cell(std::string& out, std::string_view text) {
  // Prefixed with an apostrophe, as spreadsheet programs expect, it stays text.
  const bool formula = formula_like(text);
  if (text.find_first_of("\",\n") == std::string_view::npos) {
    if (formula) out.push_back('\'');
    out.append(text);
    return;
  }
  out.push_back('"');
  if (formula) out.push_back('\'');
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

const Listing<MovementLogFilter>& movement_log_listing() {
  using F = MovementLogFilter;
  static const Listing<F> kListing{.table = "movements",
                                   .key_column = "date",
                                   .descending = true,
                                   .terms = {term("itemId", &F::item_id, 1, "@.item_id = ?1"),
                                             term("dateFrom", &F::date_from, 2, "@.date >= ?2"),
                                             term("dateTo", &F::date_to, 3, "@.date <= ?3"),
                                             term("movementType", &F::type, 4, "@.type = ?4"),
                                             term("sectionId", &F::section_id, 5, "@.section_id = ?5"),
                                             term("analyserId", &F::analyser_id, 6, "@.analyser_id = ?6"),
                                             term("reasonId", &F::reason_id, 7, "@.out_reason_id = ?7")},
                                   .edits_row = "movements"};
  return kListing;
}

Statement prepare_movement_log(Connection& db, const MovementLogFilter& filter, std::int64_t limit) {
  const auto& log = movement_log_listing();
  auto st = db.prepare(std::string("SELECT ") + kMovementColumns + kMovementLogJoined + log.where(filter, "m") +
                       log.order("m") + log.limit_clause());
  log.bind(st, filter);
  st.bind(kPickLimit, limit);
  return st;
}

// Counting a long log takes a while (tens of milliseconds at five million
// movements); a reader's windows of one listing count it once per change of the file.
std::int64_t count_movement_log(Connection& db, const MovementLogFilter& filter) {
  return movement_log_listing().count(db, filter);
}

std::string movements_csv_file_name(const std::string& today) { return "سجل_الحركات_" + today + ".csv"; }

std::string js_number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (value == 0) return "0";  // -0 too
  // The shortest round-trip digits d1.d2...dk and the exponent e, value = 0.d1...dk × 10^(e+1).
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  const int k = static_cast<int>(digits.size());
  const int n = std::atoi(std::string(sci.substr(e_at + 1)).c_str()) + 1;  // the decimal point's place
  std::string out = value < 0 ? "-" : "";
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<std::size_t>(n));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += n - 1 < 0 ? '-' : '+';
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

std::optional<std::int64_t> write_movements_csv(Connection& db, const MovementLogFilter& filter, const CsvSink& sink,
                                                std::size_t piece_bytes) {
  auto st = prepare_movement_log(db, filter, -1);
  std::string piece;
  piece.reserve(piece_bytes + 4096);
  piece.append(kCsvHeader);
  std::int64_t rows = 0;
  constexpr int c = kMovementColumnCount;
  while (st.step()) {
    const MovementRow m = read_movement_row(st);
    piece.append("\r\n");
    append_csv_cell(piece, m.date);
    piece.push_back(',');
    append_csv_cell(piece, st.get_text_view(c + 1));  // item name
    piece.push_back(',');
    append_csv_cell(piece, st.get_text_view(c));  // item code
    piece.push_back(',');
    append_csv_cell(piece, type_label(m.type));
    piece.push_back(',');
    piece.append(js_number_text(m.type == "adjust" ? m.quantity : std::fabs(m.quantity)));
    piece.push_back(',');
    append_csv_cell(piece, st.get_text_view(c + 2));  // unit
    piece.push_back(',');
    if (!st.is_null(c + 3)) append_csv_cell(piece, st.get_text_view(c + 3));  // lot number
    piece.push_back(',');
    // The reference, or when it is empty the reason.
    if (m.reference && !m.reference->empty()) {
      append_csv_cell(piece, *m.reference);
    } else if (m.reason) {
      append_csv_cell(piece, *m.reason);
    }
    piece.push_back(',');
    if (m.created_by) append_csv_cell(piece, *m.created_by);
    ++rows;
    if (piece.size() >= piece_bytes) {
      if (!sink(piece, rows)) return std::nullopt;
      piece.clear();
    }
  }
  if (!sink(piece, rows)) return std::nullopt;
  return rows;
}

}  // namespace qalvex
