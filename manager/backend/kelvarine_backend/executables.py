"""Executable headers: the Intel rule. Mach-O: an x86_64 slice and no arm64 slice. Linux: an
ELF64 object for x86_64."""

import struct

from .constants import HEADER_BYTES
from .files import read_file_head

CPU_X86_64 = 0x01000007
CPU_ARM64 = 0x0100000C
CPU_NAMES = {
    7: "i386",
    CPU_X86_64: "x86_64",
    12: "arm",
    CPU_ARM64: "arm64",
    0x0200000C: "arm64_32",
    18: "ppc",
    0x01000012: "ppc64",
}


def inspect_binary(path):
    """(intel_only, archs) for the executable at path; (False, []) when it cannot be read."""
    head = read_file_head(path, HEADER_BYTES)
    return (False, []) if head is None else inspect_header(head)


def inspect_header(head):
    if len(head) >= 20 and head[:4] == b"\x7fELF":
        if head[5] not in (1, 2):
            return False, []
        machine = struct.unpack("<H" if head[5] == 1 else ">H", head[18:20])[0]
        if head[4] == 2 and machine == 62:
            return True, ["x86_64"]
        return False, ["elf-%d" % machine]
    if len(head) < 8:
        return False, []
    first = struct.unpack("<I", head[:4])[0]
    if first in (0xBEBAFECA, 0xCAFEBABE, 0xBFBAFECA, 0xCAFEBABF):
        endian = ">" if first in (0xBEBAFECA, 0xBFBAFECA) else "<"
        entry_size = 32 if first in (0xBFBAFECA, 0xCAFEBABF) else 20
        count = struct.unpack(endian + "I", head[4:8])[0]
        if count < 1 or count > 16 or len(head) < 8 + entry_size * count:
            return False, []
        cpus = [
            struct.unpack(endian + "I", head[8 + i * entry_size : 12 + i * entry_size])[0]
            for i in range(count)
        ]
        archs = [CPU_NAMES.get(c, "cpu-0x%x" % c) for c in cpus]
        return CPU_X86_64 in cpus and CPU_ARM64 not in cpus, archs
    if first in (0xFEEDFACF, 0xCFFAEDFE):
        endian = "<" if first == 0xFEEDFACF else ">"
        cpu = struct.unpack(endian + "I", head[4:8])[0]
        return cpu == CPU_X86_64, [CPU_NAMES.get(cpu, "cpu-0x%x" % cpu)]
    return False, []
