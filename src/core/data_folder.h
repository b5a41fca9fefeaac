#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace qalvex {

// Makes the data folder owner-only: the folder and its "backups" folder 0700;
// the database with its -wal and -shm, the kept copies and the lab server's
// certificate and key 0600. Only ever takes permissions away. Returns one line
// per file or folder that was open to others, for a note at start.
std::vector<std::string> secure_data_folder(const std::filesystem::path& dir);

}  // namespace qalvex
