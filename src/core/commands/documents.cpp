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

struct TextFile {
  std::string defaultName;
  std::string content;
};

struct PdfName {
  std::string fileName;
  // The sheet's size in millimetres; both left out: A4.
  std::optional<double> paperWidthMm;
  std::optional<double> paperHeightMm;
};

// The narrowest and widest sheet a print job is given, in millimetres.
constexpr double kMinPaperMm = 10;
constexpr double kMaxPaperMm = 1000;

// The sheet asked for: none when neither side is given; both sides or neither,
// each within the bounds.
std::optional<PaperSize> paper_of(const PdfName& in) {
  if (!in.paperWidthMm && !in.paperHeightMm) return std::nullopt;
  auto fits = [](const std::optional<double>& side) { return side && *side >= kMinPaperMm && *side <= kMaxPaperMm; };
  if (!fits(in.paperWidthMm) || !fits(in.paperHeightMm)) throw CommandError(kInvalidPaperSize);
  return PaperSize{*in.paperWidthMm, *in.paperHeightMm};
}

// The file chosen in the save dialog, before the connection is taken.
struct BackupTarget {
  std::filesystem::path path;
};

CommandResult save_text_file(Call& call, const TextFile& in) {
  const std::string& content = in.content;
  auto path = call.app.platform().choose_save_path(in.defaultName);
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

CommandResult print_to_pdf(Call& call, const PdfName& in) {
  const std::optional<PaperSize> paper = paper_of(in);
  Platform& platform = call.app.platform();
  const std::filesystem::path path = platform.temp_dir() / (clean_file_name(in.fileName) + ".pdf");
  platform.print_to_pdf(path, paper);
  platform.open_file(path);
  return path.string();
}

// The dialog is answered before the lock is taken: it may stay open for minutes.
std::optional<CommandResult> choose_backup_target(Call& call, BackupTarget& in) {
  call.require_admin();
  auto path = call.app.platform().choose_save_path(backup_file_name(call.app.clock().today_text()));
  if (!path) return CommandResult(false);
  in.path = *path;
  return std::nullopt;
}

CommandResult backup_database(Call& call, const BackupTarget& in) {
  call.require_admin();
  backup_database_to(call.db(), in.path);
  return true;
}

}  // namespace

void register_documents(Registry& r) {
  r.add({.name = "save_text_file",
         .args = {field("defaultName", &TextFile::defaultName), field("content", &TextFile::content)},
         .db = DbAccess::NoDatabase,
         .run = handler(save_text_file)});
  r.add({.name = "print_to_pdf",
         .args = {field("fileName", &PdfName::fileName), field("paperWidthMm", &PdfName::paperWidthMm),
                  field("paperHeightMm", &PdfName::paperHeightMm)},
         .db = DbAccess::NoDatabase,
         .run = handler(print_to_pdf)});
  r.add({.name = "backup_database",
         .args = {arg_actor_role()},
         .db = DbAccess::Read,
         .run = handler(backup_database, choose_backup_target)});
}

}  // namespace qalvex
