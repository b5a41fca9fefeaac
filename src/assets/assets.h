#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qalvex {

struct EmbeddedAsset {
  const char* path;  // "/index.html", "/js/main.js", ...
  const unsigned char* data;  // Brotli-compressed
  std::size_t compressed_size;
  std::size_t size;
};

// The interface's files, built into the program.
const std::vector<EmbeddedAsset>& embedded_assets();

struct Asset {
  std::string content;
  std::string content_type;
};

// The table entry for a path ("/" answers with "/index.html"; a query or
// fragment is ignored), or nullptr.
const EmbeddedAsset* find_embedded_asset(std::string_view path);

// Looks a path up as find_embedded_asset does and returns the decompressed
// file, or nullopt.
std::optional<Asset> find_asset(std::string_view path);

// Content type from a file's extension.
std::string content_type_for(std::string_view path);

}  // namespace qalvex
