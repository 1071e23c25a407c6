"""Reference tree amplitudes of massless QCD for the tests, computed here and nowhere else: colour-ordered
partial amplitudes by Berends-Giele recursion over numerical four-vectors and Weyl spinors, SU(N) colour
matrices by brute-force sums over the generators' indices, and the leading- and full-colour sums of both.
Nothing here reads the engine.

Kinematics and helicities, as in parke_taylor.py:
- A point is an array (n, 4) of physical momenta (E, px, py, pz), E > 0 for every leg, the first two legs
  (labels 1 and 2) incoming, metric (+, -, -, -). Helicities are the public ones, +1 or -1 per leg. Labels in
  words and orderings are the public ones, from 1.
- The recursion works with every leg outgoing: an incoming leg is crossed, its momentum and helicity reversed.
  "Crossed quark" below means an outgoing quark after crossing (an outgoing quark or an incoming antiquark),
  "crossed antiquark" an outgoing antiquark or an incoming quark: for u u~ > g g (labels 1 u, 2 u~ incoming)
  the crossed quark is 2 and the crossed antiquark 1.
- Spinors take their light cone along x (k+ = E + px), so that no beam sits on it: lambda = (k+, ky + i kz) /
  sqrt|k+|, lambda~ = sign(k+) (k+, ky - i kz) / sqrt|k+|, so that lambda lambda~^T is the bispinor
  [[E + px, py - i pz], [py + i pz, E - px]] of k, for negative energies too; <i j> = lambda_i1 lambda_j2 -
  lambda_i2 lambda_j1 (parke_taylor.angle is -<i j>), [i j] = lambda~_i2 lambda~_j1 - lambda~_i1 lambda~_j2,
  so that <i j> [j i] = 2 k_i . k_j.
- A gluon of crossed helicity + has the polarization sqrt2 |q> [k| / <q k>, one of helicity - sqrt2 |k> [q| /
  [k q] (q a light-like reference vector, the same for every ordering): eps+ . eps- = -1, k . eps = q . eps = 0.
  A crossed quark of helicity + enters as the row [k|, of helicity - as <k|; a crossed antiquark of helicity -
  as the column |k>, of helicity + as |k]; quark and antiquark of equal crossed helicity give zero.

Normalization (the overall constants are this module's choice):
- The partial amplitudes are those of the colour decomposition over generators normalized to Tr(T^a T^b) =
  delta^ab, with the coupling set to 1 and the overall factor i of the colour-ordered Feynman rules dropped:
  vertices (1/sqrt2)[(J1.J2)(P1 - P2) + (J1.(P + P2)) J2 - (J2.(P + P1)) J1], (J1.J3) J2 - [(J2.J3) J1 +
  (J1.J2) J3]/2 and (1/sqrt2) gamma^mu on the quark line, propagators 1/P^2 (gluon) and -Pslash/P^2 (quark).
  So the amplitude of an ordering w whose crossed legs a, b alone are negative is exactly <a b>^4 / (<w1 w2>
  ... <wn w1>), and with a, b alone positive its complex conjugate; a quark line whose crossed quark is
  negative, antiquark positive and one gluon j negative has |A(q, sigma, q~)| = |<q j>^3 <q~ j> / (<q sigma1>
  <sigma1 sigma2> ... <sigmak q~> <q~ q>)|. Full amplitude: M = g^(n-2) sum_w c_w A_w, c_w the colour tensor of
  the ordering over the Tr = delta generators.
- The colour matrices below are built from the generators T^a = lambda^a / 2, Tr(T^a T^b) = delta^ab / 2. For
  Tr = delta, multiply a matrix by 2 per generator in its basis tensors: 2^n for n gluons, 2^k for a quark line
  with k gluons, 4 for the four-quark tensor T^a T^a. The full-colour sums are then the sums over colours of
  |M|^2 at g = 1, neither spins nor colours averaged (summed over helicities: g g > g g 1152 (3 - tu/s^2 -
  su/t^2 - st/u^2), q q~ > g g (128/3)[(t^2 + u^2)/(tu) - 9/4 (t^2 + u^2)/s^2], u u~ > d d~ 16 (t^2 + u^2)/s^2).
- Four quarks (u u~ > d d~, one gluon exchanged between two lines of different flavour): A = (ubar1 gamma^mu
  v1)(ubar2 gamma_mu v2) / (2 s1), s1 the first line's invariant mass, with colour tensor T^a_{i1 j1} T^a_{i2 j2}.
- Four quarks and a gluon (u u~ > d d~ g): the partial amplitudes of two flows and two subleading tensors, with
  their colour matrix (`four_quark_gluon_amplitudes`, `four_quark_gluon_colour_matrix`).

Array shapes: points (P, n, 4), helicities (H, n); amplitudes (P, H, W) complex, W the words or orderings in the
order given; totals (P, H).
"""

