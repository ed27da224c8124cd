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


OLD = {
    "Velmora.exe": random_bytes(3 << 20),
    "Velmora.dll": random_bytes(700000),
    "readme.txt": b"the old readme\n" * 300,
    "kept.txt": b"a file the update leaves alone\n",
}
NEW_FILES = {
    "Velmora.exe": random_bytes(3 << 20),
    "Velmora.dll": random_bytes(650000),
    "readme.txt": b"the new readme\n" * 310,
    "added.dat": random_bytes(200000),
}
NEW = dict(OLD, **NEW_FILES)


def run(*command, **kwargs):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)


def tree_of(root):
    """{relative path: SHA-256} of every file below `root`; folders as None."""
    tree = {}
    for folder, folders, files in os.walk(root):
        for name in folders:
            tree[os.path.relpath(os.path.join(folder, name), root)] = None
        for name in files:
            with open(os.path.join(folder, name), "rb") as f:
                tree[os.path.relpath(os.path.join(folder, name), root)] = hashlib.sha256(f.read()).hexdigest()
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


def check_copy(image, package, expect_new, finish):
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
        if tree == digests(NEW):
            state = "new"
        elif tree == digests(OLD):
            state = "old"
        else:
            wrong = sorted(name for name in set(tree) | set(NEW) | set(OLD)
                           if tree.get(name) not in (digests(OLD).get(name), digests(NEW).get(name)))
            return "the product is neither release after recovery; wrong: %s" % ", ".join(wrong)
        if expect_new and state != "new":
            return "the completed update was lost"
        if finish:
            applied = subprocess.run([os.path.join(package, "updater")], cwd=mount.point,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if applied.returncode != 0 or tree_of(product) != digests(NEW):
                return "the update run after recovery did not apply (%d): %s" % (
                    applied.returncode, applied.stderr.decode())
        return None
    finally:
        mount.close()
        os.remove(copy)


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
        # The package: the updater, the archive of the new files and the
        # companion file, outside the image.
        package = os.path.join(WORK, "package")
        sources = os.path.join(WORK, "new")
        os.makedirs(package)
        os.makedirs(sources)
        shutil.copy(UPDATER, os.path.join(package, "updater"))
        for name, data in NEW_FILES.items():
            with open(os.path.join(sources, name), "wb") as f:
                f.write(data)
        run(PATCHPACK, "archive", "create", "-o", os.path.join(package, "files.1"),
            *[os.path.join(sources, name) for name in NEW_FILES])
        run(PATCHPACK, "companion", "-o", os.path.join(package, "Updater.PVS"), "--overwrite", "always")

        product = os.path.join(mount.point, PRODUCT)
        os.makedirs(product)
        for name, data in OLD.items():
            with open(os.path.join(product, name), "wb") as f:
                f.write(data)
        run("sync", "-f", mount.point)

        child = subprocess.Popen([CUT_CHILD, package, product], stdout=subprocess.PIPE)
        cuts = 0
        while True:
            line = child.stdout.readline().decode().strip()
            if not line:
                break
            _, status = os.waitpid(child.pid, os.WUNTRACED)
            if not os.WIFSTOPPED(status):
                failures.append("the child ended at '%s' without stopping" % line)
                break
            cuts += 1
            completed = line.endswith("the update completed")
            commit_journal(mount.point)
            problem = check_copy(image, package, expect_new=completed, finish=completed or cuts % 8 == 1)
            if problem:
                failures.append("%s: %s" % (line, problem))
            os.kill(child.pid, signal.SIGCONT)
        child.wait()
        if child.returncode != 0:
            failures.append("the update itself failed: exit code %d" % child.returncode)
        if cuts < 20:
            failures.append("only %d cuts were made" % cuts)
        print("%d cuts checked" % cuts)
    finally:
        mount.close()
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
