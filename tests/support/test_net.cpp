/*
 * Puts a model's net through real runs and checks both its answers and the memory it touches. Test
 * data are dense arrays of doubles, converted element by element to and from tensors of the net's
 * types. A TestNet fills its work buffer with 0xff, creates the net in it, closes off what the
 * model does not use, and on destruction looks for changes outside the used extents. One way to
 * run goes through caller buffers and the whole net; the other writes the inner tensors directly
 * and runs only the middle layers. The refusal check builds on the second and needs the 0xff fill
 * to tell whether outputs were written.
 */
#include "support/test_net.h"

#include <algorithm>
#include <cstring>

#include "engine/classes.h"
#include "engine/cpu/memory.h"
#include "engine/io.h"
#include "ops/cpu/common/view.h"

#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#else
// Without the sanitizer's header these only evaluate their arguments, so the callers need no
// conditions of their own.
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

namespace sumbra::test {
namespace {

constexpr std::byte kPoison{0xff};

// Closes the whole buffer, then reopens the extents in use. An empty list leaves everything open,
// and an extent that runs past the end is skipped, so nothing beyond the buffer is ever
// unpoisoned.
void poison_all_but(std::vector<std::byte>& buffer, const std::vector<model::Extent>& in_use) {
  if (in_use.empty()) return;
  ASAN_POISON_MEMORY_REGION(buffer.data(), buffer.size());
  for (const auto [offset, size] : in_use) {
    if (offset + size <= buffer.size()) ASAN_UNPOISON_MEMORY_REGION(buffer.data() + offset, size);
  }
}

bool is_untouched(const void* data, int64_t size) {
  const auto* const first = static_cast<const std::byte*>(data);
  return std::all_of(first, first + size, [](std::byte b) { return b == kPoison; });
}

// Calls `visit(element, value)` for every real element of a tensor in memory.
template <class V, class Visit>
void zip(const TolN_Tensor& tensor, V& values, Visit visit) {
  // The argument serves only to name T. One iterator runs on through all planes, so the planes
  // must be visited in the order of Values: N, then C, then D, H, W.
  const auto over = [&]<class T>(T) {
    const View<T> view = view_of<T>(tensor);
    auto value = values.data.begin();
    for_each_plane(tensor.dims, [&](int n, int c) {
      for (int z = 0; z < tensor.dims.d; ++z)
        for (int y = 0; y < tensor.dims.h; ++y)
          for (int x = 0; x < tensor.dims.w; ++x) visit(view.row(n, c, z, y)[x], *value++);
    });
  };
  switch (tensor.type) {
    case DataType::F32: return over(float{});
    case DataType::U8: return over(uint8_t{});
    case DataType::S32: return over(int32_t{});
    case DataType::S16: return over(int16_t{});
    // Whatever type is not listed is handled as plain 16-bit unsigned integers, with no conversion
    // of their meaning.
    default: return over(uint16_t{});
  }
}

void write(const TolN_Tensor& tensor, const Values& values) {
  // A mismatch would run the iterator past the data. ASSERT_EQ leaves only this function: the test
  // is marked as failed, but the caller goes on with the tensor unwritten.
  ASSERT_EQ(volume(tensor.dims), std::ssize(values.data));
  zip(tensor, values, []<class T>(T& element, double value) { element = static_cast<T>(value); });
}

Values read(const TolN_Tensor& tensor) {
  Values values(tensor.dims);
  zip(tensor, values, [](auto element, double& value) { value = element; });
  return values;
}

// The tensor points into `storage`, which must outlive it and not be resized. At least one byte is
// allocated, so that an empty tensor still has a non-null address.
TolN_Tensor dense_tensor(DataType type, const Dims& dims, std::vector<std::byte>& storage) {
  TolN_Tensor tensor{.type = type, .align = {}, .dims = dims};
  storage.assign(std::max<size_t>(storage_bytes(tensor), 1), kPoison);
  tensor.data = storage.data();
  return tensor;
}

}  // namespace

ModelOptions guarded(ModelOptions options) {
  options.guard_bytes = kGuardBytes;
  return options;
}

// The work buffer's size is read from model_, so model_ must stay declared before work_. A failed
// creation is only recorded here; forward and forward_middle return it.
TestNet::TestNet(Model model) : model_(std::move(model)), work_(model_.net().work_size, kPoison) {
  creation_status_ =
      Quil_Net_Create(&net_, model_.description.data(), model_.description.size(), model_.weights.data(),
                      model_.weights.size(), work_.data(), work_.size(), 0);
  if (model_.net().backend != BackendType::Cpu) return;
  poison_all_but(model_.weights, model_.weights_in_use);
  poison_all_but(work_, model_.work_in_use);
}

// The net is destroyed while the poison is still in place. Only then is the memory reopened, since
// the check below reads all of it and the vectors then give it back to the allocator.
TestNet::~TestNet() {
  if (net_ != nullptr) {
    EXPECT_EQ(Quil_Net_Destroy(net_), kOk);
  }
  ASAN_UNPOISON_MEMORY_REGION(model_.weights.data(), model_.weights.size());
  ASAN_UNPOISON_MEMORY_REGION(work_.data(), work_.size());
  if (model_.net().backend != BackendType::Cpu || model_.work_in_use.empty()) return;
  // Resets what the net was allowed to write, so that any other value left is a stray write. With
  // 256 bytes and one extent of 128 at offset 64, bytes 64 to 191 are refilled, while 0 to 63 and
  // 192 to 255 must still hold the constructor's 0xff.
  for (const auto [offset, size] : model_.work_in_use) {
    if (offset + size <= work_.size()) std::fill_n(work_.data() + offset, size, kPoison);
  }
  EXPECT_TRUE(is_untouched(work_.data(), std::ssize(work_))) << "written outside the tensors and workspaces";
}

TolN_Status TestNet::forward(const std::vector<Values>& inputs) {
  TOLN_TRY(creation_status_);
  TolN_Net* const stored = &model_.net();
  const uint32_t output_count = stored->layers.outputs.count;
  // The buffers are members because the net keeps being bound to their addresses after this
  // function returns.
  buffers_.resize(inputs.size() + output_count);
  outputs_.clear();

  auto buffer = buffers_.begin();
  for (uint32_t i = 0; i < inputs.size(); ++i) {
    const DataType type = InputEnd::caller(stored, InputEnd::find(stored, i)).type;
    const TolN_Tensor dense = dense_tensor(type, inputs[i].dims, *buffer++);
    write(dense, inputs[i]);
    Quil_Net_SetInputShape(net_, i, &inputs[i].dims.n);
    Quil_Net_SetInputData(net_, i, dense.data);
  }
  std::vector<TolN_Tensor> results;
  for (uint32_t i = 0; i < output_count; ++i) {
    // Called with no room for an answer, so only its effect on the net can matter; it comes before
    // the caller's dims are read.
    Quil_Net_GetOutputShape(net_, i, nullptr, 0);
    const CallerBuffer& caller = OutputEnd::caller(stored, OutputEnd::find(stored, i));
    // From 2^28 elements on, which as floats would take 1 GiB, the buffer is made for default dims
    // instead.
    const Dims dims = volume(caller.dims) < (1 << 28) ? caller.dims : Dims{};
    Quil_Net_SetOutputData(net_, i, results.emplace_back(dense_tensor(caller.type, dims, *buffer++)).data);
  }
  TOLN_TRY(Quil_Net_Forward(net_, nullptr));
  for (const TolN_Tensor& result : results) outputs_.push_back(read(result));
  return kOk;
}

Values TestNet::run(const std::vector<Values>& inputs) {
  EXPECT_EQ(forward(inputs), kOk);
  return outputs_.empty() ? Values() : outputs_.front();
}

// The update comes first because the tensors' addresses are read after it. Input shapes are not
// set here, so the values must have as many elements as the tensors; a tensor without an address
// is skipped.
TolN_Status TestNet::forward_middle(const std::vector<Values>& inputs) {
  TOLN_TRY(creation_status_);
  outputs_.clear();
  TOLN_TRY(TolN_Net_Update(net_));
  for (uint32_t i = 0; i < inputs.size(); ++i) {
    const TolN_Tensor& tensor = *InputEnd::tensor(net_, InputEnd::find(net_, i));
    if (tensor.data != nullptr) write(tensor, inputs[i]);
  }
  TOLN_TRY(run_layers(net_, nullptr, {.inputs = {}, .middle = net_->layers.middle, .outputs = {}}));
  for (const uint32_t layer : net_->elements(net_->layers.outputs))
    outputs_.push_back(read(*OutputEnd::tensor(net_, layer)));
  return kOk;
}

Model LayerCase::build() const {
  Builder builder(guarded(model_options));
  std::vector<Tensor> tensors;
  for (const Operand& input : inputs) tensors.push_back(builder.input(input.format));
  builder.add(op, record, tensors, layer_options);
  for (size_t i = 0; i < layer_options.outputs.size(); ++i) builder.output(builder.last_output(i));
  return builder.build();
}

std::vector<Values> LayerCase::input_values() const {
  std::vector<Values> values;
  for (const Operand& input : inputs) values.push_back(input.values);
  return values;
}

std::vector<Values> run_layer_outputs(const LayerCase& layer) {
  TestNet net(layer.build());
  EXPECT_EQ(net.forward(layer.input_values()), kOk);
  return net.outputs();
}

// The temporary net is destroyed before this returns, so its check for stray writes belongs to the
// same call.
Values run_layer(const LayerCase& layer) { return TestNet(layer.build()).run(layer.input_values()); }

Refusal refusal_of(Model model, const std::vector<Values>& inputs) {
  TestNet net(std::move(model));
  testing::internal::CaptureStdout();
  // Braces evaluate from left to right, so the run ends before its output is collected. The net
  // was created before the capture began, so `messages` holds nothing printed by its creation.
  const Refusal refusal{net.forward_middle(inputs), testing::internal::GetCapturedStdout()};
  if (refusal.status == kOk || net.creation_status() != kOk || !tensors_fit_their_places(net.get()))
    return refusal;
  TolN_Layer& last = net.model().layer(net->layers.middle.count - 1);
  for (const uint32_t offset : net->elements(last.outputs)) {
    const TolN_Tensor& output = net->tensor(offset);
    // An output that shares its address with the layer's first input holds that input's values, so
    // it cannot still be 0xff.
    const bool in_place = last.inputs.count > 0 && net->tensor(last.inputs, 0)->data == output.data;
    if (output.data == nullptr || in_place) continue;
    EXPECT_TRUE(is_untouched(output.data, storage_bytes(output))) << "written before the refusal";
  }
  return refusal;
}

Refusal refusal_of(const LayerCase& layer) { return refusal_of(layer.build(), layer.input_values()); }

void PrintTo(const Refusal& refusal, std::ostream* out) {
  *out << refusal.status << ", printing:\n" << refusal.messages;
}

testing::Matcher<const Refusal&> Is(TolN_Status status, const std::string& part_of_message) {
  return testing::AllOf(testing::Field("status", &Refusal::status, status),
                        testing::Field("messages", &Refusal::messages, testing::HasSubstr(part_of_message)));
}

}  // namespace sumbra::test
