// The step before a convolution or a pooling that copies the input into a temporary with a border around it,
// so that the main kernel need not mind the edges.
#pragma once

#include "backends/opencl/ops/driver.h"
#include "engine/layers/convolution.h"

namespace sumbra {

// A temporary in the model's plan that an operator may do without, along with the kernel that serves it.
struct OptionalTemporary {
  Temporary record = {};
  uint32_t storage = 0;
  uint32_t used = 0;
};
static_assert(sizeof(OptionalTemporary) == 120);

constexpr BorderMode gpu_border_mode(const TolN_Conv3DLayer& layer) {
  return BorderMode{to_underlying(layer.border_mode)};
}

// As kernel names spell it; null for a mode that does not exist.
constexpr const char* border_name(BorderMode mode) {
  constexpr const char* kNames[] = {"constant", "reflect", "symmetric", "replicate"};
  return mode >= BorderMode::Constant && mode <= BorderMode::Replicate ? kNames[to_underlying(mode)]
                                                                       : nullptr;
}

// Each answers kNoBackend for a mode that does not exist.
inline TolN_Status make_padding(const OclOpBase& op, size_t kernel, BorderMode mode) {
  return border_name(mode) != nullptr ? op.make(kernel, "padding_%s", border_name(mode)) : kNoBackend;
}
inline TolN_Status make_padding3d(const OclOpBase& op, size_t kernel, BorderMode mode) {
  return border_name(mode) != nullptr ? op.make(kernel, "padding3d_%s", border_name(mode)) : kNoBackend;
}

constexpr int32_t with_pads(int32_t before, int32_t extent, int32_t after) {
  return wrapping_add(wrapping_add(before, extent), after);
}

// Gives a temporary the planes of `inner` with pads around them. Its other extents stay the model's.
inline void size_around(Temporary& temporary, const Dims& inner, const Pads& pads) {
  temporary.dims.w = with_pads(pads.left, inner.w, pads.right);
  temporary.dims.h = with_pads(pads.top, inner.h, pads.bottom);
  temporary.room.row = whole_texels(temporary.dims.w);
  temporary.room.rows = whole_texels(temporary.dims.h);
}
inline void size_around(Temporary& temporary, const Dims& inner, const Pads3& pads) {
  size_around(temporary, inner, Pads{pads.top, pads.left, pads.bottom, pads.right});
  temporary.dims.d = with_pads(pads.front, inner.d, pads.back);
}

// Each has a padding kernel fill `padded` from the first input. On planes only the top and left pads count.
inline TolN_Status set_padding(const OclOpBase& op, size_t kernel, const OclOperand& padded, float fill,
                               const Pads& pads) {
  const OclOperand in = op.input();
  const auto shape = record<8>({in.w, in.h, in.pitches, padded.pitches, pads.left, pads.top});
  return op.set(kernel, {in, padded, fill, shape}, {padded.w, padded.h, padded.d, padded.c, in.n});
}
// `batch`: the volumes that it pads.
inline TolN_Status set_padding(const OclOpBase& op, size_t kernel, const OclOperand& padded, float fill,
                               const Pads3& pads, int32_t batch) {
  const OclOperand in = op.input();
  const auto shape = record<16>({in.w, in.h, in.d, in.pitches, padded.d, padded.pitches, pads.left,
                                 pads.right, pads.top, pads.bottom, pads.front, pads.back});
  return op.set(kernel, {in, padded, fill, shape}, {padded.w, padded.h, padded.d, padded.c, batch});
}
inline TolN_Status set_padding(const OclOpBase& op, size_t kernel, const OclOperand& padded, float fill,
                               const Pads3& pads) {
  return set_padding(op, kernel, padded, fill, pads, op.input().n);
}

// What the main kernel reads.
inline OclOperand source_of(const OclOpBase& op, const OptionalTemporary& padded) {
  return padded.used != 0 ? OclOperand::of(padded.record) : op.input();
}

}  // namespace sumbra
