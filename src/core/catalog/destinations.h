#pragma once
// Where stock goes when it leaves the shelf: the laboratory's sections, the
// analysers (instruments) each section runs, and the reasons for taking stock
// out other than use. Three short lists an administrator keeps; entries are
// switched off rather than deleted, so every movement keeps its names.
#include <cstdint>
#include <optional>
#include <string>

namespace qalvex {

class Connection;
class JsonWriter;
class Statement;

inline constexpr const char* kSectionColumns = "id, name, is_active, created_at";

struct Section {
  std::int64_t id = 0;
  std::string name;
  bool is_active = true;
  std::string created_at;
};

Section read_section_row(const Statement& st);
void write_section(JsonWriter& w, const Section& s);
std::string read_section(Connection& db, std::int64_t id);

inline constexpr const char* kAnalyserColumns =
    "a.id, a.name, a.section_id, s.name, a.is_active, a.created_at";

struct Analyser {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::int64_t> section_id;
  std::optional<std::string> section_name;
  bool is_active = true;
  std::string created_at;
};

Analyser read_analyser_row(const Statement& st);
void write_analyser(JsonWriter& w, const Analyser& a);
std::string read_analyser(Connection& db, std::int64_t id);

inline constexpr const char* kStockOutReasonColumns = "id, code, name, is_waste, is_active, created_at";

// `is_waste`: stock taken out for this reason was lost to the laboratory
// (expired, damaged, spilled …); quality control, calibration and returns to
// the supplier leave stock without being waste, and never count as use.
struct StockOutReason {
  std::int64_t id = 0;
  std::optional<std::string> code;  // the built-in reasons' fixed code; null for the laboratory's own
  std::string name;
  bool is_waste = true;
  bool is_active = true;
  std::string created_at;
};

StockOutReason read_stock_out_reason_row(const Statement& st);
void write_stock_out_reason(JsonWriter& w, const StockOutReason& r);
std::string read_stock_out_reason(Connection& db, std::int64_t id);

// The built-in reasons' codes, for the paths that choose their own reason.
inline constexpr const char* kReasonExpired = "expired";
inline constexpr const char* kReasonFailedAcceptance = "failed_acceptance";

// The id of the reason with `code`; nullopt when the file has none.
std::optional<std::int64_t> stock_out_reason_by_code(Connection& db, const char* code);

// Checks where an issue goes: the section must exist and be active, and the
// analyser (when given) must exist, be active and belong to that section.
// Throws CommandError with the Arabic message otherwise.
void check_issue_destination(Connection& db, std::optional<std::int64_t> section_id,
                             std::optional<std::int64_t> analyser_id);
// Checks a reason named by a correction or a lot's disposal: it must exist and be active.
void check_stock_out_reason(Connection& db, std::int64_t reason_id);

}  // namespace qalvex
