#!/usr/bin/env python3
"""The Linux launcher from its start to the updater's start, and its peak memory.

Builds a package shaped like the shipped one (an incompressible 13,909,882-byte
archive, a 3,865,872-byte updater, a 404-byte companion file) whose updater is
a probe that records the moment it starts and ends at once. Each run starts
the package with a temporary folder of its own and measures, from the
moment before the launcher is started to the probe's first instruction:
unpacking the payload, the start-up timer (250 ms by design) and starting the
updater. The time without the timer is the same figure less 250 ms. The peak
memory is the launcher's own peak resident size, measured by
scripts/bench/peak_rss.c.

Prints one JSON line on stdout; the figures in words on stderr.

Usage: launcher_start.py PATCHPACK STUB [--runs N]
"""
import argparse
import os
import random
import statistics
import subprocess
import tempfile
import time

from benchlib import build_peak_rss, note, report, run_with_peak_rss

SIZES = {"files.1": 13909882, "Updater.exe": 3865872, "Updater.PVS": 404}
TIMER_MS = 250

PROBE = r"""
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
int main(void) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const char* out = getenv("QORN_PROBE_OUT");
  FILE* f = out ? fopen(out, "w") : NULL;
  if (!f) return 1;
  fprintf(f, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  fclose(f);
  return 0;
}
"""

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("patchpack")
    parser.add_argument("stub")
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    rng = random.Random(1)
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "probe.c")
        with open(source, "w") as out:
            out.write(PROBE)
        probe = os.path.join(folder, "Updater.exe")
        subprocess.run(["cc", "-O2", "-o", probe, source], check=True)
        runner = build_peak_rss(folder)
        # The probe is padded to the shipped updater's size; a program's
        # trailing bytes are never loaded.
        with open(probe, "ab") as out:
            out.write(rng.randbytes(SIZES["Updater.exe"] - os.path.getsize(probe)))
        archive = os.path.join(folder, "files.1")
        with open(archive, "wb") as out:
            out.write(rng.randbytes(SIZES["files.1"]))
        companion = os.path.join(folder, "Updater.PVS")
        with open(companion, "wb") as out:
            out.write(rng.randbytes(SIZES["Updater.PVS"]))
        package = os.path.join(folder, "package")
        subprocess.run([args.patchpack, "build", "-o", package, "--target", "native", "--stub", args.stub, archive,
                        probe, companion], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        starts, peaks = [], []
        for run in range(args.runs):
            temp = os.path.join(folder, "tmp%d" % run)
            os.mkdir(temp)
            stamp = os.path.join(folder, "started%d" % run)
            env = dict(os.environ, TMPDIR=temp, QORN_PROBE_OUT=stamp)
            before = time.time_ns()
            code, peak = run_with_peak_rss(runner, [package], env=env, stderr=subprocess.DEVNULL)
            if code != 0 or not os.path.exists(stamp):
                raise SystemExit("the package did not start the probe (exit code %d)" % code)
            with open(stamp) as f:
                starts.append((int(f.read()) - before) / 1e6)
            peaks.append(peak)
        median = statistics.median(starts)
        note("launcher start -> updater start: median %.1f ms, best %.1f ms (%d runs)" % (median, min(starts), args.runs))
        note("without the %d ms start-up timer: median %.1f ms" % (TIMER_MS, median - TIMER_MS))
        note("launcher peak memory: %d KiB (largest of %d runs)" % (max(peaks), args.runs))
        report("launcher_start", runs=args.runs, start_median_ms=round(median, 1), start_best_ms=round(min(starts), 1),
               timer_ms=TIMER_MS, start_without_timer_ms=round(median - TIMER_MS, 1), peak_rss_kib=max(peaks),
               payload_bytes=sum(SIZES.values()))


if __name__ == "__main__":
    main()
