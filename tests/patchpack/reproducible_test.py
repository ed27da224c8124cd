"""Two builds of the same inputs give the same bytes: `patchpack build`,
`archive create` (one file and volumes) and `companion`, run in two folders
at different times, with the input files written in a different order, a
different umask and different access and change times. Only what the formats
store counts as input: file contents, names as given, options, and each
file's modification time (the archive keeps it as a local date, so the time
zone is pinned here)."""
import hashlib
import os
import shutil
import subprocess
import sys
import time

PATCHPACK, WORK = sys.argv[1], sys.argv[2]

CONTENTS = {
    "app.exe": b"MZ" + bytes(range(256)) * 400,
    "app.dll": os.urandom(150000),
    "docs/readme.txt": b"".join(b"line %d of the readme\n" % i for i in range(4000)),
    "empty.txt": b"",
}
MODIFIED = 1700000000  # the same modification time for every input, in both trees


def make_tree(root, order, umask):
    old = os.umask(umask)
    try:
        for name in order:
            target = os.path.join(root, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(CONTENTS[name])
            os.utime(target, (MODIFIED + len(order) * 1000, MODIFIED))  # access time differs from the modification
    finally:
        os.umask(old)


def build_all(root):
    """Runs each command in `root`; returns {output name: SHA-256}."""
    env = dict(os.environ, TZ="UTC")
    commands = [
        ["archive", "create", "-o", "files.1", "app.exe,version=2.0.0.0", "app.dll,version=1.1.0.0",
         "docs/readme.txt", "empty.txt"],
        ["archive", "create", "-o", "volumes.1", "--volume-size", "100000", "--level", "9", "app.exe", "app.dll"],
        ["companion", "-o", "Updater.PVS", "--target", "psProgramFiles\\Velmora XQV", "--overwrite", "version",
         "app.exe", "docs/readme.txt"],
        ["build", "-o", "package", "--target", "native", "--stub", PATCHPACK, "files.1", "app.dll,name=MxsItm_Dll,level=max",
         "Updater.PVS,level=none"],
    ]
    for command in commands:
        subprocess.run([PATCHPACK] + command, cwd=root, env=env, check=True, capture_output=True)
    outputs = sorted(n for n in os.listdir(root) if n.startswith(("files.", "volumes.", "Updater.PVS", "package")))
    assert "volumes.2" in outputs, outputs  # the volume option was taken
    digests = {}
    for name in outputs:
        with open(os.path.join(root, name), "rb") as f:
            digests[name] = hashlib.sha256(f.read()).hexdigest()
    return digests


shutil.rmtree(WORK, ignore_errors=True)
first = os.path.join(WORK, "first")
second = os.path.join(WORK, "elsewhere", "second tree")
make_tree(first, list(CONTENTS), 0o022)
make_tree(second, list(reversed(CONTENTS)), 0o077)
one = build_all(first)
time.sleep(2.1)  # past the archive's two-second date step
two = build_all(second)
assert one == two, f"builds differ:\n{one}\n{two}"
print("same bytes in two folders at two times:", ", ".join(f"{n} {d[:12]}" for n, d in one.items()))

# The inputs' modification time is stored: a changed one changes the archive,
# so the comparison above can fail.
os.utime(os.path.join(second, "app.dll"), (MODIFIED, MODIFIED + 3600))
assert build_all(second)["files.1"] != one["files.1"], "the archive ignores the files' dates"


# Compressing on several threads gives the bytes of one thread: archives
# (one file and volumes, files small enough to be compressed ahead and one
# too large for it, which the writer compresses itself) and packages. A
# missing file is reported as one thread reports it.
jobs_tree = os.path.join(WORK, "jobs")
os.makedirs(jobs_tree)
names = []
for i in range(12):
    name = f"part{i:02d}.bin"
    with open(os.path.join(jobs_tree, name), "wb") as f:
        f.write(os.urandom(1000 * i) + bytes(range(256)) * (300 * i + 1))
    names.append(name)
with open(os.path.join(jobs_tree, "large.bin"), "wb") as f:
    f.write((os.urandom(4096) + bytes(4096)) * (33 * 128 + 1))  # over 32 MiB
names.insert(5, "large.bin")
for name in names:
    os.utime(os.path.join(jobs_tree, name), (MODIFIED, MODIFIED))


def run_jobs(jobs, command):
    done = subprocess.run([PATCHPACK] + command + ["--jobs", str(jobs)], cwd=jobs_tree, capture_output=True,
                          text=True, env=dict(os.environ, TZ="UTC"))
    return done.returncode, done.stderr


def digests(prefix):
    found = {}
    for name in sorted(os.listdir(jobs_tree)):
        if name.startswith(prefix):
            with open(os.path.join(jobs_tree, name), "rb") as f:
                found[name.replace(prefix, "", 1)] = hashlib.sha256(f.read()).hexdigest()
    return found


for label, command in [
    ("archive", ["archive", "create", "--level", "1", "-o", "{out}.1"] + names),
    ("volumes", ["archive", "create", "--level", "6", "--volume-size", "100000", "-o", "{out}.1"] + names),
    ("package", ["build", "--target", "native", "--stub", PATCHPACK, "-o", "{out}"] +
     [f"{n},level=fastest" for n in names]),
]:
    results = {}
    for jobs in (1, 2, 3, 8):
        out = f"{label}-j{jobs}"
        assert run_jobs(jobs, [part.format(out=out) for part in command]) [0] == 0, (label, jobs)
        results[jobs] = digests(out)
    assert results[1] and all(r == results[1] for r in results.values()), (label, results)
    missing = [part.format(out=label + "-missing") for part in command]
    missing[missing.index("part07.bin" if "part07.bin" in missing else "part07.bin,level=fastest")] = "gone.bin"
    missing.append("gone-too.bin")
    one = run_jobs(1, missing)
    assert one[0] == 1 and "gone.bin" in one[1], one
    for jobs in (2, 8):
        assert run_jobs(jobs, missing) == one, (label, jobs)
    print(f"{label}: the same bytes with 1, 2, 3 and 8 jobs ({len(results[1])} files)")
