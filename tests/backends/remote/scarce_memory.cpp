/*
 * Wraps calloc so that a test can make one chosen call return null; fail_calloc sets the counter,
 * which switches itself off afterwards.
 */
#include "scarce_memory.h"

#include <cstddef>

namespace {

int callocs_before_failure = -1;

}  // namespace

void sumbra::test::fail_calloc(int skip) { callocs_before_failure = skip; }

extern "C" void* __real_calloc(size_t count, size_t size);

extern "C" void* __wrap_calloc(size_t count, size_t size) {
  // With a skip of 1 the counter goes 1, 0, -1: the second call fails and later ones pass.
  const bool fails = callocs_before_failure >= 0 && callocs_before_failure-- == 0;
  return fails ? nullptr : __real_calloc(count, size);
}
