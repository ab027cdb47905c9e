// Test data: dense arrays of doubles, which hold every element type exactly, and ways to compare them.
#pragma once

#include <gmock/gmock.h>

#include <ostream>
#include <vector>

#include "base/status.h"
#include "engine/records.h"

namespace sumbra {

void PrintTo(const Dims& dims, std::ostream* out);
std::ostream& operator<<(std::ostream& out, const Dims& dims);

namespace test {

// In the order N, C, D, H, W, without padding.
struct Values {
  Dims dims = {0, 0, 0, 0, 0};
  std::vector<double> data;

  Values() = default;
  explicit Values(const Dims& shape, double fill = 0);
  Values(const Dims& shape, std::vector<double> elements) : dims(shape), data(std::move(elements)) {}

  double& at(int n, int c, int z, int y, int x) { return data.at(index(n, c, z, y, x)); }
  double at(int n, int c, int z, int y, int x) const { return data.at(index(n, c, z, y, x)); }
  double& at(int n, int c, int y, int x) { return at(n, c, 0, y, x); }
  double at(int n, int c, int y, int x) const { return at(n, c, 0, y, x); }

  template <class T>
  std::vector<T> as() const {
    return {data.begin(), data.end()};
  }

  friend bool operator==(const Values&, const Values&) = default;

 private:
  size_t index(int n, int c, int z, int y, int x) const {
    return (((static_cast<size_t>(n) * dims.c + c) * dims.d + z) * dims.h + y) * dims.w + x;
  }
};

void PrintTo(const Values& values, std::ostream* out);

// Values whose element (n, c, y, x), or (n, c, z, y, x), is what `f` answers for it.
template <class F>
Values generate(const Dims& dims, F f) {
  Values values(dims);
  for (int n = 0; n < dims.n; ++n)
    for (int c = 0; c < dims.c; ++c)
      for (int z = 0; z < dims.d; ++z)
        for (int y = 0; y < dims.h; ++y)
          for (int x = 0; x < dims.w; ++x) {
            if constexpr (std::is_invocable_v<F, int, int, int, int>) {
              values.at(n, c, z, y, x) = static_cast<double>(f(n, c, y, x));
            } else {
              values.at(n, c, z, y, x) = static_cast<double>(f(n, c, z, y, x));
            }
          }
  return values;
}

// Each test gets the same numbers on every run and every build, whichever tests ran before it.
Values random_values(const Dims& dims, float low = -1, float high = 1);  // all of them floats
Values random_integers(const Dims& dims, int64_t low, int64_t high);     // both ends included
inline Values random_bytes(const Dims& dims) { return random_integers(dims, 0, 255); }

// The same dims, and each element within tolerance * max(1, |expected|).
testing::Matcher<const Values&> Near(const Values& expected, double tolerance);
inline testing::Matcher<const Values&> Exactly(const Values& expected) { return Near(expected, 0); }

// What the 8-bit operators do with an accumulator, written plainly.
double requantised(int64_t accumulator, int64_t multiplier, int shift, int64_t zero_point);

}  // namespace test
}  // namespace sumbra
