#!/usr/bin/env bash
# Sets up, builds and runs every test: the core suites (plain, then under AddressSanitizer and
# UndefinedBehaviorSanitizer), then the Python suites against the installed module.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
"$ROOT/scripts/setup.sh"
export CMAKE_BUILD_PARALLEL_LEVEL="$JOBS"

echo "== release build: the engine, its tests and benchmarks, and the module with its test seams"
# One build serves the core tests and the tested module, so the engine is compiled once. The module
# goes into a private folder inside build/, never into the Python environment: that only ever
# receives the release module of scripts/run.sh.
TEST_SITE="$ROOT/build/test-site"
install_module --target "$TEST_SITE" --upgrade -Cbuild-dir=build/release -Ccmake.define.TRINDLE_BUILD_TESTS=ON \
  -Ccmake.define.TRINDLE_BUILD_BENCH=ON -Ccmake.define.TRINDLE_WERROR=ON

echo "== core tests"
ctest --test-dir "$ROOT/build/release" --parallel "$JOBS" --output-on-failure

echo "== core tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# Unoptimized, so the instrumented engine compiles quickly; warnings are judged by the release
# build (g++ reports false ones on instrumented code).
cmake -S "$ROOT" -B "$ROOT/build/sanitize" -G Ninja -DTRINDLE_BUILD_TESTS=ON -DTRINDLE_AREAS= \
  -DCMAKE_BUILD_TYPE=Debug -DTRINDLE_SANITIZE=ON -DTRINDLE_WERROR=OFF -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O0" >/dev/null
cmake --build "$ROOT/build/sanitize"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$ROOT/build/sanitize" --parallel "$JOBS" --output-on-failure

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
