"""The layers that the nets are made of, each able to give its constants as the engine wants them.

The nets are so narrow that moving data costs more than arithmetic, hence the channels-last tensors
and the two hand-made shortcuts below.
"""

import torch
import torch.nn.functional as F
from torch import nn


# Batches are a multiple of this. Being prime, it divides no plane's size, so that every place in a
# row of pixels (below) is taken by all positions of the plane in turn.
ROW_PIXELS = 13


class Norm(nn.Module):
    """Batch normalisation; with few channels over rows of pixels, so that they fill the vectors."""

    def __init__(self, channels):
        super().__init__()
        self.pixels = ROW_PIXELS if channels < 30 else 1
        self.weight = nn.Parameter(torch.ones(channels))
        self.bias = nn.Parameter(torch.zeros(channels))
        self.register_buffer("mean", torch.zeros(self.pixels * channels))
        self.register_buffer("variance", torch.ones(self.pixels * channels))

    def forward(self, x):
        pixels = x.permute(0, 2, 3, 1)
        rows = F.batch_norm(
            pixels.reshape(-1, len(self.mean)), self.mean, self.variance,
            self.weight.repeat(self.pixels), self.bias.repeat(self.pixels), True, momentum=0.02)
        return rows.view(pixels.shape).permute(0, 3, 1, 2)

    def scale_and_shift(self):
        means = self.mean.view(self.pixels, -1)
        variance = self.variance.view(self.pixels, -1).mean(0) + means.var(0, unbiased=False)
        scale = self.weight * (variance + 1e-5).rsqrt()
        return scale, self.bias - scale * means.mean(0)


class Conv(nn.Module):
    """Convolution and batch normalisation; outside training the two are folded into one."""

    def __init__(self, inputs, outputs, kernel, stride=1, pad=None):
        super().__init__()
        pad = kernel // 2 if pad is None else pad
        self.conv = nn.Conv2d(inputs, outputs, kernel, stride, pad, bias=False)
        self.norm = Norm(outputs)

    def folded(self):
        scale, shift = self.norm.scale_and_shift()
        return self.conv.weight * scale.view(-1, 1, 1, 1), shift

    def forward(self, x):
        if self.training:
            return self.norm(self.conv(x))
        return F.conv2d(x, *self.folded(), self.conv.stride, self.conv.padding)


class Leaky(nn.LeakyReLU):
    """A PReLU whose slopes stay at one value: PyTorch learns slopes slowly on the CPU."""

    def __init__(self, channels):
        super().__init__(0.2)
        self.channels = channels

    def folded(self):
        return [torch.full([self.channels], self.negative_slope)]


class Output(nn.Module):
    """An inner product that learns only how much of each given mode (a row) to add to `origin`."""

    def __init__(self, inputs, modes, origin=0):
        super().__init__()
        self.weight = nn.Parameter(torch.zeros(len(modes), inputs))
        self.bias = nn.Parameter(torch.zeros(len(modes)))
        self.register_buffer("modes", modes)
        self.register_buffer("origin", torch.as_tensor(origin, dtype=torch.float32))

    def folded(self):
        return self.modes.T @ self.weight, self.bias @ self.modes + self.origin

    @torch.no_grad()
    def unfold(self, weight, bias):
        """Sets the layer to what folds into `weight` and `bias`.

        Modes that cannot give `weight` are turned to its principal directions, each keeping the
        length of a mode, the longest first, so that training goes on at the same pace.
        """
        modes = self.modes.double()
        wanted = torch.cat([weight, (bias - self.origin)[:, None]], 1).double()
        solution = torch.linalg.lstsq(modes.T, wanted).solution
        if torch.allclose(modes.T @ solution, wanted, rtol=1e-4, atol=1e-6):
            self.weight.copy_(solution[:, :-1]), self.bias.copy_(solution[:, -1])
            return
        directions, strengths, inputs = torch.linalg.svd(weight.double(), full_matrices=False)
        lengths = modes.norm(dim=1).sort(descending=True).values[:, None]
        count = len(lengths)
        self.modes = (lengths * directions[:, :count].T).float()
        self.weight.copy_(strengths[:count, None] * inputs[:count] / lengths)
        self.bias.zero_()
        self.origin = bias.clone()

    def forward(self, x):
        return F.linear(x, self.weight, self.bias) @ self.modes + self.origin


