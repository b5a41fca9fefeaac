#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace qalvex::desktop {

// The window's signed-in session, kept across restarts in an owner-only file
// holding the token alone.
class SessionFile {
 public:
  explicit SessionFile(std::filesystem::path file) : file_(std::move(file)) {}

  // The stored token; nothing when the file is missing or holds anything but hex digits.
  std::optional<std::string> load() const;
  // Replaces the file at once (never half written) with the token, or removes it.
  void store(const std::optional<std::string>& token) const;

  const std::filesystem::path& path() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace qalvex::desktop
