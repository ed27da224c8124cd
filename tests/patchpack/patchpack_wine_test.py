"""Under Wine: patchpack.exe builds a package on a stand-in stub that reads
its own TFORM1 through the Windows loader; the package starts, its loader
reading (size, FNV-1a, checksum) agrees with an independent reading of the
file and with `patchpack inspect`."""
import json
import os
import shutil
import subprocess
import sys

from patchpack_test_lib import fnv, pe_resources, run

WINE_RUN, PATCHPACK, PROBE, WORK, LAUNCHER, VERSION = sys.argv[1:7]

shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
os.chdir(WORK)
with open("files.1", "wb") as f:
    f.write(os.urandom(100000))
with open("Updater.PVS", "wb") as f:
    f.write(bytes(range(256)) * 2)
shutil.copy(PROBE, "probe.exe")

run([WINE_RUN, PATCHPACK, "build", "-o", "package.exe", "--target", "win64", "--stub", "probe.exe",
     "files.1,name=MxsItm_Files_1", "Updater.PVS,name=MxsItm_UpdatePVS,level=max"], 0)
report = json.loads(run([WINE_RUN, PATCHPACK, "inspect", "--json", "package.exe"], 0)[0])
subprocess.run([WINE_RUN, "package.exe", "probe.txt"], check=True)
with open("probe.txt") as f:
    loader = dict(part.split("=") for part in f.read().split())
with open("package.exe", "rb") as f:
    package = f.read()
offset, size, _ = pe_resources(package)[(10, "TFORM1", 0)]
assert loader == {"size": str(size), "fnv": "%08x" % fnv(package[offset:offset + size]), "checksum": "ok"}, loader
assert (report["form_offset"], report["size"]) == (offset, size), report
assert [i["name"] for i in report["storage"]["items"]] == ["MxsItm_Files_1", "MxsItm_UpdatePVS"]
# Signed after it is built: the Windows loader still finds the payload in
# place and the checksum right, and inspect reports the signature.
subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "cert.pem",
                "-days", "2", "-subj", "/CN=Throw-away test maker"], check=True, capture_output=True)
subprocess.run(["osslsigncode", "sign", "-certs", "cert.pem", "-key", "key.pem", "-in", "package.exe", "-out",
                "signed.exe"], check=True, capture_output=True)
subprocess.run(["osslsigncode", "verify", "-CAfile", "cert.pem", "-in", "signed.exe"], check=True, capture_output=True)
subprocess.run([WINE_RUN, "signed.exe", "signed.txt"], check=True)
with open("signed.txt") as f:
    assert dict(part.split("=") for part in f.read().split()) == loader
signed_report = json.loads(run([WINE_RUN, PATCHPACK, "inspect", "--json", "signed.exe"], 0)[0])
assert signed_report["signature"]["whole"] and signed_report["checksum"]["correct"], signed_report
assert report["signature"] is None and report["checksum"]["correct"], report
# The stub without a payload: the loader finds no TFORM1.
subprocess.run([WINE_RUN, "probe.exe", "empty.txt"])
with open("empty.txt") as f:
    assert f.read().strip() == "size=none"
print("package read by the Windows loader:", loader)

# The launcher's version resource through version.dll: the defaults find the
# fixed part and the translation, the block's own language finds its strings.
shutil.copy(LAUNCHER, "launcher.exe")
plain = json.loads(run([WINE_RUN, PATCHPACK, "version", "--json", "launcher.exe"], 0)[0])
assert (plain["FileVersion"], plain["ProductVersion"], plain["FileOS"], plain["FileType"]) == \
    (VERSION, VERSION, "32 bit Windows", "Application"), plain
assert plain["TranslationLanguage"] == 19 and plain["ProductName"] == "", plain
dutch = json.loads(run([WINE_RUN, PATCHPACK, "version", "--json", "--language", "lnBelgianDutch", "launcher.exe"],
                       0)[0])
