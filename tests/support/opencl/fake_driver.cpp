#include "support/opencl/fake_driver.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>

#include "backends/opencl/runtime/api.h"
#include "base/arithmetic.h"

using namespace sumbra;
using namespace sumbra::cl;

test::FakeDriver& test::fake_driver() {
  static FakeDriver driver;
  return driver;
}

struct cl::PlatformObject {};
struct cl::DeviceObject {};
struct cl::ContextObject {};
struct cl::QueueObject {};
struct cl::ProgramObject {
  std::string binary;
};
struct cl::KernelObject {
  test::FakeLaunch launch;
  std::map<Uint, Mem> memory = {};
};

namespace {

constexpr Status kFailed = -5;
constexpr size_t kLargestObject = size_t{64} << 20, kRowAlignment = 64, kBaseAlignment = 128;
constexpr int kPoison = 0xff;

// OpenCL's names that the backend has no use for.
constexpr Bits kWriteOnly = 2, kReadOnly = 4, kUseHostPointer = 8, kCopyHostPointer = 32,
               kHostWriteOnly = 128, kHostReadOnly = 256, kHostNoAccess = 512, kFineGrain = 1 << 10,
               kAtomics = 1 << 11;
constexpr Bits kDeviceAccess = kMemReadWrite | kWriteOnly | kReadOnly;
constexpr Bits kHostPointer = kUseHostPointer | kMemAllocHostPointer | kCopyHostPointer;
constexpr Bits kHostAccess = kHostWriteOnly | kHostReadOnly | kHostNoAccess;
constexpr Bits kMapInvalidating = 4;
constexpr Bits kOutOfOrder = 1, kProfiling = 2, kOnDevice = 4, kOnDeviceDefault = 8;
constexpr QueueProperty kQueueProperties = 0x1093, kQueueSize = 0x1094;
constexpr ContextProperty kContextPlatform = 0x1084;

// High, normal and low, of each hint.
constexpr ContextProperty kPerformances[] = {kPerformanceHigh, kPerformanceNormal, kPerformanceLow},
                          kPriorities[] = {kPriorityHigh, kPriorityNormal, kPriorityLow};
constexpr QueueProperty kQueuePriorities[] = {kQueuePriorityHigh, kQueuePriorityMedium, kQueuePriorityLow};

test::FakeDriver& driver = test::fake_driver();
PlatformObject the_platform;
DeviceObject the_device;
std::set<Mem> live_memory;
std::set<const void*> held;                            // what the caller has a reference to
std::map<const void*, std::function<void()>> refused;  // releases that failed
int last_id = 0;

// A copy of a memory object, of which only `runs` (offsets and lengths) are the object's.
struct Mapping {
  Mem mem;
  std::byte* copy;
  std::vector<std::pair<size_t, size_t>> runs;
  bool writes;
};
std::map<const void*, Mapping> mappings;  // by the address given out

// `what` tells calls of one name apart in `calls`.
bool fails(const char* call, const char* what = nullptr) {
  driver.calls.push_back(what != nullptr ? std::string(call) + "(" + what + ")" : call);
  return driver.calls.size() - 1 == driver.failing_index || driver.failing_name == call;
}
Status status_of(const char* call) { return fails(call) ? kFailed : kSuccess; }

// Notes what a driver would refuse as a caller's mistake, and answers as it would.
Status mistake(const char* call, const char* why) {
  driver.mistakes.push_back(std::string(call) + ": " + why);
  return kInvalidValue;
}
std::nullptr_t answer_null(Status status, Status* error) {
  if (error != nullptr) *error = status;
  return nullptr;
}
std::nullptr_t refuse(const char* call, const char* why, Status* error) {
  return answer_null(mistake(call, why), error);
}

bool is_one_of(auto value, const auto& values) {
  return std::find(std::begin(values), std::end(values), value) != std::end(values);
}

template <class Object>
Object* create(bool failed, Status* error, Object object = {}) {
  if (error != nullptr) *error = failed ? kFailed : kSuccess;
  if (failed) return nullptr;
  ++driver.live_objects;
  Object* const created = new Object(std::move(object));
  held.insert(created);
  return created;
}

template <class Object>
void destroy(Object* object) {
  --driver.live_objects;
  delete object;
}

// A release that fails leaves the object as it was, to be released again.
template <class Object>
Status release(const char* call, Object* object, void (*drop)(Object*) = destroy<Object>) {
  const bool failing = fails(call);
  if (!held.contains(object)) return mistake(call, "an object that is not held");
  if (failing) {
    refused.try_emplace(object, [object, drop] {
      held.erase(object);
      drop(object);
    });
    return kFailed;
  }
  held.erase(object);
  refused.erase(object);
  drop(object);
  return kSuccess;
}

void unreference(Mem mem) {
  if (--mem->references > 0) return;
  mem->parent != nullptr ? unreference(mem->parent) : std::free(mem->bytes);
  std::erase_if(mappings, [mem](const auto& entry) {
    if (entry.second.mem == mem) std::free(entry.second.copy);
    return entry.second.mem == mem;
  });
  live_memory.erase(mem);
  destroy(mem);
}

// Of a group of access flags, as two bits: read and write. Where no flag of the group is given, both.
unsigned device_access(Bits flags) {
  return (flags & kReadOnly) != 0 ? 1 : (flags & kWriteOnly) != 0 ? 2 : 3;
}
unsigned host_access(Bits flags) {
  return (flags & kHostNoAccess) != 0    ? 0
         : (flags & kHostReadOnly) != 0  ? 1
         : (flags & kHostWriteOnly) != 0 ? 2
                                         : 3;
}

// Those of the nearest object that gives any; an object inside another takes its parent's.
Bits host_flags(Mem mem) {
  while (mem->parent != nullptr && (mem->flags & kHostAccess) == 0) mem = mem->parent;
  return mem->flags;
}

// Why a driver would refuse the flags of a new object, which lies in `parent` if there is one; null if not.
const char* flaw_in(Bits flags, const void* host, Mem parent) {
  const auto several = [](Bits bits) { return std::popcount(bits) > 1; };
  if ((flags & ~(kDeviceAccess | kHostPointer | kHostAccess)) != 0) return "a flag that does not exist";
  if (several(flags & kDeviceAccess) || several(flags & kHostAccess)) return "two kinds of access";
  if (parent != nullptr) {
    if ((flags & kHostPointer) != 0) return "host memory for an object inside another";
    const Bits device = (flags & kDeviceAccess) != 0 ? flags : parent->flags;
    const Bits host_side = (flags & kHostAccess) != 0 ? flags : host_flags(parent);
    const bool wider = (device_access(device) & ~device_access(parent->flags)) != 0 ||
                       (host_access(host_side) & ~host_access(host_flags(parent))) != 0;
    return wider ? "more access than its parent gives" : nullptr;
  }
  if ((flags & kUseHostPointer) != 0 && (flags & (kMemAllocHostPointer | kCopyHostPointer)) != 0) {
    return "host memory both used and allocated";
  }
  const bool takes_host = (flags & (kUseHostPointer | kCopyHostPointer)) != 0;
  return takes_host != (host != nullptr) ? "a host pointer without its flag, or the flag without one"
                                         : nullptr;
}

// Bytes that nobody has written hold kPoison.
std::byte* poisoned(size_t size) {
  return static_cast<std::byte*>(std::memset(std::malloc(size), kPoison, size));
}

Mem create_memory(const char* call, bool failing, Bits flags, const void* host, size_t size, Status* error,
                  Mem parent = nullptr, size_t origin = 0) {
  if (const char* flaw = flaw_in(flags, host, parent)) return refuse(call, flaw, error);
  const bool outside = parent != nullptr && (origin % kBaseAlignment != 0 || origin + size > parent->size);
  const Mem mem =
      create(failing || size == 0 || size > kLargestObject || outside, error,
             MemObject{.id = ++last_id, .bytes = nullptr, .size = size, .flags = flags, .parent = parent});
  if (mem == nullptr) return nullptr;
  if (parent != nullptr) ++parent->references;
  mem->bytes = parent != nullptr ? parent->bytes + origin : poisoned(size);
  return *live_memory.insert(mem).first;
}

size_t texel_bytes(const ImageFormat& format) { return format.channel_type == kHalfFloat ? 8 : 16; }

size_t row_bytes(size_t width, const ImageFormat& format) {
  return round_up(width * texel_bytes(format), kRowAlignment);
}

const char* flaw_in_map(Mem mem, Bits flags) {
  if ((flags & ~(kMapRead | kMapWrite | kMapInvalidating)) != 0) return "a map flag that does not exist";
  if ((flags & kMapInvalidating) != 0 && (flags & (kMapRead | kMapWrite)) != 0) return "two kinds of map";
  const unsigned wanted =
      ((flags & kMapRead) != 0 ? 1 : 0) | ((flags & (kMapWrite | kMapInvalidating)) != 0 ? 2 : 0);
  return (wanted & ~host_access(host_flags(mem))) != 0 ? "a map that the host may not make" : nullptr;
}

void* map(Mem mem, Bits flags, std::vector<std::pair<size_t, size_t>> runs, size_t start, Status* error) {
  std::byte* const copy = poisoned(mem->size);
  for (const auto& [offset, length] : runs) std::memcpy(copy + offset, mem->bytes + offset, length);
  mappings[copy + start] = {mem, copy, std::move(runs), (flags & (kMapWrite | kMapInvalidating)) != 0};
  if (error != nullptr) *error = kSuccess;
  return copy + start;
}

Status answer(const char* call, const void* value, size_t size, size_t room, void* out, size_t* out_size,
              const char* what = nullptr) {
  if (fails(call, what) || (out != nullptr && room < size)) return kFailed;
  if (out != nullptr) std::memcpy(out, value, size);
  if (out_size != nullptr) *out_size = size;
  return kSuccess;
}

template <class Handle>
Status list_one(const char* call, Handle handle, Handle* list, Uint* count) {
  if (fails(call)) return kFailed;
  if (list != nullptr) *list = handle;
  if (count != nullptr) *count = 1;
  return kSuccess;
}

// Pairs of name and value up to the 0 that ends them.
template <class Property>
std::vector<Property> pairs_of(const Property* properties) {
  std::vector<Property> pairs;
  for (; properties != nullptr && *properties != 0; properties += 2)
    pairs.insert(pairs.end(), properties, properties + 2);
  return pairs;
}

// Why a driver would refuse these properties; null if it would not. `known(name, value)`.
template <class Property>
const char* flaw_in_properties(const std::vector<Property>& pairs, auto known) {
  std::set<Property> names;
  for (size_t i = 0; i < pairs.size(); i += 2) {
    if (!names.insert(pairs[i]).second) return "a property given twice";
    if (!known(pairs[i], pairs[i + 1])) return "a property or a value that the device does not know";
  }
  return nullptr;
}

bool knows_context_property(ContextProperty name, ContextProperty value) {
  const bool hints = driver.vendor.find("QUALCOMM") != std::string::npos ||
                     driver.vendor.find("Qualcomm") != std::string::npos;
  if (name == kContextPlatform) return value == reinterpret_cast<ContextProperty>(&the_platform);
  if (name == kPerformanceHint) return hints && is_one_of(value, kPerformances);
  if (name == kPriorityHint) return hints && is_one_of(value, kPriorities);
  return false;
}

bool knows_queue_property(QueueProperty name, QueueProperty value) {
  if (name == kQueueProperties)
    return (value & ~(kOutOfOrder | kProfiling | kOnDevice | kOnDeviceDefault)) == 0;
  if (name == kQueuePriority) {
    return driver.extensions.find("cl_khr_priority_hints") != std::string::npos &&
           is_one_of(value, kQueuePriorities);
  }
  return name == kQueueSize;
}

}  // namespace

