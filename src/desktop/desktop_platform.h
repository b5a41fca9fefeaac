#pragma once
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "platform.h"
#include "ui_dispatch.h"

namespace qalvex::desktop {

// What the UI thread reports back about one print job: empty when the PDF was written.
struct PrintOutcome {
  std::optional<std::string> error;
};

// Hands a print job to the UI thread; the job answers through the promise, and
// a job dropped unanswered breaks it.
using PrintJobPoster =
    std::function<void(const std::filesystem::path&, const std::optional<PaperSize>&, std::promise<PrintOutcome>)>;

// The Platform of the desktop window: the GTK save dialog, the WebKit print job
// (both on the UI thread) and the desktop's default-application opener.
class DesktopPlatform : public Platform {
 public:
  // Runs the dialog on the UI thread: directly when called there (its nested
  // loop keeps the window alive), else through the UI dispatch, waiting for it.
  std::optional<std::filesystem::path> choose_save_path(const std::string& proposed_name) override;
  // The open dialog, as choose_save_path runs the save dialog.
  std::optional<std::filesystem::path> choose_open_path() override;
  std::filesystem::path temp_dir() override;
  // Runs on a worker thread and blocks until the UI thread's job has finished.
  void print_to_pdf(const std::filesystem::path& target, const std::optional<PaperSize>& paper) override;
  void open_file(const std::filesystem::path& file) override;

  // The shell's way to the UI thread; without it printing fails as if there were no window.
  void set_print_job_poster(PrintJobPoster poster) { post_print_job_ = std::move(poster); }
  // The UI dispatch a save dialog asked for on a worker goes through (null: none).
  void set_ui_dispatch(UiDispatch* dispatch) { ui_ = dispatch; }
  // Called with the save dialog once it is on screen (tests answer it there).
  void set_save_dialog_observer(std::function<void(GtkFileChooser*)> observer) {
    save_dialog_observer_ = std::move(observer);
  }

 private:
  // The save dialog with the proposed name, or without one the open dialog.
  std::optional<std::filesystem::path> run_save_dialog(const std::optional<std::string>& proposed_name);

  PrintJobPoster post_print_job_;
  UiDispatch* ui_ = nullptr;
  std::function<void(GtkFileChooser*)> save_dialog_observer_;
};

inline constexpr const char* kNoMainWindow = "تعذّر الوصول للنافذة الرئيسية";
// The answer of a job the UI thread dropped without an outcome (the window closed).
inline constexpr const char* kJobDropped = "receiving on a closed channel";

}  // namespace qalvex::desktop
