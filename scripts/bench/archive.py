#!/usr/bin/env python3
"""Extraction speed of the archive component against plain zlib inflate.

Writes a 100 MB archive (compressible text and incompressible random files)
with `patchpack archive create`, then, in the same run, times
`patchpack archive extract` (4 KiB output blocks with a progress event and a
message pump per block) beside a plain zlib inflate of the same streams with
1 MiB buffers that writes the same files. Prints the best of several rounds
and the ratio (target: at most 1.10), and patchpack's own peak memory
during extraction of a 10 MB and a 100 MB archive (target: flat in file
size), measured by scripts/bench/peak_rss.c.

Prints one JSON line on stdout; the figures in words on stderr.

Usage: scripts/bench/archive.py [PATCHPACK] (default build/native's patchpack)
"""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

from benchlib import build_peak_rss, note, report, run_with_peak_rss

MB = 1000 * 1000
MIB = 1 << 20


def make_files(folder, total):
    """Half compressible text, half random bytes, in files of about 10 MB."""
    rng = random.Random(1)
    paths = []
    words = [b"archive", b"volume", b"header", b"stream", b"patch", b"file", b"version", b"date"]
    size = 0
    index = 0
    while size < total:
        path = os.path.join(folder, "file%02d.%s" % (index, "txt" if index % 2 == 0 else "bin"))
        length = min(10 * MB, total - size)
        with open(path, "wb") as out:
            if index % 2 == 0:
                line_block = b"".join(b" ".join(rng.choice(words) for _ in range(12)) + b"\n" for _ in range(4096))
                written = 0
                while written < length:
                    piece = line_block[: length - written]
                    out.write(piece)
                    written += len(piece)
            else:
                out.write(os.urandom(length))
        paths.append(path)
        size += length
        index += 1
    return paths


def inflate_baseline(archive, headers, out_folder):
    """Plain zlib inflate of every stream with 1 MiB buffers, written to files."""
    os.makedirs(out_folder, exist_ok=True)
    with open(archive, "rb") as source:
        for header in headers:
            source.seek(header["data_start"])
            remaining = header["compressed_size"]
            inflater = zlib.decompressobj()
            name = os.path.join(out_folder, header["stored_name"].replace("\\", "/").split("/")[-1])
            with open(name, "wb", buffering=0) as out:
                while remaining > 0:
                    chunk = source.read(min(MIB, remaining))
                    remaining -= len(chunk)
                    data = inflater.decompress(chunk, MIB)
                    while data:
                        out.write(data)
                        data = inflater.decompress(inflater.unconsumed_tail, MIB)


