"""A writer of recurrence template inputs for the tests, the twin of the core tests' template builder
(tests/core/support/template_builder.hpp).

A template's records are described with texts, digests, exact factors and sequences given by value
(interned to draft IDs by `string`, `digest`, `factor`, `sequence`, ...), and records refer to each other
by draft record ID (the position at which they were added to their section). `finish()` turns the
description into the one canonical input: every catalog sorted canonically with its IDs remapped, every
record section sorted by template string (evaluator bindings by resolver key) with dense record IDs and
the references to it remapped, packed ranges, the catalog header and the derived contact-orbit step
digest lists. The result is the object the module's template entries read: the ABI, the declared
content digest (twice), the three envelope digests as lowercase hex, and the 33 tables of read-only
NumPy columns.

Record columns are given by keyword, under the input's column names. 0xFFFFFFFF (`NONE`) in a reference
column is an absent reference and stays absent; a reference column left out is absent, any other column
left out is 0. The columns `finish()` fills (record IDs, child ranges and owners, the transitions' step
digest lists) are overwritten.
"""

import dataclasses
import enum
import hashlib
import struct
from fractions import Fraction

import numpy as np

from canonical_json import canonical_json, canonical_sha256_hex, sealed

INPUT_ABI = "velmorra-recurrence-template-input-v1"
NONE = 0xFFFFFFFF

_DTYPES = {"u8": np.dtype("|u1"), "u32": np.dtype("<u4"), "u64": np.dtype("<u8"), "i32": np.dtype("<i4")}

# The tables in the order the input presents them (ascending names), their columns in order; a column
# is u32 unless its dtype follows a colon. `digest_catalog.value` holds 32 bytes per row.
_SCHEMA_TEXT = {
    "catalog_header": "schema_version abi_string_id canonicalization_abi_string_id exact_scalar_abi_string_id "
                      "compiled_model_digest_id prepared_kernel_pack_digest_id catalog_digest_id parameter_count "
                      "current_state_count source_count quantum_flow_count contact_orbit_certificate_count "
                      "contact_orbit_step_count transition_count propagator_count closure_count "
                      "color_contraction_count symmetry_proof_count runtime_helicity_contract_count "
                      "evaluator_binding_count",
    "closures": "id template_string_id input_state_sequence_id result_state_template_id evaluator_binding_id "
                "canonical_input_order_sequence_id coupling_parameter_sequence_id coupling_order_set_id "
                "eligible_quantum_flow_sequence_id color_contraction_template_id binding_coupling_factor_id "
                "exact_factor_id output_factor_source:u8 equivalence_class_string_id input_exchange_factor_id "
                "projection_string_id component_coefficient_sequence_id chirality_relation_string_id "
                "metric_signature_string_id semantic_digest_id",
    "color_contractions": "id template_string_id rule_kind_string_id input_representation_sequence_id "
                          "has_output_representation:u8 output_representation:i32 ordered_open_string_arity "
                          "exact_coefficient_factor_id witness_start:u64 witness_count:u64 nc_term_start:u64 "
                          "nc_term_count:u64 expression_digest_id semantic_digest_id",
    "color_nc_terms": "color_contraction_id exponent:i32 factor_id",
    "contact_orbit_certificates": "id template_string_id algorithm_string_id algorithm_version term_id "
                                  "vertex_string_id particle_string_sequence_id evaluator_class_string_id "
                                  "physical_leg_equivalence_sequence_id reconstruction_factor_id semantic_digest_id",
    "contact_orbit_steps": "id template_string_id certificate_id stage:u8 result_leg:u8 left_covered_leg_sequence_id "
                           "right_covered_leg_sequence_id source_particle_leg_sequence_id reconstruction_factor_id "
                           "semantic_digest_id",
    "coupling_order_ranges": "id start:u64 count:u64",
    "coupling_order_terms": "set_id name_string_id power",
    "current_states": "id template_string_id particle_id:i32 anti_particle_id:i32 species_string_id orientation:u8 "
                      "statistics:u8 color_representation:i32 basis_string_id tensor_ordering_sequence_id dimension "
                      "chirality:i32 lc_color_shape_string_id auxiliary_kind_string_id mass_parameter_id "
                      "width_parameter_id semantic_digest_id",
    "digest_catalog": "id value:u8",
    "evaluator_bindings": "id resolver_key_string_id prepared_kernel_id contract_kind:u8 callable_signature_digest_id "
                          "input_state_sequence_id output_state_template_id input_layout_sequence_id "
                          "output_layout_sequence_id exact_expression_digest_sequence_id semantic_template_sequence_id "
                          "callable_kind:u8 runtime_template_string_id semantic_digest_id",
    "exact_factors": "id real_numerator_string_id real_denominator_string_id imag_numerator_string_id "
                     "imag_denominator_string_id",
    "flavour_flow_ranges": "id start:u64 count:u64",
    "flavour_flow_values": "value:i32",
    "i32_sequence_ranges": "id start:u64 count:u64",
    "i32_sequence_values": "value:i32",
    "lc_color_transition_witnesses": "color_contraction_id ordinal left_shape_string_id right_shape_string_id "
                                     "input_permutation:u8 reverse_parent_mask:u8 component_operation:u8 "
                                     "result_component_kind:u8 result_component_role:u8 result_shape_string_id "
                                     "exact_factor_id proof_digest_id input_port_pairing_sequence_id "
                                     "result_port_binding_sequence_id provenance_sequence_id",
    "parameters": "id template_string_id name_string_id kind:u8 value_type:u8 mutable:u8 default_factor_id "
                  "exact_expression_digest_id dependency_sequence_id prepared_parameter_id semantic_digest_id",
    "propagators": "id template_string_id state_template_id applies_propagator:u8 evaluator_binding_id "
                   "numerator_expression_digest_id denominator_expression_digest_id mass_parameter_id "
                   "width_parameter_id gauge_string_id linearity_proof_template_id semantic_digest_id",
    "quantum_flows": "id template_string_id input_state_sequence_id input_spin_sequence_id input_flavour_sequence_id "
                     "input_quantum_sequence_id flavour_flow_operation_string_id "
                     "quantum_number_flow_operation_string_id coupling_order_set_id result_state_template_id "
                     "result_spin_state:i32 result_flavour_flow_id result_quantum_number_flow_id "
                     "exact_coupling_factor_id predicate_digest_id semantic_digest_id",
    "quantum_number_flow_ranges": "id start:u64 count:u64",
    "quantum_number_flow_terms": "flow_id name_string_id expression_string_id",
    "runtime_helicity_contracts": "id template_string_id full_state_template_id variant_offset variant_count "
                                  "proof_algorithm_string_id proof_digest_id semantic_digest_id",
    "runtime_helicity_embeddings": "variant_id full_component source_component factor_id",
    "runtime_helicity_projections": "variant_id source_component full_component",
    "runtime_helicity_variants": "id contract_id source_template_id source_state_template_id embedding_offset "
                                 "embedding_count projection_offset projection_count proof_digest_id",
    "sources": "id template_string_id state_template_id crossing_string_id wavefunction_family_string_id helicity:i32 "
               "spin_state:i32 flavour_flow_id quantum_number_flow_id lc_color_seed_operation:u8 "
               "lc_color_seed_shape_string_id lc_color_seed_component_kind:u8 lc_color_seed_component_role:u8 "
               "lc_color_seed_proof_digest_id lc_color_seed_provenance_sequence_id wavefunction_expression_digest_id "
               "evaluator_binding_id mass_parameter_id width_parameter_id semantic_digest_id",
    "string_bytes": "value:u8",
    "string_ranges": "start:u64 count:u64",
    "symmetry_proofs": "id template_string_id proof_algorithm_string_id subject_template_sequence_id "
                       "input_permutation_sequence_id exact_phase_factor_id expression_digest_sequence_id "
                       "witness_digest_id semantic_digest_id",
    "transitions": "id template_string_id input_state_sequence_id result_state_template_id quantum_flow_template_id "
                   "evaluator_binding_id canonical_input_order_sequence_id momentum_convention_sequence_id "
                   "coupling_parameter_sequence_id coupling_order_set_id color_contraction_template_id "
                   "binding_coupling_factor_id exact_factor_id output_factor_source:u8 equivalence_class_string_id "
                   "input_exchange_factor_id output_projection_string_id contact_orbit_step_sequence_id "
                   "contact_orbit_step_semantic_digest_sequence_id semantic_digest_id",
    "u32_sequence_ranges": "id start:u64 count:u64",
    "u32_sequence_values": "value",
}


def _column(word):
    name, _, dtype = word.partition(":")
    return name, _DTYPES[dtype or "u32"]


SCHEMA = {table: tuple(map(_column, text.split())) for table, text in _SCHEMA_TEXT.items()}

# The record sections; every record but an evaluator binding is identified by its template string.
SECTIONS = ("parameters", "current_states", "sources", "runtime_helicity_contracts", "quantum_flows",
            "contact_orbit_certificates", "contact_orbit_steps", "transitions", "propagators", "closures",
            "color_contractions", "symmetry_proofs", "evaluator_bindings")

# Columns naming rows of a record section (the others name catalogs by their suffix, or are plain values).
_SECTION_REFERENCES = {
    **dict.fromkeys(("state_template_id", "full_state_template_id", "result_state_template_id",
                     "output_state_template_id", "source_state_template_id"), "current_states"),
    "source_template_id": "sources",
    "quantum_flow_template_id": "quantum_flows",
    "certificate_id": "contact_orbit_certificates",
    "color_contraction_template_id": "color_contractions",
    "linearity_proof_template_id": "symmetry_proofs",
    "evaluator_binding_id": "evaluator_bindings",
    "mass_parameter_id": "parameters",
    "width_parameter_id": "parameters",
}
_I32_SEQUENCE_COLUMNS = {"input_spin_sequence_id", "source_particle_leg_sequence_id",
                         "input_representation_sequence_id"}
_CATALOG_SUFFIXES = (("_sequence_id", "u32_sequences"), ("_string_id", "strings"), ("_digest_id", "digests"),
                     ("factor_id", "factors"), ("flavour_flow_id", "flavour_flows"),
                     ("quantum_number_flow_id", "quantum_number_flows"), ("coupling_order_set_id", "coupling_orders"))


# An exact factor's four decimal texts.
_FACTOR_COLUMNS = ("real_numerator_string_id", "real_denominator_string_id", "imag_numerator_string_id",
                   "imag_denominator_string_id")


def _target(column):
    """What a column's values name: a catalog or a record section, or None for plain values."""
    if column in _SECTION_REFERENCES:
        return _SECTION_REFERENCES[column]
    if column in _I32_SEQUENCE_COLUMNS:
        return "i32_sequences"
    return next((target for suffix, target in _CATALOG_SUFFIXES if column.endswith(suffix)), None)


