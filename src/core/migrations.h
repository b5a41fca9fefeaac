#pragma once
#include <functional>
#include <string>
#include <vector>

namespace qalvex {

class Connection;

// One step of the schema: takes a file from the version before it to its own.
// It runs inside the start-up's one transaction, so it must not change pragmas
// that a transaction cannot (journal_mode, foreign_keys).
struct Migration {
  std::string summary;  // what the step adds, for the start-up's failure message
  std::function<void(Connection&)> apply;
};

// The program's steps in order: entry i takes a file from version i to i + 1,
// so the newest version is the list's size.
const std::vector<Migration>& schema_migrations();

// Runs steps[from], steps[from + 1], … and sets user_version to steps.size(),
// inside the caller's transaction. A failing step throws with its target
// version and summary before the failure's own text.
void run_migrations(Connection& db, int from, const std::vector<Migration>& steps);

}  // namespace qalvex
