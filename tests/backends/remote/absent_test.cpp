// A process without any of the vendors' libraries.
#include "backends/remote/vpu/registry.h"
#include "backends/remote/vpu/support.h"
#include "support.h"

namespace sumbra::test {
namespace {

TEST(WithoutVendorLibraries, TheVpuSilentlyCompletesNothing) {
  testing::internal::CaptureStdout();
  vpu::vpu_ion_atexit();
  vpu::support.load_attempted = false;
  vpu::vpu_ion_static_init();
  EXPECT_EQ(vpu::ion_buffer_alloc(10), nullptr);
  RemoteNet net(table_model(BackendType::Vpu));
  EXPECT_EQ(net.created, 100u);
  net.bind();
  EXPECT_EQ(Quil_Net_Forward(net, nullptr), kFailure);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(WithoutVendorLibraries, TheDspMakesNoNet) {
  RemoteNet net(table_model(BackendType::Dsp));
  EXPECT_EQ(net.created, kNoRemoteInterface);
  EXPECT_EQ(Quil_Net_CreateOwnBuffer(&net.net, net.description.data(), net.description.size(),
                                     net.weights.data(), net.weights.size(), 0),
            kFailure);
  EXPECT_EQ(net.net, nullptr);
}

}  // namespace
}  // namespace sumbra::test
