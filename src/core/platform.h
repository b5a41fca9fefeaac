#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace qalvex {

// What the back end needs from the front end it runs in. The desktop window and
// browser mode each implement it; tests inject answers.
class Platform {
 public:
  virtual ~Platform() = default;
  // Shows the save dialog with a proposed file name; nullopt when cancelled.
  virtual std::optional<std::filesystem::path> choose_save_path(const std::string& proposed_name) = 0;
  // The user's temporary folder.
  virtual std::filesystem::path temp_dir() = 0;
  // Prints the current document of the main window to a PDF at target. Throws
  // CommandError with a description when printing fails. May block the caller
  // until the UI thread has finished the job.
  virtual void print_to_pdf(const std::filesystem::path& target) = 0;
  // Opens a file with the default application; throws CommandError with the
  // opener's text on failure.
  virtual void open_file(const std::filesystem::path& file) = 0;
};

}  // namespace qalvex

namespace qalvex {
// fileName with \ / : * ? " < > | each replaced by "_"; nothing else changes.
std::string clean_file_name(const std::string& name);
// The proposed name of a backup taken on the given day ("YYYY-MM-DD").
std::string backup_file_name(const std::string& today);
}  // namespace qalvex
