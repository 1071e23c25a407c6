"""Two 2 -> 2 processes as eager lowering inputs, with the prepared kernels their plans bind and their runtime
physics: scalar phi^3 theory ("phi3_pp_pp", "phi phi > phi phi") and e+ e- -> mu+ mu- in QED ("epem_mupmum",
massless, or with a muon mass parameter), each a Berends-Giele recursion over legs 1, 2, 3 closed on leg 4.

Conventions of both inputs:
- Leg i (1 to 4) is external particle i - 1; its sources carry external label and input momentum slot i - 1, its
  momentum is bit i - 1. Momentum slot k holds its bitset's momenta summed with every momentum taken incoming;
  slots are ordered by population, then value.
- Every model parameter is a real scalar (no runtime name, complex component -1, not derived), its default an
  exact factor, its "pdg" -2147483648 unless it is a particle's mass. Each coupling names one parameter, which
  supplies its real part at run time; its constant factor is the parameter's default.
- Every interaction is its own evaluation group with coupling 0, canonical input order (0, 1), output factor
  source 0 and unit factors. Every root is direct (no kernel, no coupling) with unit factors. Coherent groups have
  unit weights, colour contraction is absent, and the one colour selector has the empty word.
- Texts and exact factors are interned into the catalogs in the order they are first needed; the exact factor
  of the canonical text "1" comes first. IR texts are compact JSON with the keys of every object in ascending
  order: a source's IR describes the leg's particle as an outgoing one (an initial-state leg applies the IR's
  crossing, a final-state leg the identity crossing), its crossing IR the crossing it applies; a current with a
  propagator kernel names its propagator IR, every other current "ir:propagator:none".
- The retained "currents" columns: for a source current its physical PDG code, leg index, crossed helicity,
  chirality and spin state (an i32 sequence), for any other current the particle it carries; the helicity
  ancestry of every current is its momentum bitset.
- No topology replay: "lc_replay_metadata" has one row with both sector sequence ids 0xFFFFFFFF, the replay
  metadata tables one row of zeros, every other replay table no row.

Kernels are listed as (role, component, symbol, parameter name, parameter index) inputs; vertices read the
coupling's two parts and form g = gr + i gi. The amplitudes are i M with vertex -i g (structure), propagators
i / (p^2 - m^2) (scalar) and -i g_{mu nu} / q^2 (photon, Feynman gauge).

A third input, u~ u -> d~ d in full colour ("uxu_dxd", `uxu_dxd_contracted_process`), is the e+ e- -> mu+ mu- input
with quarks and a colour-stripped gluon: its roots carry colour factors, its coherent groups are contracted by an
explicit colour contraction, and its physics is contracted colour (eager_artifact.contracted_physics).

Two processes of colour-ordered QCD, u u~ -> g g (`uux_gg_process`) and g g -> g g (`gg_gg_process`), are written in
each colour treatment the eager kind offers (COLOUR_TREATMENTS): contracted colour, colour topology replay, LC
topology replay and leading colour. Their kernels carry their own C (`Kernel.statements`), which the artifact
writer compiles (eager_artifact.kernel_library_source), and their LC physics lists colour flows
(eager_artifact.flow_physics).
"""

import dataclasses
import hashlib
import json

from writer.lowering_input import MISSING, LoweringInput

NO_PDG = -2147483648
IDENTITY_CROSSING = ("identity", 1, 1, 1)


def compact_json(value):
    return json.dumps(value, separators=(",", ":"), sort_keys=True)


def identity_ir(name, anti_name, species, pdg, anti_pdg, orientation):
    return {"canonical_id": name, "species_id": species, "anti_canonical_id": anti_name, "display_name": name,
            "anti_display_name": anti_name, "pdg_label": pdg, "anti_pdg_label": anti_pdg, "orientation": orientation,
            "self_conjugate": orientation == "self-conjugate"}


def self_conjugate_ir(name, species, pdg):
    return identity_ir(name, name, species, pdg, pdg, "self-conjugate")


def crossing_ir(crossing):
    transform, helicity, chirality, spin_state = crossing
    return {"momentum_transform": transform, "helicity_factor": helicity, "chirality_factor": chirality,
            "spin_state_factor": spin_state, "phase": [1.0, 0.0]}


def propagator_ir(identity, particle_id, kind, basis, kernel, mass_class, gauge, numerator, denominator,
                  mass_parameter, description):
    return compact_json({
        "identity": identity, "particle_id": particle_id, "chirality": 0, "kind": kind,
        "backend": "eager-prepared-kernel", "basis": basis, "applies_propagator": True,
        "kernel": f"prepared-kernel:{kernel}", "full_tensor_network_ready": True, "mass_class": mass_class,
        "gauge": gauge, "numerator": numerator, "denominator": denominator, "mass_parameter": mass_parameter,
        "width_parameter": None, "custom_source": None, "auxiliary_policy": None,
        "goldstone_policy": "not-applicable", "description": description})


def normalization_ir(average_factor, identical_factor, electroweak_coupling_power):
    return compact_json({"color_factor": 1.0, "global_coupling_factor": 1.0, "average_factor": average_factor,
                         "identical_factor": identical_factor, "qcd_coupling_power": 0,
                         "electroweak_coupling_power": electroweak_coupling_power})


@dataclasses.dataclass
class SourceIr:
    identity: dict
    statistics: str
    family: str
    dimension: int
    states: list  # (helicity, chirality, spin state: an int, or a list for a structured state)
    crossing: tuple  # (momentum transform, helicity, chirality and spin-state factors)
    basis: str
    mass_parameter: str = None

    def text(self):
        return compact_json({
            "identity": self.identity, "statistics": self.statistics, "wavefunction_family": self.family,
            "component_dimension": self.dimension,
            "states": [{"helicity": h, "chirality": c, "spin_state": s} for h, c, s in self.states],
            "crossing": crossing_ir(self.crossing), "basis": self.basis, "mass_parameter": self.mass_parameter,
            "width_parameter": None})


