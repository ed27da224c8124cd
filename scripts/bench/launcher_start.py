#!/usr/bin/env python3
"""The Linux launcher from its start to the updater's start, and its peak memory.

Builds a package shaped like the shipped one (an incompressible 13,909,882-byte
archive, a 3,865,872-byte updater, a 404-byte companion file) whose updater is
a probe that records the moment it starts and ends at once. Each run starts
the package with a temporary folder of its own and measures, from the
moment before the launcher is started to the probe's first instruction:
unpacking the payload, the start-up timer (250 ms by design) and starting the
updater. The time without the timer is the same figure less 250 ms. The peak
memory is the maximum resident size of the launcher's process tree (the probe
is a few hundred KiB).

Usage: launcher_start.py PATCHPACK STUB [--runs N]
"""
import argparse
import os
import random
import statistics
import subprocess
import tempfile
import time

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

# Starts a program and prints its own peak resident size. Python cannot do
# this itself: a child forked from the interpreter counts the interpreter's
# pages as its own until it executes the program.
RUNNER = r"""
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return 2;
  printf("%ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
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
        runner_source = os.path.join(folder, "runner.c")
        with open(runner_source, "w") as out:
            out.write(RUNNER)
        runner = os.path.join(folder, "runner")
        subprocess.run(["cc", "-O2", "-o", runner, runner_source], check=True)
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
            child = subprocess.run([runner, package], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   text=True)
            if child.returncode != 0 or not os.path.exists(stamp):
                raise SystemExit("the package did not start the probe (exit code %d)" % child.returncode)
            with open(stamp) as f:
                starts.append((int(f.read()) - before) / 1e6)
            peaks.append(int(child.stdout.split()[0]))
        median = statistics.median(starts)
        print("launcher start -> updater start: median %.1f ms, best %.1f ms (%d runs)" % (median, min(starts), args.runs))
        print("without the %d ms start-up timer: median %.1f ms" % (TIMER_MS, median - TIMER_MS))
        print("launcher peak memory: %d KiB (largest of %d runs)" % (max(peaks), args.runs))


if __name__ == "__main__":
    main()
