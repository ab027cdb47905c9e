"""Similarity transforms on complex numbers: a point is x + iy, a transform is p -> a p + b."""

import cv2
import numpy as np


def to_complex(points):
    return points[..., 0] + 1j * points[..., 1]


def to_pairs(points):
    return np.stack([points.real, points.imag], -1).astype(np.float32)


def similarity(source, target):
    """The least-squares (a, b) that take `source` to `target`; points along the last axis."""
    source_mean, target_mean = source.mean(-1, keepdims=True), target.mean(-1, keepdims=True)
    s, t = source - source_mean, target - target_mean
    a = (s.conj() * t).sum(-1, keepdims=True) / (abs(s) ** 2).sum(-1, keepdims=True)
    return a, target_mean - a * source_mean


def inverse(a, b):
    return 1 / a, -b / a


def sample(picture, a, b, size, border=cv2.BORDER_REPLICATE, method=cv2.INTER_LINEAR):
    """A square crop whose pixel p is the picture at a p + b, without any low-pass filter."""
    return warp(picture, np.array([[a.real, -a.imag, b.real], [a.imag, a.real, b.imag]]), size,
                border, method)


def warp(picture, matrix, size, border=cv2.BORDER_REPLICATE, method=cv2.INTER_LINEAR):
    """As `sample`, for any affine `matrix` from crop to picture."""
    return cv2.warpAffine(
        picture, matrix, (size, size), flags=method | cv2.WARP_INVERSE_MAP, borderMode=border)


def rescale(picture, zoom):
    """The square picture resized by about `zoom`, and the (a, b) from old positions to new."""
    side = round(len(picture) * zoom)
    zoom = side / len(picture)
    method = cv2.INTER_AREA if zoom < 1 else cv2.INTER_LINEAR
    return cv2.resize(picture, (side, side), interpolation=method), zoom, (zoom - 1) * (0.5 + 0.5j)


_GRAIN = np.random.default_rng(1).normal(size=(1024, 1024)).astype(np.float32)


def with_grain(rng, picture):
    """The picture with grain of its own, fine or a little blurred, as skin and sensor give."""
    rows = rng.integers(len(_GRAIN)) + np.arange(picture.shape[0])
    columns = rng.integers(len(_GRAIN)) + np.arange(picture.shape[1])
    grain = _GRAIN.take(rows, 0, mode="wrap").take(columns, 1, mode="wrap")
    if rng.random() < 0.5:
        grain = 2 * cv2.GaussianBlur(grain, (0, 0), rng.uniform(0.5, 1.2))
    grain = grain * rng.uniform(2, 10)
    if picture.ndim == 3:
        grain = cv2.merge([grain] * picture.shape[2])
    return cv2.add(picture, grain, dtype=cv2.CV_8U)


def complex_normal(rng, *shape):
    return rng.normal(size=shape) + 1j * rng.normal(size=shape)


def in_plane_angle(shape):
    """0 for a face whose chin lies straight below the point between the eyes."""
    return np.angle(shape[..., 18] - shape[..., 190]) - np.pi / 2
