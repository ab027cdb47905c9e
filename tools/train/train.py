#!/usr/bin/python3
"""Retrains the three nets and the tracker's tables from a folder of labelled faces."""

import argparse
import ctypes.util
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]

# These are read when the libraries load, so the program starts itself again with them. The C
# library's allocator gives large tensors back to the system at once, which triples the run time.
if "SUMBRA_TRAINING" not in os.environ:
    os.environ.update(SUMBRA_TRAINING="1", OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1",
                      LD_PRELOAD=ctypes.util.find_library("tcmalloc_minimal") or "",
                      TCMALLOC_RELEASE_RATE="0")
    if "avx512vl" in pathlib.Path("/proc/cpuinfo").read_text():
        os.environ.setdefault("OPENBLAS_CORETYPE", "SkylakeX")  # it does not know newer processors
    os.execv(sys.executable, [sys.executable, "-B", *sys.argv])

import cv2
import numpy as np
import torch

import attribute
import export
import faces
import landmarks
import review
import selection
import shipped
import tables
from attribute_nets import AttributeNet, from_constants
from landmark_nets import InitialNet, RefineNet
from attribute_crops import AttributeCrops
from fit import Schedule
from geometry import to_complex, to_pairs

HELD_OUT = 700  # wide faces that only the selection set, the progress reports and the sheet see

SCHEDULES = {
    "initial": Schedule(steps=10_000, workers=1, rate=3e-3, decay=0.05),
    "refine": Schedule(steps=38_000, workers=1, rate=3e-3, decay=0.05),
    "teacher": Schedule(steps=12_000, workers=5, rate=4e-3, decay=0.15),
    "attribute": Schedule(steps=47_000, workers=3, rate=4e-3, decay=0.04),
    "children": Schedule(steps=8_000, workers=3, rate=7e-4, decay=0.04, seed=2),
    "initial-adapted": Schedule(steps=3_000, workers=2, rate=1e-3, decay=0.05, seed=3),
    "refine-adapted": Schedule(steps=8_000, workers=2, rate=1e-3, decay=0.05, seed=3),
    "native-teacher": Schedule(steps=9_000, workers=5, rate=4e-3, decay=0.15, seed=3),
    "adapted": Schedule(steps=6_000, workers=5, rate=1.5e-3, decay=0.04, seed=3),
}


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("data", type=pathlib.Path, help="folder with the wide and the tight set")
    parser.add_argument("--native", type=pathlib.Path, metavar="FOLDER",
                        help="the same pictures at their native resolution, to train on instead")
    parser.add_argument("--from-shipped", action="store_true",
                        help="keep the shipped tables, and go on training the shipped nets "
                             "instead of starting afresh")
    parser.add_argument("--new-teacher", action="store_true",
                        help="with --from-shipped: train a teacher first, for the attribute net to "
                             "learn from instead of itself")
    parser.add_argument("--fellow", type=pathlib.Path, action="append", default=[],
                        metavar="MODELS_FOLDER",
                        help="with --from-shipped and without --new-teacher: the attribute net of "
                             "these models teaches beside the shipped one")
    parser.add_argument("--attribute-only", action="store_true",
                        help="with --from-shipped: keep the shipped landmark nets as they are")
    parser.add_argument("--work", type=pathlib.Path, default=ROOT / "build/train",
                        help="folder for checkpoints and caches; a run resumes from it")
    parser.add_argument("--models", type=pathlib.Path, default=ROOT / "models")
    parser.add_argument("--write-models", type=pathlib.Path, help="the model builder's program",
                        default=ROOT / "build/release/tools/model/write_models")
    parser.add_argument("--shorten", type=int, default=1, metavar="N",
                        help="take an Nth of the steps, to try a change quickly")
    arguments = parser.parse_args()
    if not (arguments.data / "wide.csv").exists():
        parser.error(f"{arguments.data} holds no wide.csv")
    if arguments.new_teacher and not arguments.from_shipped:
        parser.error("--new-teacher goes with --from-shipped")
    if arguments.fellow and (arguments.new_teacher or not arguments.from_shipped):
        parser.error("--fellow goes with --from-shipped, and not with --new-teacher")
    if arguments.attribute_only and not arguments.from_shipped:
        parser.error("--attribute-only goes with --from-shipped")
    if not arguments.write_models.exists():
        parser.error(f"{arguments.write_models} is missing: build the release preset first")
    return arguments


