// A net whose memory all lies in a context's pool. The engine rewrites a description in place and the
// built-in ones are read-only, so a net runs on copies of its model.
#pragma once

#include <cstddef>

#include "engine/quil.h"
#include "pipeline/models.h"
#include "pipeline/pool.h"
#include "pipeline/status.h"

namespace sumbra {

class PooledNet {
 public:
  // Needs destroy() after a failure too.
  TOL_SB_Status create(KMemMgr* manager, const ModelPair& model, size_t input_count);
  void destroy(KMemMgr* manager);

  TolN_Net* handle() const { return handle_; }
  float* input() const { return input_.data<float>(); }

 private:
  AlignedBuffer description_, weights_, work_, input_;
  TolN_Net* handle_ = nullptr;
};

}  // namespace sumbra
