#pragma once
// Bounds a command's arguments are checked against before they are parsed
// into a JSON value, in one pass that keeps nothing but counts: the value's
// objects keep their keys in order and look each one up in turn, so an object
// of many keys would cost the square of its size to build.
#include <cstddef>
#include <string_view>

namespace qalvex {

inline constexpr std::size_t kMaxArgsKeysPerObject = 256;
inline constexpr std::size_t kMaxArgsKeys = 4096;
inline constexpr std::size_t kMaxArgsNesting = 64;

// Throws std::invalid_argument when an object of `text` has more than
// kMaxArgsKeysPerObject keys, all its objects together more than kMaxArgsKeys,
// or the values nest more than kMaxArgsNesting levels deep. Text that is not JSON passes: its parse says what is wrong.
void check_json_bounds(std::string_view text);

}  // namespace qalvex
