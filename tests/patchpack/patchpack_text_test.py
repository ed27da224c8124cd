"""Drives the built patchpack: the ANSI texts that `version --json` and
`archive list --json` print reach JSON through code page 1252, the bytes
0x80-0x9F included (the five the code page leaves undefined as the C1
controls of their value); text on the command line (UTF-8 here) is stored in
code page 1252, and a character the code page cannot hold is refused with a
line that names it, leaving no output."""
import json
import os
import shutil
import subprocess
import sys

from patchpack_test_lib import run

PATCHPACK, VERSION_FIXTURE, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
UNDEFINED = (0x81, 0x8D, 0x8F, 0x90, 0x9D)
HIGH = bytes(range(0x80, 0xA0))
HIGH_TEXT = "".join(chr(b) if b in UNDEFINED else bytes([b]).decode("cp1252") for b in HIGH)
assert HIGH_TEXT[0] == "\u20ac" and HIGH_TEXT[1] == "\x81" and HIGH_TEXT[-1] == "\u0178"

shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)

# A version resource with the characters of 0x80-0x9F, Latin-1 and a
# character the code page cannot hold ('?' in ANSI, '?' in JSON).
image = os.path.join(WORK, "versioned.exe")
run([VERSION_FIXTURE, image, "CompanyName=" + HIGH_TEXT, "ProductName=Gr\u00fc\u00dfe \u65e5", "Comments=plain"], 0)
info = json.loads(run([PATCHPACK, "version", "--json", image], 0, stderr="")[0])
assert info["CompanyName"] == HIGH_TEXT, ascii(info["CompanyName"])
assert info["ProductName"] == "Gr\u00fc\u00dfe ?", ascii(info["ProductName"])
assert info["Comment"] == "plain" and info["FileVersion"] == "1.2.3.4", info
# The text form shows the texts in the terminal's encoding (UTF-8 here).
done = subprocess.run([PATCHPACK, "version", image], capture_output=True, check=True)
assert ("CompanyName: " + HIGH_TEXT + "\n").encode() in done.stdout, done.stdout

# Without version=, a Windows program's version resource gives its version;
# version= overrides it, an empty one too; a file without one has none.
with open(os.path.join(WORK, "plain.txt"), "wb") as f:
    f.write(b"no program")
versions = os.path.join(WORK, "versions.1")
run([PATCHPACK, "archive", "create", "-o", versions, image, os.path.join(WORK, "plain.txt")], 0, stderr="")
listed = json.loads(run([PATCHPACK, "archive", "list", "--json", versions], 0)[0])["headers"]
assert [h["file_version"] for h in listed] == ["1.2.3.4", ""], listed
for given, stored in (("7.0", "7.0"), ("", "")):
    run([PATCHPACK, "archive", "create", "-o", versions, image + ",version=" + given], 0, stderr="")
    listed = json.loads(run([PATCHPACK, "archive", "list", "--json", versions], 0)[0])["headers"]
    assert [h["file_version"] for h in listed] == [stored], (given, listed)

# An archive whose stored name and version hold the same characters, given
# as the host writes them: the archive stores their code page 1252 bytes.
name = "n" + HIGH_TEXT + ".txt"
with open(os.path.join(WORK, name), "wb") as f:
    f.write(b"content")
done = subprocess.run([PATCHPACK, "archive", "create", "-o", "files.1", name + ",version=1.\u20ac\u0178"], cwd=WORK,
                      capture_output=True, text=True)
assert done.returncode == 0 and done.stdout == "files.1\n", (done.stdout, done.stderr)
with open(os.path.join(WORK, "files.1"), "rb") as f:
    assert (b"n" + HIGH + b".txt") in f.read(), "the stored name in code page 1252"
listing = json.loads(run([PATCHPACK, "archive", "list", "--json", os.path.join(WORK, "files.1")], 0, stderr="")[0])
assert listing["count"] == 1, listing
assert listing["headers"][0]["stored_name"] == name, ascii(listing["headers"][0]["stored_name"])
assert listing["headers"][0]["file_version"] == "1.\u20ac\u0178", ascii(listing["headers"][0]["file_version"])
# Extracted, the file has the host's name again.
run([PATCHPACK, "archive", "extract", "-d", os.path.join(WORK, "unpacked"), os.path.join(WORK, "files.1")], 0,
    stderr="")
