"""The tests' reference amplitudes (reference_amplitudes.py) against closed forms and identities computed here:
Parke-Taylor, independence of the gluons' reference vector, reflection and U(1) decoupling, the 2 -> 2 sums of
massless QCD over spins and colours, the MHV amplitudes of a quark line, and the generators' normalization.
Amplitudes compare to 1e-12 of the largest amplitude of their point, totals to 1e-12 relative."""

import itertools

import numpy as np
import pytest

import parke_taylor
import reference_amplitudes as ref
from recurrence_fixtures import physical_points


def every_helicity(legs):
    return np.array(list(itertools.product((-1, 1), repeat=legs)))


def negative_crossed(helicities):
    return (ref.crossed(helicities) < 0).sum(axis=1)


def assert_close(got, want, scale):
    """|got - want| within 1e-12 of `scale` (P, 1, ...), the largest amplitude of each point."""
    assert np.all(np.abs(got - want) <= 1e-12 * scale)


def largest(amplitudes):
    return np.abs(amplitudes).max(axis=tuple(range(1, amplitudes.ndim)), keepdims=True)


# parke_taylor.py's bracket is -<i j>, so its ring of n brackets has the sign (-1)^n.
@pytest.mark.parametrize("gluons", [4, 5, 6, 7])
def test_mhv_gluon_amplitudes_are_parke_taylor(gluons):
    rng = np.random.default_rng(gluons)
    words = [[1 + leg for leg in rng.permutation(gluons)] for _ in range(24)]
    points = physical_points(2, gluons, seed=gluons)
    helicities = every_helicity(gluons)
    amplitudes = ref.gluon_amplitudes(points, helicities, words)
    scale = largest(amplitudes)
    minority = np.minimum(negative_crossed(helicities), gluons - negative_crossed(helicities))
    for p, point in enumerate(points):
        for h in np.flatnonzero(minority == 2):
            assert_close(amplitudes[p, h], (-1) ** gluons * parke_taylor.amplitudes(point, helicities[h], words),
                         scale[p])
    # One negative or positive crossed leg at most: the amplitude vanishes.
    assert_close(amplitudes[:, minority < 2], 0.0, scale)


def u1_decoupling_words(word):
    """The n - 1 insertions of the word's first leg among the others: their amplitudes sum to zero."""
    first, rest = word[0], list(word[1:])
    return [rest[:at] + [first] + rest[at:] for at in range(len(rest))]


# Six gluons: every NMHV helicity over all 120 orderings; eight gluons: a few helicities and orderings.
@pytest.mark.parametrize("gluons, words, helicities", [
    (6, ref.gluon_words(6), [h for h in every_helicity(6) if negative_crossed([h])[0] == 3]),
    (8, [[1, 2, 3, 4, 5, 6, 7, 8], [1, 5, 3, 8, 2, 7, 4, 6], [1, 8, 6, 4, 2, 3, 5, 7]],
     [[1, 1, 1, -1, -1, -1, 1, 1], [-1, 1, 1, -1, 1, -1, -1, 1], [1, -1, -1, 1, -1, 1, 1, -1]]),
])
def test_gluon_amplitudes_are_gauge_invariant_reflect_and_decouple_a_photon(gluons, words, helicities):
    points = physical_points(2, gluons, seed=60 + gluons)
    everything = (words + [word[::-1] for word in words]
                  + [inserted for word in words for inserted in u1_decoupling_words(word)])
    amplitudes = ref.gluon_amplitudes(points, helicities, everything)
    scale = largest(amplitudes)
    assert np.all(np.abs(amplitudes[..., :len(words)]).max(axis=2) > 1e-3 * scale[..., 0])

    rng = np.random.default_rng(gluons)
    directions = rng.normal(size=(gluons, 3))
    references = np.hstack([np.ones((gluons, 1)), directions / np.linalg.norm(directions, axis=1, keepdims=True)])
    assert_close(ref.gluon_amplitudes(points, helicities, everything, reference=references), amplitudes, scale)

    count = len(words)
    direct, reversed_, inserted = np.split(amplitudes, [count, 2 * count], axis=2)
    assert_close(reversed_, (-1) ** gluons * direct, scale)
    assert_close(inserted.reshape(*inserted.shape[:2], count, gluons - 1).sum(axis=3), 0.0, scale)


