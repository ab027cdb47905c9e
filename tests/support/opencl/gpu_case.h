// Table-driven tests of GPU operators. A case is one layer and the launches that it must cause, a line each:
//
//   relu(in0, out0, p0, 7, [8 32 1 3 8 32 1 1]) over 5x3x1x3x2
//
// That is the program's name without "_buffer" or "_image", the arguments, and the extents W x H x D x C x N;
// " by 16x1x1" follows when there is a local size. Records stand in brackets, and floats have an "f". Memory
// is called inK, outK, pK (constants), sK (the case's storages), null, or ownK:BYTES for the K-th other
// object to appear. Every case runs in both modes; where they differ, write buffer|image, as in "6|16".
//
// An activation's pitches are W and W x H, each extent rounded up to 4. A constant of the default layout has
// H x W x D and that times C in both modes. For the others in image mode, see fake_driver.h.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "backends/opencl/runtime/runtime.h"
#include "support/opencl/fake_driver.h"
#include "support/opencl/gpu_net.h"

namespace sumbra::test {

// While it lives the fake driver is that vendor's, and every program exists, with its key for a binary.
// When it goes, no OpenCL object may be left but those whose release failed, and no call may have been a
// mistake.
class FakeGpu {
 public:
  explicit FakeGpu(const char* vendor = kBufferVendor, std::vector<KernelInfo> kernels = {{1, 1, 1, 1, 1}});
  FakeGpu(const FakeGpu&) = delete;
  ~FakeGpu();
  FakeDriver* operator->() const { return &fake_driver(); }
};

// The bytes of a layer's or an environment's struct.
struct Stored {
  Stored() = default;
  template <class Record>
  requires requires(Record r) { r.head; } || requires(Record r) {
    r.class_word;
  }
  Stored(const Record& record) : Stored(&record, sizeof record) {
    if constexpr (requires { Record::kOp; }) op = Record::kOp;
  }
  Stored(const void* record, size_t size);

  OpType op = {};
  std::vector<std::byte> bytes;
};

struct GpuTensor {
  Dims dims = {};  // of an output: only what the shape rule does not set
  DataType type = DataType::F32;
  std::optional<Layout> layout = {};  // default: NCHW for activations, Vector for constants
  std::optional<Dims> align = {};     // of an activation; default: as above
};

struct GpuCase {
  const char* name;
  ClassId op;
  Stored layer;
  Stored env = {};  // default: all zero
  std::vector<GpuTensor> inputs = {};
  std::vector<GpuTensor> constants = {};  // element i of each holds i, as a float or in its own bytes
  std::vector<GpuTensor> outputs = {};    // default: one
  uint32_t storages = 0;                  // for temporaries
  void (*spoil)(model::Model&) = nullptr;
  const char* launches = "";  // from creation and one forward
  TolN_Status created = kOk, forwarded = kOk;
};

model::Model build(const GpuCase& gpu_case);

// Checks the statuses and launches of each, that a failure of any OpenCL call on the way is reported, and
// that Destroy leaves no object behind.
void check(const std::vector<GpuCase>& cases);

// Runs `scenario` once for each OpenCL call that it makes, with that call failing. Each failure must be
// reported, or be one that may go unseen and leave every launch as it was.
void expect_failures_reported(const char* vendor, const std::function<TolN_Status()>& scenario);

}  // namespace sumbra::test
