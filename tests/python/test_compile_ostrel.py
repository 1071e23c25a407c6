import cmath
import random
import struct

import pytest

import velmorra._trindle as trindle
from module_names import ALL_FUNCTIONS as REGISTRATION_ORDER

compile_app = trindle._compile_ostrel_plane_application_v2

# (x0 * x1 + (1/4 - i)) and x1 ** 2, with three inputs (the last unused).
PROGRAM = (
    "( [ (mul, (temp, 0), [(param, 0), (param, 1)], 2), (add, (out, 0), [(temp, 0), (const, 0)], 2),"
    "    (pow, (out, 1), (param, 1), 2, False) ], 2, [ 1/4-1\U0001d456 ] )"
)
PROGRAM_JSON = (
    '[[{"Mul": [{"Temp": 0}, [{"Param": 0}, {"Param": 1}], 2]}, {"Add": [{"Out": 0}, [{"Temp": 0}, {"Const": 0}], 2]},'
    ' {"Pow": [{"Out": 1}, {"Param": 1}, 2, false]}], 2,'
    ' [{"re": [{"Single": 1}, {"Single": 4}], "im": [{"Single": -1}, {"Single": 1}]}]]'
)

def test_registered_in_order():
    registered = [name for name in trindle.__all__ if name in REGISTRATION_ORDER]
    assert "_compile_ostrel_plane_application_v2" in registered
    assert registered == sorted(registered, key=REGISTRATION_ORDER.index)
    assert compile_app.__module__ == "velmorra._trindle"
    assert compile_app.__text_signature__ == (
        "(program_repr, input_complex_count, output_complex_count, optimization_level, compress)"
    )


def words(image, first, count):
    return struct.unpack_from(f"<{count}Q", image, 8 * first)


@pytest.mark.parametrize("level", [0, 1, 2, 3])
@pytest.mark.parametrize("compress", [False, True])
def test_returns_a_storage_v3_image(level, compress):
    image = compile_app(PROGRAM, 3, 2, level, compress)
    assert isinstance(image, bytes)
    magic, version, _, _, config = words(image, 0, 5)
    assert (magic, version) == (0x40568795410D08E9, 3)
    assert config == 0xE0106D + 0x100 * level + (0x2000 if compress else 0)
    states, params, outputs, diffs = words(image, 5, 4)
    assert (states, params, outputs, diffs) == (6, 0, 4, 0)
    assert compile_app(PROGRAM, 3, 2, level, compress) == image


def test_forms_and_keywords_give_the_same_bytes():
    image = compile_app(PROGRAM, 3, 2, 1, False)
    assert compile_app(PROGRAM_JSON, 3, 2, 1, False) == image
    assert compile_app(compress=False, optimization_level=1, output_complex_count=2, input_complex_count=3,
                       program_repr=PROGRAM) == image


class ImageReader:
    """Reads what an image's instruction stream computes, for the instructions the compiler emits."""

    def __init__(self, image):
        self.image, self.at = image, 0

    def word(self):
        (value,) = struct.unpack_from("<Q", self.image, self.at)
        self.at += 8
        return value

    def take(self, count):
        self.at += count
        return self.image[self.at - count:self.at]


def stream_items(stream):
    """Yields (code, registers, location, integer) for each instruction of a stream."""
    at = 0

    def byte():
        nonlocal at
        at += 1
        return stream[at - 1]

    def number(count):
        nonlocal at
        at += count
        return int.from_bytes(stream[at - count:at], "little")

    def register():
        r = byte()
        return r & 0x3F if r < 0x80 else number(r & 0x0F)

    def location():
        r = byte()
        return {3: "input", 1: "output", 2: "constant"}[r >> 6], number(r & 0x0F)

    while at < len(stream):
        first = byte()
        if 0x40 <= first < 0x80:
            yield ("unary", first & 0x3F), [register(), register()], None, None
        elif 0x80 <= first < 0xC0:
            yield ("binary", first & 0x3F), [register(), register(), register()], None, None
        elif first in (3, 4):
            yield ("op", first), [register()], location(), None
        elif first == 2:
            yield ("op", 2), [register(), register()], None, None
        elif first == 32:
            yield ("op", 32), [register() for _ in range(4)], None, None
        elif first == 40:
            registers = [register(), register()]
            yield ("op", 40), registers, None, number(byte() & 0x0F)
        else:
            raise AssertionError(f"unexpected instruction {first}")


