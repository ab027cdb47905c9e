/*
 * Runs the public net functions on the DSP backend against a simulated FastRPC library and checks
 * both the results and the bytes sent. A net is built from a table model, bound to buffers and
 * run, and its outputs are compared with a CPU run of the same model. A Journal records the remote
 * calls, can make a chosen one fail, and gives expect_call the latest. The statistics tests build
 * byte blocks with Statistics and pass them through the run option functions or straight to
 * export_statistics.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "backends/remote/dsp/descriptor.h"
#include "backends/remote/dsp/interface.h"
#include "backends/remote/dsp/statistics.h"
#include "fastrpc/fastrpc.h"
#include "scarce_memory.h"
#include "support.h"

namespace sumbra::test {
namespace {

using stand_in::fastrpc;
using stand_in::Journal;
using testing::ElementsAre;
using Numbers = std::vector<int64_t>;

constexpr char kInvoke[] = "remote_handle_invoke";
constexpr auto kRemoteError = static_cast<TolN_Status>(stand_in::kRemoteError);

Model dsp_model(int inputs = 1, int outputs = 1) { return table_model(BackendType::Dsp, inputs, outputs); }

uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }

// The last call: its scalars and buffer lengths, and its primary input after the net's id.
void expect_call(const Journal& journal, const Numbers& lengths, const Words& primary) {
  const stand_in::Call call = journal.calls(kInvoke).back();
  EXPECT_EQ(call.numbers, lengths);
  const Words words = words_in(call.blocks[0]);
  EXPECT_EQ(Words(words.begin() + 2, words.end()), primary);
}

TolN_Status create_with_own_buffer(Model& model, TolN_Net** out) {
  return Quil_Net_CreateOwnBuffer(out, model.description.data(), model.description.size(),
                                  model.weights.data(), model.weights.size(), 0);
}

TEST(Dsp, GivesTheOutputsOfTheCpuByEachForwardMethod) {
  // The scalars word follows FastRPC's layout: the method, then the counts of input and output
  // buffers. 0x03060500 is method 3 with 6 inputs (the primary, the descriptors and 4 data
  // buffers) and 5 outputs (a 4-byte reply and 4 data buffers). The larger tensor count picks the
  // method: 1 to 3 needs 4 places, 5 to 1 needs 8.
  const struct {
    int inputs, outputs;
    uint32_t scalars;
    int places;
  } cases[] = {{1, 1, 0x02030200, 1}, {1, 3, 0x03060500, 4}, {4, 4, 0x03060500, 4},
               {5, 1, 0x040a0900, 8}, {2, 5, 0x040a0900, 8}, {8, 8, 0x040a0900, 8}};
  for (const auto [inputs, outputs, scalars, places] : cases) {
    SCOPED_TRACE(testing::Message() << inputs << " to " << outputs);
    RemoteNet net(dsp_model(inputs, outputs));
    ASSERT_EQ(net.created, kOk);
    net.bind();
    const Journal journal;
    ASSERT_EQ(Quil_Net_Forward(net, nullptr), kOk);
    net.expect_outputs_of_the_cpu();

    // The primary holds the id, the tensor count, two sizes a place and a closing 0: for 1 place,
    // 8 + 4 + 8 + 4 = 24 bytes. A descriptor takes 64 bytes.
    Numbers lengths = {scalars, 16 + 8 * places, 64 * (inputs + outputs)};
    Words primary = {uint32_t(inputs + outputs)};
    // emplace_back returns the new word, so the same size goes into both lists. A used place has 2
    // * 1 * 2 * 5 = 20 bytes and a spare one is sent with length 0.
    for (int i = 0; i < places; ++i) lengths.push_back(primary.emplace_back(i < inputs ? 20 : 0));
    lengths.push_back(4);
    for (int i = 0; i < places; ++i) lengths.push_back(primary.emplace_back(i < outputs ? 20 : 0));
    primary.push_back(0);
    expect_call(journal, lengths, primary);
  }
  EXPECT_EQ(fastrpc.nets, 0);
}

TEST(Dsp, MakesFloatsOfAnEightBitModelsOutputs) {
  RemoteNet net(dsp_model(1, 2));
  net.bind();
  ASSERT_EQ(Quil_Net_Forward(net, nullptr), kOk);
  std::vector<float> floats(20), expected;
  // The bytes of the first run are the reference: 87 becomes 0.1 * 87 - 0.1 * 77, about 1. The
  // floats are compared exactly, so the two products have to stay separate here.
  for (const std::byte q : net.outputs[1]) {
    expected.push_back(kOutputScale * static_cast<float>(q) - kOutputScale * kOutputZeroPoint);
  }
  Quil_Net_SetOutputDataType(net, 1, DataType::F32);
  Quil_Net_SetOutputData(net, 1, floats.data());
  ASSERT_EQ(Quil_Net_Forward(net, nullptr), kOk);
  EXPECT_EQ(floats, expected);
  net.expect_outputs_of_the_cpu();

  RemoteNet float_net(
      LayerCase(TolN_ReLULayer{}, {Values(kTableDims)}, {}, {.backend = BackendType::Dsp}).build());
  float_net.bind();
  EXPECT_EQ(Quil_Net_Forward(float_net, nullptr), kNotSupported);
}

TEST(Dsp, KeepsDescriptorsThatTheDeviceCompletes) {
  RemoteNet net(dsp_model());
  // Entries count up to the first that is not positive, and the rest keep their values. So the
  // width stays the model's 5, the 9 after it is dropped, and the alignments become 8, 2, 1, 1.
  const int32_t shape[] = {1, 1, 3, 0, 9}, align[] = {8, 2, -1, 9};
  Quil_Net_SetInputShape(net, 0, shape);
  Quil_Net_SetInputAlign(net, 0, align);
  Quil_Net_SetInputShape(net, 1, align);  // no such input
  Quil_Net_SetOutputLayout(net, 0, Layout::NHWC);
  // An address above 32 bits, to be sent as the low word 0x40 and the high word 5.
  Quil_Net_SetOutputData(net, 0, reinterpret_cast<void*>(0x500000040));
  EXPECT_EQ(Quil_Net_GetOutputScale(net, 0), kOutputScale);
  EXPECT_EQ(Quil_Net_GetInputZeroPoint(net, 0), kInputZeroPoint);
  EXPECT_EQ(Quil_Net_GetInputScale(net, 1), 1.0f);

  Journal journal;
  EXPECT_EQ(Quil_Net_GetInputShape(net, 0, nullptr, 0), 4);
  EXPECT_TRUE(journal.calls().empty());
  int32_t dims[5] = {-1, -1, -1, -1, -1};
  // The descriptor sent for the output still says 2, 1, 2, 5; the device replies with 1, 1, 3, 5
  // to suit the changed input. A 0 follows the four sizes.
  EXPECT_EQ(Quil_Net_GetOutputShape(net, 0, dims, 5), 4);
  EXPECT_THAT(dims, ElementsAre(1, 1, 3, 5, 0));
  expect_call(journal, {0x06020200, 16, 128, 4, 128}, {2, 2});
  // Sixteen words a tensor: address, five dims, four alignments, type, layout, scale, zero point
  // and a closing 0.
  EXPECT_EQ(words_in(journal.calls().back().blocks[1]),
            (Words{0,    0, 1, 1, 3, 5, 1, 8, 2, 1, 1, 49, 0, bits(kInputScale),  kInputZeroPoint,  0,  //
                   0x40, 5, 2, 1, 2, 5, 1, 1, 1, 1, 1, 49, 4, bits(kOutputScale), kOutputZeroPoint, 0}));
  journal.fail(kInvoke);
  EXPECT_EQ(Quil_Net_GetOutputShape(net, 0, dims, 5), 0);
}

TEST(Dsp, SizesBuffersByLayout) {
  // Each row pairs layouts with the elements of one batch. 140 is 4 * 5 * 7, with C 3 rounded up
  // to 4, so three batches of U16 take 3 * 140 * 2 = 840 bytes.
  const std::pair<std::vector<int>, int64_t> items[] = {
      // Worked out for C 3, H 5, W 7, D 2 and the alignments 4, 9, 10, 7.
      {{0, 26, 39, 40, 41, 42, 43, 46}, 140},
      {{4}, 180},
      {{16, 17}, 70},
      {{18}, 273},
      {{19}, 364},
      {{22}, 105 * 128 / 3},
      {{23, 24}, 60},
      {{25}, 80},
      {{1, 44}, 0}};
  for (const auto& [layouts, elements] : items) {
    for (const int layout : layouts) {
      SCOPED_TRACE(layout);
      dsp::TolN_HvxTensorDesc tensor = {
          .dims = {3, 3, 5, 7, 2}, .align = {4, 9, 10, 7}, .type = DataType::U16, .layout = Layout(layout)};
      EXPECT_EQ(dsp::buffer_bytes(tensor), 3 * elements * 2);
      if (elements == 0) continue;
      // A negative or overflowing size has to come out above 32 bits, so that a limit check
      // rejects it; a wrapped result could look small enough to pass.
      tensor.dims.w = -1;
      EXPECT_GT(dsp::buffer_bytes(tensor), UINT32_MAX);
      tensor.dims = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
      EXPECT_GT(dsp::buffer_bytes(tensor), UINT32_MAX);
    }
  }
  EXPECT_EQ(dsp::buffer_bytes({.dims = {}, .align = {1, 0, 1, 1}, .type = DataType::U8}), 0);
}

TEST(Dsp, RefusesAForwardBeforeSendingIt) {
  // wide has 9 inputs, one more than the largest method's 8 places. It has no buffers either, so
  // its status shows that the count is checked first.
  RemoteNet net(dsp_model()), wide(dsp_model(9, 1));
  const Journal journal;
  EXPECT_EQ(Quil_Net_Forward(wide, nullptr), kNotSupported);
  EXPECT_EQ(Quil_Net_Forward(net, nullptr), kInvalidArgument) << "no buffers";
  net.bind();
  const TolN_ForwardOption option = {.reserved = {}, .cpu_only = 1};
  EXPECT_EQ(Quil_Net_Forward(net, &option), kNotSupported);
  // 65536 * 65536 bytes is 2^32, one more than a 32-bit length can hold.
  const int32_t four_gibibytes[] = {1, 1, 65536, 65536, 1};
  Quil_Net_SetInputShape(net, 0, four_gibibytes);
  EXPECT_EQ(Quil_Net_Forward(net, nullptr), kInvalidArgument);
  EXPECT_TRUE(journal.calls().empty());
}

TEST(Dsp, CreatesFromSharedCopiesAndMarshalsTheSmallMethods) {
  Model model = dsp_model();
  const int64_t description = model.description.size(), weights = model.weights.size();
  Journal journal;
  TolN_Net* net = nullptr;
  ASSERT_EQ(create_with_own_buffer(model, &net), kOk);
  EXPECT_THAT(journal.calls("rpcmem_alloc")[1].numbers, ElementsAre(25, 1, weights));
  EXPECT_EQ(fastrpc.shared_blocks, 0);
  const stand_in::Call create = journal.calls().back();
  EXPECT_THAT(create.numbers, ElementsAre(0x01030100, 12, description, weights, 16));
  EXPECT_THAT(words_in(create.blocks[0]), ElementsAre(description, weights, model.net().work_size));

  // Eight distinct bytes show how much of a value is sent. U16 takes the low two and clears the
  // rest; type 15 takes all eight, low word first.
  const uint64_t value = 0x1122334455667788;
  Quil_Net_SetParam(net, 6, &value, DataType::U16);
  expect_call(journal, {0x0a010100, 32, 4}, {6, 0, 0x7788, 0, 82, 0});
  Quil_Net_SetParam(net, 6, &value, DataType{15});
  expect_call(journal, {0x0a010100, 32, 4}, {6, 0, 0x55667788, 0x11223344, 15, 0});
  EXPECT_EQ(Quil_Net_SetRunOptionFlag(net, 5), kOk);
  expect_call(journal, {0x09010100, 16, 4}, {5, 0});
  EXPECT_EQ(Quil_Net_UploadRunOption(net), kNotSupported);
  EXPECT_EQ(Quil_Net_Destroy(net), kOk);
  expect_call(journal, {0x05010100, 8, 4}, {});
  EXPECT_EQ(dsp::quil_1_1_method0(1, 2, 3), kOk);
  // Twelve bytes are three words, and expect_call drops the first two, so just the last argument
  // is compared.
  expect_call(journal, {0x00010000, 12}, {3});
}

TEST(Dsp, AFailureGivesItsStatusAndLeavesNothing) {
  Model model = dsp_model();
  TolN_Net* out = nullptr;
  const auto expect_no_net = [&](TolN_Status got, TolN_Status expected) {
    EXPECT_EQ(got, expected);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(fastrpc.shared_blocks + fastrpc.nets, 0);
  };
  Journal journal;
  // Failing the first allocation of a kind and then the second covers the clean-up from both
  // stages.
  for (const int skip : {0, 1}) {
    journal.fail("rpcmem_alloc", skip);
    expect_no_net(create_with_own_buffer(model, &out), kFailure);
    fail_calloc(skip);
    expect_no_net(create_with_own_buffer(model, &out), kFailure);
  }
  journal.fail(kInvoke);
  expect_no_net(create_with_own_buffer(model, &out), kRemoteError);
  Bytes work(model.net().work_size);
  expect_no_net(Quil_Net_Create(&out, model.description.data(), model.description.size(),
                                model.weights.data(), model.weights.size(), work.data(), work.size(), 0),
                kInvalidArgument);

  RemoteNet net(model);
  net.bind();
  journal.fail(kInvoke);
  EXPECT_EQ(Quil_Net_Forward(net, nullptr), kRemoteError);
  TolN_RunOption option = {};
  journal.fail(kInvoke);
  EXPECT_EQ(Quil_Net_SetRunOption(net, &option, sizeof option), kRemoteError);
  EXPECT_EQ(Quil_Net_ExportRunOption(net, &option, sizeof option), kNotSupported) << "it was not kept";
}

// A run option with two entries, addressed in bytes. The last array ends the block.
struct Statistics {
  // The table of entry offsets is at 80, the entries at 96 and 112, the 80-byte records at 128 to
  // 448, and the arrays 256 bytes apart from 512. An entry has its element count first and the
  // offsets of its two records 8 bytes in.
  static constexpr int kTable = 80;
  static constexpr int entry(int i) { return 96 + 16 * i; }
  static constexpr int record(int i, int array) { return 128 + 160 * i + 80 * array; }
  static constexpr int data(int i, int array) { return 512 + 512 * i + 256 * array; }

  Statistics(uint32_t count, int last_array_bytes) : bytes(data(1, 1) + last_array_bytes, std::byte{0xee}) {
    at(44) = 3;
    at(64) = 2;
    at(68) = kTable;
    for (const int i : {0, 1}) {
      at(kTable + 4 * i) = entry(i);
      at(entry(i)) = count;
      for (const int array : {0, 1}) {
        at(entry(i) + 8 + 4 * array) = record(i, array);
        // Array 1's offset is stored 127 short, as 641 for data at 768, so the reader has to round
        // up to a multiple of 128. Array 0's 512 already is one.
        at(record(i, array) + 8) = data(i, array) - 127 * array;
      }
    }
  }

  // byte counts bytes and index counts elements of T: at<uint16_t>(512, 3) is at byte 518.
  template <class T = uint32_t>
  T& at(int byte, int index = 0) {
    return reinterpret_cast<T*>(&bytes[byte])[index];
  }
  TolN_RunOption* option() { return &at<TolN_RunOption>(0); }

  Bytes bytes;
};
using S = Statistics;

// 40 elements, whose scales take 52 places. The first entry stores whole numbers and the second 8 fraction
// bits.
Statistics dsp_statistics() {
  Statistics s(40, 52 * 4);
  for (const int i : {0, 1}) {
    // This type word decides the fraction bits: none for 82 and eight for 49.
    s.at(S::record(i, 0) + 48) = i == 0 ? 82 : 49;
    s.at<float>(S::record(i, 0) + 64) = 0.5f;
    s.at(S::record(i, 0) + 68) = 4;
    s.at<float>(S::record(i, 1) + 64) = 2;
    for (int k = 0; k < 40; ++k) s.at<uint16_t>(S::data(i, 0), k) = static_cast<uint16_t>(64 * k);
    for (int k = 0; k < 52; ++k) s.at<float>(S::data(i, 1), k) = static_cast<float>(k + 1);
  }
  return s;
}

Statistics host_statistics(DataType type) {
  Statistics s(40, 40 * element_bytes(type));
  for (const int i : {0, 1})
    s.at<DataType>(S::record(i, 0) + 16) = s.at<DataType>(S::record(i, 1) + 16) = type;
  return s;
}

TEST(DspStatistics, AreFetchedAndConverted) {
  const RemoteNet net(dsp_model());
  Statistics kept = dsp_statistics(), record = host_statistics(DataType::F32), expected = record;
  const auto size = static_cast<uint32_t>(kept.bytes.size());
  const Journal journal;
  ASSERT_EQ(Quil_Net_SetRunOption(net, kept.option(), size), kOk);
  expect_call(journal, {0x07020100, 16, size, 4}, {size, 0});
  // Wiping the caller's block shows that the export does not read it again.
  std::ranges::fill(kept.bytes, std::byte{0});
  ASSERT_EQ(Quil_Net_ExportRunOption(net, record.option(), record.bytes.size()), kOk);
  expect_call(journal, {0x08020200, 16, size, 4, size}, {size, size});

  for (const int i : {0, 1}) {
    // For k 1 the stored value is 64: the first entry gives (64 - 4) * 0.5 = 30 and the second (64
    // / 256 - 4) * 0.5 = -1.875.
    for (int k = 0; k < 40; ++k) expected.at<float>(S::data(i, 0), k) = (i == 0 ? 32.0f * k : k / 8.0f) - 2;
    // Scales are interleaved in blocks of 32: even elements use the block's first 16 places and
    // odd ones the next 16. Element 33 reads place 48, which holds 49, and becomes 1 / (2 * 49).
    // Element 39 reads place 51, hence the 52 places.
    for (const auto& [block, pairs] : {std::pair{0, 16}, {32, 4}}) {
      for (int p = 0; p < pairs; ++p) {
        expected.at<float>(S::data(i, 1), block + 2 * p) = 1.0f / (2 * (block + p + 1));
        expected.at<float>(S::data(i, 1), block + 2 * p + 1) = 1.0f / (2 * (block + 16 + p + 1));
      }
    }
  }
  EXPECT_EQ(words_in(record.bytes), words_in(expected.bytes));
}

TEST(DspStatistics, RoundToTheNearestEvenHalf) {
  // Halfway values go to the even neighbour: 0x1.002p0 falls to 0x3c00 and 0x1.006p0 rises to
  // 0x3c02. 65520 is halfway past the largest half and becomes infinity. 0x1p-25f is half the
  // smallest subnormal and gives 0, while 0x1.ffcp-15f rounds up into the smallest normal, 0x400.
  const std::pair<float, uint16_t> cases[] = {{0.0f, 0},
                                              {-0.0f, 0x8000},
                                              {1.0f, 0x3c00},
                                              {0x1.002p0f, 0x3c00},
                                              {0x1.006p0f, 0x3c02},
                                              {0x1.ffep0f, 0x4000},
                                              {-0.1f, 0xae66},
                                              {65519.0f, 0x7bff},
                                              {65520.0f, 0x7c00},
                                              {-INFINITY, 0xfc00},
                                              {NAN, 0x7fff},
                                              {0x1p-25f, 0},
                                              {0x1.01p-25f, 1},
                                              {0x1.8p-24f, 2},
                                              {0x1.ffcp-15f, 0x400}};
  Statistics kept = dsp_statistics(), record = host_statistics(DataType::F16);
  kept.at<uint16_t>(S::data(0, 0), 1) = 5;  // one above the zero point
  for (const auto& [value, half] : cases) {
    // The element is (5 - 4) * value, the value itself. Minus zero and infinity come through only
    // if the zero point is subtracted before multiplying.
    kept.at<float>(S::record(0, 0) + 64) = value;
    ASSERT_EQ(dsp::export_statistics(kept.bytes, record.bytes), kOk);
    EXPECT_EQ(record.at<uint16_t>(S::data(0, 0), 1), half) << value;
  }
  EXPECT_EQ(record.at<uint16_t>(S::data(1, 1), 0), 0x3800);
}

TEST(DspStatistics, AreRefusedWithoutAWrite) {
  // Several cases miss by one byte: an entry needs 16 bytes and has 15, a record needs 72 and has
  // 71. A data offset of ~0u would wrap to a small one when rounded up. In "all skipped", type 34
  // in one array on either side drops the entry, and no entry is left.
  const struct {
    const char* what;
    void (*spoil)(S& kept, S& record);
    TolN_Status status;
  } cases[] = {
      {"another form", [](S&, S& r) { r.at(44) = 2; }, kNotSupported},
      {"fewer entries", [](S& k, S&) { k.at(64) = 1; }, kNotSupported},
      {"no entries", [](S& k, S& r) { k.at(64) = r.at(64) = 0; }, kNotSupported},
      {"all skipped", [](S& k, S& r) { k.at(S::record(0, 0) + 48) = r.at(S::record(1, 1) + 16) = 34; },
       kNotSupported},
      {"lengths differ", [](S& k, S&) { k.at(S::entry(1)) = 39; }, kInvalidArgument},
      {"no head", [](S& k, S&) { k.bytes = Bytes(70); }, kInvalidArgument},
      {"table", [](S& k, S&) { k.at(68) = ~0u; }, kInvalidArgument},
      {"entry", [](S&, S& r) { r.at(S::kTable + 4) = r.bytes.size() - 15; }, kInvalidArgument},
      {"record", [](S& k, S&) { k.at(S::entry(1) + 12) = k.bytes.size() - 71; }, kInvalidArgument},
      {"data", [](S& k, S&) { k.at(S::record(1, 0) + 8) = ~0u; }, kInvalidArgument},
      {"last scale", [](S& k, S&) { k.bytes.pop_back(); }, kInvalidArgument},
      {"last result", [](S&, S& r) { r.bytes.pop_back(); }, kInvalidArgument},
  };
  for (const auto& c : cases) {
    Statistics kept = dsp_statistics(), record = host_statistics(DataType::F32);
    c.spoil(kept, record);
    // Copied after the spoiling, which may itself change or shorten the record.
    const Bytes before = record.bytes;
    EXPECT_EQ(dsp::export_statistics(kept.bytes, record.bytes), c.status) << c.what;
    EXPECT_TRUE(record.bytes == before) << c.what;
  }
}

}  // namespace
}  // namespace sumbra::test
