"""Drives the built patchpack: a Linux package round trip, a Windows package
built on a real PE program read back by an independent reader, and the
failures with their exact stderr line and exit code (and no output file)."""
import json
import os
import shutil
import struct
import subprocess
import sys

from patchpack_test_lib import pe_checksum, pe_resources, run

PATCHPACK, WORK = sys.argv[1], sys.argv[2]
WINE_X64 = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"


def path(name):
    return os.path.join(WORK, name)


def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data)
    return path(name)


def read(name):
    with open(name, "rb") as f:
        return f.read()


def assert_no_output(name):
    leftovers = [f for f in os.listdir(WORK) if f.startswith(os.path.basename(name))]
    assert not leftovers, f"partial output left: {leftovers}"


shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
files = {
    "files.1": os.urandom(200000),
    "Updater.exe": b"".join(b"updater line %d\n" % i for i in range(30000)),
    "Updater.PVS": os.urandom(404),
}
for name, data in files.items():
    write(name, data)
items = [path("files.1") + ",name=MxsItm_Files_1", path("Updater.exe") + ",name=MxsItem_Updater",
         path("Updater.PVS") + ",name=MxsItm_UpdatePVS"]

# Linux package: the patchpack program itself serves as the ELF stub.
linux = path("package-linux")
run([PATCHPACK, "build", "-o", linux, "--target", "native", "--stub", PATCHPACK] + items, 0, stderr="", stdout="")
report = json.loads(run([PATCHPACK, "inspect", "--json", linux], 0, stderr="")[0])
assert report["container"] == "elf" and report["storage"]["items"][0]["offset"] == 334, report
assert [i["file_size"] for i in report["storage"]["items"]] == [len(d) for d in files.values()]
assert all(i["size_field_agrees"] for i in report["storage"]["items"])
assert [c["class"] for c in report["children"]] == ["TmxStorage", "TTimer", "TmxOneInstance"]
out = path("out")
stdout, _ = run([PATCHPACK, "extract", "-d", out, linux], 0, stderr="")
assert stdout == "".join(f"{out}/{n}: {len(d)} bytes\n" for n, d in files.items()), stdout
for name, data in files.items():
    assert read(os.path.join(out, name)) == data, name
run([PATCHPACK, "form", "-o", path("form.bin"), linux], 0, stderr="", stdout="")
form = read(path("form.bin"))
package = read(linux)
assert package[report["form_offset"]:report["form_offset"] + report["size"]] == form
# A form that also holds what the launcher does not declare (a component of
# another class, an item property it does not know): inspect and extract
# reach the items all the same, and agree on them.
def short(text):
    return bytes([len(text)]) + text


label = short(b"TLabel") + short(b"Label1") + short(b"Hint") + b"\x06" + short(b"hi") + b"\x00\x00"
hint = short(b"Hint") + b"\x06" + short(b"x")
first_item = report["storage"]["items"][0]["offset"] + 1
foreign = write("foreign.bin", form[:first_item] + hint + form[first_item:-1] + label + form[-1:])
foreign_report = json.loads(run([PATCHPACK, "inspect", "--json", foreign], 0, stderr="")[0])
assert [c["class"] for c in foreign_report["children"]] == ["TmxStorage", "TTimer", "TmxOneInstance", "TLabel"]
assert [i["name"] for i in foreign_report["storage"]["items"]] == ["MxsItm_Files_1", "MxsItem_Updater", "MxsItm_UpdatePVS"]
foreign_out = path("out-foreign")
stdout, _ = run([PATCHPACK, "extract", "-d", foreign_out, foreign], 0, stderr="")
assert stdout == "".join(f"{foreign_out}/{n}: {len(d)} bytes\n" for n, d in files.items()), stdout
for name, data in files.items():
    assert read(os.path.join(foreign_out, name)) == data, name
