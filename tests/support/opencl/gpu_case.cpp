/*
 * Turns table entries into one-layer models, runs them on the fake driver and compares the
 * launches it recorded, written out as text, with the expected ones. check builds each model once
 * and runs it in both modes; a case that should succeed is then replayed with each OpenCL call
 * failing in turn. The driver's record and the kernels offered to programs are global state that
 * FakeGpu resets, so a FakeGpu has to exist before a net is created and has to outlive it.
 */
#include "support/opencl/gpu_case.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <sstream>

#include "backends/opencl/memory/manager.h"
#include "backends/opencl/memory/tensor.h"
#include "engine/classes.h"
#include "engine/storage.h"

namespace sumbra::test {
namespace {

using MemoryNames = std::map<int, std::string>;

std::vector<KernelInfo> program_kernels;

// Answers each key with the same static object, rewritten on each call, so a result holds only
// until the next lookup. The binary is the key's own characters, not a copy, which is why
// call_text can read the program's name from a launch.
const OclProgramBinary* any_program(const char* key) {
  static OclProgramBinary program;
  program = {{reinterpret_cast<const unsigned char*>(key), std::strlen(key)}, program_kernels};
  return &program;
}

model::Format format_of(const GpuTensor& tensor) {
  return {.dims = tensor.dims, .type = tensor.type, .layout = tensor.layout, .align = tensor.align};
}

model::Constant counting(const GpuTensor& tensor) {
  std::vector<float> values(volume(tensor.dims));
  std::iota(values.begin(), values.end(), 0.0f);
  model::Constant constant(values, tensor.dims, tensor.layout.value_or(Layout::Vector));
  constant.type = tensor.type;
  if (tensor.type == DataType::F32) return constant;
  const size_t size = element_bytes(tensor.type);
  constant.bytes.resize(values.size() * size);
  // Copies the low bytes of the index, which relies on a little-endian machine. With one byte per
  // element, index 256 wraps to 0.
  for (size_t i = 0; i < values.size(); ++i) std::memcpy(&constant.bytes[i * size], &i, size);
  return constant;
}

MemoryNames name_memory(GpuNet& net, uint32_t storages) {
  MemoryNames names = {{0, "null"}};
  const auto name = [&](const OclData* data, const char* prefix, size_t index) {
    // emplace keeps the first name given to an id, so an output that shares the memory of input 0
    // is written as in0 too.
    if (data != nullptr) names.emplace(data->GetMem()->id, prefix + std::to_string(index));
  };
  TolN_Layer& layer = net.model.layer();
  for (auto [list, prefix] :
       {std::pair{&layer.inputs, "in"}, {&layer.outputs, "out"}, {&layer.constants, "p"}}) {
    for (size_t i = 0; i < list->count; ++i) name(data_of(*net->tensor(*list, i)), prefix, i);
  }
  for (uint32_t i = 0; i < storages; ++i) name(TolN_OclMem_TensorData(net, i), "s", i);
  return names;
}

// No integer that a test passes is as large as the bits of a float.
std::string words_text(const std::vector<int32_t>& words) {
  std::ostringstream out;
  for (const int32_t& word : words) {
    if (&word != words.data()) out << ' ';
    // 1.0f has the bits 1065353216, above the limit of 16777216, and prints as 1f, whereas 0.0f
    // has the bits 0 and prints as a plain 0. Widening first keeps abs defined for INT32_MIN.
    std::abs(int64_t{word}) < (1 << 24) ? out << word : out << std::bit_cast<float>(word) << 'f';
  }
  return words.size() == 1 ? out.str() : "[" + out.str() + "]";
}

std::string call_text(const FakeLaunch& launch, MemoryNames& names, int& others) {
  std::string text = launch.program.substr(0, launch.program.rfind("_arm64"));
  const std::string mode = OclIsBufferMode() ? "_buffer" : "_image";
  // The name must contain the mode in use: without it rfind gives npos and erase throws, so a
  // program of the other mode can't pass.
  text.erase(text.rfind(mode), mode.size()) += '(';
  for (const auto& [index, argument] : launch.arguments) {
    if (argument.is_memory && !names.contains(argument.memory)) {
      // The name goes into the caller's map, so an object first seen as own0:256 keeps that name
      // in later launches of the same net.
      names[argument.memory] = "own" + std::to_string(others++) + ":" + std::to_string(argument.memory_bytes);
    }
    text +=
        (index == 0 ? "" : ", ") + (argument.is_memory ? names[argument.memory] : words_text(argument.words));
  }
  return text + ")";
}

bool is_one_of(const std::string& call, std::initializer_list<const char*> calls) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// A launch without the ids of its memory, which differ from run to run.
std::vector<std::string> outlines(const std::vector<FakeLaunch>& launches) {
  std::vector<std::string> lines;
  for (const FakeLaunch& launch : launches) {
    std::ostringstream out;
    out << launch.program << ' ' << launch.kernel;
    for (const auto& [index, argument] : launch.arguments) {
      out << ' '
          << (argument.is_memory ? "mem:" + std::to_string(argument.memory_bytes)
                                 : words_text(argument.words));
    }
    for (const size_t size : launch.global) out << ' ' << size;
    for (const size_t size : launch.local) out << ' ' << size;
    lines.push_back(out.str());
  }
  return lines;
}

// The third global size is a product, so a factor is seen by giving a work item the whole of the other two.
std::vector<FakeLaunch> launches_with(const model::Model& model, const char* vendor, KernelInfo info) {
  const FakeGpu gpu(vendor, {info});
  // Declared after gpu so that it is destroyed first; otherwise its objects would still be alive
  // when ~FakeGpu counts them. The launches are copied out before either goes.
  const GpuNet net(model);
  if (net.created == kOk) net.forward();
  return gpu->launches;
}

std::string launches_of(const GpuCase& c, const model::Model& model, const char* vendor) {
  constexpr int32_t kAll = INT32_MAX;
  // One run for each of D, C and N. With extents 1, 3 and 2 the third global size is normally 6,
  // while these runs give 1, 3 and 2.
  const std::vector<FakeLaunch> factors[] = {launches_with(model, vendor, {1, 1, 1, kAll, kAll}),
                                             launches_with(model, vendor, {1, 1, kAll, 1, kAll}),
                                             launches_with(model, vendor, {1, 1, kAll, kAll, 1})};
  const FakeGpu gpu(vendor);
  GpuNet net(model);
  EXPECT_EQ(net.created, c.created);
  // A case that expects creation to fail therefore leaves its launches empty. When only the
  // forward fails, the launches made before the failure are still compared.
  if (net.created != kOk) return "";
  EXPECT_EQ(net.forward(), c.forwarded);

  MemoryNames names = name_memory(net, c.storages);
  int others = 0;
  std::ostringstream out;
  for (size_t i = 0; i < gpu->launches.size(); ++i) {
    const FakeLaunch& launch = gpu->launches[i];
    out << (i == 0 ? "" : "\n") << call_text(launch, names, others);
    out << " over " << launch.global[0] << 'x' << launch.global[1];
    // Launch i has to be the same step in all four runs; at() throws if one of the three made
    // fewer.
    for (const auto& factor : factors) out << 'x' << factor.at(i).global[2];
    if (const auto [x, y, z] = launch.local; x != 0) out << " by " << x << 'x' << y << 'x' << z;
  }
  return out.str();
}

// Keeps one number of each "buffer|image".
std::string for_mode(std::string text, bool images) {
  constexpr const char* kDigits = "0123456789";
  for (size_t bar; (bar = text.find('|')) != std::string::npos;) {
    // For "x6|16x", begin is the place of the 6. Image mode erases "6|" and buffer mode "|16".
    // Where digits reach the start or end of the text, npos + 1 wraps to 0 and the overlong count
    // is cut at the end.
    const size_t begin = text.find_last_not_of(kDigits, bar - 1) + 1;
    images ? text.erase(begin, bar + 1 - begin)
           : text.erase(bar, text.find_first_not_of(kDigits, bar + 1) - bar);
  }
  return text;
}

}  // namespace

FakeGpu::FakeGpu(const char* vendor, std::vector<KernelInfo> kernels) {
  // Clears the calls, launches, mistakes and failure settings of the run before, so settings such
  // as failing_index can only be made after construction.
  fake_driver() = {};
  fake_driver().vendor = vendor;
  program_kernels = std::move(kernels);
  OclBinaryRegistry::Supply(any_program);
}

FakeGpu::~FakeGpu() {
  OclBinaryRegistry::Supply(nullptr);
  // Has to come before the count, since a release that was made to fail leaves its object alive
  // without being a leak.
  fake_driver_retry_releases();
  EXPECT_EQ(fake_driver().live_objects, 0);
  EXPECT_EQ(fake_driver().mistakes, std::vector<std::string>{});
}

Stored::Stored(const void* record, size_t size)
    : bytes(static_cast<const std::byte*>(record), static_cast<const std::byte*>(record) + size) {}

model::Model build(const GpuCase& c) {
  model::Builder builder(kForGpu);
  for (uint32_t i = 0; i < c.storages; ++i) builder.add_storage({.w = 4, .h = 4, .planes = 4});
  std::vector<model::Tensor> inputs;
  for (const GpuTensor& input : c.inputs) inputs.push_back(builder.input(format_of(input)));
  model::LayerOptions options{.env = c.op};
  for (const GpuTensor& constant : c.constants) options.constants.push_back(counting(constant));
  if (!c.outputs.empty()) options.outputs.clear();
  for (const GpuTensor& output : c.outputs) options.outputs.push_back(format_of(output));
  builder.output(builder.add(c.layer.op, c.layer.bytes, inputs, options));

  model::Model model = builder.build();
  if (!c.env.bytes.empty()) {
    // The sizes must match because the copy below takes its length from the case and writes
    // straight into the model's environment.
    if (c.env.bytes.size() != find_class(class_word(c.op))->object_size()) {
      throw std::invalid_argument("not this operator's environment");
    }
    // The first four bytes stay as the builder left them; only what follows comes from the case.
    std::copy(c.env.bytes.begin() + sizeof(uint32_t), c.env.bytes.end(),
              &model.env<std::byte>() + sizeof(uint32_t));
  }
  // Runs last, so that nothing built afterwards can overwrite what it changed.
  if (c.spoil != nullptr) c.spoil(model);
  return model;
}

void expect_failures_reported(const char* vendor, const std::function<TolN_Status()>& scenario) {
  std::vector<std::string> calls, launches;
  {
    // Scoped so that this FakeGpu is gone before the next resets the shared driver. The calls are
    // read once the scenario has returned, so they include the teardown of a net local to it.
    const FakeGpu gpu(vendor);
    ASSERT_EQ(scenario(), kOk);
    calls = gpu->calls;
    launches = outlines(gpu->launches);
  }
  // The teardown, which answers nothing, is where only releases and the wait before them are left.
  size_t teardown = calls.size();
  // If the last three of ten calls are clFinish and two releases, teardown stops at 7, and calls
  // 7, 8 and 9 may fail unseen.
  while (teardown > 0 && (calls[teardown - 1].starts_with("clRelease") || calls[teardown - 1] == "clFinish"))
    --teardown;
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i) + ", " + calls[i]);
    const FakeGpu gpu(vendor);
    gpu->failing_index = i;
    // Even on this path ~FakeGpu runs, so a reported failure must also leave no object behind.
    if (scenario() != kOk) continue;
    // A failure that goes unreported changes nothing that runs. Only a release may go so, whose object the
    // driver keeps, or a string that the device need not give, or the teardown.
    const bool optional =
        calls[i].starts_with("clRelease") ||
        is_one_of(calls[i], {"clGetDeviceInfo(name)", "clGetDeviceInfo(version)",
                             "clGetDeviceInfo(driver version)", "clGetDeviceInfo(extensions)"});
    EXPECT_TRUE(i >= teardown || optional);
    EXPECT_EQ(outlines(gpu->launches), launches);
  }
}

void check(const std::vector<GpuCase>& cases) {
  for (const GpuCase& c : cases) {
    const model::Model model = build(c);
    for (const bool images : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (images ? ", in image mode" : ", in buffer mode"));
      const char* const vendor = images ? kImageVendor : kBufferVendor;
      EXPECT_EQ(launches_of(c, model, vendor), for_mode(c.launches, images));
      // The replay needs a scenario that succeeds when no call fails, so cases that expect an
      // error stop here.
      if (c.created != kOk || c.forwarded != kOk) continue;
      expect_failures_reported(vendor, [&] {
        const GpuNet net(model);
        return net.created != kOk ? net.created : net.forward();
      });
    }
  }
}

}  // namespace sumbra::test
