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
  // The code the server printed at start, for the first account when it asks for one.
  std::optional<std::string> setupCode;
};

// Whose sessions to end everywhere: the caller's own when left out.
struct EndSessionsInput {
  std::optional<std::int64_t> employeeId;
};

// An employee's own new password, given with the current one.
struct OwnPasswordChange {
  std::string currentPassword;
  std::string newPassword;
};

struct EmployeeUpdate {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> newPassword;
  std::optional<std::string> role;
};

constexpr const char* kMsgNameRequired = "الرجاء إدخال اسم المستخدم";
// New and changed passwords; one set earlier under the older, shorter minimum
// still signs in, and the sign-in asks for a new one.
constexpr std::size_t kMinPasswordLength = 8;
constexpr const char* kMsgShortPassword = "كلمة المرور يجب أن تكون 8 أحرف على الأقل";
constexpr const char* kMsgWrongCurrentPassword = "كلمة المرور الحالية غير صحيحة";
constexpr const char* kMsgWrongSetupCode = "رمز الإعداد غير صحيح؛ تجده فيما كتبه الخادم عند بدء تشغيله";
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

constexpr const char* kUnknownNameSalt = "00000000000000000000000000000000";
// The throttle's name for guesses at the setup code.
constexpr const char* kSetupCodeName = "\x01setup-code";

// {"setupCodeRequired": bool}: whether the first account needs the server's code.
CommandResult get_setup_state(Call& call) {
  const bool required = call.app.setup_code().has_value();
  return RawJson{object_text([&](JsonWriter& w) { w.boolean_field("setupCodeRequired", required); })};
}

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
  return RawJson{record_array_text(call.db().prepare(kListEmployees), read_employee_row, write_employee)};
}

CommandResult register_employee(Call& call, const Registration& in) {
  const std::string name = clean_name(in.input.username);
  const std::string& password = in.input.password;
  if (name.empty()) throw CommandError(kMsgNameRequired);
  if (code_points(password) < kMinPasswordLength) throw CommandError(kMsgShortPassword);
  check_role(in.role);

  // The count and the insert in the call's one write transaction: two
  // processes cannot both see an empty table and both create a first administrator.
  Connection& db = call.db();
  const bool first = count(db.prepare(kCountEmployees)) == 0;
  if (!first) {
    // After the first account, registering is an administrator's act.
    if (!call.session()) throw CommandError(kSessionExpired);
    call.require_admin();
  } else if (const auto code = call.app.setup_code()) {
    // On the laboratory's network, the first visitor is not taken for its administrator:
    // the account is made with the code only the server's console shows.
    SignInThrottle& throttle = call.app.sign_in_throttle();
    const auto now = call.app.clock().monotonic();
    if (auto wait = throttle.wait(call.address(), kSetupCodeName, now)) throw CommandError(throttled(*wait));
    if (!in.setupCode || !constant_time_equal(trim(*in.setupCode), *code)) {
      throttle.failed(call.address(), kSetupCodeName, now);
      throw CommandError(kMsgWrongSetupCode);
    }
  }
  auto by_name = db.prepare(kCountByName);
  by_name.bind(1, name);
  if (count(std::move(by_name)) > 0) throw CommandError(kMsgNameTaken);
  std::string role = first ? "admin" : in.role.value_or("employee");
  std::string salt = new_salt();
  std::string hash = derive_password(salt, password, call.app.password_iterations());
  db.prepare(kInsertEmployee).bind(1, name).bind(2, hash).bind(3, salt).bind(4, role).exec();
  const std::int64_t id = db.last_insert_rowid();
  // The first account is signed in at once; the code has served.
  if (first) {
    call.open_session(id);
    call.app.clear_setup_code();
  }
  return RawJson{read_employee(db, id)};
}

// A sign-in's password checked before the call takes the writer: the key
// derivation costs a long while, and writes from every workstation would wait
// behind it. The call then only confirms that the account is as it was read.
struct LoginInput {
  AuthInput input;
  // Filled before the writer is taken.
  bool checked = false;
  std::optional<std::string> read_hash;  // the stored hash read; nothing for an unknown name
  bool matches = false;
  // The password stored anew under the current derivation, when the account needs it.
  std::optional<std::pair<std::string, std::string>> upgrade;  // salt, derived hash
};

