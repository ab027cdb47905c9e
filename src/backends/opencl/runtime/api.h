// OpenCL is loaded at run time and never linked. Each entry point clName is called as ocl_clName, which
// answers cl::kInvalidValue or null when the library or the entry point is missing.
#pragma once

#include <type_traits>

#include "backends/opencl/runtime/cl.h"

// The wait list and the event with which every enqueue ends.
#define SUMBRA_CL_EVENTS Uint, const Event*, Event*
// Two origins and a region, then the row and slice pitches of either side, as the rectangle reads,
// writes and copies of buffers share them. There is no trailing comma, because the macro stands in
// the middle of a parameter list. OpenCL works out a pitch given as zero from the region.
#define SUMBRA_CL_RECTANGLES const size_t*, const size_t*, const size_t*, size_t, size_t, size_t, size_t

// clang-format off
#define SUMBRA_CL_ENTRY_POINTS(X)                                                                            \
  X(clGetPlatformIDs, Status(Uint, Platform*, Uint*))                                                        \
  X(clGetPlatformInfo, Status(Platform, Uint, size_t, void*, size_t*))                                       \
  X(clGetDeviceIDs, Status(Platform, Bits, Uint, Device*, Uint*))                                            \
  X(clGetDeviceInfo, Status(Device, Uint, size_t, void*, size_t*))                                           \
  X(clReleaseDevice, Status(Device))                                                                         \
  X(clCreateContext, Context(const ContextProperty*, Uint, const Device*,                                    \
                             void (*)(const char*, const void*, size_t, void*), void*, Status*))             \
  X(clReleaseContext, Status(Context))                                                                       \
  X(clCreateCommandQueue, Queue(Context, Device, Bits, Status*))                                             \
  X(clCreateCommandQueueWithProperties, Queue(Context, Device, const QueueProperty*, Status*))               \
  X(clReleaseCommandQueue, Status(Queue))                                                                    \
  X(clCreateProgramWithSource, Program(Context, Uint, const char**, const size_t*, Status*))                 \
  X(clCreateProgramWithBinary, Program(Context, Uint, const Device*, const size_t*, const unsigned char**,   \
                                       Status*, Status*))                                                    \
  X(clCreateProgramWithIL, Program(Context, const void*, size_t, Status*))                                   \
  X(clBuildProgram, Status(Program, Uint, const Device*, const char*, void (*)(Program, void*), void*))      \
  X(clReleaseProgram, Status(Program))                                                                       \
  X(clGetProgramInfo, Status(Program, Uint, size_t, void*, size_t*))                                         \
  X(clGetProgramBuildInfo, Status(Program, Device, Uint, size_t, void*, size_t*))                            \
  X(clCreateKernel, Kernel(Program, const char*, Status*))                                                   \
  X(clSetKernelArg, Status(Kernel, Uint, size_t, const void*))                                               \
  X(clEnqueueNDRangeKernel, Status(Queue, Kernel, Uint, const size_t*, const size_t*, const size_t*,         \
                                   SUMBRA_CL_EVENTS))                                                        \
  X(clReleaseKernel, Status(Kernel))                                                                         \
  X(clCreateBuffer, Mem(Context, Bits, size_t, void*, Status*))                                              \
  X(clCreateSubBuffer, Mem(Mem, Bits, Uint, const void*, Status*))                                           \
  X(clCreateImage, Mem(Context, Bits, const ImageFormat*, const ImageDescription*, void*, Status*))          \
  X(clReleaseMemObject, Status(Mem))                                                                         \
  X(clEnqueueMapBuffer, void*(Queue, Mem, Bool, Bits, size_t, size_t, SUMBRA_CL_EVENTS, Status*))            \
  X(clEnqueueMapImage, void*(Queue, Mem, Bool, Bits, const size_t*, const size_t*, size_t*, size_t*,         \
                             SUMBRA_CL_EVENTS, Status*))                                                     \
  X(clEnqueueUnmapMemObject, Status(Queue, Mem, void*, SUMBRA_CL_EVENTS))                                    \
  X(clEnqueueWriteBuffer, Status(Queue, Mem, Bool, size_t, size_t, const void*, SUMBRA_CL_EVENTS))           \
  X(clEnqueueReadBuffer, Status(Queue, Mem, Bool, size_t, size_t, void*, SUMBRA_CL_EVENTS))                  \
  X(clEnqueueWriteBufferRect, Status(Queue, Mem, Bool, SUMBRA_CL_RECTANGLES, const void*, SUMBRA_CL_EVENTS)) \
  X(clEnqueueReadBufferRect, Status(Queue, Mem, Bool, SUMBRA_CL_RECTANGLES, void*, SUMBRA_CL_EVENTS))        \
  X(clEnqueueWriteImage, Status(Queue, Mem, Bool, const size_t*, const size_t*, size_t, size_t, const void*, \
                                SUMBRA_CL_EVENTS))                                                           \
  X(clEnqueueReadImage, Status(Queue, Mem, Bool, const size_t*, const size_t*, size_t, size_t, void*,        \
                               SUMBRA_CL_EVENTS))                                                            \
  X(clEnqueueCopyBuffer, Status(Queue, Mem, Mem, size_t, size_t, size_t, SUMBRA_CL_EVENTS))                  \
  X(clEnqueueCopyBufferRect, Status(Queue, Mem, Mem, SUMBRA_CL_RECTANGLES, SUMBRA_CL_EVENTS))                \
  X(clEnqueueCopyImage, Status(Queue, Mem, Mem, const size_t*, const size_t*, const size_t*,                 \
                               SUMBRA_CL_EVENTS))                                                            \
  X(clGetImageInfo, Status(Mem, Uint, size_t, void*, size_t*))                                               \
  X(clSVMAlloc, void*(Context, Bits, size_t, Uint))                                                          \
  X(clSVMFree, void(Context, void*))                                                                         \
  X(clEnqueueSVMMap, Status(Queue, Bool, Bits, void*, size_t, SUMBRA_CL_EVENTS))                             \
  X(clEnqueueSVMUnmap, Status(Queue, void*, SUMBRA_CL_EVENTS))                                               \
  X(clSetKernelArgSVMPointer, Status(Kernel, Uint, const void*))                                             \
  X(clWaitForEvents, Status(Uint, const Event*))                                                             \
  X(clReleaseEvent, Status(Event))                                                                           \
  X(clGetEventProfilingInfo, Status(Event, Uint, size_t, void*, size_t*))                                    \
  X(clGetKernelWorkGroupInfo, Status(Kernel, Device, Uint, size_t, void*, size_t*))                          \
  X(clFlush, Status(Queue))                                                                                  \
  X(clFinish, Status(Queue))                                                                                 \
  X(clGetDeviceImageInfoQCOM, Status(Device, size_t, size_t, const ImageFormat*, Uint, size_t, void*,        \
                                     size_t*))                                                               \
  X(clCreateBufferFromImageQCOM, Mem(Mem, Bits, Status*))