assert dutch["ProductName"] == "Velmora XQV patch" and dutch["Comment"] != "", dutch
assert list(dutch) == ["Comment", "CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
                       "LegalTradeMarks", "OriginalFileName", "TranslationLanguage", "PrivateBuild", "ProductName",
                       "ProductVersion", "SpecialBuild", "FileOS", "FileType", "FileSubType"], list(dutch)
run([WINE_RUN, PATCHPACK, "version", "--language", "lnKlingon", "launcher.exe"], 2)
print("version of the launcher:", dutch["ProductName"], dutch["FileVersion"])

# An argument with a character the ANSI code page lacks reaches patchpack as
# given, not changed to a look-alike ("Ā.txt" as "A.txt", which exists
# here): a path names its own file; a stored name the code page cannot hold is
# refused as on Linux, and nothing is made.
with open("A.txt", "w") as f:
    f.write("another file")
for name, character in (("\u0100.txt", "U+0100"), ("\u65e5.txt", "U+65E5")):
    with open(name, "w") as f:
        f.write("its own bytes")
    _, error = run([WINE_RUN, PATCHPACK, "archive", "create", "-o", "changed.1", name], 1)
    assert f"({character}) is not in code page 1252" in error, error
    assert not os.path.exists("changed.1")
os.makedirs("\u0424\u0430\u0439\u043b \u6587\u4ef6 \U0001f600")
with open(os.path.join("\u0424\u0430\u0439\u043b \u6587\u4ef6 \U0001f600", "data.txt"), "w") as f:
    f.write("read through a Unicode folder")
run([WINE_RUN, PATCHPACK, "build", "-o", "unicode.exe", "--target", "win64", "--stub", "probe.exe",
     "\u0424\u0430\u0439\u043b \u6587\u4ef6 \U0001f600/data.txt,name=MxsItm_Files_1,file=data.txt"], 0)
run([WINE_RUN, PATCHPACK, "extract", "-d", "unicode out", "unicode.exe"], 0)
with open(os.path.join("unicode out", "data.txt")) as f:
    assert f.read() == "read through a Unicode folder"
# Characters the code page holds pass as they are.
with open("Caf\u00e9.txt", "w") as f:
    f.write("kept")
run([WINE_RUN, PATCHPACK, "archive", "create", "-o", "kept.1", "Caf\u00e9.txt"], 0)
assert os.path.exists("kept.1")
print("arguments reach patchpack as given, whatever the code page holds")

# diff under Windows: the folders are listed, hashed (CNG) and paired as
# Windows names them; this build makes no deltas and says so; identical
# releases end with exit code 3.
for name, files in (("old", {"a.txt": b"same", "Lib\\Core.dll": b"core 1", "gone.txt": b"gone"}),
                    ("new", {"a.txt": b"same", "lib\\core.dll": b"core 2", "plugins\\new.dll": b"new"})):
    for relative, data in files.items():
        path = os.path.join(name, *relative.split("\\"))
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
stdout, _ = run([WINE_RUN, PATCHPACK, "diff", "old", "new", "-o", "patch"], 0,
                stderr="patchpack: warning: this build makes no deltas (it has no suffix sorting library): the "
                "changed files are stored whole\n")
assert stdout.splitlines()[:5] == ["unchanged         1 files              4 bytes",
                                   "changed           1 files              6 bytes",
                                   "added             1 files              3 bytes",
                                   "removed           1 files              4 bytes",
                                   "deltas: 0 of 1 changed files, their entries 0 bytes smaller than the whole "
                                   "files'"], stdout
listing = json.loads(run([WINE_RUN, PATCHPACK, "archive", "list", "--json", "patch\\files.1"], 0)[0])
assert [h["stored_name"] for h in listing["headers"]] == ["lib\\core.dll", "plugins\\new.dll"], listing
run([WINE_RUN, PATCHPACK, "diff", "old", "old", "-o", "same"], 3, stdout="",
    stderr="patchpack: old and old hold the same files (3): there is nothing to update; nothing was written\n")
assert not os.path.exists("same")
print("diff of two releases under Windows")