class ProcessTables:
    """The rows of one process input, interned as they are added; `write()` gives the `LoweringInput`."""

    def __init__(self, process_key, model_name):
        self.process_key, self.model_name = process_key, model_name
        self.strings, self.irs = [], []
        self.factors, self.parameters, self.parameter_pdgs, self.couplings = [], [], [], []
        self.bitsets, self.currents, self.metadata, self.sources = [], [], [], []
        self.interactions, self.coefficients, self.roots, self.groups = [], [], [], []
        self.helicity_selectors, self.color_selectors, self.members = [], [], []
        self.u32_sequences, self.i32_sequences = [], []
        self.normalization = MISSING
        self.unit = self.factor(1.0, "1")

    @staticmethod
    def _intern(catalog, item):
        if item not in catalog:
            catalog.append(item)
        return catalog.index(item)

    def string(self, text):
        return self._intern(self.strings, text)

    def ir(self, text):
        return self._intern(self.irs, text)

    def factor(self, value, canonical):
        text = self.string(canonical)
        for f, row in enumerate(self.factors):
            if row["canonical_string_id"] == text:
                return f
        self.factors.append({"real": value, "imaginary": 0.0, "canonical_string_id": text, "exact_source": 0,
                             "exact_ir_id": self.ir(f"ir:exact:{canonical}"), "source_ir_id": MISSING})
        return len(self.factors) - 1

    def parameter(self, name, kind, default_factor, pdg=NO_PDG):
        self.parameters.append({"name_string_id": self.string(name), "kind_string_id": self.string(kind),
                                "default_value": self.factors[default_factor]["real"],
                                "default_factor_id": default_factor, "runtime_name_string_id": MISSING,
                                "complex_component": -1, "derived": 0})
        self.parameter_pdgs.append(pdg)
        return len(self.parameters) - 1

    def coupling(self, name, constant_factor):
        self.u32_sequences.append([self.string(name)])
        self.couplings.append({"constant_factor_id": constant_factor,
                               "parameter_name_ids_sequence_id": len(self.u32_sequences) - 1})
        return len(self.couplings) - 1

    def interned_i32_sequence(self, values):
        return self._intern(self.i32_sequences, list(values))

    def interned_u32_sequence(self, values):
        return self._intern(self.u32_sequences, list(values))

    def current(self, dimension, legs, particle_id, propagator, kernel):
        bitset = self.bitsets.index(legs)
        self.currents.append({"id": len(self.currents), "dimension": dimension, "is_source": 0,
                              "momentum_mask_bitset_id": bitset, "propagator_ir_id": propagator,
                              "propagator_kernel_id": kernel})
        self.metadata.append({"particle_id": particle_id, "source_leg_label": MISSING, "source_helicity": 0,
                              "chirality": 0, "spin_state_sequence_id": MISSING,
                              "helicity_ancestry_bitset_id": bitset})
        return len(self.currents) - 1

    def source(self, ir, label, initial, helicity):
        """The source current of leg `label` at physical helicity `helicity`."""
        applied = ir.crossing if initial else IDENTITY_CROSSING
        _, helicity_factor, chirality_factor, spin_factor = applied
        state = next(k for k, s in enumerate(ir.states) if s[0] * helicity_factor == helicity)
        declared_helicity, declared_chirality, spin_state = ir.states[state]
        crossed_spin = [spin_state * spin_factor] if isinstance(spin_state, int) else list(spin_state)
        pdg = ir.identity["anti_pdg_label"] if initial else ir.identity["pdg_label"]
        current = self.current(ir.dimension, 1 << (label - 1), pdg, self.ir("ir:propagator:none"), MISSING)
        self.currents[-1]["is_source"] = 1
        self.metadata[-1].update(source_leg_label=label - 1, source_helicity=declared_helicity * helicity_factor,
                                 chirality=declared_chirality * chirality_factor,
                                 spin_state_sequence_id=self.interned_i32_sequence(crossed_spin))
        source_ir = self.ir(ir.text())
        applied_ir = self.ir(compact_json(crossing_ir(applied)))
        self.sources.append({"source_id": len(self.sources), "current_id": current, "external_label": label - 1,
                             "input_momentum_slot": label - 1, "source_ir_id": source_ir,
                             "crossing_ir_id": applied_ir, "crossing_factor_id": self.unit,
                             "declared_state_index": state})
        return current

    def interaction(self, stage, left, right, result, coupling, kernel):
        k = len(self.interactions)
        self.interactions.append({
            "id": k, "stage_subset_size": stage, "left_current_id": left, "right_current_id": right,
            "result_current_id": result, "coupling_id": coupling,
            "coupling_factor_id": self.couplings[coupling]["constant_factor_id"], "color_factor_id": self.unit,
            "evaluation_factor_id": self.unit, "evaluation_group_id": k, "kernel_id": kernel,
            "kernel_normalization_factor_id": self.unit, "output_factor_source": 0})

    def contraction(self, contraction_ir, count):
        for k in range(count):
            self.coefficients.append({"contraction_ir_id": contraction_ir, "component_index": k,
                                      "factor_id": self.unit})

    def root(self, left, right, contraction_ir, group):
        self.roots.append({
            "id": len(self.roots), "left_current_id": left, "right_current_id": right, "color_factor_id": self.unit,
            "contraction_ir_id": contraction_ir, "coupling_id": MISSING, "coupling_factor_id": self.unit,
            "helicity_weight_factor_id": self.unit, "coherent_group_id": group, "kernel_id": MISSING,
            "kernel_normalization_factor_id": self.unit, "output_factor_source": 0})

    def colorless_selector(self):
        self.u32_sequences.append([])
        word = len(self.u32_sequences) - 1
        self.color_selectors.append({"word_sequence_id": word, "representative_word_sequence_id": word,
                                     "coefficient_factor_id": self.unit, "computed": 1})
        return len(self.color_selectors) - 1

    def helicity_group(self, helicities, color):
        group = len(self.groups)
        self.groups.append({"id": group, "helicity_weight_factor_id": self.unit,
                            "all_sector_weight_factor_id": self.unit})
        self.i32_sequences.append(list(helicities))
        values = len(self.i32_sequences) - 1
        self.helicity_selectors.append({"values_sequence_id": values, "representative_sequence_id": values,
                                        "coefficient_factor_id": self.unit, "computed": 1, "structural_zero": 0})
        self.members.append({"coherent_group_id": group, "helicity_selector_id": len(self.helicity_selectors) - 1,
                             "color_selector_id": color})
        return group

    def write(self):
        b = LoweringInput()
        b.process_key, b.model_name = self.process_key, self.model_name
        b.string_catalog, b.canonical_ir_catalog = list(self.strings), list(self.irs)
        b.semantic_limitations = ["exact factors are rational"]
        for single in ("metadata", "lc_replay_metadata", "helicity_proof_metadata", "helicity_materialization_metadata",
                       "color_contraction_metadata", "color_replay_metadata", "color_replay_contraction_metadata"):
            b.set_rows(single, 1)
        b.set("metadata", "normalization_ir_id", [self.normalization])
        b.set("lc_replay_metadata", "physical_sector_ids_sequence_id", [MISSING])
        b.set("lc_replay_metadata", "materialized_sector_ids_sequence_id", [MISSING])

        def rows(table, records, extra=None):
            b.set_rows(table, len(records))
            for name in (records[0] if records else {}):
                b.set(table, name, [r[name] for r in records])

        rows("currents", self.currents)
        for name in ("particle_id", "source_leg_label", "source_helicity", "chirality", "spin_state_sequence_id",
                     "helicity_ancestry_bitset_id"):
            b.set("currents", name, [m[name] for m in self.metadata])
        rows("sources", self.sources)
        rows("interactions", self.interactions)
        b.set("interactions", "full_tensor_network_ready", [1] * len(self.interactions))
        b.set("interactions", "canonical_input_order", [0, 1] * len(self.interactions))
        count = len(self.interactions)
        b.set_rows("interaction_groups", count)
        b.set_rows("interaction_group_members", count)
        b.set("interaction_groups", "representative_interaction_id", range(count))
        b.set("interaction_groups", "member_start", range(count))
        b.set("interaction_groups", "member_count", [1] * count)
        b.set("interaction_group_members", "interaction_id", range(count))
        rows("roots", self.roots)
        b.set("roots", "canonical_input_order", [0, 1] * len(self.roots))

        slots = len(self.bitsets)
        for table in ("momentum_masks", "bitset_ranges", "bitset_words"):
            b.set_rows(table, slots)
        b.set("momentum_masks", "slot_id", range(slots))
        b.set("momentum_masks", "bitset_id", range(slots))
        b.set("bitset_ranges", "start", range(slots))
        b.set("bitset_ranges", "count", [1] * slots)
        b.set("bitset_ranges", "bit_count", [bin(word).count("1") for word in self.bitsets])
        b.set("bitset_words", "value", self.bitsets)
        for kind, sequences in (("u32", self.u32_sequences), ("i32", self.i32_sequences)):
            ranges, values = f"{kind}_sequence_ranges", f"{kind}_sequence_values"
            b.set_rows(ranges, len(sequences))
            starts = [sum(len(s) for s in sequences[:k]) for k in range(len(sequences))]
            b.set(ranges, "start", starts)
            b.set(ranges, "count", [len(s) for s in sequences])
            flat = [v for s in sequences for v in s]
            b.set_rows(values, len(flat))
            b.set(values, "value", flat)

        rows("exact_factors", self.factors)
        rows("couplings", self.couplings)
        rows("model_parameters", self.parameters)
        b.set("model_parameters", "pdg", self.parameter_pdgs)
        rows("contraction_coefficients", self.coefficients)
        rows("coherent_groups", self.groups)
        rows("helicity_selectors", self.helicity_selectors)
        rows("color_selectors", self.color_selectors)
        rows("reduction_members", self.members)
        return b


