// ResizeBilinear and ResizeNearestNeighbor: every plane of a float or 8-bit tensor to the output's size.
#include <cstdio>
#include <span>

#include "ops/cpu/image/blend.h"
#include "ops/cpu/image/classes.h"
#include "ops/cpu/image/driver.h"

namespace sumbra {
namespace {

// Whether every output pixel has something to be made from.
TolN_Status check_planes(const Operands& op) {
  const Dims &in = op.input().dims, &out = op.output().dims;
  // The output may hold fewer images or channels than the input, since each plane is read from the
  // input plane of the same index: 2 channels from 3 pass, 4 from 3 do not. An empty output needs
  // no source pixels.
  const bool covered = out.n <= in.n && out.c <= in.c && (volume(in) > 0 || volume(out) == 0);
  return covered ? kOk : refuse_shapes();
}

// Limits the float paths only; the 8-bit ones take an output of one row or column, and fewer
// channels than the input has.
bool suits_float_kernels(const Dims& in, const Dims& out) {
  return out.h >= 2 && out.w >= 2 && out.c == in.c;
}

using BilinearOp = Op<TolN_ResizeBilinearLayer, ResizeBilinearEnv>;

// With align_corners the outermost pixels map onto each other: 5 pixels to 9 give a step of 4 / 8
// = 0.5, so output 8 lands on input 4. Without it the step is 5 / 9. Testing out > 1 keeps the
// divisor from becoming 0 for a single output pixel.
AxisMapping map_axis(const TolN_ResizeBilinearLayer& layer, int32_t in, int32_t out) {
  const int corner = layer.align_corners != 0 && out > 1;
  return {in, static_cast<float>(in - corner) / static_cast<float>(out - corner), layer.half_pixel != 0};
}

template <class Weight>
bool indexes_lie_below(const BilinearEntry<Weight>* table, int32_t count, int32_t size) {
  return std::all_of(table, table + count, [size](const BilinearEntry<Weight>& entry) {
    return std::min(entry.i0, entry.i1) >= 0 && std::max(entry.i0, entry.i1) < size;
  });
}

// Finds the stored tables, or fills the workspace's. Integer weights come with their `shift`.
template <class Weight>
TolN_Status get_tables(const BilinearOp& op, const BilinearEntry<Weight>*& tables, auto... shift) {
  const Dims &in = op.input().dims, &out = op.output().dims;
  // An offset of 0 selects the stored tables, so computed ones cannot be placed at the work base
  // itself.
  if (op.env().workspace == 0) {
    tables = parameter_at<BilinearEntry<Weight>>(op.net(), op.env().stored_tables, bilinear_entries(out));
    if (tables == nullptr) return refuse_tables();
    // Stored indexes were not computed from this input's size, so they are checked against it. The
    // first out.w entries are for columns and the next out.h for rows, the same order in which the
    // computed tables are filled below.
    if (indexes_lie_below(tables, out.w, in.w) && indexes_lie_below(tables + out.w, out.h, in.h)) return kOk;
    return TOLN_FAIL(kInvalidArgument, "Error: The stored coordinates lie outside the input.");
  }
  auto* const computed =
      op.template table_at<BilinearEntry<Weight>>(op.env().workspace, bilinear_entries(out));
  if (computed == nullptr) return refuse_tables();
  // `shift` is an empty pack for float weights and the number of fraction bits for integer ones.
  fill_table(computed, out.w, map_axis(op.layer(), in.w, out.w), shift...);
  fill_table(computed + out.w, out.h, map_axis(op.layer(), in.h, out.h), shift...);
  tables = computed;
  return kOk;
}

template <class Blend>
void resize_bilinear(const Operands& op, const BilinearEntry<typename Blend::Weight>* tables, Blend blend) {
  const auto in = op.in<typename Blend::Sample>();
  const auto out = op.out<typename Blend::Sample>();
  // Working in strips lets the column entries be loaded once and reused for every row of every
  // plane.
  for_each_strip(out.dims.w, kStripColumns, [&](int x, int count) {
    BilinearColumns<typename Blend::Weight> columns;
    // Computed tables do not go through indexes_lie_below, so clamping here and in `row` is what
    // holds their reads inside the input.
    columns.load(tables + x, count, [&](int32_t i) { return clamp_index(i, in.dims.w); });
    RowBlender<Blend> blender;
    for_each_row(out.dims, [&](int n, int c, int y) {
      const auto row = [&](int32_t i) { return in.row(n, c, clamp_index(i, in.dims.h)); };
      const auto [y0, y1, weight] = tables[int64_t{out.dims.w} + y];
      blender.blend_rows(blend, columns, row(y0), row(y1), weight, out.row(n, c, y) + x);
    });
  });
}

TolN_Status mf_TolN_ResizeBilinear_Neon_FL(const BilinearOp& op) {
  const Dims& out = op.output().dims;
  // Tested before the return for an empty output, so an output without rows or columns is an error
  // here, although the 8-bit path accepts it.
  if (!suits_float_kernels(op.input().dims, out)) {
    return TOLN_FAIL_HERE(kInvalidArgument, "[ERROR] Output Image Size Err: %d %d \n", out.h, out.w);
  }
  TOLN_TRY(check_planes(op));
  if (volume(out) == 0) return kOk;
  const BilinearEntry<float>* tables = nullptr;
  TOLN_TRY(get_tables(op, tables));
  resize_bilinear(op, tables, FloatBlend{});
  return kOk;
}

TolN_Status mf_TolN_Neon_ResizeBilinear_Run_FL(const BilinearOp& op) {
  // An empty batch has to leave before the size test in the callee, which would refuse one of 1 by
  // 1.
  if (op.output().dims.n == 0) return kOk;
  TOLN_CHECK_HERE(mf_TolN_ResizeBilinear_Neon_FL(op), "Error: mf_TolN_ResizeBilinear_Neon_FL.");
  return kOk;
}

TolN_Status mf_TolN_ResizeBilinear_FLOAT_Neon_OpEnv(const BilinearOp& op) {
  TOLN_TRY(check_output_type(op, DataType::F32));
  TOLN_CHECK_HERE(mf_TolN_Neon_ResizeBilinear_Run_FL(op), "Error: mf_TolN_Neon_ResizeBilinear_Run_FL.");
  return kOk;
}

// Stored weights may lie outside 0 to 1.
bool suit_byte_blend(std::span<const TolN_BilinearCoef> entries, int shift) {
  return shift <= ByteBlend::kMaxShift &&
         std::all_of(entries.begin(), entries.end(),
                     [shift](const auto& entry) { return entry.frac >= 0 && entry.frac <= 1 << shift; });
}

TolN_Status mf_TolN_ResizeBilinear_Quant_Neon_U8(const BilinearOp& op) {
  const Dims& out = op.output().dims;
  const int shift = op.layer().fraction_bits;
  TOLN_TRY(check_output_type(op, DataType::U8));
  // Stricter than check_planes, which would let an output with fewer images through.
  if (op.input().dims.n != out.n) {
    return TOLN_FAIL_HERE(kInvalidArgument, "Error: The batch size of input and output is not equal.");
  }
  if (shift > WideBlend<uint8_t>::kMaxShift) {
    return TOLN_FAIL_HERE(kInvalidArgument, "Error: Too many fraction bits (%d).", shift);
  }
  TOLN_TRY(check_planes(op));
  if (volume(out) == 0) return kOk;
  const TolN_BilinearCoef* tables = nullptr;
  TOLN_TRY(get_tables(op, tables, shift));
  // Scans the column and the row entries together, since one weight out of range rules out
  // ByteBlend for the whole image. WideBlend then works from the same tables.
  if (suit_byte_blend({tables, static_cast<size_t>(bilinear_entries(out))}, shift)) {
    resize_bilinear(op, tables, ByteBlend{shift});
  } else {
    resize_bilinear(op, tables, WideBlend<uint8_t>{shift});
  }
  return kOk;
}

TolN_Status mf_TolN_ResizeBilinear_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const BilinearOp op(net, env, layer);
  switch (op.input().type) {
    case DataType::F32:
      TOLN_CHECK(mf_TolN_ResizeBilinear_FLOAT_Neon_OpEnv(op),
                 "Error: mf_TolN_ResizeBilinear_FLOAT_Neon_OpEnv.");
      return kOk;
    case DataType::U8:
      TOLN_CHECK(mf_TolN_ResizeBilinear_Quant_Neon_U8(op), "Error: mf_TolN_ResizeBilinear_Quant_Neon_U8.");
      return kOk;
    default: return TOLN_FAIL(kNotSupported, "Error: Unsupported Data Type.");
  }
}

// Writes the class word alone, because get_tables later reads `workspace` and `stored_tables` from
// the same environment and they must survive.
void mf_TolN_ResizeBilinear_Init(TolN_Net*, void* object) {
  static_cast<ResizeBilinearEnv*>(object)->class_word = class_word(ResizeBilinearEnv::kId);
}

// The tables, at an offset from the work base as stored.
void mf_TolN_ResizeBilinear_Workspaces(TolN_Net* net, uint32_t env, uint32_t layer, WorkspaceNeeds& needs) {
  const BilinearOp op(net, env, layer);
  if (op.output_count() == 0 || !is_well_formed(op.output())) return;
  needs.add(
      {.place = &op.env().workspace, .bytes = bilinear_table_bytes(op.output().dims), .rebased = false});
}

using NearestOp = Op<TolN_ResizeNearestNeighborLayer>;

// From an output index to its source's.
class NearestAxis {
 public:
  // At a scale of 0.5, Truncate takes output 3 to 1.5 and so to input 1, while the other modes add
  // 0.5 and reach 2. AlignCorners also changes the scale, in the same way as map_axis.
  NearestAxis(NearestMode mode, int32_t in, int32_t out)
      : size_(in), rounding_(mode == NearestMode::Truncate ? 0.0 : 0.5) {
    const int corner = mode == NearestMode::AlignCorners && out > 1;
    scale_ = static_cast<float>(in - corner) / static_cast<float>(out - corner);
  }

