/*
 * Runs the public net functions on the VPU backend against simulated ION and request libraries. A
 * Journal records the calls; course_of turns their order into a short string and blocks_of turns
 * the bytes sent into words, to be compared with records from put_record and buffer_desc. Create
 * and forward both send a request from kStart to kEnd, with cache synchronisations before and
 * after it. Several tests make one call fail and then run the net again to show that it still
 * works.
 */
#include <algorithm>

#include "backends/remote/vpu/registry.h"
#include "common/journal.h"
#include "ion/driver.h"
#include "model/builtin_models.h"
#include "scarce_memory.h"
#include "support.h"

namespace sumbra::test {
namespace {

using stand_in::Journal;
using testing::ElementsAre;
using Buffer = std::span<std::byte>;

Model vpu_model(int inputs = 1, int outputs = 1) { return table_model(BackendType::Vpu, inputs, outputs); }

uint32_t fd_of(Buffer buffer) { return vpu::ion_registry_fd_of(buffer.data()); }

// A record is five words, 20 bytes, but records lie 24 bytes apart, so the sixth word stays 0.
// byte has to be a multiple of 4.
void put_record(Words& block, size_t byte, uint32_t fd, Buffer buffer) {
  const auto address = reinterpret_cast<uintptr_t>(buffer.data());
  std::ranges::copy(Words{fd, 0, uint32_t(address), uint32_t(address >> 32), uint32_t(buffer.size())},
                    &block[byte / 4]);
}

Words buffer_desc(uint32_t fd, uint32_t size, uint32_t port) {
  return {1, fd, 0, size, size, 0, 0, 0, 0, 0, 0, 0, 0, 0, size, 1, port};
}
Words buffer_desc(Buffer buffer, uint32_t port) { return buffer_desc(fd_of(buffer), buffer.size(), port); }

std::vector<Words> blocks_of(const Journal& journal, const char* name) {
  std::vector<Words> blocks;
  for (const stand_in::Call& call : journal.calls(name)) blocks.push_back(words_in(call.blocks[0]));
  return blocks;
}

// The stream's calls, and each cache synchronisation as its size after > (for the device) or < (for the CPU).
std::string course_of(const Journal& journal) {
  std::string course;
  for (const stand_in::Call& call : journal.calls()) {
    if (call.name == "ion_custom_ioctl") {
      // Word 6 is the size and word 7 the direction, where 2 means for the device.
      const Words record = words_in(call.blocks[0]);
      course += (record[7] == 2 ? ">" : "<") + std::to_string(record[6]) + " ";
    } else if (!call.name.starts_with("ion_") && call.name != "add_buffer") {
      // The call's first number, if it has one, is joined to the name, so run with 1 becomes run1.
      course += call.name + (call.numbers.empty() ? "" : std::to_string(call.numbers[0])) + " ";
    }
  }
  return course;
}

std::string syncs(const char* direction, std::initializer_list<size_t> sizes) {
  std::string text;
  for (const size_t size : sizes) text += direction + std::to_string(size) + " ";
  return text;
}

const std::string kStart =
    "createInstance get_algorithm create_request0 set_property set_settings run1 wait ";
const std::string kEnd = "destroy_request release ";

// For the buffers mapped while it lasts.
class Coherence {
 public:
  explicit Coherence(bool coherent) { stand_in::ion_driver.coherent = coherent; }
  ~Coherence() { stand_in::ion_driver.coherent = true; }
  Coherence(const Coherence&) = delete;
  Coherence& operator=(const Coherence&) = delete;
};

TEST(Vpu, GivesTheOutputsOfTheCpu) {
  Model attribute = model::attribute_model(model::seeded_constants(1));
  attribute.net().backend = BackendType::Vpu;
  for (const bool coherent : {true, false}) {
    SCOPED_TRACE(coherent ? "coherent" : "not coherent");
    // Set before the net exists, because the net's buffers are mapped in its constructor and in
    // bind.
    const Coherence coherence(coherent);
    for (const Model& model : {attribute, vpu_model(8, 8)}) {
      RemoteNet net(model);
      ASSERT_EQ(net.created, kOk);
      net.bind();
      ASSERT_EQ(Quil_Net_Forward(net, nullptr), kOk);
      net.expect_outputs_of_the_cpu();
    }
  }
}

// Create synchronises the three model buffers for the device and then for the CPU. A forward of one input and
// one output synchronises the model buffers, its request and the input for the device, and then the
// description, the request and the output for the CPU. Each synchronisation imports the buffer's handle
// first.
TEST(Vpu, AFailedCacheSynchronisationFailsTheCallAndSpoilsNothing) {
  const Coherence coherence(false);
  for (const char* failing : {"ion_import", "ion_custom_ioctl"}) {
    // Three synchronisations come before the device runs and three after, so a skip below 3 must
    // not reach createInstance.
    for (int skip = 0; skip < 6; ++skip) {
      SCOPED_TRACE(testing::Message() << "create, " << failing << " " << skip);
      Journal journal;
      journal.fail(failing, skip);
      RemoteNet net(vpu_model());
      // The create reports failure but still gives a net, and the forward below works on it.
      EXPECT_EQ(net.created, kNullBuffer);
      EXPECT_EQ(journal.calls("createInstance").size(), skip < 3 ? 0u : 1u)
          << "the device reads no stale bytes";
      net.bind();
      ASSERT_EQ(Quil_Net_Forward(net, nullptr), kOk);
      net.expect_outputs_of_the_cpu();
    }
    // Five come before the device runs and three after: skip 4 fails on the input and sends
    // nothing, skip 5 fails on the description after the run.
    for (int skip = 0; skip < 8; ++skip) {
      SCOPED_TRACE(testing::Message() << "forward, " << failing << " " << skip);
      RemoteNet net(vpu_model());
      net.bind();
      constexpr std::byte kStale{0xee};
      std::ranges::fill(net.outputs[0], kStale);
      Journal journal;
      journal.fail(failing, skip);
      EXPECT_EQ(Quil_Net_Forward(net, nullptr), kNullBuffer);
      EXPECT_EQ(journal.calls("createInstance").size(), skip < 5 ? 0u : 1u);
      // Even when the device has run, its results reach the caller only with the output's own
      // synchronisation. That comes last, so an earlier failure has to stop before it.
      EXPECT_TRUE(std::ranges::all_of(net.outputs[0], [](std::byte b) { return b == kStale; }))
          << "old bytes";
      // These are the description, weights, work, input and output; the request's buffer is
      // already released.
      EXPECT_EQ(stand_in::ion_driver.buffers.size(), 5u) << "the net's own";
      ASSERT_EQ(Quil_Net_Forward(net, nullptr), kOk);
      net.expect_outputs_of_the_cpu();
    }
  }
}

TEST(Vpu, SendsTheLoadRequest) {
  const Journal journal;
  const RemoteNet net(vpu_model());
  const auto sizes = {net.description.size(), net.weights.size(), net.work.size()};
  EXPECT_EQ(course_of(journal), syncs(">", sizes) + kStart + kEnd + syncs("<", sizes));
  EXPECT_THAT(
      blocks_of(journal, "add_buffer"),
      ElementsAre(buffer_desc(net.description, 0), buffer_desc(net.weights, 1), buffer_desc(net.work, 2)));
  // Three records take 72 bytes and the rest stays 0.
  Words property(96 / 4);
  put_record(property, 0, fd_of(net.description), net.description);
  put_record(property, 24, fd_of(net.weights), net.weights);
  put_record(property, 48, fd_of(net.work), net.work);
  EXPECT_THAT(blocks_of(journal, "set_property"), ElementsAre(property));
  EXPECT_THAT(blocks_of(journal, "set_settings"), ElementsAre(Words{0x64ff, 0, 0, 0, 0xff, 0xffffffff, 0}));
}

TEST(Vpu, SendsTheForwardRequestWithoutUnregisteredBuffers) {
  RemoteNet net(vpu_model(2, 1));
  net.bind();
  // Stack memory is unknown to the registry, so it has no descriptor and is neither synchronised
  // nor added to the request.
  std::byte unregistered[20];
  Quil_Net_SetInputData(net, 0, unregistered);
  Quil_Net_SetInputData(net, 2, unregistered);  // no such input
  const Journal journal;
  EXPECT_EQ(Quil_Net_Forward(net, nullptr), kInvalidArgument) << "the device's own status";

  const size_t description = net.description.size();
  EXPECT_EQ(course_of(journal), syncs(">", {description, net.weights.size(), net.work.size(), 496, 20}) +
                                    kStart + "device forward " + kEnd + syncs("<", {description, 496, 20}));
  // The request's buffer has left the registry by now. Its release was the last to import a
  // descriptor, so the number is read from that call.
  const uint32_t request_fd = journal.calls("ion_import").back().numbers[0];
  // Input 1 has port 7 and output 0 port 14. Port 6 is absent because input 0 has no descriptor.
  EXPECT_THAT(blocks_of(journal, "add_buffer"),
              ElementsAre(buffer_desc(net.description, 0), buffer_desc(net.weights, 1),
                          buffer_desc(net.work, 2), buffer_desc(request_fd, 496, 5),
                          buffer_desc(net.inputs[1], 7), buffer_desc(net.outputs[0], 14)));
  Words property(512 / 4), request(496 / 4);
  // A forward's records have descriptor 0 and rely on the address, unlike those of the load
  // request.
  put_record(property, 0, 0, net.description);
  EXPECT_THAT(blocks_of(journal, "set_property"), ElementsAre(property));
  put_record(request, 0, 0, net.description);
  put_record(request, 24, 0, net.weights);
  put_record(request, 48, 0, net.work);
  // The unregistered input keeps its place and address but has size 0. Inputs start at byte 72 and
  // outputs at 72 + 8 * 24 = 264, which leaves room for eight inputs.
  put_record(request, 72, 0, {unregistered, 0});
  put_record(request, 96, 0, net.inputs[1]);
  put_record(request, 264, 0, net.outputs[0]);
  // The first two words are the counts, 2 inputs and 1 output.
  std::ranges::copy(Words{2, 1, 100}, &request[480 / 4]);
  EXPECT_THAT(blocks_of(journal, "device forward"), ElementsAre(request));
}

TEST(Vpu, AFailingCallEndsTheRequestAndLeavesNothing) {
  const std::vector<std::string> calls = {
      "createInstance", "get_algorithm", "create_request", "set_property", "set_settings", "run", "wait"};
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(calls[i]);
    Journal journal;
    journal.fail(calls[i]);
    RemoteNet net(vpu_model());
    EXPECT_EQ(net.created, kNullBuffer);
    ASSERT_NE(net.net, nullptr);
    net.bind();
    journal.fail(calls[i]);
    EXPECT_EQ(Quil_Net_Forward(net, nullptr), kNullBuffer);
    // Neither the create nor the forward may go on past the failing call.
    for (size_t later = i + 1; later < calls.size(); ++later)
      EXPECT_TRUE(journal.calls(calls[later]).empty());
    // The two come from the create and the forward. An instance exists to release once
    // createInstance has passed, and a request to destroy once create_request, at index 2, has
    // passed.
    EXPECT_EQ(journal.calls("release").size(), i > 0 ? 2u : 0u);
    EXPECT_EQ(journal.calls("destroy_request").size(), i > 2 ? 2u : 0u);
    EXPECT_EQ(stand_in::ion_driver.buffers.size(), 5u) << "the net's own";
  }
}

TEST(Vpu, Refusals) {
  // A request has places for eight inputs and eight outputs, so nine of either are refused before
  // a call is made.
  for (const Model& model : {vpu_model(9, 1), vpu_model(1, 9)}) {
    const RemoteNet net(model);
    const Journal journal;
    EXPECT_EQ(Quil_Net_Forward(net, nullptr), kNullBuffer);
    EXPECT_TRUE(journal.calls().empty());
  }
  const RemoteNet net(vpu_model());
  Journal journal;
  // The forward needs a buffer for its request, and here that cannot be mapped. The wrapper prints
  // a message, which is captured to keep it out of the test's output.
  journal.fail("ion_mmap");
  testing::internal::CaptureStdout();
  EXPECT_EQ(Quil_Net_Forward(net, nullptr), kFailure);
  testing::internal::GetCapturedStdout();

  Model model = vpu_model();
  TolN_Net* out = nullptr;
  const auto create = [&](Buffer work) {
    return Quil_Net_Create(&out, model.description.data(), model.description.size(), model.weights.data(),
                           model.weights.size(), work.data(), work.size(), 0);
  };
  EXPECT_EQ(create({}), kInvalidArgument);
  EXPECT_EQ(out, nullptr);
  fail_calloc();
  EXPECT_EQ(create(net.work), kFailure);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Quil_Net_CreateOwnBuffer(&out, model.description.data(), model.description.size(),
                                     model.weights.data(), model.weights.size(), 0),
            kNotSupported);
  EXPECT_EQ(Quil_Net_Destroy(out), kOk);

