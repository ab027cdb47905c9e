// Layers that no backend computes but whose records have a default, or a word that a shape rule reads.
#pragma once

#include "engine/layers/fields.h"

namespace sumbra {

struct LayerOp30 {
  static constexpr OpType kOp = OpType::LayerOp30;
  TolN_Layer head = {};
  Size4 out_size = {1, 1, 1, 1};
  uint32_t reserved[8] = {};
};
static_assert(sizeof(LayerOp30) == 80);

struct LayerOp32 {
  static constexpr OpType kOp = OpType::LayerOp32;
  TolN_Layer head = {};
  uint32_t reserved0[5] = {2};
  Size4 out_size = {1, 1, 1, 1};
  uint32_t reserved1[8] = {};
};
static_assert(sizeof(LayerOp32) == 100);

struct LayerOp41 {
  static constexpr OpType kOp = OpType::LayerOp41;
  TolN_Layer head = {};
  uint32_t reserved0[8] = {};
  uint32_t reserved1[9] = {1};
};
static_assert(sizeof(LayerOp41) == 100);

#pragma pack(push, 1)
struct LayerOp46 {
  static constexpr OpType kOp = OpType::LayerOp46;
  TolN_Layer head = {};
  uint32_t reserved0 = 2;
  uint8_t reserved1[29] = {};
};
static_assert(sizeof(LayerOp46) == 65);
#pragma pack(pop)

struct LayerOp72 {
  static constexpr OpType kOp = OpType::LayerOp72;
  TolN_Layer head = {};
  float reserved0 = 1.0f;
  uint32_t reserved1[9] = {};
};
static_assert(sizeof(LayerOp72) == 72);

struct LayerOp84 {
  static constexpr OpType kOp = OpType::LayerOp84;
  TolN_Layer head = {};
  uint32_t reserved0[7] = {};
  int32_t out_h = 0, out_w = 0;
  uint32_t reserved1[8] = {};
};
static_assert(sizeof(LayerOp84) == 100);

struct LayerOp103 {
  static constexpr OpType kOp = OpType::LayerOp103;
  TolN_Layer head = {};
  int32_t out_h = 0, out_w = 0;
  uint32_t reserved[9] = {};
};
static_assert(sizeof(LayerOp103) == 76);

struct LayerOp114 {
  static constexpr OpType kOp = OpType::LayerOp114;
  TolN_Layer head = {};
  int32_t axis = kAxisN;  // must be set to kAxisC
  uint32_t reserved[8] = {};
};
static_assert(sizeof(LayerOp114) == 68);

}  // namespace sumbra
