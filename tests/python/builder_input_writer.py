"""A writer of recurrence builder inputs for the tests, the twin of the core tests' builder input writer
(tests/core/support/builder_input_writer.hpp) and of its generated QCD processes
(tests/core/support/recurrence_builder_inputs.hpp).

A process is described with texts, sequences, bitsets, digests and exact factors given by value (interned to
draft IDs by `string`, `sequence`, `bitset`, `digest` and `factor`); `finish()` turns the description into the
one canonical input the reader accepts: every catalog sorted with its IDs remapped, dense IDs, the header's
counts and modes, the identity sections in canonical order, the closure-proof digests of the
"canonical-lc-closure-anchor-v3" sectors and, when `fermion_pairing` was given, the fermion-pairing section with
its two header digest roles. The writer's conventions are those construction reads: a helicity proof is declared
as a header digest role "helicity-support:..." or "helicity-equivalence:..." (`header_digest`), and a process
with quarks carries the pairing section.

The result is the object the module's direct lowering takes in: a SimpleNamespace tree of the ABI, the declared
digest, the 23 tables of read-only NumPy columns owning their storage and, with a pairing section, the 19
fermion-pairing tables and their declared digest. The declared digest is the SHA-256 of the length-prefixed ABI
followed by the table-set stream of the 23 tables (`builder_input_digest`); the pairing digest the SHA-256 of the
table-set stream of the 19 tables alone (`fermion_pairing_digest`, the recipe the engine names
"velmorra-fermion-pairing-table-set-sha256-v1")."""

import dataclasses
import hashlib
import itertools
import json
import math
import struct
import types
from fractions import Fraction

import numpy as np

import builder_input_tables as tables

INPUT_ABI = tables.INPUT_ABI
PAIRING_ABI = "velmorra-recurrence-fermion-pairing-columnar-v1"
PAIRING_PROOF_ALGORITHM = "canonical-external-fermion-pairing-v1"
FERMION_PAIRING_DIGEST_RECIPE = "velmorra-fermion-pairing-table-set-sha256-v1"

CLOSURE_ANCHOR_V2 = "canonical-lc-closure-anchor-v2"
CLOSURE_ANCHOR_V3 = "canonical-lc-closure-anchor-v3"
CLOSURE_ANCHOR_V4 = "canonical-lc-closure-anchor-v4"
NO_PREPARED_KERNEL = 0xFFFFFFFF
NO_FERMION_LINE = 0xFFFFFFFF

# The helicity proofs a process may declare.
HELICITY_SUPPORT_PROOF = "helicity-support:pure-massless-adjoint-tree-v1"
GLOBAL_FLIP_PROOF = "helicity-equivalence:global-flip-v1"

# Strategies (the header's layout) and sector kinds.
TOPOLOGY_REPLAY, ALL_FLOW_UNION, CONTRACTED_COLOR_UNION = 0, 1, 2
SINGLET_SECTOR, OPEN_LINES_SECTOR, SINGLE_TRACE_SECTOR = 0, 1, 2


def sha256(text):
    return hashlib.sha256(text.encode()).digest()


def exact_factor(real_numerator, real_denominator=1, imag_numerator=0, imag_denominator=1):
    """An exact complex factor: (real part, imaginary part) as Fractions."""
    return Fraction(real_numerator, real_denominator), Fraction(imag_numerator, imag_denominator)


@dataclasses.dataclass
class SourceState:
    public_helicity: int = 0
    chirality: int = 0
    spin_state: int = 0
    current_state_template_id: int = 0
    source_template_id: int = 0
    momentum_sign: int = 1
    crossing_phase: tuple = exact_factor(1)


@dataclasses.dataclass
class ExternalLeg:
    """The momentum mask is the leg's own slot; the support mask defaults to it as well."""
    public_label: int = 0
    physical_pdg: int = 0
    outgoing_pdg: int = 0
    is_initial: bool = False
    is_fermionic: bool = False
    states: list = dataclasses.field(default_factory=list)
    support_bits: list = None


@dataclasses.dataclass
class OpenString:
    fundamental: int = 0
    adjoints: list = dataclasses.field(default_factory=list)
    antifundamental: int = 0
    singlets: list = dataclasses.field(default_factory=list)


@dataclasses.dataclass
class Sector:
    """The closure slot defaults to the anchor the algorithm derives (v2: the word's last slot, v4: its minimum,
    v3: the end of the block rotation); a v3 sector gets its proof digest computed, the others one shared
    placeholder digest. The support mask defaults to the word and the singlets."""
    public_id: str = ""
    kind: int = SINGLE_TRACE_SECTOR
    algorithm: str = CLOSURE_ANCHOR_V2
    closure_source_slot: int = None
    open_strings: list = dataclasses.field(default_factory=list)
    trace: list = dataclasses.field(default_factory=list)
    singlets: list = dataclasses.field(default_factory=list)
    word: list = dataclasses.field(default_factory=list)
    support_bits: list = None


@dataclasses.dataclass
class ReplayTarget:
    sector: int = 0
    permutation: list = dataclasses.field(default_factory=list)  # both the external and the source permutation
    amplitude_phase: tuple = exact_factor(1)
    fermion_sign: int = 1


@dataclasses.dataclass
class ReplayPartition:
    representative: int = 0
    materialized: int = 0
    targets: list = dataclasses.field(default_factory=list)
    proof_algorithm: str = "canonical-topology-replay-v1"
    proof_digest: bytes = None  # default: one derived from the partition


