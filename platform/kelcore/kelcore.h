// What the pipeline imports from libkelcore.so, the platform's base library: memory from the process heap
// or from a manager over a block of the caller's. One thread at a time may use a manager.
#pragma once

#include <cstddef>

#pragma GCC visibility push(default)
extern "C" {

struct KMemMgr;

// The manager lives in `memory`, which the caller frees after KMemMgrDestroy. Null on failure.
KMemMgr* KMemMgrCreate(void* memory, size_t size);
void KMemMgrDestroy(KMemMgr* manager);

// A null manager stands for the process heap. Blocks are 8-byte aligned and not zeroed; null on failure.
void* KMemAlloc(KMemMgr* manager, size_t size);
void KMemFree(KMemMgr* manager, void* block);

void KMemSet(void* block, int value, size_t size);
void KMemCpy(void* destination, const void* source, size_t size);
int KMemCmp(const void* a, const void* b, size_t size);
}
#pragma GCC visibility pop