# inspect and extract read every file alike: for each odd form stream, both
# succeed and extract writes the files inspect lists (with the sizes it
# lists), or both fail with the same message.
def same_reading(name, data):
    stream = write(name, data)
    out_dir = path("out-" + name)
    inspected = subprocess.run([PATCHPACK, "inspect", "--json", stream], capture_output=True, text=True)
    extracted = subprocess.run([PATCHPACK, "extract", "-d", out_dir, stream], capture_output=True, text=True)
    if inspected.returncode != 0:
        assert (extracted.returncode, extracted.stderr) == (1, inspected.stderr), (name, inspected.stderr, extracted.stderr)
        return inspected.stderr
    storage = json.loads(inspected.stdout)["storage"]
    if storage is None:
        assert (extracted.returncode, extracted.stderr) == (1, f"patchpack: error: '{stream}': the form stream holds no storage\n")
        return None
    assert extracted.returncode == 0, (name, extracted.stderr)
    items = storage["items"]
    assert extracted.stdout == "".join(f"{out_dir}/{i['file_name']}: {i['file_size']} bytes\n" for i in items), name
    return items


def nested(data):
    """The storage record moved among the timer's children."""
    storage_at, timer_at, after = report["storage"]["offset"], report["children"][1]["offset"], report["children"][2]["offset"]
    timer = data[timer_at:after]  # header, properties, 0, then the 0 that ends its children
    return data[:storage_at] + timer[:-1] + data[storage_at:timer_at] + b"\x00" + data[after:]


cut_at = report["storage"]["items"][1]["offset"] + 40
odd_streams = {
    "lower-case.bin": form.replace(b"\x0bStoredItems", b"\x0bstoreditems", 1).replace(b"\x0aTmxStorage", b"\x0atmxstorage", 1),
    "foreign2.bin": form[:-1] + label + form[-1:],
    "cut.bin": form[:cut_at],
    "duplicate.bin": form.replace(b"MxsItem_Updater", b"MXSITM_FILES_1\x00", 1),
    "nested.bin": nested(form),
}
readings = {name: same_reading(name, data) for name, data in odd_streams.items()}
assert [i["name"] for i in readings["lower-case.bin"]] == ["MxsItm_Files_1", "MxsItem_Updater", "MxsItm_UpdatePVS"]
assert len(readings["foreign2.bin"]) == 3
assert readings["cut.bin"].endswith("the form stream is damaged: Error reading mxStorage1.StoredItems: "
                                   "Error reading TmxStoredItem.FileName: Stream read error\n"), readings["cut.bin"]
assert readings["duplicate.bin"].endswith("Error reading TmxStoredItem.Name: Duplicated stored item name\n")
# A storage that is not a child of the window itself is none.
assert readings["nested.bin"] is None
# An item whose file name would lead outside the folder, or names no plain
# file in it, is not written (and nothing beside the folder is); the others
# are, and the run fails.
for n, (evil_name, fault) in enumerate([
        ("../e.1x", "has a folder part"),
        ("..\\e.1x", "has a folder part"),
        ("a/../..", "has a folder part"),
        ("/e.1xxx", "has a folder part"),
        ("\\e.1xxx", "has a folder part"),
        ("sub/e.1", "has a folder part"),
        ("C:e.1xx", "has a drive or a stream (':')"),
        ("e.1:str", "has a drive or a stream (':')"),
        ("NUL.txt", "names a device"),
        ("com1.xx", "names a device"),
        ("e.1....", "ends in a dot or blank"),
        ("..\x00e.1x", "holds a control character")]):
    assert len(evil_name) == 7
    evil = write(f"evil{n}.bin", form.replace(b"\x08FileName\x06\x07files.1",
                                               b"\x08FileName\x06\x07" + evil_name.encode(), 1))
    evil_out = path(f"out-evil{n}")
    shown = evil_name.replace("\x00", "\\x00")
    run([PATCHPACK, "extract", "-d", evil_out, evil], 1,
        stderr=f"patchpack: error: '{evil}': Stored item \"MxsItm_Files_1\": the file name \"{shown}\" {fault}; "
               "it is not extracted\n")
    assert sorted(os.listdir(evil_out)) == ["Updater.PVS", "Updater.exe"], os.listdir(evil_out)
    assert not any(f.startswith("e.1") for f in os.listdir(WORK)), os.listdir(WORK)