@dataclasses.dataclass
class Kernel:
    kernel_id: int
    contract_kind: str
    output_arity: int
    inputs: list  # (role, component, symbol, model parameter name, model parameter index)
    statements: str = None  # C computing the outputs from the inputs' symbols (eager_artifact.kernel_library_source)
    outputs: list = None  # the names of the outputs in those statements, in output order


def _currents(role, symbols):
    return [(role, c, symbol, None, None) for c, symbol in enumerate(symbols)]


COUPLING_PARTS = [("coupling-real", 0, "gr", None, None), ("coupling-imag", 0, "gi", None, None)]


@dataclasses.dataclass
class EagerProcess:
    process_id: str
    expression: str
    particles: list  # (name, PDG code) in leg order
    helicities: list  # the computed helicity configurations, one per coherent group, in group order
    parameters: list  # (name, physics kind, default)
    lowering_input: LoweringInput
    kernels: list
    color_accuracy: str = "lc"  # "lc": one coherent group per helicity, in the singlet; else contracted colour
    group_helicities: list = None  # contracted colour: the position in `helicities` of every coherent group
    flows: list = None  # LC colour flows, (id, word, computed, representative id); absent: the singlet alone
    group_flows: list = None  # with `flows`: the flow id of every coherent group


def phi3_process():
    """phi^3 with one self-conjugate scalar phi (PDG 25) of mass m: parameters "g" (2) and "m" (1/2), coupling g.
    Currents J1-J4 (sources), J12, J13, J23 (stage 2, propagator kernel 1), J123 (stage 3, amputated); the six
    interactions (J1, J2), (J1, J3), (J2, J3) and (J12, J3), (J13, J2), (J23, J1) through vertex kernel 0; one root
    J123 . J4. The two final-state phi are identical: the normalization halves the square."""
    t = ProcessTables("phi3_pp_pp", "phi3")
    g_default = t.factor(2.0, "2")
    t.parameter("g", "external_parameter", g_default)
    t.parameter("m", "particle_mass", t.factor(0.5, "1/2"), 25)
    t.coupling("g", g_default)
    t.bitsets = [0b0001, 0b0010, 0b0100, 0b1000, 0b0011, 0b0101, 0b0110, 0b0111]
    phi = self_conjugate_ir("phi", "phi", 25)
    scalar = SourceIr(phi, "boson", "scalar", 1, [(0, 0, [])], ("negate-four-momentum", -1, 1, 1), "scalar", "m")
    j = [t.source(scalar, leg, leg <= 2, 0) for leg in range(1, 5)]
    propagator = t.ir(propagator_ir(phi, 25, "scalar", "scalar", 1, "massive", None, "i", "p^2 - m^2", "m",
                                    "phi propagator i / (p^2 - m^2)"))
    j12, j13, j23 = (t.current(1, legs, 25, propagator, 1) for legs in (0b0011, 0b0101, 0b0110))
    j123 = t.current(1, 0b0111, 25, t.ir("ir:propagator:none"), MISSING)
    for stage, left, right, result in ((2, j[0], j[1], j12), (2, j[0], j[2], j13), (2, j[1], j[2], j23),
                                       (3, j12, j[2], j123), (3, j13, j[1], j123), (3, j23, j[0], j123)):
        t.interaction(stage, left, right, result, 0, 0)
    contraction = t.ir("ir:contraction:scalar")
    t.contraction(contraction, 1)
    color = t.colorless_selector()
    t.root(j123, j[3], contraction, t.helicity_group([0, 0, 0, 0], color))
    t.normalization = t.ir(normalization_ir(1.0, 2.0, 0))
    kernels = [
        Kernel(0, "vertex", 1, [("left-current", 0, "l", None, None), ("right-current", 0, "r", None, None)]
               + COUPLING_PARTS),
        Kernel(1, "propagator", 1, [("left-current", 0, "l", None, None)] + _currents("left-momentum", ["p0", "p1", "p2", "p3"])
               + [("model-parameter", 0, "m", "m", 1)]),
    ]
    return EagerProcess("phi3_pp_pp", "phi phi > phi phi", [("phi", 25)] * 4, [[0, 0, 0, 0]],
                        [("g", "external", 2.0), ("m", "mass", 0.5)], t.write(), kernels)


def ee_mumu_process(muon_mass=None):
    """e+ e- -> mu+ mu- in QED with massless electrons: parameter "e" (1/2), coupling e; massless muons, or with
    `muon_mass` (an integer) muons whose sources take their mass from the parameter "mmu" (kind "particle_mass",
    PDG 13, default `muon_mass`), the propagator being the photon's alone. Legs 1 e+ and 2 e- (incoming), 3 mu+ and
    4 mu- (outgoing), helicities h = -1, +1 with bit s = (h + 1) / 2; configuration r = 8 s1 + 4 s2 + 2 s3 + s4 is
    root, coherent group, helicity selector and reduction member at once. Currents 0-7 the sources (2 (i - 1) + s for
    leg i), 8-11 the photons A(h1, h2) = 8 + 2 s1 + s2 (propagator kernel 2), 12-19 the amputated muon lines
    Psi(h1, h2, h3) = 12 + 4 s1 + 2 s2 + s3. Interactions: (e+, e-) -> A through kernel 0 (h2 = -1) or 1 (h2 = +1),
    then (A, mu+) -> Psi through kernel 3; root r = Psi . (mu- source), four unit coefficients. The normalization
    averages over the 2 x 2 spins of the e+ e- pair."""
    t = ProcessTables("epem_mupmum", "qed")
    e_default = t.factor(0.5, "1/2")
    t.parameter("e", "external_parameter", e_default)
    parameters = [("e", "external", 0.5)]
    if muon_mass is not None:
        t.parameter("mmu", "particle_mass", t.factor(float(muon_mass), str(muon_mass)), 13)
        parameters.append(("mmu", "mass", float(muon_mass)))
    t.coupling("e", e_default)
    t.bitsets = [0b0001, 0b0010, 0b0100, 0b1000, 0b0011, 0b0111]

    def fermion(identity, basis, mass_parameter=None):
        sign = 1 if identity["orientation"] == "particle" else -1
        return SourceIr(identity, "fermion", "fermion", 4, [(h, sign * h, h) for h in (-1, 1)],
                        ("negate-four-momentum", -1, 1, -1), basis, mass_parameter)

    muon_mass_parameter = None if muon_mass is None else "mmu"

    legs = [fermion(identity_ir("e-", "e+", "electron", 11, -11, "particle"), "dirac-row-spinor"),
            fermion(identity_ir("e+", "e-", "electron", -11, 11, "antiparticle"), "dirac-column-spinor"),
            fermion(identity_ir("mu+", "mu-", "muon", -13, 13, "antiparticle"), "dirac-column-spinor",
                    muon_mass_parameter),
            fermion(identity_ir("mu-", "mu+", "muon", 13, -13, "particle"), "dirac-row-spinor", muon_mass_parameter)]

    def bit(h):
        return 1 if h > 0 else 0

    def source_current(leg, h):
        return 2 * (leg - 1) + bit(h)

    def photon(h1, h2):
        return 8 + 2 * bit(h1) + bit(h2)

    def muon(h1, h2, h3):
        return 12 + 4 * bit(h1) + 2 * bit(h2) + bit(h3)

    for leg in range(1, 5):
        for h in (-1, 1):
            t.source(legs[leg - 1], leg, leg <= 2, h)
    photon_ir = t.ir(propagator_ir(self_conjugate_ir("a", "photon", 22), 22, "vector", "lorentz", 2, "massless",
                                   "feynman", "-i g^{mu nu}", "q^2", None, "photon propagator in Feynman gauge"))
    amputated = t.ir("ir:propagator:none")
    for _ in range(4):
        t.current(4, 0b0011, 22, photon_ir, 2)
    for _ in range(8):
        t.current(4, 0b0111, -13, amputated, MISSING)
    for h1 in (-1, 1):
        for h2 in (-1, 1):
            t.interaction(2, source_current(1, h1), source_current(2, h2), photon(h1, h2), 0, 0 if h2 < 0 else 1)
    for h1 in (-1, 1):
        for h2 in (-1, 1):
            for h3 in (-1, 1):
                t.interaction(3, photon(h1, h2), source_current(3, h3), muon(h1, h2, h3), 0, 3)
    contraction = t.ir("ir:contraction:spinor")
    t.contraction(contraction, 4)
    color = t.colorless_selector()
    helicities = []
    for r in range(16):
        h = [1 if (r >> (4 - leg)) & 1 else -1 for leg in range(1, 5)]
        helicities.append(h)
        t.root(muon(h[0], h[1], h[2]), source_current(4, h[3]), contraction, t.helicity_group(h, color))
    t.normalization = t.ir(normalization_ir(4.0, 1.0, 2))
    vertex_inputs = (_currents("left-current", ["vbar0", "vbar1", "vbar2", "vbar3"])
                     + _currents("right-current", ["u0", "u1", "u2", "u3"]) + COUPLING_PARTS)
    kernels = [
        Kernel(0, "vertex", 4, vertex_inputs),
        Kernel(1, "vertex", 4, vertex_inputs),
        Kernel(2, "propagator", 4, _currents("left-current", ["j0", "j1", "j2", "j3"])
               + _currents("left-momentum", ["q0", "q1", "q2", "q3"])),
        Kernel(3, "vertex", 4, _currents("left-current", ["a0", "a1", "a2", "a3"])
               + _currents("right-current", ["v0", "v1", "v2", "v3"]) + COUPLING_PARTS),
    ]
    return EagerProcess("epem_mupmum", "e+ e- > mu+ mu-", [("e+", -11), ("e-", 11), ("mu+", -13), ("mu-", 13)],
                        helicities, parameters, t.write(), kernels)


