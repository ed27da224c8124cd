#!/usr/bin/env python3
"""Building on every core: `patchpack archive create` of 100 MB in 50 files
and `patchpack build` of a payload shaped like the shipped one, each timed
with --jobs 1 and with the default (one thread per processor), side by side
in the same run. Targets on 2 cores: the archive at most 0.6 times the
single-threaded time, the build at most 0.85 times (its largest item, which
one thread compresses, bounds it). Prose goes to stderr, one JSON line to
stdout.

Usage: parallel.py PATCHPACK [--runs N]
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchlib import note, report  # noqa: E402
from patchpack_bench import payload  # noqa: E402  the shipped payload's shape


def files(folder, count=50, size=2_000_000):
    """Files of 16 symbols at random: about half the size after deflate,
    which has to search for matches all the way (CPU-bound, like program
    code and data rather than text that compresses at once)."""
    rng = random.Random(2)
    table = bytes(b"ABCDEFGHIJKLMNOP"[i % 16] for i in range(256))
    paths = []
    for i in range(count):
        path = os.path.join(folder, f"file{i:02d}.bin")
        with open(path, "wb") as f:
            f.write(rng.randbytes(size).translate(table))
        paths.append(path)
    return paths


def timed(command):
    os.sync()  # the previous run's output is written back before, not during, this one
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def side_by_side(command, runs):
    """Median seconds with --jobs 1 and with the default, and the median of
    the per-run ratios (alternating runs and which goes first, so that load
    changes hit both)."""
    one, many, ratios = [], [], []
    for run in range(runs):
        if run % 2 == 0:
            a = timed(command + ["--jobs", "1"])
            b = timed(command)
        else:
            b = timed(command)
            a = timed(command + ["--jobs", "1"])
        one.append(a)
        many.append(b)
        ratios.append(b / a)
    return statistics.median(one), statistics.median(many), statistics.median(ratios)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("patchpack")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    cores = os.cpu_count()
    with tempfile.TemporaryDirectory() as folder:
        os.makedirs(os.path.join(folder, "archive"))
        archive_inputs = files(os.path.join(folder, "archive"))
        archive = [args.patchpack, "archive", "create", "-o", os.path.join(folder, "files.1")] + archive_inputs
        a_one, a_many, a_ratio = side_by_side(archive, args.runs)
        shipped = payload(folder, args.patchpack)
        build = [args.patchpack, "build", "-o", os.path.join(folder, "package"), "--target", "native", "--stub",
                 args.patchpack] + shipped
        b_one, b_many, b_ratio = side_by_side(build, args.runs)
    note(f"{cores} cores; archive create, 100 MB in 50 files: --jobs 1 {a_one * 1000:.0f} ms, "
         f"default {a_many * 1000:.0f} ms, ratio {a_ratio:.2f} (target <= 0.6 on 2 cores)")
    note(f"build, shipped payload shape: --jobs 1 {b_one * 1000:.0f} ms, default {b_many * 1000:.0f} ms, "
         f"ratio {b_ratio:.2f} (target <= 0.85 on 2 cores)")
    report("parallel", cores=cores, runs=args.runs, archive_jobs1_ms=round(a_one * 1000, 1),
           archive_default_ms=round(a_many * 1000, 1), archive_ratio=round(a_ratio, 3),
           build_jobs1_ms=round(b_one * 1000, 1), build_default_ms=round(b_many * 1000, 1),
           build_ratio=round(b_ratio, 3))

if __name__ == "__main__":
    main()
