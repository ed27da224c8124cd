"""The programs a build ships hold nothing of the machine or the moment they
were built on: no folder of the source or build tree, and a Windows
program's time stamp is SOURCE_DATE_EPOCH as configured, or 0."""
import os
import sys

epoch, source_dir, build_dir = sys.argv[1:4]
programs = sys.argv[4:]
for program in programs:
    with open(program, "rb") as f:
        data = f.read()
    for folder in (source_dir, build_dir, os.path.realpath(source_dir), os.path.realpath(build_dir)):
        assert folder.encode() not in data, f"{program} carries the folder name {folder}"
    if data[:2] == b"MZ":
        pe = int.from_bytes(data[0x3C:0x40], "little")
        assert data[pe:pe + 4] == b"PE\0\0", program
        stamp = int.from_bytes(data[pe + 8:pe + 12], "little")
        assert stamp == int(epoch or 0), f"{program} has the time stamp {stamp}, wanted {epoch or 0}"
    print("no folder names or time of linking:", os.path.basename(program))
