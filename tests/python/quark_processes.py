"""Quark processes of the colour-ordered model whose quark sources the engine fills itself, for recurrence artifacts
built from Python: the model, its direct-template catalog and kernel pack, and the builder inputs of u u~ > n g and
u u~ > d d~.

The model is template_tables.colour_ordered_model_template with `MODEL_OPTIONS`: its Weyl states carry the
chirality of the spinor the source fill makes of them (`conjugate_antiquark_chirality`; the fill gives a nonzero
spinor only for matching helicity and chirality), a d quark beside the u quark (`down_quark`) and per flavour a
Dirac quark and antiquark state with the runtime-helicity contracts an all-flow union dispatches a quark source by
(`dirac_quarks`).

Spinors and kernels. The source fill makes of an outgoing quark a half of the row ubar: helicity +1 the half [k|
contracted with the antiquark's left-handed components ("right-u", half a), helicity -1 the half <k| contracted with
the right-handed ones ("left-u", half b); of an outgoing antiquark a half of the column v: helicity +1 |k], its
left-handed half ("left-ubar"), helicity -1 |k>, its right-handed half ("right-ubar"). With gamma^mu = [[0,
sigma^mu], [sigma-bar^mu, 0]], sigma^mu = (1, sigma_i), V.sigma = V^0 - V^i sigma_i and V.sigma-bar = V^0 + V^i
sigma_i over the stored (upper) components V^mu, and G the coupling:
- a quark row x takes a gluon current V as i/sqrt2 G x (V.sigma) (half a, the intrinsic "weyl-vector-to-weyl-a",
  which is i (V.sigma)^T x) or i/sqrt2 G x (V.sigma-bar) (half b, "weyl-vector-to-weyl-b"), into the other half; its
  propagator i x (P.sigma-bar) / P^2 ("weyl-propagator-b") or i x (P.sigma) / P^2 ("weyl-propagator-a") brings it
  back, P the sum of the current's outgoing momenta;
- an antiquark column y takes V as i/sqrt2 G (V.sigma) y (right-handed) or i/sqrt2 G (V.sigma-bar) y (left-handed),
  and its propagator is -i (P.sigma-bar) y / P^2 or -i (P.sigma) y / P^2 (the line's momentum runs against P); no
  intrinsic multiplies a column, so these are native kernels of the pack;
- a quark row and an antiquark column of one chirality make the gluon current i/sqrt2 G x sigma^mu y (right) or
  i/sqrt2 G x sigma-bar^mu y (left), a native kernel, then the gluon's propagator;
- a closure multiplies a quark row and an antiquark column component by component (the closure reduction), the
  one taken after its last vertex, before its propagator;
- the Dirac states hold both halves, the row (a, b) and the column (left, right), so that ubar v is their
  componentwise product; their vertices and propagators act on both halves at once (native kernels).
These are the reference's colour-ordered rules (reference_amplitudes.py) times phases: the model's cells are the
reference's |A|^2 with factor 1.

An initial quark enters as the outgoing antiquark it crosses into: its state of public helicity h is the antiquark
source of helicity -h, read at the negated momentum with helicity h (the crossing of a fermion's source template),
which the fill makes the incoming quark's column u; an initial antiquark likewise a quark source, its row vbar."""

import functools
from fractions import Fraction
import hashlib
import itertools
import json
import pathlib
import subprocess
import tempfile

from builder_input_writer import (
    BuilderInputWriter, CLOSURE_ANCHOR_V2, CLOSURE_ANCHOR_V3, ExternalLeg, NO_PREPARED_KERNEL, OPEN_LINES_SECTOR,
    OpenString, PairingClass, Sector, SourceState, TOPOLOGY_REPLAY, _replay_groups, _word_text, sha256)
from direct_template_catalogs import (
    IDENTITY_FINALIZER, digest_text, direct_template_catalog, payload_binding, seal_direct_template_catalog)
from recurrence_lowering_inputs import CLOSURE_REDUCTION, COUPLING_SLOT, GLUON_INTRINSICS, bits, lowering_template
from template_tables import MODEL_SEED, colour_ordered_model_template, semantic_catalog
from writer.eager_artifact import SETTINGS, pack_manifest
from writer.recurrence_artifact import table

MODEL_OPTIONS = dict(prepared_closures=True, resolved_spins=True, conjugate_antiquark_chirality=True, down_quark=True,
                     dirac_quarks=True)
FLAVOURS = {2: "u", 1: "d"}
GLUON_PDG = 21
ROOT_HALF = 0.70710678118654752440


@functools.cache
def model():
    """The template as the tables the lowering reads, and its semantic catalog."""
    t = colour_ordered_model_template(**MODEL_OPTIONS)
    return lowering_template(t), semantic_catalog(t)


def template_domains():
    """The state- and source-template domains of the model."""
    catalog = model()[1]
    return [len(catalog["current_states"]), len(catalog["sources"])]


def _positions(catalog, section):
    return {row["template_id"]: position for position, row in enumerate(catalog[section])}


# ---------------------------------------------------------------------------------------------
# Builder inputs.

