// A stand-in for the platform's base library. The pool is a row of blocks, each behind a head that gives
// its size; allocation is first fit and joins free neighbours on its way.
#include "kelcore.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

// Only the bytes that were asked for are addressable, so the sanitizer sees overruns inside the pool too.
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif
#define TOUCHES_HEADS __attribute__((no_sanitize_address))

namespace {

struct Head {
  size_t units;  // of the whole block, in multiples of the head's own size
  bool used;
};

}  // namespace

struct KMemMgr {
  Head* begin;
  Head* end;
};

TOUCHES_HEADS KMemMgr* KMemMgrCreate(void* memory, size_t size) {
  if (!memory || !std::align(alignof(KMemMgr), sizeof(KMemMgr) + sizeof(Head), memory, size)) return nullptr;
  auto* manager = new (memory) KMemMgr;
  const size_t units = (size - sizeof(KMemMgr)) / sizeof(Head);
  manager->begin = new (manager + 1) Head{units, false};
  manager->end = manager->begin + units;
  ASAN_POISON_MEMORY_REGION(manager->begin, units * sizeof(Head));
  return manager;
}

void KMemMgrDestroy(KMemMgr* manager) {
  if (manager) ASAN_UNPOISON_MEMORY_REGION(manager->begin, (manager->end - manager->begin) * sizeof(Head));
}

TOUCHES_HEADS void* KMemAlloc(KMemMgr* manager, size_t size) {
  if (!manager) return std::malloc(size);
  const size_t units = 1 + size / sizeof(Head) + (size % sizeof(Head) != 0);
  for (Head* head = manager->begin; head != manager->end; head += head->units) {
    if (head->used) continue;
    while (head + head->units != manager->end && !head[head->units].used) {
      head->units += head[head->units].units;
    }
    if (head->units < units) continue;
    if (head->units > units) {
      head[units].units = head->units - units;
      head[units].used = false;
    }
    head->units = units;
    head->used = true;
    ASAN_UNPOISON_MEMORY_REGION(head + 1, size);
    return head + 1;
  }
  return nullptr;
}

TOUCHES_HEADS void KMemFree(KMemMgr* manager, void* block) {
  if (!manager) return std::free(block);
  if (!block) return;
  Head* head = static_cast<Head*>(block) - 1;
  head->used = false;
  ASAN_POISON_MEMORY_REGION(head, head->units * sizeof(Head));
}

void KMemSet(void* block, int value, size_t size) { std::memset(block, value, size); }
void KMemCpy(void* destination, const void* source, size_t size) { std::memcpy(destination, source, size); }
int KMemCmp(const void* a, const void* b, size_t size) { return std::memcmp(a, b, size); }
