// The records that the VPU's device algorithms and its libraries read. All are wire formats; what is
// called unused is sent as zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/status.h"

namespace sumbra::vpu {

inline constexpr char kLoadAlgorithm[] = "vpu_lib_quil_load";
inline constexpr char kForwardAlgorithm[] = "vpu_lib_quil_forward";

// The status of a request until it has been carried out.
inline constexpr TolN_Status kNotCompleted = kNullBuffer;

inline constexpr uint32_t kMostBuffers = 8;  // inputs, and outputs

enum Port : uint32_t {
  kDescriptionPort = 0,
  kWeightsPort = 1,
  kWorkPort = 2,
  kExtraPort = 3,
  kRequestPort = 5,
  kFirstInputPort = 6,
  kFirstOutputPort = kFirstInputPort + kMostBuffers,
};

struct VpuBufferRecord {
  uint64_t fd = 0;  // stays 0 in a forward request
  const void* address = nullptr;
  uint32_t size = 0;
  uint32_t unused = 0;
};
static_assert(sizeof(VpuBufferRecord) == 24 && offsetof(VpuBufferRecord, size) == 16);

// The description, the weights and the work buffer, indexed by their ports.
using ModelRecords = std::array<VpuBufferRecord, kWorkPort + 1>;

struct VpuLoadRequest {
  ModelRecords model = {};
  TolN_Status status = kNotCompleted;
  uint32_t last_word = 0;
};
static_assert(sizeof(VpuLoadRequest) == 80 && offsetof(VpuLoadRequest, status) == 72);

struct VpuForwardRequest {
  ModelRecords model = {};
  std::array<VpuBufferRecord, kMostBuffers> inputs = {};
  std::array<VpuBufferRecord, kMostBuffers> outputs = {};
  VpuBufferRecord extra = {};
  uint32_t input_count = 0;
  uint32_t output_count = 0;
  TolN_Status status = kNotCompleted;  // the device writes its result here
  uint32_t last_word = 0;
};
static_assert(sizeof(VpuForwardRequest) == 496 && offsetof(VpuForwardRequest, inputs) == 72 &&
              offsetof(VpuForwardRequest, outputs) == 264 && offsetof(VpuForwardRequest, extra) == 456 &&
              offsetof(VpuForwardRequest, input_count) == 480 && offsetof(VpuForwardRequest, status) == 488);

// A property block is an excerpt of its request, with every field at the same place.
struct VpuLoadProperty {
  ModelRecords model = {};
  uint32_t unused0 = 0;
  uint32_t last_word = 0;
  uint32_t unused1[4] = {};
};
static_assert(sizeof(VpuLoadProperty) == 96 && offsetof(VpuLoadProperty, last_word) == 76);

struct VpuForwardProperty {
  VpuBufferRecord description = {};
  uint32_t unused0[108] = {};
  VpuBufferRecord extra = {};
  uint32_t unused1[3] = {};
  uint32_t last_word = 0;
  uint32_t unused2[4] = {};
};
static_assert(sizeof(VpuForwardProperty) == 512 && offsetof(VpuForwardProperty, extra) == 456 &&
              offsetof(VpuForwardProperty, last_word) == 492);

// One buffer of a device request. The library wants its size three times; the constants are its own.
struct VpuBufferDesc {
  VpuBufferDesc(int descriptor, uint32_t bytes, uint32_t to_port)
      : fd(descriptor), size(bytes), second_size(bytes), third_size(bytes), port(to_port) {}

  uint32_t constant0 = 1;
  int32_t fd;
  uint32_t constant1 = 0;
  uint32_t size;
  uint32_t second_size;
  uint32_t unused[8] = {};
  uint32_t constant2 = 0;
  uint32_t third_size;
  uint32_t constant3 = 1;
  uint32_t port;
};
static_assert(sizeof(VpuBufferDesc) == 68 && offsetof(VpuBufferDesc, third_size) == 56 &&
              offsetof(VpuBufferDesc, port) == 64);

// The same for every request; what the values mean is the stream library's matter.
struct VpuSettings {
  uint8_t constants0[4] = {0xff, 100};
  uint32_t constants1[3] = {};
  uint8_t constants2[4] = {0xff};
  int32_t constant3 = -1;
  uint8_t constants4[4] = {};
};
static_assert(sizeof(VpuSettings) == 28 && offsetof(VpuSettings, constants2) == 16 &&
              offsetof(VpuSettings, constant3) == 20);

enum class SyncType : uint32_t { ForCpu = 1, ForDevice = 2 };

// The argument of ion_custom_ioctl.
struct IonCacheSync {
  uint32_t command = 0;
  uint32_t unused0 = 0;
  int32_t handle = 0;
  uint32_t unused1 = 0;
  const void* address = nullptr;
  uint32_t size = 0;
  SyncType type = {};
};
static_assert(sizeof(IonCacheSync) == 32 && offsetof(IonCacheSync, handle) == 8 &&
              offsetof(IonCacheSync, address) == 16 && offsetof(IonCacheSync, type) == 28);

}  // namespace sumbra::vpu
