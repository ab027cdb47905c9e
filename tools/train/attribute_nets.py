"""The attribute net, and the larger net that teaches it.

Both answer nine yes-or-no questions as logits: male, and older than each age range but the last.
"""

import torch
import torch.nn.functional as F
from torch import nn

import age_head
from fit import fast_arithmetic
from layers import Conv, Maxout, chain, constants, match_statistics, split, unfold

MID_GRAY = 0.45


class Residual(nn.Module):
    def __init__(self, channels):
        super().__init__()
        self.body = chain(Conv(channels, channels, 3), Conv(channels, channels, 3))
        nn.init.constant_(self.body[-1].norm.weight, 0.3)

    def forward(self, x):
        return x + self.body(x)


class Teacher(nn.Module):
    """About six times the arithmetic of the attribute net. It is not shipped."""

    def __init__(self):
        super().__init__()
        self.body = chain(
            Conv(3, 32, 4, 2, pad=1), Conv(32, 64, 3, 2), Residual(64), Conv(64, 96, 3, 2),
            Residual(96), Residual(96), Conv(96, 160, 3, 2), Residual(160), Conv(160, 48, 1))
        self.head = nn.Sequential(nn.ReLU(), nn.Flatten(), nn.Dropout(0.2), nn.Linear(768, 9))

    def forward(self, x):
        with fast_arithmetic(True):
            x = self.body(x - MID_GRAY)
        return self.head(x.float())


def _reduction(inputs, narrow3, narrow5, outputs, stride):
    return Maxout([
        Conv(inputs, outputs, 1, stride),
        chain(Conv(inputs, narrow3, 1), Conv(narrow3, outputs, 3, stride)),
        chain(Conv(inputs, narrow5, 1), Conv(narrow5, outputs, 5, stride)),
    ])


class AttributeNet(nn.Module):
    """The part of the attribute model that reaches the age and the gender.

    The age is a position on a scale with a learnt mark where each age range starts. The ages past
    50 have a second such scale, whose three logits follow the nine. See age_head.py.
    """

    def __init__(self):
        super().__init__()
        self.trunk = nn.Sequential(
            Conv(3, 8, 3, pad=0), nn.ReLU(), Conv(8, 16, 3, 2, pad=0), nn.ReLU(),
            Maxout([
                Conv(16, 16, 1),
                chain(Conv(16, 8, 1), Conv(8, 16, 3)),
                chain(Conv(16, 8, 1), Conv(8, 16, 3), Conv(16, 16, 3)),
            ]),
            _reduction(16, 16, 16, 28, stride=2))
        # The model has stride 2 here and again in the 1 x 1 convolution after it, which skips
        # three positions in four: strides 4 and 1 give the same values with less work.
        self.branch = _reduction(28, 24, 28, 32, stride=4)
        self.squeeze = Conv(32, 30, 1)
        self.gender = chain(nn.Linear(480, 50), nn.Linear(50, 1))
        self.age = chain(nn.Linear(480, age_head.LEARNT_UNITS), nn.Linear(age_head.LEARNT_UNITS, 1))
        self.marks = nn.Parameter(torch.tensor([-10.0, -5, -3, 0, 2, 3.5, 5.5, 7.5]))
        self.old_age = nn.Linear(480, 1)
        self.old_marks = nn.Parameter(torch.tensor([2.0, 4, 6]))

    def features(self, x):
        with fast_arithmetic(self.training):
            x = self.squeeze(self.branch(self.trunk(x - MID_GRAY))).relu()
        return x.float().flatten(1)

    def forward(self, x):
        x = self.features(x)
        return torch.cat(
            [self.gender(x), self.age(x) - self.marks, self.old_age(x) - self.old_marks], 1)

    def _gender_head(self):
        *hidden, weight, bias = constants(self.gender)
        return [*hidden, torch.cat([-weight, weight]) / 2, torch.cat([-bias, bias]) / 2]

    def constants(self):
        """All of the model's constants; those that only feed outputs 2 to 4 are zero."""
        def zeros_like(*modules):
            return [torch.zeros_like(tensor) for tensor in constants(*modules)]

        weight, bias, *trunk = constants(self.trunk)
        unused_heads = [chain(nn.Linear(480, 50), nn.Linear(50, n)) for n in (4, 2, 1)]
        return [weight, bias - MID_GRAY * weight.sum((1, 2, 3)), *trunk,
                *constants(self.branch), *zeros_like(self.branch),
                *constants(self.squeeze), *zeros_like(self.squeeze),
                *age_head.solve(self), *self._gender_head(), *zeros_like(*unused_heads)]

    def outputs(self, x):
        """The model's five outputs."""
        def head(weight, bias, *last):
            return F.linear(F.linear(features, weight, bias).relu(), *last).softmax(1)

        features = self.features(x)
        unused = [torch.full([len(x), n], value) for n, value in ((4, 0.25), (2, 0.5), (1, 0.0))]
        return [head(*age_head.solve(self)), head(*self._gender_head()), *unused]


class Ensemble(nn.Module):
    """Nets that answer as one: the first for the gender, all of them, by the mean of their logits,
    for the age."""

    def __init__(self, nets):
        super().__init__()
        self.nets = nn.ModuleList(nets)

    def forward(self, x):
        logits = [net(x) for net in self.nets]
        return torch.cat([logits[0][:, :1], torch.stack(logits).mean(0)[:, 1:]], 1)


@torch.no_grad()
def from_constants(values, inputs):
    """The attribute net whose `constants()` are `values`, for training to go on from; with
    `inputs`, its batch normalisations are set from them (see match_statistics)."""
    net = AttributeNet().eval()
    given = split(values, net.constants())

    def skip(*modules):
        for _ in constants(*modules):
            next(given)

    unfold(given, net.trunk)
    first = net.trunk[0].norm
    first.bias.add_(MID_GRAY * net.trunk[0].conv.weight.sum((1, 2, 3)))
    unfold(given, net.branch), skip(net.branch), unfold(given, net.squeeze), skip(net.squeeze)
    age_head.unsolve(net, *(next(given) for _ in range(4)))
    hidden, hidden_bias, last, last_bias = (next(given) for _ in range(4))
    net.gender[0].weight.copy_(hidden), net.gender[0].bias.copy_(hidden_bias)
    net.gender[2].weight.copy_(2 * last[1:]), net.gender[2].bias.copy_(2 * last_bias[1:])
    if inputs is not None:
        match_statistics(net, inputs)
    return net
