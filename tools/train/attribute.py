"""Trains the teacher on the labels, then the attribute net on the teacher's answers."""

import numpy as np
import torch
import torch.nn.functional as F

from attribute_nets import AttributeNet, Ensemble, Teacher, from_constants
from faces import AGE_RANGES, RANGE_STARTS
from fit import CHECKPOINT_STEPS, fit
from layers import ROW_PIXELS

BATCH = 5 * ROW_PIXELS
LESSON_STEPS = CHECKPOINT_STEPS // 5  # steps served by one round of questions to the teacher
OVERCONFIDENCE = 1.4  # of the teacher's logits on faces it was trained on
SOFTENING = 1.5  # of both nets' logits, so that easy faces teach something too
TEN_OR_OLDER = 2  # column of the targets
LABEL_SHARE = 0.4  # of the label in the net's age targets
BAND_POWER = 1.0  # the weight of an age range goes with its share of the faces to minus this
BAND_CAP = 12  # times the least weight
ANSWERS = 1 + len(RANGE_STARTS)  # male, and older than each age range but the last
STATISTICS_BATCH = 20 * ROW_PIXELS  # faces that set the normalisations of a net to go on from


def _loss(logits, targets, gender_weight, weights=None, age_weights=None):
    each = F.binary_cross_entropy_with_logits(logits, targets, weights, reduction="none")
    age = each[:, 1:] if age_weights is None else each[:, 1:] * age_weights[:, None]
    return gender_weight * each[:, 0].mean() + 0.5 * age.mean(0).sum()


def band_weights(crops):
    """A weight for each age range, so that the rare ones are not pulled towards the common.

    By a power of their share of the faces, at most BAND_CAP times the least.
    """
    share = np.bincount(_bands(torch.from_numpy(crops.targets)), minlength=len(AGE_RANGES))
    share = share / len(crops.targets)
    weights = np.minimum(share ** -BAND_POWER, BAND_CAP * (share ** -BAND_POWER).min())
    return torch.from_numpy(weights / (share * weights).sum()).float()


def _bands(labels):
    return labels[:, 1:].sum(1).long()


def train_teacher(crops, schedule, checkpoint, report=None):
    weights = band_weights(crops)

    def loss_of(net, rng, step):
        x, targets = crops.draw(rng, BATCH, wide_share=0.25, filled_share=0.15)
        age_weights = weights[_bands(targets)]
        if rng.random() < 0.5 and step < 0.9 * schedule.steps:  # mixup
            share = float(rng.beta(0.4, 0.4))
            x, targets = x.lerp(x.roll(1, 0), share), targets.lerp(targets.roll(1, 0), share)
            age_weights = age_weights.lerp(age_weights.roll(1, 0), share)
        return _loss(net(x), targets, gender_weight=1.5, age_weights=age_weights)

    torch.manual_seed(schedule.seed)
    return fit(Teacher(), loss_of, schedule, checkpoint, report)


def train_attribute(crops, teacher, schedule, checkpoint, report=None):
    torch.manual_seed(schedule.seed)
    return fit(AttributeNet(), _distillation(crops, teacher), schedule, checkpoint, report)


def adapt_attribute(values, crops, schedule, checkpoint, report=None, teacher=None, fellows=()):
    """Goes on from the attribute net of `values`. Without a `teacher`, that net also teaches, at
    its own confidence, together with the attribute nets of `fellows` (their constants)."""
    torch.manual_seed(schedule.seed)
    x, _ = crops.draw(np.random.default_rng(schedule.seed), STATISTICS_BATCH, wide_share=0.16,
                      filled_share=0.45)
    net = from_constants(values, x)
    if teacher is None:
        teachers = Ensemble([from_constants(v, x) for v in (values, *fellows)])
        lessons = _distillation(crops, teachers, favour=0.5, overconfidence=1)
    else:
        lessons = _distillation(crops, teacher, favour=0.5)
    return fit(net, lessons, schedule, checkpoint, report)


def favour_children(net, crops, teacher, schedule, checkpoint, report=None):
    """A last, gentle stage: a child taken for an adult is the worst of the age errors."""
    return fit(net, _distillation(crops, teacher, favour=1), schedule, checkpoint, report)


def _distillation(crops, teacher, favour=0, overconfidence=OVERCONFIDENCE):
    """The teacher answers for a crop at a resolution that it reads well; the net learns that
    answer for the camera's crop of the same face, at whatever size the camera saw it. Ages lean
    a little towards the label, which the teacher's own doubt pulls towards the common ages.

    With `favour` 1, under-tens count twice and their ages lean further towards the label.
    """
    lesson = []
    ranges = band_weights(crops)

    @torch.no_grad()
    def prepare_lesson(rng):
        """Asking the teacher is dear, so each answer also serves the mirror image."""
        for _ in range(LESSON_STEPS // 2):
            x, clean, labels = crops.draw(rng, BATCH, wide_share=0.16, filled_share=0.45,
                                          stranger_share=0.35, strength=0.7, clean=True)
            targets = (teacher(clean)[:, :ANSWERS] / overconfidence / SOFTENING).sigmoid()
            child = favour * (1 - labels[:, TEN_OR_OLDER, None])
            targets[:, 1:] = targets[:, 1:].lerp(labels[:, 1:], LABEL_SHARE + 0.4 * child)
            weights = (1 + child) / (1 + child).mean()
            lesson.append((x, torch.cat([targets, targets[:, -3:]], 1), weights,
                           ranges[_bands(labels)]))
        lesson.extend([(x.flip(3), *rest) for x, *rest in lesson])

    def loss_of(net, rng, _):
        if not lesson:
            prepare_lesson(rng)
        x, targets, weights, age_weights = lesson.pop()
        return _loss(net(x) / SOFTENING, targets, gender_weight=4, weights=weights,
                     age_weights=age_weights)

    return loss_of
