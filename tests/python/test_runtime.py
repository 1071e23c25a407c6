import gc
import json
import sys
import warnings

import numpy as np
import pytest

import trindle_fixtures as fixtures
from trindle_fixtures import on_another_thread, raised
import velmorra._trindle as trindle

PRECISION_TEXT = ("raw velmorra._trindle supports only precision=16 for Quillara-free direct OstRel evaluation; "
                  "precision={} must be routed through the public Python Quillara executor")
UNSENDABLE = "{} is unsendable, but sent to another thread"


@pytest.fixture
def momenta():
    return fixtures.phase_space_points(3)


# --- construction -----------------------------------------------------------------------------------------------


@pytest.mark.parametrize("artifact, cause", [
    (1, "TypeError: expected str, bytes or os.PathLike object, not int"),
    (b"/tmp", "TypeError: 'bytes' object is not an instance of 'str'"),
])
@pytest.mark.parametrize("construct", [trindle.Runtime, trindle.Runtime.load])
def test_artifact_must_be_a_text_path(construct, artifact, cause):
    assert raised(lambda: construct(artifact)) == (
        TypeError, f"artifact must be a string or path-like object: {cause}", [])


def test_loading_errors_arrive_as_their_kinds_exception(tmp_path):
    missing = tmp_path / "missing"
    for construct in (trindle.Runtime, trindle.Runtime.load):
        kind, message, _ = raised(lambda: construct(missing, process=None, model_parameters=None))
        assert kind is trindle.ArtifactError and str(missing) in message


@pytest.mark.parametrize("call, expected", [
    (lambda p: trindle.Runtime(p, process=1),
     (TypeError, "'int' object is not an instance of 'str'", ["while processing 'process'"])),
    (lambda p: trindle.Runtime.load(p, mute_warnings=None),
     (TypeError, "'None' is not an instance of 'bool'", ["while processing 'mute_warnings'"])),
    (lambda p: trindle.Runtime(),
     (TypeError, "Runtime.__new__() missing 1 required positional argument: 'artifact'", [])),
    (lambda p: trindle.Runtime(p, "uux_epem"),
     (TypeError, "Runtime.__new__() takes 1 positional arguments but 2 were given", [])),
    (lambda p: trindle.Runtime.load(p, artifact=p),
     (TypeError, "Runtime.load() got multiple values for argument 'artifact'", [])),
    (lambda p: trindle.Runtime.load(p, colour="lc"),
     (TypeError, "Runtime.load() got an unexpected keyword argument 'colour'", [])),
])
def test_constructor_arguments(tmp_path, call, expected):
    assert raised(lambda: call(str(tmp_path))) == expected


# --- argument parsing and conversion ------------------------------------------------------------------------------


@pytest.mark.parametrize("call, expected", [
    (lambda r, m: r.evaluate(m, momenta=m),
     (TypeError, "Runtime.evaluate() got multiple values for argument 'momenta'", [])),
    (lambda r, m: r.evaluate(m, helicity=["h0"]),
     (TypeError, "Runtime.evaluate() got an unexpected keyword argument 'helicity'", [])),
    (lambda r, m: r.evaluate(m, ["h0"]),
     (TypeError, "Runtime.evaluate() takes 1 positional arguments but 2 were given", [])),
    (lambda r, m: r.evaluate(),
     (TypeError, "Runtime.evaluate() missing 1 required positional argument: 'momenta'", [])),
    (lambda r, m: r.evaluate(m, precision="16", helicities=None),
     (TypeError, "'str' object cannot be interpreted as an integer", ["while processing 'precision'"])),
    (lambda r, m: r.evaluate_resolved_with_prec(m, 16, None, None, None),
     (TypeError, "Runtime.evaluate_resolved_with_prec() takes from 2 to 4 positional arguments but 5 were given", [])),
    (lambda r, m: r.evaluate_with_prec(m),
     (TypeError, "Runtime.evaluate_with_prec() missing 1 required positional argument: 'decimal_digit_precision'", [])),
    (lambda r, m: r.set_model_parameter(),
     (TypeError, "Runtime.set_model_parameter() missing 2 required positional arguments: 'name' and 'value'", [])),
    (lambda r, m: r.evaluate(m, helicities="h0"),
     (TypeError, "a str is not accepted as a sequence", ["while processing 'helicities'"])),
    (lambda r, m: r.evaluate(m, color_flows=7),
     (TypeError, "'int' object is not an instance of 'Sequence'", ["while processing 'color_flows'"])),
    (lambda r, m: r.evaluate_resolved(m, helicities=["h0", 1]),
     (TypeError, "'int' object is not an instance of 'str'", ["while processing 'helicities'"])),
    (lambda r, m: r.evaluate(m, helicity_by_point=[0, -1, 0]),
     (OverflowError, "out of range integral type conversion attempted", ["while processing 'helicity_by_point'"])),
    (lambda r, m: r.evaluate(m, color_flow_by_point=[0, 2**32, 0]),
     (OverflowError, "out of range integral type conversion attempted", ["while processing 'color_flow_by_point'"])),
    (lambda r, m: r.evaluate(m, precision=-1),
     (OverflowError, "out of range integral type conversion attempted", ["while processing 'precision'"])),
    (lambda r, m: r.evaluate_with_prec(m, 2**32),
     (OverflowError, "out of range integral type conversion attempted", ["while processing 'decimal_digit_precision'"])),
    (lambda r, m: r.set_model_parameter(1, 2.0),
     (TypeError, "'int' object is not an instance of 'str'", ["while processing 'name'"])),
    (lambda r, m: r.set_model_parameter("g", True),
     (TypeError, 'model parameter "g" must be numeric, not bool', ["while processing 'value'"])),
    (lambda r, m: r.set_model_parameters(object()),
     (TypeError, "model_parameters must be a mapping from names to numbers", ["while processing 'mapping'"])),
])
def test_argument_refusals(runtime, momenta, call, expected):
    assert raised(lambda: call(runtime, momenta)) == expected


