#pragma once
#include <optional>

#include <nlohmann/json.hpp>

namespace qalvex {
// Records keep their fields in declaration order, so results use ordered_json.
using Json = nlohmann::ordered_json;

// Optional values as JSON null.
template <typename T>
Json nullable(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}
}  // namespace qalvex
