// From the attribute network's probabilities to an age in years and a gender.
#pragma once

#include <array>
#include <cstdint>

namespace sumbra {

struct Estimate {
  int32_t age;
  float age_confidence;
  int32_t gender;
  float gender_confidence;

  friend constexpr bool operator==(const Estimate&, const Estimate&) = default;
};

inline constexpr Estimate kNoEstimate = {-1, 0.0f, -1, 0.0f};

using AgeScores = std::array<float, 7>;     // one probability for each age class
using GenderScores = std::array<float, 2>;  // female, male

// The age lies in the strongest class: the less certain that is, the further from its middle, on the side
// of its stronger neighbour.
Estimate decode_attributes(const AgeScores& ages, const GenderScores& genders);

}  // namespace sumbra
