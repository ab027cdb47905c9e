// Brings the caller's buffer into the net. A buffer that already has the tensor's exact form is not copied:
// the tensor points at it until the next forward decides again.
#include "base/algorithm.h"
#include "engine/layers/io.h"
#include "engine/passes.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/general/caller_buffer.h"
#include "ops/cpu/general/classes.h"

namespace sumbra {
namespace {

// Points the tensor at the caller's array when type and strides agree, and otherwise copies
// element by element between the two stride sets. Only the copy needs the tensor's own memory, so
// a tensor without any is refused after the first test, not before it.
TolN_Status take_array(const CallerBuffer& caller, TolN_Tensor& tensor) {
  const Strides from = strides_of(caller), to = strides_of(tensor);
  if (caller.type == tensor.type && from == to) {
    tensor.data = caller.data;
    return kOk;
  }
  if (tensor.data == nullptr) return kInvalidArgument;
  if (caller.type == tensor.type) {
    copy_array(tensor.data, to, caller.data, from, tensor.dims, tensor.type);
  } else {
    // The callers of this function let one mixed pair through, bytes into a float tensor. Values
    // are widened and not scaled: 200 becomes 200.0f.
    copy_array<float, uint8_t>(tensor.data, to, caller.data, from, tensor.dims, [](float x) { return x; });
  }
  return kOk;
}

// The tensor has to be NCDHW, but the caller's floats may also be NDHWC, because take_array works
// from strides and so reorders the axes while it copies.
TolN_Status take_volume(const CallerBuffer& caller, TolN_Tensor& tensor) {
  return tensor.layout == Layout::NCDHW ? take_array(caller, tensor) : kNotSupported;
}

// A caller's 4:2:0 frame ends halfway through the second channel that its tensor claims. Only the operators
// made for the frame's layout know that.
bool stays_inside_frame(OpType reader, Layout frame) {
  using enum OpType;
  if (is_semi_planar(frame)) {
    return serves<Crop, NV21ToRGB, Crop_NV21ToRGB_Resize, Crop_NV21ToRGB_Rotate_Resize,
                  Crop_NV21ToI444_Resize>(reader);
  }
  // Other layouts need no list. A 4 x 4 frame in 4:2:0 has 16 + 4 + 4 = 24 bytes where two
  // channels claim 32, while YUV422P has 16 + 8 + 8 = 32 and fills its claim.
  if (frame != Layout::YV12 && frame != Layout::I420) return true;
  return serves<YV12ToRGB, I420ToRGB, Crop_YV12ToRGB_Resize, Crop_I420ToRGB_Resize,
                Crop_YV12ToRGB_Rotate_Resize, Crop_I420ToRGB_Rotate_Resize>(reader);
}

// Looks through the net's layers for those that take this tensor as an input. One reader outside
// the list is enough for false, even if the others are on it; a tensor that no layer reads gives
// true.
bool readers_stay_inside(TolN_Net* net, const TolN_Tensor& tensor, Layout frame) {
  bool inside = true;
  for_each_layer(net, net->layers, [&](uint32_t layer) {
    if (!contains(net->elements(net->layer(layer).inputs), net->offset_of(&tensor))) return;
    inside = inside && stays_inside_frame(layer_class(net, layer).op, frame);
  });
  return inside;
}

// Points at the caller's frame if it can, else copies it plane by plane. Both sets of planes are
// worked out in the caller's layout, so they differ only in where the planes lie, and the order of
// the chroma bytes is left to swap_chroma.
TolN_Status take_image(TolN_Net* net, const CallerBuffer& caller, TolN_Tensor& tensor) {
  const ImagePlanes from = planes_of(caller), to = planes_of(tensor, caller.layout, ChromaPitch::Half);
  // An NV12 frame for an NV21 tensor, or the reverse, has each chroma pair the wrong way round.
  // That takes a copy, even if the planes match.
  const bool swap_chroma = is_semi_planar(caller.layout) && caller.layout != tensor.layout;
  // A batch of more than one image is copied even where the planes agree. The walk over the layers
  // comes last, so it is made only when the cheaper tests have passed.
  if (!swap_chroma && tensor.dims.n == 1 && from.planes == to.planes &&
      readers_stay_inside(net, tensor, caller.layout)) {
    tensor.data = caller.data;
    return kOk;
  }
  if (tensor.data == nullptr) return kInvalidArgument;
  copy_image(tensor.data, to, caller.data, from, tensor.dims.n, swap_chroma);
  return kOk;
}

// Floats are not converted to another type, but channels-last arrays are accepted and reordered by
// their strides.
TolN_Status take_floats(const CallerBuffer& caller, TolN_Tensor& tensor) {
  if (tensor.type != DataType::F32) return kNotSupported;
  switch (caller.layout) {
    case Layout::NCHW:
    case Layout::NHWC: return take_array(caller, tensor);
    case Layout::NCDHW:
    case Layout::NDHWC: return take_volume(caller, tensor);
    default: return TOLN_FAIL(kNotSupported, "Error: Unsupported Data Layout.");
  }
}

TolN_Status take_bytes(TolN_Net* net, const CallerBuffer& caller, TolN_Tensor& tensor) {
  // A float tensor takes bytes only as plain arrays; image frames need a byte tensor.
  if (tensor.type == DataType::F32) {
    if (caller.layout == Layout::NCHW || caller.layout == Layout::NHWC) return take_array(caller, tensor);
    return TOLN_FAIL(kInvalidArgument, "[ERROR] The data type of output.");
  }
  if (tensor.type != DataType::U8) return TOLN_FAIL(kNotSupported, "Error: Unsupported Data Layout.");

  // The YUV cases below test the tensor's channel count, which stands for bytes per pixel rather
  // than colours: 2 for the planar and semi-planar frames, 1 for packed YUYV and UYVY and for
  // single planes.
  const int channels = tensor.dims.c;
  switch (caller.layout) {
    case Layout::NCHW:
    case Layout::NHWC: return take_array(caller, tensor);
    case Layout::NCDHW: return take_volume(caller, tensor);
    case Layout::NV21:
    case Layout::NV12:
      if (channels != 2)
        return TOLN_FAIL(kInvalidArgument, "[ERROR] Wrong channel size in NV21 or NV12 format!");
      // Either semi-planar layout will do here, since take_image swaps the chroma if the two
      // differ.
      if (is_semi_planar(tensor.layout)) return take_image(net, caller, tensor);
      return TOLN_FAIL(kNotSupported, "[ERROR] Unsupported data layout transform in Input OpEnv!");
    case Layout::YV12:
    case Layout::I420:
      if (channels == 2) return take_image(net, caller, tensor);
      return TOLN_FAIL(kInvalidArgument, "[ERROR] Wrong channel size in YV12 or I420 format!");
    case Layout::YUV422P:
      if (channels == 2) return take_image(net, caller, tensor);
      return TOLN_FAIL(kInvalidArgument, "[ERROR] Wrong channel size in YUV422P format!");
    case Layout::YUYV:
    case Layout::UYVY:
      if (channels == 1) return take_image(net, caller, tensor);
      return TOLN_FAIL(kInvalidArgument, "[ERROR] The YUYV's channel size is wrong in input layer!");
    case Layout::PlaneY:
    case Layout::PlaneU:
    case Layout::PlaneV:
    case Layout::PlaneUV:
    case Layout::PlaneVU:
      // A single plane is never turned into another kind, so a different layout leaves the switch
      // for the common refusal at the end.
      if (tensor.layout != caller.layout) break;
      if (channels == 1) return take_image(net, caller, tensor);
      return TOLN_FAIL(kInvalidArgument, "[ERROR] Wrong channel size (%d) in Y/U/V format!\n", channels);
    default: break;
  }
  return TOLN_FAIL(kNotSupported, "Error: Unsupported Data Layout (%d).\n", to_underlying(caller.layout));
}

TolN_Status take_words(const CallerBuffer& caller, TolN_Tensor& tensor) {
  if (caller.layout != Layout::NCHW && caller.layout != Layout::NHWC) {
    return TOLN_FAIL(kNotSupported, "[ERROR] Unsupported data layout in input(U16).");
  }
  // Only an NCHW tensor of the same 16-bit type is filled. For other tensor layouts the caller's
  // layout merely picks the message.
  if (tensor.layout == Layout::NCHW)
    return tensor.type == DataType::U16 ? take_array(caller, tensor) : kNotSupported;
  if (caller.layout == Layout::NHWC) {
    return TOLN_FAIL(kNotSupported, "[ERROR] Unsupported data layout in NHWC2NCHW(U16) of input.");
  }
  return TOLN_FAIL(kNotSupported, "[ERROR] Unsupported data layout in NCHW2NCHW(U16) of input.");
}

TolN_Status mf_TolN_Input_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const Op<TolN_InputLayer> op(net, env, layer);
  if (op.output_count() == 0) return kInvalidArgument;
  const CallerBuffer& caller = op.layer().caller;
  TolN_Tensor& tensor = op.output();
  // The last forward may have left the tensor pointing at a caller's buffer. Going back to the
  // planned memory first keeps the copying paths from writing into that buffer.
  tensor.data = planned_data(net, tensor);

  // With no caller type there is nothing to bring in, which is fine only for a tensor that has no
  // type either. This has to be settled before check_caller and the switch.
  if (caller.type == DataType::None) return tensor.type == DataType::None ? kOk : kInvalidArgument;
  TOLN_TRY(check_caller(caller, tensor));
  switch (caller.type) {
    case DataType::F32: return take_floats(caller, tensor);
    case DataType::U8: return take_bytes(net, caller, tensor);
    case DataType::U16: return take_words(caller, tensor);
    default: return TOLN_FAIL(kNotSupported, "Error: Unsupported Data Type in Input_OpEnv_Neon.");
  }
}

}  // namespace

constinit const TolN_OpEnvClass kInputClass = cpu_class<TolN_InputLayer, PlainEnv<ClassId::Input, 36>>({
    .Forward = mf_TolN_Input_Forward,
    .Update = nothing_to_do,
});

}  // namespace sumbra
