// The heaps, their containers, the class registry and scratch memory.
#include "engine/heap.h"

#include <random>

#include "engine/classes.h"
#include "engine/cpu/memory.h"
#include "engine/passes.h"
#include "engine/scratch.h"
#include "support/test_net.h"

namespace sumbra::test {
namespace {

using testing::ElementsAre;

class Heap : public testing::Test {
 protected:
  static constexpr uint32_t kSize = 4096;

  Heap() : bytes(kSize), net(TolN_Heap_Init(bytes.data(), kSize)) {
    // Takes the part of the net from ops onward, so that the blocks handed out later begin right
    // behind the whole record.
    TolN_Heap_Alloc(net, sizeof(TolN_Net) - offsetof(TolN_Net, ops));
  }

  // Holds only if all free space has merged into the one block that the constructor left.
  void expect_empty() {
    EXPECT_EQ(net->free_count, 1u);
    EXPECT_EQ(free_block(net, 0), (FreeBlock{sizeof(TolN_Net), kSize - sizeof(TolN_Net) - 8}));
  }

  // Declared before net, whose initializer needs the buffer.
  std::vector<std::byte> bytes;
  TolN_Net* net;
};

TEST_F(Heap, BlocksNeverOverlapAndAllMergeBack) {
  std::mt19937 random;
  std::vector<FreeBlock> live;
  for (int step = 0; step < 5000; ++step) {
    if (live.size() < 25 && random() % 2 == 0) {
      const uint32_t size = 1 + random() % 60, base = TolN_Heap_Alloc(net, size);
      ASSERT_TRUE(base != 0 && base % 8 == 0);
      for (const FreeBlock other : live)
        ASSERT_TRUE(base + size <= other.base || other.base + other.size <= base);
      // Overwrites the whole block, so that bookkeeping kept inside a live block would be
      // destroyed and show up later.
      std::fill_n(&net->at<uint8_t>(base), size, 0xee);
      live.push_back({base, size});
    } else if (!live.empty()) {
      std::swap(live[random() % live.size()], live.back());
      TolN_Heap_Free(net, live.back().base, live.back().size);
      live.pop_back();
    }
  }
  for (const FreeBlock block : live) TolN_Heap_Free(net, block.base, block.size);
  expect_empty();
}

TEST_F(Heap, NeverGivesAwayItsTailBlock) {
  const uint32_t tail = free_block(net, 0).size;
  EXPECT_EQ(TolN_Heap_Alloc(net, tail), 0u);
  EXPECT_EQ(TolN_Heap_Alloc(net, UINT32_MAX), 0u);
  const uint32_t first = TolN_Heap_Alloc(net, 8);
  // With 8 and tail - 16 taken, 8 bytes of the tail are left, and a second free entry would need
  // room of its own.
  EXPECT_NE(TolN_Heap_Alloc(net, tail - 16), 0u);
  TolN_Heap_Free(net, first, 8);  // there is no room to book it
  EXPECT_EQ(net->free_count, 1u);
  EXPECT_EQ(free_block(net, 0).size, 8u);
  EXPECT_EQ(TolN_Heap_Init(bytes.data(), 16), nullptr);
}

TEST_F(Heap, RegionsAreFirstFitAndTheirListGrows) {
  TolN_RegionHeap_Init(net, kParamHeap, 8, 100);
  EXPECT_EQ(TolN_RegionHeap_Alloc(net, kParamHeap, 5), 8u);
  // Sizes are rounded up: with exactly 5 taken, 95 bytes would be left and 93 would fit.
  EXPECT_EQ(TolN_RegionHeap_Alloc(net, kParamHeap, 93), 0u);
  TolN_RegionHeap_Free(net, kParamHeap, 8, 5);

  std::vector<uint32_t> capacities;
  // The heap takes these regions although it never handed them out. With the first block they make
  // 2, 3, 4 and 5 entries, and the capacities fit a growth by half plus one: 1, 2, 4, 7.
  for (const uint32_t base : {400, 200, 300, 500}) {
    TolN_RegionHeap_Free(net, kParamHeap, base, 40);
    capacities.push_back(net->param_heap.capacity);
  }
  EXPECT_THAT(capacities, ElementsAre(2, 4, 4, 7));
  // 240 to 300 closes the gap between 200 and 340, giving 140 bytes. The block of 100 at 8 comes
  // first but is too small.
  TolN_RegionHeap_Free(net, kParamHeap, 240, 60);
  EXPECT_EQ(TolN_RegionHeap_Alloc(net, kParamHeap, 140), 200u);

  testing::internal::CaptureStdout();
  TolN_Net_ReportHeaps(net);
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              testing::EndsWith(
                  "Report Parameter Heap:\n\tFree Count = 3\n\tBase = 8 Size = 100\n\tBase = 400 Size = 40\n"
                  "\tBase = 500 Size = 40\n\tTotal free count = 180 Bytes\n"));
  TolN_RegionHeap_Destroy(net, kParamHeap);
  expect_empty();
}

TEST_F(Heap, ListsKeepTheirOrderAsTheyGrowAndShrink) {
  TolN_List list;
  for (const uint32_t value : {1, 2, 4, 5}) append(net, &list, value);
  append(net, &list, 0);
  EXPECT_EQ(list.capacity, 7u);
  // Neither the 0 appended above nor the 9 put at index 6 is among the elements left at the end.
  TolN_List_Insert(net, &list, 2, 3);
  TolN_List_Insert(net, &list, 6, 9);
  TolN_List_RemoveAt(net, &list, 0);
  TolN_List_Shrink(net, &list);
  EXPECT_EQ(std::vector(net->elements(list).begin(), net->elements(list).end()),
            (std::vector<uint32_t>{2, 3, 4, 5}));
  EXPECT_EQ(list.capacity, 4u);
  TolN_List_Free(net, &list);
  expect_empty();
}

TEST_F(Heap, DestroyAllGivesBackEveryLayerAndTensor) {
  const uint32_t layer = TolN_Object_New(net, class_word(layer_class_id(OpType::Scale)));
  TolN_Net_AddMiddleLayer(net, layer);
  TolN_Vector_Init(net, &net->layer(layer).constants, 2);
  for (uint32_t& tensor : net->elements(net->layer(layer).constants)) tensor = TolN_Tensor_Create(net);
  append(net, &net->tensors, TolN_Tensor_Create(net));
  TolN_Net_DestroyAll(net);
  // An unknown class gives 0 and must take no memory, or the heap would not be empty below.
  EXPECT_EQ(TolN_Object_New(net, class_word(ClassId{846})), 0u);
  expect_empty();
}

TEST(ClassRegistry, EveryRowButTheFirstHasARecord) {
  for (const TolN_Class& row : std::span(TolN_ClassRegistry).subspan(1)) {
    EXPECT_GE(row.object_size(), sizeof(uint32_t)) << to_underlying(row.id);
  }
}

TEST(ClassRegistry, ResolvesWordsToRowsOnce) {
  EXPECT_TRUE(std::ranges::adjacent_find(TolN_ClassRegistry, std::greater_equal{}, &TolN_Class::id) ==
              TolN_ClassRegistry.end());
  // The top bit marks an id that is still to be looked up: 0x8000006b is id 107 and becomes row
  // 25, which a second lookup takes as it is. Id 0 is rewritten to row 0 and still yields null,
  // while 0x8000034e matches no row and stays.
  const struct {
    uint32_t stored, afterwards;
    bool found;
  } cases[] = {{0x8000006b, 25, true}, {25, 25, true},    {0x800003ea, 284, true},
               {0x80000000, 0, false}, {285, 285, false}, {0x8000034e, 0x8000034e, false}};
  for (auto [word, afterwards, found] : cases) {
    EXPECT_EQ(TolN_Class_Lookup(nullptr, &word) != nullptr, found);
    EXPECT_EQ(word, afterwards);
  }
}

TEST(Scratch, ComesFromTheWorkspaceOnlyFromItsGateOnAndOnlyInsideTheWorkBuffer) {
  alignas(16) std::byte work[512];
  TolN_Net net{};
  // Lowers the base by the bias, so that a planned address of kBaseBias + 16 falls on work + 16.
  net.work_base = reinterpret_cast<uintptr_t>(work) - kBaseBias;
  net.work_size = sizeof work;
  net.version.revision = 60;

  Workspace planned(net, Gate::Revision60, kBaseBias + 16, 256);
  EXPECT_EQ(planned.take<std::byte>(64).data(), work + 16);
  // Each piece is followed by 16 bytes: 16 + 64 + 16 = 96. The third starts at 176, and before the
  // end at 272 there is room for 80 bytes and their 16, not for 81.
  EXPECT_EQ(planned.take<std::byte>(64).data(), work + 96);
  EXPECT_FALSE(planned.take<std::byte>(81));
  EXPECT_TRUE(planned.take<std::byte>(80));
  EXPECT_FALSE(planned.take<std::byte>(0));

  EXPECT_FALSE(Workspace(net, Gate::Always, 0, 0).take<float>(1));
  EXPECT_FALSE(Workspace(net, Gate::Always, kBaseBias + 257, 256).take<float>(1));
  EXPECT_TRUE(Scratch<float>::at(net, Gate::Always, kBaseBias + 256, 64));
  EXPECT_FALSE(Scratch<float>::at(net, Gate::Always, kBaseBias + 256, 65));

  // The net's revision of 60 is below this gate, so the memory comes from the system and the
  // planned address does not matter.
  const auto block = Workspace(net, Gate::Revision283, 0, 0).take<float>(1000);
  EXPECT_TRUE(block && reinterpret_cast<uintptr_t>(block.data()) % 16 == 0);
  EXPECT_FALSE(Scratch<float>::from_system(-1));
}

}  // namespace
}  // namespace sumbra::test
