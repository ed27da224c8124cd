"""Drives the built patchpack's diff: a patch made from two release folders
(subfolders, added, removed, changed and unchanged files, names that differ
in letter case only) read back by an independent reader of the archive list
and of the companion file's format 2; identical releases; the refusals with
their exact stderr line and exit code, and no output left."""
import hashlib
import json
import os
import random
import shutil
import struct
import sys

from patchpack_test_lib import run

PATCHPACK, VERSION_FIXTURE, WORK = sys.argv[1], sys.argv[2], sys.argv[3]

shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)


def tree(name, files):
    """A release folder of `files` ({path with '/': bytes}); None makes a folder."""
    root = os.path.join(WORK, name)
    os.makedirs(root)
    for relative, data in files.items():
        path = os.path.join(root, *relative.split("/"))
        if data is None:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return root


def read(path):
    with open(path, "rb") as f:
        return f.read()


def companion_operations(data):
    """The texts and operations of a format-2 companion file, read by the
    layout at the top of src/companion/companion_file.h."""
    assert data[:4] == b"QPVS" and struct.unpack_from("<H", data, 4)[0] == 2, data[:8]
    size = struct.unpack_from("<I", data, 8)[0]
    assert size == len(data) - 16
    at = 16
    overwrite = data[at]
    at += 1

    def text():
        nonlocal at
        length = struct.unpack_from("<H", data, at)[0]
        value = data[at + 2:at + 2 + length].decode("cp1252")
        at += 2 + length
        return value

    def state():
        nonlocal at
        exists = data[at]
        at += 1
        if not exists:
            return None
        size = struct.unpack_from("<q", data, at)[0]
        digest = data[at + 8:at + 40].hex()
        at += 40
        return (size, digest)

    texts = [text() for _ in range(5)]
    count = struct.unpack_from("<I", data, at)[0]
    at += 4
    operations = []
    for _ in range(count):
        kind = {1: "write", 2: "delta", 3: "remove"}[data[at]]
        at += 1
        path = text()
        entry = None
        if kind != "remove":
            entry = struct.unpack_from("<i", data, at)[0]
            at += 4
        operations.append((kind, path, entry, state(), state()))
    assert at == len(data), "bytes after the last operation"
    return overwrite, texts, operations


def state_of(data):
    return (len(data), hashlib.sha256(data).hexdigest())


CORE = random.Random(1).randbytes(3000)  # does not compress: the archive needs volumes below
# A program with a version resource (1.2.3.4) among the new release's files.
program = os.path.join(WORK, "program.exe")
run([VERSION_FIXTURE, program, "ProductName=Velmora"], 0)
new_program = read(program)
old_files = {
    "Velmora.exe": b"old program",
    "readme.txt": b"the same in both",
    "plugins/core.dll": b"core 2.0",
    "Locales/DE/app.mo": b"Hallo",
    "old/gone.txt": b"removed",
    "Manual.PDF": b"case only",
}
new_files = {
    "Velmora.exe": new_program,
    "readme.txt": b"the same in both",
    "plugins/core.dll": CORE,
    "locales/de/app.mo": b"Hallo",
    "plugins/new/added.dll": b"added",
    "manual.pdf": b"case only",
    "empty": None,
}
old = tree("old", old_files)
new = tree("new", new_files)
out = os.path.join(WORK, "out")
stdout, _ = run([PATCHPACK, "diff", old, new, "-o", out, "--product", "Velmora XQV", "--from-version", "2.0",
                 "--to-version", "2.1", "--overwrite", "never", "--target", "psProgramFiles\\Velmora XQV"], 0, stderr="")
archive_size = os.path.getsize(os.path.join(out, "files.1"))
companion = read(os.path.join(out, "Updater.PVS"))
assert stdout == (
    "unchanged         3 files             30 bytes\n"
    f"changed           2 files {3000 + len(new_program):14d} bytes\n"
    "added             1 files              5 bytes\n"
    "removed           1 files              7 bytes\n"
    "2 unchanged files differ from the old release in letter case only and are left as they are\n"
    "deltas: 0 of 2 changed files, their entries 0 bytes smaller than the whole files'\n"
    f"archive: {out}/files.1, {archive_size} bytes in 1 file, 3 entries\n"
    f"companion: {out}/Updater.PVS, {len(companion)} bytes, 4 operations\n"), stdout
