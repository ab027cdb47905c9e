/*
 * Runs 3 x 3 convolutions, flat and with depth, as a chain of OpenCL kernels: weight transform,
 * input transform, products, output transform, and padding ahead of them where it is used. BindMem
 * makes the kernels and transforms the weights at once; Prepare sizes the padded input and sets
 * the arguments of the remaining steps; Forward runs those in order. The steps meet in the
 * temporaries of WinogradOclEnv, each reading what the one before it wrote. Both forms share the
 * helpers and the Forward function.
 */
#include "backends/opencl/ops/winograd.h"

namespace sumbra {
namespace {

// The first four are also the steps' numbers in the kernels' names.
enum Slot : size_t { kWeightTransform, kInputTransform, kProducts, kOutputTransform, kPadding };

// A 4-wide output tile under a 3-wide kernel depends on 4 + 3 - 1 = 6 input values a side, hence 6
// * 6 = 36 products.
constexpr int32_t kTileSide = 4, kTileProducts = 36;

using WinogradOp = OclOp<TolN_ConvolutionLayer, WinogradOclEnv>;
using Winograd3DOp = OclOp<TolN_Conv3DLayer, WinogradOclEnv>;

TolN_Status make_steps(const OclOpBase& op, const char* name) {
  // The counter is both slot and name suffix, so "winograd" gives winograd_4x4_3x3_step0 to
  // winograd_4x4_3x3_step3. The padding slot lies past the loop's end and is made by the border
  // helpers instead.
  for (int step = kWeightTransform; step <= int{kOutputTransform}; ++step)
    TOLN_TRY(op.make(step, "%s_4x4_3x3_step%d", name, step));
  return kOk;
}

// One plane for each of a tile's products, with a row of `width` values for each filter.
TolN_Status make_transformed_weights(const OclOpBase& op, Temporary& transformed, int32_t width) {
  const int32_t filters = op.output().c;
  const TolN_Tensor& weights = *op.constant_tensor(0);
  transformed = Temporary::copy_of(weights);
  transformed.layout = op.input_tensor()->layout;
  transformed.dims = {.c = kTileProducts, .h = filters, .w = width};
  // Rows and filters get room for whole texels, while dims keeps the exact extents. The 36 planes
  // need no rounding here.
  transformed.room.row = whole_texels(width);
  transformed.room.rows = whole_texels(filters);
  transformed.room.planes = kTileProducts;
  transformed.data = nullptr;  // the copied object stays the constant's
  return transformed.own(
      OclCreateImage3D({weights.type, {width, filters, kTileProducts}, {kTexel, kTexel, kTexel}}));
}

// BindMem and Prepare both build the operand here, so the kernel that writes the weights and the
// one that reads them are given the same pitches.
OclOperand transformed_weights(const WinogradOclEnv& env) {
  return OclOperand::with_object_pitches(env.transformed_weights.tensor());
}

TolN_Status transform_weights(const OclOpBase& op, const OclOperand& transformed, const OclArgument& shape) {
  TOLN_TRY(op.set(kWeightTransform, {op.constant(0), transformed, shape},
                  {transformed.w, transformed.h, 1, 1, 1}));
  // The wait is needed because the kernel is destroyed next and later runs count on finished
  // weights. A failed run and a failed wait both come back as kNotLoaded.
  if (op.run({kWeightTransform}) != kOk || !OclFinish()) return kNotLoaded;
  // Forward does not list this slot, so the kernel has no further use once the weights are
  // written.
  OclDestroyKernel(*op.slot(kWeightTransform));
  return kOk;
}

// The padded input reaches as far as whole output tiles do, so that no step has to mind an edge.
OclOperand padded_for_tiles(const auto& op) {
  // The outer remainder turns a full tile of padding into none: an extent of 10 gives (4 - 2) % 4
  // = 2, and 8 gives (4 - 0) % 4 = 0.
  const auto to_whole_tiles = [](int32_t extent) { return (kTileSide - extent % kTileSide) % kTileSide; };
  OptionalTemporary& padded = op.env().padded;
  // This is a copy, because Prepare still hands the layer's own pads to the padding kernel. Only
  // right and bottom grow, which leaves the output's origin where it was.
  auto pads = op.layer().pads;
  pads.right = wrapping_add(pads.right, to_whole_tiles(op.output().w));
  pads.bottom = wrapping_add(pads.bottom, to_whole_tiles(op.output().h));
  size_around(padded.record, op.input(), pads);
  return op.planned(padded.record, padded.storage);
}

// Partial tiles count as whole ones: an output 10 high and 6 wide has 3 * 2 = 6.
int32_t tile_count(const Dims& out) {
  return wrapping_mul(divide_up(out.h, kTileSide), divide_up(out.w, kTileSide));
}

TolN_Status mf_TolN_Winograd_OCL_BindMem(const WinogradOp& op) {
  // Prepare tests the same flag before it sets this kernel's arguments, so the two conditions must
  // stay alike.
  if (op.env().padded.used != 0) TOLN_TRY(make_padding(op, kPadding, op.layer().border_mode));
  TOLN_TRY(make_steps(op, "winograd"));
  const int32_t channels = op.input().c;
  TOLN_TRY(make_transformed_weights(op, op.env().transformed_weights, channels));
  const OclOperand transformed = transformed_weights(op.env());
  return transform_weights(op, transformed,
                           record<8>({channels, op.constant(0).pitches, transformed.pitches}));
}

TolN_Status mf_TolN_Winograd_OCL_Prepare(const WinogradOp& op) {
  WinogradOclEnv& env = op.env();
  if (env.padded.used != 0) {
    OclOperand padded = padded_for_tiles(op);
    // The flat form pads a single depth slice; the 3D form passes its operand with the depth left
    // as it is.
    padded.d = 1;
    TOLN_TRY(set_padding(op, kPadding, padded, op.layer().border_value, op.layer().pads));
  }
  const OclOperand in = op.input(), from = source_of(op, env.padded), out = op.output();
  const OclOperand weights = transformed_weights(env), bias = op.constant(1), third = op.constant(2);

  const OclOperand tiles = op.planned(env.input_tiles, env.input_tiles_storage);
  TOLN_TRY(op.set(kInputTransform, {from, tiles, record<8>({from.c, from.pitches, tiles.pitches})},
                  {out.w, out.h, 1, from.c, in.n}));

  const OclOperand products = op.planned(env.product_tiles, env.product_tiles_storage);
  const auto factors = record<8>({tiles.pitches, products.pitches, weights.pitches, divide_up(in.c, kTexel)});
  // The range is tiles by filter texels by the 36 products, for each batch element. With four
  // values to a texel, a 10 x 6 output of 32 filters gives 6 x 8 x 1 x 36.
  TOLN_TRY(op.set(kProducts, {tiles, products, weights, factors},
                  {tile_count(out), divide_up(out.c, kTexel), 1, kTileProducts, in.n}));

  const auto result = record<8>(
      {products.pitches, out.c, out.pitches, bias.pitches.plane, third.pitches.plane, env.record_word});
  // Here record_word travels inside the record and argument_word as an argument of its own; the 3D
  // kernel takes both as arguments. Their places must not be swapped between the two forms.
  return op.set(kOutputTransform, {products, out, bias, third, env.argument_word, result}, out);
}

// The order is that of the data. Padding is listed in either case, though BindMem makes its kernel
// only when the padded record is used.
TolN_Status mf_TolN_Winograd_OCL_Forward(const OclOpBase& op) {
  return op.run({kPadding, kInputTransform, kProducts, kOutputTransform});
}

TolN_Status mf_TolN_Winograd3D_OCL_BindMem(const Winograd3DOp& op) {
  if (op.env().padded.used != 0) TOLN_TRY(make_padding3d(op, kPadding, gpu_border_mode(op.layer())));
  TOLN_TRY(make_steps(op, "winograd3d"));
  const int32_t channels = whole_texels(op.input().c);
  // Each filter's row holds every depth tap, with the channels rounded up first: 30 channels at
  // four to a texel become 32, and 3 taps make 96. A product too large for int32_t is clamped, not
  // wrapped.
  const auto width = saturate_cast<int32_t>(size_product(channels, op.layer().kernel.d));
  TOLN_TRY(make_transformed_weights(op, op.env().transformed_weights, width));
  const OclOperand transformed = transformed_weights(op.env());
  return transform_weights(op, transformed,
                           record<8>({channels, op.input().d, op.constant(0).pitches, transformed.pitches}));
}

TolN_Status mf_TolN_Winograd3D_OCL_Prepare(const Winograd3DOp& op) {
  WinogradOclEnv& env = op.env();
  const OclOperand out = op.output();
  if (out.n > 1) return kInvalidArgument;  // the products are those of one batch element
  if (env.padded.used != 0) {
    TOLN_TRY(
        set_padding(op, kPadding, padded_for_tiles(op), op.layer().border_value, op.layer().pads, out.n));
  }
  const OclOperand from = source_of(op, env.padded);
  const OclOperand weights = transformed_weights(env), bias = op.constant(1), third = op.constant(2);

  const OclOperand tiles = op.planned(env.input_tiles, env.input_tiles_storage);
  const auto source = record<8>({from.d, whole_texels(from.c), from.pitches, tiles.pitches});
  // The source's depth is part of the range, so the slices are transformed separately and joined
  // by the depth taps in the products step.
  TOLN_TRY(op.set(kInputTransform, {from, tiles, source}, {out.w, out.h, from.d, from.c, out.n}));

  const OclOperand products = op.planned(env.product_tiles, env.product_tiles_storage);
  const auto factors = record<8>({tiles.pitches, out.d, out.c, products.pitches, weights.pitches});
  // Filter texels and output depth share one dimension: 32 filters at four to a texel and a depth
  // of 5 give 8 * 5 = 40. The last extent can be 1 because larger batches were turned away above.
  TOLN_TRY(op.set(kProducts, {tiles, products, weights, factors, divide_up(op.input().c, kTexel)},
                  {tile_count(out), wrapping_mul(divide_up(out.c, kTexel), out.d), 1, kTileProducts, 1}));

  const auto result =
      record<8>({products.pitches, out.d, out.c, out.pitches, bias.pitches.plane, third.pitches.plane});
  return op.set(kOutputTransform, {products, out, bias, third, env.record_word, env.argument_word, result},
                out);
}

// One function serves both classes, since it takes the common base and both forms number their
// slots alike.
constexpr auto mf_TolN_Winograd3D_OCL_Forward = mf_TolN_Winograd_OCL_Forward;

}  // namespace

constinit const OclOperatorClass kWinogradOclClass =
    ocl_class<mf_TolN_Winograd_OCL_BindMem, mf_TolN_Winograd_OCL_Prepare, mf_TolN_Winograd_OCL_Forward>(
        {.constants = 1});
constinit const OclOperatorClass kWinograd3DOclClass =
    ocl_class<mf_TolN_Winograd3D_OCL_BindMem, mf_TolN_Winograd3D_OCL_Prepare, mf_TolN_Winograd3D_OCL_Forward>(
        {.constants = 1});

}  // namespace sumbra
