#!/usr/bin/env python3
"""Time and memory of `patchpack version` on PE files whose resource type
directory holds many named entries that all share one name of 65,535 UTF-16
units (about 128 KiB), beside one ordinary version resource. A reader that
decodes every name it passes needs 128 KiB per entry; one that compares names
in place reads the file once. Sizes: 4,160 entries (a 165 KB file, 545 MB of
names), 16,500 entries (263 KB, 2.1 GB) and 50,000 entries (530 KB, 6.5 GB).

Each run is limited to 120 s and 4 GiB of address space, so that a reader
without the bound cannot take the machine's memory; a run that fails or is
stopped is reported with its exit code. The version must be read ("FileVersion:
1.2.3.4") in every run. Target: time and memory of the largest file close to
those of the smallest (bounded by the file's size, not by the names' text).

Prints one JSON line on stdout; the figures in words on stderr.

Usage: scripts/bench/hostile_pe.py [PATCHPACK] (default build/native's patchpack)
"""
import os
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import time

from benchlib import build_peak_rss, note, report

NAME_UNITS = 65535
RESOURCE_RVA = 0x1000
RESOURCE_OFFSET = 0x400
TIME_LIMIT_S = 120


def version_block():
    """A VS_VERSIONINFO with file and product version 1.2.3.4 and no children."""
    key = "VS_VERSION_INFO".encode("utf-16-le") + b"\0\0"
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x10000, 0x10002, 0x30004, 0x10002, 0x30004, 0x3F, 0, 0x40004, 1, 0, 0, 0)
    head = 6 + len(key)
    pad = (4 - head % 4) % 4
    length = head + pad + len(fixed)
    return struct.pack("<HHH", length, len(fixed), 0) + key + b"\0" * pad + fixed


def resource_area(named):
    """The tree: `named` entries sharing one name and one empty directory,
    then type 16 / name 1 / language 0x0409 holding the version block."""
    align4 = lambda at: (at + 3) & ~3
    name_at = 16 + 8 * (named + 1)
    empty_dir = align4(name_at + 2 + 2 * NAME_UNITS)
    name_dir = empty_dir + 16
    language_dir = name_dir + 24
    data_entry = language_dir + 24
    block_at = data_entry + 16
    block = version_block()
    area = bytearray(block_at + len(block))
    struct.pack_into("<HH", area, 12, named, 1)
    entry = struct.pack("<II", 0x80000000 | name_at, 0x80000000 | empty_dir)
    area[16:16 + 8 * named] = entry * named
    struct.pack_into("<II", area, 16 + 8 * named, 16, 0x80000000 | name_dir)
    struct.pack_into("<H", area, name_at, NAME_UNITS)
    area[name_at + 2:name_at + 2 + 2 * NAME_UNITS] = "N".encode("utf-16-le") * NAME_UNITS
    struct.pack_into("<HHII", area, name_dir + 12, 0, 1, 1, 0x80000000 | language_dir)
    struct.pack_into("<HHII", area, language_dir + 12, 0, 1, 0x0409, data_entry)
    struct.pack_into("<II", area, data_entry, RESOURCE_RVA + block_at, len(block))
    area[block_at:] = block
    return bytes(area)


def pe_file(named):
    """A PE32+ image with one section, ".rsrc", holding the tree."""
    area = resource_area(named)
    raw = (len(area) + 0x1FF) & ~0x1FF
    out = bytearray(RESOURCE_OFFSET + raw)
    out[0:2] = b"MZ"
    struct.pack_into("<I", out, 0x3C, 0x80)
    struct.pack_into("<I", out, 0x80, 0x4550)
    coff = 0x84
    struct.pack_into("<HHIIIHH", out, coff, 0x8664, 1, 0, 0, 0, 240, 0x22)
    opt = coff + 20
    struct.pack_into("<H", out, opt, 0x20B)
    struct.pack_into("<Q", out, opt + 24, 0x140000000)
    struct.pack_into("<II", out, opt + 32, 0x1000, 0x200)
    struct.pack_into("<II", out, opt + 56, RESOURCE_RVA + ((raw + 0xFFF) & ~0xFFF), RESOURCE_OFFSET)
    struct.pack_into("<I", out, opt + 108, 16)
    struct.pack_into("<II", out, opt + 112 + 8 * 2, RESOURCE_RVA, len(area))
    section = opt + 240
    out[section:section + 8] = b".rsrc\0\0\0"
    struct.pack_into("<IIII", out, section + 8, raw, RESOURCE_RVA, raw, RESOURCE_OFFSET)
    struct.pack_into("<I", out, section + 36, 0x40000040)
    out[RESOURCE_OFFSET:RESOURCE_OFFSET + len(area)] = area
    return bytes(out)


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))


def measure(runner, patchpack, path):
    """Wall seconds, peak KiB, exit code and whether the version was read."""
    start = time.perf_counter()
    # A session of its own, so that a stopped run takes patchpack with it.
    process = subprocess.Popen([runner, patchpack, "version", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, preexec_fn=limit_memory, start_new_session=True)
    try:
        stdout, stderr = process.communicate(timeout=TIME_LIMIT_S)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        return float(TIME_LIMIT_S), -1, "timeout", False
    wall = time.perf_counter() - start
    lines = stdout.splitlines()
    peak = int(lines[-1]) if lines and lines[-1].isdigit() else -1
    read = "FileVersion: 1.2.3.4" in stdout
    if process.returncode != 0:
        note("  exit %d: %s" % (process.returncode, stderr.strip()[-200:]))
    return wall, peak, process.returncode, read


def main():
    patchpack = sys.argv[1] if len(sys.argv) > 1 else "build/native/tools/patchpack/patchpack"
    rows = []
    with tempfile.TemporaryDirectory() as work:
        runner = build_peak_rss(work)
        for named in (4160, 16500, 50000):
            path = os.path.join(work, "names%d.exe" % named)
            data = pe_file(named)
            with open(path, "wb") as f:
                f.write(data)
            wall, peak, code, read = measure(runner, patchpack, path)
            note("%6d shared names, %4d KB file: %.3f s, peak %d KiB, exit %s, version %s" %
                 (named, len(data) // 1000, wall, peak, code, "read" if read else "NOT read"))
            rows.append(dict(entries=named, file_kb=len(data) // 1000, wall_s=round(wall, 3), peak_rss_kib=peak,
                             exit=code, version_read=read))
    report("hostile_pe", runs=rows, largest_wall_s=rows[-1]["wall_s"], largest_peak_rss_kib=rows[-1]["peak_rss_kib"],
           smallest_peak_rss_kib=rows[0]["peak_rss_kib"], all_read=all(r["version_read"] for r in rows))


if __name__ == "__main__":
    main()
