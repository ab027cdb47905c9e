#include "pipeline/embed.inc"

embed sumbra_mean_shape, mean_shape.f32, 226*2*4
embed sumbra_pose_basis, pose_basis.f32, 3*95*2*4
