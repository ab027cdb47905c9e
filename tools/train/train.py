#!/usr/bin/python3
"""Retrains the three nets and the tracker's tables from a folder of labelled faces."""

import argparse
import ctypes.util
import os
import pathlib
import subprocess
import sys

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
import torch

import attribute
import export
import faces
import landmarks
import review
import shipped
import tables
from attribute_nets import AttributeNet, from_constants
from landmark_nets import InitialNet, RefineNet
from attribute_crops import AttributeCrops
from fit import Schedule
from geometry import to_pairs

HELD_OUT = 700  # wide faces that only the progress reports and the review sheet see

SCHEDULES = {
    "initial": Schedule(steps=10_000, workers=1, rate=3e-3, decay=0.05),
    "refine": Schedule(steps=38_000, workers=1, rate=3e-3, decay=0.05),
    "teacher": Schedule(steps=12_000, workers=5, rate=4e-3, decay=0.15),
    "attribute": Schedule(steps=47_000, workers=3, rate=4e-3, decay=0.04),
    "children": Schedule(steps=8_000, workers=3, rate=7e-4, decay=0.04, seed=2),
    "adapted": Schedule(steps=12_000, workers=5, rate=1.5e-3, decay=0.04, seed=3),
}


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("data", type=pathlib.Path, help="folder with the wide and the tight set")
    parser.add_argument("--native", type=pathlib.Path, metavar="FOLDER",
                        help="the same pictures at their native resolution, to train on instead")
    parser.add_argument("--from-shipped", action="store_true",
                        help="keep the shipped landmark nets and tables, and go on training the "
                             "shipped attribute net instead of starting afresh")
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
    mean_shape, pose_basis = tables.mean_shape(all_wide), tables.pose_basis(all_wide)
    mean = torch.from_numpy(mean_shape).to(torch.complex64)
    wide, held_out = all_wide.split(HELD_OUT)
    tight = faces.load(arguments.data, "tight", work, arguments.native)
    judge = review.Judge(held_out, mean)
    if arguments.from_shipped:
        return go_on(arguments, wide, tight, judge, run)

    initial = landmarks.train_initial(wide, mean, *run("initial"), judge.initial)
    refine = landmarks.train_refine(
        wide, tight, mean, initial, *run("refine"), lambda net: judge.refine(initial, net))
    crops = AttributeCrops(wide, tight)
    teacher = attribute.train_teacher(crops, *run("teacher"), judge.teacher)
    net = attribute.train_attribute(crops, teacher, *run("attribute"), judge.attribute)
    net = attribute.favour_children(net, crops, teacher, *run("children"), judge.attribute)
    print("whole pipeline:", judge.pipeline(initial, refine, net, work / "sheet.png"))

    export.write_net(work, "landmark_initial", initial, (1, 64, 64))
    export.write_net(work, "landmark_refine", refine, (1, 128, 128))
    export.write_net(work, "attribute", net, (3, 60, 60))
    export.write_floats(arguments.models / "mean_shape.f32", [to_pairs(mean_shape)])
    export.write_floats(arguments.models / "pose_basis.f32", [pose_basis])
    subprocess.run([arguments.write_models, work, arguments.models], check=True)


def go_on(arguments, wide, tight, judge, run):
    """The shipped nets, with the attribute net trained further."""
    nets = {"attribute": AttributeNet(), "landmark_initial": InitialNet(torch.zeros(1, 452)),
            "landmark_refine": RefineNet(torch.zeros(1, 452))}
    counts = {name: sum(t.numel() for t in net.constants()) for name, net in nets.items()}
    values = shipped.read(arguments.models, arguments.write_models, counts)
    print("shipped:", judge.attribute(from_constants(values["attribute"], None)))
    crops = AttributeCrops(wide, tight)
    net = attribute.adapt_attribute(values["attribute"], crops, *run("adapted"), judge.attribute)
    print("adapted:", judge.attribute(net))
    export.write_net(arguments.work, "attribute", net, (3, 60, 60))
    for name in ("landmark_initial", "landmark_refine"):
        export.write_floats(arguments.work / f"{name}.f32", [values[name]])
    subprocess.run([arguments.write_models, arguments.work, arguments.models], check=True)


if __name__ == "__main__":
    main()
