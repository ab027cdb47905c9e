"""The training loop: single-thread processes that average their gradients in shared memory.

Every step draws its batch from a generator seeded by the step's number, so a run gives the same
weights whether or not it was interrupted and resumed from its checkpoint.
"""

import dataclasses
import multiprocessing
import multiprocessing.connection
import pathlib

import numpy as np
import torch
import tqdm

CHECKPOINT_STEPS = 200
BFLOAT16 = "avx512_bf16" in pathlib.Path("/proc/cpuinfo").read_text()


def fast_arithmetic(wanted):
    """A context for convolutions: bfloat16 if `wanted` and the processor has it."""
    return torch.autocast("cpu", enabled=BFLOAT16 and wanted)


@dataclasses.dataclass
class Schedule:
    steps: int
    workers: int  # each adds one batch to a step
    rate: float
    decay: float
    seed: int = 1

    def rate_at(self, step):
        """A short warm-up, a plateau, then straight down to zero."""
        return self.rate * min((step + 1) / 200, 1, (1 - step / self.steps) / 0.8)


class Muon(torch.optim.Optimizer):
    """Momentum whose update is made orthogonal, scaled to the size of an Adam update."""

    def __init__(self, parameters, decay):
        super().__init__(parameters, {"lr": 0, "decay": decay})

    @torch.no_grad()
    def step(self):
        (group,) = self.param_groups
        for weight in group["params"]:
            momentum = self.state[weight].setdefault("momentum", torch.zeros_like(weight))
            momentum.lerp_(weight.grad, 0.05)
            update = self.orthogonal(weight.grad.lerp(momentum, 0.95).flatten(1))
            weight.mul_(1 - group["lr"] * group["decay"])
            size = 0.2 * max(update.shape) ** 0.5
            weight.sub_(update.reshape(weight.shape), alpha=group["lr"] * size)

    @staticmethod
    def orthogonal(x):
        """Newton-Schulz steps that bring every singular value near 1."""
        if x.shape[0] > x.shape[1]:
            return Muon.orthogonal(x.T).T
        x = x / (x.norm() + 1e-12)
        if BFLOAT16 and len(x) >= 64:
            x = x.bfloat16()
        for _ in range(5):
            gram = x @ x.T
            x = torch.addmm(x, torch.addmm(gram, gram, gram, beta=-4.775, alpha=2.0315), x,
                            beta=3.4445)
        return x.float()


def fit(net, loss_of, schedule, checkpoint, report=None):
    """Trains `net` on `loss_of(net, rng, step)`, resuming from `checkpoint` if it exists.

    `report(net)` is printed at every tenth of the run. Returns the net, ready for evaluation.
    """
    net.to(memory_format=torch.channels_last)
    if not checkpoint.exists() or torch.load(checkpoint)["step"] < schedule.steps:
        fork = multiprocessing.get_context("fork")
        size = sum(p.numel() for p in net.parameters())
        gradients = torch.zeros(2, schedule.workers, size).share_memory_()
        shared = (net, loss_of, schedule, checkpoint, report, gradients,
                  fork.Barrier(schedule.workers))
        running = [fork.Process(target=_work, args=(rank, *shared), daemon=True)
                   for rank in range(schedule.workers)]
        for worker in running:
            worker.start()
        while running:
            multiprocessing.connection.wait([worker.sentinel for worker in running])
            if any(worker.exitcode for worker in running):
                raise SystemExit(f"training of {checkpoint.stem} failed")
            running = [worker for worker in running if worker.exitcode != 0]
    return restore(net, checkpoint)


def restore(net, checkpoint):
    net.load_state_dict(torch.load(checkpoint)["net"])
    return net.to(memory_format=torch.channels_last).eval()


def _work(rank, net, loss_of, schedule, checkpoint, report, gradients, barrier):
    parameters = list(net.parameters())
    optimizers = [
        Muon([p for p in parameters if p.dim() > 1], schedule.decay),
        torch.optim.Adam([p for p in parameters if p.dim() <= 1], betas=(0.9, 0.99), foreach=True),
    ]
    start = 0
    if checkpoint.exists():
        saved = torch.load(checkpoint)
        start = saved["step"]
        net.load_state_dict(saved["net"])
        for optimizer, state in zip(optimizers, saved["optimizers"]):
            optimizer.load_state_dict(state)

    net.train()
    bar = tqdm.trange(start, schedule.steps, initial=start, total=schedule.steps, mininterval=5,
                      desc=checkpoint.stem, disable=rank != 0, smoothing=0.1)
    losses = []
    for step in bar:
        rng = np.random.default_rng([schedule.seed, step, rank])
        torch.manual_seed(rng.integers(1 << 62))
        loss = loss_of(net, rng, step)
        losses.append(loss.item())

        # Two sets of rows used in turn: nobody can be more than one barrier ahead.
        rows = gradients[step % 2]
        torch.cat([g.flatten() for g in torch.autograd.grad(loss, parameters)], out=rows[rank])
        barrier.wait()
        for p, mean in zip(parameters, rows.mean(0).split([p.numel() for p in parameters])):
            p.grad = torch.empty_like(p).copy_(mean.view(p.shape))
        for optimizer in optimizers:
            optimizer.param_groups[0]["lr"] = schedule.rate_at(step)
            optimizer.step()

        done = step + 1
        if rank == 0 and (done % CHECKPOINT_STEPS == 0 or done == schedule.steps):
            bar.set_postfix(loss=f"{np.mean(losses[-CHECKPOINT_STEPS:]):.4f}", refresh=False)
            state = {"step": done, "net": net.state_dict(),
                     "optimizers": [optimizer.state_dict() for optimizer in optimizers]}
            torch.save(state, checkpoint.with_suffix(".part"))
            checkpoint.with_suffix(".part").replace(checkpoint)
        if rank == 0 and report and done % max(schedule.steps // 10, 1) == 0:
            with torch.no_grad():
                bar.write(f"{checkpoint.stem} {done}: {report(net.eval())}")
            net.train()
