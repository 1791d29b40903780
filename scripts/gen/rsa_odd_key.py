#!/usr/bin/env python3
"""Writes a DER RSAPrivateKey whose modulus has exactly BITS bits (any size, also odd)."""
import secrets
import sys


def is_probable_prime(n, rounds=40):
    if n < 2:
        return False
    for p in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % p == 0:
            return n == p
    d, r = n - 1, 0
    while d % 2 == 0:
        d //= 2
        r += 1
    for _ in range(rounds):
        a = secrets.randbelow(n - 3) + 2
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(r - 1):
            x = pow(x, 2, n)
            if x == n - 1:
                break
        else:
            return False
    return True


def random_prime(bits, e):
    while True:
        c = secrets.randbits(bits) | (3 << (bits - 2)) | 1
        if is_probable_prime(c) and (c - 1) % e != 0:
            return c


def der_len(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def der_int(v):
    b = v.to_bytes(v.bit_length() // 8 + 1, "big")
    return b"\x02" + der_len(len(b)) + b


def main():
    bits = int(sys.argv[1])
    e = 65537
    while True:
        p = random_prime((bits + 1) // 2, e)
        q = random_prime(bits // 2, e)
        n = p * q
        if n.bit_length() == bits and p != q:
            break
    d = pow(e, -1, (p - 1) * (q - 1))
    fields = [0, n, e, d, p, q, d % (p - 1), d % (q - 1), pow(q, -1, p)]
    body = b"".join(der_int(v) for v in fields)
    sys.stdout.buffer.write(b"\x30" + der_len(len(body)) + body)


main()