def test_no_argument_methods_refuse_arguments(runtime):
    with pytest.raises(TypeError):
        runtime.metadata_json(1)


# --- precision ----------------------------------------------------------------------------------------------------


@pytest.mark.parametrize("call, precision", [
    (lambda r: r.evaluate("not momenta", precision=15), 15),
    (lambda r: r.evaluate_with_prec([[1.0]], 32), 32),
    (lambda r: r.evaluate_resolved(np.zeros((0, 9, 4)), precision=0), 0),
    (lambda r: r.evaluate_resolved_with_prec(None, 17, ["h0"]), 17),
])
def test_only_precision_16_is_served_and_it_is_checked_before_the_momenta(runtime, call, precision):
    assert raised(lambda: call(runtime)) == (trindle.CompatibilityError, PRECISION_TEXT.format(precision), [])


# --- identity, documents, model parameters ---------------------------------------------------------------------------


def test_getters_equal_the_metadata_document(runtime):
    metadata = json.loads(runtime.metadata_json())
    assert (runtime.process, runtime.process_id, runtime.color_accuracy) == (
        metadata["process"], metadata["process_key"], metadata["color_accuracy"])
    assert (runtime.process, runtime.process_id, runtime.color_accuracy) == (fixtures.PROCESS, fixtures.PROCESS_ID, "lc")
    assert runtime.artifact_id == "stand-in artifact"
    assert json.loads(runtime.physics_json())["process_id"] == fixtures.PROCESS_ID
    assert isinstance(runtime._exact_runtime_state_json(), str)


def test_model_parameter_refusals_of_the_engine(runtime):
    assert raised(lambda: runtime.set_model_parameter("nope", 1.0)) == (
        trindle.ModelParameterError, f"model parameter nope is not declared by process {fixtures.PROCESS}", [])
    assert raised(lambda: runtime.set_model_parameters({"MZ": 90.0})) == (
        trindle.ModelParameterError, "model parameter MZ is derived or immutable", [])
    assert runtime.set_model_parameters({}) is None
    assert runtime.clear() is None


# --- warnings -------------------------------------------------------------------------------------------------------


def issued(call):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    return result, [str(w.message) for w in caught]


HELICITY_NOTE = "resolved evaluation contains only the helicities represented by this artifact"
REPRESENTATIVE_NOTE = "the selected resolved component reuses an exact symmetry representative"


def test_warnings_are_issued_once_per_runtime(make_runtime, momenta):
    runtime = make_runtime(helicity_coverage="selected")
    assert runtime.take_warnings() == []
    assert issued(lambda: runtime.evaluate(momenta, helicity_by_point=[0, 1, 0]))[1] == [HELICITY_NOTE]
    assert runtime.take_warnings() == []
    assert issued(lambda: runtime.evaluate_resolved(momenta))[1] == []


