// The backend on a real driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>

#include "backends/opencl/memory/tensor.h"
#include "engine/layers/elementwise.h"
#include "support/opencl/gpu_net.h"

extern "C" const char* shim_vendor;

// The driver's compiler keeps memory until the process ends.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "detect_leaks=0";
}

namespace sumbra::test {
namespace {

// Each adds the first constant's first element to its input.
constexpr const char* kBufferKernel = R"(
kernel void encrypted_kernel_name_0(global float* in, global float* out, global float* p, int word, int8 r) {
  int x = get_global_id(0), y = get_global_id(1), z = get_global_id(2);
  out[z * r.s5 + y * r.s4 + x] = in[z * r.s1 + y * r.s0 + x] + p[0];
})";
constexpr const char* kImageKernel = R"(
kernel void encrypted_kernel_name_0(read_only image2d_array_t in, write_only image2d_array_t out,
                                    global float* p, int word, int8 r) {
  int4 at = (int4)(get_global_id(0), get_global_id(1), get_global_id(2), 0);
  write_imagef(out, at, read_imagef(in, at) + p[0]);
})";

std::vector<unsigned char> compile(const char* source) {
  constexpr cl::Uint kBinarySizes = 0x1165, kBinaries = 0x1166;
  const cl::Program program =
      ocl_clCreateProgramWithSource(OclRuntime::instance().context(), 1, &source, nullptr, nullptr);
  EXPECT_EQ(ocl_clBuildProgram(program, 0, nullptr, nullptr, nullptr, nullptr), cl::kSuccess);
  size_t size = 0;
  ocl_clGetProgramInfo(program, kBinarySizes, sizeof size, &size, nullptr);
  std::vector<unsigned char> binary(size);
  unsigned char* data = binary.data();
  ocl_clGetProgramInfo(program, kBinaries, sizeof data, &data, nullptr);
  ocl_clReleaseProgram(program);
  return binary;
}

class Pocl : public testing::TestWithParam<const char*> {
  void SetUp() override {
    shim_vendor = GetParam();
    if (!std::filesystem::exists("/sys/devices/system/cpu")) GTEST_SKIP() << "PoCL aborts without /sys";
    if (!OclRuntime_Acquire()) GTEST_SKIP() << "no OpenCL device; install pocl-opencl-icd";
  }
  void TearDown() override {
    OclBinaryRegistry::Supply(nullptr);
    OclRuntime_Release();
  }
};
INSTANTIATE_TEST_SUITE_P(Modes, Pocl, testing::Values(kBufferVendor, kImageVendor));

TEST_P(Pocl, PitchedCopiesRoundTrip) {
  for (const Layout layout : {Layout::NCHW, Layout::ConvWeights, Layout::Vector}) {
    const std::unique_ptr<OclData> data(OclCreateTensorData(layout, DataType::F32, {5, 3, 2}));
    ASSERT_NE(data, nullptr);
    const CopyPitches device = {data->GetRowPitch(), data->GetPlanePitch(), data->GetPlanePitch()};
    std::vector<float> values(30), back(30);
    std::iota(values.begin(), values.end(), 1.0f);
    EXPECT_TRUE(OclWriteTensor({4, 5, 3, 1, 2}, values.data(), {5, 15, 15}, data.get(), device));
    EXPECT_TRUE(OclReadTensor({4, 5, 3, 1, 2}, data.get(), device, back.data(), {5, 15, 15}));
    EXPECT_EQ(back, values);
  }
}

// What the host writes into a run option's buffer reaches the statistics only through such views.
TEST_P(Pocl, AnObjectInsideABufferIsAViewOfIt) {
  std::vector<uint8_t> bytes(1024);
  std::iota(bytes.begin(), bytes.end(), 0);
  const std::unique_ptr<OclData> parent(OclCreateBuffer({DataType::U8, {1024, 1, 1}}));
  ASSERT_TRUE(parent != nullptr && parent->Write(bytes.data(), 1024));
  for (const Layout layout : {Layout::NCHW, Layout::ConvWeights, Layout::Vector}) {
    const std::unique_ptr<OclData> view(
        OclCreateTensorSubData(parent.get(), 128, layout, DataType::F32, {2, 1, 3}));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->InParent(), OclIsBufferMode() || layout == Layout::Vector);
    if (!view->InParent()) continue;
    std::vector<uint8_t> back(view->GetByteSize());
    ASSERT_TRUE(view->Read(back.data(), view->GetByteSize()));
    EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin() + 128));
  }
}

TEST_P(Pocl, ANetComputesOnceItsProgramIsSupplied) {
  model::Builder builder(kForGpu);
  const model::Tensor x = builder.input({.dims = {2, 3, 7, 5}});
  builder.output(
      builder.add(TolN_ReLULayer{}, {x}, {.constants = {std::vector{100.0f}}, .env = ClassId::ReLU_OCL}));
  const model::Model model = builder.build();
  EXPECT_EQ(GpuNet(model).created, kNoBackend);

  static OclProgramBinary program;
  const std::vector<unsigned char> binary = compile(OclIsBufferMode() ? kBufferKernel : kImageKernel);
  const KernelInfo info = {OclIsBufferMode() ? 1 : kTexel, 1, 1, 1, 1};
  program = {binary, {&info, 1}};
  OclBinaryRegistry::Supply([](const char*) -> const OclProgramBinary* { return &program; });

  std::vector<float> in(210), out(210), expected(210);
  std::iota(in.begin(), in.end(), 0.0f);
  std::iota(expected.begin(), expected.end(), 100.0f);
  const GpuNet net(model);
  ASSERT_EQ(net.created, kOk);
  ASSERT_EQ(net.forward(in.data(), out.data()), kOk);
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace sumbra::test
