"""The selection set: faces that no net trains on, on which attempts and checkpoints are chosen.

It holds the held-out wide faces and, drawn from the tight set, enough more of each age range that
every range has SELECTION_PER_RANGE faces where the data allow. The validation set stays for the
final figures. `write` lays it out as a data folder that tools/accuracy reads.
"""

import csv

import cv2
import numpy as np

from faces import AGE_RANGES, FIVE_COLUMNS

SELECTION_PER_RANGE = 150
SEED = 23

# A tight picture goes in the middle of a plain gray one, as the attribute net also learns it, so
# that the tracker sees room around the face as it would in a camera's frame.
PADDED_SIDE = 384
GRAY = 128


def split(held_out, tight):
    """The tight set less what the selection takes from it, and what it takes."""
    rng = np.random.default_rng(SEED)
    chosen = []
    for k in range(len(AGE_RANGES)):
        missing = SELECTION_PER_RANGE - np.count_nonzero(held_out.age == k)
        mine = np.flatnonzero(tight.age == k)
        if missing > 0:
            chosen.extend(rng.choice(mine, min(missing, len(mine) // 2), replace=False))
    drawn = np.zeros(len(tight), bool)
    drawn[chosen] = True
    return tight.take(~drawn), tight.take(drawn)


def write(folder, held_out, drawn):
    """validation.csv and validation/ in `folder`, in the pictures' own pixels."""
    pictures = folder / "validation"
    pictures.mkdir(parents=True, exist_ok=True)
    columns = ["file", "age", "gender", "group", "left", "top", "right", "bottom", "yaw", "pitch",
               *FIVE_COLUMNS]
    with open(folder / "validation.csv.part", "w", newline="") as file:
        table = csv.writer(file)
        table.writerow(columns)
        for origin, faces in (("wide", held_out), ("tight", drawn)):
            for i in range(len(faces)):
                picture, shift = faces.pictures[i], 0
                if origin == "tight":
                    shift = (PADDED_SIDE - len(picture)) // 2
                    picture = cv2.copyMakeBorder(picture, shift, shift, shift, shift,
                                                 cv2.BORDER_CONSTANT, value=(GRAY,) * 3)
                name = f"{origin}-{i}.jpg"
                cv2.imwrite(str(pictures / name), picture, [cv2.IMWRITE_JPEG_QUALITY, 95])
                box = np.rint(faces.box[i] + shift).astype(int)
                five = (faces.five[i] + shift).ravel()
                table.writerow([name, AGE_RANGES[faces.age[i]],
                                "male" if faces.male[i] else "female", "", *box,
                                *faces.pose[i].astype(int), *(f"{v:.1f}" for v in five)])
    (folder / "validation.csv.part").replace(folder / "validation.csv")