@pytest.mark.parametrize("gluons", [2, 3, 4])
def test_quark_line_amplitudes_do_not_depend_on_the_gluons_reference_vector(gluons):
    legs = gluons + 2
    points = physical_points(2, legs, seed=70 + gluons)
    orders = list(itertools.permutations(range(3, legs + 1)))
    helicities = every_helicity(legs)
    amplitudes = ref.quark_line_amplitudes(points, helicities, 2, 1, orders)
    other = ref.quark_line_amplitudes(points, helicities, 2, 1, orders, reference=[1.0, 0.0, 0.8, -0.6])
    assert_close(other, amplitudes, largest(amplitudes))


def mandelstam(points):
    def invariant(a, b):
        return 2.0 * (a[..., 0] * b[..., 0] - (a[..., 1:] * b[..., 1:]).sum(axis=-1))

    return (invariant(points[:, 0], points[:, 1]), -invariant(points[:, 0], points[:, 2]),
            -invariant(points[:, 0], points[:, 3]))


def gg_gg(points, colour):
    words = ref.gluon_words(4)
    amplitudes = ref.gluon_amplitudes(points, every_helicity(4), words)
    return colour(amplitudes, ref.gluon_colour_matrix(words))


def uux_gg(points, colour):
    orders = [(3, 4), (4, 3)]
    amplitudes = ref.quark_line_amplitudes(points, every_helicity(4), 2, 1, orders)
    return colour(amplitudes, ref.quark_line_colour_matrix(orders))


def uux_ddx(points, colour):
    return colour(ref.four_quark_amplitudes(points, every_helicity(4), ((2, 1), (3, 4))),
                  ref.four_quark_colour_matrix())


def uux_ddx_flows(points, _):
    coefficients, matrix = ref.four_quark_flows()
    return ref.full_colour(ref.four_quark_amplitudes(points, every_helicity(4), ((2, 1), (3, 4))) * coefficients,
                           matrix)


def leading(amplitudes, _):
    return ref.leading_colour(amplitudes)


# Summed over helicities and colours at g = 1 (neither averaged), the colour matrices of Tr(T^a T^b) = delta / 2:
# the textbook sums (Tr = delta) over 2^4 for four gluons, over 2^2 for the quark line with two gluons and for
# the four quarks' T^a T^a. Full colour: g g > g g 1152 (3 - tu/s^2 - su/t^2 - st/u^2), u u~ > g g
# (128/3) [(t^2 + u^2)/(tu) - 9/4 (t^2 + u^2)/s^2], u u~ > d d~ 16 (t^2 + u^2)/s^2. Leading colour, the squares
# of the partial amplitudes: for four gluons s_ab^4 of the six helicities with two negative crossed legs a, b
# over the rings of the six orderings, 4 (s^4 + t^4 + u^4)(s^2 + t^2 + u^2)/(s t u)^2; for u u~ > g g
# 2 (t^2 + u^2)^2/(s^2 t u); for u u~ > d d~ |A|^2 = u^2/s^2 or t^2/s^2 in each of the four helicities where
# neither line vanishes.
@pytest.mark.parametrize("process, colour, closed_form", [
    (gg_gg, ref.full_colour, lambda s, t, u: 72.0 * (3.0 - t * u / s**2 - s * u / t**2 - s * t / u**2)),
    (gg_gg, leading, lambda s, t, u: 4.0 * (s**4 + t**4 + u**4) * (s**2 + t**2 + u**2) / (s * t * u) ** 2),
    (uux_gg, ref.full_colour, lambda s, t, u: 32.0 / 3.0 * ((t**2 + u**2) / (t * u) - 2.25 * (t**2 + u**2) / s**2)),
    (uux_gg, leading, lambda s, t, u: 2.0 * (t**2 + u**2) ** 2 / (s**2 * t * u)),
    (uux_ddx, ref.full_colour, lambda s, t, u: 4.0 * (t**2 + u**2) / s**2),
    (uux_ddx_flows, None, lambda s, t, u: 4.0 * (t**2 + u**2) / s**2),
    (uux_ddx, leading, lambda s, t, u: 2.0 * (t**2 + u**2) / s**2),
], ids=["gg_gg-full", "gg_gg-leading", "uux_gg-full", "uux_gg-leading", "uux_ddx-full", "uux_ddx-flows",
        "uux_ddx-leading"])
