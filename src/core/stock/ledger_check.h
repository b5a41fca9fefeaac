#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qalvex {

class Connection;

// The ledger check of the file `db` is open on: its structure, every lot
// against the sum of its movements, every applied stocktake against the
// corrections it booked. One Arabic line per problem, none when all is in
// order; `lots_checked` receives the number of lots weighed.
std::vector<std::string> ledger_problems(Connection& db, std::int64_t* lots_checked = nullptr);

}  // namespace qalvex
