/*
 * Makes, prints and compares the arrays that tests feed to nets and expect from them. Random data
 * come from one generator per thread, restarted whenever the running test changes, so successive
 * calls within a test continue a single sequence.
 */
#include "support/values.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "engine/storage.h"

namespace sumbra {

// Depth is printed last, although the elements of Values run over D before H and W.
std::ostream& operator<<(std::ostream& out, const Dims& d) {
  return out << '{' << d.n << ", " << d.c << ", " << d.h << ", " << d.w << ", " << d.d << '}';
}

void PrintTo(const Dims& dims, std::ostream* out) { *out << dims; }

namespace test {
namespace {

// The exchange compares and remembers the test in one step. Outside any test the pointer is null,
// as at the start, and the engine's default seed gives the same sequence.
uint64_t next_random() {
  thread_local std::mt19937_64 engine;
  thread_local const testing::TestInfo* seeded_for = nullptr;
  const testing::TestInfo* current = testing::UnitTest::GetInstance()->current_test_info();
  if (std::exchange(seeded_for, current) != current) engine.seed();
  return engine();
}

class NearMatcher {
 public:
  using is_gtest_matcher = void;

  NearMatcher(Values expected, double tolerance) : expected_(std::move(expected)), tolerance_(tolerance) {}

  bool MatchAndExplain(const Values& actual, std::ostream* why) const {
    if (actual.dims != expected_.dims || actual.data.size() != expected_.data.size()) return false;
    for (size_t i = 0; i < actual.data.size(); ++i) {
      const double got = actual.data[i], wanted = expected_.data[i];
      // Equality is tested first because equal infinities differ by NaN. NaN matches nothing, not
      // even NaN. A tolerance of 0.01 allows 2 around 200, but 0.01 around 0.5.
      if (got == wanted || std::abs(got - wanted) <= tolerance_ * std::max(1.0, std::abs(wanted))) continue;
      if (why != nullptr) *why << "element " << i << " is " << got << ", not " << wanted;
      return false;
    }
    return true;
  }
  void DescribeTo(std::ostream* out) const { *out << "is near " << testing::PrintToString(expected_); }
  void DescribeNegationTo(std::ostream* out) const {
    *out << "differs from " << testing::PrintToString(expected_);
  }

 private:
  Values expected_;
  double tolerance_;
};

}  // namespace

Values::Values(const Dims& shape, double fill)
    : dims(shape), data(static_cast<size_t>(volume(shape)), fill) {}

void PrintTo(const Values& values, std::ostream* out) {
  *out << values.dims << ' ' << testing::PrintToString(values.data);
}

Values random_values(const Dims& dims, float low, float high) {
  Values values(dims);
  // The shift keeps 24 bits, which a float holds exactly, and the scaling brings them into [0, 1).
  // A draw of 0x800000 becomes 0.5, which lies at 0 between -1 and 1.
  for (double& x : values.data) x = low + (high - low) * (static_cast<float>(next_random() >> 40) * 0x1p-24f);
  return values;
}

Values random_integers(const Dims& dims, int64_t low, int64_t high) {
  Values values(dims);
  for (double& x : values.data) {
    // From -2 to 2 there are 5 values: a draw of 13 leaves 3 and gives 1. `high` must not be below
    // `low`; one below would divide by zero.
    x = static_cast<double>(low +
                            static_cast<int64_t>(next_random() % static_cast<uint64_t>(high - low + 1)));
  }
  return values;
}

testing::Matcher<const Values&> Near(const Values& expected, double tolerance) {
  return NearMatcher(expected, tolerance);
}

double requantised(int64_t accumulator, int64_t multiplier, int shift, int64_t zero_point) {
  // Adding half rounds to nearest, with ties upwards: 5 * 3 at shift 1 gives 8, and -5 * 3 gives
  // -7. Shift 0 needs no rounding and must not shift by -1. In 128 bits the product of two 64-bit
  // numbers cannot overflow.
  const __int128_t half = shift > 0 ? __int128_t{1} << (shift - 1) : 0;
  const __int128_t value = zero_point + ((__int128_t{accumulator} * multiplier + half) >> shift);
  return static_cast<double>(std::clamp<__int128_t>(value, 0, 255));
}

}  // namespace test
}  // namespace sumbra
