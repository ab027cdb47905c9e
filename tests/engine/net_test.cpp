// A net's life: creation, the update pass, tunables, partial runs and destruction.
#include <cstring>

#include "engine/cpu/backend.h"
#include "engine/cpu/generate.h"
#include "engine/cpu/memory.h"
#include "engine/io.h"
#include "engine/partial.h"
#include "ops/cpu/general/placed_scratch.h"
#include "support/test_net.h"

namespace sumbra::test {
namespace {

using testing::ElementsAre;

// One sample of this shape is 1 * 2 * 3 * 3 = 18 elements, 72 bytes as floats. The raw float
// buffers bound by hand in the tests below hold 18 values for that reason, so they must change
// along with this shape.
constexpr Dims kDims = {1, 2, 3, 3};
constexpr uint32_t kActivationId = 9;

// input 0 -> Scale (2x - 1) -> output 0, and on through ReLU6 -> output 1; input 1 -> ReLU -> output 2.
Model forked_model(const ModelOptions& options = {}) {
  Builder builder(options);
  const Tensor a = builder.input({.dims = kDims}),
               b = builder.input({.dims = kDims, .scale = 0.5f, .zero_point = 3});
  const Tensor scaled =
      builder.add(TolN_ScaleLayer{}, {a}, {.constants = {std::vector{2.f, 2.f}, std::vector{-1.f, -1.f}}});
  builder.make_tunable(0, offsetof(TolN_Layer, class_word));  // an id like any other
  builder.make_tunable(3, offsetof(TolN_Layer, env));
  // The tunables are registered while Scale is the only layer, and this offset exists only in a
  // Scale layer's record.
  builder.make_tunable(kActivationId, offsetof(TolN_ScaleLayer, activation));
  builder.output(scaled);
  builder.output(builder.add(TolN_ReLU6Layer{}, {scaled}));
  // Scale 0.25 and zero point 7 differ from those of input 1, so a getter that mixed up the two
  // ends would be noticed.
  builder.output(builder.add(TolN_ReLULayer{}, {b}, {.outputs = {{.scale = 0.25f, .zero_point = 7}}}));
  return builder.build();
}

// With -2 and 4 as inputs, Scale gives 2 * -2 - 1 = -5, ReLU6 clamps that to 0, and ReLU passes 4
// through. A caller that switches the Scale layer's activation to ReLU expects 0 instead of -5
// first.
void expect_computes(TestNet& net, double first_output = -5) {
  // A failed ASSERT leaves only this helper; the calling test carries on with its next line.
  ASSERT_EQ(net.forward({Values(kDims, -2), Values(kDims, 4)}), kOk);
  EXPECT_THAT(net.outputs(), ElementsAre(Values(kDims, first_output), Values(kDims, 0), Values(kDims, 4)));
}

// Holds the three memory areas of a net without creating it, so a test can alter them first and
// look at the status. The net is built inside the description itself: header() refers to the same
// bytes that create() passes on, and creation writes to them.
struct Buffers {
  Model model = forked_model();
  // This reads work_size from the model, so model must stay declared before it; members are
  // initialised in order of declaration.
  std::vector<std::byte> work = std::vector<std::byte>(model.net().work_size);
  TolN_Net* net = nullptr;