def uxu_dxd_contracted_process():
    """u~ u -> d~ d by one s-channel gluon in full (contracted) colour, the e+ e- -> mu+ mu- recursion of
    `ee_mumu_process` with the quarks in place of the leptons (legs 1 u~, 2 u, 3 d~, 4 d; the same kernels, currents
    and interactions) and the colour-stripped gluon in place of the photon: parameter "gs" (5/4), coupling gs.
    Colour: T^a_{i2 i1} T^a_{i4 i3} = 1/2 c1 - 1/6 c2 over the flows c1 = delta_{i2 i3} delta_{i4 i1} and
    c2 = delta_{i2 i1} delta_{i4 i3}, whose colour matrix is [[9, 3], [3, 9]]. Helicity configuration r (numbered
    as in `ee_mumu_process`) has two roots, coherent groups 2 r (flow c1, colour factor 1/2) and 2 r + 1 (flow c2,
    colour factor -1/6), both over Psi . (d source) and both reduced with helicity selector r and the colour selector
    of the empty word; the colour contraction holds per r the entries (2 r, 2 r, 9) and (2 r + 1, 2 r + 1, 9) with
    symmetry factor 1 and (2 r, 2 r + 1, 3) with symmetry factor 2. The normalization averages over the 2 x 2 spins
    and 3 x 3 colours of the u~ u pair."""
    t = ProcessTables("uxu_dxd", "qcd")
    g_default = t.factor(1.25, "5/4")
    t.parameter("gs", "external_parameter", g_default)
    t.coupling("gs", g_default)
    t.bitsets = [0b0001, 0b0010, 0b0100, 0b1000, 0b0011, 0b0111]

    def quark(name, anti_name, species, pdg, orientation, basis):
        sign = 1 if orientation == "particle" else -1
        identity = identity_ir(name, anti_name, species, pdg, -pdg, orientation)
        return SourceIr(identity, "fermion", "fermion", 4, [(h, sign * h, h) for h in (-1, 1)],
                        ("negate-four-momentum", -1, 1, -1), basis)

    legs = [quark("u", "u~", "up", 2, "particle", "dirac-row-spinor"),
            quark("u~", "u", "up", -2, "antiparticle", "dirac-column-spinor"),
            quark("d~", "d", "down", -1, "antiparticle", "dirac-column-spinor"),
            quark("d", "d~", "down", 1, "particle", "dirac-row-spinor")]
    for leg in range(1, 5):
        for h in (-1, 1):
            t.source(legs[leg - 1], leg, leg <= 2, h)
    gluon_ir = t.ir(propagator_ir(self_conjugate_ir("g", "gluon", 21), 21, "vector", "lorentz", 2, "massless",
                                  "feynman", "-i g^{mu nu} delta^{ab}", "q^2", None,
                                  "colour-stripped gluon propagator in Feynman gauge"))
    amputated = t.ir("ir:propagator:none")
    for _ in range(4):
        t.current(4, 0b0011, 21, gluon_ir, 2)
    for _ in range(8):
        t.current(4, 0b0111, -1, amputated, MISSING)

    def bit(h):
        return 1 if h > 0 else 0

    for h1 in (-1, 1):
        for h2 in (-1, 1):
            t.interaction(2, bit(h1), 2 + bit(h2), 8 + 2 * bit(h1) + bit(h2), 0, 0 if h2 < 0 else 1)
    for h1 in (-1, 1):
        for h2 in (-1, 1):
            for h3 in (-1, 1):
                psi = 12 + 4 * bit(h1) + 2 * bit(h2) + bit(h3)
                t.interaction(3, 8 + 2 * bit(h1) + bit(h2), 4 + bit(h3), psi, 0, 3)
    contraction = t.ir("ir:contraction:spinor")
    t.contraction(contraction, 4)
    color = t.colorless_selector()
    flow_factors = (t.factor(0.5, "1/2"), t.factor(-1.0 / 6.0, "-1/6"))
    diagonal, off_diagonal, symmetry = t.factor(9.0, "9"), t.factor(3.0, "3"), t.factor(2.0, "2")
    helicities, group_helicities, entries = [], [], []
    for r in range(16):
        h = [1 if (r >> (4 - leg)) & 1 else -1 for leg in range(1, 5)]
        helicities.append(h)
        t.i32_sequences.append(list(h))
        values = len(t.i32_sequences) - 1
        t.helicity_selectors.append({"values_sequence_id": values, "representative_sequence_id": values,
                                     "coefficient_factor_id": t.unit, "computed": 1, "structural_zero": 0})
        for flow, factor in enumerate(flow_factors):
            group = 2 * r + flow
            t.groups.append({"id": group, "helicity_weight_factor_id": t.unit, "all_sector_weight_factor_id": t.unit})
            t.members.append({"coherent_group_id": group, "helicity_selector_id": r, "color_selector_id": color})
            t.root(12 + 4 * bit(h[0]) + 2 * bit(h[1]) + bit(h[2]), 6 + bit(h[3]), contraction, group)
            t.roots[-1]["color_factor_id"] = factor
            group_helicities.append(r)
        entries += [(2 * r, 2 * r, diagonal, t.unit), (2 * r + 1, 2 * r + 1, diagonal, t.unit),
                    (2 * r, 2 * r + 1, off_diagonal, symmetry)]
    t.normalization = t.ir(compact_json({"color_factor": 1.0, "global_coupling_factor": 1.0, "average_factor": 36.0,
                                         "identical_factor": 1.0, "qcd_coupling_power": 2,
                                         "electroweak_coupling_power": 0}))
    b = t.write()
    b.set("color_contraction_metadata", "present", [1])
    b.set("color_contraction_metadata", "supported", [1])
    b.set("color_contraction_metadata", "group_count", [len(t.groups)])
    b.set("color_contraction_metadata", "includes_color_factor", [1])
    b.set_rows("color_contraction_entries", len(entries))
    for k, column in enumerate(("left_group_id", "right_group_id", "weight_factor_id", "symmetry_factor_id")):
        b.set("color_contraction_entries", column, [entry[k] for entry in entries])
    kernels = ee_mumu_process().kernels
    return EagerProcess("uxu_dxd", "u~ u > d~ d", [("u~", -2), ("u", 2), ("d~", -1), ("d", 1)], helicities,
                        [("gs", "external", 1.25)], b, kernels, "full", group_helicities)


