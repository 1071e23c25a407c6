import platform
import re

import pytest

import velmorra._trindle as trindle
from module_names import ALL_FUNCTIONS, CLASSES, EXCEPTIONS, NOT_YET_REGISTERED, RUNTIME_METHODS_NOT_YET_BUILT

FUNCTIONS = ["abi_version", "package_version", "native_build_inputs_sha256"]


def test_public_names_in_registration_order():
    every_name = EXCEPTIONS + CLASSES + ALL_FUNCTIONS
    assert len(every_name) == 34
    assert trindle.__all__ == [name for name in every_name if name not in NOT_YET_REGISTERED]
    public = {name for name in dir(trindle) if not name.startswith("_")}
    assert public == {name for name in trindle.__all__ if not name.startswith("_")}
    for name in RUNTIME_METHODS_NOT_YET_BUILT:
        assert not hasattr(trindle.Runtime, name)


def test_classes_belong_to_the_package_module_and_only_runtime_can_be_made():
    for name in CLASSES:
        cls = getattr(trindle, name)
        assert cls.__module__ == "velmorra._trindle" and cls.__qualname__ == name
        assert cls.__bases__ == (object,)
        with pytest.raises(TypeError):
            type("Derived", (cls,), {})
        if name != "Runtime":
            with pytest.raises(TypeError):
                cls()
    assert trindle.Runtime.__text_signature__ == (
        "(artifact, *, process=None, model_parameters=None, mute_warnings=False)")


@pytest.mark.parametrize(
    "name, base",
    [
        ("TrindleError", Exception),
        ("ArtifactError", "TrindleError"),
        ("CompatibilityError", "TrindleError"),
        ("EvaluationError", "TrindleError"),
        ("SelectorError", "EvaluationError"),
        ("ModelParameterError", "EvaluationError"),
    ],
)
def test_exception_hierarchy(name, base):
    exception = getattr(trindle, name)
    base = getattr(trindle, base) if isinstance(base, str) else base
    assert exception.__bases__ == (base,)
    assert exception.__module__ == "_trindle"
    assert exception.__qualname__ == name
    assert str(exception("message text")) == "message text"


def test_value_errors_are_not_module_errors():
    assert not issubclass(ValueError, trindle.TrindleError)
    assert not issubclass(trindle.CompatibilityError, trindle.EvaluationError)


def test_functions_belong_to_the_package_module():
    for name in FUNCTIONS + ["target_info"]:
        function = getattr(trindle, name)
        assert function.__module__ == "velmorra._trindle"
        assert function.__text_signature__ == "()"


def test_module_information():
    assert trindle.abi_version() == 1
    assert trindle.package_version() == "0.2.0"
    digest = trindle.native_build_inputs_sha256()
    assert re.fullmatch(r"[0-9a-f]{64}", digest)
    assert trindle.native_build_inputs_sha256() == digest


def test_target_info_describes_this_host():
    first, second = trindle.target_info(), trindle.target_info()
    assert first is not second
    host = {"Linux": "x86_64-unknown-linux-gnu", "Darwin": "x86_64-apple-darwin"}[platform.system()]
    assert first.triple == second.triple == host
    assert first.cpu_features == second.cpu_features and first.cpu_features is not first.cpu_features
    assert "sse2" in first.cpu_features


def test_information_functions_take_no_arguments():
    for name in FUNCTIONS + ["target_info"]:
        with pytest.raises(TypeError):
            getattr(trindle, name)(1)
