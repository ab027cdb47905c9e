// A libOpenCL.so that keeps memory objects on the host, records kernel launches in place of running them,
// counts what is alive and fails on request. Rows of its images are padded to 64 bytes.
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

  // The call with this index fails, and every call of this name. Those that give something back never do.
  size_t failing_index = SIZE_MAX;
  std::string failing_name;

  std::vector<std::string> calls;
  std::vector<FakeLaunch> launches;
  std::vector<intptr_t> context_properties;
  int live_objects = 0;
};

__attribute__((visibility("default"))) FakeDriver& fake_driver();

}  // namespace sumbra::test