PROCESSES = {"phi3": phi3_process, "ee-mumu": ee_mumu_process}


# ---------------------------------------------------------------------------------------------
# Colour-ordered QCD: u u~ -> g g and g g -> g g.

COLOUR_TREATMENTS = ("contracted", "color-replay", "lc-replay", "lc")

# The C of the kernels. slash(a, v) = a_mu gamma^mu v for a column spinor v (Weyl basis, left-handed components 0 and
# 1 first, gamma^mu = [[0, sigma^mu], [sigma-bar^mu, 0]], sigma^mu = (1, sigma), sigma-bar^mu = (1, -sigma)).
_SLASH = ("const _Complex double {o}0 = {f}(({a}0 - {a}3) * {v}2 - ({a}1 - 1.0i * {a}2) * {v}3);\n"
          "const _Complex double {o}1 = {f}(-({a}1 + 1.0i * {a}2) * {v}2 + ({a}0 + {a}3) * {v}3);\n"
          "const _Complex double {o}2 = {f}(({a}0 + {a}3) * {v}0 + ({a}1 - 1.0i * {a}2) * {v}1);\n"
          "const _Complex double {o}3 = {f}(({a}1 + 1.0i * {a}2) * {v}0 + ({a}0 - {a}3) * {v}1);\n")
_METRIC = (1, -1, -1, -1)


def _coupling(scale):
    return f"const _Complex double g = (gr + 1.0i * gi) * {scale};\n"


def _dot(a, b):
    return f"({a}0 * {b}0 - {a}1 * {b}1 - {a}2 * {b}2 - {a}3 * {b}3)"


def _vector(role, name):
    return _currents(role, [f"{name}{mu}" for mu in range(4)])


def quark_gluon_vertex(kernel_id):
    """(gluon a, column spinor v) -> g / sqrt2 a-slash v."""
    return Kernel(kernel_id, "vertex", 4, _vector("left-current", "a") + _vector("right-current", "v") + COUPLING_PARTS,
                  _coupling("0.7071067811865476") + _SLASH.format(o="psi", f="g * ", a="a", v="v"),
                  [f"psi{k}" for k in range(4)])


def quark_propagator(kernel_id):
    """(column spinor v, momentum p) -> p-slash v / p^2."""
    return Kernel(kernel_id, "propagator", 4, _vector("left-current", "v") + _vector("left-momentum", "p"),
                  f"const _Complex double p_sq = {_dot('p', 'p')};\n" + _SLASH.format(o="s", f="", a="p", v="v")
                  + "".join(f"const _Complex double psi{k} = s{k} / p_sq;\n" for k in range(4)),
                  [f"psi{k}" for k in range(4)])


def three_gluon_vertex(kernel_id):
    """(a at momentum pa, b at pb) -> g / sqrt2 [(a.b)(pa - pb) + (a.(P + pb)) b - (b.(P + pa)) a], P = pa + pb."""
    return Kernel(kernel_id, "vertex", 4, _vector("left-current", "a") + _vector("right-current", "b")
                  + _vector("left-momentum", "pa") + _vector("right-momentum", "pb") + COUPLING_PARTS,
                  _coupling("0.7071067811865476")
                  + "".join(f"const _Complex double qa{mu} = pa{mu} + pa{mu} + pb{mu}, "
                            f"qb{mu} = pa{mu} + pb{mu} + pb{mu};\n" for mu in range(4))
                  + f"const _Complex double ab = {_dot('a', 'b')}, a_pb = {_dot('a', 'qb')}, "
                    f"b_pa = {_dot('b', 'qa')};\n"
                  + "".join(f"const _Complex double o{mu} = "
                            f"g * (ab * (pa{mu} - pb{mu}) + a_pb * b{mu} - b_pa * a{mu});\n" for mu in range(4)),
                  [f"o{mu}" for mu in range(4)])


def gluon_propagator(kernel_id):
    """(current j, momentum q) -> j / q^2 (Feynman gauge)."""
    return Kernel(kernel_id, "propagator", 4, _vector("left-current", "j") + _vector("left-momentum", "q"),
                  f"const _Complex double q_sq = {_dot('q', 'q')};\n"
                  + "".join(f"const _Complex double a{mu} = j{mu} / q_sq;\n" for mu in range(4)),
                  [f"a{mu}" for mu in range(4)])


def gluon_tensor_vertex(kernel_id):
    """(a, b) -> the auxiliary tensor g (a^mu b^nu - a^nu b^mu), component 4 mu + nu."""
    return Kernel(kernel_id, "vertex", 16,
                  _vector("left-current", "a") + _vector("right-current", "b") + COUPLING_PARTS,
                  _coupling("1.0") + "".join(
                      f"const _Complex double t{mu}{nu} = g * (a{mu} * b{nu} - a{nu} * b{mu});\n"
                      for mu in range(4) for nu in range(4)),
                  [f"t{mu}{nu}" for mu in range(4) for nu in range(4)])


def gluon_tensor_contraction(kernel_id):
    """(tensor t, vector c) -> g / 2 t^{mu nu} c_nu: with t from (a, b), g^2 / 2 [a (b.c) - b (a.c)]."""
    return Kernel(kernel_id, "vertex", 4,
                  _currents("left-current", [f"t{mu}{nu}" for mu in range(4) for nu in range(4)])
                  + _vector("right-current", "c") + COUPLING_PARTS,
                  _coupling("0.5") + "".join(
                      f"const _Complex double o{mu} = g * (t{mu}0 * c0 - t{mu}1 * c1 - t{mu}2 * c2 - t{mu}3 * c3);\n"
                      for mu in range(4)),
                  [f"o{mu}" for mu in range(4)])


def _helicities(r):
    """Helicity configuration r = 8 s1 + 4 s2 + 2 s3 + s4 (s = (h + 1) / 2) of four legs."""
    return [1 if (r >> (4 - leg)) & 1 else -1 for leg in range(1, 5)]


def _bit(h):
    return 1 if h > 0 else 0


def _source(leg, h):
    """The source current of leg `leg` at helicity `h`: sources are written leg by leg, -1 before +1."""
    return 2 * (leg - 1) + _bit(h)


EXCHANGE_12, EXCHANGE_34 = [(1, 2), (2, 1)], [(3, 4), (4, 3)]


def computed_sectors(treatment, sector_count, partitions):
    """The sectors a treatment computes: the replay partitions' representatives, or every sector."""
    return sorted(p[0] for p in partitions) if treatment.endswith("replay") else list(range(sector_count))


