import hashlib
import struct

import pytest

import velmorra._trindle as trindle

descriptor = trindle._eager_direct_descriptor_v1
compile_app = trindle._compile_ostrel_plane_application_v2

# x0 * x1 + (1/4 - i) and x1 squared, with three inputs (the last unused) and two outputs.
PROGRAM = (
    "( [ (mul, (temp, 0), [(param, 0), (param, 1)], 2), (add, (out, 0), [(temp, 0), (const, 0)], 2),"
    "    (pow, (out, 1), (param, 1), 2, False) ], 2, [ 1/4-1\U0001d456 ] )"
)
LABEL = "<prepared eager application>"


@pytest.fixture(scope="module")
def source():
    return compile_app(PROGRAM, 3, 2, 0, False)


def raised(call):
    with pytest.raises(BaseException) as info:
        call()
    return type(info.value), str(info.value), getattr(info.value, "__notes__", [])


def test_registered_after_the_bootstrap_builder():
    names = list(trindle.__all__)
    assert names.index("_build_recurrence_bootstrap_v1") == names.index("_compile_ostrel_plane_application_v2") + 1
    assert names.index("_eager_direct_descriptor_v1") == names.index("_build_recurrence_bootstrap_v1") + 1
    assert descriptor.__text_signature__ == "(source_application, input_complex_count, output_complex_count)"


def test_the_descriptor_pins_widths_and_bytes(source):
    data = descriptor(source, 3, 2)
    assert isinstance(data, bytes) and len(data) == 64
    assert data[:8] == b"KOLETD01"
    assert data[8:32] == bytes.fromhex("01000000 40000000 03000000 02000000 20000000 18000000")
    assert struct.unpack_from("<6I", data, 8) == (1, 64, 3, 2, 32, 24)
    assert data[32:] == hashlib.sha256(source).digest()
    # Keywords, a bytes subclass and a second call give the same bytes.
    class Blob(bytes):
        pass
    assert descriptor(source_application=Blob(source), input_complex_count=3, output_complex_count=2) == data


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda s: descriptor(s + b"\0", 3, 2),
         (trindle.ArtifactError, f"OstRel plane application {LABEL} has 1 unauthenticated trailing bytes", [])),
        (lambda s: descriptor(s, 3, 3),
         (trindle.ArtifactError, f"OstRel plane application {LABEL} stores 4 output planes, expected 6", [])),
        (lambda s: descriptor(s, 0, 2),
         (ValueError, "eager direct-table input and output widths must be positive", [])),
        (lambda s: descriptor(s[:12], 3, 2),
         (trindle.ArtifactError, f"OstRel plane application {LABEL} is truncated before its storage-v3 header", [])),
        (lambda s: descriptor(bytearray(s), 3, 2),
         (TypeError, "'bytearray' object is not an instance of 'bytes'", ["while processing 'source_application'"])),
        (lambda s: descriptor(s, -1, 2),
         (OverflowError, "out of range integral type conversion attempted", ["while processing 'input_complex_count'"])),
        (lambda s: descriptor(s, 3, 2**32),
         (OverflowError, "out of range integral type conversion attempted",
          ["while processing 'output_complex_count'"])),
        (lambda s: descriptor(s, 3.0, 2),
         (TypeError, "'float' object cannot be interpreted as an integer", ["while processing 'input_complex_count'"])),
        (lambda s: descriptor(s, 3),
         (TypeError, "_eager_direct_descriptor_v1() missing 1 required positional argument: 'output_complex_count'",
          [])),
    ],
)
def test_refusals(source, call, expected):
    assert raised(lambda: call(source)) == expected