def _source_state(catalog, source_name, public_helicity, initial):
    sources, states = _positions(catalog, "sources"), _positions(catalog, "current_states")
    source = catalog["sources"][sources[source_name]]
    state = states[source["state_template_id"]]
    return SourceState(public_helicity=public_helicity, chirality=catalog["current_states"][state]["chirality"],
                       spin_state=source["spin_state"], current_state_template_id=state,
                       source_template_id=sources[source_name], momentum_sign=-1 if initial else 1)


def gluon_leg(catalog, slot, initial):
    """Helicity h from the source of helicity h, spin state h (the vector source fill crosses it)."""
    states = [_source_state(catalog, f"source:g-{'m' if h < 0 else 'p'}", h, initial) for h in (-1, 1)]
    return ExternalLeg(public_label=slot + 1, physical_pdg=GLUON_PDG, outgoing_pdg=GLUON_PDG, is_initial=initial,
                       states=states)


def fermion_leg(catalog, slot, pdg, initial):
    """The leg of the quark (pdg > 0) or antiquark `pdg`: its state of public helicity h filled by the source of its
    outgoing particle of helicity h, or of -h for an initial leg, whose chirality and spin state it keeps."""
    outgoing = -pdg if initial else pdg
    name = FLAVOURS[abs(outgoing)] + ("" if outgoing > 0 else "bar")
    states = []
    for h in (-1, 1):
        source_helicity = -h if initial else h
        states.append(_source_state(catalog, f"source:{name}-{'m' if source_helicity < 0 else 'p'}", h, initial))
    return ExternalLeg(public_label=slot + 1, physical_pdg=pdg, outgoing_pdg=outgoing, is_initial=initial,
                       is_fermionic=True, states=states)


def _references(writer, legs):
    for leg in legs:
        for state in leg.states:
            for kind, template_id in (("current-state", state.current_state_template_id),
                                      ("source", state.source_template_id)):
                key = (kind, template_id)
                if key not in writer.referenced:
                    writer.referenced.add(key)
                    writer.template_reference(kind, template_id, sha256(f"{MODEL_SEED}:{kind}:{template_id}"))


def _process_writer(process_id, strategy, legs, helicity_proofs=()):
    """The writer with the process's identity (`BuilderInputWriter.standard_identity`, its closure reference naming
    the prepared kernel that closure has in this model), the helicity proofs it declares (their header digest
    roles), the references of the legs' templates and the legs."""
    writer = BuilderInputWriter(process_id, strategy)
    closure = model()[1]["closures"][4]["evaluator_resolver_key"]
    kernel = next(b["prepared_kernel_id"] for b in model()[1]["evaluator_bindings"] if b["resolver_key"] == closure)
    reference = writer.template_reference

    def with_closure_kernel(kind, template_id, value, prepared_kernel_id=NO_PREPARED_KERNEL):
        reference(kind, template_id, value, kernel if (kind, template_id) == ("closure", 4) else prepared_kernel_id)
    writer.template_reference = with_closure_kernel
    writer.standard_identity(MODEL_SEED)
    for role in helicity_proofs:
        writer.header_digest(role, sha256(f"{MODEL_SEED}:{role}"))
    writer.referenced = set()
    _references(writer, legs)
    for leg in legs:
        writer.leg(leg)
    return writer


def quark_line_input(gluons, strategy, closure_at_quark=False, helicity_proofs=()):
    """u(0) u~(1) > `gluons` gluons: one open-lines sector per gluon ordering sigma, the line from the crossed quark
    (slot 1, the incoming u~) through sigma to the crossed antiquark (slot 0, the incoming u), word [1, sigma, 0],
    anchors v3 and v2 alternately (both close on slot 0, building quark currents); with `closure_at_quark` the word
    is turned to end on slot 1 ([sigma, 0, 1]) and anchored v2 there, so that the antiquark's currents are built.
    "topology-replay" replays every sector from the first. Pairing: one class, the line (1, 0). `helicity_proofs`: the
    helicity proofs the process declares (their header digest roles)."""
    catalog = model()[1]
    n = gluons + 2
    legs = [fermion_leg(catalog, 0, 2, True), fermion_leg(catalog, 1, -2, True),
            *(gluon_leg(catalog, slot, False) for slot in range(2, n))]
    writer = _process_writer(f"u u~ > {gluons}g", strategy, legs, helicity_proofs)
    sectors, words = [], []
    for ordering in itertools.permutations(range(2, n)):
        line = [1, *ordering, 0]
        word = [*ordering, 0, 1] if closure_at_quark else line
        algorithm = CLOSURE_ANCHOR_V2 if closure_at_quark or len(sectors) % 2 else CLOSURE_ANCHOR_V3
        sector = writer.sector(Sector(public_id=_word_text(line), kind=OPEN_LINES_SECTOR, algorithm=algorithm,
                                      open_strings=[OpenString(1, list(ordering), 0)], word=word))
        writer.flow(_word_text(line), sector, word, list(range(n)))
        sectors.append(sector)
        words.append(line)
    if strategy == TOPOLOGY_REPLAY:
        _replay_groups(writer, [sectors], words, n)
    writer.fermion_pairing([PairingClass("u", [1], [0])])
    return writer.finish()