import functools
import itertools

import numpy as np

INCOMING = 2
METRIC = np.array([1.0, -1.0, -1.0, -1.0])
ROOT_HALF = np.sqrt(0.5)

# A fixed light-like reference vector for the gluon polarizations, off every beam and the light-cone axis.
REFERENCE = np.array([1.0, 0.6, 0.48, 0.64])

# Weyl-representation gamma^mu (upper index): [[0, sigma^mu], [sigma-bar^mu, 0]] with V_mu sigma^mu the bispinor
# of V above, that is sigma^mu = (1, -S) and sigma-bar^mu = (1, S) over S = (sigma_3, sigma_1, sigma_2).
_PAULI = np.array([[[0, 1], [1, 0]], [[0, -1j], [1j, 0]], [[1, 0], [0, -1]]], dtype=complex)
_S = np.array([_PAULI[2], _PAULI[0], _PAULI[1]])
GAMMA = np.zeros((4, 4, 4), dtype=complex)
for _mu, (_sigma, _sigma_bar) in enumerate(zip([np.eye(2), *-_S], [np.eye(2), *_S])):
    GAMMA[_mu, :2, 2:], GAMMA[_mu, 2:, :2] = _sigma, _sigma_bar

# Memory per chunk of helicities: currents of every sub-word for every point of the chunk.
_CHUNK_BYTES = 1 << 27


def dot(a, b):
    """Minkowski product over the last axis, without complex conjugation."""
    return (a * b) @ METRIC


def slash(v):
    """gamma^mu v_mu for four-vectors v (..., 4): (..., 4, 4)."""
    return np.einsum("...m,mab->...ab", v * METRIC, GAMMA)


def crossed(values):
    """Momenta (P, n, 4) or helicities (H, n) with every leg outgoing: the incoming legs' reversed."""
    values = np.array(values)
    values[:, :INCOMING] *= -1
    return values


def spinors(k):
    """lambda and lambda~ (..., 2) of light-like momenta k (..., 4), with lambda lambda~^T their bispinor."""
    plus, perp = k[..., 0] + k[..., 1], k[..., 2] + 1j * k[..., 3]
    root = np.sqrt(np.abs(plus))
    lam = np.stack([plus / root, perp / root], axis=-1)
    lam_tilde = np.sign(plus)[..., None] * np.stack([plus / root, np.conj(perp) / root], axis=-1)
    return lam, lam_tilde


def _wedge(x, y):
    return x[..., 0] * y[..., 1] - x[..., 1] * y[..., 0]


def _epsilon(x):
    """epsilon x with epsilon = [[0, 1], [-1, 0]], so that (epsilon x)^T x = 0."""
    return np.stack([x[..., 1], -x[..., 0]], axis=-1)


def _vector(a, b):
    """The four-vector whose bispinor is the outer product a b^T of (..., 2) spinors."""
    m00, m01, m10, m11 = a[..., 0] * b[..., 0], a[..., 0] * b[..., 1], a[..., 1] * b[..., 0], a[..., 1] * b[..., 1]
    return np.stack([(m00 + m11) / 2, (m00 - m11) / 2, (m01 + m10) / 2, 0.5j * (m01 - m10)], axis=-1)


