/*
 * Keeps a trail of what commands change, as rows of audit_log, and builds the query that lists
 * those rows. run_audited snapshots the record as JSON text, runs the command, snapshots again,
 * adds the call's notes and writes a row when the two texts differ. The snapshot functions supply
 * those texts: row_snapshot turns one row into an object, and some of them add child rows as
 * arrays. write_refusal skips the comparison and writes a row with no actor, record id or earlier
 * state. Both paths end in write_audit_row.
 */
#include "people/audit.h"
#include "people/session.h"

#include "app_state.h"
#include "clock.h"
#include "listing.h"
#include "db/connection.h"
#include "db/statement.h"
#include "json.h"
#include "json_writer.h"

namespace qalvex {

namespace {

// The placeholders are filled by position in write_audit_row, so a new column needs its value at
// the same place there.
constexpr const char* kInsertAuditRow =
    "INSERT INTO audit_log (at, employee_id, employee_name, kind, record_type, record_id, before_json, after_json) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
constexpr const char* kSelectEmployeeName = "SELECT name FROM employees WHERE id = ?1";

// Fixed statements only: each reads one table by id, or the rows that belong to one record.
constexpr const char* kSnapshotItem = "SELECT * FROM items WHERE id = ?1";
constexpr const char* kSnapshotBatch = "SELECT * FROM batches WHERE id = ?1";
constexpr const char* kSnapshotBatchMovements = "SELECT * FROM movements WHERE batch_id = ?1 ORDER BY id";
constexpr const char* kSnapshotBatchAcceptances = "SELECT * FROM lot_acceptances WHERE batch_id = ?1 ORDER BY id";
constexpr const char* kSnapshotMovement = "SELECT * FROM movements WHERE id = ?1";
constexpr const char* kSnapshotCategory = "SELECT * FROM categories WHERE id = ?1";
// With id, code and name alone, a change to another column of an item leaves the category's
// snapshot as it was.
constexpr const char* kSnapshotCategoryItems =
    "SELECT id, code, name FROM items WHERE category_id = ?1 ORDER BY id";
constexpr const char* kSnapshotSupplierBatches =
    "SELECT id, item_id, lot_number FROM batches WHERE supplier_id = ?1 ORDER BY id";
// Yields no row for a movement of another type or without a batch; snapshot_movement_with_lot then
// leaves the lot out.
constexpr const char* kReceiptLot = "SELECT batch_id FROM movements WHERE id = ?1 AND type = 'in' AND batch_id IS NOT NULL";
constexpr const char* kSnapshotSupplier = "SELECT * FROM suppliers WHERE id = ?1";
constexpr const char* kSnapshotStocktake = "SELECT * FROM stocktakes WHERE id = ?1";
constexpr const char* kSnapshotStocktakeLines = "SELECT * FROM stocktake_lines WHERE stocktake_id = ?1 ORDER BY id";
constexpr const char* kSnapshotCorrections =
    "SELECT * FROM stocktake_corrections WHERE stocktake_id = ?1 ORDER BY id";
constexpr const char* kSnapshotStocktakeLine = "SELECT * FROM stocktake_lines WHERE id = ?1";
// A change to another employees column leaves both snapshots equal, so it gets a row only if the
// call adds notes.
constexpr const char* kSnapshotEmployee = "SELECT name, role FROM employees WHERE id = ?1";
// The fixed order matters because snapshots are compared as text: the same settings in another
// order would look like a change.
constexpr const char* kSnapshotSettings = "SELECT key, value FROM settings WHERE key <> 'organization' ORDER BY key";
constexpr const char* kSnapshotOrganization = "SELECT value FROM settings WHERE key = 'organization'";

}  // namespace

// The alias a must stay the one audit_list_sql passes to where() and order().
const char* const kAuditColumns =
    "SELECT a.id, a.at, a.employee_id, a.employee_name, a.kind, a.record_type, a.record_id, a.before_json, "
    "a.after_json FROM audit_log a";

// `at` is "YYYY-MM-DDTHH:MM:SSZ": a day's last second closes the inclusive range.
constexpr const char* kEndOfDay = "T23:59:59Z";

// `at` is UTC; a day asked for is the laboratory's local calendar day, as the
// page shows each row's time. Text that is no date is compared as it was sent.
std::string local_day_from(const std::string& day) {
  if (auto d = parse_date(day)) return local_day_span_utc(*d).first;
  return day;
}
std::string local_day_to(const std::string& day) {
  if (auto d = parse_date(day)) return local_day_span_utc(*d).second;
  // Timestamps compare as text, and a bare day sorts before every time within it. The suffix moves
  // the bound to the end: "x" becomes "xT23:59:59Z".
  return day + kEndOfDay;
}

// Built on the first call and shared by all later ones. beforeId continues a list after a given
// row: comparing at and id together separates rows that share a second. If that row does not
// exist, the subquery gives NULL and nothing matches.
const Listing<AuditFilter>& audit_listing() {
  using F = AuditFilter;
  // The position of a term is its bit in the mask of audit_list_sql, dateFrom being bit 0 and
  // beforeId bit 6. The ?n numbers run one ahead of the bits.
  static const Listing<F> kListing{
      .table = "audit_log",
      .key_column = "at",
      .descending = true,
      .terms = {term<F, std::string>("dateFrom", &F::date_from, "@.at >= ?1",
                                     [](Statement& st, const std::string& day) { st.bind(1, local_day_from(day)); }),
                term<F, std::string>("dateTo", &F::date_to, "@.at <= ?2",
                                     [](Statement& st, const std::string& day) { st.bind(2, local_day_to(day)); }),
                term("employeeId", &F::employee_id, 3, "@.employee_id = ?3"),
                term("kind", &F::kind, 4, "@.kind = ?4"),
                term("recordType", &F::record_type, 5, "@.record_type = ?5"),
                term("recordId", &F::record_id, 6, "@.record_id = ?6"),
                term("beforeId", &F::before_id, 7, "(@.at, @.id) < (SELECT at, id FROM audit_log WHERE id = ?7)")},
      .edits_row = "audit_log"};
  return kListing;
}

// Builds the text for one combination of filters. Values are not put in the text; they stay as the
// placeholders the terms name.
std::string audit_list_sql(const AuditListFilter& in) {
  std::uint32_t mask = 0;
  int bit = 0;
  // This order must match the terms in audit_listing, or a filter would switch on another one's
  // condition. With from and kind set, bits 0 and 3 give mask 9.
  for (bool on : {in.from, in.to, in.employee, in.kind, in.record_type, in.record_id, in.before}) {
    if (on) mask |= 1u << bit;
    ++bit;
  }
  const auto& trail = audit_listing();
  return kAuditColumns + trail.where(mask, "a") + trail.order("a") + trail.limit_clause();
}

namespace {

// The current row's columns as members named after them, values as stored.
void write_columns(JsonWriter& w, const Statement& st) {
  for (int c = 0; c < st.column_count(); ++c) {
    w.key(st.column_name(c));
    // Chosen by the type of each stored value, not the column's declared type, so one column can
    // give a number in one row and a string in the next.
    switch (st.stored_type(c)) {
      case Statement::Stored::Integer: w.integer(st.get_int(c)); break;
      case Statement::Stored::Real: w.number(st.get_double(c)); break;
      case Statement::Stored::Text: w.string(st.get_text_view(c)); break;
      // A blob is written as null, so its bytes do not reach the snapshot and a change to them
      // alone does not show.
      case Statement::Stored::Blob:
      case Statement::Stored::Null: w.null(); break;
    }
  }
}

// Member `name`: an array of the rows `sql` yields for `id`.
void write_rows(JsonWriter& w, std::string_view name, Connection& db, const char* sql, std::int64_t id) {
  // A statement of its own, so it can run while the caller's row is still being written.
  auto st = db.prepare(sql);
  st.bind(1, id);
  w.key(name);
  // Written even when no row matches, so a record without children shows an empty array rather
  // than lacking the member.
  w.begin_array();
  while (st.step()) {
    w.element();
    w.begin_object();
    write_columns(w, st);
    w.end_object();
  }
  w.end_array();
}

// The row `sql` yields for `id` as an object, with `more` writing members after its columns.
std::optional<std::string> row_snapshot(Connection& db, const char* sql, std::optional<std::int64_t> id,
                                        const std::function<void(JsonWriter&, std::int64_t)>& more = nullptr) {
  if (!id) return std::nullopt;
  auto st = db.prepare(sql);
  st.bind(1, *id);
  // A missing row gives no snapshot at all. That is how a created record has no earlier state and
  // a deleted one no later state.
  if (!st.step()) return std::nullopt;
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  write_columns(w, st);
  // Runs while the object is still open, so it must write whole members and leave the closing to
  // this function.
  if (more) more(w, *id);
  w.end_object();
  return out;
}

// The employee the change is recorded against: the caller's session, or the
// one this call signed in.
std::optional<AuditActor> actor_of(const Call& call, Connection& db) {
  // run_audited asks after the command has run, so a sign-in made by this very call is already
  // known through opened_for().
  if (call.session()) return AuditActor{call.session()->id, call.session()->name};
  if (!call.opened_for()) return std::nullopt;
  auto st = db.prepare(kSelectEmployeeName);
  st.bind(1, *call.opened_for());
  if (!st.step()) return std::nullopt;
  return AuditActor{*call.opened_for(), st.get_text(0)};
}

// The "id" member of a record the command returned.
std::optional<std::int64_t> result_id(const CommandResult& result) {
  // A raw result is parsed just to read its id; text that is not valid JSON makes parse throw.
  const Json record = std::holds_alternative<Json>(result) ? std::get<Json>(result)
                                                           : Json::parse(std::get<RawJson>(result).text);
  if (!record.is_object()) return std::nullopt;
  auto it = record.find("id");
  // An id given as text, or as 7.0, does not count, and the row is then written without a record
  // id.
  if (it == record.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// `after` with the call's notes as further members (an object of the notes alone
// when there is no record after the call).
std::optional<std::string> with_notes(std::optional<std::string> after,
                                      const std::vector<std::pair<std::string, std::string>>& notes) {
  // Without notes the snapshot passes through untouched, even when there is none. With notes it
  // differs from an unchanged earlier one, so the row is written.
  if (notes.empty()) return after;
  std::string members;
  for (const auto& [key, value] : notes) {
    if (!members.empty()) members.push_back(',');
    // The key is escaped here but the value is appended as it is, so each note's value must
    // already be JSON text.
    JsonWriter(members).string(key);
    members += ":" + value;
  }
  if (!after || after->size() < 2 || after->back() != '}') return "{" + members + "}";
  after->pop_back();
  // Tells whether a comma is needed once the closing brace is off: {"id":7} with note a of 1
  // becomes {"id":7,"a":1}, while {} becomes {"a":1}.
  const bool empty = after->back() == '{';
  *after += (empty ? "" : ",") + members + "}";
  return after;
}

}  // namespace

void write_audit_row(Connection& db, const Clock& clock, const AuditRow& row) {
  std::optional<std::int64_t> employee_id;
  std::optional<std::string> employee_name;
  if (row.actor) {
    employee_id = row.actor->id;
    employee_name = row.actor->name;
  }
  // The time is read here, when the row is written, not when the command began.
  db.prepare(kInsertAuditRow)
      .bind_all(clock.now_utc_text(), employee_id, employee_name, row.kind, row.record_type, row.record_id,
                row.before, row.after)
      .exec();
}

// Opens no transaction itself, so the change and its row stand or fall together only if the caller
// holds one.
CommandResult run_audited(const Audit& audit, Call& call, const std::any& input,
                          const std::function<CommandResult()>& run) {
  Connection& db = call.db();
  std::optional<std::int64_t> id;
  if (audit.record_id) id = audit.record_id(call, input);
  std::optional<std::string> before;
  // Has to come before run(), which may overwrite or delete the values it reads.
  if (audit.before) before = audit.before(db, id);
  // If the command throws, the exception leaves from here and no row is written.
  CommandResult result = run();
  // Replaces the id taken from the input, since a new record has none until the command returns.
  // The earlier snapshot was taken without it.
  if (audit.id_from_result) id = result_id(result);
  std::optional<std::string> after;
  if (audit.after) after = audit.after(db, id);
  // Two missing snapshots also count as equal, so a call that finds no record and leaves no notes
  // writes nothing.
  after = with_notes(std::move(after), call.audit_notes());
  // Neither a record nor a fact changed: the call changed nothing worth a row.
  if (before == after) return result;
  write_audit_row(db, call.app.clock(),
                  {actor_of(call, db), audit.kind, audit.record_type, id, std::move(before), std::move(after)});
  return result;
}

void write_refusal(const AuditRefusal& refusal, Connection& db, const Clock& clock, const std::any& input) {
  write_audit_row(db, clock, {std::nullopt, refusal.kind, refusal.record_type, std::nullopt, std::nullopt,
                              refusal.after(db, input)});
}

// Uses one snapshot function for both sides, so that a difference in text means a difference in
// data. The copy for before has to precede the move into after.
Audit audit_record(std::string kind, std::string record_type, AuditId id, AuditSnapshot snapshot) {
  Audit audit;
  audit.kind = std::move(kind);
  audit.record_type = std::move(record_type);
  audit.record_id = std::move(id);
  audit.before = snapshot;
  audit.after = std::move(snapshot);
  return audit;
}

Command audited_by_id(std::string name, CommandResult (*run)(Call&, const ById&), std::string record_type,
                      AuditSnapshot snapshot) {
  // The command's name also serves as the audit kind. It is copied here because the next statement
  // moves it away.
  Audit audit = audit_record(name, std::move(record_type), audit_id(&ById::id), std::move(snapshot));
  return Command{.name = std::move(name),
                 .args = {arg_id()},
                 .run = handler(run),
                 .audit = std::move(audit),
                 .admin = AdminRule::Required};
}

std::string typed_user_name(std::string_view typed) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.text_field("username", typed);
  w.end_object();
  return out;
}

// Stores the SHA-256 of the typed text instead of the text. Equal entries give equal hashes, so
// repeats can still be matched.
std::string unknown_user_name(std::string_view typed) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.text_field("unknown_username_sha256", sha256_hex(std::string(typed)));
  w.end_object();
  return out;
}

// Captures the pointer, not the characters, so sql must outlive the returned function, as a string
// literal does. It needs a ?1 for the id.
AuditSnapshot snapshot_of(const char* sql) {
  return [sql](Connection& db, std::optional<std::int64_t> id) { return row_snapshot(db, sql, id); };
}

std::optional<std::string> snapshot_item(Connection& db, std::optional<std::int64_t> id) {
  return row_snapshot(db, kSnapshotItem, id);
}

std::optional<std::string> snapshot_batch(Connection& db, std::optional<std::int64_t> id) {
  return row_snapshot(db, kSnapshotBatch, id);
}

// Includes the movements so that a command which alters them but not the batch row still shows a
// difference.
std::optional<std::string> snapshot_batch_with_movements(Connection& db, std::optional<std::int64_t> id) {
  return row_snapshot(db, kSnapshotBatch, id, [&db](JsonWriter& w, std::int64_t batch) {
    write_rows(w, "movements", db, kSnapshotBatchMovements, batch);
  });
}

std::optional<std::string> snapshot_batch_with_acceptances(Connection& db, std::optional<std::int64_t> id) {
  return row_snapshot(db, kSnapshotBatch, id, [&db](JsonWriter& w, std::int64_t batch) {
    write_rows(w, "acceptances", db, kSnapshotBatchAcceptances, batch);
  });
}

std::optional<std::string> snapshot_movement(Connection& db, std::optional<std::int64_t> id) {
  return row_snapshot(db, kSnapshotMovement, id);
}

std::optional<std::string> snapshot_movement_with_lot(Connection& db, std::optional<std::int64_t> id) {
  return row_snapshot(db, kSnapshotMovement, id, [&db](JsonWriter& w, std::int64_t movement) {
    auto lot = db.prepare(kReceiptLot);
    lot.bind(1, movement);
    // Leaving here keeps the movement's own columns and adds no "batch" member. The key is written
    // only after both lookups succeed, so it never stands without a value.
    if (!lot.step()) return;
    const std::int64_t batch_id = lot.get_int(0);
    auto batch = db.prepare(kSnapshotBatch);
    batch.bind(1, batch_id);
    if (!batch.step()) return;
    w.key("batch");
    w.begin_object();
    write_columns(w, batch);
    // Lists all the lot's movements, so the movement being recorded appears here as well as at the
    // top level.
    write_rows(w, "movements", db, kSnapshotBatchMovements, batch_id);
    w.end_object();
  });
}

std::optional<std::string> snapshot_category(Connection& db, std::optional<std::int64_t> id) {
  return row_snapshot(db, kSnapshotCategory, id);
}

std::optional<std::string> snapshot_category_with_items(Connection& db, std::optional<std::int64_t> id) {
  return row_snapshot(db, kSnapshotCategory, id, [&db](JsonWriter& w, std::int64_t category) {
    write_rows(w, "items", db, kSnapshotCategoryItems, category);
  });
}

std::optional<std::string> snapshot_supplier_with_batches(Connection& db, std::optional<std::int64_t> id) {
  return row_snapshot(db, kSnapshotSupplier, id, [&db](JsonWriter& w, std::int64_t supplier) {
    write_rows(w, "batches", db, kSnapshotSupplierBatches, supplier);
  });
}

std::optional<std::string> snapshot_supplier(Connection& db, std::optional<std::int64_t> id) {
  return row_snapshot(db, kSnapshotSupplier, id);
}

// Covers the lines and corrections too, so a change to either shows even if the stocktake row
// stays the same.
std::optional<std::string> snapshot_stocktake(Connection& db, std::optional<std::int64_t> id) {
  return row_snapshot(db, kSnapshotStocktake, id, [&db](JsonWriter& w, std::int64_t stocktake) {
    write_rows(w, "lines", db, kSnapshotStocktakeLines, stocktake);
    write_rows(w, "corrections", db, kSnapshotCorrections, stocktake);
  });
}

std::optional<std::string> snapshot_stocktake_line(Connection& db, std::optional<std::int64_t> id) {
  return row_snapshot(db, kSnapshotStocktakeLine, id);
}

std::optional<std::string> snapshot_employee(Connection& db, std::optional<std::int64_t> id) {
  return row_snapshot(db, kSnapshotEmployee, id);
}

// Ignores the id and always returns an object, {} when there are no rows. The organization entry
// is left to snapshot_organization.
std::optional<std::string> snapshot_settings(Connection& db, std::optional<std::int64_t>) {
  // Keys are written escaped: the writer's key() takes only names it knows are plain.
  std::string out = "{";
  auto st = db.prepare(kSnapshotSettings);
  bool first = true;
  while (st.step()) {
    if (!first) out.push_back(',');
    first = false;
    JsonWriter(out).string(st.get_text_view(0));
    out.push_back(':');
    // Values are written as JSON strings whatever they hold: a stored 5 becomes "5".
    JsonWriter(out).string(st.get_text_view(1));
  }
  out.push_back('}');
  return out;
}

std::optional<std::string> snapshot_organization(Connection& db, std::optional<std::int64_t>) {
  auto st = db.prepare(kSnapshotOrganization);
  if (!st.step()) return std::nullopt;
  const std::string_view stored = st.get_text_view(0);
  // Text that is already JSON goes in as it stands, so an object stays an object and 12 stays a
  // number. Anything else is quoted below, which keeps the result valid JSON.
  if (Json::accept(stored)) return std::string(stored);
  std::string out;
  JsonWriter(out).string(stored);
  return out;
}

}  // namespace qalvex
