#include "support/opencl/fake_driver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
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

test::FakeDriver& driver = test::fake_driver();
PlatformObject the_platform;
DeviceObject the_device;
std::set<Mem> live_memory;
int last_id = 0;

bool fails(const char* call) {
  driver.calls.emplace_back(call);
  return driver.calls.size() - 1 == driver.failing_index || driver.failing_name == call;
}
Status status_of(const char* call) { return fails(call) ? kFailed : kSuccess; }

template <class Object>
Object* create(bool failed, Status* error, Object object = {}) {
  if (error != nullptr) *error = failed ? kFailed : kSuccess;
  if (failed) return nullptr;
  ++driver.live_objects;
  return new Object(std::move(object));
}

Status destroy(auto* object) {
  --driver.live_objects;
  delete object;
  return kSuccess;
}

Mem create_memory(const char* call, size_t size, Status* error, Mem parent = nullptr, size_t origin = 0) {
  const bool outside = parent != nullptr && (origin % kBaseAlignment != 0 || origin + size > parent->size);
  const Mem mem = create(fails(call) || size == 0 || size > kLargestObject || outside, error,
                         MemObject{.id = ++last_id, .bytes = nullptr, .size = size, .parent = parent});
  if (mem == nullptr) return nullptr;
  if (parent != nullptr) ++parent->references;
  mem->bytes = parent != nullptr ? parent->bytes + origin
                                 : static_cast<std::byte*>(std::memset(std::malloc(size), 0xff, size));
  return *live_memory.insert(mem).first;
}

size_t row_bytes(size_t width, const ImageFormat& format) {
  return round_up(width * (format.channel_type == kHalfFloat ? 8 : 16), kRowAlignment);
}

Status answer(const char* call, const void* value, size_t size, size_t room, void* out, size_t* out_size) {
  if (fails(call) || (out != nullptr && room < size)) return kFailed;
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

}  // namespace

extern "C" {

Status clGetPlatformIDs(Uint, Platform* list, Uint* count) {
  return list_one(__func__, &the_platform, list, count);
}
Status clGetDeviceIDs(Platform, Bits, Uint, Device* list, Uint* count) {
  return list_one(__func__, &the_device, list, count);
}

Status clGetDeviceInfo(Device, Uint what, size_t room, void* out, size_t* size) {
  if (what == kDeviceMaxWorkGroupSize)
    return answer(__func__, &driver.device_group_size, sizeof room, room, out, size);
  const std::string& text = what == kDeviceVendor    ? driver.vendor
                            : what == kDeviceName    ? driver.name
                            : what == kDeviceVersion ? driver.version
                            : what == kDriverVersion ? driver.driver_version
                                                     : driver.extensions;
  return answer(__func__, text.c_str(), text.size() + 1, room, out, size);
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
  driver.context_properties.clear();
  while (properties != nullptr && *properties != 0) driver.context_properties.push_back(*properties++);
  return create<ContextObject>(fails(__func__), error);
}
Queue clCreateCommandQueue(Context, Device, Bits, Status* error) {
  return create<QueueObject>(fails(__func__), error);
}
Queue clCreateCommandQueueWithProperties(Context, Device, const QueueProperty*, Status* error) {
  return create<QueueObject>(fails(__func__), error);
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

Status clReleaseContext(Context context) { return destroy(context); }
Status clReleaseCommandQueue(Queue queue) { return destroy(queue); }
Status clReleaseProgram(Program program) { return destroy(program); }
Status clReleaseKernel(Kernel kernel) { return destroy(kernel); }
Status clReleaseMemObject(Mem mem) {
  if (--mem->references > 0) return kSuccess;
  mem->parent != nullptr ? void(clReleaseMemObject(mem->parent)) : std::free(mem->bytes);
  live_memory.erase(mem);
  return destroy(mem);
}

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

Mem clCreateBuffer(Context, Bits, size_t size, void*, Status* error) {
  return create_memory(__func__, size, error);
}
Mem clCreateSubBuffer(Mem parent, Bits, Uint, const void* info, Status* error) {
  const auto& region = *static_cast<const BufferRegion*>(info);
  return create_memory(__func__, parent != nullptr ? region.size : 0, error, parent, region.origin);
}
Mem clCreateBufferFromImageQCOM(Mem image, Bits, Status* error) {
  return create_memory(__func__, image->size, error, image);
}
Mem clCreateImage(Context, Bits, const ImageFormat* format, const ImageDescription* image, void*,
                  Status* error) {
  const size_t row = row_bytes(image->width, *format);
  const size_t size = size_product(row, image->height, std::max<size_t>(image->array_size, 1));
  const Mem mem = create_memory(__func__, size, error, image->buffer);
  if (mem == nullptr) return nullptr;
  mem->format = *format;
  mem->image = *image;
  mem->image.row_pitch = row;
  return mem;
}

void* clEnqueueMapBuffer(Queue, Mem mem, Bool, Bits, size_t offset, size_t size, SUMBRA_CL_EVENTS, Status*) {
  return fails(__func__) || offset + size > mem->size ? nullptr : mem->bytes + offset;
}
void* clEnqueueMapImage(Queue, Mem mem, Bool, Bits, const size_t*, const size_t*, size_t* row, size_t* slice,
                        SUMBRA_CL_EVENTS, Status*) {
  if (fails(__func__)) return nullptr;
  *row = mem->image.row_pitch;
  *slice = mem->image.type == kImage2DArray ? *row * mem->image.height : 0;
  return mem->bytes;
}
Status clEnqueueUnmapMemObject(Queue, Mem, void*, SUMBRA_CL_EVENTS) { return status_of(__func__); }
Status clEnqueueWriteBuffer(Queue, Mem mem, Bool, size_t offset, size_t size, const void* source,
                            SUMBRA_CL_EVENTS) {
  return answer(__func__, source, size, mem->size - offset, mem->bytes + offset, nullptr);
}
Status clEnqueueReadBuffer(Queue, Mem mem, Bool, size_t offset, size_t size, void* destination,
                           SUMBRA_CL_EVENTS) {
  return answer(__func__, mem->bytes + offset, size, mem->size - offset, destination, nullptr);
}

void* clSVMAlloc(Context, Bits, size_t size, Uint) { return fails(__func__) ? nullptr : std::malloc(size); }
void clSVMFree(Context, void* pointer) { std::free(pointer); }
Status clEnqueueSVMMap(Queue, Bool, Bits, void*, size_t, SUMBRA_CL_EVENTS) { return status_of(__func__); }
Status clEnqueueSVMUnmap(Queue, void*, SUMBRA_CL_EVENTS) { return status_of(__func__); }
}