def polarizations(k, reference=None):
    """(P, n, 2, 4): the polarization vectors of crossed helicity -1 (index 0) and +1 (index 1) of every leg of
    the all-outgoing momenta k (P, n, 4); `reference` one light-like vector (4,) for every leg or one per leg
    (n, 4), by default REFERENCE."""
    q = np.broadcast_to(REFERENCE if reference is None else np.asarray(reference, dtype=float), k.shape)
    lam, lam_tilde = spinors(k)
    q_lam, q_lam_tilde = spinors(q)
    plus = np.sqrt(2.0) * _vector(q_lam, lam_tilde) / _wedge(q_lam, lam)[..., None]
    minus = np.sqrt(2.0) * _vector(lam, q_lam_tilde) / _wedge(q_lam_tilde, lam_tilde)[..., None]
    return np.stack([minus, plus], axis=-2)


def _external(states, helicities):
    """(P, H, n, ...) from per-leg states (P, n, 2, ...) indexed by crossed helicities (H, n)."""
    legs = np.arange(helicities.shape[1])
    return states[:, legs[None, :], (helicities + 1) // 2]


def _fermions(k, h, antiquark):
    """Outgoing quarks' row spinors (P, H, 4), <k| for crossed helicity -1 and [k| for +1, or with `antiquark`
    outgoing antiquarks' columns, |k> for -1 and |k] for +1; momenta k (P, 4), crossed helicities h (H,)."""
    lam, lam_tilde = spinors(k)
    zero = np.zeros_like(lam)
    if antiquark:
        minus, plus = np.concatenate([lam, zero], -1), np.concatenate([zero, _epsilon(lam_tilde)], -1)
    else:
        minus, plus = np.concatenate([_epsilon(lam), zero], -1), np.concatenate([zero, lam_tilde], -1)
    return np.stack([minus, plus], axis=1)[:, (h + 1) // 2]


class _GluonCurrents:
    """Berends-Giele currents of every contiguous sub-word of some words of gluon legs (0-based), computed by
    length, each length in one pass over all its sub-words: `rows[w]` is the row of sub-word w in
    `current[len(w)]` (S, P, H, 4) and `momentum[len(w)]` (S, P, 4)."""

    def __init__(self, k, eps, words, longest):
        by_length = {}
        for word in words:
            for start, end in itertools.combinations(range(len(word) + 1), 2):
                if end - start <= longest:
                    by_length.setdefault(end - start, {}).setdefault(tuple(word[start:end]), None)
        self.rows = {w: row for subs in by_length.values() for row, w in enumerate(subs)}
        self.current, self.momentum = {}, {}
        for length in sorted(by_length):
            subs = list(by_length[length])
            legs = np.array(subs)
            self.momentum[length] = np.moveaxis(k[:, legs].sum(axis=2), 1, 0)
            if length == 1:
                self.current[1] = np.moveaxis(eps[:, :, legs[:, 0]], 2, 0)
            else:
                p = self.momentum[length]
                self.current[length] = self.vertices(subs) / dot(p, p)[:, :, None, None]

    def _part(self, subs, start, end):
        rows = [self.rows[w[start:end]] for w in subs]
        return self.current[end - start][rows], self.momentum[end - start][rows][:, :, None]

    def vertices(self, subs):
        """(S, P, H, 4): the three- and four-gluon vertices over every split of each sub-word of `subs` (all of
        one length, their proper sub-words known), before the propagator."""
        length, total = len(subs[0]), 0
        for split in range(1, length):
            (j1, p1), (j2, p2) = self._part(subs, 0, split), self._part(subs, split, length)
            p = p1 + p2
            total = total + ROOT_HALF * (dot(j1, j2)[..., None] * (p1 - p2) + dot(j1, p + p2)[..., None] * j2
                                         - dot(j2, p + p1)[..., None] * j1)
        for first, second in itertools.combinations(range(1, length), 2):
            j1, j2, j3 = (self._part(subs, a, b)[0] for a, b in ((0, first), (first, second), (second, length)))
            total = total + dot(j1, j3)[..., None] * j2 - 0.5 * (dot(j2, j3)[..., None] * j1
                                                                 + dot(j1, j2)[..., None] * j3)
        return total


def _by_helicity_chunks(compute, helicities, points, words):
    """compute(crossed helicities) over blocks of helicities small enough that the currents of every sub-word
    of `words` fit the memory budget, joined on axis 1."""
    subwords = {tuple(w[a:b]) for w in words for a, b in itertools.combinations(range(len(w) + 1), 2)}
    size = max(1, _CHUNK_BYTES // (64 * len(points) * len(subwords)))
    h = crossed(helicities)
    return np.concatenate([compute(h[at:at + size]) for at in range(0, len(h), size)], axis=1)


def gluon_amplitudes(points, helicities, words, reference=None):
    """Colour-ordered n-gluon amplitudes A(w) (P, H, W) of the words `words` (each a permutation of the public
    labels 1..n, read cyclically; the colour tensor Tr(T^{a_w1} ... T^{a_wn})), by Berends-Giele recursion:
    the current of the first n - 1 legs closed on the last leg's polarization. One helicity's amplitudes share
    every external factor over the orderings, so they interfere as they should. `reference`: see
    `polarizations`."""
    k = crossed(np.asarray(points, dtype=float))
    orders = [tuple(label - 1 for label in word) for word in words]
    eps_all = polarizations(k, reference)

    def compute(h):
        eps = _external(eps_all, h)
        currents = _GluonCurrents(k, eps, [w[:-1] for w in orders], len(orders[0]) - 2)
        closing = currents.vertices([w[:-1] for w in orders])
        last = np.moveaxis(eps[:, :, [w[-1] for w in orders]], 2, 0)
        return np.moveaxis(dot(closing, last), 0, -1)

    return _by_helicity_chunks(compute, helicities, k, orders)


def quark_line_amplitudes(points, helicities, quark, antiquark, orders, reference=None):
    """Colour-ordered amplitudes A(q, sigma, q~) (P, H, W) of one quark line with gluons, for the orderings
    `orders` of the gluon labels (each a permutation of every other leg's public label); `quark` and
    `antiquark` the public labels of the crossed quark and antiquark (see the module's text). The colour tensor
    of an ordering is (T^{a_sigma1} ... T^{a_sigmak})_{i_q j_q~}. The quark current ubar(q) picks up the gluon
    currents of sigma's sub-words from the left: U(w) = -(1/sqrt2) sum_{w = u v} U(u) Jslash(v) Pslash / P^2,
    A = (1/sqrt2) sum_{sigma = u v} U(u) Jslash(v) v(q~). At least one gluon. An ordering written as the word
    (q~, g1, ..., gk, q), read cyclically, is the reflection of A(q, gk, ..., g1, q~): its |A| is that of the
    reversed gluon order here."""
    k = crossed(np.asarray(points, dtype=float))
    q, qbar = quark - 1, antiquark - 1
    orders = [tuple(label - 1 for label in order) for order in orders]
    eps_all = polarizations(k, reference)
    prefixes = {length: list(dict.fromkeys(o[:length] for o in orders)) for length in range(len(orders[0]))}

    def compute(h):
        gluons = _GluonCurrents(k, _external(eps_all, h), orders, len(orders[0]))
        rows = {(): 0}
        quark_current = {0: _fermions(k[:, q], h[:, q], antiquark=False)[None]}
        for length in range(1, len(orders[0]) + 1):
            subs = prefixes.get(length, orders)
            y = 0
            for split in range(length):
                u = quark_current[split][[rows[w[:split]] for w in subs]]
                j = gluons.current[length - split][[gluons.rows[w[split:]] for w in subs]]
                y = y + ROOT_HALF * np.einsum("...a,...ab->...b", u, slash(j))
            if length == len(orders[0]):
                v = _fermions(k[:, qbar], h[:, qbar], antiquark=True)
                return np.moveaxis(np.einsum("w...a,...a->w...", y, v), 0, -1)
            p = np.moveaxis(k[:, q][:, None] + k[:, np.array(subs)].sum(axis=2), 1, 0)
            rows.update((w, row) for row, w in enumerate(subs))
            propagator = slash(p)[:, :, None] / dot(p, p)[:, :, None, None, None]
            quark_current[length] = -np.einsum("...a,...ab->...b", y, propagator)

    return _by_helicity_chunks(compute, helicities, k, orders)


def four_quark_amplitudes(points, helicities, lines):
    """(P, H, 1): the amplitude of two quark lines of different flavours joined by one gluon, `lines` the
    (crossed quark, crossed antiquark) public labels of each line; for u u~ > d d~ (legs u, u~, d, d~)
    ((2, 1), (3, 4)). A = (ubar1 gamma^mu v1)(ubar2 gamma_mu v2) / (2 s1), its colour tensor T^a T^a."""
    k, h = crossed(np.asarray(points, dtype=float)), crossed(helicities)
    currents = []
    for quark, antiquark in lines:
        q, qbar = quark - 1, antiquark - 1
        currents.append(np.einsum("...a,mab,...b->...m", _fermions(k[:, q], h[:, q], antiquark=False), GAMMA,
                                  _fermions(k[:, qbar], h[:, qbar], antiquark=True)))
    first = k[:, lines[0][0] - 1] + k[:, lines[0][1] - 1]
    return (dot(*currents) / (2.0 * dot(first, first)[:, None]))[..., None]



def _three_gluon_current(j1, p1, j2, p2):
    """The current of two gluon currents j1 (momentum p1) and j2 (p2) in that colour order: the colour-ordered
    three-gluon vertex, then the propagator 1/P^2 (as `_GluonCurrents`)."""
    p = p1 + p2
    vertex = ROOT_HALF * (dot(j1, j2)[..., None] * (p1 - p2) + dot(j1, p + p2)[..., None] * j2
                          - dot(j2, p + p1)[..., None] * j1)
    return vertex / dot(p, p)[..., None]


def _line_with_two_currents(u, v, quark_momentum, first, second, joined):
    """A quark line's amplitude (P, H) with two gluon currents `first` and `second` ((current, momentum) each) in
    that order from its quark row u to its antiquark column v: (1/sqrt2) U(first) Jslash(second) v, and with
    `joined` also (1/sqrt2) ubar Jslash(first second) v, the two joined by the three-gluon vertex (as
    `quark_line_amplitudes`)."""
    (j1, p1), (j2, p2) = first, second
    p = quark_momentum + p1[:, 0]
    row = -ROOT_HALF * np.einsum("...a,...ab,...bc->...c", u, slash(j1), slash(p)[:, None]) / dot(p, p)[:, None, None]
    y = np.einsum("...a,...ab->...b", row, slash(j2))
    if joined:
        y = y + np.einsum("...a,...ab->...b", u, slash(_three_gluon_current(j1, p1, j2, p2)))
    return ROOT_HALF * np.einsum("...a,...a->...", y, v)


def four_quark_gluon_amplitudes(points, helicities, lines, gluon, reference=None):
    """(P, H, 4): two quark lines of different flavours joined by a gluon, and one more gluon (public label
    `gluon`); `lines` as for `four_quark_amplitudes`, line 1 (q1, q~1) and line 2 (q2, q~2) (crossed quarks and
    antiquarks), for u u~ > d d~ g ((2, 1), (3, 4)). Full amplitude M = sum_k c_k A_k over the colour tensors of
    `four_quark_gluon_colour_tensors`, the flows c1 = T^g_{i1 j2} d_{i2 j1} and c2 = d_{i1 j2} T^g_{i2 j1} (the
    colour running from each line's quark through the gluon, or not, to the other line's antiquark: leading
    colour) and -c3/N, -c4/N with c3 = T^g_{i1 j1} d_{i2 j2}, c4 = d_{i1 j1} T^g_{i2 j2} (Tr = delta generators).
    Each line with the other's current X = (1/sqrt2) ubar gamma^mu v / P^2 as a gluon is a quark line with two
    gluons: line 1 takes g and X in either order and both joined (L(g, X), L(X, g)), line 2 only in either order
    (R(g, X), R(X, g)), its joined pair being line 1's. Their colour (T^g T^X)_1 T^X_2, (T^X T^g)_1 T^X_2,
    T^X_1 (T^g T^X)_2, T^X_1 (T^X T^g)_2 is by T^X_ij T^X_kl = d_il d_kj - d_ij d_kl / N c1 - c3/N, c2 - c3/N,
    c2 - c4/N, c1 - c4/N, so A1 = L(g, X) + R(X, g), A2 = L(X, g) + R(g, X), A3 = L(g, X) + L(X, g), A4 = R(g, X) +
    R(X, g), and A1 + A2 = A3 + A4."""
    k, h = crossed(np.asarray(points, dtype=float)), crossed(helicities)
    eps = _external(polarizations(k, reference), h)
    g = gluon - 1
    emitted = (eps[:, :, g], k[:, g][:, None])
    spinors_, currents = [], []
    for quark, antiquark in lines:
        q, qbar = quark - 1, antiquark - 1
        u, v = _fermions(k[:, q], h[:, q], antiquark=False), _fermions(k[:, qbar], h[:, qbar], antiquark=True)
        p = k[:, q] + k[:, qbar]
        current = ROOT_HALF * np.einsum("...a,mab,...b->...m", u, GAMMA, v) / dot(p, p)[:, None, None]
        spinors_.append((u, v, k[:, q]))
        currents.append((current, p[:, None]))
    first, second = spinors_
    l_gx = _line_with_two_currents(*first, emitted, currents[1], True)
    l_xg = _line_with_two_currents(*first, currents[1], emitted, True)
    r_gx = _line_with_two_currents(*second, emitted, currents[0], False)
    r_xg = _line_with_two_currents(*second, currents[0], emitted, False)
    return np.stack([l_gx + r_xg, l_xg + r_gx, l_gx + l_xg, r_gx + r_xg], axis=-1)

def generators(colours=3):
    """The N^2 - 1 generators of SU(N) in the fundamental (N = `colours`), the generalized Gell-Mann matrices
    over 2 (for N = 3 the eight lambda^a / 2, in another order): Hermitian, traceless, Tr(T^a T^b) =
    delta^ab / 2. For the normalization Tr = delta take sqrt2 T^a (see the module's text for the colour
    matrices)."""
    t = []
    for a, b in itertools.combinations(range(colours), 2):
        symmetric, antisymmetric = np.zeros((colours, colours), complex), np.zeros((colours, colours), complex)
        symmetric[a, b] = symmetric[b, a] = 0.5
        antisymmetric[a, b], antisymmetric[b, a] = -0.5j, 0.5j
        t += [symmetric, antisymmetric]
    for size in range(1, colours):
        diagonal = np.zeros(colours)
        diagonal[:size], diagonal[size] = 1.0, -size
        t.append(np.diag(diagonal) / np.sqrt(2.0 * size * (size + 1)))
    return np.array(t)


def _products(count, colours):
    """T^{a1} ... T^{a_count} for every choice of adjoint indices: axes (a1, ..., a_count, i, j)."""
    t = generators(colours)
    product = t
    for _ in range(count - 1):
        product = np.einsum("...ij,bjk->...bik", product, t)
    return product


def _by_leg(tensor, order):
    """`tensor`'s leading axes (one per generator, in the product's order) renamed by leg: axis l of the result
    is the adjoint index of leg l, for an ordering `order` of the legs 0..k-1; flattened."""
    k = len(order)
    return tensor.transpose([*np.argsort(order), *range(k, tensor.ndim)]).ravel()


def gluon_words(gluons):
    """The colour orderings (1, sigma) of the labels 1..n, sigma in lexicographic order: (n - 1)! words, every
    cyclic ordering once."""
    return [[1] + [label + 1 for label in rest] for rest in itertools.permutations(range(1, gluons))]


def gluon_colour_matrix(words, colours=3):
    """C(sigma, tau) = sum_a conj(Tr(T^{a_sigma1} ... T^{a_sigman})) Tr(T^{a_tau1} ... T^{a_taun}) (W, W) over
    `words` (permutations of 1..n), brute force over all (N^2 - 1)^n adjoint indices. Renaming the summed
    indices gives C(sigma, tau) = C(identity, sigma^-1 tau), and the traces are cyclic, so only the identity's
    row is summed, once per cyclic class of sigma^-1 tau (up to (n - 1)! sums). Practical to n = 6."""
    return _gluon_colour_matrix(tuple(tuple(w) for w in words), colours)


@functools.lru_cache
def _gluon_colour_matrix(words, colours):
    gluons = len(words[0])
    traces = np.einsum("...ii->...", _products(gluons, colours))
    identity = _by_leg(traces, range(gluons))

    @functools.cache
    def row(relative):
        return np.vdot(identity, _by_leg(traces, relative))

    def canonical(sigma, tau):
        place = {leg: at for at, leg in enumerate(sigma)}
        relative = [place[leg] for leg in tau]
        start = relative.index(0)
        return tuple(relative[start:] + relative[:start])

    matrix = np.array([[row(canonical(s, t)) for t in words] for s in words])
    assert np.allclose(matrix.imag, 0.0, atol=1e-12 * np.abs(matrix).max())
    return matrix.real


def quark_line_colour_matrix(orders, colours=3):
    """C(sigma, tau) = sum_{a, i, j} conj((T^{a_sigma1} ... T^{a_sigmak})_{ij}) (T^{a_tau1} ... T^{a_tauk})_{ij}
    (W, W) over the gluon orderings `orders` (permutations of one set of labels), brute force over every index."""
    labels = sorted(orders[0])
    product = _products(len(labels), colours)
    rows = np.array([_by_leg(product, [labels.index(label) for label in order]) for order in orders])
    matrix = rows.conj() @ rows.T
    assert np.allclose(matrix.imag, 0.0, atol=1e-12 * np.abs(matrix).max())
    return matrix.real


def four_quark_colour_matrix(colours=3):
    """(1, 1): sum over colours of |T^a_{i1 j1} T^a_{i2 j2}|^2, (N^2 - 1) / 4, brute force."""
    t = generators(colours)
    tensor = np.einsum("aij,akl->ijkl", t, t)
    return np.array([[np.vdot(tensor, tensor).real]])


def four_quark_flows(colours=3):
    """The colour-flow basis of two quark lines: c1 = delta_{i1 j2} delta_{i2 j1} (the flow of the gluon exchange)
    and c2 = delta_{i1 j1} delta_{i2 j2} (i the crossed quarks', j the crossed antiquarks' indices). Returns
    (coefficients (2,), matrix (2, 2)): T^a_{i1 j1} T^a_{i2 j2} = sum coefficients c (1/2, -1/(2N)), found by
    least squares, and sum over colours of conj(c_r) c_s ([[N^2, N], [N, N^2]]), brute force. Flow amplitudes
    coefficients * A give the same full-colour sum as A over `four_quark_colour_matrix`."""
    delta = np.eye(colours)
    flows = np.array([np.einsum("il,kj->ijkl", delta, delta), np.einsum("ij,kl->ijkl", delta, delta)])
    t = generators(colours)
    tensor = np.einsum("aij,akl->ijkl", t, t)
    basis = flows.reshape(2, -1)
    coefficients = np.linalg.lstsq(basis.T, tensor.ravel(), rcond=None)[0]
    assert np.allclose(basis.T @ coefficients, tensor.ravel(), atol=1e-14)
    return coefficients.real, (basis.conj() @ basis.T).real



def four_quark_gluon_colour_matrix(colours=3):
    """(4, 4): sum over colours of conj(c_r) c_s for the colour tensors of `four_quark_gluon_amplitudes`, c1 =
    T^g_{i1 j2} d_{i2 j1}, c2 = d_{i1 j2} T^g_{i2 j1}, -c3/N = -T^g_{i1 j1} d_{i2 j2} / N, -c4/N = -d_{i1 j1} T^g_{i2
    j2} / N, brute force over every index (one generator: multiply by 2 for Tr = delta)."""
    t, delta = generators(colours), np.eye(colours)
    tensors = np.array([np.einsum("ail,kj->aijkl", t, delta), np.einsum("il,akj->aijkl", delta, t),
                        -np.einsum("aij,kl->aijkl", t, delta) / colours,
                        -np.einsum("ij,akl->aijkl", delta, t) / colours]).reshape(4, -1)
    matrix = tensors.conj() @ tensors.T
    assert np.allclose(matrix.imag, 0.0, atol=1e-12 * np.abs(matrix).max())
    return matrix.real

def leading_colour(amplitudes):
    """(P, H): sum over the orderings (last axis) of |A|^2."""
    return (np.abs(amplitudes) ** 2).sum(axis=-1)


def full_colour(amplitudes, matrix):
    """(P, H): sum_{sigma, tau} conj(A_sigma) C(sigma, tau) A_tau over the last axis."""
    return np.einsum("...s,st,...t->...", amplitudes.conj(), matrix, amplitudes).real