# build refuses such a name before it writes anything.
refused_build = path("refused-build")
for evil_name, fault in [("../escaped.txt", "has a folder part"), ("CON", "names a device"), ("a.", "ends in a dot or blank")]:
    run([PATCHPACK, "build", "-o", refused_build, "--target", "native", "--stub", PATCHPACK, items[0] + ",file=" + evil_name], 1,
        stderr=f"patchpack: error: '{path('files.1')}': Stored item \"MxsItm_Files_1\": the file name \"{evil_name}\" "
               f"{fault}; give a plain file name with file=\n")
    assert_no_output(refused_build)
assert not os.path.exists(os.path.join(os.path.dirname(WORK), "escaped.txt"))
# A folder that cannot be made (a file stands in its way) fails the run with
# one line, whatever the storage's own result says.
blocked = path("files.1") + "/sub"
run([PATCHPACK, "extract", "-d", blocked, linux], 1, stderr=f"patchpack: error: '{blocked}': the folder cannot be created\n",
    stdout="")
# A Linux package used as a stub keeps only its program part.
again = path("package-again")
run([PATCHPACK, "build", "-o", again, "--target", "native", "--stub", linux] + items[:1], 0)
assert json.loads(run([PATCHPACK, "inspect", "--json", again], 0)[0])["form_offset"] == report["form_offset"]
# The support address rides behind the form stream as an overlay of its own;
# a package built on it as a stub carries only what its own build says.
MAIL = "patches@velmora.example"
mailed = path("package-mailed")
run([PATCHPACK, "build", "-o", mailed, "--target", "native", "--stub", PATCHPACK, "--support-mail", MAIL] + items, 0,
    stderr="", stdout="")
mailed_report = json.loads(run([PATCHPACK, "inspect", "--json", mailed], 0)[0])
assert (mailed_report["support_mail"], mailed_report["form_offset"]) == (MAIL, report["form_offset"]), mailed_report
assert read(mailed).endswith(MAIL.encode() + struct.pack("<II", len(MAIL), 10) + b"SUPPORTMAIL".ljust(16, b"\0") + b"QORNOVL1")
assert report["support_mail"] is None
assert f"support mail: {MAIL}\n" in run([PATCHPACK, "inspect", mailed], 0)[0]
run([PATCHPACK, "build", "-o", again, "--target", "native", "--stub", mailed] + items[:1], 0)
assert json.loads(run([PATCHPACK, "inspect", "--json", again], 0)[0])["support_mail"] is None

