// The backend's own declarations of OpenCL against the standard's.
#define CL_TARGET_OPENCL_VERSION 200
#include <CL/cl_ext.h>

#include "backends/opencl/runtime/cl.h"

namespace sumbra::cl {

// These checks run at compile time, so a wrong constant stops the build and needs no GPU. The
// numbers are passed to the driver as plain integers, where a wrong one would still compile.
static_assert(kSuccess == CL_SUCCESS);
static_assert(kDeviceNotFound == CL_DEVICE_NOT_FOUND);
static_assert(kInvalidValue == CL_INVALID_VALUE);
static_assert(kBlocking == CL_BLOCKING);
static_assert(kDeviceTypeGpu == CL_DEVICE_TYPE_GPU);
static_assert(kDeviceTypeAll == CL_DEVICE_TYPE_ALL);
static_assert(kDeviceMaxWorkGroupSize == CL_DEVICE_MAX_WORK_GROUP_SIZE);
static_assert(kKernelWorkGroupSize == CL_KERNEL_WORK_GROUP_SIZE);
static_assert(kDeviceName == CL_DEVICE_NAME);
static_assert(kDeviceVendor == CL_DEVICE_VENDOR);
static_assert(kDriverVersion == CL_DRIVER_VERSION);
static_assert(kDeviceVersion == CL_DEVICE_VERSION);
static_assert(kDeviceExtensions == CL_DEVICE_EXTENSIONS);
static_assert(kMemReadWrite == CL_MEM_READ_WRITE);
static_assert(kMemAllocHostPointer == CL_MEM_ALLOC_HOST_PTR);
static_assert(kMapRead == CL_MAP_READ);
static_assert(kMapWrite == CL_MAP_WRITE);
static_assert(kBufferRegion == CL_BUFFER_CREATE_TYPE_REGION);
static_assert(kImage2D == CL_MEM_OBJECT_IMAGE2D);
static_assert(kImage2DArray == CL_MEM_OBJECT_IMAGE2D_ARRAY);
static_assert(kRgba == CL_RGBA);
static_assert(kHalfFloat == CL_HALF_FLOAT);
static_assert(kFloat == CL_FLOAT);
static_assert(kQueuePriority == CL_QUEUE_PRIORITY_KHR);
static_assert(kQueuePriorityLow == CL_QUEUE_PRIORITY_LOW_KHR);

// Widths matter as much as values: the driver reads arguments and property lists by the standard's
// types, and a list element of another size would shift the entries after it.
static_assert(sizeof(Status) == sizeof(cl_int));
static_assert(sizeof(Bool) == sizeof(cl_bool));
static_assert(sizeof(Bits) == sizeof(cl_bitfield));
static_assert(sizeof(ContextProperty) == sizeof(cl_context_properties));
static_assert(sizeof(QueueProperty) == sizeof(cl_queue_properties));
static_assert(sizeof(ImageFormat) == sizeof(cl_image_format));
static_assert(sizeof(ImageDescription) == sizeof(cl_image_desc));
static_assert(sizeof(BufferRegion) == sizeof(cl_buffer_region));
// Equal size does not prove equal layout, because two swapped fields of one width keep the size.
// The offsets pin fields in the middle and at the end; buffer comes after the 32-bit mip level and
// sample counts, so it also catches an error in those.
static_assert(offsetof(ImageDescription, array_size) == offsetof(cl_image_desc, image_array_size));
static_assert(offsetof(ImageDescription, row_pitch) == offsetof(cl_image_desc, image_row_pitch));
static_assert(offsetof(ImageDescription, buffer) == offsetof(cl_image_desc, buffer));

}  // namespace sumbra::cl