assert sorted(os.listdir(out)) == ["Updater.PVS", "files.1"]
overwrite, texts, operations = companion_operations(companion)
assert overwrite == 1 and texts == ["files.1", "psProgramFiles\\Velmora XQV", "Velmora XQV", "2.0", "2.1"], texts
assert operations == [
    ("remove", "old\\gone.txt", None, state_of(b"removed"), None),
    ("write", "plugins\\core.dll", 0, state_of(b"core 2.0"), state_of(CORE)),
    ("write", "plugins\\new\\added.dll", 1, None, state_of(b"added")),
    ("write", "Velmora.exe", 2, state_of(b"old program"), state_of(new_program)),
], operations
listing = json.loads(run([PATCHPACK, "archive", "list", "--json", os.path.join(out, "files.1")], 0)[0])
assert [(h["stored_name"], h["original_size"], h["file_version"]) for h in listing["headers"]] == [
    ("plugins\\core.dll", 3000, ""), ("plugins\\new\\added.dll", 5, ""), ("Velmora.exe", len(new_program), "1.2.3.4")]
# The entries hold the new files' bytes.
unpacked = os.path.join(WORK, "unpacked")
run([PATCHPACK, "archive", "extract", "-d", unpacked, os.path.join(out, "files.1")], 0)
assert read(os.path.join(unpacked, "core.dll")) == CORE
assert read(os.path.join(unpacked, "Velmora.exe")) == new_program

# One thread or many, one file or volumes: the same bytes.
again = os.path.join(WORK, "again")
run([PATCHPACK, "diff", old, new, "-o", again, "--jobs", "1", "--product", "Velmora XQV", "--from-version", "2.0",
     "--to-version", "2.1", "--overwrite", "never"], 0, stderr="")
assert read(os.path.join(again, "files.1")) == read(os.path.join(out, "files.1"))
assert read(os.path.join(again, "Updater.PVS")) == companion
# What the updater shows and whether it closes programs ride in the header:
# format 4 is format 2 with settings (bits 0-1 the UI mode, bit 2 close apps),
# the body unchanged.
silent = os.path.join(WORK, "silent")
run([PATCHPACK, "diff", old, new, "-o", silent, "--jobs", "1", "--product", "Velmora XQV", "--from-version", "2.0",
     "--to-version", "2.1", "--overwrite", "never", "--ui", "silent", "--close-apps"], 0, stderr="")
with_settings = read(os.path.join(silent, "Updater.PVS"))
assert with_settings[4:8] == bytes([4, 0, 6, 0]), with_settings[:8]
assert with_settings[8:] == companion[8:]
run([PATCHPACK, "diff", old, new, "-o", os.path.join(WORK, "loud"), "--ui", "loud"], 2,
    stderr="patchpack: error: --ui: loud not in {full,progress,silent}\nRun 'patchpack --help' for usage.\n")
assert not os.path.exists(os.path.join(WORK, "loud"))
volumes = os.path.join(WORK, "volumes")
stdout, _ = run([PATCHPACK, "diff", old, new, "-o", volumes, "--volume-size", "1000"], 0, stderr="")
assert sorted(os.listdir(volumes)) == ["Updater.PVS", "files.1", "files.2", "files.3", "files.4"], os.listdir(volumes)
assert f"archive: {volumes}/files.1, " in stdout and " bytes in 4 files, 3 entries\n" in stdout, stdout

# A changed file that a delta makes from the old one in fewer bytes is
# stored as that delta (okDelta); with --delta never, whole.
LIBRARY = random.Random(2).randbytes(200000)
delta_old = tree("delta-old", {"lib/big.dll": LIBRARY, "small.txt": b"ab"})
delta_new = tree("delta-new", {"lib/big.dll": LIBRARY[:5000] + b"changed" + LIBRARY[5007:], "small.txt": b"cd"})
for mode, kinds in (("auto", ["delta", "write"]), ("never", ["write", "write"])):
    patch = os.path.join(WORK, "delta-" + mode)
    stdout, _ = run([PATCHPACK, "diff", delta_old, delta_new, "-o", patch, "--delta", mode], 0, stderr="")
    _, _, operations = companion_operations(read(os.path.join(patch, "Updater.PVS")))
    assert [op[0] for op in operations] == kinds, operations
    listing = json.loads(run([PATCHPACK, "archive", "list", "--json", os.path.join(patch, "files.1")], 0)[0])
    big = listing["headers"][0]
    if mode == "auto":
        assert big["compressed_size"] < 2000 and big["original_size"] < 2000, big
        assert "deltas: 1 of 2 changed files, their entries " in stdout, stdout
        assert int(stdout.split("their entries ")[1].split()[0]) > 190000, stdout
    else:
        assert big["original_size"] == 200000, big
        assert "deltas" not in stdout, stdout

