// The life of contexts: failures at every step of the set-up, the set-up thread, and contexts side by side.
// The linker sends the pipeline's calls for memory and threads through the wrappers below.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "picture.h"
#include "pipeline/context.h"
#include "stub_models.h"

namespace {

std::atomic<int> requests = 0;  // for blocks and managers
std::atomic<int> failing_request = -1;
std::atomic<int> outstanding = 0;
std::atomic<bool> pool_is_held_up = false;
std::atomic<bool> threads_fail = false;

template <class T>
T* counted(T* taken) {
  outstanding += taken != nullptr;
  return taken;
}

}  // namespace

// NOLINTBEGIN: the linker prescribes these names
extern "C" {
decltype(KMemAlloc) __real_KMemAlloc;
decltype(KMemFree) __real_KMemFree;
decltype(KMemMgrCreate) __real_KMemMgrCreate;
decltype(KMemMgrDestroy) __real_KMemMgrDestroy;
decltype(pthread_create) __real_pthread_create;

void* __wrap_KMemAlloc(KMemMgr* manager, size_t size) {
  while (manager && pool_is_held_up.load(std::memory_order_relaxed)) std::this_thread::yield();
  return requests++ == failing_request ? nullptr : counted(__real_KMemAlloc(manager, size));
}
KMemMgr* __wrap_KMemMgrCreate(void* memory, size_t size) {
  return requests++ == failing_request ? nullptr : counted(__real_KMemMgrCreate(memory, size));
}
void __wrap_KMemFree(KMemMgr* manager, void* block) {
  --outstanding;
  __real_KMemFree(manager, block);
}
void __wrap_KMemMgrDestroy(KMemMgr* manager) {
  --outstanding;
  __real_KMemMgrDestroy(manager);
}
int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*),
                          void* data) {
  return threads_fail ? EAGAIN : __real_pthread_create(thread, attributes, run, data);
}
}
// NOLINTEND

namespace sumbra::test {
namespace {

class ContextLife : public testing::Test {
 protected:
  ContextLife() : models_(use_stub_models()) { requests = 0; }
  ~ContextLife() override {
    TOL_SB_Uninit(&handle_);
    EXPECT_EQ(outstanding, 0);
    failing_request = -1;
    threads_fail = false;
  }

  TOL_SB_Status process(TOL_SB_Handle handle, TOL_SB_Result& result) const {
    return TOL_SB_Process(handle, &picture_.image(), &faces_, &result);
  }