// The check of a password against the stored hash of the account (or against
// nothing, at the same cost, for a name without one).
void check_password(int iterations, const std::optional<std::pair<std::string, std::string>>& stored,
                    const std::string& password, LoginInput& in) {
  in.checked = true;
  if (!stored) {
    // An unknown name costs what a known one does, so that the time of the
    // answer does not tell which names have accounts.
    derive_password(kUnknownNameSalt, password, iterations);
    return;
  }
  in.read_hash = stored->first;
  in.matches = password_matches(stored->first, stored->second, password);
  if (in.matches && password_needs_upgrade(stored->first, iterations)) {
    std::string salt = new_salt();
    std::string derived = derive_password(salt, password, iterations);
    in.upgrade.emplace(std::move(salt), std::move(derived));
  }
}

std::optional<CommandResult> check_login_first(Call& call, LoginInput& in) {
  const std::string name = clean_name(in.input.username);
  // A name or workstation locked out is refused under the writer, where the
  // refused attempt is kept in the trail; its password is never derived.
  if (call.app.sign_in_throttle().wait(call.address(), name, call.app.clock().monotonic())) return std::nullopt;
  if (call.app.poisoned()) return std::nullopt;
  std::optional<std::pair<std::string, std::string>> stored;
  try {
    auto reader = call.app.read();
    auto st = reader->prepare(kSelectLogin);
    st.bind(1, name);
    if (st.step()) stored.emplace(st.get_text(2), st.get_text(3));
  } catch (const std::exception&) {
    // Checked again under the writer, where a failure reaches the user as itself.
    return std::nullopt;
  }
  check_password(call.app.password_iterations(), stored, in.input.password, in);
  return std::nullopt;
}

CommandResult login(Call& call, const LoginInput& checked) {
  const std::string name = clean_name(checked.input.username);
  const std::string& password = checked.input.password;
  SignInThrottle& throttle = call.app.sign_in_throttle();
  const auto now = call.app.clock().monotonic();
  if (auto wait = throttle.wait(call.address(), name, now)) throw CommandError(throttled(*wait));
  // A broken lock or a database failure reaches the user as itself, not as a wrong password.
  Connection& db = call.db();
  // The name as names are compared; then, for an account an earlier version
  // stored with invisible characters in its name, the name exactly as typed.
  std::optional<Statement> row;
  const std::string typed = trim(checked.input.username);
  for (const std::string* candidate : {&name, &typed}) {
    if (candidate == &typed && typed == name) break;
    auto st = db.prepare(kSelectLogin);
    st.bind(1, *candidate);
    if (st.step()) {
      row.emplace(std::move(st));
      break;
    }
  }
  const bool known = row.has_value();
  LoginInput in = checked;
  const std::optional<std::string> now_hash = known ? std::optional(row->get_text(2)) : std::nullopt;
  if (!in.checked || in.read_hash != now_hash) {
    // Not checked beforehand, or the account changed since: checked here.
    std::optional<std::pair<std::string, std::string>> stored;
    if (known) stored.emplace(row->get_text(2), row->get_text(3));
    in = LoginInput{checked.input};
    check_password(call.app.password_iterations(), stored, password, in);
  }
  if (!known || !in.matches) {
    throttle.failed(call.address(), name, now);
    throw CommandError(kMsgBadLogin);
  }
  throttle.succeeded(call.address(), name);
  const Statement& st = *row;
  const Employee employee{st.get_int(0), st.get_text(1), st.get_text(4), st.get_text(5)};
  // An account still on the older scheme (or fewer iterations) is stored anew now
  // that its password is known.
  if (in.upgrade) db.prepare(kUpdatePassword).bind_all(in.upgrade->second, in.upgrade->first, employee.id).exec();
  call.open_session(employee.id);
  // The employee, and whether the password is shorter than new ones may be:
  // the interface then asks for a new one.
  std::string out = employee_text(employee);
  out.pop_back();
  out += std::string(",\"mustChangePassword\":") + (code_points(password) < kMinPasswordLength ? "true" : "false") + "}";
  return RawJson{std::move(out)};
}

