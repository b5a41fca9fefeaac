#pragma once
#include <any>
#include <functional>
#include <typeindex>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/args.h"
#include "json.h"

namespace qalvex {

class AppState;
class Connection;

// A result already written as JSON text (for large answers built without a document).
struct RawJson {
  std::string text;
};
using CommandResult = std::variant<Json, RawJson>;

// Who may call a command.
enum class Access {
  Public,        // no session needed
  Session,       // a valid session needed
  FirstOrSession // the command itself decides (the first registration)
};

// The signed-in employee behind the caller's session, read at the moment of the call.
struct SessionEmployee {
  std::int64_t id;
  std::string name;
  std::string role;
};

// What the front end knows about the caller.
struct Caller {
  std::optional<std::string> token;
  // Where the call came from (the peer's address over the network; empty in
  // the desktop window), for sign-in throttling.
  std::string address;
};

// What a command does with the database. The registry takes the connection
// once for the whole call and hands it to the command:
enum class DbAccess {
  NoDatabase,  // no database (dialogs, printing); works while the lock is broken
  Read,   // one read snapshot for the session check and every statement
  Write,  // one write transaction (BEGIN IMMEDIATE), committed when the command returns
};

class Call {
 public:
  Call(AppState& app, Claims claims, std::optional<SessionEmployee> session, std::optional<std::string> token_hash,
       std::string address = {})
      : app(app),
        claims_(std::move(claims)),
        session_(std::move(session)),
        token_hash_(std::move(token_hash)),
        address_(std::move(address)) {}

  AppState& app;

  // The connection the registry holds for this call; only for commands that declared database access.
  Connection& db() const;

  const std::optional<SessionEmployee>& session() const { return session_; }
  const std::optional<std::string>& token_hash() const { return token_hash_; }
  const std::string& address() const { return address_; }
  // The name recorded in created_by columns: the session's employee.
  std::optional<std::string> actor_name() const;
  // The administrator rule: actorRole exactly "admin", then the session's
  // employee must hold "admin" now. Throws kAdminOnly otherwise.
  void require_admin() const;

  // Opens a session for the employee; the front end receives the token.
  void open_session(std::int64_t employee_id);
  // The employee a session was opened for by this call (sign-in, first registration).
  std::optional<std::int64_t> opened_for() const { return opened_for_; }
  // Ends the caller's session.
  void end_session();

  const std::optional<std::string>& new_token() const { return new_token_; }
  bool session_ended() const { return session_ended_; }

  // A fact of this call the record's snapshot does not show (a password
  // changed, sessions ended), kept in the audit row's "after" as member `key`
  // with the JSON text `value`. Never a secret.
  void note_for_audit(std::string key, std::string value) { audit_notes_.emplace_back(std::move(key), std::move(value)); }
  const std::vector<std::pair<std::string, std::string>>& audit_notes() const { return audit_notes_; }

