"""Numerical relation evidence through `_lower_recurrence_direct_v2`, on the gg -> gg inputs of the lowering tests:
the evidence producer of the core tests writes a document for the plan that the lowering makes in mode "off" (its
currents, schedule and digests read from that plan's exact sections), whose observations make one pair of currents
of one contract equal and every other current distinct. Mode "diagnostic" reports the certified relation and keeps
the baseline layout; "certified-reuse" applies it as one scale-copy row; a changed observation digit and evidence
that may not be used are refused."""

import copy
import functools
import importlib.util
import json
import pathlib
from fractions import Fraction

import pytest

from builder_input_writer import TOPOLOGY_REPLAY
from recurrence_lowering_inputs import gluons, lower
from trindle_fixtures import raised
import velmorra._trindle as trindle

PRODUCER = (pathlib.Path(__file__).resolve().parents[1] / "core" / "recurrence" / "numerical_evidence" / "fixtures"
            / "make_numerical_evidence.py")
U32_MAX = 2**32 - 1
SOURCE_NODE, FINALIZATION_ROLE = 0, 2
CERTIFIED_REUSE_FLAG = 2
# The probe contract of `lower`'s options.
PRECISION_DIGITS, PROBES, SEED = 96, 4, 0x56454C4D
RELATIVE_TOLERANCE, ABSOLUTE_TOLERANCE = 1e-70, 1e-80
PERTURBED = "native-template-default-perturbed-v1"


@functools.cache
def producer():
    spec = importlib.util.spec_from_file_location("make_numerical_evidence", PRODUCER)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def source_currents(sections):
    """(is_source, contract) per current of the plan, the contract as the source semantics spell it: node kind,
    stage, state template, component count, momentum form, selector domain, finalization executor and momentum
    form, and the finalization factor's four decimal texts."""
    executors = {}
    for _stage, role, _operation, executor, start, count in sections["row_groups"]:
        if role == FINALIZATION_ROLE:
            executors.update({row: executor for row in range(start, start + count)})
    out = []
    for j, (current_id, kind, stage, state, _base, width, form, domain, _first, _last, _source, finalization) in \
            enumerate(sections["currents"]):
        assert current_id == j
        executor, final_form, factor = U32_MAX, U32_MAX, ("1", "1", "0", "1")
        if finalization != U32_MAX:
            _base, _count, final_form, factor_index, _domain, _flags = sections["finalizations"][finalization]
            executor, factor = executors[finalization], sections["exact_factors"][factor_index]
        out.append((kind == SOURCE_NODE, [kind, stage, state, width, form, domain, executor, final_form, list(factor)]))
    return out


def replay_schedule(sections):
    return {"policy": "seeded-replay-target-per-physical-point-v1",
            "replay_targets": [{"public_flow_id": t[0], "representative_id": t[1], "selector_domain_id": t[8],
                                "target_index": i} for i, t in enumerate(sections["replay_targets"])]}


def equal_pair(currents):
    """The first two currents of one contract of which the later is not a source."""
    first = {}
    for j, (is_source, contract) in enumerate(currents):
        key = repr(contract)
        if key in first and not is_source:
            return first[key], j
        first.setdefault(key, j)
    raise AssertionError("no contract holds two currents")


def observation_values(currents, pair, role):
    """Per current its (real, imaginary) texts, dimension x points: distinct for every current, and the pair's
    second current a copy of its first."""
    shift = 0 if role == "candidate" else 500
    values = [[("%d.%d" % (1000 * j + c + 1 + shift, 3 + c % 5), "-%d.5" % (j + 1)) for c in range(contract[3] * PROBES)]
              for j, (_, contract) in enumerate(currents)]
    values[pair[1]] = list(values[pair[0]])
    return values


