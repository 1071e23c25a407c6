"""The on-the-fly methods of `Runtime` on artifacts written by the test build's artifact generator: the three
read-only introspections and the explicit warm-up of one point, with its progress callback (the answers and
exceptions of the callback turned into the method's outcome), the interpreter lock released while the engine
works, and the runtime kept to its thread and its borrow flag meanwhile. Only the methods' behaviour is checked
here, no evaluated values."""

import json
import sys
import threading

import numpy as np
import pytest

import trindle_fixtures
from recurrence_fixtures import physical_points
from test_on_the_fly_end_to_end import generate_on_the_fly
from trindle_fixtures import raised
import velmorra._trindle as trindle

LEGS = 4
WRONG_ANSWER = "on-the-fly warm-up progress callback must return bool or None"
CANCELLED = "on-the-fly warm-up cancelled by its progress observer"
UNSENDABLE = "_trindle::Runtime is unsendable, but sent to another thread"
EVENT_KEYS = ["schema_version", "kind", "stage", "completed", "total", "elapsed_seconds", "current_rss_bytes",
              "peak_rss_bytes", "workers", "message"]
SUMMARY_KEYS = ["schema_version", "elapsed_seconds", "query_count", "warmed_query_count", "current_rss_bytes",
                "peak_rss_bytes", "already_warm", "first_evaluation_completed"]


@pytest.fixture(scope="module")
def lc_artifact(tmp_path_factory):
    directory = tmp_path_factory.mktemp("on_the_fly_methods") / "gg_gg"
    generate_on_the_fly(directory, "gg-gg")
    return str(directory)


@pytest.fixture(scope="module")
def full_colour_artifact(tmp_path_factory):
    directory = tmp_path_factory.mktemp("on_the_fly_methods_full") / "gg_gg"
    generate_on_the_fly(directory, "gg-gg", ["--color-accuracy", "full"])
    return str(directory)


@pytest.fixture
def runtime(lc_artifact):
    return trindle.Runtime(lc_artifact)


@pytest.fixture
def point():
    return physical_points(1, LEGS, seed=41)


def census(runtime):
    return json.loads(runtime._on_the_fly_runtime_state_census_json())


def stage_of(line):
    event = json.loads(line)
    return event["kind"], event["stage"]


def answering_at(first_answer):
    """A callback answering `first_answer` (raised when an exception) at the first event and None later,
    recording every line it receives."""
    lines = []

    def callback(line):
        lines.append(line)
        if len(lines) > 1:
            return None
        if isinstance(first_answer, BaseException):
            raise first_answer
        return first_answer

    callback.lines = lines
    return callback


class Outer:
    class Boom(LookupError):
        pass


# ---------------------------------------------------------------------------------------------
# Arguments.

def test_two_points_are_refused_before_any_engine_work(runtime, point):
    seen = []
    two = np.concatenate([point, point])
    with pytest.raises(ValueError, match=r"^on-the-fly warm_up requires exactly one phase-space point, received 2$"):
        runtime._on_the_fly_warm_up_f64_json(two, progress_callback=seen.append)
    assert seen == []
    assert census(runtime)["process_preparation_count"] == 0


def test_a_callback_must_be_callable_and_none_runs_without_an_observer(runtime, point):
    with pytest.raises(TypeError, match=r"^on-the-fly warm_up progress_callback must be callable or None$"):
        runtime._on_the_fly_warm_up_f64_json(point, progress_callback=5)
    assert census(runtime)["process_preparation_count"] == 0
    summary = json.loads(runtime._on_the_fly_warm_up_f64_json(point, progress_callback=None))
    assert (summary["current_rss_bytes"], summary["peak_rss_bytes"]) == (None, None)
    assert summary["first_evaluation_completed"] is True


@pytest.mark.parametrize("method, arguments, parameter", [
    ("_on_the_fly_warm_up_f64_json", {"helicity_ids": "h:+1"}, "helicity_ids"),
    ("_on_the_fly_warm_up_f64_json", {"color_flow_ids": [1]}, "color_flow_ids"),
    ("_on_the_fly_selector_ordinals_json", {"helicity_ids": [None]}, "helicity_ids"),
    ("_on_the_fly_selector_ordinals_json", {"color_flow_ids": "c"}, "color_flow_ids"),
    ("_on_the_fly_benchmark_context_json", {"color_flow_ids": [b"c"]}, "color_flow_ids"),
])
def test_a_selection_that_is_not_a_sequence_of_str_is_refused_naming_its_parameter(runtime, point, method, arguments,
                                                                                   parameter):
    positional = [point] if method == "_on_the_fly_warm_up_f64_json" else []
    kind, _, notes = raised(lambda: getattr(runtime, method)(*positional, **arguments))
    assert kind is TypeError
    assert notes == [f"while processing '{parameter}'"]


