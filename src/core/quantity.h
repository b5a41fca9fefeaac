#pragma once

namespace qalvex {

// Quantities within this distance count as equal.
inline constexpr double kEpsilon = 0.0001;

// Below this, a difference is the rounding of binary arithmetic, not a
// quantity anyone typed: a lot computed at -1e-12 holds 0.
inline constexpr double kResolution = 1e-9;

}  // namespace qalvex
