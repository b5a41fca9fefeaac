#pragma once
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "one_shot.h"
#include "platform.h"

namespace qalvex::desktop {

// What the UI thread reports back about one print job: empty when the PDF was written.
struct PrintOutcome {
  std::optional<std::string> error;
};

using PrintJobPoster = std::function<void(const std::filesystem::path&, OneShotSender<PrintOutcome>)>;

// The Platform of the desktop window: the GTK save dialog, the WebKit print job
// (handed to the UI thread) and the desktop's default-application opener.
class DesktopPlatform : public Platform {
 public:
  // Runs on the UI thread; the nested loop of the dialog keeps the window alive.
  std::optional<std::filesystem::path> choose_save_path(const std::string& proposed_name) override;
  std::filesystem::path temp_dir() override;
  // Runs on a worker thread and blocks until the UI thread's job has finished.
  void print_to_pdf(const std::filesystem::path& target) override;
  void open_file(const std::filesystem::path& file) override;

  // The shell's way to the UI thread; without it printing fails as if there were no window.
  void set_print_job_poster(PrintJobPoster poster) { post_print_job_ = std::move(poster); }
  // Called with the save dialog once it is on screen (tests answer it there).
  void set_save_dialog_observer(std::function<void(GtkFileChooser*)> observer) {
    save_dialog_observer_ = std::move(observer);
  }

 private:
  PrintJobPoster post_print_job_;
  std::function<void(GtkFileChooser*)> save_dialog_observer_;
};

inline constexpr const char* kNoMainWindow = "تعذّر الوصول للنافذة الرئيسية";

}  // namespace qalvex::desktop
