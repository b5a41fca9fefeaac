#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace qalvex {

// One sheet's size in millimetres, as it lies under the printed text: width
// across, height down.
struct PaperSize {
  double width_mm = 0;
  double height_mm = 0;
};

// What the back end needs from the front end it runs in. The desktop window and
// browser mode each implement it; tests inject answers.
class Platform {
 public:
  virtual ~Platform() = default;
  // Shows the save dialog with a proposed file name; nullopt when cancelled.
  virtual std::optional<std::filesystem::path> choose_save_path(const std::string& proposed_name) = 0;
  // The user's temporary folder.
  virtual std::filesystem::path temp_dir() = 0;
  // Prints the current document of the main window to a PDF at target: on A4
  // with the usual margins when paper is empty, else on sheets of exactly that
  // size without margins (lot labels). Throws CommandError with a description
  // when printing fails. May block the caller until the UI thread has finished.
  virtual void print_to_pdf(const std::filesystem::path& target, const std::optional<PaperSize>& paper) = 0;
  // Opens a file with the default application; throws CommandError with the
  // opener's text on failure.
  virtual void open_file(const std::filesystem::path& file) = 0;
  // Shows the open dialog for a database file; nullopt when cancelled or where
  // the front end has none (browser mode uploads the file instead).
  virtual std::optional<std::filesystem::path> choose_open_path() { return std::nullopt; }
};

}  // namespace qalvex

namespace qalvex {
// A sheet asked of print_to_pdf with one side missing or outside 10–1000 mm.
inline constexpr const char* kInvalidPaperSize = "مقاس الورق غير صالح: العرض والارتفاع بين 10 و1000 مم";
// fileName with \ / : * ? " < > | each replaced by "_"; nothing else changes.
std::string clean_file_name(const std::string& name);
// The proposed name of a backup taken on the given day ("YYYY-MM-DD").
std::string backup_file_name(const std::string& today);
}  // namespace qalvex