  TolN_Status create() {
    // A cleared vector may still return a non-null data() because it keeps its capacity, so an
    // empty work buffer is passed as an explicit null.
    return Quil_Net_Create(&net, model.description.data(), model.description.size(), model.weights.data(),
                           model.weights.size(), work.empty() ? nullptr : work.data(), work.size(), 0);
  }
  TolN_Net& header() { return model.net(); }
  TolN_Tensor& constant() { return *header().tensor(model.layer().constants, 0); }
};

TEST(Net, RunsAtEveryRevisionOfTheFormat) {
  for (const uint32_t revision : {36, 37, 300}) {
    for (const uint32_t header_revision : {0, 1, 2}) {
      TestNet net(forked_model({.revision = revision, .header_revision = header_revision}));
      // The first input lies 16 bytes past work_base up to revision 36 and 8 bytes past it from 37
      // on. Each revision is combined with each header revision, and all nine nets must compute
      // the same values.
      EXPECT_EQ(InputEnd::tensor(net.get(), InputEnd::find(net.get(), 0))->data,
                reinterpret_cast<void*>(net->work_base + (revision < 37 ? 16 : 8)));
      expect_computes(net);
    }
  }
}

TEST(Net, AnswersQuestionsAboutAModel) {
  Model model = forked_model();
  // Only the header is copied, into a vector of exactly that size, so the queries below have to
  // manage without the rest of the description.
  const std::vector<std::byte> head(model.description.begin(),
                                    model.description.begin() + Quil_Model_GetHeaderSize());
  const auto info = [&](uint32_t code) { return Quil_Model_GetInfo(head.data(), ModelInfo{code}); };
  EXPECT_THAT(
      (std::vector{info(1), info(2), info(3), info(4), info(0x40000001), info(0x80000002), info(0x80000003)}),
      ElementsAre(model.description.size(), model.weights.size(), model.net().work_size, 2,
                  model.net().work_size, 1, 0));
  ModelVersion version;
  EXPECT_EQ(Quil_Model_Check(head.data(), model.weights.data(), &version), kOk);
  EXPECT_EQ(version, (ModelVersion{1, 2, 0, 300}));
  // The header is that of a model at revision 300, so weights built at revision 299 do not belong
  // to it, though both models have the same layers.
  EXPECT_EQ(Quil_Model_Check(head.data(), forked_model({.revision = 299}).weights.data(), &version),
            kModelMismatch);
}

// Each case damages one fresh set of buffers before creation. Besides the status, it checks
// whether the caller gets a net to destroy and whether the work heap ends with as many free blocks
// as it started with.
TEST(Net, FailedCreationsSayWhyAndCanBeDestroyed) {
  const struct {
    const char* what;
    void (*spoil)(Buffers&);
    TolN_Status status;
    // True where creation fails but has already set the caller's pointer. Such a net must still be
    // destroyed; in the other cases the pointer stays null.
    bool names_net = false;
  } cases[] = {
      {"format", [](Buffers& b) { b.header().version.minor = 3; }, kModelMismatch},
      {"id", [](Buffers& b) { ++b.header().model_id; }, kModelMismatch},
      {"short weights", [](Buffers& b) { b.model.weights.pop_back(); }, kFailure},
      {"short, and of another format",
       [](Buffers& b) {
         // A wrong format alone gives kModelMismatch, as in the first case. With the description
         // also a byte short the answer is kFailure, so the size is judged before the format.
         b.header().version.minor = 3;
         b.model.description.pop_back();
       },
       kFailure},
      {"short weights of another model",
       [](Buffers& b) {
         // The same order for the weights: a changed id alone is a mismatch, but missing bytes are
         // reported first.
         ++b.header().model_id;
         b.model.weights.pop_back();
       },
       kFailure},
      {"short work", [](Buffers& b) { b.work.pop_back(); }, kModelMismatch},
      {"no work", [](Buffers& b) { b.work.clear(); }, kInvalidArgument},
      {"backend", [](Buffers& b) { b.header().backend = BackendType{5}; }, kNoBackend, true},
      {"list outside", [](Buffers& b) { b.header().tensors.offset = b.header().heap_size; },
       kInvalidArgument},
      {"lists overlap", [](Buffers& b) { b.header().param_ids = b.header().tensors; }, kInvalidArgument},
      {"constant outside", [](Buffers& b) { b.constant().dims.n = 1000; }, kInvalidArgument},
      {"layer as environment", [](Buffers& b) { b.model.env<uint32_t>() = b.model.layer().class_word; },
       kInvalidArgument},
      {"another's environment", [](Buffers& b) { b.model.env<uint32_t>() = class_word(ClassId::ReLU6); },
       kInvalidArgument},
      {"no environment", [](Buffers& b) { b.model.layer().env = 0; }, kInvalidArgument, true},
      {"no block", [](Buffers& b) { b.header().work_heap.count = 0; }, kFailure, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Buffers buffers;
    c.spoil(buffers);
    // Counted after the damage, because the last case sets the count to 0 itself.
    const uint32_t free_blocks = buffers.header().work_heap.count;
    EXPECT_EQ(buffers.create(), c.status);
    ASSERT_EQ(buffers.net != nullptr, c.names_net);
    // The second round checks that destroying a net again is harmless: it returns kOk, and the
    // count below shows that no block is given back twice.
    for (int round = 0; c.names_net && round < 2; ++round) EXPECT_EQ(Quil_Net_Destroy(buffers.net), kOk);
    EXPECT_EQ(buffers.header().work_heap.count, free_blocks);
  }
}

TEST(Net, SurvivesEveryTruncationAndEveryFlippedBit) {
  const Buffers pristine;
  for (size_t size = 1; size < pristine.model.description.size(); ++size) {
    // Creation writes into the description, so every attempt starts from a new copy. The copy
    // shares nothing with the original: the vectors are copied deeply and the net pointer is still
    // null.
    Buffers buffers = pristine;
    buffers.model.description = {pristine.model.description.begin(),
                                 pristine.model.description.begin() + size};
    ASSERT_EQ(buffers.create(), kFailure);
  }
  // Whatever the damaged nets print is collected here and dropped after the loop. The two calls
  // must stay paired.
  testing::internal::CaptureStdout();
  for (size_t bit = 0; bit < 8 * pristine.model.description.size(); ++bit) {
    Buffers buffers = pristine;
    // The remainder is taken before the shift: bit 13 is byte 1, mask 1 << 5 = 32.
    buffers.model.description[bit / 8] ^= std::byte{1} << bit % 8;
    // The status is not checked, since a flipped bit may or may not matter to creation; the test
    // is that nothing crashes. Nets that still load for the CPU are also run.
    if (buffers.create() == kOk && buffers.header().backend == BackendType::Cpu) {
      // No input or output buffers are bound, so the lists of layers at the two ends are left
      // empty and only the middle ones run.
      run_layers(buffers.net, nullptr,
                 {.inputs = {}, .middle = buffers.header().layers.middle, .outputs = {}});
    }
    // A failed creation may have set the pointer too, so this tests the pointer and not the
    // status.
    if (buffers.net != nullptr) Quil_Net_Destroy(buffers.net);
  }
  testing::internal::GetCapturedStdout();
}

TEST(Net, CanBeCreatedAgainWithItsOwnOrAnUnalignedBuffer) {
  Buffers b;
  std::vector<float> data(18, 1.0f);
  // One byte more than needed, so that a buffer starting at index 1 still has the full work size.
  std::vector<std::byte> unaligned(b.work.size() + 1);
  const auto &description = b.model.description, &weights = b.model.weights;
  // The same description is created three times, switching between the two kinds of buffer, so
  // nothing of an earlier buffer may linger in it.
  for (const bool own : {true, false, true}) {
    ASSERT_EQ(own ? Quil_Net_CreateOwnBuffer(&b.net, &b.header(), description.size(), weights.data(),
                                             weights.size(), 0)
                  : Quil_Net_Create(&b.net, &b.header(), description.size(), weights.data(), weights.size(),
                                    &unaligned[1], b.work.size(), 0),
              kOk);
    // work_base itself need not be a multiple of 16; it is the address kBaseBias beyond it that
    // must be, even for the buffer that starts one byte late.
    EXPECT_EQ((b.net->work_base + kBaseBias) % 16, 0u);
    EXPECT_EQ(Quil_Net_Forward(b.net, nullptr), kInvalidArgument) << "no buffers are bound";
    // The model has two inputs and three outputs, so indices 2 and 3 for inputs and 3 for outputs
    // do not exist; setting them must do no harm. One array can serve every end because all have
    // 18 elements.
    for (uint32_t i = 0; i < 4; ++i) {
      Quil_Net_SetInputData(b.net, i, data.data());
      Quil_Net_SetOutputData(b.net, i, data.data());
    }
    EXPECT_EQ(Quil_Net_Forward(b.net, nullptr), kOk);
    EXPECT_EQ(Quil_Net_Destroy(b.net), kOk);
    // The net can be read after its destruction because it lives in the description, which the
    // test owns. Its free list must again begin with the same block, or the next creation would
    // start from a different heap.
    EXPECT_EQ(b.net->elements<FreeBlock>(b.net->work_heap).front(), (FreeBlock{8, 0xc0000000}));
  }
  EXPECT_EQ(Quil_Net_Forward(b.net, nullptr), kNotLoaded);
}

TEST(Net, TakesTheSamePlacesEveryTimeItIsCreated) {
  const struct {
    const char* what;
    void (*spoil)(Model&);
    TolN_Status status;
  } cases[] = {
      {"sound", [](Model&) {}, kOk},
      {"no environment", [](Model& m) { m.layer(1).env = 0; }, kInvalidArgument},
      {"no block", [](Model& m) { m.net().work_heap.count = 0; }, kFailure},
  };
  for (const uint32_t revision : {36, 300}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << " at " << revision);
      Builder builder({.revision = revision});
      const Tensor x = builder.input({.dims = kDims});
      builder.output(builder.add(TolN_ReLULayer{}, {builder.add(TolN_MaxSumNormLayer{}, {x})}));
      Model model = builder.build();
      c.spoil(model);
      // Read before the first creation, as the reference for every round: destruction must leave
      // both workspace places as they were stored, even when creation failed. Otherwise they would
      // shift with each creation from the same description.
      const MaxSumNormEnv stored = model.env<MaxSumNormEnv>();
      std::vector<std::byte> work(model.net().work_size);
      std::vector<float> in(18, 1.0f), out(18);
      for (int round = 0; round < 3; ++round) {
        TolN_Net* net = nullptr;
        EXPECT_EQ(Quil_Net_Create(&net, model.description.data(), model.description.size(),
                                  model.weights.data(), model.weights.size(), work.data(), work.size(), 0),
                  c.status);
        // Both failing cases hand out a net as well, so the setters and the destruction below
        // apply to all three.
        ASSERT_NE(net, nullptr);
        Quil_Net_SetInputData(net, 0, in.data());
        Quil_Net_SetOutputData(net, 0, out.data());
        if (c.status == kOk) {
          EXPECT_EQ(Quil_Net_Forward(net, nullptr), kOk);
        }
        EXPECT_EQ(Quil_Net_Destroy(net), kOk);
        EXPECT_EQ(model.env<MaxSumNormEnv>().workspace, stored.workspace);
        EXPECT_EQ(model.env<MaxSumNormEnv>().second_workspace, stored.second_workspace);
      }
    }
  }
}

TEST(Net, SettersTakeNoteAndShapesFollow) {
  TestNet net(forked_model());
  expect_computes(net);
  // Binding the pointer that is already bound, or setting the layout the output already has, must
  // raise no flag; otherwise the next forward would repeat work for nothing.
  Quil_Net_SetInputData(net.get(), 0, TolN_Net_GetInputData(net.get(), 0));
  Quil_Net_SetOutputLayout(net.get(), 0, Layout::NCHW);
  EXPECT_EQ(net->flags & (kInputsChanged | kOutputsChanged | kNeedsPrepare), 0u);

  // A 0 leaves that dimension alone, so the shape becomes 1, 2, 1, 3. The fifth value does not
  // show up in it.
  const int32_t smaller[] = {1, 2, 1, 0, 9};
  Quil_Net_SetInputShape(net.get(), 0, smaller);
  int32_t dims[6] = {-1, -1, -1, -1, -1, -1};
  // The new input shape reaches output 1 through two layers without a forward in between. The call
  // returns four dimensions, writes 0 into the fifth entry and leaves the sixth at -1.
  EXPECT_EQ(Quil_Net_GetOutputShape(net.get(), 1, dims, 6), 4);
  EXPECT_THAT(dims, ElementsAre(1, 2, 1, 3, 0, -1));
  // With room for one dimension, one is reported; an input that does not exist has none.
  EXPECT_EQ(Quil_Net_GetInputShape(net.get(), 0, dims, 1), 1);
  EXPECT_EQ(Quil_Net_GetInputShape(net.get(), 2, dims, 6), 0);

  EXPECT_EQ(Quil_Net_GetInputScale(net.get(), 1), 0.5f);
  EXPECT_EQ(Quil_Net_GetInputZeroPoint(net.get(), 1), 3);
  EXPECT_EQ(Quil_Net_GetOutputScale(net.get(), 2), 0.25f);
  EXPECT_EQ(Quil_Net_GetOutputZeroPoint(net.get(), 2), 7);
  // There is no output 3, so this is the answer for a missing end.
  EXPECT_EQ(Quil_Net_GetOutputScale(net.get(), 3), 1.0f);
  EXPECT_EQ(Quil_Net_GetInputTensor(net.get(), 0, nullptr), kNotSupported);
}

TEST(Net, NullPointersAreRefusedOrIgnored) {
  TestNet net(forked_model());
  // The forward clears the flags, so any flag found below would come from a null argument.
  expect_computes(net);
  Quil_Net_SetInputShape(net.get(), 0, nullptr);
  Quil_Net_SetInputAlign(net.get(), 0, nullptr);
  Quil_Net_SetOutputShape(net.get(), 0, nullptr);
  Quil_Net_SetOutputAlign(net.get(), 0, nullptr);
  Quil_Net_SetParam(net.get(), kActivationId, nullptr, DataType::S32);
  EXPECT_EQ(net->flags & (kInputsChanged | kOutputsChanged | kNeedsPrepare), 0u);
  expect_computes(net);

  EXPECT_EQ(Quil_GetVersion(nullptr), nullptr);
  const int32_t dims[] = {1, 2, 3, 3, 1};
  Quil_Net_SetInputShape(nullptr, 0, dims);
  Quil_Net_SetOutputData(nullptr, 0, nullptr);
  EXPECT_EQ(Quil_Net_GetOutputShape(nullptr, 0, nullptr, 0), 0);
  for (const TolN_Status status :
       {Quil_Net_Forward(nullptr, nullptr), Quil_Net_Destroy(nullptr),
        Quil_Net_GetInputTensor(nullptr, 0, nullptr), Quil_Net_UploadRunOption(nullptr),
        Quil_Net_SetPartial(nullptr, nullptr, 0, nullptr, 0)}) {
    EXPECT_EQ(status, kInvalidArgument);
  }
}

TEST(Net, AFailedUpdateFailsEveryForwardUntilItIsMended) {
  TestNet net(forked_model());
  const Values large({1, 2, 30, 30});
  // The second round matters: a failed update must leave its marks set, or the next forward would
  // run with shapes that were never accepted. Going back to the planned shape mends the net.
  for (int round = 0; round < 2; ++round) EXPECT_EQ(net.forward({large, large}), kInvalidArgument);
  expect_computes(net);

  Model unplaced = forked_model();  // the last output's Prepare fails
  unplaced.net().tensor(unplaced.layer(2).outputs, 0)->slot = 0;
  TestNet unprepared(unplaced);
  for (int round = 0; round < 2; ++round) EXPECT_EQ(TolN_Net_Update(unprepared.get()), kInvalidArgument);
}

// Enlarged inputs make tensors grow beyond their planned places; the update pass refuses them only where
// they would overwrite what another layer still needs.
TEST(Net, AnEnlargedInputMayGrowOnlyOverWhatIsDead) {
  // These tensors take 32 floats, 128 bytes, against 72 bytes at the planned shape.
  const Dims larger = {1, 2, 4, 4};
  const Values x = random_values(larger), positive = Values(larger, 0.5);
  const auto relu = [](const Values& v) {
    Values out = v;
    for (double& value : out.data) value = std::max(value, 0.0);
    return out;
  };

  // The second ReLU's output takes the input's place, which the first's output then grows over.
  Builder chain;
  const Tensor first = chain.add(TolN_ReLULayer{}, {chain.input({.dims = kDims})});
  chain.output(chain.add(TolN_EltwiseLayer{}, {first, chain.add(TolN_ReLULayer{}, {first})}));
  TestNet summed(chain.build());
  EXPECT_EQ(summed.forward({x}), kInvalidArgument);
  // The refusal is not final: at the planned shape the same net adds 2 + 2 = 4.
  EXPECT_THAT(summed.run({Values(kDims, 2)}), Exactly(Values(kDims, 4)));

  // The input has room to grow; the first output, still to be read, grows over the pooling's workspace.
  Builder branches;
  // 256 bytes hold the enlarged 128 easily, so the refusal below is not due to this input's own
  // place.
  const Tensor roomy = branches.input({.dims = kDims, .least_bytes = 256});
  const Tensor padded = branches.input({.dims = kDims});
  branches.output(branches.add(TolN_ReLULayer{}, {roomy}));
  branches.output(branches.add(TolN_PoolingLayer{.kernel = {2, 2}, .pads = {1, 1, 1, 1}}, {padded}));
  TestNet pooled(branches.build());
  EXPECT_EQ(pooled.forward({x, Values(kDims)}), kInvalidArgument);
  ASSERT_EQ(pooled.forward({Values(kDims, 1), Values(kDims, 1)}), kOk);

  // A long chain, with more tensors than the check takes at a time, lies apart as planned.
  Builder chained;
  Tensor link = chained.input({.dims = kDims});
  for (int i = 0; i < 300; ++i) link = chained.add(TolN_ReLULayer{}, {link});
  chained.output(link);
  TestNet long_chain(chained.build());
  const Values small = random_values(kDims);
  EXPECT_THAT(long_chain.run({small}), Exactly(relu(small)));
  EXPECT_EQ(long_chain.forward({x}), kInvalidArgument);

  // In place, an output may grow over its own input.
  Builder in_place;
  // Exactly the 128 bytes of the enlarged shape. Input and output share the place, and the input
  // is dead once the layer has read it.
  in_place.output(in_place.add(TolN_ReLULayer{}, {in_place.input({.dims = kDims, .least_bytes = 128})},
                               {.in_place = true}));
  TestNet shared(in_place.build());
  EXPECT_THAT(shared.run({x}), Exactly(relu(x)));
  EXPECT_THAT(shared.run({positive}), Exactly(positive));
}

// A request beyond the capacity leaves a mark, so that no layer is planned or checked as if it were not made.
TEST(Net, AWorkspaceBeyondTheCapacityIsCountedNotDropped) {
  WorkspaceNeeds needs;
  uint32_t places[WorkspaceNeeds::kCapacity + 1] = {};
  // One more place than fits. The mark is tested before each addition, so a list that is exactly
  // full does not count as overflowed; only the last request sets it, and that request is not
  // stored.
  for (uint32_t& place : places) {
    EXPECT_FALSE(needs.overflowed());
    needs.add({&place, 16});
  }
  EXPECT_TRUE(needs.overflowed());
  EXPECT_EQ(needs.all().size(), WorkspaceNeeds::kCapacity);
}

TEST(Net, OnlyAConfigurableNetTakesParametersAndOptions) {
  TestNet net(forked_model());
  const Activation relu = Activation::ReLU;
  const TolN_ForwardOption option{};
  net->clear(kConfigurable);
  Quil_Net_SetParam(net.get(), kActivationId, &relu, DataType::S32);
  EXPECT_EQ(Quil_Net_Forward(net.get(), &option), kNotSupported);
  net->set(kConfigurable);
  Quil_Net_SetParam(net.get(), kActivationId + 1, &relu, DataType::S32);
  Quil_Net_SetParam(net.get(), 3, &relu, DataType::S32);  // registered, but a word that links records
  // Still -5 for the first output: neither the parameter set while the net was not configurable
  // nor the two refused ids took effect, as ReLU would have made it 0.
  expect_computes(net);

  Quil_Net_SetParam(net.get(), kActivationId, &relu, DataType::S32);
  // A changed value asks for a new Prepare, which the next forward carries out. Setting the same
  // value again asks for nothing.
  EXPECT_TRUE(net->has(kNeedsPrepare));
  expect_computes(net, 0);
  Quil_Net_SetParam(net.get(), kActivationId, &relu, DataType::S32);
  EXPECT_FALSE(net->has(kNeedsPrepare));
  EXPECT_EQ(Quil_Net_Forward(net.get(), &option), kOk);
}

TolN_Status set_partial(TestNet& net, std::vector<uint32_t> inputs, std::vector<uint32_t> outputs) {
  return TolN_Net_SetPartial(net.get(), inputs.data(), inputs.size(), outputs.data(), outputs.size());
}

TEST(PartialRun, RunsOnlyTheLayersBetweenItsEnds) {
  TestNet net(forked_model());
  expect_computes(net);
  ASSERT_EQ(set_partial(net, {0}, {1, 0}), kOk);
  // Input 0 does not lead to output 2. The refusal must leave the earlier request in force, as the
  // layers read next are still those of that one.
  EXPECT_EQ(set_partial(net, {0}, {2}), kNoSubnet);
  const auto middle = net->elements(net->partial_layers.middle);
  // Scale and ReLU6 in running order, whatever the order of the requested outputs; the ReLU on
  // input 1 is left out.
  EXPECT_THAT(std::vector(middle.begin(), middle.end()),
              ElementsAre(net.model().layer_offset(0), net.model().layer_offset(1)));

  // Input 1 loses its buffer, which the partial run never reads. The full forward does need it and
  // fails.
  Quil_Net_SetInputData(net.get(), 1, nullptr);
  EXPECT_EQ(TolN_Net_Forward(net.get(), nullptr), kOk);
  EXPECT_EQ(Quil_Net_Forward(net.get(), nullptr), kInvalidArgument) << "the CPU runs every layer";
}

TEST(PartialRun, AFailedRequestLeavesTheNetAsItWas) {
  // In order: input 1 does not feed output 0; output 3 does not exist; four outputs are asked of a
  // net that has three; the model does not record which layer produces a tensor; the header
  // revision is too old.
  const struct {
    ModelOptions options;
    std::vector<uint32_t> inputs, outputs;
    TolN_Status status;
  } cases[] = {{{}, {1}, {0}, kNoSubnet},
               {{}, {0}, {3}, kInvalidArgument},
               {{}, {0}, {0, 0, 0, 0}, kInvalidArgument},
               {{.records_producers = false}, {0}, {0}, kNoSubnet},
               {{.header_revision = 1}, {0}, {0}, kNotSupported}};
  for (const auto& c : cases) {
    TestNet net(forked_model(c.options));
    // The net lives in the description, so comparing all its bytes also catches a half-written
    // list or a changed heap.
    const std::vector<std::byte> before = net.model().description;
    EXPECT_EQ(set_partial(net, c.inputs, c.outputs), c.status);
    EXPECT_EQ(net.model().description, before);
  }
}

TEST(Generation, GivesALoadedNetItsOperatorsOrNamesTheLayerThatHasNone) {
  for (const DataType type : {DataType::F32, DataType::U8}) {
    Model model = LayerCase(TolN_ReLU6Layer{}, {{Values(kDims), {.type = type, .align = Dims{}}}},
                            {.env = ClassId::ReLU6}, {.used_end = 2048, .description_size = 4096})
                      .build();
    // With neither a memory manager nor environments the net can be created, but forward refuses
    // it until operators are generated.
    model.net().mem_manager = 0;
    for_each_layer(&model.net(), model.net().layers,
                   [&](uint32_t layer) { model.net().layer(layer).env = 0; });
    TestNet net(model);
    EXPECT_EQ(Quil_Net_Forward(net.get(), nullptr), kInvalidArgument);

    testing::internal::CaptureStdout();
    EXPECT_EQ(TolN_Net_GenerateOpEnv(net.get()), type == DataType::F32 ? kOk : kFailure);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              type == DataType::F32 ? "" : "Generate OpEnv for Op Type : 34 failed!\n");
    // The input's alignment is set for both types, even for U8, where generation then fails for
    // want of an operator.
    EXPECT_EQ(net->tensor(net.model().layer().inputs, 0)->align,
              (type == DataType::F32 ? Dims{.c = 4} : Dims{.w = 8}));
    // An input end is not a layer that could be given an operator, so its offset is refused.
    EXPECT_EQ(kCpuPrepOps.GenerateOpEnv(net->prep, net.get(), InputEnd::find(net.get(), 0)),
              kInvalidArgument);
  }
}

