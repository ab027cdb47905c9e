"""Figures and a picture sheet of the held-out faces, from this program's copy of the pipeline."""

import cv2
import numpy as np
import torch

import age_head
import tracker
from attribute_crops import SIZE, align, placement, resampled, to_input
from faces import AGE_RANGES, FIVE, NATIVE_SCALE, RANGE_STARTS
from geometry import to_complex, to_pairs, warp
from landmarks import to_luma


_BOUNDS = np.array([0, *RANGE_STARTS, 200])  # of each age range, the first age in it and past it


class Judge:
    def __init__(self, faces, mean):
        self.faces, self.mean = faces, mean
        self.lumas = to_luma(faces.pictures)
        five = to_complex(faces.five)
        self.labelled_crops = self._align(five)
        # The same faces from native pictures reduced to the stored size, and three times larger
        # with grain.
        rng = np.random.default_rng(1)
        self.smaller_crops, self.larger_crops = [[
            warp(*resampled(picture, a[0], b[0], zoom, rng if zoom > 1 else None), SIZE)
            for picture, (a, b) in zip(faces.pictures, map(placement, five))]
            for zoom in (1 / NATIVE_SCALE["wide"][0], 3)]

    def initial(self, net):
        return self._five_points(tracker.detect(net, self.mean, self.lumas, self.faces.box))

    def refine(self, initial, net):
        return self._five_points(self._track(initial, net))

    def teacher(self, net):
        logits = net(to_input(self.labelled_crops)).numpy()
        gender = np.mean((logits[:, 0] > 0) == self.faces.male)
        age = np.mean((logits[:, 1:] > 0).sum(1) == self.faces.age)
        return f"gender {gender:.1%}, age in range {age:.1%}"

    def attribute(self, net):
        ages, males = self._estimate(net, self.labelled_crops)
        smaller, larger = (self._estimate(net, crops)[0]
                           for crops in (self.smaller_crops, self.larger_crops))
        return (f"{self._score(ages, males)}; {self._ranges(ages)}; age change from smaller "
                f"pictures {np.mean(ages - smaller):+.2f}, "
                f"to three times larger {np.mean(larger - ages):+.2f}")

    def _ranges(self, ages):
        """Of each labelled age range: the share inside, and the share above it."""
        low, high = _BOUNDS[self.faces.age], _BOUNDS[self.faces.age + 1]
        rows = []
        for k, name in enumerate(AGE_RANGES):
            mine = self.faces.age == k
            if mine.any():
                inside = np.mean((ages[mine] >= low[mine]) & (ages[mine] < high[mine]))
                rows.append(f"{name} {inside:.0%}/{np.mean(ages[mine] >= high[mine]):.0%}")
        return "in range/above: " + " ".join(rows)

    def pipeline(self, initial, refine, net, sheet):
        """The figures with the tracker's own points; draws the first faces into `sheet`."""
        shapes = self._track(initial, refine)
        crops = self._align(to_complex(np.trunc(to_pairs(shapes[:, FIVE]))))
        ages, males = self._estimate(net, crops)
        tiles = [_tile(*face) for face in zip(self.faces.pictures[:24], shapes, crops, ages, males)]
        rows = [np.hstack(tiles[i:i + 4]) for i in range(0, len(tiles), 4)]
        cv2.imwrite(str(sheet), np.vstack(rows))
        return f"{self._score(ages, males)}, {self._five_points(shapes)}"

    def _track(self, initial, refine):
        first = tracker.detect(initial, self.mean, self.lumas, self.faces.box)
        return tracker.improve(refine, self.mean, self.lumas, first)

    def _align(self, fives):
        return [align(picture, five) for picture, five in zip(self.faces.pictures, fives)]

    @staticmethod
    @torch.no_grad()
    def _estimate(net, crops):
        age, gender, *_ = net.outputs(to_input(crops))
        return np.array([age_head.decode(p) for p in age.numpy()]), gender.argmax(1).numpy()

    def _score(self, ages, males):
        miss = abs(ages - ages.clip(_BOUNDS[self.faces.age], _BOUNDS[self.faces.age + 1] - 1))
        edges = np.isin(ages, age_head.LOWER + age_head.UPPER)
        return (f"gender {np.mean(males == self.faces.male):.1%}, "
                f"age in range {np.mean(miss == 0):.1%}, miss {miss.mean():.2f}, "
                f"on class edges {edges.mean():.1%}")

    def _five_points(self, shapes):
        distance = abs(shapes[:, FIVE] - to_complex(self.faces.five)).mean(1)
        return f"five points off by {np.mean(distance / tracker.square(self.faces.box)[1]):.2%}"


def _tile(picture, shape, crop, age, male):
    picture, side = picture.copy(), len(picture)
    for i, (x, y) in enumerate(to_pairs(shape).round().astype(int).tolist()):
        cv2.circle(picture, (x, y), 2 if i in FIVE else 0, (0, 255, 0), cv2.FILLED)
    beside = np.zeros((side, 120, 3), np.uint8)
    beside[:120] = cv2.resize(crop, (120, 120))
    caption = f"{age} {'male' if male else 'female'}"
    cv2.putText(beside, caption, (4, 150), cv2.FONT_HERSHEY_SIMPLEX, 0.6, (255, 255, 255))
    return np.hstack([picture, beside])