  BuiltInModels& models_;
  TOL_SB_Handle handle_ = nullptr;
  TOL_SB_Result result_;
  const Picture picture_{TOL_SB_FORMAT_NV21, {64, 64, [](int x, int y) { return Bgr{x, y, 9}; }}};  // dark
  const TOL_SB_FaceList faces_ = face_list({{12, 12, 52, 52}});
};

TEST_F(ContextLife, EveryFailedAllocationIsReportedAndLeaksNothing) {
  ASSERT_EQ(TOL_SB_Init(&handle_, TOL_SB_MODE_IMAGE), TOL_SB_OK);
  const int needed = requests;
  ASSERT_GT(needed, 3);
  EXPECT_EQ(process(handle_, result_), TOL_SB_OK);
  EXPECT_EQ(requests, needed) << "a frame allocates";
  TOL_SB_Uninit(&handle_);

  for (int request = 0; request < needed; ++request) {
    SCOPED_TRACE(request);
    failing_request = request;
    requests = 0;
    handle_ = this;
    EXPECT_EQ(TOL_SB_Init(&handle_, TOL_SB_MODE_IMAGE), TOL_SB_ERR_NO_MEMORY);
    ASSERT_EQ(handle_, nullptr);
    ASSERT_EQ(outstanding, 0);

    // Context, pool and manager are taken before the set-up thread starts.
    requests = 0;
    EXPECT_EQ(TOL_SB_Init(&handle_, TOL_SB_MODE_PREVIEW), request < 3 ? TOL_SB_ERR_NO_MEMORY : TOL_SB_OK);
    if (handle_) {
      auto& thread = static_cast<TOL_SB_Context*>(handle_)->set_up_thread;
      pthread_join(*std::exchange(thread, std::nullopt), nullptr);
      EXPECT_EQ(process(handle_, result_), TOL_SB_ERR_NOT_READY);
    }
    TOL_SB_Uninit(&handle_);
    ASSERT_EQ(outstanding, 0);
  }
}

TEST_F(ContextLife, AThreadThatCannotStartIsOutOfMemory) {
  threads_fail = true;
  EXPECT_EQ(TOL_SB_Init(&handle_, TOL_SB_MODE_PREVIEW), TOL_SB_ERR_NO_MEMORY);
  EXPECT_EQ(handle_, nullptr);
}

TEST_F(ContextLife, TheEnginesRefusalIsPassedOnForTheAttributeModelOnly) {
  const auto spoil = [](ModelPair& model) {
    static const std::vector<std::byte> zeroes(1 << 20);
    model.weights = zeroes;
  };
  spoil(models_.landmark_refine);
  EXPECT_EQ(TOL_SB_Init(&handle_, TOL_SB_MODE_IMAGE), TOL_SB_ERR_NO_MEMORY);
  spoil(models_.attribute);
  EXPECT_EQ(TOL_SB_Init(&handle_, TOL_SB_MODE_IMAGE), kModelMismatch);
  EXPECT_EQ(handle_, nullptr);
}

TEST_F(ContextLife, PreviewIsNotReadyUntilItsThreadHasFinished) {
  pool_is_held_up = true;
  EXPECT_EQ(TOL_SB_Init(&handle_, TOL_SB_MODE_PREVIEW), TOL_SB_OK);
  result_.resultCount = 1;
  EXPECT_EQ(process(handle_, result_), TOL_SB_ERR_NOT_READY);
  EXPECT_EQ(result_.resultCount, 0);
  pool_is_held_up = false;

  while (process(handle_, result_) == TOL_SB_ERR_NOT_READY) std::this_thread::yield();
  ASSERT_EQ(result_.resultCount, 1);
  EXPECT_GT(result_.ages[0], 0);
}

TEST_F(ContextLife, UninitWaitsForASetUpInProgress) {
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(TOL_SB_Init(&handle_, TOL_SB_MODE_PREVIEW), TOL_SB_OK);
    TOL_SB_Uninit(&handle_);
    ASSERT_EQ(outstanding, 0);
  }
}

TEST_F(ContextLife, ContextsOnSeveralThreadsAreIndependent) {
  std::array<TOL_SB_Result, 4> results;
  std::vector<std::thread> hosts;
  for (size_t i = 0; i < results.size(); ++i) {
    hosts.emplace_back([&, i] {
      TOL_SB_Handle handle;
      ASSERT_EQ(TOL_SB_Init(&handle, i % 2), TOL_SB_OK);
      wait_until_ready(handle);
      for (int frame = 0; frame < 10; ++frame) EXPECT_EQ(process(handle, results[i]), TOL_SB_OK);
      TOL_SB_Uninit(&handle);
    });
  }
  for (std::thread& host : hosts) host.join();
  for (const TOL_SB_Result& result : results) EXPECT_EQ(result.ages[0], results[0].ages[0]);
}

TEST(Kelcore, HandsOutThePoolAndTakesItBack) {
  std::vector<char> pool(4096);
  KMemMgr* manager = KMemMgrCreate(pool.data() + 1, pool.size() - 1);
  std::vector<char*> blocks;
  while (auto* block = static_cast<char*>(KMemAlloc(manager, 301))) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0);
    EXPECT_GE(block, blocks.empty() ? pool.data() : blocks.back() + 301);
    EXPECT_LE(block + 301, pool.data() + pool.size());
    KMemSet(block, 0xff, 301);
    blocks.push_back(block);
  }
  EXPECT_EQ(blocks.size(), 12);
  EXPECT_EQ(KMemAlloc(manager, SIZE_MAX), nullptr);
  for (char* block : blocks) KMemFree(manager, block);
  void* joined = KMemAlloc(manager, 4000);
  ASSERT_NE(joined, nullptr);
  KMemFree(manager, joined);
  KMemMgrDestroy(manager);
  EXPECT_EQ(KMemMgrCreate(pool.data(), 8), nullptr);
}

}  // namespace
}  // namespace sumbra::test
