#!/usr/bin/env python3
"""PyTorch's CPU max-pooling backward at the shapes of pool_bench (P1-P3), for comparison.

For each thread count and case, two figures, medians of interleaved runs:
  after forward  a forward call with a graph, then the timed backward through it,
                 as in a training step (the forward's outputs are alive, its memory
                 was just allocated);
  loop           backward calls one after the other through one kept graph.
Each backward is torch.autograd.grad, which returns a fresh dX (zeros plus the routed
gradients), as the module's backward call returns a fresh array.

  python pool_backward.py [--repetitions N] [--threads 1,15]

Prints one line per case and count: "P3 1 after 3.123 loop 2.987" (ms), after a header
that names PyTorch's version.
"""
import argparse
import os
import statistics
import time

import torch
import torch.nn.functional as F

from layers import POOL_CASES, uniform


def elapsed_ms(work) -> float:
    start = time.perf_counter()
    work()
    return (time.perf_counter() - start) * 1e3


def backward_times(case, repetitions: int):
    gen = torch.Generator().manual_seed(1)
    x = uniform(case.x, gen).requires_grad_()

    def forward():
        return F.max_pool3d(x, case.pool, case.stride, case.pad, return_indices=True)[0]

    dy = uniform(forward().shape, gen)
    after, loop = [], []
    for _ in range(2):  # warm-up
        torch.autograd.grad(forward(), x, dy)
    for _ in range(repetitions):
        y = forward()
        after.append(elapsed_ms(lambda: torch.autograd.grad(y, x, dy)))
        del y
    y = forward()
    torch.autograd.grad(y, x, dy, retain_graph=True)
    for _ in range(repetitions):
        loop.append(elapsed_ms(lambda: torch.autograd.grad(y, x, dy, retain_graph=True)))
    return statistics.median(after), statistics.median(loop)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repetitions", type=int, default=11)
    parser.add_argument("--threads", default=f"1,{os.cpu_count()}", help="thread counts, comma-separated")
    args = parser.parse_args()
    print(f"# torch {torch.__version__}, CPU capability {torch.backends.cpu.get_cpu_capability()}", flush=True)
    for threads in (int(t) for t in args.threads.split(",")):
        torch.set_num_threads(threads)
        for case in POOL_CASES:
            after, loop = backward_times(case, args.repetitions)
            print(f"{case.name} {threads} after {after:.3f} loop {loop:.3f}", flush=True)


if __name__ == "__main__":
    main()