 private:
  friend class Registry;
  Connection* db_ = nullptr;
  Claims claims_;
  std::optional<SessionEmployee> session_;
  std::optional<std::string> token_hash_;
  std::string address_;
  std::optional<std::string> new_token_;
  std::optional<std::int64_t> opened_for_;
  bool session_ended_ = false;
  std::vector<std::pair<std::string, std::string>> audit_notes_;
};

// A command's code with its typed input: how to make a fresh input, an
// optional step run before the connection is taken (a dialog the user may
// leave open; it may answer the call itself), and the command.
struct Handler {
  std::type_index input = typeid(void);
  std::function<std::any()> make;
  std::function<void*(std::any&)> address;
  std::function<std::optional<CommandResult>(Call&, std::any&)> before_db;
  std::function<CommandResult(Call&, const std::any&)> run;
};

template <class In>
Handler handler(CommandResult (*fn)(Call&, const In&),
                std::optional<CommandResult> (*before_db)(Call&, In&) = nullptr) {
  Handler h;
  h.input = typeid(In);
  h.make = [] { return std::any(In{}); };
  h.address = [](std::any& a) -> void* { return std::any_cast<In>(&a); };
  if (before_db) {
    h.before_db = [before_db](Call& call, std::any& a) { return before_db(call, *std::any_cast<In>(&a)); };
  }
  h.run = [fn](Call& call, const std::any& a) { return fn(call, *std::any_cast<In>(&a)); };
  return h;
}

// A command without arguments of its own.
struct NoInput {};
inline Handler handler(std::function<CommandResult(Call&)> fn) {
  Handler h;
  h.input = typeid(NoInput);
  h.make = [] { return std::any(NoInput{}); };
  h.address = [](std::any& a) -> void* { return std::any_cast<NoInput>(&a); };
  h.run = [fn](Call& call, const std::any&) { return fn(call); };
  return h;
}

// The input of the many commands that take only a record's id.
struct ById {
  std::int64_t id = 0;
};
inline FieldDecl arg_id() { return field("id", &ById::id); }

// The input of commands that take one record, "input", and of those that
// take a record's id with its new values.
template <class Input>
struct Create {
  Input input;
};
template <class Input>
struct Edit {
  std::int64_t id = 0;
  Input input;
};

// A record's values as the audit trail keeps them: JSON text, or nullopt when
// there is no such record (or no id to find it by).
using AuditSnapshot = std::function<std::optional<std::string>(Connection&, std::optional<std::int64_t> id)>;
// The id of the record a call changes, from the call and its typed input.
using AuditId = std::function<std::optional<std::int64_t>(const Call&, const std::any& input)>;

// A refusal kept in the trail although the command fails and rolls back.
struct AuditRefusal {
  std::string message;  // the refusal's exact text; any other failure writes nothing
  bool message_is_prefix = false;  // the refusals whose text starts with `message` (it carries a number)
  std::string kind;
  std::string record_type;
  // JSON text of what was typed, never a secret, read on the call's connection.
  std::function<std::string(Connection& db, const std::any& input)> after;
};

// The audit trail row of a command that changes a record. The registry reads
// `before` inside the call's write transaction, runs the command, reads
// `after` and writes the row in the same transaction; a call whose record
// existed neither before nor after changed nothing and writes no row.
// Built with audit_record() (audit.h).
struct Audit {
  std::string kind;         // e.g. "update_item"
  std::string record_type;  // e.g. "item"
  AuditId record_id;        // none: a record without an id (the settings)
  bool id_from_result = false;  // the command makes the record: its id is the result's "id"
  AuditSnapshot before;     // none: null
  AuditSnapshot after;      // none: null
  std::vector<AuditRefusal> refusals;  // the first whose message matches is written
};

// Whether a command is an administrator's. Such a command takes "actorRole"
// as its last argument (added by the registry).
enum class AdminRule {
  NotNeeded,
  Required,   // the registry checks the rule before the command runs
  ByCommand,  // the command itself decides when (another employee's record, after the first account)
};

// One command and every fact about it. Everything else that needs a fact (the
// HTTP front end's order of writes, the desktop call queue, the interface's
// command table, the fuzzer's dictionary and seeds) reads it from here.
struct Command {
  std::string name;
  std::vector<FieldDecl> args;  // in decoding order; fields of the handler's input, or claims
  Access access = Access::Session;
  DbAccess db = DbAccess::Write;
  // A write whose place among other writes is its time of arrival. A sign-in's
  // is not: it checks its password before it takes the writer, meanwhile others write.
  bool keeps_arrival_order = true;
  // Whether a call is the employee's own action, which keeps the session from
  // idling out; a call the interface makes by itself (the bell's refresh) is not.
  bool counts_as_use = true;
  Handler run;
  std::optional<Audit> audit;  // only for commands that change records (DbAccess::Write)
  AdminRule admin = AdminRule::NotNeeded;
  // A write that only opens or ends the caller's own session: no record a page shows changes.
  bool session_only = false;
  // Runs for as long as its work takes (a file written from the whole log, a
  // save dialog left open), so it may never hold the one writer.
  bool long_running = false;
  // In the desktop window, runs beside the call queue once its turn comes
  // instead of holding it: it waits on the UI thread or answers calls meanwhile.
  bool runs_beside_queue = false;
};

struct Response {
  bool ok = false;
  std::string json;   // the result as JSON text when ok
  std::string error;  // the message when not ok
  std::optional<std::string> new_token;  // a session opened by this call
  bool session_ended = false;
};

class Registry {
 public:
  void add(Command command);
  bool has(std::string_view name) const;
  // True for a command that only reads (DbAccess::Read): it needs no place in
  // the order of writes and runs beside them.
  bool reads_only(std::string_view name) const;
  // The command's runs_beside_queue; false for a name not registered.
  bool runs_beside_queue(std::string_view name) const;
  // Every command, by name.
  const std::map<std::string, Command, std::less<>>& commands() const { return commands_; }
  // True for a write that takes its turn among writes in the order they arrived.
  bool keeps_arrival_order(std::string_view name) const;
  std::vector<std::string> names() const;

  // Runs one call: match, decode, session, command. Never throws.
  Response invoke(AppState& app, std::string_view name, const ParsedArgs& args, const Caller& caller) const;
  Response invoke(AppState& app, std::string_view name, const Json& args, const Caller& caller) const;

 private:
  Response run_call(AppState& app, std::string_view name, const ParsedArgs& args, const Caller& caller) const;
  std::map<std::string, Command, std::less<>> commands_;
};

// The administrator rule for a request that is not a command (the backup
// download): the caller's session must be valid and its employee must hold
// "admin" now. Throws CommandError(kSessionExpired) or CommandError(kAdminOnly).
// Takes the connection lock for the session check.
SessionEmployee require_admin_caller(AppState& app, const Caller& caller);

// The registry with every command group.
Registry make_registry();

std::string encode(CommandResult&& result);

}  // namespace qalvex
