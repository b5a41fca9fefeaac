#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app_state.h"
#include "bridge/registry.h"
#include "commands.h"
#include "db/backup.h"
#include "error.h"
#include "listing.h"
#include "stock/movement_log.h"
#include "people/audit.h"
#include "platform.h"
#include "json_writer.h"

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

// Keeps an export's id among the running ones for as long as it is held.
class ExportRegistration {
 public:
  ExportRegistration(ExportTracker& exports, std::string id) : exports_(exports), id_(std::move(id)) {}
  ~ExportRegistration() { exports_.finish(id_); }
  ExportRegistration(const ExportRegistration&) = delete;
  ExportRegistration& operator=(const ExportRegistration&) = delete;

 private:
  ExportTracker& exports_;
  std::string id_;
};

// The movement log's CSV export in the desktop window (browser mode streams
// the same file from GET /api/export/movements.csv):
//   export_movements_csv {itemId, dateFrom, dateTo, movementType, exportId}
//     shows the save dialog, then writes the file a piece at a time to a
//     temporary beside the chosen one, renamed over it at the end. Answers
//     {"saved": true, "rows": N} once written, {"saved": false, "rows": 0}
//     when the dialog was dismissed, {"saved": false, "rows": n} when cancelled
//     (nothing is left at the chosen path). `exportId` is the caller's own
//     text naming this export for the two commands below.
//   export_progress {exportId} -> {"rows": written so far, "total": rows to write}, or null
//     when no export of that id is running (not started yet, or over). An
//     export runs from the moment its save dialog opens.
//   cancel_export {exportId} -> true when a running export was asked to stop;
//     one stopped while its dialog is open writes nothing.
// The desktop runs export_movements_csv beside its call queue, so the two
// others are answered while it writes.
template <class Filter>
struct ListingExport {
  Filter filter;
  std::string exportId;
  std::filesystem::path path;  // chosen in the save dialog
  // Registered before the dialog opens, so a cancel pressed meanwhile is kept;
  // the registration ends with the call.
  std::shared_ptr<ExportTracker::Progress> progress;
  std::shared_ptr<const ExportRegistration> registration;
};
using MovementExport = ListingExport<MovementLogFilter>;
// export_audit_csv {dateFrom, dateTo, employeeId, kind, recordType, recordId, exportId}:
// the audit trail's export in the desktop window (an administrator's), written and
// answered as export_movements_csv's, beside GET /api/export/audit.csv.
using AuditExport = ListingExport<AuditFilter>;

struct ExportId {
  std::string exportId;
};

constexpr const char* kMsgExportRunning = "هذا التصدير قيد التنفيذ بالفعل";

Json export_answer(bool saved, std::int64_t rows) { return Json{{"saved", saved}, {"rows", rows}}; }

// What one listing's export writes: its count, its file and the name proposed for it.
template <class Filter>
struct ExportKind;
template <>
struct ExportKind<MovementLogFilter> {
  static std::int64_t count(Connection& db, const MovementLogFilter& f) { return count_movement_log(db, f); }
  static std::optional<std::int64_t> write(Connection& db, const MovementLogFilter& f, const CsvSink& sink) {
    return write_movements_csv(db, f, sink);
  }
  static std::string file_name(const std::string& today) { return movements_csv_file_name(today); }
};
template <>
struct ExportKind<AuditFilter> {
  static std::int64_t count(Connection& db, const AuditFilter& f) { return count_audit(db, f); }
  static std::optional<std::int64_t> write(Connection& db, const AuditFilter& f, const CsvSink& sink) {
    return write_audit_csv(db, f, sink);
  }
  static std::string file_name(const std::string& today) { return audit_csv_file_name(today); }
};

template <class Filter>
std::optional<CommandResult> choose_export_target(Call& call, ListingExport<Filter>& in) {
  ExportTracker& exports = call.app.exports();
  in.progress = exports.start(in.exportId);
  if (!in.progress) throw CommandError(kMsgExportRunning);
  in.registration = std::make_shared<const ExportRegistration>(exports, in.exportId);
  auto path = call.app.platform().choose_save_path(ExportKind<Filter>::file_name(call.app.clock().today_text()));
  if (!path) return CommandResult(export_answer(false, 0));
  in.path = *path;
  return std::nullopt;
}

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

