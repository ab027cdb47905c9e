// Records are written here by op number and word number, as a stored model has them, so that these tests
// also pin the place of every member that a rule reads.
#include "engine/layers/layer_classes.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <random>
#include <set>
#include <vector>

#include "engine/heap.h"
#include "engine/layers/layers.h"

namespace sumbra {

// Googletest finds this by argument-dependent lookup, so it stands in the namespace of Dims and
// not in the unnamed one below.
void PrintTo(const Dims& dims, std::ostream* out) {
  *out << dims.n << 'x' << dims.c << 'x' << dims.h << 'x' << dims.w << 'x' << dims.d;
}

namespace {

// Its record size and defaults are tested like the others, but the loops below skip its InPlace
// and Reshape.
constexpr uint32_t kBaseRow = 22;
constexpr int32_t kKept = 77;  // every output extent before a rule has run

// Indexed by op number. Some sizes, such as 69 for op 8, are not multiples of 4, so a record can
// end in part of a word.
constexpr uint32_t kRecordBytes[kOpTypeCount] = {
    88,  104, 172, 120, 76,  96,  592, 124, 69, 116, 84,  320, 68,  64,  68, 116, 72, 160, 76,  72,  488, 171,
    32,  81,  68,  80,  104, 112, 76,  76,  80, 64,  100, 88,  76,  76,  92, 100, 72, 80,  116, 100, 72,  320,
    64,  88,  65,  80,  84,  64,  80,  116, 76, 72,  88,  76,  76,  192, 76, 64,  68, 144, 84,  76,  84,  144,
    68,  68,  104, 80,  68,  68,  72,  96,  92, 68,  68,  68,  68,  68,  68, 68,  76, 96,  100, 116, 68,  72,
    120, 96,  120, 96,  120, 96,  120, 68,  64, 64,  120, 116, 116, 120, 64, 76,  68, 80,  64,  76,  68,  68,
    64,  72,  72,  92,  68,  84,  72,  64,  80, 92,  64,  92,  64,  116, 68, 96,  120};

constexpr int32_t bits(float value) { return std::bit_cast<int32_t>(value); }
// Packs four bytes with the first one lowest. The mask keeps the sign of a negative byte out of
// the higher ones: -3 becomes 0xfd.
constexpr int32_t bytes(int a, int b, int c, int d) {
  return (a & 255) | (b & 255) << 8 | (c & 255) << 16 | (d & 255) << 24;
}

// Runs of words, each the number of its first word and then the values.
using List = std::initializer_list<int32_t>;
using Words = std::initializer_list<List>;

// A run {13, 9, 3} puts 9 into word 13 and 3 into word 14. Each run needs at least its word
// number, and the caller must keep the words within the record.
void write_words(void* record, Words words) {
  for (const List run : words) {
    std::memcpy(static_cast<int32_t*>(record) + *run.begin(), run.begin() + 1, 4 * (run.size() - 1));
  }
}

struct Input {
  int32_t n, c, h, w, d = 1;
  Layout layout = Layout::NCHW;
};

// A heap that holds one layer.
class OneLayer {
 public:
  explicit OneLayer(uint32_t op) : class_(kLayerClasses[op]) {
    // Done in the body because net and offset are declared ahead of image_: in the initializer
    // list they would be set before the buffer exists.
    net = TolN_Heap_Init(image_.data(), static_cast<uint32_t>(8 * image_.size()));
    TolN_Heap_Alloc(net, sizeof(TolN_Net));
    offset = TolN_Heap_Alloc(net, class_.size);
    // Any byte that Construct fails to set stays 0xa5 and shows up when the record is compared.
    std::memset(record(), 0xa5, class_.size);
    class_.Construct(net, record());
  }

  void* record() { return &head(); }
  TolN_Layer& head() { return net->layer(offset); }
  Dims output(size_t index = 0) { return net->tensor(head().outputs, index)->dims; }
  TolN_Status reshape() { return class_.Reshape(net, offset); }
  std::vector<uint64_t> image() const { return image_; }

  void attach(TolN_Vector& vector, std::span<const Input> tensors) {
    TolN_Vector_Init(net, &vector, static_cast<uint32_t>(tensors.size()));
    for (size_t i = 0; const Input& in : tensors) {
      TolN_Tensor& tensor = net->tensor(net->elements(vector)[i++] = TolN_Tensor_Create(net));
      tensor.dims = {in.n, in.c, in.h, in.w, in.d};
      tensor.layout = in.layout;
    }
  }

  // Outputs start with 77 in every extent, so what a rule leaves alone can be told from what it
  // sets.
  void connect(std::span<const Input> inputs, size_t outputs = 1, std::span<const Input> constants = {}) {
    attach(head().inputs, inputs);
    attach(head().outputs, std::vector<Input>(outputs, {kKept, kKept, kKept, kKept, kKept}));
    attach(head().constants, constants);
  }

  TolN_Net* net;
  uint32_t offset;

