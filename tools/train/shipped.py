"""Reads the constants of the built-in models back out of their weights, so that training can go on
from the shipped nets.

The model builder stores each constant as it is or reordered, but for the Winograd convolutions,
whose weights it transforms; all of it is linear. So the builder is asked where each constant goes:
each value of one input of probes says which constant it is, and a second, offset, probe says with
what factor it was stored. A stored value with one constant in it gives that constant; the
transformed ones are then solved for one unknown at a time.
"""

import pathlib
import subprocess
import tempfile

import numpy as np

NAMES = ["attribute", "landmark_initial", "landmark_refine"]
_CLASSES = 9  # a 3 x 3 kernel's taps are stored mixed with each other, never with other constants


def read(models, write_models, counts):
    """The constants of each model of `counts` (a name: the number of floats) as one array."""
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)

        def stored(values):
            for name, array in values.items():
                array.astype("<f4").tofile(folder / f"{name}.f32")
            subprocess.run([write_models, folder, folder], check=True)
            return {name: np.fromfile(folder / f"{name}.weights", "<f4") for name in values}

        zero = stored({name: np.zeros(count) for name, count in counts.items()})
        index = {name: np.arange(count) for name, count in counts.items()}
        found = {name: [] for name in counts}  # (stored position, constant, factor)
        for k in range(_CLASSES):
            mine = {name: i % _CLASSES == k for name, i in index.items()}
            first = stored({name: np.where(mine[name], i + 1.0, 0) for name, i in index.items()})
            second = stored({name: np.where(mine[name], 3 * (i + 1.0) + 1, 0)
                             for name, i in index.items()})
            for name in counts:
                a = first[name].astype(float) - zero[name]
                factor = (second[name] - zero[name]) - 3 * a
                at = np.flatnonzero(factor)
                found[name].append(np.stack([at, np.rint(a[at] / factor[at]) - 1, factor[at]], 1))
        return {name: _solve(np.fromfile(models / f"{name}.weights", "<f4"), counts[name],
                             np.concatenate(found[name])) for name in counts}


def _solve(weights, count, found):
    """The constants from the stored values, given which constants each stored value holds."""
    values, known = np.zeros(count), np.zeros(count, bool)
    rows = {}
    for position, constant, factor in found:
        rows.setdefault(int(position), []).append((int(constant), factor))
    pending = list(rows.items())
    while pending:
        left = []
        for position, terms in pending:
            unknown = [(c, f) for c, f in terms if not known[c]]
            if len(unknown) == 1:
                (c, f), = unknown
                rest = sum(f2 * values[c2] for c2, f2 in terms if known[c2])
                values[c], known[c] = (weights[position] - rest) / f, True
            elif unknown:
                left.append((position, terms))
        if len(left) == len(pending):
            raise ValueError("the stored values do not determine the constants")
        pending = left
    if not known.all():
        raise ValueError(f"{np.count_nonzero(~known)} constants are stored nowhere")
    return values.astype(np.float32)