def four_quark_input(strategy, helicity_proofs=()):
    """u(0) u~(1) > d(2) d~(3): the u line from the crossed quark 1 to the crossed antiquark 0, the d line from 2 to
    3, one gluon between them; one open-lines sector, the colour running 1 -> 3 and 2 -> 0 (word [1, 3, 2, 0], v3:
    it closes on slot 3, the d quark's current taking the gluon of the u pair). Pairing: two classes. `helicity_proofs`
    as for `quark_line_input`."""
    catalog = model()[1]
    legs = [fermion_leg(catalog, 0, 2, True), fermion_leg(catalog, 1, -2, True), fermion_leg(catalog, 2, 1, False),
            fermion_leg(catalog, 3, -1, False)]
    writer = _process_writer("u u~ > d d~", strategy, legs, helicity_proofs)
    word = [1, 3, 2, 0]
    sector = writer.sector(Sector(public_id=_word_text(word), kind=OPEN_LINES_SECTOR, algorithm=CLOSURE_ANCHOR_V3,
                                  open_strings=[OpenString(1, [], 3), OpenString(2, [], 0)], word=word))
    writer.flow(_word_text(word), sector, word, list(range(4)))
    if strategy == TOPOLOGY_REPLAY:
        _replay_groups(writer, [[sector]], [word], 4)
    writer.fermion_pairing([PairingClass("u", [1], [0]), PairingClass("d", [2], [3])])
    return writer.finish()



def four_quark_gluon_input(strategy, helicity_proofs=()):
    """u(0) u~(1) > d(2) d~(3) g(4): the lines of `four_quark_input` and a gluon in one of the two leading-colour
    flows, an open-lines sector each (v3, both closing on slot 3): the colour running 1 -> 4 -> 3 and 2 -> 0 (word
    [1, 4, 3, 2, 0]), or 1 -> 3 and 2 -> 4 -> 0 (word [1, 3, 2, 4, 0]). "topology-replay" replays each sector from
    itself (no relabelling maps one flow onto the other). Pairing: two classes."""
    catalog = model()[1]
    legs = [fermion_leg(catalog, 0, 2, True), fermion_leg(catalog, 1, -2, True), fermion_leg(catalog, 2, 1, False),
            fermion_leg(catalog, 3, -1, False), gluon_leg(catalog, 4, False)]
    writer = _process_writer("u u~ > d d~ g", strategy, legs, helicity_proofs)
    sectors, words = [], []
    for strings in ([OpenString(1, [4], 3), OpenString(2, [], 0)], [OpenString(1, [], 3), OpenString(2, [4], 0)]):
        word = [slot for string in strings for slot in (string.fundamental, *string.adjoints, string.antifundamental)]
        sector = writer.sector(Sector(public_id=_word_text(word), kind=OPEN_LINES_SECTOR,
                                      algorithm=CLOSURE_ANCHOR_V3, open_strings=strings, word=word))
        writer.flow(_word_text(word), sector, word, list(range(5)))
        sectors.append(sector)
        words.append(word)
    if strategy == TOPOLOGY_REPLAY:
        _replay_groups(writer, [[sector] for sector in sectors], words, 5)
    writer.fermion_pairing([PairingClass("u", [1], [0]), PairingClass("d", [2], [3])])
    return writer.finish()

# ---------------------------------------------------------------------------------------------
# Colour, for contracted colour: the colour tensor each sector's amplitude multiplies and their SU(N) colour sums.

def sector_colour_tensors(builder):
    """Per sector of a builder input of this module, its colour tensor as generator chains along the fermion lines,
    each (quark slot, gluons, antiquark slot) for (T^g1 ... T^gk)_{i_quark j_antiquark}: a sector of one open string
    (f, sigma, fbar) is the chain (f, sigma, fbar); a sector of open strings without gluons (two lines joined by
    one gluon, the colour flowing from each line's quark to the other's antiquark) is T^x T^x along the fermion
    lines of the pairing, x the exchanged gluon ("x")."""
    ranges, values = table(builder.tables, "u32_sequence_ranges"), table(builder.tables, "u32_sequence_values")

    def sequence(s):
        return values["value"][ranges["start"][s]:ranges["start"][s] + ranges["count"][s]]
    strings = table(builder.tables, "lc_open_strings")
    sectors = {}
    for sector, f, fbar, adjoints in zip(strings["sector_id"], strings["fundamental_source_slot"],
                                         strings["antifundamental_source_slot"], strings["adjoint_sequence_id"]):
        sectors.setdefault(sector, []).append((f, sequence(adjoints), fbar))
    quarks = table(builder.fermion_pairing_tables, "class_fundamental_slots")["source_slot"]
    antiquarks = table(builder.fermion_pairing_tables, "class_antifundamental_slots")["source_slot"]
    tensors = []
    for sector in range(len(sectors)):
        lines = sectors[sector]
        if len(lines) == 1:
            tensors.append(lines)
        elif all(not gluons for _, gluons, _ in lines) and len(quarks) == len(lines) == 2:
            tensors.append([(q, ["x"], a) for q, a in zip(quarks, antiquarks)])
        else:
            raise ValueError(f"sector {sector} is not a quark line or a one-gluon exchange")
    return tensors


