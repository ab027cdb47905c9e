// The same elements in another shape. Their sequence is the same on both sides but their padding is not,
// so they pass through a packed copy unless the input is one already.
#include "ops/cpu/common/op.h"
#include "ops/cpu/general/classes.h"
#include "ops/cpu/general/placed_scratch.h"
#include "ops/cpu/general/selection.h"

namespace sumbra {
namespace {

using ReshapeOp = Op<TolN_ReshapeLayer, ReshapeEnv>;

// The size comes from reshape_scratch, which the planning step uses too, so the planned and the
// requested buffer agree. Change the size there, not here. Callers must test the result before
// using its data.
template <class T>
Scratch<T> take_scratch(const ReshapeOp& op) {
  return Scratch<T>::at(op.net(), ReshapeEnv::kGate, op.env().workspace,
                        reshape_scratch(op.layer(), op.input().dims, op.output().dims));
}

void mcDePitch(const Selection& padded, void* packed, DataType type) {
  copy(padded, Selection::packed(packed, type, padded.dims));
}

// Here the shape really changes: the packed sequence is read with the output's dims, so both sides
// must hold the same number of elements.
void mcEnPitch(void* packed, const Selection& padded, DataType type) {
  copy(Selection::packed(packed, type, padded.dims), padded);
}

// The sequence to keep is N, H, W, C although both tensors store channels as planes. Take two
// channels of one row, a b and c d: packed channel last they read a c b d, and an output of four
// 1x1 channels receives them in that order. Keeping the planar order would give a b c d instead.
template <class T>
TolN_Status reshape_channel_last(const ReshapeOp& op) {
  TOLN_TRY(check_operands(op, kData));
  const Selection in = Selection::of(op.input()), out = Selection::of(op.output());
  if (volume(in.dims) != volume(out.dims)) return kInvalidArgument;
  const Scratch<T> scratch = take_scratch<T>(op);
  if (!scratch) return TOLN_FAIL(kFailure, "[ERROR] mf_TolN_FastMalloc_Align16Byte in reshape.");
  copy(in, Selection::channel_last(scratch.data(), op.input().type, in.dims));
  copy(Selection::channel_last(scratch.data(), op.input().type, out.dims), out);
  return kOk;
}

// For images of equal volume.
template <class T>
TolN_Status reshape_images(const char* who, const ReshapeOp& op) {
  // The images are handled one at a time, so both sides need the same number of them.
  const Selection in = Selection::of(op.input()), out = Selection::of(op.output());
  if (in.dims.n != out.dims.n) return kInvalidArgument;
  // A dense input image can be read as the packed copy, which saves one copy and the buffer.
  // Padding between images does not matter, as each image is addressed separately.
  const bool dense = in.has_dense_images();
  const Scratch<T> scratch = dense ? Scratch<T>() : take_scratch<T>(op);
  // An empty scratch is an error only if the input has padding, since a dense one never asked for
  // a buffer.
  if (!dense && !scratch) return TOLN_FAIL_AS(who, kFailure, "[ERROR] Failed to Malloc.");
  for (int n = 0; n < out.dims.n; ++n) {
    // One buffer serves all images in turn, so each must be written out before the next is packed.
    void* const packed = dense ? static_cast<void*>(in.image(n).data) : scratch.data();
    if (!dense) mcDePitch(in.image(n), packed, op.input().type);
    mcEnPitch(packed, out.image(n), op.input().type);
  }
  return kOk;
}

TolN_Status mf_TolN_Reshape_C_FL(const ReshapeOp& op) {
  TOLN_TRY(check_operands(op, kData));
  const Dims &in = op.input().dims, &out = op.output().dims;
  if (image_size(in) != image_size(out)) {
    return TOLN_FAIL_HERE(kInvalidArgument,
                          "Error: Reshape iInCh(%d)*iInH(%d)*iInW(%d) != iOutCh(%d)*iOutH(%d)*iOutW(%d).\n",
                          in.c, in.h, in.w, out.c, out.h, out.w);
  }
  return reshape_images<float>(__func__, op);
}

TolN_Status mf_TolN_Reshape_C_Qua(const ReshapeOp& op) {
  TOLN_TRY(check_operands(op, kData));
  // Dense images are copied straight from input to output, so the two may not be the same memory.
  // The channel-last path lacks this test because it reads the whole input into scratch before it
  // writes.
  if (op.input().data == op.output().data) return kInvalidArgument;
  if (image_size(op.input().dims) != image_size(op.output().dims)) {
    return TOLN_FAIL_HERE(kInvalidArgument, "Error: Reshape iInCh*iInH*iInW != iOutCh*iOutH*iOutW.");
  }
  return reshape_images<uint8_t>(__func__, op);
}

// Floats may also change the number of images.
TolN_Status mf_TolN_Reshape_Common_C_FL(const ReshapeOp& op) {
  const Selection in = Selection::of(op.input()), out = Selection::of(op.output());
  if (in.dims.n == out.dims.n) {
    TOLN_CHECK(mf_TolN_Reshape_C_FL(op), "Error: mf_TolN_Reshape_C_FL.");
    return kOk;
  }
  TOLN_TRY(check_operands(op, kData));
  if (volume(in.dims) != volume(out.dims)) return kInvalidArgument;
  // One image of C channels may become C images of one channel, such as 1x3x4x5 to 3x1x4x5. The
  // sequence is unchanged, so a direct copy does without scratch. The test for a single image is
  // needed: 2x3 to 3x2 would also match in dims, but that copy would transpose the elements.
  const Selection channels_as_images = in.permuted({kAxisC, kAxisN, kAxisH, kAxisW});
  if (in.dims.n == 1 && channels_as_images.dims == out.dims) {
    copy(channels_as_images, out);
    return kOk;
  }
  const Scratch<float> scratch = take_scratch<float>(op);
  if (!scratch) {
    return TOLN_FAIL_HERE(kFailure, "[ERROR] The pointer of buffer is null in mf_TolN_Reshape_Common_C_FL.");
  }
  mcDePitch(in, scratch.data(), DataType::F32);
  mcEnPitch(scratch.data(), out, DataType::F32);
  return kOk;
}

TolN_Status mf_TolN_Reshape_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const ReshapeOp op(net, env, layer);
  const bool channel_last = op.layer().layout == Layout::NHWC;
  switch (op.input().type) {
    case DataType::F32:
      // This refuses both float layouts in place. For bytes only the planar path refuses it.
      if (op.input().data == op.output().data) {
        return TOLN_FAIL(kNotSupported, "Error: Unsupported Inplace Operation in reshape.");
      }
      if (channel_last) return reshape_channel_last<float>(op);
      TOLN_CHECK(mf_TolN_Reshape_Common_C_FL(op), "[ERROR] mf_TolN_Reshape_Common_C_FL.");
      return kOk;
    case DataType::U8:
      if (channel_last) return reshape_channel_last<uint8_t>(op);
      TOLN_CHECK(mf_TolN_Reshape_C_Qua(op), "Error: mf_TolN_Reshape_C_FL.");
      return kOk;
    default: return TOLN_FAIL(kNotSupported, "Error: Unsupported Data Type.");
  }
}

constexpr ObjectSlot mf_TolN_Reshape_Init = init_env<ReshapeEnv>;
constexpr RunSlot mf_TolN_Reshape_Prepare = nothing_to_do;

// Without an input or an output there are no dims to measure, so nothing is requested. Otherwise
// the need is stated without regard to padding, even if a dense input later leaves the buffer
// unused.
void mf_TolN_Reshape_Workspaces(TolN_Net* net, uint32_t env, uint32_t layer, WorkspaceNeeds& needs) {
  const ReshapeOp op(net, env, layer);
  if (op.input_count() == 0 || op.output_count() == 0) return;
  need_place<ReshapeEnv>(needs, *net, op.env().workspace,
                         reshape_scratch(op.layer(), op.input().dims, op.output().dims), op.input().type);
}

}  // namespace

// Counts elements, not bytes. Planar reshapes with equal image counts need room for one image, all
// others for the whole tensor: 4x3x2x2 to 4x12x1x1 takes 12 elements in planar order but 48 in
// channel-last order.
int64_t reshape_scratch(const TolN_ReshapeLayer& layer, const Dims& in, const Dims& out) {
  return layer.layout != Layout::NHWC && in.n == out.n ? image_size(in) : volume(in);
}

constinit const TolN_OpEnvClass kReshapeClass = cpu_class<TolN_ReshapeLayer, ReshapeEnv>({
    .Init = mf_TolN_Reshape_Init,
    .Memory = planned_workspace<ReshapeEnv>,
    .Prepare = mf_TolN_Reshape_Prepare,
    .Forward = checked<mf_TolN_Reshape_Forward, kPlanar | kOneType>,
    .Workspaces = mf_TolN_Reshape_Workspaces,
});

}  // namespace sumbra