# inspect --verify decodes every item, and every entry of the archive item,
# to its end: a sound package passes; a flipped byte in any item, a damaged
# archive entry and a package cut short are refused with exit code 1.
write("entry-a.bin", os.urandom(150000))
write("entry-b.txt", b"".join(b"entry line %d\n" % i for i in range(20000)))
archive = path("verify.1")
run([PATCHPACK, "archive", "create", "-o", archive, path("entry-a.bin"), path("entry-b.txt")], 0)
verify_items = [archive + ",name=MxsItm_Files_1,file=files.1"] + items[1:]
sound = path("package-verify")
run([PATCHPACK, "build", "-o", sound, "--target", "native", "--stub", PATCHPACK] + verify_items, 0)
verified = json.loads(run([PATCHPACK, "inspect", "--json", "--verify", sound], 0, stderr="")[0])
assert [i["verify"]["sound"] for i in verified["storage"]["items"]] == [True] * 3, verified
assert [e["name"] for e in verified["storage"]["items"][0]["verify"]["entries"]] == [path("entry-a.bin"), path("entry-b.txt")]
assert all(e["sound"] for e in verified["storage"]["items"][0]["verify"]["entries"])
assert [i["verify"]["entries"] for i in verified["storage"]["items"][1:]] == [None, None]
text = run([PATCHPACK, "inspect", "--verify", sound], 0)[0]
assert f'verify: item 0 "MxsItm_Files_1" entry "{path("entry-b.txt")}": sound\n' in text, text
sound_bytes = read(sound)
DECODE = "its zlib data does not decode (invalid data or a wrong check value)"
for index, item in enumerate(verified["storage"]["items"]):
    # (Not byte 2: the bits after a stored block's header bits are padding.)
    for where in (3, item["size"] // 2, item["size"] - 2):
        damaged = bytearray(sound_bytes)
        damaged[verified["form_offset"] + item["data_offset"] + where] ^= 0x40
        name = write(f"package-flipped-{index}-{where}", bytes(damaged))
        report_damaged = json.loads(run([PATCHPACK, "inspect", "--json", "--verify", name], 1, stderr="")[0])
        found = [i["verify"] for i in report_damaged["storage"]["items"]]
        assert [f["sound"] for f in found] == [i != index for i in range(3)], (index, where, found)
        assert found[index]["problem"].startswith(f'Stored item "{item["name"]}" is damaged: '), found[index]
        text = run([PATCHPACK, "inspect", "--verify", name], 1)[0]
        assert f'verify: item {index} "{item["name"]}": DAMAGED: ' in text, text
# A damaged entry inside a sound item: the archive was damaged before it
# was packed.
damaged_archive = bytearray(read(archive))
damaged_archive[len(damaged_archive) - 1000] ^= 0x40
write("damaged.1", bytes(damaged_archive))
entry_damaged = path("package-entry-damaged")
run([PATCHPACK, "build", "-o", entry_damaged, "--target", "native", "--stub", PATCHPACK,
     path("damaged.1") + ",name=MxsItm_Files_1,file=files.1"] + items[1:], 0)
found = json.loads(run([PATCHPACK, "inspect", "--json", "--verify", entry_damaged], 1)[0])["storage"]["items"][0]
assert found["verify"]["sound"] and [e["sound"] for e in found["verify"]["entries"]] == [True, False], found
# An archive entry whose stored name lies beyond ASCII: the JSON carries it
# as UTF-8, the text as the host shows it.
accented_entry = path("caf\u00e9.txt")
write("caf\u00e9.txt", b"entry beyond ascii")
accented_archive = path("accented.1")
run([PATCHPACK, "archive", "create", "-o", accented_archive, accented_entry], 0)
accented = path("package-accented")
run([PATCHPACK, "build", "-o", accented, "--target", "native", "--stub", PATCHPACK,
     accented_archive + ",name=MxsItm_Files_1,file=files.1"] + items[1:], 0)
found = json.loads(run([PATCHPACK, "inspect", "--json", "--verify", accented], 0, stderr="")[0])["storage"]["items"][0]
assert [e["name"] for e in found["verify"]["entries"]] == [accented_entry], found
assert f'entry "{accented_entry}": sound\n' in run([PATCHPACK, "inspect", "--verify", accented], 0)[0]
# Cut short anywhere, the package is refused whole.
for cut in (len(sound_bytes) - 1, len(sound_bytes) - 40, verified["form_offset"] + 1000, verified["form_offset"] // 2):
    name = write(f"package-cut-{cut}", sound_bytes[:cut])
    _, stderr = run([PATCHPACK, "inspect", "--verify", name], 1, stdout="")
    assert stderr.startswith(f"patchpack: error: '{name}': "), stderr
# A form stream cut inside an item's data.
run([PATCHPACK, "form", "-o", path("verify-form.bin"), sound], 0)
form_bytes = read(path("verify-form.bin"))
for cut in (verified["storage"]["items"][1]["data_offset"] + 10, len(form_bytes) - 1):
    name = write(f"form-cut-{cut}", form_bytes[:cut])
    run([PATCHPACK, "inspect", "--verify", name], 1, stdout="")

# Windows package on a real GUI program of the machine, read back by an
# independent reader: every other resource keeps its bytes, the TFORM1 entry
# is where inspect says, the checksum is right.
notepad = os.path.join(WINE_X64, "notepad.exe")
if os.path.exists(notepad):
    stub = read(notepad)
    windows = path("package.exe")
    run([PATCHPACK, "build", "-o", windows, "--target", "win64", "--stub", notepad] + items, 0, stderr="")
    built = read(windows)
    before, after = pe_resources(stub), pe_resources(built)
    form_key = (10, "TFORM1", 0)
    offset, size, _ = after.pop(form_key)
    assert set(after) == set(before), "resources lost or added"
    for key, (at, length, codepage) in before.items():
        new_at, new_length, new_codepage = after[key]
        assert (length, codepage) == (new_length, new_codepage) and stub[at:at + length] == built[new_at:new_at + length], key
    report = json.loads(run([PATCHPACK, "inspect", "--json", windows], 0)[0])
    assert (report["container"], report["form_offset"], report["size"]) == ("pe", offset, size), report
    stored, computed = pe_checksum(built)
    assert stored == computed, (hex(stored), hex(computed))
    # The support address is a resource of its own beside TFORM1; a package
    # used as a stub has it replaced, by an empty one when the build names
    # none.
    mailed_pe = path("package-mailed.exe")
    run([PATCHPACK, "build", "-o", mailed_pe, "--target", "win64", "--stub", notepad, "--support-mail", MAIL] + items, 0)
    mailed_built = read(mailed_pe)
    at, length, _ = pe_resources(mailed_built)[(10, "SUPPORTMAIL", 0)]
    assert mailed_built[at:at + length] == MAIL.encode()
    assert json.loads(run([PATCHPACK, "inspect", "--json", mailed_pe], 0)[0])["support_mail"] == MAIL
    assert pe_checksum(mailed_built)[0] == pe_checksum(mailed_built)[1]
    rebuilt = path("package-rebuilt.exe")
    run([PATCHPACK, "build", "-o", rebuilt, "--target", "win64", "--stub", mailed_pe] + items[:1], 0)
    assert pe_resources(read(rebuilt))[(10, "SUPPORTMAIL", 0)][1] == 0
    assert json.loads(run([PATCHPACK, "inspect", "--json", rebuilt], 0)[0])["support_mail"] is None
    assert (10, "SUPPORTMAIL", 0) not in pe_resources(built)
    assert report["signature"] is None, report
    assert report["checksum"] == {"stored": stored, "computed": computed, "correct": True}, report
    text = run([PATCHPACK, "inspect", windows], 0)[0].splitlines()
    assert text[2:4] == ["signature: none", "checksum: 0x%08X, correct" % stored], text
    # A file changed after it was built: inspect says the checksum is wrong
    # and which one the file has.
    changed = bytearray(built)
    changed[-1] ^= 0xFF
    changed_path = write("changed.exe", bytes(changed))
    report_changed = json.loads(run([PATCHPACK, "inspect", "--json", changed_path], 0)[0])
    assert report_changed["checksum"] == {"stored": stored, "computed": pe_checksum(bytes(changed))[1],
                                          "correct": False}, report_changed
    assert run([PATCHPACK, "inspect", changed_path], 0)[0].splitlines()[3] == \
        "checksum: 0x%08X, WRONG (the file's is 0x%08X)" % (stored, pe_checksum(bytes(changed))[1])

    # Signed after it is built, with a throw-away certificate: the signature
    # verifies, inspect reports the certificate table at the file's end with
    # a right checksum, and the payload is still found and read in place.
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("key.pem"), "-out",
                    path("cert.pem"), "-days", "2", "-subj", "/CN=Throw-away test maker"], check=True,
                   capture_output=True)
    signed_package = path("package-signed.exe")
    subprocess.run(["osslsigncode", "sign", "-certs", path("cert.pem"), "-key", path("key.pem"), "-n",
                    "Velmora XQV patch", "-in", windows, "-out", signed_package], check=True, capture_output=True)
    subprocess.run(["osslsigncode", "verify", "-CAfile", path("cert.pem"), "-in", signed_package], check=True,
                   capture_output=True)
    signed_bytes = read(signed_package)
    signed_report = json.loads(run([PATCHPACK, "inspect", "--json", signed_package], 0)[0])
    table = struct.unpack_from("<II", signed_bytes, struct.unpack_from("<I", signed_bytes, 0x3C)[0] + 24 + 112 + 32)
    assert table[1] > 0 and table[0] + table[1] == len(signed_bytes), table
    assert signed_report["signature"] == {"offset": table[0], "size": table[1], "whole": True}, signed_report
    assert signed_report["checksum"]["correct"] and pe_checksum(signed_bytes)[0] == pe_checksum(signed_bytes)[1]
    assert (signed_report["form_offset"], signed_report["size"]) == (offset, size), signed_report
    assert signed_report["storage"] == report["storage"]
    run([PATCHPACK, "extract", "-d", path("out-signed"), signed_package], 0)
    for name, data in files.items():
        assert read(os.path.join(path("out-signed"), name)) == data, name
    # A signed package as the stub of another build is refused, as any
    # signed stub is: the new payload would break the signature.
    run([PATCHPACK, "build", "-o", path("resigned.exe"), "--target", "win64", "--stub", signed_package] + items, 1,
        stderr=f"patchpack: error: '{signed_package}': the stub is signed and adding the payload would break the "
        "signature; use --force to drop the signature\n")
    run([PATCHPACK, "form", "-o", path("form-pe.bin"), windows], 0)
    assert read(path("form-pe.bin")) == built[offset:offset + size]
    stdout, _ = run([PATCHPACK, "extract", "-d", path("out-pe"), windows], 0)
    for name, data in files.items():
        assert read(os.path.join(path("out-pe"), name)) == data, name

    # Failures around stubs.
    pe = struct.unpack_from("<I", stub, 0x3C)[0]
    signed = bytearray(stub) + b"\xCE" * 64
    struct.pack_into("<II", signed, pe + 24 + 112 + 32, len(stub), 64)
    signed_path = write("signed.exe", bytes(signed))
    refused = path("refused.exe")
    for stub_path, target, message in [
        (notepad, "win32", "the stub is not a launcher for win32: its machine type is 0x8664"),
        (os.path.join(WINE_X64, "hostname.exe"), "win64", "the stub is not a launcher: it is not a GUI program (subsystem 3)"),
        (os.path.join(WINE_X64, "comctl32.dll"), "win64", "the stub is not a launcher: it is not an executable program"),
        (signed_path, "win64", "the stub is signed and adding the payload would break the signature; use --force to drop the signature"),
        (path("files.1"), "win64", "cannot add the payload to the stub: Not a PE image: no MZ header"),
        (path("files.1"), "native", "the stub is not a launcher for native: it is not an ELF program"),
    ]:
        if os.path.exists(stub_path):
            run([PATCHPACK, "build", "-o", refused, "--target", target, "--stub", stub_path] + items, 1,
                stderr=f"patchpack: error: '{stub_path}': {message}\n")
            assert_no_output(refused)
    forced = path("forced.exe")
    run([PATCHPACK, "build", "-o", forced, "--target", "win64", "--force", "--stub", signed_path] + items, 0,
        stderr=f"patchpack: warning: '{signed_path}': the stub's signature was dropped; the package is unsigned\n")
    assert b"\xCE" * 64 not in read(forced)
    run([PATCHPACK, "inspect", notepad], 1, stderr=f"patchpack: error: '{notepad}': the package carries no TFORM1 resource\n")
    damaged = bytearray(built)
    damaged[offset:offset + 4] = b"XXXX"
    run([PATCHPACK, "inspect", write("damaged.exe", bytes(damaged))], 1,
        stderr=f"patchpack: error: '{path('damaged.exe')}': the TFORM1 resource is damaged: it does not begin with a form stream signature\n")