def colour_factor(left, right, colours=3):
    """sum over every index of conj(left) right for two colour tensors (`sector_colour_tensors`) over generators of
    trace delta/2, exactly. Each gluon's two generators, T^a_ij T^a_kl = (delta_il delta_kj - delta_ij delta_kl / N)
    / 2, join the index lines they sit on crosswise or straight; over the choices, the sum of (1/2)^gluons
    (-1/N)^straight N^loops, loops the closed index lines."""
    variables, occurrences = {}, {}

    def variable(name):
        return variables.setdefault(name, len(variables))
    for side, tensor in (("left", left), ("right", right)):
        for line, (quark, gluons, antiquark) in enumerate(tensor):
            points = [f"quark:{quark}", *(f"{side}:{line}:{k}" for k in range(len(gluons) - 1)),
                      f"antiquark:{antiquark}"]
            for k, gluon in enumerate(gluons):
                row, column = variable(points[k]), variable(points[k + 1])
                label = gluon if isinstance(gluon, int) else f"{side}:{gluon}"
                # The conjugate's generators are transposed.
                occurrences.setdefault(label, []).append((column, row) if side == "left" else (row, column))
    pairs = list(occurrences.values())
    assert all(len(pair) == 2 for pair in pairs)
    total = Fraction(0)
    for straight in range(1 << len(pairs)):
        parent = list(range(len(variables)))

        def root(v):
            while parent[v] != v:
                v = parent[v]
            return v
        for k, ((i, j), (m, n)) in enumerate(pairs):
            for a, b in ((i, j), (m, n)) if straight >> k & 1 else ((i, n), (m, j)):
                parent[root(a)] = root(b)
        loops = len({root(v) for v in range(len(variables))})
        dropped = bin(straight).count("1")
        total += Fraction(1, 2 ** len(pairs)) * Fraction(-1, colours) ** dropped * colours ** loops
    return total


def sector_colour_matrix(builder, colours=3):
    """The exact colour matrix (Fractions) over the sectors of a builder input of this module, for generators of
    trace delta/2: what a contracted-colour plan of it sums its sectors' amplitudes with."""
    tensors = sector_colour_tensors(builder)
    return [[colour_factor(s, t, colours) for t in tensors] for s in tensors]


def word_colour_tensor(word, lines, gluons):
    """The colour tensor (`sector_colour_tensors`) of an open-line colour word (labels), read as a sector of these
    processes is: a word of one line (quark, gluons, antiquark) is that chain; a word of lines without gluons is the
    one-gluon exchange between the process's quark lines `lines` ((quark label, antiquark label) each). `gluons` are
    the gluons' labels."""
    blocks, block = [], []
    for label in word:
        block.append(label)
        if label not in gluons and len(block) > 1:
            blocks.append((block[0], block[1:-1], block[-1]))
            block = []
    if len(blocks) == 1:
        return blocks
    if all(not inner for _, inner, _ in blocks) and len(blocks) == len(lines) == 2:
        return [(quark, ["x"], antiquark) for quark, antiquark in lines]
    raise ValueError(f"colour word {word} is not a quark line or a one-gluon exchange")


def word_colour_matrix(words, lines, gluons, colours=3):
    """The exact colour matrix (Fractions) over open-line colour words (`word_colour_tensor`), for generators of
    trace delta/2."""
    tensors = [word_colour_tensor(word, lines, gluons) for word in words]
    return [[colour_factor(s, t, colours) for t in tensors] for s in tensors]


# ---------------------------------------------------------------------------------------------
# The kernels.

# The model's prepared kernels (template_tables: the u quark's Weyl kernels 6 to 15, the d quark's the same plus 30,
# the Dirac states' 46 to 50 for u and 51 to 55 for d) by what evaluates them: the Weyl quark rows' intrinsics, and
# the native kernels of the pack, by role and C call (the Weyl antiquark vertices, pair vertices and antiquark
# propagators; the Dirac quark vertex, antiquark vertex, pair vertex, quark and antiquark propagators).
QUARK_VERTICES = {6: "trindle.recurrence-intrinsic.weyl-vector-to-weyl-b.v1",  # left quark, half b
                  8: "trindle.recurrence-intrinsic.weyl-vector-to-weyl-a.v1"}  # right quark, half a
QUARK_PROPAGATORS = {12: "trindle.recurrence-intrinsic.weyl-propagator-a.v1",
                     14: "trindle.recurrence-intrinsic.weyl-propagator-b.v1"}
