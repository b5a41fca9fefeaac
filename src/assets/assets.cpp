#include "assets.h"

#include <brotli/decode.h>

namespace qalvex {

std::string content_type_for(std::string_view path) {
  auto ends = [&](std::string_view ext) {
    return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".json")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".txt")) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

const EmbeddedAsset* find_embedded_asset(std::string_view path) {
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& a : embedded_assets()) {
    if (path == a.path) return &a;
  }
  return nullptr;
}

std::optional<Asset> find_asset(std::string_view path) {
  const EmbeddedAsset* a = find_embedded_asset(path);
  if (!a) return std::nullopt;
  std::string out(a->size, '\0');
  std::size_t decoded = out.size();
  if (BrotliDecoderDecompress(a->compressed_size, a->data, &decoded, reinterpret_cast<std::uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != a->size) {
    return std::nullopt;
  }
  return Asset{std::move(out), content_type_for(a->path)};
}

}  // namespace qalvex