@dataclasses.dataclass
class PairingClass:
    """One pairing class of the fermion-pairing section: its species and its endpoint slots."""
    species: str
    fundamentals: list
    antifundamentals: list


# Digests of the input.

def _len_prefixed(h, data):
    h.update(struct.pack("<Q", len(data)))
    h.update(data)


def _table_set_stream(h, table_set):
    h.update(struct.pack("<Q", len(table_set)))
    for table in table_set:
        _len_prefixed(h, table.name.encode())
        h.update(struct.pack("<QI", table.row_count, len(table.columns)))
        for column in table.columns:
            values = column.values
            _len_prefixed(h, column.name.encode())
            _len_prefixed(h, values.dtype.str.encode())
            h.update(struct.pack(f"<B{values.ndim}Q", values.ndim, *values.shape))
            h.update(values.tobytes())


def builder_input_digest(builder_input):
    """The builder input's digest as lowercase hex, from its ABI and its 23 tables."""
    h = hashlib.sha256()
    _len_prefixed(h, builder_input.abi.encode())
    _table_set_stream(h, builder_input.tables)
    return h.hexdigest()


def fermion_pairing_digest(pairing_tables):
    """The digest of the 19 fermion-pairing tables as lowercase hex, by FERMION_PAIRING_DIGEST_RECIPE."""
    h = hashlib.sha256()
    _table_set_stream(h, pairing_tables)
    return h.hexdigest()


def _tables_of(schema, rows):
    """The tables of `schema` in order from their row dicts."""
    made = []
    for name, columns in schema.items():
        table_rows = rows[name]
        made_columns = []
        for column, dtype, tail in columns:
            values = np.array([row[column] for row in table_rows], dtype=dtype).reshape(len(table_rows), *tail)
            made_columns.append(tables.column(column, tables.frozen(values)))
        made.append(tables.table(name, len(table_rows), made_columns))
    return made


# The closure-anchor proof of a v3 sector.

def _v3_blocks(sector):
    """The open-line blocks of a v3 sector in word order, the position of the block holding the minimum coloured
    slot, and that slot."""
    lines = [[s.fundamental, *s.adjoints, s.antifundamental] for s in sector.open_strings]
    word = list(sector.word)
    if not word:
        raise ValueError(f"v3 sector {sector.public_id} has no word")
    used, ordered, p = [False] * len(lines), [], 0
    while p < len(word):
        matches = [j for j, line in enumerate(lines) if not used[j] and word[p:p + len(line)] == line]
        if len(matches) != 1:
            raise ValueError(f"v3 sector {sector.public_id} is no exact block traversal")
        used[matches[0]] = True
        ordered.append(lines[matches[0]])
        p += len(lines[matches[0]])
    if not all(used):
        raise ValueError(f"v3 sector {sector.public_id} leaves open strings out of its word")
    minimum = min(word)
    distinguished = max(b for b, block in enumerate(ordered) if minimum in block)
    return ordered, distinguished, minimum


def _rotated(ordered, distinguished):
    return ordered[distinguished:] + ordered[:distinguished]


def _derived_anchor(sector):
    if sector.algorithm == CLOSURE_ANCHOR_V3:
        ordered, distinguished, _ = _v3_blocks(sector)
        return _rotated(ordered, distinguished)[-1][-1]
    if not sector.word:
        return 0
    if sector.algorithm == CLOSURE_ANCHOR_V4:
        return min(sector.word)
    return sector.word[-1]


def v3_closure_digest(sector, sector_id, legs, closure_source_slot):
    """The SHA-256 of the canonical JSON of a v3 sector's closure-anchor proof over the legs (row dicts)."""
    ordered, distinguished, minimum = _v3_blocks(sector)
    rotated = _rotated(ordered, distinguished)
    document = {
        "algorithm": CLOSURE_ANCHOR_V3,
        "closure_block_source_slots": rotated,
        "closure_source_slot": closure_source_slot,
        "closure_traversal_source_slots": [slot for block in rotated for slot in block],
        "component_order_policy": "independent-open-string-block-permutation" if len(sector.open_strings) >= 2
        else "exact-ordered-components",
        "distinguished_source_block": rotated[0],
        "distinguished_source_slot": minimum,
        "external_source_count": len(legs),
        "fermionic_source_slots": [slot for slot, leg in enumerate(legs) if leg["is_fermionic"] == 1],
        "open_string_count": len(sector.open_strings),
        "physical_block_source_slots": ordered,
        "policy": "minimum-coloured-source-slot-open-line-block-rotation",
        "process_source_label_order": [leg["public_label"] for leg in legs],
        "sector_id": sector_id,
        "sector_kind": "open-lines",
        "selected_closure_block": rotated[-1],
        "singlet_source_slots": list(sector.singlets),
        "word_source_slots": list(sector.word),
    }
    return hashlib.sha256(json.dumps(document, sort_keys=True, separators=(",", ":")).encode()).digest()


# The fermion-pairing section.

def _ranged(row, prefix, values, added):
    """Sets the row's range `prefix` over `values` to the `added` values appended to it."""
    row[f"{prefix}_start"], row[f"{prefix}_count"] = len(values), len(added)
    values.extend(added)


