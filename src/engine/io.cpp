/*
 * Answers queries about a net's inputs and outputs, and about its weights, work buffer and
 * capabilities. Queries by index first look up the layer's offset, where 0 stands for no layer and
 * leads to a neutral answer.
 */
#include "engine/io.h"

#include <algorithm>

namespace sumbra {

// Trailing axes below 2 are dropped, but at least one axis is kept: 8, 3 and then only ones has
// rank 2. Without an output array the rank is returned, otherwise the number of axes written,
// which a small capacity cuts short.
int32_t report_shape(const Dims& dims, int32_t* out, int32_t capacity) {
  int32_t rank = Dims::kRank;
  while (rank > 1 && dims[rank - 1] < 2) --rank;
  if (out == nullptr) return rank;
  // The 0 ends the shape when there is room for it, and store_positive stops at it if the array is
  // passed back to a setter.
  if (rank < capacity) out[rank] = 0;
  const int32_t count = std::clamp(capacity, 0, rank);
  for (int axis = 0; axis < count; ++axis) out[axis] = dims[axis];
  return count;
}

// Reads the caller's dims without an update pass, so a shape just set shows at once.
int32_t TolN_Input_GetShape(TolN_Net* net, uint32_t layer, int32_t* dims, int32_t capacity) {
  return layer != 0 ? report_shape(InputEnd::caller(net, layer).dims, dims, capacity) : 0;
}

int32_t TolN_Output_GetShape(TolN_Net* net, uint32_t layer, int32_t* dims, int32_t capacity) {
  if (layer == 0) return 0;
  TolN_Net_Update(net);
  return report_shape(OutputEnd::caller(net, layer).dims, dims, capacity);
}

float input_scale(TolN_Net* net, uint32_t index) {
  const uint32_t layer = TolN_Net_GetInputLayer(net, index);
  return layer != 0 ? net->at<TolN_InputLayer>(layer).scale : 1.0f;
}

int32_t input_zero_point(TolN_Net* net, uint32_t index) {
  const uint32_t layer = TolN_Net_GetInputLayer(net, index);
  return layer != 0 ? net->at<TolN_InputLayer>(layer).zero_point : 0;
}

float output_scale(TolN_Net* net, uint32_t index) {
  // An output's scale is read from the tensor that feeds its layer, whereas an input's is kept in
  // the layer record.
  const TolN_Tensor* tensor = OutputEnd::tensor(net, TolN_Net_GetOutputLayer(net, index));
  return tensor != nullptr ? tensor->scale : 1.0f;
}

int32_t output_zero_point(TolN_Net* net, uint32_t index) {
  const TolN_Tensor* tensor = OutputEnd::tensor(net, TolN_Net_GetOutputLayer(net, index));
  return tensor != nullptr ? tensor->zero_point : 0;
}

const void* TolN_Net_GetWeights(const TolN_Net* net) {
  // The stored base lies kBaseBias below the first weight, as offsets count from kBaseBias.
  return reinterpret_cast<const void*>(net->param_base + kBaseBias);
}

void* TolN_Net_GetWorkBuffer(const TolN_Net* net) {
  return net->backend != BackendType::Cpu ? reinterpret_cast<void*>(net->work_base + kBaseBias) : nullptr;
}

uint32_t host_net_info(const void* description, ModelInfo code) {
  switch (code) {
    case ModelInfo::Capability1:
    case ModelInfo::Capability2:
    case ModelInfo::Capability4: return 1;
    case ModelInfo::BackendWorkSize: return Quil_Model_GetInfo(description, ModelInfo::WorkSize);
    default: return 0;
  }
}

}  // namespace sumbra
