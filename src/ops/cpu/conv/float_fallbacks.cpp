/*
 * Convolves with a table of tap offsets or, when the kernel is as large as the input, with dot
 * products. The table route first finds memory for buffers it was not given, then swaps the input
 * for a bordered copy if a pad is positive, and only then checks the window against the output.
 * The two size functions tell a caller how large those buffers have to be.
 */
#include "ops/cpu/conv/float_fallbacks.h"

#include <algorithm>

#include "base/log.h"
#include "base/simd/float.h"
#include "engine/scratch.h"

namespace sumbra {
namespace {

using simd::F32x4;

constexpr int32_t kCopyPlaneAlignment = 4;

TolN_Status mf_TolN_MakeBorder3D_C_FL(const View<const float>& in, const ReferenceBorder& border,
                                      const View<float>& copy) {
  const Pads& pads = border.pads;
  // Relies on the order of the enum: an enumerator placed after Replicate is refused here.
  if (border.type > BorderFill::Replicate) {
    return TOLN_FAIL_HERE(kInvalidArgument, "Error: the padding type (%d).\n", static_cast<int>(border.type));
  }
  if (any_negative(pads)) {
    return TOLN_FAIL_HERE(kInvalidArgument, "Error: Padding(Top, Left, Bottom, Right): %d %d %d %d\n",
                          pads.top, pads.left, pads.bottom, pads.right);
  }
  const TolN_MakeBorderParamFL fill{in, border.type, pads, border.value, copy.pitch.plane, copy.data};
  return mf_TolN_MakeBorder3D_Neon_FL(&fill);
}

// `sum` comes in as the bias, and products are added in stored weight order. `taps` describes one
// channel and is reused for each input plane, while `weights` runs on through all of them.
float window_sum(float sum, const View<const float>& in, ptrdiff_t window, std::span<const int32_t> taps,
                 const float* weights) {
  for (int c = 0; c < in.dims.c; ++c) {
    for (const int32_t tap : taps) sum += in.plane(0, c)[window + tap] * *weights++;
  }
  return sum;
}

// With a 3 x 3 kernel, dilation 1 and a row pitch of 10, the table is 0, 1, 2, 10, 11, 12, 20, 21,
// 22. At stride 2 the window for output row 2, column 3 starts at 2 * 20 + 3 * 2 = 46.
void convolve_plainly(const FloatConvJob& job, std::span<int32_t> taps) {
  job.list_taps(1, taps.data());
  const ptrdiff_t row_step = job.window.stride.h * job.in.pitch.row, column_step = job.window.stride.w;
  for_each_row(job.out.dims, [&](int, int o, int y) {
    const float* const weights = job.weights + o * job.weights_per_output();
    for (int x = 0; x < job.out.dims.w; ++x) {
      job.out.row(0, o, y)[x] =
          window_sum(job.bias_of(o), job.in, y * row_step + x * column_step, taps, weights);
    }
  });
}

// The system's memory in place of a buffer that was not given.
template <class T>
Scratch<T> unless_given(T*& buffer, int64_t bytes) {
  // An empty result owns nothing. Otherwise the result owns what `buffer` now points to, so the
  // caller has to keep it for as long as the buffer is in use.
  if (buffer != nullptr) return {};
  auto own = Scratch<T>::from_system(bytes / sizeof(T));
  buffer = own.data();
  return own;
}

TolN_Status check_full_size(const char* who, Size2 kernel, const Dims& in) {
  if (kernel == Size2{in.h, in.w}) return kOk;
  return TOLN_FAIL_AS(
      who, kInvalidArgument,
      "input size or kernel error iKnlSize_h: %d,  iInpImgHgt: %d, iKnlSize_w: %d, iInpImgWth: %d \n",
      kernel.h, in.h, kernel.w, in.w);
}

// `step` elements at a time into four lanes, then one by one.
float dot_product(const float* a, const float* b, ptrdiff_t count, int step) {
  // `step` only sets where the scalar tail begins: of 14 elements, a step of 8 leaves 6 to the
  // tail and a step of 4 leaves 2. It has to be a multiple of 4, or the last load would run past
  // `body`.
  const ptrdiff_t body = count - count % step;
  F32x4 lanes = {};
  for (ptrdiff_t i = 0; i < body; i += 4)
    lanes = simd::fma(simd::load<F32x4>(a + i), simd::load<F32x4>(b + i), lanes);
  float sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  for (ptrdiff_t i = body; i < count; ++i) sum = simd::fma(a[i], b[i], sum);
  return sum;
}

}  // namespace

int64_t reference_table_bytes(const ConvWindow& window) {
  return size_product(window.taps(), sizeof(int32_t));
}

int64_t reference_copy_bytes(const Dims& input, const Pads& pads) {
  if (!any_positive(pads)) return 0;
  // The slack is there because mf_TolN_Conv_C_FL rounds the start of the buffer up to
  // kWorkAlignment.
  return size_product(bordered_layout(input, pads, kCopyPlaneAlignment).pitch.batch, sizeof(float)) +
         kScratchSlack;
}

TolN_Status mf_TolN_Conv_C_FL(const FloatConvJob& job, const ReferenceBorder& border, int32_t* tap_table,
                              std::byte* bordered_copy) {
  const auto own_table = unless_given(tap_table, reference_table_bytes(job.window));
  if (tap_table == nullptr) return TOLN_FAIL_HERE(kFailure, "%x \n", kFailure);

  FloatConvJob bordered = job;
  // Declared outside the block below so that the copy still exists when the convolution reads it.
  Scratch<std::byte> own_copy;
  if (any_positive(border.pads)) {
    own_copy = unless_given(bordered_copy, reference_copy_bytes(job.in.dims, border.pads));
    if (bordered_copy == nullptr) return TOLN_FAIL_HERE(kFailure, "%x \n", kFailure);
    // Must be the layout that reference_copy_bytes measures, or the copy may not fit its buffer.
    View<float> copy = bordered_layout(job.in.dims, border.pads, kCopyPlaneAlignment);
    copy.data =
        reinterpret_cast<float*>(round_up(reinterpret_cast<uintptr_t>(bordered_copy), kWorkAlignment));
    TOLN_CHECK_HERE(mf_TolN_MakeBorder3D_C_FL(job.in, border, copy), "Error: mf_TolN_MakeBorder3D_C_FL.");
    bordered.in = copy;
  }
  // The copy's dimensions already include the border, hence the empty pads.
  if (!job.window.yields(bordered.in.dims, {}, job.out.dims)) {
    return TOLN_FAIL_HERE(kInvalidArgument, "%x \n", kInvalidArgument);
  }
  convolve_plainly(bordered, {tap_table, static_cast<size_t>(job.window.taps())});
  return kOk;
}

TolN_Status mf_TolN_Conv_Full_Neon_FL(const FloatConvJob& job, bool depthwise) {
  TOLN_TRY(check_full_size(__func__, job.window.kernel, job.in.dims));
  const ptrdiff_t area = job.in.area();
  const float* weights = job.weights;
  // `weights` is not rewound between outputs: each output channel uses up the next in.dims.c
  // planes of it.
  for (int o = 0; o < job.out.dims.c; ++o) {
    float sum = job.bias_of(o);
    for (int c = 0; c < job.in.dims.c; ++c, weights += area) {
      sum += dot_product(job.in.plane(0, c), weights, area, depthwise ? 4 : 8);
    }
    // This also covers the element that receives the sum, so it has to come before that store.
    if (depthwise) std::fill_n(job.out.plane(0, o), job.out.area(), job.bias_of(o));
    *job.out.plane(0, o) = sum;
  }
  if (depthwise) job.fill_padding();
  return kOk;
}

// Adds the bias last, where mf_TolN_Conv_Full_Neon_FL starts from it, so the two can round
// differently. `bias` is read without a test and must not be null.
TolN_Status mf_TolN_FullConv_C_FL(const View<const float>& input, float* output, Size2 kernel,
                                  const float* weights, const float* bias) {
  TOLN_TRY(check_full_size(__func__, kernel, input.dims));
  for (int c = 0; c < input.dims.c; ++c) {
    float sum = 0.0f;
    for (ptrdiff_t i = 0; i < input.area(); ++i) sum += input.plane(0, c)[i] * *weights++;
    output[c] = sum + bias[c];
  }
  return kOk;
}

}  // namespace sumbra