assert os.listdir(os.path.join(WORK, "unpacked")) == [name], ascii(os.listdir(os.path.join(WORK, "unpacked")))
stdout, _ = run([PATCHPACK, "archive", "list", os.path.join(WORK, "files.1")], 0, stderr="")
assert stdout.endswith(" 1.\u20ac\u0178       " + name + "\n"), ascii(stdout)

# Item names and file names on the command line: each stored in code page
# 1252 and extracted again under the host's name; a character outside the
# code page (or bytes that are no UTF-8) is refused and nothing is written.
with open(os.path.join(WORK, "Caf\u00e9.txt"), "wb") as f:
    f.write(b"cafe")
package = os.path.join(WORK, "package")
cases = [
    # (item argument, name, file name) as JSON shows them, or the error's tail
    ("Caf\u00e9.txt", "mxStoredItem1", "Caf\u00e9.txt"),
    ("Caf\u00e9.txt,name=\u00c9t\u00e9,file=\u20ac\u0178.bin", "\u00c9t\u00e9", "\u20ac\u0178.bin"),
    ("Caf\u00e9.txt,file=\u0100.txt", "'\u0100' (U+0100) is not in code page 1252"),
    ("Caf\u00e9.txt,name=\u65e5", "'\u65e5' (U+65E5) is not in code page 1252"),
]
for case in cases:
    argument = os.path.join(WORK, case[0])
    if len(case) == 2:
        _, stderr = run([PATCHPACK, "build", "-o", package, "--target", "native", "--stub", PATCHPACK, argument], 1)
        assert stderr.endswith(case[1] + "\n") and "cannot be stored" in stderr, stderr
        assert not os.path.exists(package), "nothing is written"
        continue
    run([PATCHPACK, "build", "-o", package, "--target", "native", "--stub", PATCHPACK, argument], 0, stderr="")
    item = json.loads(run([PATCHPACK, "inspect", "--json", package], 0, stderr="")[0])["storage"]["items"][0]
    assert (item["name"], item["file_name"]) == case[1:], item
    out = os.path.join(WORK, "out")
    shutil.rmtree(out, ignore_errors=True)
    run([PATCHPACK, "extract", "-d", out, package], 0, stderr="")
    assert os.listdir(out) == [case[2]], os.listdir(out)
    os.remove(package)
done = subprocess.run([os.fsencode(PATCHPACK), b"build", b"-o", os.fsencode(package), b"--target", b"native",
                       b"--stub", os.fsencode(PATCHPACK), os.fsencode(os.path.join(WORK, "Caf\u00e9.txt")) +
                       b",name=\xe9t\xe9"], capture_output=True)
assert done.returncode == 1 and b"is not UTF-8" in done.stderr, done.stderr
assert not os.path.exists(package)

# Failures show stored texts in the terminal's encoding (UTF-8 here), not as
# the code page's bytes.
cafe = os.path.join(WORK, "Caf\u00e9.txt")
refused_name = os.path.join(WORK, "\u00e9;1.txt")
for command, line in [
    (["archive", "create", "-o", os.path.join(WORK, "refused.1"), refused_name],
     f"The stored name {refused_name} cannot be extracted: an entry names a file by its text up to a \";\""),
    (["archive", "extract", "-d", os.path.join(WORK, "none"), os.path.join(WORK, "files.1"), "\u00fc.txt"],
     f"The file <\u00fc.txt> was not found in the archive <{os.path.join(WORK, 'files.1')}>"),
    (["build", "-o", package, "--target", "native", "--stub", PATCHPACK, cafe + ",file=\u00fc."],
     f"'{cafe}': Stored item \"mxStoredItem1\": the file name \"\u00fc.\" ends in a dot or blank; give a plain "
     "file name with file="),
    (["build", "-o", package, "--target", "native", "--stub", PATCHPACK, cafe + ",name=\u00c9t\u00e9",
      cafe + ",name=\u00c9t\u00e9,file=b.txt"],
     f"'{cafe}': the item name '\u00c9t\u00e9' is already used by the item of '{cafe}'"),
]:
    run([PATCHPACK] + command, 1, stderr="patchpack: error: " + line + "\n")
    assert not os.path.exists(package) and not os.path.exists(os.path.join(WORK, "refused.1"))
print("patchpack texts: OK")