class Seq(enum.Enum):
    """What the values of a u32 sequence name, so that `finish()` remaps them with their catalog or
    section; the *_SET kinds are sorted ascending after the remap (lists the template requires to be
    strictly increasing)."""
    VALUES = (None, False)  # plain numbers: permutations, port pairings, leg lists
    STRINGS = ("strings", False)
    STRING_SET = ("strings", True)
    DIGESTS = ("digests", False)
    FACTORS = ("factors", False)
    FLAVOUR_FLOWS = ("flavour_flows", False)
    QUANTUM_NUMBER_FLOWS = ("quantum_number_flows", False)
    CURRENT_STATES = ("current_states", False)
    PARAMETER_SET = ("parameters", True)
    QUANTUM_FLOW_SET = ("quantum_flows", True)
    CONTACT_ORBIT_STEP_SET = ("contact_orbit_steps", True)


@dataclasses.dataclass
class HelicityVariant:
    """A runtime-helicity variant: its columns (source_template_id, source_state_template_id,
    proof_digest_id), its embedding rows (full_component, source_component, factor_id) and its projection
    rows (source_component, full_component). Its ID, contract and ranges are filled by `finish()`."""
    columns: dict
    embeddings: list = dataclasses.field(default_factory=list)
    projections: list = dataclasses.field(default_factory=list)


@dataclasses.dataclass(frozen=True)
class Column:
    name: str
    values: np.ndarray


@dataclasses.dataclass(frozen=True)
class Table:
    name: str
    row_count: int
    columns: tuple

    def __getitem__(self, column):
        for c in self.columns:
            if c.name == column:
                return c.values
        raise KeyError(f"{self.name} has no column {column}")


@dataclasses.dataclass(frozen=True)
class TemplateInput:
    """A recurrence template input: digests as 64 lowercase hex characters, the tables in schema order."""
    abi: str
    digest: str
    canonical_digest: str
    catalog_digest: str
    compiled_model_digest: str
    prepared_kernel_pack_digest: str
    tables: tuple

    def __getitem__(self, table):
        for t in self.tables:
            if t.name == table:
                return t
        raise KeyError(f"no table {table}")

    # The catalogs resolved, by ID.
    @property
    def strings(self):
        text = self["string_bytes"]["value"].tobytes()
        ranges = self["string_ranges"]
        return [text[s:s + n].decode() for s, n in zip(ranges["start"].tolist(), ranges["count"].tolist())]

    @property
    def digests(self):
        return [bytes(row) for row in self["digest_catalog"]["value"]]

    @property
    def factors(self):
        strings, f = self.strings, self["exact_factors"]
        parts = [[int(strings[i]) for i in f[c].tolist()] for c in _FACTOR_COLUMNS]
        return [(Fraction(rn, rd), Fraction(im, idn)) for rn, rd, im, idn in zip(*parts)]


def _len_prefixed(h, data):
    h.update(struct.pack("<Q", len(data)))
    h.update(data)


def content_digest(template_input):
    """The input's content digest as lowercase hex, from its ABI, envelope digests and tables (never from
    the declared `digest` and `canonical_digest`)."""
    h = hashlib.sha256()
    _len_prefixed(h, template_input.abi.encode())
    for envelope in (template_input.catalog_digest, template_input.compiled_model_digest,
                     template_input.prepared_kernel_pack_digest):
        h.update(bytes.fromhex(envelope))
    h.update(struct.pack("<Q", len(template_input.tables)))
    for table in template_input.tables:
        _len_prefixed(h, table.name.encode())
        h.update(struct.pack("<QI", table.row_count, len(table.columns)))
        for column in table.columns:
            values = column.values
            _len_prefixed(h, column.name.encode())
            _len_prefixed(h, values.dtype.str.encode())
            h.update(struct.pack(f"<B{values.ndim}Q", values.ndim, *values.shape))
            h.update(values.tobytes())
    return h.hexdigest()


def _frozen(values, dtype):
    array = np.array(values, dtype=dtype)
    array.flags.writeable = False
    return array


def _table(name, columns):
    """A table of the input from its column values (the first column's length is the row count)."""
    schema = SCHEMA[name]
    return Table(name, len(columns[schema[0][0]]), tuple(Column(c, _frozen(columns[c], dtype)) for c, dtype in schema))


def _columns(name, rows):
    return {c: [row[c] for row in rows] for c, _ in SCHEMA[name]}


def _canonical(drafts, key=lambda value: value):
    """The sorted catalog of the distinct keys of `drafts`, and per draft ID its final ID."""
    catalog = sorted(set(map(key, drafts)))
    final = {value: i for i, value in enumerate(catalog)}
    return catalog, [final[key(draft)] for draft in drafts]


def _packed(lists):
    """Identified ranges over the concatenated lists, and the values."""
    ranges, values = [], []
    for i, values_of in enumerate(lists):
        ranges.append({"id": i, "start": len(values), "count": len(values_of)})
        values += values_of
    return ranges, values


