// Direct 3-D convolution. WeightOrder hides the layouts, so the kernels differ only in their order of sums.
#include "ops/cpu/deconv3d/conv3d.h"

namespace sumbra::conv3d {
namespace {

// Sums the products of input cells and packed weights for a strip of output columns and a few
// output channels at once. The outer loops go over groups, runs of channels, output rows and runs
// of columns; for each strip the sums start from the bias, take one term per weight and are
// finished into the output row. Offsets come from the job's WeightOrder, so one template serves
// several layouts. Byte sums use ByteMath and float sums UnfusedMath. A selector at the end maps
// layout and shape to an instance.
template <class T>
using Sums = strip::Sums<std::conditional_t<std::is_integral_v<T>, strip::ByteMath, strip::UnfusedMath>>;

// The first window of a strip. The coordinates count from the start of the border, so z = 0 is the
// first pad plane if there is one, and the channel counts over all groups.
struct Corner {
  int channel;
  int64_t z, y, x;
};

// All taps of `Interleave` input channels, tap by tap; then those of the next ones.
template <class T, int Interleave>
void add_windows(const Job<T>& job, const Corner& corner, Sums<T>& sums) {
  const TolN_Conv3DBorderDesc<T> in = job.in;
  const Size3 kernel = job.kernel, dilation = job.dilation;
  const int64_t step = job.stride.w, tap_pitch = job.order.tap_pitch;
  // The weight offset runs on through depth, height and width and is set anew for each run of
  // inputs. In blocked float weights with 27 taps, the run from input 4 starts at 432 and its
  // second tap lies at 436.
  strip::in_runs<Interleave>(in.view.dims.c / job.groups, [&](int first, int count) {
    int64_t weight = job.order.input(first);
    for (int64_t a = 0; a < kernel.d; ++a) {
      for (int64_t b = 0; b < kernel.h; ++b) {
        for (int64_t c = 0; c < kernel.w; ++c, weight += tap_pitch) {
          // count bounds the loop, as the last run may be short: 6 inputs in fours leave 2.
          for (int i = 0; i < (Interleave == 1 ? 1 : count); ++i) {
            in.gather(sums.new_term(weight + i * job.order.input_pitch), corner.channel + first + i,
                      corner.z + a * dilation.d, corner.y + b * dilation.h, corner.x + c * dilation.w, step,
                      0);
          }
        }
      }
    }
  });
  // Has to follow the last new_term and come before finish reads the rows.
  sums.add_terms();
}

template <class T, int Interleave>
void convolve_channels(const Job<T>& job, int group, int first, int channels) {
  const Dims& out = job.out.dims;
  // Both are counted over the whole layer, whereas WeightOrder wants channels within their group.
  // With 8 inputs in 2 groups, group 1 starts at input channel 4.
  const int input = group * (job.in.view.dims.c / job.groups), output = group * (out.c / job.groups) + first;
  Sums<T> sums(channels, job.weight_zero, [&](int c) {
    return static_cast<const T*>(job.weights) + job.order.output(group, first + c);
  });
  for (int z = 0; z < out.d; ++z) {
    for (int y = 0; y < out.h; ++y) {
      // The gather fills strip::kColumns cells even where fewer columns are left; finish writes
      // just count of them.
      strip::in_runs<strip::kColumns>(out.w, [&](int x, int count) {
        const Corner corner{input, int64_t{z} * job.stride.d, int64_t{y} * job.stride.h,
                            int64_t{x} * job.stride.w};
        sums.start(job.bias != nullptr ? job.bias + output : nullptr);
        add_windows<T, Interleave>(job, corner, sums);
        for (int c = 0; c < channels; ++c)
          job.finish(output + c, sums.row(c), job.out.row(0, output + c, z, y) + x, count);
      });
    }
  }
}

template <class T, int Interleave = 1>
void direct(const Job<T>* job) {
  for (int group = 0; group < job->groups; ++group) {
    strip::in_runs<strip::kChannels>(job->out.dims.c / job->groups, [&](int first, int channels) {
      convolve_channels<T, Interleave>(*job, group, first, channels);
    });
  }
}

// An Interleave of 1 sums all taps of one input channel before the next. Float rounding depends on
// that order, so direct<float, kBlock> in its place can change the last bits of a result.
constexpr auto mf_TolN_Conv3D_SLIDEW_K3S1_L20_Neon_FL = direct<float>;
constexpr auto mf_TolN_Conv3D_SLIDEW_K3S1_Neon_FL = direct<float>;
constexpr auto mf_TolN_Conv3D_SLIDEW_K3S2_Neon_FL = direct<float>;
constexpr auto mf_TolN_Conv3D_SLIDEW_DW_Generic_Neon_FL = direct<float>;

// Integer sums are the same in any order.
constexpr auto mf_TolN_Conv3D_SLIDEW_K3S1_L20_Neon_U8 = direct<uint8_t>;
constexpr auto mf_TolN_Conv3D_SLIDEW_K3S1_Neon_U8 = direct<uint8_t>;
constexpr auto mf_TolN_Conv3D_SLIDEW_K3S2_Neon_U8 = direct<uint8_t>;
constexpr auto mf_TolN_Conv3D_SLIDEW_DW_Generic_Neon_U8 = direct<uint8_t>;
constexpr auto mf_TolN_Conv3D_SLIDEW_Generic_Neon_U8 = direct<uint8_t>;

// A row applies only when all three sizes equal the layer's.
template <class T>
struct TolN_Conv3DKnlRow {
  Size3 kernel, stride, dilation;
  Kernel<T> run;
};

constexpr Size3 kOnes = {1, 1, 1}, kTwos = {2, 2, 2}, kThrees = {3, 3, 3};

constexpr TolN_Conv3DKnlRow<float> TolN_Conv3DKnlTable_FL_L20[] = {
    {kThrees, kOnes, kOnes, mf_TolN_Conv3D_SLIDEW_K3S1_L20_Neon_FL}};
constexpr TolN_Conv3DKnlRow<float> TolN_Conv3DKnlTable_FL_L32[] = {
    {kThrees, kOnes, kOnes, mf_TolN_Conv3D_SLIDEW_K3S1_Neon_FL},
    {kThrees, kTwos, kOnes, mf_TolN_Conv3D_SLIDEW_K3S2_Neon_FL}};
constexpr TolN_Conv3DKnlRow<uint8_t> TolN_Conv3DKnlTable_U8_L20[] = {
    {kThrees, kOnes, kOnes, mf_TolN_Conv3D_SLIDEW_K3S1_L20_Neon_U8}};
constexpr TolN_Conv3DKnlRow<uint8_t> TolN_Conv3DKnlTable_U8_L32[] = {
    {kThrees, kOnes, kOnes, mf_TolN_Conv3D_SLIDEW_K3S1_Neon_U8},
    {kThrees, kTwos, kOnes, mf_TolN_Conv3D_SLIDEW_K3S2_Neon_U8}};

template <class T>
struct Kernels {
  std::span<const TolN_Conv3DKnlRow<T>> plain, blocked;
  Kernel<T> depthwise, generic;
};

// The argument's value is unused; its type selects the overload. The generic float kernel takes
// four inputs at each tap, while the byte one can share the plain order of sums.
constexpr Kernels<float> kernels_for(float) {
  return {TolN_Conv3DKnlTable_FL_L20, TolN_Conv3DKnlTable_FL_L32, mf_TolN_Conv3D_SLIDEW_DW_Generic_Neon_FL,
          direct<float, kBlock>};
}
constexpr Kernels<uint8_t> kernels_for(uint8_t) {
  return {TolN_Conv3DKnlTable_U8_L20, TolN_Conv3DKnlTable_U8_L32, mf_TolN_Conv3D_SLIDEW_DW_Generic_Neon_U8,
          mf_TolN_Conv3D_SLIDEW_Generic_Neon_U8};
}

}  // namespace

template <class T>
Kernel<T> direct_kernel(WeightLayout layout, const TolN_Conv3DLayer& layer, bool depthwise) {
  constexpr Kernels<T> kKernels = kernels_for(T{});
  // The order of the tests matters. Columns has no table, and a blocked depthwise layer takes its
  // own kernel even where its shape is in the table. Plain weights skip the depthwise test and go
  // by their table alone.
  if (layout == WeightLayout::Columns) return direct<T>;
  const bool plain = layout == WeightLayout::Plain;
  if (!plain && depthwise) return kKernels.depthwise;
  for (const TolN_Conv3DKnlRow<T>& row : plain ? kKernels.plain : kKernels.blocked) {
    if (row.kernel == layer.kernel && row.stride == layer.stride && row.dilation == layer.dilation)
      return row.run;
  }
  // Blocked weights of a shape outside the table still have a kernel.
  return plain ? nullptr : kKernels.generic;
}
// The operator calls these from another source file, so both instances must be made here.
template Kernel<float> direct_kernel<float>(WeightLayout, const TolN_Conv3DLayer&, bool);
template Kernel<uint8_t> direct_kernel<uint8_t>(WeightLayout, const TolN_Conv3DLayer&, bool);

}  // namespace sumbra::conv3d
