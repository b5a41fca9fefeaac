#include "data_folder.h"

#include <sys/stat.h>

#include <system_error>

#include "backups.h"

namespace qalvex {

namespace {

// Takes away every permission of group and others; a line when there were any.
void tighten(const std::filesystem::path& p, mode_t wanted, std::vector<std::string>& notes) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
  const mode_t mode = st.st_mode & 07777;
  if ((mode & 077) == 0) return;
  if (::chmod(p.c_str(), mode & wanted) != 0) return;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  notes.push_back(p.string() + " was readable by other accounts (mode " + buf + "); now owner-only");
}

}  // namespace

std::vector<std::string> secure_data_folder(const std::filesystem::path& dir) {
  std::vector<std::string> notes;
  tighten(dir, 0700, notes);
  for (const char* name : {"vorkel.db", "vorkel.db-wal", "vorkel.db-shm", "vorkel.db-journal", "lab-server-cert.pem",
                           "lab-server-key.pem", "server-pins", "lab-server", "session"}) {
    tighten(dir / name, 0600, notes);
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("vorkel.db.bak-", 0) == 0) tighten(entry.path(), 0600, notes);
  }
  const std::filesystem::path copies = dir / kBackupFolderName;
  tighten(copies, 0700, notes);
  for (const auto& entry : std::filesystem::directory_iterator(copies, ec)) tighten(entry.path(), 0600, notes);
  return notes;
}

}  // namespace qalvex