class TemplateBuilder:
    def __init__(self, *, compiled_model_digest, prepared_kernel_pack_digest, catalog_digest):
        self._envelope = {"compiled_model_digest": bytes(compiled_model_digest),
                          "prepared_kernel_pack_digest": bytes(prepared_kernel_pack_digest),
                          "catalog_digest": bytes(catalog_digest)}
        self._strings, self._digests, self._factors = {}, {}, {}
        self._sequences, self._i32_sequences, self._flavour_flows = {}, {}, {}
        self._coupling_sets, self._quantum_number_flows = {}, {}
        self._records = {section: [] for section in SECTIONS}
        self._contraction_children = []  # per draft contraction: (witness rows, Nc-term rows)
        self._contract_variants = []  # per draft contract: [(variant row, embedding rows, projection rows)]

    # Draft catalog IDs, remapped by `finish()`.

    @staticmethod
    def _intern(catalog, value):
        return catalog.setdefault(value, len(catalog))

    def string(self, text):
        return self._intern(self._strings, text)

    def digest(self, value):
        if len(value) != 32:
            raise ValueError(f"a digest has 32 bytes, not {len(value)}")
        return self._intern(self._digests, bytes(value))

    def factor(self, real, imag=0):
        """An exact complex factor; its parts are ints or Fractions (written in lowest terms)."""
        real, imag = Fraction(real), Fraction(imag)
        return self._intern(self._factors, (real.numerator, real.denominator, imag.numerator, imag.denominator))

    def sequence(self, of, values):
        return self._intern(self._sequences, (of, tuple(values)))

    def i32_sequence(self, values):
        return self._intern(self._i32_sequences, tuple(values))

    def flavour_flow(self, codes):
        if not codes:
            raise ValueError("a flavour flow must not be empty")
        return self._intern(self._flavour_flows, tuple(codes))

    def coupling_orders(self, terms):
        """A coupling-order set from a mapping of names to powers."""
        return self._intern(self._coupling_sets, tuple(sorted((self.string(n), p) for n, p in terms.items())))

    def quantum_number_flow(self, terms):
        """A quantum-number flow from a mapping of names to expressions."""
        pairs = ((self.string(n), self.string(e)) for n, e in terms.items())
        return self._intern(self._quantum_number_flows, tuple(sorted(pairs)))

    # Records with draft IDs in every reference column; each returns its draft record ID.

    @staticmethod
    def _row(table, columns):
        known = {c for c, _ in SCHEMA[table]}
        unknown = sorted(set(columns) - known)
        if unknown:
            raise KeyError(f"{table} has no columns {unknown}")
        return {c: columns.get(c, 0 if _target(c) is None else NONE) for c, _ in SCHEMA[table]}

    def _add(self, section, columns):
        self._records[section].append(self._row(section, columns))
        return len(self._records[section]) - 1

    def parameter(self, **columns):
        return self._add("parameters", columns)

    def current_state(self, **columns):
        return self._add("current_states", columns)

    def source(self, **columns):
        return self._add("sources", columns)

    def runtime_helicity_contract(self, variants=(), **columns):
        self._contract_variants.append([
            (self._row("runtime_helicity_variants", v.columns),
             [self._row("runtime_helicity_embeddings", e) for e in v.embeddings],
             [self._row("runtime_helicity_projections", p) for p in v.projections]) for v in variants])
        return self._add("runtime_helicity_contracts", columns)

    def quantum_flow(self, **columns):
        return self._add("quantum_flows", columns)

    def contact_orbit_certificate(self, **columns):
        return self._add("contact_orbit_certificates", columns)

    def contact_orbit_step(self, **columns):
        return self._add("contact_orbit_steps", columns)

    def transition(self, **columns):
        return self._add("transitions", columns)

    def propagator(self, **columns):
        return self._add("propagators", columns)

    def closure(self, **columns):
        return self._add("closures", columns)

    def color_contraction(self, witnesses=(), nc_terms=(), **columns):
        self._contraction_children.append(([self._row("lc_color_transition_witnesses", w) for w in witnesses],
                                           [self._row("color_nc_terms", t) for t in nc_terms]))
        return self._add("color_contractions", columns)

    def symmetry_proof(self, **columns):
        return self._add("symmetry_proofs", columns)

    def evaluator_binding(self, **columns):
        return self._add("evaluator_bindings", columns)

    # The canonical input.

    def finish(self):
        """The canonical `TemplateInput`; the builder is left empty."""
        header = self._row("catalog_header", {
            "schema_version": 2,
            "abi_string_id": self.string("velmorra-recurrence-template-v1"),
            "canonicalization_abi_string_id": self.string("velmorra-canonical-json-v1"),
            "exact_scalar_abi_string_id": self.string("velmorra-exact-complex-rational-v1"),
            **{f"{name}_id": self.digest(value) for name, value in self._envelope.items()}})
        # Exact factors by their four written integers (not by value), spelled by catalog strings.
        factors, factor_ids = _canonical(list(self._factors))
        factor_rows = [{"id": i, **{c: self.string(str(part)) for c, part in zip(_FACTOR_COLUMNS, parts)}}
                       for i, parts in enumerate(factors)]
        # The texts a template's catalog document always holds besides those its records name: the input
        # ABI, and the output-factor sources and contact-orbit stages that its rows spell as texts.
        self.string("velmorra-recurrence-template-input-v1")
        sources = ("none", "coupling-real", "coupling-imag")
        for section in ("transitions", "closures"):
            for row in self._records[section]:
                code = row["output_factor_source"]
                if code < len(sources):
                    self.string(sources[code])
        for row in self._records["contact_orbit_steps"]:
            if row["stage"] < 2:
                self.string(("partial", "final")[row["stage"]])
        # Every string is known now; they sort by their UTF-8 bytes.
        strings, string_ids = _canonical(list(self._strings), key=str.encode)
        digests, digest_ids = _canonical(list(self._digests))
        remap = {"strings": string_ids, "digests": digest_ids, "factors": factor_ids}

        def at(target, draft):
            if draft == NONE:
                return NONE
            ids = remap[target]
            if not 0 <= draft < len(ids):
                raise IndexError(f"draft {target} ID {draft} is out of range {len(ids)}")
            return ids[draft]

        i32_sequences, remap["i32_sequences"] = _canonical(list(self._i32_sequences))
        flavour_flows, remap["flavour_flows"] = _canonical(list(self._flavour_flows))
        coupling_sets, remap["coupling_orders"] = _canonical(
            [tuple(sorted((at("strings", n), p) for n, p in terms)) for terms in self._coupling_sets])
        quantum_number_flows, remap["quantum_number_flows"] = _canonical(
            [tuple(sorted((at("strings", n), at("strings", e)) for n, e in terms))
             for terms in self._quantum_number_flows])

        # Record sections by identity text; a section's order lists draft IDs.
        order = {}
        for section in SECTIONS:
            rows = self._records[section]
            key = "resolver_key_string_id" if section == "evaluator_bindings" else "template_string_id"
            order[section] = sorted(range(len(rows)), key=lambda i: at("strings", rows[i][key]))
            remap[section] = [0] * len(rows)
            for final, draft in enumerate(order[section]):
                remap[section][draft] = final

        # u32 sequences: values remapped by what they name, sets sorted; then each transition's
        # contact-orbit step digests, one per step in step order.
        lists = []
        for of, values in self._sequences:
            target, is_set = of.value
            values = [at(target, v) for v in values] if target else list(values)
            lists.append(sorted(values) if is_set else values)
        remap["u32_sequences"] = range(len(lists))  # draft IDs until the catalog is final
        steps = [self._records["contact_orbit_steps"][draft] for draft in order["contact_orbit_steps"]]
        for t in self._records["transitions"]:
            if t["contact_orbit_step_sequence_id"] != NONE:
                step_ids = lists[at("u32_sequences", t["contact_orbit_step_sequence_id"])]
                t["contact_orbit_step_semantic_digest_sequence_id"] = len(lists)
                lists.append([at("digests", steps[s]["semantic_digest_id"]) for s in step_ids])
        u32_sequences, remap["u32_sequences"] = _canonical(list(map(tuple, lists)))

        # Every reference of every row, then the sections in their final order with dense IDs.
        children = [row for witnesses, terms in self._contraction_children for row in witnesses + terms]
        children += [row for variants in self._contract_variants for v, e, p in variants for row in [v, *e, *p]]
        for row in [header, *factor_rows, *children, *(r for rows in self._records.values() for r in rows)]:
            for column, value in row.items():
                target = _target(column)
                if target is not None:
                    row[column] = at(target, value)
        tables = {}
        for section in SECTIONS:
            tables[section] = [self._records[section][draft] for draft in order[section]]
            for i, row in enumerate(tables[section]):
                row["id"] = i

        # Child sections packed in the order of their owners.
        witnesses, nc_terms = [], []
        for c, row in enumerate(tables["color_contractions"]):
            own_witnesses, own_terms = self._contraction_children[order["color_contractions"][c]]
            row.update(witness_start=len(witnesses), witness_count=len(own_witnesses),
                       nc_term_start=len(nc_terms), nc_term_count=len(own_terms))
            witnesses += [w | {"color_contraction_id": c, "ordinal": k} for k, w in enumerate(own_witnesses)]
            nc_terms += [t | {"color_contraction_id": c} for t in own_terms]
        variants, embeddings, projections = [], [], []
        for c, row in enumerate(tables["runtime_helicity_contracts"]):
            own = self._contract_variants[order["runtime_helicity_contracts"][c]]
            row.update(variant_offset=len(variants), variant_count=len(own))
            for variant, own_embeddings, own_projections in own:
                v = len(variants)
                variants.append(variant | {"id": v, "contract_id": c, "embedding_offset": len(embeddings),
                                           "embedding_count": len(own_embeddings),
                                           "projection_offset": len(projections),
                                           "projection_count": len(own_projections)})
                embeddings += [e | {"variant_id": v} for e in own_embeddings]
                projections += [p | {"variant_id": v} for p in own_projections]
        tables |= {"lc_color_transition_witnesses": witnesses, "color_nc_terms": nc_terms,
                   "runtime_helicity_variants": variants, "runtime_helicity_embeddings": embeddings,
                   "runtime_helicity_projections": projections, "exact_factors": factor_rows}
        for section in SECTIONS:
            header[section.removesuffix("s") + "_count"] = len(tables[section])
        tables["catalog_header"] = [header]

        # The catalogs.
        values = {}
        tables["string_ranges"], values["string_bytes"] = _packed(strings)
        for name, catalog in (("u32_sequence", u32_sequences), ("i32_sequence", i32_sequences),
                              ("flavour_flow", flavour_flows)):
            tables[f"{name}_ranges"], values[f"{name}_values"] = _packed(catalog)
        tables["coupling_order_ranges"] = _packed(coupling_sets)[0]
        tables["coupling_order_terms"] = [{"set_id": i, "name_string_id": n, "power": p}
                                          for i, terms in enumerate(coupling_sets) for n, p in terms]
        tables["quantum_number_flow_ranges"] = _packed(quantum_number_flows)[0]
        tables["quantum_number_flow_terms"] = [{"flow_id": i, "name_string_id": n, "expression_string_id": e}
                                               for i, terms in enumerate(quantum_number_flows) for n, e in terms]
        columns = {name: _columns(name, rows) for name, rows in tables.items()}
        columns |= {name: {"value": v} for name, v in values.items()}
        columns["digest_catalog"] = {"id": range(len(digests)),
                                     "value": np.frombuffer(b"".join(digests), np.uint8).reshape(-1, 32)}
        envelope = {name: value.hex() for name, value in self._envelope.items()}
        template_input = TemplateInput(INPUT_ABI, "", "", envelope["catalog_digest"],
                                       envelope["compiled_model_digest"], envelope["prepared_kernel_pack_digest"],
                                       tuple(_table(name, columns[name]) for name in SCHEMA))
        digest = content_digest(template_input)
        self.__init__(**self._envelope)
        return dataclasses.replace(template_input, digest=digest, canonical_digest=digest)


# The colour-ordered model: the same records, texts and digests as the core tests'
# `colour_ordered_model_template()`, so that both write identical tables.

MODEL_SEED = "quark-gluons"
_GLUON, _QUARK, _TENSOR = 21, 2, 9000021  # the auxiliary tensor has a code of its own
# The d quark's code; its Weyl kernels are the u quark's plus `_DOWN_KERNELS`; the Dirac states' kernels by flavour
# (quark vertex, antiquark vertex, pair vertex, quark and antiquark propagators). Prepared closures take the kernels
# from 17 on, up to 30 with every option.
_DOWN = 1
_DOWN_KERNELS = 30
_DIRAC_KERNELS = {"u": (46, 47, 48, 49, 50), "d": (51, 52, 53, 54, 55)}


def _sha256(text):
    return hashlib.sha256(text.encode()).digest()


@dataclasses.dataclass
class _ModelState:
    name: str  # template string "state:<name>"
    species: str
    particle: int
    orientation: int
    statistics: int
    color: int
    chirality: int
    basis: str
    components: list
    shape: str
    auxiliary: str  # empty for none