def test_two_to_two_sums_over_spins_and_colours_are_the_closed_forms(process, colour, closed_form):
    points = physical_points(11, 4, seed=80)
    totals = process(points, colour).sum(axis=1)
    assert totals == pytest.approx(closed_form(*mandelstam(points)), rel=1e-12)


# Up to five gluons the subleading colour terms cancel by the partial amplitudes' own relations: per helicity the
# full-colour sum is N^(n-2) (N^2 - 1) / 2^n times the leading-colour one (Tr = delta / 2).
@pytest.mark.parametrize("gluons", [4, 5])
def test_few_gluons_sum_in_full_colour_to_scaled_leading_colour(gluons):
    words = ref.gluon_words(gluons)
    amplitudes = ref.gluon_amplitudes(physical_points(3, gluons, seed=100 + gluons), every_helicity(gluons), words)
    leading_colour = ref.leading_colour(amplitudes)
    full = ref.full_colour(amplitudes, ref.gluon_colour_matrix(words))
    scaled = 3 ** (gluons - 2) * 8 / 2**gluons * leading_colour
    assert np.all(np.abs(full - scaled) <= 1e-12 * scaled.max(axis=1, keepdims=True))


def test_quark_line_with_three_gluons_is_the_mhv_formula_in_every_cell():
    """u u~ > g g g: every helicity with quark and antiquark of opposite crossed helicity has one gluon j of the
    minority helicity (or none, and vanishes); |A(q, sigma, q~)|^2 = s_fj^3 s_f'j / (s_q1 s_12 s_23 s_3q~ s_q~q)
    over the ordering's ring, f the fermion of j's crossed helicity (parke_taylor.quark_line_square)."""
    points = physical_points(3, 5, seed=90)
    orders = list(itertools.permutations((3, 4, 5)))
    helicities = every_helicity(5)
    squares = np.abs(ref.quark_line_amplitudes(points, helicities, 2, 1, orders)) ** 2
    want = np.array([[[parke_taylor.quark_line_square(point, h, [2, *order, 1]) for order in orders]
                      for h in helicities] for point in points])
    assert np.count_nonzero(want[0]) == 12 * len(orders)
    assert np.all(np.abs(squares - want) <= 1e-12 * largest(want))



# u u~ > d d~ g: the u line (crossed quark 2, antiquark 1), the d line (3, 4), the gluon 5.
FOUR_QUARKS_AND_A_GLUON = (((2, 1), (3, 4)), 5)


def test_four_quarks_and_a_gluon_do_not_depend_on_the_gluons_reference_vector():
    """Each of the four partial amplitudes alone, and A1 + A2 = A3 + A4 (the gluon's colour, a generator on either
    line, sums the flows and the subleading tensors alike)."""
    points = physical_points(3, 5, seed=110)
    amplitudes = ref.four_quark_gluon_amplitudes(points, every_helicity(5), *FOUR_QUARKS_AND_A_GLUON)
    other = ref.four_quark_gluon_amplitudes(points, every_helicity(5), *FOUR_QUARKS_AND_A_GLUON,
                                            reference=[1.0, 0.0, 0.8, -0.6])
    scale = largest(amplitudes)
    assert np.all(np.abs(amplitudes).max(axis=(1, 2)) > 0)
    assert_close(other, amplitudes, scale)
    assert_close(amplitudes[..., 0] + amplitudes[..., 1], amplitudes[..., 2] + amplitudes[..., 3], scale[..., 0])


