"""Writes what the model builder and the library read: raw little-endian float32 files."""

import numpy as np
import torch


def write_floats(path, arrays):
    part = path.with_suffix(".part")
    np.concatenate([np.asarray(array, "<f4").ravel() for array in arrays]).tofile(part)
    part.replace(path)


@torch.no_grad()
def write_net(folder, name, net, input_shape):
    """The net's constants layer by layer, and beside them one input followed by its outputs."""
    write_floats(folder / f"{name}.f32", [tensor.detach() for tensor in net.constants()])
    example = torch.rand(1, *input_shape, generator=torch.Generator().manual_seed(1)) / 2
    write_floats(folder / f"{name}.check.f32", [example, *net.outputs(example)])