 private:
  const TolN_LayerClass& class_;
  std::vector<uint64_t> image_ = std::vector<uint64_t>(512);
};

TEST(LayerClasses, ConstructGivesEveryRecordItsDefaults) {
  const auto expect_defaults = [](uint32_t op, Words words) {
    SCOPED_TRACE(op);
    // A mismatch has to end the check here, as the comparison below reads this many bytes from the
    // record.
    ASSERT_EQ(kLayerClasses[op].size, kRecordBytes[op]);
    // One word more than the division gives, to cover sizes that are not multiples of 4. Apart
    // from the class word and the words listed, everything is expected to be zero.
    std::vector<int32_t> expected(kRecordBytes[op] / 4 + 1);
    expected[0] = static_cast<int32_t>(kUnresolvedClass | kLayerClassIds[op]);
    write_words(expected.data(), words);
    EXPECT_EQ(std::memcmp(OneLayer(op).record(), expected.data(), kRecordBytes[op]), 0);
  };
  std::set<uint32_t> listed;
  const auto defaults = [&](List ops, Words words) {
    for (const int32_t op : ops) {
      expect_defaults(op, words);
      listed.insert(op);
    }
  };
  // The first number of a run is a position, so here word 10 is 20, word 11 is 0 and words 12 to
  // 21 are 1.
  defaults({0, 1}, {{10, 20, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}});
  defaults({2}, {{12, 1, 1, 1, 1, 1, 1, 1, 1}, {25, 1}});
  defaults({3}, {{12, 1, 1, 1, 1}});
  defaults({5}, {{10, 1, 0, 1, 1, 1, 1}});
  defaults({6, 56}, {{8, 1, 1, 1}});
  defaults({7}, {{8, 0, 2, 3, 1}, {21, 4, 1}});
  defaults({9, 15, 40}, {{8, 1}, {19, 22}});
  defaults({10}, {{8, 1, 1, 1, 1, 0, 1}});
  defaults({18, 66, 67, 86, 87}, {{8, 1}});
  defaults({19}, {{8, bits(1), 2}});
  defaults({20}, {{110, bits(0.5f), 0, 1}});
  defaults({21}, {{12, 1, 1, 1, 1, 1, 1, 1, 1}});
  defaults({28, 29, 47, 58}, {{9, 1}});
  defaults({30}, {{8, 1, 1, 1, 1}});
  defaults({32}, {{8, 2}, {13, 1, 1, 1, 1}});
  defaults({41}, {{16, 1}});
  defaults({46}, {{8, 2}});
  defaults({50}, {{10, 22}});
  defaults({51}, {{9, 1}, {12, bits(0.3f), 1, bits(1), 1, 0, -1}});
  defaults({57}, {{12, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1}, {30, 1}});
  defaults({61}, {{8, -1, -1, -1, -1, -1}, {23, 1, 1, 1, 1, 1}});
  defaults({62}, {{8, 5}});
  defaults({63}, {{8, bits(2), 1, 0x2b8cbccc}});
  defaults({72}, {{8, bits(1)}});
  for (uint32_t op = 0; op < kOpTypeCount; ++op) {
    if (!listed.contains(op)) expect_defaults(op, {});
  }
}

TEST(LayerClasses, InPlaceClasses) {
  std::vector<uint32_t> in_place;
  for (uint32_t op = 0; op < kOpTypeCount; ++op) {
    if (op != kBaseRow && kLayerClasses[op].InPlace()) in_place.push_back(op);
  }
  EXPECT_EQ(in_place, (std::vector<uint32_t>{4, 8, 10, 14, 16, 24, 25, 30, 34, 109}));
}

// Five different extents, so that a rule which mixes up two axes gives a wrong result.
constexpr Input kIn = {2, 6, 8, 12, 5};
constexpr Input kFlat = {2, 6, 8, 12};

TEST(LayerClasses, DestructFreesVectorsAndConstantsButNoActivation) {
  OneLayer layer(2);
  const auto free_bytes = [&] {
    uint32_t sum = 0;
    // Adds the entry itself for each free block, because splitting or merging free space changes
    // the number of entries and the room they take.
    for (uint32_t i = 0; i < layer.net->free_count; ++i)
      sum += free_block(layer.net, i).size + sizeof(FreeBlock);
    return sum;
  };
  const uint32_t before = free_bytes();
  layer.connect(std::vector{kIn, kIn}, 3, std::vector{kIn, kIn});
  kLayerClasses[2].Destruct(layer.net, layer.record());
  // Of the seven tensors connected, the two inputs and three outputs are still allocated. The two
  // constants and the storage of the three vectors must have come back.
  EXPECT_EQ(before - free_bytes(), 5 * sizeof(TolN_Tensor));
}

TEST(LayerClasses, InputAndOutputCarryDimsBetweenCallerAndNet) {
  OneLayer input(1), output(0);
  EXPECT_EQ(input.reshape(), kOk);
  EXPECT_EQ(output.reshape(), kOk);
  input.connect({});
  output.connect({&kIn, 1}, 0);
  // The caller's tensor descriptor sits in the layer record: the input rule copies its extents to
  // the net's tensor, and the output rule copies the other way.
  input.net->at<TolN_InputLayer>(input.offset).caller.dims = {1, 2, 3, 4, 5};
  EXPECT_EQ(input.reshape(), kOk);
  EXPECT_EQ(output.reshape(), kOk);
  EXPECT_EQ(input.output(), (Dims{1, 2, 3, 4, 5}));
  EXPECT_EQ(output.net->at<TolN_OutputLayer>(output.offset).caller.dims, (Dims{2, 6, 8, 12, 5}));
}

TEST(LayerClasses, TransposeRank) {
  OneLayer layer(27);
  const auto rank = [&](List order) {
    write_words(layer.record(), {order});
    return mf_TolN_Transpose_Layer_GetDims(layer.net, layer.offset);
  };
  // The fifth entry counts only when it completes an order of five: 0, 2, 3, 1, 0 is an order of
  // four axes, 0, 2, 1, 3, 4 is one of five, and 0, 1, 0, 0, 2 repeats 0 and is none.
  EXPECT_EQ(rank({10, 0, 2, 3, 1, 0}), 4);
  EXPECT_EQ(rank({10, 0, 1, 0, 0, 2}), -1);
  EXPECT_EQ(rank({10, 0, 2, 1, 3, 4}), 5);
  EXPECT_EQ(mf_TolN_Transpose_Layer_GetDims(layer.net, 0), -1);
}

struct Output {
  // An extent left out of an expectation must keep its 77, so a depth that the rule sets to 1 has
  // to be written out.
  int32_t n = kKept, c = kKept, h = kKept, w = kKept, d = kKept;
};

// The words go into the record before the rule runs, and derived lists what the record must hold
// differently afterwards. A word missing from both must not change.
struct Case {
  List ops;
  Words words;
  std::initializer_list<Input> inputs;
  std::initializer_list<Output> outputs;
  Words derived = {};  // the words that the rule changes
  std::initializer_list<Input> constants = {};
};

// Twice, since every update runs the rule again.
void expect_shapes(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    for (const int32_t op : c.ops) {
      SCOPED_TRACE(testing::Message() << "case " << &c - cases.begin() << ", op " << op);
      OneLayer layer(op);
      layer.connect(c.inputs, c.outputs.size(), c.constants);
      write_words(layer.record(), c.words);
      std::vector<int32_t> record(kRecordBytes[op] / 4);
      // Taken after the words and tensors are in place but before the rule runs, so the final
      // comparison catches a word that changed without being listed.
      std::memcpy(record.data(), layer.record(), 4 * record.size());
      write_words(record.data(), c.derived);
      for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(layer.reshape(), kOk);
        for (size_t i = 0; const Output& out : c.outputs) {
          EXPECT_EQ(layer.output(i++), (Dims{out.n, out.c, out.h, out.w, out.d}));
        }
        EXPECT_EQ(std::memcmp(layer.record(), record.data(), 4 * record.size()), 0);
      }
    }
  }
}

