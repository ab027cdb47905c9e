// The fully connected layer. Every float sum is kept in four lanes, and the three paths differ in how they
// fuse and in the order in which they add the lanes up; stored models depend on those bits.
#include <algorithm>

#include "base/simd/blocks.h"
#include "base/simd/float.h"
#include "engine/layers/reduction.h"
#include "ops/cpu/common/activation.h"
#include "ops/cpu/common/requantise.h"
#include "ops/cpu/general/classes.h"
#include "ops/cpu/general/combining.h"

namespace sumbra {
namespace {

using simd::F32x4;
using InnerProductOp = Op<TolN_InnerProductLayer, InnerProductEnv>;

// Places of the stored constants. PReLU slopes come after them, at 2 with a bias and at 1 without.
enum Constant { kWeights, kBias };

// multiply_images also logs under this name when it fails on the driver's behalf.
constexpr const char* kFloatDriver = "mf_TolN_InnerProduct_Float_OpEnv_Neon";

// A row of `inputs` weights, and a bias, for each output.
template <class Weight, class Bias>
struct Matrix {
  // Both pointers refer to constants that the net stores; the matrix owns nothing.
  const Weight* weights = nullptr;
  const Bias* biases = nullptr;  // null for none
  // These must be set before bind, which measures the stored constants against them.
  ptrdiff_t outputs = 0, inputs = 0;

  const Weight* row(ptrdiff_t output) const { return weights + output * inputs; }
  Bias bias(ptrdiff_t output) const { return biases != nullptr ? biases[output] : 0; }

  // Points the matrix at the layer's constants and checks their lengths. The pointers are set even
  // on failure, so the matrix may be used only after kOk.
  TolN_Status bind(const InnerProductOp& op) {
    const bool biased = op.layer().has_bias != 0;
    const auto stored = op.constant<Weight>(kWeights);
    // Without a bias this place may hold slopes, so it is not read. The empty span has a null
    // pointer, which is how bias() knows to answer 0.
    const auto stored_biases = biased ? op.constant<Bias>(kBias) : std::span<const Bias>();
    weights = stored.data();
    biases = stored_biases.data();
    const bool whole =
        holds(stored, size_product(outputs, inputs)) && (!biased || holds(stored_biases, outputs));
    return whole ? kOk : kInvalidArgument;
  }
};
using FloatMatrix = Matrix<float, float>;
using ByteMatrix = Matrix<uint8_t, int32_t>;

// ---- Between padded tensors and plain vectors ----

template <class T>
bool has_dense_images(const View<T>& view) {
  // Gaps matter only inside an image: a single row or a single channel has no successor to be
  // apart from. Space between images is harmless, because kernels step by the batch pitch or look
  // each image up.
  return (view.dims.h == 1 || view.pitch.row == view.dims.w) &&
         (view.dims.c == 1 || view.pitch.plane == view.area());
}

template <class T>
void copy_elements(const View<const T>& from, const View<T>& to) {
  // Planes of one element need no row loop, which suits the usual vector-shaped tensors.
  if (from.area() != 1) return map_elements(from, to, [](T value, int) { return value; });
  for_each_plane(to.dims, [from, to](int n, int c) { *to.plane(n, c) = *from.plane(n, c); });
}

// Stands in for a tensor whose images have gaps. Short vectors stay on the stack, which spares the models
// without planned workspaces two allocations a layer.
template <class T>
class DenseCopy {
 public:
  // `tensor` itself when its images are dense; without data when there is no memory.
  template <class Element>
  View<Element> stand_in(const View<Element>& tensor, Workspace& workspace) {
    if (has_dense_images(tensor)) return tensor;
    const int64_t count = volume(tensor.dims), image = image_size(tensor.dims);
    // The local array holds 4096 bytes, so 1024 floats or 4096 bytes still fit; one more element
    // goes to the workspace.
    if (count > std::ssize(local_)) block_ = workspace.take<T>(count);
    // The returned view may point into this object, so the object must outlive the view and stay
    // where it is.
    T* const data = count > std::ssize(local_) ? block_.data() : local_.data();
    const View<T> dense = {data, tensor.dims, {tensor.dims.w, tensor.area(), tensor.area(), image}};
    // A view of const elements is an input and is filled at once. A writable one is an output: it
    // starts without the tensor's contents, and the caller copies the results back.
    if constexpr (std::is_const_v<Element>) {
      if (data != nullptr) copy_elements(tensor, dense);
    }
    return dense;
  }

