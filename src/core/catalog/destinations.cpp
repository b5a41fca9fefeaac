// Sections, analysers and reasons for taking stock out: their records and the
// commands that keep them.
#include "catalog/destinations.h"

#include <string>

#include "app_state.h"
#include "bridge/registry.h"
#include "commands.h"
#include "db/connection.h"
#include "db/statement.h"
#include "error.h"
#include "json_writer.h"
#include "people/audit.h"
#include "text.h"

namespace qalvex {

// Reads by position in the order of kSectionColumns. SQLite has no boolean type, so is_active is a
// number and any value but 0 counts as true.
Section read_section_row(const Statement& st) {
  return {st.get_int(0), st.get_text(1), st.get_int(2) != 0, st.get_text(3)};
}

void write_section(JsonWriter& w, const Section& s) {
  w.object("id", s.id, "name", s.name, "is_active", s.is_active, "created_at", s.created_at);
}

std::string read_section(Connection& db, std::int64_t id) {
  static const std::string kSql = std::string("SELECT ") + kSectionColumns + " FROM sections WHERE id = ?1";
  return record_text(db.prepare(kSql).bind(1, id), read_section_row, write_section);
}

// Column 3 is the section's name from the joined table. It is NULL when the analyser has no
// section or its section_id matches none, so both section fields are optional.
Analyser read_analyser_row(const Statement& st) {
  return {st.get_int(0), st.get_text(1), st.get_opt_int(2), st.get_opt_text(3), st.get_int(4) != 0, st.get_text(5)};
}

void write_analyser(JsonWriter& w, const Analyser& a) {
  w.object("id", a.id, "name", a.name, "section_id", a.section_id, "section_name", a.section_name, "is_active",
           a.is_active, "created_at", a.created_at);
}

// kAnalyserColumns carries the prefixes a. and s., so a statement using it must give the tables
// these aliases. The LEFT JOIN keeps an analyser without a section; an inner join would make it
// look missing.
std::string read_analyser(Connection& db, std::int64_t id) {
  static const std::string kSql = std::string("SELECT ") + kAnalyserColumns +
                                  " FROM analysers a LEFT JOIN sections s ON s.id = a.section_id WHERE a.id = ?1";
  return record_text(db.prepare(kSql).bind(1, id), read_analyser_row, write_analyser);
}

StockOutReason read_stock_out_reason_row(const Statement& st) {
  return {st.get_int(0), st.get_opt_text(1), st.get_text(2), st.get_int(3) != 0, st.get_int(4) != 0, st.get_text(5)};
}

void write_stock_out_reason(JsonWriter& w, const StockOutReason& r) {
  w.object("id", r.id, "code", r.code, "name", r.name, "is_waste", r.is_waste, "is_active", r.is_active, "created_at",
           r.created_at);
}

std::string read_stock_out_reason(Connection& db, std::int64_t id) {
  static const std::string kSql =
      std::string("SELECT ") + kStockOutReasonColumns + " FROM stock_out_reasons WHERE id = ?1";
  return record_text(db.prepare(kSql).bind(1, id), read_stock_out_reason_row, write_stock_out_reason);
}

namespace {

constexpr const char* kMsgSectionName = "الرجاء إدخال اسم القسم";
constexpr const char* kMsgSectionTaken = "هذا القسم موجود بالفعل";
constexpr const char* kMsgAnalyserName = "الرجاء إدخال اسم الجهاز";
constexpr const char* kMsgAnalyserTaken = "هذا الجهاز موجود بالفعل";
constexpr const char* kMsgAnalyserSection = "الرجاء اختيار القسم الذي يتبعه الجهاز";
constexpr const char* kMsgReasonName = "الرجاء إدخال سبب الإخراج";
constexpr const char* kMsgReasonTaken = "هذا السبب موجود بالفعل";
constexpr const char* kMsgSectionUnknown = "القسم المختار غير موجود أو موقوف";
constexpr const char* kMsgAnalyserUnknown = "الجهاز المختار غير موجود أو موقوف";
constexpr const char* kMsgAnalyserElsewhere = "الجهاز المختار لا يتبع القسم المختار";
constexpr const char* kMsgAnalyserNeedsSection = "الرجاء اختيار القسم مع الجهاز";
constexpr const char* kMsgReasonUnknown = "سبب الإخراج المختار غير موجود أو موقوف";

// SQLite's message for a broken unique rule begins with "UNIQUE constraint failed"; the text is
// searched for that word, since the error's code is not consulted here.
bool is_unique_failure(const DbError& e) { return std::string(e.what()).find("UNIQUE") != std::string::npos; }

// A name as the lists store it: trimmed, and refused when blank.
std::string list_name(const std::string& typed, const char* blank_message) {
  std::string name = clean_name(typed);
  if (name.empty()) throw CommandError(blank_message);
  return name;
}

// One insert or update of a list's entry, its values bound in order (an
// update's id last); a name already taken is refused in the list's words.
template <class... V>
void write_entry(Connection& db, const char* sql, const char* taken, const V&... values) {
  // The values follow the numbering in the SQL: the first fills ?1, the second ?2 and so on, so
  // the argument order at each call must match its statement.
  try {
    db.prepare(sql).bind_all(values...).exec();
  } catch (const DbError& e) {
    if (is_unique_failure(e)) throw CommandError(taken);
    throw;
  }
}

// An entry is active unless the form says otherwise.
bool active(const std::optional<bool>& is_active) { return is_active.value_or(true); }

struct ListQuery {
  std::optional<bool> includeInactive;
};

struct SectionInput {
  std::string name;
  std::optional<bool> is_active;
};
const RecordDecl kSectionInput{"SectionInput",
                               {field("name", &SectionInput::name), field("is_active", &SectionInput::is_active)}};

// The section is optional here yet required in effect: check_analyser_section refuses a form
// without a section_id.
struct AnalyserInput {
  std::string name;
  std::optional<std::int64_t> section_id;
  std::optional<bool> is_active;
};
const RecordDecl kAnalyserInput{"AnalyserInput",
                                {field("name", &AnalyserInput::name), field("section_id", &AnalyserInput::section_id),
                                 field("is_active", &AnalyserInput::is_active)}};

struct ReasonInput {
  std::string name;
  std::optional<bool> is_waste;
  std::optional<bool> is_active;
};
// The declared name is StockOutReasonInput while the struct is ReasonInput, so renaming the struct
// leaves the declared name alone.
const RecordDecl kReasonInput{"StockOutReasonInput",
                              {field("name", &ReasonInput::name), field("is_waste", &ReasonInput::is_waste),
                               field("is_active", &ReasonInput::is_active)}};

struct AnalyserQuery {
  std::optional<std::int64_t> sectionId;
  std::optional<bool> includeInactive;
};

// ---- sections --------------------------------------------------------------

const std::string kListSections = std::string("SELECT ") + kSectionColumns +
                                  " FROM sections WHERE is_active = 1 OR ?1 = 1 ORDER BY name ASC, id ASC";
constexpr const char* kInsertSection = "INSERT INTO sections (name, is_active) VALUES (?1, ?2)";
constexpr const char* kUpdateSection = "UPDATE sections SET name = ?1, is_active = ?2 WHERE id = ?3";

// With the flag absent or false, ?1 = 1 fails and just active sections pass; with true the second
// half of the OR lets in inactive ones too.
CommandResult list_sections(Call& call, const ListQuery& in) {
  return RawJson{record_array_text(call.db().prepare(kListSections).bind(1, in.includeInactive.value_or(false)),
                                   read_section_row, write_section)};
}

CommandResult create_section(Call& call, const Create<SectionInput>& in) {
  Connection& db = call.db();
  write_entry(db, kInsertSection, kMsgSectionTaken, list_name(in.input.name, kMsgSectionName), active(in.input.is_active));
  return RawJson{read_section(db, db.last_insert_rowid())};
}

// The statement replaces both columns. A form without is_active therefore writes true and switches
// an inactive section back on, so an edit of such a section must send false to keep it off.
CommandResult update_section(Call& call, const Edit<SectionInput>& in) {
  Connection& db = call.db();
  write_entry(db, kUpdateSection, kMsgSectionTaken, list_name(in.input.name, kMsgSectionName), active(in.input.is_active),
              in.id);
  return RawJson{read_section(db, in.id)};
}

// ---- analysers -------------------------------------------------------------

const std::string kListAnalysers = std::string("SELECT ") + kAnalyserColumns +
                                   " FROM analysers a LEFT JOIN sections s ON s.id = a.section_id"
                                   " WHERE (a.is_active = 1 OR ?1 = 1) AND (?2 IS NULL OR a.section_id = ?2)"
                                   " ORDER BY a.name ASC, a.id ASC";
constexpr const char* kInsertAnalyser = "INSERT INTO analysers (name, section_id, is_active) VALUES (?1, ?2, ?3)";
constexpr const char* kUpdateAnalyser =
    "UPDATE analysers SET name = ?1, section_id = ?2, is_active = ?3 WHERE id = ?4";
// Asks for existence alone, not is_active, so an analyser can be saved under a section that is
// switched off. check_issue_destination applies the stricter test when stock is issued.
constexpr const char* kSectionExists = "SELECT COUNT(*) FROM sections WHERE id = ?1";

CommandResult list_analysers(Call& call, const AnalyserQuery& in) {
  // The flag is ?1 and the section ?2, the reverse of the struct's field order. An absent
  // sectionId binds as NULL, which makes ?2 IS NULL true and turns the section filter off.
  return RawJson{record_array_text(
      call.db().prepare(kListAnalysers).bind_all(in.includeInactive.value_or(false), in.sectionId),
      read_analyser_row, write_analyser)};
}

void check_analyser_section(Connection& db, const std::optional<std::int64_t>& section_id) {
  // The test for an absent id comes first so that *section_id is not read when empty. A missing id
  // and an unknown one give the same message.
  if (!section_id || db.prepare(kSectionExists).bind(1, *section_id).scalar<std::int64_t>() == 0) {
    throw CommandError(kMsgAnalyserSection);
  }
}

// The name is checked before the section, so a form with both wrong reports the name. Both checks
// come ahead of the insert, and nothing is written when either fails.
CommandResult create_analyser(Call& call, const Create<AnalyserInput>& in) {
  const std::string name = list_name(in.input.name, kMsgAnalyserName);
  Connection& db = call.db();
  check_analyser_section(db, in.input.section_id);
  write_entry(db, kInsertAnalyser, kMsgAnalyserTaken, name, in.input.section_id, active(in.input.is_active));
  return RawJson{read_analyser(db, db.last_insert_rowid())};
}

CommandResult update_analyser(Call& call, const Edit<AnalyserInput>& in) {
  const std::string name = list_name(in.input.name, kMsgAnalyserName);
  Connection& db = call.db();
  check_analyser_section(db, in.input.section_id);
  write_entry(db, kUpdateAnalyser, kMsgAnalyserTaken, name, in.input.section_id, active(in.input.is_active), in.id);
  return RawJson{read_analyser(db, in.id)};
}

// ---- reasons ---------------------------------------------------------------

// The built-in reasons first, in the order they are shipped, then the laboratory's own by name.
const std::string kListReasons = std::string("SELECT ") + kStockOutReasonColumns +
                                 " FROM stock_out_reasons WHERE is_active = 1 OR ?1 = 1"
                                 " ORDER BY code IS NULL, CASE WHEN code IS NULL THEN name END, id";
// Code is left out of the insert and the update alike: these commands cannot give a reason a code,
// and a built-in one that is renamed is still found by stock_out_reason_by_code.
constexpr const char* kInsertReason = "INSERT INTO stock_out_reasons (name, is_waste, is_active) VALUES (?1, ?2, ?3)";
constexpr const char* kUpdateReason =
    "UPDATE stock_out_reasons SET name = ?1, is_waste = ?2, is_active = ?3 WHERE id = ?4";

// In the ordering, code IS NULL is 0 for built-in reasons and 1 for the others, so built-in ones
// lead, sorted by id as their CASE is NULL. Built-in ids 1 and 2 with own reasons 8 "B" and 9 "A"
// come out as 1, 2, 9, 8.
CommandResult list_stock_out_reasons(Call& call, const ListQuery& in) {
  return RawJson{record_array_text(call.db().prepare(kListReasons).bind(1, in.includeInactive.value_or(false)),
                                   read_stock_out_reason_row, write_stock_out_reason)};
}

CommandResult create_stock_out_reason(Call& call, const Create<ReasonInput>& in) {
  Connection& db = call.db();
  write_entry(db, kInsertReason, kMsgReasonTaken, list_name(in.input.name, kMsgReasonName),
              in.input.is_waste.value_or(true), active(in.input.is_active));
  return RawJson{read_stock_out_reason(db, db.last_insert_rowid())};
}

// An omitted is_waste is written as true here as well as on creation, so an edit of a reason that
// is not waste must send false each time.
CommandResult update_stock_out_reason(Call& call, const Edit<ReasonInput>& in) {
  Connection& db = call.db();
  write_entry(db, kUpdateReason, kMsgReasonTaken, list_name(in.input.name, kMsgReasonName),
              in.input.is_waste.value_or(true), active(in.input.is_active), in.id);
  return RawJson{read_stock_out_reason(db, in.id)};
}

}  // namespace

// Matches on code alone and ignores is_active, so the id of an inactive reason is returned too.
// Codes are NULL for the laboratory's own reasons, and NULL never equals a bound value, so those
// cannot match.
std::optional<std::int64_t> stock_out_reason_by_code(Connection& db, const char* code) {
  auto st = db.prepare("SELECT id FROM stock_out_reasons WHERE code = ?1");
  st.bind(1, std::string(code));
  if (!st.step()) return std::nullopt;
  return st.get_int(0);
}

// An issue with neither id passes. Section 3 alone passes when it is active; analyser 5 alone is
// refused; 3 with 5 passes if both are active and the analyser's row holds section 3.
void check_issue_destination(Connection& db, std::optional<std::int64_t> section_id,
                             std::optional<std::int64_t> analyser_id) {
  if (section_id) {
    auto st = db.prepare("SELECT COUNT(*) FROM sections WHERE id = ?1 AND is_active = 1");
    if (st.bind(1, *section_id).scalar<std::int64_t>() == 0) throw CommandError(kMsgSectionUnknown);
  }
  if (!analyser_id) return;
  // Without this test an analyser that has no section would pass the comparison below, as two
  // empty optionals are equal.
  if (!section_id) throw CommandError(kMsgAnalyserNeedsSection);
  auto st = db.prepare("SELECT section_id FROM analysers WHERE id = ?1 AND is_active = 1");
  st.bind(1, *analyser_id);
  if (!st.step()) throw CommandError(kMsgAnalyserUnknown);
  // Compares optionals: an analyser without a section gives an empty one, which differs from the
  // given section and is refused.
  if (st.get_opt_int(0) != section_id) throw CommandError(kMsgAnalyserElsewhere);
}

void check_stock_out_reason(Connection& db, std::int64_t reason_id) {
  auto st = db.prepare("SELECT COUNT(*) FROM stock_out_reasons WHERE id = ?1 AND is_active = 1");
  if (st.bind(1, reason_id).scalar<std::int64_t>() == 0) throw CommandError(kMsgReasonUnknown);
}

void register_destinations(Registry& r) {
  // One declaration serves the sections and reasons listings because both take ListQuery. The
  // analysers listing has its own, since a FieldDecl made from a ListQuery member does not fit
  // AnalyserQuery.
  const FieldDecl include_inactive = field("includeInactive", &ListQuery::includeInactive);
  r.add({.name = "list_sections", .args = {include_inactive}, .db = DbAccess::Read, .run = handler(list_sections)});
  r.add({.name = "create_section",
         .args = {field("input", &Create<SectionInput>::input, kSectionInput)},
         .run = handler(create_section),
         .admin = AdminRule::Required});
  // The snapshot selects the whole row by id, so a column added to the table is picked up without
  // a change here.
  r.add(audited_edit("update_section", update_section, kSectionInput, "section",
                     snapshot_of("SELECT * FROM sections WHERE id = ?1")));
  r.add({.name = "list_analysers",
         .args = {field("sectionId", &AnalyserQuery::sectionId),
                  field("includeInactive", &AnalyserQuery::includeInactive)},
         .db = DbAccess::Read,
         .run = handler(list_analysers)});
  r.add({.name = "create_analyser",
         .args = {field("input", &Create<AnalyserInput>::input, kAnalyserInput)},
         .run = handler(create_analyser),
         .admin = AdminRule::Required});
  r.add(audited_edit("update_analyser", update_analyser, kAnalyserInput, "analyser",
                     snapshot_of("SELECT * FROM analysers WHERE id = ?1")));
  r.add({.name = "list_stock_out_reasons",
         .args = {include_inactive},
         .db = DbAccess::Read,
         .run = handler(list_stock_out_reasons)});
  r.add({.name = "create_stock_out_reason",
         .args = {field("input", &Create<ReasonInput>::input, kReasonInput)},
         .run = handler(create_stock_out_reason),
         .admin = AdminRule::Required});
  r.add(audited_edit("update_stock_out_reason", update_stock_out_reason, kReasonInput, "stock_out_reason",
                     snapshot_of("SELECT * FROM stock_out_reasons WHERE id = ?1")));
}

}  // namespace qalvex