def _fermion_pairing_rows(classes, process_id, legs):
    """The rows of the 19 tables of a pairing section over `classes` (in class order), endpoints on their slots;
    string IDs into the section's own catalog, sorted by bytes."""
    strings = {}

    def intern(text):
        return strings.setdefault(text, len(strings))

    t = {name: [] for name in tables.FERMION_PAIRING_SCHEMA}
    header = dict(schema_version=1, abi_string_id=intern(PAIRING_ABI), process_key_string_id=intern(process_id),
                  proof_algorithm_string_id=intern(PAIRING_PROOF_ALGORITHM), source_count=len(legs))
    state_ids, anti_ids, basis_ids, representations = [], [], [], []
    places = sorted([(slot, c, 0) for c, k in enumerate(classes) for slot in k.fundamentals] +
                    [(slot, c, 1) for c, k in enumerate(classes) for slot in k.antifundamentals],
                    key=lambda place: place[0])
    for e, (slot, c, orientation) in enumerate(places):
        species = classes[c].species
        row = dict(endpoint_id=e, source_slot=slot, public_label=legs[slot]["public_label"], species_class_id=c,
                   species_string_id=intern(species), particle_orientation=orientation, color_orientation=orientation)
        _ranged(row, "state_template", state_ids, [intern(f"spinor-state:{species}")])
        _ranged(row, "anti_state_template", anti_ids, [intern(f"spinor-anti-state:{species}")])
        _ranged(row, "basis", basis_ids, [intern("helicity-basis"), intern(f"spinor-basis:{species}")])
        _ranged(row, "color_representation", representations, [3 if orientation == 0 else -3])
        row["contract_digest"] = list(sha256(f"{process_id}:endpoint:{slot}"))
        t["endpoints"].append(row)

    fundamentals, antifundamentals, counts = [], [], []
    class_fundamentals, class_antifundamentals, reference_pairings = [], [], []
    for c, k in enumerate(classes):
        f, a = sorted(k.fundamentals), sorted(k.antifundamentals)
        row = dict(class_id=c, species_class_id=c, species_string_id=intern(k.species))
        _ranged(row, "fundamental_slot", class_fundamentals, f)
        _ranged(row, "antifundamental_slot", class_antifundamentals, a)
        _ranged(row, "reference_pairing", reference_pairings, list(zip(f, a)))
        row["reference_pairing_count"] = len(f)
        row["pairing_count"] = math.factorial(len(f))
        row["proof_digest"] = list(sha256(f"{process_id}:pairing-class:{c}"))
        t["pairing_classes"].append(row)
        counts.append(row["pairing_count"])
        fundamentals.append(f)
        antifundamentals.append(a)

    # Exact integers 0, +1 and -1.
    t["exact_integers"] = [dict(integer_id=0, sign=0, limb_start=0, limb_count=0),
                           dict(integer_id=1, sign=1, limb_start=0, limb_count=1),
                           dict(integer_id=2, sign=-1, limb_start=1, limb_count=1)]
    limbs = [1, 1]
    rule_algorithm = intern(PAIRING_PROOF_ALGORITHM)
    class_pairing_indices, endpoint_pairings, permutations, lineages = [], [], [], []
    for r in range(math.prod(counts)):
        # Class 0 is the most significant digit of the rule number.
        indices, rest = [0] * len(classes), r
        for c in reversed(range(len(classes))):
            indices[c], rest = rest % counts[c], rest // counts[c]
        rule = dict(rule_id=r)
        _ranged(rule, "class_pairing_index", class_pairing_indices, list(enumerate(indices)))
        pairs, permutation, digit_sum = [], list(range(len(legs))), 0
        for c in range(len(classes)):
            n, remaining, index = len(fundamentals[c]), list(antifundamentals[c]), indices[c]
            for k in range(n):
                weight = math.factorial(n - 1 - k)
                digit, index = index // weight, index % weight
                digit_sum += digit
                joined = remaining.pop(digit)
                pairs.append((fundamentals[c][k], joined))
                permutation[antifundamentals[c][k]] = joined
        pairs.sort()
        _ranged(rule, "endpoint_pairing", endpoint_pairings, pairs)
        _ranged(rule, "source_permutation", permutations, permutation)
        lineage = [NO_FERMION_LINE] * len(legs)
        for p, (fundamental, antifundamental) in enumerate(pairs):
            lineage[fundamental] = lineage[antifundamental] = p
        _ranged(rule, "lineage", lineages, lineage)
        parity = 1 if digit_sum % 2 == 0 else -1
        rule.update(fermion_parity=parity, real_numerator_integer_id=1 if parity == 1 else 2,
                    real_denominator_integer_id=1, imag_numerator_integer_id=0, imag_denominator_integer_id=1,
                    multiplicity=1, proof_algorithm_string_id=rule_algorithm,
                    proof_digest=list(sha256(f"{process_id}:pairing-rule:{r}")))
        t["rules"].append(rule)

    # The section's string catalog in byte order.
    catalog = sorted(strings, key=str.encode)
    final = {strings[text]: i for i, text in enumerate(catalog)}
    for row in [header, *t["endpoints"], *t["pairing_classes"], *t["rules"]]:
        for column in ("abi_string_id", "process_key_string_id", "proof_algorithm_string_id", "species_string_id"):
            if column in row:
                row[column] = final[row[column]]
    state_ids, anti_ids, basis_ids = ([final[i] for i in ids] for ids in (state_ids, anti_ids, basis_ids))
    for row in t["endpoints"]:
        for prefix, ids in (("state_template", state_ids), ("anti_state_template", anti_ids), ("basis", basis_ids)):
            start, count = row[f"{prefix}_start"], row[f"{prefix}_count"]
            ids[start:start + count] = sorted(ids[start:start + count])
    string_bytes = []
    for i, text in enumerate(catalog):
        t["string_ranges"].append(dict(string_id=i, start=len(string_bytes), count=len(text.encode())))
        string_bytes.extend(text.encode())

    t["endpoint_state_template_ids"] = [dict(string_id=i) for i in state_ids]
    t["endpoint_anti_state_template_ids"] = [dict(string_id=i) for i in anti_ids]
    t["endpoint_basis_ids"] = [dict(string_id=i) for i in basis_ids]
    t["endpoint_color_representations"] = [dict(value=v) for v in representations]
    t["class_fundamental_slots"] = [dict(source_slot=s) for s in class_fundamentals]
    t["class_antifundamental_slots"] = [dict(source_slot=s) for s in class_antifundamentals]
    t["class_reference_pairings"] = [dict(fundamental_source_slot=f, antifundamental_source_slot=a)
                                     for f, a in reference_pairings]
    t["rule_class_pairing_indices"] = [dict(class_id=c, pairing_index=i) for c, i in class_pairing_indices]
    t["rule_endpoint_pairings"] = [dict(fundamental_source_slot=f, antifundamental_source_slot=a)
                                   for f, a in endpoint_pairings]
    t["rule_source_slot_permutations"] = [dict(source_slot=s) for s in permutations]
    t["rule_lineages"] = [dict(line_id=line) for line in lineages]
    t["exact_integer_limbs"] = [dict(value=v) for v in limbs]
    t["string_bytes"] = [dict(value=b) for b in string_bytes]

    header.update(
        endpoint_count=len(t["endpoints"]), pairing_class_count=len(t["pairing_classes"]), rule_count=len(t["rules"]),
        endpoint_state_template_count=len(state_ids), endpoint_anti_state_template_count=len(anti_ids),
        endpoint_basis_count=len(basis_ids), endpoint_color_representation_count=len(representations),
        class_fundamental_slot_count=len(class_fundamentals),
        class_antifundamental_slot_count=len(class_antifundamentals),
        class_reference_pairing_count=len(reference_pairings),
        rule_class_pairing_index_count=len(class_pairing_indices), rule_endpoint_pairing_count=len(endpoint_pairings),
        rule_source_permutation_count=len(permutations), rule_lineage_count=len(lineages),
        exact_integer_count=len(t["exact_integers"]), exact_integer_limb_count=len(limbs),
        string_count=len(catalog), string_byte_count=len(string_bytes), no_fermion_line=NO_FERMION_LINE,
        topology_digest=list(sha256(f"{process_id}:fermion-pairing-topology")),
        semantic_digest=list(sha256(f"{process_id}:fermion-pairing-semantic")))
    t["header"] = [header]
    return t


