// The shape rules: what dims a layer gives its outputs. A rule is entered only with the tensors that its
// row of the class table asks for. One that takes its layer by non-const reference also derives words of
// the record; those are kept only if it succeeds.
//
// A rule refuses what it cannot compute. It does not judge the result: an extent of zero or less is
// stored, and is the operator's to refuse.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/layers/layers.h"
#include "engine/layers/operands.h"
#include "engine/layers/uncomputed.h"
#include "engine/layers/window.h"

namespace sumbra::shape_rule {

// Axis words come straight from a record, so they are tested with this before they index dims.
constexpr bool is_axis(int32_t word) { return word >= 0 && word < Dims::kRank; }

// A bad axis becomes an invalid extent rather than an index out of range, and set_output then
// refuses the shape.
constexpr Extent extent_along(const Dims& dims, int32_t axis) {
  return is_axis(axis) ? dims[axis] : Extent::invalid();
}

// ---- Shapes that follow the inputs ----

inline TolN_Status same_4d(const ShapeOperands& t) {
  const Dims in = t.input();
  return t.set_output(in.n, in.c, in.h, in.w);
}

// Unlike same_4d, this also gives the output the input's depth instead of leaving the output's
// own.
inline TolN_Status same_5d(const ShapeOperands& t) { return t.set_output(Extents::of(t.input())); }

// Broadcasts by taking the largest extent along each axis: 1x8x1x1 with 1x8x16x16 gives 1x8x16x16.
inline TolN_Status eltwise(const ShapeOperands& t) {
  Dims largest = t.input();
  for (size_t i = 1; i < t.input_count(); ++i) {
    for (int axis = 0; axis < Dims::kRank; ++axis) largest[axis] = std::max(largest[axis], t.input(i)[axis]);
  }
  // The batch has to be the first input's. A first input of batch 1 beside a second of batch 4 is
  // a mismatch; the other way round is accepted.
  return largest.n == t.input().n ? t.set_output(Extents::of(largest)) : kShapeMismatch;
}

// Batch and channels are the first input's; only height and width may grow to those of the second.
inline TolN_Status axpy(const ShapeOperands& t) {
  const Dims a = t.input(0), x = t.input(1);
  return t.set_output(a.n, a.c, std::max(a.h, x.h), std::max(a.w, x.w));
}

// The operator is a template parameter because it decides the sign: FixPoint adds the pads and its
// counterpart takes them off again. A height of 10 with pads of 1 and 1 becomes 12 or 8. In any
// other mode the input's shape is passed on.
inline constexpr auto fix_point = []<OpType Op>(const ShapeOperands& t, const FixPointLayer<Op>& layer) {
  Extents out = Extents::of(t.input());
  if (layer.mode == FixPointMode::Padded) {
    constexpr int kSign = Op == OpType::FixPoint ? 1 : -1;
    out.h = out.h + kSign * (layer.pad_top + layer.pad_bottom);
    out.w = out.w + kSign * (layer.pad_left + layer.pad_right);
  }
  return t.set_output(out);
};

// ---- Windows ----

inline bool settle_pads(PadMode mode, int32_t input, WindowAxis& axis) {
  // When the mode yields no pads the axis keeps what it had and the rule has to give up. Window
  // counts read axis.pads, so this must come before them.
  const std::optional<PadPair> pads = pads_for(mode, input, axis);
  if (pads) axis.pads = *pads;
  return pads.has_value();
}

// Splits a plane's sizes and pads into one window for each axis, since pads and counts are worked
// out axis by axis, and puts the pads together again afterwards.
struct PlaneWindow {
  WindowAxis h, w;

  PlaneWindow(Size2 kernel, Size2 stride, Size2 dilation, Pads pads)
      : h{kernel.h, stride.h, dilation.h, {pads.top, pads.bottom}},
        w{kernel.w, stride.w, dilation.w, {pads.left, pads.right}} {}

