/*
 * Runs a network on one plane: the samples are scaled into the net's own input buffer, the buffers
 * are bound, and the engine writes its floats straight to the caller's outputs.
 */
#include "pipeline/tracker/net.h"

namespace sumbra {
namespace {

void normalise(const uint8_t* __restrict samples, int count, float* __restrict input) {
  // The scale is 1 / 256, so 0 becomes -0.5, 128 becomes 0 and 255 about 0.496.
  constexpr float kMean = 128.0f, kScale = 0.00390625f;
  for (int i = 0; i < count; ++i) input[i] = (samples[i] - kMean) * kScale;
}

}  // namespace

TOL_SB_Status vek_net_create(KMemMgr* manager, vek_NetSlot& slot, const ModelPair& model, int plane_size) {
  // Sizes the input buffer and later sets how many samples a forward pass reads.
  slot.input_count = plane_size * plane_size;
  return slot.net.create(manager, model, slot.input_count);
}

void vek_net_destroy(KMemMgr* manager, vek_NetSlot& slot) { slot.net.destroy(manager); }

TOL_SB_Status vek_net_forward(vek_NetSlot& slot, const uint8_t* samples,
                              std::initializer_list<void*> outputs) {
  normalise(samples, slot.input_count, slot.net.input());

  // A setter that changes nothing costs nothing; a buffer that moved costs an update pass.
  TolN_Net* net = slot.net.handle();
  Quil_Net_SetInputLayout(net, 0, Layout::NCHW);
  Quil_Net_SetInputDataType(net, 0, DataType::F32);
  Quil_Net_SetInputData(net, 0, slot.net.input());
  // The index moves on in the last setter, so all three address the same output. No buffer size is
  // passed; each must hold its whole output.
  for (uint32_t index = 0; void* buffer : outputs) {
    Quil_Net_SetOutputLayout(net, index, Layout::NCHW);
    Quil_Net_SetOutputData(net, index, buffer);
    Quil_Net_SetOutputDataType(net, index++, DataType::F32);
  }
  return Quil_Net_Forward(net, nullptr);
}

}  // namespace sumbra
