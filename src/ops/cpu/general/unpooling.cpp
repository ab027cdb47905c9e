// Puts each value where a maximum pooling's mask says it came from, and 0 everywhere else.
#include <algorithm>

#include "engine/layers/pooling.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/general/classes.h"

namespace sumbra {
namespace {

// False for NaN.
bool is_position(double index, ptrdiff_t area) { return index > -1 && index < static_cast<double>(area); }

// Checks the whole mask before scatter writes anything, so a bad index refuses the layer with the
// output untouched. Once one plane fails, `all` keeps the later planes from being scanned. Forward
// has to match the shapes first, then call this, then scatter, which relies on values and mask
// having the same dims.
bool names_positions(const View<const float>& mask, ptrdiff_t area) {
  bool all = true;
  for_each_plane(mask.dims, [&](int n, int c) {
    const float* const indexes = mask.plane(n, c);
    all =
        all && std::all_of(indexes, indexes + mask.area(), [area](float i) { return is_position(i, area); });
  });
  return all;
}

void scatter(const View<const float>& values, const View<const float>& mask, const View<float>& out) {
  for_each_plane(out.dims, [&](int n, int c) {
    const float *const from = values.plane(n, c), *const indexes = mask.plane(n, c);
    float* const to = out.plane(n, c);
    // Clears the full plane pitch, so elements between the plane's area and the next plane become
    // 0 as well. It has to precede the stores.
    std::fill_n(to, out.pitch.plane, 0.0f);
    // An index counts elements from the start of the output plane and loses its fraction: 5.7
    // stores to element 5, and -0.5 to element 0. If two entries name the same element, the later
    // one stays.
    for (ptrdiff_t i = 0; i < values.area(); ++i) {
      // Asked again: an output that overlaps the mask changes it.
      if (is_position(indexes[i], out.area())) to[static_cast<ptrdiff_t>(indexes[i])] = from[i];
    }
  });
}

TolN_Status mf_TolN_Unpooling_Forward(TolN_Net* net, uint32_t, uint32_t layer) {
  const Operands op(net, layer);
  if (op.input_count() != 2) return kInvalidArgument;
  const Dims &values = op.input(0).dims, &mask = op.input(1).dims, &out = op.output().dims;
  if (mask.h != values.h || mask.w != values.w) {
    return TOLN_FAIL(
        kInvalidArgument,
        "[ERROR] The parameters between mask(h:%d w:%d) and input(h:%d, w:%d) is wrong in unpooling\n",
        mask.h, mask.w, values.h, values.w);
  }
  // The class asks for no kOneType check, so all three types are tested here before the tensors
  // are viewed as floats.
  for (const DataType type : {op.input(0).type, op.input(1).type, op.output().type}) {
    if (type != DataType::F32) {
      return TOLN_FAIL(kInvalidArgument, "[ERROR] Unsupported data type(%d).\n", to_underlying(type));
    }
  }
  // The output's height and width need not follow from the input's; it is enough that each index
  // falls inside the output plane.
  if (mask != values || out.n != values.n || out.c != values.c ||
      !names_positions(op.in<float>(1), op.out<float>().area())) {
    return kInvalidArgument;
  }
  scatter(op.in<float>(0), op.in<float>(1), op.out<float>());
  return kOk;
}

using UnpoolingEnv = PlainEnv<ClassId::Unpooling, 36>;

constexpr ObjectSlot mf_TolN_Unpooling_Init = init_env<UnpoolingEnv>;
constexpr RunSlot mf_TolN_Unpooling_Prepare = nothing_to_do;

}  // namespace

constinit const TolN_OpEnvClass kUnpoolingClass = cpu_class<TolN_UnpoolingLayer, UnpoolingEnv>({
    .Init = mf_TolN_Unpooling_Init,
    .Prepare = mf_TolN_Unpooling_Prepare,
    .Forward = checked<mf_TolN_Unpooling_Forward, kData | kPlanar>,
});

}  // namespace sumbra