class _ColourOrderedModel:
    def __init__(self, semantic, prepared_closures=False, resolved_spins=False, word_reversal_proofs=False,
                 gluon_closure="model", conjugate_antiquark_chirality=False, down_quark=False, dirac_quarks=False):
        """`semantic(kind, name)` is the semantic digest of record `name` of `kind` ("current-state", ...)."""
        self.semantic = semantic
        self.prepared_closures, self.resolved_spins = prepared_closures, resolved_spins
        self.word_reversal_proofs, self.transition_texts = word_reversal_proofs, {}
        self.gluon_closure = gluon_closure
        self.conjugate_antiquark_chirality, self.down_quark = conjugate_antiquark_chirality, down_quark
        self.dirac_quarks = dirac_quarks
        self.source_helicities, self.amplitude, self.closures = [], NONE, 0
        self.b = TemplateBuilder(compiled_model_digest=_sha256(f"{MODEL_SEED}:role:model-catalog"),
                                 prepared_kernel_pack_digest=_sha256(f"{MODEL_SEED}:prepared-kernel-pack"),
                                 catalog_digest=_sha256(f"{MODEL_SEED}:role:prepared-catalog"))
        self.states, self.flavours, self.quantum_numbers = [], [], []  # by draft state
        self.signatures = 0

    def text_digest(self, what):
        return _sha256(f"{MODEL_SEED}:{what}")

    def text_digest_id(self, what):
        return self.b.digest(self.text_digest(what))

    def semantic_id(self, kind, name):
        return self.b.digest(self.semantic(kind, name))

    def strings(self, texts, of=Seq.STRINGS):
        return self.b.sequence(of, [self.b.string(t) for t in texts])

    def expressions(self, owner, count):
        return self.b.sequence(Seq.DIGESTS, [self.text_digest_id(f"expression:{owner}:{c}") for c in range(count)])

    def layout(self, states):
        return [label for s in states for label in self.states[s].components]

    def state(self, spec):
        b = self.b
        state = b.current_state(
            template_string_id=b.string(f"state:{spec.name}"), particle_id=spec.particle,
            anti_particle_id=spec.particle if spec.orientation == 2 else -spec.particle,
            species_string_id=b.string(spec.species), orientation=spec.orientation, statistics=spec.statistics,
            color_representation=spec.color, basis_string_id=b.string(spec.basis),
            tensor_ordering_sequence_id=self.strings(spec.components), dimension=len(spec.components),
            chirality=spec.chirality, lc_color_shape_string_id=b.string(spec.shape),
            auxiliary_kind_string_id=b.string(spec.auxiliary) if spec.auxiliary else NONE,
            mass_parameter_id=NONE, width_parameter_id=NONE,
            semantic_digest_id=self.semantic_id("current-state", f"state:{spec.name}"))
        self.states.append(spec)
        self.flavours.append(b.flavour_flow([spec.particle]))
        baryon_number = "1/3" if spec.orientation == 0 else "-1/3"
        self.quantum_numbers.append(b.quantum_number_flow({"baryon-number": baryon_number} if spec.statistics else {}))
        return state

    def spins_of(self, state):
        """0 and the helicities of the state's sources, ascending."""
        return sorted({0, *(h for s, h in self.source_helicities if s == state)})

    def flow(self, text, left, right, left_spin, right_spin, result, coupling_orders, flavour_operation):
        b = self.b
        return b.quantum_flow(
            template_string_id=b.string(text), input_state_sequence_id=b.sequence(Seq.CURRENT_STATES, [left, right]),
            input_spin_sequence_id=b.i32_sequence([left_spin, right_spin]),
            input_flavour_sequence_id=b.sequence(Seq.FLAVOUR_FLOWS, [self.flavours[left], self.flavours[right]]),
            input_quantum_sequence_id=b.sequence(Seq.QUANTUM_NUMBER_FLOWS,
                                                 [self.quantum_numbers[left], self.quantum_numbers[right]]),
            flavour_flow_operation_string_id=b.string(flavour_operation),
            quantum_number_flow_operation_string_id=b.string("particle-static-result"),
            coupling_order_set_id=coupling_orders, result_state_template_id=result, result_spin_state=0,
            result_flavour_flow_id=self.flavours[result], result_quantum_number_flow_id=self.quantum_numbers[result],
            exact_coupling_factor_id=b.factor(1),
            predicate_digest_id=self.text_digest_id(f"predicate:{text.split(':', 1)[1]}"),
            semantic_digest_id=self.semantic_id("quantum-flow", text))

    def binding(self, key, contract, kernel, runtime, inputs, output, input_layout, outputs, templates):
        """A binding evaluating `templates` (their template strings): a prepared kernel, or the runtime template
        `runtime` (its text completed with the signature prefix) when `kernel` is none."""
        b = self.b
        signature = self.text_digest(f"signature:{key}:{self.signatures}")
        self.signatures += 1
        output_layout = [f"value:{c}" for c in range(outputs)] if output == NONE else self.states[output].components
        return b.evaluator_binding(
            resolver_key_string_id=b.string(key), contract_kind=contract,
            callable_signature_digest_id=b.digest(signature),
            input_state_sequence_id=b.sequence(Seq.CURRENT_STATES, inputs), output_state_template_id=output,
            input_layout_sequence_id=self.strings(input_layout), output_layout_sequence_id=self.strings(output_layout),
            exact_expression_digest_sequence_id=self.expressions(key, len(output_layout)),
            semantic_template_sequence_id=self.strings(templates, Seq.STRING_SET), prepared_kernel_id=kernel,
            callable_kind=1 if kernel == NONE else 0,
            runtime_template_string_id=b.string(runtime + signature.hex()[:24]) if kernel == NONE else NONE,
            semantic_digest_id=self.text_digest_id(f"evaluator-binding:{key}"))

    def witness(self, left, right, permutation, operation, kind, role, result, factor, pairings, bindings):
        b = self.b
        return dict(
            left_shape_string_id=b.string(left), right_shape_string_id=b.string(right), input_permutation=permutation,
            component_operation=operation, result_component_kind=kind, result_component_role=role,
            result_shape_string_id=b.string(result) if result else NONE, exact_factor_id=b.factor(factor),
            proof_digest_id=self.text_digest_id(f"lc-witness:{left}:{right}:{permutation}:{operation}"),
            input_port_pairing_sequence_id=b.sequence(Seq.VALUES, pairings),
            result_port_binding_sequence_id=b.sequence(Seq.VALUES, bindings),
            provenance_sequence_id=self.strings(["origin", "colour-ordered-feynman-rules"]))

    def contraction(self, name, inputs, output, witnesses):
        b = self.b
        # One ordered open string per pair of fundamental endpoints, the result's included.
        fundamentals = sum(r in (3, -3) for r in [*inputs, output])
        return b.color_contraction(
            witnesses, [dict(exponent=0, factor_id=b.factor(1))],
            template_string_id=b.string(f"color:{name}"),
            rule_kind_string_id=b.string("lc-ordered-vertex" if output is not None else "lc-ordered-closure"),
            input_representation_sequence_id=b.i32_sequence(inputs),
            has_output_representation=int(output is not None), output_representation=output or 0,
            ordered_open_string_arity=fundamentals // 2, exact_coefficient_factor_id=b.factor(1),
            expression_digest_id=self.text_digest_id(f"color-expression:{name}"),
            semantic_digest_id=self.semantic_id("color-contraction", name))

    def source(self, name, state, family, helicity):
        b, text, s = self.b, f"source:{name}", self.states[state]
        self.source_helicities.append((state, helicity))
        b.source(
            template_string_id=b.string(text), state_template_id=state, crossing_string_id=b.string("outgoing"),
            wavefunction_family_string_id=b.string(family), helicity=helicity, spin_state=helicity,
            flavour_flow_id=self.flavours[state], quantum_number_flow_id=self.quantum_numbers[state],
            lc_color_seed_operation=0 if s.color == 1 else 1, lc_color_seed_shape_string_id=b.string(s.shape),
            lc_color_seed_component_kind=0xFF if s.color == 1 else 1 if s.color == 8 else 0,
            lc_color_seed_component_role=2 if s.color == 1 else 0,
            lc_color_seed_proof_digest_id=self.text_digest_id(f"lc-seed:{name}"),
            lc_color_seed_provenance_sequence_id=self.strings(["origin", "external-leg"]),
            wavefunction_expression_digest_id=self.text_digest_id(f"wavefunction:{name}"),
            evaluator_binding_id=self.binding(f"source-fill:{name}", 0, NONE, f"trindle.source-fill.{family}.v1:", [],
                                              state, ["momentum"], 0, [text]),
            mass_parameter_id=NONE, width_parameter_id=NONE, semantic_digest_id=self.semantic_id("source", text))
        return len(self.source_helicities) - 1

    def vertex(self, name, left, right, result, kernel, flavour_operation, contraction):
        """The vertex's transition, then with resolved spins one per further pair of input spins, all evaluated
        by the vertex's one binding."""
        b = self.b
        pairs = [(0, 0)]
        if self.resolved_spins:
            pairs += [(l, r) for l in self.spins_of(left) for r in self.spins_of(right) if l or r]
        names = [name if (l, r) == (0, 0) else f"{name}@{l}:{r}" for l, r in pairs]
        texts = [f"transition:{n}" for n in names]
        self.transition_texts[name] = texts
        qcd = b.coupling_orders({"QCD": 1})
        inputs = b.sequence(Seq.CURRENT_STATES, [left, right])
        evaluator = self.binding(f"vertex:{name}", 1, kernel, "", [left, right], result, self.layout([left, right]),
                                 0, texts)
        for (l, r), n, text in zip(pairs, names, texts):
            b.transition(
                template_string_id=b.string(text), input_state_sequence_id=inputs, result_state_template_id=result,
                quantum_flow_template_id=self.flow(f"flow:{n}", left, right, l, r, result, qcd, flavour_operation),
                evaluator_binding_id=evaluator, canonical_input_order_sequence_id=b.sequence(Seq.VALUES, [0, 1]),
                momentum_convention_sequence_id=self.strings(["incoming", "incoming"]),
                coupling_parameter_sequence_id=b.sequence(Seq.PARAMETER_SET, [0]),  # G
                coupling_order_set_id=qcd, color_contraction_template_id=contraction,
                binding_coupling_factor_id=b.factor(1), exact_factor_id=b.factor(1), output_factor_source=1,
                equivalence_class_string_id=b.string(f"vertex-class:{n}"), input_exchange_factor_id=NONE,
                output_projection_string_id=b.string("identity"),
                contact_orbit_step_sequence_id=b.sequence(Seq.CONTACT_ORBIT_STEP_SET, []),
                semantic_digest_id=self.semantic_id("transition", text))

    def closure(self, name, left, right, contraction, coefficients, chirality, direct=False, metric=None):
        """A closure: with `direct` the exact direct contraction of its two inputs, evaluated by the runtime's
        closure reduction, with no result state and no quantum flow; else the model's own kind. `metric`: the
        metric signature's text, by default "+---" for four components (a vector pair) and none otherwise; ""
        for none."""
        b, text = self.b, f"closure:{name}"
        if metric is None:
            metric = "+---" if len(coefficients) == 4 else ""
        result, eligible = NONE, []
        if self.prepared_closures and not direct:
            # A prepared kernel into the scalar amplitude, witnessed by one quantum flow per pair of spins.
            result = self.amplitude
            evaluator = self.binding(f"closure:{name}", 3, 17 + self.closures, "", [left, right], NONE,
                                     self.layout([left, right]), 1, [text])
            none = b.coupling_orders({})
            spins = self.spins_of if self.resolved_spins else lambda state: [0]
            eligible = [self.flow(f"flow:closure:{name}@{l}:{r}", left, right, l, r, self.amplitude, none,
                                  "constant-result") for l in spins(left) for r in spins(right)]
        else:
            evaluator = self.binding(f"closure-reduce:{name}", 3, NONE, "trindle.closure-reduce.v1:", [left, right],
                                     NONE, self.layout([left, right]), 1, [text])
        self.closures += 1
        b.closure(
            template_string_id=b.string(text), input_state_sequence_id=b.sequence(Seq.CURRENT_STATES, [left, right]),
            result_state_template_id=result, evaluator_binding_id=evaluator,
            canonical_input_order_sequence_id=b.sequence(Seq.VALUES, [0, 1]),
            coupling_parameter_sequence_id=b.sequence(Seq.PARAMETER_SET, []),
            coupling_order_set_id=b.coupling_orders({}),
            eligible_quantum_flow_sequence_id=b.sequence(Seq.QUANTUM_FLOW_SET, eligible),
            color_contraction_template_id=contraction, binding_coupling_factor_id=b.factor(1),
            exact_factor_id=b.factor(1), output_factor_source=0,
            equivalence_class_string_id=b.string("direct-contraction" if direct else f"closure-class:{name}"),
            input_exchange_factor_id=NONE, projection_string_id=b.string("identity"),
            component_coefficient_sequence_id=b.sequence(Seq.FACTORS, [b.factor(k) for k in coefficients]),
            chirality_relation_string_id=b.string(chirality),
            metric_signature_string_id=b.string(metric) if metric else NONE,
            semantic_digest_id=self.semantic_id("closure", text))

    def propagator(self, name, state, kernel):
        b, text = self.b, f"propagator:{name}"
        active = kernel != NONE
        b.propagator(
            template_string_id=b.string(text), state_template_id=state, applies_propagator=int(active),
            evaluator_binding_id=self.binding(f"propagator:{name}", 2, kernel, "", [state], state,
                                              self.states[state].components, 0, [text]) if active else NONE,
            numerator_expression_digest_id=self.text_digest_id(f"numerator:{name}") if active else NONE,
            denominator_expression_digest_id=self.text_digest_id("denominator:massless") if active else NONE,
            mass_parameter_id=NONE, width_parameter_id=NONE,
            gauge_string_id=b.string("feynman" if self.states[state].statistics == 0 else "none") if active else NONE,
            linearity_proof_template_id=NONE, semantic_digest_id=self.semantic_id("propagator", text))

    def weyl_quark(self, flavour, pdg, contractions, gluon):
        """A second massless quark, the u quark's Weyl records over `flavour` (its code `pdg`): states, sources,
        vertices, propagators and closures, sharing the u quark's colour contractions; its prepared kernels are the
        u quark's IDs plus `_DOWN_KERNELS` (past the closures' kernels), the same functions of the components."""
        absorb, antiabsorb, join, pair_close, antipair_close = contractions
        weyl, bar = ["weyl:0", "weyl:1"], f"{flavour}bar"
        antiquark_chirality = 1 if self.conjugate_antiquark_chirality else -1
        states = {}
        for hand, chirality, basis in (("left", -1, "weyl-left"), ("right", 1, "weyl-right")):
            states[hand] = self.state(_ModelState(f"{hand}-{flavour}", flavour, pdg, 0, 1, 3, chirality, basis, weyl,
                                                  "fundamental-open-string", ""))
            states[f"{hand}-bar"] = self.state(_ModelState(
                f"{hand}-{bar}", f"{flavour}~", -pdg, 1, 1, -3, -chirality * antiquark_chirality, basis, weyl,
                "antifundamental-open-string", ""))
        self.quark_sources[flavour] = {
            "m": (self.source(f"{flavour}-m", states["left"], "fermion", -1), states["left"]),
            "p": (self.source(f"{flavour}-p", states["right"], "fermion", 1), states["right"]),
            "bar-m": (self.source(f"{bar}-m", states["right-bar"], "fermion", -1), states["right-bar"]),
            "bar-p": (self.source(f"{bar}-p", states["left-bar"], "fermion", 1), states["left-bar"])}
        kernels = {"left": (6, 7, 10, 12, 13), "right": (8, 9, 11, 14, 15)}
        relation = "opposite" if self.conjugate_antiquark_chirality else "equal"
        for hand in ("left", "right"):
            quark, antiquark = states[hand], states[f"{hand}-bar"]
            absorbed, antiabsorbed, pair, propagated, antipropagated = (k + _DOWN_KERNELS for k in kernels[hand])
            self.vertex(f"{hand}-{flavour}g", quark, gluon, quark, absorbed, "append-left-result", absorb)
            self.vertex(f"{hand}-g{bar}", gluon, antiquark, antiquark, antiabsorbed, "append-right-result", antiabsorb)
            self.vertex(f"{hand}-{flavour}{bar}", quark, antiquark, gluon, pair, "constant-result", join)
            self.propagator(f"{hand}-{flavour}", quark, propagated)
            self.propagator(f"{hand}-{bar}", antiquark, antipropagated)
            self.closure(f"{hand}-{flavour}-{bar}", quark, antiquark, pair_close, [1, 1], relation)
            self.closure(f"{hand}-{bar}-{flavour}", antiquark, quark, antipair_close, [1, 1], relation)

    def dirac_quark(self, flavour, pdg, contractions, gluon, kernels):
        """The Dirac states of a quark and its antiquark ("dirac-u", "dirac-ubar"), which carry both helicities: a
        quark row (ubar's half contracted with the left-handed components, then the other half) and an antiquark
        column (v's left-handed half, then the right-handed one), with their vertices, propagators and closures
        (prepared kernels `kernels`: quark vertex, antiquark vertex, pair vertex, quark and antiquark
        propagators), and the runtime-helicity contracts embedding the quark's and the antiquark's two Weyl
        sources in them, each in its half."""
        absorb, antiabsorb, join, pair_close, antipair_close = contractions
        dirac, bar = ["dirac:0", "dirac:1", "dirac:2", "dirac:3"], f"{flavour}bar"
        quark = self.state(_ModelState(f"dirac-{flavour}", flavour, pdg, 0, 1, 3, 0, "dirac", dirac,
                                       "fundamental-open-string", ""))
        antiquark = self.state(_ModelState(f"dirac-{bar}", f"{flavour}~", -pdg, 1, 1, -3, 0, "dirac", dirac,
                                           "antifundamental-open-string", ""))
        absorbed, antiabsorbed, pair, propagated, antipropagated = kernels
        self.vertex(f"dirac-{flavour}g", quark, gluon, quark, absorbed, "append-left-result", absorb)
        self.vertex(f"dirac-g{bar}", gluon, antiquark, antiquark, antiabsorbed, "append-right-result", antiabsorb)
        self.vertex(f"dirac-{flavour}{bar}", quark, antiquark, gluon, pair, "constant-result", join)
        self.propagator(f"dirac-{flavour}", quark, propagated)
        self.propagator(f"dirac-{bar}", antiquark, antipropagated)
        self.closure(f"dirac-{flavour}-{bar}", quark, antiquark, pair_close, [1, 1, 1, 1], "any", metric="")
        self.closure(f"dirac-{bar}-{flavour}", antiquark, quark, antipair_close, [1, 1, 1, 1], "any", metric="")
        # The quark of helicity +1 ([k|) and the antiquark of helicity +1 (|k]) fill the first half. Variants are
        # listed in source-template order ("-m" before "-p"), as a semantic catalog must list them.
        sources = self.quark_sources[flavour]
        self.embedding_helicity_contract(quark, [(sources["m"], 2), (sources["p"], 0)])
        self.embedding_helicity_contract(antiquark, [(sources["bar-m"], 2), (sources["bar-p"], 0)])

    def embedding_helicity_contract(self, full, variants):
        """The runtime-helicity contract of the state `full` whose variants ((source, its state), first full
        component) embed each source's components from that component on, the others absent."""
        b, name, width = self.b, self.states[full].name, len(self.states[full].components)
        rows = []
        for (source, state), first in variants:
            size = len(self.states[state].components)
            rows.append(HelicityVariant(
                dict(source_template_id=source, source_state_template_id=state,
                     proof_digest_id=self.text_digest_id(f"runtime-helicity-variant:{source}")),
                [dict(full_component=c, source_component=c - first if first <= c < first + size else NONE,
                      factor_id=b.factor(1 if first <= c < first + size else 0)) for c in range(width)],
                [dict(source_component=c, full_component=first + c) for c in range(size)]))
        b.runtime_helicity_contract(
            rows, template_string_id=b.string(f"runtime-helicity:{name}"), full_state_template_id=full,
            proof_algorithm_string_id=b.string("canonical-runtime-helicity-embedding-v1"),
            proof_digest_id=self.text_digest_id(f"runtime-helicity:{name}"),
            semantic_digest_id=self.text_digest_id(f"runtime-helicity-semantic:{name}"))

    def build(self):
        b = self.b

        # Parameters: G (0, derived), aS (1), MU_R (2); aS and MU_R through model-parameter kernels.
        def parameter(text, name, kind, prepared, default):
            b.parameter(template_string_id=b.string(text), name_string_id=b.string(name), kind=kind, value_type=0,
                        mutable=int(kind == 0), default_factor_id=b.factor(default),
                        exact_expression_digest_id=self.text_digest_id(f"parameter-expression:{name}"),
                        dependency_sequence_id=b.sequence(Seq.PARAMETER_SET, []), prepared_parameter_id=prepared,
                        semantic_digest_id=self.semantic_id("parameter", text))
        parameter("parameter:G", "G", 1, 2, 1)
        parameter("parameter:aS", "aS", 0, 0, 1)
        parameter("parameter:muR", "MU_R", 0, 1, 91)

        vector = ["vector:0", "vector:1", "vector:2", "vector:3"]
        weyl = ["weyl:0", "weyl:1"]
        tensor = self.state(_ModelState("aux-T", "T", _TENSOR, 2, 0, 8, 0, "antisymmetric-tensor",
                                        ["tensor:01", "tensor:02", "tensor:03", "tensor:12", "tensor:13", "tensor:23"],
                                        "adjoint-segment", "four-gluon-contact"))
        gluon = self.state(_ModelState("g", "g", _GLUON, 2, 0, 8, 0, "lorentz-vector", vector, "adjoint-segment", ""))
        quark_left = self.state(_ModelState("left-u", "u", _QUARK, 0, 1, 3, -1, "weyl-left", weyl,
                                            "fundamental-open-string", ""))
        # An antiquark state's chirality: that of the quark field it belongs to, or with
        # `conjugate_antiquark_chirality` that of the conjugate field (the antiquark's helicity).
        left_antiquark_chirality = 1 if self.conjugate_antiquark_chirality else -1
        antiquark_left = self.state(_ModelState("left-ubar", "u~", -_QUARK, 1, 1, -3, left_antiquark_chirality,
                                                "weyl-left", weyl, "antifundamental-open-string", ""))
        quark_right = self.state(_ModelState("right-u", "u", _QUARK, 0, 1, 3, 1, "weyl-right", weyl,
                                             "fundamental-open-string", ""))
        antiquark_right = self.state(_ModelState("right-ubar", "u~", -_QUARK, 1, 1, -3, -left_antiquark_chirality,
                                                 "weyl-right", weyl, "antifundamental-open-string", ""))
        if self.prepared_closures:
            self.amplitude = self.state(_ModelState("scalar-amplitude", "amplitude", 0, 2, 0, 1, 0, "scalar",
                                                    ["amplitude"], "singlet-forest", ""))

        self.binding("model-parameter:aS", 4, 0, "", [], NONE, ["parameter:aS"], 1, ["parameter:aS"])
        self.binding("model-parameter:muR", 4, 16, "", [], NONE, ["parameter:muR"], 1, ["parameter:muR"])

        # Sources: the tensor's (family "auxiliary"), then per particle helicity -1 ("m") and +1 ("p"); a
        # quark of helicity -1 is left-handed, an antiquark of helicity -1 right-handed.
        self.source("aux-T", tensor, "auxiliary", 0)
        self.source("g-m", gluon, "vector", -1)
        self.source("g-p", gluon, "vector", 1)
        self.quark_sources = {"u": {
            "m": (self.source("u-m", quark_left, "fermion", -1), quark_left),
            "p": (self.source("u-p", quark_right, "fermion", 1), quark_right),
            "bar-m": (self.source("ubar-m", antiquark_right, "fermion", -1), antiquark_right),
            "bar-p": (self.source("ubar-p", antiquark_left, "fermion", 1), antiquark_left)}}

        # Colour: adjoint segments have ports 0 (start) and 1 (end), open strings one port. Pairings are
        # (parent, port, parent, port) groups, bindings (parent, port) pairs.
        adjoint, fundamental, antifundamental = ("adjoint-segment", "fundamental-open-string",
                                                 "antifundamental-open-string")
        w = self.witness
        adjoint_join = self.contraction("8x8-8", [8, 8], 8, [
            w(adjoint, adjoint, 0, 0, 1, 0, adjoint, 1, [0, 1, 1, 0], [0, 0, 1, 1]),
            w(adjoint, adjoint, 1, 0, 1, 0, adjoint, -1, [1, 1, 0, 0], [1, 0, 0, 1])])
        quark_absorb = self.contraction("3x8-3", [3, 8], 3, [
            w(fundamental, adjoint, 0, 0, 0, 0, fundamental, 1, [0, 0, 1, 0], [1, 1])])
        antiquark_absorb = self.contraction("8x-3--3", [8, -3], -3, [
            w(adjoint, antifundamental, 0, 0, 0, 0, antifundamental, 1, [0, 1, 1, 0], [0, 0])])
        pair_join = self.contraction("3x-3-8", [3, -3], 8, [
            w(fundamental, antifundamental, 0, 0, 1, 0, adjoint, 1, [], [1, 0, 0, 0])])
        adjoint_close = self.contraction("8x8-close", [8, 8], None, [
            w(adjoint, adjoint, 0, 5, 2, 2, "", 1, [0, 1, 1, 0, 1, 1, 0, 0], [])])
        pair_close = self.contraction("3x-3-close", [3, -3], None, [
            w(fundamental, antifundamental, 0, 5, 0, 2, "", 1, [0, 0, 1, 0], [])])
        antipair_close = self.contraction("-3x3-close", [-3, 3], None, [
            w(antifundamental, fundamental, 0, 5, 0, 2, "", 1, [0, 0, 1, 0], [])])

        # Vertices, with the gluon kernel pack's kernels for the pure-gluon ones.
        self.vertex("ggg", gluon, gluon, gluon, 1, "constant-result", adjoint_join)
        self.vertex("gg-T", gluon, gluon, tensor, 2, "constant-result", adjoint_join)
        self.vertex("Tg-g", tensor, gluon, gluon, 3, "constant-result", adjoint_join)
        self.vertex("left-ug", quark_left, gluon, quark_left, 6, "append-left-result", quark_absorb)
        self.vertex("left-gubar", gluon, antiquark_left, antiquark_left, 7, "append-right-result", antiquark_absorb)
        self.vertex("right-ug", quark_right, gluon, quark_right, 8, "append-left-result", quark_absorb)
        self.vertex("right-gubar", gluon, antiquark_right, antiquark_right, 9, "append-right-result",
                    antiquark_absorb)
        self.vertex("left-uubar", quark_left, antiquark_left, gluon, 10, "constant-result", pair_join)
        self.vertex("right-uubar", quark_right, antiquark_right, gluon, 11, "constant-result", pair_join)

        self.propagator("aux-T", tensor, NONE)
        self.propagator("g", gluon, 4)
        self.propagator("left-u", quark_left, 12)
        self.propagator("left-ubar", antiquark_left, 13)
        self.propagator("right-u", quark_right, 14)
        self.propagator("right-ubar", antiquark_right, 15)
        if self.prepared_closures:
            self.propagator("scalar-amplitude", self.amplitude, NONE)

        self.closure("g-g", gluon, gluon, adjoint_close, [1, -1, -1, -1], "any",
                     direct=self.gluon_closure == "direct")
        quark_pair = "opposite" if self.conjugate_antiquark_chirality else "equal"
        self.closure("left-u-ubar", quark_left, antiquark_left, pair_close, [1, 1], quark_pair)
        self.closure("left-ubar-u", antiquark_left, quark_left, antipair_close, [1, 1], quark_pair)
        self.closure("right-u-ubar", quark_right, antiquark_right, pair_close, [1, 1], quark_pair)
        self.closure("right-ubar-u", antiquark_right, quark_right, antipair_close, [1, 1], quark_pair)
        if self.gluon_closure == "both":
            # The direct contraction beside the model's own (g, g) closure; its name sorts after every other
            # closure's, so that theirs keep their IDs.
            self.closure("z-direct-g-g", gluon, gluon, adjoint_close, [1, -1, -1, -1], "any", direct=True)
        quark_contractions = (quark_absorb, antiquark_absorb, pair_join, pair_close, antipair_close)
        if self.down_quark:
            self.weyl_quark("d", _DOWN, quark_contractions, gluon)
        if self.dirac_quarks:
            for flavour, pdg in (("u", _QUARK), ("d", _DOWN))[:1 + self.down_quark]:
                self.dirac_quark(flavour, pdg, quark_contractions, gluon, _DIRAC_KERNELS[flavour])

        # The gluon's runtime helicity: its two sources (draft source IDs 1 and 2), each embedding the whole
        # vector.
        variants = [HelicityVariant(
            dict(source_template_id=source, source_state_template_id=gluon,
                 proof_digest_id=self.text_digest_id(f"runtime-helicity-variant:{source}")),
            [dict(full_component=c, source_component=c, factor_id=b.factor(1)) for c in range(4)],
            [dict(source_component=c, full_component=c) for c in range(4)]) for source in (1, 2)]
        b.runtime_helicity_contract(
            variants, template_string_id=b.string("runtime-helicity:g"), full_state_template_id=gluon,
            proof_algorithm_string_id=b.string("canonical-runtime-helicity-embedding-v1"),
            proof_digest_id=self.text_digest_id("runtime-helicity:g"),
            semantic_digest_id=self.text_digest_id("runtime-helicity-semantic:g"))

        # The vector propagator's linearity.
        b.symmetry_proof(
            template_string_id=b.string("proof:propagator-g-linear"),
            proof_algorithm_string_id=b.string("prepared-kernel-homogeneous-complex-linear-current-v1"),
            subject_template_sequence_id=self.strings(["propagator:g"]),
            input_permutation_sequence_id=b.sequence(Seq.VALUES, []), exact_phase_factor_id=b.factor(1),
            expression_digest_sequence_id=self.expressions("propagator:g", 1),
            witness_digest_id=self.text_digest_id("proof-witness:propagator-g-linear"),
            semantic_digest_id=self.semantic_id("symmetry-proof", "proof:propagator-g-linear"))
        if self.word_reversal_proofs:
            for vertex in ("ggg", "gg-T", "Tg-g"):
                self.word_reversal_proof(vertex)
        return b.finish()

    def word_reversal_proof(self, vertex):
        """Proofs that reversing the colour word of a current the adjoint vertex `vertex` builds exchanges its inputs
        at the phase -1, one per transition of the vertex. Its colour contraction writes (a, b) as the word a.b at +1
        and as b.a at -1; the reversed word (rev b).(rev a) of the reversed inputs is so the other witness of the
        same kernel value, whatever the kernel: -1 times the parents' own reversal phases."""
        b = self.b
        for text in self.transition_texts[vertex]:
            proof = f"proof:word-reversal:{text.removeprefix('transition:')}"
            b.symmetry_proof(
                template_string_id=b.string(proof),
                proof_algorithm_string_id=b.string("canonical-current-word-reversal-v1"),
                subject_template_sequence_id=self.strings([text]),
                input_permutation_sequence_id=b.sequence(Seq.VALUES, [1, 0]), exact_phase_factor_id=b.factor(-1),
                expression_digest_sequence_id=self.expressions(proof, 1),
                witness_digest_id=self.text_digest_id(f"proof-witness:{proof}"),
                semantic_digest_id=self.semantic_id("symmetry-proof", proof))


