// The two layers of a single-shot detector's head.
#pragma once

#include "engine/layers/fields.h"

namespace sumbra {

// Inputs: the feature map, then the image. Only their heights and widths count.
struct TolN_PriorBoxLayer {
  static constexpr OpType kOp = OpType::PriorBox;
  TolN_Layer head = {};
  Size2 image_size = {};  // 0: that of input 1
  float step_h = 0.0f;    // 0: the image's extent over the feature map's
  float step_w = 0.0f;
  std::array<float, 4> variances = {};
  int32_t variance_count = 0;  // 1: the first serves for all four
  std::array<float, 30> min_sizes = {};
  int32_t min_size_count = 0;
  std::array<float, 30> max_sizes = {};
  int32_t max_size_count = 0;
  std::array<float, 30> aspect_ratios = {};
  int32_t aspect_ratio_count = 0;
  float offset = 0.5f;  // of a box's centre, in steps
  int32_t priors_per_position = 0;
  int32_t flip = 1;  // only the GPU kernel is given it
  int32_t clip = 0;
  uint32_t reserved[8] = {};
};
static_assert(sizeof(TolN_PriorBoxLayer) == 488 && offsetof(TolN_PriorBoxLayer, clip) == 452);

// Inputs: location offsets, class confidences, prior boxes.
struct TolN_DetectionOutputLayer {
  static constexpr OpType kOp = OpType::DetectionOutput;
  static constexpr int32_t kRowLength = 7;
  TolN_Layer head = {};
  int32_t class_count = 0;
  int32_t reserved0[2] = {1, 0};
  int32_t background_label = 0;
  float overlap_threshold = 0.3f;
  int32_t candidate_limit = 1;  // for each class
  float reserved1 = 1.0f;
  int32_t reserved2[2] = {1, 0};
  int32_t out_rows = -1;
  float confidence_threshold = 0.0f;
  uint32_t reserved3[10] = {};
};
static_assert(sizeof(TolN_DetectionOutputLayer) == 116 &&
              offsetof(TolN_DetectionOutputLayer, confidence_threshold) == 72);

}  // namespace sumbra