class _RectifiedMaximum(torch.autograd.Function):
    """max(0, a, b, ...); the backward pass of torch.maximum would take a third of the time."""

    @staticmethod
    def forward(context, first, *others):
        top = first.relu()
        for other in others:
            top.clamp_min_(other)
        context.save_for_backward(top, first, *others)
        return top

    @staticmethod
    def backward(context, gradient):
        top, *inputs = context.saved_tensors
        return tuple(torch.ops.aten.threshold_backward(gradient, x - top, -1e-20) for x in inputs)


class Maxout(nn.ModuleList):
    """The element-wise maximum of branches that each end in a ReLU."""

    def forward(self, x):
        return _RectifiedMaximum.apply(*(branch(x) for branch in self))


def chain(*layers):
    """The layers with a ReLU between each two."""
    return nn.Sequential(*[part for layer in layers for part in (layer, nn.ReLU())][:-1])


def _layers(modules):
    for layer in (layer for module in modules for layer in module.modules()):
        if isinstance(layer, (Conv, Leaky, Output, nn.Linear)):
            yield layer


def constants(*modules):
    """Weights, bias and slopes of every layer inside the modules, in the order of definition."""
    found = []
    for layer in _layers(modules):
        found += layer.parameters() if isinstance(layer, nn.Linear) else layer.folded()
    return found


def split(values, like):
    """The flat array `values` as an iterator of tensors shaped as those of `like`."""
    shapes = [tensor.shape for tensor in like]
    parts = torch.from_numpy(values).split([shape.numel() for shape in shapes])
    return iter([part.view(shape) for part, shape in zip(parts, shapes)])


@torch.no_grad()
def unfold(given, *modules):
    """Sets every layer inside the modules to the next tensors of the iterator `given`, as
    `constants` gives them. Batch normalisations are left doing nothing: see match_statistics.
    """
    for layer in _layers(modules):
        if isinstance(layer, Conv):
            layer.conv.weight.copy_(next(given))
            norm = layer.norm
            norm.weight.fill_(1), norm.mean.zero_(), norm.variance.fill_(1 - 1e-5)
            norm.bias.copy_(next(given))
        elif isinstance(layer, Leaky):
            if not torch.allclose(next(given), *layer.folded()):
                raise ValueError("a slope is not the one that this layer keeps")
        elif isinstance(layer, Output):
            layer.unfold(next(given), next(given))
        else:
            layer.weight.copy_(next(given)), layer.bias.copy_(next(given))


@torch.no_grad()
def match_statistics(net, inputs):
    """Sets each batch normalisation to its convolution's statistics on `inputs`, so that the
    net computes about the same in training as outside it."""
    seen = {}
    hooks = [conv.register_forward_pre_hook(lambda m, x: seen.setdefault(m, x[0]))
             for conv in net.modules() if isinstance(conv, Conv)]
    net.eval()(inputs)
    for hook in hooks:
        hook.remove()
    for conv, x in seen.items():
        y = F.conv2d(x, conv.conv.weight, None, conv.conv.stride, conv.conv.padding)
        mean, variance = y.mean((0, 2, 3)), y.var((0, 2, 3), unbiased=False)
        norm = conv.norm
        norm.bias.add_(mean)
        norm.weight.copy_((variance + 1e-5).sqrt())
        norm.mean.copy_(mean.repeat(norm.pixels))
        norm.variance.copy_(variance.repeat(norm.pixels))
