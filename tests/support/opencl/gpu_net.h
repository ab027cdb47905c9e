// GPU nets under test, on whichever OpenCL the test program is linked with.
#pragma once

#include "engine/quil.h"
#include "model/builder.h"

namespace sumbra::test {

inline constexpr model::ModelOptions kForGpu = {.backend = BackendType::OpenCl};

// Vendor strings that choose a way of storing tensors.
inline constexpr const char* kBufferVendor = "ARM";
inline constexpr const char* kImageVendor = "Intel";

// A created net with its own copy of a model. Its work buffer is misaligned, which the GPU allows.
class GpuNet {
 public:
  explicit GpuNet(model::Model stored) : model(std::move(stored)), work_(model.net().work_size + 1) {
    created = Quil_Net_Create(&net_, model.description.data(), model.description.size(), model.weights.data(),
                              model.weights.size(), work_.data() + 1, work_.size() - 1, 0);
  }
  GpuNet(const GpuNet&) = delete;
  ~GpuNet() {
    if (net_ != nullptr) Quil_Net_Destroy(net_);
  }

  operator TolN_Net*() const { return net_; }
  TolN_Net* operator->() const { return net_; }

  // Of the first input and output; null leaves that end unbound.
  TolN_Status forward(void* input = nullptr, void* output = nullptr) const {
    Quil_Net_SetInputData(net_, 0, input);
    Quil_Net_SetOutputData(net_, 0, output);
    return Quil_Net_Forward(net_, nullptr);
  }

  model::Model model;
  TolN_Status created;

 private:
  std::vector<std::byte> work_;
  TolN_Net* net_ = nullptr;
};

}  // namespace sumbra::test
