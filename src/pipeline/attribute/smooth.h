// What preview mode remembers of a face. The first five estimates with a sure gender are collected (the
// warm-up) and reduced to a starting point; from there age and gender follow the frames exponentially.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pipeline/attribute/decode.h"

namespace sumbra {

class ZUMO_Orsenna_TrackSlot {
 public:
  void update(const Estimate& frame);

  // Both confidences are 0 up to and including the frame that ends the warm-up.
  Estimate report() const;

 private:
  static constexpr size_t kWarmUpFrames = 5;

  void warm_up(const Estimate& frame);
  void smooth(const Estimate& frame);

  size_t history_count_ = 0;
  std::array<int32_t, kWarmUpFrames> age_history_ = {}, gender_history_ = {};
  float age_ = -1, gender_ = -1;
  float age_confidence_ = 0, gender_confidence_ = 0;
};

// A frame updates the working slots and commits them once all its faces have succeeded.
struct SlotStore {
  static constexpr uint32_t kSlots = 50;

  static size_t index_of(int32_t id) { return static_cast<uint32_t>(id) % kSlots; }

  std::array<ZUMO_Orsenna_TrackSlot, kSlots> committed, working;
};

}  // namespace sumbra
