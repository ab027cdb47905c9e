// The two borders of a part of the net that runs elsewhere. FixPoint turns a tensor into the foreign form
// that such a part reads, and UnfixPoint turns one back: packed, channel-last, or integers with padded rows
// or padded channels. A foreign form is a format, so its pitches are not those of pitches_of.
#include <algorithm>
#include <cmath>

#include "base/simd/vector.h"
#include "engine/layers/elementwise.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/general/classes.h"
#include "ops/cpu/general/selection.h"

namespace sumbra {
namespace {

using simd::F32xN;
using simd::I32xN;

// The first alignment word pads rows; failing that, the third pads channels.
TolN_Status check_padded_form(const Dims& align) {
  // An alignment of 1 pads nothing. Words that begin 4 pass whatever follows, 1, 1, 8 passes
  // because the third word pads, and 1, 2, 8 is refused because the second word must then be 1.
  if (align[0] != 1 || (align[1] == 1 && align[2] != 1)) return kOk;
  // For the message alone: 1, 2, 8, 1 reports 1, four ones report 4, and 1, 1, 1, 2 reports 3.
  const int blamed = align[1] != 1 ? 1 : align[3] == 1 ? 4 : 3;
  return TOLN_FAIL(kInvalidArgument, "Error Alignment in fixPoint [%d].\n", blamed);
}

template <class T>
View<T> padded_view(const TolN_Tensor& tensor) {
  // The pitches are computed from the padded form, so row() and plane() on this view step over the
  // padding while dims still give the real sizes.
  return {static_cast<T*>(tensor.data), tensor.dims, padded_pitches_of(tensor)};
}

// The room that a tensor is planned holds its padded form, and the update pass has checked that room. A
// caller's buffer that the tensor shares holds only the planar form.
TolN_Status check_room(TolN_Net& net, const TolN_Tensor& tensor) {
  // The address tells the two cases apart: a tensor that does not lie at its planned place is
  // accepted only if padding adds no bytes.
  const bool planned = tensor.data == planned_data(&net, tensor);
  return planned || padded_bytes(tensor) <= planar_bytes(tensor) ? kOk : kInvalidArgument;
}

template <class T>
void clear_padding(const View<T>& padded) {
  // With a batch pitch of 0 the start of the next image is the start of this one, so the last fill
  // below would end before it begins.
  if (padded.pitch.batch == 0) return;
  for_each_row(padded.dims, [&](int n, int c, int y) {
    // From the last real element up to the next row: a width of 5 in a row pitch of 8 clears 3
    // elements. The range is empty where rows are not padded.
    std::fill(padded.row(n, c, y) + padded.dims.w, padded.row(n, c, y + 1), T{});
  });
  // Then whatever lies between the last real channel and the next image. Three channels in a batch
  // pitch of four planes leave one plane to clear for each image.
  for (int n = 0; n < padded.dims.n; ++n)
    std::fill(padded.plane(n, padded.dims.c), padded.plane(n + 1, 0), T{});
}

// out = f(in), where `f` takes native vectors and answers lanes that fit an Out.
template <class In, class Out>
void convert_rows(const View<const In>& in, const View<Out>& out, auto f) {
  using Lanes = simd::Vec<In, simd::kWidth>;
  // With 8 lanes, a width of 21 splits into whole = 16 and rest = 5.
  const int rest = out.dims.w % simd::kWidth, whole = out.dims.w - rest;
  for_each_row(out.dims, [&](int n, int c, int y) {
    // Each side finds its row by its own pitches, so one may be padded and the other planar.
    const In* const from = in.row(n, c, y);
    Out* const to = out.row(n, c, y);
    for (int x = 0; x < whole; x += simd::kWidth)
      simd::store(to + x, simd::convert<Out>(f(simd::load<Lanes>(from + x))));
    if (rest == 0) return;
    // The last elements go through loads and stores that take a count, because a full vector would
    // reach past the row's width.
    simd::store_first(to + whole, simd::convert<Out>(f(simd::load_first<Lanes>(from + whole, rest))), rest);
  });
}

// These two truncate and saturate, and turn NaN into 0.
I32xN truncate_to_byte(F32xN x) {
  // The limits come before the conversion, since a float outside the integer's range has no
  // defined result there. 300.7 gives 255, -2.5 gives 0 and 12.9 gives 12.
  return simd::convert<int32_t>(simd::min(simd::max(F32xN{}, x), F32xN{} + 255.0f));
}

I32xN truncate_to_word(F32xN x) {
  // INT32_MAX is no float: the nearest one is 2^31, which does not fit. The largest float below it
  // is 2147483520.
  constexpr float kLimit = 0x1p31f, kLargestBelow = 0x1.fffffep30f;
  // The comparison fails for NaN alone, which becomes 0. The clamp then keeps every lane within
  // what int32_t can hold.
  const I32xN inside =
      simd::convert<int32_t>(simd::clamp(x >= -INFINITY ? x : F32xN{}, -kLimit, kLargestBelow));
  // The clamp left lanes at or above 2^31 at 2147483520, so these are raised to the true maximum.
  // 3e9 gives 2147483647, and -3e9 has already become -2147483648.
  return x >= kLimit ? simd::splat<I32xN>(INT32_MAX) : inside;
}

// The factor is kept as a signed word but counts as unsigned here, so -2147483648 stands for
// 2147483648.
float unsigned_factor(int32_t word) { return static_cast<float>(static_cast<uint32_t>(word)); }

TolN_Status refuse_types(const Operands& op) {
  return TOLN_FAIL(kInvalidArgument, "Error data type. %d %d \n", to_underlying(op.input().type),
                   to_underlying(op.output().type));
}

// No factor or scale enters: floats are truncated to 0..255 as they are, and bytes are copied
// unchanged. Either way the padding is zeroed last.
void fix_to_bytes(const Operands& op) {
  const View<uint8_t> out = padded_view<uint8_t>(op.output());
  if (op.input().type == DataType::F32) {
    convert_rows(op.in<float>(), out, [](F32xN x) { return truncate_to_byte(x); });
  } else {
    map_elements(op.in<uint8_t>(), out, [](uint8_t q, int) { return q; });
  }
  clear_padding(out);
}

// Floats are multiplied by the factor and truncated. Bytes are first taken to their real value by
// zero point and scale, then multiplied by the factor, which that branch reads as unsigned.
void fix_to_words(const Operands& op, int32_t factor) {
  const View<int32_t> out = padded_view<int32_t>(op.output());
  if (op.input().type == DataType::F32) {
    convert_rows(op.in<float>(), out,
                 [k = static_cast<float>(factor)](F32xN x) { return truncate_to_word(x * k); });
  } else {
    const float k = op.input().scale * unsigned_factor(factor);
    // One entry for each byte value, so the float work is done 256 times however large the tensor
    // is. With scale 0.5, factor 256 and zero point 128, k is 128 and the byte 130 becomes 256.
    std::array<int32_t, 256> table;
    // A 64-bit q keeps the subtraction of any 32-bit zero point from overflowing.
    for (int64_t q = 0; q < 256; ++q)
      table[q] = saturate_cast<int32_t>(static_cast<float>(q - op.input().zero_point) * k);
    map_elements(op.in<uint8_t>(), out, [&table](uint8_t q, int) { return table[q]; });
  }
  clear_padding(out);
}

// Checks the form, then the types, then the room, and writes only after all three. A refusal
// leaves the output as it was.
TolN_Status fix(const Operands& op, int32_t factor) {
  const DataType from = op.input().type, to = op.output().type;
  TOLN_TRY(check_padded_form(op.output().align));
  if ((from != DataType::F32 && from != DataType::U8) || (to != DataType::U8 && to != DataType::S32)) {
    return refuse_types(op);
  }
  // This must precede the kernels, because they write the padding too and so reach beyond the
  // planar size.
  TOLN_TRY(check_room(op.net(), op.output()));
  if (to == DataType::U8) {
    fix_to_bytes(op);
  } else {
    fix_to_words(op, factor);
  }
  return kOk;
}

// The way back: here the input is the padded side, so its alignment and its room are checked. Only
// 32-bit words are read, though fix can also write bytes.
TolN_Status unfix(const Operands& op, int32_t factor) {
  const TolN_Tensor& out = op.output();
  if (op.input().type != DataType::S32) return refuse_types(op);
  if (out.type == DataType::S32) return TOLN_FAIL(kInvalidArgument, "Error NEON Don't Support S32 type yet.");
  if (out.type != DataType::F32 && out.type != DataType::U8) return refuse_types(op);
  TOLN_TRY(check_padded_form(op.input().align));
  TOLN_TRY(check_room(op.net(), op.input()));
  // For bytes the output's scale joins the factor, so one multiplication leads straight to
  // quantised steps. Scale 0.5 and factor 256 give 128, and the word 256 becomes 2 steps.
  const float divisor = (out.type == DataType::U8 ? out.scale : 1.0f) * unsigned_factor(factor);
  // A factor or a scale of 0 would make the reciprocal below infinite.
  if (divisor == 0) return kInvalidArgument;

  const auto in = padded_view<const int32_t>(op.input());
  const auto real = [r = 1.0f / divisor](I32xN x) { return simd::convert<float>(x) * r; };
  if (out.type == DataType::F32) {
    convert_rows(in, op.out<float>(), real);
  } else {
    const auto zero = static_cast<float>(out.zero_point);
    // The zero point is added before truncation, so with zero point 128 a value of 2.9 steps
    // becomes 130, not 131.
    convert_rows(in, op.out<uint8_t>(), [=](I32xN x) { return truncate_to_byte(zero + real(x)); });
  }
  return kOk;
}

// What tells the two operators apart where they only move elements.
struct Direction {
  // True makes the output the foreign side, false the input.
  bool to_foreign;
  DataType reordered_type;  // the one that can change between planar and channel-last
};
// Reordering serves bytes on the way out and floats on the way back. Packed copies do not depend
// on this type.
constexpr Direction kOutwards = {true, DataType::U8}, kInwards = {false, DataType::F32};

// Describes the net's own tensor and the foreign one as two Selections and copies between them.
// Values are never converted, so both tensors must have one type.
TolN_Status lay_out(const Operands& op, FixPointMode mode, Direction direction) {
  const TolN_Tensor& own = direction.to_foreign ? op.input() : op.output();
  const TolN_Tensor& other = direction.to_foreign ? op.output() : op.input();
  const DataType type = own.type;
  // Reorder mode alone is not enough: unless the layouts are NCHW here and NHWC there, the packed
  // form is used.
  const bool reorders =
      mode == FixPointMode::Reorder && own.layout == Layout::NCHW && other.layout == Layout::NHWC;
  const bool served = reorders ? type == direction.reordered_type
                               : type == DataType::F32 || type == DataType::U16 || type == DataType::U8;
  if (!served || other.type != type) return kInvalidArgument;

  // The foreign side lends only its address. Its steps are worked out from the type and sizes of
  // the net's own tensor, not from pitches of its own.
  const Selection foreign =
      (reorders ? Selection::channel_last : Selection::packed)(other.data, type, own.dims);
  if (direction.to_foreign) {
    copy(Selection::of(own), foreign);
  } else {
    copy(foreign, Selection::of(own));
  }
  return kOk;
}

TolN_Status check_sizes(const Operands& op) {
  return op.input().dims == op.output().dims ? kOk : TOLN_FAIL(kInvalidArgument, "Error size don't match.");
}

bool converts(FixPointMode mode) {
  return mode == FixPointMode::Convert || mode == FixPointMode::Convert1 || mode == FixPointMode::Convert5;
}

// Both modes lead to lay_out, which looks at the mode again to choose between channel-last and
// packed.
bool only_moves(FixPointMode mode) { return mode == FixPointMode::Reorder || mode == FixPointMode::Relayout; }

// The sizes are compared first, since the kernels and copies take one tensor's sizes for both. The
// mode then selects conversion or plain movement, and an unknown mode is reported by its number.
TolN_Status mf_TolN_FixPoint_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const Op<TolN_FixPointLayer> op(net, env, layer);
  const FixPointMode mode = op.layer().mode;
  TOLN_TRY(check_sizes(op));
  if (converts(mode)) return fix(op, op.layer().factor);
  if (only_moves(mode)) return lay_out(op, mode, kOutwards);
  return TOLN_FAIL(kInvalidArgument, "Error ,no support type in fixPoint [%d] \n", to_underlying(mode));
}

// Mirrors the FixPoint entry, with unfix for conversion and kInwards for movement.
TolN_Status mf_TolN_UnfixPoint_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const Op<TolN_UnfixPointLayer> op(net, env, layer);
  const FixPointMode mode = op.layer().mode;
  TOLN_TRY(check_sizes(op));
  if (converts(mode)) return unfix(op, op.layer().factor);
  if (only_moves(mode)) return lay_out(op, mode, kInwards);
  return TOLN_FAIL(kInvalidArgument, "Error ,no support type in unfixPoint [%d] \n", to_underlying(mode));
}