# The catalog each ID column names, by its name.
_CATALOG_OF = {"digest_id": "digests", "factor_id": "factors"}
_CATALOG_SUFFIXES = (("_string_id", "strings"), ("_sequence_id", "sequences"), ("_mask_id", "bitsets"),
                     ("_digest_id", "digests"), ("_factor_id", "factors"))
# Tables that `finish()` writes from the catalogs.
_CATALOG_TABLES = ("bitset_ranges", "bitset_words", "digest_catalog", "string_bytes", "string_ranges",
                   "u32_sequence_ranges", "u32_sequence_values")


def _catalog_of(column):
    if column in _CATALOG_OF:
        return _CATALOG_OF[column]
    return next((catalog for suffix, catalog in _CATALOG_SUFFIXES if column.endswith(suffix)), None)


def _factor_parts(factor):
    real, imag = factor
    return real.numerator, real.denominator, imag.numerator, imag.denominator


def _bitset_key(words):
    return len(words), tuple(reversed(words))


def _canonical(drafts, key):
    """The catalog of the drafts (in draft-ID order) sorted by `key`, and per draft ID its final ID."""
    order = sorted(range(len(drafts)), key=lambda i: key(drafts[i]))
    final = [0] * len(drafts)
    for position, draft in enumerate(order):
        final[draft] = position
    return [drafts[i] for i in order], final


