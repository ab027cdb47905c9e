// The cached convolution: five shapes of layer, for kernels that read packed weights and stage their input
// in the cache, one scratch tensor that all such layers of a net share. A layer that no kernel admits is
// refused; it does not fall back on the ordinary convolution, which could not read its weights.
#include "ops/cpu/conv/cached.h"

#include <algorithm>
#include <limits>

#include "ops/cpu/common/activation.h"
#include "ops/cpu/common/border.h"
#include "ops/cpu/conv/cached_byte_kernels.h"
#include "ops/cpu/conv/cached_kernels.h"
#include "ops/cpu/conv/classes.h"
#include "ops/cpu/conv/geometry.h"

namespace sumbra {
namespace {

// Places among the layer's constants. The slopes of PReLU come after them, at 2, or at 1 when the
// layer has no bias.
enum Constant { kWeights, kBias };

// Used both to size the bordered float copy and to lay it out; two different values could make the
// copy outgrow its workspace.
constexpr int32_t kBorderedPlaneAlignment = 4;
constexpr uintptr_t kCacheLine = 64;
constexpr int64_t kCacheSlack = 1024;  // part of every requirement; aligning the cache comes out of it

// ---- Admission, for any data type ----

// Empty when the net has no usable cache tensor.
std::span<std::byte> cache_of(TolN_Net& net) {
  if (!net.has(kConfigurable) || net.cache_tensor == 0) return {};
  const TolN_Tensor& cache = net.tensor(net.cache_tensor);
  if (static_cast<int32_t>(cache.use_count) < 1 || cache.data == nullptr || !is_well_formed(cache)) return {};
  uint32_t bytes = element_bytes(cache.type);
  // Each extent counts with its alignment, so a width of 30 aligned to 4 enters as 32.
  for (int axis = 0; axis < Dims::kRank; ++axis) {
    bytes *= static_cast<uint32_t>(round_up<int64_t>(cache.dims[axis], cache.align[axis]));
  }
  // Not every alignment pads the place that the tensor was given.
  return {static_cast<std::byte*>(cache.data),
          static_cast<size_t>(std::min<int64_t>(bytes, storage_bytes(cache)))};
}

// For a layer that was admitted.
template <class T>
std::span<T> aligned_cache(TolN_Net& net) {
  std::span<std::byte> cache = cache_of(net);
  // Negating the unsigned address gives the way to the next multiple of 64: an address 16 bytes
  // past one skips 48, an aligned one skips 0. At most 63 bytes are lost, which kCacheSlack
  // covers; the empty cache of a refused layer could not spare them.
  cache = cache.subspan(-reinterpret_cast<uintptr_t>(cache.data()) % kCacheLine);
  return {reinterpret_cast<T*>(cache.data()), cache.size() / sizeof(T)};
}

// What a kernel's requirements depend on.
struct Shape {
  int64_t in_channels, out_channels, bordered_width;
};

ConvGeometry geometry_of(const ConvCachedOp& op) { return {op.layer(), op.input().dims, op.output().dims}; }

Shape shape_of(const ConvCachedOp& op) {
  const Pads& pads = op.layer().pads;
  // Pads that crop more than the width give 0 instead of a negative requirement. They can get this
  // far because choose runs before windows_fit refuses negative pads.
  return {op.input().dims.c, op.output().dims.c,
          std::max<int64_t>(int64_t{op.input().dims.w} + pads.left + pads.right, 0)};
}

constexpr Layout kDepthwise = Layout::ConvWeights;  // stands for unpacked weights, whatever their layout word

// One row of a kernel table. The needs are functions of the shape, so that choose can test the
// cache before anything runs.
template <class Param>
struct Kernel {
  // It returns nothing, so whatever could make a layer fail has to be checked before the call.
  void (*run)(Param&);
  int32_t size, stride;
  Layout layout;
  int64_t (*cache_bytes)(Shape);
  int64_t (*weight_count)(Shape);
};

// Null when none of `kernels` admits the layer.
template <class Param, size_t Count>
const Kernel<Param>* choose(const Kernel<Param> (&kernels)[Count], const ConvCachedOp& op) {
  const TolN_ConvolutionLayer& layer = op.layer();
  const bool depthwise = geometry_of(op).is_depthwise();
  // A depthwise layer has a group for each channel, so only the others must have exactly one.
  const bool plain = layer.dilation == Size2{1, 1} && layer.split_count == 1 &&
                     layer.border_mode == BorderMode::Constant && (depthwise || layer.group == 1);
  if (!plain) return nullptr;
  for (const Kernel<Param>& kernel : kernels) {
    // The layout decides between kernels of the same window: a 3 x 3 layer of stride 1 goes to
    // Winograd or to the direct kernel by how its weights were packed.
    const bool reads_weights = kernel.layout == kDepthwise
                                   ? depthwise
                                   : !depthwise && kernel.layout == op.constant_tensor(kWeights)->layout;
    if (reads_weights && layer.kernel == Size2{kernel.size, kernel.size} &&
        layer.stride == Size2{kernel.stride, kernel.stride} &&
        holds(cache_of(op.net()), kernel.cache_bytes(shape_of(op)))) {
      return &kernel;
    }
  }
  return nullptr;
}

// Whether the output has a place for each window that lies inside the bordered input, and no other.
bool windows_fit(const ConvCachedOp& op) {
  const ConvGeometry geometry = geometry_of(op);
  // With negative pads refused here, any_positive and a comparison with Pads{} agree in the code
  // that follows.
  return !any_negative(geometry.pads) && geometry.window.yields(geometry.in, geometry.pads, geometry.out);
}

// Packed weights have their natural dims, which need not count all that is stored. Null when they are short.
template <class T>
const T* packed_weights(const ConvCachedOp& op, int64_t stored_count) {
  // The natural count shows that the tensor suits the layer; the stored count, which comes from
  // the kernel's packing, bounds what the kernel may read.
  if (!holds(op.constant<T>(kWeights), geometry_of(op).weight_count())) return nullptr;
  return parameter_at<T>(op.net(), op.constant_tensor(kWeights)->slot, stored_count);
}

// Null when it does not lie inside the work buffer.
template <class T>
T* border_workspace(const ConvCachedOp& op) {
  // Aligning the offset uses up part of the kScratchSlack that was asked for on top of the
  // border's bytes.
  const int64_t offset = aligned_work_offset(op.net(), op.env().workspace);
  return work_at<T>(op.net(), offset, cached_border_bytes(op) / int64_t{sizeof(T)});
}

int64_t pointwise_cache_bytes(Shape) { return kPointwiseCacheBytes; }

int64_t depthwise_weight_count(Shape s) { return 9 * s.out_channels; }
int64_t direct_weight_count(Shape s) { return direct_packing(s.in_channels, s.out_channels).count(); }
int64_t pointwise_weight_count(Shape s) { return pointwise_packing(s.in_channels, s.out_channels).count(); }
int64_t winograd_weight_count(Shape s) {
  return size_product(kWinogradPositions, winograd_packing(s.in_channels, s.out_channels).count());
}

// ---- Float ----

using FloatKernel = Kernel<TolN_ConvCachedParamFL>;

// Depends on the width with pads, as float depthwise kernels get no bordered copy. A bordered
// width of 30 is rounded to 32 and takes 32 * 28 + 1024 = 1920 bytes.
int64_t depthwise_cache_bytes(Shape s) { return round_up(s.bordered_width, 4) * 28 + kCacheSlack; }

// No two rows admit the same layer, so their order is free. For 6 input and 16 output channels
// Winograd needs 1536 * (8 + 16) + 1024 = 37888 bytes, and the direct 3 x 3 kernel of stride 1
// needs 288 * 6 + 1024 = 2752.
constexpr FloatKernel kFloatKernels[] = {
    {mf_TolN_ConvCached_DW_K3x3S1_Neon_FL, 3, 1, kDepthwise, depthwise_cache_bytes, depthwise_weight_count},
    {mf_TolN_ConvCached_DW_K3x3S2_Neon_FL, 3, 2, kDepthwise, depthwise_cache_bytes, depthwise_weight_count},
    {mf_TolN_ConvCached_K1x1S1_Neon_FL, 1, 1, Layout::Cached1x1, pointwise_cache_bytes,
     pointwise_weight_count},
    {mf_TolN_ConvCached_Wino_K3x3S1_Neon_FL, 3, 1, Layout::CachedWinograd,
     [](Shape s) { return 1536 * (round_up(s.in_channels, 4) + round_up(s.out_channels, 4)) + kCacheSlack; },
     winograd_weight_count},
    {mf_TolN_ConvCached_K3x3S1_Neon_FL, 3, 1, Layout::Cached3x3S1,
     [](Shape s) { return 288 * s.in_channels + kCacheSlack; }, direct_weight_count},
    {mf_TolN_ConvCached_K3x3S2_Neon_FL, 3, 2, Layout::Cached3x3S2,
     [](Shape s) { return 672 * s.in_channels + kCacheSlack; }, direct_weight_count},
};

TolN_Status mf_TolN_Conv_FLOAT_OpEnv_KnlSlide_Cache(const ConvCachedOp& op, const FloatKernel& kernel) {
  const TolN_ConvolutionLayer& layer = op.layer();
  const View<const float> in = op.in<float>();
  const View<float> out = op.out<float>();
  if (in.dims.n != out.dims.n) {
    return TOLN_FAIL_HERE(kInvalidArgument, "Error: The batch size of input and output is not equal.");
  }
  if (!windows_fit(op)) return kInvalidArgument;
  // An empty output succeeds before the weights, the bias or the work buffer are looked at.
  if (volume(out.dims) == 0) return kOk;

  // Only the depthwise stride-1 kernel takes any word but 0 for a yes.
  const bool biased =
      kernel.run == mf_TolN_ConvCached_DW_K3x3S1_Neon_FL ? layer.has_bias != 0 : layer.has_bias == 1;
  const float* const weights = packed_weights<float>(op, kernel.weight_count(shape_of(op)));
  // Any word but 0 means that a bias tensor stands before the slopes, even for a kernel that does
  // not add it. Without one, kBias may be the place of the slopes, so the bias is checked only
  // when it is used.
  const auto bias = op.constant<float>(kBias), slopes = op.slopes(layer.has_bias != 0 ? 2 : 1);
  if (weights == nullptr || (biased && !holds(bias, out.dims.c))) return kInvalidArgument;
  if (layer.activation == Activation::PReLU && !covers_channels(slopes, out.dims.c)) return kInvalidArgument;

  // Float depthwise kernels are given a null padded_input and have only the pads in the record to
  // go by.
  const bool bordered = any_positive(layer.pads) && kernel.layout != kDepthwise;
  float* const padded_input = bordered ? border_workspace<float>(op) : nullptr;
  if (bordered && padded_input == nullptr) return kFailure;

  for (int n = 0; n < in.dims.n; ++n) {
    // A new record for each image, because mf_TolN_ConvCached_MakeBorder_FL overwrites the input
    // and the pads in it. The cache and the room for the bordered copy are shared by the images,
    // one after the other.
    TolN_ConvCachedParamFL record{
        .input = in.image(n),
        .output = out.image(n),
        .weights = weights,
        .bias = biased ? bias.data() : nullptr,
        .pads = layer.pads,
        .clamp_maximum = layer.activation == Activation::ReLU6 ? 6.0f : std::numeric_limits<float>::max(),
        .slopes = slopes,
        .activation = layer.activation,
        .cache = aligned_cache<float>(op.net()),
        .padded_input = padded_input};
    kernel.run(record);
  }
  return kOk;
}

TolN_Status mf_TolN_Conv_Cached_Opt_FLOAT_OpEnv_KnlSlide(const ConvCachedOp& op) {
  // The float record has no place for a border value, so only a border of 0 can be admitted.
  const bool admissible = op.layer().border_value == 0.0f && op.layer().activation <= Activation::PReLU;
  const FloatKernel* const kernel = admissible ? choose(kFloatKernels, op) : nullptr;
  if (kernel == nullptr)
    return TOLN_FAIL_HERE(kNotSupported, "[ERROR] Unsupported Cached-optimizing Convolution.");
  return mf_TolN_Conv_FLOAT_OpEnv_KnlSlide_Cache(op, *kernel);
}

// ---- 8-bit ----

using ByteKernel = Kernel<TolN_ConvCachedParamU8>;

int64_t byte_depthwise_cache_bytes(Shape s) { return round_up(s.bordered_width, 8) * 7 + kCacheSlack; }

constexpr ByteKernel kByteKernels[] = {
    {mf_TolN_ConvCached_DW_K3x3S1_Neon_U8, 3, 1, kDepthwise, byte_depthwise_cache_bytes,
     depthwise_weight_count},
    {mf_TolN_ConvCached_DW_K3x3S2_Neon_U8, 3, 2, kDepthwise, byte_depthwise_cache_bytes,
     depthwise_weight_count},
    {mf_TolN_ConvCached_K1x1S1_Neon_U8, 1, 1, Layout::Cached1x1, pointwise_cache_bytes,
     pointwise_weight_count},
    {mf_TolN_ConvCached_K3x3S1_Neon_U8, 3, 1, Layout::Cached3x3S1,
     [](Shape s) { return 54 * s.in_channels + kCacheSlack; }, direct_weight_count},
    {mf_TolN_ConvCached_Wino_K3x3S1_Neon_U8, 3, 1, Layout::CachedWinograd,
     [](Shape s) {
       // For 6 input and 16 output channels: 768 * 8 + 1536 * 16 + 256 + 1024 = 32000 bytes.
       return 768 * round_up(s.in_channels, 4) + 1536 * round_up(s.out_channels, 4) + 256 + kCacheSlack;
     },
     winograd_weight_count},
    {mf_TolN_ConvCached_K3x3S2_Neon_U8, 3, 2, Layout::Cached3x3S2,
     [](Shape s) { return 156 * s.in_channels + kCacheSlack; }, direct_weight_count},
};

// Winograd's weights take two bytes each, whether their tensor's type says so or is the layer's.
const uint8_t* byte_weights(const ConvCachedOp& op, const ByteKernel& kernel) {
  const int64_t count = kernel.weight_count(shape_of(op));
  if (kernel.layout != Layout::CachedWinograd) return packed_weights<uint8_t>(op, count);
  const bool declared =
      packed_weights<uint8_t>(op, count) != nullptr || packed_weights<int16_t>(op, count) != nullptr;
  if (!declared) return nullptr;
  // Whatever the declared type, the slot is measured at two bytes a weight, so a count of 1000
  // needs 2000 bytes. The record has a single pointer type for weights, hence the cast.
  return reinterpret_cast<const uint8_t*>(
      parameter_at<int16_t>(op.net(), op.constant_tensor(kWeights)->slot, count));
}

TolN_Status mf_TolN_Conv_U8_OpEnv_KnlSlide_Cache(const ConvCachedOp& op, const ByteKernel& kernel) {
  const TolN_ConvolutionLayer& layer = op.layer();
  const View<const uint8_t> in = op.in<uint8_t>();
  const View<uint8_t> out = op.out<uint8_t>();
  if (in.dims.n != out.dims.n || !windows_fit(op)) return kInvalidArgument;
  if (volume(out.dims) == 0) return kOk;

  const uint8_t* const weights = byte_weights(op, kernel);
  const auto bias = op.constant<int32_t>(kBias);
  if (weights == nullptr || (layer.has_bias != 0 && !holds(bias, out.dims.c))) return kInvalidArgument;
  if (!conv::is_convolution_shift(layer.shift)) return kInvalidArgument;

  // Unlike the float path, this one provides the workspace for depthwise kernels too.
  uint8_t* const padded_input = any_positive(layer.pads) ? border_workspace<uint8_t>(op) : nullptr;
  if (any_positive(layer.pads) && padded_input == nullptr) return kFailure;

  for (int n = 0; n < in.dims.n; ++n) {
    TolN_ConvCachedParamU8 record{
        .input = in.image(n),
        .output = out.image(n),
        .weights = weights,
        .bias = layer.has_bias != 0 ? bias.data() : nullptr,
        .weight_zero_point = static_cast<uint8_t>(op.constant_tensor(kWeights)->zero_point),
        .requantiser = {layer.multiplier, layer.shift, static_cast<uint8_t>(op.output().zero_point)},
        .pads = layer.pads,
        .pad_value = border_byte(layer.border_value),
        .cache = aligned_cache<std::byte>(op.net()),
        .padded_input = padded_input};
    kernel.run(record);
  }
  return kOk;
}

// The kernels have one multiplier, shift and weight zero point for all channels.
TolN_Status mf_TolN_Conv_Cached_Opt_U8_OpEnv_KnlSlide(const ConvCachedOp& op) {
  const ByteKernel* const kernel = op.layer().per_channel != 1 ? choose(kByteKernels, op) : nullptr;
  if (kernel == nullptr)
    return TOLN_FAIL_HERE(kNotSupported, "[ERROR] Unsupported Cached-optimizing Convolution.");
  return mf_TolN_Conv_U8_OpEnv_KnlSlide_Cache(op, *kernel);
}

// Only a layer that was not admitted gets a second message.
TolN_Status mf_TolN_ConvCached_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const ConvCachedOp op(net, env, layer);
  if (op.input_count() > 1) return kNotSupported;
  // The weights' tensor is asked for its layout while a kernel is chosen, so there has to be one.
  if (op.constant_count() == 0) return kInvalidArgument;
  if (op.layer().group == 0) return TOLN_FAIL(kInvalidArgument, "[ERROR]: Group convolution error.");
  switch (op.input().type) {
    case DataType::F32: {
      const TolN_Status status = mf_TolN_Conv_Cached_Opt_FLOAT_OpEnv_KnlSlide(op);
      // Once a kernel is chosen, the later steps return kOk, kInvalidArgument or kFailure, so
      // kNotSupported means that none was.
      if (status != kNotSupported) return status;
      return TOLN_FAIL(status, "[ERROR] mf_TolN_Conv_Cached_Opt_FLOAT_OpEnv_KnlSlide");
    }
    case DataType::U8: {
      const TolN_Status status = mf_TolN_Conv_Cached_Opt_U8_OpEnv_KnlSlide(op);
      if (status != kNotSupported) return status;
      return TOLN_FAIL(status, "[ERROR] mf_TolN_Conv_Cached_Opt_U8_OpEnv_KnlSlide");
    }
    default: return TOLN_FAIL(kNotSupported, "[Error] Unsupported Data Type.");
  }
}

constexpr ObjectSlot mf_TolN_ConvCached_Init = init_env<ConvCachedEnv>;
// No preparation is needed, as Forward looks up the kernel, the weights and the cache at each run.
constexpr RunSlot mf_TolN_ConvCached_Prepare = nothing_to_do;

void mf_TolN_ConvCached_Workspaces(TolN_Net* net, uint32_t env, uint32_t layer, WorkspaceNeeds& needs) {
  const ConvCachedOp op(net, env, layer);
  if (op.input_count() == 0) return;
  // Asks with the same function that border_workspace uses, so that the planned and the used sizes
  // agree. A layer without positive pads asks for nothing.
  if (const int64_t bytes = cached_border_bytes(op); bytes > 0)
    needs.add({&op.env().workspace, bytes + kScratchSlack});
}

}  // namespace

