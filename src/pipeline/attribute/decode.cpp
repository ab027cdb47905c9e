#include "pipeline/attribute/decode.h"

#include <algorithm>
#include <span>

#include "base/arithmetic.h"

namespace sumbra {
namespace {

struct AgeClass {
  float centre;
  int32_t lower, upper;
  float spread;
};

constexpr std::array<AgeClass, std::tuple_size_v<AgeScores>> kAgeClasses = {{
    {3.0f, 1, 5, 4},
    {10.5f, 6, 15, 9},
    {20.5f, 16, 25, 9},
    {30.5f, 26, 35, 5},
    {40.5f, 36, 45, 24},
    {53.0f, 46, 60, 24},
    {70.0f, 61, 80, 19},
}};

// A confident face around thirty gets its age from a table instead.
constexpr size_t kAroundThirty = 3;
constexpr struct {
  double probability_above;
  int32_t younger, older;
} kAroundThirtyAges[] = {{0.94, 30, 31}, {0.87, 29, 32}, {0.8, 28, 33}, {0.6, 27, 34}};

struct Choice {
  size_t index;
  float score;
};

// Ties keep the lower index, and a score must be positive to count.
Choice strongest(std::span<const float> scores) {
  Choice best = {0, 0.0f};
  for (size_t i = 0; i < scores.size(); ++i) {
    if (best.score < scores[i]) best = {i, scores[i]};
  }
  return best;
}

// Years in proportion to the odds against the class.
float offset(float spread, float probability) {
  if (probability == 0) return 0;
  const float doubt = 1 - probability;
  const float years = spread * doubt / probability;
  return years < 1 ? spread * static_cast<float>(doubt + 0.1) / probability : years;
}

// The nudge makes neighbours that are both next to nothing compare equal.
bool leans_older(const AgeScores& scores, size_t index) {
  constexpr double kNudge = 0.00001;
  return static_cast<float>(scores[index - 1] + kNudge) < static_cast<float>(scores[index + 1] + kNudge);
}

int32_t age_in_years(const AgeScores& scores, Choice choice) {
  const AgeClass& group = kAgeClasses[choice.index];
  const float years = offset(group.spread, choice.score);
  const auto limited = [&](float age) {
    return std::clamp(saturate_cast<int32_t>(age), group.lower, group.upper);
  };
  // The outer classes have one neighbour only, and count up from their lower end.
  if (choice.index == 0 || choice.index == scores.size() - 1) {
    return limited(static_cast<float>(group.lower) + years);
  }
  const bool older = leans_older(scores, choice.index);
  if (choice.index == kAroundThirty) {
    for (const auto& row : kAroundThirtyAges) {
      if (choice.score > row.probability_above) return older ? row.older : row.younger;
    }
  }
  return limited(older ? group.centre + years : group.centre - years);
}

}  // namespace

Estimate decode_attributes(const AgeScores& ages, const GenderScores& genders) {
  const Choice age = strongest(ages), gender = strongest(genders);
  return {age_in_years(ages, age), age.score, static_cast<int32_t>(gender.index), gender.score};
}

}  // namespace sumbra
