"""Derives the tracker's two tables, the mean shape and the pose basis, from labelled shapes."""

import numpy as np

from faces import MIRROR
from geometry import complex_normal, in_plane_angle, similarity, to_complex

# Landmarks whose place in the 128 x 128 frame is fixed.
ANCHORS = {
    0: 22.02 + 35.57j, 18: 63.72 + 107.87j, 36: 106.05 + 35.56j,
    148: 48.72 + 79.19j, 160: 79.04 + 79.11j,
    188: 45.31 + 36.42j, 189: 82.71 + 36.43j, 190: 63.93 + 34.05j, 193: 63.75 + 57.22j,
}
POSE_POINTS = [*range(0, 37, 2), *range(37, 148, 2), *range(148, 187, 2)]


def _with_mirrors(shapes):
    return np.concatenate([shapes, -shapes[:, MIRROR].conj()])


def mean_shape(faces):
    """The mean of the shapes, each first laid over the anchors, then bent onto them exactly."""
    index, anchors = list(ANCHORS), np.array(list(ANCHORS.values()))
    shapes = _with_mirrors(to_complex(faces.shape.astype(float)))
    a, b = similarity(shapes[:, index], anchors)
    mean = (a * shapes + b).mean(0)
    a, b = similarity(mean[index], anchors)
    mean = a * mean + b

    # A thin-plate spline: the smoothest displacement that takes the nine points where they belong.
    distance = abs(mean[:, None] - mean[index])
    affine = np.column_stack([np.ones(len(mean)), mean.real, mean.imag])
    basis = np.hstack([distance**2 * np.log(distance + 1e-12), affine])
    system = np.vstack([basis[index], np.hstack([affine[index].T, np.zeros((3, 3))])])
    mean += basis @ np.linalg.solve(system, np.concatenate([anchors - mean[index], np.zeros(3)]))
    mean[index] = anchors
    return mean


def pose_features(shapes):
    """What the tracker multiplies the basis by: 95 points upright, centred and of unit length."""
    points = (shapes * np.exp(-1j * in_plane_angle(shapes))[:, None])[:, POSE_POINTS]
    points -= points.mean(1, keepdims=True)
    points /= np.linalg.norm(points, axis=1, keepdims=True)
    return np.ascontiguousarray(points).view(float)


def pose_basis(faces):
    """Least-squares rows for yaw and pitch in degrees, and a third, unused row of zeros.

    The shapes get a pixel of noise, so that the rows do not lean on detail the tracker lacks.
    """
    shapes = _with_mirrors(to_complex(faces.shape.astype(float)))
    shapes += complex_normal(np.random.default_rng(1), *shapes.shape)
    poses = np.concatenate([faces.pose, faces.pose * [-1, 1]])
    x = pose_features(shapes)
    rows = np.linalg.solve(x.T @ x + 1e-3 * np.eye(x.shape[1]), x.T @ poses).T
    return np.vstack([rows, np.zeros(x.shape[1])])
