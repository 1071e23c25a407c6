"""The lowering report on made-up lowerings, through the test seams that build the report and its relation-discovery
dictionary from a few given values: the ratios, differences, unit conversions and certificate bounds that a real
lowering of the test processes does not reach."""
import pytest

RAW_PROBE_ALGORITHM = "authenticated-independent-recursive-decimal-raw-probes-v2"
LOWERING_ALGORITHM = "recurrence-exact-rational-row-vector-replay-v1"


def construction(report):
    return report["inspection_summary"]["construction"]


def arena(report):
    return report["inspection_summary"]["direct_arena"]


@pytest.mark.parametrize("description, read, expected", [
    # A final count of 0 divides by 1.
    (dict(current_count=0, peak_current_count=7), lambda r: construction(r)["peak_to_final_current_ratio"], 7.0),
    (dict(current_count=2, peak_current_count=7), lambda r: construction(r)["peak_to_final_current_ratio"], 3.5),
    (dict(contribution_count=0, peak_contribution_count=7),
     lambda r: construction(r)["peak_to_final_contribution_ratio"], 7.0),
    # The reuse count saturates at 0.
    (dict(semantic_component_count=10, current_arena_components=12),
     lambda r: arena(r)["arena_component_reuse_count"], 0),
    (dict(semantic_component_count=12, current_arena_components=10),
     lambda r: arena(r)["arena_component_reuse_count"], 2),
    # Construction durations are whole nanoseconds, reported in seconds.
    (dict(first_duration_ns=1_500_000_000),
     lambda r: r["generation_profile"]["timings_seconds"]["transition-catalog"], 1.5),
    # The contracted-colour union, which the lowering tests do not reach.
    (dict(strategy=2), lambda r: (r["required_runtime_capabilities"], arena(r)["cache_footprint_policy"]),
     (["trindle.recurrence-color.contracted.v1", "trindle.recurrence-direct-arena.complex-f64.v1"],
      "persisted-arena-v1")),
])
def test_report_values_of_a_made_up_lowering(seams, description, read, expected):
    result = read(seams.lowering_report(description))
    assert result == expected and type(result) is type(expected)


def test_a_report_always_carries_the_56_counters(seams):
    report = seams.lowering_report({})
    assert len(report["generation_profile"]["operation_counters"]) == 56
    assert set(report["generation_profile"]["operation_counters"].values()) == {0}


@pytest.mark.parametrize("count, listed, truncated", [(0, 0, False), (16, 16, False), (17, 16, True)])
def test_certificates_are_listed_up_to_sixteen(seams, count, listed, truncated):
    report = seams.relation_discovery_report(dict(certificate_count=count))
    assert len(report["certificates"]) == listed
    assert report["certificate_count"] == count
    assert report["certificates_truncated"] is truncated
    assert report["certificate_replay"]["status"] == ("verified" if count else "no-certified-relations")


def test_the_certificate_set_digest_covers_the_unlisted_certificates(seams):
    reports = [seams.relation_discovery_report(dict(certificate_count=n)) for n in (16, 17)]
    digests = {report["certificate_replay"]["certificate_set_sha256"] for report in reports}
    assert len(digests) == 2


def test_a_certificate_reports_its_factor_as_texts_and_empty_term_digests_as_empty_texts(seams):
    # The seam's only certificate is -3/4 + 0i without term-vector digests, as evidence gives them.
    (certificate,) = seams.relation_discovery_report(dict(certificate_count=1, algorithm=LOWERING_ALGORITHM))[
        "certificates"]
    assert certificate["factor_exact_rational"] == {
        "real_numerator": "-3", "real_denominator": "4", "imag_numerator": "0", "imag_denominator": "1"}
    assert certificate["current_term_vector_sha256"] == certificate["representative_term_vector_sha256"] == ""
    assert certificate["proof_sha256"] == "c" * 64
    assert certificate["algorithm"] == LOWERING_ALGORITHM


@pytest.mark.parametrize("before, after, savings", [(10, 12, 0), (12, 10, 2), (10, 10, 0)])
def test_interaction_evaluation_savings_saturate_at_zero(seams, before, after, savings):
    report = seams.relation_discovery_report(dict(interaction_before=before, interaction_after=after))
    assert report["interaction_evaluation_savings"] == savings


@pytest.mark.parametrize("algorithm, candidate_only", [
    (LOWERING_ALGORITHM, True),
    (RAW_PROBE_ALGORITHM, False),
    (RAW_PROBE_ALGORITHM[:-1], True),
    (RAW_PROBE_ALGORITHM + "x", True),
    (RAW_PROBE_ALGORITHM[:-1] + "3", True),
])
def test_only_the_raw_probe_algorithm_is_not_candidate_only(seams, algorithm, candidate_only):
    report = seams.relation_discovery_report(dict(algorithm=algorithm))
    assert report["probe"]["candidate_only"] is candidate_only
