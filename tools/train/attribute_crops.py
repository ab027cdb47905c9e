"""Batches of aligned 60 x 60 crops for the attribute net, varied as the pipeline's will be."""

import cv2
import numpy as np
import torch

from geometry import (complex_normal, inverse, sample, similarity, to_complex, warp,
                      with_grain)

SIZE = 60
TEMPLATE = SIZE * np.array(
    [0.35 + 0.4833j, 0.6333 + 0.4833j, 0.4833 + 0.65j, 0.3833 + 0.7833j, 0.6 + 0.7833j])
CENTRE = TEMPLATE.mean()
LUMA = np.array([0.114, 0.587, 0.299])
DONORS = 12  # candidates for the surroundings of each tight picture


def align(picture, five):
    """The pipeline's crop for five points (complex)."""
    a, b = placement(five)
    return sample(picture, a[0], b[0], SIZE)


def placement(five):
    """The (a, b) from the aligned crop to the picture."""
    return inverse(*similarity(five, TEMPLATE))


def to_input(crops):
    return torch.from_numpy(np.stack(crops)).permute(0, 3, 1, 2) / 256


def _targets(faces):
    """Nine yes-or-no answers a face: male, and older than each age range but the last."""
    return np.column_stack([faces.male, faces.age[:, None] > np.arange(8)]).astype(np.float32)


class AttributeCrops:
    """Draws from the wide and the tight set.

    A tight picture lacks the hair and the ears. Around it goes plain gray or, for a share of the
    draws, the surroundings of a donor: a wide picture whose pixels continue it well. A donor has
    the same gender and about the same age, unless it is a stranger, who may be anyone. Without
    strangers a net learns to read the answer off surroundings that it has seen many times.
    """

    def __init__(self, wide, tight):
        self.wide_count = len(wide)
        self.pictures = [*wide.pictures, *tight.pictures]
        self.five = to_complex(np.concatenate([wide.five, tight.five]))
        self.targets = np.concatenate([_targets(wide), _targets(tight)])
        side = tight.pictures.shape[1]
        ramp = np.minimum(np.minimum(np.arange(side), np.arange(side)[::-1]) / (side / 16), 1)
        self.coverage = np.outer(ramp, ramp).astype(np.float32)
        self.donors = self._find_donors(wide, tight)

    def _find_donors(self, wide, tight):
        """For each tight picture, the best matching donors and the best strangers."""
        def thumbnails(pictures, fives):
            crops = (align(picture, five) for picture, five in zip(pictures, to_complex(fives)))
            small = [cv2.resize(crop, (15, 15), interpolation=cv2.INTER_AREA) for crop in crops]
            return torch.from_numpy(np.stack(small)).float().view(len(small), 225, -1)

        rim = np.pad(np.pad(np.zeros((56, 56), np.float32), 11, constant_values=1), 1)
        rims = thumbnails([rim] * len(tight), tight.five).expand(-1, -1, 3).flatten(1)
        inner = thumbnails(tight.pictures, tight.five).flatten(1)
        outer = thumbnails(wide.pictures, wide.five).flatten(1)
        donors = np.zeros((len(tight), 2, DONORS), int)
        for male, age in sorted(set(zip(tight.male, tight.age))):
            takers = np.flatnonzero((tight.male == male) & (tight.age == age))
            weights = rims[takers]
            cost = weights @ outer.square().T - 2 * (weights * inner[takers]) @ outer.T
            cost /= weights.sum(1, keepdim=True)
            cost += 2 * torch.from_numpy(tight.pose[takers, :1] - wide.pose[:, 0]).square()
            donors[takers, 1] = cost.topk(DONORS, largest=False).indices
            cost[:, (wide.male != male) | (abs(wide.age - age) > 1)] = np.inf
            donors[takers, 0] = cost.topk(DONORS, largest=False).indices
        return donors

    def draw(self, rng, count, wide_share, filled_share, stranger_share=0, strength=1.0,
             clean=False):
        """`count` net inputs and their targets; `strength` scales the variation.

        With `clean`, also the same crops from pictures filtered to the crop's own resolution:
        what the net is to answer for the camera's crop, whatever the face's size.
        """
        is_wide = rng.random(count) < wide_share
        tight = rng.integers(self.wide_count, len(self.pictures), count)
        face = np.where(is_wide, rng.integers(self.wide_count, size=count), tight)
        stranger = (rng.random(count) < stranger_share).astype(int)
        donor = self.donors[tight - self.wide_count, stranger, rng.integers(DONORS, size=count)]

        # The tracker's error in each point, then a little more of the whole crop's.
        turn = np.exp(0.06 * strength * complex_normal(rng, count, 1))
        shift = strength * complex_normal(rng, count, 1)

        def place(index):
            a, b = placement(self.five[index])
            a, b = placement(self.five[index] + 0.5 * a * complex_normal(rng, count, 5))
            return np.hstack([a * turn, b + a * (CENTRE * (1 - turn) + shift)])

        places, tight_places, donor_places = place(face), place(tight), place(donor)
        places = np.where(is_wide[:, None], places, tight_places)
        crops = np.empty((2 if clean else 1, count, SIZE, SIZE, 3), np.uint8)
        for i in range(count):
            camera = _camera_scale(rng, abs(places[i][0]))
            scales = [(camera, rng), (CLEAN, None)][:len(crops)]
            pair = [self._crop(face[i], *places[i], *scale) for scale in scales]
            if not is_wide[i] or rng.random() < 0.15 * strength:
                filled = not is_wide[i] and rng.random() < filled_share
                coverage = sample(self.coverage, *tight_places[i], SIZE)
                for k, scale in enumerate(scales):
                    around = self._crop(donor[i], *donor_places[i], *scale) if filled else GRAY
                    pair[k] = cv2.blendLinear(pair[k], around, coverage, 1 - coverage)
            if rng.random() < 0.25 * strength:  # something in front of the face
                (x, y), (w, h) = rng.integers(0, 50, 2), rng.integers(6, 22, 2)
                colour = rng.integers(40, 216) + rng.integers(-30, 31, 3)
                for crop in pair:
                    crop[y:y + h, x:x + w] = colour
            mirror, light = rng.random() < 0.5, rng.integers(1 << 62)
            for k, crop in enumerate(pair):
                crop = cv2.flip(crop, 1) if mirror else crop
                crops[k, i] = _relight(np.random.default_rng(light), crop, strength)
        return (*map(to_input, crops), torch.from_numpy(self.targets[face]))

    def _crop(self, index, a, b, camera, rng=None):
        """The crop at (a, b) as a camera with `camera` of its pixels to a pixel of the crop would
        show it. The pipeline's warp samples without any low-pass filter."""
        picture = self.pictures[index]
        zoom = camera / abs(a)
        if abs(zoom - 1) < 0.02 and rng is None:
            return sample(picture, a, b, SIZE)
        return warp(*resampled(picture, a, b, zoom, rng), SIZE)


