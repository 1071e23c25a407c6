"""The profile dictionary and the argument and failure rules of the profiling and benchmark methods, on runtimes
over the test build's stand-in lane. Profiles of a loaded artifact are in test_end_to_end.py."""

import warnings

import pytest

import trindle_fixtures as fixtures
from trindle_fixtures import raised
import velmorra._trindle as trindle

DURATIONS = """wall_time_s native_input_pack_time_s native_input_crossing_time_s orchestration_time_s
    state_prepare_time_s state_clear_time_s source_fill_time_s momentum_input_setup_time_s momentum_setup_time_s
    model_parameter_setup_time_s stage_input_pack_time_s stage_leaf_input_pack_time_s stage_evaluator_call_time_s
    stage_evaluator_time_s stage_backend_call_time_s stage_evaluator_output_gather_time_s output_assign_time_s
    amplitude_input_pack_time_s amplitude_evaluator_call_time_s amplitude_leaf_input_pack_time_s
    amplitude_backend_call_time_s amplitude_evaluator_output_gather_time_s amplitude_output_remap_time_s
    amplitude_evaluator_time_s reduction_time_s resolved_reduction_materialization_inclusive_time_s
    total_materialization_time_s final_output_copy_time_s""".split()
PER_STAGE = """stage_input_pack_by_stage_time_s stage_evaluator_call_by_stage_time_s
    stage_leaf_input_pack_by_stage_time_s stage_backend_call_by_stage_time_s
    stage_evaluator_output_gather_by_stage_time_s stage_output_assign_by_stage_time_s""".split()
ROUTE_DURATIONS = """eager_initialize_time_s eager_gather_time_s eager_kernel_call_time_s
    eager_invocation_scatter_time_s eager_finalization_time_s eager_scatter_finalization_time_s eager_closure_time_s
    eager_reduction_time_s eager_copy_out_time_s recurrence_momentum_fill_time_s recurrence_union_source_fill_time_s
    recurrence_schedule_time_s recurrence_source_kernel_time_s recurrence_contribution_kernel_time_s
    recurrence_finalization_time_s recurrence_closure_time_s recurrence_replay_output_mapping_time_s""".split()
RECURRENCE_COUNTS = """recurrence_momentum_scalar_value_count recurrence_schedule_execution_count
    recurrence_replay_schedule_execution_count recurrence_union_schedule_execution_count
    recurrence_union_source_row_count recurrence_replay_output_value_count recurrence_source_call_count
    recurrence_source_row_count recurrence_contribution_call_count recurrence_contribution_row_count
    recurrence_finalization_call_count recurrence_finalization_row_count recurrence_closure_call_count
    recurrence_closure_row_count""".split()
SELECTOR_TIMES = ["selector_planner_time_s", "selector_gather_time_s", "selector_scatter_time_s"]
COUNTS = """native_input_component_count native_input_pack_bytes native_input_crossing_bytes
    native_input_container_allocation_count state_component_count state_clear_component_count
    source_component_count momentum_component_count model_parameter_component_count
    stage_input_copy_component_count stage_leaf_input_copy_component_count
    stage_evaluator_output_gather_component_count stage_output_assign_component_count
    amplitude_input_copy_component_count amplitude_leaf_input_copy_component_count
    amplitude_evaluator_output_gather_component_count amplitude_output_remap_component_count
    evaluator_backend_call_count compiled_direct_arena_engine_count compiled_direct_arena_call_count
    compiled_direct_arena_minimum_effective_tile_capacity
    compiled_direct_arena_maximum_physical_scalar_values_per_point
    compiled_direct_arena_maximum_hot_scalar_values_per_point
    compiled_direct_arena_maximum_source_scalar_values_per_point
    compiled_direct_arena_maximum_reduction_scalar_values_per_point compiled_direct_arena_boundary_input_bytes
    compiled_direct_arena_boundary_current_output_bytes compiled_direct_arena_boundary_amplitude_output_bytes
    reduction_input_component_count selector_gather_point_count selector_gather_bytes selector_scatter_value_count
    resolved_materialized_component_count total_materialized_value_count final_output_copy_value_count
    observed_scratch_reallocation_count native_output_allocation_count""".split()
