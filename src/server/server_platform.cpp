#include "server_platform.h"

#include "error.h"

namespace qalvex {

std::optional<std::filesystem::path> ServerPlatform::choose_save_path(const std::string&) {
  throw CommandError(kBrowserModeUnavailable);
}
std::filesystem::path ServerPlatform::temp_dir() { return std::filesystem::temp_directory_path(); }
void ServerPlatform::print_to_pdf(const std::filesystem::path&, const std::optional<PaperSize>&) { throw CommandError(kBrowserModeUnavailable); }
void ServerPlatform::open_file(const std::filesystem::path&) { throw CommandError(kBrowserModeUnavailable); }

}  // namespace qalvex
