// Converters of a whole YUV image to planar RGB.
#include "ops/cpu/image/classes.h"
#include "ops/cpu/image/driver.h"

namespace sumbra {
namespace {

// planar_420 reads inputs 1 and 2 as soon as there is more than one, so the operator needs one
// input or three. Members must be named in the order of their declaration, and one that is left
// out keeps its default.
constexpr ImageOperator kI420ToRGB = {
    .format = ImageFormat::I420,
    .sampler = Sampler::Copy,
    .sink = SinkKind::YuvToRgb,
    .float_form = {"[ERROR] Unsupported I420ToRGB(FL)"},
    .wrong_type = {"[ERROR] Wrong input data type in I420TORGB.", kInvalidArgument},
    .driver = {"mf_TolN_I420ToRGB_Quant_OpEnv_U8_NEON"},
    .wrong_count = "[ERROR] The number of inputs is wrong (%d) in I420ToRGB.\n",
    .step = {"mf_TolN_I420ToRGB_Neon_Quant_Inferface", kNoFullStop},
    .unsupported = "[ERROR] Unsupported Output Data Layout.",
};

// Chroma is halved across but not down, so each row has its own: 4 x 2 pixels come with 8 luma
// samples, 4 of U and 4 of V. As with I420, one input or three will do, but not two.
constexpr ImageOperator kYUV422PToRGB = {
    .format = ImageFormat::YUV422P,
    .sampler = Sampler::Copy,
    .sink = SinkKind::YuvToRgb,
    .float_form = {"[ERROR] Unsupported YUV422PTORGB(FL)"},
    .wrong_type = {"[ERROR] Wrong input data type in YUV422PTORGB.", kInvalidArgument},
    .driver = {"mf_TolN_YUV422PToRGB_Quant_OpEnv_U8_NEON"},
    .wrong_count = "[ERROR] The number of inputs is wrong (%d) in YUV422PToRGB_Neon_U8.\n",
    .step = {"mf_TolN_YUV422PToRGB_Neon_Quant_Inferface", kNoFullStop},
    .unsupported = "[ERROR] Unsupported Output Data Layout.",
};

// I420 with the chroma planes exchanged. In a single tensor with a pitch of 64 and 48 rows, V
// starts at byte 3072 and U at 3840; as separate inputs, V is the second and U the third. The swap
// in place() hides this from the sink, which converts as for I420. The wrong_type text prints two
// types, and wrong_type_covers_output is set along with it, as in the tables below.
constexpr ImageOperator kYV12ToRGB = {
    .format = ImageFormat::YV12,
    .sampler = Sampler::Copy,
    .sink = SinkKind::YuvToRgb,
    .float_types = {DataType::U8, DataType::F32},
    .float_form = {"[ERROR] Unsupported YV12ToRGB (FL)."},
    .wrong_type = {"Error: Unsupported data element type in yv12torgb (input:%d output:%d).\n"},
    .wrong_type_covers_output = true,
    .driver = {"mf_TolN_YV12ToRGB_OpEnv_U8_Neon", kNoFullStop},
    .wrong_count = "[ERROR] The number of inputs is wrong (%d) in YV12ToRGB_Neon_U8.\n",
    .wrong_layouts = "[ERROR] Unsupported data layout in YV12ToRGB_Neon_U8 inputs:3",
    .step = {"mf_TolN_YV21ToRGB_Neon_Quant_Inferface", kNoFullStop},
    .unsupported = "[ERROR] Unsupported Input Data Layout (datalayout:%d, chlorder:%d).\n",
};

// The input's width counts bytes, two for each pixel, so a tensor 8 wide makes 4 pixels. Its
// planes come from the first input alone, and wrong_count is left at its default.
constexpr ImageOperator kYUYVToRGB = {
    .format = ImageFormat::YUYV,
    .sampler = Sampler::Copy,
    .sink = SinkKind::YuvToRgb,
    .float_types = {DataType::F32, DataType::F32},
    .float_form = {"[ERROR] Unsuppoted YUYVTORGB(FL)"},
    .wrong_type = {"Error: Unsupported data element type in yuyvtorgb (input:%d output:%d).\n"},
    .wrong_type_covers_output = true,
    .driver = {"mf_TolN_YUYVToRGB_Quant_OpEnv_U8_NEON", kNoFullStop},
    .step = {"mf_TolN_YUYVToRGB_Neon_Quant_Inferface", kNoFullStop},
    .unsupported = "[ERROR] Unsupported Output Data Layout in YUYVTORGB.",
};

// Chroma comes as V, U pairs, either behind the luma or in a second input. The texts are printf
// formats, so their placeholders must match the arguments in number and order: wrong_pairs takes
// eight integers, two for each dimension, and wrong_layouts takes two.
constexpr ImageOperator kNV21ToRGB = {
    .format = ImageFormat::NV21,
    .sampler = Sampler::Copy,
    .sink = SinkKind::YuvToRgb,
    .wrong_type = {"Error: Unsupported data element type in nv21torgb (input:%d output:%d).\n"},
    .wrong_type_covers_output = true,
    .driver = {"mf_TolN_NV21ToRGB_Quant_OpEnv_U8_Neon", kNoFullStop},
    .wrong_count = "[ERROR] The number of inputs is wrong (%d) in NV21ToRGB_U8_Neon.\n",
    .wrong_pairs =
        "[ERROR] The parameter is wrong in NV21ToRGB_U8_Neon (B:%d %d, C:%d %d, H:%d %d, W:%d %d).\n",
    .wrong_layouts = "[ERROR] Unsupported input's layout (%d, %d) in NV21ToRGB_U8_Neon.\n",
    .step = {"mf_TolN_NV21ToRGB_Neon_Quant_Inferface", kNoFullStop},
    .unsupported = "[ERROR] Unsupported Input Data Layout.",
};

// Placement is the same as in the byte table; the sink makes the difference. Its output type is
// F32 and its values are not clamped: luma 255 with a centred V of 100 gives a red of about 395.2.
// It does not take shared chroma either, so every pixel needs its own chroma sample.
constexpr ImageOperator kNV21ToFloatRGB = {
    .format = ImageFormat::NV21,
    .sampler = Sampler::Copy,
    .sink = SinkKind::YuvToFloatRgb,
    .wrong_type = {"Error: Unsupported data element type in nv21torgb (input:%d output:%d).\n"},
    .wrong_type_covers_output = true,
    .driver = {"mf_TolN_NV21ToRGB_OpEnv_FL_Neon", kNoFullStop},
    .wrong_count = "[ERROR] The number of inputs is wrong (%d) in NV21ToRGB_FL_Neon.\n",
    .wrong_pairs =
        "[ERROR] The parameter is wrong in NV21ToRGB_FL_Neon (B:%d %d, C:%d %d, H:%d %d, W:%d %d).\n",
    .wrong_layouts = "[ERROR] Unsupported input's layout (%d, %d) in NV21ToRGB_FL_Neon.\n",
    .step = {"mf_TolN_NV21ToRGB_Neon_FL_Inferface", kNoFullStop},
    .unsupported = "[ERROR] Unsupported Input Data Layout.",
};

// The tables are template arguments, fixed at compile time, which leaves each slot a plain
// function. The layer type named here is repeated in the slot's class below, and the two must
// change together.
constexpr RunSlot mf_TolN_I420ToRGB_Forward = image_forward<kI420ToRGB, TolN_I420ToRGBLayer>;
constexpr RunSlot mf_TolN_YUV422PToRGB_Forward = image_forward<kYUV422PToRGB, TolN_YUV422PToRGBLayer>;
constexpr RunSlot mf_TolN_YV12ToRGB_Forward = image_forward<kYV12ToRGB, TolN_YV12ToRGBLayer>;
constexpr RunSlot mf_TolN_YUYVToRGB_Forward = image_forward<kYUYVToRGB, TolN_YUYVToRGBLayer>;

// One class serves byte and float output, so the table can only be chosen during the call, from
// the output tensor's type.
TolN_Status mf_TolN_NV21ToRGB_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const Op<TolN_NV21ToRGBLayer> op(net, env, layer);
  // The count is tested first because output() needs an output to look at. Without one, or with a
  // type other than F32, the byte table is used.
  const bool writes_floats = op.output_count() > 0 && op.output().type == DataType::F32;
  return run_image_operator(writes_floats ? kNV21ToFloatRGB : kNV21ToRGB, op, settings_of(op));
}

}  // namespace