NATIVE_KERNELS = {  # kernel: (role, input components, output components, C call)
    7: ("contribution", 6, 2, "contribution(ANTIQUARK, SIGMA_BAR, {c})"),
    9: ("contribution", 6, 2, "contribution(ANTIQUARK, SIGMA, {c})"),
    10: ("contribution", 4, 4, "contribution(PAIR, SIGMA_BAR, {c})"),
    11: ("contribution", 4, 4, "contribution(PAIR, SIGMA, {c})"),
    13: ("finalization", 2, 2, "propagator(ANTIQUARK, SIGMA, -1.0, {f})"),
    15: ("finalization", 2, 2, "propagator(ANTIQUARK, SIGMA_BAR, -1.0, {f})"),
    46: ("contribution", 8, 4, "contribution(DIRAC_QUARK, 0, {c})"),
    47: ("contribution", 8, 4, "contribution(DIRAC_ANTIQUARK, 0, {c})"),
    48: ("contribution", 8, 4, "contribution(DIRAC_PAIR, 0, {c})"),
    49: ("finalization", 4, 4, "propagator(DIRAC_QUARK, 0, 1.0, {f})"),
    50: ("finalization", 4, 4, "propagator(DIRAC_ANTIQUARK, 0, -1.0, {f})")}
DOWN_WEYL_KERNELS, DOWN_DIRAC_KERNELS = 30, 5
LIBRARY = "lib/quark-kernels.so"
NATIVE_ROUTE = "quillara.compiled-cpp.complex-f64.v1"
NATIVE_LIBRARY_ABI = "velmorra-recurrence-native-direct-library-v1"


def up_kernel(kernel):
    """The u quark's kernel that a kernel of either flavour computes the same as."""
    if kernel is not None and 36 <= kernel <= 45:
        return kernel - DOWN_WEYL_KERNELS
    if kernel is not None and 51 <= kernel <= 55:
        return kernel - DOWN_DIRAC_KERNELS
    return kernel


def native_symbol(role, kernel):
    return f"velmorra_recurrence_direct_{role}_k{kernel:08x}_v1"


def native_kernels():
    """{kernel ID: `NATIVE_KERNELS` entry} of both flavours."""
    return {kernel + (offset if flavour else 0): spec for kernel, spec in NATIVE_KERNELS.items() for flavour, offset in
            ((False, 0), (True, DOWN_WEYL_KERNELS if kernel < 46 else DOWN_DIRAC_KERNELS))}