TEST(ShapeRules, FollowTheInputs) {
  // An extent of 1 gives way to a larger one, as op 15 shows on three inputs. Ops 66 and 67 apply
  // the four signed bytes in word 10 in opposite directions: h is 8 + 1 + 2 = 11 or 8 - 1 - 2 = 5,
  // and w is 12 - 3 + 7 = 16 or 12 + 3 - 7 = 8.
  expect_shapes({
      {{14, 16, 18, 24, 31, 35, 37, 41, 43, 44, 49, 52, 53, 55}, {}, {kIn}, {{2, 6, 8, 12}}},
      {{4, 11, 13, 25, 34, 39, 46, 47, 60, 62, 63, 66, 67, 70, 72, 106, 109, 115, 116},
       {},
       {kIn},
       {{2, 6, 8, 12, 5}}},
      {{59, 110}, {}, {kIn, {1, 1, 1, 1}}, {{2, 6, 8, 12, 5}}},
      {{105}, {}, {kIn, kFlat, kFlat}, {{2, 6, 8, 12, 5}}},
      {{12, 64, 107}, {}, {kIn}, {{}}},
      {{44}, {}, {kIn}, {{2, 6, 8, 12}, {}}},
      {{15}, {}, {{2, 8, 1, 4}, {1, 8, 3, 1}, {2, 1, 1, 1, 6}}, {{2, 8, 3, 4, 6}}},
      {{50}, {}, {{2, 6, 1, 20}, {3, 7, 8, 12}, kIn}, {{2, 6, 8, 20}}},
      {{66}, {{9, 4, bytes(1, 2, -3, 7)}}, {kIn}, {{2, 6, 11, 16, 5}}},
      {{67}, {{9, 4, bytes(1, 2, -3, 7)}}, {kIn}, {{2, 6, 5, 8, 5}}},
  });
}

TEST(ShapeRules, Convolutions) {
  // The first case has h = (8 + 4 - 5) / 2 + 1 = 4: the pads add 4, and a kernel of 3 with
  // dilation 2 spans 5. With 1 in word 9 the pads follow from the output instead: 8 / 3 rounded up
  // is 3, which needs 2 * 3 + 5 - 8 = 3 rows, 1 before and 2 after. Op 57 keeps kernels and
  // strides in the order d, h, w but pads in the order h, w, d, so its depth is 5 + 9 - 3 + 1 =
  // 12.
  expect_shapes({
      {{2}, {{13, 9, 3, 5, 2, 3, 2, 1, 1, 2, 3, 5}}, {kIn, kIn, kIn}, {{2, 9, 4, 5}}},
      {{2}, {{9, 3}, {13, 9, 3, 3, 0, 1, 1, 1, 1, 1, 1, 1}}, {kIn}, {{2, 9, 1, 12}}},
      {{2}, {{9, -1}, {13, 9, 3, 3, 0, 1, 1, 1, 1, 1, 1, 1}}, {kIn}, {{2, 9, 1, 12}}},  // as stored
      {{2}, {{9, 1}, {13, 9, 3, 2, 3, 2, 2, 3}}, {kIn}, {{2, 9, 3, 6}}, {{20, 1, 1, 2, 1}}},
      {{2}, {{9, 1}, {16, 4, 4, 1, 1, 9, 9, 9, 9}}, {kIn}, {{2, 1, 2, 3}}, {{20, 0, 0, 0, 0}}},
      {{2}, {{9, 2}, {14, 9, 3, 2, 1, 1, 1, 9, 9, 9, 9}}, {kIn}, {{2, 1, 1, 10}}, {{20, 0, 0, 0, 0}}},
      {{21}, {{13, 9, 4, 4, 2, 2, 1, 1, 1, 1, 1, 1}}, {{1, 3, 16, 5}, kIn}, {{1, 9, 32, 10}}},
      {{21}, {{9, -1}, {13, 9, 4, 4, 2, 2, 1, 1, 1, 1, 1, 1}}, {{1, 3, 16, 5}, kIn}, {{1, 9, 32, 10}}},
      {{21},
       {{9, 1}, {14, 3, 2, 2, 3, 1, 4}, {34, bytes(0, 0, 0, 1), bytes(-1, 2, 5, 0)}},
       {kIn},
       {{2, 1, 19, 40}},
       {{20, 0, 1, 1, 1}}},
      {{57}, {{13, 9, 2, 3, 4, 1, 2, 3, 2, 1, 1, 1, 2, 3, 4, 5, 6}}, {kIn}, {{2, 9, 6, 6, 12}}},
      {{57}, {{9, -1}, {13, 9, 2, 3, 4, 1, 2, 3, 2, 1, 1, 1, 2, 3, 4, 5, 6}}, {kIn}, {{2, 9, 6, 6, 12}}},
      {{57}, {{9, 1}, {14, 4, 3, 5, 2, 2, 1, 1, 1, 1}}, {kIn}, {{2, 1, 4, 12, 3}}, {{23, 0, 2, 1, 1, 2, 2}}},
      {{57}, {}, {kIn}, {{2, 1, 8, 12, 1}}},
  });
}