// constinit demands initialisation at compile time, so code that runs during start-up can use
// these classes whatever the order of initialisation.
constinit const TolN_OpEnvClass kI420ToRGBClass =
    cpu_class<TolN_I420ToRGBLayer, PlainEnv<ClassId::I420ToRGB, 36>>({.Forward = mf_TolN_I420ToRGB_Forward});
constinit const TolN_OpEnvClass kYUV422PToRGBClass =
    cpu_class<TolN_YUV422PToRGBLayer, PlainEnv<ClassId::YUV422PToRGB, 36>>(
        {.Forward = mf_TolN_YUV422PToRGB_Forward});
constinit const TolN_OpEnvClass kYV12ToRGBClass =
    cpu_class<TolN_YV12ToRGBLayer, PlainEnv<ClassId::YV12ToRGB, 36>>({.Forward = mf_TolN_YV12ToRGB_Forward});
constinit const TolN_OpEnvClass kYUYVToRGBClass =
    cpu_class<TolN_YUYVToRGBLayer, PlainEnv<ClassId::YUYVToRGB, 36>>({.Forward = mf_TolN_YUYVToRGB_Forward});
constinit const TolN_OpEnvClass kNV21ToRGBClass =
    cpu_class<TolN_NV21ToRGBLayer, PlainEnv<ClassId::NV21ToRGB, 36>>({.Forward = mf_TolN_NV21ToRGB_Forward});

}  // namespace sumbra
