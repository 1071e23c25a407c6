"""The warm-up progress bridge driven with made-up runtime-state events through the test seam: the JSON line each
event becomes, the callback's answers turned into decisions for the engine, the exception kept for the warm-up
method (or handed to the unraisable hook at the final event), and the JSON text of the warm-up summary."""

import json
import math
import sys

import pytest

START, UPDATE, END = 0, 1, 2
PREPARATION, QUERY_FAMILY, FINALIZATION, FIRST_EVALUATION = 0, 1, 2, 3

WRONG_ANSWER = "on-the-fly warm-up progress callback must return bool or None"
POISONED = "on-the-fly warm-up callback error lock was poisoned"
CANCELLED = "on-the-fly warm-up cancelled by its progress observer"

NON_FINAL = {"kind": START, "stage": QUERY_FAMILY, "completed": 0, "total": 3, "workers": 2}
FINAL = {"kind": END, "stage": FIRST_EVALUATION, "completed": 1, "total": 1, "workers": 2}


class Outer:
    class Boom(LookupError):
        pass


class Unprintable(Exception):
    def __str__(self):
        raise RuntimeError("no text")


def answering(*answers):
    """A callback giving `answers` in turn (an exception instance is raised), recording each line it receives."""
    lines = []
    pending = list(answers)

    def callback(line):
        lines.append(line)
        answer = pending.pop(0)
        if isinstance(answer, BaseException):
            raise answer
        return answer

    callback.lines = lines
    return callback


@pytest.mark.parametrize("event, text", [
    ({"kind": START, "stage": PREPARATION, "total": 1, "workers": 4},
     '{"schema_version":1,"kind":"start","stage":"process_preparation","completed":0,"total":1,'
     '"elapsed_seconds":0.0,"current_rss_bytes":null,"peak_rss_bytes":null,"workers":4,"message":null}'),
    ({"kind": UPDATE, "stage": QUERY_FAMILY, "completed": 3, "total": 7, "elapsed_seconds": 1e-7,
      "current_rss_bytes": 4096, "peak_rss_bytes": 8192, "workers": 8, "message": 'a "b"\\\n\x01é'},
     '{"schema_version":1,"kind":"update","stage":"query_family","completed":3,"total":7,'
     '"elapsed_seconds":1e-7,"current_rss_bytes":4096,"peak_rss_bytes":8192,"workers":8,'
     '"message":"a \\"b\\"\\\\\\n\\u0001é"}'),
    ({"kind": END, "stage": FINALIZATION, "completed": 1, "total": 1, "elapsed_seconds": 2.0,
      "message": "family finalization reused"},
     '{"schema_version":1,"kind":"end","stage":"family_finalization","completed":1,"total":1,'
     '"elapsed_seconds":2.0,"current_rss_bytes":null,"peak_rss_bytes":null,"workers":0,'
     '"message":"family finalization reused"}'),
    ({"kind": END, "stage": FIRST_EVALUATION, "completed": 1, "total": 1, "elapsed_seconds": math.nan},
     '{"schema_version":1,"kind":"end","stage":"first_evaluation","completed":1,"total":1,'
     '"elapsed_seconds":null,"current_rss_bytes":null,"peak_rss_bytes":null,"workers":0,"message":null}'),
])
def test_each_event_reaches_the_callback_as_one_compact_json_line(seams, event, text):
    callback = answering(None)
    assert seams.warm_up_progress(callback, [event]) == ([True], None)
    assert callback.lines == [text]
    assert list(json.loads(text)) == ["schema_version", "kind", "stage", "completed", "total", "elapsed_seconds",
                                      "current_rss_bytes", "peak_rss_bytes", "workers", "message"]


def test_resident_figures_stay_null_until_the_engine_has_a_sample(seams):
    callback = answering(None, None)
    events = [dict(NON_FINAL, cancellable=True), dict(NON_FINAL, cancellable=True, current_rss_bytes=4096)]
    assert seams.warm_up_progress(callback, events) == ([None, None], None)
    figures = [(e["current_rss_bytes"], e["peak_rss_bytes"]) for e in map(json.loads, callback.lines)]
    assert figures == [(None, None), (4096, 4096)]