 private:
  alignas(64) std::array<T, 4096 / sizeof(T)> local_;
  Scratch<T> block_;
};

// ---- Float kernels ----

template <int Outputs, int Vectors>
using LaneSums = std::array<std::array<F32x4, Vectors>, Outputs>;

// Lane j takes the products at j, j + 4, ... below `length`, each rounded before it is added.
template <int Outputs, int Vectors>
SUMBRA_INLINE LaneSums<Outputs, Vectors> lane_sums(const float* x, ptrdiff_t x_pitch, const float* w,
                                                   ptrdiff_t w_pitch, ptrdiff_t length) {
  LaneSums<Outputs, Vectors> sums = {};
  // Each step loads four floats, so `length` must be a multiple of 4. Callers round it down and
  // add the remaining products themselves.
  for (ptrdiff_t k = 0; k < length; k += 4) {
#pragma GCC unroll 8
    for (int o = 0; o < Outputs; ++o) {
#pragma GCC unroll 8
      for (int v = 0; v < Vectors; ++v) {
        // Vectors lie x_pitch apart and weight rows w_pitch apart; callers pass 0 for a side that
        // has just one. Multiplying and adding stay separate steps, as a fused form would change
        // the bits.
        sums[o][v] += simd::load<F32x4>(x + v * x_pitch + k) * simd::load<F32x4>(w + o * w_pitch + k);
      }
    }
  }
  return sums;
}

// Adds the products left over from the lanes one by one onto `sum`, in input order.
float add_products(float sum, const float* x, const float* w, ptrdiff_t begin, ptrdiff_t end) {
  for (ptrdiff_t k = begin; k < end; ++k) sum += x[k] * w[k];
  return sum;
}

// The inputs that the lanes of the general and the row path take.
constexpr ptrdiff_t whole_eights(ptrdiff_t inputs) { return inputs & ~ptrdiff_t{7}; }

// The bias starts the sum of the left-over products, and the lanes are added up apart from it.
// With 11 inputs the lanes cover 0 to 7 and the tail 8 to 10. Regrouping these terms would change
// the rounding.
float unfused_result(F32x4 lanes, const float* x, const FloatMatrix& m, ptrdiff_t output) {
  return simd::add_lanes_in_order(lanes) +
         add_products(m.bias(output), x, m.row(output), whole_eights(m.inputs), m.inputs);
}

// The weights are read once and come from the outer caches. The processor cannot foresee a walk along
// several short rows at a time, so the rows of the next block are fetched ahead, in the order of memory.
template <int Outputs>
SUMBRA_INLINE void fused_outputs(const float* x, const FloatMatrix& m, ptrdiff_t first, float* y) {
  constexpr int kFetchBytes = 128;  // a pair of lines; asking for each would crowd out the loads
  const ptrdiff_t pitch = m.inputs, length = whole_eights(pitch);
  const float* const w = m.row(first);
  // Kept as an integer because the walk may run beyond the last weight, where pointer arithmetic
  // would not be allowed. A prefetch of such an address does not fault.
  auto ahead = reinterpret_cast<uintptr_t>(m.row(first + Outputs));
  std::array<F32x4, Outputs> sums = {};
  for (ptrdiff_t k = 0; k < length; k += 8) {
    const F32x4 low = simd::load<F32x4>(x + k), high = simd::load<F32x4>(x + k + 4);
#pragma GCC unroll 8
    for (int o = 0; o < Outputs; ++o) {
      // Low before high, onto the same sum: each fused step rounds once, so the order is part of
      // the result.
      sums[o] = simd::fma(low, simd::load<F32x4>(w + o * pitch + k), sums[o]);
      sums[o] = simd::fma(high, simd::load<F32x4>(w + o * pitch + k + 4), sums[o]);
      // One request for every four rows keeps pace with the reading: four rows of eight floats are
      // 4 * 32 = 128 bytes, exactly kFetchBytes.
      if (o % 4 == 0)
        __builtin_prefetch(reinterpret_cast<const void*>(std::exchange(ahead, ahead + kFetchBytes)));
    }
  }
#pragma GCC unroll 2
  for (int o = 0; o < Outputs; o += 4) {
    // Four outputs at a time: the bias comes first, then each left-over input times its column of
    // four weights. This tail is not fused.
    F32x4 rest = m.biases != nullptr ? simd::load<F32x4>(m.biases + first + o) : F32x4{};
    for (ptrdiff_t k = length; k < pitch; ++k) {
      const float* const column = w + o * pitch + k;
      rest += x[k] * F32x4{column[0], column[pitch], column[2 * pitch], column[3 * pitch]};
    }
    // The pairwise sums also transpose: lane i ends up with the total of sums[o + i], added as (s0
    // + s1) + (s2 + s3). The unfused outputs add their lanes in order instead.
    const F32x4 lanes =
        simd::add_pairs(simd::add_pairs(sums[o], sums[o + 1]), simd::add_pairs(sums[o + 2], sums[o + 3]));
    simd::store(y + first + o, rest + lanes);
  }
}

// y = m x. Groups of four outputs are fused, the outputs that are left over are not.
[[gnu::noinline]] void mf_TolN_InnerProduct_Neon_FL_assembly_Imp(const float* x, const FloatMatrix m,
                                                                 float* y) {
  // Eleven outputs run as blocks of 8, 2 and 1, so the last three take the unfused path. Changing
  // the block sizes would move outputs from one kind of rounding to the other.
  simd::in_blocks<8, 4, 2, 1>(m.outputs, [&]<int Outputs>(ptrdiff_t first) {
    if constexpr (Outputs >= 4) {
      fused_outputs<Outputs>(x, m, first, y);
    } else {
      const auto sums = lane_sums<Outputs, 1>(x, 0, m.row(first), m.inputs, whole_eights(m.inputs));
      for (int o = 0; o < Outputs; ++o) y[first + o] = unfused_result(sums[o][0], x, m, first + o);
    }
  });
}

// Each block of weights serves four images.
void multiply_batch(const View<const float>& in, const FloatMatrix& m, const View<float>& out) {
  // Rounded down to fours, not eights as on the other paths: of 14 inputs, 12 go through the lanes
  // and 2 through the tail.
  const ptrdiff_t length = m.inputs & ~ptrdiff_t{3};
  simd::in_blocks<4, 1>(m.outputs, [&]<int Outputs>(ptrdiff_t first) {
    simd::in_blocks<4, 1>(in.dims.n, [&]<int Images>(ptrdiff_t image) {
      const int n = static_cast<int>(image), c = static_cast<int>(first);
      const auto sums =
          lane_sums<Outputs, Images>(in.plane(n, 0), in.pitch.batch, m.row(c), m.inputs, length);
#pragma GCC unroll 1
      // Walks outputs and images with one index: with four images, i = 5 is output 1 of image 1
      // within the block.
      for (int i = 0; i < Outputs * Images; ++i) {
        const int o = i / Images, v = i % Images;
        const F32x4 s = sums[o][v];
        const float bias = m.bias(c + o);
        // A block of one output and one image adds its lanes in order onto the bias; larger blocks
        // pair lanes 0 with 2 and 1 with 3 first. The grouping therefore depends on the block
        // sizes above.
        const float head =
            Outputs * Images == 1 ? bias + s[0] + s[1] + s[2] + s[3] : bias + ((s[0] + s[2]) + (s[1] + s[3]));
        *out.plane(n + v, c + o) = add_products(head, in.plane(n + v, 0), m.row(c + o), length, m.inputs);
      }
    });
  });
}

// Every row of the input is a vector. Each row of weights serves up to eight images.
void multiply_rows(const View<const float>& in, const FloatMatrix& m, const View<float>& out) {
  simd::in_blocks<8, 4, 1>(in.dims.n, [&]<int Images>(ptrdiff_t image) {
    const int n = static_cast<int>(image);
    for (int y = 0; y < in.dims.h; ++y) {
      for (ptrdiff_t o = 0; o < m.outputs; ++o) {
        // One weight row is held against the same input row of several images, which lie a batch
        // pitch apart.
        const auto sums =
            lane_sums<1, Images>(in.row(n, 0, y), in.pitch.batch, m.row(o), 0, whole_eights(m.inputs));
#pragma GCC unroll 1
        for (int v = 0; v < Images; ++v) {
          // The output index runs along the width here, so each input row yields one output row.
          out.row(n + v, 0, y)[o] = unfused_result(sums[0][v], in.row(n + v, 0, y), m, o);
        }
      }
    }
  });
}

// ---- Float driver ----

// Activates an image of 1 x 1 planes while it is still a vector.
void activate_vector(float* y, ptrdiff_t count, std::span<const float> slopes, Activation kind) {
  if (kind == Activation::None) return;
  // More than one slope means one for each output, so there must be at least `count` of them.
  // Otherwise the first serves all, or 0 if there are none.
  const bool own_slopes = kind == Activation::PReLU && slopes.size() > 1;
  const float shared = slopes.empty() ? 0.0f : slopes[0];
  // Whole vectors first, then single elements, so nothing beyond `count` is read or written.
  simd::in_blocks<simd::kWidth, 1>(count, [=]<int Lanes>(ptrdiff_t i) {
    const auto slope =
        own_slopes ? simd::load_floats<Lanes>(&slopes[i]) : simd::broadcast<simd::Floats<Lanes>>(shared);
    simd::store_floats(y + i, activate(kind, simd::load_floats<Lanes>(y + i), slope));
  });
}

TolN_Status multiply_images(const View<const float>& in, const FloatMatrix& m, const View<float>& out,
                            std::span<const float> slopes, Activation kind, Workspace& workspace) {
  DenseCopy<float> temporary;
  const View<float> first = temporary.stand_in(out.image(0), workspace);
  if (first.data == nullptr) {
    TOLN_LOG_AS("mf_TolN_InnerProduct_Neon_FL_assembly_Imp", "[ERROR] malloc fail in FC: %lu .\n",
                m.outputs * sizeof(float));
    TOLN_LOG_AS("mf_TolN_NEON_InnerProduct_FL_Run", "[ERROR] mf_TolN_InnerProduct_Neon_FL.");
    return TOLN_FAIL_AS(kFloatDriver, kInvalidArgument,
                        "[ERROR] mf_TolN_NEON_InnerProduct_FL_Run_With_Thread.");
  }
  // `direct` holds when stand_in returned the output itself. `flat` means 1 x 1 planes, so that an
  // output image is a plain vector.
  const bool direct = first.data == out.data, flat = out.area() == 1;
  for (int n = 0; n < out.dims.n; ++n) {
    float* const y = direct ? out.plane(n, 0) : first.data;
    mf_TolN_InnerProduct_Neon_FL_assembly_Imp(in.plane(n, 0), m, y);
    // Activation comes before the copy, while the values still lie side by side.
    if (flat) activate_vector(y, m.outputs, slopes, kind);
    if (!direct) copy_elements<float>(first, out.image(n));
  }
  // Flat outputs were activated in the loop, so activating them again here would apply the
  // function twice.
  return flat ? kOk : mf_TolN_Neon_Relu_For_NonReluOp_FL(out, slopes, kind);
}

enum class Path { Batched, Rows, General };

// With weights whose c is 30, an input of 4 x 2 x 3 x 5 and 1 x 1 output planes go Batched, while
// a single image goes General. An input of 8 x 1 x 5 x 16 with c = 16 and a one-channel output
// goes by Rows. The choice affects the bits of the result.
Path choose_path(const Dims& in, const Dims& weights, const Dims& out) {
  if (in.n >= 2 && in.w != weights.c && out.h == 1 && out.w == 1) return Path::Batched;
  return in.w == weights.c && in.c == 1 && out.c == 1 ? Path::Rows : Path::General;
}

// Chooses the path, binds the weights to its sizes, checks the activation, and only then packs the
// input and runs a kernel.
TolN_Status mf_TolN_InnerProduct_Float_OpEnv_Neon(const InnerProductOp& op) {
  const View<const float> in = op.in<float>();
  const View<float> out = op.out<float>();
  const Dims& shape = op.constant_tensor(kWeights)->dims;
  const Path path = choose_path(in.dims, shape, out.dims);
  // By default a whole image counts as one vector on either side. The Rows path replaces both
  // counts with widths.
  FloatMatrix m = {.outputs = image_size(out.dims), .inputs = image_size(in.dims)};
  if (path == Path::Rows) {
    if (out.dims.h != in.dims.h) return kInvalidArgument;
    m = {.outputs = out.dims.w, .inputs = in.dims.w};
  }
  // A mismatch is only logged here; whether the run goes on is for bind to decide.
  if (path == Path::Batched && size_product(m.outputs, m.inputs) != volume(shape)) {
    TOLN_LOG_AS(kFloatDriver, "[ERROR] The number of weight is wrong. Need: %dx%dx%dx%d  Real: %dx%dx%dx%d\n",
                out.dims.c, in.dims.c, in.dims.h, in.dims.w, shape.n, shape.c, shape.h, shape.w);
  }
  TOLN_TRY(m.bind(op));
  const Activation kind = op.layer().activation;
  const auto slopes =
      kind == Activation::PReLU ? op.slopes(op.layer().has_bias != 0 ? 2 : 1) : std::span<const float>();
  // Done before any output is written.
  TOLN_CHECK_HERE(check_fused_activation(out, slopes, kind),
                  "Error: mf_TolN_Neon_Relu_For_NonReluOp_FL in innerproduct.");

  Workspace workspace = op.workspace(kInnerProductGate);
  // Must live until the kernels are done, because x may point into it.
  DenseCopy<float> packed;
  const View<const float> x = packed.stand_in(in, workspace);
  if (x.data == nullptr) return TOLN_FAIL_HERE(kFailure, "[ERROR] Failed to malloc in FC.");
  // This path activates its own results; the other two leave that to the final call.
  if (path == Path::General) return multiply_images(x, m, out, slopes, kind, workspace);
  (path == Path::Batched ? multiply_batch : multiply_rows)(x, m, out);
  return mf_TolN_Neon_Relu_For_NonReluOp_FL(out, slopes, kind);
}

// ---- 8-bit ----

// The sums wrap in 32 bits. Differences of 16 bits let the compiler use widening multiply-adds.
void mf_TolN_InnerProduct_Neon_Quant(const uint8_t* x, uint8_t x_zero, const ByteMatrix& m, uint8_t w_zero,
                                     const Requantiser& requantise, uint8_t* y) {
  simd::in_blocks<4, 1>(m.outputs, [&]<int Outputs>(ptrdiff_t first) {
    // Unsigned sums make the wrap-around well defined, which signed overflow would not be.
    std::array<uint32_t, Outputs> sums = {};
    for (ptrdiff_t k = 0; k < m.inputs; ++k) {
      for (int o = 0; o < Outputs; ++o) {
        // Both differences lie in -255..255 and so fit 16 bits. An input of 130 with zero point
        // 128 and a weight of 120 with zero point 125 add 2 * -5 = -10.
        sums[o] += static_cast<int16_t>(x[k] - x_zero) * static_cast<int16_t>(m.row(first + o)[k] - w_zero);
      }
    }
    for (int o = 0; o < Outputs; ++o) {
      // The sum becomes signed again, and the bias is added with the same wrapping before the
      // result is scaled to a byte.
      y[first + o] = requantise(wrapping_add(static_cast<int32_t>(sums[o]), m.bias(first + o)));
    }
  });
}

TolN_Status mf_TolN_InnerProduct_Quant_OpEnv_Neon(const InnerProductOp& op) {
  const View<uint8_t> out = op.out<uint8_t>();
  ByteMatrix m = {.outputs = image_size(out.dims), .inputs = image_size(op.input().dims)};
  TOLN_TRY(m.bind(op));
  // Checked before the requantiser is built with this shift.
  if (!is_valid_shift(op.layer().shift)) return kInvalidArgument;

  Workspace workspace = op.workspace(kInnerProductGate);
  DenseCopy<uint8_t> packed, temporary;
  const View<const uint8_t> x = packed.stand_in(op.in<uint8_t>(), workspace);
  if (x.data == nullptr) return TOLN_FAIL_HERE(kFailure, "[ERROR] Failed to Malloc.");
  const View<uint8_t> first = temporary.stand_in(out.image(0), workspace);
  if (first.data == nullptr) {
    TOLN_LOG_AS("mf_TolN_InnerProduct_Neon_Quant", "[ERROR] malloc fail in FC: %lu .\n",
                m.outputs * sizeof(uint8_t));
    TOLN_LOG_AS("mf_TolN_NEON_InnerProduct_U8_Run", "[ERROR] FC U8 Single Thread.");
    return TOLN_FAIL_HERE(kInvalidArgument, "[ERROR] mf_TolN_NEON_InnerProduct_U8_Run_With_Thread.");
  }
  const auto zero_of = [](const TolN_Tensor& tensor) { return static_cast<uint8_t>(tensor.zero_point); };
  const Requantiser requantise = {op.layer().multiplier, op.layer().shift, zero_of(op.output())};
  // As on the float path, results go straight to the output when its images are dense.
  const bool direct = first.data == out.data;
  for (int n = 0; n < out.dims.n; ++n) {
    mf_TolN_InnerProduct_Neon_Quant(x.plane(n, 0), zero_of(op.input()), m,
                                    zero_of(*op.constant_tensor(kWeights)), requantise,
                                    direct ? out.plane(n, 0) : first.data);
    if (!direct) copy_elements<uint8_t>(first, out.image(n));
  }
  return kOk;
}

TolN_Status mf_TolN_InnerProduct_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const InnerProductOp op(net, env, layer);
  const DataType type = op.input().type;
  if (type != DataType::F32 && type != DataType::U8) return kNotSupported;
  // The weights' sizes are read further on, so there must be at least one constant. The image
  // loops use one batch size for both tensors.
  if (op.constant_count() == 0 || op.output().dims.n != op.input().dims.n) return kInvalidArgument;
  // Empty tensors are refused before any path is chosen.
  if (volume(op.input().dims) == 0 || volume(op.output().dims) == 0) return kInvalidArgument;
  if (type == DataType::F32) {
    TOLN_CHECK(mf_TolN_InnerProduct_Float_OpEnv_Neon(op), "[ERROR] mf_TolN_InnerProduct_Float_OpEnv_Neon");
  } else {
    TOLN_CHECK(mf_TolN_InnerProduct_Quant_OpEnv_Neon(op), "[ERROR] mf_TolN_InnerProduct_Quant_OpEnv_Neon");
  }
  return kOk;
}

constexpr ObjectSlot mf_TolN_InnerProduct_Init = init_env<InnerProductEnv>;
constexpr RunSlot mf_TolN_InnerProduct_Prepare = nothing_to_do;

// The input without padding, then one image of the output.
void mf_TolN_InnerProduct_Workspaces(TolN_Net* net, uint32_t env, uint32_t layer, WorkspaceNeeds& needs) {
  const InnerProductOp op(net, env, layer);
  if (!has_shaped_operands(op)) return;
  const int64_t elements = volume(op.input().dims) + image_size(op.output().dims);
  // Slack is added twice, once for each of the two blocks. The request does not depend on whether
  // the images really have gaps, so it must grow if a kernel ever takes a third block.
  need_workspace(needs, *net, kInnerProductGate, op.env(),
                 size_product(elements, element_bytes(op.input().type)) + 2 * kScratchSlack);
}

}  // namespace

// Memory and Workspaces belong together with the gate that the drivers name when they open their
// workspace.
constinit const TolN_OpEnvClass kInnerProductClass = cpu_class<TolN_InnerProductLayer, InnerProductEnv>({
    .Init = mf_TolN_InnerProduct_Init,
    .Memory = planned_workspace<InnerProductEnv>,
    .Prepare = mf_TolN_InnerProduct_Prepare,
    .Forward = checked<mf_TolN_InnerProduct_Forward, kData | kPlanar | kOneType>,
    .Workspaces = mf_TolN_InnerProduct_Workspaces,
});

}  // namespace sumbra
