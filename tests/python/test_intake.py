import numpy as np
import pytest

import trindle_fixtures as fixtures
from trindle_fixtures import raised
import velmorra._trindle as trindle


@pytest.fixture
def points():
    return fixtures.phase_space_points(5)


def test_a_row_major_float64_array_is_read_in_place(seams, runtime, points):
    expected = fixtures.stand_in_totals(points)
    assert runtime.evaluate(points) == pytest.approx(expected, rel=1e-15)
    # The call borrows the array's memory: a writer holding it keeps the call out...
    writer = seams.exclusive_array_borrow(points)
    kind, message, _ = raised(lambda: runtime.evaluate(points))
    assert not issubclass(kind, Exception) and "already borrowed" in message
    # ...while a copy that the binding reads value by value is not borrowed at all.
    assert runtime.evaluate(points.astype(np.float32)) == pytest.approx(
        fixtures.stand_in_totals(points.astype(np.float32)), rel=1e-15)
    del writer
    # Every call withdraws its borrow, also one that failed.
    with pytest.raises(trindle.CompatibilityError):
        runtime.evaluate(points, precision=15)
    with pytest.raises(ValueError):
        runtime.evaluate(points[:, :3, :].copy())
    assert runtime.evaluate(points) == runtime.evaluate(points)
    assert seams.exclusive_array_borrow(points) is not None  # nothing of the calls is still registered


@pytest.mark.parametrize("layout", [
    lambda m: np.asfortranarray(m),
    lambda m: np.repeat(m, 2, axis=0)[::2],
    lambda m: m.astype(">f8"),
    lambda m: m.tolist(),
    lambda m: tuple(tuple(tuple(leg) for leg in point) for point in m.tolist()),
    lambda m: (point for point in m.tolist()),
    lambda m: [[list(map(int, np.rint(leg))) for leg in point] for point in m],
], ids=["fortran", "strided", "byte-swapped", "lists", "tuples", "generator", "ints"])
def test_every_layout_gives_the_values_of_the_row_major_array(runtime, points, layout):
    converted = layout(points)
    reference = np.array(converted if not hasattr(converted, "__next__") else points, dtype=float)
    assert runtime.evaluate(converted) == runtime.evaluate(np.ascontiguousarray(reference))
    assert runtime.evaluate(reference) == pytest.approx(fixtures.stand_in_totals(reference), rel=1e-15)


def test_float32_arrays_are_widened(runtime, points):
    narrow = points.astype(np.float32)
    assert runtime.evaluate(narrow) == runtime.evaluate(narrow.astype(np.float64))


LEG = [1.0, 0.0, 0.0, 1.0]
POINT = [LEG] * 4


@pytest.mark.parametrize("momenta, expected", [
    (np.zeros((2, 5, 4)), (ValueError, "momenta array has shape (2, 5, 4), expected (points, 4, 4)")),
    (np.zeros((2, 4, 3)), (ValueError, "momenta array has shape (2, 4, 3), expected (points, 4, 4)")),
    (np.zeros((0, 4, 4)), (ValueError, "momenta must contain at least one point")),
    ([], (ValueError, "momenta must contain at least one point")),
    ([POINT, [LEG, LEG, [1.0, 2.0, 3.0], LEG]], (ValueError, "momenta point 1 leg 2 has 3 components, expected 4")),
    ([[LEG] * 5], (ValueError, "momenta point 0 has 5 external legs, expected 4")),
    ([POINT, [LEG] * 3], (ValueError, "momenta point 1 has 3 external legs, expected 4")),
    ([[LEG, LEG, LEG, [1.0, "x", 0.0, 0.0]]], (TypeError, "must be real number, not str")),
    (np.zeros((2, 16)), (TypeError, "'numpy.float64' object is not iterable")),
    (5, (TypeError, "'int' object is not iterable")),
])
def test_malformed_momenta(runtime, momenta, expected):
    assert raised(lambda: runtime.evaluate(momenta))[:2] == expected


COMPLEX_TEXT = "must be real number, not complex"


@pytest.mark.parametrize("layout", [
    lambda m: m + 1j,
    lambda m: m.astype(np.complex64),
    lambda m: np.asfortranarray(m + 0j),
    lambda m: [[[np.complex128(c) for c in leg] for leg in point] for point in m.tolist()],
    lambda m: [[[np.complex64(v) if (p, l, c) == (2, 1, 3) else v for c, v in enumerate(leg)]
                for l, leg in enumerate(point)] for p, point in enumerate(m.tolist())],
    lambda m: [[[complex(c) for c in leg] for leg in point] for point in m.tolist()],
], ids=["complex128", "complex64", "fortran-complex", "complex128-scalars", "one-complex64-scalar", "python-complex"])
def test_complex_momenta_are_refused_whatever_their_imaginary_part(runtime, points, layout):
    assert raised(lambda: runtime.evaluate(layout(points)))[:2] == (TypeError, COMPLEX_TEXT)


