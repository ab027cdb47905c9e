// The stored plan of a GPU model. Activation tensors that are never alive together share a storage, and
// each storage becomes one memory object. Creation checks the storages along with the other records.
#pragma once

#include "engine/records.h"

namespace sumbra {

struct TolN_OclStorage {
  uint32_t reserved0[6] = {};
  DataType type = DataType::F32;
  Layout layout = Layout::NCHW;
  int32_t w = 0, h = 0, planes = 0;
  uint32_t reserved1[11] = {};
  void* data = nullptr;
};
static_assert(sizeof(TolN_OclStorage) == 96 && offsetof(TolN_OclStorage, w) == 32);

// Of both lists the capacity is not read, nor is the count of the first.
struct TolN_OclMem {
  uint32_t class_word;
  TolN_List slots;     // by a tensor's slot - 1: the offset of a word that holds a storage's index
  TolN_List storages;  // offsets of TolN_OclStorages
};
static_assert(sizeof(TolN_OclMem) == 28);

}  // namespace sumbra
