/*
 * Works out how many elements and bytes a tensor takes once its rows, planes and items are padded,
 * and turns 8-bit outputs into floats. The size of a buffer is built up from the pitch, through
 * the elements of one item, to the whole batch. What each alignment word pads depends on the
 * layout.
 */
#include "backends/remote/dsp/descriptor.h"

#include <cstring>

#include "base/arithmetic.h"

namespace sumbra::dsp {
namespace {

// Rounds up, so 10 with a multiple of 4 gives 12. A multiple of 0 gives 0, and negative input
// gives kHugeSize.
int64_t padded(int64_t count, int32_t multiple) {
  if (count < 0 || multiple < 0) return kHugeSize;
  return multiple != 0 ? round_up(count, multiple) : 0;
}

// `count` runs of `pitch` elements, padded.
int64_t stacked(int32_t count, int64_t pitch, int32_t multiple) {
  return padded(size_product(count, pitch), multiple);
}

}  // namespace

int64_t hvx_tensor_pitch(const TolN_HvxTensorDesc& tensor) {
  const Dims& dims = tensor.dims;
  const auto [a0, a1, a2, a3] = tensor.align;
  if (tensor.layout == kBlockedBatch) return size_product(dims.c, kBatchBlock);
  // Each half-width chroma row is padded by itself. Width 10 aligned to 8 gives a row of 16 and
  // chroma rows of 2 * 8 = 16.
  const int64_t row = padded(dims.w, a0), chroma_rows = 2 * padded(dims.w / 2, a0);
  const int64_t plane = stacked(dims.h, row, a1);
  switch (tensor.layout) {
    case Layout::NCHW:
    case Layout::YUYV:
    case Layout::UYVY:
    case Layout::PlaneY:
    case Layout::PlaneU:
    case Layout::PlaneV:
    case Layout::PlaneUV:
    case Layout::PlaneVU: return stacked(dims.c, plane, a2);
    case Layout::NHWC:
    case Layout::NDHWC: return padded(dims.c, a0);
    case Layout::NV21:
    // The interleaved chroma adds half a plane: 64 becomes 96.
    case Layout::NV12: return padded(plane * 3 / 2, a2);
    case Layout::NCDHW: return stacked(dims.c, stacked(dims.d, plane, a2), a3);
    case Layout::YV12:
    // Two chroma planes of half height. With the rows above and height 4 this is 4 * 16 + 2 * 16 =
    // 96 before padding.
    case Layout::I420: return padded(size_product(dims.h, row) + size_product(dims.h / 2, chroma_rows), a2);
    case Layout::YUV422P: return stacked(dims.h, row + chroma_rows, a2);
    default: return 0;
  }
}

int64_t hvx_tensor_bytes(const TolN_HvxTensorDesc& tensor) {
  const Dims& dims = tensor.dims;
  const auto [a0, a1, a2, a3] = tensor.align;
  if (tensor.layout == kBlockedBatch) return size_product(dims.c, dims.h, dims.w);
  const int64_t pitch = hvx_tensor_pitch(tensor);
  if (tensor.layout != Layout::NHWC && tensor.layout != Layout::NDHWC) return pitch;
  // Here the pitch covers one pixel, so rows and slices are still to be padded.
  const int64_t slice = stacked(dims.h, stacked(dims.w, pitch, a1), a2);
  return tensor.layout == Layout::NHWC ? slice : stacked(dims.d, slice, a3);
}

int64_t buffer_bytes(const TolN_HvxTensorDesc& tensor) {
  // A blocked batch of 130 counts as 256 items.
  const int64_t items = padded(tensor.dims.n, tensor.layout == kBlockedBatch ? kBatchBlock : 1);
  return size_product(items, hvx_tensor_bytes(tensor), element_bytes(tensor.type));
}

// Going upwards, a float covers no byte that is still to be read.
void dequantise_in_place(const TolN_HvxTensorDesc& output) {
  const auto elements = static_cast<size_t>(hvx_tensor_bytes(output));
  if (elements == 0) return;
  const float scale = output.scale, offset = scale * static_cast<float>(output.zero_point);
  auto* to = static_cast<uint8_t*>(output.data);
  for (int32_t item = 0; item < output.dims.n; ++item) {
    // With 4 elements an item spans 16 bytes and its input lies in bytes 12 to 15. The last float
    // overwrites all four, after its own byte has been read.
    const uint8_t* const from = to + (sizeof(float) - 1) * elements;
    for (size_t k = 0; k < elements; ++k, to += sizeof(float)) {
      const float value = scale * static_cast<float>(from[k]) - offset;
      // memcpy needs no float alignment of the data.
      std::memcpy(to, &value, sizeof value);
    }
  }
}

}  // namespace sumbra::dsp
