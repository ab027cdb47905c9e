"""The tracker's two nets. Their outputs are the engine's, short of the softmax and the sigmoid."""

import torch
from torch import nn

from fit import fast_arithmetic
from layers import Conv, Leaky, Output, constants, match_statistics, split, unfold

IDENTITY_SCALE = torch.tensor([1.0, 0.0])  # the normalisation that follows leaves it nothing to do


class Halving(nn.Module):
    """Pooling beside two convolutions, joined by concatenation or by a sum."""

    def __init__(self, channels, pool, activation, add=False):
        super().__init__()
        self.pool, self.add = pool, add
        self.body = nn.Sequential(
            Conv(channels, channels, 3, 2), activation(channels), Conv(channels, channels, 3))
        self.activation = activation(channels if add else 2 * channels)

    def forward(self, x):
        parts = self.pool(x), self.body(x)
        return self.activation(parts[0] + parts[1] if self.add else torch.cat(parts, 1))


class InitialNet(nn.Sequential):
    def __init__(self, modes):
        def halving(channels, add=False):
            return Halving(channels, nn.AvgPool2d(2), lambda _: nn.ReLU(), add)

        super().__init__(
            nn.Sequential(Conv(1, 8, 3, 2), nn.ReLU(), halving(8), halving(16, add=True),
                          halving(16), halving(32), nn.Flatten()),
            nn.Sequential(nn.Linear(256, 256), nn.ReLU(), nn.Linear(256, 256), nn.ReLU(),
                          Output(256, modes)))

    def forward(self, x):
        with fast_arithmetic(self.training):
            x = self[0](x)
        return self[1](x.float())

    def constants(self):
        return [IDENTITY_SCALE, *constants(self)]

    def outputs(self, x):
        return [self(x)]


def _head(inputs, depth, output):
    layers = []
    for width in [inputs] + [128] * (depth - 1):
        layers += [nn.Linear(width, 128), Leaky(128)]
    return nn.Sequential(*layers, output)


class RefineNet(nn.Module):
    def __init__(self, modes):
        super().__init__()

        def block(c):
            return Halving(c, nn.MaxPool2d(2), Leaky), Conv(2 * c, 2 * c, 1), Leaky(2 * c)

        self.early = nn.Sequential(
            Conv(1, 3, 3, 2), Leaky(3), *block(3), *block(6), *block(12), *block(24))
        self.late = nn.Sequential(*block(48))
        self.offsets = _head(384, 3, Output(128, modes))
        self.angle = _head(384, 2, Output(128, 0.05 * torch.eye(1)))
        self.placement = _head(384, 2, Output(128, torch.diag(torch.tensor([0.05, 0.05, 2, 2])),
                                              origin=torch.tensor([1.15, 1.15, 0, 12])))
        self.face = _head(384, 3, Output(128, torch.tensor([[-1.0, 1.0]])))
        self.scores = _head(768, 3, nn.Linear(128, 226))

    def forward(self, x):
        with fast_arithmetic(self.training):
            early = self.early(x)
            late = self.late(early).flatten(1).float()
            # The scores watch the features but do not shape them.
            scores = self.scores(early.detach().flatten(1)).float()
        return self.offsets(late), self.angle(late), self.placement(late), self.face(late), scores

    def constants(self):
        return [IDENTITY_SCALE, *constants(self)]

    def outputs(self, x):
        *geometry, face, scores = self(x)
        return [*geometry, face.softmax(1), scores.sigmoid()]


@torch.no_grad()
def from_constants(net, values, inputs):
    """`net` set to the constants `values`, for training to go on from, its batch normalisations
    set from `inputs` (see match_statistics)."""
    given = split(values, net.eval().constants())
    next(given)  # the identity scale
    unfold(given, net)
    match_statistics(net, inputs)
    return net
