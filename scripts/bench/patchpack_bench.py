#!/usr/bin/env python3
"""Speed of `patchpack build` and `patchpack inspect` on a payload shaped like
the shipped one: an incompressible 13,909,882-byte archive, a 3,865,872-byte
program and a 404-byte data file. The program is real machine code: the
patchpack program being measured, repeated to that size. It deflates to about
0.4 at some 20 MB/s, as programs do; a made-up stand-in of random runs
between repeated text deflated three times as fast and made the archive
look like nearly all of the build's work.

build (one thread, --jobs 1) is compared with zlib compressing the same
bytes (size field included) at the same level and settings in the same run,
through Python's zlib module (the C library); target: at most 1.1 times. The
two sides alternate, and each starts from a written-back page cache (the
sync is not timed): the package written by one build must not be written
back on the next side's time. inspect reads the package in place; target:
under 50 ms wall for the whole process.

Prints one JSON line on stdout; the figures in words on stderr.

Usage: patchpack_bench.py PATCHPACK [--runs N] [--stub FILE --target win64|win32]
"""
import argparse
import os
import random
import statistics
import struct
import subprocess
import tempfile
import time
import zlib

from benchlib import note, report

SIZES = {"files.1": 13909882, "Updater.exe": 3865872, "Updater.PVS": 404}


def payload(folder, program):
    """The payload's files in `folder`; the program item is the bytes of the
    file `program`, repeated to the shipped program's size."""
    rng = random.Random(1)
    with open(program, "rb") as f:
        code = f.read()
    paths = []
    for name, size in SIZES.items():
        if name == "Updater.exe":
            data = (code * (size // len(code) + 1))[:size]
        else:
            data = rng.randbytes(size)
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        paths.append(path)
    return paths


def zlib_all(paths):
    os.sync()
    start = time.perf_counter()
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        c = zlib.compressobj(6, zlib.DEFLATED, 15, 8, 0)
        out = [c.compress(struct.pack("<i", len(data)))]
        view = memoryview(data)
        for at in range(0, len(data), 61440):
            out.append(c.compress(view[at:at + 61440]))
        out.append(c.flush())
        b"".join(out)
    return time.perf_counter() - start


def timed(command):
    os.sync()
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("patchpack")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--stub")
    parser.add_argument("--target", default="native")
    args = parser.parse_args()
    stub = args.stub or args.patchpack
    with tempfile.TemporaryDirectory() as folder:
        paths = payload(folder, args.patchpack)
        package = os.path.join(folder, "package")
        build = [args.patchpack, "build", "--jobs", "1", "-o", package, "--target", args.target, "--stub", stub] + paths
        builds, zlibs, ratios = [], [], []
        for run in range(args.runs):
            if run % 2 == 0:
                b = timed(build)
                z = zlib_all(paths)
            else:
                z = zlib_all(paths)
                b = timed(build)
            builds.append(b)
            zlibs.append(z)
            ratios.append(b / z)
        inspects = [timed([args.patchpack, "inspect", "--json", package]) for _ in range(args.runs)]
        note(f"payload {sum(SIZES.values()):,} bytes -> package {os.path.getsize(package):,} bytes ({args.target})")
        note(f"build:   median {statistics.median(builds) * 1000:.0f} ms, zlib alone {statistics.median(zlibs) * 1000:.0f} ms, "
             f"ratio median {statistics.median(ratios):.3f} (best {min(ratios):.3f}; target <= 1.1)")
        note(f"inspect: median {statistics.median(inspects) * 1000:.1f} ms wall, best {min(inspects) * 1000:.1f} ms (target < 50 ms)")
        report("patchpack", target=args.target, runs=args.runs, payload_bytes=sum(SIZES.values()),
               package_bytes=os.path.getsize(package), build_median_ms=round(statistics.median(builds) * 1000, 1),
               zlib_median_ms=round(statistics.median(zlibs) * 1000, 1),
               build_ratio_median=round(statistics.median(ratios), 3), build_ratio_best=round(min(ratios), 3),
               inspect_median_ms=round(statistics.median(inspects) * 1000, 1),
               inspect_best_ms=round(min(inspects) * 1000, 1))


if __name__ == "__main__":
    main()