def test_a_leg_too_many_is_reported_after_the_whole_point(runtime):
    # Leg 4 is one too many, and leg 5 is malformed: the point's legs are all read first.
    assert raised(lambda: runtime.evaluate([[LEG] * 5 + [[1.0]]]))[:2] == (
        ValueError, "momenta point 0 leg 5 has 1 components, expected 4")


@pytest.mark.parametrize("value, expected", [
    (1.5, 1.5 + 0j),
    (-1, -1 + 0j),
    ((1.5, -2), 1.5 - 2j),
    ([1.5, -2.0], 1.5 - 2j),
    (1.5 - 2j, 1.5 - 2j),
    (np.float32(0.25), 0.25 + 0j),
    # NumPy's complex scalars convert to float too, dropping the imaginary part: they are read as complex.
    (np.complex128(1.5 - 2j), 1.5 - 2j),
    (np.complex64(0.5 + 0.25j), 0.5 + 0.25j),
    (np.complex128(3.0), 3 + 0j),
])
def test_model_parameter_values(seams, value, expected):
    assert seams.model_parameter_value(value) == expected


@pytest.mark.parametrize("value, expected", [
    (True, (TypeError, 'model parameter "g" must be numeric, not bool')),
    ([1, True], (TypeError, 'model parameter "g" imaginary component must be numeric, not bool')),
    ([True, 1], (TypeError, 'model parameter "g" real component must be numeric, not bool')),
    ([1, "x"], (TypeError, 'model parameter "g" imaginary component must be numeric')),
    ([1], (ValueError, 'model parameter "g" array must contain [real, imaginary]')),
    ((1, 2, 3), (ValueError, 'model parameter "g" array must contain [real, imaginary]')),
    ("x", (AttributeError, "'str' object has no attribute 'real'")),
    (type("Half", (), {"real": 1.0, "imag": "i"})(), (TypeError, 'model parameter "g" must be a number or [real, imaginary]')),
])
def test_model_parameter_value_refusals(seams, value, expected):
    assert raised(lambda: seams.model_parameter_value(value))[:2] == expected


class Interrupting:
    """A value whose conversions are interrupted, as by Ctrl-C."""

    def __float__(self):
        raise KeyboardInterrupt

    real = property(lambda self: float(self))
    imag = 0.0


@pytest.mark.parametrize("value", [Interrupting(), [Interrupting(), 0.0], (1.0, Interrupting()),
                                   type("InterruptingPart", (), {"real": Interrupting(), "imag": 0.0})()],
                         ids=["value", "real-component", "imaginary-component", "real-attribute"])
def test_an_interruption_inside_a_value_conversion_propagates_unchanged(seams, value):
    assert raised(lambda: seams.model_parameter_value(value))[0] is KeyboardInterrupt


class ItemsRaise:
    def items(self):
        raise KeyError("no")


@pytest.mark.parametrize("mapping, expected", [
    ([("g", 1.0)], (TypeError, "model_parameters must be a mapping from names to numbers")),
    (ItemsRaise(), (TypeError, "model_parameters must be a mapping from names to numbers")),
    ({1: 1.0}, (TypeError, "'int' object is not an instance of 'str'")),
    ({"": 1.0}, (ValueError, "model parameter names must not be empty")),
    ({"line\nbreak": True}, (TypeError, 'model parameter "line\\nbreak" must be numeric, not bool')),
])
def test_model_parameter_mapping_refusals(seams, mapping, expected):
    assert raised(lambda: seams.model_parameter_values(mapping))[:2] == expected


def test_an_interruption_inside_items_propagates_unchanged(seams):
    class ItemsInterrupted:
        def items(self):
            raise KeyboardInterrupt

    assert raised(lambda: seams.model_parameter_values(ItemsInterrupted()))[0] is KeyboardInterrupt


def test_model_parameter_mappings_convert_in_name_order(seams):
    assert seams.model_parameter_values({"zeta": (1, 2), "alpha": 3}) == [("alpha", 3 + 0j), ("zeta", 1 + 2j)]
    assert seams.model_parameter_values({}) == []


@pytest.mark.parametrize("call", [
    lambda r, m, **precision: r.evaluate(m, **precision),
    lambda r, m, **precision: r.evaluate_resolved(m, **precision).values,
    lambda r, m, **precision: r._benchmark_f64_wall_time(m, 1, **precision) >= 0,
], ids=["evaluate", "evaluate_resolved", "benchmark"])
def test_precision_none_is_the_default_precision(runtime, points, call):
    assert call(runtime, points, precision=None) == call(runtime, points)


def test_a_required_precision_is_not_taken_from_none(runtime, points):
    kind, _, notes = raised(lambda: runtime.evaluate_with_prec(points, None))
    assert kind is TypeError and notes == ["while processing 'decimal_digit_precision'"]
