// The load-time set-up, the ION wrappers and the registry.
#include <unistd.h>

#include <filesystem>

#include "backends/remote/vpu/ion.h"
#include "backends/remote/vpu/registry.h"
#include "backends/remote/vpu/support.h"
#include "common/journal.h"
#include "ion/driver.h"
#include "support.h"

namespace sumbra::test {
namespace {

using namespace vpu;
using stand_in::ion_driver;
using stand_in::Journal;
using testing::ElementsAre;

using Holdings = std::array<size_t, 3>;
// The order is buffers, shares, mappings, so {1, 0, 0} is a buffer that is neither shared nor
// mapped.
Holdings holdings() {
  return {ion_driver.buffers.size(), ion_driver.shares.size(), ion_driver.mappings.size()};
}

// The count includes the descriptor that reads the directory, so it is good for comparing two
// calls and not as a total.
auto open_files() { return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}); }

// The initialiser tries once, so the flag has to be cleared between closing the old client and
// loading again.
void load_afresh() {
  vpu_ion_atexit();
  support.load_attempted = false;
  vpu_ion_static_init();
}

TEST(VpuSupport, OpensOneClientOnceAndClosesIt) {
  const auto files = open_files();
  Journal journal;
  vpu_ion_atexit();
  EXPECT_TRUE(ion_driver.clients.empty());
  // The flag of the earlier load is still set, so this call opens nothing.
  vpu_ion_static_init();
  EXPECT_FALSE(support.available());

  journal.fail("mt_ion_open");
  load_afresh();
  EXPECT_FALSE(support.available());
  EXPECT_EQ(ion_buffer_alloc(10), nullptr);

  load_afresh();
  EXPECT_THAT(ion_driver.clients, ElementsAre(support.client));
  // vpu_ion_atexit ran three times, but only the first had a client to close.
  EXPECT_EQ(journal.calls("ion_close").size(), 1u);
  EXPECT_EQ(journal.calls("mt_ion_open").back().blocks[0], stand_in::bytes_at("tol_mtk", 7));
  EXPECT_EQ(open_files(), files);
}

TEST(IonRegistry, FindsABufferByItsAddresses) {
  const Journal journal;
  auto* const buffer = static_cast<char*>(ion_buffer_alloc(20));
  // The 20 bytes become 256 in the driver while the registry keeps 20 as the size: byte 19 is
  // inside the buffer and byte 20 is not.
  EXPECT_THAT(journal.calls("ion_alloc_mm")[0].numbers, ElementsAre(256, 64, 3));
  const int fd = ion_driver.shares.begin()->first;
  EXPECT_EQ(ion_registry_fd_of(buffer), fd);
  EXPECT_EQ(ion_registry_size_of(buffer), 20u);
  EXPECT_EQ(ion_registry_fd_of(buffer + 4), 0);
  EXPECT_EQ(ion_registry_fd_containing(buffer + 19), fd);
  EXPECT_EQ(ion_registry_fd_containing(buffer + 20), 0);
  // A translated address is the descriptor plus the byte offset; 0 means that no buffer was found.
  EXPECT_EQ(ion_registry_translate(buffer + 16), fd + 16);
  EXPECT_EQ(ion_registry_untranslate(fd + 16), buffer + 16);
  EXPECT_EQ(ion_registry_untranslate(fd - 1), nullptr);
  EXPECT_DEATH(ion_buffer_free(buffer + 4), "");

  ion_buffer_free(buffer);
  EXPECT_EQ(ion_registry_fd_of(buffer), 0);
  EXPECT_EQ(ion_registry_translate(buffer), 0);
  EXPECT_EQ(holdings(), Holdings{});
}