TEST(ShapeRules, Pooling) {
  constexpr Input k7x8 = {1, 3, 7, 8};
  // By default the division rounds up: (7 - 2) / 2 + 1 gives 4. A last window that would start
  // past the input is dropped, but only if some pad is set: a stride of 4 gives 3 x 3 without
  // pads, and a single pad makes it 2 x 2. Op 65 orders its pads as d, h, w before the input and
  // h, w, d after it, so the depth in its first case is 5 + 1 + 6 - 2 + 1 = 11.
  expect_shapes({
      {{3}, {{12, 2, 2, 2, 2}}, {k7x8}, {{1, 3, 4, 4}, {1, 3, 4, 4}}},
      {{3}, {{12, 2, 2, 2, 2, 1, 1, 1, 1}}, {k7x8}, {{1, 3, 4, 5}}},
      {{3}, {{12, 1, 1, 4, 4}}, {k7x8}, {{1, 3, 3, 3}}},
      {{3}, {{12, 1, 1, 4, 4, 0, 0, 1, 0}}, {k7x8}, {{1, 3, 2, 2}}},
      {{3}, {{12, 2, 2, 0, 0, 1, 1, 1, 1}}, {k7x8}, {{1, 3, 1, 1}}},
      {{3}, {{20, 1}}, {k7x8}, {{1, 3, 1, 1}}, {{12, 7, 8}}},
      {{3}, {{8, 2, 9}, {12, 2, 3, 2, 2}}, {k7x8}, {{1, 3, 3, 3}}},
      {{3}, {{8, 4}, {12, 2, 3, 2, 2}, {22, 1}}, {k7x8}, {{1, 3, 4, 4}}},
      {{3}, {{8, 1, 1}, {12, 3, 3, 2, 2}}, {k7x8}, {{1, 3, 4, 4}}, {{16, 1, 0, 1, 1}}},
      {{3}, {{8, 1, -1}, {12, 3, 3, 2, 2}}, {k7x8}, {{1, 3, 3, 3}}},
      {{3}, {{8, 5, 2}, {12, 2, 3, 2, 2, 1, 1, 1, 1}, {22, 1}}, {k7x8}, {{1, 3, 3, 3}}, {{16, 0, 0, 0, 0}}},
      {{65}, {{8, 2}, {12, 2, 3, 4, 1, 2, 3, 1, 2, 3, 4, 5, 6}}, {kIn}, {{2, 6, 6, 6, 11}, {2, 6, 6, 6, 11}}},
      {{65}, {{8, 3}, {12, 2, 3, 3, 2, 2, 2}, {26, 1}}, {kIn}, {{2, 6, 4, 6, 3}}},
      {{65}, {{8, 1, 1}, {12, 4, 3, 5, 2, 2, 1}}, {kIn}, {{2, 6, 4, 12, 3}}, {{18, 1, 0, 2, 1, 2, 2}}},
      {{65}, {{24, 1}}, {kIn}, {{2, 6, 1, 1, 1}}, {{12, 5, 8, 12}}},
      {{45}, {{8, 2, 3, 1, 2, 9, 0}}, {kIn, kIn}, {{2, 6, 15, 34}}, {{12, 15, 34}}},
      {{45}, {{8, 2, 3, 1, 2, 9, 10}}, {kIn, kIn}, {{2, 6, 9, 10}}},
  });
}

