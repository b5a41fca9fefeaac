#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// Only touches a file whose text changed, so nothing downstream rebuilds for nothing.
inline void write_if_changed(const std::filesystem::path& path, const std::string& text) {
  std::ifstream old(path, std::ios::binary);
  const std::string previous((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
  if (previous == text) return;
  std::ofstream(path, std::ios::binary) << text;
}
