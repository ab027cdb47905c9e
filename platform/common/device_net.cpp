#include "common/device_net.h"

#include "engine/cpu/backend.h"
#include "engine/io.h"

namespace sumbra {

// These take the place of the catalog's, so this copy of the engine has no remote backend and none of what
// they do at load time.
[[gnu::visibility("hidden")]] const TolN_NetOps* TolN_NetOps_Find(BackendType) { return &kCpuNetOps; }
[[gnu::visibility("hidden")]] const TolN_PrepOps* TolN_PrepOps_Find(BackendType) { return &kCpuPrepOps; }

namespace stand_in {

DeviceNet::DeviceNet(std::span<const std::byte> description, std::span<const std::byte> weights,
                     std::span<std::byte> work)
    : description_(description.begin(), description.end()), weights_(weights.begin(), weights.end()) {
  if (description_.size() < Quil_Model_GetHeaderSize()) return;
  reinterpret_cast<TolN_Net*>(description_.data())->backend = BackendType::Cpu;
  creation_status_ = Quil_Net_Create(&net_, description_.data(), description_.size(), weights_.data(),
                                     weights_.size(), work.data(), work.size(), 0);
}

DeviceNet::~DeviceNet() {
  if (net_ != nullptr) Quil_Net_Destroy(net_);
}

DataType DeviceNet::output_tensor_type(uint32_t index) const {
  const TolN_Tensor* tensor = OutputEnd::tensor(net_, TolN_Net_GetOutputLayer(net_, index));
  return tensor != nullptr ? tensor->type : DataType::None;
}

}  // namespace stand_in
}  // namespace sumbra
