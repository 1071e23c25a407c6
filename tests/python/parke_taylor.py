"""Parke-Taylor values of colour-ordered gluon amplitudes from this file's own spinor products, for the tests of
recurrence artifacts built from published plans, and the MHV values of a quark line with gluons: legs 0 and 1
incoming, crossed (momentum and helicity reversed) before the products are taken."""

import functools
import itertools
import json

import numpy as np

INCOMING = 2


def angle(k, i, j):
    """<ij> of massless momenta k[i], k[j] (light cone along x, so that no beam sits on it)."""
    plus_i, plus_j = k[i][0] + k[i][1], k[j][0] + k[j][1]
    perp_i, perp_j = k[i][2] + 1j * k[i][3], k[j][2] + 1j * k[j][3]
    return (perp_i * plus_j - perp_j * plus_i) / np.sqrt(abs(plus_i * plus_j))


def amplitudes(point, helicity, words):
    """A of each colour ordering of `words` (public labels from 1), up to a factor that every ordering of the
    point and helicity shares: <ab>^4 / (<12>...<n1>) for exactly two negative crossed legs a, b; for exactly two
    positive ones [ab]^4 / ([12]...[n1]), the complex conjugate ([ij] is conj(<ij>) up to signs of the legs, which
    the ring meets twice each); zero otherwise."""
    k = [-p if leg < INCOMING else p for leg, p in enumerate(point)]
    crossed = [-h if leg < INCOMING else h for leg, h in enumerate(helicity)]
    negative = [leg for leg, h in enumerate(crossed) if h < 0]
    positive = [leg for leg, h in enumerate(crossed) if h > 0]
    if 2 not in (len(negative), len(positive)):
        return np.zeros(len(words))
    spinor = functools.cache(lambda a, b: angle(k, a, b))
    orders = [[label - 1 for label in word] for word in words]
    rings = np.array([np.prod([spinor(a, b) for a, b in zip(order, order[1:] + order[:1])]) for order in orders])
    mhv = spinor(*(negative if len(negative) == 2 else positive)) ** 4 / rings
    return mhv if len(negative) == 2 else np.conj(mhv)


def square(point, helicity, word):
    """|A|^2 of the ordering `word` (public labels from 1): |<ab>|^8 / |<12>...<n1>|^2 with exactly two negative
    crossed legs a, b, the same with square brackets (equal moduli) for exactly two positive ones, else 0."""
    return abs(amplitudes(point, helicity, [word])[0]) ** 2


def quark_line_square(point, helicity, word):
    """|A|^2 of the ordering `word` (public labels from 1) of a quark line whose ends are the first and last legs
    of `word`, the others gluons: with exactly one gluon j and one fermion f of the minority crossed helicity (f'
    the other fermion), |<fj>|^6 |<f'j>|^2 / |<12>...<n1>|^2 over the ordering's adjacent pairs; 0 for fermions
    of equal crossed helicity and for every other configuration of four or five legs. |<ab>|^2 = |2 k_a.k_b|."""
    crossed = [-h if leg < INCOMING else h for leg, h in enumerate(helicity)]
    order = [label - 1 for label in word]
    ends, gluons = (order[0], order[-1]), order[1:-1]
    negative = [leg for leg in gluons if crossed[leg] < 0]
    positive = [leg for leg in gluons if crossed[leg] > 0]
    if crossed[ends[0]] == crossed[ends[1]] or 1 not in (len(negative), len(positive)):
        return 0.0
    j = negative[0] if len(negative) == 1 else positive[0]
    f = ends[0] if crossed[ends[0]] == crossed[j] else ends[1]
    other = ends[1] if f == ends[0] else ends[0]

    def s(a, b):
        p, q = point[a], point[b]
        return abs(2.0 * (p[0] * q[0] - p[1:] @ q[1:]))

    ring = np.prod([s(a, b) for a, b in zip(order, order[1:] + order[:1])])
    return s(f, j) ** 3 * s(other, j) / ring


def cell_values(runtime, points):
    """{(point, helicity id, colour id): |A|^2} over the runtime's own physics axes."""
    physics = json.loads(runtime.physics_json())
    return {(p, h["id"], c["id"]): square(point, h["values"], c["word"])
            for p, point in enumerate(points) for h in physics["helicities"] for c in physics["color_components"]}


def resolved_cells(values, resolved, count):
    """The cells of `values` (from `cell_values`) laid out as `resolved` (an `evaluate_resolved` result of `count`
    points) holds them: point, helicity, colour."""
    return np.array([[[values[(p, h, c)] for c in resolved.color_ids] for h in resolved.helicity_ids]
                     for p in range(count)])


def summed(values, count, helicity=None, color=None):
    """Per point, the sum of the cells of one helicity and one colour (None: every one)."""
    return np.array([sum(v for (q, h, c), v in values.items() if q == p and helicity in (None, h) and color in (None, c))
                     for p in range(count)])


def total(points):
    """Per point, the leading-colour sum of |A|^2 over every helicity and every colour ordering (1, σ) of the legs,
    whatever axes an artifact lists."""
    legs = len(points[0])
    helicities = list(itertools.product((-1, 1), repeat=legs))
    words = [[1, *(label + 1 for label in rest)] for rest in itertools.permutations(range(1, legs))]
    return np.array([sum(square(point, h, word) for h in helicities for word in words) for point in points])
