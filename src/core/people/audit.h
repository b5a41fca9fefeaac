#pragma once
// The audit trail: the row writer, the run of an audited call, and each kind
// of record's snapshot as the trail keeps it. A snapshot never holds a
// password, its hash or salt, or a session token.
#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/registry.h"
#include "stock/movement_log.h"

namespace qalvex {

template <class Filter>
struct Listing;

class Clock;
class Connection;

// Who made a change, as the employee was at that moment.
struct AuditActor {
  std::int64_t id = 0;
  std::string name;
};

// One row of audit_log; `at` comes from the clock when it is written.
struct AuditRow {
  std::optional<AuditActor> actor;  // none: nobody signed in (a failed sign-in)
  std::string kind;
  std::string record_type;
  std::optional<std::int64_t> record_id;
  std::optional<std::string> before;  // JSON text
  std::optional<std::string> after;   // JSON text
};

// Appends the row at the clock's UTC moment.
void write_audit_row(Connection& db, const Clock& clock, const AuditRow& row);

// Runs `run`, the command of an audited call, with the audit's before and
// after reads around it and its row, all on the call's connection inside the
// call's write transaction.
CommandResult run_audited(const Audit& audit, Call& call, const std::any& input,
                          const std::function<CommandResult()>& run);

// Writes the row of a refused call; the caller holds the transaction.
void write_refusal(const AuditRefusal& refusal, Connection& db, const Clock& clock, const std::any& input);

// The record id as a member of the command's typed input.
template <class In>
AuditId audit_id(std::int64_t In::*member) {
  return [member](const Call&, const std::any& input) -> std::optional<std::int64_t> {
    return std::any_cast<const In&>(input).*member;
  };
}

// The record id read from the command's typed input by `get(const In&)`.
template <class In, class Get>
AuditId audit_id_from(Get get) {
  return [get](const Call&, const std::any& input) -> std::optional<std::int64_t> {
    return get(std::any_cast<const In&>(input));
  };
}

// The row of a command that edits or deletes one record: the record as
// `snapshot` reads it before and after the command (null once deleted).
Audit audit_record(std::string kind, std::string record_type, AuditId id, AuditSnapshot snapshot);

// An administrator's command on one record named by its "id", kept in the
// trail as `snapshot` reads the record before and after (delete_item, apply_stocktake).
Command audited_by_id(std::string name, CommandResult (*run)(Call&, const ById&), std::string record_type,
                      AuditSnapshot snapshot);

// An administrator's edit of one record: its "id" and its new values as "input",
// kept in the trail like audited_by_id.
template <class Input>
Command audited_edit(std::string name, CommandResult (*run)(Call&, const Edit<Input>&), const RecordDecl& input,
                     std::string record_type, AuditSnapshot snapshot) {
  Audit audit = audit_record(name, std::move(record_type), audit_id(&Edit<Input>::id), std::move(snapshot));
  return Command{.name = std::move(name),
                 .args = {field("id", &Edit<Input>::id), field("input", &Edit<Input>::input, input)},
                 .run = handler(run),
                 .audit = std::move(audit),
                 .admin = AdminRule::Required};
}

// {"username": typed}: what a failed sign-in keeps of its input.
std::string typed_user_name(std::string_view typed);
// {"unknown_username_sha256": hex}: a name that matches no account, as a digest of fixed size.
std::string unknown_user_name(std::string_view typed);

// The trail's filter: entries from / to a day (inclusive), by one employee, of
// one kind, about one record, and older than one entry (by its place in the order).
struct AuditFilter {
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  std::optional<std::int64_t> employee_id;
  std::optional<std::string> kind;
  std::optional<std::string> record_type;
  std::optional<std::int64_t> record_id;
  std::optional<std::int64_t> before_id;
};

// The trail's declaration: terms dateFrom, dateTo, employeeId, kind,
// recordType, recordId and beforeId, newest first by (at, id).
const Listing<AuditFilter>& audit_listing();

// An AuditEntry record's columns over `audit_log a`, in record order.
extern const char* const kAuditColumns;

// Which filters of the listing are in use.
struct AuditListFilter {
  bool from = false, to = false, employee = false, kind = false, record_type = false, record_id = false,
       before = false;
};
// The listing statement, newest first, for the filters in use; every value is
// bound as audit_listing() binds it, then the row limit (-1: all) at kPickLimit.
std::string audit_list_sql(const AuditListFilter& filter);

// A stored before or after value as the page's JSON.stringify of it writes it:
// compact, numbers in JavaScript's form, members whose names are array indexes first.
std::string js_json_text(std::string_view stored);

// How many entries the filter keeps, by one indexed count.
std::int64_t count_audit(Connection& db, const AuditFilter& filter);

// The file name the interface proposes for the trail's export on `today` (YYYY-MM-DD).
std::string audit_csv_file_name(const std::string& today);

// Writes the filtered trail, newest first, as the page's CSV export: byte-order
// mark, header line (time, employee, kind, record type, record id, before,
// after), one line per entry with its time in this computer's zone as
// "DD/MM/YYYY - HH:MM", the kind and record type in words and the values as
// JSON text; CR LF between lines, none after the last. Hands `sink` pieces of
// about `piece_bytes`; the rows written, or nullopt when `sink` stopped it.
std::optional<std::int64_t> write_audit_csv(Connection& db, const AuditFilter& filter, const CsvSink& sink,
                                            std::size_t piece_bytes = 64 * 1024);

// Snapshots: a record's stored columns by id; nullopt when it does not exist.
std::optional<std::string> snapshot_item(Connection& db, std::optional<std::int64_t> id);
std::optional<std::string> snapshot_batch(Connection& db, std::optional<std::int64_t> id);
// The batch with "movements": its movements by id, which go with it on deletion.
std::optional<std::string> snapshot_batch_with_movements(Connection& db, std::optional<std::int64_t> id);
// The batch with "acceptances": its acceptance decisions by id, withdrawn ones included.
std::optional<std::string> snapshot_batch_with_acceptances(Connection& db, std::optional<std::int64_t> id);
std::optional<std::string> snapshot_movement(Connection& db, std::optional<std::int64_t> id);
// The movement; a receipt also with "batch": its lot with all its movements,
// which go with the receipt when it is deleted.
std::optional<std::string> snapshot_movement_with_lot(Connection& db, std::optional<std::int64_t> id);
std::optional<std::string> snapshot_category(Connection& db, std::optional<std::int64_t> id);
// The category with "items": the items filed under it, which lose it on deletion.
std::optional<std::string> snapshot_category_with_items(Connection& db, std::optional<std::int64_t> id);
std::optional<std::string> snapshot_supplier(Connection& db, std::optional<std::int64_t> id);
// The supplier with "batches": the lots it delivered, which lose it on deletion.
std::optional<std::string> snapshot_supplier_with_batches(Connection& db, std::optional<std::int64_t> id);
// The row `sql` ("SELECT * FROM <table> WHERE id = ?1") yields, as a snapshot of a small list's entry.
AuditSnapshot snapshot_of(const char* sql);
// The stocktake with "lines" and "corrections" (what applying it booked), by id.
std::optional<std::string> snapshot_stocktake(Connection& db, std::optional<std::int64_t> id);
std::optional<std::string> snapshot_stocktake_line(Connection& db, std::optional<std::int64_t> id);
// The employee's name and role only.
std::optional<std::string> snapshot_employee(Connection& db, std::optional<std::int64_t> id);
// Every stored setting but the organisation profile, key to stored text; the id is not used.
std::optional<std::string> snapshot_settings(Connection& db, std::optional<std::int64_t> id);
// The stored organisation profile (a JSON string when the stored text is not
// JSON); nullopt when none is stored. The id is not used.
std::optional<std::string> snapshot_organization(Connection& db, std::optional<std::int64_t> id);

}  // namespace qalvex
