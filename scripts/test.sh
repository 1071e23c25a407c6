#!/usr/bin/env bash
# Sets up, builds and runs every test: the core suites (on the plain engine and on the engine built
# with AddressSanitizer and UndefinedBehaviorSanitizer), then the Python suites against the module
# of the same build.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
"$ROOT/scripts/setup.sh"
export CMAKE_BUILD_PARALLEL_LEVEL="$JOBS"

echo "== release build: the engine (plain and sanitized), its tests and benchmarks, and the module with its test seams"
# One build serves the core tests and the tested module: the engine is compiled once as shipped and
# once with AddressSanitizer and UndefinedBehaviorSanitizer, the test code once for both. The module
# goes into a private folder inside build/, never into the Python environment: that only ever
# receives the release module of scripts/run.sh.
TEST_SITE="$ROOT/build/test-site"
install_module --target "$TEST_SITE" --upgrade -Cbuild-dir=build/release -Ccmake.define.TRINDLE_BUILD_TESTS=ON \
  -Ccmake.define.TRINDLE_BUILD_BENCH=ON -Ccmake.define.TRINDLE_SANITIZE=ON -Ccmake.define.TRINDLE_WERROR=ON

echo "== core tests, on the plain engine and (shards named sanitized:...) on the sanitized one"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$ROOT/build/release" --parallel "$JOBS" --output-on-failure

echo "== Python tests"
# Run from the tests folder against the private test build, whatever the environment has installed.
cd "$ROOT/tests/python"
PYTHONPATH="$TEST_SITE${PYTHONPATH:+:$PYTHONPATH}" "$PYTHON" -m pytest -q -p no:cacheprovider .
# The environment itself holds no test build: its module, if it has one, is the release one.
cd /
leaked=$("$PYTHON" - <<'PY'
try:
    import velmorra._trindle as module
except ImportError:
    module = None
print("yes" if hasattr(module, "_testing") else "no")
PY
)
if [[ "$leaked" != "no" ]]; then
  echo "the Python environment holds a test build of velmorra._trindle" >&2
  exit 1
fi
