#!/usr/bin/env bash
# Sets up, builds and installs the module, then writes the example "compiled" artifact (with the
# tests' fixture writer), opens it with `Runtime` and evaluates a few phase-space points; then
# builds an "eager" e+ e- -> mu+ mu- artifact and a "recurrence" g g -> g g artifact from Python
# inputs alone, through `_lower_eager_runtime_v1` and `_lower_recurrence_direct_v2` (the tests'
# Python artifact writer, tests/python/writer), and evaluates them beside their closed formulas;
# last, a g g -> g g "on-the-fly" artifact written by the artifact generator, warmed up with its
# progress printed, and evaluated beside the recurrence runtime and the closed formula.
# The eager kernels are compiled from the eager fixture writer's C source and the recurrence kernel
# pack comes from the recurrence artifact generator: both are test programs, of which only their
# own targets are built (with the engine they link, in build/example-tools), which is cheaper than
# the module with all its tests.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
"$ROOT/scripts/setup.sh"
install_module
export EXAMPLE_ARTIFACT="$ROOT/build/example-artifact"
rm -rf "$EXAMPLE_ARTIFACT"
TOOLS="$ROOT/build/example-tools"
cmake -S "$ROOT" -B "$TOOLS" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRINDLE_BUILD_TESTS=ON >/dev/null
cmake --build "$TOOLS" --target trindle_eager_fixture_writer trindle_recurrence_artifact_generator \
  --parallel "$JOBS" >/dev/null
export EAGER_WRITER="$TOOLS/tests/core/eager-fixture-writer"
export RECURRENCE_GENERATOR="$TOOLS/tests/core/recurrence-artifact-generator"
export EAGER_ARTIFACT="$ROOT/build/example-eager-artifact"
export RECURRENCE_ARTIFACT="$ROOT/build/example-recurrence-artifact"
export ON_THE_FLY_ARTIFACT="$ROOT/build/example-on-the-fly-artifact"
rm -rf "$EAGER_ARTIFACT" "$RECURRENCE_ARTIFACT" "$ON_THE_FLY_ARTIFACT"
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

# The eager artifact: e+ e- -> mu+ mu- in massless QED, its lowering input written in Python and lowered by
# `_lower_eager_runtime_v1`, its kernels compiled from the fixture writer's C source.
import pathlib  # noqa: E402
import tempfile  # noqa: E402

import eager_fixtures  # noqa: E402
import recurrence_fixtures  # noqa: E402

eager_fixtures.WRITER = pathlib.Path(os.environ["EAGER_WRITER"])
recurrence_fixtures.GENERATOR = pathlib.Path(os.environ["RECURRENCE_GENERATOR"])
written = eager_fixtures.write_with_python(os.environ["EAGER_ARTIFACT"], "ee-mumu")
runtime = trindle.Runtime(written["artifact_root"])
print(f"\nartifact {written['artifact_root']} (from Python inputs, lowering input {written['lowering_input'].digest})")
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

# The recurrence artifact: g g -> g g in leading colour (all-flow union), the model template and the builder input
# written in Python and lowered by `_lower_recurrence_direct_v2`, beside the Parke-Taylor values.
import parke_taylor  # noqa: E402
from builder_input_writer import ALL_FLOW_UNION  # noqa: E402
from recurrence_lowering_inputs import gluons, model, runtime_catalog  # noqa: E402
from writer.recurrence_artifact import write_recurrence_artifact  # noqa: E402

template, pack, _ = model()
domains = [next(t for t in template.tables if t.name == name).row_count for name in ("current_states", "sources")]
with tempfile.TemporaryDirectory() as kernels:
    root, report = write_recurrence_artifact(
        os.environ["RECURRENCE_ARTIFACT"], "gg_gg", "g g > g g", gluons(4, ALL_FLOW_UNION), template,
        runtime_catalog(), pack, domains, recurrence_fixtures.kernel_pack(kernels), point_tile_size=64,
        workspace_mib=16, relation_discovery_mode="off", relation_discovery_precision_digits=96,
        relation_discovery_probe_count=4, relation_discovery_verification_probe_count=4,
        relation_discovery_relative_tolerance=1e-70, relation_discovery_absolute_tolerance=1e-80,
        relation_discovery_seed=0x56454C4D, color_accuracy="lc")
runtime = trindle.Runtime(root)
print(f"\nartifact {root} (from Python inputs, builder input {report['builder_input_sha256']})")
print(f"process {runtime.process_id}: {runtime.process} (recurrence, {report['inspection_summary']['lc_flow_layout']},"
      f" {len(runtime.physics.helicities)} helicities, G = 1)")
points = recurrence_fixtures.physical_points(4, 4, seed=1)
# One reference for every kind: the Parke-Taylor sum over every helicity and all 3! colour orderings (1, σ).
formula = parke_taylor.total(points)
print("per point: the sum over helicities and colour orderings of |A|^2, which evaluate returns, and the same sum")
print("over every helicity and all six orderings (1, σ) of the Parke-Taylor |<ab>|^8 / |<12><23><34><41>|^2")
print("of the crossed legs")
for p, (value, expected) in enumerate(zip(runtime.evaluate(points), formula)):
    print(f"  point {p}: evaluate {value:.12e}   Parke-Taylor {expected:.12e}")

# The on-the-fly artifact of g g -> g g (leading colour), written by the artifact generator with the recurrence
# artifact of the same process beside it: warmed up for one point, its progress printed line by line, then
# evaluated beside the recurrence runtime and Parke-Taylor.
import json  # noqa: E402
import subprocess  # noqa: E402

on_the_fly_root = os.path.join(os.environ["ON_THE_FLY_ARTIFACT"], "on_the_fly")
subprocess.run([str(recurrence_fixtures.GENERATOR), "--on-the-fly", "gg-gg", on_the_fly_root], check=True,
               capture_output=True)
recurrence_root = os.path.join(os.environ["ON_THE_FLY_ARTIFACT"], "recurrence")
recurrence_fixtures.generate(recurrence_root, 4)
runtime = trindle.Runtime(on_the_fly_root)
print(f"\nartifact {on_the_fly_root}")
print(f"process {runtime.process_id}: {runtime.process} (on-the-fly, {len(runtime.physics.helicities)} helicities)")
print("warm-up for the first point, every helicity and colour flow; its progress events:")
summary = runtime._on_the_fly_warm_up_f64_json(points[:1], progress_callback=lambda line: print(f"  {line}"))
print(f"summary: {summary}")
values = runtime.evaluate(points)
recurrence = trindle.Runtime(recurrence_root).evaluate(points)
print("per point: evaluate of the on-the-fly runtime (its query families built by the warm-up), the recurrence")
print("runtime of the same process, and the Parke-Taylor sum over every helicity and all six colour orderings")
for p, (value, other, expected) in enumerate(zip(values, recurrence, formula)):
    print(f"  point {p}: on-the-fly {value:.12e}   recurrence {other:.12e}   Parke-Taylor {expected:.12e}")
census = json.loads(runtime._on_the_fly_runtime_state_census_json())
print(f"retained selections {census['retained_selection_count']}, process preparations "
      f"{census['process_preparation_count']}")
PY
