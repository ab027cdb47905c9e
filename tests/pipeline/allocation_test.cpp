// A frame takes all its memory from the context's pool, the first frame too. The linker sends every call for
// system memory, the library's and this program's, through the wrappers below, which count them while a frame
// runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "portrait.h"

namespace {

std::atomic<bool> counting = false;
std::atomic<int> allocations = 0;

template <class T>
T counted(T taken) {
  allocations += counting.load(std::memory_order_relaxed);
  return taken;
}

}  // namespace

// NOLINTBEGIN: the linker prescribes these names
extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
void* __real_aligned_alloc(size_t alignment, size_t size);
int __real_posix_memalign(void** out, size_t alignment, size_t size);
void* __real__Znwm(size_t size);
void* __real__Znam(size_t size);
void* __real__ZnwmRKSt9nothrow_t(size_t size, const std::nothrow_t& tag);
void* __real__ZnamRKSt9nothrow_t(size_t size, const std::nothrow_t& tag);

void* __wrap_malloc(size_t size) { return counted(__real_malloc(size)); }
void* __wrap_calloc(size_t count, size_t size) { return counted(__real_calloc(count, size)); }
void* __wrap_realloc(void* block, size_t size) { return counted(__real_realloc(block, size)); }
void* __wrap_aligned_alloc(size_t alignment, size_t size) {
  return counted(__real_aligned_alloc(alignment, size));
}
int __wrap_posix_memalign(void** out, size_t alignment, size_t size) {
  return counted(__real_posix_memalign(out, alignment, size));
}
void* __wrap__Znwm(size_t size) { return counted(__real__Znwm(size)); }
void* __wrap__Znam(size_t size) { return counted(__real__Znam(size)); }
void* __wrap__ZnwmRKSt9nothrow_t(size_t size, const std::nothrow_t& tag) {
  return counted(__real__ZnwmRKSt9nothrow_t(size, tag));
}
void* __wrap__ZnamRKSt9nothrow_t(size_t size, const std::nothrow_t& tag) {
  return counted(__real__ZnamRKSt9nothrow_t(size, tag));
}
}
// NOLINTEND

namespace sumbra::test {
namespace {

// The first frame that runs the nets makes the update pass of each; later ones only run them.
TEST(Allocation, NoFrameAsksTheSystemForMemoryInEitherMode) {
  const Picture picture(TOL_SB_FORMAT_NV21, portrait());
  const TOL_SB_FaceList faces = face_list({kPortraitFace});
  for (const TOL_SB_Mode mode : {TOL_SB_MODE_IMAGE, TOL_SB_MODE_PREVIEW}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    TOL_SB_Handle handle;
    ASSERT_EQ(TOL_SB_Init(&handle, mode), TOL_SB_OK);
    if (mode == TOL_SB_MODE_PREVIEW) wait_until_ready(handle);
    for (int frame = 0; frame < 3; ++frame) {
      TOL_SB_Result result;
      counting = true;
      const TOL_SB_Status status = TOL_SB_Process(handle, &picture.image(), &faces, &result);
      counting = false;
      EXPECT_EQ(status, TOL_SB_OK);
      EXPECT_EQ(result.resultCount, 1);
      EXPECT_EQ(allocations.exchange(0), 0) << "system allocations in frame " << frame;
    }
    TOL_SB_Uninit(&handle);
  }
}

}  // namespace
}  // namespace sumbra::test
