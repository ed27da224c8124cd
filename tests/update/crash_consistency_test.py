"""What a power cut leaves of an update, on a real file system.

An ext4 file system on a loop device holds an installed product. The update
runs there (crash_cut_child: the update engine with the system's file
operations) and stops itself before every operation that changes a name,
after the first block of each staged file, and once it has completed. At
each stop the test makes the file system commit its journal without writing
any file's pending data (an fsync of an unrelated file: what the kernel does
on its own every few seconds), and copies the disk image: that copy is what
a power cut at that moment leaves. On each copy, mounted, the real updater
puts right what it finds (`updater --recover`); the product must then be
the old release or the new one, whole, byte for byte. On some copies the
update is then run to its end, which must give the new release.

Two updates are cut so: one of whole files (`patchpack archive create` and
`companion`) and one made from two releases (`patchpack diff`: subfolders,
an added and a removed file, a delta).

The page cache of a killed process survives; this test is what shows
whether the bytes an update relies on were on the disk.

usage: crash_consistency_test.py CUT_CHILD UPDATER PATCHPACK WORK_DIR
Needs root (losetup, mount); exits 77 (skipped) without it.
"""
import hashlib
import os
import random
import shutil
import signal
import subprocess
import sys

CUT_CHILD, UPDATER, PATCHPACK, WORK = sys.argv[1:5]
SKIPPED = 77
IMAGE_SIZE = 64 << 20
PRODUCT = os.path.join("Program Files", "Velmora XQV")  # where psProgramFiles leads on Linux

rng = random.Random(25)


def random_bytes(size):
    return rng.randbytes(size)


# A patch of whole files (format 1): three files replaced, one added.
FILES_OLD = {
    "Velmora.exe": random_bytes(3 << 20),
    "Velmora.dll": random_bytes(700000),
    "readme.txt": b"the old readme\n" * 300,
    "kept.txt": b"a file the update leaves alone\n",
}
FILES_STORED = {
    "Velmora.exe": random_bytes(3 << 20),
    "Velmora.dll": random_bytes(650000),
    "readme.txt": b"the new readme\n" * 310,
    "added.dat": random_bytes(200000),
}
FILES_NEW = dict(FILES_OLD, **FILES_STORED)

# A patch made from two releases (format 2): a changed program and library
# (the program as a delta), a file added in a new subfolder, a removed file
# whose folder goes with it, unchanged files.
RELEASE_OLD = {
    "Velmora.exe": random_bytes(2 << 20),
    "lib/core.dll": random_bytes(500000),
    "lib/de/strings.txt": b"Zeichenketten\n" * 100,
    "plugins/old.dll": random_bytes(100000),
    "readme.txt": b"unchanged\n",
}
RELEASE_NEW = {
    "Velmora.exe": RELEASE_OLD["Velmora.exe"][:1000000] + random_bytes(5000) + RELEASE_OLD["Velmora.exe"][1000000:],
    "lib/core.dll": random_bytes(520000),
    "lib/de/strings.txt": RELEASE_OLD["lib/de/strings.txt"],
    "locales/fr/messages.txt": b"messages\n" * 200,
    "readme.txt": RELEASE_OLD["readme.txt"],
}


def run(*command, **kwargs):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)


def tree_of(root):
    """{relative path: SHA-256} of every file below `root`; folders as None."""
    tree = {}
    for folder, folders, files in os.walk(root):
        for name in files:
            with open(os.path.join(folder, name), "rb") as f:
                relative = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
                tree[relative] = hashlib.sha256(f.read()).hexdigest()
    return tree


def digests(files):
    return {name: hashlib.sha256(data).hexdigest() for name, data in files.items()}


class Mount:
    """An image file mounted through a loop device of its own."""

    def __init__(self, image, point):
        self.point = point
        os.makedirs(point, exist_ok=True)
        run("mount", "-o", "loop", image, point)

    def close(self):
        run("umount", self.point)


def commit_journal(mount_point):
    # fsync of a file of its own makes ext4 commit the running transaction
    # (every rename and creation so far), but writes no other file's data.
    with open(os.path.join(mount_point, "sentinel"), "ab") as f:
        f.write(b".")
        f.flush()
        os.fsync(f.fileno())