CommandResult change_own_password(Call& call, const OwnPasswordChange& in) {
  const SessionEmployee me = *call.session();
  if (code_points(in.newPassword) < kMinPasswordLength) throw CommandError(kMsgShortPassword);
  // Guessing the current password through a session left open is slowed like a sign-in.
  SignInThrottle& throttle = call.app.sign_in_throttle();
  const auto now = call.app.clock().monotonic();
  if (auto wait = throttle.wait(call.address(), me.name, now)) throw CommandError(throttled(*wait));
  Connection& db = call.db();
  auto st = db.prepare(kSelectLogin);
  st.bind(1, me.name);
  if (!st.step() || !password_matches(st.get_text(2), st.get_text(3), in.currentPassword)) {
    throttle.failed(call.address(), me.name, now);
    throw CommandError(kMsgWrongCurrentPassword);
  }
  store_password(call, me.id, in.newPassword);
  // The employee's other devices are signed out; this one stays.
  std::vector<std::string> ended;
  end_employee_sessions(call.app, db, me.id, call.token_hash(), &ended);
  // The trail says so: the employee's snapshot holds neither the password nor its sessions.
  call.note_for_audit("pass_changed", "true");
  if (!ended.empty()) call.note_for_audit("sessions_ended", signed_in_list(ended));
  return RawJson{read_employee(db, me.id)};
}

CommandResult logout(Call& call) {
  call.end_session();
  return Json();
}

CommandResult update_employee(Call& call, const EmployeeUpdate& in) {
  const std::int64_t id = in.id;
  const std::string name = clean_name(in.name);
  if (name.empty()) throw CommandError(kMsgNameRequired);
  const auto password = in.newPassword;
  const bool new_password = password && !password->empty();
  if (new_password && code_points(*password) < kMinPasswordLength) throw CommandError(kMsgShortPassword);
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
  return RawJson{object_text([&](JsonWriter& w) { w.integer_field("ended", ended); })};
}

CommandResult delete_employee(Call& call, const ById& in) {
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

// A session opened, recorded against the employee who signed in. A wrong
// password is kept with the account's name; a name that matches no account
// only as a digest, of a fixed size whatever was typed (and never the text
// itself, which may be a password typed in the wrong field).
Audit audit_login() {
  Audit audit{.kind = "login", .record_type = "session", .id_from_result = true, .after = snapshot_employee};
  const auto typed = [](Connection& db, const std::any& input) {
    const std::string name = clean_name(std::any_cast<const LoginInput&>(input).input.username);
    auto known = db.prepare(kCountByName);
    known.bind(1, name);
    if (count(std::move(known)) > 0) return typed_user_name(name);
    return unknown_user_name(name);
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
                  field("setupCode", &Registration::setupCode)},
         .access = Access::FirstOrSession,
         .run = handler(register_employee),
         .audit = audit_registration(),
         .admin = AdminRule::ByCommand});
  r.add({.name = "login",
         .args = {field("input", &LoginInput::input, kAuthInput)},
         .access = Access::Public,
         .keeps_arrival_order = false,
         .run = handler(login, check_login_first),
         .audit = audit_login(),
         .session_only = true});
  r.add({.name = "logout",
         .access = Access::FirstOrSession,
         .run = handler(logout),
         .audit = audit_logout(),
         .session_only = true});
  r.add({.name = "update_employee",
         .args = {field("id", &EmployeeUpdate::id), field("name", &EmployeeUpdate::name),
                  field("newPassword", &EmployeeUpdate::newPassword), field("role", &EmployeeUpdate::role)},
         .run = handler(update_employee),
         .audit = audit_record("update_employee", "employee", audit_id(&EmployeeUpdate::id), snapshot_employee),
         .admin = AdminRule::Required});
  r.add({.name = "get_setup_state", .access = Access::Public, .db = DbAccess::NoDatabase, .run = handler(get_setup_state)});
  r.add({.name = "change_own_password",
         .args = {field("currentPassword", &OwnPasswordChange::currentPassword),
                  field("newPassword", &OwnPasswordChange::newPassword)},
         .run = handler(change_own_password),
         .audit = audit_record("change_own_password", "employee",
                               [](const Call& call, const std::any&) -> std::optional<std::int64_t> {
                                 if (!call.session()) return std::nullopt;
                                 return call.session()->id;
                               },
                               snapshot_employee)});
  r.add({.name = "end_sessions",
         .args = {field("employeeId", &EndSessionsInput::employeeId)},
         .run = handler(end_sessions),
         .audit = audit_record("end_sessions", "employee",
                               [](const Call& call, const std::any& input) -> std::optional<std::int64_t> {
                                 const auto& in = std::any_cast<const EndSessionsInput&>(input);
                                 return in.employeeId ? in.employeeId : std::optional<std::int64_t>(call.session()->id);
                               },
                               snapshot_employee),
         .admin = AdminRule::ByCommand});
  r.add(audited_by_id("delete_employee", delete_employee, "employee", snapshot_employee));
}

}  // namespace qalvex
