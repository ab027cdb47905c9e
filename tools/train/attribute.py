"""Trains the teacher on the labels, then the attribute net on the teacher's answers."""

import torch
import torch.nn.functional as F

from attribute_nets import AttributeNet, Teacher
from fit import CHECKPOINT_STEPS, fit
from layers import ROW_PIXELS

BATCH = 5 * ROW_PIXELS
LESSON_STEPS = CHECKPOINT_STEPS // 5  # steps served by one round of questions to the teacher
OVERCONFIDENCE = 1.4  # of the teacher's logits on faces it was trained on
SOFTENING = 1.5  # of both nets' logits, so that easy faces teach something too
TEN_OR_OLDER = 2  # column of the targets


def _loss(logits, targets, gender_weight, weights=None):
    each = F.binary_cross_entropy_with_logits(logits, targets, weights, reduction="none").mean(0)
    return gender_weight * each[0] + 0.5 * each[1:].sum()


def train_teacher(crops, schedule, checkpoint, report=None):
    def loss_of(net, rng, step):
        x, targets = crops.draw(rng, BATCH, wide_share=0.25, filled_share=0.15)
        if rng.random() < 0.5 and step < 0.9 * schedule.steps:  # mixup
            share = float(rng.beta(0.4, 0.4))
            x, targets = x.lerp(x.roll(1, 0), share), targets.lerp(targets.roll(1, 0), share)
        return _loss(net(x), targets, gender_weight=1.5)

    torch.manual_seed(schedule.seed)
    return fit(Teacher(), loss_of, schedule, checkpoint, report)


def train_attribute(crops, teacher, schedule, checkpoint, report=None):
    torch.manual_seed(schedule.seed)
    return fit(AttributeNet(), _distillation(crops, teacher), schedule, checkpoint, report)


def favour_children(net, crops, teacher, schedule, checkpoint, report=None):
    """A last, gentle stage: a child taken for an adult is the worst of the age errors."""
    return fit(net, _distillation(crops, teacher, favour=1), schedule, checkpoint, report)


def _distillation(crops, teacher, favour=0):
    """With `favour` 1, under-tens count twice and their ages lean towards the label."""
    lesson = []

    @torch.no_grad()
    def prepare_lesson(rng):
        """Asking the teacher is dear, so each answer also serves the mirror image."""
        for _ in range(LESSON_STEPS // 2):
            x, labels = crops.draw(
                rng, BATCH, wide_share=0.16, filled_share=0.45, stranger_share=0.35, strength=0.7)
            targets = (teacher(x) / OVERCONFIDENCE / SOFTENING).sigmoid()
            child = favour * (1 - labels[:, TEN_OR_OLDER, None])
            targets[:, 1:] = targets[:, 1:].lerp(labels[:, 1:], 0.4 * child)
            weights = (1 + child) / (1 + child).mean()
            lesson.append((x, torch.cat([targets, targets[:, -3:]], 1), weights))
        lesson.extend([(x.flip(3), *rest) for x, *rest in lesson])

    def loss_of(net, rng, _):
        if not lesson:
            prepare_lesson(rng)
        x, targets, weights = lesson.pop()
        return _loss(net(x) / SOFTENING, targets, gender_weight=4, weights=weights)

    return loss_of
