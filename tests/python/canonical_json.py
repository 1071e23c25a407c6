"""The tests' own writer of canonical JSON ("velmorra-canonical-json-v1"), written from the rules and not
from the engine, so that digests the tests compute check the engine's: no whitespace; object keys in
ascending order of their UTF-8 bytes; strings pure ASCII with the short escapes \\b \\t \\n \\f \\r \\" \\\\,
lowercase \\u00XX for other controls and U+007F, \\uXXXX up to U+FFFF and surrogate pairs above; integers
in plain decimal; floats from their shortest round-trip digits, plain for decimal exponents -5 to 15
("100.0", "0.00001"), otherwise with a signed exponent of at least two digits ("1e+16", "1.5e-07")."""

import hashlib
import math

_SHORT_ESCAPES = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\t": "\\t", "\n": "\\n", "\f": "\\f", "\r": "\\r"}


def _string(text):
    out = ['"']
    for ch in text:
        code = ord(ch)
        if ch in _SHORT_ESCAPES:
            out.append(_SHORT_ESCAPES[ch])
        elif 0x20 <= code <= 0x7E:
            out.append(ch)
        elif code <= 0xFFFF:
            out.append("\\u%04x" % code)
        else:
            code -= 0x10000
            out.append("\\u%04x\\u%04x" % (0xD800 + (code >> 10), 0xDC00 + (code & 0x3FF)))
    out.append('"')
    return "".join(out)


def _float(value):
    if not math.isfinite(value):
        raise ValueError("canonical JSON has no non-finite numbers")
    sign = "-" if math.copysign(1.0, value) < 0 else ""
    if value == 0:
        return sign + "0.0"
    # The shortest round-trip digits: repr's, with the point and the exponent taken out.
    digits, _, power = repr(abs(value)).partition("e")
    if power:
        exponent = int(power)
        digits = digits.replace(".", "")
    else:
        whole, _, fraction = digits.partition(".")
        if whole != "0":
            exponent = len(whole) - 1
            digits = whole + fraction
        else:
            stripped = fraction.lstrip("0")
            exponent = -(len(fraction) - len(stripped) + 1)
            digits = stripped
    digits = digits.rstrip("0") or "0"
    n = len(digits)
    if -5 <= exponent <= 15 and exponent >= n - 1:
        return sign + digits + "0" * (exponent - n + 1) + ".0"
    if 0 <= exponent <= 15:
        return sign + digits[:exponent + 1] + "." + digits[exponent + 1:]
    if -5 <= exponent <= -1:
        return sign + "0." + "0" * (-exponent - 1) + digits
    tail = "." + digits[1:] if n > 1 else ""
    return f"{sign}{digits[0]}{tail}e{'-' if exponent < 0 else '+'}{abs(exponent):02d}"


def canonical_json(value):
    """The canonical text of a value made of None, bools, ints, floats, strs, lists and dicts."""
    if value is None:
        return "null"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return _float(value)
    if isinstance(value, str):
        return _string(value)
    if isinstance(value, (list, tuple)):
        return "[" + ",".join(canonical_json(v) for v in value) + "]"
    if isinstance(value, dict):
        keys = sorted(value, key=lambda k: k.encode("utf-8"))
        return "{" + ",".join(_string(k) + ":" + canonical_json(value[k]) for k in keys) + "}"
    raise TypeError(f"no canonical JSON form for {value!r}")


def canonical_sha256_hex(value):
    return hashlib.sha256(canonical_json(value).encode("ascii")).hexdigest()


def sealed(value, field):
    """`value` (a dict) with `field` set to the digest of its canonical form without `field`."""
    without = {k: v for k, v in value.items() if k != field}
    return {**without, field: canonical_sha256_hex(without)}
