"""The recurrence artifacts of the Python tests and benchmarks: gluon processes written by the test build's
artifact generator program (tests/tools), which the module's test build installs beside the package, and
physical phase-space points for them."""

import json
import pathlib
import subprocess

import numpy as np

import velmorra

GENERATOR = pathlib.Path(velmorra.__file__).parent / "_test_tools" / "recurrence-artifact-generator"
INCOMING = 2


def have_generator():
    return GENERATOR.exists()


def generate(directory, gluons, strategy="replay", plan="hand-written", color="expanded", companion=False,
             bootstrap_ready=False):
    """Writes the artifact of `gluons` gluons under `directory` ("replay", "union" or "contracted"; its plan
    "hand-written", "lowered" from the gluon recurrence program or "constructed" by recurrence construction
    (replay and union); a contracted artifact's colour payload "expanded" or "symmetric-group", with
    `companion` also its helicity-selector companion, which needs the symmetric-group payload; with
    `bootstrap_ready` laid out for a bootstrap image of its process, an empty evaluator payload container
    declared and recorded in "artifact.json"); returns the generator's description of its plan (identities,
    header counts and every exact table)."""
    written = subprocess.run([str(GENERATOR), "--gluons", str(gluons), "--strategy", strategy, "--plan", plan,
                              "--color", color, *(["--companion"] if companion else []),
                              *(["--bootstrap-ready"] if bootstrap_ready else []), str(directory)],
                             check=True, capture_output=True, text=True)
    return json.loads(written.stdout)


def process_set(directory, gluon_counts, default=None):
    """Writes under `directory` one bootstrap-ready process-set artifact of the topology-replay processes of
    `gluon_counts` gluons, written apart and merged: every process listed, `default` its default process (None:
    none), its runtime record naming the execution-set manifest "execution-set.json", which names each process's
    "execution.json"; returns the process ids in order."""
    written = subprocess.run([str(GENERATOR), "--process-set", ",".join(str(n) for n in gluon_counts),
                              *(["--default", default] if default else []), str(directory)],
                             check=True, capture_output=True, text=True)
    return json.loads(written.stdout)["process_ids"]


def package_published(directory, container, catalog_json):
    """Writes under `directory` the artifact of the plan in the runtime container `container` that
    `_lower_recurrence_direct_v2` published, lowered against the direct-template catalog `catalog_json` (bytes);
    returns the generator's description of the plan."""
    catalog = pathlib.Path(directory).parent / (pathlib.Path(directory).name + ".catalog.json")
    catalog.write_bytes(catalog_json)
    written = subprocess.run([str(GENERATOR), "--plan", "published", str(container), "--direct-catalog", str(catalog),
                              str(directory)], check=True, capture_output=True, text=True)
    catalog.unlink()
    return json.loads(written.stdout)


def kernel_pack(directory):
    """Writes the generated artifacts' prepared kernel pack (one portable JIT kernel, no direct-template catalog)
    under `directory`: "eager-kernel-pack.json" and its payloads under "eager-kernels"."""
    subprocess.run([str(GENERATOR), "--kernel-pack", str(directory)], check=True, capture_output=True, text=True)
    return pathlib.Path(directory)


def bootstrap_build_context(directory):
    """The build context of the bootstrap image of the one process of the bootstrap-ready artifact in
    `directory`, as the artifact writer gives it, made from its "artifact.json"."""
    artifact = json.loads((pathlib.Path(directory) / "artifact.json").read_text())
    return {"schema_version": 1, "staged_root": str(directory), "producer": artifact["producer"],
            "runtime": artifact["runtime"], "process": artifact["processes"][0], "payloads": artifact["payloads"],
            "evaluator_payload_container": artifact["extensions"]["evaluator_payload_container"]}


def declare_bootstrap(directory, image):
    """Writes `image` as the bootstrap image of the artifact's process and declares it in "artifact.json"
    (its record in the inventory, the artifact id recomputed)."""
    image_file = pathlib.Path(directory).parent / (pathlib.Path(directory).name + ".image")
    image_file.write_bytes(image)
    subprocess.run([str(GENERATOR), "--declare-bootstrap", str(image_file), str(directory)], check=True,
                   capture_output=True, text=True)
    image_file.unlink()


def physical_points(count, legs, seed):
    """Massless points: two beams along z of energy E each, the outgoing legs flat in phase space (RAMBO)."""
    rng = np.random.default_rng(seed)
    points = np.empty((count, legs, 4))
    for p in range(count):
        energy = 100.0 + 400.0 * rng.random()
        points[p, 0] = [energy, 0.0, 0.0, energy]
        points[p, 1] = [energy, 0.0, 0.0, -energy]
        q = np.empty((legs - INCOMING, 4))
        for i in range(legs - INCOMING):
            cos_theta, phi = 2.0 * rng.random() - 1.0, 2.0 * np.pi * rng.random()
            q0 = -np.log(rng.random() * rng.random())
            sin_theta = np.sqrt(1.0 - cos_theta**2)
            q[i] = [q0, q0 * sin_theta * np.cos(phi), q0 * sin_theta * np.sin(phi), q0 * cos_theta]
        total = q.sum(axis=0)
        mass = np.sqrt(total[0] ** 2 - total[1:] @ total[1:])
        b, gamma, x = -total[1:] / mass, total[0] / mass, 2.0 * energy / mass
        a = 1.0 / (1.0 + gamma)
        for i, qi in enumerate(q):
            bq = b @ qi[1:]
            points[p, INCOMING + i, 0] = x * (gamma * qi[0] + bq)
            points[p, INCOMING + i, 1:] = x * (qi[1:] + b * qi[0] + a * bq * b)
    return points
