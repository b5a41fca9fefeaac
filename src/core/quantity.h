#pragma once

namespace qalvex {

// Quantities within this distance count as equal.
inline constexpr double kEpsilon = 0.0001;

}  // namespace qalvex