TEST(ShapeRules, AlongAnAxis) {
  // Op 6 stores the element counts inside and outside its axis. Depth lies between c and h: for
  // kIn, axis 4 is d, with 8 * 12 = 96 inside and 2 * 6 = 12 outside, and axis 2 is h, with 12
  // inside and 2 * 6 * 5 = 60 outside. For ops 9 and 61, axis 2 is d when there is depth, so three
  // inputs of depth 5 join to 15. In the first case of op 61, h runs from 1 to 8 in steps of 3: 1,
  // 4, 7.
  expect_shapes({
      {{6}, {{8, 2}}, {kFlat}, {{2, 6, 8, 12}}, {{9, 12, 12}}},
      {{6}, {{8, 4}}, {kFlat}, {{2, 6, 8, 12}}, {{9, 1, 1152}}},
      {{6}, {{8, 1}}, {kIn}, {{2, 6, 8, 12, 5}}, {{9, 480, 2}}},
      {{6}, {{8, 2}}, {kIn}, {{2, 6, 8, 12, 5}}, {{9, 12, 60}}},
      {{6}, {{8, 4}}, {kIn}, {{2, 6, 8, 12, 5}}, {{9, 96, 12}}},
      {{17}, {{8, 1}, {31, 2}}, {kFlat}, {{2, 3, 8, 12, 1}, {2, 3, 8, 12, 1}}, {{19, 3, 3}, {29, 2, 96}}},
      {{17},
       {{8, 3, 0, 3}, {19, 1, 2}, {31, 3}},
       {kIn},
       {{2, 6, 8, 1, 5}, {2, 6, 8, 2, 5}, {2, 6, 8, 9, 5}},
       {{21, 9}, {29, 480, 1}}},
      {{61}, {{8, 2, -1, 3, -1, 1}, {15, 1, -5}, {20, 99, -1}, {25, 3, 2}}, {kFlat}, {{2, 6, 3, 2, 1}, {}}},
      {{61}, {{11, 2, 4}, {20, 3, 0, 7}, {27, 0}}, {kIn}, {{2, 6, 8, 0, 3}}},
      {{9}, {}, {{1, 3, 5, 5}, {1, 4, 5, 5}}, {{1, 7, 5, 5, 1}}},
      {{9}, {{8, 2}}, {kIn, kIn, kIn}, {{2, 6, 8, 12, 15}}},
      {{9}, {{8, 2}}, {kFlat}, {{2, 6, 11, 12, 1}}, {}, {{2, 6, 3, 12}}},
      {{9}, {{8, 3}, {21, 1}}, {kFlat, kFlat}, {{2, 6, 8, 27, 1}}, {}, {{2, 6, 8, 3}}},
      {{40}, {}, {kIn, kIn}, {{2, 12, 8, 12}}},
      {{111}, {{8, 2}}, {kFlat, {1, 1, 3, 1}}, {{2, 6, 3, 12, 1}}},
      {{111}, {{8, 2, 4}}, {kFlat, {1, 1, 3, 1}}, {{2, 12, 6, 3, 1}}},
      {{112}, {{8, 3, 4}}, {kIn}, {{2, 6, 8, 4, 5}, {2, 6, 8, 4, 5}}},
      {{114}, {{8, 1}}, {kIn}, {{2, 1, 8, 12, 5}, {2, 1, 8, 12, 5}}},
      {{104, 108}, {{8, 1}}, {kIn}, {{2, 1, 8, 12, 5}}},
      {{104, 108}, {{8, 3}}, {kIn}, {{2, 6, 8, 1, 5}}},
      {{104, 108}, {{8, 7}}, {kIn}, {{2, 6, 1, 3, 1}}},
      {{36}, {{10, 1}}, {kIn}, {{2, 1, 8, 12, 5}}},
      {{36}, {{11, 1, 1}}, {kFlat}, {{2, 6, 1, 1, 1}}},
      {{36}, {{12, 1}}, {kFlat}, {{2, 6, 8, 1, 1}}},
      {{36}, {{12, 1}}, {kIn}, {{2, 6, 1, 12, 5}}},
      {{36}, {{13, 1}}, {kIn}, {{2, 6, 8, 1, 5}}},
  });
}

TEST(ShapeRules, ProductsAndDetection) {
  // The second input of op 102 supplies w, as in a matrix product: 8 x 12 times 12 x 3 is 8 x 3.
  // The extents of 99 given to op 20 must not reach its output.
  expect_shapes({
      {{5}, {{10, 9, 0, 1, 3, 4, 5}}, {kIn}, {{2, 3, 4, 5}}},
      {{5}, {{10, 9}, {17, 12}}, {kIn}, {{2, 6, 8, 9}}},
      {{102}, {}, {kIn, {2, 6, 12, 3}}, {{2, 6, 8, 3}}},
      {{102}, {}, {{2, 6, 4, 4}}, {{2, 6, 4, 4}}},
      {{102}, {{9, 1, 9}}, {kIn}, {{2, 6, 9, 12}}},
      {{102}, {{9, 2, 9}}, {{2, 1, 8, 12}}, {{2, 1, 8, 9}}},
      {{102}, {{9, 2, 9}}, {{2, 6, 1, 1}}, {{2, 1, 1, 9}}},
      {{113}, {{10, 9}}, {kIn, kIn}, {{2, 9, 8, 12}}},
      {{82}, {{9, 9}}, {kIn}, {{2, 6, 8, 9}}},
      {{20}, {{111, 3}}, {kIn, {1, 3, 99, 99}}, {{1, 2, 1152, 1}}},
      {{51}, {{17, 9}}, {kIn, kIn, kIn}, {{1, 1, 9, 7}}},
      {{103}, {{8, 3, 4}}, {kIn, {9, 5, 1, 1}}, {{9, 6, 3, 4}}},
  });
}

