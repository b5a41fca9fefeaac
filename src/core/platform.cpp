#include "platform.h"

#include <cstring>

namespace qalvex {

std::string clean_file_name(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (c == '\0' || std::strchr("\\/:*?\"<>|", c)) c = '_';
  }
  return out;
}

std::string backup_file_name(const std::string& today) { return "qalvex-backup-" + today + ".db"; }

}  // namespace qalvex
