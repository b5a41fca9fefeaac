#pragma once
#include <filesystem>
#include <memory>
#include <vector>

namespace qalvex {

class Connection;
struct Migration;

// Refusal of a file whose user_version is above the newest this program knows.
inline constexpr const char* kMsgNewerDatabase =
    "ملف قاعدة البيانات من إصدار أحدث من هذا البرنامج؛ حدّث البرنامج لفتحه";

// The pragma batch every connection runs: foreign keys, WAL, the page cache.
void apply_pragmas(Connection& db);

// The original schema, frozen as the creation script of version 0. Every
// statement is CREATE ... IF NOT EXISTS or INSERT OR IGNORE, so running it on a
// version-0 file fills in only what is missing.
void create_schema_version_0(Connection& db);

// PRAGMA user_version of the open file.
int schema_version(Connection& db);

// Opens (creating) the database file and brings it to version steps.size().
// A file of a newer version is refused before anything is written to it. An
// older file that holds a schema is first copied beside it as
// "<name>.bak-<old version>" (".1", ".2", … added when that name is taken);
// then the version-0 script when at version 0, every pending step and the new
// user_version run in one transaction, so a failing step leaves the file as it
// was. Throws StartupError naming the failing step.
std::unique_ptr<Connection> open_database(const std::filesystem::path& file, const std::vector<Migration>& steps);
// The same with the program's own steps, schema_migrations().
std::unique_ptr<Connection> open_database(const std::filesystem::path& file);

}  // namespace qalvex
