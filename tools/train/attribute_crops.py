"""Batches of aligned 60 x 60 crops for the attribute net, varied as the pipeline's will be."""

import cv2
import numpy as np
import torch

from geometry import complex_normal, inverse, rescale, sample, similarity, to_complex

SIZE = 60
TEMPLATE = SIZE * np.array(
    [0.35 + 0.4833j, 0.6333 + 0.4833j, 0.4833 + 0.65j, 0.3833 + 0.7833j, 0.6 + 0.7833j])
CENTRE = TEMPLATE.mean()
LUMA = np.array([0.114, 0.587, 0.299])
DONORS = 12  # candidates for the surroundings of each tight picture


def align(picture, five):
    """The pipeline's crop for five points (complex)."""
    a, b = _crop_to_picture(five)
    return sample(picture, a[0], b[0], SIZE)


def to_input(crops):
    return torch.from_numpy(np.stack(crops)).permute(0, 3, 1, 2) / 256


def _crop_to_picture(five):
    return inverse(*similarity(five, TEMPLATE))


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
        ramp = np.minimum(np.minimum(np.arange(side), np.arange(side)[::-1]) / 5, 1)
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

    def draw(self, rng, count, wide_share, filled_share, stranger_share=0, strength=1.0):
        """`count` net inputs and their targets; `strength` scales the variation."""
        is_wide = rng.random(count) < wide_share
        tight = rng.integers(self.wide_count, len(self.pictures), count)
        face = np.where(is_wide, rng.integers(self.wide_count, size=count), tight)
        stranger = (rng.random(count) < stranger_share).astype(int)
        donor = self.donors[tight - self.wide_count, stranger, rng.integers(DONORS, size=count)]

        # The tracker's error in each point, then a little more of the whole crop's.
        turn = np.exp(0.06 * strength * complex_normal(rng, count, 1))
        shift = strength * complex_normal(rng, count, 1)

        def placement(index):
            a, b = _crop_to_picture(self.five[index])
            a, b = _crop_to_picture(self.five[index] + 0.5 * a * complex_normal(rng, count, 5))
            return np.hstack([a * turn, b + a * (CENTRE * (1 - turn) + shift)])

        places, tight_places, donor_places = placement(face), placement(tight), placement(donor)
        places = np.where(is_wide[:, None], places, tight_places)
        crops = np.empty((count, SIZE, SIZE, 3), np.uint8)
        gray = np.full((SIZE, SIZE, 3), 128, np.uint8)
        for i in range(count):
            crop = self._crop(rng, face[i], *places[i])
            if not is_wide[i] or rng.random() < 0.15 * strength:
                filled = not is_wide[i] and rng.random() < filled_share
                around = self._crop(rng, donor[i], *donor_places[i]) if filled else gray
                coverage = sample(self.coverage, *tight_places[i], SIZE)
                crop = cv2.blendLinear(crop, around, coverage, 1 - coverage)
            if rng.random() < 0.25 * strength:  # something in front of the face
                (x, y), (w, h) = rng.integers(0, 50, 2), rng.integers(6, 22, 2)
                crop[y:y + h, x:x + w] = rng.integers(40, 216) + rng.integers(-30, 31, 3)
            crops[i] = _relight(rng, cv2.flip(crop, 1) if rng.random() < 0.5 else crop, strength)
        return to_input(crops), torch.from_numpy(self.targets[face])

    def _crop(self, rng, index, a, b):
        picture = self.pictures[index]
        if rng.random() < 0.12:  # a small face: 0.5 to 1.3 camera pixels to a pixel of the crop
            picture, zoom, offset = rescale(picture, min(rng.uniform(0.5, 1.3) / abs(a), 1))
            a, b = a * zoom, b * zoom + offset
        return sample(picture, a, b, SIZE)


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
    if rng.random() < 0.15:
        return cv2.transform(crop, to_gray)
    mix = to_gray + np.exp(0.2 * saturation) * (np.eye(3) - to_gray)
    return cv2.transform(crop, mix * np.exp(0.04 * np.array(balance))[:, None])