class BuilderInputWriter:
    def __init__(self, process_id, strategy):
        self._process_id, self._strategy = process_id, strategy
        self._strings, self._sequences, self._bitsets, self._digests, self._factors = {}, {}, {}, {}, {}
        self._rows = {name: [] for name in tables.BUILDER_SCHEMA}
        self._v3_sectors = []  # (sector ID, Sector)
        self._process_support = None
        self._pairing_classes = None

    # Draft catalog IDs, remapped by `finish()`.

    @staticmethod
    def _intern(catalog, value):
        return catalog.setdefault(value, len(catalog))

    def string(self, text):
        return self._intern(self._strings, text)

    def sequence(self, values):
        return self._intern(self._sequences, tuple(values))

    def bitset(self, set_bits):
        words = []
        for bit in set_bits:
            words += [0] * (bit // 64 + 1 - len(words))
            words[bit // 64] |= 1 << (bit % 64)
        return self._intern(self._bitsets, tuple(words))

    def digest(self, value):
        if len(value) != 32:
            raise ValueError(f"a digest has 32 bytes, not {len(value)}")
        return self._intern(self._digests, bytes(value))

    def factor(self, value):
        return self._intern(self._factors, (Fraction(value[0]), Fraction(value[1])))

    # The process, with draft IDs.

    def header_digest(self, role, value):
        self._rows["header_digests"].append(dict(role_string_id=self.string(role), digest_id=self.digest(value)))

    def template_reference(self, kind, template_id, value, prepared_kernel_id=NO_PREPARED_KERNEL):
        self._rows["semantic_template_references"].append(dict(
            kind_string_id=self.string(kind), template_id=template_id, semantic_digest_id=self.digest(value),
            prepared_kernel_id=prepared_kernel_id))

    def standard_identity(self, seed):
        """The four required roles, the references (closure, 4), (parameter, 1) and (parameter, 2), two parameter
        projections, two coupling limits and the normalization of a QCD process, all with digests derived from
        `seed`."""
        for role in ("process", "model-catalog", "prepared-catalog", "color-plan"):
            self.header_digest(role, sha256(f"{seed}:role:{role}"))
        self.template_reference("closure", 4, sha256(f"{seed}:closure:4"))
        self.template_reference("parameter", 1, sha256(f"{seed}:parameter:1"), 0)
        self.template_reference("parameter", 2, sha256(f"{seed}:parameter:2"), 16)
        self.parameter("aS", 1, 0, 0)
        self.parameter("MU_R", 2, 1, 0)
        self.coupling_limit("QCD", 0, 64)
        self.coupling_limit("QED", 0, 0)
        self.normalization(exact_factor(1), "velmorra-amplitude-normalization-v1", sha256(f"{seed}:normalization"))

    def leg(self, spec):
        """Its source slot."""
        legs, states = self._rows["external_legs"], self._rows["source_states"]
        slot = len(legs)
        momentum = self.bitset([slot])
        legs.append(dict(
            source_slot=slot, public_label=spec.public_label, physical_pdg=spec.physical_pdg,
            outgoing_pdg=spec.outgoing_pdg, is_initial=int(spec.is_initial), is_fermionic=int(spec.is_fermionic),
            source_state_start=len(states), source_state_count=len(spec.states), momentum_mask_id=momentum,
            support_mask_id=momentum if spec.support_bits is None else self.bitset(spec.support_bits)))
        for j, state in enumerate(spec.states):
            states.append(dict(
                source_slot=slot, state_index=j, public_helicity=state.public_helicity, chirality=state.chirality,
                spin_state=state.spin_state, current_state_template_id=state.current_state_template_id,
                source_template_id=state.source_template_id, momentum_sign=state.momentum_sign,
                crossing_phase_factor_id=self.factor(state.crossing_phase)))
        return slot

    def sector(self, spec):
        """Its sector ID."""
        sectors, open_strings = self._rows["physical_lc_sectors"], self._rows["lc_open_strings"]
        sector_id = len(sectors)
        support = spec.support_bits if spec.support_bits is not None else [*spec.word, *spec.singlets]
        sectors.append(dict(
            sector_id=sector_id, public_id_string_id=self.string(spec.public_id), kind=spec.kind,
            closure_source_slot=spec.closure_source_slot if spec.closure_source_slot is not None
            else _derived_anchor(spec),
            closure_proof_algorithm_string_id=self.string(spec.algorithm),
            # Replaced by the proof's digest for a v3 sector.
            closure_proof_digest_id=self.digest(sha256("unverified closure-anchor proof")),
            open_string_start=len(open_strings), open_string_count=len(spec.open_strings),
            trace_sequence_id=self.sequence(spec.trace), singlet_sequence_id=self.sequence(spec.singlets),
            word_sequence_id=self.sequence(spec.word), support_mask_id=self.bitset(support)))
        for j, s in enumerate(spec.open_strings):
            open_strings.append(dict(
                sector_id=sector_id, ordinal=j, fundamental_source_slot=s.fundamental,
                antifundamental_source_slot=s.antifundamental, adjoint_sequence_id=self.sequence(s.adjoints),
                singlet_sequence_id=self.sequence(s.singlets)))
        if spec.algorithm == CLOSURE_ANCHOR_V3:
            self._v3_sectors.append((sector_id, spec))
        return sector_id

    def flow(self, public_id, sector, word, permutation, reduction_weight=exact_factor(1)):
        """Its flow ID."""
        flows = self._rows["public_lc_flows"]
        flows.append(dict(
            flow_id=len(flows), public_id_string_id=self.string(public_id), construction_sector_id=sector,
            word_sequence_id=self.sequence(word), source_slot_permutation_sequence_id=self.sequence(permutation),
            reduction_weight_factor_id=self.factor(reduction_weight)))
        return len(flows) - 1

    def partition(self, spec):
        """Its partition ID."""
        partitions, targets = self._rows["replay_partitions"], self._rows["replay_targets"]
        partition_id = len(partitions)
        proof = spec.proof_digest if spec.proof_digest is not None else sha256(
            f"{self._process_id}:replay:{partition_id}")
        partitions.append(dict(
            partition_id=partition_id, representative_sector_id=spec.representative,
            materialized_sector_id=spec.materialized, target_start=len(targets), target_count=len(spec.targets),
            proof_algorithm_string_id=self.string(spec.proof_algorithm), proof_digest_id=self.digest(proof)))
        for target in spec.targets:
            permutation = self.sequence(target.permutation)
            targets.append(dict(
                partition_id=partition_id, sector_id=target.sector, external_permutation_sequence_id=permutation,
                source_slot_permutation_sequence_id=permutation,
                amplitude_phase_factor_id=self.factor(target.amplitude_phase), fermion_sign=target.fermion_sign))
        return partition_id

    def select_flow(self, flow_id):
        self._rows["selected_public_flow_coverage"].append(dict(flow_id=flow_id))

    def select_source(self, source_slot, state_index):
        self._rows["selected_source_coverage"].append(dict(source_slot=source_slot, source_state_index=state_index))

    def coupling_limit(self, name, minimum, maximum):
        self._rows["coupling_limits"].append(dict(name_string_id=self.string(name), minimum=minimum, maximum=maximum))

    def parameter(self, runtime_name, parameter_template_id, prepared_parameter_id, component):
        projections = self._rows["parameter_projection"]
        projections.append(dict(
            runtime_slot=len(projections), runtime_name_string_id=self.string(runtime_name),
            parameter_template_id=parameter_template_id, prepared_parameter_id=prepared_parameter_id,
            component=component))

    def normalization(self, factor, convention, value):
        self._rows["normalization"].append(dict(
            factor_id=self.factor(factor), convention_string_id=self.string(convention),
            semantic_digest_id=self.digest(value)))

    def process_support(self, set_bits):
        """Default: every external source."""
        self._process_support = list(set_bits)

    def fermion_pairing(self, classes):
        """A fermion-pairing section over these classes (in class order), endpoints on their slots."""
        self._pairing_classes = list(classes)

    # The canonical input.

    def finish(self):
        """The canonical builder input; the writer is left empty."""
        rows = self._rows
        for sector_id, spec in self._v3_sectors:
            row = rows["physical_lc_sectors"][sector_id]
            row["closure_proof_digest_id"] = self.digest(
                v3_closure_digest(spec, sector_id, rows["external_legs"], row["closure_source_slot"]))
        pairing = None
        if self._pairing_classes is not None:
            pairing = _fermion_pairing_rows(self._pairing_classes, self._process_id, rows["external_legs"])
            self.header_digest("fermion-pairing-topology", bytes(pairing["header"][0]["topology_digest"]))
            self.header_digest("fermion-pairing-semantic", bytes(pairing["header"][0]["semantic_digest"]))
        support = self._process_support
        if support is None:
            support = range(len(rows["external_legs"]))
        header = dict(schema_version=1, abi_string_id=self.string(INPUT_ABI),
                      process_id_string_id=self.string(self._process_id), layout=self._strategy,
                      process_support_mask_id=self.bitset(support))

        # Exact factors by their four canonical integers, spelled by catalog strings.
        factors, factor_ids = _canonical(list(self._factors), _factor_parts)
        rows["exact_factors"] = [dict(id=i, **{column: self.string(str(part)) for column, part in zip(
            ("real_numerator_string_id", "real_denominator_string_id", "imag_numerator_string_id",
             "imag_denominator_string_id"), _factor_parts(factor))}) for i, factor in enumerate(factors)]

        strings, string_ids = _canonical(list(self._strings), str.encode)
        sequences, sequence_ids = _canonical(list(self._sequences), lambda s: s)
        bitsets, bitset_ids = _canonical(list(self._bitsets), _bitset_key)
        digests, digest_ids = _canonical(list(self._digests), lambda d: d)
        remap = {"strings": string_ids, "sequences": sequence_ids, "bitsets": bitset_ids, "digests": digest_ids,
                 "factors": factor_ids}
        for row in [header, *(row for name, table_rows in rows.items() if name not in _CATALOG_TABLES
                               for row in table_rows)]:
            for column, value in row.items():
                catalog = _catalog_of(column)
                if catalog is not None:
                    row[column] = remap[catalog][value]

        # Sections kept in canonical order: by string ID is by text.
        rows["header_digests"].sort(key=lambda r: r["role_string_id"])
        rows["semantic_template_references"].sort(key=lambda r: (r["kind_string_id"], r["template_id"]))
        rows["coupling_limits"].sort(key=lambda r: r["name_string_id"])
        rows["selected_public_flow_coverage"].sort(key=lambda r: r["flow_id"])
        rows["selected_source_coverage"].sort(key=lambda r: (r["source_slot"], r["source_state_index"]))
        for table, column in (("external_legs", "source_slot"), ("physical_lc_sectors", "sector_id"),
                              ("public_lc_flows", "flow_id"), ("replay_partitions", "partition_id"),
                              ("parameter_projection", "runtime_slot")):
            for i, row in enumerate(rows[table]):
                row[column] = i

        # Catalog tables.
        for name in _CATALOG_TABLES:
            rows[name] = []
        for text in strings:
            data = text.encode()
            rows["string_ranges"].append(dict(start=len(rows["string_bytes"]), count=len(data)))
            rows["string_bytes"] += [dict(value=b) for b in data]
        for values in sequences:
            rows["u32_sequence_ranges"].append(dict(start=len(rows["u32_sequence_values"]), count=len(values)))
            rows["u32_sequence_values"] += [dict(value=v) for v in values]
        for i, words in enumerate(bitsets):
            rows["bitset_ranges"].append(dict(id=i, start=len(rows["bitset_words"]), count=len(words),
                                              bit_count=sum(bin(w).count("1") for w in words)))
            rows["bitset_words"] += [dict(value=w) for w in words]
        rows["digest_catalog"] = [dict(id=i, value=list(d)) for i, d in enumerate(digests)]

        header.update(
            selected_flow_mode=int(bool(rows["selected_public_flow_coverage"])),
            selected_source_mode=int(bool(rows["selected_source_coverage"])),
            external_leg_count=len(rows["external_legs"]), physical_sector_count=len(rows["physical_lc_sectors"]),
            public_flow_count=len(rows["public_lc_flows"]), replay_partition_count=len(rows["replay_partitions"]),
            coupling_limit_count=len(rows["coupling_limits"]),
            parameter_projection_count=len(rows["parameter_projection"]))
        rows["header"] = [header]

        result = types.SimpleNamespace(abi=INPUT_ABI, tables=_tables_of(tables.BUILDER_SCHEMA, rows))
        result.digest = builder_input_digest(result)
        if pairing is not None:
            result.fermion_pairing_tables = _tables_of(tables.FERMION_PAIRING_SCHEMA, pairing)
            result.fermion_pairing_digest = fermion_pairing_digest(result.fermion_pairing_tables)
        self.__init__(self._process_id, self._strategy)
        return result


# Generated QCD processes.

_GLUON_PDG = 21
# Current-state templates of the colour-ordered model: 1 gluon, 2 and 3 the left-handed quark and antiquark, 4
# and 5 the right-handed ones; source templates two per helicity pair: 1-2 gluon, 3-4 quark, 5-6 antiquark.
_QUARK_STATES = (2, 4)  # helicity -1 left-handed, +1 right-handed
_ANTIQUARK_STATES = (5, 3)  # helicity -1 right-handed, +1 left-handed


def _word_text(word):
    return "lc:" + ",".join(map(str, word))


def parton_leg(slot, pdg, initial, fermionic, current_state_templates, first_source_template):
    """Two helicity states, -1 then +1; an initial leg crosses with momentum sign -1. A fermion's chirality is its
    helicity for a quark (pdg > 0) and the opposite for an antiquark."""
    states = [SourceState(
        public_helicity=h, chirality=(h if pdg > 0 else -h) if fermionic else 0, spin_state=h,
        current_state_template_id=current_state_templates[0 if h < 0 else 1],
        source_template_id=first_source_template + (0 if h < 0 else 1), momentum_sign=-1 if initial else 1)
        for h in (-1, 1)]
    return ExternalLeg(public_label=slot + 1, physical_pdg=pdg,
                       outgoing_pdg=-pdg if initial and pdg != _GLUON_PDG else pdg, is_initial=initial,
                       is_fermionic=fermionic, states=states)


def gluon_leg(slot, initial):
    return parton_leg(slot, _GLUON_PDG, initial, False, (1, 1), 1)


def _parton_templates(writer, seed, quarks):
    for template_id in range(1, (5 if quarks else 1) + 1):
        writer.template_reference("current-state", template_id, sha256(f"{seed}:current-state:{template_id}"))
    for template_id in range(1, (6 if quarks else 2) + 1):
        writer.template_reference("source", template_id, sha256(f"{seed}:source:{template_id}"))


def _mapping(source, target, n):
    """The permutation p with p[source[k]] = target[k], identity elsewhere."""
    p = list(range(n))
    for s, t in zip(source, target):
        p[s] = t
    return p


def _replay_groups(writer, groups, words, n):
    """One partition per group: the first sector is the representative, every sector of the group a target through
    the permutation that maps the representative's word onto its own."""
    for group in groups:
        if group:
            writer.partition(ReplayPartition(
                representative=group[0], materialized=group[0],
                targets=[ReplayTarget(sector, _mapping(words[group[0]], words[sector], n)) for sector in group]))


def gluon_sample_builder_input():
    """g(0) g(1) -> g(2), "all-flow-union": one single-trace sector (word and trace [0, 1, 2], v2 anchor 2) with two
    public flows, its own word and its reflection, both through the identity."""
    writer = BuilderInputWriter("g g > g", ALL_FLOW_UNION)
    for role in ("process", "model-catalog", "prepared-catalog", "color-plan"):
        writer.header_digest(role, sha256(f"sample:role:{role}"))
    writer.template_reference("closure", 4, sha256("sample:closure:4"))
    writer.template_reference("parameter", 1, sha256("sample:parameter:1"), 0)
    writer.template_reference("parameter", 2, sha256("sample:parameter:2"))
    _parton_templates(writer, "sample", False)
    # The 15-string budget leaves no text of its own for the convention: it reuses "process".
    writer.normalization(exact_factor(1), "process", sha256("sample:normalization"))
    for slot in range(3):
        writer.leg(gluon_leg(slot, slot < 2))
    word, reflected = [0, 1, 2], [0, 2, 1]
    sector = writer.sector(Sector(public_id=_word_text(word), kind=SINGLE_TRACE_SECTOR, trace=word, word=word))
    writer.flow(_word_text(word), sector, word, [0, 1, 2])
    writer.flow(_word_text(reflected), sector, reflected, [0, 1, 2])
    return writer.finish()


def gluon_builder_input(n, strategy, sector_limit=None, common_anchor=False, helicity_proofs=(), anchor=None):
    """g(0) g(1) -> n - 2 gluons: one single-trace sector per colour ordering up to reflection, each with its word
    and its reflection as public flows; anchors v4 for "contracted-color-union", v2 otherwise, or the closure-anchor
    algorithm `anchor` for every strategy; "topology-replay" groups the sectors by the position of slot 1 in their
    word. `helicity_proofs` are the helicity proofs the process declares (their header digest roles)."""
    writer = BuilderInputWriter(f"g g > {n - 2}g", strategy)
    writer.standard_identity("quark-gluons")
    for role in helicity_proofs:
        writer.header_digest(role, sha256(f"quark-gluons:{role}"))
    _parton_templates(writer, "quark-gluons", False)
    for slot in range(n):
        writer.leg(gluon_leg(slot, slot < 2))
    words, groups = [], [[] for _ in range(n)]
    for ordering in itertools.permutations(range(1, n)):
        if ordering[0] > ordering[-1] or (sector_limit is not None and len(words) >= sector_limit):
            continue
        word, reflected = [0, *ordering], [0, *reversed(ordering)]
        public_id = _word_text(word)
        if common_anchor:
            word = word[1:] + word[:1]
            reflected = [word[0], *reversed(word[1:])]
        sector = writer.sector(Sector(
            public_id=public_id, kind=SINGLE_TRACE_SECTOR,
            algorithm=anchor or (CLOSURE_ANCHOR_V4 if strategy == CONTRACTED_COLOR_UNION else CLOSURE_ANCHOR_V2),
            trace=word,
            word=word))
        writer.flow(public_id, sector, word, list(range(n)))
        writer.flow(_word_text(reflected), sector, reflected, list(range(n)))
        groups[word.index(1)].append(sector)
        words.append(word)
    if strategy == TOPOLOGY_REPLAY:
        _replay_groups(writer, groups, words, n)
    return writer.finish()


def quark_gluon_builder_input(m, strategy):
    """q(0) qbar(1) -> m gluons: one open-lines sector per gluon ordering, one flow each; anchors v3 and v2
    alternately; "topology-replay" replays every sector from the first. Pairing: one class, one rule."""
    writer = BuilderInputWriter(f"u u~ > {m}g", strategy)
    writer.standard_identity("quark-gluons")
    _parton_templates(writer, "quark-gluons", True)
    n = m + 2
    writer.leg(parton_leg(0, 2, True, True, _QUARK_STATES, 3))
    writer.leg(parton_leg(1, -2, True, True, _ANTIQUARK_STATES, 5))
    for slot in range(2, n):
        writer.leg(gluon_leg(slot, False))
    words = []
    for gluons in itertools.permutations(range(2, n)):
        word = [0, *gluons, 1]
        sector = writer.sector(Sector(
            public_id=_word_text(word), kind=OPEN_LINES_SECTOR,
            algorithm=CLOSURE_ANCHOR_V3 if len(words) % 2 == 0 else CLOSURE_ANCHOR_V2,
            open_strings=[OpenString(0, list(gluons), 1)], word=word))
        writer.flow(_word_text(word), sector, word, list(range(n)))
        words.append(word)
    if strategy == TOPOLOGY_REPLAY:
        _replay_groups(writer, [list(range(len(words)))], words, n)
    writer.fermion_pairing([PairingClass("u", [0], [1])])
    return writer.finish()


def quark_pair_builder_input(m, same_flavour, strategy):
    """q(0) qbar(1) -> Q(2) Qbar(3) + m gluons (or q qbar q qbar with `same_flavour`): one open-lines sector per
    gluon ordering and split, with the lines 2 -> gluons -> 1 and 0 -> gluons -> 3; one flow each;
    "topology-replay" has one partition per split. Pairing: two classes and one rule, or one class with two rules
    of parities +1 and -1."""
    flavour = "u" if same_flavour else "d"
    writer = BuilderInputWriter(f"u u~ > {flavour} {flavour}~ {m}g", strategy)
    writer.standard_identity("quark-pairs")
    _parton_templates(writer, "quark-pairs", True)
    second, n = 2 if same_flavour else 1, m + 4
    writer.leg(parton_leg(0, 2, True, True, _QUARK_STATES, 3))
    writer.leg(parton_leg(1, -2, True, True, _ANTIQUARK_STATES, 5))
    writer.leg(parton_leg(2, second, False, True, _QUARK_STATES, 3))
    writer.leg(parton_leg(3, -second, False, True, _ANTIQUARK_STATES, 5))
    for slot in range(4, n):
        writer.leg(gluon_leg(slot, False))
    words, groups = [], [[] for _ in range(m + 1)]
    for split in range(m + 1):
        for gluons in itertools.permutations(range(4, n)):
            first = OpenString(0, list(gluons[:split]), 3)
            last = OpenString(2, list(gluons[split:]), 1)
            word = [2, *last.adjoints, 1, 0, *first.adjoints, 3]
            sector = writer.sector(Sector(public_id=_word_text(word), kind=OPEN_LINES_SECTOR,
                                          algorithm=CLOSURE_ANCHOR_V3, open_strings=[first, last], word=word))
            writer.flow(_word_text(word), sector, word, list(range(n)))
            groups[split].append(sector)
            words.append(word)
    if strategy == TOPOLOGY_REPLAY:
        _replay_groups(writer, groups, words, n)
    if same_flavour:
        writer.fermion_pairing([PairingClass("u", [0, 2], [1, 3])])
    else:
        writer.fermion_pairing([PairingClass("u", [0], [1]), PairingClass("d", [2], [3])])
    return writer.finish()
