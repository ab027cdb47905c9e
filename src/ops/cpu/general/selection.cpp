/*
 * Describes tensor elements by a start address, four dims and four steps, and moves them between
 * two such descriptions. Selections are built from a tensor's pitches or over packed memory.
 * Narrowing and reordering change only the description, so no element moves until copy is called.
 * It then moves whole blocks where neighbours in a row are adjacent on both sides, and goes by
 * strides otherwise. A selection does not own its memory.
 */
#include "ops/cpu/general/selection.h"

#include <algorithm>
#include <cstring>

#include "ops/cpu/general/caller_buffer.h"

namespace sumbra {
namespace {

Strides strides_of(const Selection& s) {
  return {.n = s.steps[kAxisN], .c = s.steps[kAxisC], .h = s.steps[kAxisH], .w = s.steps[kAxisW]};
}

std::byte* row_of(const Selection& s, int n, int c, int y) {
  return s.data + (n * s.steps[kAxisN] + c * s.steps[kAxisC] + y * s.steps[kAxisH]) * s.element;
}

// Moves blocks that are as long as both sides allow: rows, planes, images or everything.
void copy_blocks(const Selection& from, const Selection& to) {
  Dims blocks = from.dims;
  int64_t length = 1;
  // Axes merge from the innermost outwards until one side has a gap. For 1x2x3x4 with dense rows
  // but planes 16 apart, W and H merge into blocks of 12 and two blocks remain. An axis with one
  // position merges whatever its step.
  for (int axis = kAxisW; axis >= kAxisN; --axis) {
    if (blocks[axis] != 1 && (from.steps[axis] != length || to.steps[axis] != length)) break;
    length *= std::exchange(blocks[axis], 1);
  }
  // Spreading in place starts at the end, so that it overwrites only what has been moved.
  const bool backwards = from.data == to.data && from.steps[kAxisN] < to.steps[kAxisN];
  for_each_row(blocks, [&](int n, int c, int y) {
    if (backwards) {
      n = blocks.n - 1 - n;
      c = blocks.c - 1 - c;
      y = blocks.h - 1 - y;
    }
    // In place, a block's source and target can overlap, which memcpy does not allow.
    std::memmove(row_of(to, n, c, y), row_of(from, n, c, y), static_cast<size_t>(length * from.element));
  });
}

}  // namespace

bool is_permutation(const AxisOrder& order) {
  constexpr AxisOrder kAxes = {kAxisN, kAxisC, kAxisH, kAxisW};
  return std::is_permutation(order.begin(), order.end(), kAxes.begin());
}

Selection Selection::of(const TolN_Tensor& tensor) {
  const Pitches p = pitches_of(tensor);
  const Dims& d = tensor.dims;
  return {static_cast<std::byte*>(tensor.data),
          element_bytes(tensor.type),
          {d.n, d.c, d.h, d.w},
          {p.batch, p.plane, p.row, 1}};
}

Selection Selection::packed(void* data, DataType type, const Dims& dims) {
  return of({.type = type, .align = {}, .dims = dims, .data = data});
}

// For 2 channels, 3 rows and 4 columns the steps become 1 for C, 8 for H and 2 for W.
Selection Selection::channel_last(void* data, DataType type, const Dims& dims) {
  return packed(data, type, {dims.n, dims.h, dims.w, dims.c}).permuted({kAxisN, kAxisW, kAxisC, kAxisH});
}

// With planes 12 elements apart, channels 1 and 3 (first 1, count 2, every 2) start at element 12
// and step by 24. The range is not checked.
Selection Selection::along(int axis, int first, int count, int every) const {
  Selection part = *this;
  part.dims[axis] = count;
  if (volume(part.dims) == 0) return part;  // its steps may be of any size
  part.data += first * steps[axis] * element;
  part.steps[axis] = size_product(steps[axis], every);
  return part;
}

Selection Selection::permuted(const AxisOrder& order) const {
  Selection result = *this;
  for (int axis = kAxisN; axis <= kAxisW; ++axis) {
    result.dims[axis] = dims[order[axis]];
    result.steps[axis] = steps[order[axis]];
  }
  return result;
}

bool Selection::has_dense_images() const {
  return (dims.h <= 1 || steps[kAxisH] == dims.w) &&
         (dims.c <= 1 || steps[kAxisC] == int64_t{dims.h} * dims.w);
}

void copy(const Selection& from, const Selection& to) {
  if (volume(from.dims) == 0) return;
  if (from.steps[kAxisW] == 1 && to.steps[kAxisW] == 1) return copy_blocks(from, to);
  // Only the width of an element matters here, so floats travel as 32-bit integers, bit for bit.
  const DataType type = from.element == 1 ? DataType::U8 : from.element == 2 ? DataType::U16 : DataType::S32;
  copy_array(to.data, strides_of(to), from.data, strides_of(from), from.dims, type);
}

}  // namespace sumbra
