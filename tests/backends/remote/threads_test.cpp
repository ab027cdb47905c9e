/*
 * Calls the remote backends from four threads at once and checks the state they share: the DSP's
 * handle, the ION registry and the driver under separate VPU nets. on_every_thread starts the
 * threads and joins them, so the checks after it run alone.
 */
#include <thread>

#include "backends/remote/dsp/interface.h"
#include "backends/remote/vpu/registry.h"
#include "fastrpc/fastrpc.h"
#include "ion/driver.h"
#include "support.h"

namespace sumbra::test {
namespace {

using stand_in::fastrpc;

constexpr int kThreads = 4;

template <class Work>
void on_every_thread(Work work) {
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(work, i);
  for (std::thread& thread : threads) thread.join();
}

// A process opens its handle once, so this is the program's only use of the DSP.
TEST(DspHandle, IsOpenedAgainAfterAFailureAndPublishedOnce) {
  {
    stand_in::Journal journal;
    // A failed open leaves the result untouched and is not remembered, so later calls can still
    // open the handle.
    journal.fail("remote_handle_open");
    int32_t result = -5;
    EXPECT_EQ(dsp::quil_1_1_destroy(1, &result), kNoRemoteInterface);
    EXPECT_EQ(result, -5);
  }
  fastrpc.opens_to_wait_for = kThreads;
  on_every_thread([](int) { EXPECT_EQ(dsp::quil_1_1_method0(1, 2, 3), kOk); });
  EXPECT_EQ(dsp::quil_1_1_method0(1, 2, 3), kOk);
  // Each thread opened a handle, one was kept and the other three were closed. The call after the
  // threads opened no more.
  EXPECT_EQ(fastrpc.handles_opened, kThreads);
  EXPECT_EQ(fastrpc.handles_closed, kThreads - 1);
}

TEST(IonRegistry, ServesThreadsAtOnce) {
  on_every_thread([](int thread) {
    for (int round = 0; round < 200; ++round) {
      // Sizes start at 2 so that buffer + 1 lies inside even the smallest buffer.
      const uint32_t size = 100 * thread + round + 2;
      auto* const buffer = static_cast<char*>(vpu::ion_buffer_alloc(size));
      ASSERT_NE(buffer, nullptr);
      EXPECT_TRUE(vpu::ion_sync_for_device(buffer));
      EXPECT_EQ(vpu::ion_registry_size_of(buffer), size);
      EXPECT_EQ(vpu::ion_registry_fd_containing(buffer + 1), vpu::ion_registry_fd_of(buffer));
      vpu::ion_buffer_free(buffer);
    }
  });
  EXPECT_TRUE(stand_in::ion_driver.buffers.empty());
}

TEST(Vpu, RunsANetOnEachThread) {
  std::vector<std::unique_ptr<RemoteNet>> nets;
  // Nets are created and bound on this thread, so just the forwards run at once.
  for (int i = 0; i < kThreads; ++i) {
    nets.emplace_back(std::make_unique<RemoteNet>(table_model(BackendType::Vpu, i + 1, 2)))->bind();
  }
  on_every_thread([&](int thread) {
    for (int round = 0; round < 20; ++round) EXPECT_EQ(Quil_Net_Forward(*nets[thread], nullptr), kOk);
  });
  for (const auto& net : nets) net->expect_outputs_of_the_cpu();
}

}  // namespace
}  // namespace sumbra::test