# ---------------------------------------------------------------------------------------------
# The warm-up and its progress callback.

def test_a_warm_up_reports_compact_events_and_returns_a_compact_summary(runtime, point):
    callback = answering_at(None)
    text = runtime._on_the_fly_warm_up_f64_json(point, progress_callback=callback)
    for line in callback.lines:
        assert " " not in line  # the first warm-up's events carry no message
        assert list(json.loads(line)) == EVENT_KEYS
    assert stage_of(callback.lines[0]) == ("start", "process_preparation")
    assert stage_of(callback.lines[-1]) == ("end", "first_evaluation")
    assert " " not in text
    summary = json.loads(text)
    assert list(summary) == SUMMARY_KEYS
    assert summary["already_warm"] is False and summary["first_evaluation_completed"] is True
    assert census(runtime)["retained_selection_count"] == 1


@pytest.mark.parametrize("answer, failure", [
    (None, None),
    (True, None),
    (False, (trindle.EvaluationError, CANCELLED)),
    (0, (TypeError, WRONG_ANSWER)),
    ("x", (TypeError, WRONG_ANSWER)),
])
def test_the_callback_answer_at_a_cancellable_event_decides_the_warm_up(runtime, point, answer, failure):
    callback = answering_at(answer)
    if failure is None:
        summary = json.loads(runtime._on_the_fly_warm_up_f64_json(point, progress_callback=callback))
        assert summary["already_warm"] is False
        assert stage_of(callback.lines[-1]) == ("end", "first_evaluation")
        return
    with pytest.raises(BaseException) as info:
        runtime._on_the_fly_warm_up_f64_json(point, progress_callback=callback)
    assert (type(info.value), str(info.value)) == failure
    assert len(callback.lines) == 1  # it stopped at the first event
    # The runtime stays usable, with nothing of the stopped warm-up retained.
    assert census(runtime)["retained_selection_count"] == 0
    assert json.loads(runtime._on_the_fly_warm_up_f64_json(point))["already_warm"] is False


@pytest.mark.parametrize("event", [("start", "process_preparation"), ("end", "family_finalization"),
                                   ("start", "first_evaluation")])
def test_a_raise_before_the_final_event_is_raised_by_the_method_as_the_same_object(runtime, point, event):
    boom = Outer.Boom("stop here")

    def callback(line):
        if stage_of(line) == event:
            raise boom

    with pytest.raises(Outer.Boom) as info:
        runtime._on_the_fly_warm_up_f64_json(point, progress_callback=callback)
    assert info.value is boom
    assert json.loads(runtime._on_the_fly_warm_up_f64_json(point))["first_evaluation_completed"] is True


@pytest.mark.parametrize("failure, kind, text", [(Outer.Boom("late"), Outer.Boom, "late"),
                                                 (0, TypeError, WRONG_ANSWER)])
def test_a_failure_at_the_final_event_goes_to_the_unraisable_hook(runtime, point, monkeypatch, failure, kind, text):
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", reports.append)

    def callback(line):
        if stage_of(line) != ("end", "first_evaluation"):
            return None
        if isinstance(failure, BaseException):
            raise failure
        return failure

    summary = json.loads(runtime._on_the_fly_warm_up_f64_json(point, progress_callback=callback))
    assert summary["first_evaluation_completed"] is True
    assert [(type(r.exc_value), str(r.exc_value), r.object) for r in reports] == [(kind, text, callback)]


def test_the_momenta_array_is_borrowed_for_the_call_only(seams, runtime, point):
    held = []

    def callback(line):
        if len(held) == 0:
            held.append(raised(lambda: seams.exclusive_array_borrow(point)))
        return False

    with pytest.raises(trindle.EvaluationError, match=CANCELLED):
        runtime._on_the_fly_warm_up_f64_json(point, progress_callback=callback)
    assert held == [(RuntimeError, "the array is already borrowed", [])]
    assert seams.exclusive_array_borrow(point) is not None
    runtime._on_the_fly_warm_up_f64_json(point)
    assert seams.exclusive_array_borrow(point) is not None


# ---------------------------------------------------------------------------------------------
# Threads and the borrow flag.

def test_the_warm_up_releases_the_interpreter_lock(runtime, point):
    # The callback is a built-in: no Python code runs in the call that could hand the lock over, so the other
    # thread gets it only where the warm-up itself gives it up.
    seen = []
    go = threading.Event()
    other = threading.Thread(target=lambda: go.wait() and seen.append("other thread"))
    other.start()
    go.set()
    runtime._on_the_fly_warm_up_f64_json(point, progress_callback=seen.append)
    other.join()
    assert "other thread" in seen
    assert seen.index("other thread") < len(seen) - 1  # before the final event
    assert stage_of(seen[-1]) == ("end", "first_evaluation")