# The profile dictionary's keys in their order, with the type of each value.
PROFILE_KEYS = ([("points", int)] + [(k, float) for k in DURATIONS] + [(k, list) for k in PER_STAGE]
                + [(k, float) for k in ROUTE_DURATIONS] + [(k, int) for k in RECURRENCE_COUNTS]
                + [(k, float) for k in SELECTOR_TIMES]
                + [("selector_plan_kind", str), ("selector_group_sizes", list), ("selector_reordered_point_count", int),
                   ("selector_simd_lane_width", int), ("selector_simd_occupancy", float)]
                + [(k, int) for k in COUNTS])

PRECISION_TEXT = ("raw velmorra._trindle supports only precision=16 for Quillara-free direct OstRel evaluation; "
                  "precision=8 must be routed through the public Python Quillara executor")
HELICITY_NOTE = "resolved evaluation contains only the helicities represented by this artifact"


@pytest.fixture
def momenta():
    return fixtures.phase_space_points(3)


def test_the_profile_dictionary_has_its_111_keys_in_order(seams):
    assert len(PROFILE_KEYS) == 111
    profile = seams.profile_dictionary(2**64 - 1)
    assert [(key, type(value)) for key, value in profile.items()] == PROFILE_KEYS
    assert profile["points"] == 2**64 - 1
    keys = list(profile)
    # The three entries that stand outside their groups' order.
    for before, key, after in [
        ("stage_evaluator_call_time_s", "stage_evaluator_time_s", "stage_backend_call_time_s"),
        ("amplitude_input_pack_time_s", "amplitude_evaluator_call_time_s", "amplitude_leaf_input_pack_time_s"),
        ("final_output_copy_time_s", "stage_input_pack_by_stage_time_s", "stage_evaluator_call_by_stage_time_s"),
    ]:
        assert keys.index(before) + 1 == keys.index(key) == keys.index(after) - 1
    # A call that ran no stage: six empty per-stage lists, each a new list.
    assert [profile[key] for key in PER_STAGE] == [[]] * 6
    assert seams.profile_dictionary(0)["stage_input_pack_by_stage_time_s"] is not profile[PER_STAGE[0]]
    assert (profile["selector_plan_kind"], profile["selector_group_sizes"], profile["selector_simd_lane_width"],
            profile["selector_simd_occupancy"]) == ("none", [], 1, 1.0)


@pytest.mark.parametrize("call, expected", [
    (lambda r, m: r.profile_repeated(m, -1),
     (OverflowError, "can't convert negative int to unsigned", ["while processing 'repetitions'"])),
    (lambda r, m: r._benchmark_f64_wall_time(m, 2**64),
     (OverflowError, "int too big to convert", ["while processing 'repetitions'"])),
    (lambda r, m: r._profile_arena_repeated(m, 1.0),
     (TypeError, "'float' object cannot be interpreted as an integer", ["while processing 'repetitions'"])),
    (lambda r, m: r.profile(m, include_values=1),
     (TypeError, "'int' object is not an instance of 'bool'", ["while processing 'include_values'"])),
    (lambda r, m: r.evaluate_profile(m, helicities="h0"),
     (TypeError, "a str is not accepted as a sequence", ["while processing 'helicities'"])),
    (lambda r, m: r.profile_repeated(m, 1, precision=-1),
     (OverflowError, "out of range integral type conversion attempted", ["while processing 'precision'"])),
    (lambda r, m: r._profile_arena_repeated(m, 1, helicity_by_point=[0]),
     (TypeError, "Runtime._profile_arena_repeated() got an unexpected keyword argument 'helicity_by_point'", [])),
    (lambda r, m: r._benchmark_f64_wall_time(m, 1, include_values=True),
     (TypeError, "Runtime._benchmark_f64_wall_time() got an unexpected keyword argument 'include_values'", [])),
    (lambda r, m: r.profile_repeated(m),
     (TypeError, "Runtime.profile_repeated() missing 1 required positional argument: 'repetitions'", [])),
    (lambda r, m: r.profile(m, 1),
     (TypeError, "Runtime.profile() takes 1 positional arguments but 2 were given", [])),
])
def test_argument_conversion(runtime, momenta, call, expected):
    assert raised(lambda: call(runtime, momenta)) == expected


