// Repeats every element over a square of the output; floats are also multiplied by a scale.
#include <algorithm>
#include <cstring>
#include <functional>

#include "engine/layers/shape.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/general/classes.h"

namespace sumbra {
namespace {

using UpSampleOp = Op<TolN_UpSampleLayer>;

// The output is at most `factor` times the input. Each of its rows is made once and then copied.
template <class T>
void enlarge(const View<const T>& in, const View<T>& out, auto factor, auto f) {
  // Counts the input columns that fill a complete block. For an output width of 7 and a factor of
  // 3 it is 2: columns 0 to 5 come from two inputs and column 6 from the third.
  const int whole = out.dims.w / factor;
  for_each_row(out.dims, [&](int n, int c, int y) {
    T* const to = out.row(n, c, y);
    // Relies on rows of a plane being visited from the top down, so that row y - 1 is finished.
    // With a factor of 3, row 3 is built from input row 1, and rows 4 and 5 are copies.
    if (y % factor != 0) {
      std::memcpy(to, out.row(n, c, y - 1), out.dims.w * sizeof(T));
      return;
    }
    const T* const from = in.row(n, c, y / factor);
    for (ptrdiff_t x = 0; x < whole; ++x) std::fill_n(to + x * factor, int{factor}, f(from[x]));
    // Runs only for a cut-off last block. The callers' limit on the output width then guarantees
    // that input column `whole` exists.
    for (int x = whole * factor; x < out.dims.w; ++x) to[x] = f(from[whole]);
  });
}

// A factor that the compiler knows becomes paired stores.
constexpr std::integral_constant<int, 2> kDouble;

// One scale for all channels, or one for each.
TolN_Status mf_TolN_UpSample2x2_Neon_FL(const View<const float>& in, std::span<const float> scales,
                                        const View<float>& out) {
  // Must precede the loop, which indexes the scales by channel unless there is just one.
  if (scales.size() != 1 && std::ssize(scales) != in.dims.c) {
    return TOLN_FAIL_HERE(kNullBuffer, " scale vector lenth error iScaleLth: %d, ImgChl: %d \n",
                          static_cast<int>(scales.size()), in.dims.c);
  }
  // Each channel is enlarged by itself so that its scale can be captured once. The loop counts
  // input channels, so the caller must have matched them with the output's.
  for (int c = 0; c < in.dims.c; ++c) {
    enlarge(in.channels(c, 1), out.channels(c, 1), kDouble,
            [scale = scales[scales.size() == 1 ? 0 : c]](float x) { return scale * x; });
  }
  return kOk;
}

// Demands exact multiples: a width of 5 with factor 2 needs 10, and 9 is refused. Rejecting
// factors below 1 also keeps `enlarge` from dividing by zero.
bool is_enlarged(const Dims& in, const Dims& out, int factor) {
  return factor > 0 && out.h == size_product(in.h, factor) && out.w == size_product(in.w, factor);
}

TolN_Status mf_TolN_UpSample_C_FL(const View<const float>& in, float scale, int factor,
                                  const View<float>& out) {
  if (!is_enlarged(in.dims, out.dims, factor)) {
    return TOLN_FAIL_HERE(kInvalidArgument,
                          "Error: In/Out Img size of upsample  iInpImgWth: %d, iOutImgWth: %d, iInpImgHgt: "
                          "%d, iOutImgHgt: %d \n",
                          in.dims.w, out.dims.w, in.dims.h, out.dims.h);
  }
  enlarge(in, out, factor, [scale](float x) { return scale * x; });
  return kOk;
}

// `who` is the calling function's name, under which a channel mismatch is reported. A batch
// mismatch returns the same status without a message.
TolN_Status check_planes(const char* who, const Dims& in, const Dims& out) {
  if (in.c == out.c) return in.n == out.n ? kOk : kInvalidArgument;
  return TOLN_FAIL_AS(who, kInvalidArgument,
                      "Error: The channel number of input is not equal to the output in upsample.");
}

TolN_Status mf_TolN_UpSample_FLOAT_Neon_OpEnv(const UpSampleOp& op) {
  const auto in = op.in<float>();
  const auto out = op.out<float>();
  const TolN_UpSampleLayer& layer = op.layer();
  TOLN_TRY(check_planes(__func__, in.dims, out.dims));
  // Wrong sizes with a factor of 2 fall through on purpose to the general kernel, which refuses
  // them and prints the dims. The 2x2 kernel does not compare heights or widths itself.
  if (layer.factor == kDouble && is_enlarged(in.dims, out.dims, kDouble)) {
    return mf_TolN_UpSample2x2_Neon_FL(in, {&layer.scale, 1}, out);
  }
  TOLN_CHECK_HERE(mf_TolN_UpSample_C_FL(in, layer.scale, layer.factor, out), "Error: mf_TolN_UpSample_C_FL.");
  return kOk;
}

TolN_Status mf_TolN_Upsample_Quant_Neon_OpEnv(const UpSampleOp& op) {
  const auto in = op.in<uint8_t>();
  const auto out = op.out<uint8_t>();
  const int factor = op.layer().factor;
  TOLN_TRY(check_planes(__func__, in.dims, out.dims));
  // Unlike floats, bytes may have a cut-off edge: 5 columns with factor 2 may give 9 or 10, but
  // not 11. This upper limit is what `enlarge` needs to stay inside the input.
  if (factor < 1 || out.dims.h > size_product(in.dims.h, factor) ||
      out.dims.w > size_product(in.dims.w, factor)) {
    return kInvalidArgument;
  }
  // Both branches do the same work. Passing kDouble carries the factor in the type, so that copy
  // of `enlarge` is compiled for 2. Bytes pass through unchanged, and the layer's scale is not
  // read.
  if (factor == kDouble) {
    enlarge(in, out, kDouble, std::identity{});
  } else {
    enlarge(in, out, factor, std::identity{});
  }
  return kOk;
}

TolN_Status mf_TolN_UpSample_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const UpSampleOp op(net, env, layer);
  switch (op.input().type) {
    case DataType::F32:
      TOLN_CHECK(mf_TolN_UpSample_FLOAT_Neon_OpEnv(op), "[ERROR] mf_TolN_UpSample_FLOAT_Neon_OpEnv");
      return kOk;
    case DataType::U8:
      TOLN_CHECK(mf_TolN_Upsample_Quant_Neon_OpEnv(op), "[ERROR] mf_TolN_Upsample_Quant_Neon_OpEnv");
      return kOk;
    default: return TOLN_FAIL(kNotSupported, "Error: Unsupported Data Type in Upsample.");
  }
}

using UpSampleEnv = PlainEnv<ClassId::UpSample, 4>;

constexpr ObjectSlot mf_TolN_UpSample_Init = init_env<UpSampleEnv>;
constexpr RunSlot mf_TolN_UpSample_Prepare = nothing_to_do;

}  // namespace

// The kOneType check covers the output's type, which Forward does not look at.
constinit const TolN_OpEnvClass kUpSampleClass = cpu_class<TolN_UpSampleLayer, UpSampleEnv>({
    .Init = mf_TolN_UpSample_Init,
    .Prepare = mf_TolN_UpSample_Prepare,
    .Forward = checked<mf_TolN_UpSample_Forward, kData | kPlanar | kOneType>,
});

}  // namespace sumbra
