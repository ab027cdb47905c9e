// The two records with which a caller steers a configurable net. The caller owns both.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sumbra {

struct TolN_ForwardOption {
  uint32_t reserved[6];
  uint32_t cpu_only;  // the GPU and the DSP refuse a forward that sets it
};
static_assert(offsetof(TolN_ForwardOption, cpu_only) == 24);

enum RunOptionNeed : uint32_t { kNeedsDeviceBuffer = 1 << 0 };
enum RunOptionMode : uint32_t { kComputesStatistics = 1 << 0 };  // clear: the option supplies them

// The head of a block of normalisation statistics; offsets count from its start.
struct TolN_RunOption {
  uint32_t reserved0[10];
  uint32_t size;
  uint32_t kind;
  uint32_t reserved1;
  uint32_t needs;  // RunOptionNeed bits
  uint32_t mode;   // RunOptionMode bits
  uint32_t reserved2;
  uint32_t entry_count;
  uint32_t entry_table;    // offset of `entry_count` entry offsets
  uint32_t device_buffer;  // offset of the pointer to the option's device buffer
};
static_assert(offsetof(TolN_RunOption, mode) == 56 && offsetof(TolN_RunOption, device_buffer) == 72);

}  // namespace sumbra
