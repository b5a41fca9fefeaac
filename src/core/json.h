#pragma once
#include <nlohmann/json.hpp>

namespace qalvex {
// Records keep their fields in declaration order, so results use ordered_json.
using Json = nlohmann::ordered_json;
}  // namespace qalvex