# Two identical releases: a message, exit code 3, nothing written.
same = os.path.join(WORK, "same")
run([PATCHPACK, "diff", old, old, "-o", same], 3, stdout="",
    stderr=f"patchpack: {old} and {old} hold the same files (6): there is nothing to update; nothing was written\n")
assert not os.path.exists(same)

# Refusals: exit 1, one line, no output folder.
refused = os.path.join(WORK, "refused")
os.symlink(os.path.join(old, "plugins"), os.path.join(tree("linked", {"a.txt": b"a"}), "plugins"))
cased = tree("cased", {"lib/Core.dll": b"1", "lib/core.DLL": b"2"})
cased_message = sorted(["Core.dll", "core.DLL"], key=lambda name: os.listdir(os.path.join(cased, "lib")).index(name))
long_path = "a" * 60 + "/" + "b" * 43
for args, stderr in [
    ([old, os.path.join(WORK, "missing")],
     f"patchpack: error: The release folder {WORK}/missing does not exist or is no folder\n"),
    ([old, os.path.join(WORK, "linked")],
     f"patchpack: error: {WORK}/linked/plugins is a symbolic link or junction: a release must hold its files "
     "themselves, and links are not followed\n"),
    ([old, cased],
     f"patchpack: error: The folder {cased}/lib holds both {cased_message[0]} and {cased_message[1]}, which Windows "
     "takes for one name\n"),
    ([old, tree("device", {"lib/aux.dll": b"a device"})],
     f"patchpack: error: {WORK}/device/lib/aux.dll cannot be updated: its name names a device\n"),
    ([tree("dotted", {"a./b.txt": b"dot"}), new],
     f"patchpack: error: {WORK}/dotted/a. cannot be updated: its name ends in a dot or blank\n"),
    ([old, tree("staging", {".update-staging/journal": b"x"})],
     f"patchpack: error: {WORK}/staging/.update-staging/journal cannot be updated: its path "
     ".update-staging\\journal lies in the updater's staging folder\n"),
    ([old, tree("long", {long_path: b"x"})],
     f"patchpack: error: {WORK}/long/{long_path} cannot be stored: The stored name {long_path.replace('/', chr(92))} "
     "is longer than 103 characters\n"),
    ([old, tree("foreign", {"\u0100lbum.txt": b"x"})],
     f"patchpack: error: The name of {WORK}/foreign/\u0100lbum.txt cannot be stored: U+0100 is not in code page "
     "1252\n"),
]:
    run([PATCHPACK, "diff"] + args + ["-o", refused], 1, stdout="", stderr=stderr)
    assert not os.path.exists(refused), args
for args, error in [
    (["--overwrite", "sometimes"], "'sometimes' is not an overwrite mode (always, never, version, date, versiondate)"),
    (["--target", "psNowhere\\x"], "'psNowhere' is not a path specifier the updater knows"),
    (["--jobs", "0"], "--jobs"),
    (["--delta", "always"], "--delta"),
    (["--product", "\u65e5"], "'\u65e5' (U+65E5) is not in code page 1252"),
]:
    _, stderr = run([PATCHPACK, "diff", old, new, "-o", refused] + args, 2 if args[0] != "--product" else 1,
                    stdout="")
    assert stderr.startswith("patchpack: error: ") and error in stderr, stderr
    assert not os.path.exists(refused), args
_, stderr = run([PATCHPACK, "diff", old, new], 2)
assert "-o" in stderr, stderr
stdout, _ = run([PATCHPACK, "diff", "--help"], 0)
assert "3 the two releases hold the same files, nothing was written" in stdout, stdout
print("patchpack diff: OK")