def evaluate_image(image, inputs):
    reader = ImageReader(image)
    header = [reader.word() for _ in range(13)]
    reader.take(8 * reader.word())  # program constants
    for _ in range(reader.word()):  # names
        reader.take(reader.take(1)[0])
    reader.word()  # variant flags
    assert reader.word() == 0x876A9B6323B00C9E
    stream = reader.take(reader.word())
    raw = [reader.word() for _ in range(reader.word())]
    floats = [struct.unpack("<d", struct.pack("<Q", w))[0] for w in raw]
    constants = [complex(floats[k], floats[k + 1]) for k in range(0, len(floats) - 1, 2)]
    registers, outputs = {}, [None] * (header[7] // 2)
    functions = [cmath.exp, cmath.log, cmath.sqrt, cmath.sin, cmath.cos]
    for code, regs, where, integer in stream_items(stream):
        if code == ("binary", 0):
            registers[regs[0]] = registers[regs[1]] + registers[regs[2]]
        elif code == ("binary", 2):
            registers[regs[0]] = registers[regs[1]] * registers[regs[2]]
        elif code == ("unary", 5):
            registers[regs[0]] = 1 / registers[regs[1]]
        elif code == ("op", 2):
            registers[regs[0]] = registers[regs[1]]
        elif code == ("op", 3):
            kind, index = where
            registers[regs[0]] = inputs[index] if kind == "input" else constants[index]
        elif code == ("op", 4):
            outputs[where[1]] = registers[regs[0]]
        elif code == ("op", 32):
            registers[regs[0]] = registers[regs[2]] if registers[regs[1]] != 0 else registers[regs[3]]
        else:
            registers[regs[0]] = functions[integer](registers[regs[1]])
    return outputs


def test_the_returned_bytes_read_back_and_evaluate():
    image = compile_app(PROGRAM, 3, 2, 2, False)
    rng = random.Random(5)
    for _ in range(20):
        x = [complex(rng.uniform(-2, 2), rng.uniform(-2, 2)) for _ in range(3)]
        out = evaluate_image(image, x)
        assert out[0] == pytest.approx(x[0] * x[1] + complex(0.25, -1), rel=1e-14)
        assert out[1] == pytest.approx(x[1] * x[1], rel=1e-14)


def raised(call):
    with pytest.raises(BaseException) as info:
        call()
    return type(info.value), str(info.value), getattr(info.value, "__notes__", [])


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: compile_app(PROGRAM, 3, 2, 4, False),
         (ValueError, "OstRel optimization level 4 is unsupported; expected 0 through 3", [])),
        (lambda: compile_app(PROGRAM, 3, 2, 256, False),
         (OverflowError, "out of range integral type conversion attempted", ["while processing 'optimization_level'"])),
        (lambda: compile_app(PROGRAM, 3, 2, -1, False),
         (OverflowError, "out of range integral type conversion attempted", ["while processing 'optimization_level'"])),
        (lambda: compile_app(" \n\t ", 3, 2, 0, False),
         (ValueError, "Quillara instruction representation must not be empty", [])),
        (lambda: compile_app(PROGRAM.encode(), 3, 2, 0, False),
         (TypeError, "'bytes' object is not an instance of 'str'", ["while processing 'program_repr'"])),
        (lambda: compile_app(PROGRAM, 3, 2, 0, 1),
         (TypeError, "'int' object is not an instance of 'bool'", ["while processing 'compress'"])),
        (lambda: compile_app(PROGRAM, 3, 2, 0, None),
         (TypeError, "'None' is not an instance of 'bool'", ["while processing 'compress'"])),
        (lambda: compile_app(PROGRAM, 3, 2.0, 0, False),
         (TypeError, "'float' object cannot be interpreted as an integer", ["while processing 'output_complex_count'"])),
        (lambda: compile_app("( [ (assign, (param, 0), (param, 1)) ], 0, [] )", 2, 1, 0, False),
         (trindle.ArtifactError,
          "could not translate Quillara instructions to a OstRel plane application: unacceptable lhs.", [])),
        (lambda: compile_app("( [ (fun, (temp, 0), 'exp", 2, 1, 0, False),
         (trindle.CompatibilityError,
          "OstRel panicked while trying to translate Quillara instructions to a OstRel plane application: "
          "unexpected end of input", [])),
        (lambda: compile_app(PROGRAM, 3, 3, 0, False),
         (trindle.ArtifactError,
          "OstRel plane application <generated Quillara plane application> stores 4 output planes, expected 6", [])),
    ],
)
def test_refusals(call, expected):
    assert raised(call) == expected


def test_negative_counts_overflow():
    kind, _, notes = raised(lambda: compile_app(PROGRAM, -3, 2, 0, False))
    assert kind is OverflowError
    assert notes == ["while processing 'input_complex_count'"]


def test_numpy_booleans_are_booleans():
    numpy = pytest.importorskip("numpy")
    assert compile_app(PROGRAM, 3, 2, 0, numpy.bool_(True)) == compile_app(PROGRAM, 3, 2, 0, True)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: compile_app(PROGRAM, 3, 2),
         "_compile_ostrel_plane_application_v2() missing 2 required positional arguments: 'optimization_level' and "
         "'compress'"),
        (lambda: compile_app(PROGRAM),
         "_compile_ostrel_plane_application_v2() missing 4 required positional arguments: 'input_complex_count', "
         "'output_complex_count', 'optimization_level', and 'compress'"),
        (lambda: compile_app(PROGRAM, 3, 2, 0, False, 1),
         "_compile_ostrel_plane_application_v2() takes 5 positional arguments but 6 were given"),
        (lambda: compile_app(PROGRAM, 3, 2, 0, compress=False, level=0),
         "_compile_ostrel_plane_application_v2() got an unexpected keyword argument 'level'"),
        (lambda: compile_app(PROGRAM, 3, 2, 0, program_repr=PROGRAM, compress=False),
         "_compile_ostrel_plane_application_v2() got multiple values for argument 'program_repr'"),
    ],
)
def test_argument_parsing(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