using FixPointEnv = PlainEnv<ClassId::FixPoint, 36>;
using UnfixPointEnv = PlainEnv<ClassId::UnfixPoint, 36>;

constexpr ObjectSlot mf_TolN_FixPoint_Init = init_env<FixPointEnv>;
constexpr RunSlot mf_TolN_FixPoint_Prepare = nothing_to_do;

constexpr ObjectSlot mf_TolN_UnfixPoint_Init = init_env<UnfixPointEnv>;
constexpr RunSlot mf_TolN_UnfixPoint_Prepare = nothing_to_do;

}  // namespace

// kOneType is left out, unlike in the float-only operators, because conversion has different types
// on its two sides.
constinit const TolN_OpEnvClass kFixPointClass = cpu_class<TolN_FixPointLayer, FixPointEnv>({
    .Init = mf_TolN_FixPoint_Init,
    .Prepare = mf_TolN_FixPoint_Prepare,
    .Forward = checked<mf_TolN_FixPoint_Forward, kData | kPlanar>,
});

constinit const TolN_OpEnvClass kUnfixPointClass = cpu_class<TolN_UnfixPointLayer, UnfixPointEnv>({
    .Init = mf_TolN_UnfixPoint_Init,
    .Prepare = mf_TolN_UnfixPoint_Prepare,
    .Forward = checked<mf_TolN_UnfixPoint_Forward, kData | kPlanar>,
});

}  // namespace sumbra