_C_SOURCE = r"""
#include <complex.h>
#include <stdint.h>

typedef struct { double* current_re; double* current_im; uint64_t current_len; double* amplitude_re;
                 double* amplitude_im; uint64_t amplitude_len; uint32_t point_pitch; } Workspace;
typedef struct { const double* momenta; uint64_t scalar_count; uint32_t momentum_plane_count;
                 uint16_t lorentz_component_count; uint32_t point_pitch; } Momenta;
typedef struct { const double* re; const double* im; uint32_t count; } Planes;
typedef struct { uint32_t parent0, parent1, momentum0, momentum1, destination, exact_factor, selector_domain,
                 flags; } ContributionRow;
typedef struct { uint32_t component_base; uint16_t component_count; uint16_t reserved; uint32_t momentum_form,
                 exact_factor, selector_domain, flags; } FinalizationRow;
typedef double complex cplx;

enum { SIGMA = 0, SIGMA_BAR = 1 };
#define COUPLING_SLOT %(coupling_slot)d
#define ROOT_HALF 0.70710678118654752440

static cplx get(const Workspace* w, uint32_t component, uint64_t j) {
  const uint64_t at = (uint64_t)component * w->point_pitch + j;
  return w->current_re[at] + I * w->current_im[at];
}
static void put(const Workspace* w, uint32_t component, uint64_t j, cplx value, int add) {
  const uint64_t at = (uint64_t)component * w->point_pitch + j;
  if (add) value += w->current_re[at] + I * w->current_im[at];
  w->current_re[at] = creal(value);
  w->current_im[at] = cimag(value);
}
static int fits(const Workspace* w, uint32_t base, uint32_t count, uint64_t points) {
  return base != 0xFFFFFFFFu && ((uint64_t)base + count - 1) * w->point_pitch + points <= w->current_len;
}
static int valid(const void* rows, uint64_t count, uint64_t points, const Workspace* w, const Planes* factors) {
  return rows && count != 0 && points != 0 && points <= w->point_pitch && w->current_re && w->current_im &&
         factors->re && factors->im;
}
/* V.sigma = [[V0 - V3, -(V1 - i V2)], [-(V1 + i V2), V0 + V3]], V.sigma-bar = [[V0 + V3, V1 - i V2],
   [V1 + i V2, V0 - V3]]. */
static void slash(int kind, const cplx v[4], cplx m[2][2]) {
  const double s = kind == SIGMA ? -1.0 : 1.0;
  m[0][0] = v[0] + s * v[3];
  m[0][1] = s * (v[1] - I * v[2]);
  m[1][0] = s * (v[1] + I * v[2]);
  m[1][1] = v[0] - s * v[3];
}
/* The column (V.sigma) y, or the row x (V.sigma), for either matrix. */
static void column(int kind, const cplx v[4], const cplx* y, cplx* out) {
  cplx m[2][2];
  slash(kind, v, m);
  out[0] = m[0][0] * y[0] + m[0][1] * y[1];
  out[1] = m[1][0] * y[0] + m[1][1] * y[1];
}
static void row(int kind, const cplx v[4], const cplx* x, cplx* out) {
  cplx m[2][2];
  slash(kind, v, m);
  out[0] = x[0] * m[0][0] + x[1] * m[1][0];
  out[1] = x[0] * m[0][1] + x[1] * m[1][1];
}
/* x sigma^mu y, or x sigma-bar^mu y, sigma^mu = (1, sigma_1, sigma_2, sigma_3), added to out. */
static void bilinear(int kind, const cplx* x, const cplx* y, cplx out[4]) {
  const double s = kind == SIGMA ? 1.0 : -1.0;
  out[0] += x[0] * y[0] + x[1] * y[1];
  out[1] += s * (x[0] * y[1] + x[1] * y[0]);
  out[2] += s * (-I * x[0] * y[1] + I * x[1] * y[0]);
  out[3] += s * (x[0] * y[0] - x[1] * y[1]);
}

/* The vertices' coefficient: i/sqrt2 G times the row's exact factor. */
static int coupling(const ContributionRow* r, const Planes* parameters, const Planes* factors, cplx* k) {
  if (r->exact_factor >= factors->count || COUPLING_SLOT >= parameters->count || !parameters->re || !parameters->im)
    return 0;
  const cplx g = parameters->re[COUPLING_SLOT] + I * parameters->im[COUPLING_SLOT];
  *k = I * ROOT_HALF * g * (factors->re[r->exact_factor] + I * factors->im[r->exact_factor]);
  return 1;
}

/* The value of a contribution row at one point from its two parents: the Weyl antiquark column absorbing the
   gluon (parents V, y), the Weyl pair (x, y), the Dirac quark row absorbing the gluon (x, V: the halves
   (x_a (V.sigma), ...) swapped), the Dirac antiquark column (V, y) and the Dirac pair (x, y). */
enum { ANTIQUARK = 0, PAIR = 1, DIRAC_QUARK = 2, DIRAC_ANTIQUARK = 3, DIRAC_PAIR = 4 };
static const uint32_t SIZES[5][3] = {{4, 2, 2}, {2, 2, 4}, {4, 4, 4}, {4, 4, 4}, {4, 4, 4}};

static void value(int shape, int kind, const cplx* a, const cplx* b, cplx* out) {
  switch (shape) {
    case ANTIQUARK: column(kind, a, b, out); return;
    case PAIR: out[0] = out[1] = out[2] = out[3] = 0; bilinear(kind, a, b, out); return;
    case DIRAC_QUARK: row(SIGMA_BAR, b, a + 2, out); row(SIGMA, b, a, out + 2); return;
    case DIRAC_ANTIQUARK: column(SIGMA, a, b + 2, out); column(SIGMA_BAR, a, b, out + 2); return;
    default:
      out[0] = out[1] = out[2] = out[3] = 0;
      bilinear(SIGMA_BAR, a + 2, b, out);
      bilinear(SIGMA, a, b + 2, out);
  }
}

static int32_t contribution(int shape, int kind, const void* rows, uint64_t count, uint64_t points, Workspace w,
                            Planes parameters, Planes factors) {
  if (!valid(rows, count, points, &w, &factors)) return 2;
  const uint32_t* size = SIZES[shape];
  for (uint64_t n = 0; n < count; ++n) {
    const ContributionRow* r = (const ContributionRow*)rows + n;
    cplx k;
    if (r->parent1 == 0xFFFFFFFFu) return 2;
    if (!coupling(r, &parameters, &factors, &k) || !fits(&w, r->parent0, size[0], points) ||
        !fits(&w, r->parent1, size[1], points) || !fits(&w, r->destination, size[2], points)) return 4;
    for (uint64_t j = 0; j < points; ++j) {
      cplx a[4], b[4], out[4];
      for (uint32_t c = 0; c < size[0]; ++c) a[c] = get(&w, r->parent0 + c, j);
      for (uint32_t c = 0; c < size[1]; ++c) b[c] = get(&w, r->parent1 + c, j);
      value(shape, kind, a, b, out);
      for (uint32_t c = 0; c < size[2]; ++c) put(&w, r->destination + c, j, k * out[c], !(r->flags & 1));
    }
  }
  return 0;
}

/* A propagator in place: sign i f / P^2 times the Weyl column (P.sigma) y or (P.sigma-bar) y (ANTIQUARK), the
   Dirac row (x_b (P.sigma-bar), x_a (P.sigma)) (DIRAC_QUARK) or the Dirac column ((P.sigma) y_R, (P.sigma-bar) y_L)
   (DIRAC_ANTIQUARK); P the momentum of the row's plane. */
static int32_t propagator(int shape, int kind, double sign, const void* rows, uint64_t count, uint64_t points,
                          Workspace w, Momenta m, Planes factors) {
  if (!valid(rows, count, points, &w, &factors) || !m.momenta || m.lorentz_component_count != 4 ||
      m.point_pitch != w.point_pitch) return 2;
  const uint32_t size = shape == ANTIQUARK ? 2 : 4;
  for (uint64_t n = 0; n < count; ++n) {
    const FinalizationRow* r = (const FinalizationRow*)rows + n;
    if (r->component_count != size || r->exact_factor >= factors.count || !fits(&w, r->component_base, size, points) ||
        r->momentum_form >= m.momentum_plane_count ||
        (4 * (uint64_t)r->momentum_form + 3) * m.point_pitch + points > m.scalar_count) return 4;
    const cplx f = factors.re[r->exact_factor] + I * factors.im[r->exact_factor];
    for (uint64_t j = 0; j < points; ++j) {
      cplx p[4], y[4], out[4];
      for (int c = 0; c < 4; ++c) p[c] = m.momenta[(4 * (uint64_t)r->momentum_form + c) * m.point_pitch + j];
      for (uint32_t c = 0; c < size; ++c) y[c] = get(&w, r->component_base + c, j);
      const double square = creal(p[0] * p[0] - p[1] * p[1] - p[2] * p[2] - p[3] * p[3]);
      if (shape == ANTIQUARK) {
        column(kind, p, y, out);
      } else if (shape == DIRAC_QUARK) {
        row(SIGMA_BAR, p, y + 2, out);
        row(SIGMA, p, y, out + 2);
      } else {
        column(SIGMA, p, y + 2, out);
        column(SIGMA_BAR, p, y, out + 2);
      }
      for (uint32_t c = 0; c < size; ++c) put(&w, r->component_base + c, j, sign * I * f * out[c] / square, 0);
    }
  }
  return 0;
}
"""

