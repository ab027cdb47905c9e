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


def _loss(logits, targets, gender_weight):
    each = F.binary_cross_entropy_with_logits(logits, targets, reduction="none").mean(0)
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
    lesson = []

    @torch.no_grad()
    def prepare_lesson(rng):
        """Asking the teacher is dear, so each answer also serves the mirror image."""
        for _ in range(LESSON_STEPS // 2):
            x, _ = crops.draw(
                rng, BATCH, wide_share=0.16, filled_share=0.45, stranger_share=0.35, strength=0.7)
            targets = (teacher(x) / OVERCONFIDENCE / SOFTENING).sigmoid()
            lesson.append((x, torch.cat([targets, targets[:, -3:]], 1)))
        lesson.extend([(x.flip(3), targets) for x, targets in lesson])

    def loss_of(net, rng, _):
        if not lesson:
            prepare_lesson(rng)
        x, targets = lesson.pop()
        return _loss(net(x) / SOFTENING, targets, gender_weight=4)

    torch.manual_seed(schedule.seed)
    return fit(AttributeNet(), loss_of, schedule, checkpoint, report)
