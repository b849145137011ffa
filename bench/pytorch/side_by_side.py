#!/usr/bin/env python3
"""torvane's convolutions end to end in Octave beside PyTorch's CPU layers, in one run.

  python side_by_side.py MODULE_DIR [--cases C1,C2,C3,U1,U2,D1] [--threads 1,ALL]
                         [--repetitions N] [--warmup N] [--pause SECONDS]

MODULE_DIR holds the built modules (build/modules/mex or build/modules/oct). This
process keeps one Octave session (octave-cli) and talks to it down a pipe through
bench/octave/side_by_side.m: the shapes come from bench/octave/bench_cases.m and must
equal those of layers.py (the torvane size [X1 X2 X3 C N], column-major, read backwards
is PyTorch's N, C, D, H, W; the filter [F1 F2 F3 C M] read backwards is the weight
M, C, kD, kH, kW of both conv3d, whose output has the M maps, and conv_transpose3d,
whose input has them), and so must the flops of both counts.

Every repetition runs, at each thread count in turn and case after case, one forward
and one backward call of torvane (timed in Octave around the module's call, outputs
made by the call as a user gets them) and of PyTorch (as layers.py times it), the
side that goes first changing from one repetition to the next; both sides run at the
same thread count (TORVANE_NUM_THREADS, torch.set_num_threads). A short pause before
every side's turn lets the other's idle threads stop spinning. Each figure is a median
over the repetitions; the ratios are taken within this run.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time
from typing import Dict, List, Tuple

import torch

import layers

BENCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def octave_string(text: str) -> str:
    return "'" + text.replace("'", "''") + "'"


class OctaveSession:
    """One octave-cli that runs the commands of side_by_side.m and answers with lines."""

    def __init__(self, module_dir: str):
        self.proc = subprocess.Popen(["octave-cli", "-q", "--no-history", "--no-gui"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        self.send(f"addpath({octave_string(module_dir)}); addpath({octave_string(os.path.join(BENCH, 'octave'))}); "
                  "printf('%s\\n', which('torvane_conv'), which('torvane_convt')); fflush(stdout);")
        self.modules = [self.line(), self.line()]
        for path in self.modules:
            if os.path.dirname(path) != os.path.abspath(module_dir):
                raise SystemExit(f"Octave finds {path!r}, not a module in {module_dir}")

    def send(self, command: str) -> None:
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def line(self) -> str:
        text = self.proc.stdout.readline()
        if not text:
            raise SystemExit("Octave ended before it answered")
        if text.startswith("error: "):
            raise SystemExit(f"Octave: {text.strip()}")
        return text.rstrip("\n")

    def cases(self, names: List[str]) -> List[str]:
        self.send("side_by_side('cases', {" + ", ".join(octave_string(n) for n in names) + "});")
        return [self.line() for _ in names]

    def time(self, name: str, threads: int) -> Tuple[float, float]:
        self.send(f"side_by_side('time', {octave_string(name)}, {threads});")
        fwd, bwd = self.line().split()
        return float(fwd), float(bwd)

    def close(self) -> None:
        self.proc.stdin.close()
        self.proc.wait()


def matching_case(line: str) -> layers.ConvCase:
    """The case of layers.py that an answer of side_by_side('cases') describes; exits where they differ."""
    head, xs, fs, opts, flops = (part.strip() for part in line.split("|"))
    name, layer = head.split()
    xs = [int(v) for v in xs.split()] + [1] * 5
    fs = [int(v) for v in fs.split()]
    words = opts.split()
    options = {"stride": 1, "pad": 0, "dilation": 1}
    for key, value in zip(words[::2], words[1::2]):
        options[key] = int(value)  # every option of the cases is a single number
    seen = layers.ConvCase(name, tuple(reversed(xs[:5])), tuple(reversed(fs)), options["pad"], options["stride"],
                           options["dilation"], layer == "torvane_convt")
    known = {c.name: c for c in layers.CONV_CASES}
    if known.get(name) != seen:
        raise SystemExit(f"bench_cases.m's {name} is {seen}, layers.py's {known.get(name)}")
    if int(flops) != layers.conv_forward_flops(seen):
        raise SystemExit(f"{name}: Octave counts {flops} flops, layers.py {layers.conv_forward_flops(seen)}")
    return seen


def load() -> str:
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("module_dir", help="folder of the built modules, e.g. build/modules/mex")
    parser.add_argument("--cases", default="C1,C2,C3,U1,U2,D1,D2,D3", help="short names from bench_cases.m (C1 first: "
                        "the reference of the time per flop)")
    parser.add_argument("--threads", default=f"1,{os.cpu_count()}", help="thread counts, both sides")
    parser.add_argument("--repetitions", type=int, default=11, help="timed runs per pass (median)")
    parser.add_argument("--warmup", type=int, default=2, help="untimed repetitions first")
    parser.add_argument("--pause", type=float, default=0.05, help="seconds before each side's turn")
    args = parser.parse_args()
    names = args.cases.split(",")
    counts = [int(t) for t in args.threads.split(",")]

    octave = OctaveSession(args.module_dir)
    cases = [matching_case(line) for line in octave.cases(names)]
    torch_passes = {}
    for c in cases:
        forward, backward, kernel = layers.conv_passes(c, torch.Generator().manual_seed(1))
        torch_passes[c.name] = (forward, backward)
        print(f"{c.name}: PyTorch x {c.x}, weight {c.w}, stride {c.stride}, pad {c.pad}, dilation {c.dilation}, "
              f"{'conv_transpose3d' if c.transposed else 'conv3d'} ({kernel}); "
              f"{layers.conv_forward_flops(c) / 1e9:.3f} GFLOP forward")
    print(f"torch {torch.__version__}, OMP_WAIT_POLICY {os.environ.get('OMP_WAIT_POLICY', '(unset)')}; "
          f"Octave modules {', '.join(octave.modules)}")
    print(f"median of {args.repetitions} interleaved repetitions after {args.warmup}; load average {load()}")

    times: Dict[Tuple[int, str, str], List[Tuple[float, float]]] = {}
    for r in range(args.warmup + args.repetitions):
        for threads in counts:
            torch.set_num_threads(threads)
            for c in cases:
                sides = ["torvane", "pytorch"] if r % 2 == 0 else ["pytorch", "torvane"]
                for side in sides:
                    time.sleep(args.pause)
                    if side == "torvane":
                        fb = octave.time(c.name, threads)
                    else:
                        forward, backward = torch_passes[c.name]
                        fb = (layers.elapsed_ms(forward), layers.elapsed_ms(backward))
                    if r >= args.warmup:
                        times.setdefault((threads, c.name, side), []).append(fb)
    octave.close()
    print(f"load average at the end {load()}")
    report(cases, counts, times)


def report(cases, counts, times) -> None:
    """Per thread count, each case's medians on both sides, PyTorch's time over torvane's (above 1:
    torvane is faster), and each side's time per flop over its own on the first case."""
    def medians(key):
        runs = times[key]
        f = statistics.median(t[0] for t in runs)
        b = statistics.median(t[1] for t in runs)
        return f, b, statistics.median(t[0] + t[1] for t in runs)

    first = cases[0]
    for threads in counts:
        print(f"\nat {threads} thread{'s' if threads > 1 else ''}")
        print(f"{'case':<4} {'side':<16} {'fwd ms':>9} {'GF/s':>6} {'bwd ms':>9} {'GF/s':>6} {'f+b ms':>9} "
              f"{'GF/s':>6}   per flop / {first.name}: fwd   bwd   f+b")
        ref = {side: medians((threads, first.name, side)) for side in ("torvane", "pytorch")}
        ref_flops = layers.conv_forward_flops(first)
        for c in cases:
            flops = layers.conv_forward_flops(c)
            work = (flops, 2 * flops, 3 * flops)
            m = {side: medians((threads, c.name, side)) for side in ("torvane", "pytorch")}
            for i, side in enumerate(("torvane", "pytorch")):
                cells = " ".join(f"{t:9.2f} {w / t / 1e6:6.1f}" for t, w in zip(m[side], work))
                per_flop = "".join(f"{(t / w) / (r / rw):6.2f}" for t, w, r, rw in
                                   zip(m[side], work, ref[side], (ref_flops, 2 * ref_flops, 3 * ref_flops)))
                print(f"{c.name if i == 0 else '':<4} {side:<16} {cells}   {'':>15}{per_flop}")
            ratio = " ".join(f"{p / t:8.2f}x {'':>6}" for p, t in zip(m["pytorch"], m["torvane"]))
            print(f"{'':<4} {'pytorch/torvane':<16} {ratio}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
