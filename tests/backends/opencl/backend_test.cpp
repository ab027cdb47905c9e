// The runtime, the memory objects and the two ends of a net, on the fake driver.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <random>

#include "backends/opencl/memory/preparation.h"
#include "backends/opencl/ops/io.h"
#include "engine/classes.h"
#include "engine/layers/elementwise.h"
#include "support/opencl/gpu_case.h"

namespace sumbra::test {
namespace {

using Size = std::array<size_t, 3>;

// Holds one use of the runtime for a scope. The destructor releases even if the acquire failed,
// because a failed set-up also counts its users and is tried again only when they have left.
struct Acquired {
  ~Acquired() { OclRuntime_Release(); }
  bool ok = OclRuntime_Acquire();
};

// The input is also the output, so a forward has no layer to run and shows only what the two ends
// of the net do.
model::Model pass_through(const model::Format& format) {
  model::Builder builder(kForGpu);
  builder.output(builder.input(format));
  return builder.build();
}

// One scale layer with three constants. The second and third hold 12 values each, in different
// layouts and shapes, which the test of the constants relies on when it reads them back.
model::Model scale_model() {
  return build({.name = "",
                .op = ClassId::Scale_OCL,
                .layer = TolN_ScaleLayer{},
                .inputs = {{{1, 3, 2, 5}}},
                .constants = {{{3}},
                              {{2, 3, 1, 2}, DataType::F32, Layout::ConvWeights},
                              {{1, 2, 2, 3}, DataType::F32, Layout::NCHW}}});
}

TEST(GpuRuntime, LoadsThroughAndroidsLoaderWhereThereIsOne) {
  const FakeGpu gpu;
  // Nothing has acquired the runtime yet, and the call must still come back with an error instead
  // of jumping through an unset pointer.
  EXPECT_EQ(ocl_clFinish(nullptr), cl::kInvalidValue);
  void* loader = dlopen(VNDK_SUPPORT, RTLD_NOW);
  // dlopen hands out the copy of a library that is already loaded, so this reference follows the
  // loader's own counter while the runtime opens and closes the driver through it.
  const int& open_libraries = *static_cast<int*>(dlsym(loader, "sphal_open_libraries"));
  {
    const Acquired first, second;
    EXPECT_TRUE(first.ok && second.ok);
    // Two users share one open library, and it is closed when the second of them leaves.
    EXPECT_EQ(open_libraries, 1);
  }
  EXPECT_EQ(open_libraries, 0);
  *static_cast<bool*>(dlsym(loader, "sphal_is_empty")) = true;
  // With nothing for the loader to find, the failure has to surface as the status of the net's
  // creation.
  EXPECT_EQ(GpuNet(scale_model()).created, kNoOpenCl);
  dlclose(loader);

  loader = dlopen(OLD_VNDK_SUPPORT, RTLD_NOW);
  // Loading fails while this other loader is held open. The acquire after dlclose shows that the
  // failure does not stick.
  EXPECT_FALSE(ocl_runtime_load());
  dlclose(loader);
  EXPECT_TRUE(Acquired().ok);
}

TEST(GpuRuntime, AFailedSetUpFailsUntilItsUsersHaveLeft) {
  const FakeGpu gpu("Nobody");
  {
    const Acquired first;
    gpu->vendor = "ARM";
    // The vendor is a known one by now, yet the second acquire must fail as well, since the first
    // still holds the failed set-up. The right side of the || is evaluated only because first.ok
    // is false.
    EXPECT_FALSE(first.ok || Acquired().ok);
  }
  // One release more than there were acquires. It must not upset the count of users, or the nets
  // created next would suffer for it.
  OclRuntime_Release();
  const GpuNet staying(scale_model()), leaving(scale_model());
  // Destroying a net twice may give up only one use of the runtime; a second one would take it
  // away from the net that stays.
  Quil_Net_Destroy(leaving);
  Quil_Net_Destroy(leaving);
  EXPECT_EQ(staying.forward(), kOk);
}

TEST(GpuRuntime, ClassifiesDevices) {
  // A row's text serves as name, version, driver version and extensions at once, so it can mix
  // them. The first vendor contains both ARM and Intel, and Intel has to win. The Adreno rows show
  // models that are given another model's tag: 509 runs as 540, and 830 as 730.
  const struct {
    const char *vendor, *strings, *tag;
    bool buffers;
  } cases[] = {
      {"ARM Intel", "Intel(R) UHD Graphics 630", "_arm64_intel_uhd_630", false},
      {"NVIDIA", "Tesla Xp", "_arm64_nvidia", false},
      {"Advanced Micro Devices", "gfx1040 3213", "_arm64_amd_gfx1040_3213", true},
      {"QUALCOMM", "Adreno(TM) 509", "_arm64_qc_adreno_540", false},
      {"QUALCOMM", "Adreno(TM) 830", "_arm64_qc_adreno_730", false},
      {"ARM", "Mali-G76 v1.r26p0", "_arm64_mali_bifrost_r26p0", true},
      {"ARM", "Mali-G710 cl_khr_priority_hints", "_arm64_mali_valhall", true},
      {"Imagination", "GM9446 1.13", "_arm64_rogue_113", false},
      {"Vivante", "Vivante GC7000L", "_arm64_vivante_gc7000l", true},
  };
  for (const auto& c : cases) {
    const FakeGpu gpu(c.vendor);
    // The strings have to be in place before the runtime is acquired, because its set-up is what
    // reads them.
    gpu->name = gpu->version = gpu->driver_version = gpu->extensions = c.strings;
    const Acquired runtime;
    EXPECT_STREQ(OclRuntime::instance().device_tag(), c.tag);
    EXPECT_EQ(OclIsBufferMode(), c.buffers) << c.tag;
    // High performance and low priority, where the device can be asked for them.
    const std::vector<intptr_t> hints = {cl::kPerformanceHint, cl::kPerformanceHigh, cl::kPriorityHint,
                                         cl::kPriorityLow};
    const std::vector<uint64_t> queue_hints = {cl::kQueuePriority, cl::kQueuePriorityLow};
    // Only the two Qualcomm rows expect hints on the context; the others expect none.
    EXPECT_EQ(gpu->context_properties, gpu->vendor == "QUALCOMM" ? hints : std::vector<intptr_t>{});
    // The Mali-G710 row alone ends in the extension's name, so it alone expects a low-priority
    // queue. The Qualcomm rows show that hints on the context do not bring hints on the queue.
    EXPECT_EQ(gpu->queue_properties,
              gpu->extensions.ends_with("hints") ? queue_hints : std::vector<uint64_t>{});
  }
}

TEST(GpuKernel, ChoosesItsKernelAndWorkSizes) {
  // Two kernels, so the slot's index of 7 below is out of range and kernel 0 is expected to run
  // instead.
  const FakeGpu gpu("QUALCOMM", {{4, 1, 1, 4, 1}, {1, 1, 1, 1, 1}});
  const Acquired runtime;
  OclKernelSlot slot{.kernel_index = 7};
  const auto launch = [&](WorkExtents extents) {
    EXPECT_TRUE(OclSetWorkSize(slot, extents) && OclRunKernel(slot));
    return gpu->launches.back();
  };
  ASSERT_TRUE(OclCreateKernel(slot, "k", DataType::F16));
  const FakeLaunch first = launch({30, 7, 0, 5, 0});
  EXPECT_EQ(first.program + " " + first.kernel, "k_image_half_arm64_qc_adreno_730 encrypted_kernel_name_0");
  // The first kernel's info has a 4 for the width and for the channels: 30 / 4 rounds up to 8, 7
  // stays, and 5 / 4 rounds up to 2. The zero depth and batch count as one.
  EXPECT_EQ(first.global, (Size{8, 7, 2}));
  EXPECT_EQ(first.local, (Size{4, 4, 2}));
  // From here on the slot's own local size is used. While it is all zeros, no size is given and
  // the driver chooses; a size larger than the global one is cut, as 64 is to 20 / 4 = 5.
  slot.tuned = 1;
  EXPECT_EQ(launch({30, 7, 1, 5, 1}).local, Size{});
  slot.local = {64, 1, 1};
  EXPECT_EQ(launch({20, 7, 1, 5, 1}).local, (Size{5, 1, 1}));
  // Keeps the width of the first launch, not the 20 of the latest.
  EXPECT_EQ(slot.first_w, 30);
  // Zero channels are refused, although a zero depth or batch was taken as one above.
  EXPECT_FALSE(OclSetWorkSize(slot, {30, 7, 1, 0, 1}));
  EXPECT_EQ(OclGetMaxWorkGroupSize(slot), 256);
  OclDestroyKernel(slot);
}

TEST(GpuKernel, NeedsAProgramWithUsableKernelInfo) {
  // An empty list leaves no kernel to choose, and a zero in the info cannot serve as a divisor of
  // the work size. Both have to stop the net at its creation, before anything is launched.
  for (const auto& kernels : {std::vector<KernelInfo>{}, {{1, 1, 0, 1, 1}}}) {
    const FakeGpu gpu(kBufferVendor, kernels);
    EXPECT_EQ(GpuNet(scale_model()).created, kNoBackend);
  }
}

TEST(GpuMemory, ObjectsHaveTheirGeometry) {
  for (const char* vendor : {kImageVendor, "QUALCOMM"}) {
    const FakeGpu gpu(vendor);
    const Acquired runtime;
    const std::unique_ptr<OclData> buffer(OclCreateBuffer({DataType::F32, {30, 7, 3}, {4, 4, 1}})),
        array(OclCreateImage3D({DataType::U16, {26, 7, 3}})),
        sheet(OclCreateTensorSubData(buffer.get(), 128, Layout::ConvWeights, DataType::F32, {5, 3, 2}));
    const auto geometry = [](const auto& d) {
      return std::tuple(d->GetRowPitch(), d->GetPlanePitch(), d->GetByteSize());
    };
    // Pitches count elements and the last number counts bytes. A width of 30 grows to 32 and a
    // height of 7 to 8, so a plane is 256 and three planes of 4-byte floats are 3072.
    EXPECT_EQ(geometry(buffer), std::tuple(32, 256, 3072));
    // The width grows from 26 to 32 but the height stays 7: 32 x 7 = 224, times 3 layers and 2
    // bytes is 1344.
    EXPECT_EQ(geometry(array), std::tuple(32, 224, 1344));
    // The sides 5, 3 and 2 grow to 8, 4 and 4: 8 x 4 = 32, times 4 and 4 bytes is 512.
    EXPECT_EQ(geometry(sheet), std::tuple(8, 32, 512));
    // The integers travel in texels of half floats, which have the same 16 bits.
    EXPECT_EQ(array->GetMem()->format.channel_type, cl::kHalfFloat);
    // On Qualcomm the sheet is laid over a part of the buffer and the array has a buffer behind
    // it. On the image vendor each has memory of its own, which is why the flags below differ too.
    EXPECT_EQ(sheet->GetMem()->parent != nullptr, vendor != kImageVendor);
    EXPECT_EQ(array->GetBufferMem() != nullptr, vendor != kImageVendor);
    // Read and write, in memory that the host can map unless it lies in other memory.
    constexpr cl::Bits kMappable = cl::kMemReadWrite | cl::kMemAllocHostPointer;
    EXPECT_EQ(std::tuple(buffer->GetMem()->flags, array->GetMem()->flags), std::tuple(kMappable, kMappable));
    if (vendor == kImageVendor) {
      EXPECT_EQ(sheet->GetMem()->flags, kMappable);
    } else {
      EXPECT_EQ(std::tuple(sheet->GetMem()->flags, sheet->GetMem()->parent->flags),
                std::tuple(cl::kMemReadWrite, cl::kMemReadWrite));
      EXPECT_EQ(array->GetBufferMem()->flags, cl::kMemReadWrite);
    }
    EXPECT_EQ(OclCreateTensorData(Layout::YUV422P, DataType::U8, {4, 4, 4}), nullptr);

    OclDataSVM shared;
    EXPECT_TRUE(shared.Create({DataType::F32, {3, 1, 1}}) && shared.Clear());
    // Clear writes through a mapping, so a map that fails must come back as false and not pass for
    // a cleared buffer.
    gpu->failing_name = "clEnqueueMapBuffer";
    EXPECT_FALSE(buffer->Clear());
  }
}

TEST(GpuMemory, AFailedReleaseKeepsTheObjectForAnotherTry) {
  for (const char* vendor : {kBufferVendor, "QUALCOMM"}) {
    const FakeGpu gpu(vendor);
    const Acquired runtime;
    const std::unique_ptr<OclData> data(OclCreateImage3D({DataType::F32, {4, 4, 4}}));
    data->GetBufferMem();
    gpu->failing_name = "clReleaseMemObject";
    EXPECT_FALSE(data->Release());
    // The handle has to survive the failure, since without it the second Release would have
    // nothing to free and the object would leak.
    EXPECT_NE(data->GetMem(), nullptr);
    gpu->failing_name.clear();
    EXPECT_TRUE(data->Release());
    EXPECT_EQ(data->GetMem(), nullptr);
  }
}

TEST(GpuMemory, AWriteZeroesPaddingAndStaysInsideItsObject) {
  const FakeGpu gpu;
  const Acquired runtime;
  const std::unique_ptr<OclData> data(OclCreateBuffer({DataType::U8, {12, 1, 1}}));
  const uint8_t values[12] = {1, 2, 3, 4, 5, 6}, expected[12] = {1, 2, 3, 0, 4, 5, 6};
  // Rows of 3 go into rows of 4, in a plane of 12 bytes: 1 2 3 0, then 4 5 6 0, then four zeros
  // for the row that has no source.
  EXPECT_TRUE(OclWriteTensor({1, 3, 2, 1, 1}, values, {3, 6, 6}, data.get(), {4, 12, 12}));
  // A second block would start at byte 12, where the object ends, so the write is refused. The
  // comparison comes afterwards, to show that the bytes are still those of the first write.
  EXPECT_FALSE(OclWriteTensor({1, 3, 2, 1, 2}, values, {3, 6, 6}, data.get(), {4, 12, 12}));
  EXPECT_EQ(std::memcmp(data->GetMem()->bytes, expected, sizeof expected), 0);
}

TEST(GpuNets, ConstantsReachTheDeviceWithAndWithoutASharedBuffer) {
  for (const char* vendor : {kBufferVendor, kImageVendor, "QUALCOMM"}) {
    for (const uint32_t work_size : {8, 16}) {
      const FakeGpu gpu(vendor);
      model::Model model = scale_model();
      model.net().work_size = work_size;
      model.net().extra_buffer_bytes = 1024;
      // Only this constant is given a place in the extra buffer here, 128 bytes in. The loop below
      // reads it and the next one back in the same way.
      model.net().tensor(model.layer().constants, 1)->extra_buffer_offset = 128;
      GpuNet net(model);
      ASSERT_EQ(net.created, kOk);
      std::vector<float> expected(12), back(12);
      std::iota(expected.begin(), expected.end(), 0.0f);
      // Both constants count up from 0 to 11 in two blocks of 6: the first as 3 rows of 2, the
      // second as 2 rows of 3. The host side is packed, so the padding of the device drops out of
      // the comparison.
      for (const auto& [index, w, h] : {std::tuple{1, 2, 3}, {2, 3, 2}}) {
        const TolN_Tensor& tensor = *net->tensor(net.model.layer().constants, index);
        EXPECT_TRUE(OclReadTensor({4, w, h, 1, 2}, data_of(tensor), device_pitches(tensor, 1), back.data(),
                                  {w, 6, 6}));
        EXPECT_EQ(back, expected) << vendor << work_size;
      }
    }
  }
}

TEST(GpuNets, EndsRearrangeInterleavedAndSemiPlanarBuffers) {
  for (const char* vendor : {kBufferVendor, kImageVendor}) {
    const FakeGpu gpu(vendor);
    std::vector<uint8_t> in(60), out(60), back(60);
    std::iota(in.begin(), in.end(), 0);
    const GpuNet net(pass_through({.dims = {2, 3, 2, 5}, .type = DataType::U8}));
    Quil_Net_SetInputLayout(net, 0, Layout::NHWC);
    EXPECT_EQ(net.forward(in.data(), out.data()), kOk);
    // Output 12 is channel 1, row 0, column 2 of the first image, which the interleaved input
    // keeps at 2 x 3 + 1 = 7. Output 51 is channel 2, column 1 of the second: 30 + 1 x 3 + 2 = 35.
    EXPECT_EQ(std::tuple(out[12], out[51]), std::tuple(7, 35));
    Quil_Net_SetOutputLayout(net, 0, Layout::NHWC);
    EXPECT_EQ(net.forward(in.data(), back.data()), kOk);
    EXPECT_EQ(back, in);
    // The height goes from 2 to 9, which makes 270 bytes of a net built for 60.
    Quil_Net_SetInputShape(net, 0, std::array{2, 3, 9, 5, 1}.data());
    EXPECT_EQ(net.forward(in.data(), out.data()), kInvalidArgument);

    // A 5 x 3 frame has 15 bytes of luma and, with the odd sides rounded up, 3 x 2 pairs of
    // chroma: 15 + 12 = 27 bytes, or 54 for two frames.
    in.resize(54);
    std::vector<uint8_t> frames(54);
    const GpuNet camera(pass_through({.dims = {2, 3, 3, 5}, .type = DataType::U8, .layout = Layout::NV21}));
    EXPECT_EQ(camera.forward(in.data(), frames.data()), kOk);
    EXPECT_EQ(frames, in);
    // The setter's answer is not looked at; it is the forward that has to refuse aligned rows for
    // this layout.
    Quil_Net_SetInputAlign(camera, 0, std::array{4, 1, 1, 1}.data());
    EXPECT_EQ(camera.forward(in.data(), frames.data()), kInvalidArgument);
  }
}

TEST(GpuNets, ConversionsFollowTheCallersTypes) {
  const FakeGpu gpu;
  const GpuNet net(pass_through({.dims = {1, 1, 2, 5}, .type = DataType::F16}));
  float in[10] = {}, out[10];
  // Gives the forward's status followed by the programs it launched, each cut before its device
  // tag. Clearing the launches first keeps those of an earlier type out of the text.
  const auto programs = [&](DataType type) -> std::string {
    Quil_Net_SetInputDataType(net, 0, type);
    Quil_Net_SetOutputDataType(net, 0, type);
    gpu->launches.clear();
    std::string text = std::to_string(net.forward(in, out));
    for (const FakeLaunch& launch : gpu->launches)
      text += " " + launch.program.substr(0, launch.program.find("_arm"));
    return text;
  };
  EXPECT_EQ(programs(DataType::F32), "0 float2half_buffer_half half2float_buffer_half");
  EXPECT_EQ(programs(DataType::U8), "0 uchar2dt_buffer_half dt2uchar_buffer_half");
  // The caller's type is the net's own, so nothing is launched. S32 launches nothing either, but
  // there the status tells that it was refused.
  EXPECT_EQ(programs(DataType::F16), "0");
  EXPECT_EQ(programs(DataType::S32), "2");
}

TEST(GpuNets, EveryFailingCallIsReportedAndNothingLeaks) {
  for (const char* vendor : {kBufferVendor, kImageVendor, "QUALCOMM"}) {
    expect_failures_reported(vendor, [] {
      // The runtime learns where the caller keeps the buffer's pointer from a byte offset, not an
      // address, so the head has to come first in the struct that the offset is measured in.
      struct {
        TolN_RunOption head;
        OclData* buffer;
      } option = {};
      option.head.size = sizeof option;
      option.head.needs = kNeedsDeviceBuffer;
      option.head.device_buffer = offsetof(decltype(option), buffer);
      float in[30] = {}, out[30];
      const GpuNet net(scale_model()), without_constants(pass_through({}));
      // Each status is returned at once, so that a failure on the way becomes the answer of the
      // whole run.
      TOLN_TRY(net.created);
      TOLN_TRY(without_constants.created);
      TOLN_TRY(Quil_Net_SetRunOption(without_constants, &option.head, sizeof option));
      TOLN_TRY(Quil_Net_UploadRunOption(without_constants));
      // Types that differ from float bring the conversions at both ends into the run, with the
      // calls that they make.
      Quil_Net_SetInputDataType(net, 0, DataType::U8);
      Quil_Net_SetOutputDataType(net, 0, DataType::F16);
      return net.forward(in, out);
    });
  }
}

TEST(GpuNets, SurviveAnyWordOfTheDescription) {
  const model::Model stored = scale_model();
  // A fixed seed, so that a failure comes back on the next run.
  std::mt19937 random(1);
  for (size_t byte = offsetof(TolN_Net, work_heap); byte < stored.description.size();
       byte += sizeof(uint32_t)) {
    // Zero, the largest signed number, all ones, and a multiple of 8 below 4096, which is small
    // and aligned enough to pass for an offset.
    for (const uint32_t word : {0u, 0x7fffffffu, ~0u, static_cast<uint32_t>(random() % 512 * 8)}) {
      const FakeGpu gpu(random() % 2 != 0 ? kBufferVendor : kImageVendor);
      model::Model model = stored;
      std::memcpy(&model.description[byte], &word, sizeof word);
      const GpuNet net(std::move(model));
      // No status is expected. A damaged description may be refused or may run, and the test only
      // asks that neither crashes.
      if (net.created == kOk) net.forward();
    }
  }
}

// The fake driver refuses a mistake as a driver would, and names it, so that no test passes with one.
TEST(GpuFakeDriver, RefusesWhatADriverWould) {
  const FakeGpu gpu("QUALCOMM");
  gpu->extensions = "cl_khr_priority_hints";
  const Acquired runtime;
  const OclRuntime& ocl = OclRuntime::instance();
  const cl::Device device = ocl.device();
  // The sheet's third side grows from 3 to 4, so it holds 4 x 2 x 4 = 32 floats, or 8 texels of
  // four.
  const std::unique_ptr<OclData> buffer(OclCreateBuffer({DataType::U8, {1024, 1, 1}})),
      sheet(OclCreateImage2D({DataType::F32, {4, 2, 3}, {4, 1, 4}}));  // 2 x 4 texels
  // Unmaps only what was mapped: an unmap of a null pointer could add a second mistake, where the
  // loop below counts on exactly one.
  const auto mapped = [&](std::array<size_t, 3> origin, std::array<size_t, 3> region) {
    size_t row = 0;
    void* const pointer =
        ocl_clEnqueueMapImage(ocl.queue(), sheet->GetMem(), cl::kBlocking, cl::kMapRead, origin.data(),
                              region.data(), &row, nullptr, 0, nullptr, nullptr, nullptr);
    return pointer != nullptr && ocl_clEnqueueUnmapMemObject(ocl.queue(), sheet->GetMem(), pointer, 0,
                                                             nullptr, nullptr) == cl::kSuccess;
  };
  // Each answers whether the driver took the call, made right or with one mistake.
  const std::pair<const char*, std::function<bool(bool)>> calls[] = {
      {"host memory for a sub-buffer",
       [&](bool wrong) {
         const cl::BufferRegion region = {128, 256};
         const cl::Bits flags = cl::kMemReadWrite | (wrong ? cl::kMemAllocHostPointer : 0);
         const cl::Mem part =
             ocl_clCreateSubBuffer(buffer->GetMem(), flags, cl::kBufferRegion, &region, nullptr);
         return part != nullptr && ocl_clReleaseMemObject(part) == cl::kSuccess;
       }},
      {"a performance for a priority",
       [&](bool wrong) {
         const intptr_t hints[] = {cl::kPriorityHint, wrong ? cl::kPerformanceHigh : cl::kPriorityLow, 0};
         const cl::Context context = ocl_clCreateContext(hints, 1, &device, nullptr, nullptr, nullptr);
         return context != nullptr && ocl_clReleaseContext(context) == cl::kSuccess;
       }},
      {"a queue's priority",
       [&](bool wrong) {
         const uint64_t hints[] = {
             cl::kQueuePriority,
             wrong ? cl::kQueuePriorityHigh | cl::kQueuePriorityMedium : cl::kQueuePriorityLow, 0};
         const cl::Queue queue =
             ocl_clCreateCommandQueueWithProperties(ocl.context(), device, hints, nullptr);
         return queue != nullptr && ocl_clReleaseCommandQueue(queue) == cl::kSuccess;
       }},
      {"a region below the image",
       [&](bool wrong) {
         // Four rows from row 1 would end at row 4, but the sheet's last row is 3.
         return mapped({0, wrong ? 1u : 0u, 0}, {2, 4, 1});
       }},
      {"a second layer of a sheet",
       [&](bool wrong) {
         return mapped({}, {2, 4, wrong ? 2u : 1u});
       }},
      {"a second release",
       [&](bool wrong) {
         // The wrong form releases a context whose only reference is already gone, and is taken
         // only if that succeeds too.
         const cl::Context context = ocl_clCreateContext(nullptr, 1, &device, nullptr, nullptr, nullptr);
         return ocl_clReleaseContext(context) == cl::kSuccess &&
                (!wrong || ocl_clReleaseContext(context) == cl::kSuccess);
       }},
  };
  // The right form goes first, to show that the wrong one is refused for its one change and for
  // nothing else in the call.
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(call(false));
    EXPECT_EQ(gpu->mistakes, std::vector<std::string>{});
    EXPECT_FALSE(call(true));
    EXPECT_EQ(gpu->mistakes.size(), 1u);
    // Each pair starts from an empty list, and none of these intended mistakes is left over at the
    // end.
    gpu->mistakes.clear();
  }
}

}  // namespace
}  // namespace sumbra::test
