/*
 * Rehearses a run of the net to decide where tensors and workspaces lie in the work buffer. Blocks
 * are taken and freed through the manager's planning calls as the layers go by, with use counts
 * telling when a tensor's block can be given to another. Afterwards each slot becomes a planning
 * record, and the manager turns these into the finished plan. Errors leave as exceptions, with the
 * net partly changed.
 */
#include "model/planner.h"

#include <algorithm>
#include <stdexcept>

#include "engine/cpu/backend.h"
#include "engine/cpu/memory.h"
#include "engine/heap.h"
#include "engine/passes.h"
#include "engine/storage.h"
#include "model/workspaces.h"

namespace sumbra::model {
namespace {

// Lets a work buffer be aligned, and an old model's plan start kBaseBias bytes in.
constexpr uint32_t kSpareWorkBytes = 40;

// Broken shapes, which the engine will refuse, get no room.
constexpr int64_t kLargestPlace = int64_t{1} << 30;

// Good for one run, since the slots and their counts are used up by it. It holds the request by
// reference, so that must outlive it.
class Planner {
 public:
  Planner(TolN_Net* net, const PlanRequest& request) : net_(net), request_(request) {
    // The finished plan goes below the manager's planning records, so that they leave no gap.
    room_for_plan_.size = net->tensors.count * sizeof(uint32_t);
    room_for_plan_.base = TolN_Heap_Alloc(net, room_for_plan_.size);
    if (kCpuPrepOps.CreateMemManager(nullptr, net, &net->mem_manager) != kOk) {
      throw std::length_error("the description is too large");
    }
  }

  std::vector<Extent> run() {
    // The cache tensor gets its block before any layer takes one.
    if (net_->cache_tensor != 0) place(net_->cache_tensor);
    for_each_layer(net_, net_->layers, [this](uint32_t layer) { plan(layer); });

    TolN_List& records = net_->at<TolN_List>(memory().planning_list);
    for (const Slot& slot : slots_) {
      // Records are appended in slot order, which keeps a tensor's slot number equal to its
      // record's place in the list, counted from 1.
      const uint32_t record = TolN_Heap_Alloc(net_, sizeof(PlannedSlot));
      if (record == 0) throw std::length_error("the description is too large");
      net_->at<PlannedSlot>(record) = {0, slot.block.base, 0};
      append(net_, &records, record);
    }
    // This must come before FinishPlan, which can then put the finished plan in the space held
    // since the constructor.
    TolN_Heap_Free(net_, room_for_plan_.base, room_for_plan_.size);
    kCpuMemClass.FinishPlan(net_, net_->mem_manager);
    net_->work_size = memory().planned_bytes + kSpareWorkBytes;
    return in_use_;
  }

 private:
  // Tensors that share a block in place share one Slot, and uses_left adds up the uses of them
  // all.
  struct Slot {
    FreeBlock block;
    uint32_t uses_left;
  };

  TolN_CpuMem& memory() { return net_->at<TolN_CpuMem>(net_->mem_manager); }

  FreeBlock take(int64_t wanted) {
    const auto bytes = static_cast<uint32_t>(wanted <= kLargestPlace ? wanted : 0);
    // Even a request for 0 bytes takes a whole granule, so it gets a block of its own. The extent
    // noted below leaves out guard and rounding.
    const uint32_t size = round_up(std::max(bytes, 1u) + request_.guard_bytes, kPlanGranule);
    const uint32_t base = TolN_CpuMem_PlanAlloc(net_, net_->mem_manager, size);
    if (base == 0) throw std::length_error("the work buffer is too large");
    in_use_.push_back({base - plan_bias(net_), bytes});
    return {base, size};
  }

  void release(FreeBlock block) {
    // With guard bytes nothing is reused, so no later block can overwrite a guard.
    if (request_.guard_bytes == 0) TolN_CpuMem_PlanFree(net_, net_->mem_manager, block.base, block.size);
  }

  int64_t bytes_of(uint32_t tensor) {
    // at() throws for a tensor without an entry, so least_bytes must list each one that is
    // planned.
    return std::max<int64_t>(storage_bytes(net_->tensor(tensor)), request_.least_bytes.at(tensor));
  }

  void place(uint32_t offset) {
    TolN_Tensor& tensor = net_->tensor(offset);
    slots_.push_back({take(bytes_of(offset)), tensor.use_count});
    tensor.slot = static_cast<uint32_t>(slots_.size());
  }

  // The input must have been given room for both, through its least_bytes if need be.
  void share(uint32_t output, uint32_t input) {
    if (bytes_of(output) > bytes_of(input))
      throw std::invalid_argument("an in-place output outgrows its input");
    net_->tensor(output).slot = net_->tensor(input).slot;
    // If the input has 1 use left and the output 2, the slot has 3. This layer takes off two, one
    // for each tensor, and the last is left for the output's reader.
    slot_of(output).uses_left += net_->tensor(output).use_count;
  }

  Slot& slot_of(uint32_t tensor) { return slots_[net_->tensor(tensor).slot - 1]; }

  void plan(uint32_t layer) {
    const auto inputs = net_->elements(net_->layer(layer).inputs);
    const auto outputs = net_->elements(net_->layer(layer).outputs);
    const bool in_place = std::ranges::count(request_.in_place_layers, layer) != 0;
    if (in_place) share(outputs.front(), inputs.front());
    for (const uint32_t output : outputs.subspan(in_place ? 1 : 0)) place(output);

    std::vector<FreeBlock> workspaces;
    // Workspaces are taken while inputs and outputs still hold their blocks, so they cannot
    // overlap them.
    plan_workspaces(net_, layer, [&](int64_t bytes) { return workspaces.emplace_back(take(bytes)).base; });
    for (const FreeBlock workspace : workspaces) release(workspace);

    // Outputs are counted down as well, so a use count has to include the layer that writes the
    // tensor. An output with a count of 1 is freed right here.
    for (const auto tensors : {inputs, outputs}) {
      for (const uint32_t tensor : tensors) {
        if (--slot_of(tensor).uses_left == 0) release(slot_of(tensor).block);
      }
    }
  }

  TolN_Net* net_;
  const PlanRequest& request_;
  FreeBlock room_for_plan_;
  std::vector<Slot> slots_;
  std::vector<Extent> in_use_;
};

}  // namespace

std::vector<Extent> plan_memory(TolN_Net* net, const PlanRequest& request) {
  return Planner(net, request).run();
}

}  // namespace sumbra::model
