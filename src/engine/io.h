// Access to a net's inputs and outputs. The two ends mirror each other, so each accessor is written once.
// Setters store the value and mark the end as changed; the next update pass does the work.
#pragma once

#include <utility>

#include "engine/backend.h"
#include "engine/layers/io.h"
#include "engine/passes.h"
#include "engine/tunables.h"

namespace sumbra {

// Stores `values` up to the first one below 1, and answers whether that changed anything.
bool store_positive(auto& words, const int32_t* values, int count) {
  bool changed = false;
  for (int i = 0; i < count && values[i] > 0; ++i) {
    changed |= words[i] != values[i];
    words[i] = values[i];
  }
  return changed;
}

inline constexpr int kSettableAlignments = 4;

// See Quil_Net_GetInputShape.
int32_t report_shape(const Dims& dims, int32_t* out, int32_t capacity);

// Accessors by layer offset.
template <class Layer, NetFlag Changed, TolN_List LayerLists::*List, TolN_Vector TolN_Layer::*Tensors>
struct NetEnd {
  static CallerBuffer& caller(TolN_Net* net, uint32_t layer) { return net->at<Layer>(layer).caller; }

  // 0 when there is no such layer.
  static uint32_t find(TolN_Net* net, uint32_t index) {
    return net != nullptr && index < (net->layers.*List).count ? net->elements(net->layers.*List)[index] : 0;
  }

  static TolN_Tensor* tensor(TolN_Net* net, uint32_t layer) {
    return layer != 0 ? net->tensor(net->layer(layer).*Tensors, 0) : nullptr;
  }
  static void get_tensor(TolN_Net* net, uint32_t layer, TolN_Tensor** out) {
    if (layer != 0 && out != nullptr) *out = tensor(net, layer);
  }
  static void* get_data(TolN_Net* net, uint32_t layer) {
    return layer != 0 ? caller(net, layer).data : nullptr;
  }

  template <auto Field, class Value>
  static void set(TolN_Net* net, uint32_t layer, Value value) {
    if (layer != 0 && std::exchange(caller(net, layer).*Field, value) != value) net->set(Changed);
  }
  static void set_shape(TolN_Net* net, uint32_t layer, const int32_t* dims) {
    if (layer != 0 && store_positive(caller(net, layer).dims, dims, Dims::kRank)) net->set(Changed);
  }
  static void set_align(TolN_Net* net, uint32_t layer, const int32_t* align) {
    if (layer != 0 && store_positive(caller(net, layer).align, align, kSettableAlignments)) net->set(Changed);
  }

  // An accessor that takes the layer's index in place of its offset.
  template <auto Accessor, class... Arguments>
  static auto by_index(TolN_Net* net, uint32_t index, Arguments... arguments) {
    return Accessor(net, find(net, index), arguments...);
  }
};

using InputEnd = NetEnd<TolN_InputLayer, kInputsChanged, &LayerLists::inputs, &TolN_Layer::outputs>;
using OutputEnd = NetEnd<TolN_OutputLayer, kOutputsChanged, &LayerLists::outputs, &TolN_Layer::inputs>;

inline constexpr auto TolN_Net_GetInputLayer = InputEnd::find;
inline constexpr auto TolN_Input_GetTensor = InputEnd::get_tensor;
inline constexpr auto TolN_Input_GetData = InputEnd::get_data;
inline constexpr auto TolN_Input_SetData = InputEnd::set<&CallerBuffer::data, void*>;
inline constexpr auto TolN_Input_SetShape = InputEnd::set_shape;
inline constexpr auto TolN_Input_SetAlign = InputEnd::set_align;
inline constexpr auto TolN_Input_SetDataType = InputEnd::set<&CallerBuffer::type, DataType>;
inline constexpr auto TolN_Input_SetLayout = InputEnd::set<&CallerBuffer::layout, Layout>;
inline constexpr auto TolN_Net_GetInputData = InputEnd::by_index<TolN_Input_GetData>;

inline constexpr auto TolN_Net_GetOutputLayer = OutputEnd::find;
inline constexpr auto TolN_Output_GetTensor = OutputEnd::get_tensor;
inline constexpr auto TolN_Output_GetData = OutputEnd::get_data;
inline constexpr auto TolN_Output_SetData = OutputEnd::set<&CallerBuffer::data, void*>;
inline constexpr auto TolN_Output_SetShape = OutputEnd::set_shape;
inline constexpr auto TolN_Output_SetAlign = OutputEnd::set_align;
inline constexpr auto TolN_Output_SetDataType = OutputEnd::set<&CallerBuffer::type, DataType>;
inline constexpr auto TolN_Output_SetLayout = OutputEnd::set<&CallerBuffer::layout, Layout>;
inline constexpr auto TolN_Net_GetOutputData = OutputEnd::by_index<TolN_Output_GetData>;

int32_t TolN_Input_GetShape(TolN_Net* net, uint32_t layer, int32_t* dims, int32_t capacity);
int32_t TolN_Output_GetShape(TolN_Net* net, uint32_t layer, int32_t* dims,
                             int32_t capacity);  // updates first

// By index; 1.0 and 0 when there is no such layer.
float input_scale(TolN_Net* net, uint32_t index);
int32_t input_zero_point(TolN_Net* net, uint32_t index);
float output_scale(TolN_Net* net, uint32_t index);
int32_t output_zero_point(TolN_Net* net, uint32_t index);

const void* TolN_Net_GetWeights(const TolN_Net* net);
void* TolN_Net_GetWorkBuffer(const TolN_Net* net);  // null on the CPU, which realigns it

// GetInfo of a backend that has every capability and works in the model's own work size.
uint32_t host_net_info(const void* description, ModelInfo code);

inline TolN_Status reserved19(TolN_Net*, uint32_t) { return kNotSupported; }

// The entries that are the same for every backend that runs the description in place.
inline constexpr TolN_NetOps kHostNetOps = {
    .Destroy = destroy_net,
    .SetInputData = InputEnd::by_index<TolN_Input_SetData, void*>,
    .SetInputShape = InputEnd::by_index<TolN_Input_SetShape, const int32_t*>,
    .SetInputAlign = InputEnd::by_index<TolN_Input_SetAlign, const int32_t*>,
    .SetInputDataType = InputEnd::by_index<TolN_Input_SetDataType, DataType>,
    .SetInputLayout = InputEnd::by_index<TolN_Input_SetLayout, Layout>,
    .GetInputScale = input_scale,
    .GetInputZeroPoint = input_zero_point,
    .SetOutputData = OutputEnd::by_index<TolN_Output_SetData, void*>,
    .SetOutputShape = OutputEnd::by_index<TolN_Output_SetShape, const int32_t*>,
    .SetOutputAlign = OutputEnd::by_index<TolN_Output_SetAlign, const int32_t*>,
    .SetOutputDataType = OutputEnd::by_index<TolN_Output_SetDataType, DataType>,
    .SetOutputLayout = OutputEnd::by_index<TolN_Output_SetLayout, Layout>,
    .GetOutputScale = output_scale,
    .GetOutputZeroPoint = output_zero_point,
    .Reserved19 = reserved19,
    .GetInputShape = InputEnd::by_index<TolN_Input_GetShape, int32_t*, int32_t>,
    .GetOutputShape = OutputEnd::by_index<TolN_Output_GetShape, int32_t*, int32_t>,
    .GetInfo = host_net_info,
    .SetParam = TolN_Net_SetParam,
};

}  // namespace sumbra
