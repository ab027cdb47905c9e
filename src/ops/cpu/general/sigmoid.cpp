// 1 / (1 + e^-x). Whole blocks of four floats use the vector exponential and the refined reciprocal
// estimate, the rest double precision, so a value's last bits depend on its place in the plane.
#include <cmath>

#include "base/simd/float.h"
#include "engine/layers/elementwise.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/common/requantise.h"
#include "ops/cpu/general/classes.h"

namespace sumbra {
namespace {

// Both sides are walked with one index over the output's area, so a position in a plane must mean
// the same element in input and output.
void sigmoid_planes(const View<const float>& in, const View<float>& out) {
  for_each_plane(out.dims, [&](int n, int c) {
    const float* const from = in.plane(n, c);
    float* const to = out.plane(n, c);
    ptrdiff_t i = 0;
    // With an area of 10, blocks start at 0 and 4, and elements 8 and 9 are left to the loop
    // below.
    for (; i + 4 <= out.area(); i += 4) {
      simd::store(to + i, simd::reciprocal(simd::exp(-simd::load<simd::F32x4>(from + i)) + 1.0f));
    }
    // In double precision the exponential stays finite for inputs down to about -709. Below that
    // it becomes infinite and the quotient is 0, the right limit. An input of 0 gives 1 / (1 + 1)
    // = 0.5.
    for (; i < out.area(); ++i) to[i] = static_cast<float>(1.0 / (std::exp(-double{from[i]}) + 1.0));
  });
}

// The form for single rows. It compares dims but not pitches, and null data is reported before a
// difference in shape.
TolN_Status mf_TolN_Sigmoid_Neon_Vec_FL(const View<const float>& in, const View<float>& out) {
  if (in.data == nullptr || out.data == nullptr) {
    return TOLN_FAIL_HERE(kInvalidArgument, "pfInpVecData: %p, pfOutVecData: %p\n",
                          static_cast<const void*>(in.data), static_cast<void*>(out.data));
  }
  if (in.dims != out.dims)
    return TOLN_FAIL_HERE(kInvalidArgument, "iInpLen: %d, iOutLen: %d\n", in.dims.w, out.dims.w);
  sigmoid_planes(in, out);
  return kOk;
}

TolN_Status mf_TolN_Sigmoid_Neon_Img_FL(const View<const float>& in, const View<float>& out) {
  if (in.data == nullptr || out.data == nullptr) {
    return TOLN_FAIL_HERE(kInvalidArgument, "pfInImgData: %p, pfOutImgData: %p\n",
                          static_cast<const void*>(in.data), static_cast<void*>(out.data));
  }
  // Equal dims are not enough here: with several rows or planes, different pitches would put the
  // same index on different elements.
  if (in.dims != out.dims || in.pitch != out.pitch) {
    return TOLN_FAIL_HERE(
        kInvalidArgument,
        "iInW: %d, iOutW: %d, iInH: %d, iOutH: %d, iInCh: %d, iOutCh: %d, iInPitch: %d, iOutPitch: %d\n",
        in.dims.w, out.dims.w, in.dims.h, out.dims.h, in.dims.c, out.dims.c, static_cast<int>(in.pitch.plane),
        static_cast<int>(out.pitch.plane));
  }
  sigmoid_planes(in, out);
  return kOk;
}

TolN_Status mf_TolN_Sigmoid_FLOAT_Neon_OpEnv(const View<const float>& in, const View<float>& out) {
  // The number of images plays no part in the choice, as both forms go through every image.
  if (in.dims.c == 1 && in.dims.h == 1) {
    TOLN_CHECK_HERE(mf_TolN_Sigmoid_Neon_Vec_FL(in, out), "Error: mf_TolN_Sigmoid_Neon_Vec_FL.");
  } else {
    TOLN_CHECK_HERE(mf_TolN_Sigmoid_Neon_Img_FL(in, out), "Error: mf_TolN_Sigmoid_Neon_Img_FL.");
  }
  return kOk;
}

TolN_Status mf_TolN_Sigmoid_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const Op<TolN_SigmoidLayer> op(net, env, layer);
  switch (op.input().type) {
    case DataType::F32:
      TOLN_CHECK(mf_TolN_Sigmoid_FLOAT_Neon_OpEnv(op.in<float>(), op.out<float>()),
                 "Error: mf_TolN_Sigmoid_FLOAT_Neon_OpEnv.");
      return kOk;
    case DataType::U8:
      // The float forms test data and shape themselves, with messages of their own. The byte path
      // has no such form, so it asks for both here.
      TOLN_TRY(check_operands(op, kData | kOneShape));
      // The layer brings the finished table, so neither scales nor zero points are needed at run
      // time.
      look_up(op.layer().table, op.in<uint8_t>(), op.out<uint8_t>());
      return kOk;
    default: return TOLN_FAIL(kNotSupported, "Error: Unsupported Data type in Sigmoid.");
  }
}

using SigmoidEnv = PlainEnv<ClassId::Sigmoid, 4>;

constexpr ObjectSlot mf_TolN_Sigmoid_Init = init_env<SigmoidEnv>;
// The byte table comes with the layer and floats need none, so there is nothing to build ahead.
constexpr RunSlot mf_TolN_Sigmoid_Prepare = nothing_to_do;

}  // namespace

// Data and shape are left out of the flags because each path in Forward tests them.
constinit const TolN_OpEnvClass kSigmoidClass = cpu_class<TolN_SigmoidLayer, SigmoidEnv>({
    .Init = mf_TolN_Sigmoid_Init,
    .Prepare = mf_TolN_Sigmoid_Prepare,
    .Forward = checked<mf_TolN_Sigmoid_Forward, kPlanar | kOneType>,
});

}  // namespace sumbra