TEST(ShapeRules, Rearrangements) {
  // Op 10 keeps an extent for 0 and infers it for -1. The 5760 elements of kIn over 2 * 3 * 8 * 12
  // = 576 leave 10, which goes into d if word 12 is 19 and into c, as 3 * 10 = 30, if it is 0.
  // With a batch of 0 the inferred extent is 0. Op 26 takes pairs of pads for n, h, w and c, then
  // for d behind the 99, so c is 6 + 7 + 8 = 21, whereas op 68 goes by n, c, h, w.
  expect_shapes({
      {{8}, {}, {kIn}, {{2, 576, 1, 1}}},
      {{10}, {{8, 0, -1, 1, 1}}, {{1, 32, 4, 4}}, {{1, 512, 1, 1}}},
      {{10}, {{8, 0, 3, -1, 0, 0, 0}}, {kIn}, {{2, 3, 16, 12}}},
      {{10}, {{8, 0, 3, 0, 0, 0, -1}}, {kIn}, {{2, 30, 8, 12}}},
      {{10}, {{8, 0, 3, 0, 0, 19, -1}}, {kIn}, {{2, 3, 8, 12, 10}}},
      {{10}, {{8, 0, -1, 1, 1, 18}}, {{0, 3, 4, 4}}, {{0, 0, 1, 1, 1}}},
      {{7}, {}, {kIn}, {{2, 8, 12, 6}}, {{12, 576, 96, 12, 1, 576, 72, 6, 1, 1152}}},
      {{27}, {{10, 0, 3, 1, 2}}, {kIn}, {{2, 12, 6, 8}}},
      {{27}, {{10, 0, 2, 3, 4, 1}}, {kIn}, {{2, 5, 12, 6, 8}}},
      {{28}, {{9, 2, 1}}, {{2, 12, 3, 5}}, {{2, 3, 6, 10}}},
      {{28}, {{9, 2, -1}}, {{2, 12, 3, 5}}, {{2, 3, 6, 10}}},
      {{29}, {{9, 4}}, {kIn}, {{2, 96, 2, 3}}},
      {{86}, {{8, 2}}, {{8, 3, 4, 5}}, {{2, 3, 8, 10}}},
      {{87}, {{8, 2}}, {kIn}, {{8, 6, 4, 6}}},
      {{30}, {{8, 3, 4, 5, 6}}, {kIn}, {{3, 4, 5, 6}}},
      {{32}, {{13, 3, 4, 5, 6}}, {kIn}, {{3, 4, 5, 6}}},
      {{48}, {{8, 3, 4, 5, 6}, {17, 2}}, {kIn}, {{3, 4, 5, 6, 1}}},
      {{48}, {{8, 3, 4, 5, 6}, {18, 7}}, {kIn}, {{3, 4, 5, 6, 7}}},
      {{48}, {{13, 1, 2, 3, 4}}, {kIn}, {{2, 12, 24, 48}}},
      {{48}, {{13, 1, 2, 3, 4, 5}}, {kIn}, {{2, 12, 24, 48, 25}}},
      {{19}, {{9, 3}}, {kIn}, {{2, 6, 24, 36}}},
      {{56}, {{8, 2, 3, 4}}, {kIn}, {{2, 6, 32, 36, 10}}},
      {{26}, {{9, 1, 2, 3, 4, 5, 6, 7, 8, 99, 9, 10}}, {kIn}, {{5, 21, 15, 23, 24}}},
      {{68}, {{10, 1, 2, 3, 4, 5, 6, 7, 8}}, {kIn}, {{5, 13, 19, 27}}},
      {{58}, {{9, 3, 1}}, {kIn}, {{2, 9, 8, 12, 5}}},
  });
}

// The planes of an 8 x 12 image: separate chroma planes are halved both ways, and an interleaved
// one keeps the full width because it holds two samples per position.
constexpr Input kY = {2, 1, 8, 12, 1, Layout::PlaneY};
constexpr Input kU = {2, 1, 4, 6, 1, Layout::PlaneU};
constexpr Input kV = {2, 1, 4, 6, 1, Layout::PlaneV};
constexpr Input kUV = {2, 1, 4, 12, 1, Layout::PlaneUV};
constexpr Input kVU = {2, 1, 4, 12, 1, Layout::PlaneVU};

TEST(ShapeRules, Images) {
  // Expected sizes can thus be read as word numbers: 14 x 13 means that h comes from word 14 and w
  // from word 13.
  const List words = {10, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};  // each holds its own number
  // The single-channel input of 720 rows holds 480 rows of luma and half as many of chroma, hence
  // an output of 480 rows.
  expect_shapes({
      {{38, 71, 76, 78, 117}, {}, {kIn}, {{2, 3, 8, 12}}},
      {{38, 117}, {}, {{1, 1, 720, 640}}, {{1, 3, 480, 640}}},
      {{38, 117}, {}, {kY, kVU}, {{2, 3, 8, 12}}},
      {{76, 78}, {}, {kY, kU, kV}, {{2, 3, 8, 12}}},
      {{71}, {}, {kY, kV, kU}, {{2, 3, 8, 12}}},
      {{42, 75, 77, 79}, {}, {kIn}, {{2, 2, 8, 12}}},
      {{95, 96}, {}, {kIn}, {{2, 1, 8, 12}}},
      {{80, 120, 124}, {}, {kIn}, {{2, 3, 8, 6}}},
      {{97, 122}, {}, {kIn}, {{2, 1, 8, 6}}},
      {{81}, {}, {kIn}, {{2, 1, 8, 24}}},
      {{69}, {{10, 10, 11}}, {kIn}, {{2, 6, 8, 11}}},
      {{69}, {{10, 10, 11}}, {kY, kUV}, {{2, 2, 8, 11}}},
      {{69}, {{10, 10, 11}}, {kY, kV, kU}, {{2, 3, 8, 11}}},
      {{118}, {{10, 10, 11}}, {kY, kUV}, {{2, 3, 8, 11}}},
      {{74}, {words}, {kIn}, {{2, 6, 14, 13}}},
      {{119}, {words}, {kY, kUV}, {{2, 3, 14, 13}}},
      {{121}, {words}, {kIn}, {{2, 3, 14, 13}}},
      {{93, 125}, {words}, {kIn}, {{2, 3, 15, 14}}},
      {{89}, {words}, {kY, kVU}, {{2, 3, 15, 14}}},
      {{83, 91}, {words}, {kY, kU, kV}, {{2, 3, 15, 14}}},
      {{73}, {words}, {kY, kV, kU}, {{2, 3, 15, 14}}},
      {{84}, {words}, {kIn}, {{2, 6, 15, 16}}},
      {{85}, {words}, {kIn}, {{2, 6, 19, 20}}},
      {{94, 126}, {words}, {kIn}, {{2, 3, 19, 20}}},
      {{90}, {words}, {kY, kUV}, {{2, 3, 19, 20}}},
      {{92, 101}, {words}, {kY, kU, kV}, {{2, 3, 19, 20}}},
      {{88}, {words}, {kY, kV, kU}, {{2, 3, 19, 20}}},
      {{98, 99, 100, 123}, {words}, {kIn}, {{2, 1, 19, 20}}},
      {{107}, {}, {kIn, {2, 3, 4, 2}}, {{2, 6, 3, 4}}},
      {{107}, {}, {kIn}, {{2, 6, 9, 4, 7}}, {}, {{2, 7, 4, 3, 9}}},
      {{54}, {{8, 1, 9}, {13, 13}}, {kIn, kIn, {1, 3, 20, 30}}, {{9, 3, 20, 30}}},
      {{54}, {{9, 9}, {13, 13}}, {kIn, kIn, {1, 0, 20, 30}}, {{9, 0, 20, 30}}},
  });
}