_C_ENTRY = r"""
int32_t %(symbol)s(void* context, const void* rows, uint64_t count, uint64_t points, Workspace w, Momenta m,
                   Planes parameters, Planes factors) {
  (void)context; (void)m; (void)parameters;
  return %(call)s;
}
"""

def kernel_library_source():
    """The C text of the pack's native kernels: per kernel the Direct-Arena executor of its role."""
    entries = [_C_ENTRY % {"symbol": native_symbol(role, kernel),
                           "call": call.format(c="rows, count, points, w, parameters, factors",
                                               f="rows, count, points, w, m, factors")}
               for kernel, (role, _, _, call) in sorted(native_kernels().items())]
    return _C_SOURCE % {"coupling_slot": COUPLING_SLOT} + "".join(entries)


def compile_kernel_library():
    """The shared library of `kernel_library_source`."""
    with tempfile.TemporaryDirectory() as directory:
        source, library = pathlib.Path(directory) / "kernels.c", pathlib.Path(directory) / "kernels.so"
        source.write_text(kernel_library_source())
        subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-ffp-contract=off", "-o", str(library), str(source)],
                       check=True, capture_output=True)
        return library.read_bytes()


# ---------------------------------------------------------------------------------------------
# The direct-template catalog and the kernel pack.

def _contribution_intrinsic(name, real, imag):
    return {**payload_binding("contribution", "cpp", runtime_template=name), "scalar_input_count": 1,
            "scalar_projections": [{"kind": "intrinsic-scale-v1", "constant_real_bits": bits(real),
                                    "constant_imag_bits": bits(imag), "parameter_index": COUPLING_SLOT}]}


def _native_binding(role, kernel, parents):
    """A prepared call of the native kernel: the exact factor in scalar slots 0 and 1, a vertex's coupling G in slot
    2, the parents' components as its input planes (a propagator reads its row's momentum plane, as the
    intrinsics do), each kernel input's real and imaginary lane bound to its plane."""
    planes = [{"kind": "parent-current", "parent": p, "component": c, "imaginary": imaginary}
              for p, count in enumerate(parents) for c in range(count) for imaginary in (False, True)]
    scalars = [{"kind": "exact-factor", "imaginary": False}, {"kind": "exact-factor", "imaginary": True}]
    if role == "contribution":
        scalars.append({"kind": "parameter", "index": COUPLING_SLOT, "imaginary": False})
    return {**payload_binding(role, "cpp", kernel=kernel), "payload_paths": [LIBRARY],
            "source_application_path": LIBRARY, "source_application_sha256": digest_text(f"library:{kernel}"),
            "source_application_abi": NATIVE_ROUTE, "direct_application_abi": NATIVE_LIBRARY_ABI,
            "input_plane_count": len(planes), "input_plane_projections": planes,
            "parameter_bindings": [{"kind": "plane", "index": k} for k in range(len(planes))],
            "scalar_input_count": len(scalars), "scalar_projections": scalars,
            "output_alias_inputs": []}


GLUON_KEYS = ("vertex:ggg", "vertex:gg-T", "vertex:Tg-g", "propagator:g")


