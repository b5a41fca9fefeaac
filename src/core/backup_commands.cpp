// The copies the program keeps of its database, and their restore:
//   get_backup_status -> {hour, keep, folder, folder_is_default, last_ok_at,
//     last_ok_file, last_failed_at, last_error, warning}; any signed-in employee
//     (the dashboard shows the warning to everyone).
//   update_backup_settings {hour, keep, folder, actorRole} -> the status; folder
//     empty or null: "backups" beside the database.
//   list_backups {actorRole} -> {folder, copies: [{name, kind, made_at, bytes}]}, newest first.
//   inspect_backup {name, actorRole} -> {name, made_at, kind, schema_version,
//     items, lots, movements, last_movement, sound, problems}.
//   take_backup_now {actorRole} -> {name}: a daily copy now, checked.
//   add_backup_file {actorRole} -> {name} or false: the open dialog, then the
//     chosen file, checked, becomes an "uploaded" copy of the list.
//   restore_backup {name, actorRole} -> {kept}: see restore_backup in backups.h;
//     every session ends, the caller's too.
#include <filesystem>
#include <optional>
#include <string>

#include "app_state.h"
#include "people/audit.h"
#include "backups.h"
#include "bridge/registry.h"
#include "commands.h"
#include "db/backup.h"
#include "db/statement.h"
#include "error.h"
#include "json.h"
#include "platform.h"
#include "settings.h"

namespace qalvex {

namespace {

struct BackupSettingsInput {
  std::int64_t hour = kDefaultBackupHour;
  std::int64_t keep = kDefaultBackupsKept;
  std::optional<std::string> folder;
};

struct BackupName {
  std::string name;
};

struct NoArgs {};

Json status_json(AppState& app) {
  const BackupStatus s = backup_status(app);
  return Json{{"hour", s.policy.hour},
              {"keep", s.policy.keep},
              {"folder", s.folder},
              {"folder_is_default", s.policy.folder.empty()},
              {"last_ok_at", nullable(s.last_ok_at)},
              {"last_ok_file", nullable(s.last_ok_file)},
              {"last_failed_at", nullable(s.last_failed_at)},
              {"last_error", nullable(s.last_error)},
              {"warning", nullable(s.warning)}};
}

std::filesystem::path current_folder(AppState& app) {
  BackupPolicy policy;
  {
    auto db = app.read();
    policy = read_backup_policy(*db);
  }
  return backup_folder(policy, app.data_dir());
}

// The copy of that name in the folder; names come from the list, never paths.
std::pair<std::filesystem::path, BackupCopy> find_copy(AppState& app, const std::string& name) {
  const std::filesystem::path folder = current_folder(app);
  for (const BackupCopy& copy : list_backup_copies(folder)) {
    if (copy.name == name) return {folder / copy.name, copy};
  }
  throw CommandError(kMsgBackupNotFound);
}

CommandResult get_backup_status(Call& call) { return status_json(call.app); }

CommandResult update_backup_settings(Call& call, const BackupSettingsInput& in) {
  if (in.hour < 0 || in.hour > 23) throw CommandError(kMsgInvalidBackupHour);
  if (in.keep < 1 || in.keep > kMaxBackupsKept) throw CommandError(kMsgInvalidBackupKeep);
  std::string folder = in.folder.value_or("");
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (!folder.empty() && !std::filesystem::path(folder).is_absolute()) throw CommandError(kMsgInvalidBackupFolder);
  Connection& db = call.db();
  set_setting(db, kBackupHourKey, std::to_string(in.hour));
  set_setting(db, kBackupKeepKey, std::to_string(in.keep));
  set_setting(db, kBackupFolderKey, folder);
  return Json{{"hour", in.hour}, {"keep", in.keep}, {"folder", folder}};
}

CommandResult list_backups(Call& call) {
  const std::filesystem::path folder = current_folder(call.app);
  Json copies = Json::array();
  for (const BackupCopy& c : list_backup_copies(folder)) {
    copies.push_back(Json{{"name", c.name}, {"kind", c.kind}, {"made_at", c.made_at}, {"bytes", c.bytes}});
  }
  return Json{{"folder", folder.string()}, {"copies", std::move(copies)}};
}

Json contents_json(const std::string& name, const std::string& made_at, const std::string& kind,
                   const CopyContents& c) {
  return Json{{"name", name},
              {"made_at", made_at},
              {"kind", kind},
              {"schema_version", c.schema_version},
              {"items", c.items},
              {"lots", c.lots},
              {"movements", c.movements},
              {"last_movement", nullable(c.last_movement)},
              {"sound", c.sound},
              {"problems", c.problems}};
}

CommandResult inspect_backup(Call& call, const BackupName& in) {
  const auto [path, copy] = find_copy(call.app, in.name);
  return contents_json(copy.name, copy.made_at, copy.kind, inspect_copy(path));
}

CommandResult take_backup_now(Call& call) {
  return Json{{"name", take_backup(call.app, BackupKind::Daily).filename().string()}};
}

CommandResult add_backup_file(Call& call) {
  const auto chosen = call.app.platform().choose_open_path();
  if (!chosen) return false;
  return Json{{"name", add_backup_copy(call.app, *chosen).filename().string()}};
}

CommandResult restore_backup_command(Call& call, const BackupName& in) {
  const auto [path, copy] = find_copy(call.app, in.name);
  const SessionEmployee& who = *call.session();
  return Json{{"kept", restore_backup(call.app, path, who.name, who.id)}};
}

}  // namespace

void register_backups(Registry& r) {
  r.add({.name = "get_backup_status", .db = DbAccess::NoDatabase, .run = handler(get_backup_status)});
  r.add({.name = "update_backup_settings",
         .args = {field("hour", &BackupSettingsInput::hour), field("keep", &BackupSettingsInput::keep),
                  field("folder", &BackupSettingsInput::folder)},
         .db = DbAccess::Write,
         .run = handler(update_backup_settings),
         .audit = audit_record("update_backup_settings", "settings", nullptr, snapshot_settings),
         .admin = AdminRule::Required});
  r.add({.name = "list_backups", .db = DbAccess::NoDatabase, .run = handler(list_backups),
         .admin = AdminRule::Required});
  r.add({.name = "inspect_backup",
         .args = {field("name", &BackupName::name)},
         .db = DbAccess::NoDatabase,
         .run = handler(inspect_backup),
         .admin = AdminRule::Required});
  r.add({.name = "take_backup_now",
                  .db = DbAccess::NoDatabase,
         .run = handler(take_backup_now),
         .admin = AdminRule::Required});
  r.add({.name = "add_backup_file",
                  .db = DbAccess::NoDatabase,
         .run = handler(add_backup_file),
         .admin = AdminRule::Required});
  r.add({.name = "restore_backup",
         .args = {field("name", &BackupName::name)},
         .db = DbAccess::NoDatabase,
         .run = handler(restore_backup_command),
         .admin = AdminRule::Required});
}

}  // namespace qalvex