def _complete_qcd_process(t, treatment, words, matrix, roots, contraction, partitions, proof, average, spec):
    """Completes the tables `t` of a 2 -> 2 QCD process whose sources, currents and interactions are written, and
    returns its EagerProcess. `words` the colour sectors' flow words (one-based labels), `matrix(a, b)` the colour
    matrix entry of sectors a and b as (value, exact text), `roots(r, k)` the (left, right) currents of the amplitude
    of helicity configuration r in computed sector k, `contraction` their contraction IR,
    `partitions` the replay groups, each (representative sector, [(sector, one-based label pairs)]), `proof` the
    replay proof (algorithm, statement), `average` the normalization's average factor; `spec` (process id,
    expression, particles, parameters, kernels).

    Coherent groups: configuration r and computed sector k, in that order; group g has colour sector k and helicity
    selector r, the colour selector of the empty word (full colour) or of its sector's word (leading colour, only the
    computed sectors' words). Full colour contracts the amplitudes of one helicity with `matrix`, entries (a, b),
    a <= b, off the diagonal with symmetry factor 2. The replays: physical sectors every sector, materialized the
    computed ones, the partitions' members with factor 1 and sign 1, replay kind 2 (colour) or 1 (LC). Colour replay's
    physical group S r + s is sector s at configuration r, weight 1; its mappings are the members' distinct label
    permutations, in the contract's order (ascending by their moving zero-based pairs, so the identity first,
    as the LC replay contract lists its mappings, which they must equal); mapping P routes the coherent group of the
    representative sector at configuration r' to physical group S r + s for each member s of permutation P, r' being
    r read through P (r'[representative label] = r[sector label]); the physical groups are contracted with `matrix`
    (expanded), the coherent groups not at all. Normalization: the average `average` and the factor 1/2 of the two
    identical final-state particles."""
    full = treatment in ("contracted", "color-replay")
    replay = treatment.endswith("replay")
    sectors = len(words)
    computed = computed_sectors(treatment, sectors, partitions)
    word_ids = [t.interned_u32_sequence(word) for word in words]
    summed = t.colorless_selector() if full else None
    flow_selectors = {}
    if not full:
        for k in computed:
            t.color_selectors.append({"word_sequence_id": word_ids[k], "representative_word_sequence_id": word_ids[k],
                                      "coefficient_factor_id": t.unit, "computed": 1})
            flow_selectors[k] = len(t.color_selectors) - 1
    helicities, helicity_ids = [], []
    for r in range(16):
        h = _helicities(r)
        helicities.append(h)
        t.i32_sequences.append(list(h))
        helicity_ids.append(len(t.i32_sequences) - 1)
        t.helicity_selectors.append({"values_sequence_id": helicity_ids[-1],
                                     "representative_sequence_id": helicity_ids[-1], "coefficient_factor_id": t.unit,
                                     "computed": 1, "structural_zero": 0})
    coherent, group_helicities, group_sectors = {}, [], []
    for r in range(16):
        for k in computed:
            group = len(t.groups)
            coherent[(r, k)] = group
            t.groups.append({"id": group, "helicity_weight_factor_id": t.unit, "all_sector_weight_factor_id": t.unit,
                             "color_sector_id": k})
            t.members.append({"coherent_group_id": group, "helicity_selector_id": r,
                              "color_selector_id": summed if full else flow_selectors[k]})
            t.root(*roots(r, k), contraction, group)
            group_helicities.append(r)
            group_sectors.append(k)

    factors, twice = {}, t.factor(2.0, "2")

    def weight(a, b):
        value, text = matrix(a, b)
        return factors.setdefault(text, t.factor(value, text))

    def contraction_entries(group_of, contracted):
        return [(group_of(r, a), group_of(r, b), weight(a, b), t.unit if a == b else twice)
                for r in range(16) for i, a in enumerate(contracted) for b in contracted[i:]]

    if replay:
        physical_sectors, materialized = t.interned_u32_sequence(range(sectors)), t.interned_u32_sequence(computed)
        algorithm, digest = t.string(proof[0]), t.string(hashlib.sha256(proof[1].encode()).hexdigest())
    if treatment == "contracted":
        entries = contraction_entries(lambda r, k: coherent[(r, k)], computed)
    if treatment == "color-replay":
        physical_entries = contraction_entries(lambda r, s: sectors * r + s, list(range(sectors)))
    t.normalization = t.ir(compact_json({"color_factor": 1.0, "global_coupling_factor": 1.0, "average_factor": average,
                                         "identical_factor": 2.0, "qcd_coupling_power": 2,
                                         "electroweak_coupling_power": 0}))
    b = t.write()
    b.set_rows("color_sectors", sectors)
    b.set("color_sectors", "word_sequence_id", word_ids)
    if treatment == "contracted":
        b.set("color_contraction_metadata", "present", [1])
        b.set("color_contraction_metadata", "supported", [1])
        b.set("color_contraction_metadata", "group_count", [len(t.groups)])
        b.set("color_contraction_metadata", "includes_color_factor", [1])
        _table(b, "color_contraction_entries", ("left_group_id", "right_group_id", "weight_factor_id",
                                                "symmetry_factor_id"), entries)
    if replay:
        members = [(representative, sector, pairs) for representative, group in partitions for sector, pairs in group]
        b.set("lc_replay_metadata", "present", [1])
        b.set("lc_replay_metadata", "replay_kind", [2 if full else 1])
        b.set("lc_replay_metadata", "physical_sector_ids_sequence_id", [physical_sectors])
        b.set("lc_replay_metadata", "materialized_sector_ids_sequence_id", [materialized])
        starts = [sum(len(group) for _, group in partitions[:p]) for p in range(len(partitions))]
        _table(b, "lc_replay_partitions", ("representative_sector_id", "materialized_sector_id", "member_start",
                                           "member_count", "proof_algorithm_string_id", "proof_digest_string_id"),
               [(representative, representative, start, len(group), algorithm, digest)
                for (representative, group), start in zip(partitions, starts)])
        pair_starts = [sum(len(m[2]) for m in members[:k]) for k in range(len(members))]
        _table(b, "lc_replay_members", ("sector_id", "factor_id", "sign", "permutation_start", "permutation_count"),
               [(sector, t.unit, 1, start, len(pairs)) for (_, sector, pairs), start in zip(members, pair_starts)])
        _table(b, "lc_replay_permutations", ("representative_label", "sector_label"),
               [pair for _, _, pairs in members for pair in pairs])
    if treatment == "color-replay":
        mappings = []
        for _, _, pairs in members:
            if pairs not in mappings:
                mappings.append(pairs)
        mappings.sort(key=_moves)
        routes = [[] for _ in mappings]
        for representative, sector, pairs in members:
            for r, h in enumerate(helicities):
                read = list(h)
                for label, sector_label in pairs:
                    read[label - 1] = h[sector_label - 1]
                routes[mappings.index(pairs)].append(
                    (coherent[(helicities.index(read), representative)], sectors * r + sector, t.unit))
        b.set("color_replay_metadata", "present", [1])
        b.set("color_replay_metadata", "contract_version", [1])
        b.set("color_replay_metadata", "physical_group_count", [16 * sectors])
        b.set("color_replay_metadata", "mapping_count", [len(mappings)])
        _table(b, "color_replay_physical_groups", ("group_id", "color_sector_id", "color_word_sequence_id",
                                                   "helicity_values_sequence_id", "helicity_weight_factor_id"),
               [(sectors * r + s, s, word_ids[s], helicity_ids[r], t.unit) for r in range(16) for s in range(sectors)])
        _table(b, "color_replay_mappings", ("permutation_start", "permutation_count", "route_start", "route_count"),
               [(sum(len(q) for q in mappings[:m]), len(mappings[m]), sum(len(q) for q in routes[:m]), len(routes[m]))
                for m in range(len(mappings))])
        _table(b, "color_replay_permutations", ("representative_label", "sector_label"),
               [pair for pairs in mappings for pair in pairs])
        _table(b, "color_replay_routes", ("source_group_id", "target_group_id", "factor_id"),
               [route for mapping in routes for route in mapping])
        b.set("color_replay_contraction_metadata", "present", [1])
        b.set("color_replay_contraction_metadata", "group_count", [16 * sectors])
        b.set("color_replay_contraction_metadata", "includes_color_factor", [1])
        _table(b, "color_replay_contraction_entries", ("left_group_id", "right_group_id", "left_group_index",
                                                       "right_group_index", "weight_factor_id", "symmetry_factor_id"),
               [(left, right, MISSING, MISSING, w, symmetry) for left, right, w, symmetry in physical_entries])
        # The physics reduces the physical groups.
        group_helicities = [r for r in range(16) for _ in range(sectors)]
    flows = None
    if not full:
        representative_of = {sector: representative for representative, group in partitions for sector, _ in group}
        flows = [(f"flow:{s}", words[s], s in computed, f"flow:{representative_of[s] if replay else s}")
                 for s in range(sectors)]
    process_id, expression, particles, parameters, kernels = spec
    return EagerProcess(process_id, expression, particles, helicities, parameters, b, kernels,
                        "full" if full else "lc", group_helicities, flows,
                        None if full else [f"flow:{k}" for k in group_sectors])


