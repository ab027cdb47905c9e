// The driver of every operator that is a source format, a sampler and a sink. An operator is one
// ImageOperator record. Most of that is what it says when it refuses, which hosts know by the letter.
#pragma once

#include "ops/cpu/image/samplers.h"

namespace sumbra {

enum class Sampler : uint8_t { Copy, Resize, NearestOnly, Rotate };

// A printf format, and the status that goes with it.
struct Complaint {
  const char* text = nullptr;
  TolN_Status status = kNotSupported;
};

// A name that messages are printed under, and the format in which its caller reports its failure.
struct Reporter {
  const char* name = nullptr;
  const char* failure = "[ERROR] %s.";
};
inline constexpr const char* kNoFullStop = "[ERROR] %s";

struct TypePair {
  DataType input = DataType::F32, output = DataType::None;  // None: any
};

struct ImageOperator {
  ImageFormat format;  // NV21 stands for NV12 too: the inputs' layouts tell which
  Sampler sampler;
  SinkKind sink;

  // Refusals of the Forward slot. `wrong_type` is given the input's and the output's type.
  TypePair float_types = {};
  Complaint float_form = {};
  Complaint wrong_type = {};
  bool wrong_type_covers_output = false;

  // Refusals of the call as a whole. Operators that have no text for one do not check it here.
  Reporter driver = {};
  Complaint wrong_mode = {};            // given the mode
  const char* wrong_count = nullptr;    // given the number of inputs
  const char* wrong_pairs = nullptr;    // given N, C, H and W of the pair plane and the luma in turn
  const char* wrong_layouts = nullptr;  // given the first two layouts; a single input's counts too, below

  // Refusals that an empty batch is spared: the layout, the channel order and the mode. `unsupported` is
  // given the layout, if that is checked, and the order.
  Reporter step = {};
  const char* unsupported = nullptr;
  void (*inspect_window)(const CropWindow& crop, const Dims& in, const Dims& out) = nullptr;
};

// The words of a layer and its environment, whichever of them it has.
struct ImageSettings {
  CropWindow crop = {.h = 1, .w = 1};
  ChannelOrder order = ChannelOrder::RGB;
  ResizeMode mode = ResizeMode::Nearest;
  Rotation rotation = {};
  uint32_t workspace = 0;
};

template <class Layer, class Env>
ImageSettings settings_of(const Op<Layer, Env>& op) {
  const Layer& layer = op.layer();
  ImageSettings settings;
  if constexpr (requires { layer.crop; }) settings.crop = layer.crop;
  if constexpr (requires { layer.order; }) settings.order = layer.order;
  if constexpr (requires { layer.mode; }) {
    settings.mode = layer.mode;
    settings.workspace = op.env().workspace;
  }
  if constexpr (requires { layer.angle; }) {
    settings.rotation = {
        {layer.crop.h, layer.crop.w}, layer.angle, layer.source_center, layer.out_center, layer.scale};
  }
  return settings;
}

TolN_Status run_image_operator(const ImageOperator& what, const Operands& op, const ImageSettings& settings);

template <const ImageOperator& What, class Layer, class Env = uint32_t>
TolN_Status image_forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const Op<Layer, Env> op(net, env, layer);
  return run_image_operator(What, op, settings_of(op));
}

constexpr bool is_valid(ResizeMode mode) {
  return mode == ResizeMode::Bilinear || mode == ResizeMode::Nearest;
}

template <class Env>
void init_keeping_workspace(TolN_Net*, void* object) {
  Env& env = *static_cast<Env*>(object);
  env = {.class_word = class_word(Env::kId), .workspace = env.workspace, .shifted = 0, .reserved = {}};
}

// Checks that the operators outside this driver make as well.
TolN_Status check_output_type(const Operands& op, DataType written);
TolN_Status check_window(const CropWindow& crop);
TolN_Status refuse_shapes();
TolN_Status refuse_tables();

}  // namespace sumbra
