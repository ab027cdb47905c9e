"""Reads a set of labelled faces from the data folder."""

import csv
import dataclasses
import zipfile

import cv2
import numpy as np

AGE_RANGES = ["0-2", "3-9", "10-19", "20-29", "30-39", "40-49", "50-59", "60-69", "70+"]
RANGE_STARTS = np.array([3, 10, 20, 30, 40, 50, 60, 70])  # of every range but the first

FIVE = [188, 189, 193, 148, 160]  # eye centres, nose tip, mouth corners
FIVE_COLUMNS = [f"{point}_{axis}" for point in ("eye0", "eye1", "nose", "mouth0", "mouth1")
                for axis in "xy"]  # of the CSVs


def _mirror_order():
    """Left and right are the picture's. A loop runs from its left corner over the top."""

    def loop(start, count):
        return [start + (count // 2 - i) % count for i in range(count)]

    return np.array([
        *range(36, -1, -1),  # jaw
        *loop(57, 20), *loop(37, 20),  # brows
        *loop(101, 24), *loop(77, 24),  # eyes
        *range(147, 124, -1),  # nose outline
        *loop(148, 24), *loop(172, 16),  # lips
        189, 188, *range(190, 194),  # eye centres, nose ridge
        *range(210, 226), *range(194, 210),  # smile lines
    ])


MIRROR = _mirror_order()  # landmark i of a mirrored face is landmark MIRROR[i] of the face


@dataclasses.dataclass
class Faces:
    """One row a face in every field. Positions are pixels, (0, 0) the centre of the first."""

    pictures: np.ndarray  # B, G, R
    age: np.ndarray  # index into AGE_RANGES
    male: np.ndarray
    box: np.ndarray  # left, top, right, bottom
    pose: np.ndarray  # yaw, pitch in degrees
    five: np.ndarray
    shape: np.ndarray  # 226 points; in the tight set zero, but for the five

    def __len__(self):
        return len(self.age)

    def take(self, keep):
        """The faces at the indices, slice or mask `keep`."""
        return Faces(*(field[keep] for field in vars(self).values()))

    def split(self, count):
        """The set less its last `count` faces, and those faces."""
        cut = len(self) - count
        return self.take(slice(cut)), self.take(slice(cut, None))


def _pictures(archive_path, names, cache):
    """Decoded once into a file, which every process then maps."""
    if not cache.exists():
        with zipfile.ZipFile(archive_path) as archive:
            files = (np.frombuffer(archive.read(name), np.uint8) for name in names)
            pictures = np.stack([cv2.imdecode(file, cv2.IMREAD_COLOR) for file in files])
        np.save(cache.with_suffix(".part.npy"), pictures)
        cache.with_suffix(".part.npy").replace(cache)
    return np.asarray(np.load(cache, mmap_mode="r"))


# The CSVs' positions are in the scaled-down pictures. The native wide picture's middle 384 x 384
# was scaled to 224; the native tight picture, all 224 x 224 of it, to 80.
NATIVE_SCALE = {"wide": (384 / 224, 32), "tight": (224 / 80, 0)}


def load(folder, name, work, native=None):
    """The set `wide` or `tight`, with the pictures of the folder `native` if given.

    The validation set is deliberately out of this program's reach.
    """
    with open(folder / f"{name}.csv", newline="") as file:
        rows = list(csv.DictReader(file))
    source, cache, zoom, margin = folder, work / f"{name}.npy", 1, 0
    if native:
        (zoom, margin), source, cache = NATIVE_SCALE[name], native, work / f"{name}-native.npy"
    pictures = _pictures(source / f"{name}.zip", [r["file"] for r in rows], cache)

    def to_native(positions):
        return ((positions + 0.5) * zoom - 0.5 + margin).astype(np.float32)

    def columns(*names):
        return np.array([[row[n] for n in names] for row in rows], np.float32)

    five = to_native(columns(*FIVE_COLUMNS).reshape(-1, 5, 2))
    if name == "wide":
        shape = to_native(np.load(folder / "wide-shapes.npy") / np.float32(16))
    else:
        shape = np.zeros((len(rows), 226, 2), np.float32)
        shape[:, FIVE] = five
    return Faces(
        pictures=pictures,
        age=np.array([AGE_RANGES.index(row["age"]) for row in rows]),
        male=np.array([row["gender"] == "male" for row in rows]),
        box=to_native(columns("left", "top", "right", "bottom")),
        pose=columns("yaw", "pitch"),
        five=five,
        shape=shape,
    )
