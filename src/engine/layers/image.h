// Layers that take images: colour converters, crops, resizes and samplers. A YUV image comes as one
// tensor, or as one input for each plane, told apart by their layouts.
#pragma once

#include "engine/layers/fields.h"

namespace sumbra {

// Of the three planes of an RGB image.
enum class ChannelOrder : int32_t { RGB = 0, BGR = 1 };

enum class ResizeMode : int32_t { Bilinear = 0, Nearest = 1 };

// In pixels.
struct CropWindow {
  int32_t x = 0, y = 0, h = 0, w = 0;
};

struct PixelPoint {
  int32_t x = 0, y = 0;
};

// What an input's height and width are divided by.
struct ResizeRatio {
  float h = 0.0f, w = 0.0f;
};

template <OpType Op, size_t Bytes = 68>
struct ColorConvertLayer {
  static constexpr OpType kOp = Op;
  TolN_Layer head = {};
  ChannelOrder order = ChannelOrder::RGB;
  uint32_t reserved[(Bytes - 36) / 4] = {};
};
using TolN_NV21ToRGBLayer = ColorConvertLayer<OpType::NV21ToRGB, 72>;
using TolN_RGBToNV21Layer = ColorConvertLayer<OpType::RGBToNV21, 72>;
using TolN_I420ToRGBLayer = ColorConvertLayer<OpType::I420ToRGB>;
using TolN_YV12ToRGBLayer = ColorConvertLayer<OpType::YV12ToRGB>;
using TolN_YUV422PToRGBLayer = ColorConvertLayer<OpType::YUV422PToRGB>;
using TolN_YUYVToRGBLayer = ColorConvertLayer<OpType::YUYVToRGB>;
using TolN_RGBToI420Layer = ColorConvertLayer<OpType::RGBToI420>;
using TolN_RGBToYV12Layer = ColorConvertLayer<OpType::RGBToYV12>;
using TolN_RGBToYUV422PLayer = ColorConvertLayer<OpType::RGBToYUV422P>;
using TolN_RGBToYUYVLayer = ColorConvertLayer<OpType::RGBToYUYV>;
static_assert(sizeof(TolN_NV21ToRGBLayer) == 72 && sizeof(TolN_I420ToRGBLayer) == 68);

template <OpType Op>
struct CropLayer {
  static constexpr OpType kOp = Op;
  TolN_Layer head = {};
  CropWindow crop = {};
  uint32_t reserved[8] = {};
};
using TolN_CropLayer = CropLayer<OpType::Crop>;
static_assert(sizeof(TolN_CropLayer) == 80);

template <OpType Op>
struct CropResizeLayer {
  static constexpr OpType kOp = Op;
  TolN_Layer head = {};
  CropWindow crop = {};
  ResizeMode mode = ResizeMode::Bilinear;
  int32_t out_w = 0, out_h = 0;
  uint32_t reserved[8] = {};
};
using TolN_Crop_ResizeLayer = CropResizeLayer<OpType::Crop_Resize>;
using TolN_Crop_NV21ToI444_ResizeLayer = CropResizeLayer<OpType::Crop_NV21ToI444_Resize>;
using TolN_Crop_UYVYToI444_ResizeLayer = CropResizeLayer<OpType::Crop_UYVYToI444_Resize>;
static_assert(sizeof(TolN_Crop_ResizeLayer) == 92 && offsetof(TolN_Crop_ResizeLayer, out_h) == 56);

template <OpType Op>
struct CropToRgbResizeLayer {
  static constexpr OpType kOp = Op;
  TolN_Layer head = {};
  CropWindow crop = {};
  ChannelOrder order = ChannelOrder::RGB;
  ResizeMode mode = ResizeMode::Bilinear;
  int32_t out_w = 0, out_h = 0;
  uint32_t reserved[8] = {};
};
using TolN_Crop_I420ToRGB_ResizeLayer = CropToRgbResizeLayer<OpType::Crop_I420ToRGB_Resize>;
using TolN_Crop_YV12ToRGB_ResizeLayer = CropToRgbResizeLayer<OpType::Crop_YV12ToRGB_Resize>;
using TolN_Crop_YUV422PToRGB_ResizeLayer = CropToRgbResizeLayer<OpType::Crop_YUV422PToRGB_Resize>;
using TolN_Crop_NV21ToRGB_ResizeLayer = CropToRgbResizeLayer<OpType::Crop_NV21ToRGB_Resize>;
using TolN_Crop_YUYVToRGB_ResizeLayer = CropToRgbResizeLayer<OpType::Crop_YUYVToRGB_Resize>;
static_assert(sizeof(TolN_Crop_I420ToRGB_ResizeLayer) == 96 &&
              offsetof(TolN_Crop_I420ToRGB_ResizeLayer, out_h) == 60);

template <OpType Op, size_t Bytes = 120>
struct RotatingCropLayer {
  static constexpr OpType kOp = Op;
  TolN_Layer head = {};
  CropWindow crop = {};  // its x and y are not read
  int32_t angle = 0;     // degrees
  PixelPoint source_center = {};
  PixelPoint out_center = {};
  uint32_t reserved0 = 0;
  float scale = 0.0f;
  int32_t out_h = 0, out_w = 0;
  ChannelOrder order = ChannelOrder::RGB;  // of the side that is RGB, if one is
  uint32_t reserved1[(Bytes - 88) / 4] = {};
};
using TolN_Crop_Rotate_ResizeLayer = RotatingCropLayer<OpType::Crop_Rotate_Resize, 116>;
using TolN_Crop_YPlaneToGray_Rotate_ResizeLayer =
    RotatingCropLayer<OpType::Crop_YPlaneToGray_Rotate_Resize, 116>;
using TolN_Crop_YUYVToGray_Rotate_ResizeLayer = RotatingCropLayer<OpType::Crop_YUYVToGray_Rotate_Resize, 116>;
using TolN_Crop_RGBToGray_Rotate_ResizeLayer = RotatingCropLayer<OpType::Crop_RGBToGray_Rotate_Resize>;
using TolN_Crop_I420ToRGB_Rotate_ResizeLayer = RotatingCropLayer<OpType::Crop_I420ToRGB_Rotate_Resize>;
using TolN_Crop_YV12ToRGB_Rotate_ResizeLayer = RotatingCropLayer<OpType::Crop_YV12ToRGB_Rotate_Resize>;
using TolN_Crop_YUV422PToRGB_Rotate_ResizeLayer = RotatingCropLayer<OpType::Crop_YUV422PToRGB_Rotate_Resize>;
using TolN_Crop_NV21ToRGB_Rotate_ResizeLayer = RotatingCropLayer<OpType::Crop_NV21ToRGB_Rotate_Resize>;
using TolN_Crop_YUYVToRGB_Rotate_ResizeLayer = RotatingCropLayer<OpType::Crop_YUYVToRGB_Rotate_Resize>;
static_assert(sizeof(TolN_Crop_Rotate_ResizeLayer) == 116 &&
              offsetof(TolN_Crop_Rotate_ResizeLayer, order) == 84);

// A second input only lends the output its shape.
#pragma pack(push, 1)
struct TolN_ResizeBilinearLayer {
  static constexpr OpType kOp = OpType::ResizeBilinear;
  TolN_Layer head = {};
  uint32_t align_corners = 0;
  uint32_t half_pixel = 0;
  Size2 out_size = {};        // 0, 0: the input's over the factors
  uint8_t fraction_bits = 0;  // of the 8-bit path's weights
  Unaligned<float> factor_h = 0.0f;
  Unaligned<float> factor_w = 0.0f;
  uint8_t reserved[24] = {};
};
static_assert(sizeof(TolN_ResizeBilinearLayer) == 81 && offsetof(TolN_ResizeBilinearLayer, factor_w) == 53);
#pragma pack(pop)

// How a source position becomes an index. Any other value counts as Round.
enum class NearestMode : uint32_t { Truncate = 0, AlignCorners = 1, Round = 2 };

// The output's size comes from the first of out_size, factor and ratio that is not 0, 0.
struct TolN_ResizeNearestNeighborLayer {
  static constexpr OpType kOp = OpType::ResizeNearestNeighbor;
  TolN_Layer head = {};
  NearestMode mode = NearestMode::Truncate;
  uint32_t kernel_argument = 0;  // GPU: passed on as it is
  Size2 out_size = {};
  ResizeRatio ratio = {};  // unless it gave the size, the shape rule stores the ratio that results
  ResizeRatio factor = {};
  uint32_t reserved[6] = {};
};
static_assert(sizeof(TolN_ResizeNearestNeighborLayer) == 88 &&
              offsetof(TolN_ResizeNearestNeighborLayer, factor) == 56);

// The grid is input 1, or else constant 0. The three words are the GPU kernel's to interpret.
struct TolN_GridSampleLayer {
  static constexpr OpType kOp = OpType::LayerOp107;
  TolN_Layer head = {};
  int32_t mode = 0;
  int32_t padding_mode = 0;
  int32_t align_corners = 0;
  uint32_t reserved[8] = {};
};
static_assert(sizeof(TolN_GridSampleLayer) == 76 && offsetof(TolN_GridSampleLayer, align_corners) == 40);

// Inputs: the bilateral grid, the guide, the image.
struct TolN_BilateralSliceApplyLayer {
  static constexpr OpType kOp = OpType::LayerOp54;
  TolN_Layer head = {};
  int32_t has_offset = 0;  // each output channel has a constant coefficient too
  int32_t out_batch = 0;
  std::array<int32_t, 3> grid_size = {};  // passed on to the kernel
  int32_t grid_channels = 0;
  uint32_t reserved[8] = {};
};
static_assert(sizeof(TolN_BilateralSliceApplyLayer) == 88 &&
              offsetof(TolN_BilateralSliceApplyLayer, grid_channels) == 52);

}  // namespace sumbra
