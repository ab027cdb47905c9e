"""The tracker's crops and the arithmetic between its two nets, as the library does them."""

import cv2
import numpy as np
import torch

from geometry import in_plane_angle, sample

INITIAL_SIZE, REFINE_SIZE = 64, 128
MIDDLE = 64 + 64j

_LEVELS = np.arange(256)
_DARK, _BRIGHT, _VERY_BRIGHT = (curve.clip(0, 255).astype(np.uint8) for curve in (
    39 * np.log(255 * (_LEVELS / 255) ** 1.3 + 1),
    np.exp(_LEVELS / 48) - 1,
    np.exp((np.maximum(_LEVELS, 30) - 30) / 48) - 1))


def square(boxes):
    """Corner and side of squared boxes: a third of the excess comes off the top or the left."""
    left, top, right, bottom = boxes.T
    side = np.minimum(right - left, bottom - top)
    return left + (right - left - side) // 3 + 1j * (top + (bottom - top - side) // 3), side


def initial_placement(corner, side):
    """The (a, b) from the initial crop to the picture."""
    corner = corner - 0.125 * side * (1 + 1j)
    a = np.trunc(1.25 * side) / INITIAL_SIZE + 0j
    return a, np.trunc(corner.real) + 1j * np.trunc(corner.imag)


def refine_placement(shapes):
    """The (a, b) from the refinement crop to the picture, given the initial shapes."""
    low = shapes.real.min(1) + 1j * shapes.imag.min(1)
    extent = shapes.real.max(1) + 1j * shapes.imag.max(1) - low
    side = 1.25 * np.maximum(extent.real, extent.imag)
    corner = low + extent / 2 - side * (0.5 + 0.5j)
    zoom, turn = np.trunc(side) / REFINE_SIZE, np.exp(1j * in_plane_angle(shapes))
    origin = np.trunc(corner.real) + 1j * np.trunc(corner.imag)
    return zoom * turn, origin + zoom * MIDDLE * (1 - turn)


def crop(luma, a, b, size, interpolate=True):
    """Black outside the picture; NV12 and NV21 frames are sampled without interpolation."""
    if abs(a) > 3:
        luma = cv2.blur(luma, (5, 5) if abs(a) > 5.5 else (3, 3))
    if interpolate:
        return sample(luma, a, b, size, cv2.BORDER_CONSTANT)
    return sample(luma, a, b - (0.5 + 0.5j), size, cv2.BORDER_CONSTANT, cv2.INTER_NEAREST)


def correct_exposure(plane):
    samples = plane.ravel()[::8]
    bright = np.count_nonzero(samples > 200) / len(samples)
    if bright > 0.35:
        return cv2.LUT(plane, _VERY_BRIGHT if bright > 0.8 else _BRIGHT)
    return cv2.LUT(plane, _DARK) if np.count_nonzero(samples < 30) > 0.8 * len(samples) else plane


def to_input(planes):
    return torch.from_numpy(np.stack(planes))[:, None].float().sub_(128).div_(256)


def as_points(values):
    """452 net outputs a face as 226 complex numbers."""
    return torch.view_as_complex(values.reshape(len(values), -1, 2))


def initial_shapes(offsets, mean):
    return as_points(offsets) + mean / 2


def refined_shapes(offsets, angle, placement, mean):
    q = as_points(offsets) + (mean - MIDDLE)
    scale_x, scale_y, shift_x, shift_y = placement.split(1, 1)
    turn = torch.complex(angle.cos(), angle.sin())
    stretched = torch.complex(q.real * scale_x, q.imag * scale_y)
    return turn * stretched + torch.complex(shift_x, shift_y) + MIDDLE


@torch.no_grad()
def detect(initial, mean, lumas, boxes):
    """The first stage's shapes of upright faces, in picture pixels."""
    a, b = initial_placement(*square(boxes))
    planes = [crop(*where, INITIAL_SIZE) for where in zip(lumas, a, b)]
    return a[:, None] * initial_shapes(initial(to_input(planes)), mean).numpy() + b[:, None]


@torch.no_grad()
def improve(refine, mean, lumas, first):
    """The second stage's shapes, given the first's."""
    a, b = refine_placement(first)
    planes = [correct_exposure(crop(*where, REFINE_SIZE)) for where in zip(lumas, a, b)]
    offsets, angle, placement, face, _ = refine(to_input(planes))
    shapes = refined_shapes(offsets, angle, placement, mean)
    shapes[face.softmax(1)[:, 1] < 0.4] = mean
    return a[:, None] * shapes.numpy() + b[:, None]
