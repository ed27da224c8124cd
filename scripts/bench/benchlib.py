"""What the benchmarks share: the one JSON line each prints, and the peak
memory of a program measured on the program itself (scripts/bench/peak_rss.c).
"""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def report(benchmark, **figures):
    """Prints the benchmark's one JSON line on stdout."""
    print(json.dumps(dict(benchmark=benchmark, **figures), sort_keys=False), flush=True)


def note(text):
    """Human-readable progress and results go to stderr."""
    print(text, file=sys.stderr, flush=True)


def build_peak_rss(folder):
    """Compiles the peak memory runner into `folder` and returns its path."""
    runner = os.path.join(folder, "peak_rss")
    subprocess.run(["cc", "-O2", "-o", runner, os.path.join(HERE, "peak_rss.c")], check=True)
    return runner


def run_with_peak_rss(runner, command, **kwargs):
    """Runs `command` through the runner; returns (exit code, peak KiB)."""
    result = subprocess.run([runner] + list(command), stdout=subprocess.PIPE, text=True, **kwargs)
    lines = result.stdout.split()
    return result.returncode, int(lines[-1]) if lines else -1