  int32_t operator()(int32_t i) const {
    const float position = scale_ * static_cast<float>(i);
    // The sum is made in double because 0.49999997 + 0.5 would round to 1 in float and pick the
    // next pixel. Clamping catches the end: 4 pixels to 8 with rounding give 3.5 + 0.5 = 4 for the
    // last output, which becomes 3.
    return clamp_index(static_cast<int64_t>(double{position} + rounding_), size_);
  }

 private:
  int32_t size_;
  double rounding_;
  float scale_;
};

template <class T>
TolN_Status resize_nearest(const NearestOp& op) {
  TOLN_TRY(check_planes(op));
  const View<const T> in = op.in<T>();
  const View<T> out = op.out<T>();
  if (volume(out.dims) == 0) return kOk;
  const NearestAxis row_of(op.layer().mode, in.dims.h, out.dims.h),
      column_of(op.layer().mode, in.dims.w, out.dims.w);
  for_each_strip(out.dims.w, kStripColumns, [&](int x, int count) {
    uint32_t columns[kStripColumns];
    for (int i = 0; i < count; ++i) columns[i] = column_of(x + i);
    for_each_row(out.dims, [&](int n, int c, int y) {
      T* const to = out.row(n, c, y) + x;
      // When enlarging, neighbouring output rows often share a source row, and copying the
      // finished one saves a second gather. With 4 rows to 8 in Truncate mode, outputs 2 and 3
      // both come from row 1. This relies on row y - 1 of the same strip being written before row
      // y.
      if (y > 0 && row_of(y) == row_of(y - 1)) {
        std::copy_n(out.row(n, c, y - 1) + x, count, to);
      } else {
        gather(in.row(n, c, row_of(y)), columns, count, to);
      }
    });
  });
  return kOk;
}

TolN_Status mf_TolN_ResizeNearestNeighbor_Neon_FL(const NearestOp& op) {
  const Dims& out = op.output().dims;
  if (suits_float_kernels(op.input().dims, out)) return resize_nearest<float>(op);
  return TOLN_FAIL_HERE(kInvalidArgument, "Output Image Size Err: %d %d \n", out.h, out.w);
}

TolN_Status mf_TolN_Neon_ResizeNearestNeighbor_Run_FL(const NearestOp& op) {
  if (op.output().dims.n == 0) return kOk;
  TOLN_CHECK_HERE(mf_TolN_ResizeNearestNeighbor_Neon_FL(op), "Error: mf_TolN_ResizeNearestNeighbor_Neon_FL.");
  return kOk;
}

TolN_Status mf_TolN_ResizeNearestNeighbor_Float_OpEnv_Neon(const NearestOp& op) {
  TOLN_TRY(check_output_type(op, DataType::F32));
  TOLN_CHECK_HERE(mf_TolN_Neon_ResizeNearestNeighbor_Run_FL(op),
                  "Error: mf_TolN_Neon_ResizeNearestNeighbor_Run_FL.");
  return kOk;
}

TolN_Status mf_TolN_ResizeNearestNeighbor_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const NearestOp op(net, env, layer);
  switch (op.input().type) {
    case DataType::F32: {
      const TolN_Status status = mf_TolN_ResizeNearestNeighbor_Float_OpEnv_Neon(op);
      TOLN_CHECK(status, "Error: mf_TolN_ResizeNearestNeighbor_Float_OpEnv_Neon. %d\n", status);
      return kOk;
    }
    case DataType::U8: TOLN_TRY(check_output_type(op, DataType::U8)); return resize_nearest<uint8_t>(op);
    default: return TOLN_FAIL(kNotSupported, "Error: Unsupported Data Type.");
  }
}

}  // namespace