def test_another_thread_cannot_use_the_warming_runtime_but_can_use_its_own(lc_artifact, runtime, point):
    outcome = {}
    first_done = threading.Event()

    def other():
        # No exception object is kept: its frames would keep this thread's runtime for the collector, which
        # may run on another thread.
        try:
            runtime._on_the_fly_runtime_state_census_json()
        except BaseException as error:  # the binding's internal failure derives from BaseException
            outcome["same"] = (type(error), str(error))
        first_done.set()
        own = trindle.Runtime(lc_artifact)
        outcome["own"] = json.loads(own._on_the_fly_warm_up_f64_json(physical_points(1, LEGS, seed=42)))

    thread = threading.Thread(target=other)

    def callback(line):
        if not thread.ident:  # at the first event, on the calling thread
            thread.start()
            assert first_done.wait(timeout=60)

    summary = json.loads(runtime._on_the_fly_warm_up_f64_json(point, progress_callback=callback))
    thread.join()
    kind, message = outcome["same"]
    assert not issubclass(kind, Exception) and message == UNSENDABLE
    assert outcome["own"]["first_evaluation_completed"] is True
    assert summary["first_evaluation_completed"] is True


def test_the_runtime_is_borrowed_exclusively_while_it_warms_up(runtime, point):
    seen = []

    def callback(line):
        if not seen:  # the first event comes on the calling thread
            for call in (lambda: runtime._on_the_fly_warm_up_f64_json(point), runtime._on_the_fly_runtime_state_census_json,
                         runtime._on_the_fly_selector_ordinals_json):
                kind, message, _ = raised(call)
                seen.append((kind, message))

    runtime._on_the_fly_warm_up_f64_json(point, progress_callback=callback)
    assert seen == [(RuntimeError, "Already borrowed"), (RuntimeError, "Already mutably borrowed"),
                    (RuntimeError, "Already mutably borrowed")]
    assert census(runtime)["retained_selection_count"] == 1  # the flag was released


# ---------------------------------------------------------------------------------------------
# Introspection.

def test_the_introspections_return_the_engine_documents(runtime, point):
    physics = json.loads(runtime.physics_json())
    first_helicity = physics["helicities"][0]["id"]
    last_flow = physics["color_components"][-1]["id"]

    assert json.loads(runtime._on_the_fly_selector_ordinals_json()) == {"color_ordinals": None,
                                                                        "helicity_ordinals": None}
    ordinals = json.loads(runtime._on_the_fly_selector_ordinals_json([first_helicity], color_flow_ids=[last_flow]))
    assert ordinals == {"color_ordinals": [len(physics["color_components"]) - 1], "helicity_ordinals": [0]}

    context = json.loads(runtime._on_the_fly_benchmark_context_json(color_flow_ids=[last_flow]))
    assert (context["process_id"], context["selected_color_ids"]) == ("gg_gg", [last_flow])

    before = census(runtime)
    assert before["kind"].startswith("trindle-on-the-fly-runtime-state-census")
    assert before["retained_family_count"] == 0
    runtime._on_the_fly_warm_up_f64_json(point)
    assert census(runtime)["retained_family_count"] == 1
    assert trindle.Runtime._on_the_fly_runtime_state_census_json.__doc__ == (
        "Private read-only production introspection of retained compact OTF state.")


def test_a_contracted_colour_runtime_refuses_colour_selectors(full_colour_artifact):
    runtime = trindle.Runtime(full_colour_artifact)
    assert json.loads(runtime._on_the_fly_benchmark_context_json())["selected_color_ids"] == []
    assert json.loads(runtime._on_the_fly_selector_ordinals_json())["color_ordinals"] is None
    with pytest.raises(trindle.SelectorError,
                       match=r"^on-the-fly contracted color does not expose benchmark color selectors$"):
        runtime._on_the_fly_benchmark_context_json(["color:contracted"])
    with pytest.raises(trindle.SelectorError,
                       match=r"^on-the-fly contracted color does not expose color selector ordinals$"):
        runtime._on_the_fly_selector_ordinals_json(color_flow_ids=["color:contracted"])


def test_a_runtime_of_another_kind_has_no_documents_and_no_warm_up(seams):
    runtime = seams.stand_in_runtime(trindle_fixtures.physics_json())
    legs = len(json.loads(runtime.physics_json())["external_particles"])
    assert runtime._on_the_fly_benchmark_context_json() is None
    assert runtime._on_the_fly_selector_ordinals_json() is None
    assert runtime._on_the_fly_runtime_state_census_json() is None
    with pytest.raises(trindle.CompatibilityError, match="the explicit warm-up API requires an on-the-fly artifact"):
        runtime._on_the_fly_warm_up_f64_json(np.zeros((1, legs, 4)))
