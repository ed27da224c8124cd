"""Shared helpers of the patchpack tool tests: running the program and an
independent reading of PE resource trees."""
import struct
import subprocess


def run(command, expect_rc, stderr=None, stdout=None):
    """Runs `command`; checks the exit code and, when given, the exact
    stderr / stdout text. Returns (stdout, stderr)."""
    done = subprocess.run(command, capture_output=True, text=True)
    where = " ".join(command)
    if done.returncode != expect_rc:
        raise AssertionError(f"{where}: exit {done.returncode}, wanted {expect_rc}\nstdout: {done.stdout}\nstderr: {done.stderr}")
    if stderr is not None and done.stderr != stderr:
        raise AssertionError(f"{where}: stderr {done.stderr!r}, wanted {stderr!r}")
    if stdout is not None and done.stdout != stdout:
        raise AssertionError(f"{where}: stdout {done.stdout!r}, wanted {stdout!r}")
    return done.stdout, done.stderr


def pe_resources(data):
    """{(type, name, language): (file offset, size, codepage)} of a PE file,
    read without the project's code."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (92 if magic == 0x10B else 108) + 4
    rva, _ = struct.unpack_from("<II", data, directories + 16)
    table = optional + optional_size
    spans = []
    for i in range(sections):
        vsize, va, raw_size, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        spans.append((va, max(vsize, raw_size), raw))

    def offset(address):
        for va, size, raw in spans:
            if va <= address < va + size:
                return raw + address - va
        raise ValueError(hex(address))

    base = offset(rva)

    def ident(value):
        if value & 0x80000000:
            at = base + (value & 0x7FFFFFFF)
            length = struct.unpack_from("<H", data, at)[0]
            return data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
        return value

    def entries(at):
        named, numbered = struct.unpack_from("<HH", data, base + at + 12)
        return [struct.unpack_from("<II", data, base + at + 16 + 8 * i) for i in range(named + numbered)]

    leaves = {}
    for type_id, type_at in entries(0):
        for name_id, name_at in entries(type_at & 0x7FFFFFFF):
            for language, leaf_at in entries(name_at & 0x7FFFFFFF):
                data_rva, size, codepage = struct.unpack_from("<III", data, base + leaf_at)
                leaves[(ident(type_id), ident(name_id), language)] = (offset(data_rva), size, codepage)
    return leaves


def pe_checksum(data):
    """(stored checksum, computed checksum) by the standard algorithm."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    at = pe + 24 + 64
    stored = struct.unpack_from("<I", data, at)[0]
    body = data[:at] + b"\0\0\0\0" + data[at + 4:]
    if len(body) % 2:
        body += b"\0"
    total = sum(struct.unpack(f"<{len(body) // 2}H", body))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return stored, total + len(data)


def fnv(data):
    value = 2166136261
    for byte in data:
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return value
