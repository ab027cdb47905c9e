/*
 * Turns the class word at the start of an object into its registry row, and creates and deletes
 * objects through the slots of that row. A stored word carries a class id and is looked up by
 * binary search, while a resolved word is the row number itself. New and Delete share one view of
 * the three record kinds, so neither needs to know which kind it handles.
 */
#include "engine/classes.h"

#include <algorithm>
#include <cstring>

#include "engine/heap.h"

namespace sumbra {
namespace {

// The three slots that all records begin with.
struct Lifecycle {
  uint32_t size;
  ObjectSlot construct, destruct;
};

// Layers call the slots Construct and Destruct, the others Init and Release. An empty row yields
// size 0 and null slots.
Lifecycle lifecycle(const TolN_Class& row) {
  switch (row.kind) {
    case ClassKind::Layer: return {row.layer->size, row.layer->Construct, row.layer->Destruct};
    case ClassKind::CpuEnv:
    case ClassKind::GpuEnv: return {row.env->size, row.env->Init, row.env->Release};
    case ClassKind::CpuMem:
    case ClassKind::GpuMem: return {row.manager->size, row.manager->Init, row.manager->Release};
    case ClassKind::None: break;
  }
  return {};
}

// A row number, or the word itself when no row has its id.
uint32_t resolve(uint32_t word) {
  if ((word & kUnresolvedClass) == 0) return word;
  const ClassId id{word & ~kUnresolvedClass};
  // The search relies on the registry being in ascending order of id; a row out of order could
  // hide others from it.
  const auto* row = std::partition_point(TolN_ClassRegistry.begin(), TolN_ClassRegistry.end(),
                                         [id](const TolN_Class& c) { return c.id < id; });
  if (row == TolN_ClassRegistry.end() || row->id != id) return word;
  return static_cast<uint32_t>(row - TolN_ClassRegistry.begin());
}

}  // namespace

uint32_t TolN_Class::object_size() const { return lifecycle(*this).size; }

const TolN_Class* find_class(uint32_t word) {
  const uint32_t row = resolve(word);
  // Row 0 stands for no class, and the range check keeps a word that stayed unresolved from
  // indexing the table.
  return row != 0 && row < TolN_ClassRegistry.size() ? &TolN_ClassRegistry[row] : nullptr;
}

const TolN_Class* TolN_Class_Lookup(TolN_Net*, void* object) {
  uint32_t& word = *static_cast<uint32_t*>(object);
  // Writing the row number back spares later lookups the search. An unknown word is written back
  // unchanged.
  word = resolve(word);
  return find_class(word);
}

const TolN_OpEnvClass* env_class(TolN_Net* net, uint32_t layer) {
  const uint32_t env = net->layer(layer).env;
  const TolN_Class* row = env != 0 ? TolN_Class_Lookup(net, &net->at<uint32_t>(env)) : nullptr;
  return row != nullptr ? row->env : nullptr;
}

uint32_t TolN_Object_New(TolN_Net* net, uint32_t word) {
  const TolN_Class* row = find_class(word);
  if (row == nullptr) return 0;
  const Lifecycle slots = lifecycle(*row);
  const uint32_t object = TolN_Heap_Alloc(net, slots.size);
  if (object == 0) return 0;
  uint32_t& first_word = net->at<uint32_t>(object);
  // The zeroing wipes the class word too, so that word is written afterwards and the constructor
  // runs last, on an object that already names its class.
  std::memset(&first_word, 0, slots.size);
  first_word = class_word(row->id);
  if (slots.construct != nullptr) slots.construct(net, &first_word);
  return object;
}

void TolN_Object_Delete(TolN_Net* net, uint32_t object) {
  const TolN_Class* row = object != 0 ? TolN_Class_Lookup(net, &net->at<uint32_t>(object)) : nullptr;
  if (row == nullptr) return;
  const Lifecycle slots = lifecycle(*row);
  // The destructor needs the object intact, so the heap gets the block back only afterwards, with
  // the size taken from the class.
  if (slots.destruct != nullptr) slots.destruct(net, &net->at<uint32_t>(object));
  TolN_Heap_Free(net, object, slots.size);
}

}  // namespace sumbra
