#!/usr/bin/env python3
"""Known answers of the PE checksum, computed from its definition step by step
and independently of the C++ code: 16-bit little-endian words (an odd last
byte padded with a zero) summed with the carry folded back in, the four bytes
of the CheckSum field counted as zeros, plus the file's length. For files of
odd and even lengths, the field anywhere in them (also partly or wholly past
the end). Their output is the table in resource_writer_test.cpp
(PeChecksumKnownAnswers). Run: python3 pe_checksum_known_answers.py

With programs as arguments it checks this definition against Debian's pefile
(another way of summing: 32-bit words) on each of them instead, e.g. the
cross build's templates and a compiled program of odd length:
/usr/bin/python3 pe_checksum_known_answers.py build/cross/bin/mlxstb32.exe ..."""
import sys


def sample(length: int) -> bytes:
    """The test's bytes: x = x * 1103515245 + 12345 (mod 2^32), byte x >> 16."""
    out = bytearray()
    x = 12345
    for _ in range(length):
        x = (x * 1103515245 + 12345) % 2**32
        out.append((x >> 16) % 256)
    return bytes(out)


def checksum(data: bytes, field: int) -> int:
    length = len(data)
    words = bytearray(data)
    for i in range(field, min(field + 4, length)):
        words[i] = 0
    if length % 2:
        words.append(0)
    total = 0
    for i in range(0, len(words), 2):
        total += words[i] | words[i + 1] << 8
        total = (total & 0xFFFF) + (total >> 16)
    return (total + length) % 2**32


# (length, offset of the CheckSum field)
ROWS = [
    (0, 0),
    (1, 4),
    (2, 4),
    (3, 1),
    (5, 2),
    (7, 8),
    (1001, 0),
    (1001, 3),
    (1001, 998),
    (1001, 1000),
    (1001, 5000),
    (1024, 216),
    (65535, 65533),
    (65536, 1),
    (200003, 128),
]

if len(sys.argv) > 1:
    import pefile

    for path in sys.argv[1:]:
        data = open(path, "rb").read()
        pe = pefile.PE(data=data)
        field = pe.OPTIONAL_HEADER.get_field_absolute_offset("CheckSum")
        ours, theirs = checksum(data, field), pe.generate_checksum()
        print("%s: %d bytes, 0x%08X, pefile 0x%08X %s"
              % (path, len(data), ours, theirs, "agree" if ours == theirs else "DIFFER"))
        if ours != theirs:
            sys.exit(1)
    sys.exit(0)

for length, field in ROWS:
    print("      {%d, %d, 0x%08X}," % (length, field, checksum(sample(length), field)))