GRAY = np.full((SIZE, SIZE, 3), 128, np.uint8)

# Camera pixels to a crop pixel at which the teacher's answer is asked: a face of about 55 pixels,
# too small for the warp to skip detail, large enough to keep what tells the age.
CLEAN = 1.5


def _camera_scale(rng, native):
    """Camera pixels to a crop pixel: faces from about 40 pixels wide to about 700."""
    draw = rng.random()
    if draw < 0.3:
        return native
    if draw < 0.75:
        return np.exp(rng.uniform(np.log(min(1.1, native)), np.log(native)))
    return native * np.exp(rng.uniform(0, np.log(4)))


def resampled(picture, a, b, zoom, rng):
    """The part of the picture under the crop at (a, b), resized by `zoom`, and the affine
    matrix from crop to part.

    The stored pictures hold no detail beyond their own resolution, so with `rng` a face gets,
    half the time, grain of its own, as skin and sensor give: the net must learn to disregard
    what the sparse warp makes of it.
    """
    corners = a * np.array([0, SIZE, SIZE * 1j, SIZE + SIZE * 1j]) + b
    low = np.floor([corners.real.min(), corners.imag.min()]).astype(int) - 2
    high = np.ceil([corners.real.max(), corners.imag.max()]).astype(int) + 3
    low, high = low.clip(0, len(picture) - 1), high.clip(1, len(picture))
    patch = picture[low[1]:high[1], low[0]:high[0]]
    b = b - (low[0] + 1j * low[1])
    height, width = patch.shape[:2]
    if abs(zoom - 1) >= 0.02:
        size = max(round(width * zoom), 1), max(round(height * zoom), 1)
        method = cv2.INTER_AREA if zoom < 1 else cv2.INTER_CUBIC
        patch = cv2.resize(patch, size, interpolation=method)
    if rng is not None and zoom > 0.9 and rng.random() < 0.5:
        patch = with_grain(rng, patch)
    # Pixel centres move as x' = (x + 0.5) zx - 0.5.
    zx, zy = patch.shape[1] / width, patch.shape[0] / height
    return patch, np.array([[a.real * zx, -a.imag * zx, (b.real + 0.5) * zx - 0.5],
                            [a.imag * zy, a.real * zy, (b.imag + 0.5) * zy - 0.5]])


GRAY_SHARE = 0.15  # of the crops, as from the one-channel formats
_LEVELS = np.arange(256, dtype=np.float32) / 255
_NOISE = np.random.default_rng(0).normal(size=(600, SIZE, 3)).astype(np.float32)


def _relight(rng, crop, strength):
    """Another exposure, white balance and saturation; gray as from the one-channel formats."""
    gamma, gain, lift, saturation, *balance = strength * rng.normal(size=7)
    curve = 255 * (_LEVELS ** np.exp(0.15 * gamma) * np.exp(0.12 * gain) + 0.025 * lift)
    crop = cv2.LUT(crop, curve.clip(0, 255).astype(np.uint8))
    if rng.random() < 0.15:  # sensor noise, or the aliasing of a large face
        row = rng.integers(len(_NOISE) - SIZE)
        crop = cv2.add(crop, _NOISE[row:row + SIZE] * rng.uniform(1, 6), dtype=cv2.CV_8U)
    to_gray = np.tile(LUMA, (3, 1))
    if rng.random() < GRAY_SHARE:
        return cv2.transform(crop, to_gray)
    mix = to_gray + np.exp(0.2 * saturation) * (np.eye(3) - to_gray)
    return cv2.transform(crop, mix * np.exp(0.04 * np.array(balance))[:, None])
