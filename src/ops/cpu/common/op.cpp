/*
 * Refuses operands that a slot could not work with, tells whether shapes can serve to size a
 * workspace, and finds out whether writing the outputs would change a given range of bytes.
 */
#include "ops/cpu/common/op.h"

namespace sumbra {
namespace {

TolN_Status check_operand(const TolN_Tensor& tensor, const TolN_Tensor& first, unsigned needs) {
  if ((needs & kPlanar) && (tensor.dims.d != 1 || tensor.layout == Layout::NCDHW)) return kNotSupported;
  if ((needs & kOneType) && tensor.type != first.type) return kNotSupported;
  if ((needs & kOneShape) && tensor.dims != first.dims) return kInvalidArgument;
  if ((needs & kData) && tensor.data == nullptr) return kInvalidArgument;
  return kOk;
}

}  // namespace

bool Operands::overwrites(const void* data, int64_t bytes) const {
  for (size_t i = 0; i < output_count(); ++i) {
    // The ranges overlap when data starts less than `bytes` before the output and less than its
    // storage after it. For 16 bytes and an output at 100, data at 84 gives -16, which just
    // misses.
    const auto distance =
        static_cast<int64_t>(reinterpret_cast<uintptr_t>(data) - reinterpret_cast<uintptr_t>(output(i).data));
    if (distance > -bytes && distance < storage_bytes(output(i))) return true;
  }
  return false;
}

bool has_shaped_operands(const Operands& op) {
  return op.input_count() != 0 && op.output_count() != 0 && is_well_formed(op.input()) &&
         is_well_formed(op.output());
}

bool has_shaped_inputs(const Operands& op) {
  if (op.input_count() == 0 || op.output_count() == 0) return false;
  for (size_t i = 0; i < op.input_count(); ++i) {
    if (!is_well_formed(op.input(i))) return false;
  }
  return true;
}

TolN_Status check_operands(const Operands& op, unsigned needs) {
  // The counts come first, because both loops compare with op.input(), which needs an input to
  // exist.
  if (op.input_count() == 0 || op.output_count() == 0) return kInvalidArgument;
  for (size_t i = 0; i < op.input_count(); ++i) TOLN_TRY(check_operand(op.input(i), op.input(), needs));
  for (size_t i = 0; i < op.output_count(); ++i) TOLN_TRY(check_operand(op.output(i), op.input(), needs));
  return kOk;
}

}  // namespace sumbra