else:
    print("no Wine programs on this machine: the PE checks were skipped")

# Failures of items, inputs and usage.
target = path("never")
missing = path("missing.bin")
for args, rc, stderr in [
    (["build", "-o", target, "--target", "native", "--stub", PATCHPACK, missing], 1,
     f"patchpack: error: '{missing}': The system cannot find the file specified.\n"),
    (["build", "-o", target, "--target", "native", "--stub", PATCHPACK, items[0], path("Updater.exe") + ",name=mxsitm_files_1"], 1,
     f"patchpack: error: '{path('Updater.exe')}': the item name 'mxsitm_files_1' is already used by the item of '{path('files.1')}'\n"),
    (["build", "-o", target, "--target", "native", "--stub", PATCHPACK, items[0], path("Updater.exe") + ",file=FILES.1"], 1,
     f"patchpack: error: '{path('Updater.exe')}': the file name 'FILES.1' is already used by the item of '{path('files.1')}'\n"),
    (["build", "-o", target, "--target", "native", "--stub", missing, items[0]], 1,
     f"patchpack: error: '{missing}': The system cannot find the file specified.\n"),
    (["inspect", path("files.1")], 1,
     f"patchpack: error: '{path('files.1')}': not a package: neither a PE file, an ELF file nor a form stream\n"),
    (["inspect", write("cut.bin", form[:1000])], 1,
     f"patchpack: error: '{path('cut.bin')}': the form stream is damaged: Error reading mxStorage1.StoredItems: "
     "Error reading TmxStoredItem.StoredItem: Stream read error\n"),
    (["extract", "-d", path("never-dir"), path("cut.bin")], 1,
     f"patchpack: error: '{path('cut.bin')}': the form stream is damaged: Error reading mxStorage1.StoredItems: "
     "Error reading TmxStoredItem.StoredItem: Stream read error\n"),
]:
    run([PATCHPACK] + args, rc, stderr=stderr)
    assert_no_output(target)