// Class words of environments that no layer names stay as stored; so they can be counted in the image.
int64_t objects_of(const Model& model, ClassId id) {
  const auto words = std::span(reinterpret_cast<const uint32_t*>(model.description.data()),
                               model.description.size() / sizeof(uint32_t));
  return std::ranges::count(words, class_word(id));
}

TEST(Generation, UpgradesAConvolutionThatTheCachedOperatorServesAndKeepsWhatItReplaced) {
  // Dilation 1 is served by the cached operator and dilation 2 is not, so the second round shows
  // the choice left at the plain one.
  for (const int dilation : {1, 2}) {
    SCOPED_TRACE(dilation);
    const TolN_ConvolutionLayer layer{.out_channels = 2,
                                      .kernel = {3, 3},
                                      .stride = {2, 2},
                                      .dilation = {dilation, dilation},
                                      .pads = {1, 1, 1, 1},
                                      .activation = Activation::ReLU};
    Builder builder;
    builder.output(
        builder.add(layer, {builder.input({.dims = {1, 2, 9, 9}})},
                    {.constants = {Constant(std::vector<float>(36), {2, 2, 3, 3}, Layout::ConvWeights)}}));
    Model model = builder.build();
    const ClassId chosen = dilation == 1 ? ClassId::ConvCached : ClassId::Conv;
    EXPECT_EQ(model.env<uint32_t>(), class_word(chosen));
    // The plain environment is present either way: in use for dilation 2, and for dilation 1 kept
    // beside the cached one that replaced it.
    EXPECT_EQ(objects_of(model, ClassId::Conv), 1);
    EXPECT_EQ(objects_of(model, ClassId::ConvCached), dilation == 1 ? 1 : 0);
  }
}

TEST(Planning, ReusesThePlacesOfDeadTensors) {
  Builder builder;
  // 25 floats are 100 bytes, which round up to 112 as a multiple of 16.
  Tensor x = builder.input({.dims = {1, 1, 5, 5}});  // 112 bytes
  for (const bool in_place : {false, true, false, false})
    x = builder.add(TolN_ReLULayer{}, {x}, {.in_place = in_place});
  builder.output(x);
  Model model = builder.build();
  auto& memory = model.net().at<TolN_CpuMem>(model.net().mem_manager);
  const auto places = model.net().elements(memory.places);
  // The input takes 8 and the first ReLU 8 + 112 = 120. The in-place layer stays at 120 without an
  // entry of its own, the next output reuses the input's dead place at 8, and the last goes back
  // to 120. Two places of 112 bytes make the 224 planned.
  EXPECT_THAT(std::vector(places.begin(), places.end()), ElementsAre(8, 120, 8, 120));
  EXPECT_EQ(memory.planned_bytes, 224u);
  EXPECT_EQ(model.net().work_size, 264u);
}

}  // namespace
}  // namespace sumbra::test