# Every helicity amplitude of five massless partons is MHV. With the gluon g of crossed helicity +, a partial
# amplitude is one spinor factor B, which the gluon does not enter, times the eikonal factor of the two legs it sits
# between in its colour tensor: A1 = B e(i1, j2), A2 = B e(i2, j1), A3 = B e(i1, j1), A4 = B e(i2, j2), e(a, b) =
# <a b> / (<a g> <g b>) (i the lines' crossed quarks, j their antiquarks). |B|^2 is the four-quark square at these
# momenta, s_i1i2^2 / (s_i1j1 s_i2j2) with both crossed quarks negative; the four helicities of the lines give the
# four squares of the numerator below, the gluon's other helicity their parity images. With [a b] = |e(a, b)|^2 =
# s_ab / (s_ag s_bg), 2 Re(conj(e(a, b)) e(c, d)) = [a d] + [b c] - [a c] - [b d] and the colour sums (Tr = delta) of
# c1 .. c4, N (N^2 - 1) on the diagonal, N^2 - 1 between a flow and a subleading tensor, 0 otherwise, the sum over
# spins and colours at g = 1 is
#   2 (N^2 - 1) (s_i1i2^2 + s_j1j2^2 + s_i1j2^2 + s_j1i2^2) / (s_i1j1 s_i2j2)
#     x [(N - 2/N) ([i1 j2] + [i2 j1]) - ([i1 j1] + [i2 j2]) / N + 2/N ([i1 i2] + [j1 j2])]
# (the numerator is the textbook one of q q~ > Q Q~ g), and the leading colour |A1|^2 + |A2|^2 summed over spins
# is the same numerator times 2 ([i1 j2] + [i2 j1]).
def four_quarks_and_a_gluon_closed_form(points, colours):
    (i1, j1), (i2, j2) = FOUR_QUARKS_AND_A_GLUON[0]
    g = FOUR_QUARKS_AND_A_GLUON[1]

    def s(a, b):
        x, y = points[:, a - 1], points[:, b - 1]
        return np.abs(2.0 * (x[:, 0] * y[:, 0] - (x[:, 1:] * y[:, 1:]).sum(axis=1)))

    def antenna(a, b):
        return s(a, b) / (s(a, g) * s(b, g))
    numerator = (s(i1, i2) ** 2 + s(j1, j2) ** 2 + s(i1, j2) ** 2 + s(j1, i2) ** 2) / (s(i1, j1) * s(i2, j2))
    n = colours
    full = 2.0 * (n * n - 1) * numerator * ((n - 2.0 / n) * (antenna(i1, j2) + antenna(i2, j1))
                                            - (antenna(i1, j1) + antenna(i2, j2)) / n
                                            + 2.0 / n * (antenna(i1, i2) + antenna(j1, j2)))
    return full, 2.0 * numerator * (antenna(i1, j2) + antenna(i2, j1))


@pytest.mark.parametrize("colours", [2, 3, 4])
def test_four_quarks_and_a_gluon_sum_over_spins_and_colours_to_the_closed_form(colours):
    points = physical_points(7, 5, seed=120 + colours)
    amplitudes = ref.four_quark_gluon_amplitudes(points, every_helicity(5), *FOUR_QUARKS_AND_A_GLUON)
    full, leading = four_quarks_and_a_gluon_closed_form(points, colours)
    matrix = ref.four_quark_gluon_colour_matrix(colours)
    assert ref.full_colour(amplitudes, 2.0 * matrix).sum(axis=1) == pytest.approx(full, rel=1e-12)
    assert ref.leading_colour(amplitudes[..., :2]).sum(axis=1) == pytest.approx(leading, rel=1e-12)

@pytest.mark.parametrize("colours", [2, 3, 4])
def test_generators_are_normalized_to_one_half(colours):
    t = ref.generators(colours)
    assert t.shape == (colours**2 - 1, colours, colours)
    assert np.allclose(t, t.conj().transpose(0, 2, 1), atol=1e-15)
    assert np.allclose(np.einsum("aij,bji->ab", t, t), np.eye(colours**2 - 1) / 2, atol=1e-15)
    casimir = (colours**2 - 1) / (2 * colours)
    assert np.allclose(np.einsum("aij,ajk->ik", t, t), casimir * np.eye(colours), atol=1e-15)