# The default stub lies beside the program.
stub_default = os.path.join(os.path.dirname(os.path.abspath(PATCHPACK)), "stubs", "launcher-win32.exe")
if not os.path.exists(stub_default):
    run([PATCHPACK, "build", "-o", target, items[0]], 1, stderr=f"patchpack: error: '{stub_default}': The system cannot find the file specified.\n")
    assert_no_output(target)
for args in (["build", "-o", target, "--stub", PATCHPACK, items[0] + ",level=best"], ["build", "-o", target, "--target", "win16", items[0]],
             ["build", items[0]], ["inspect"]):
    _, stderr = run([PATCHPACK] + args, 2)
    assert stderr.startswith("patchpack: error: "), stderr
    assert_no_output(target)
# A support address that is none is refused as bad usage, saying why.
for address, why in [("patches", "it holds no '@'"), ("a@b@c", "it holds more than one '@'"),
                     ("@velmora.example", "nothing stands before the '@'"),
                     ("patches@", "nothing stands after the '@'"),
                     ("pat ches@velmora.example", "the part before the '@' holds a character an address cannot have"),
                     ("patches@velmora..example", "the domain has an empty part"),
                     ("patches@velmora.example?cc=x", "the domain holds a character a domain cannot have"),
                     ("p" * 250 + "@x.example", "it is longer than 254 characters")]:
    _, stderr = run([PATCHPACK, "build", "-o", target, "--target", "native", "--stub", PATCHPACK, "--support-mail",
                     address, items[0]], 2)
    assert stderr.startswith("patchpack: error: ") and f"'{address}' is no mail address: {why}" in stderr, stderr
    assert_no_output(target)
for command in ("build", "inspect", "extract", "form"):
    stdout, _ = run([PATCHPACK, command, "--help"], 0)
    assert "Usage" in stdout or "usage" in stdout.lower(), stdout
print("patchpack CLI checks passed")