TEST(ShapeRules, Resizes) {
  // The two floats in op 23's third case start at byte 49, three bytes ahead of word 13: h is 8 /
  // 0.5 = 16 and w is 12 / 5 = 2.4, cut to 2. Op 33 stores input over output, 8 / 4 = 2, or with 1
  // in word 8 the ratio between corners, (8 - 1) / (16 - 1) = 7 / 15. In the last case that ratio
  // would be 3 / 7, and if it replaced the given 0.5, the second run would compute 4 * 7 / 3 and
  // get 9.
  expect_shapes({
      {{23}, {{10, 3, 4}}, {kIn}, {{2, 6, 3, 4}}},
      {{23}, {{10, 3, 4}}, {kIn, {3, 4, 5, 6}}, {{3, 4, 5, 6}}},
      {{23}, {{13, bytes(0x3f, 0, 0, 0xa0), 0x40}}, {kIn}, {{2, 6, 16, 2}}},  // factors 0.5 and 5
      {{33}, {{10, 4, 24}}, {kIn}, {{2, 6, 4, 24}}, {{12, bits(2), bits(0.5f)}}},
      {{33}, {{8, 1}, {14, bits(0.5f), bits(5)}}, {kIn}, {{2, 6, 16, 2}}, {{12, bits(7.0f / 15), bits(11)}}},
      {{33}, {{8, 2, 0, 4, 24}}, {kIn}, {{2, 6, 4, 24}}},
      {{33},
       {{8, 1}, {12, bits(0.5f), bits(0.5f)}},
       {{1, 1, 4, 4}},
       {{1, 1, 8, 8}}},  // not 9 the second time
  });
}

struct Refusal {
  List ops;
  Words words;
  std::initializer_list<Input> inputs;
  TolN_Status status = kInvalidArgument;
  size_t outputs = 1;
};

void expect_refusals(std::initializer_list<Refusal> refusals) {
  for (const Refusal& r : refusals) {
    for (const int32_t op : r.ops) {
      OneLayer layer(op);
      layer.connect(r.inputs, r.outputs);
      write_words(layer.record(), r.words);
      // Checks the status alone. That a refusal writes nothing is tested with random words further
      // down.
      EXPECT_EQ(layer.reshape(), r.status) << "case " << &r - refusals.begin() << ", op " << op;
    }
  }
}

TEST(ShapeRules, RefuseOtherTensors) {
  // The plane tags matter as much as the number of inputs: ops 71, 73 and 88 want V before U, ops
  // 76 and 78 U before V. Op 15 refuses n = 1 followed by n = 2, although in FollowTheInputs its h
  // grows from 1 to 3.
  expect_refusals({
      {{2, 9, 40, 66}, {}, {}},
      {{9, 15, 45, 50, 51, 54, 59, 103, 105, 110, 111, 112, 113}, {}, {kFlat}},
      {{3, 4, 44, 57, 61, 65, 74, 76, 93, 121}, {}, {kY, kUV}},
      {{21, 38, 89, 102, 107}, {}, {kY, kU, kV}},
      {{2, 50, 69}, {}, {kY, kU, kV, kV}},
      {{3, 44, 66}, {}, {kIn}, kInvalidArgument, 0},
      {{2, 4, 21}, {}, {kIn}, kInvalidArgument, 2},
      {{38, 69, 89, 90, 117, 118, 119}, {}, {kY, kU}},
      {{38, 69}, {}, {kFlat, kUV}},
      {{71, 73, 88}, {}, {kY, kU, kV}},
      {{76, 78, 83, 91, 92, 101}, {}, {kY, kV, kU}},
      {{69}, {}, {kY, kU, kU}},
      {{15}, {}, {{1, 6, 8, 12}, kFlat}, kShapeMismatch},
      {{102, 107, 111}, {}, {kIn, kIn}},
      {{102}, {{9, 2}}, {kIn}},
  });
}