def _moves(pairs):
    """A label permutation as the replay contract keys it: its moving pairs, zero-based, ascending."""
    return sorted((r - 1, s - 1) for r, s in pairs if r != s)


def _table(b, table, columns, rows):
    """Sets the rows of `table`, one tuple of `columns` values per row."""
    b.set_rows(table, len(rows))
    for k, column in enumerate(columns):
        b.set(table, column, [row[k] for row in rows])


def _gluon_ir():
    return SourceIr(self_conjugate_ir("g", "gluon", 21), "boson", "vector", 4, [(1, 0, 1), (-1, 0, -1)],
                    ("negate-four-momentum", -1, -1, -1), "helicity")


def _gluon_propagator_ir(t, kernel_id):
    return t.ir(propagator_ir(self_conjugate_ir("g", "gluon", 21), 21, "vector", "lorentz", kernel_id, "massless",
                              "feynman", "-i g^{mu nu} delta^{ab}", "q^2", None,
                              "colour-stripped gluon propagator in Feynman gauge"))


# u u~ -> g g. The gluon orderings along the quark line, A(2, sigma, 1) read from the crossed quark (the incoming
# u~, leg 2) to the crossed antiquark (the incoming u, leg 1), and the LC flow word of each, (1, sigma reversed, 2).
UUX_GG_ORDERINGS = ((3, 4), (4, 3))
UUX_GG_WORDS = ((1, 4, 3, 2), (1, 3, 4, 2))
UUX_GG_PARTITIONS = [(0, [(0, []), (1, EXCHANGE_34)])]
UUX_GG_PROOF = ("external-label-exchange", "A(1,3,4,2)(p1,p2,p3,p4) = A(1,4,3,2)(p1,p2,p4,p3)")


def uux_gg_process(treatment):
    """u u~ -> g g at tree level in colour-ordered QCD, as `treatment` (COLOUR_TREATMENTS) builds it:
    "contracted" both orderings in full colour, contracted by an explicit colour contraction; "color-replay" the
    ordering (3, 4) alone in full colour, the ordering (4, 3) replayed from it with legs 3 and 4 exchanged and the
    physical groups contracted by the replay; "lc-replay" the ordering (3, 4) alone in leading colour, its flow
    computed and the other flow replayed from it; "lc" both orderings in leading colour, each flow computed.
    Tables as `_complete_qcd_process` completes them.

    Legs 1 u and 2 u~ (incoming, crossed into a column and a row spinor), 3 and 4 gluons; parameter "gs" (5/4),
    coupling gs; kernels 0 `quark_gluon_vertex`, 1 `quark_propagator`, 2 `three_gluon_vertex`, 3 `gluon_propagator`.
    Per computed ordering (s1, s2): the quark current Q(1, s2) = propagator(vertex(eps_s2, u)), the gluon current
    G(s1, s2) = propagator(vertex(eps_s1, eps_s2)), both per helicity pair, and the amputated Psi = vertex(eps_s1,
    Q(1, s2)) + vertex(G(s1, s2), u) per helicity triple; amplitude = Psi . row(u~), four unit coefficients. So the
    amplitude of an ordering is gs^2 times the colour-ordered amplitude A(2, sigma, 1) of the generators normalized
    to Tr = delta (reference_amplitudes), up to the external states' phases.

    Colour matrix: of the Tr = delta generators, the sum over colours of conj((T^a T^b)_ij) (T^c T^d)_ij with T =
    sqrt2 t, 4 (N C_F^2, -C_F / 2) = (64/3, -8/3) on and off the diagonal. Normalization: the average over the
    2 x 2 spins and 3 x 3 colours of the u u~ pair and the factor 1/2 of the identical gluons, 1/72: full colour
    gives (sum over spins and colours of |M|^2) / 72, a leading-colour cell gs^4 |A(2, sigma, 1)|^2 / 72, with no
    colour factor. Replay: UUX_GG_PARTITIONS, sector 1 as sector 0 with legs 3 and 4 exchanged."""
    if treatment not in COLOUR_TREATMENTS:
        raise ValueError(f"unknown treatment {treatment}")
    computed = computed_sectors(treatment, 2, UUX_GG_PARTITIONS)
    t = ProcessTables("uux_gg", "qcd")
    g_default = t.factor(1.25, "5/4")
    t.parameter("gs", "external_parameter", g_default)
    t.coupling("gs", g_default)
    t.bitsets = [0b0001, 0b0010, 0b0100, 0b1000, 0b0101, 0b1001, 0b1100, 0b1101]

    def quark(name, anti_name, pdg, orientation, basis):
        sign = 1 if orientation == "particle" else -1
        return SourceIr(identity_ir(name, anti_name, "up", pdg, -pdg, orientation), "fermion", "fermion", 4,
                        [(h, sign * h, h) for h in (-1, 1)], ("negate-four-momentum", -1, 1, -1), basis)

    legs = [quark("u~", "u", -2, "antiparticle", "dirac-column-spinor"),
            quark("u", "u~", 2, "particle", "dirac-row-spinor"), _gluon_ir(), _gluon_ir()]
    for leg in range(1, 5):
        for h in (-1, 1):
            t.source(legs[leg - 1], leg, leg <= 2, h)
    quark_ir = t.ir(propagator_ir(identity_ir("u", "u~", "up", 2, -2, "particle"), 2, "dirac-fermion", "dirac", 1,
                                  "massless", None, "i p-slash", "p^2", None, "quark propagator"))
    gluon_ir = _gluon_propagator_ir(t, 3)
    amputated = t.ir("ir:propagator:none")
    pairs = [(a, b) for a in (-1, 1) for b in (-1, 1)]
    quark_current, gluon_current, psi = {}, {}, {}
    for k in computed:
        second = UUX_GG_ORDERINGS[k][1]
        for h1, hg in pairs:
            quark_current[(second, h1, hg)] = t.current(4, 0b0001 | 1 << (second - 1), 2, quark_ir, 1)
    for k in computed:
        for h3, h4 in pairs:
            gluon_current[(k, h3, h4)] = t.current(4, 0b1100, 21, gluon_ir, 3)
    for k in computed:
        for h1 in (-1, 1):
            for h3, h4 in pairs:
                psi[(k, h1, h3, h4)] = t.current(4, 0b1101, 2, amputated, MISSING)

    def ordered(k, h3, h4):
        """Ordering k's gluons with their helicities, first and second."""
        first, second = UUX_GG_ORDERINGS[k]
        return (first, h3, second, h4) if first == 3 else (first, h4, second, h3)

    for (second, h1, hg), current in quark_current.items():
        t.interaction(2, _source(second, hg), _source(1, h1), current, 0, 0)
    for (k, h3, h4), current in gluon_current.items():
        first, h_first, second, h_second = ordered(k, h3, h4)
        t.interaction(2, _source(first, h_first), _source(second, h_second), current, 0, 2)
    for (k, h1, h3, h4), current in psi.items():
        first, h_first, second, h_second = ordered(k, h3, h4)
        t.interaction(3, _source(first, h_first), quark_current[(second, h1, h_second)], current, 0, 0)
        t.interaction(3, gluon_current[(k, h3, h4)], _source(1, h1), current, 0, 0)
    contraction = t.ir("ir:contraction:spinor")
    t.contraction(contraction, 4)

    def roots(r, k):
        h = _helicities(r)
        return psi[(k, h[0], h[2], h[3])], _source(2, h[1])

    def matrix(a, b):
        return (64.0 / 3.0, "64/3") if a == b else (-8.0 / 3.0, "-8/3")

    kernels = [quark_gluon_vertex(0), quark_propagator(1), three_gluon_vertex(2), gluon_propagator(3)]
    return _complete_qcd_process(
        t, treatment, UUX_GG_WORDS, matrix, roots, contraction, UUX_GG_PARTITIONS, UUX_GG_PROOF, 36.0,
        ("uux_gg", "u u~ > g g", [("u", 2), ("u~", -2), ("g", 21), ("g", 21)], [("gs", "external", 1.25)], kernels))