@functools.cache
def runtime_catalog():
    """The model's "cpp" direct-template catalog for the runtime (a dict): sources their own runtime templates, every
    closure the reduction of its components, the gluon vertices and propagator the intrinsics of
    `recurrence_lowering_inputs.GLUON_INTRINSICS`, the Weyl quark rows' vertices and propagators their intrinsics,
    every other quark kernel the native kernel of the pack; then the identity finalizer."""
    template, catalog = model()
    bindings = catalog["evaluator_bindings"]
    entries = direct_template_catalog(catalog, backend="cpp")["templates"]
    natives = native_kernels()
    for entry in entries:
        binding_id, key = entry["evaluator_binding_id"], entry["evaluator_resolver_key"]
        if binding_id == len(bindings):
            entry["payload_binding"] = payload_binding("finalization", "cpp", runtime_template=IDENTITY_FINALIZER)
            continue
        binding = bindings[binding_id]
        kernel, role = binding["prepared_kernel_id"], entry["role"]
        base = up_kernel(kernel)
        if role == "source":
            continue
        if role == "closure":
            entry["payload_binding"] = payload_binding(role, "cpp", runtime_template=CLOSURE_REDUCTION[0])
            continue
        if key in GLUON_KEYS:
            name, *scale = GLUON_INTRINSICS[key]
            entry["payload_binding"] = (_contribution_intrinsic(name, *scale) if scale else
                                        payload_binding(role, "cpp", runtime_template=name))
        elif base in QUARK_VERTICES:
            entry["payload_binding"] = _contribution_intrinsic(QUARK_VERTICES[base], ROOT_HALF, 0.0)
        elif base in QUARK_PROPAGATORS:
            entry["payload_binding"] = payload_binding(role, "cpp", runtime_template=QUARK_PROPAGATORS[base])
        elif kernel in natives:
            entry["payload_binding"] = _native_binding(role, kernel, entry["parent_component_counts"])
        else:
            raise ValueError(f"no kernel for {key}")
    return seal_direct_template_catalog({**direct_template_catalog(catalog, backend="cpp"), "templates": entries,
                                         "recurrence_template_catalog_digest": template.catalog_digest})


def pack_kernel(kernel, role, inputs, outputs):
    """The pack's record of a native kernel of `inputs` input and `outputs` output components."""
    state = f"state/k{kernel}.bin"
    return {"kernel_id": kernel, "contract_kind": "vertex" if role == "contribution" else "propagator",
            "canonical_signature": f"signature:{kernel}", "input_arity": inputs, "output_arity": outputs,
            "input_layout": [f"in:{k}" for k in range(inputs)],
            "input_contracts": [{"role": "current", "component": k, "symbol": f"j{k}", "model_parameter_name": None,
                                 "model_parameter_index": None} for k in range(inputs)],
            "output_layout": [f"out:{k}" for k in range(outputs)],
            "exact_expressions": [f"expr:{kernel}:{k}" for k in range(outputs)],
            "proof_classes": [], "exact_evaluator_state_path": state,
            "f64_evaluator_manifest": {
                "build_timing": {"compile_seconds": 0.25}, "evaluator_state_path": state, "input_len": inputs,
                "output_len": outputs, "settings": SETTINGS, "backend": "compiled-complex",
                "function_name": native_symbol(role, kernel), "kind": "compiled-complex-evaluator",
                "library_path": LIBRARY, "number_type": "complex", "runtime_capability": NATIVE_ROUTE,
                "source_path": "src/quark-kernels.c",
                "direct_table": {
                    "capability": "eager-direct-arena-v1",
                    "source_application_abi": "velmorra-eager-native-direct-table-v1",
                    "descriptor_abi": "velmorra-eager-plane-table-descriptor-v1",
                    "binding_abi": "velmorra-eager-plane-table-binding-v2", "library_path": LIBRARY,
                    "function_name": f"velmorra_eager_direct_table_k{kernel:08x}_v1",
                    "evaluator_state_sha256": hashlib.sha256(_state_bytes(kernel)).hexdigest(),
                    "invocation_stride": 8 * inputs + 8, "attachment_stride": 8 * outputs + 8, "simd_lane_width": 2,
                    "input_complex_count": inputs, "output_complex_count": outputs}}}


def _state_bytes(kernel):
    return f"state of kernel {kernel}".encode()


def write_kernel_pack(directory):
    """Writes the model's "cpp" kernel pack under `directory`: "eager-kernel-pack.json" listing the native kernels,
    and under "eager-kernels" the library, its C source and each kernel's state. Returns the directory."""
    directory = pathlib.Path(directory)
    root = directory / "eager-kernels"
    (root / "lib").mkdir(parents=True, exist_ok=True)
    (root / "src").mkdir(exist_ok=True)
    (root / "state").mkdir(exist_ok=True)
    (root / LIBRARY).write_bytes(compile_kernel_library())
    (root / "src/quark-kernels.c").write_text(kernel_library_source())
    kernels = sorted(native_kernels().items())
    for kernel, _ in kernels:
        (root / f"state/k{kernel}.bin").write_bytes(_state_bytes(kernel))
    pack = {**pack_manifest([]),
            "kernels": [pack_kernel(kernel, role, inputs, outputs) for kernel, (role, inputs, outputs, _) in kernels]}
    (directory / "eager-kernel-pack.json").write_text(json.dumps(pack))
    return directory
