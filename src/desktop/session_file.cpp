#include "session_file.h"

#include <glib.h>

#include <fstream>

namespace qalvex::desktop {

std::optional<std::string> SessionFile::load() const {
  std::ifstream in(file_, std::ios::binary);
  std::string token;
  if (!(in >> token)) return std::nullopt;
  for (char c : token) {
    if (!g_ascii_isxdigit(c)) return std::nullopt;
  }
  return token;
}

void SessionFile::store(const std::optional<std::string>& token) const {
  if (!token) {
    std::error_code ec;
    std::filesystem::remove(file_, ec);
    return;
  }
  // A failed write keeps the previous file; the session then lasts for this run only.
  g_file_set_contents_full(file_.c_str(), token->data(), static_cast<gssize>(token->size()),
                           G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr);
}

}  // namespace qalvex::desktop
