/*
 * Turns a face's estimates, frame by frame, into a steady age and gender. update sends frames to
 * warm_up until the histories are full and to smooth from then on, with no way back; report rounds
 * whatever state that leaves.
 */
#include "pipeline/attribute/smooth.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace sumbra {
namespace {

constexpr float kAgeFactor = 0.9438743f;      // 0.5^(1/12): half of a step is covered after 12 frames
constexpr float kGenderFactor = 0.91700404f;  // 0.5^(1/8)

bool has_sure_gender(const Estimate& frame) { return frame.gender_confidence >= 0.75f; }

float blend(float smoothed, int32_t value, float factor) {
  // From 30, one frame of age 40 gives about 0.0561 * 40 + 0.9439 * 30 = 30.56.
  return static_cast<float>((1.0 - factor) * value + factor * smoothed);
}

int32_t sum_of(const auto& values) { return std::accumulate(values.begin(), values.end(), 0); }

}  // namespace

void ZUMO_Orsenna_TrackSlot::update(const Estimate& frame) {
  if (history_count_ < kWarmUpFrames) {
    warm_up(frame);
  } else {
    smooth(frame);
  }
}

void ZUMO_Orsenna_TrackSlot::warm_up(const Estimate& frame) {
  age_ = static_cast<float>(frame.age);
  gender_ = static_cast<float>(frame.gender);
  // Unsure frames still show their own values but bring the end of the warm-up no nearer.
  if (!has_sure_gender(frame)) return;
  age_history_[history_count_] = frame.age;
  gender_history_[history_count_] = frame.gender;
  if (++history_count_ < kWarmUpFrames) return;

  const auto [youngest, oldest] = std::minmax_element(age_history_.begin(), age_history_.end());
  // Ages 20, 30, 31, 32 and 60 give (173 - 20 - 60) / 3 = 31. The cast keeps the division signed.
  const int32_t trimmed_mean = (sum_of(age_history_) - *youngest - *oldest) / int32_t{kWarmUpFrames - 2};
  age_ = static_cast<float>(trimmed_mean);
  gender_ = 2 * sum_of(gender_history_) > int32_t{kWarmUpFrames} ? 1.0f : 0.0f;
}

void ZUMO_Orsenna_TrackSlot::smooth(const Estimate& frame) {
  age_ = blend(age_, frame.age, kAgeFactor);
  if (has_sure_gender(frame)) gender_ = blend(gender_, frame.gender, kGenderFactor);
  age_confidence_ = frame.age_confidence;
  gender_confidence_ = frame.gender_confidence;
}

Estimate ZUMO_Orsenna_TrackSlot::report() const {
  return {static_cast<int32_t>(std::round(age_)), age_confidence_, static_cast<int32_t>(std::round(gender_)),
          gender_confidence_};
}

}  // namespace sumbra
