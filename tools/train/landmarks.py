"""Trains the tracker's two nets on what the tracker will show them."""

import cv2
import numpy as np
import torch
import torch.nn.functional as F

import tracker
from faces import FIVE, MIRROR
from fit import fit
from geometry import complex_normal, rescale, sample, similarity, to_complex, with_grain
from landmark_nets import InitialNet, RefineNet, from_constants
from layers import ROW_PIXELS

BATCH = 10 * ROW_PIXELS
WIDE, TIGHT, FACELESS = 56, 68, 6  # what a refinement batch is made of
SMALLEST, LARGEST = 24, 700  # face sides, in pixels, that the tracker must take
STATISTICS_BATCH = 4 * BATCH  # faces that set the normalisations of a net to go on from
NEAR = 3.0  # a score is the probability of lying within this many crop pixels of the label
_LEVELS = np.arange(256, dtype=np.float32) / 255
_NOISE = np.random.default_rng(0).normal(size=(512, 512)).astype(np.float32)

# The five points that align the face count for more than all the others together.
_WEIGHTS = torch.full([226], 0.3 / 226)
_WEIGHTS[FIVE] += 0.7 / len(FIVE)


def to_luma(pictures):
    return [cv2.cvtColor(picture, cv2.COLOR_BGR2GRAY) for picture in pictures]


class Scenes:
    """A batch of faces as cameras might see them: mirrored, rolled, smaller, otherwise lit.

    No rolled picture is made. `roll` takes camera positions to those of the stored picture, and
    is applied to each crop's transform.
    """

    def __init__(self, faces, lumas, rng, count):
        self.rng = rng
        index = rng.integers(len(faces), size=count)
        shapes = to_complex(faces.shape[index]).astype(complex)
        corner, side = tracker.square(faces.box[index])
        centre = corner + side * (0.5 + 0.5j)
        self.lumas = []
        for i, luma in enumerate(lumas[k] for k in index):
            if rng.random() < 0.5:
                luma, last = cv2.flip(luma, 1), len(luma) - 1
                shapes[i], centre[i] = last - shapes[i, MIRROR].conj(), last - centre[i].conj()
            size, wanted = rng.random(), side[i]
            if size < 0.5:  # a smaller face, down to what the tracker must still take
                smaller = np.exp(rng.uniform(np.log(SMALLEST), np.log(max(side[i], SMALLEST))))
                wanted = min(smaller, side[i])
            elif size < 0.6:  # a larger one, up to a phone's, with detail of its own
                wanted = np.exp(rng.uniform(np.log(side[i]), np.log(max(side[i], LARGEST))))
            if wanted != side[i]:
                luma, zoom, offset = rescale(luma, wanted / side[i])
                if zoom > 1 and rng.random() < 0.5:
                    luma = with_grain(rng, luma)
                shapes[i], centre[i] = zoom * shapes[i] + offset, zoom * centre[i] + offset
                side[i] *= zoom
            self.lumas.append(luma)

        # Most hosts give better boxes than the worst that must still work.
        def spread():
            return rng.uniform(-1, 1, count) * np.where(rng.random(count) < 0.5, 0.4, 1)

        self.roll = np.exp(1j * np.radians(45) * spread())
        self.shapes = shapes / self.roll[:, None]
        centre = centre / self.roll + 0.13 * side * (spread() + 1j * spread())
        side = side * 1.02 * np.exp(0.28 * spread())
        self.box = centre - side * (0.5 + 0.5j), side
        self.interpolate = rng.random(count) < 0.7

    def crops(self, a, b, size):
        """The planes at (a, b), and the labelled shapes in them."""
        places = zip(self.lumas, a * self.roll, b * self.roll, self.interpolate)
        planes = [_disturb(self.rng, tracker.crop(luma, a, b, size, smooth))
                  for luma, a, b, smooth in places]
        return planes, torch.from_numpy((self.shapes - b[:, None]) / a[:, None]).to(torch.complex64)


def _disturb(rng, plane):
    size = len(plane)
    occlude, sharpen, noise, extreme, edge = rng.random(5)
    if occlude < 0.15:
        (x, y), (w, h) = rng.integers(0, size * 0.9, 2), rng.integers(size * 0.1, size * 0.4, 2)
        plane[y:y + h, x:x + w] = rng.integers(256)
    if sharpen < 0.15:  # a large face is crisper in the crop than any stored picture
        plane = cv2.addWeighted(plane, 2, cv2.blur(plane, (3, 3)), -1, 0)
    gamma, gain, lift = rng.normal(size=3) * (2.5 if extreme < 0.15 else 1)
    curve = 255 * (_LEVELS ** np.exp(0.25 * gamma) * np.exp(0.2 * gain) + 0.03 * lift)
    plane = cv2.LUT(plane, curve.clip(0, 255).astype(np.uint8))
    if noise < 0.2:
        x, y = rng.integers(len(_NOISE) - size, size=2)
        plane = cv2.add(plane, _NOISE[y:y + size, x:x + size] * (35 * noise), dtype=cv2.CV_8U)
    if edge < 0.08:  # the picture ends here
        np.rot90(plane, rng.integers(4))[:rng.integers(size * 0.3)] = 0
    return plane


def _faceless(faces, lumas, rng):
    i = rng.integers(len(faces))
    face = tracker.square(faces.box[i:i + 1])[1][0]
    side = face * rng.uniform(0.45, 1.25)
    centre = faces.box[i] @ [0.5, 0.5j, 0.5, 0.5j]
    centre += (0.5 * face + 0.45 * side) * np.exp(2j * np.pi * rng.random())
    a = side / tracker.REFINE_SIZE * np.exp(1j * rng.uniform(-0.7, 0.7))
    plane = sample(lumas[i], a, centre - a * tracker.MIDDLE, tracker.REFINE_SIZE)
    return _disturb(rng, plane)


