#pragma once

namespace qalvex {

class Connection;

// The pragma batch, then the schema script; running it again changes nothing.
void apply_schema(Connection& db);

}  // namespace qalvex