template <class Filter>
CommandResult export_listing_csv(Call& call, const ListingExport<Filter>& in) {
  const auto& progress = in.progress;
  if (progress->cancelled.load()) return export_answer(false, 0);

  const Filter& filter = in.filter;
  Connection& db = call.db();
  progress->total = ExportKind<Filter>::count(db, filter);

  std::filesystem::path temp = in.path;
  temp += ".part";
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(temp.c_str(), "wb"));
  if (!file) throw CommandError(os_error(errno));
  struct RemoveUnlessKept {
    const std::filesystem::path& temp;
    bool kept = false;
    ~RemoveUnlessKept() {
      std::error_code ec;
      if (!kept) std::filesystem::remove(temp, ec);
    }
  } cleanup{temp};

  int write_errno = 0;
  const auto rows = ExportKind<Filter>::write(db, filter, [&](std::string_view piece, std::int64_t written) {
    if (progress->cancelled.load()) return false;
    if (std::fwrite(piece.data(), 1, piece.size(), file.get()) != piece.size()) {
      write_errno = errno ? errno : EIO;
      return false;
    }
    progress->rows.store(written);
    return true;
  });
  if (write_errno) throw CommandError(os_error(write_errno));
  if (std::fclose(file.release()) != 0) throw CommandError(os_error(errno));
  if (!rows) return export_answer(false, progress->rows.load());
  std::error_code ec;
  std::filesystem::rename(temp, in.path, ec);
  if (ec) throw CommandError(os_error(ec.value()));
  cleanup.kept = true;
  return export_answer(true, *rows);
}

CommandResult export_progress(Call& call, const ExportId& in) {
  const auto progress = call.app.exports().find(in.exportId);
  if (!progress) return Json();
  return Json{{"rows", progress->rows.load()}, {"total", progress->total.load()}};
}

CommandResult cancel_export(Call& call, const ExportId& in) {
  const auto progress = call.app.exports().find(in.exportId);
  if (!progress) return false;
  progress->cancelled.store(true);
  return true;
}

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
  auto path = call.app.platform().choose_save_path(backup_file_name(call.app.clock().today_text()));
  if (!path) return CommandResult(false);
  in.path = *path;
  return std::nullopt;
}

CommandResult backup_database(Call& call, const BackupTarget& in) {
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
         .run = handler(print_to_pdf),
         // It waits for the window's print job, on the UI thread.
         .runs_beside_queue = true});
  r.add({.name = "export_movements_csv",
         .args = args_then(movement_log_listing().args(&MovementExport::filter),
                           {field("exportId", &MovementExport::exportId)}),
         .db = DbAccess::Read,
         .run = handler(export_listing_csv<MovementLogFilter>, choose_export_target<MovementLogFilter>),
         // It answers export_progress and cancel_export, which come after it, while it writes.
         .long_running = true,
         .runs_beside_queue = true});
  r.add({.name = "export_audit_csv",
         .args = args_then(audit_listing().args(&AuditExport::filter, {"beforeId"}),
                           {field("exportId", &AuditExport::exportId)}),
         .db = DbAccess::Read,
         .run = handler(export_listing_csv<AuditFilter>, choose_export_target<AuditFilter>),
         .admin = AdminRule::Required,
         .long_running = true,
         .runs_beside_queue = true});
  // Polled by the progress dialog by itself, not by the employee.
  r.add({.name = "export_progress",
         .args = {field("exportId", &ExportId::exportId)},
         .db = DbAccess::NoDatabase,
         .counts_as_use = false,
         .run = handler(export_progress)});
  r.add({.name = "cancel_export",
         .args = {field("exportId", &ExportId::exportId)},
         .db = DbAccess::NoDatabase,
         .run = handler(cancel_export)});
  r.add({.name = "backup_database",
         .db = DbAccess::Read,
         .run = handler(backup_database, choose_backup_target),
         .admin = AdminRule::Required,
         .long_running = true});
}

}  // namespace qalvex