int64_t cached_border_bytes(const ConvCachedOp& op) {
  // What follows is room for one image, as the images of a batch take turns in it.
  if (!any_positive(op.layer().pads)) return 0;
  if (op.input().type == DataType::U8) {
    const auto bytes = [&op](int32_t row_alignment) {
      return conv::bordered_bytes(op.input().dims, op.layer().pads, row_alignment).pitch.batch;
    };
    // Both alignments have to be tried, because the larger one does not always take more: a row of
    // 10 bytes takes 12 at an alignment of 4 but 10 at 5. The inner maximum keeps an alignment of
    // 0 out of the rounding.
    return std::max(bytes(kBorderedRowAlignment), bytes(std::max(op.input().align.w, 1)));
  }
  return size_product(bordered_layout(op.input().dims, op.layer().pads, kBorderedPlaneAlignment).pitch.batch,
                      sizeof(float));
}

void mf_TolN_ConvCached_MakeBorder_FL(TolN_ConvCachedParamFL& p) {
  // Without pads the kernel goes on reading the input tensor itself. With them padded_input must
  // be set, which it is not for depthwise layers.
  if (p.pads == Pads{}) return;
  View<float> bordered = bordered_layout(p.input.dims, p.pads, kBorderedPlaneAlignment);
  bordered.data = p.padded_input;
  const TolN_MakeBorderParamFL fill{.source = p.input,
                                    .pads = p.pads,
                                    .destination_plane = bordered.pitch.plane,
                                    .destination = bordered.data};
  mf_TolN_MakeBorder3D_Neon_FL(&fill);
  // From here the record describes the bordered copy as an image without pads, so a second call
  // does nothing.
  p.input = bordered;
  p.pads = {};
}

// constinit has the table filled at compile time, so it is ready before any dynamic initialiser
// runs.
constinit const TolN_OpEnvClass kConvCachedClass = cpu_class<TolN_ConvolutionLayer, ConvCachedEnv>({
    .Init = mf_TolN_ConvCached_Init,
    .Memory = planned_workspace<ConvCachedEnv>,
    .Prepare = mf_TolN_ConvCached_Prepare,
    .Forward = checked<mf_TolN_ConvCached_Forward, kData | kPlanar | kOneType>,
    .Workspaces = mf_TolN_ConvCached_Workspaces,
});

}  // namespace sumbra
