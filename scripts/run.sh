#!/usr/bin/env bash
# Sets up, builds and installs the module, then writes the example "compiled" artifact (with the
# tests' fixture writer), opens it with `Runtime` and evaluates a few phase-space points; then
# writes an "eager" e+ e- -> mu+ mu- artifact with the tests' eager fixture writer and evaluates it
# the same way. The eager writer is a test program: only its own target is built (with the engine
# it links, in build/example-tools), which is cheaper than the module with all its tests.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
"$ROOT/scripts/setup.sh"
install_module
export EXAMPLE_ARTIFACT="$ROOT/build/example-artifact"
rm -rf "$EXAMPLE_ARTIFACT"
TOOLS="$ROOT/build/example-tools"
cmake -S "$ROOT" -B "$TOOLS" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRINDLE_BUILD_TESTS=ON >/dev/null
cmake --build "$TOOLS" --target trindle_eager_fixture_writer --parallel "$JOBS" >/dev/null
export EAGER_WRITER="$TOOLS/tests/core/eager-fixture-writer"
export EAGER_ARTIFACT="$ROOT/build/example-eager-artifact"
rm -rf "$EAGER_ARTIFACT"
cd /
"$PYTHON" - "$ROOT/tests/python" <<'PY'
import os
import sys

import numpy as np

import velmorra._trindle as trindle

sys.path.insert(0, sys.argv[1])
import trindle_fixtures as fixtures  # noqa: E402

print(f"velmorra._trindle {trindle.package_version()} (ABI {trindle.abi_version()}) on {trindle.target_info().triple}")
artifact = fixtures.write_compiled_artifact(os.environ["EXAMPLE_ARTIFACT"])
runtime = trindle.Runtime(artifact)
physics = runtime.physics
print(f"artifact {artifact}")
print(f"process {runtime.process_id}: {runtime.process} ({runtime.color_accuracy} colour)")
for particle in physics.external_particles:
    print(f"  leg {particle.label}: {particle.name:3} pdg {particle.pdg_id:4} {particle.state}")
print("helicities:")
for helicity in physics.helicities:
    role = "computed" if helicity.computed else f"reuses {helicity.representative_id}"
    print(f"  {helicity.id}: {helicity.values} ({role})")

points = fixtures.phase_space_points(4)
resolved = runtime.evaluate_resolved(points)
expected = np.abs(fixtures.amplitude_formula(points)) ** 2
print(f"\n{len(points)} points, gscale = 1.5: |A|^2 per helicity, their total, and the closed formula")
print("(columns: the point; evaluate_resolved's value of each helicity, h1 reusing h0's amplitude so each holds half;"
      " their sum, which evaluate returns; |formula|^2 of the stage functions)")
print(f"  {'point':>5}  " + "  ".join(f"{h:>22}" for h in resolved.helicity_ids) + f"  {'total':>22}  {'formula':>22}")
for p, (values, total) in enumerate(zip(resolved.values, resolved.total())):
    columns = "  ".join(f"{row[0]:22.15e}" for row in values)
    print(f"  {p:>5}  {columns}  {total:22.15e}  {expected[p]:22.15e}")
runtime.set_model_parameter("gscale", 3.0)
print("\nwith gscale = 3.0: evaluate gives", ", ".join(f"{v:.6e}" for v in runtime.evaluate(points)))

# The eager artifact: e+ e- -> mu+ mu- in massless QED, its kernels compiled from the Feynman rules.
import subprocess  # noqa: E402

import eager_fixtures  # noqa: E402

subprocess.run([os.environ["EAGER_WRITER"], "--process", "ee-mumu", os.environ["EAGER_ARTIFACT"]], check=True,
               capture_output=True)
runtime = trindle.Runtime(os.environ["EAGER_ARTIFACT"])
print(f"\nartifact {os.environ['EAGER_ARTIFACT']}")
print(f"process {runtime.process_id}: {runtime.process} (eager, {len(runtime.physics.helicities)} helicities, e = 0.5)")
points = eager_fixtures.two_to_two_points(4, 0.0, seed=1)
resolved = runtime.evaluate_resolved(points)
s, t, u = eager_fixtures.mandelstam(points)
formula = 8 * 0.5**4 * (t * t + u * u) / (s * s)
print("per point: the four nonzero helicity cells of |M|^2 (times the artifact's spin average 1/4), their total,")
print("which evaluate returns, and 8 e^4 (t^2 + u^2) / s^2 (summed over spins, not averaged)")
for p, (values, total) in enumerate(zip(resolved.values, resolved.total())):
    cells = [(h, row[0]) for h, row in zip(resolved.helicity_ids, values) if abs(row[0]) > 1e-12 * total]
    print(f"  point {p}: " + "  ".join(f"{h} {v:.6e}" for h, v in cells))
    print(f"           total {total:.12e}   formula {formula[p]:.12e}   formula / 4 {formula[p] / 4:.12e}")
PY
