// The first input where it equals the second, and 0 elsewhere.
#include "base/simd/vector.h"
#include "engine/layers/elementwise.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/general/classes.h"
#include "ops/cpu/general/kernel_checks.h"

namespace sumbra {
namespace {

// Checks the buffers and sizes, then fills the output plane by plane. Forward lets only an F32
// output through, the OpEnv function checks both operands, and this kernel does the work.
TolN_Status mf_TolN_EqualSelect_Neon_FL_InterFace(const View<const float>& first,
                                                  const View<const float>& second, const View<float>& out) {
  if (first.data == nullptr || second.data == nullptr || out.data == nullptr) {
    return TOLN_FAIL_HERE(kInvalidArgument, "pfIn0ImgData: %p, pfIn1ImgData: %p, pfOutImgData: %p\n",
                          static_cast<const void*>(first.data), static_cast<const void*>(second.data),
                          static_cast<void*>(out.data));
  }
  // Both inputs must have exactly the output's sizes, so nothing is broadcast.
  for (const Dims& in : {first.dims, second.dims}) {
    if (in != out.dims) return refuse_sizes(__func__, in, out.dims, out.pitch.plane, out.pitch.plane);
  }
  // The comparison is plain float equality: 2 and 2 give 2, 2 and 3 give 0. NaN equals nothing and
  // gives 0, while -0.0 and 0.0 are equal and give the first operand, -0.0.
  const auto select = []<class T>(T a, T b) { return a == b ? a : T{}; };
  for_each_plane(out.dims, [&](int n, int c) {
    simd::transform(out.plane(n, c), out.area(), select, first.plane(n, c), second.plane(n, c));
  });
  return kOk;
}

TolN_Status mf_TolN_EqualSelect_OpEnv_Neon_FL(const Operands& op) {
  // The count is tested first, so check_operands runs only when there are two inputs to look at.
  // Its own status is replaced by kInvalidArgument.
  if (op.input_count() != 2 || check_operands(op, kOneType) != kOk) return kInvalidArgument;
  TOLN_CHECK_HERE(mf_TolN_EqualSelect_Neon_FL_InterFace(op.in<float>(0), op.in<float>(1), op.out<float>()),
                  "[ERROR] mf_TolN_EqualSelect_Neon_FL_InterFace.");
  return kOk;
}

TolN_Status mf_TolN_EqualSelect_Forward(TolN_Net* net, uint32_t, uint32_t layer) {
  const Operands op(net, layer);
  // Only the output's type is tested here. The inputs pass through check_operands with kOneType
  // before they are read as float.
  if (op.output().type != DataType::F32)
    return TOLN_FAIL(kNotSupported, "[ERROR] Unsupported data type in EqualSelect.");
  TOLN_CHECK(mf_TolN_EqualSelect_OpEnv_Neon_FL(op), "[ERROR] mf_TolN_EqualSelect_OpEnv_Neon_FL.");
  return kOk;
}

using EqualSelectEnv = PlainEnv<ClassId::EqualSelect, 36>;

constexpr ObjectSlot mf_TolN_EqualSelect_Init = init_env<EqualSelectEnv>;
constexpr RunSlot mf_TolN_EqualSelect_Prepare = nothing_to_do;

}  // namespace

constinit const TolN_OpEnvClass kEqualSelectClass = cpu_class<TolN_EqualSelectLayer, EqualSelectEnv>({
    .Init = mf_TolN_EqualSelect_Init,
    .Prepare = mf_TolN_EqualSelect_Prepare,
    .Forward = checked<mf_TolN_EqualSelect_Forward, kPlanar>,
});

}  // namespace sumbra
