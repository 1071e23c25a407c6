import pytest

import trindle_fixtures
import velmorra._trindle as trindle

SEAMS = getattr(trindle, "_testing", None)


@pytest.fixture
def seams():
    if SEAMS is None:
        pytest.skip("the module was built without its test seams (TRINDLE_BUILD_TESTS=OFF)")
    return SEAMS


@pytest.fixture
def make_runtime(seams):
    """A runtime over the test build's stand-in lane, for the example process's physics."""
    def make(**physics_options):
        return seams.stand_in_runtime(trindle_fixtures.physics_json(**physics_options))
    return make


@pytest.fixture
def runtime(make_runtime):
    return make_runtime()
