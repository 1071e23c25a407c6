#!/usr/bin/env bash
# Sets up, builds and runs every test: the core suites (plain, then under AddressSanitizer and
# UndefinedBehaviorSanitizer), then the Python suites against the installed module.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
"$ROOT/scripts/setup.sh"

configure() {  # build dir, extra cmake arguments...
  local dir="$1"; shift
  cmake -S "$ROOT" -B "$ROOT/build/$dir" -G Ninja -DTRINDLE_BUILD_TESTS=ON -DTRINDLE_AREAS= "$@" >/dev/null
  cmake --build "$ROOT/build/$dir" --parallel "$JOBS"
}

echo "== core tests"
configure core -DCMAKE_BUILD_TYPE=Release -DTRINDLE_BUILD_BENCH=ON -DTRINDLE_WERROR=ON
ctest --test-dir "$ROOT/build/core" --parallel "$JOBS" --output-on-failure

echo "== core tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# Warnings are judged by the release build; at -O1 with instrumentation g++ reports false ones.
configure sanitize -DCMAKE_BUILD_TYPE=Debug -DTRINDLE_SANITIZE=ON -DTRINDLE_WERROR=OFF -DCMAKE_CXX_FLAGS_DEBUG="-g -O1"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$ROOT/build/sanitize" --parallel "$JOBS" --output-on-failure

echo "== Python tests"
install_module -Ccmake.define.TRINDLE_WERROR=ON
# Run from the tests folder so that the installed package, not the source tree, is imported.
cd "$ROOT/tests/python"
"$PYTHON" -m pytest -q -p no:cacheprovider .
