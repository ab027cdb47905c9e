// The types and constants of OpenCL that the backend uses, so that it builds where no OpenCL headers are
// installed. tests/backends/opencl/headers_test.cpp holds them against the standard's own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sumbra::cl {

using Status = int32_t;
using Uint = uint32_t;
using Bool = uint32_t;
using Bits = uint64_t;
using ContextProperty = intptr_t;
using QueueProperty = uint64_t;

using Platform = struct PlatformObject*;
using Device = struct DeviceObject*;
using Context = struct ContextObject*;
using Queue = struct QueueObject*;
using Program = struct ProgramObject*;
using Kernel = struct KernelObject*;
using Mem = struct MemObject*;
using Event = struct EventObject*;

// OpenCL reads this through a pointer, so the fields must keep the order and size of
// cl_image_format.
struct ImageFormat {
  Uint channel_order;
  Uint channel_type;
};

// Laid out as cl_image_desc, so fields may not be moved. The defaults let a caller name just the
// extents it needs; zero pitches leave the row and slice sizes to OpenCL.
struct ImageDescription {
  Uint type = 0;
  size_t width = 0, height = 0, depth = 0, array_size = 0;
  size_t row_pitch = 0, slice_pitch = 0;
  Uint mip_levels = 0, samples = 0;
  Mem buffer = nullptr;
};

// Goes to clCreateSubBuffer as an untyped pointer along with kBufferRegion. Both fields are in
// bytes, and the origin must meet the device's base address alignment.
struct BufferRegion {
  size_t origin, size;
};

// The forwarders also answer kInvalidValue when an entry point is missing.
inline constexpr Status kSuccess = 0, kDeviceNotFound = -1, kInvalidValue = -30;
inline constexpr Bool kBlocking = 1;

// Device types are bits of a mask, and kDeviceTypeAll sets the low 32 of them.
inline constexpr Bits kDeviceTypeGpu = 4, kDeviceTypeAll = 0xffffffff;
inline constexpr Uint kDeviceMaxWorkGroupSize = 0x1004, kKernelWorkGroupSize = 0x11b0;
inline constexpr Uint kDeviceName = 0x102b, kDeviceVendor = 0x102c, kDriverVersion = 0x102d,
                      kDeviceVersion = 0x102f, kDeviceExtensions = 0x1030;

// Flags that combine by or: both together make 17.
inline constexpr Bits kMemReadWrite = 1, kMemAllocHostPointer = 16;
inline constexpr Bits kMapRead = 1, kMapWrite = 2;
inline constexpr Uint kBufferRegion = 0x1220;
inline constexpr Uint kImage2D = 0x10f1, kImage2DArray = 0x10f3;
inline constexpr Uint kRgba = 0x10b5, kHalfFloat = 0x10dd, kFloat = 0x10de;

// cl_khr_priority_hints.
inline constexpr QueueProperty kQueuePriority = 0x1096, kQueuePriorityHigh = 1, kQueuePriorityMedium = 2,
                               kQueuePriorityLow = 4;

// Qualcomm's extensions.
inline constexpr Uint kImageRowBytes = 0x40c0, kImageSliceBytes = 0x40c1;
// The first constant is a key and the others its values; a context's property list holds such
// pairs and ends with a zero.
inline constexpr ContextProperty kPerformanceHint = 0x40c2, kPerformanceHigh = 0x40c3,
                                 kPerformanceNormal = 0x40c4, kPerformanceLow = 0x40c5;
inline constexpr ContextProperty kPriorityHint = 0x40c9, kPriorityHigh = 0x40ca, kPriorityNormal = 0x40cb,
                                 kPriorityLow = 0x40cc;

}  // namespace sumbra::cl
