#!/usr/bin/env python3
"""Known answers of the password digest, computed from the rule step by step
and independently of the C++ code; their output is the table in
digest_test.cpp (DigestKnownAnswers). Run: python3 digest_known_answers.py"""

PASSWORDS = [
    b"a",
    b"pw",
    b"secret",
    b"12345678",
    b"pass word ",
    b"\x95\x5c\x8e\xa6",  # 表示 in code page 932
    b"\xff\x80\x01",
    b"z" * 63,
]


def digest(password: bytes) -> bytes:
    d = [0] * 8
    n = len(password)
    if n == 0:
        return bytes(d)
    # Phase one: 128 iterations, each replacing digest byte j.
    a = (n + 87) % 256
    j = 0
    c = 0
    for _ in range(128):
        x = password[c]
        d[j] = ((x * a) % 256) ^ a
        c += 1
        if c == n:
            c = 0
        a = (a + 115) % 256
        j = (j + 1) % 8
    # Phase two: 32 iterations chaining positions 1..7, 0.
    h = d[0]
    j = 1
    for _ in range(32):
        d[j] ^= ((h >> 2) | (h << 6)) % 256
        h = d[j]
        j = (j + 1) % 8
    return bytes(d)


for password in PASSWORDS:
    literal = "".join(
        chr(b) if 0x20 <= b < 0x7F and chr(b) not in '"\\' else "\\x%02X" % b for b in password
    )
    if password == b"z" * 63:
        literal = "<63 x z>"
    print('{"%s", {%s}},' % (literal, ", ".join("0x%02X" % b for b in digest(password))))