def evidence_document(report, mode, hooks=None):
    """The producer's document for the plan of `report` with the relation-discovery `mode` (its build `hooks`
    applied), and the equal pair (representative, current)."""
    p = producer()
    sections = report["exact_sections"]
    currents = source_currents(sections)
    pair = equal_pair(currents)
    # The gluon inputs' runtime parameters aS and MU_R (template parameters 1 and 2, prepared 0 and 1, real), with
    # the model's defaults 1 and 91.
    schema = {"abi": "velmorra-recurrence-runtime-parameter-schema-v2", "parameters": [
        {"runtime_slot": slot, "runtime_name": name, "parameter_template_id": template, "prepared_parameter_id": slot,
         "component": 0, "default_binary64": p.binary64_hex(float(default)), "probe_policy": PERTURBED}
        for slot, (name, template, default) in enumerate([("aS", 1, 1), ("MU_R", 2, 91)])]}
    settings = dict(
        PROCESS_ID=sections["process_id"], PROCESS="g g > g g", LEGS=[21] * 4, SCHEMA=schema,
        DEFAULTS=[(Fraction(1), PERTURBED), (Fraction(91), PERTURBED)], STRATEGY="topology-replay",
        SCHEDULE=replay_schedule(sections), SCHEDULE_DIGEST=sections["semantic_digest"],
        BASELINE_DIGEST=sections["runtime_layout_digest"], REQUESTED_MODE=mode, SEED=SEED,
        PRECISION_DIGITS=PRECISION_DIGITS, RELATIVE_TOLERANCE=p.binary64_hex(RELATIVE_TOLERANCE),
        ABSOLUTE_TOLERANCE=p.binary64_hex(ABSOLUTE_TOLERANCE))
    values = {role: observation_values(currents, pair, role) for role in ("candidate", "verification")}
    momenta = {"candidate": p.memory_momenta("45.5", PROBES), "verification": p.memory_momenta("38.75", PROBES)}
    with p.Settings(**settings):
        text = p.Build(hooks, design=p.Design(currents, values.get, momenta)).document()
    return text.encode(), pair


@pytest.fixture(scope="module")
def off(tmp_path_factory):
    """The report of the "off" lowering of gg -> gg."""
    return lower(tmp_path_factory.mktemp("baseline") / "baseline.kolvex", gluons(4, TOPOLOGY_REPLAY))


MODES = [
    ("diagnostic", "diagnostic", "diagnostic-only", 0, False),
    ("certified-reuse", "certified-reuse", "exact-certified-applied", 1, False),
    ("certified-reuse, enveloped", "certified-reuse", "exact-certified-applied", 1, True),
]


@pytest.mark.parametrize("mode, state, applied, enveloped", [m[1:] for m in MODES], ids=[m[0] for m in MODES])
def test_the_certified_relation_is_reported_or_applied(tmp_path, off, mode, state, applied, enveloped):
    evidence, (representative, current) = evidence_document(off, mode)
    document = json.loads(evidence)
    assert [(c["current_id"], c["representative_id"], c["relation_kind"]) for c in document["certificates"]] == [
        (current, representative, "equal")]
    out = tmp_path / "plan.kolvex"
    report = lower(out, gluons(4, TOPOLOGY_REPLAY), relation_discovery_mode=mode,
                   relation_discovery_evidence_json=producer().envelope(evidence.decode()) if enveloped else evidence)

    discovery = report["inspection_summary"]["relation_discovery"]
    assert (discovery["requested_mode"], discovery["state"]) == (mode, state)
    assert [(c["current_id"], c["representative_id"], c["proof_sha256"]) for c in discovery["certificates"]] == [
        (current, representative, document["certificates"][0]["proof_sha256"])]
    assert discovery["certificate_replay"]["algorithm"] == document["certificate_algorithm"]
    probe = discovery["probe"]
    assert (probe["rejection_decision_sha256"], probe["candidate_observation_batch_sha256"],
            probe["runtime_parameter_schema_sha256"]) == (
        document["rejection_decision_sha256"], document["candidate_capture"]["observation_batch_sha256"],
        document["runtime_parameter_schema_sha256"])
    assert (discovery["exact_certified_relation_count"], discovery["applied_relation_count"],
            discovery["scale_copy_row_count"]) == (1, applied, applied)

    sections, baseline_sections = report["exact_sections"], off["exact_sections"]
    copies = [row for row in sections["contributions"] if row[7] & CERTIFIED_REUSE_FLAG]
    if applied:
        # One row copies the representative's components onto the current's, with factor one.
        base = {j: row[4] for j, row in enumerate(sections["currents"])}
        assert [(row[0], row[4]) for row in copies] == [(base[representative], base[current])]
        assert sections["exact_factors"][copies[0][5]] == ("1", "1", "0", "1")
    else:
        assert copies == []
        assert sections["runtime_layout_digest"] == baseline_sections["runtime_layout_digest"]
        assert sections["contributions"] == baseline_sections["contributions"]


