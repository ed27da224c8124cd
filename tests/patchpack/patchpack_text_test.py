"""Drives the built patchpack: the ANSI texts that `version --json` and
`archive list --json` print reach JSON through code page 1252, the bytes
0x80-0x9F included (the five the code page leaves undefined as the C1
controls of their value)."""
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
# The text form prints the ANSI bytes themselves.
done = subprocess.run([PATCHPACK, "version", image], capture_output=True, check=True)
assert b"CompanyName: " + HIGH + b"\n" in done.stdout, done.stdout

# An archive whose stored name and version hold the same bytes: the stored
# name is the path given, taken as ANSI bytes.
name = b"n" + HIGH + b".txt"
with open(os.path.join(os.fsencode(WORK), name), "wb") as f:
    f.write(b"content")
done = subprocess.run(
    [os.fsencode(PATCHPACK), b"archive", b"create", b"-o", b"files.1", name + b",version=1.\x80\x9f"],
    cwd=WORK, capture_output=True)
assert done.returncode == 0, done.stderr
listing = json.loads(run([PATCHPACK, "archive", "list", "--json", os.path.join(WORK, "files.1")], 0, stderr="")[0])
assert listing["count"] == 1, listing
assert listing["headers"][0]["stored_name"] == "n" + HIGH_TEXT + ".txt", ascii(listing["headers"][0]["stored_name"])
assert listing["headers"][0]["file_version"] == "1.\u20ac\u0178", ascii(listing["headers"][0]["file_version"])
print("patchpack JSON texts: OK")
