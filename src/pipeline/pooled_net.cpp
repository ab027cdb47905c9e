/*
 * Sets an engine net up on its own copies of a model: the sizes come from the description's
 * header, are checked against the spans, and then rule the allocations. The net is handed pointers
 * into these buffers, so destroy takes it down before they are freed.
 */
#include "pipeline/pooled_net.h"

#include <utility>

namespace sumbra {

TOL_SB_Status PooledNet::create(KMemMgr* manager, const ModelPair& model, size_t input_count) {
  if (model.description.size() < Quil_Model_GetHeaderSize()) return kFailure;
  const void* header = model.description.data();
  const uint32_t description_size = Quil_Model_GetInfo(header, ModelInfo::DescriptionSize);
  const uint32_t weights_size = Quil_Model_GetInfo(header, ModelInfo::WeightsSize);
  const uint32_t work_size = Quil_Model_GetInfo(header, ModelInfo::WorkSize);
  // The copies read as many bytes as the header states, so shorter spans are refused; bytes beyond
  // the stated sizes are left out.
  if (model.description.size() < description_size || model.weights.size() < weights_size) return kFailure;

  // Stops at the first failure; what was allocated by then waits for destroy.
  const bool allocated = description_.create_copy(manager, model.description.data(), description_size) &&
                         weights_.create_copy(manager, model.weights.data(), weights_size) &&
                         work_.create_zeroed(manager, work_size) &&
                         input_.create_zeroed(manager, input_count * sizeof(float));
  if (!allocated) return TOL_SB_ERR_NO_MEMORY;
  return Quil_Net_Create(&handle_, description_.data(), description_size, weights_.data(), weights_size,
                         work_.data(), work_size, /*flags=*/0);
}

void PooledNet::destroy(KMemMgr* manager) {
  if (handle_) Quil_Net_Destroy(std::exchange(handle_, nullptr));
  for (AlignedBuffer* buffer : {&input_, &work_, &weights_, &description_}) buffer->destroy(manager);
}

}  // namespace sumbra