TEST(ShapeRules, RefuseWordsTheyCannotComputeWith) {
  // A factor of 3 is refused by op 28 because 6 channels do not divide by 9, and by op 29 because
  // 8 rows do not divide by 3. Among the large extents, 65536 * 65536 is 2^32, INT_MAX leaves the
  // range once the extent comes in, and 8 / 1e-9 is far above INT_MAX.
  expect_refusals({
      {{2, 21, 57, 102}, {{9, 4}}, {kIn}},
      {{3, 65}, {{8, 1, 4}}, {kIn}},
      {{104, 108}, {{8, 2}}, {kIn}},
      {{114}, {}, {kIn}, kInvalidArgument, 2},
      {{58}, {}, {kIn}, kNotSupported},
      {{20}, {}, {kIn, kIn}},
      {{36}, {{11, 1}}, {kIn}},
      {{36}, {{10, 1, 1}}, {kFlat}},
      {{28}, {{10, 2}}, {kIn}},
      {{29}, {{10, 1}}, {kIn}},
      // Axes and orders.
      {{6, 17}, {{8, 0}, {31, 1}}, {kIn}, kNotSupported},
      {{6, 7, 17, 40, 61}, {{8, 5}, {31, 1}}, {kFlat}},
      {{9, 40, 111}, {{8, -1}}, {kFlat, kFlat}},
      {{9}, {{21, 1}}, {kFlat, kFlat}},
      {{27}, {}, {kIn}},
      {{27}, {{10, 0, 1, 2, 3, 5}}, {kIn}},
      // Divisors.
      {{28, 29}, {{9, 0}}, {kIn}},
      {{28, 29}, {{9, 3}}, {kIn}},
      {{86, 87}, {{8, -1}}, {kIn}},
      {{86, 87}, {{8, 3}}, {kIn}},
      {{17, 23, 33}, {}, {kFlat}},
      {{17}, {{31, 11}}, {kFlat}},
      {{17}, {{31, 1}}, {kFlat}, kInvalidArgument, 2},
      {{10}, {{8, -1, -1}}, {kIn}},
      {{10}, {{8, -2}}, {kIn}},
      // Extents beyond 32 bits.
      {{7, 8}, {}, {{1, 65536, 65536, 1}}},
      {{19, 26, 56}, {{9, INT_MAX}}, {kIn}},
      {{2}, {{20, INT_MAX}}, {kIn}},
      {{33}, {{12, bits(1e-9f), bits(1)}}, {kIn}},
  });
}

// Beyond what it asserts, this is for the sanitizers.
TEST(ShapeRules, SurviveAnyWordsAndWriteNothingWhenTheyRefuse) {
  std::mt19937 random(1);
  for (uint32_t op = 0; op < kOpTypeCount; ++op) {
    if (op == kBaseRow) continue;
    SCOPED_TRACE(op);
    // A missing net counts as nothing to do, not as an error.
    EXPECT_EQ(kLayerClasses[op].Reshape(nullptr, 0), kOk);
    for (int round = 0; round < 1500; ++round) {
      // The remainder binds tighter than the shift, so this is 1, 2, 4, 8 or 16: between one word
      // in sixteen and all words of a round are wild.
      const uint32_t wild_in_16 = 1u << random() % 5;
      const auto any_word = [&] {
        // 46341 is the smallest positive integer whose square overflows an int32_t, 65536 squared
        // is 2^32, INT_MIN has no positive counterpart, and dividing by 1e-30f takes a quotient
        // far out of range.
        constexpr int32_t kEdges[] = {INT_MIN, INT_MIN + 1, -1,         -2,          65536,
                                      46341,   INT_MAX,     bits(0.5f), bits(1e-30f)};
        // The tame words run from 0 to at most 1, 2, 3 or 4, depending on the round, which gives a
        // rule the chance to get past its first checks.
        if (random() % 16 >= wild_in_16) return static_cast<int32_t>(random() % (2 + round % 4));
        return random() % 4 != 0 ? kEdges[random() % std::size(kEdges)] : static_cast<int32_t>(random());
      };
      const auto any_count = [&] { return random() % 2 != 0 ? 1 : random() % 5; };
      const auto any_tensors = [&] {
        std::vector<Input> tensors(any_count());
        for (uint32_t plane = 39; Input & tensor : tensors) {
          tensor = {any_word(), any_word(), any_word(), any_word(), any_word(), Layout{plane}};
          plane += 1 + random() % 2 * 2;
        }
        return tensors;
      };

      OneLayer layer(op);
      const std::vector<Input> inputs = any_tensors(), constants = any_tensors();
      layer.connect(inputs, any_count(), constants);
      for (TolN_Vector* vector : {&layer.head().inputs, &layer.head().outputs, &layer.head().constants}) {
        // Offset 0 stands for no tensor. Followed as one, it would lead to the net record itself,
        // and a write there fails the first assertion below.
        if (vector->count > 0 && random() % 16 == 0) layer.net->elements(*vector).back() = 0;
      }
      // Words 0 to 7 are spared, so the class word and the vectors that connect has filled stay as
      // they were built.
      for (uint32_t word = 8; word < kRecordBytes[op] / 4; ++word) {
        static_cast<int32_t*>(layer.record())[word] = any_word();
      }

      const std::vector<uint64_t> before = layer.image();
      const TolN_Status status = layer.reshape();
      const std::vector<uint64_t> after = layer.image();
      ASSERT_EQ(std::memcmp(before.data(), after.data(), sizeof(TolN_Net)), 0) << "followed tensor 0";
      // A rule has to finish its checks before its first write, as a single changed byte fails a
      // refusal here.
      ASSERT_TRUE(status == kOk || after == before) << "wrote, then refused";
      // The second run starts from the words and extents that the first one wrote, and must reach
      // the same result.
      ASSERT_EQ(layer.reshape(), status);
      ASSERT_TRUE(layer.image() == after) << "not idempotent";
    }
  }
}

}  // namespace
}  // namespace sumbra