# The sections whose records carry a semantic digest named after their template string.
_SEMANTIC_SECTIONS = ("parameters", "current_states", "sources", "quantum_flows", "contact_orbit_certificates",
                      "contact_orbit_steps", "transitions", "propagators", "closures", "color_contractions",
                      "symmetry_proofs")


def colour_ordered_model_template(prepared_closures=False, resolved_spins=False, word_reversal_proofs=False,
                                  gluon_closure="model", conjugate_antiquark_chirality=False, down_quark=False,
                                  dirac_quarks=False):
    """The colour-ordered QCD model with massless quarks of the core tests (its description is at
    `colour_ordered_model_template` in tests/core/support/template_builder.hpp, with its options
    `prepared_closures`, `resolved_spins` and `conjugate_antiquark_chirality`).
    Every semantic record's digest is sha256("quark-gluons:<kind>:<its ID>"). With `word_reversal_proofs` (this
    side only) the model also proves the current-word reversal of its three adjoint vertices, so that
    construction folds every current whose reversed word it also builds into one current.

    `gluon_closure` chooses the (g, g) closure: "model" the model's own (prepared with `prepared_closures`,
    else a direct closure of its own class); "direct" the exact direct binary adjoint closure that
    cyclic-trace ("canonical-lc-closure-anchor-v4") anchoring requires, a flow-less "direct-contraction" of
    the runtime's closure reduction; "both" the model's own and, beside it, that direct one (a template that
    closes one pair twice).

    Options of this writer alone, for processes whose quark sources the engine fills itself:
    - `down_quark` adds a d quark (code 1), the u quark's records over "d" ("left-d", "source:dbar-p",
      "vertex:right-ddbar", ...) with the u quark's colour contractions, its prepared kernels the u quark's IDs
      plus 30: a second flavour, so that two quark lines of different flavour have source templates of their own
      particle codes (a source template names one particle);
    - `dirac_quarks` adds per quark flavour a Dirac quark and antiquark state (4 components: both chiral halves)
      with their vertices, propagators and closures, and the runtime-helicity contracts that embed the two Weyl
      sources of each in its halves: an all-flow union dispatches one source current per leg over the leg's
      helicities, so the two helicities of a quark, whose Weyl states differ, need one full state that holds
      either."""
    options = dict(prepared_closures=prepared_closures, resolved_spins=resolved_spins,
                   word_reversal_proofs=word_reversal_proofs, gluon_closure=gluon_closure,
                   conjugate_antiquark_chirality=conjugate_antiquark_chirality, down_quark=down_quark,
                   dirac_quarks=dirac_quarks)
    # First with digests named after the records, to learn every record's ID; then with the digest the
    # builder inputs reference.
    named = _ColourOrderedModel(lambda kind, name: _sha256(f"{MODEL_SEED}:{kind}:{name}"), **options).build()
    strings, ids = named.strings, {}
    for section in _SEMANTIC_SECTIONS:
        for record, text in zip(named[section]["id"].tolist(), named[section]["template_string_id"].tolist()):
            ids.setdefault(strings[text], record)

    def semantic(kind, name):
        text = f"color:{name}" if kind == "color-contraction" else name
        return _sha256(f"{MODEL_SEED}:{kind}:{ids[text]}")
    return _ColourOrderedModel(semantic, **options).build()


