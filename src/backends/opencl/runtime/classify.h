// What a device's strings say about it: how it wants tensors stored, and which prebuilt programs suit it.
#pragma once

#include <cstdint>
#include <string_view>

namespace sumbra {

enum class Vendor : uint32_t { None, Intel, Nvidia, Amd, Qualcomm, Arm, Imagination, Vivante };

// None for a vendor that is not listed.
Vendor vendor_of(std::string_view vendor_string);

constexpr bool prefers_images(Vendor vendor) {
  return vendor == Vendor::Intel || vendor == Vendor::Nvidia || vendor == Vendor::Qualcomm ||
         vendor == Vendor::Imagination;
}

struct DeviceStrings {
  std::string_view name, version, driver;
};

// One after the other they are the GPU model suffix, as in "_mali_valhall" "_r32p1".
struct GpuModel {
  const char* family;
  const char* driver;
};
GpuModel classify(Vendor vendor, const DeviceStrings& device);

}  // namespace sumbra
