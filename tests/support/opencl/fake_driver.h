// A libOpenCL.so that keeps memory objects on the host, records kernel launches in place of running them,
// counts what is alive and fails on request. Rows of its images are padded to 64 bytes. A map gives a copy of
// the object in which only the mapped region holds its bytes, and only that region goes back at the unmap.
//
// What a driver would refuse as a caller's mistake (flags, properties, regions, releasing what is not held)
// it refuses, and records in `mistakes`.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "backends/opencl/runtime/cl.h"

namespace sumbra::cl {

struct MemObject {
  int id;  // in order of creation; never reused
  std::byte* bytes;
  size_t size;
  Bits flags = 0;               // as the caller gave them
  ImageDescription image = {};  // of type 0 for a buffer
  ImageFormat format = {};
  Mem parent = nullptr;
  int references = 1;
};

}  // namespace sumbra::cl

namespace sumbra::test {

struct FakeArgument {
  std::vector<int32_t> words;  // a value
  bool is_memory = false;
  int memory = 0;  // its id; 0 for null
  size_t memory_bytes = 0;
};

struct FakeLaunch {
  std::string program;  // the text of its binary
  std::string kernel;
  std::map<uint32_t, FakeArgument> arguments;
  std::array<size_t, 3> global = {}, local = {};
};

struct FakeDriver {
  std::string vendor = "ARM", name, version, driver_version, extensions;
  size_t device_group_size = 1024, kernel_group_size = 384;

  // The call with this index fails, and every call of this name. A release that fails leaves its object.
  size_t failing_index = SIZE_MAX;
  std::string failing_name;

  std::vector<std::string> calls;
  std::vector<FakeLaunch> launches;
  // Of the last context and queue, as pairs of name and value; a queue's bits are under CL_QUEUE_PROPERTIES.
  std::vector<intptr_t> context_properties;
  std::vector<uint64_t> queue_properties;
  std::vector<std::string> mistakes;  // each "call: why"
  int live_objects = 0;
};

__attribute__((visibility("default"))) FakeDriver& fake_driver();

// Makes every release that failed, as though it had not; so what is alive after this was never released.
__attribute__((visibility("default"))) void fake_driver_retry_releases();

}  // namespace sumbra::test
