#!/usr/bin/env python3
"""PyTorch's CPU layers at the shapes of conv_bench and pool_bench, for comparison.

Beside conv_bench's convolutions C1-C3: the transposed convolutions U1-U2 (conv_transpose3d)
and the dilated convolutions D1-D3, the shapes of bench/octave/bench_cases.m.

Each case runs once at PyTorch's own default thread count (torch.get_num_threads()
as it starts) and once at one thread, in this one process. Figures are medians of
interleaved forward and backward runs after warm-up.

  python layers.py [--repetitions N] [--warmup N]

The layouts match: a column-major X1 x X2 x X3 x maps x instances array is, read in
row-major order, instances x maps x X3 x X2 x X1, which is PyTorch's NCDHW. All
spatial sizes here are cubes, so the order of the spatial axes does not matter.

Backward is timed apart from forward: torch.autograd.grad over a graph kept from
one forward call (retain_graph), so a backward run does only the backward kernels
(convolution: dX, dW and db from a given dY; pooling: dX routed through the
indices the forward saved). autograd.grad returns fresh gradients, so no run adds
into the gradients of another.
"""
import argparse
import statistics
import time
from dataclasses import dataclass
from typing import Callable, Optional, Tuple

import torch
import torch.nn.functional as F


@dataclass(frozen=True)
class ConvCase:
    name: str
    x: Tuple[int, int, int, int, int]  # N, C, D, H, W
    w: Tuple[int, int, int, int, int]  # out, in, kD, kH, kW (transposed: in, out, kD, kH, kW)
    pad: int
    stride: int = 1
    dilation: int = 1
    transposed: bool = False  # conv_transpose3d (the torvane_convt layer) instead of conv3d


@dataclass(frozen=True)
class PoolCase:
    name: str
    x: Tuple[int, int, int, int, int]  # N, C, D, H, W
    pool: int
    stride: int
    pad: int


CONV_CASES = [
    ConvCase("C1", (4, 16, 32, 32, 32), (32, 16, 3, 3, 3), 1),
    ConvCase("C2", (2, 32, 16, 16, 16), (64, 32, 3, 3, 3), 1),
    ConvCase("C3", (64, 32, 4, 4, 4), (128, 32, 4, 4, 4), 0),  # fully connected: output 1^3
    ConvCase("U1", (2, 32, 16, 16, 16), (32, 16, 2, 2, 2), 0, stride=2, transposed=True),  # output 32^3 x 16
    ConvCase("U2", (2, 32, 32, 32, 32), (32, 16, 3, 3, 3), 1, transposed=True),  # output 32^3 x 16
    ConvCase("D1", (4, 16, 32, 32, 32), (32, 16, 3, 3, 3), 2, dilation=2),
    ConvCase("D2", (1, 64, 32, 32, 32), (64, 64, 3, 3, 3), 8, dilation=8),  # a dilated-context layer
    ConvCase("D3", (1, 64, 32, 32, 32), (64, 64, 3, 3, 3), 8, stride=2, dilation=8),  # the same at stride 2
]

POOL_CASES = [
    PoolCase("P1", (2, 16, 64, 64, 64), 2, 2, 0),
    PoolCase("P2", (2, 16, 64, 64, 64), 3, 2, 1),
    PoolCase("P3", (1, 8, 64, 64, 64), 3, 1, 1),
]


def uniform(shape, generator) -> torch.Tensor:
    """Values uniform in [-1, 1), as the C++ benchmarks use (no denormals, no ties to speak of)."""
    return torch.rand(shape, generator=generator, dtype=torch.float32) * 2 - 1


def elapsed_ms(work: Callable[[], object]) -> float:
    start = time.perf_counter()
    work()
    return (time.perf_counter() - start) * 1e3


def measure(forward: Callable[[], object], backward: Callable[[], object], repetitions: int,
            warmup: int) -> Tuple[float, float]:
    """Median forward and backward times in ms; the two passes alternate as in the C++ benchmarks."""
    for _ in range(warmup):
        forward()
        backward()
    fwd, bwd = [], []
    for _ in range(repetitions):
        fwd.append(elapsed_ms(forward))
        bwd.append(elapsed_ms(backward))
    return statistics.median(fwd), statistics.median(bwd)


