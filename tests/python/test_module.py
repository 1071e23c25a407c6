import re

import pytest

import velmorra._trindle as trindle

EXCEPTIONS = [
    "TrindleError",
    "ArtifactError",
    "CompatibilityError",
    "EvaluationError",
    "SelectorError",
    "ModelParameterError",
]
FUNCTIONS = ["abi_version", "package_version", "native_build_inputs_sha256"]


def test_public_names_in_registration_order():
    assert trindle.__all__[: len(EXCEPTIONS)] == EXCEPTIONS
    functions = [name for name in trindle.__all__ if callable(getattr(trindle, name))
                 and not isinstance(getattr(trindle, name), type)]
    assert functions[: len(FUNCTIONS)] == FUNCTIONS
    public = {name for name in dir(trindle) if not name.startswith("_")}
    assert public == {name for name in trindle.__all__ if not name.startswith("_")}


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
    for name in FUNCTIONS:
        function = getattr(trindle, name)
        assert function.__module__ == "velmorra._trindle"
        assert function.__text_signature__ == "()"


def test_module_information():
    assert trindle.abi_version() == 1
    assert trindle.package_version() == "0.2.0"
    digest = trindle.native_build_inputs_sha256()
    assert re.fullmatch(r"[0-9a-f]{64}", digest)
    assert trindle.native_build_inputs_sha256() == digest


def test_information_functions_take_no_arguments():
    for name in FUNCTIONS:
        with pytest.raises(TypeError):
            getattr(trindle, name)(1)
