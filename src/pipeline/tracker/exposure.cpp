/*
 * Judges the plane by the share of dark and bright values among every eighth sample, then sends
 * all samples through the lookup table of the matching curve. A normal plane is left as it is.
 */
#include "pipeline/tracker/exposure.h"

#include <algorithm>
#include <cmath>

#include "base/arithmetic.h"

namespace sumbra {
namespace {

constexpr int kDarkBelow = 30, kBrightAbove = 200;

enum class Exposure { Normal, Dark, Bright, VeryBright };

Exposure classify(const WorkingPlane& plane) {
  constexpr size_t kStride = 8;
  int bright = 0, dark = 0;
  for (size_t i = 0; i < plane.samples.size(); i += kStride) {
    bright += plane.samples[i] > kBrightAbove;
    dark += plane.samples[i] < kDarkBelow;
  }
  // 16384 samples give 2048 counted ones, so VeryBright takes at least 1639 bright ones and Bright
  // at least 717. The higher threshold has to be tested first, as the lower one would catch its
  // planes too.
  const double counted = static_cast<double>(plane.samples.size()) / kStride;
  if (bright / counted > 0.8) return Exposure::VeryBright;
  if (bright / counted > 0.35) return Exposure::Bright;
  return dark / counted > 0.8 ? Exposure::Dark : Exposure::Normal;
}

// Lifts the shadows: 20 becomes about 91 and 255 about 216. Adding 1 keeps the logarithm defined
// at 0, which stays 0.
double dark_curve(int value) {
  return 39 * std::log(double{static_cast<float>(255 * std::pow(value / 255.0, 1.3)) + 1});
}
double bright_curve(int value) { return std::exp(value / 48.0) - 1; }
double very_bright_curve(int value) { return bright_curve(std::max(value, kDarkBelow) - kDarkBelow); }

template <double Curve(int)>
void apply(WorkingPlane& plane) {
  // Each curve has a table of its own, filled on first use.
  static const auto table = [] {
    std::array<uint8_t, 256> values;
    for (int value = 0; value < 256; ++value) values[value] = saturate_cast<uint8_t>(Curve(value));
    return values;
  }();
  for (uint8_t& sample : plane.samples) sample = table[sample];
}

}  // namespace

void correct_exposure(WorkingPlane& plane) {
  switch (classify(plane)) {
    case Exposure::Normal: return;
    case Exposure::Dark: return apply<dark_curve>(plane);
    case Exposure::Bright: return apply<bright_curve>(plane);
    case Exposure::VeryBright: return apply<very_bright_curve>(plane);
  }
}

}  // namespace sumbra
