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
#include "listing.h"
#include "window.h"

namespace qalvex {

namespace {

struct AuditQuery {
  AuditFilter filter;
  std::optional<std::int64_t> limit;
};

const RecordDecl kAuditKey = listing_key_record("AuditKey", "at");

using AuditWindowQuery = ListingWindowQuery<AuditFilter>;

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

CommandResult list_audit(Call& call, const AuditQuery& in) {
  // Null keeps every row; a negative limit asks for no rows.
  const std::int64_t limit = in.limit ? std::max<std::int64_t>(*in.limit, 0) : -1;

  const auto& trail = audit_listing();
  auto st = call.db().prepare(kAuditColumns + trail.where(in.filter, "a") + trail.order("a") + trail.limit_clause());
  trail.bind(st, in.filter);
  st.bind(kPickLimit, limit);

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

// The entries picked from the trail's indexes alone, then read whole.
std::string audit_rows_sql(const std::string& pick) {
  return kAuditColumns + std::string(" WHERE a.id IN (") + pick + ")" + audit_listing().order("a");
}

// A window of list_audit: the rows from `offset` (or after / before a key), at
// most `limit`, and how many match.
CommandResult list_audit_window(Call& call, const AuditWindowQuery& in) {
  const WindowAsk ask = in.ask();
  return RawJson{listing_window_answer<AuditFilter>(call.db(), audit_listing(), in.filter, ask, "p", audit_rows_sql,
                                                    nullptr, write_audit_entry)};
}

}  // namespace

void register_audit(Registry& r) {
  const auto& trail = audit_listing();
  r.add({.name = "list_audit",
         .args = args_then(trail.args(&AuditQuery::filter, {"beforeId"}),
                           {field("limit", &AuditQuery::limit), trail.arg("beforeId", &AuditQuery::filter)}),
         .db = DbAccess::Read,
         .run = handler(list_audit),
         .admin = AdminRule::Required});
  r.add({.name = "list_audit_window",
         .args = window_args(trail, kAuditKey),
         .db = DbAccess::Read,
         .run = handler(list_audit_window),
         .admin = AdminRule::Required});
}

}  // namespace qalvex
