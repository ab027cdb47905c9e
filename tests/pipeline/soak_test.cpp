// Long use of the shared library leaves the process as it was. Instrumented and emulated builds run a token
// length of it.
#include <gtest/gtest.h>
#include <malloc.h>

#include <filesystem>
#include <fstream>

#include "portrait.h"

namespace sumbra::test {
namespace {

constexpr int kFrames = SUMBRA_FULL_SOAK ? 100'000 : 8;
constexpr int kCycles = SUMBRA_FULL_SOAK ? 1'000 : 2;

struct Usage {
  int64_t descriptors = std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
  int64_t mapped_pages = 0;
  int64_t heap_bytes = mallinfo2().uordblks + mallinfo2().hblkhd;

  Usage() { std::ifstream("/proc/self/statm") >> mapped_pages; }
};

// The first rounds let the C library settle on its arenas and thread stacks.
void expect_steady(int settling_rounds, int rounds, const std::function<void(int)>& run) {
  for (int i = 0; i < settling_rounds; ++i) run(i);
  Usage();
  const Usage before;
  for (int i = 0; i < rounds && !testing::Test::HasFailure(); ++i) run(i);
  const Usage after;
  EXPECT_EQ(after.descriptors, before.descriptors);
  if (SUMBRA_FULL_SOAK) {
    // Less than the smallest block a round, yet more than the blocks that the allocator caches.
    EXPECT_LT(after.heap_bytes - before.heap_bytes, 8 << 10);
    EXPECT_LT(after.mapped_pages - before.mapped_pages, 256);
  }
}

TEST(Soak, PreviewFrames) {
  const Picture picture(TOL_SB_FORMAT_NV21, portrait());
  TOL_SB_Handle handle;
  ASSERT_EQ(TOL_SB_Init(&handle, TOL_SB_MODE_PREVIEW), TOL_SB_OK);
  wait_until_ready(handle);
  // Visitors come and go, each with a new id: there for 25 frames, then nobody for five.
  TOL_SB_FaceList faces = face_list({kPortraitFace});
  expect_steady(1, kFrames, [&](int frame) {
    faces.faceIds[0] = frame / 30;
    faces.faceCount = frame % 30 < 25;
    TOL_SB_Result result;
    ASSERT_EQ(TOL_SB_Process(handle, &picture.image(), &faces, &result), TOL_SB_OK);
  });
  TOL_SB_Uninit(&handle);
}

TEST(Soak, InitAndUninit) {
  const Picture picture(TOL_SB_FORMAT_NV21, portrait());
  const TOL_SB_FaceList faces = face_list({kPortraitFace});
  expect_steady(kCycles / 100, kCycles, [&](int cycle) {
    TOL_SB_Handle handle;
    ASSERT_EQ(TOL_SB_Init(&handle, cycle % 2), TOL_SB_OK);
    TOL_SB_Result result;
    TOL_SB_Process(handle, &picture.image(), &faces, &result);  // in preview mode, during the set-up
    TOL_SB_Uninit(&handle);
  });
}

}  // namespace
}  // namespace sumbra::test
