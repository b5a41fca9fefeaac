#include "bridge/registry.h"

#include <exception>

#include "app_state.h"
#include "people/audit.h"
#include "db/connection.h"
#include "db/transaction.h"
#include "error.h"
#include "people/session.h"

namespace qalvex {

std::optional<std::string> Call::actor_name() const {
  if (session_) return session_->name;
  return std::nullopt;
}

Connection& Call::db() const {
  if (!db_) throw std::logic_error("command declared no database access");
  return *db_;
}

void Call::require_admin() const {
  const auto& role = claims_.actor_role;
  if (!role || *role != "admin") throw CommandError(kAdminOnly);
  if (!session_ || session_->role != "admin") throw CommandError(kAdminOnly);
}

SessionEmployee require_admin_caller(AppState& app, const Caller& caller) {
  std::optional<SessionEmployee> session;
  if (caller.token) {
    auto db = app.lock();
    session = resolve_session(app, *db, hash_token(*caller.token));
  }
  if (!session) throw CommandError(kSessionExpired);
  if (session->role != "admin") throw CommandError(kAdminOnly);
  return *session;
}

void Call::open_session(std::int64_t employee_id) {
  new_token_ = create_session(db(), app.clock(), employee_id);
  opened_for_ = employee_id;
  // Its idle time runs from now, by the monotonic clock.
  app.begin_session_use(hash_token(*new_token_), app.clock().now_utc(), app.clock().monotonic());
}

void Call::end_session() {
  if (token_hash_) delete_session(app, db(), *token_hash_);
  session_ended_ = true;
}

void Registry::add(Command command) {
  for (const FieldDecl& f : command.args) {
    // Every field is read into the handler's own input, or is a claim.
    if (f.owner != typeid(void) && f.owner != command.run.input) {
      throw std::logic_error("field " + f.name + " of " + command.name + " belongs to another input");
    }
  }
  // The trail's rows are written in the call's write transaction.
  if (command.audit && command.db != DbAccess::Write) {
    throw std::logic_error("audited command " + command.name + " must declare DbAccess::Write");
  }
  // A long-running write would hold the one writer, and every write behind it, for as long as it runs.
  if (command.long_running && command.db == DbAccess::Write) {
    throw std::logic_error("long-running command " + command.name + " must not declare DbAccess::Write");
  }
  if (command.admin != AdminRule::NotNeeded) command.args.push_back(arg_actor_role());
  std::string name = command.name;
  commands_[name] = std::move(command);
}

bool Registry::has(std::string_view name) const { return commands_.find(name) != commands_.end(); }

bool Registry::reads_only(std::string_view name) const {
  auto it = commands_.find(name);
  return it != commands_.end() && it->second.db == DbAccess::Read;
}

bool Registry::runs_beside_queue(std::string_view name) const {
  auto it = commands_.find(name);
  return it != commands_.end() && it->second.runs_beside_queue;
}

bool Registry::keeps_arrival_order(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() || (it->second.db != DbAccess::Read && it->second.keeps_arrival_order);
}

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

namespace {

// The caller's session read on the connection the call already holds.
std::optional<SessionEmployee> session_on(AppState& app, Connection& db, const std::optional<std::string>& token_hash,
                                          bool counts_as_use) {
  if (!token_hash) return std::nullopt;
  return resolve_session(app, db, *token_hash, counts_as_use);
}

// The session for a call that holds no connection: read under a short hold of
// the lock, or remembered from earlier in this run once the lock is broken.
std::optional<SessionEmployee> session_without_db(AppState& app, const std::optional<std::string>& token_hash,
                                                  bool counts_as_use) {
  if (!token_hash) return std::nullopt;
  if (app.poisoned()) return remembered_session(app, *token_hash);
  auto db = app.read();
  return resolve_session(app, *db, *token_hash, counts_as_use);
}

void check_access(const Command& command, const Call& call) {
  if (command.access == Access::Session && !call.session()) throw CommandError(kSessionExpired);
  if (command.admin == AdminRule::Required) call.require_admin();
}

}  // namespace

Response Registry::invoke(AppState& app, std::string_view name, const ParsedArgs& parsed, const Caller& caller) const {
  Response response = run_call(app, name, parsed, caller);
  // The session's bookkeeping, once the call holds no connection.
  if (caller.token) settle_session(app, hash_token(*caller.token));
  return response;
}

Response Registry::run_call(AppState& app, std::string_view name, const ParsedArgs& parsed, const Caller& caller) const {
  Response response;
  auto it = commands_.find(name);
  if (it == commands_.end()) {
    response.error = "Command " + std::string(name) + " not found";
    return response;
  }
  const Command& command = it->second;
  // Set while this call holds the connection: anything but a command's own
  // refusal escaping then breaks the lock.
  bool holding = false;
  try {
    std::any input = command.run.make();
    Claims claims;
    decode_args(command.name, command.args, parsed, command.run.address(input), claims);

    std::optional<std::string> token_hash;
    if (caller.token) token_hash = hash_token(*caller.token);
    if (command.access == Access::Session && !token_hash) throw CommandError(kSessionExpired);
    const bool with_session = command.access != Access::Public;

    if (command.run.before_db) {
      // A dialog may stay open for minutes: the lock is not held meanwhile.
      auto session = with_session ? session_without_db(app, token_hash, command.counts_as_use) : std::nullopt;
      Call call(app, claims, std::move(session), token_hash, caller.address);
      check_access(command, call);
      if (auto early = command.run.before_db(call, input)) {
        response.json = encode(std::move(*early));
        response.ok = true;
        return response;
      }
    }

    CommandResult result;
    std::optional<std::string> new_token;
    bool session_ended = false;
    if (command.db == DbAccess::NoDatabase) {
      auto session = with_session ? session_without_db(app, token_hash, command.counts_as_use) : std::nullopt;
      Call call(app, std::move(claims), std::move(session), std::move(token_hash), caller.address);
      check_access(command, call);
      result = command.run.run(call, input);
      new_token = call.new_token();
      session_ended = call.session_ended();
    } else {
      // A read runs on a pooled read-only connection, in its own snapshot,
      // beside the writer and other reads; a write takes the one writer.
      std::optional<ReadLease> reader;
      std::optional<DbGuard> writer;
      Connection* db = nullptr;
      if (command.db == DbAccess::Read) {
        db = &*reader.emplace(app);
      } else {
        db = &*writer.emplace(app);
      }
      holding = true;
      std::optional<ReadTransaction> snapshot;
      std::optional<Transaction> tx;
      if (command.db == DbAccess::Read) {
        snapshot.emplace(*db);
      } else {
        tx.emplace(*db);
      }
      auto session = with_session ? session_on(app, *db, token_hash, command.counts_as_use) : std::nullopt;
      Call call(app, std::move(claims), std::move(session), std::move(token_hash), caller.address);
      call.db_ = db;
      check_access(command, call);
      try {
        result = command.audit ? run_audited(*command.audit, call, input, [&] { return command.run.run(call, input); })
                               : command.run.run(call, input);
      } catch (const CommandError& e) {
        const AuditRefusal* refusal = nullptr;
        if (command.audit) {
          const std::string_view message = e.what();
          for (const AuditRefusal& r : command.audit->refusals) {
            if (r.message_is_prefix ? message.rfind(r.message, 0) == 0 : message == r.message) {
              refusal = &r;
              break;
            }
          }
        }
        if (tx && refusal) {
          // Kept although refused: the call's own changes roll back first. A
          // file that cannot take the row (full, read-only) leaves the refusal as it is.
          tx.reset();
          try {
            Transaction own(*db);
            write_refusal(*refusal, *db, app.clock(), input);
            own.commit();
          } catch (const DbError&) {
          }
        }
        throw;
      }
      if (snapshot) snapshot->end();
      if (tx) tx->commit();
      new_token = call.new_token();
      session_ended = call.session_ended();
      holding = false;
    }
    response.json = encode(std::move(result));
    response.ok = true;
    response.new_token = std::move(new_token);
    response.session_ended = session_ended;
  } catch (const DbError& e) {
    response.error = user_failure_text(e);
  } catch (const CommandError& e) {
    response.error = e.what();
  } catch (const std::exception& e) {
    if (holding) app.poison();
    response.error = e.what();
  } catch (...) {
    if (holding) app.poison();
    response.error = "unexpected failure";
  }
  return response;
}

}  // namespace qalvex
