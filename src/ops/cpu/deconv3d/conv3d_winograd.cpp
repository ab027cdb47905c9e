// 3 x 3 x 3 convolution by Winograd's method, in blocks of 2 x 2 x 8 outputs: four tiles side by side. The
// lanes of a vector are the tiles on the input side, and four output channels on the output side.
#include "ops/cpu/deconv3d/conv3d.h"
#include "ops/cpu/deconv3d/winograd3d.h"

namespace sumbra::conv3d {
namespace {

// Trades the 27 products of each output for products at 64 transformed points per tile. For each
// block the input of all channels is transformed once into the job's workspace; then every run of
// four output channels multiplies it with weights stored already transformed, sums over the
// inputs, transforms back, adds the bias and finishes the rows. It relies on the operator's
// checks: one group, a 3 x 3 x 3 kernel, and stride and dilation of 1.
constexpr int kTiles = 4;

template <class T>
using Cell = typename TolN_Conv3DBorderDesc<T>::Cell;

template <class T>
using Cells = simd::Vec<Cell<T>, 4>;

// Byte sums are kept in unsigned lanes, where a wrap is well defined.
template <class T>
using Products = std::conditional_t<std::is_integral_v<T>, simd::U32x4, simd::F32x4>;

struct Block {
  int z, y, x;
  Size3 size;  // of what exists of it
};

// Fills transformed[point][channel][tile].
template <class T>
void transform_inputs(const Job<T>& job, const Block& block, Cell<T>* transformed) {
  const int channels = job.in.view.dims.c;
  for (int c = 0; c < channels; ++c) {
    Cell<T> rows[16][3 * strip::kColumns];  // with room for what the gather spills
    for (int64_t row = 0; row < 16; ++row) {
      job.in.gather(rows[row] + strip::kColumns, c, block.z + row / 4, block.y + row % 4, block.x, 1,
                    job.input_zero);
    }
    Cells<T> tile[kPoints], points[kPoints];
    for (int p = 0; p < kPoints; ++p) {
      // Neighbouring tiles start two columns apart, since each yields two outputs along a row. For
      // p = 1 the loads take columns 1 to 8, and the even lanes keep 1, 3, 5 and 7: column 1 of
      // the four tiles.
      const Cell<T>* const from = rows[p / 4] + strip::kColumns + p % 4;
      tile[p] =
          __builtin_shufflevector(simd::load<Cells<T>>(from), simd::load<Cells<T>>(from + 4), 0, 2, 4, 6);
    }
    transform_tile<input_axis<Cells<T>>, 4>(tile, points);
    // The channels of a point lie together, so multiply reads straight on. With 3 channels, point
    // 2 of channel 1 starts at (2 * 3 + 1) * 4 = 28.
    for (ptrdiff_t p = 0; p < kPoints; ++p) simd::store(transformed + (p * channels + c) * kTiles, points[p]);
  }
}

SUMBRA_INLINE simd::F32x4 multiply_add(simd::F32x4 sum, simd::F32x4 weights, float x) {
  return sum + weights * x;
}

SUMBRA_INLINE simd::U32x4 multiply_add(simd::U32x4 sum, simd::I16x4 weights, int16_t x) {
  return (simd::U32x4)simd::widening_multiply_add((simd::I32x4)sum, weights, x);
}

// For the four output channels from `first` on.
template <class T>
void multiply(const Job<T>& job, int first, const Cell<T>* inputs, Products<T> (&products)[kTiles][kPoints]) {
  const int channels = job.in.view.dims.c;
  // inputs is never set back, as the transformed cells follow one another through channels and
  // points. The weights are placed anew for each point, because a point also holds the other
  // output channels.
  for (int p = 0; p < kPoints; ++p) {
    const auto* weights =
        static_cast<const Cell<T>*>(job.weights) + job.order.output(0, first) + p * job.order.tap_pitch;
    Products<T> sums[kTiles] = {};
    for (int c = 0; c < channels; ++c, weights += kBlock, inputs += kTiles) {
#pragma GCC unroll 4
      for (int t = 0; t < kTiles; ++t)
        sums[t] = multiply_add(sums[t], simd::load<Cells<T>>(weights), inputs[t]);
    }
#pragma GCC unroll 4
    for (int t = 0; t < kTiles; ++t) products[t][p] = sums[t];
  }
}

template <class T>
void finish_channels(const Job<T>& job, const Block& block, int first, int channels,
                     const Products<T> (&products)[kTiles][kPoints]) {
  using Sum = typename Job<T>::Sum;
  Products<T> outputs[kTiles][8];
  for (int t = 0; t < kTiles; ++t) {
    if constexpr (std::is_integral_v<T>) {
      mf_TolN_Conv3D_WinoOutTrans_S32(products[t], outputs[t]);
    } else {
      mf_TolN_Conv3D_WinoOutTrans_FL(products[t], outputs[t]);
    }
  }
  // A last run of fewer than four channels leaves the remaining lanes unused.
  for (int c = 0; c < channels; ++c) {
    const auto bias = static_cast<simd::Lane<Products<T>>>(job.bias != nullptr ? job.bias[first + c] : 0);
    for (int z = 0; z < block.size.d; ++z) {
      for (int y = 0; y < block.size.h; ++y) {
        Sum row[2 * kTiles];
        // Each tile has outputs at z * 4 + y * 2 + x. Column 5 of the block's second plane and
        // first line is tile 2, output 4 + 0 + 1 = 5.
        for (int x = 0; x < 2 * kTiles; ++x)
          row[x] = static_cast<Sum>(outputs[x / 2][z * 4 + y * 2 + x % 2][c] + bias);
        // The row is computed in full, but at the right edge only the columns that exist are
        // written.
        job.finish(first + c, row, job.out.row(0, first + c, block.z + z, block.y + y) + block.x,
                   std::min(block.size.w, 2 * kTiles));
      }
    }
  }
}

template <class T>
void convolve_block(const Job<T>& job, const Block& block) {
  auto* const transformed = static_cast<Cell<T>*>(job.workspace);
  transform_inputs(job, block, transformed);
  strip::in_runs<kBlock>(job.out.dims.c, [&](int first, int channels) {
    Products<T> products[kTiles][kPoints];
    multiply(job, first, transformed, products);
    finish_channels(job, block, first, channels, products);
  });
}

}  // namespace

template <class T>
void winograd(const Job<T>* job) {
  const Dims& out = job->out.dims;
  // An output 5 deep gives blocks of depth 2, 2 and 1.
  strip::in_runs<2>(out.d, [&](int z, int depth) {
    strip::in_runs<2>(out.h, [&](int y, int height) {
      strip::in_runs<2 * kTiles>(out.w, [&](int x, int width) {
        convolve_block(*job, {z, y, x, {depth, height, width}});
      });
    });
  });
}
template void winograd(const TolN_Conv3DParamFL*);
template void winograd(const TolN_Conv3DParamU8*);

}  // namespace sumbra::conv3d