@pytest.mark.parametrize("call", [
    lambda r: r.profile("not momenta", precision=8),
    lambda r: r.evaluate_profile("not momenta", precision=8),
    lambda r: r.profile_repeated("not momenta", 0, precision=8),
    lambda r: r._profile_arena_repeated("not momenta", 0, precision=8),
    lambda r: r._benchmark_f64_wall_time("not momenta", 5, precision=8),
])
def test_precision_is_refused_before_the_momenta_are_read(runtime, call):
    assert raised(lambda: call(runtime)) == (trindle.CompatibilityError, PRECISION_TEXT, [])


@pytest.mark.parametrize("call, message", [
    (lambda r, m: r.profile_repeated(m, 0), "profile repetitions must be positive"),
    (lambda r, m: r._profile_arena_repeated(m, 0), "arena profile repetitions must be positive"),
    (lambda r, m: r._benchmark_f64_wall_time(m, 0), "benchmark repetitions must be positive"),
])
def test_zero_repetitions_are_a_value_error(runtime, momenta, call, message):
    assert raised(lambda: call(runtime, momenta)) == (ValueError, message, [])


def test_a_long_benchmark_ends_at_an_interruption(runtime, momenta):
    (kind, _, _), elapsed = fixtures.interrupted_after(0.3, lambda n: runtime._benchmark_f64_wall_time(momenta, n))
    assert kind is KeyboardInterrupt and elapsed < 10  # the uninterrupted call would run about 20 s
    # The call released the runtime.
    assert runtime.evaluate(momenta) == pytest.approx(fixtures.stand_in_totals(momenta), rel=1e-15)


def test_the_benchmark_times_evaluations_and_leaves_their_warnings_queued(make_runtime, momenta):
    runtime = make_runtime(helicity_coverage="selected")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        seconds = runtime._benchmark_f64_wall_time(momenta, 3, helicity_by_point=[0, 1, 0])
    assert type(seconds) is float and seconds >= 0.0
    assert caught == []
    assert runtime.take_warnings() == [HELICITY_NOTE]
    assert raised(lambda: runtime._benchmark_f64_wall_time(momenta[:, :3], 1))[0] is ValueError
    # The runtime stays usable after a refusal.
    assert runtime.evaluate(momenta) == pytest.approx(fixtures.stand_in_totals(momenta), rel=1e-15)


def test_the_methods_stand_after_evaluate_with_their_signatures():
    methods = [name for name in vars(trindle.Runtime) if not name.startswith("__")]
    start = methods.index("evaluate")
    assert methods[start:start + 7] == ["evaluate", "_benchmark_f64_wall_time", "_profile_arena_repeated", "profile",
                                        "profile_repeated", "evaluate_profile", "evaluate_resolved"]
    selections = "helicities=None, color_flows=None, helicity_by_point=None, color_flow_by_point=None, precision=16"
    assert trindle.Runtime.profile.__text_signature__ == f"($self, momenta, *, {selections}, include_values=False)"
    assert trindle.Runtime.evaluate_profile.__text_signature__ == trindle.Runtime.profile.__text_signature__
    assert trindle.Runtime.profile_repeated.__text_signature__ == (
        f"($self, momenta, repetitions, *, {selections}, include_values=False)")
    assert trindle.Runtime._profile_arena_repeated.__text_signature__ == (
        "($self, momenta, repetitions, *, helicities=None, color_flows=None, precision=16, include_values=False)")
    assert trindle.Runtime._benchmark_f64_wall_time.__text_signature__ == f"($self, momenta, repetitions, *, {selections})"
