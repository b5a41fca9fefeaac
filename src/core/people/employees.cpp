#include "app_state.h"
#include "people/audit.h"
#include "bridge/registry.h"
#include "commands.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "error.h"
#include "people/employee.h"
#include "json_writer.h"
#include "people/session.h"
#include "people/sign_in_throttle.h"
#include "text.h"

namespace qalvex {

namespace {

struct AuthInput {
  std::string username;
  std::string password;
};
const RecordDecl kAuthInput{"AuthInput",
                            {field("username", &AuthInput::username), field("password", &AuthInput::password)}};

struct Registration {
  AuthInput input;
  std::optional<std::string> role;
};

// Whose sessions to end everywhere: the caller's own when left out.
struct EndSessionsInput {
  std::optional<std::int64_t> employeeId;
};

struct EmployeeUpdate {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> newPassword;
  std::optional<std::string> role;
};

constexpr const char* kMsgNameRequired = "الرجاء إدخال اسم المستخدم";
constexpr const char* kMsgShortPassword = "كلمة المرور يجب أن تكون 4 أحرف على الأقل";
constexpr const char* kMsgNameTaken = "اسم المستخدم مستخدم بالفعل";
constexpr const char* kMsgBadLogin = "اسم المستخدم أو كلمة المرور غير صحيحة";
constexpr const char* kMsgLastEmployee = "لا يمكن حذف آخر مستخدم في النظام";
constexpr const char* kMsgLastAdminDelete = "لا يمكن حذف آخر مدير في النظام";
constexpr const char* kMsgLastAdminDemote = "لا يمكن إلغاء صلاحية المدير عن آخر مدير في النظام";
constexpr const char* kMsgUnknownRole = "الصلاحية يجب أن تكون مدير أو موظف";
constexpr const char* kMsgNoSuchEmployee = "المستخدم المطلوب غير موجود";

// The refusal while a name is locked after failed sign-ins.
constexpr const char* kMsgThrottledStart = "تم إيقاف تسجيل الدخول مؤقتًا بعد محاولات فاشلة متكررة";
std::string throttled(std::int64_t seconds) {
  return std::string(kMsgThrottledStart) + "؛ حاول مرة أخرى بعد " + std::to_string(seconds) + " ثانية";
}

const std::string kListEmployees = std::string("SELECT ") + kEmployeeColumns + " FROM employees ORDER BY name ASC";
constexpr const char* kCountEmployees = "SELECT COUNT(*) FROM employees";
constexpr const char* kCountByName = "SELECT COUNT(*) FROM employees WHERE name = ?1";
constexpr const char* kInsertEmployee = "INSERT INTO employees (name, password_hash, salt, role) VALUES (?1, ?2, ?3, ?4)";
constexpr const char* kSelectLogin =
    "SELECT id, name, password_hash, salt, role, created_at FROM employees WHERE name = ?1";
constexpr const char* kUpdateName = "UPDATE employees SET name = ?1 WHERE id = ?2";
constexpr const char* kUpdatePassword = "UPDATE employees SET password_hash = ?1, salt = ?2 WHERE id = ?3";
constexpr const char* kUpdateRole = "UPDATE employees SET role = ?1 WHERE id = ?2";
constexpr const char* kDeleteEmployee = "DELETE FROM employees WHERE id = ?1";
constexpr const char* kSelectRole = "SELECT role FROM employees WHERE id = ?1";
constexpr const char* kCountOtherAdmins = "SELECT COUNT(*) FROM employees WHERE role = 'admin' AND id <> ?1";

// Only the two roles exist: any other text would be stored and grant nothing.
void check_role(const std::optional<std::string>& role) {
  if (role && *role != "admin" && *role != "employee") throw CommandError(kMsgUnknownRole);
}

std::int64_t count(Statement st) { return st.scalar<std::int64_t>(); }

// Stores a new password of the employee under the current derivation.
void store_password(Call& call, std::int64_t id, const std::string& password) {
  const std::string salt = new_salt();
  call.db()
      .prepare(kUpdatePassword)
      .bind_all(derive_password(salt, password, call.app.password_iterations()), salt, id)
      .exec();
}

// True when employee `id` is an administrator and no other administrator exists:
// without one, no account could ever be created or managed again.
bool is_last_admin(Connection& db, std::int64_t id) {
  auto role = db.prepare(kSelectRole);
  role.bind(1, id);
  if (!role.step() || role.get_text(0) != "admin") return false;
  auto others = db.prepare(kCountOtherAdmins);
  others.bind(1, id);
  return count(std::move(others)) == 0;
}

// The sign-in moments of ended sessions, as a JSON array of texts.
std::string signed_in_list(const std::vector<std::string>& moments) {
  std::string out = "[";
  for (const std::string& at : moments) {
    if (out.size() > 1) out.push_back(',');
    JsonWriter(out).string(at);
  }
  out.push_back(']');
  return out;
}

CommandResult list_employees(Call& call) {
  RawJson out;
  append_record_array(out.text, call.db().prepare(kListEmployees), read_employee_row, write_employee);
  return out;
}

CommandResult register_employee(Call& call, const Registration& in) {
  const std::string name = clean_name(in.input.username);
  const std::string& password = in.input.password;
  if (name.empty()) throw CommandError(kMsgNameRequired);
  if (code_points(password) < 4) throw CommandError(kMsgShortPassword);
  check_role(in.role);

  // The count and the insert in the call's one write transaction: two
  // processes cannot both see an empty table and both create a first administrator.
  Connection& db = call.db();
  const bool first = count(db.prepare(kCountEmployees)) == 0;
  if (!first) {
    // After the first account, registering is an administrator's act.
    if (!call.session()) throw CommandError(kSessionExpired);
    call.require_admin();
  }
  auto by_name = db.prepare(kCountByName);
  by_name.bind(1, name);
  if (count(std::move(by_name)) > 0) throw CommandError(kMsgNameTaken);
  std::string role = first ? "admin" : in.role.value_or("employee");
  std::string salt = new_salt();
  std::string hash = derive_password(salt, password, call.app.password_iterations());
  db.prepare(kInsertEmployee).bind(1, name).bind(2, hash).bind(3, salt).bind(4, role).exec();
  const std::int64_t id = db.last_insert_rowid();
  // The first account is signed in at once.
  if (first) call.open_session(id);
  return RawJson{read_employee(db, id)};
}

CommandResult login(Call& call, const Create<AuthInput>& in) {
  const std::string name = clean_name(in.input.username);
  const std::string& password = in.input.password;
  SignInThrottle& throttle = call.app.sign_in_throttle();
  const auto now = call.app.clock().now_utc();
  if (auto wait = throttle.wait(call.address(), name, now)) throw CommandError(throttled(*wait));
  // A broken lock or a database failure reaches the user as itself, not as a wrong password.
  Connection& db = call.db();
  // The name as names are compared; then, for an account an earlier version
  // stored with invisible characters in its name, the name exactly as typed.
  std::optional<Statement> row;
  const std::string typed = trim(in.input.username);
  for (const std::string* candidate : {&name, &typed}) {
    if (candidate == &typed && typed == name) break;
    auto st = db.prepare(kSelectLogin);
    st.bind(1, *candidate);
    if (st.step()) {
      row.emplace(std::move(st));
      break;
    }
  }
  if (!row || !password_matches(row->get_text(2), row->get_text(3), password)) {
    throttle.failed(call.address(), name, now);
    throw CommandError(kMsgBadLogin);
  }
  throttle.succeeded(call.address(), name);
  const Statement& st = *row;
  const Employee employee{st.get_int(0), st.get_text(1), st.get_text(4), st.get_text(5)};
  const bool upgrade = password_needs_upgrade(st.get_text(2), call.app.password_iterations());
  // An account still on the older scheme (or fewer iterations) is stored anew now
  // that its password is known.
  if (upgrade) store_password(call, employee.id, password);
  call.open_session(employee.id);
  return RawJson{employee_text(employee)};
}

CommandResult logout(Call& call) {
  call.end_session();
  return Json();
}

CommandResult update_employee(Call& call, const EmployeeUpdate& in) {
  call.require_admin();
  const std::int64_t id = in.id;
  const std::string name = clean_name(in.name);
  if (name.empty()) throw CommandError(kMsgNameRequired);
  const auto password = in.newPassword;
  const bool new_password = password && !password->empty();
  if (new_password && code_points(*password) < 4) throw CommandError(kMsgShortPassword);
  const auto role = in.role;
  check_role(role);

  // Every check before the first write, and the writes in one transaction:
  // a refusal leaves the employee as it was.
  Connection& db = call.db();
  if (role && *role != "admin" && is_last_admin(db, id)) throw CommandError(kMsgLastAdminDemote);
  const auto stored_role = [&]() -> std::optional<std::string> {
    auto st = db.prepare(kSelectRole);
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return st.get_text(0);
  };
  const bool role_changes = role && stored_role() != *role;
  db.prepare(kUpdateName).bind(1, name).bind(2, id).exec();
  if (new_password) store_password(call, id, *password);
  if (role) db.prepare(kUpdateRole).bind(1, *role).bind(2, id).exec();
  // A new password or role ends the employee's sessions on other devices (the
  // caller's own stays when it is the employee's).
  if (new_password || role_changes) {
    std::vector<std::string> ended;
    end_employee_sessions(call.app, db, id, call.token_hash(), &ended);
    // The trail says so: the employee's snapshot holds neither the password nor its sessions.
    if (new_password) call.note_for_audit("pass_changed", "true");
    if (!ended.empty()) call.note_for_audit("sessions_ended", signed_in_list(ended));
  }
  return RawJson{read_employee(db, id)};
}

CommandResult end_sessions(Call& call, const EndSessionsInput& in) {
  const std::int64_t own = call.session()->id;
  const std::int64_t id = in.employeeId.value_or(own);
  if (id != own) call.require_admin();
  Connection& db = call.db();
  if (!db.prepare(kSelectRole).bind(1, id).step()) throw CommandError(kMsgNoSuchEmployee);
  std::vector<std::string> signed_in;
  const int ended = end_employee_sessions(call.app, db, id, std::nullopt, &signed_in);
  if (!signed_in.empty()) call.note_for_audit("sessions_ended", signed_in_list(signed_in));
  if (id == own) call.end_session();
  // {"ended": n}: how many sessions ended.
  RawJson out;
  JsonWriter w(out.text);
  w.begin_object();
  w.integer_field("ended", ended);
  w.end_object();
  return out;
}

CommandResult delete_employee(Call& call, const ById& in) {
  call.require_admin();
  const std::int64_t id = in.id;
  Connection& db = call.db();
  if (count(db.prepare(kCountEmployees)) < 2) throw CommandError(kMsgLastEmployee);
  if (is_last_admin(db, id)) throw CommandError(kMsgLastAdminDelete);
  db.prepare(kDeleteEmployee).bind(1, id).exec();
  return Json();
}

// A new account: no id before, the result's after.
Audit audit_registration() {
  Audit audit = audit_record("register_employee", "employee", nullptr, snapshot_employee);
  audit.id_from_result = true;
  return audit;
}

// A session opened, recorded against the employee who signed in; a wrong name
// or password is kept with the name as typed.
Audit audit_login() {
  Audit audit{.kind = "login", .record_type = "session", .id_from_result = true, .after = snapshot_employee};
  const auto typed = [](const std::any& input) {
    return typed_user_name(std::any_cast<const Create<AuthInput>&>(input).input.username);
  };
  audit.refusals.push_back(AuditRefusal{kMsgBadLogin, false, "login_failed", "session", typed});
  // An attempt while the name or workstation is locked out is kept too, whatever password it carried.
  audit.refusals.push_back(AuditRefusal{kMsgThrottledStart, true, "login_blocked", "session", typed});
  return audit;
}

// The caller's session closed; without one, nothing is recorded.
Audit audit_logout() {
  return Audit{.kind = "logout",
               .record_type = "session",
               .record_id = [](const Call& call, const std::any&) -> std::optional<std::int64_t> {
                 if (!call.session()) return std::nullopt;
                 return call.session()->id;
               },
               .before = snapshot_employee};
}

}  // namespace

void register_employees(Registry& r) {
  r.add({.name = "list_employees", .access = Access::Public, .db = DbAccess::Read, .run = handler(list_employees)});
  r.add({.name = "register_employee",
         .args = {field("input", &Registration::input, kAuthInput), field("role", &Registration::role),
                  arg_actor_role()},
         .access = Access::FirstOrSession,
         .run = handler(register_employee),
         .audit = audit_registration()});
  r.add({.name = "login",
         .args = {field("input", &Create<AuthInput>::input, kAuthInput)},
         .access = Access::Public,
         .run = handler(login),
         .audit = audit_login()});
  r.add({.name = "logout", .access = Access::FirstOrSession, .run = handler(logout), .audit = audit_logout()});
  r.add({.name = "update_employee",
         .args = {field("id", &EmployeeUpdate::id), field("name", &EmployeeUpdate::name),
                  field("newPassword", &EmployeeUpdate::newPassword), field("role", &EmployeeUpdate::role),
                  arg_actor_role()},
         .run = handler(update_employee),
         .audit = audit_record("update_employee", "employee", audit_id(&EmployeeUpdate::id), snapshot_employee)});
  r.add({.name = "end_sessions",
         .args = {field("employeeId", &EndSessionsInput::employeeId), arg_actor_role()},
         .run = handler(end_sessions),
         .audit = audit_record("end_sessions", "employee",
                               [](const Call& call, const std::any& input) -> std::optional<std::int64_t> {
                                 const auto& in = std::any_cast<const EndSessionsInput&>(input);
                                 return in.employeeId ? in.employeeId : std::optional<std::int64_t>(call.session()->id);
                               },
                               snapshot_employee)});
  r.add({.name = "delete_employee",
         .args = {arg_id(), arg_actor_role()},
         .run = handler(delete_employee),
         .audit = audit_record("delete_employee", "employee", audit_id(&ById::id), snapshot_employee)});
}

}  // namespace qalvex