def one_more_in_the_last_digit(text):
    return text[:-1] + str(int(text[-1]) + 1)


def raw_digit_changed(off, evidence, pair):
    """The document with the candidate observations' first real part of the last current (a text of its own)
    changed in its last digit, and nothing resealed."""
    real = observation_values(source_currents(off["exact_sections"]), pair, "candidate")[-1][0][0]
    old = ('"%s"' % real).encode()
    assert evidence.count(old) == 1
    return evidence.replace(old, ('"%s"' % one_more_in_the_last_digit(real)).encode())


def resealed_digit_changed(off, evidence, pair):
    """The document with the first real part of the pair's second current changed in the candidate observations,
    every digest over them resealed, and the claims replayed from them kept from the unchanged document."""
    p = producer()
    claims = json.loads(evidence)

    def edit(values):
        values = copy.deepcopy(values)
        real, imaginary = values[pair[1]][0]
        values[pair[1]][0] = (one_more_in_the_last_digit(real), imaginary)
        return values
    keep = {key: claims[key] for key in p.CLAIMS + ["certificate_set_sha256"]}
    return evidence_document(off, "certified-reuse", {"candidate_capture.observation_values": [edit],
                                                      "document": [lambda d: d.update(keep)]})[0]


@pytest.mark.parametrize("change, message", [
    (raw_digit_changed, "candidate raw numerical capture observation-batch digest does not match raw observations"),
    (resealed_digit_changed, "numerical relation decision digest was not derived from every raw hypothesis: supplied "),
], ids=["raw", "resealed"])
def test_a_changed_observation_digit_is_refused(tmp_path, off, change, message):
    evidence, pair = evidence_document(off, "certified-reuse")
    changed = change(off, evidence, pair)
    assert len(changed) == len(evidence) and changed != evidence
    kind, outcome, _ = raised(lambda: lower(tmp_path / "plan.kolvex", gluons(4, TOPOLOGY_REPLAY),
                                            relation_discovery_mode="certified-reuse",
                                            relation_discovery_evidence_json=changed))
    assert (kind, outcome.startswith(message)) == (trindle.ArtifactError, True), outcome
    assert list(tmp_path.iterdir()) == []


REFUSALS = [
    ("lowering mode off", "diagnostic", dict(relation_discovery_mode="off"),
     "recurrence relation discovery: off mode cannot carry numerical relation evidence"),
    ("evidence mode off", "off", dict(relation_discovery_mode="diagnostic"),
     "off mode cannot carry numerical relation evidence"),
    ("helicity-dispatch destination", "diagnostic", dict(relation_discovery_mode="diagnostic", dispatch=True),
     "recurrence helicity-dispatch lowering requires relation discovery off"),
]


@pytest.mark.parametrize("evidence_mode, changes, message", [r[1:] for r in REFUSALS], ids=[r[0] for r in REFUSALS])
def test_evidence_that_may_not_be_used_is_refused_before_construction(tmp_path, off, evidence_mode, changes, message):
    evidence, _ = evidence_document(off, evidence_mode)
    changes = dict(changes)
    if changes.pop("dispatch", False):
        changes["helicity_dispatch_destination"] = tmp_path / "dispatch.bin"
    events = []
    outcome = raised(lambda: lower(tmp_path / "plan.kolvex", gluons(4, TOPOLOGY_REPLAY), progress_callback=events.append,
                                   relation_discovery_evidence_json=evidence, **changes))
    assert outcome == (ValueError, message, [])
    assert events == [] and list(tmp_path.iterdir()) == []


def test_evidence_for_another_baseline_is_refused(tmp_path, off):
    """The evidence must describe the plan that the built-in options give for this process."""
    other = copy.deepcopy(off)
    other["exact_sections"]["runtime_layout_digest"] = "0" * 63 + "1"
    evidence, _ = evidence_document(other, "certified-reuse")
    kind, outcome, _ = raised(lambda: lower(tmp_path / "plan.kolvex", gluons(4, TOPOLOGY_REPLAY),
                                            relation_discovery_mode="certified-reuse",
                                            relation_discovery_evidence_json=evidence))
    assert (kind, outcome) == (
        trindle.ArtifactError,
        "numerical relation evidence baseline runtime-layout digest does not match the native baseline"), outcome
    assert list(tmp_path.iterdir()) == []
