#pragma once
#include <filesystem>

namespace qalvex {

class Connection;

// Pages copied by one step of a backup (4 MiB at the usual page size): the
// copy's memory stays at about one step whatever the file's size.
inline constexpr int kBackupStepPages = 1024;

// Writes a complete, consistent copy of the open database (including what is
// still in the write-ahead log) to a temporary file beside target, then renames
// it over target. The copy is made a step at a time inside one read
// transaction of `db`, so on a reader of a WAL file it is one snapshot and
// writers on other connections never wait for it. The new file is readable and
// writable by its owner alone. Refuses a target that is the open database file
// or one of its -wal, -shm or -journal files (also through a link). Throws
// CommandError with the reason on failure; a failed rename gives the operating
// system's text.
void backup_database_to(Connection& db, const std::filesystem::path& target);

// Replaces the whole content of `db` (its main database) with the database in
// `source`, a step at a time inside one write transaction of `db`: other
// connections see the old content or the new, never a mixture. Throws
// CommandError with SQLite's text on failure, leaving `db` as it was.
void restore_database_from(Connection& db, const std::filesystem::path& source);

}  // namespace qalvex
