"""Turns the net's age scale into seven probabilities that the library decodes to the same age.

The decoder reads the age's distance from its class's centre out of the odds against that class,
and the direction out of the neighbouring classes. Honest class probabilities are so spread that
they nearly always decode to a class edge. So the age head's last inner product is not trained but
solved for, in terms of the steps from each class's logit to the next one's.

Up to class 5 each step is a straight line along the age scale, drawn so that the decoded age
changes its range at the scale's marks. The decoder reads class 6 backwards (the surer, the
younger), which no straight line can serve: the last step bends, on hidden units that are hinges
on the second age scale.
"""

import numpy as np
import torch

CENTRE = [3.0, 10.5, 20.5, 30.5, 40.5, 53.0, 70.0]
LOWER = [1, 6, 16, 26, 36, 46, 61]
UPPER = [5, 15, 25, 35, 45, 60, 80]
SPREAD = [4, 9, 9, 5, 24, 24, 19]


def decode(p):
    """The library's age for seven probabilities."""
    top = int(np.argmax(p))
    offset = SPREAD[top] * (1 - p[top]) / p[top]
    if offset < 1:
        offset = SPREAD[top] * (1.1 - p[top]) / p[top]
    if top in (0, 6):
        return min(int(LOWER[top] + offset), UPPER[top])
    if top == 3 and p[3] > 0.6:
        offset = sum(p[3] <= limit for limit in (0.94, 0.87, 0.8)) + 0.5
        return int(31 + offset if p[2] < p[4] else 31 - offset)
    age = int(CENTRE[top] + offset if p[top - 1] < p[top + 1] else CENTRE[top] - offset)
    return min(max(age, LOWER[top]), UPPER[top])


def _log_odds(offset, top):
    return np.log(offset / SPREAD[top])


# The decoder enlarges an offset below 1, so the offsets are kept just above that.
_LEAST = 1.1

# Step k's values at two marks of the age scale (0 to 5: the ages 3, 10, 20, 30, 40 and 50). At 10,
# 20 and 40, the middles of their classes, the two neighbours have the same odds.
_MIDDLE_9, _MIDDLE_24 = _log_odds(_LEAST / 2, 1), _log_odds(_LEAST / 2, 4)
_LINES = [
    (_log_odds(2, 0), -_MIDDLE_9),
    (_MIDDLE_9, -_MIDDLE_9),
    (_MIDDLE_9, -np.log(0.05)),  # class 3 gives 30 from a probability of 0.94 on
    (np.log(0.013), -_MIDDLE_24),
    (_MIDDLE_24, -_log_odds(3 - _LEAST, 5)),
]

# The last step by age: class 5's upper half, then a jump past the even odds that would mean 80.
_BENDS = {54: _log_odds(_LEAST, 5), 56: _log_odds(3, 5), 60: _log_odds(7, 5), 61: _log_odds(8, 5),
          61.005: -_log_odds(_LEAST, 6), 64: -_log_odds(3, 6), 70: -_log_odds(9, 6),
          79: -_log_odds(18, 6)}

LEARNT_UNITS = 50 - len(_BENDS)


def solve(net):
    """Weights and bias of the age head's two inner products."""
    hidden, scale, old_scale = net.age[0], net.age[2], net.old_age
    marks, old_marks = net.marks.tolist(), net.old_marks.tolist()
    weights, biases = torch.zeros(7, 50), torch.zeros(7)  # row k + 1 is step k

    for k, (start, end) in enumerate(_LINES):
        slope = (end - start) / (marks[k + 1] - marks[k])
        weights[k + 1, :LEARNT_UNITS] = slope * scale.weight[0]
        biases[k + 1] = start + slope * (scale.bias[0] - marks[k])

    old_marks.append(2 * old_marks[2] - old_marks[1])
    hinges = np.interp(list(_BENDS), [50, 60, 70, 80], old_marks)
    values = list(_BENDS.values())
    slopes = np.pad(np.diff(values) / np.diff(hinges), 1)
    weights[6, LEARNT_UNITS:] = torch.from_numpy(np.diff(slopes))
    biases[6] = values[0]

    return [torch.cat([hidden.weight, old_scale.weight.expand(len(hinges), -1)]),
            torch.cat([hidden.bias, old_scale.bias - torch.from_numpy(hinges).float()]),
            weights.cumsum(0), biases.cumsum(0)]


@torch.no_grad()
def unsolve(net, hidden, hidden_bias, weights, biases):
    """Sets the net's age scales to what `solve` turned into these four constants.

    A scale is known only up to the unit and origin of its marks, so the first two marks keep
    the values they start with. The marks past 60 are not in the model: they go on evenly.
    """
    steps = weights.diff(dim=0, prepend=torch.zeros_like(weights[:1]))
    step_biases = biases.diff(prepend=torch.zeros_like(biases[:1]))
    marks = net.marks.tolist()
    start, end = _LINES[0]
    slope = (end - start) / (marks[1] - marks[0])
    scale = steps[1, :LEARNT_UNITS] / slope
    bias = float(step_biases[1] - start) / slope + marks[0]
    for k, (start, end) in enumerate(_LINES):
        slope = float(steps[k + 1, :LEARNT_UNITS] @ scale / (scale @ scale))
        marks[k] = bias - float(step_biases[k + 1] - start) / slope
        marks[k + 1] = marks[k] + (end - start) / slope
    marks[6:] = [marks[5] + 2, marks[5] + 4]
    net.age[0].weight.copy_(hidden[:LEARNT_UNITS])
    net.age[0].bias.copy_(hidden_bias[:LEARNT_UNITS])
    net.age[2].weight.copy_(scale[None]), net.age[2].bias.fill_(bias)
    net.marks.copy_(torch.tensor(marks))

    # The hinges lie at the bends' places on the second scale, whose origin is free.
    net.old_age.weight.copy_(hidden[LEARNT_UNITS:LEARNT_UNITS + 1]), net.old_age.bias.zero_()
    hinges = dict(zip(_BENDS, (-hidden_bias[LEARNT_UNITS:]).tolist()))
    first = (hinges[54] - 0.4 * hinges[60]) / 0.6  # 54 lies four tenths of the way to 60
    net.old_marks.copy_(torch.tensor([first, hinges[60], hinges[70]]))