def test_muted_runtimes_queue_nothing_and_unmuting_does_not_repeat(make_runtime, momenta):
    runtime = make_runtime(helicity_coverage="selected", computed=(True, False))
    runtime.mute_warnings()
    assert issued(lambda: runtime.evaluate_resolved(momenta, helicities=["h1"]))[1] == []
    runtime.unmute_warnings()
    assert issued(lambda: runtime.evaluate_resolved(momenta))[1] == [HELICITY_NOTE]
    assert issued(lambda: runtime.evaluate_resolved(momenta, helicities=["h1"]))[1] == [REPRESENTATIVE_NOTE]


def test_warnings_as_errors_raise_the_first_and_lose_the_rest(make_runtime, momenta):
    runtime = make_runtime(helicity_coverage="selected", computed=(True, False))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match=HELICITY_NOTE):
            runtime.evaluate_resolved(momenta, helicities=["h1"])
    assert runtime.take_warnings() == []
    assert issued(lambda: runtime.evaluate_resolved(momenta, helicities=["h1"]))[1] == []


# --- threads and borrows ------------------------------------------------------------------------------------------------


def test_a_runtime_is_bound_to_its_thread(runtime, momenta):
    for call in (lambda: runtime.evaluate(momenta), lambda: runtime.process, lambda: runtime.take_warnings()):
        error = on_another_thread(call)["error"]
        assert not isinstance(error, Exception)
        assert str(error) == UNSENDABLE.format("_trindle::Runtime")
    assert runtime.evaluate(momenta) == pytest.approx(fixtures.stand_in_totals(momenta), rel=1e-15)


def test_a_runtime_stays_bound_to_its_ended_thread_when_the_system_reuses_its_identifier(make_runtime, momenta,
                                                                                          monkeypatch):
    import threading

    # Its owner has ended: wherever the runtime is dropped, the drop is reported.
    monkeypatch.setattr(sys, "unraisablehook", lambda report: None)

    made = {}

    def make():
        made["runtime"] = make_runtime()
        made["ident"] = threading.get_ident()

    owner = threading.Thread(target=make)
    owner.start()
    owner.join()
    # The system hands an ended thread's identifier to a later thread, usually the next one.
    for _ in range(100):
        outcome = {}

        def use():
            outcome["ident"] = threading.get_ident()
            try:
                made["runtime"].evaluate(momenta)
            except BaseException as error:  # the binding's internal failure derives from BaseException
                outcome["error"] = error

        thread = threading.Thread(target=use)
        thread.start()
        thread.join()
        assert str(outcome.get("error")) == UNSENDABLE.format("_trindle::Runtime")
        if outcome["ident"] == made["ident"]:
            break
    else:
        pytest.fail("no thread reused the owner's identifier")
    made.clear()


def test_reentrant_calls_are_refused_by_the_borrow_flag(make_runtime, momenta, monkeypatch):
    runtime = make_runtime(helicity_coverage="selected")
    seen = []

    def show(*_):
        for call in (runtime.take_warnings, lambda: runtime.process, runtime.metadata_json):
            try:
                call()
            except RuntimeError as error:
                seen.append(str(error))

    monkeypatch.setattr(warnings, "showwarning", show)
    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = show
        totals = runtime.evaluate(momenta, helicity_by_point=[1, 1, 1])
    assert seen == ["Already borrowed", "Already mutably borrowed", "Already mutably borrowed"]
    # One helicity for every point is evaluated as a batch selection (the stand-in lane adds 1000).
    assert totals == pytest.approx(fixtures.stand_in_totals(momenta) + 1000.0, rel=1e-15)
    assert runtime.take_warnings() == []  # the flag was released


def test_a_runtime_dropped_on_another_thread_is_released_and_reported(seams, make_runtime, monkeypatch):
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", lambda report: reports.append(report.exc_value))
    gc.collect()  # runtimes of earlier tests held in reference cycles would otherwise go during the count
    before = seams.live_runtimes()
    holder = [make_runtime()]
    assert seams.live_runtimes() == before + 1
    on_another_thread(lambda: holder.clear())
    assert seams.live_runtimes() == before
    assert [(type(e), str(e)) for e in reports] == [
        (RuntimeError, "_trindle::Runtime is unsendable, but is being dropped on another thread")]