# g g -> g g. The colour sectors' words (the traces Tr(T^a1 ... T^a4) read cyclically): every cyclic ordering once,
# sectors 3 and 5 written as sector 0 relabels them; the sectors as replay partitions of the relabellings that keep
# the initial and the final legs apart.
GG_GG_WORDS = ((1, 2, 3, 4), (1, 2, 4, 3), (1, 3, 2, 4), (2, 1, 3, 4), (1, 4, 2, 3), (2, 1, 4, 3))
GG_GG_PARTITIONS = [(0, [(0, []), (1, EXCHANGE_34), (3, EXCHANGE_12), (5, EXCHANGE_12 + EXCHANGE_34)]),
                    (2, [(2, []), (4, EXCHANGE_34)])]
GG_GG_PROOF = ("external-label-exchange", "A(w)(p) = A(w relabelled by P)(p permuted by P), P in {(12), (34)}")


def cyclic(word):
    """The word turned to begin with its smallest label."""
    start = list(word).index(min(word))
    return tuple(word[start:]) + tuple(word[:start])


def gg_gg_process(treatment):
    """g g -> g g at tree level in colour-ordered QCD, as `treatment` (COLOUR_TREATMENTS) builds it: "contracted"
    and "lc" every sector of GG_GG_WORDS, "color-replay" and "lc-replay" sectors 0 and 2, the others replayed
    (GG_GG_PARTITIONS). Tables as `_complete_qcd_process` completes them.

    Legs 1, 2 (incoming, crossed) and 3, 4, all gluons; parameter "gs" (5/4), coupling gs; kernels 0
    `three_gluon_vertex`, 1 `gluon_propagator`, 2 `gluon_tensor_vertex`, 3 `gluon_tensor_contraction`. The word of
    a computed sector turned to end on leg 4, (a, b, c, 4): currents J(a, b) = propagator(vertex3(eps_a, eps_b)),
    J(b, c) likewise, the tensors B(b, a) = tensor(eps_b, eps_a) and B(b, c) (no propagator), per helicity pair, and
    the amputated J(a, b, c) = vertex3(J(a, b), eps_c) + vertex3(eps_a, J(b, c)) + contraction(B(b, a), eps_c) +
    contraction(B(b, c), eps_a) per helicity triple, the last two the colour-ordered four-gluon vertex (J_a.J_c) J_b
    - [(J_b.J_c) J_a + (J_a.J_b) J_c] / 2; amplitude = J(a, b, c) . eps_4, coefficients (1, -1, -1, -1). So the
    amplitude of a sector is gs^2 times the colour-ordered amplitude of its word (generators of Tr = delta,
    reference_amplitudes), up to the external states' phases.

    Colour matrix: of the Tr = delta generators, sum over colours of conj(Tr(T^a...)) Tr(T^b...): (N^2 - 1)(N^4 -
    3 N^2 + 3) / N^2 = 152/3 for one ordering, (N^2 - 1)(N^2 + 3) / N^2 = 32/3 for an ordering and its reflection,
    (N^2 - 1)(3 - N^2) / N^2 = -16/3 otherwise. Normalization: the average over the 2 x 2 spins and 8 x 8 colours of
    the incoming gluons and the factor 1/2 of the identical final gluons, 1/512."""
    if treatment not in COLOUR_TREATMENTS:
        raise ValueError(f"unknown treatment {treatment}")
    computed = computed_sectors(treatment, len(GG_GG_WORDS), GG_GG_PARTITIONS)
    t = ProcessTables("gg_gg", "qcd")
    g_default = t.factor(1.25, "5/4")
    t.parameter("gs", "external_parameter", g_default)
    t.coupling("gs", g_default)
    t.bitsets = [0b0001, 0b0010, 0b0100, 0b1000, 0b0011, 0b0101, 0b0110, 0b0111]
    for leg in range(1, 5):
        for h in (-1, 1):
            t.source(_gluon_ir(), leg, leg <= 2, h)
    gluon_ir, amputated = _gluon_propagator_ir(t, 1), t.ir("ir:propagator:none")

    def closing_order(k):
        word = list(GG_GG_WORDS[k])
        start = word.index(4) + 1
        return tuple(word[start:] + word[:start - 1])

    helicity_pairs = [(x, y) for x in (-1, 1) for y in (-1, 1)]
    currents, interactions = {}, []

    def pair(kind, a, b, ha, hb):
        """The stage-2 current of `kind` ("J" or "B") over legs a, b (in that order) at their helicities."""
        key = (kind, a, b, ha, hb)
        if key not in currents:
            legs = 1 << (a - 1) | 1 << (b - 1)
            currents[key] = (t.current(4, legs, 21, gluon_ir, 1) if kind == "J"
                             else t.current(16, legs, 21, amputated, MISSING))
            interactions.append((2, _source(a, ha), _source(b, hb), currents[key], 0 if kind == "J" else 2))
        return currents[key]

    for k in computed:
        a, b, c = closing_order(k)
        for ha, hb in helicity_pairs:
            pair("J", a, b, ha, hb)
            pair("B", b, a, hb, ha)
        for hb, hc in helicity_pairs:
            pair("J", b, c, hb, hc)
            pair("B", b, c, hb, hc)
    closed = {}
    for k in computed:
        a, b, c = closing_order(k)
        for h1 in (-1, 1):
            for h2 in (-1, 1):
                for h3 in (-1, 1):
                    h = {1: h1, 2: h2, 3: h3}
                    current = t.current(4, 0b0111, 21, amputated, MISSING)
                    closed[(k, h1, h2, h3)] = current
                    interactions += [
                        (3, currents[("J", a, b, h[a], h[b])], _source(c, h[c]), current, 0),
                        (3, _source(a, h[a]), currents[("J", b, c, h[b], h[c])], current, 0),
                        (3, currents[("B", b, a, h[b], h[a])], _source(c, h[c]), current, 3),
                        (3, currents[("B", b, c, h[b], h[c])], _source(a, h[a]), current, 3)]
    for stage, left, right, result, kernel in sorted(interactions, key=lambda i: i[0]):
        t.interaction(stage, left, right, result, 0, kernel)
    contraction = t.ir("ir:contraction:vector")
    minus = t.factor(-1.0, "-1")
    for mu, sign in enumerate(_METRIC):
        t.coefficients.append({"contraction_ir_id": contraction, "component_index": mu,
                               "factor_id": t.unit if sign > 0 else minus})

    def roots(r, k):
        h = _helicities(r)
        return closed[(k, h[0], h[1], h[2])], _source(4, h[3])

    def matrix(x, y):
        one, other = cyclic(GG_GG_WORDS[x]), cyclic(GG_GG_WORDS[y])
        if one == other:
            return 152.0 / 3.0, "152/3"
        if one == cyclic(tuple(reversed(other))):
            return 32.0 / 3.0, "32/3"
        return -16.0 / 3.0, "-16/3"

    kernels = [three_gluon_vertex(0), gluon_propagator(1), gluon_tensor_vertex(2), gluon_tensor_contraction(3)]
    return _complete_qcd_process(
        t, treatment, GG_GG_WORDS, matrix, roots, contraction, GG_GG_PARTITIONS, GG_GG_PROOF, 256.0,
        ("gg_gg", "g g > g g", [("g", 21)] * 4, [("gs", "external", 1.25)], kernels))