def write_tree(root, files):
    for name, data in files.items():
        path = os.path.join(root, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def check_copy(image, package, old, new, expect_new, finish):
    """Mounts a copy of the image, lets the updater put it right, and checks
    that the product is the old release or the new one. Returns the problem,
    or None."""
    copy = os.path.join(WORK, "cut.img")
    shutil.copyfile(image, copy)
    mount = Mount(copy, os.path.join(WORK, "cut"))
    try:
        product = os.path.join(mount.point, PRODUCT)
        recovered = subprocess.run([os.path.join(package, "updater"), "--recover"], cwd=mount.point,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if recovered.returncode != 0:
            return "updater --recover ended with %d: %s" % (recovered.returncode, recovered.stderr.decode())
        tree = tree_of(product)
        if tree == digests(new):
            state = "new"
        elif tree == digests(old):
            state = "old"
        else:
            wrong = sorted(name for name in set(tree) | set(new) | set(old)
                           if tree.get(name) not in (digests(old).get(name), digests(new).get(name)))
            return "the product is neither release after recovery; wrong: %s" % ", ".join(wrong)
        if expect_new and state != "new":
            return "the completed update was lost"
        if finish:
            applied = subprocess.run([os.path.join(package, "updater")], cwd=mount.point,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if applied.returncode != 0 or tree_of(product) != digests(new):
                return "the update run after recovery did not apply (%d): %s" % (
                    applied.returncode, applied.stderr.decode())
        return None
    finally:
        mount.close()
        os.remove(copy)


def make_package(scenario, product):
    """The package folder of `scenario`, and the old and new product."""
    package = os.path.join(WORK, scenario + "-package")
    shutil.rmtree(package, ignore_errors=True)
    os.makedirs(package)
    shutil.copy(UPDATER, os.path.join(package, "updater"))
    if scenario == "files":
        sources = os.path.join(WORK, "stored")
        write_tree(sources, FILES_STORED)
        run(PATCHPACK, "archive", "create", "-o", os.path.join(package, "files.1"),
            *[os.path.join(sources, name) for name in FILES_STORED])
        run(PATCHPACK, "companion", "-o", os.path.join(package, "Updater.PVS"), "--overwrite", "always")
        old, new = FILES_OLD, FILES_NEW
    else:
        releases = os.path.join(WORK, "releases")
        shutil.rmtree(releases, ignore_errors=True)
        write_tree(os.path.join(releases, "old"), RELEASE_OLD)
        write_tree(os.path.join(releases, "new"), RELEASE_NEW)
        out = os.path.join(releases, "patch")
        run(PATCHPACK, "diff", os.path.join(releases, "old"), os.path.join(releases, "new"), "-o", out)
        for name in ("files.1", "Updater.PVS"):
            shutil.copy(os.path.join(out, name), os.path.join(package, name))
        old, new = RELEASE_OLD, RELEASE_NEW
    shutil.rmtree(product, ignore_errors=True)
    write_tree(product, old)
    return package, old, new


def cut_everywhere(scenario, image, mount):
    """Runs the update of `scenario` on the mounted image, checking a copy of
    the disk at every cut. Returns what failed."""
    failures = []
    product = os.path.join(mount.point, PRODUCT)
    package, old, new = make_package(scenario, product)
    run("sync", "-f", mount.point)
    child = subprocess.Popen([CUT_CHILD, package, product], stdout=subprocess.PIPE)
    cuts = 0
    while True:
        line = child.stdout.readline().decode().strip()
        if not line:
            break
        _, status = os.waitpid(child.pid, os.WUNTRACED)
        if not os.WIFSTOPPED(status):
            failures.append("%s: the child ended at '%s' without stopping" % (scenario, line))
            break
        cuts += 1
        completed = line.endswith("the update completed")
        commit_journal(mount.point)
        problem = check_copy(image, package, old, new, expect_new=completed, finish=completed or cuts % 8 == 1)
        if problem:
            failures.append("%s, %s: %s" % (scenario, line, problem))
        os.kill(child.pid, signal.SIGCONT)
    child.wait()
    if child.returncode != 0:
        failures.append("%s: the update itself failed: exit code %d" % (scenario, child.returncode))
    if cuts < 20:
        failures.append("%s: only %d cuts were made" % (scenario, cuts))
    print("%s: %d cuts checked" % (scenario, cuts))
    return failures


def main():
    if os.geteuid() != 0 or shutil.which("losetup") is None or shutil.which("mkfs.ext4") is None:
        print("skipped: needs root, losetup and mkfs.ext4")
        return SKIPPED
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    image = os.path.join(WORK, "disk.img")
    with open(image, "wb") as f:
        f.truncate(IMAGE_SIZE)
    run("mkfs.ext4", "-q", "-F", image)
    try:
        mount = Mount(image, os.path.join(WORK, "disk"))
    except subprocess.CalledProcessError as e:
        print("skipped: cannot mount a loop device here: %s" % e.stderr.decode().strip())
        return SKIPPED

    failures = []
    try:
        for scenario in ("files", "release"):
            failures += cut_everywhere(scenario, image, mount)
    finally:
        mount.close()
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
