#pragma once
#include "platform.h"

namespace qalvex {

// Browser mode: the page saves and prints by itself, so the back end has no dialog
// and no printer; these commands answer with a message instead.
class ServerPlatform : public Platform {
 public:
  std::optional<std::filesystem::path> choose_save_path(const std::string& proposed_name) override;
  std::filesystem::path temp_dir() override;
  void print_to_pdf(const std::filesystem::path& target, const std::optional<PaperSize>& paper) override;
  void open_file(const std::filesystem::path& file) override;
};

inline constexpr const char* kBrowserModeUnavailable = "هذه العملية تتم من المتصفح في وضع المتصفح";

}  // namespace qalvex