// clang-format on

namespace sumbra {

// Only the runtime calls these, under its mutex. A failed load leaves nothing loaded.
bool ocl_runtime_load();
// Does nothing when nothing is loaded. Afterwards each forwarder gives its failure answer until
// the next successful load, and handles obtained earlier must no longer be used.
void ocl_runtime_unload();

namespace cl {

// Keeps the name and drops the signature. The trailing comma lets the expansions follow one
// another and Count come after the last.
#define SUMBRA_CL_ENUMERATOR(name, signature) name,
// Values run from zero in list order: clGetPlatformIDs is 0, clGetPlatformInfo is 1, and Count is
// the length of the list, which sizes the table in api.cpp. The names there are walked in the same
// order. A new entry point therefore needs one line in the list; its number, name, forwarder and
// using-declaration follow from it.
enum class Entry { SUMBRA_CL_ENTRY_POINTS(SUMBRA_CL_ENUMERATOR) Count };
#undef SUMBRA_CL_ENUMERATOR

// Null when it is missing.
void* address_of(Entry entry);

// Declared without a body, so a list entry whose signature is not a plain function type fails to
// compile instead of yielding a broken forwarder.
template <class Signature>
struct Forwarder;

// Takes a function type apart: Status(Queue) gives Result = Status and Arguments = Queue. The call
// operator thus has the parameters of the OpenCL function itself, and the compiler checks and
// converts arguments as it would for a linked one.
template <class Result, class... Arguments>
struct Forwarder<Result(Arguments...)> {
  Result operator()(Arguments... arguments) const {
    // The address is fetched on every call and not kept, so the same forwarder stays right across
    // an unload and a new load. An absent library and an absent entry point both arrive here as
    // null and take the same path.
    if (void* const address = address_of(entry)) {
      // The cast trusts the list's signature completely. The compiler cannot compare it with the
      // library's function, so a wrong parameter type there would go unnoticed until the call
      // misbehaves.
      return reinterpret_cast<Result (*)(Arguments...)>(address)(arguments...);
    }
    // Chosen at compile time, since the error code would not convert to the handles, pointers and
    // void that other entry points return. A Status of kInvalidValue may also come from OpenCL
    // itself, so it does not prove that the entry point is missing.
    if constexpr (std::is_same_v<Result, Status>) {
      return kInvalidValue;
    } else {
      // Null for handles and pointers; for clSVMFree, whose result is void, it is a plain return.
      // A trailing Status* argument is not written on this path, so callers of the create and map
      // functions must test the returned value or set the status beforehand.
      return Result();
    }
  }

  // The only member, which keeps the struct an aggregate that the macro below can initialise with
  // braces in a constant expression.
  Entry entry;
};

// For clFinish this defines ocl_clFinish as a Forwarder<Status(Queue)> holding Entry::clFinish.
// The commas inside a signature do not split the macro's arguments, because they stand within its
// parentheses. Being inline, each object is one and the same in all the sources that include the
// header, and the semicolon belongs to the macro.
#define SUMBRA_CL_FORWARDER(name, signature) inline constexpr Forwarder<signature> ocl_##name{Entry::name};
SUMBRA_CL_ENTRY_POINTS(SUMBRA_CL_FORWARDER)
#undef SUMBRA_CL_FORWARDER

}  // namespace cl

// Lets code in sumbra write ocl_clFinish without the cl prefix, while short type names such as
// Status, Mem and Event stay inside cl, where they cannot clash with the backend's own.
#define SUMBRA_CL_USING(name, signature) using cl::ocl_##name;
SUMBRA_CL_ENTRY_POINTS(SUMBRA_CL_USING)
#undef SUMBRA_CL_USING

}  // namespace sumbra