def main():
    arguments = parse_arguments()
    work = arguments.work
    work.mkdir(parents=True, exist_ok=True)
    arguments.models.mkdir(parents=True, exist_ok=True)
    cv2.setNumThreads(0)
    torch.set_flush_denormal(True)

    def run(name):
        SCHEDULES[name].steps //= arguments.shorten
        return SCHEDULES[name], work / f"{name}.pt"

    all_wide = faces.load(arguments.data, "wide", work, arguments.native)
    if arguments.from_shipped:
        stored = np.fromfile(arguments.models / "mean_shape.f32", "<f4").reshape(-1, 2)
        mean_shape = to_complex(stored.astype(float))
    else:
        mean_shape, pose_basis = tables.mean_shape(all_wide), tables.pose_basis(all_wide)
    mean = torch.from_numpy(mean_shape).to(torch.complex64)
    wide, held_out = all_wide.split(HELD_OUT)
    all_tight = faces.load(arguments.data, "tight", work, arguments.native)
    tight, drawn = selection.split(held_out, all_tight)
    if not (work / "selection/validation.csv").exists():
        selection.write(work / "selection", held_out, drawn)
    judge = review.Judge(held_out, mean)
    if arguments.from_shipped:
        return go_on(arguments, mean, wide, tight, judge, run)

    initial = landmarks.train_initial(wide, mean, *run("initial"), judge.initial)
    refine = landmarks.train_refine(
        wide, tight, mean, initial, *run("refine"), lambda net: judge.refine(initial, net))
    crops = AttributeCrops(wide, tight)
    teacher = attribute.train_teacher(crops, *run("teacher"), judge.teacher)
    net = attribute.train_attribute(crops, teacher, *run("attribute"), judge.attribute)
    net = attribute.favour_children(net, crops, teacher, *run("children"), judge.attribute)
    print("whole pipeline:", judge.pipeline(initial, refine, net, work / "sheet.png"))

    export.write_floats(arguments.models / "mean_shape.f32", [to_pairs(mean_shape)])
    export.write_floats(arguments.models / "pose_basis.f32", [pose_basis])
    export_nets(arguments, initial, refine, net)


def go_on(arguments, mean, wide, tight, judge, run):
    """The shipped tables, and each shipped net trained further."""
    nets = {"attribute": AttributeNet(), "landmark_initial": InitialNet(torch.zeros(1, 452)),
            "landmark_refine": RefineNet(torch.zeros(1, 452))}
    counts = {name: sum(t.numel() for t in net.constants()) for name, net in nets.items()}
    values = shipped.read(arguments.models, arguments.write_models, counts)
    if not arguments.attribute_only:
        initial = landmarks.train_initial(wide, mean, *run("initial-adapted"), judge.initial,
                                          start=values["landmark_initial"])
        refine = landmarks.train_refine(wide, tight, mean, initial, *run("refine-adapted"),
                                        lambda net: judge.refine(initial, net),
                                        start=values["landmark_refine"])
    print("shipped:", judge.attribute(from_constants(values["attribute"], None)))
    crops = AttributeCrops(wide, tight)
    teacher = None
    if arguments.new_teacher:
        teacher = attribute.train_teacher(crops, *run("native-teacher"), judge.teacher)
    fellows = [shipped.read(folder, arguments.write_models, counts)["attribute"]
               for folder in arguments.fellow]
    for folder, constants in zip(arguments.fellow, fellows):
        print(f"{folder}:", judge.attribute(from_constants(constants, None)))
    net = attribute.adapt_attribute(values["attribute"], crops, *run("adapted"), judge.attribute,
                                    teacher, fellows)
    if arguments.attribute_only:
        return export_attribute(arguments, values, net)
    print("whole pipeline:", judge.pipeline(initial, refine, net, arguments.work / "sheet.png"))
    export_nets(arguments, initial, refine, net)


def export_attribute(arguments, values, net):
    """Replaces only the attribute model; the landmark models stay as shipped, to the byte."""
    export.write_net(arguments.work, "attribute", net, (3, 60, 60))
    for name in ("landmark_initial", "landmark_refine"):
        export.write_floats(arguments.work / f"{name}.f32", [values[name]])
    with tempfile.TemporaryDirectory() as built:
        built = pathlib.Path(built)
        subprocess.run([arguments.write_models, arguments.work, built], check=True)
        for suffix in (".description", ".weights"):
            shutil.copyfile(built / f"attribute{suffix}", arguments.models / f"attribute{suffix}")


def export_nets(arguments, initial, refine, net):
    export.write_net(arguments.work, "landmark_initial", initial, (1, 64, 64))
    export.write_net(arguments.work, "landmark_refine", refine, (1, 128, 128))
    export.write_net(arguments.work, "attribute", net, (3, 60, 60))
    subprocess.run([arguments.write_models, arguments.work, arguments.models], check=True)


if __name__ == "__main__":
    main()
