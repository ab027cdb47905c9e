/*
 * Checks a convolution's shape one axis at a time, so that a window is accepted only if both axes
 * give exactly the output's size.
 */
#include "ops/cpu/conv/geometry.h"

#include "base/log.h"

namespace sumbra {
namespace {

constexpr int kSmallestFullSize = 8;

bool axis_yields(int32_t input, const WindowAxis& axis, int32_t output) {
  const bool forward = axis.kernel >= 1 && axis.stride >= 0 && axis.dilation >= 0;
  // The order matters: later terms are evaluated only for values that passed the earlier ones.
  return forward && axis.travel(input) >= 0 && window_count(input, axis) == output;
}

}  // namespace

bool ConvWindow::yields(const Dims& input, const Pads& pads, const Dims& output) const {
  return axis_yields(input.h, vertical(pads), output.h) && axis_yields(input.w, horizontal(pads), output.w);
}

bool ConvGeometry::is_full_size() const {
  // The shorter side decides: 8 x 8 qualifies, 7 x 20 does not.
  return window.kernel == Size2{in.h, in.w} && std::min(in.h, in.w) >= kSmallestFullSize && pads == Pads{};
}

TolN_Status ConvGeometry::check(const char* who) const {
  // Testing `groups` first keeps zero out of the remainders.
  if (groups < 1 || in.c % groups != 0 || out.c % groups != 0) {
    return TOLN_FAIL_AS(who, kInvalidArgument, "[ERROR]: Group convolution error.");
  }
  return window.yields(in, pads, out) ? kOk : kInvalidArgument;
}

}  // namespace sumbra
