// Small things that the operators on five-dimensional tensors have in common.
#pragma once

#include "ops/cpu/common/op.h"

namespace sumbra {

// F32 or U8 when the first input and output both have that type, else None.
inline DataType common_type(const Operands& op) {
  const DataType type = op.input().type;
  return (type == DataType::F32 || type == DataType::U8) && op.output().type == type ? type : DataType::None;
}

// Calls `visit(n, c, z, y)` in memory order; never for an empty tensor.
void for_each_volume_row(const Dims& dims, auto visit) {
  if (volume(dims) == 0) return;
  for_each_plane(dims, [&](int n, int c) {
    for (int z = 0; z < dims.d; ++z) {
      for (int y = 0; y < dims.h; ++y) visit(n, c, z, y);
    }
  });
}

}  // namespace sumbra