  // A failure on the width can leave the height already settled, so pads() is meaningful only
  // after this returns true.
  bool settle(PadMode mode, const Dims& in) {
    return settle_pads(mode, in.h, h) && settle_pads(mode, in.w, w);
  }
  Pads pads() const { return {h.pads.before, w.pads.before, h.pads.after, w.pads.after}; }
};

inline TolN_Status convolution(const ShapeOperands& t, TolN_ConvolutionLayer& layer) {
  const Dims in = t.input();
  PlaneWindow window(layer.kernel, layer.stride, layer.dilation, layer.pads);
  if (!window.settle(layer.pad_mode, in)) return kInvalidArgument;
  // The settled pads go into the record, where the stored pads and the output's size then agree.
  layer.pads = window.pads();
  return t.set_output(in.n, layer.out_channels, window_count(in.h, window.h), window_count(in.w, window.w));
}

inline TolN_Status deconvolution(const ShapeOperands& t, TolN_DeConvolutionLayer& layer) {
  const Dims in = t.input();
  PlaneWindow window(layer.kernel, layer.stride, layer.dilation, layer.pads);
  if (!window.settle(layer.pad_mode, in)) return kInvalidArgument;
  layer.pads = window.pads();
  const auto spread = [](Extent input, const WindowAxis& axis) {
    // Turns the window count around: the windows start a stride apart, the last one adds its span,
    // and the pads are cut off. An input of 4 with stride 2, span 3 and pads 1 and 1 gives 3 * 2 +
    // 3 - 2 = 7; an adjustment of 1 makes it 8. The input is an Extent so that an overflow is
    // caught.
    return (input - 1) * axis.stride + axis.span() - axis.pads.before - axis.pads.after;
  };
  const OutputAdjustment extra = layer.adjustment;
  return t.set_output(in.n, layer.out_channels, spread(in.h, window.h) + extra.top + extra.bottom,
                      spread(in.w, window.w) + extra.left + extra.right);
}

constexpr Size2 plane_of(Size3 size) { return {size.h, size.w}; }

inline TolN_Status convolution_3d(const ShapeOperands& t, TolN_Conv3DLayer& layer) {
  const Dims in = t.input();
  const Pads3 stored = layer.pads;
  PlaneWindow window(plane_of(layer.kernel), plane_of(layer.stride), plane_of(layer.dilation),
                     {stored.top, stored.left, stored.bottom, stored.right});
  // PlaneWindow knows only height and width, so the depth has its own window, settled by the same
  // mode.
  WindowAxis depth{layer.kernel.d, layer.stride.d, layer.dilation.d, {stored.front, stored.back}};
  if (!window.settle(layer.pad_mode, in) || !settle_pads(layer.pad_mode, in.d, depth))
    return kInvalidArgument;
  const Pads pads = window.pads();
  // Filled by position, with front after left and back after right, unlike the four plane pads.
  layer.pads = {pads.top, pads.left, depth.pads.before, pads.bottom, pads.right, depth.pads.after};
  // Passed as five extents, depth last, because the form with four would keep the output's old
  // depth.
  return t.set_output({in.n, layer.out_channels, window_count(in.h, window.h), window_count(in.w, window.w),
                       window_count(in.d, depth)});
}

inline TolN_Status pooling(const ShapeOperands& t, TolN_PoolingLayer& layer) {
  const Dims in = t.input();
  // Must precede the window, which copies the kernel. The record then holds the real kernel size
  // as well.
  if (layer.global != 0) layer.kernel = {in.h, in.w};
  PlaneWindow window(layer.kernel, layer.stride, {1, 1}, layer.pads);
  // In the other modes the pads are used as they are stored, and pad_type is not read.
  if (takes_pad_type(layer.pad_mode) && !window.settle(layer.pad_type, in)) return kInvalidArgument;
  layer.pads = window.pads();
  const auto count = [&](int32_t input, const WindowAxis& axis) {
    // Both axes are told whether there is a pad on any side, so padding on the height alone also
    // affects how the width is counted. The pads compared are the settled ones.
    return pooling_window_count(layer.pad_mode, layer.round_up != 0, layer.pads != Pads{}, input, axis);
  };
  // The output's own depth is written out because a pair is set from five extents; a mask thus
  // gets the depth of the first output.
  return t.set_output_pair({in.n, in.c, count(in.h, window.h), count(in.w, window.w), t.output().d});
}

inline TolN_Status pooling_3d(const ShapeOperands& t, TolN_Pooling3DLayer& layer) {
  const Dims in = t.input();
  // Size3 begins with the depth, whereas Extents ends with it.
  if (layer.global != 0) layer.kernel = {in.d, in.h, in.w};
  PlaneWindow window(plane_of(layer.kernel), plane_of(layer.stride), {1, 1}, layer.pads);
  WindowAxis depth{layer.kernel.d, layer.stride.d, 1, {layer.pad_front, layer.pad_back}};
  if (takes_pad_type(layer.pad_mode)) {
    if (!window.settle(layer.pad_type, in) || !settle_pads(layer.pad_type, in.d, depth))
      return kInvalidArgument;
    layer.pads = window.pads();
    layer.pad_front = depth.pads.before;
    layer.pad_back = depth.pads.after;
  }
  // Has to follow the settling above, which may have changed the pads. A pad on the depth counts
  // for the plane too.
  const bool padded = layer.pads != Pads{} || depth.pads != PadPair{};
  const auto count = [&](int32_t input, const WindowAxis& axis) {
    return pooling_window_count(layer.pad_mode, layer.round_up != 0, padded, input, axis);
  };
  return t.set_output_pair({in.n, in.c, count(in.h, window.h), count(in.w, window.w), count(in.d, depth)});
}

inline TolN_Status unpooling(const ShapeOperands& t, TolN_UnpoolingLayer& layer) {
  const Dims in = t.input();
  // A stored size wins over factor and trim, but only if both of its sides are positive.
  if (layer.out_size.h > 0 && layer.out_size.w > 0) {
    return t.set_output(in.n, in.c, layer.out_size.h, layer.out_size.w);
  }
  // The input is made an Extent first, so that the product is checked instead of overflowing an
  // int32_t. An input of 16 with factor 2 and trim 1 gives 31.
  const Extent h = Extent(in.h) * layer.factor.h - layer.trim.h;
  const Extent w = Extent(in.w) * layer.factor.w - layer.trim.w;
  // An invalid extent reads as 0 here, and the call below then refuses it.
  layer.out_size = {h.value(), w.value()};
  return t.set_output(in.n, in.c, h, w);
}

// ---- Along an axis ----

// Counts the elements that lie outside and inside `axis` in memory.
inline TolN_Status count_around(const Dims& in, int32_t axis, int32_t& outer_count, int32_t& inner_count) {
  // Any depth other than 1 makes the tensor a volume, which is walked in the order N, C, D, H, W.
  const bool flat = in.d == 1;
  // A volume cannot be split along its batch, and there a bad axis also counts as not supported.
  if (!flat && (!is_axis(axis) || axis == kAxisN)) return kNotSupported;
  if (!is_axis(axis)) return kInvalidArgument;
  Extent outer = 1, inner = 1;
  Extent* side = &outer;
  for (int place = 0; place < Dims::kRank; ++place) {
    // The axis itself belongs to neither side. For 2x3x4x5 and the channel axis, outer is 2 and
    // inner 4 * 5 = 20. In a volume of C 3, D 2, H 4 and W 5, the height axis has 3 * 2 = 6
    // outside for each batch, and 5 inside.
    const int each = flat ? place : kVolumeAxes[place];
    if (each == axis) {
      side = &inner;
    } else {
      *side = *side * in[each];
    }
  }
  // Both words are written even on overflow, so they count only if the status is kOk.
  outer_count = outer.value();
  inner_count = inner.value();
  return outer.valid() && inner.valid() ? kOk : kInvalidArgument;
}

inline TolN_Status softmax(const ShapeOperands& t, TolN_SoftmaxLayer& layer) {
  // Also validates the axis, so a bad one is refused before the output is touched.
  TOLN_TRY(count_around(t.input(), layer.axis, layer.outer, layer.inner));
  return t.input().d == 1 ? same_4d(t) : same_5d(t);
}

inline TolN_Status slice(const ShapeOperands& t, TolN_SliceLayer& layer) {
  const Dims in = t.input();
  // Comes first because it proves the axis valid, and the lines below index with it.
  TOLN_TRY(count_around(in, layer.axis, layer.outer, layer.inner));
  // The sizes must cover the outputs and fit the array. A negative count fails the first test, and
  // as long as there is an output the count is at least 1, which back() and the division below
  // need.
  if (std::cmp_less(layer.count, t.output_count()) || layer.count > std::ssize(layer.sizes)) {
    return kInvalidArgument;
  }
  const std::span<int32_t> sizes(layer.sizes.data(), static_cast<size_t>(layer.count));
  // The points only tell whether the slices are unequal; their extents are read from sizes.
  if (layer.points[0] != 0 || layer.points[1] != 0) {
    Extent rest = in[layer.axis];
    // The last slice takes what the others leave: an extent of 10 with sizes 3 and 4 ends with 3.
    for (const int32_t size : sizes.first(sizes.size() - 1)) rest = rest - size;
    if (!rest.valid()) return kInvalidArgument;
    sizes.back() = rest.value();
  } else {
    std::fill(sizes.begin(), sizes.end(), in[layer.axis] / layer.count);
  }
  Extents out = Extents::of(in);
  // There may be more sizes than outputs; those beyond the last output are not used. Only the cut
  // axis changes between outputs.
  for (size_t i = 0; i < t.output_count(); ++i) {
    out[layer.axis] = sizes[i];
    TOLN_TRY(t.set_output(out, i));
  }
  return kOk;
}

inline TolN_Status strided_slice(const ShapeOperands& t, const TolN_StridedSliceLayer& layer) {
  const Dims in = t.input();
  // An input without depth is not cut at all; its shape is passed on.
  if (in.d < 1) return same_5d(t);
  const bool flat = in.d == 1;
  Extents out = Extents::of(in);
  // A flat tensor uses only the first four entries; the fifth is read for a volume.
  for (const int32_t named : std::span(layer.axes).first(flat ? Dims::kRank - 1 : Dims::kRank)) {
    if (named == TolN_StridedSliceLayer::kNoAxis) continue;
    if (!is_axis(named)) return kInvalidArgument;
    // In a volume the word names a place in the order N, C, D, H, W, so 2 is the depth. The
    // begins, ends and steps are still looked up by the word as it was given, not by the
    // translated axis.
    const int axis = flat ? named : kVolumeAxes[named];
    const int64_t extent = in[axis], step = layer.steps[named];
    // An end beyond the input is cut back to it, and -1 becomes the extent itself.
    const int64_t end = std::min(TolN_StridedSliceLayer::position(layer.ends[named], extent), extent);
    const int64_t length = end - TolN_StridedSliceLayer::position(layer.begins[named], extent);
    // Rounds up, so that a last partial step still yields an element. With extent 10, begin 2, end
    // -1 and step 3, the length is 8 and the result (8 + 3 - 1) / 3 = 3, for elements 2, 5 and 8.
    // A step of 0 gives an extent of 0 instead of a division by zero.
    out[axis] = step != 0 ? (length + step - 1) / step : 0;
  }
  return t.set_output(out);
}

// Adds up the extents along one axis and takes the others from the first input; whether the inputs
// agree there is not checked.
inline Extents joined_inputs(const ShapeOperands& t, int axis) {
  Extents out = Extents::of(t.input());
  for (size_t i = 1; i < t.input_count(); ++i) out[axis] = out[axis] + t.input(i)[axis];
  return out;
}

inline TolN_Status concat(const ShapeOperands& t, const TolN_ConcatLayer& layer) {
  if (!is_axis(layer.axis)) return kInvalidArgument;
  Extents out = joined_inputs(t, t.input().d == 1 ? layer.axis : kVolumeAxes[layer.axis]);
  if (t.input_count() == 1 || layer.appends_constant == 1) {
    const Dims* constant = t.first_constant();
    // Null covers both a layer without constants and one whose first constant is 0.
    if (constant == nullptr) return kInvalidArgument;
    out[layer.axis] = out[layer.axis] + (*constant)[layer.axis];
  }
  return t.set_output(out);
}

inline TolN_Status shuffle_channel_concat(const ShapeOperands& t,
                                          const TolN_ShuffleChannelConcatLayer& layer) {
  if (!is_axis(layer.axis)) return kInvalidArgument;
  const Extents out = joined_inputs(t, layer.axis);
  // The depth stays that of the output, whatever the inputs have.
  return t.set_output(out.n, out.c, out.h, out.w);
}

inline TolN_Status gather(const ShapeOperands& t, const TolN_GatherLayer& layer) {
  const Dims data = t.input(0), indexes = t.input(1);
  if (data.d != 1 || indexes.d != 1 || !is_axis(layer.axis)) return kInvalidArgument;
  Extents out = Extents::of(data);
  // The axis gets as many elements as the indexes have along that same axis: data of 1x8x4x5 and
  // three indexes on the channels give 1x3x4x5.
  out[layer.axis] = indexes[layer.axis];
  // The reordering follows the replacement, so axis refers to the data's own order. With NHWC,
  // 1x3x4x5 is stored as 1x5x3x4.
  return t.set_output(layer.layout == Layout::NHWC ? Extents{out.n, out.w, out.c, out.h, out.d} : out);
}

inline TolN_Status top_k(const ShapeOperands& t, const TolN_TopKLayer& layer) {
  if (!is_axis(layer.axis)) return kInvalidArgument;
  Extents out = Extents::of(t.input());
  // k is taken as it stands and is not held against the input's extent.
  out[layer.axis] = layer.k;
  return t.set_output_pair(out);
}

// Generic over the record, since ArgMax and ArgMin have distinct types with the same axis field.
inline constexpr auto arg_extreme = [](const ShapeOperands& t, const auto& layer) {
  const Dims in = t.input();
  switch (layer.axis) {
    case ArgAxis::Channel: return t.set_output({in.n, 1, in.h, in.w, in.d});
    case ArgAxis::Width: return t.set_output({in.n, in.c, in.h, 1, in.d});
    // The whole volume shrinks to one row whose width holds the three coordinates.
    case ArgAxis::Volume: return t.set_output({in.n, in.c, 1, 3, 1});
    default: return kInvalidArgument;
  }
};

// The channels alone, or the height, the width or both.
inline TolN_Status reduction(const ShapeOperands& t, const TolN_ReductionLayer& layer) {
  using Flags = decltype(layer.reduces);
  const Dims in = t.input();
  // For a volume the flags are in the order N, C, D, H, W, which moves height and width one place
  // on. The depth's own flag is 0 in every pattern, so a request to reduce the depth is refused.
  const auto flags = [&](int32_t h, int32_t w) {
    return in.d == 1 ? Flags{0, 0, h, w, 0} : Flags{0, 0, 0, h, w};
  };
  // The channels have the same place in both orders, so one pattern serves flat tensors and
  // volumes.
  if (layer.reduces == Flags{0, 1, 0, 0, 0}) return t.set_output({in.n, 1, in.h, in.w, in.d});
  if (layer.reduces == flags(1, 1)) return t.set_output({in.n, in.c, 1, 1, in.d});
  if (layer.reduces == flags(1, 0)) return t.set_output({in.n, in.c, 1, in.w, in.d});
  if (layer.reduces == flags(0, 1)) return t.set_output({in.n, in.c, in.h, 1, in.d});
  return kInvalidArgument;
}

// ---- Products ----

inline TolN_Status inner_product(const ShapeOperands& t, const TolN_InnerProductLayer& layer) {
  const Dims in = t.input();
  // Treats each row as a vector of its own: with row_length 512 and out_count 64, 1x1x10x512
  // becomes 1x1x10x64. Otherwise the input counts as one vector per batch item and the record
  // gives the shape.
  if (layer.row_length == in.w) return t.set_output(in.n, in.c, in.h, layer.out_count);
  return t.set_output(in.n, layer.out_size.c, layer.out_size.h, layer.out_size.w);
}

inline TolN_Status mat_mul(const ShapeOperands& t, const TolN_MatMulLayer& layer) {
  // With a single input b is a itself, so the cases with a constant never read a missing tensor.
  const Dims a = t.input(), b = t.input(t.input_count() - 1);
  switch (layer.operands) {
    case MatMulOperands::Inputs:
      // Rows are the height and columns the width: 3x4 times 4x5 gives 3x5. Batch and channels
      // must be equal; they are not broadcast.
      return a.n == b.n && a.c == b.c && a.w == b.h ? t.set_output(a.n, a.c, a.h, b.w) : kInvalidArgument;
    case MatMulOperands::ConstantFirst: return t.set_output(a.n, a.c, layer.constant_extent, a.w);
    case MatMulOperands::ConstantSecond:
      // The input is either one matrix in a single channel or a vector along the channels, so the
      // output has one channel in both cases. The constant only supplies the number of columns.
      return a.c == 1 || (a.h == 1 && a.w == 1) ? t.set_output(a.n, 1, a.h, layer.constant_extent)
                                                : kInvalidArgument;
  }
  // Reached when the record holds a value outside the enumeration.
  return kInvalidArgument;
}

inline TolN_Status cost_volume(const ShapeOperands& t, const TolN_CostVolumeLayer& layer) {
  const Dims in = t.input();
  return t.set_output(in.n, layer.out_channels, in.h, in.w);
}

inline TolN_Status lstm(const ShapeOperands& t, const TolN_LstmLayer& layer) {
  const Dims in = t.input();
  return t.set_output(in.n, in.c, in.h, layer.out_width);
}

// ---- The same elements in another shape ----

inline TolN_Status flatten(const ShapeOperands& t) {
  const Extents in = Extents::of(t.input());
  // Batches stay apart: 2x3x4x5 becomes 2x60x1x1.
  return t.set_output(in.n, in.c * in.h * in.w, 1, 1);
}

inline Extent element_count(const Extents& shape) { return shape.n * shape.c * shape.h * shape.w * shape.d; }

inline TolN_Status reshape(const ShapeOperands& t, const TolN_ReshapeLayer& layer) {
  const Dims in = t.input();
  const Dims target = {layer.target.n, layer.target.c, layer.target.h, layer.target.w, layer.target_depth};
  // Starts as the input's shape, so a target of kKeep needs no step of its own.
  Extents out = Extents::of(in);
  Extent* inferred = nullptr;
  for (int axis = 0; axis < Dims::kRank; ++axis) {
    if (target[axis] > 0) {
      out[axis] = target[axis];
    } else if (target[axis] == TolN_ReshapeLayer::kInfer && inferred == nullptr) {
      // Set to 1 for now, so that the element count of out is the product of the other extents.
      inferred = &out[axis];
      *inferred = 1;
    } else if (target[axis] != TolN_ReshapeLayer::kKeep) {
      // A second kInfer ends up here too, since two unknown extents cannot be told apart.
      return kInvalidArgument;
    }
  }
  // For 2x3x4x5 and a target of 2, -1, 10, 1 with depth 1, this is 120 / 20 = 6. If a kept extent
  // is 0 the divisor is 0 as well, and the inferred extent becomes 0 rather than invalid.
  if (inferred != nullptr) *inferred = quotient_or_zero(element_count(Extents::of(in)), element_count(out));
  // Here the input's depth has served only the count above; the output keeps its own.
  if (target.d == TolN_ReshapeLayer::kKeep) return t.set_output(out.n, out.c, out.h, out.w);
  if (layer.layout == Layout::NCDHW || layer.layout == Layout::NDHWC) return t.set_output(out);
  // A target of 6 channels and depth 2 is stored as 12 channels.
  return t.set_output(out.n, out.c * out.d, out.h, out.w);
}

// Four of the input's extents, in the order that the first four words name.
inline Extents reordered(const ShapeOperands& t, std::span<const int32_t> order) {
  // The order must have at least four words. One that names no axis leaves its extent invalid,
  // which the caller or set_output has to catch.
  const Dims in = t.input();
  return {extent_along(in, order[0]), extent_along(in, order[1]), extent_along(in, order[2]),
          extent_along(in, order[3]), t.output().d};
}

inline bool set_pitches(const Extents& shape, Size4& pitches) {
  // A pitch is the distance between neighbours along an axis: 1x3x4x5 has the pitches 60, 20, 5
  // and 1. An invalid plane makes the image invalid, so testing the image covers both.
  const Extent plane = shape.h * shape.w, image = plane * shape.c;
  pitches = {image.value(), plane.value(), shape.w.value(), 1};
  return image.valid();
}

inline TolN_Status permute(const ShapeOperands& t, TolN_PermuteLayer& layer) {
  const Extents out = reordered(t, layer.order);
  const Extent count = out.n * out.c * out.h * out.w;
  layer.element_count = count.value();
  // The count is tested first, then both sets of pitches. With the order N, H, W, C, an input of
  // 1x3x4x5 gives 1x4x5x3, whose pitches are 60, 15, 3 and 1.
  const bool fits = count.valid() && set_pitches(Extents::of(t.input()), layer.input_pitches) &&
                    set_pitches(out, layer.output_pitches);
  return fits ? t.set_output(out) : kInvalidArgument;
}

// Axis 0 is in every order, and a second 0 pads an order of four.
inline int32_t transpose_rank(const TolN_TransposeLayer& layer) {
  // The order 0, 2, 3, 1, 0 holds two zeros and has four axes; 0, 2, 1, 3, 4 holds one and has
  // five.
  switch (std::count(layer.order.begin(), layer.order.end(), 0)) {
    case 1: return 5;
    case 2: return 4;
    default: return -1;
  }
}

inline TolN_Status transpose(const ShapeOperands& t, const TolN_TransposeLayer& layer) {
  const int32_t rank = transpose_rank(layer);
  if (rank == 4) return t.set_output(reordered(t, layer.order));
  // Five words are used as indexes into kVolumeAxes below, so each is checked first. An order of
  // four needs no such check, as reordered makes its own.
  if (rank != 5 || !std::all_of(layer.order.begin(), layer.order.end(), is_axis)) return kInvalidArgument;
  const Dims in = t.input();
  Extents out = Extents::of(in);
  // Both sides are places in the order N, C, D, H, W and are translated to dims indexes. The order
  // 0, 2, 1, 3, 4 swaps channels and depth: C 8 and D 2 become C 2 and D 8.
  for (int place = 0; place < rank; ++place) out[kVolumeAxes[place]] = in[kVolumeAxes[layer.order[place]]];
  return t.set_output(out);
}

// Refuses a negative block here, because its square would be positive and pass for that of a real
// block.
constexpr Extent block_side(int32_t word) { return word > 0 ? word : Extent::invalid(); }

inline TolN_Status depth_to_space(const ShapeOperands& t, const TolN_DepthToSpaceLayer& layer) {
  if (layer.variant > 1) return kInvalidArgument;
  const Dims in = t.input();
  const Extent b = block_side(layer.block);
  // With block 2, 1x12x4x4 becomes 1x3x8x8, while 10 channels are refused because 4 does not
  // divide them.
  return t.set_output(in.n, exact_quotient(in.c, b * b), in.h * b, in.w * b);
}

inline TolN_Status space_to_depth(const ShapeOperands& t, const TolN_SpaceToDepthLayer& layer) {
  if (layer.variant != 0) return kInvalidArgument;
  const Dims in = t.input();
  const Extent b = block_side(layer.block);
  // The reverse: with block 2, 1x3x8x8 becomes 1x12x4x4. Height and width must each be a multiple
  // of the block.
  return t.set_output(in.n, in.c * b * b, exact_quotient(in.h, b), exact_quotient(in.w, b));
}

inline TolN_Status batch_to_space(const ShapeOperands& t, const TolN_BatchToSpaceLayer& layer) {
  const Dims in = t.input();
  const Extent b = block_side(layer.block);
  // The batch pays for the larger plane: with block 2, 8x3x4x4 becomes 2x3x8x8.
  return t.set_output(exact_quotient(in.n, b * b), in.c, in.h * b, in.w * b);
}

inline TolN_Status space_to_batch(const ShapeOperands& t, const TolN_SpaceToBatchLayer& layer) {
  const Dims in = t.input();
  const Extent b = block_side(layer.block);
  return t.set_output(in.n * b * b, in.c, exact_quotient(in.h, b), exact_quotient(in.w, b));
}

// ---- Repeats and borders ----

inline TolN_Status tile(const ShapeOperands& t, const TolN_TileLayer& layer) {
  // Here the output's size comes from the record alone and the input is not read. A depth of 0
  // means that none was given and is stored as 1.
  if (layer.multiples == Size4{}) {
    const Size4 size = layer.out_size;
    return t.set_output({size.n, size.c, size.h, size.w, layer.out_depth != 0 ? layer.out_depth : 1});
  }
  const Extents in = Extents::of(t.input());
  const Size4 times = layer.multiples;
  // Once one multiple is set the four are applied together, so a 0 among them makes that extent 0.
  // A depth multiple of 0 instead leaves the output's depth alone.
  return t.set_output({in.n * times.n, in.c * times.c, in.h * times.h, in.w * times.w,
                       layer.depth_multiple != 0 ? in.d * layer.depth_multiple : t.output().d});
}

inline TolN_Status up_sample(const ShapeOperands& t, const TolN_UpSampleLayer& layer) {
  const Extents in = Extents::of(t.input());
  return t.set_output(in.n, in.c, in.h * layer.factor, in.w * layer.factor);
}

inline TolN_Status up_sample_3d(const ShapeOperands& t, const TolN_UpSample3DLayer& layer) {
  const Extents in = Extents::of(t.input());
  return t.set_output({in.n, in.c, in.h * layer.factor_h, in.w * layer.factor_w, in.d * layer.factor_d});
}

// Each sum is checked for overflow. A negative pad passes and shortens the extent: 10 with -2 and
// 0 gives 8.
constexpr Extent with_pads(Extent extent, PadPair pads) { return extent + pads.before + pads.after; }

inline TolN_Status pad(const ShapeOperands& t, const TolN_PadLayer& layer) {
  const Dims in = t.input();
  // The pairs are picked by name because the record keeps them in another order than Extents.
  return t.set_output({with_pads(in.n, layer.n), with_pads(in.c, layer.c), with_pads(in.h, layer.h),
                       with_pads(in.w, layer.w), with_pads(in.d, layer.d)});
}

inline TolN_Status padding(const ShapeOperands& t, const TolN_PaddingLayer& layer) {
  const Dims in = t.input();
  // The record has no pads for the depth, so the output's depth stays.
  return t.set_output(with_pads(in.n, layer.n), with_pads(in.c, layer.c), with_pads(in.h, layer.h),
                      with_pads(in.w, layer.w));
}

inline TolN_Status const_expand(const ShapeOperands& t, const TolN_ConstExpandLayer& layer) {
  if (layer.axis != kAxisC) return kNotSupported;
  const Extents in = Extents::of(t.input());
  return t.set_output({in.n, in.c + layer.added_channels, in.h, in.w, in.d});
}

// ---- Detection ----

// One plane of corners and one of variances, four values a box.
inline TolN_Status prior_box(const ShapeOperands& t, const TolN_PriorBoxLayer& layer) {
  const Dims map = t.input();
  // Starting from an Extent keeps the whole product checked. A 19x19 map with 6 priors per
  // position gives 4 * 19 * 19 * 6 = 8664 values.
  const Extent values = Extent(4) * map.h * map.w * layer.priors_per_position;
  // An invalid product reads as 0, so this one test refuses an overflow along with an empty map.
  return values.value() > 0 ? t.set_output(1, 2, values, 1) : kInvalidArgument;
}

inline TolN_Status detection_output(const ShapeOperands& t, const TolN_DetectionOutputLayer& layer) {
  // The number of rows is fixed by the record; the inputs do not affect the shape.
  return t.set_output(1, 1, layer.out_rows, TolN_DetectionOutputLayer::kRowLength);
}

// ---- Images ----

// Channel counts of an image layer's output. A planar YUV image is given room for two whole planes.
enum Planes : int32_t { kInputPlanes = 0, kGray = 1, kYuv = 2, kColor = 3 };

// A packed 4:2:2 tensor's width counts bytes.
inline constexpr int32_t kPackedPixelBytes = 2;

template <Planes Out>
TolN_Status converted(const ShapeOperands& t) {
  const Dims in = t.input();
  return t.set_output(in.n, Out, in.h, in.w);
}

template <Planes Out>
TolN_Status from_packed(const ShapeOperands& t) {
  const Dims in = t.input();
  return t.set_output(in.n, Out, in.h, in.w / kPackedPixelBytes);
}

inline TolN_Status to_packed(const ShapeOperands& t) {
  const Extents in = Extents::of(t.input());
  return t.set_output(in.n, 1, in.h, in.w * kPackedPixelBytes);
}

// A single tensor of one channel counts the chroma rows in its height.
inline TolN_Status from_semi_planar(const ShapeOperands& t) {
  const Dims in = t.input();
  const bool stacked = t.input_count() == 1 && in.c == 1;
  // The chroma rows add half the image's height, so 1620 stored rows are an image of 1080.
  // Multiplying before dividing keeps the result exact, and 64 bits keep the product from
  // overflowing.
  return t.set_output(in.n, kColor, stacked ? int64_t{in.h} * 2 / 3 : in.h, in.w);
}

template <Planes Out>
inline constexpr auto cropped = [](const ShapeOperands& t, const auto& layer) {
  const Dims in = t.input();
  // With kInputPlanes the channels of several inputs are added up.
  const Extent channels = Out == kInputPlanes ? joined_inputs(t, kAxisC).c : Extent(Out);
  // A crop larger than the input is cut down to it: 300 on a height of 224 gives 224.
  return t.set_output(in.n, channels, std::min(layer.crop.h, in.h), std::min(layer.crop.w, in.w));
};

template <Planes Out>
inline constexpr auto resized = [](const ShapeOperands& t, const auto& layer) {
  const Dims in = t.input();
  return t.set_output(in.n, Out == kInputPlanes ? in.c : Out, layer.out_h, layer.out_w);
};

inline Extent divided_by_ratio(int32_t extent, float ratio) {
  // The ratio is input over output, so 2 halves the extent. The fraction is dropped: 10 / 3 gives
  // 3.
  const float quotient = static_cast<float>(extent) / ratio;
  // Converting a float that does not fit is undefined, so the range is tested first. The
  // comparison is also false for NaN and infinity, which is how a ratio of 0 is refused.
  return std::fabs(quotient) < 0x1p31f ? static_cast<int64_t>(quotient) : Extent::invalid();
}

inline TolN_Status set_resized(const ShapeOperands& t, Size2 size, ResizeRatio ratio) {
  const Dims in = t.input();
  // One nonzero side is enough for the stored size to be used whole; the ratio is read only when
  // both are 0.
  if (size != Size2{}) return t.set_output(in.n, in.c, size.h, size.w);
  return t.set_output(in.n, in.c, divided_by_ratio(in.h, ratio.h), divided_by_ratio(in.w, ratio.w));
}

inline TolN_Status resize_bilinear(const ShapeOperands& t, const TolN_ResizeBilinearLayer& layer) {
  if (t.input_count() == 1) return set_resized(t, layer.out_size, {layer.factor_h, layer.factor_w});
  // A second input serves as the model for the four extents, batch and channels included; the
  // record's size and factors are then not read.
  const Dims like = t.input(1);
  return t.set_output(like.n, like.c, like.h, like.w);
}

inline TolN_Status resize_nearest(const ShapeOperands& t, TolN_ResizeNearestNeighborLayer& layer) {
  // Copied before the output is set, because both may be the same tensor and the ratio below needs
  // the old size.
  const Dims in = t.input();
  // A factor on either side takes the place of the stored ratio.
  const bool has_factor = layer.factor.h != 0.0f || layer.factor.w != 0.0f;
  TOLN_TRY(set_resized(t, layer.out_size, has_factor ? layer.factor : layer.ratio));

  // A ratio that gave the size must stay, or the next update would give another.
  const bool sized_by_ratio = layer.out_size == Size2{} && !has_factor;
  const bool corners = layer.mode == NearestMode::AlignCorners;
  if (!sized_by_ratio && (corners || layer.mode == NearestMode::Truncate)) {
    const auto length = [corners](int64_t extent) {
      // With aligned corners the distance between first and last element counts: 5 to 9 gives 4 /
      // 8 = 0.5. Otherwise whole extents are compared, and 4 to 8 gives 0.5.
      return static_cast<float>(corners ? extent - 1 : extent);
    };
    // Valid only now that set_resized has stored the new size.
    const Dims out = t.output();
    layer.ratio = {length(in.h) / length(out.h), length(in.w) / length(out.w)};
  }
  return kOk;
}

// The grid is channel-last, so its width counts the coordinates of one sample.
inline TolN_Status grid_sample(const ShapeOperands& t) {
  const Dims* constant = t.first_constant();
  // Without a grid from either source the output keeps the dims it has. This also ensures that the
  // constant read below is not null.
  if (t.input_count() == 1 && constant == nullptr) return kOk;
  const Dims in = t.input(), grid = t.input_count() == 1 ? *constant : t.input(1);
  // Three coordinates make a volume: the grid's C, D and H are the output's depth, height and
  // width.
  if (grid.w == 3) return t.set_output({in.n, in.c, grid.d, grid.h, grid.c});
  // A grid of 1x32x48x2 gives an output 32 high and 48 wide.
  return grid.w == 2 ? t.set_output(in.n, in.c, grid.c, grid.h) : kInvalidArgument;
}

inline TolN_Status bilateral_slice_apply(const ShapeOperands& t, const TolN_BilateralSliceApplyLayer& layer) {
  const Dims image = t.input(2);
  // Each output channel takes one coefficient for each image channel, and one more for an offset.
  // An image of 3 channels with offset needs 4, so 12 grid channels give 3 output channels.
  const Extent coefficients = Extent(image.c) + (layer.has_offset != 0 ? 1 : 0);
  return t.set_output(layer.out_batch, quotient_or_zero(layer.grid_channels, coefficients), image.h, image.w);
}

// ---- Layers that no backend computes ----

inline constexpr auto stored_shape = [](const ShapeOperands& t, const auto& layer) {
  // The record's size is stored as it is, and the output keeps its depth.
  return t.set_output(layer.out_size.n, layer.out_size.c, layer.out_size.h, layer.out_size.w);
};

// One image of the first input's channels for each item of the second.
inline TolN_Status regions(const ShapeOperands& t, const LayerOp103& layer) {
  return t.set_output(t.input(1).n, t.input(0).c, layer.out_h, layer.out_w);
}

inline TolN_Status channel_pair(const ShapeOperands& t, const LayerOp114& layer) {
  const Dims in = t.input();
  // Each output gets a single channel and the input's remaining extents; no axis but the channels
  // is accepted.
  return layer.axis == kAxisC ? t.set_output_pair({in.n, 1, in.h, in.w, in.d}) : kInvalidArgument;
}

}  // namespace sumbra::shape_rule