def conv_forward_flops(c: ConvCase) -> int:
    """Floating-point operations of one forward pass: 2 per filter element (w) at every position
    of the side with w's first size of maps (the output of conv3d, the input of conv_transpose3d)
    and instance. The backward pass has twice as many (dX and dW)."""
    if c.transposed:
        positions = c.x[2] * c.x[3] * c.x[4]
    else:
        positions = 1
        for size, k in zip(c.x[2:], c.w[2:]):
            positions *= (size + 2 * c.pad - c.dilation * (k - 1) - 1) // c.stride + 1
    elements = 1
    for size in c.w:
        elements *= size
    return 2 * c.x[0] * elements * positions


def conv_layer(c: ConvCase):
    """The case's layer as a function of x, w and b."""
    if c.transposed:
        return lambda x, w, b: F.conv_transpose3d(x, w, b, stride=c.stride, padding=c.pad, dilation=c.dilation)
    return lambda x, w, b: F.conv3d(x, w, b, stride=c.stride, padding=c.pad, dilation=c.dilation)


def conv_passes(c: ConvCase, gen):
    x = uniform(c.x, gen).requires_grad_()
    w = uniform(c.w, gen).requires_grad_()
    b = uniform(c.w[1] if c.transposed else c.w[0], gen).requires_grad_()
    layer = conv_layer(c)

    def forward():
        with torch.no_grad():  # no graph: the forward kernel alone, as the module's forward call
            return layer(x, w, b)

    y = layer(x, w, b)  # the graph every backward run goes through
    dy = uniform(y.shape, gen)

    def backward():
        return torch.autograd.grad(y, (x, w, b), dy, retain_graph=True)

    return forward, backward, conv_backend(x, w, b, c)


def pool_passes(c: PoolCase, gen):
    x = uniform(c.x, gen).requires_grad_()

    def forward():
        with torch.no_grad():
            return F.max_pool3d(x, c.pool, c.stride, c.pad, return_indices=True)

    y, _ = F.max_pool3d(x, c.pool, c.stride, c.pad, return_indices=True)
    dy = uniform(y.shape, gen)

    def backward():
        return torch.autograd.grad(y, x, dy, retain_graph=True)

    return forward, backward, "max_pool3d_with_indices"


def conv_backend(x, w, b, c: ConvCase) -> str:
    """The kernel family PyTorch picks for this convolution (a private hook; '?' if it has moved)."""
    try:
        backend = torch._C._select_conv_backend(x, w, b, [c.stride] * 3, [c.pad] * 3, [c.dilation] * 3,
                                                c.transposed, [0] * 3, 1, None)
        name = str(backend).rsplit(".", 1)[-1]
        # Some members have no Python name ('???'): their number in ATen's ConvBackend instead.
        return name if name != "???" else f"ConvBackend {int(backend)}"
    except (AttributeError, RuntimeError, TypeError):
        return "?"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repetitions", type=int, default=11, help="timed runs per pass (median)")
    parser.add_argument("--warmup", type=int, default=3, help="untimed runs of both passes first")
    args = parser.parse_args()

    default_threads = torch.get_num_threads()
    print(f"torch {torch.__version__}, default threads {default_threads}, "
          f"mkldnn (oneDNN) available {torch.backends.mkldnn.is_available()}, "
          f"CPU capability {torch.backends.cpu.get_cpu_capability()}")
    print(f"median of {args.repetitions} interleaved runs after {args.warmup} warm-up runs")
    print(f"{'case':<5} {'threads':>7} {'fwd ms':>9} {'bwd ms':>9}  kernel")

    cases = [(c, conv_passes) for c in CONV_CASES] + [(c, pool_passes) for c in POOL_CASES]
    for threads in (default_threads, 1):
        torch.set_num_threads(threads)
        for case, passes in cases:
            gen = torch.Generator().manual_seed(1)
            forward, backward, kernel = passes(case, gen)
            fwd, bwd = measure(forward, backward, args.repetitions, args.warmup)
            print(f"{case.name:<5} {threads:>7} {fwd:9.3f} {bwd:9.3f}  {kernel}", flush=True)
    torch.set_num_threads(default_threads)


if __name__ == "__main__":
    main()