  // SetParam would follow these.
  model.net().param_places.offset = model.net().heap_size;
  // An offset equal to the heap's size already lies past its end.
  EXPECT_EQ(create(net.work), kInvalidArgument);
  // Built anew, so that the class word is the one thing wrong with it.
  model = vpu_model();
  model.layer().class_word = ~0u;
  EXPECT_EQ(create(net.work), kInvalidArgument);
}

TEST(Vpu, SettingsTravelInTheDescription) {
  Model model = vpu_model();
  RemoteNet net(model);
  EXPECT_EQ(Quil_Model_GetInfo(net.description.data(), ModelInfo::BackendWorkSize), net.work.size());
  EXPECT_EQ(Quil_Net_GetInputScale(net, 0), kInputScale);
  EXPECT_EQ(Quil_Net_GetOutputZeroPoint(net, 0), kOutputZeroPoint);
  // The VPU backend gives no output shape, so the rank is 0.
  EXPECT_EQ(Quil_Net_GetOutputShape(net, 0, nullptr, 0), 0);

  const int32_t shape[] = {1, 1, 2, 2, 0}, align[] = {3, 0};
  const uint8_t entry = 99;
  Quil_Net_SetInputShape(net, 0, shape);
  Quil_Net_SetOutputAlign(net, 0, align);
  Quil_Net_SetParam(net, kFirstEntryId, &entry, DataType::U8);
  EXPECT_EQ(Quil_Net_GetInputShape(net, 0, nullptr, 0), 4);
  // The caller's description still has the stored class word after the create.
  EXPECT_EQ(reinterpret_cast<TolN_Net*>(net.description.data())->layer(model.layer_offset()).class_word,
            model.layer().class_word);

  net.bind();
  // The table gives 3 * x, so 0, 3, 6, 9, but the entry for 0 was set to 99. The output alignment
  // of 3 pads each row of two to three bytes. The seventh byte is still 0, so nothing was written
  // after the second row.
  std::ranges::copy(std::vector<uint8_t>{0, 1, 2, 3}, reinterpret_cast<uint8_t*>(net.inputs[0].data()));
  ASSERT_EQ(Quil_Net_Forward(net, nullptr), kOk);
  const auto* const out = reinterpret_cast<uint8_t*>(net.outputs[0].data());
  EXPECT_THAT(std::vector(out, out + 7), ElementsAre(99, 3, testing::_, 6, 9, testing::_, 0));
}

}  // namespace
}  // namespace sumbra::test
