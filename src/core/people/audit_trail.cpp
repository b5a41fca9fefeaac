// The audit trail's listing, for administrators. Rows are only ever added (by
// the registry, for audited commands); no command changes or removes one.
#include <algorithm>
#include <string>

#include "app_state.h"
#include "clock.h"
#include "people/audit.h"
#include "bridge/registry.h"
#include "commands.h"
#include "db/connection.h"
#include "db/statement.h"
#include "json_writer.h"
#include "window.h"

namespace qalvex {

namespace {

struct AuditQuery {
  std::optional<std::string> dateFrom;
  std::optional<std::string> dateTo;
  std::optional<std::int64_t> employeeId;
  std::optional<std::string> kind;
  std::optional<std::string> recordType;
  std::optional<std::int64_t> recordId;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> beforeId;
};

struct AuditWindowQuery {
  std::optional<std::string> dateFrom;
  std::optional<std::string> dateTo;
  std::optional<std::int64_t> employeeId;
  std::optional<std::string> kind;
  std::optional<std::string> recordType;
  std::optional<std::int64_t> recordId;
  std::optional<std::int64_t> beforeId;
  std::optional<std::int64_t> offset;
  std::int64_t limit = 0;
};

// `at` is "YYYY-MM-DDTHH:MM:SSZ": a day's last second closes the inclusive range.
constexpr const char* kEndOfDay = "T23:59:59Z";

// One AuditEntry: every column, before and after as the JSON values they hold.
void write_audit_entry(JsonWriter& w, const Statement& st) {
  w.begin_object();
  w.integer_field("id", st.get_int(0));
  w.text_field("at", st.get_text_view(1));
  w.opt_integer_field("employee_id", st.get_opt_int(2));
  w.key("employee_name");
  st.is_null(3) ? w.null() : w.string(st.get_text_view(3));
  w.text_field("kind", st.get_text_view(4));
  w.text_field("record_type", st.get_text_view(5));
  w.opt_integer_field("record_id", st.get_opt_int(6));
  // Written only by the audit writer, always as JSON text.
  w.key("before");
  st.is_null(7) ? w.null() : w.raw(st.get_text_view(7));
  w.key("after");
  st.is_null(8) ? w.null() : w.raw(st.get_text_view(8));
  w.end_object();
}

// The filters of a listing in use, and their values bound as audit_list_sql numbers them.
template <class Query>
AuditListFilter audit_filter(const Query& in) {
  return {.from = in.dateFrom.has_value(),
          .to = in.dateTo.has_value(),
          .employee = in.employeeId.has_value(),
          .kind = in.kind.has_value(),
          .record_type = in.recordType.has_value(),
          .record_id = in.recordId.has_value(),
          .before = in.beforeId.has_value()};
}

// `at` is UTC; a day asked for is the laboratory's local calendar day, as the
// page shows each row's time. Text that is no date is compared as it was sent.
std::string day_from(const std::string& day) {
  if (auto d = parse_date(day)) return local_day_span_utc(*d).first;
  return day;
}
std::string day_to(const std::string& day) {
  if (auto d = parse_date(day)) return local_day_span_utc(*d).second;
  return day + kEndOfDay;
}

template <class Query>
void bind_audit_filter(Statement& st, const Query& in) {
  if (in.dateFrom) st.bind(1, day_from(*in.dateFrom));
  if (in.dateTo) st.bind(2, day_to(*in.dateTo));
  if (in.employeeId) st.bind(3, *in.employeeId);
  if (in.kind) st.bind(4, *in.kind);
  if (in.recordType) st.bind(5, *in.recordType);
  if (in.recordId) st.bind(6, *in.recordId);
  if (in.beforeId) st.bind(7, *in.beforeId);
}

CommandResult list_audit(Call& call, const AuditQuery& in) {
  call.require_admin();
  // Null keeps every row; a negative limit asks for no rows.
  const std::int64_t limit = in.limit ? std::max<std::int64_t>(*in.limit, 0) : -1;

  auto st = call.db().prepare(audit_list_sql(audit_filter(in)));
  bind_audit_filter(st, in);
  st.bind(8, limit);

  std::string out;
  JsonWriter w(out);
  w.begin_array();
  while (st.step()) {
    w.element();
    write_audit_entry(w, st);
  }
  w.end_array();
  return RawJson{std::move(out)};
}

// A window of list_audit: the rows from `offset`, at most `limit`, and how many match.
CommandResult list_audit_window(Call& call, const AuditWindowQuery& in) {
  call.require_admin();
  const WindowRange range = checked_window(in.offset, in.limit);
  const AuditListFilter filter = audit_filter(in);

  auto count = call.db().prepare(audit_count_sql(filter));
  bind_audit_filter(count, in);
  const std::int64_t total = count.scalar<std::int64_t>();

  std::string out;
  JsonWriter w(out);
  open_window_answer(w, total, range.offset);
  auto st = call.db().prepare(audit_window_sql(filter));
  bind_audit_filter(st, in);
  st.bind(8, range.limit).bind(9, range.offset);
  while (st.step()) {
    w.element();
    write_audit_entry(w, st);
  }
  close_window_answer(w);
  return RawJson{std::move(out)};
}

}  // namespace

void register_audit(Registry& r) {
  r.add({.name = "list_audit",
         .args = {field("dateFrom", &AuditQuery::dateFrom), field("dateTo", &AuditQuery::dateTo),
                  field("employeeId", &AuditQuery::employeeId), field("kind", &AuditQuery::kind),
                  field("recordType", &AuditQuery::recordType), field("recordId", &AuditQuery::recordId),
                  field("limit", &AuditQuery::limit), field("beforeId", &AuditQuery::beforeId), arg_actor_role()},
         .db = DbAccess::Read,
         .run = handler(list_audit)});
  r.add({.name = "list_audit_window",
         .args = {field("dateFrom", &AuditWindowQuery::dateFrom), field("dateTo", &AuditWindowQuery::dateTo),
                  field("employeeId", &AuditWindowQuery::employeeId), field("kind", &AuditWindowQuery::kind),
                  field("recordType", &AuditWindowQuery::recordType),
                  field("recordId", &AuditWindowQuery::recordId), field("beforeId", &AuditWindowQuery::beforeId),
                  field("offset", &AuditWindowQuery::offset), field("limit", &AuditWindowQuery::limit),
                  arg_actor_role()},
         .db = DbAccess::Read,
         .run = handler(list_audit_window)});
}

}  // namespace qalvex
