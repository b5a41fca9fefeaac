#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app_state.h"
#include "bridge/registry.h"
#include "commands/commands.h"
#include "db/backup.h"
#include "error.h"
#include "platform.h"

namespace qalvex {

namespace {

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

CommandResult save_text_file(Call& call) {
  const std::string& content = call.args.text("content");
  auto path = call.app.platform().choose_save_path(call.args.text("defaultName"));
  if (!path) return false;
  std::FILE* f = std::fopen(path->c_str(), "wb");
  if (!f) throw CommandError(os_error(errno));
  std::size_t written = std::fwrite(content.data(), 1, content.size(), f);
  int write_errno = errno;
  if (written != content.size()) {
    std::fclose(f);
    throw CommandError(os_error(write_errno ? write_errno : EIO));
  }
  if (std::fclose(f) != 0) throw CommandError(os_error(errno));
  return true;
}

CommandResult print_to_pdf(Call& call) {
  Platform& platform = call.app.platform();
  const std::filesystem::path path = platform.temp_dir() / (clean_file_name(call.args.text("fileName")) + ".pdf");
  platform.print_to_pdf(path);
  platform.open_file(path);
  return path.string();
}

CommandResult backup_database(Call& call) {
  call.require_admin();
  auto path = call.app.platform().choose_save_path(backup_file_name(call.app.clock().today_text()));
  if (!path) return false;
  // The lock is taken only once the dialog has closed.
  auto db = call.app.lock();
  backup_database_to(*db, *path);
  return true;
}

}  // namespace

std::string clean_file_name(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (c == '\0' || std::strchr("\\/:*?\"<>|", c)) c = '_';
  }
  return out;
}

std::string backup_file_name(const std::string& today) { return "qalvex-backup-" + today + ".db"; }

void register_documents(Registry& r) {
  r.add({"save_text_file", {arg_text("defaultName"), arg_text("content")}, Access::Session, false, save_text_file});
  r.add({"print_to_pdf", {arg_text("fileName")}, Access::Session, false, print_to_pdf});
  r.add({"backup_database", {arg_actor_role()}, Access::Session, true, backup_database});
}

}  // namespace qalvex
