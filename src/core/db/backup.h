#pragma once
#include <filesystem>

namespace qalvex {

class Connection;

// Writes a complete, consistent copy of the open database (including what is
// still in the write-ahead log) to a temporary file beside target, then renames
// it over target. Throws CommandError with the reason on failure.
void backup_database_to(Connection& db, const std::filesystem::path& target);

}  // namespace qalvex