def run_extract(patchpack, archive, out_folder):
    subprocess.run([patchpack, "archive", "extract", "-d", out_folder, archive], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def best_time(action, rounds):
    best = None
    for _ in range(rounds):
        start = time.perf_counter()
        action()
        took = time.perf_counter() - start
        best = took if best is None else min(best, took)
    return best


def entry_scaling(patchpack, work, counts, rounds):
    """Extraction of archives of many empty files: (count, archive bytes,
    best seconds) for each count."""
    results = []
    for count in counts:
        folder = os.path.join(work, "entries-%d" % count)
        os.makedirs(folder)
        names = ["e%06d" % i for i in range(count)]
        for name in names:
            open(os.path.join(folder, name), "wb").close()
        archive = os.path.join(work, "entries-%d.1" % count)
        subprocess.run([patchpack, "archive", "create", "-o", archive] + names, cwd=folder, check=True,
                       stdout=subprocess.DEVNULL)
        out = os.path.join(work, "entries-out")
        best = float("inf")
        for _ in range(rounds):
            shutil.rmtree(out, ignore_errors=True)
            os.sync()
            best = min(best, best_time(lambda: run_extract(patchpack, archive, out), 1))
        if len(os.listdir(out)) != count:
            raise SystemExit("extracted %d of %d entries" % (len(os.listdir(out)), count))
        shutil.rmtree(out, ignore_errors=True)
        shutil.rmtree(folder, ignore_errors=True)
        results.append((count, os.path.getsize(archive), best))
        os.remove(archive)
    return results


def peak_rss_kib(runner, patchpack, archive, out_folder):
    """Peak resident memory of one extraction: patchpack's own, through the
    runner (a child of the interpreter would count the interpreter's)."""
    code, peak = run_with_peak_rss(runner, [patchpack, "archive", "extract", "-d", out_folder, archive],
                                   stderr=subprocess.DEVNULL)
    if code != 0:
        raise SystemExit("patchpack archive extract failed with %d" % code)
    return peak


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    patchpack = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                                os.path.join(root, "build", "native", "tools", "patchpack", "patchpack"))
    rounds = int(os.environ.get("QORN_BENCH_ROUNDS", "3"))
    work = tempfile.mkdtemp(prefix="qorn-archive-bench-")
    try:
        os.makedirs(os.path.join(work, "src"))
        files = make_files(os.path.join(work, "src"), 100 * MB)
        archive = os.path.join(work, "big.1")
        subprocess.run([patchpack, "archive", "create", "-o", archive] + files, check=True, stdout=subprocess.DEVNULL)
        small = os.path.join(work, "small.1")
        subprocess.run([patchpack, "archive", "create", "-o", small] + files[:1], check=True, stdout=subprocess.DEVNULL)
        listing = json.loads(subprocess.run([patchpack, "archive", "list", "--json", archive], check=True,
                                            capture_output=True, text=True).stdout)
        headers = listing["headers"]
        original = sum(h["original_size"] for h in headers)

        out_ours = os.path.join(work, "out-ours")
        out_plain = os.path.join(work, "out-plain")

        def ours():
            run_extract(patchpack, archive, out_ours)

        def plain():
            inflate_baseline(archive, headers, out_plain)

        plain()  # warm the page cache for both
        ours()
        for header in headers:  # both wrote the same bytes
            name = header["stored_name"].split("/")[-1]
            with open(os.path.join(work, "out-ours", name), "rb") as a, open(os.path.join(work, "out-plain", name), "rb") as b:
                if a.read() != b.read():
                    raise SystemExit("outputs differ for " + name)
        # Rounds alternate, and each starts with the previous output removed
        # and the page cache written back (neither timed): the other's dirty
        # pages are not written back on this one's time, and load from other
        # work weighs on both alike.
        def fresh(folder):
            shutil.rmtree(folder, ignore_errors=True)
            os.sync()

        t_plain = t_ours = float("inf")
        for _ in range(rounds):
            fresh(out_plain)
            t_plain = min(t_plain, best_time(plain, 1))
            fresh(out_ours)
            t_ours = min(t_ours, best_time(ours, 1))
        runner = build_peak_rss(work)
        rss_small = peak_rss_kib(runner, patchpack, small, os.path.join(work, "rss-small"))
        rss_big = peak_rss_kib(runner, patchpack, archive, os.path.join(work, "rss-big"))
        scaling = entry_scaling(patchpack, work, (20000, 80000), rounds)
        (few, few_bytes, few_s), (many, many_bytes, many_s) = scaling
        note("archive: %d files, %.1f MB decoded, %.1f MB stored" %
             (len(headers), original / MB, os.path.getsize(archive) / MB))
        note("plain zlib inflate, 1 MiB buffers: %.3f s (%.0f MB/s)" % (t_plain, original / MB / t_plain))
        note("patchpack archive extract:         %.3f s (%.0f MB/s)" % (t_ours, original / MB / t_ours))
        note("ratio: %.2f (target <= 1.10)" % (t_ours / t_plain))
        note("peak memory of patchpack's extraction: %d KiB for %.0f MB, %d KiB for %.0f MB" %
             (rss_small, headers[0]["original_size"] / MB, rss_big, original / MB))
        for count, size, took in scaling:
            note("extraction of %d empty files (%.1f MB archive): %.3f s, %.1f us per entry" %
                 (count, size / MB, took, took / count * 1e6))
        note("time per entry, %d against %d entries: %.2f (target ~1.0)" %
             (many, few, (many_s / many) / (few_s / few)))
        report("archive", files=len(headers), decoded_mb=round(original / MB, 1),
               stored_mb=round(os.path.getsize(archive) / MB, 1), plain_inflate_s=round(t_plain, 4),
               extract_s=round(t_ours, 4), small_mb=round(headers[0]["original_size"] / MB, 1),
               small_peak_rss_kib=rss_small, big_mb=round(original / MB, 1), big_peak_rss_kib=rss_big,
               few_entries=few, few_entries_mb=round(few_bytes / MB, 1), few_entries_s=round(few_s, 4),
               many_entries=many, many_entries_mb=round(many_bytes / MB, 1), many_entries_s=round(many_s, 4))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
