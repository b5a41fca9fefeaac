#pragma once
#include <functional>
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
};

class Call {
 public:
  Call(AppState& app, const Args& args, std::optional<SessionEmployee> session, std::optional<std::string> token_hash)
      : app(app), args(args), session_(std::move(session)), token_hash_(std::move(token_hash)) {}

  AppState& app;
  const Args& args;

  const std::optional<SessionEmployee>& session() const { return session_; }
  // The name recorded in created_by columns: the session's employee.
  std::optional<std::string> actor_name() const;
  // The administrator rule: actorRole exactly "admin", then the session's
  // employee must hold "admin" now. Throws kAdminOnly otherwise.
  void require_admin() const;

  // Opens a session for the employee; the front end receives the token.
  void open_session(std::int64_t employee_id);
  // Ends the caller's session.
  void end_session();

  const std::optional<std::string>& new_token() const { return new_token_; }
  bool session_ended() const { return session_ended_; }

 private:
  std::optional<SessionEmployee> session_;
  std::optional<std::string> token_hash_;
  std::optional<std::string> new_token_;
  bool session_ended_ = false;
};

using Handler = std::function<CommandResult(Call&)>;

struct Command {
  std::string name;
  std::vector<ArgDecl> args;
  Access access = Access::Session;
  bool uses_db = true;
  Handler handler;
  // Only reads the database: the session check and the command's statements
  // then run in one read transaction under one hold of the lock.
  bool reads_only = false;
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
  std::vector<std::string> names() const;

  // Runs one call: match, decode, session, command. Never throws.
  Response invoke(AppState& app, std::string_view name, const ParsedArgs& args, const Caller& caller) const;
  Response invoke(AppState& app, std::string_view name, const Json& args, const Caller& caller) const;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

// The administrator rule for a request that is not a command (the backup
// download): the caller's session must be valid and its employee must hold
// "admin" now. Throws CommandError(kSessionExpired) or CommandError(kAdminOnly).
// Takes the connection lock for the session check.
SessionEmployee require_admin_caller(AppState& app, const Caller& caller);

// Every command name the interface may call.
const std::vector<std::string>& all_command_names();

// The registry with every command group; names whose group is missing answer "not implemented".
Registry make_registry();

std::string encode(CommandResult&& result);

}  // namespace qalvex
