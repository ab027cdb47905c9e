// The few algorithms over whole ranges that the library needs. The standard's own are missing from
// older versions of libc++, such as 14.
#pragma once

#include <algorithm>
#include <iterator>

namespace sumbra {

constexpr bool all_of(const auto& range, auto test) {
  return std::all_of(std::begin(range), std::end(range), test);
}
constexpr bool any_of(const auto& range, auto test) {
  return std::any_of(std::begin(range), std::end(range), test);
}

constexpr bool contains(const auto& range, const auto& value) {
  return std::find(std::begin(range), std::end(range), value) != std::end(range);
}

}  // namespace sumbra
