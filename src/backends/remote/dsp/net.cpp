#include "backends/remote/dsp/net.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "backends/remote/dsp/descriptor.h"
#include "backends/remote/dsp/interface.h"
#include "backends/remote/dsp/statistics.h"
#include "base/arithmetic.h"
#include "engine/io.h"

namespace sumbra {
namespace dsp {
namespace {

// What the caller holds in place of the net.
struct TolN_HvxNet {
  uint64_t unused;
  const TolN_NetOps* ops;
  NetId id;
  uint32_t input_count;
  uint32_t output_count;
  TolN_HvxTensorDesc* descriptors;       // owns the block of both arrays
  const TolN_HvxTensorDesc* as_created;  // the model's own descriptors
  TolN_RunOption* run_option;            // the caller's
  uint32_t run_option_size;

  Descriptors all() const { return {descriptors, size_t{input_count} + output_count}; }
  Descriptors inputs() const { return all().first(input_count); }
  Descriptors outputs() const { return all().last(output_count); }
};
static_assert(offsetof(TolN_HvxNet, ops) == offsetof(TolN_Net, ops) &&
              offsetof(TolN_HvxNet, run_option_size) == 56);

struct FreeObject {
  void operator()(TolN_HvxNet* object) const {
    std::free(object->descriptors);
    std::free(object);
  }
};
using OwnedObject = std::unique_ptr<TolN_HvxNet, FreeObject>;

TolN_HvxNet& object_of(TolN_Net* handle) { return *reinterpret_cast<TolN_HvxNet*>(handle); }

// Calls a stub for its status alone: the result in a reply means something only to the DSP.
template <class Stub, class... Arguments>
TolN_Status remote(Stub stub, Arguments... arguments) {
  int32_t result = 0;
  return stub(arguments..., &result);
}

void store_shape(TolN_HvxTensorDesc& tensor, const int32_t* dims) {
  store_positive(tensor.dims, dims, Dims::kRank);
}

void store_align(TolN_HvxTensorDesc& tensor, const int32_t* align) {
  store_positive(tensor.align, align, kSettableAlignments);
}

TolN_HvxTensorDesc describe(const CallerBuffer& caller, float scale, int32_t zero_point) {
  TolN_HvxTensorDesc tensor = {
      .type = caller.type, .layout = caller.layout, .scale = scale, .zero_point = zero_point};
  const auto [n, c, h, w, d] = caller.dims;
  store_shape(tensor, std::array{n, c, h, w, d}.data());
  store_align(tensor, caller.align.data());
  return tensor;
}

OwnedObject make_object(TolN_Net* net) {
  OwnedObject object(static_cast<TolN_HvxNet*>(std::calloc(1, sizeof(TolN_HvxNet))));
  if (!object) return nullptr;
  object->ops = &kDspNetOps;
  object->input_count = net->layers.inputs.count;
  object->output_count = net->layers.outputs.count;
  const size_t count = size_t{object->input_count} + object->output_count;
  object->descriptors = static_cast<TolN_HvxTensorDesc*>(std::calloc(2 * count, sizeof(TolN_HvxTensorDesc)));
  if (object->descriptors == nullptr) return nullptr;

  for (uint32_t i = 0; i < object->input_count; ++i) {
    object->inputs()[i] = describe(InputEnd::caller(net, TolN_Net_GetInputLayer(net, i)), input_scale(net, i),
                                   input_zero_point(net, i));
  }
  for (uint32_t i = 0; i < object->output_count; ++i) {
    object->outputs()[i] = describe(OutputEnd::caller(net, TolN_Net_GetOutputLayer(net, i)),
                                    output_scale(net, i), output_zero_point(net, i));
  }
  std::copy_n(object->descriptors, count, object->descriptors + count);
  object->as_created = object->descriptors + count;
  return object;
}

TolN_Status TolN_HvxNet_Create(TolN_Net** out, void* description, uint32_t description_size,
                               const void* weights, uint32_t weights_size, void* work, uint32_t work_size,
                               uint32_t) {
  *out = nullptr;
  if (work != nullptr) return kInvalidArgument;
  OwnedObject object = make_object(static_cast<TolN_Net*>(description));
  if (!object) return kFailure;
  TOLN_TRY(
      remote(quil_1_1_create, description, description_size, weights, weights_size, work_size, &object->id));
  *out = reinterpret_cast<TolN_Net*>(object.release());
  return kOk;
}

using SharedBlock = std::unique_ptr<void, decltype(&rpcmem_free)>;

SharedBlock shared_copy(const void* data, uint32_t size) {
  constexpr int kHeap = 25;
  constexpr uint32_t kFlags = 1;
  SharedBlock block(rpcmem_alloc && rpcmem_free ? rpcmem_alloc(kHeap, kFlags, size) : nullptr, rpcmem_free);
  if (block) std::memcpy(block.get(), data, size);
  return block;
}

TolN_Status TolN_HvxNet_CreateOwnBuffer(TolN_Net** out, void* description, uint32_t description_size,
                                        const void* weights, uint32_t weights_size, uint32_t flags) {
  *out = nullptr;
  const SharedBlock shared_description = shared_copy(description, description_size);
  const SharedBlock shared_weights = shared_copy(weights, weights_size);
  if (!shared_description || !shared_weights) return kFailure;
  return TolN_HvxNet_Create(out, shared_description.get(), description_size, shared_weights.get(),
                            weights_size, nullptr, static_cast<TolN_Net*>(description)->work_size, flags);
}

TolN_Status TolN_HvxNet_Destroy(TolN_Net* handle) {
  const OwnedObject object(reinterpret_cast<TolN_HvxNet*>(handle));
  return object ? remote(quil_1_1_destroy, object->id) : kOk;
}

constexpr size_t kMostBuffers = 8;  // inputs, and outputs

// Null for a net with more ends than any method carries.
auto forward_method(const TolN_HvxNet& object) -> decltype(&quil_1_1_forward1) {
  if (object.input_count == 1 && object.output_count == 1) return quil_1_1_forward1;
  const uint32_t most = std::max(object.input_count, object.output_count);
  if (most <= 4) return quil_1_1_forward4;
  return most <= kMostBuffers ? quil_1_1_forward8 : nullptr;
}

TolN_Status dequantise_outputs(const TolN_HvxNet& object) {
  const TolN_HvxTensorDesc* as_created = object.as_created + object.input_count;
  for (const TolN_HvxTensorDesc& output : object.outputs()) {
    const DataType model_type = as_created++->type;
    if (output.type != DataType::F32) continue;
    if (model_type != DataType::U8) return kNotSupported;
    dequantise_in_place(output);
  }
  return kOk;
}

TolN_Status TolN_HvxNet_Forward(TolN_Net* handle, const TolN_ForwardOption* option) {
  const TolN_HvxNet& object = object_of(handle);
  const auto method = forward_method(object);
  if ((option != nullptr && option->cpu_only != 0) || method == nullptr) return kNotSupported;

  RemoteArgument buffers[2 * kMostBuffers];
  RemoteArgument* buffer = buffers;
  for (const TolN_HvxTensorDesc& tensor : object.all()) {
    const int64_t bytes = buffer_bytes(tensor);
    if (!std::in_range<uint32_t>(bytes) || (bytes != 0 && tensor.data == nullptr)) return kInvalidArgument;
    *buffer++ = {tensor.data, static_cast<size_t>(bytes)};
  }
  TOLN_TRY(remote(method, object.id, object.all(), DataBuffers(buffers, object.input_count),
                  DataBuffers(buffers + object.input_count, object.output_count)));
  return dequantise_outputs(object);
}

// The accessors of the inputs or of the outputs.
template <Descriptors (TolN_HvxNet::*Tensors)() const>
struct End {
  static TolN_HvxTensorDesc* find(TolN_Net* handle, uint32_t index) {
    const Descriptors tensors = (object_of(handle).*Tensors)();
    return index < tensors.size() ? &tensors[index] : nullptr;
  }
  template <auto Field, class Value>
  static void set(TolN_Net* handle, uint32_t index, Value value) {
    if (TolN_HvxTensorDesc* tensor = find(handle, index)) tensor->*Field = value;
  }
  template <auto Store>
  static void set_words(TolN_Net* handle, uint32_t index, const int32_t* words) {
    if (TolN_HvxTensorDesc* tensor = find(handle, index)) Store(*tensor, words);
  }
  static float scale(TolN_Net* handle, uint32_t index) {
    const TolN_HvxTensorDesc* tensor = find(handle, index);
    return tensor != nullptr ? tensor->scale : 1.0f;
  }
  static int32_t zero_point(TolN_Net* handle, uint32_t index) {
    const TolN_HvxTensorDesc* tensor = find(handle, index);
    return tensor != nullptr ? tensor->zero_point : 0;
  }
  static int32_t shape(TolN_Net* handle, uint32_t index, int32_t* dims, int32_t capacity) {
    const TolN_HvxTensorDesc* tensor = find(handle, index);
    return tensor != nullptr ? report_shape(tensor->dims, dims, capacity) : 0;
  }
};
using Inputs = End<&TolN_HvxNet::inputs>;
using Outputs = End<&TolN_HvxNet::outputs>;

constexpr auto TolN_HvxNet_SetInputData = Inputs::set<&TolN_HvxTensorDesc::data, void*>;
constexpr auto TolN_HvxNet_SetInputShape = Inputs::set_words<store_shape>;
constexpr auto TolN_HvxNet_SetInputAlign = Inputs::set_words<store_align>;
constexpr auto TolN_HvxNet_SetInputDataType = Inputs::set<&TolN_HvxTensorDesc::type, DataType>;
constexpr auto TolN_HvxNet_SetInputLayout = Inputs::set<&TolN_HvxTensorDesc::layout, Layout>;
constexpr auto TolN_HvxNet_GetInputScale = Inputs::scale;
constexpr auto TolN_HvxNet_GetInputZeroPoint = Inputs::zero_point;
constexpr auto TolN_HvxNet_GetInputShape = Inputs::shape;
constexpr auto TolN_HvxNet_SetOutputData = Outputs::set<&TolN_HvxTensorDesc::data, void*>;
constexpr auto TolN_HvxNet_SetOutputShape = Outputs::set_words<store_shape>;
constexpr auto TolN_HvxNet_SetOutputAlign = Outputs::set_words<store_align>;
constexpr auto TolN_HvxNet_SetOutputDataType = Outputs::set<&TolN_HvxTensorDesc::type, DataType>;
constexpr auto TolN_HvxNet_SetOutputLayout = Outputs::set<&TolN_HvxTensorDesc::layout, Layout>;
constexpr auto TolN_HvxNet_GetOutputScale = Outputs::scale;
constexpr auto TolN_HvxNet_GetOutputZeroPoint = Outputs::zero_point;
constexpr auto TolN_HvxNet_Reserved19 = reserved19;

// Only the DSP can work out what the inputs' shapes lead to.
int32_t TolN_HvxNet_GetOutputShape(TolN_Net* handle, uint32_t index, int32_t* dims, int32_t capacity) {
  const TolN_HvxNet& object = object_of(handle);
  if (remote(quil_1_1_get_descriptors, object.id, object.all()) != kOk) return 0;
  return Outputs::shape(handle, index, dims, capacity);
}

uint32_t TolN_HvxNet_GetInfo(const void*, ModelInfo) { return kNotSupported; }

void TolN_HvxNet_SetParam(TolN_Net* handle, uint32_t id, const void* value, DataType type) {
  uint64_t word = 0;
  std::copy_n(static_cast<const std::byte*>(value), std::min<size_t>(element_bytes(type), sizeof word),
              reinterpret_cast<std::byte*>(&word));
  remote(quil_1_1_set_param, object_of(handle).id, id, word, type);
}

TolN_Status TolN_HvxNet_SetRunOption(TolN_Net* handle, TolN_RunOption* option, uint32_t size) {
  TolN_HvxNet& object = object_of(handle);
  TOLN_TRY(remote(quil_1_1_set_run_option, object.id, option, size));
  object.run_option = option;
  object.run_option_size = size;
  return kOk;
}

TolN_Status TolN_HvxNet_ExportRunOption(TolN_Net* handle, TolN_RunOption* record, uint32_t size) {
  const TolN_HvxNet& object = object_of(handle);
  if (object.run_option == nullptr || object.run_option_size == 0) return kNotSupported;
  if (record == nullptr) return kInvalidArgument;
  TOLN_TRY(remote(quil_1_1_export_run_option, object.id, object.run_option, object.run_option_size));
  return export_statistics({reinterpret_cast<const std::byte*>(object.run_option), object.run_option_size},
                           {reinterpret_cast<std::byte*>(record), size});
}

TolN_Status TolN_HvxNet_UploadRunOption(TolN_Net*) { return kNotSupported; }

TolN_Status TolN_HvxNet_SetRunOptionFlag(TolN_Net* handle, uint32_t flag) {
  return remote(quil_1_1_set_run_flag, object_of(handle).id, flag);
}

}  // namespace
}  // namespace dsp

constinit const TolN_NetOps kDspNetOps = {
    .Create = dsp::TolN_HvxNet_Create,
    .Forward = dsp::TolN_HvxNet_Forward,
    .Destroy = dsp::TolN_HvxNet_Destroy,
    .SetInputData = dsp::TolN_HvxNet_SetInputData,
    .SetInputShape = dsp::TolN_HvxNet_SetInputShape,
    .SetInputAlign = dsp::TolN_HvxNet_SetInputAlign,
    .SetInputDataType = dsp::TolN_HvxNet_SetInputDataType,
    .SetInputLayout = dsp::TolN_HvxNet_SetInputLayout,
    .GetInputScale = dsp::TolN_HvxNet_GetInputScale,
    .GetInputZeroPoint = dsp::TolN_HvxNet_GetInputZeroPoint,
    .SetOutputData = dsp::TolN_HvxNet_SetOutputData,
    .SetOutputShape = dsp::TolN_HvxNet_SetOutputShape,
    .SetOutputAlign = dsp::TolN_HvxNet_SetOutputAlign,
    .SetOutputDataType = dsp::TolN_HvxNet_SetOutputDataType,
    .SetOutputLayout = dsp::TolN_HvxNet_SetOutputLayout,
    .GetOutputScale = dsp::TolN_HvxNet_GetOutputScale,
    .GetOutputZeroPoint = dsp::TolN_HvxNet_GetOutputZeroPoint,
    .Reserved19 = dsp::TolN_HvxNet_Reserved19,
    .CreateOwnBuffer = dsp::TolN_HvxNet_CreateOwnBuffer,
    .GetInputShape = dsp::TolN_HvxNet_GetInputShape,
    .GetOutputShape = dsp::TolN_HvxNet_GetOutputShape,
    .GetInfo = dsp::TolN_HvxNet_GetInfo,
    .SetParam = dsp::TolN_HvxNet_SetParam,
    .SetRunOption = dsp::TolN_HvxNet_SetRunOption,
    .ExportRunOption = dsp::TolN_HvxNet_ExportRunOption,
    .UploadRunOption = dsp::TolN_HvxNet_UploadRunOption,
    .SetRunOptionFlag = dsp::TolN_HvxNet_SetRunOptionFlag,
};

}  // namespace sumbra
