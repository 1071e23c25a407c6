"""The eager artifacts of the Python tests, the example script and the benchmarks: phi^3 2 -> 2 and
e+ e- -> mu+ mu- in massless QED, written by the test build's eager fixture writer (tests/tools), which the
module's test build installs beside the package, or by the Python artifact writer (tests/python/writer) from
Python inputs, its kernels compiled from the fixture writer's C source; random 2 -> 2 points and the closed
formulas of both."""

import json
import pathlib
import subprocess
import tempfile

import numpy as np

import velmorra

WRITER = pathlib.Path(velmorra.__file__).parent / "_test_tools" / "eager-fixture-writer"
PHI3_MASS = 0.5  # the propagator mass "m" and the external mass of the phi^3 artifact
# The artifacts' normalizations: the two identical final-state phi; the average over the e+ e- spins.
PHI3_NORMALIZATION = 0.5
EE_MUMU_NORMALIZATION = 0.25


def have_writer():
    return WRITER.exists()


def write(directory, process, backend="cpp", variant="plain"):
    """Writes the artifact of `process` ("phi3" or "ee-mumu") under `directory` with its kernels compiled for
    `backend` ("cpp" or "jit"), as `variant` ("plain", "compact-reduction", "tampered", "stale",
    "reversed-capabilities"); returns the writer's description (process id, parameters, root)."""
    written = subprocess.run([str(WRITER), "--process", process, "--backend", backend, "--variant", variant,
                              str(directory)], check=True, capture_output=True, text=True)
    return json.loads(written.stdout)


def kernel_c_source(process):
    """The C source of the kernel library the fixture writer compiles for `process` ("phi3" or "ee-mumu")."""
    with tempfile.TemporaryDirectory() as directory:
        write(pathlib.Path(directory) / "artifact", process)
        return (pathlib.Path(directory) / "artifact" / "model" / "eager-kernels" / "src" / "kernels.c").read_text()


def write_with_python(directory, process, **options):
    """Writes the artifact of `process` under `directory` with the Python artifact writer: its lowering input written
    in Python (`options` passed to the process's input builder) and lowered by `_lower_eager_runtime_v1`, its kernels
    compiled from the fixture writer's C source; returns the writer's description (artifact root, process id,
    handed-over input, lowering result)."""
    from writer import eager_artifact, eager_processes
    return eager_artifact.write_eager_artifact(directory, eager_processes.PROCESSES[process](**options),
                                               kernel_c_source(process))


def two_to_two_points(count, mass, seed, final_mass=None):
    """Physical 2 -> 2 points in the centre-of-mass frame, beams along z, the scattering angle away from the forward
    and backward directions: the beams of mass `mass`, the final legs of mass `final_mass` (default `mass`), every
    beam energy between 50 and 500."""
    final_mass = mass if final_mass is None else final_mass
    rng = np.random.default_rng(seed)
    points = np.empty((count, 4, 4))
    for p in range(count):
        energy = 50.0 + 450.0 * rng.random()
        momentum = np.sqrt(energy * energy - mass * mass)
        final_momentum = np.sqrt(energy * energy - final_mass * final_mass)
        cos_theta = -0.9 + 1.8 * rng.random()
        sin_theta = np.sqrt(1.0 - cos_theta * cos_theta)
        phi = 2.0 * np.pi * rng.random()
        direction = np.array([sin_theta * np.cos(phi), sin_theta * np.sin(phi), cos_theta])
        points[p, 0] = [energy, 0.0, 0.0, momentum]
        points[p, 1] = [energy, 0.0, 0.0, -momentum]
        points[p, 2] = [energy, *(final_momentum * direction)]
        points[p, 3] = [energy, *(-final_momentum * direction)]
    return points


def square(v):
    return v[..., 0] ** 2 - v[..., 1] ** 2 - v[..., 2] ** 2 - v[..., 3] ** 2


def mandelstam(points):
    """s = (p1 + p2)^2, t = (p1 - p3)^2, u = (p2 - p3)^2 of every point."""
    p1, p2, p3 = points[:, 0], points[:, 1], points[:, 2]
    return square(p1 + p2), square(p1 - p3), square(p2 - p3)


def phi3_formula(points, g, m):
    """g^4 (1/(s - m^2) + 1/(t - m^2) + 1/(u - m^2))^2, times the artifact's normalization."""
    s, t, u = mandelstam(points)
    m2 = m * m
    return PHI3_NORMALIZATION * g**4 * (1.0 / (s - m2) + 1.0 / (t - m2) + 1.0 / (u - m2)) ** 2


def ee_mumu_cells(points, e):
    """The two nonzero helicity cells' values of every point, 4 e^4 u^2 / s^2 and 4 e^4 t^2 / s^2 (each taken
    by two helicity configurations), times the artifact's normalization."""
    s, t, u = mandelstam(points)
    return (EE_MUMU_NORMALIZATION * 4.0 * e**4 * u * u / (s * s),
            EE_MUMU_NORMALIZATION * 4.0 * e**4 * t * t / (s * s))


def ee_mumu_formula(points, e):
    """The spin sum 8 e^4 (t^2 + u^2) / s^2, times the artifact's normalization."""
    first, second = ee_mumu_cells(points, e)
    return 2.0 * (first + second)


def massive_ee_mumu_formula(points, e, muon_mass):
    """The spin sum with massless electrons and muons of mass m, 8 e^4 ((t - m^2)^2 + (u - m^2)^2 + 2 m^2 s) / s^2,
    times the artifact's normalization."""
    s, t, u = mandelstam(points)
    m2 = muon_mass * muon_mass
    return EE_MUMU_NORMALIZATION * 8.0 * e**4 * ((t - m2) ** 2 + (u - m2) ** 2 + 2.0 * m2 * s) / (s * s)
