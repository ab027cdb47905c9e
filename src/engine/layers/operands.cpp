/*
 * Turns a layer's lists of tensor indexes into spans once, checks them against the class's arity,
 * and then reads and stores dims through them. match has to hold before the rest is used, since
 * input, output and set_output index the spans without checking. It does not look at the
 * constants, so first_constant tests for an absent one itself. Dims are stored only after the
 * whole shape is known to be valid.
 */
#include "engine/layers/operands.h"

#include <algorithm>

namespace sumbra {
namespace {

// Index 0 stands for no tensor, so a single 0 fails the list even when its length is in range.
bool present(std::span<const uint32_t> tensors, uint32_t least, uint32_t most) {
  return tensors.size() >= least && tensors.size() <= most &&
         std::find(tensors.begin(), tensors.end(), 0u) == tensors.end();
}

}  // namespace

ShapeOperands::ShapeOperands(TolN_Net* net, TolN_Layer& layer)
    : net_(net),
      inputs_(net->elements(layer.inputs)),
      outputs_(net->elements(layer.outputs)),
      constants_(net->elements(layer.constants)) {}

bool ShapeOperands::match(const Arity& arity) const {
  return present(inputs_, arity.min_inputs, arity.max_inputs) &&
         present(outputs_, arity.min_outputs, arity.max_outputs) &&
         (arity.chroma == 0 || inputs_.size() == 1 || (chroma_inputs() & arity.chroma) != 0);
}

// The form that two or three inputs have; 0 when they are not the planes of an image.
uint32_t ShapeOperands::chroma_inputs() const {
  // Called for two or three inputs, and reads them only after match has found them present.
  const auto is = [this](size_t input, Layout layout) {
    return net_->tensor(inputs_[input]).layout == layout;
  };
  if (!is(0, Layout::PlaneY)) return 0;
  if (inputs_.size() == 2) {
    if (is(1, Layout::PlaneUV) || is(1, Layout::PlaneVU)) return kChromaPairs;
  } else {
    if (is(1, Layout::PlaneU) && is(2, Layout::PlaneV)) return kChromaUThenV;
    if (is(1, Layout::PlaneV) && is(2, Layout::PlaneU)) return kChromaVThenU;
  }
  return 0;
}

const Dims* ShapeOperands::first_constant() const {
  return !constants_.empty() && constants_[0] != 0 ? &net_->tensor(constants_[0]).dims : nullptr;
}

TolN_Status ShapeOperands::set_output(const Extents& shape, size_t index) const {
  if (!shape.valid()) return kInvalidArgument;
  net_->tensor(outputs_[index]).dims = {shape.n.value(), shape.c.value(), shape.h.value(), shape.w.value(),
                                        shape.d.value()};
  return kOk;
}

TolN_Status ShapeOperands::set_output(Extent n, Extent c, Extent h, Extent w) const {
  return set_output({n, c, h, w, output().d});
}

TolN_Status ShapeOperands::set_output_pair(const Extents& shape) const {
  // If the first output is refused, the second is left untouched.
  TOLN_TRY(set_output(shape));
  return output_count() > 1 ? set_output(shape, 1) : kOk;
}

}  // namespace sumbra
