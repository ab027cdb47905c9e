// Hands a result to the caller, converted to the form of the caller's buffer. UnfixPoint, which ends
// fixed-point nets, may write straight into a buffer that has the tensor's exact form.
#include <algorithm>
#include <cstring>

#include "engine/layers/io.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/general/caller_buffer.h"
#include "ops/cpu/general/classes.h"

namespace sumbra {
namespace {

// Planar outputs of four-byte elements are not padded between images.
Strides output_strides(const CallerBuffer& caller) {
  Strides strides = strides_of(caller);
  if (caller.layout == Layout::NCHW && element_bytes(caller.type) == 4)
    strides.n = size_product(caller.dims.c, strides.c);
  return strides;
}

TolN_Status give_array(const CallerBuffer& caller, const TolN_Tensor& tensor) {
  if (caller.type != tensor.type) return kNotSupported;
  copy_array(caller.data, output_strides(caller), tensor.data, strides_of(tensor), tensor.dims, tensor.type);
  return kOk;
}

TolN_Status give_image(const CallerBuffer& caller, const TolN_Tensor& tensor) {
  const bool swap_chroma = is_semi_planar(caller.layout) && caller.layout != tensor.layout;
  copy_image(caller.data, planes_of(caller), tensor.data, planes_of(tensor, caller.layout, ChromaPitch::Full),
             tensor.dims.n, swap_chroma);
  return kOk;
}

TolN_Status give_floats(const CallerBuffer& caller, const TolN_Tensor& tensor) {
  const bool volume =
      caller.layout == Layout::NCDHW && (tensor.layout == Layout::NCHW || tensor.layout == Layout::NCDHW);
  if (volume || caller.layout == Layout::NCHW || caller.layout == Layout::NHWC)
    return give_array(caller, tensor);
  return TOLN_FAIL(kNotSupported, "[ERROR] Unsupported data layout transform in Output OpEnv!");
}

TolN_Status give_floats_as_bytes(const CallerBuffer& caller, const TolN_Tensor& tensor) {
  if (tensor.layout != Layout::NCHW || (caller.layout != Layout::NCHW && caller.layout != Layout::NHWC)) {
    return TOLN_FAIL(kNotSupported, "Unsupported data layout transform in Output OpEnv!");
  }
  const auto to_byte = [](float x) { return static_cast<uint8_t>(x < 255.0f ? std::max(x, 0.0f) : 255.0f); };
  copy_array<uint8_t, float>(caller.data, output_strides(caller), tensor.data, strides_of(tensor),
                             tensor.dims, to_byte);
  return kOk;
}

TolN_Status give_bytes(const CallerBuffer& caller, const TolN_Tensor& tensor) {
  if (tensor.type == DataType::F32) return give_floats_as_bytes(caller, tensor);
  if (tensor.type != DataType::U8) return TOLN_FAIL(kNotSupported, "Unsupported data type in Output OpEnv!");

  const int channels = tensor.dims.c;
  switch (caller.layout) {
    case Layout::NCHW:
    case Layout::NHWC: return give_array(caller, tensor);
    case Layout::NCDHW: return tensor.layout == Layout::NCDHW ? give_array(caller, tensor) : kNotSupported;
    case Layout::NV21:
    case Layout::NV12:
      if (channels != 2)
        return TOLN_FAIL(kInvalidArgument, "[ERROR] Wrong channel size in NV21 or NV12 format!");
      if (tensor.layout == caller.layout || tensor.layout == Layout::NV21) return give_image(caller, tensor);
      return TOLN_FAIL(kNotSupported, "[ERROR] Unsupported data layout transform in Output OpEnv!");
    case Layout::YV12:
    case Layout::I420:
      if (channels == 2) return give_image(caller, tensor);
      return TOLN_FAIL(kInvalidArgument, "[ERROR] Wrong channel size in YV12 format!");
    case Layout::YUV422P:
      if (channels == 2) return give_image(caller, tensor);
      return TOLN_FAIL(kInvalidArgument, "[ERROR] Wrong channel size in YUV422P format of output!");
    case Layout::YUYV:
      if (channels == 1) return give_image(caller, tensor);
      return TOLN_FAIL(kInvalidArgument, "[ERROR] The channel size of output of YUYV is wrong!");
    default:
      return TOLN_FAIL(kNotSupported, "[ERROR] Unsupported Layout of Output Data (%d).\n",
                       to_underlying(caller.layout));
  }
}

TolN_Status give_integers(const CallerBuffer& caller, const TolN_Tensor& tensor) {
  return caller.layout == Layout::NCHW && tensor.layout == Layout::NCHW ? give_array(caller, tensor)
                                                                        : kNotSupported;
}

TolN_Status give_words(const CallerBuffer& caller, const TolN_Tensor& tensor) {
  if (caller.layout != Layout::NCHW && caller.layout != Layout::NHWC) {
    return TOLN_FAIL(kNotSupported, "[ERROR] Unsupported data layout in output(U16).");
  }
  if (tensor.layout == Layout::NCHW) return give_array(caller, tensor);
  if (caller.layout == Layout::NHWC) {
    return TOLN_FAIL(kNotSupported, "[ERROR] Unsupported data layout in NHWC2NCHW(U16) of output.");
  }
  return TOLN_FAIL(kNotSupported, "[ERROR] Unsupported data layout in NCHW2NCHW(U16) of output.");
}

// A net that ends in a placeholder hands over the first image's bytes as they lie.
bool ends_in_placeholder(TolN_Net* net) {
  const std::span<uint32_t> middle = net->elements(net->layers.middle);
  return !middle.empty() && layer_class(net, middle.back()).op == OpType::LayerOp64;
}

// The bytes are the tensor's, but how many the buffer holds its own type, shape and pitches tell.
TolN_Status give_raw(const CallerBuffer& caller, const TolN_Tensor& tensor) {
  const Dims& dims = tensor.dims;
  const int64_t bytes =
      std::min(size_product(dims.c, dims.h, dims.w, element_bytes(tensor.type)), storage_bytes(tensor));
  TOLN_TRY(check_pitches(caller));
  if (bytes > size_product(caller.dims.n, output_strides(caller).n, element_bytes(caller.type)))
    return kInvalidArgument;
  std::memmove(caller.data, tensor.data, static_cast<size_t>(bytes));
  return kOk;
}

bool can_be_written_directly(const CallerBuffer& caller, const TolN_Tensor& tensor) {
  const bool whole_blocks = tensor.type == DataType::U8 ? tensor.dims.w % 8 == 0
                                                        : tensor.type == DataType::F32 &&
                                                              int64_t{tensor.dims.h} * tensor.dims.w % 4 == 0;
  return whole_blocks && caller.layout == Layout::NCHW && caller.type == tensor.type &&
         check_caller(caller, tensor) == kOk && output_strides(caller) == strides_of(tensor);
}

TolN_Status mf_TolN_Output_Prepare(TolN_Net* net, uint32_t env, uint32_t layer) {
  const Op<TolN_OutputLayer> op(net, env, layer);
  if (op.input_count() == 0) return kInvalidArgument;
  const CallerBuffer& caller = op.layer().caller;
  TolN_Tensor& tensor = op.input();
  if (tensor.producer == 0) return kOk;
  if (layer_class(net, tensor.producer).op == OpType::UnfixPoint) {
    tensor.data = can_be_written_directly(caller, tensor) ? caller.data : planned_data(net, tensor);
    if (caller.layout != Layout::NCHW) return kOk;
  }
  return tensor.data != nullptr ? kOk : kInvalidArgument;
}

TolN_Status mf_TolN_Output_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const Op<TolN_OutputLayer> op(net, env, layer);
  const CallerBuffer& caller = op.layer().caller;
  const TolN_Tensor& tensor = op.input();
  if (caller.data == nullptr || tensor.data == nullptr) return kInvalidArgument;
  if (tensor.data != caller.data && ends_in_placeholder(net)) return give_raw(caller, tensor);
  TOLN_TRY(check_caller(caller, tensor));
  switch (caller.type) {
    case DataType::F32: return give_floats(caller, tensor);
    case DataType::U8: return give_bytes(caller, tensor);
    case DataType::S32: return give_integers(caller, tensor);
    case DataType::U16: return give_words(caller, tensor);
    default: return TOLN_FAIL(kNotSupported, "[ERROR] Unsupported Data Type in output.");
  }
}

}  // namespace

constinit const TolN_OpEnvClass kOutputClass = cpu_class<TolN_OutputLayer, PlainEnv<ClassId::Output, 36>>({
    .Prepare = mf_TolN_Output_Prepare,
    .Forward = mf_TolN_Output_Forward,
    .Update = nothing_to_do,
});

}  // namespace sumbra
