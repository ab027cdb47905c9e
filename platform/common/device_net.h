// What stands in for an accelerator's processor: the CPU backend of a private copy of the engine.
#pragma once

#include <span>

#include "common/journal.h"
#include "engine/backend.h"

namespace sumbra::stand_in {

// A net made from copies of a model's images, whichever backend the description names.
class DeviceNet {
 public:
  DeviceNet(std::span<const std::byte> description, std::span<const std::byte> weights,
            std::span<std::byte> work);
  ~DeviceNet();
  DeviceNet(const DeviceNet&) = delete;
  DeviceNet& operator=(const DeviceNet&) = delete;

  TolN_Status creation_status() const { return creation_status_; }

  // Calls an entry of the net's table. Needs a net that was created.
  template <auto Entry, class... Arguments>
  auto call(Arguments... arguments) {
    return (net_->ops->*Entry)(net_, arguments...);
  }

  uint32_t input_count() const { return net_->layers.inputs.count; }
  DataType output_tensor_type(uint32_t index) const;

 private:
  Bytes description_, weights_;
  TolN_Net* net_ = nullptr;
  TolN_Status creation_status_ = kFailure;
};

}  // namespace sumbra::stand_in
