// Brings each plane to mean 0 and variance 1. Floats then get a scale, a bias and an activation.
#include <cmath>
#include <functional>
#include <numeric>

#include "engine/layers/normalization.h"
#include "ops/cpu/common/activation.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/common/requantise.h"
#include "ops/cpu/general/classes.h"
#include "ops/cpu/general/placed_scratch.h"
#include "ops/cpu/general/plane_loops.h"

namespace sumbra {
namespace {

using InstanceNormOp = Op<TolN_InstanceNormLayer, InstanceNormEnv>;

// One image's, by channel.
template <class T>
struct Statistics {
  // Both workspaces are sized by channel, not by image, so each image overwrites the statistics of
  // the one before. Either may come back empty; test both before use.
  explicit Statistics(const InstanceNormOp& op)
      : means(Scratch<T>::aligned_at(op.net(), InstanceNormEnv::kGate, op.env().workspace,
                                     one_per_channel(op.input()))),
        spreads(Scratch<float>::aligned_at(op.net(), InstanceNormEnv::kGate, op.env().second_workspace,
                                           one_per_channel(op.input()))) {}

  // In the tensor's own type, so the means of bytes are whole numbers.
  Scratch<T> means;
  Scratch<float> spreads;  // of floats the variance, of bytes the factor that normalises them
};

// Goes over each plane twice, since the squared distances need the finished mean. The variance
// divides by the full count, not by one less: 1, 2, 3, 4 give mean 2.5 and variance 1.25.
void measure(const View<const float>& image, float* means, float* variances) {
  const auto count = static_cast<float>(image.area());
  for (int c = 0; c < image.dims.c; ++c) {
    const float mean = sum_in_lanes(image.plane(0, c), image.area(), std::identity{}) / count;
    const auto squared_distance = [mean](auto x) { return (x - mean) * (x - mean); };
    means[c] = mean;
    variances[c] = sum_in_lanes(image.plane(0, c), image.area(), squared_distance) / count;
  }
}

TolN_Status mf_TolN_InstanceNorm_FLOAT_Neon_OpEnv_KnlSlide(const InstanceNormOp& op) {
  const auto in = op.in<float>();
  const auto out = op.out<float>();
  const TolN_InstanceNormLayer& layer = op.layer();
  const bool affine = layer.affine == AffineMode::ScaleAndBias;
  const auto gamma = op.constant<float>(0), beta = op.constant_count() > 1 ? op.constant<float>(1) : gamma;
  // The activation's slopes come after scale and bias among the constants, or first when the layer
  // has neither.
  const auto slopes = op.slopes(affine ? 2 : 0);
  if (affine && (!holds(gamma, in.dims.c) || !holds(beta, in.dims.c))) return kInvalidArgument;
  // Asked before anything is computed, so that an activation that cannot run is refused with the
  // output still untouched.
  TOLN_CHECK_HERE(check_fused_activation(out, slopes, layer.activation),
                  "Error: mf_TolN_Neon_Relu_For_NonReluOp_FL in instancenorm.");
  const Statistics<float> statistics(op);
  if (!statistics.means || !statistics.spreads) return kFailure;

  float *const means = statistics.means.data(), *const variances = statistics.spreads.data();
  for (int n = 0; n < in.dims.n; ++n) {
    measure(in.image(n), means, variances);
    for (int c = 0; c < in.dims.c; ++c) {
      // Normalising, scaling and shifting fold into one line, b + a * x. With mean 2.5, variance
      // 1.25, no affine part and a negligible epsilon, a is 0.894 and b is -2.236, so x = 4 gives
      // 1.342. A positive epsilon keeps the root above zero for a plane of equal values.
      const float a = (affine ? gamma[c] : 1.0f) / std::sqrt(layer.epsilon + variances[c]);
      const float b = (affine ? beta[c] : 0.0f) - means[c] * a;
      simd::transform(
          out.plane(n, c), out.area(), [=](auto x) { return b + a * x; }, in.plane(n, c));
    }
  }
  return mf_TolN_Neon_Relu_For_NonReluOp_FL(out, slopes, layer.activation);
}

// Drops the fraction: 10 and 11 give 10. An empty plane gives 0 instead of dividing by zero.
uint8_t mean_of(const View<const uint8_t>& plane) {
  return static_cast<uint8_t>(plane.area() != 0 ? plane_sum(plane, 0, 0) / plane.area() : 0);
}

// In the order of sum_in_lanes, with blocks that run on from one row to the next.
float variance_of(const View<const uint8_t>& plane, int mean) {
  // The index i is not reset at a row's end, so blocks of four span rows. A 3 x 3 plane has 8
  // values in blocks, and the ninth goes to rest[0].
  const ptrdiff_t in_blocks = plane.area() / 4 * 4;
  std::array<float, 4> lanes = {}, rest = {};
  ptrdiff_t i = 0;
  for (int y = 0; y < plane.dims.h; ++y) {
    for (const uint8_t q : std::span(plane.row(0, 0, y), plane.dims.w)) {
      (i < in_blocks ? lanes : rest)[i % 4] += static_cast<float>((q - mean) * (q - mean));
      ++i;
    }
  }
  // The lanes are added first and the remainder after them. Float sums depend on this order, so
  // changing it changes the last digits of the result.
  const float sum =
      std::accumulate(rest.begin(), rest.end(), std::accumulate(lanes.begin(), lanes.end(), 0.0f));
  return sum / static_cast<float>(plane.area());
}

// Works on the stored bytes directly. The input's zero point drops out when the mean is
// subtracted, and its scale cancels between the distance and the deviation, leaving it only in
// epsilon.
TolN_Status normalise_bytes(const InstanceNormOp& op) {
  constexpr int kFractionBits = 16;
  const TolN_Tensor &in = op.input(), &out = op.output();
  // Both scales are divisors further down.
  if (in.scale == 0 || out.scale == 0) return kInvalidArgument;
  const Statistics<uint8_t> statistics(op);
  if (!statistics.means || !statistics.spreads) return kFailure;

  // Epsilon is given in real units squared, while the variance here is in byte steps squared. With
  // a scale of 0.5, an epsilon of 0.01 becomes 0.04.
  const float epsilon = op.layer().epsilon / (in.scale * in.scale);
  for_each_plane(in.dims, [&](int n, int c) {
    const auto plane = op.in<uint8_t>().image(n).channels(c, 1);
    const int mean = statistics.means.data()[c] = mean_of(plane);
    const double deviation = std::sqrt(double{epsilon + variance_of(plane, mean)});
    // Turns a distance from the mean in input steps into output steps. A deviation of 10 and an
    // output scale of 0.02 give a factor of 5, so a byte 10 above the mean lands 50 steps above
    // the output's zero point, which is 1.0 in real terms.
    const float factor = statistics.spreads.data()[c] = static_cast<float>(1 / (deviation * out.scale));
    // With 16 fraction bits a factor of 32768 or more no longer fits in 32 bits. A nearly flat
    // plane can reach that, hence the saturating cast.
    const Requantiser requantise{saturate_cast<int32_t>(factor * (1 << kFractionBits)), kFractionBits,
                                 static_cast<uint8_t>(out.zero_point)};
    map_elements(plane, op.out<uint8_t>().image(n).channels(c, 1),
                 [=](uint8_t q, int) { return requantise(q - mean); });
  });
  return kOk;
}

TolN_Status mf_TolN_InstanceNorm_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const InstanceNormOp op(net, env, layer);
  switch (op.input().type) {
    case DataType::F32:
      TOLN_CHECK(mf_TolN_InstanceNorm_FLOAT_Neon_OpEnv_KnlSlide(op),
                 "[ERROR] mf_TolN_InstanceNorm_FLOAT_Neon_OpEnv_KnlSlide");
      return kOk;
    case DataType::U8: return normalise_bytes(op);
    default: return TOLN_FAIL(kInvalidArgument, "[ERROR] The data type is wrong.");
  }
}

constexpr ObjectSlot mf_TolN_InstanceNorm_Init = init_env<InstanceNormEnv>;
constexpr RunSlot mf_TolN_InstanceNorm_Prepare = nothing_to_do;

// The means, and the spreads.
void mf_TolN_InstanceNorm_Workspaces(TolN_Net* net, uint32_t env, uint32_t layer, WorkspaceNeeds& needs) {
  const InstanceNormOp op(net, env, layer);
  if (op.input_count() == 0) return;
  // Count and types have to match what Statistics later asks for: means in the input's type,
  // spreads in floats.
  const int64_t count = one_per_channel(op.input());
  need_place<InstanceNormEnv>(needs, *net, op.env().workspace, count, op.input().type);
  need_place<InstanceNormEnv>(needs, *net, op.env().second_workspace, count);
}

}  // namespace

constinit const TolN_OpEnvClass kInstanceNormClass = cpu_class<TolN_InstanceNormLayer, InstanceNormEnv>({
    .Init = mf_TolN_InstanceNorm_Init,
    .Memory = planned_both<InstanceNormEnv>,
    .Prepare = mf_TolN_InstanceNorm_Prepare,
    .Forward = checked<mf_TolN_InstanceNorm_Forward, kData | kPlanar | kOneType | kOneShape>,
    .Workspaces = mf_TolN_InstanceNorm_Workspaces,
});

}  // namespace sumbra
