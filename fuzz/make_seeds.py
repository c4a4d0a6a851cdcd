#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Seeds are small and deterministic: the shipped example, the edge cases of each decoder and
boundary lengths of the hashes, laid out as each target reads its input. Run it again after a
change of a target's input layout; inputs that a fuzzer found are added by hand beside these.
"""
import base64
import pathlib
import struct

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"
EXAMPLES = ROOT / "examples"


def write(target, name, data):
    directory = CORPUS / target
    directory.mkdir(parents=True, exist_ok=True)
    (directory / name).write_bytes(data if isinstance(data, bytes) else data.encode())


def example(name):
    return (EXAMPLES / name).read_bytes()


def decoded_text():
    write("decoded_text", "example-signature-file", example("update.bin.sig"))
    write("decoded_text", "example-key", example("update.pub.b64"))
    sig_text = example("update.bin.sig.txt")
    crlf = sig_text.replace(b"\n", b"\r\n")
    write("decoded_text", "crlf-text-in-white-space",
          "\u00a0\t ".encode() + base64.b64encode(crlf) + "\r\n\u3000".encode())
    cases = {
        "abc": "QUJD", "ab": "QUI=", "aa": "QUE=", "empty": "", "only-white-space": " \t\n",
        "missing-pad": "QUJ", "surplus-pad": "QUJDRA=", "one-symbol": "Q", "five-symbols": "QUJDR",
        "leftover-bits-4": "QR==", "leftover-bits-2": "QUF=", "bang": "A!AA",
        "trailing-byte-first": "A!AAAAAA!", "pad-after-group": "AAAA=", "pad-inside": "AA=A",
        "pad-in-body": "QUJDRA==QUJD", "line-feed-inside": "QUJD\nQUJD", "url-safe": "QUJDRA-=",
        "non-ascii": "AAAA\u00e9", "not-utf8": "/w==", "incomplete-utf8": "wg==", "euro": "4oKs",
        "space-then-bang": " AB!C", "surrogate": "7aCA", "overlong": "wIA=",
        "separator-not-space": "\u001cQUJD",
    }
    for name, text in cases.items():
        write("decoded_text", name, text)


def container_base64():
    key_line = example("update.pub.txt").split(b"\n")[1]
    sig_lines = example("update.bin.sig.txt").split(b"\n")
    for name, area, text in [
        ("key-line", 42, key_line), ("key-line-area-41", 41, key_line),
        ("signature-line", 74, sig_lines[1]), ("global-line", 255, sig_lines[3]),
        ("empty", 0, b""), ("abc", 3, b"QUJD"), ("one-byte", 1, b"QQ=="), ("two-bytes", 2, b"QUI="),
        ("leftover-bits", 8, b"QR=="), ("missing-pad", 8, b"QQ"), ("short-pad", 8, b"QQ="),
        ("surplus-pad", 8, b"QQ==="), ("pad-after-group", 8, b"QUJD="), ("one-symbol", 8, b"Q"),
        ("pad-inside", 8, b"QQ==QUJD"), ("space", 8, b"QU JD"), ("crlf", 8, b"QUJD\r\n"),
        ("url-safe", 8, b"-_-_"), ("area-too-small", 2, b"QUJD"),
    ]:
        write("container_base64", name, bytes([area]) + text)
    # RFC 4648, section 10.
    for plain in (b"f", b"fo", b"foo", b"foob", b"fooba", b"foobar"):
        write("container_base64", "rfc4648-" + plain.decode(), bytes([6]) + base64.b64encode(plain))


def container_texts():
    key = example("update.pub.txt")
    sig = example("update.bin.sig.txt")
    write("container_texts", "example-key", key)
    write("container_texts", "example-signature", sig)
    write("container_texts", "example-key-crlf", key.replace(b"\n", b"\r\n"))
    write("container_texts", "example-signature-crlf-no-final-line-feed",
          sig.replace(b"\n", b"\r\n").rstrip(b"\r\n"))
    write("container_texts", "example-signature-more-lines", sig + b"more\nlines\n")
    lines = sig.split(b"\n")
    write("container_texts", "signature-three-lines", b"\n".join(lines[:3]))
    write("container_texts", "bare-trusted-comment", b"\n".join([lines[0], lines[1], b"trusted comment: ", lines[3]]))
    legacy = bytearray(base64.b64decode(lines[1]))
    legacy[1] = ord("d")
    write("container_texts", "legacy-signature",
          b"\n".join([lines[0], base64.b64encode(bytes(legacy)), lines[2], lines[3]]))
    other = bytearray(base64.b64decode(key.split(b"\n")[1]))
    other[1] = ord("X")
    write("container_texts", "key-other-algorithm", b"c\n" + base64.b64encode(bytes(other)) + b"\n")
    write("container_texts", "key-line-only", key.split(b"\n")[1])
    # Well-formed but for a byte that is not UTF-8: refused as a whole text.
    write("container_texts", "signature-trusted-comment-not-utf8",
          b"\n".join([lines[0], lines[1], lines[2] + b"\xff", lines[3]]))
    write("container_texts", "key-comment-not-utf8", b"\xc0\xaf" + key)
    write("container_texts", "empty", b"")


def verify():
    # Signed inputs: flags, seed (32), key id (8), untrusted comment, trusted comment, payload,
    # cuts, then field and text changes of three bytes each (target, offset, mask).
    def signed(flags, payload=b"payload", comment=b"timestamp:1765843200\tfile:update.bin",
               cuts=(), changes=(), seed=bytes.fromhex("5eed" * 16)):
        out = bytes([flags]) + seed + bytes.fromhex("51c9a7e0b3d2f481")
        out += bytes([4]) + b"note" + bytes([len(comment)]) + comment
        out += struct.pack("<H", len(payload)) + payload + bytes([len(cuts)])
        out += b"".join(struct.pack("<H", c) for c in cuts)
        return out + b"".join(bytes(c) for c in changes)

    update = example("update.bin")
    write("verify", "signed-example", signed(0, update, cuts=(1, 30, 30)))
    write("verify", "signed-crlf-no-final-line-end-trailing", signed(0x31, update))
    write("verify", "signed-empty-payload-empty-comment", signed(0, b"", b""))
    write("verify", "signed-legacy", signed(0x02))
    write("verify", "signed-by-other-key", signed(0x04))
    write("verify", "key-marked-ED", signed(0x08))
    names = ["key-algorithm", "key-id", "signature-algorithm", "signature-key-id", "signature",
             "global-signature", "payload", "comment", "key-text", "signature-text"]
    for target, name in enumerate(names):
        write("verify", f"changed-{name}", signed(0, changes=[(target, 5, 0x01)]))
    write("verify", "changed-s-top", signed(0, changes=[(4, 63, 0x10)]))
    # The secret keys of RFC 8032, section 7.1, tests 1 and 2, as honest keys.
    write("verify", "rfc8032-test1-key", signed(0, b"", seed=bytes.fromhex(
        "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")))
    write("verify", "rfc8032-test2-key", signed(0, b"\x72", seed=bytes.fromhex(
        "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb")))
    # Raw inputs: the tool's own arguments and files.
    def raw(key, signature_file, payload, cuts=()):
        out = bytes([0x80]) + struct.pack("<H", len(key)) + key
        out += struct.pack("<H", len(signature_file)) + signature_file
        out += struct.pack("<H", len(payload)) + payload + bytes([len(cuts)])
        return out + b"".join(struct.pack("<H", c) for c in cuts)

    write("verify", "raw-example", raw(example("update.pub.b64"), example("update.bin.sig"), update))
    write("verify", "raw-example-cut", raw(example("update.pub.b64"), example("update.bin.sig"), update, (0, 7, 59)))
    write("verify", "raw-example-changed-payload",
          raw(example("update.pub.b64"), example("update.bin.sig"), update[:-1] + b"!"))


def hash_streaming():
    # Digest length selector, cut count, cuts (2 bytes each), message.
    def hashed(message, cuts=(), length=63):
        return bytes([length, len(cuts)]) + b"".join(struct.pack("<H", c) for c in cuts) + message

    write("hash_streaming", "empty", hashed(b""))
    write("hash_streaming", "abc", hashed(b"abc", (1, 1, 2)))
    write("hash_streaming", "example-payload", hashed(example("update.bin"), (0, 20)))
    for n in (111, 112, 127, 128, 129, 255, 256, 257):
        message = bytes((i * 7 + n) & 0xFF for i in range(n))
        write("hash_streaming", f"length-{n}", hashed(message, (n // 2, 128, 128), n % 64))


def field_arithmetic():
    # f, g (limbs below 2^54), a wide element (limbs below 2^62), 32 encoding bytes.
    def element(limbs):
        return b"".join(struct.pack("<Q", limb) for limb in limbs)

    top54 = (1 << 54) - 1
    top62 = (1 << 62) - 1
    p_limbs = [(1 << 51) - 19] + [(1 << 51) - 1] * 4
    write("field_arithmetic", "zero", bytes(152))
    write("field_arithmetic", "largest-limbs",
          element([top54] * 5) + element([top54] * 5) + element([top62] * 5) + b"\xff" * 32)
    write("field_arithmetic", "p-and-one",
          element(p_limbs) + element([1, 0, 0, 0, 0]) + element(p_limbs) +
          bytes.fromhex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"))
    write("field_arithmetic", "p-minus-one-squared",
          element([p_limbs[0] - 1] + p_limbs[1:]) * 2 + element([top62, 0, top62, 0, top62]) +
          bytes.fromhex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"))
    write("field_arithmetic", "pattern", bytes((i * 37 + 11) & 0xFF for i in range(152)))
    # d = -121665/121666 and sqrt(-1), as loaded from their encodings.
    d = 37095705934669439343138083508754565189542113879843219016388785533085940283555
    sqrt_m1 = 19681161376707505956807079304988542015446066515923890162744021073123829784752
    def limbs(n):
        return [(n >> (51 * i)) & ((1 << 51) - 1) for i in range(5)]
    write("field_arithmetic", "d-and-sqrt-minus-one",
          element(limbs(d)) + element(limbs(sqrt_m1)) + element(limbs(d)) + sqrt_m1.to_bytes(32, "little"))


if __name__ == "__main__":
    for make in (decoded_text, container_base64, container_texts, verify, hash_streaming,
                 field_arithmetic):
        make()
