// Cuts a window out of a planar or semi-planar image. Beyond the right and the lower edge it repeats the
// last column and row; a negative origin counts as 0.
#include <cstring>

#include "ops/cpu/image/classes.h"
#include "ops/cpu/image/driver.h"

namespace sumbra {
namespace {

using CropOp = Op<TolN_CropLayer>;

// One channel of a batch, whose pixels are `group` elements wide. `x` counts elements.
template <class T>
void crop_channel(const View<const T>& in, const View<T>& out, int x, int y, int group) {
  // Drops an incomplete last group: 7 elements in pairs count as 6. With a group of 1 nothing
  // changes.
  const int width = in.dims.w / group * group;
  // The columns that really exist in the source. Width 10, x = 8 and an output of 6 give 2 copied
  // and 4 repeated; an x beyond the width gives 0.
  const int copied = std::clamp(width - x, 0, out.dims.w);
  for_each_row(out.dims, [&](int n, int, int row) {
    // The sum is made in 64 bits, since a large y plus the row could overflow an int.
    const T* const from = in.row(n, 0, clamp_index(int64_t{y} + row, in.dims.h));
    // For single elements both entries are the last one; for pairs they are the two halves of the
    // last pair. The loop below can pick by i & 1 because, with pairs, x and width are even and so
    // is the column where repeating starts.
    const T last[2] = {from[width - group], from[width - 1]};
    T* const to = out.row(n, 0, row);
    std::memmove(to, from + std::min(x, width), static_cast<size_t>(copied) * sizeof(T));
    for (int i = copied; i < out.dims.w; ++i) to[i] = last[i & 1];
  });
}

template <class T>
View<T> pair_plane(const View<T>& image) {
  // The second channel holds the interleaved chroma at full width and half height. Only this copy
  // of the view is altered, not the caller's dims.
  View<T> pairs = image.channels(1, 1);
  pairs.dims.h /= 2;
  return pairs;
}

// `name` is the one that refusals are printed under.
template <class T>
TolN_Status crop(const CropOp& op, const char* name) {
  const CropWindow& window = op.layer().crop;
  const View<const T> in = op.in<T>();
  const View<T> out = op.out<T>();
  const Layout layout = op.input().layout;
  const bool semi_planar = layout == Layout::NV21 || layout == Layout::NV12;
  if (!semi_planar && layout != Layout::NCHW) {
    return TOLN_FAIL_AS(name, kInvalidArgument, "[ERROR] The input data layout in crop.");
  }
  if (semi_planar && (window.h % 2 != 0 || window.w % 2 != 0)) {
    return TOLN_FAIL_AS(name, kInvalidArgument,
                        "[ERROR] The height and width of the cropped image should be even in crop");
  }
  TOLN_TRY(check_window(window));
  if (out.dims.n > in.dims.n || out.dims.c > in.dims.c || out.dims.h > in.dims.h || out.dims.w > in.dims.w) {
    return refuse_shapes();
  }
  // A semi-planar image needs its second channel. An input width of 1 would round down to no pair
  // at all, and crop_channel would read in front of the row.
  if (semi_planar && (out.dims.c < 2 || in.dims.w == 1)) return refuse_shapes();
  // Past this line the output has elements and the input is at least as large, so there is a last
  // row and column to repeat.
  if (volume(out.dims) == 0) return kOk;

  const int x = std::max(window.x, 0), y = std::max(window.y, 0);
  for (int c = 0; c < (semi_planar ? 1 : out.dims.c); ++c)
    crop_channel(in.channels(c, 1), out.channels(c, 1), x, y, 1);
  // The chroma origin is moved back to the start of a pair: x = 5 becomes element 4, and y = 5
  // becomes row 2. x is not halved, because a pair takes two elements.
  if (semi_planar) crop_channel(pair_plane(in), pair_plane(out), x & ~1, y / 2, 2);
  return kOk;
}

TolN_Status mf_TolN_Crop_Neon_U8(const CropOp& op) { return crop<uint8_t>(op, __func__); }
TolN_Status mf_TolN_Crop_Neon_FL(const CropOp& op) { return crop<float>(op, __func__); }

TolN_Status mf_TolN_Crop_Quant_OpEnv_U8_Neon(const CropOp& op) {
  // Needed because the class below does not ask for kOneType, and Forward has looked only at the
  // input.
  TOLN_TRY(check_output_type(op, DataType::U8));
  // With no batches the crop is skipped, and its layout and window checks with it.
  if (op.output().dims.n > 0) TOLN_CHECK_HERE(mf_TolN_Crop_Neon_U8(op), "[ERROR] mf_TolN_Crop_Neon_U8");
  return kOk;
}

TolN_Status mf_TolN_Crop_Quant_OpEnv_FL_Neon(const CropOp& op) {
  TOLN_TRY(check_output_type(op, DataType::F32));
  if (op.output().dims.n > 0) TOLN_CHECK_HERE(mf_TolN_Crop_Neon_FL(op), "[ERROR] mf_TolN_Crop_Neon_FL");
  return kOk;
}

TolN_Status mf_TolN_Crop_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const CropOp op(net, env, layer);
  switch (op.input().type) {
    case DataType::F32:
      TOLN_CHECK(mf_TolN_Crop_Quant_OpEnv_FL_Neon(op), "[ERROR] mf_TolN_Crop_Quant_OpEnv_FL_Neon");
      return kOk;
    case DataType::U8:
      TOLN_CHECK(mf_TolN_Crop_Quant_OpEnv_U8_Neon(op), "[ERROR] mf_TolN_Crop_Quant_OpEnv_U8_Neon");
      return kOk;
    default: return TOLN_FAIL(kNotSupported, "Error: Unsupported data element type in Crop.");
  }
}

}  // namespace

constinit const TolN_OpEnvClass kCropClass = cpu_class<TolN_CropLayer, PlainEnv<ClassId::Crop, 36>>({
    .Forward = checked<mf_TolN_Crop_Forward, kData | kPlanar>,
});

}  // namespace sumbra