# The template as a semantic template catalog: the document the artifact writer hands over in place of
# the tables, the twin of the core tests' `semantic_catalog_text_of` (tests/core/support/
# template_catalog_writer.hpp) with computed digests.

_CATALOG_ENUMS = {
    "parameter kind": ("external", "derived", "constant"),
    "parameter value type": ("real", "complex"),
    "orientation": ("particle", "antiparticle", "self-conjugate"),
    "statistics": ("boson", "fermion"),
    "seed operation": ("empty", "singleton"),
    "stage": ("partial", "final"),
    "contract kind": ("source", "vertex", "propagator", "closure", "model-parameter"),
    "component kind": ("open-string", "adjoint-segment", "trace"),
    "component operation": ("concatenate-join", "concatenate-keep", "inherit-left", "inherit-right", "empty", "close"),
    "component role": ("active", "passive", "none"),
    "output factor source": ("none", "coupling-real", "coupling-imag"),
    "callable kind": ("prepared-kernel", "trindle-template"),
}
_NO_COMPONENT_KIND = 0xFF


class _SemanticCatalogWriter:
    """One row per record, in the input's order (which is identity order); IDs written as the values or the
    identities they name; witnesses, Nc terms and helicity variants nested in their owners."""

    def __init__(self, template_input):
        self.t = template_input
        self.texts = template_input.strings
        self.digest_texts = [d.hex() for d in template_input.digests]
        self.rows = {name: self._table_rows(template_input[name]) for name in SCHEMA
                     if name not in ("digest_catalog", "string_bytes", "string_ranges")}
        self.step_digests = []

    @staticmethod
    def _table_rows(table):
        columns = {c.name: c.values.tolist() for c in table.columns}
        return [{name: values[i] for name, values in columns.items()} for i in range(table.row_count)]

    # Catalog values.
    def enum(self, kind, code):
        return _CATALOG_ENUMS[kind][code]

    def string(self, i):
        return None if i == NONE else self.texts[i]

    def digest(self, i):
        return None if i == NONE else self.digest_texts[i]

    def factor(self, i):
        if i == NONE:
            return None
        f = self.rows["exact_factors"][i]
        return {part: self.texts[f[f"{part}_string_id"]]
                for part in ("real_numerator", "real_denominator", "imag_numerator", "imag_denominator")}

    def _ranged(self, kind, i, values):
        r = self.rows[f"{kind}_ranges"][i]
        return values[r["start"]:r["start"] + r["count"]]

    def u32s(self, i):
        return self._ranged("u32_sequence", i, self.t["u32_sequence_values"]["value"].tolist())

    def i32s(self, i):
        return self._ranged("i32_sequence", i, self.t["i32_sequence_values"]["value"].tolist())

    def strings(self, i):
        return [self.texts[s] for s in self.u32s(i)]

    def string_pairs(self, i):
        ids = self.u32s(i)
        return [[self.texts[a], self.texts[b]] for a, b in zip(ids[::2], ids[1::2])]

    def flavour_flow(self, i):
        return self._ranged("flavour_flow", i, self.t["flavour_flow_values"]["value"].tolist())

    def quantum_number_flow(self, i):
        return [[self.texts[term["name_string_id"]], self.texts[term["expression_string_id"]]]
                for term in self._ranged("quantum_number_flow", i, self.rows["quantum_number_flow_terms"])]

    def coupling_orders(self, i):
        return [[self.texts[term["name_string_id"]], term["power"]]
                for term in self._ranged("coupling_order", i, self.rows["coupling_order_terms"])]

    def identity(self, section, i):
        if i == NONE:
            return None
        row = self.rows[section][i]
        return self.texts[row["resolver_key_string_id" if section == "evaluator_bindings" else "template_string_id"]]

    def identities(self, section, sequence):
        return [self.identity(section, i) for i in self.u32s(sequence)]

    @staticmethod
    def sealed(record_kind, members):
        return sealed({**members, "record_kind": record_kind}, "semantic_digest")

    # Rows.
    def parameter(self, r):
        return self.sealed("parameter", {
            "template_id": self.string(r["template_string_id"]), "name": self.string(r["name_string_id"]),
            "parameter_kind": self.enum("parameter kind", r["kind"]),
            "value_type": self.enum("parameter value type", r["value_type"]), "mutable": r["mutable"] != 0,
            "default_value": self.factor(r["default_factor_id"]),
            "exact_expression_digest": self.digest(r["exact_expression_digest_id"]),
            "dependency_parameter_ids": self.identities("parameters", r["dependency_sequence_id"]),
            "prepared_parameter_id": None if r["prepared_parameter_id"] == NONE else r["prepared_parameter_id"]})

    def current_state(self, r):
        return self.sealed("current-state", {
            "template_id": self.string(r["template_string_id"]), "particle_id": r["particle_id"],
            "anti_particle_id": r["anti_particle_id"], "species_id": self.string(r["species_string_id"]),
            "orientation": self.enum("orientation", r["orientation"]),
            "statistics": self.enum("statistics", r["statistics"]), "color_representation": r["color_representation"],
            "basis": self.string(r["basis_string_id"]),
            "tensor_ordering": self.strings(r["tensor_ordering_sequence_id"]),
            "dimension": r["dimension"], "chirality": r["chirality"],
            "lc_color_shape_kind": self.string(r["lc_color_shape_string_id"]),
            "auxiliary_kind": self.string(r["auxiliary_kind_string_id"]),
            "mass_parameter_id": self.identity("parameters", r["mass_parameter_id"]),
            "width_parameter_id": self.identity("parameters", r["width_parameter_id"])})

    def source(self, r):
        kind = r["lc_color_seed_component_kind"]
        seed = {"operation": self.enum("seed operation", r["lc_color_seed_operation"]),
                "output_shape_kind": self.string(r["lc_color_seed_shape_string_id"]),
                "component_kind": None if kind == _NO_COMPONENT_KIND else self.enum("component kind", kind),
                "component_role": self.enum("component role", r["lc_color_seed_component_role"]),
                "proof_digest": self.digest(r["lc_color_seed_proof_digest_id"]),
                "provenance": self.string_pairs(r["lc_color_seed_provenance_sequence_id"])}
        return self.sealed("source", {
            "template_id": self.string(r["template_string_id"]),
            "state_template_id": self.identity("current_states", r["state_template_id"]),
            "crossing": self.string(r["crossing_string_id"]),
            "wavefunction_family": self.string(r["wavefunction_family_string_id"]), "helicity": r["helicity"],
            "spin_state": r["spin_state"], "flavour_flow": self.flavour_flow(r["flavour_flow_id"]),
            "quantum_number_flow": self.quantum_number_flow(r["quantum_number_flow_id"]), "lc_color_seed": seed,
            "wavefunction_expression_digest": self.digest(r["wavefunction_expression_digest_id"]),
            "evaluator_resolver_key": self.identity("evaluator_bindings", r["evaluator_binding_id"]),
            "mass_parameter_id": self.identity("parameters", r["mass_parameter_id"]),
            "width_parameter_id": self.identity("parameters", r["width_parameter_id"])})

    def quantum_flow(self, r):
        return self.sealed("quantum-flow", {
            "template_id": self.string(r["template_string_id"]),
            "input_state_template_ids": self.identities("current_states", r["input_state_sequence_id"]),
            "input_spin_states": self.i32s(r["input_spin_sequence_id"]),
            "input_flavour_flows": [self.flavour_flow(i) for i in self.u32s(r["input_flavour_sequence_id"])],
            "input_quantum_number_flows": [self.quantum_number_flow(i)
                                           for i in self.u32s(r["input_quantum_sequence_id"])],
            "flavour_flow_operation": self.string(r["flavour_flow_operation_string_id"]),
            "quantum_number_flow_operation": self.string(r["quantum_number_flow_operation_string_id"]),
            "coupling_orders": self.coupling_orders(r["coupling_order_set_id"]),
            "result_state_template_id": self.identity("current_states", r["result_state_template_id"]),
            "result_spin_state": r["result_spin_state"],
            "result_flavour_flow": self.flavour_flow(r["result_flavour_flow_id"]),
            "result_quantum_number_flow": self.quantum_number_flow(r["result_quantum_number_flow_id"]),
            "exact_coupling": self.factor(r["exact_coupling_factor_id"]),
            "predicate_digest": self.digest(r["predicate_digest_id"])})

    def certificate(self, r):
        return self.sealed("contact-orbit-certificate", {
            "template_id": self.string(r["template_string_id"]), "algorithm": self.string(r["algorithm_string_id"]),
            "algorithm_version": r["algorithm_version"], "term_id": r["term_id"],
            "vertex": self.string(r["vertex_string_id"]), "particles": self.strings(r["particle_string_sequence_id"]),
            "evaluator_class": self.string(r["evaluator_class_string_id"]),
            "physical_leg_equivalence_classes": self.u32s(r["physical_leg_equivalence_sequence_id"]),
            "reconstruction_factor": self.factor(r["reconstruction_factor_id"])})

    def step(self, r):
        row = self.sealed("contact-orbit-step", {
            "template_id": self.string(r["template_string_id"]),
            "certificate_template_id": self.identity("contact_orbit_certificates", r["certificate_id"]),
            "stage": self.enum("stage", r["stage"]), "result_leg": r["result_leg"],
            "left_covered_legs": self.u32s(r["left_covered_leg_sequence_id"]),
            "right_covered_legs": self.u32s(r["right_covered_leg_sequence_id"]),
            "source_particle_legs": self.i32s(r["source_particle_leg_sequence_id"]),
            "reconstruction_factor": self.factor(r["reconstruction_factor_id"])})
        self.step_digests.append(row["semantic_digest"])
        return row

    def transition(self, r):
        # A step digest that is the named step's own follows the digest computed for that step's row.
        steps = self.u32s(r["contact_orbit_step_sequence_id"])
        step_rows = self.rows["contact_orbit_steps"]
        step_digests = [self.step_digests[steps[k]]
                        if k < len(steps) and step_rows[steps[k]]["semantic_digest_id"] == d else self.digest(d)
                        for k, d in enumerate(self.u32s(r["contact_orbit_step_semantic_digest_sequence_id"]))]
        return self.sealed("transition", {
            "template_id": self.string(r["template_string_id"]),
            "input_state_template_ids": self.identities("current_states", r["input_state_sequence_id"]),
            "result_state_template_id": self.identity("current_states", r["result_state_template_id"]),
            "quantum_flow_template_id": self.identity("quantum_flows", r["quantum_flow_template_id"]),
            "evaluator_resolver_key": self.identity("evaluator_bindings", r["evaluator_binding_id"]),
            "canonical_input_order": self.u32s(r["canonical_input_order_sequence_id"]),
            "momentum_convention": self.strings(r["momentum_convention_sequence_id"]),
            "coupling_parameter_ids": self.identities("parameters", r["coupling_parameter_sequence_id"]),
            "coupling_orders": self.coupling_orders(r["coupling_order_set_id"]),
            "color_contraction_template_id": self.identity("color_contractions", r["color_contraction_template_id"]),
            "binding_coupling": self.factor(r["binding_coupling_factor_id"]),
            "exact_factor": self.factor(r["exact_factor_id"]),
            "output_factor_source": self.enum("output factor source", r["output_factor_source"]),
            "equivalence_class": self.string(r["equivalence_class_string_id"]),
            "input_exchange_factor": self.factor(r["input_exchange_factor_id"]),
            "output_projection": self.string(r["output_projection_string_id"]),
            "contact_orbit_step_template_ids": self.identities("contact_orbit_steps",
                                                               r["contact_orbit_step_sequence_id"]),
            "contact_orbit_step_semantic_digests": step_digests})

    def propagator(self, r):
        return self.sealed("propagator", {
            "template_id": self.string(r["template_string_id"]),
            "state_template_id": self.identity("current_states", r["state_template_id"]),
            "applies_propagator": r["applies_propagator"] != 0,
            "evaluator_resolver_key": self.identity("evaluator_bindings", r["evaluator_binding_id"]),
            "numerator_expression_digest": self.digest(r["numerator_expression_digest_id"]),
            "denominator_expression_digest": self.digest(r["denominator_expression_digest_id"]),
            "mass_parameter_id": self.identity("parameters", r["mass_parameter_id"]),
            "width_parameter_id": self.identity("parameters", r["width_parameter_id"]),
            "gauge": self.string(r["gauge_string_id"]),
            "linearity_proof_template_id": self.identity("symmetry_proofs", r["linearity_proof_template_id"])})

    def closure(self, r):
        return self.sealed("closure", {
            "template_id": self.string(r["template_string_id"]),
            "input_state_template_ids": self.identities("current_states", r["input_state_sequence_id"]),
            "result_state_template_id": self.identity("current_states", r["result_state_template_id"]),
            "evaluator_resolver_key": self.identity("evaluator_bindings", r["evaluator_binding_id"]),
            "canonical_input_order": self.u32s(r["canonical_input_order_sequence_id"]),
            "coupling_parameter_ids": self.identities("parameters", r["coupling_parameter_sequence_id"]),
            "coupling_orders": self.coupling_orders(r["coupling_order_set_id"]),
            "eligible_quantum_flow_template_ids": self.identities("quantum_flows",
                                                                  r["eligible_quantum_flow_sequence_id"]),
            "color_contraction_template_id": self.identity("color_contractions", r["color_contraction_template_id"]),
            "binding_coupling": self.factor(r["binding_coupling_factor_id"]),
            "exact_factor": self.factor(r["exact_factor_id"]),
            "output_factor_source": self.enum("output factor source", r["output_factor_source"]),
            "equivalence_class": self.string(r["equivalence_class_string_id"]),
            "input_exchange_factor": self.factor(r["input_exchange_factor_id"]),
            "projection": self.string(r["projection_string_id"]),
            "component_coefficients": [self.factor(f) for f in self.u32s(r["component_coefficient_sequence_id"])],
            "chirality_relation": self.string(r["chirality_relation_string_id"]),
            "metric_signature": self.string(r["metric_signature_string_id"])})

    def witness(self, w):
        kind = w["result_component_kind"]
        members = {
            "component_operation": self.enum("component operation", w["component_operation"]),
            "exact_factor": self.factor(w["exact_factor_id"]),
            "input_permutation": [w["input_permutation"], 1 - w["input_permutation"]],
            "input_shape_kinds": [self.string(w["left_shape_string_id"]), self.string(w["right_shape_string_id"])],
            "proof_digest": self.digest(w["proof_digest_id"]),
            "provenance": self.string_pairs(w["provenance_sequence_id"]),
            "result_component_kind": None if kind == _NO_COMPONENT_KIND else self.enum("component kind", kind),
            "result_component_role": self.enum("component role", w["result_component_role"]),
            "result_shape_kind": self.string(w["result_shape_string_id"]),
            "reverse_parent_mask": w["reverse_parent_mask"]}
        # Port fields come together; both empty are both left out.
        pairings = self.u32s(w["input_port_pairing_sequence_id"])
        bindings = self.u32s(w["result_port_binding_sequence_id"])
        if pairings or bindings:
            members["input_port_pairings"] = [[pairings[i:i + 2], pairings[i + 2:i + 4]]
                                              for i in range(0, len(pairings), 4)]
            members["result_port_bindings"] = [bindings[i:i + 2] for i in range(0, len(bindings), 2)]
        return members

    def color_contraction(self, r):
        start, count = r["witness_start"], r["witness_count"]
        terms = self.rows["color_nc_terms"][r["nc_term_start"]:r["nc_term_start"] + r["nc_term_count"]]
        return self.sealed("color-contraction", {
            "template_id": self.string(r["template_string_id"]), "rule_kind": self.string(r["rule_kind_string_id"]),
            "input_representations": self.i32s(r["input_representation_sequence_id"]),
            "output_representation": r["output_representation"] if r["has_output_representation"] else None,
            "ordered_open_string_arity": r["ordered_open_string_arity"],
            "exact_coefficient": self.factor(r["exact_coefficient_factor_id"]),
            "nc_polynomial": [[t["exponent"], self.factor(t["factor_id"])] for t in terms],
            "expression_digest": self.digest(r["expression_digest_id"]),
            "transition_witnesses": [self.witness(w)
                                     for w in self.rows["lc_color_transition_witnesses"][start:start + count]]})

    def symmetry_proof(self, r):
        return self.sealed("symmetry-proof", {
            "template_id": self.string(r["template_string_id"]),
            "proof_algorithm": self.string(r["proof_algorithm_string_id"]),
            "subject_template_ids": self.strings(r["subject_template_sequence_id"]),
            "input_permutation": self.u32s(r["input_permutation_sequence_id"]),
            "exact_phase": self.factor(r["exact_phase_factor_id"]),
            "expression_digests": [self.digest(d) for d in self.u32s(r["expression_digest_sequence_id"])],
            "witness_digest": self.digest(r["witness_digest_id"])})

    def helicity_variant(self, v):
        embeddings = self.rows["runtime_helicity_embeddings"][v["embedding_offset"]:
                                                              v["embedding_offset"] + v["embedding_count"]]
        projections = self.rows["runtime_helicity_projections"][v["projection_offset"]:
                                                                v["projection_offset"] + v["projection_count"]]
        return {"source_template_id": self.identity("sources", v["source_template_id"]),
                "source_state_template_id": self.identity("current_states", v["source_state_template_id"]),
                "embedding_source_components": [None if e["source_component"] == NONE else e["source_component"]
                                                for e in embeddings],
                "embedding_factors": [self.factor(e["factor_id"]) for e in embeddings],
                "projection_full_components": [p["full_component"] for p in projections],
                "proof_digest": self.digest(v["proof_digest_id"])}

    def helicity_contract(self, r):
        variants = self.rows["runtime_helicity_variants"][r["variant_offset"]:r["variant_offset"] + r["variant_count"]]
        return self.sealed("runtime-helicity-contract", {
            "template_id": self.string(r["template_string_id"]),
            "full_state_template_id": self.identity("current_states", r["full_state_template_id"]),
            "variants": [self.helicity_variant(v) for v in variants],
            "proof_algorithm": self.string(r["proof_algorithm_string_id"]),
            "proof_digest": self.digest(r["proof_digest_id"])})

    def evaluator_binding(self, r):
        return self.sealed("evaluator-binding", {
            "resolver_key": self.string(r["resolver_key_string_id"]),
            "prepared_kernel_id": None if r["prepared_kernel_id"] == NONE else r["prepared_kernel_id"],
            "contract_kind": self.enum("contract kind", r["contract_kind"]),
            "callable_signature": self.digest(r["callable_signature_digest_id"]),
            "input_state_template_ids": self.identities("current_states", r["input_state_sequence_id"]),
            "output_state_template_id": self.identity("current_states", r["output_state_template_id"]),
            "input_layout": self.strings(r["input_layout_sequence_id"]),
            "output_layout": self.strings(r["output_layout_sequence_id"]),
            "exact_expression_digests": [self.digest(d) for d in self.u32s(r["exact_expression_digest_sequence_id"])],
            "semantic_template_ids": self.strings(r["semantic_template_sequence_id"]),
            "callable_kind": self.enum("callable kind", r["callable_kind"]),
            "runtime_template": self.string(r["runtime_template_string_id"])})

    def catalog(self):
        h = self.rows["catalog_header"][0]
        writers = (("parameters", self.parameter), ("current_states", self.current_state), ("sources", self.source),
                   ("quantum_flows", self.quantum_flow), ("contact_orbit_certificates", self.certificate),
                   ("contact_orbit_steps", self.step), ("transitions", self.transition),
                   ("propagators", self.propagator), ("closures", self.closure),
                   ("color_contractions", self.color_contraction), ("symmetry_proofs", self.symmetry_proof),
                   ("runtime_helicity_contracts", self.helicity_contract),
                   ("evaluator_bindings", self.evaluator_binding))
        catalog = {section: [write(r) for r in self.rows[section]] for section, write in writers}
        catalog["header"] = {
            "abi": self.string(h["abi_string_id"]),
            "canonicalization_abi": self.string(h["canonicalization_abi_string_id"]),
            "compiled_model_digest": self.digest(h["compiled_model_digest_id"]),
            "exact_scalar_abi": self.string(h["exact_scalar_abi_string_id"]),
            "prepared_kernel_pack_digest": self.digest(h["prepared_kernel_pack_digest_id"])}
        return seal_semantic_catalog(catalog)


def seal_semantic_catalog(catalog):
    """`catalog` (a semantic catalog as a dict) with the header's catalog digest computed over the rest; the
    rows keep theirs (a test that edits a row seals it with `canonical_json.sealed` first)."""
    header = {k: v for k, v in catalog["header"].items() if k != "catalog_digest"}
    unsealed = {**catalog, "header": header}
    return {**catalog, "header": {**header, "catalog_digest": canonical_sha256_hex(unsealed)}}


def semantic_catalog(template_input):
    """The template's semantic catalog (a dict): rows in identity order, every row's semantic digest and the
    catalog digest computed by the tests' canonical writer. Its catalog digest takes the place of the
    input's, which the document cannot carry."""
    return _SemanticCatalogWriter(template_input).catalog()


def semantic_catalog_json(catalog):
    """The canonical text of a semantic catalog (a dict), as the bytes the module takes."""
    return canonical_json(catalog).encode("ascii")