def _modes(offsets, count=64):
    """The principal directions of these offsets, the longer the more the offsets use them."""
    rows = torch.view_as_real(offsets).flatten(1).double()
    power, directions = torch.linalg.eigh(rows.T @ rows / len(rows))
    power = power[-count:, None]
    return (directions.T[-count:] * (power * power[-1]) ** 0.25 / 2).float().contiguous()


def _decompose(shapes, mean):
    """The angle, scales and shifts that bring the mean shape nearest, and the offsets left."""
    base, shapes = (mean - tracker.MIDDLE).numpy(), shapes.numpy() - tracker.MIDDLE
    angle = np.angle(similarity(base, shapes)[0])
    upright, centred = shapes * np.exp(-1j * angle), base - base.mean()
    scale_x, scale_y = ((part(upright) @ part(centred))[:, None] / (part(centred) ** 2).sum()
                        for part in (np.real, np.imag))
    shift = upright.mean(1, keepdims=True)
    shift -= scale_x * base.real.mean() + 1j * scale_y * base.imag.mean()
    offsets = (upright - shift).real / scale_x + 1j * (upright - shift).imag / scale_y - base
    shift *= np.exp(1j * angle)
    placement = np.hstack([scale_x, scale_y, shift.real, shift.imag])
    return torch.from_numpy(angle), torch.from_numpy(placement), torch.from_numpy(offsets)


def _distances(shapes, labels):
    difference = shapes - labels
    return (difference.real.square() + difference.imag.square() + 0.01).sqrt()


def train_initial(faces, mean, schedule, checkpoint, report=None, start=None):
    """With `start`, the constants of a net to go on from; otherwise a new one."""
    lumas = to_luma(faces.pictures)

    def draw(rng, count):
        scenes = Scenes(faces, lumas, rng, count)
        return scenes.crops(*tracker.initial_placement(*scenes.box), tracker.INITIAL_SIZE)

    def loss_of(net, rng, _):
        planes, labels = draw(rng, 2 * BATCH)
        shapes = tracker.initial_shapes(net(tracker.to_input(planes)), mean)
        return (_distances(shapes, labels) @ _WEIGHTS).mean()

    torch.manual_seed(schedule.seed)
    planes, labels = draw(np.random.default_rng(schedule.seed), 4000)
    net = InitialNet(_modes(labels - mean / 2))
    if start is not None:
        net = from_constants(net, start, tracker.to_input(planes[:STATISTICS_BATCH]))
    return fit(net, loss_of, schedule, checkpoint, report)


def train_refine(wide, tight, mean, initial, schedule, checkpoint, report=None, start=None):
    """A tight picture just about fills the refinement crop, and teaches the five points.

    With `start`, the constants of a net to go on from; otherwise a new one.
    """
    wide_lumas, tight_lumas = to_luma(wide.pictures), to_luma(tight.pictures)

    @torch.no_grad()
    def draw(faces, lumas, rng, count):
        scenes = Scenes(faces, lumas, rng, count)
        a, b = tracker.initial_placement(*scenes.box)
        planes, _ = scenes.crops(a, b, tracker.INITIAL_SIZE)
        first = tracker.initial_shapes(initial(tracker.to_input(planes)), mean).numpy()
        a, b = tracker.refine_placement(a[:, None] * first + b[:, None])
        # The initial net knows these faces and will do a little worse on others.
        turn = np.exp(0.015 * complex_normal(rng, count))
        b = b + a * (tracker.MIDDLE * (1 - turn) + complex_normal(rng, count))
        return scenes.crops(a * turn, b, tracker.REFINE_SIZE)

    def loss_of(net, rng, _):
        planes, labels = draw(wide, wide_lumas, rng, WIDE)
        tight_planes, tight_labels = draw(tight, tight_lumas, rng, TIGHT)
        planes += tight_planes + [_faceless(wide, wide_lumas, rng) for _ in range(FACELESS)]
        planes = [tracker.correct_exposure(plane) for plane in planes]
        offsets, angle, placement, face, scores = net(tracker.to_input(planes))

        shapes = tracker.refined_shapes(offsets, angle, placement, mean)
        distances = _distances(shapes[:WIDE], labels)
        tight_distances = _distances(shapes[WIDE:-FACELESS, FIVE], tight_labels[:, FIVE])
        true_angle, true_placement, _ = _decompose(labels, mean)
        in_pixels = torch.tensor([30, 30, 1, 1])  # what a unit of each moves a typical landmark
        near = F.pad((distances < NEAR).float(), (0, 0, 0, FACELESS))
        return (0.6 * (distances @ _WEIGHTS).mean() + 0.5 * tight_distances.mean()
                + 0.05 * 30 * (angle[:WIDE] - true_angle).abs().mean()
                + 0.1 * (in_pixels * (placement[:WIDE] - true_placement).abs()).mean()
                + F.cross_entropy(face, (torch.arange(BATCH) < WIDE + TIGHT).long())
                + F.binary_cross_entropy_with_logits(
                    torch.cat([scores[:WIDE], scores[-FACELESS:]]), near))

    torch.manual_seed(schedule.seed)
    planes, labels = draw(wide, wide_lumas, np.random.default_rng(schedule.seed), 4000)
    net = RefineNet(_modes(_decompose(labels, mean)[2]))
    if start is not None:
        planes = [tracker.correct_exposure(plane) for plane in planes[:STATISTICS_BATCH]]
        net = from_constants(net, start, tracker.to_input(planes))
    return fit(net, loss_of, schedule, checkpoint, report)
