// The class records of the image operators.
#pragma once

#include "engine/classes.h"

namespace sumbra {

// Makes the image operators' class records known by name, so that code listing or choosing
// operators can refer to them without seeing any kernel. A record is defined once, in a source
// file, as crop.cpp does for kCropClass with its Forward slot. That source file should include
// this header: a const at namespace scope has internal linkage unless an earlier declaration says
// extern, and without it other files would fail to link. The records are const, so users share
// them and cannot change them.
extern const TolN_OpEnvClass kResizeBilinearClass;
extern const TolN_OpEnvClass kResizeNearestNeighborClass;
extern const TolN_OpEnvClass kCropClass;
extern const TolN_OpEnvClass kNV21ToRGBClass;
extern const TolN_OpEnvClass kYV12ToRGBClass;
extern const TolN_OpEnvClass kCropYV12ToRGBResizeClass;
extern const TolN_OpEnvClass kCropResizeClass;
extern const TolN_OpEnvClass kRGBToYV12Class;
extern const TolN_OpEnvClass kRGBToI420Class;
extern const TolN_OpEnvClass kRGBToYUV422PClass;
extern const TolN_OpEnvClass kI420ToRGBClass;
extern const TolN_OpEnvClass kYUV422PToRGBClass;
extern const TolN_OpEnvClass kRGBToNV21Class;
extern const TolN_OpEnvClass kRGBToYUYVClass;
extern const TolN_OpEnvClass kYUYVToRGBClass;
extern const TolN_OpEnvClass kCropI420ToRGBResizeClass;
extern const TolN_OpEnvClass kCropRotateResizeClass;
extern const TolN_OpEnvClass kCropNV21ToRGBResizeClass;
extern const TolN_OpEnvClass kCropNV21ToRGBRotateResizeClass;
extern const TolN_OpEnvClass kCropYV12ToRGBRotateResizeClass;
extern const TolN_OpEnvClass kCropYUV422PToRGBResizeClass;
extern const TolN_OpEnvClass kCropYUV422PToRGBRotateResizeClass;
extern const TolN_OpEnvClass kCropYUYVToRGBResizeClass;
extern const TolN_OpEnvClass kCropYUYVToRGBRotateResizeClass;
extern const TolN_OpEnvClass kCropI420ToRGBRotateResizeClass;
extern const TolN_OpEnvClass kCropRGBToGrayRotateResizeClass;
extern const TolN_OpEnvClass kCropYPlaneToGrayRotateResizeClass;
extern const TolN_OpEnvClass kCropYUYVToGrayRotateResizeClass;
extern const TolN_OpEnvClass kCropUYVYToI444ResizeClass;
extern const TolN_OpEnvClass kCropNV21ToI444ResizeClass;

// For tools that build an 8-bit ResizeNearestNeighbor layer: gives the output its layout. No slot calls it.
TolN_Status set_quant_resize_nearest_layout(TolN_Net* net, uint32_t layer);

}  // namespace sumbra
