#include "bridge/registry.h"

#include <exception>

#include "app_state.h"
#include "db/transaction.h"
#include "error.h"
#include "session.h"

namespace qalvex {

std::optional<std::string> Call::actor_name() const {
  if (session_) return session_->name;
  return std::nullopt;
}

void Call::require_admin() const {
  auto role = args.opt_text("actorRole");
  if (!role || *role != "admin") throw CommandError(kAdminOnly);
  if (!session_ || session_->role != "admin") throw CommandError(kAdminOnly);
}

SessionEmployee require_admin_caller(AppState& app, const Caller& caller) {
  std::optional<SessionEmployee> session;
  if (caller.token) session = resolve_session(app, hash_token(*caller.token), true);
  if (!session) throw CommandError(kSessionExpired);
  if (session->role != "admin") throw CommandError(kAdminOnly);
  return *session;
}

void Call::open_session(std::int64_t employee_id) {
  new_token_ = create_session(app, employee_id);
}

void Call::end_session() {
  if (token_hash_) delete_session(app, *token_hash_);
  session_ended_ = true;
}

void Registry::add(Command command) {
  std::string name = command.name;
  commands_[name] = std::move(command);
}

bool Registry::has(std::string_view name) const { return commands_.find(name) != commands_.end(); }

std::vector<std::string> Registry::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : commands_) out.push_back(name);
  return out;
}

std::string encode(CommandResult&& result) {
  // A large answer written as text is moved, never copied.
  if (auto* raw = std::get_if<RawJson>(&result)) return std::move(raw->text);
  return std::get<Json>(result).dump(-1, ' ', false, Json::error_handler_t::replace);
}

Response Registry::invoke(AppState& app, std::string_view name, const Json& args, const Caller& caller) const {
  ParsedArgs parsed;
  try {
    parsed = parse_args(args);
  } catch (const std::exception& e) {
    Response r;
    r.error = e.what();
    return r;
  }
  return invoke(app, name, parsed, caller);
}

Response Registry::invoke(AppState& app, std::string_view name, const ParsedArgs& parsed, const Caller& caller) const {
  Response response;
  auto it = commands_.find(name);
  if (it == commands_.end()) {
    response.error = "Command " + std::string(name) + " not found";
    return response;
  }
  const Command& command = it->second;
  try {
    Args args = decode_args(command.name, command.args, parsed);

    std::optional<SessionEmployee> session;
    std::optional<std::string> token_hash;
    if (caller.token) token_hash = hash_token(*caller.token);
    if (command.access == Access::Session && !token_hash) throw CommandError(kSessionExpired);

    // The guards nested in the session check and the command take nothing more.
    std::optional<DbGuard> held;
    std::optional<ReadTransaction> snapshot;
    if (command.reads_only) {
      held.emplace(app);
      snapshot.emplace(**held);
    }
    if (command.access != Access::Public && token_hash) {
      session = resolve_session(app, *token_hash, command.uses_db);
    }
    if (command.access == Access::Session && !session) throw CommandError(kSessionExpired);

    Call call(app, args, std::move(session), std::move(token_hash));
    CommandResult result = command.handler(call);
    if (snapshot) {
      snapshot->end();
      snapshot.reset();
      held.reset();
    }
    response.json = encode(std::move(result));
    response.ok = true;
    response.new_token = call.new_token();
    response.session_ended = call.session_ended();
  } catch (const CommandError& e) {
    response.error = e.what();
  } catch (const std::exception& e) {
    if (take_unwound_with_lock()) app.poison();
    response.error = e.what();
  } catch (...) {
    if (take_unwound_with_lock()) app.poison();
    response.error = "unexpected failure";
  }
  take_unwound_with_lock();
  return response;
}

}  // namespace qalvex