void test::fake_driver_retry_releases() {
  for (const auto& [object, retry] : std::exchange(refused, {})) retry();
}

extern "C" {

Status clGetPlatformIDs(Uint, Platform* list, Uint* count) {
  return list_one(__func__, &the_platform, list, count);
}
Status clGetDeviceIDs(Platform, Bits, Uint, Device* list, Uint* count) {
  return list_one(__func__, &the_device, list, count);
}

Status clGetDeviceInfo(Device, Uint what, size_t room, void* out, size_t* size) {
  if (what == kDeviceMaxWorkGroupSize)
    return answer(__func__, &driver.device_group_size, sizeof room, room, out, size, "largest work-group");
  const auto [text, name] = what == kDeviceVendor    ? std::pair{&driver.vendor, "vendor"}
                            : what == kDeviceName    ? std::pair{&driver.name, "name"}
                            : what == kDeviceVersion ? std::pair{&driver.version, "version"}
                            : what == kDriverVersion ? std::pair{&driver.driver_version, "driver version"}
                                                     : std::pair{&driver.extensions, "extensions"};
  return answer(__func__, text->c_str(), text->size() + 1, room, out, size, name);
}
Status clGetKernelWorkGroupInfo(Kernel, Device, Uint, size_t room, void* out, size_t* size) {
  return answer(__func__, &driver.kernel_group_size, sizeof room, room, out, size);
}
Status clGetDeviceImageInfoQCOM(Device, size_t width, size_t height, const ImageFormat* format, Uint what,
                                size_t room, void* out, size_t* size) {
  const size_t bytes = row_bytes(width, *format) * (what == kImageSliceBytes ? height : 1);
  return answer(__func__, &bytes, sizeof bytes, room, out, size);
}

Context clCreateContext(const ContextProperty* properties, Uint, const Device*,
                        void (*)(const char*, const void*, size_t, void*), void*, Status* error) {
  const bool failing = fails(__func__);
  driver.context_properties = pairs_of(properties);
  if (const char* flaw = flaw_in_properties(driver.context_properties, knows_context_property))
    return refuse(__func__, flaw, error);
  return create<ContextObject>(failing, error);
}
Queue clCreateCommandQueue(Context, Device, Bits properties, Status* error) {
  const bool failing = fails(__func__);
  driver.queue_properties.clear();
  if (properties != 0) driver.queue_properties = {kQueueProperties, properties};
  if ((properties & ~(kOutOfOrder | kProfiling)) != 0)
    return refuse(__func__, "a property that does not exist", error);
  return create<QueueObject>(failing, error);
}
Queue clCreateCommandQueueWithProperties(Context, Device, const QueueProperty* properties, Status* error) {
  const bool failing = fails(__func__);
  driver.queue_properties = pairs_of(properties);
  if (const char* flaw = flaw_in_properties(driver.queue_properties, knows_queue_property))
    return refuse(__func__, flaw, error);
  return create<QueueObject>(failing, error);
}
Program clCreateProgramWithBinary(Context, Uint, const Device*, const size_t* size,
                                  const unsigned char** binary, Status*, Status* error) {
  return create(fails(__func__), error, ProgramObject{{*binary, *binary + *size}});
}
Status clBuildProgram(Program, Uint, const Device*, const char*, void (*)(Program, void*), void*) {
  return status_of(__func__);
}
Kernel clCreateKernel(Program program, const char* name, Status* error) {
  return create(fails(__func__), error, KernelObject{{program->binary, name, {}}});
}

Status clReleaseContext(Context context) { return release(__func__, context); }
Status clReleaseCommandQueue(Queue queue) { return release(__func__, queue); }
Status clReleaseProgram(Program program) { return release(__func__, program); }
Status clReleaseKernel(Kernel kernel) { return release(__func__, kernel); }
Status clReleaseMemObject(Mem mem) { return release(__func__, mem, unreference); }

// Eight bytes are taken for a memory object when they are null or a live one.
Status clSetKernelArg(Kernel kernel, Uint index, size_t size, const void* value) {
  if (fails(__func__)) return kFailed;
  const auto* words = static_cast<const int32_t*>(value);
  test::FakeArgument argument{{words, words + size / sizeof *words}};
  Mem mem = nullptr;
  if (size == sizeof(Mem)) {
    std::memcpy(&mem, value, size);
    argument.is_memory = mem == nullptr || live_memory.contains(mem);
  }
  kernel->memory.erase(index);
  if (argument.is_memory && mem != nullptr) {
    argument.memory = mem->id;
    argument.memory_bytes = mem->size;
    kernel->memory[index] = mem;
  }
  kernel->launch.arguments[index] = argument;
  return kSuccess;
}

// Refuses a kernel that names a memory object which has been released.
Status clEnqueueNDRangeKernel(Queue, Kernel kernel, Uint, const size_t*, const size_t* global,
                              const size_t* local, SUMBRA_CL_EVENTS) {
  if (fails(__func__)) return kFailed;
  for (const auto& [index, mem] : kernel->memory) {
    if (!live_memory.contains(mem) || mem->id != kernel->launch.arguments[index].memory) return kFailed;
  }
  test::FakeLaunch& launch = driver.launches.emplace_back(kernel->launch);
  std::copy_n(global, 3, launch.global.begin());
  if (local != nullptr) std::copy_n(local, 3, launch.local.begin());
  return kSuccess;
}
Status clFlush(Queue) { return status_of(__func__); }
Status clFinish(Queue) { return status_of(__func__); }

Mem clCreateBuffer(Context, Bits flags, size_t size, void* host, Status* error) {
  return create_memory(__func__, fails(__func__), flags, host, size, error);
}
// Only of a whole buffer.
Mem clCreateSubBuffer(Mem parent, Bits flags, Uint type, const void* info, Status* error) {
  const bool failing = fails(__func__);
  if (type != kBufferRegion || info == nullptr)
    return refuse(__func__, "a sub-buffer that is no region", error);
  if (parent != nullptr &&
      (!live_memory.contains(parent) || parent->parent != nullptr || parent->image.type != 0))
    return refuse(__func__, "a sub-buffer of what is no whole buffer", error);
  const auto& region = *static_cast<const BufferRegion*>(info);
  return create_memory(__func__, failing, flags, nullptr, parent != nullptr ? region.size : 0, error, parent,
                       region.origin);
}
Mem clCreateBufferFromImageQCOM(Mem image, Bits flags, Status* error) {
  return create_memory(__func__, fails(__func__), flags, nullptr, image->size, error, image);
}
// Inside a buffer, only a 2-D image, with the caller's row pitch if it gives one.
Mem clCreateImage(Context, Bits flags, const ImageFormat* format, const ImageDescription* image, void* host,
                  Status* error) {
  const bool failing = fails(__func__);
  const bool inside = image->buffer != nullptr;
  const size_t row = inside && image->row_pitch != 0 ? image->row_pitch : row_bytes(image->width, *format);
  if (inside && image->type != kImage2D)
    return refuse(__func__, "an image inside a buffer that is not 2-D", error);
  if (!inside && host == nullptr && image->row_pitch != 0)
    return refuse(__func__, "a row pitch for memory of the driver's", error);
  if (row < image->width * texel_bytes(*format) || row % kRowAlignment != 0)
    return refuse(__func__, "a row pitch that the device cannot take", error);
  const size_t size = size_product(row, image->height, std::max<size_t>(image->array_size, 1));
  const Mem mem = create_memory(__func__, failing, flags, host, size, error, image->buffer);
  if (mem == nullptr) return nullptr;
  mem->format = *format;
  mem->image = *image;
  mem->image.row_pitch = row;
  return mem;
}

void* clEnqueueMapBuffer(Queue, Mem mem, Bool, Bits flags, size_t offset, size_t size, SUMBRA_CL_EVENTS,
                         Status* error) {
  const bool failing = fails(__func__);
  if (!live_memory.contains(mem) || mem->image.type != 0) return refuse(__func__, "no buffer", error);
  if (const char* flaw = flaw_in_map(mem, flags)) return refuse(__func__, flaw, error);
  if (size == 0 || !lies_within(offset, size, mem->size))
    return refuse(__func__, "a region outside the buffer", error);
  if (failing) return answer_null(kFailed, error);
  return map(mem, flags, {{offset, size}}, offset, error);
}
// A 2-D image has one layer.
void* clEnqueueMapImage(Queue, Mem mem, Bool, Bits flags, const size_t* origin, const size_t* region,
                        size_t* row, size_t* slice, SUMBRA_CL_EVENTS, Status* error) {
  const bool failing = fails(__func__);
  if (!live_memory.contains(mem) || mem->image.type == 0) return refuse(__func__, "no image", error);
  if (const char* flaw = flaw_in_map(mem, flags)) return refuse(__func__, flaw, error);
  const bool array = mem->image.type == kImage2DArray;
  if (origin == nullptr || region == nullptr || row == nullptr || (array && slice == nullptr))
    return refuse(__func__, "no origin, region or pitch", error);
  const size_t extents[3] = {mem->image.width, mem->image.height, array ? mem->image.array_size : 1};
  for (size_t i = 0; i < 3; ++i) {
    if (region[i] == 0 || !lies_within(origin[i], region[i], extents[i]))
      return refuse(__func__, "a region outside the image", error);
  }
  if (failing) return answer_null(kFailed, error);

  const size_t texel = texel_bytes(mem->format);
  *row = mem->image.row_pitch;
  const size_t layer = array ? *row * mem->image.height : 0;
  if (slice != nullptr) *slice = layer;
  const size_t start = origin[2] * layer + origin[1] * *row + origin[0] * texel;
  std::vector<std::pair<size_t, size_t>> runs;
  for (size_t z = origin[2]; z < origin[2] + region[2]; ++z) {
    for (size_t y = origin[1]; y < origin[1] + region[1]; ++y)
      runs.emplace_back(z * layer + y * *row + origin[0] * texel, region[0] * texel);
  }
  return map(mem, flags, std::move(runs), start, error);
}
Status clEnqueueUnmapMemObject(Queue, Mem mem, void* pointer, SUMBRA_CL_EVENTS) {
  const bool failing = fails(__func__);
  const auto mapping = mappings.find(pointer);
  if (mapping == mappings.end() || mapping->second.mem != mem) return mistake(__func__, "what is not mapped");
  if (failing) return kFailed;
  const Mapping& m = mapping->second;
  if (m.writes) {
    for (const auto& [offset, length] : m.runs) std::memcpy(mem->bytes + offset, m.copy + offset, length);
  }
  std::free(m.copy);
  mappings.erase(mapping);
  return kSuccess;
}
Status clEnqueueWriteBuffer(Queue, Mem mem, Bool, size_t offset, size_t size, const void* source,
                            SUMBRA_CL_EVENTS) {
  return answer(__func__, source, size, mem->size - offset, mem->bytes + offset, nullptr);
}
Status clEnqueueReadBuffer(Queue, Mem mem, Bool, size_t offset, size_t size, void* destination,
                           SUMBRA_CL_EVENTS) {
  return answer(__func__, mem->bytes + offset, size, mem->size - offset, destination, nullptr);
}

void* clSVMAlloc(Context, Bits flags, size_t size, Uint) {
  const bool failing = fails(__func__);
  if ((flags & ~(kDeviceAccess | kFineGrain | kAtomics)) != 0 || std::popcount(flags & kDeviceAccess) > 1)
    return refuse(__func__, "flags that shared memory cannot have", nullptr);
  return failing ? nullptr : std::malloc(size);
}
void clSVMFree(Context, void* pointer) { std::free(pointer); }
Status clEnqueueSVMMap(Queue, Bool, Bits, void*, size_t, SUMBRA_CL_EVENTS) { return status_of(__func__); }
Status clEnqueueSVMUnmap(Queue, void*, SUMBRA_CL_EVENTS) { return status_of(__func__); }
}