TEST(IonRegistry, ReleasesABufferThatItCannotRegister) {
  // A new descriptor is the lowest free number, so closing standard input makes the share get 0,
  // which the registry uses for "none".
  const int input = dup(STDIN_FILENO);
  close(STDIN_FILENO);
  EXPECT_EQ(ion_buffer_alloc(10), nullptr) << "descriptor 0";
  dup2(input, STDIN_FILENO);
  close(input);
  EXPECT_EQ(holdings(), Holdings{});

  // The registry has 500 places. The 501st allocation fails and gives back what it took from the
  // driver.
  std::vector<void*> buffers;
  while (void* buffer = ion_buffer_alloc(1)) buffers.push_back(buffer);
  EXPECT_EQ(holdings(), (Holdings{500, 500, 500}));
  // A place freed in the middle can be taken again.
  ion_buffer_free(buffers[7]);
  ASSERT_NE(buffers[7] = ion_buffer_alloc_internal(1), nullptr);
  for (void* buffer : buffers) ion_buffer_free(buffer);
}

TEST(IonRegistry, ReleasesABufferWhoseDescriptorItCannotImport) {
  void* const buffer = ion_buffer_alloc(20);
  Journal journal;
  journal.fail("ion_import");
  testing::internal::CaptureStdout();
  ion_buffer_free(buffer);
  // The failed import is reported, but the buffer is still unmapped, closed and freed.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "fail to get import share buffer fd");
  EXPECT_EQ(holdings(), Holdings{});
}

TEST(IonRegistry, SynchronisesWholeRegisteredBuffersOnly) {
  auto* const buffer = static_cast<char*>(ion_buffer_alloc(300));
  const auto address = reinterpret_cast<uintptr_t>(buffer);
  const auto [handle, held] = *ion_driver.buffers.begin();
  Journal journal;
  // An address that is not a registered start counts as success, without a driver call.
  EXPECT_TRUE(ion_sync_for_device(buffer + 1)) << "nothing to do";
  EXPECT_TRUE(journal.calls().empty());
  journal.fail("ion_import");
  EXPECT_FALSE(ion_sync_for_device(buffer));
  EXPECT_EQ(journal.calls().size(), 1u);

  journal.fail("ion_custom_ioctl");
  EXPECT_FALSE(ion_sync_for_cpu(buffer));
  EXPECT_THAT(words_in(journal.calls("ion_custom_ioctl").at(0).blocks[0]),
              ElementsAre(0, 0, handle, 0, uint32_t(address), address >> 32, 300, 1));
  // The reference taken by the import is given back even though the ioctl failed.
  EXPECT_EQ(ion_driver.buffers[handle].references, 1);
  EXPECT_TRUE(ion_sync_for_cpu(buffer));
  ion_buffer_free(buffer);
}

TEST(IonWrappers, LeaveBehindOnlyWhatTheFailingCallHolds) {
  // A release goes on after a failed step, so just that step's resource is left: a failed
  // ion_munmap leaves a mapping but no buffer or share. A failure while allocating undoes the
  // earlier steps. ion_free runs twice, for the import's reference and then for the allocation's,
  // hence the skip of 1.
  const struct {
    const char* call;
    int skip;
    const char* message;
    Holdings left;
  } cases[] = {
      {"ion_alloc_mm", 0, ", len=256)\n", {}},
      {"ion_share", 0, "fail to get ion buffer share handle", {}},
      {"ion_mmap", 0, "fail to get buffer virtual address", {}},
      {"ion_import", 0, "fail to get import share buffer fd", {}},
      {"ion_free", 0, "(free ion_import ref cnt)", {1, 0, 0}},
      {"ion_munmap", 0, "fail to get unmap virtual memory", {0, 0, 1}},
      {"ion_share_close", 0, "fail to close share buffer fd", {0, 1, 0}},
      {"ion_free", 1, "(free ion_alloc_mm ref cnt)", {1, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Journal journal;
    journal.fail(c.call, c.skip);
    IonHandle handle = 0;
    int fd = 0;
    void* address = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ion_alloc_shared(support.client, 10, 64, false, &handle, &fd, &address) &&
                 ion_release_shared(support.client, 10, handle, fd, address));
    EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::EndsWith(c.message));
    EXPECT_EQ(holdings(), c.left);

    // Clears what the case left, so that the next starts from nothing. The 10 bytes were mapped as
    // 256.
    support.entries.ion_munmap(support.client, address, 256);
    support.entries.ion_share_close(support.client, fd);
    while (!ion_driver.buffers.empty())
      support.entries.ion_free(support.client, ion_driver.buffers.begin()->first);
  }
}

}  // namespace
}  // namespace sumbra::test
