/*
 * Allocates more than was asked and moves the start up to a cache line.
 */
#include "pipeline/pool.h"

#include <memory>

namespace sumbra {

bool AlignedBuffer::create(KMemMgr* manager, size_t size) {
  // Reaching the boundary skips at most 63 bytes: a block at address 72 gives data at 128, 56
  // bytes in.
  size_t space = size + kAlignment - 1;
  data_ = block_ = KMemAlloc(manager, space);
  return block_ && std::align(kAlignment, size, data_, space);
}

bool AlignedBuffer::create_zeroed(KMemMgr* manager, size_t size) {
  if (!create(manager, size)) return false;
  KMemSet(data_, 0, size);
  return true;
}

bool AlignedBuffer::create_copy(KMemMgr* manager, const void* source, size_t size) {
  if (!create(manager, size)) return false;
  KMemCpy(data_, source, size);
  return true;
}

}  // namespace sumbra