@pytest.mark.parametrize("answer, cancellable, outcome, stored", [
    (None, False, True, None),
    (True, False, True, None),
    (False, False, False, None),
    (None, True, None, None),
    (True, True, None, None),
    (False, True, ("Evaluation", CANCELLED), None),
    (0, False, ("InvalidArgument", WRONG_ANSWER), TypeError),
    ("x", False, ("InvalidArgument", WRONG_ANSWER), TypeError),
    (0, True, ("InvalidArgument", WRONG_ANSWER), TypeError),
])
def test_the_callback_answer_becomes_the_engine_decision(seams, answer, cancellable, outcome, stored):
    outcomes, raised = seams.warm_up_progress(answering(answer), [dict(NON_FINAL, cancellable=cancellable)])
    assert outcomes == [outcome]
    if stored is None:
        assert raised is None
    else:
        assert type(raised) is stored and str(raised) == WRONG_ANSWER


def test_a_raise_is_kept_as_the_same_object_and_the_latest_wins(seams):
    first, second = KeyError("k"), Outer.Boom("lost")
    outcomes, raised = seams.warm_up_progress(answering(first, second, None), [NON_FINAL, NON_FINAL, NON_FINAL])
    assert outcomes == [("Evaluation", "on-the-fly warm-up progress callback failed: KeyError: 'k'"),
                        ("Evaluation", "on-the-fly warm-up progress callback failed: Outer.Boom: lost"),
                        True]
    assert raised is second
    assert raised.__traceback__ is not None


def test_an_exception_without_text_is_described_as_such(seams):
    outcomes, raised = seams.warm_up_progress(answering(Unprintable()), [NON_FINAL])
    assert outcomes == [("Evaluation", "on-the-fly warm-up progress callback failed: Unprintable: "
                                       "<exception str() failed>")]
    assert isinstance(raised, Unprintable)


@pytest.mark.parametrize("answer, kind, text", [(Outer.Boom("late"), Outer.Boom, "late"),
                                               (0, TypeError, WRONG_ANSWER)])
def test_a_failure_at_the_final_event_goes_to_the_unraisable_hook(seams, monkeypatch, answer, kind, text):
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", reports.append)
    callback = answering(answer)
    assert seams.warm_up_progress(callback, [FINAL]) == ([True], None)
    assert [(type(r.exc_value), str(r.exc_value), r.object) for r in reports] == [(kind, text, callback)]


def test_a_poisoned_slot_refuses_stores_and_the_read(seams):
    callback = answering(None, KeyError("k"), 0)
    outcomes, raised = seams.warm_up_progress(callback, [NON_FINAL, NON_FINAL, NON_FINAL], poisoned=True)
    assert outcomes == [True, ("Internal", POISONED), ("Internal", POISONED)]
    assert type(raised) is Exception and str(raised) == POISONED


def test_the_summary_is_one_compact_object_in_field_order(seams):
    assert seams.warm_up_summary_json({"elapsed_seconds": 0.125, "query_count": 12, "warmed_query_count": 12}) == (
        '{"schema_version":1,"elapsed_seconds":0.125,"query_count":12,"warmed_query_count":12,'
        '"current_rss_bytes":null,"peak_rss_bytes":null,"already_warm":false,"first_evaluation_completed":true}')
    text = seams.warm_up_summary_json({"elapsed_seconds": 3.0, "query_count": 2 ** 64 - 1, "current_rss_bytes": 4096,
                                       "peak_rss_bytes": 8192, "already_warm": True})
    assert text == ('{"schema_version":1,"elapsed_seconds":3.0,"query_count":18446744073709551615,'
                    '"warmed_query_count":0,"current_rss_bytes":4096,"peak_rss_bytes":8192,"already_warm":true,'
                    '"first_evaluation_completed":true}')
