#pragma once
#include <filesystem>

namespace qalvex {

class Connection;

// Writes a complete, consistent copy of the open database (including what is
// still in the write-ahead log) to a temporary file beside target, then renames
// it over target. Refuses a target that is the open database file or one of its
// -wal, -shm or -journal files (also through a link). Throws CommandError with
// the reason on failure; a failed rename gives the operating system's text.
void backup_database_to(Connection& db, const std::filesystem::path& target);

}  // namespace qalvex