// Changes the output's layout and leaves its dimensions and type alone. An input in another layout
// than NCHW is refused before the output is touched.
TolN_Status set_quant_resize_nearest_layout(TolN_Net* net, uint32_t layer) {
  const Operands op(net, layer);
  TOLN_TRY(check_operands(op, 0));
  if (op.input().layout != Layout::NCHW) {
    std::puts("Unsupported data layout in Quant ResizeNearestNeighbor Op!");
    return kNotSupported;
  }
  op.output().layout = Layout::NCHW;
  return kOk;
}

constinit const TolN_OpEnvClass kResizeBilinearClass =
    cpu_class<TolN_ResizeBilinearLayer, ResizeBilinearEnv>({
        .Init = mf_TolN_ResizeBilinear_Init,
        .Forward = checked<mf_TolN_ResizeBilinear_Forward, kData | kPlanar>,
        .Workspaces = mf_TolN_ResizeBilinear_Workspaces,
    });

// Has no Workspaces slot, because resize_nearest keeps its column indexes in a strip-sized array
// on the stack.
constinit const TolN_OpEnvClass kResizeNearestNeighborClass =
    cpu_class<TolN_ResizeNearestNeighborLayer, PlainEnv<ClassId::ResizeNearestNeighbor, 36>>({
        .Forward = checked<mf_TolN_ResizeNearestNeighbor_Forward, kData | kPlanar>,
    });

}  // namespace sumbra
