// The operators whose environments say only where their scratch starts. How long it is follows from the
// layer, by the functions here, which the model builder plans with too.
#pragma once

#include "engine/layers/detection.h"
#include "engine/layers/reduction.h"
#include "engine/layers/shape.h"
#include "ops/cpu/common/op.h"

namespace sumbra {

template <ClassId Id, size_t Bytes, Gate PlannedFrom>
struct OnePlaceEnv {
  static constexpr ClassId kId = Id;
  static constexpr Gate kGate = PlannedFrom;
  uint32_t class_word;
  uint32_t workspace;
  uint32_t reserved[Bytes / sizeof(uint32_t) - 2];
};

template <ClassId Id, Gate PlannedFrom>
struct TwoPlaceEnv {
  static constexpr ClassId kId = Id;
  static constexpr Gate kGate = PlannedFrom;
  uint32_t class_word;
  uint32_t workspace;
  uint32_t second_workspace;
  uint32_t reserved[8];
};

template <class Env>
constexpr MemorySlots planned_both = planned_offsets<Env, &Env::workspace, &Env::second_workspace>;

struct ReshapeEnv {
  static constexpr ClassId kId = ClassId::Reshape;
  static constexpr Gate kGate = Gate::Revision45;
  uint32_t class_word;
  uint32_t workspace;
};

using NormalizeNNEnv = OnePlaceEnv<ClassId::NormalizeNN, 36, Gate::Revision283>;
using ChannelMaxMaskEnv = OnePlaceEnv<ClassId::ChannelMaxMask, 40, Gate::Always>;
using MatMulEnv = OnePlaceEnv<ClassId::MatMul, 40, Gate::Always>;
using InstanceNormEnv = TwoPlaceEnv<ClassId::InstanceNorm, Gate::Always>;            // means, spreads
using MaxSumNormEnv = TwoPlaceEnv<ClassId::MaxSumNorm, Gate::Always>;                // maxima, sums
using DetectionOutputEnv = TwoPlaceEnv<ClassId::DetectionOutput, Gate::Revision45>;  // boxes, areas

// A workspace of `count` elements of `type`, from the revision on which the operator plans its scratch.
template <class Env>
void need_place(WorkspaceNeeds& needs, const TolN_Net& net, uint32_t& place, int64_t count,
                DataType type = DataType::F32) {
  if (has_planned_workspace(net, Env::kGate)) needs.add({&place, size_product(count, element_bytes(type))});
}

// Elements of the input's type: one image where images stay apart, else all of them.
int64_t reshape_scratch(const TolN_ReshapeLayer& layer, const Dims& in, const Dims& out);

// Floats of the first workspace; the second has one for each candidate of a class.
int64_t detection_scratch(const TolN_DetectionOutputLayer& layer, const Dims& priors);

// Floats: one image of B, after the rows of the vector form.
int64_t mat_mul_scratch(const Op<TolN_MatMulLayer, MatMulEnv>& op);

// Elements of the input's type, for each of a layer's workspaces.
inline int64_t one_per_channel(const TolN_Tensor& in) { return in.dims.c; }
inline int64_t one_per_position(const TolN_Tensor& in) { return size_product(in.dims.h, pitches_of(in).row); }
inline int64_t one_plane(const TolN_Tensor& in) { return pitches_of(in).plane; }

}  // namespace sumbra
