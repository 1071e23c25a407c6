"""Whole "eager" artifacts of one process, written by Python: the process's lowering input lowered and published
by `_lower_eager_runtime_v1`, a "cpp" prepared kernel pack compiled here from C source (given, or the library of the
process kernels' own statements, `kernel_library_source`), the runtime physics, the
execution manifest made from the lowering result, and artifact.json declaring every file with its size and
SHA-256.

Layout, under the artifact root:
  artifact.json                              the process, its two eager capabilities (also the runtime's),
                                             "processes/{id}/execution.json" as the evaluator manifest
  config/requested.toml, config/effective.toml
  model/eager-kernel-pack.json               the kernel pack (evaluator manifest)
  model/eager-kernels/lib/kernels.so         the library compiled from src/kernels.c with
                                             "cc -shared -fPIC -O2 -ffp-contract=off"
  model/eager-kernels/src/kernels.c          the C source (evaluator state, like the pack's other payloads)
  model/eager-kernels/state/k{id}.bin        each kernel's evaluator state, "exact state of kernel {id}"
  processes/{id}/physics.json                runtime physics
  processes/{id}/execution.json              evaluator manifest
  processes/{id}/eager-runtime.kolvex        evaluator state: the published container

The C source is a library of the pack's conventions: per kernel k the evaluator entry points "kernel_{k}..." and
the eager DirectTable "velmorra_eager_direct_table_k{k:08x}_v1" with its metadata record, which names the
SHA-256 of the kernel's evaluator state.
"""

import dataclasses
import hashlib
import json
import pathlib
import subprocess
import tempfile

import velmorra._trindle as trindle

HOST_TRIPLE = "x86_64-unknown-linux-gnu"
CAPABILITIES = ["eager-direct-arena-v1", "trindle.eager-runtime-layout.complex-f64.v1"]
CONTAINER = "eager-runtime.kolvex"
PACK_MANIFEST = "model/eager-kernel-pack.json"
PACK_ROOT = "model/eager-kernels"
EXECUTION_KIND = "velmorra-runtime-eager-execution"
SETTINGS = {"cxx_flags": "-O2"}


def compact(value):
    return json.dumps(value, separators=(",", ":")).encode()


def sha256_text(data):
    return hashlib.sha256(data).hexdigest()


def state_bytes(kernel_id):
    return f"exact state of kernel {kernel_id}".encode()


class Payloads:
    """The files written under the root, declared in the order written."""

    def __init__(self, root):
        self.root = root
        self.declared = []

    def write(self, path, data, role, process_id=None):
        target = self.root / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)
        self.declare(path, data, role, process_id)

    def declare(self, path, data, role, process_id=None):
        state = role == "evaluator-state"
        media_type = {"evaluator-state": "application/octet-stream",
                      "configuration-requested": "application/toml",
                      "configuration-effective": "application/toml"}.get(role, "application/json")
        payload = {"path": path, "role": role, "media_type": media_type, "size_bytes": len(data),
                   "sha256": sha256_text(data), "executable": False}
        if state:
            payload["target"] = {"triple": HOST_TRIPLE, "cpu_features": []}
        if process_id is not None:
            payload["process_id"] = process_id
        self.declared.append(payload)


# ---------------------------------------------------------------------------------------------
# The kernel pack.

def pack_kernel(kernel):
    n, m = len(kernel.inputs), kernel.output_arity
    state = f"state/k{kernel.kernel_id}.bin"
    return {
        "kernel_id": kernel.kernel_id,
        "contract_kind": kernel.contract_kind,
        "canonical_signature": f"signature:{kernel.kernel_id}",
        "input_arity": n,
        "output_arity": m,
        "input_layout": [f"in:{k}" for k in range(n)],
        "input_contracts": [{"role": role, "component": component, "symbol": symbol, "model_parameter_name": name,
                             "model_parameter_index": index}
                            for role, component, symbol, name, index in kernel.inputs],
        "output_layout": [f"out:{k}" for k in range(m)],
        "exact_expressions": [f"expr:{kernel.kernel_id}:{k}" for k in range(m)],
        "proof_classes": [],
        "exact_evaluator_state_path": state,
        "f64_evaluator_manifest": {
            "build_timing": {"compile_seconds": 0.25},
            "evaluator_state_path": state,
            "input_len": n,
            "output_len": m,
            "settings": SETTINGS,
            "backend": "compiled-complex",
            "function_name": f"kernel_{kernel.kernel_id}",
            "kind": "compiled-complex-evaluator",
            "library_path": "lib/kernels.so",
            "number_type": "complex",
            "runtime_capability": "quillara.compiled-cpp.complex-f64.v1",
            "source_path": "src/kernels.c",
            "direct_table": {
                "capability": "eager-direct-arena-v1",
                "source_application_abi": "velmorra-eager-native-direct-table-v1",
                "descriptor_abi": "velmorra-eager-plane-table-descriptor-v1",
                "binding_abi": "velmorra-eager-plane-table-binding-v2",
                "library_path": "lib/kernels.so",
                "function_name": f"velmorra_eager_direct_table_k{kernel.kernel_id:08x}_v1",
                "evaluator_state_sha256": sha256_text(state_bytes(kernel.kernel_id)),
                "invocation_stride": 8 * n + 8,
                "attachment_stride": 8 * m + 8,
                "simd_lane_width": 2,
                "input_complex_count": n,
                "output_complex_count": m,
            },
        },
    }


def pack_manifest(kernels):
    return {
        "eager_kernel_abi": "velmorra-eager-kernel-v1",
        "backend": "cpp",
        "optimization_settings": SETTINGS,
        "producer": {"name": "python artifact writer"},
        "dependency_abis": {"ostrel_application": "ostrel-application-storage-v3",
                            "ostrel_plane_application": "velmorra-ostrel-plane-application-v2"},
        "provenance": {"source": "test"},
        "target": {"portable": False, "word_bits": 64, "endianness": "little", "target_triple": HOST_TRIPLE,
                   "cpu_features": []},
        "resolver_manifest": {"abi": "velmorra-prepared-kernel-catalog-v1"},
        "kernels": [pack_kernel(kernel) for kernel in kernels],
        "kernel_variants": [],
    }


# The C library of kernels that carry their own C (`Kernel.statements`), in the conventions the runtime binds: per
# kernel k the evaluator entry points "kernel_{k}_get_buffer_len" and "kernel_{k}_complexf64" (inputs and outputs as
# interleaved real and imaginary parts), the DirectTable "velmorra_eager_direct_table_k{k:08x}_v1", which runs the same
# statements over the rows of its call view (each invocation row: 2 n input plane ids, the first attachment and the
# attachment count; each attachment row: 2 m output plane ids, a factor index and the accumulate flag; every output
# multiplied by the factor, then stored or added), and its metadata record.

DIRECT_TABLE_VIEW_C = """#include <stddef.h>
#include <stdint.h>
#ifndef EAGER_DIRECT_TABLE_VIEW
#define EAGER_DIRECT_TABLE_VIEW
struct eager_direct_plane { double* data; uint64_t length; };
struct eager_direct_call_view {
  const unsigned char* invocation_table; uint32_t invocation_row_count; uint32_t invocation_row_stride;
  const unsigned char* attachment_table; uint32_t attachment_row_count; uint32_t attachment_row_stride;
  const struct eager_direct_plane* planes; uint32_t plane_count; uint32_t scalar_count;
  const uint64_t* scalars; const double* factor_real; const double* factor_imag;
  uint32_t factor_count; uint32_t reserved; uint32_t point_count; uint32_t padding;
};
typedef char eager_direct_call_view_layout[sizeof(struct eager_direct_call_view) == 88 &&
  offsetof(struct eager_direct_call_view, planes) == 32 &&
  offsetof(struct eager_direct_call_view, factor_count) == 72 &&
  offsetof(struct eager_direct_call_view, point_count) == 80 ? 1 : -1];
static uint32_t eager_direct_word(const unsigned char* row, uint64_t k) {
  const unsigned char* w = row + 4 * k;
  return (uint32_t)w[0] | (uint32_t)w[1] << 8 | (uint32_t)w[2] << 16 | (uint32_t)w[3] << 24;
}
static int eager_direct_plane_fits(const struct eager_direct_call_view* v, uint32_t id) {
  return v->planes != 0 && id < v->plane_count && v->planes[id].length >= v->point_count &&
         (v->point_count == 0 || v->planes[id].data != 0);
}
static int eager_direct_view_fits(const struct eager_direct_call_view* v, uint64_t n, uint64_t m) {
  uint64_t r, k;
  if (v == 0 || v->invocation_row_stride != 8 * n + 8 || v->attachment_row_stride != 8 * m + 8) return 0;
  if ((v->invocation_row_count != 0 && v->invocation_table == 0) ||
      (v->attachment_row_count != 0 && v->attachment_table == 0)) return 0;
  for (r = 0; r < v->invocation_row_count; ++r) {
    const unsigned char* row = v->invocation_table + r * v->invocation_row_stride;
    for (k = 0; k < 2 * n; ++k) {
      if (!eager_direct_plane_fits(v, eager_direct_word(row, k))) return 0;
    }
    if ((uint64_t)eager_direct_word(row, 2 * n) + eager_direct_word(row, 2 * n + 1) > v->attachment_row_count) return 0;
  }
  for (r = 0; r < v->attachment_row_count; ++r) {
    const unsigned char* row = v->attachment_table + r * v->attachment_row_stride;
    for (k = 0; k < 2 * m; ++k) {
      if (!eager_direct_plane_fits(v, eager_direct_word(row, k))) return 0;
    }
    if (v->factor_real == 0 || v->factor_imag == 0 || eager_direct_word(row, 2 * m) >= v->factor_count ||
        eager_direct_word(row, 2 * m + 1) > 1) return 0;
  }
  return 1;
}
#endif
"""

LIBRARY_HEAD_C = """#include <stddef.h>
#include <stdint.h>
struct direct_table_metadata {
  uint32_t record_size, abi_version, flags, invocation_stride,
    attachment_stride, input_count, output_count, declared_word;
  const char* application_abi; const char* function_name; const char* target_triple;
  const char* evaluator_state_digest;
};
"""


def direct_table_symbol(kernel_id):
    return f"velmorra_eager_direct_table_k{kernel_id:08x}_v1"


def kernel_formula(kernel):
    """The C of one point of `kernel`: each input `in[2k], in[2k + 1]` loaded as the complex value of its symbol,
    the kernel's statements, each named output stored into `out`."""
    lines = [f"const _Complex double {symbol} = __builtin_complex(in[{2 * k}], in[{2 * k + 1}]);"
             for k, (_, _, symbol, _, _) in enumerate(kernel.inputs)]
    lines.append(kernel.statements.rstrip("\n"))
    lines += [f"out[{2 * k}] = __real__ {name}; out[{2 * k + 1}] = __imag__ {name};"
              for k, name in enumerate(kernel.outputs)]
    return "\n".join(lines) + "\n"


def direct_table_c(kernel):
    """The DirectTable of `kernel`: its points loop (inputs and outputs as restrict planes, every output of a point
    computed before any is written) and the table entry that walks the call view's rows."""
    n, m, symbol = len(kernel.inputs), kernel.output_arity, direct_table_symbol(kernel.kernel_id)
    parameters = "".join(f", const double* restrict x{j}" for j in range(2 * n))
    parameters += "".join(f", double* restrict y{2 * k}, double* restrict y{2 * k + 1}" for k in range(m))
    loads = "".join(f"      in[{j}] = x{j}[p];\n" for j in range(2 * n))
    stores = "".join(f"      y{2 * k}[p] = fr * out[{2 * k}] - fi * out[{2 * k + 1}];\n"
                     f"      y{2 * k + 1}[p] = fr * out[{2 * k + 1}] + fi * out[{2 * k}];\n" for k in range(m))
    adds = stores.replace("] = fr", "] += fr")
    arguments = "".join(f", inputs[{j}]" for j in range(2 * n))
    arguments += "".join(f", outputs[{2 * k}], outputs[{2 * k + 1}]" for k in range(m))
    formula = "      {\n" + kernel_formula(kernel) + "      }\n"
    return (
        DIRECT_TABLE_VIEW_C
        + f"static __attribute__((optimize(\"O3\"))) void {symbol}_points(uint64_t count, double fr, double fi, "
          f"int accumulate{parameters}) {{\n"
        + "  uint64_t p;\n"
        + f"  double in[{2 * n}], out[{max(2 * m, 1)}];\n"
        + "  if (accumulate) {\n"
        + f"    for (p = 0; p < count; ++p) {{\n{loads}{formula}{adds}    }}\n"
        + "  } else {\n"
        + f"    for (p = 0; p < count; ++p) {{\n{loads}{formula}{stores}    }}\n"
        + "  }\n}\n"
        + f"int32_t {symbol}(const struct eager_direct_call_view* view) {{\n"
        + "  uint64_t r, a, j;\n"
        + f"  if (!eager_direct_view_fits(view, {n}, {m})) return 2;\n"
        + "  for (r = 0; r < view->invocation_row_count; ++r) {\n"
        + "    const unsigned char* row = view->invocation_table + r * view->invocation_row_stride;\n"
        + f"    const uint64_t first = eager_direct_word(row, {2 * n});\n"
        + f"    const uint64_t end = first + eager_direct_word(row, {2 * n} + 1);\n"
        + f"    const double* inputs[{2 * n}];\n"
        + f"    for (j = 0; j < {2 * n}; ++j) inputs[j] = view->planes[eager_direct_word(row, j)].data;\n"
        + "    for (a = first; a < end; ++a) {\n"
        + "      const unsigned char* attachment = view->attachment_table + a * view->attachment_row_stride;\n"
        + f"      double* outputs[{max(2 * m, 1)}];\n"
        + f"      for (j = 0; j < {2 * m}; ++j) outputs[j] = view->planes[eager_direct_word(attachment, j)].data;\n"
        + f"      {symbol}_points(view->point_count, view->factor_real[eager_direct_word(attachment, {2 * m})],\n"
        + f"                 view->factor_imag[eager_direct_word(attachment, {2 * m})],\n"
        + f"                 eager_direct_word(attachment, {2 * m} + 1) == 1{arguments});\n"
        + "    }\n  }\n  return 0;\n}\n")


def kernel_library_source(kernels):
    """The C source of the library of `kernels`, each written by its `statements` and `outputs`."""
    source = LIBRARY_HEAD_C
    for kernel in kernels:
        k, n, m = kernel.kernel_id, len(kernel.inputs), kernel.output_arity
        if kernel.statements is None or len(kernel.outputs) != m:
            raise ValueError(f"kernel {k} has no C statements for its {m} outputs")
        name = f"kernel_{k}"
        source += (
            f"size_t {name}_get_buffer_len(void) {{ return 0; }}\n"
            f"void {name}_complexf64(const double* in, double* buffer, double* out) {{\n  (void)buffer;\n"
            f"  {{\n{kernel_formula(kernel)}  }}\n}}\n"
            f"static const struct direct_table_metadata {name}_metadata = {{64, 1, 31, {8 * n + 8}, {8 * m + 8}, "
            f"{n}, {m}, 0,\n  \"velmorra-eager-native-direct-table-v1\", \"{direct_table_symbol(k)}\", "
            f"\"{HOST_TRIPLE}\", \"{sha256_text(state_bytes(k))}\"}};\n"
            f"const struct direct_table_metadata* {direct_table_symbol(k)}_metadata_v1(void) "
            f"{{ return &{name}_metadata; }}\n"
            + direct_table_c(kernel))
    return source


def compile_library(source):
    """The shared library of the C text `source`."""
    with tempfile.TemporaryDirectory() as directory:
        c_file, library = pathlib.Path(directory) / "kernels.c", pathlib.Path(directory) / "kernels.so"
        c_file.write_text(source)
        subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-ffp-contract=off", "-o", str(library), str(c_file)],
                       check=True, capture_output=True)
        return library.read_bytes()


# ---------------------------------------------------------------------------------------------
# Physics and the execution manifest.

def physics(process):
    if process.color_accuracy != "lc":
        return contracted_physics(process)
    if process.flows is not None:
        return flow_physics(process)
    particles = [{"index": i, "label": i + 1, "particle": name, "pdg": pdg, "role": "initial" if i < 2 else "final",
                  "momentum_slot": i, "momentum_components": ["E", "px", "py", "pz"]}
                 for i, (name, pdg) in enumerate(process.particles)]
    helicities = [{"id": f"h{h}", "index": h, "values": values, "computed": True, "structural_zero": False,
                   "representative_id": f"h{h}", "coefficient": 1.0} for h, values in enumerate(process.helicities)]
    return {
        "schema_version": 1,
        "kind": "velmorra-resolved-physics",
        "process_id": process.process_id,
        "process": process.expression,
        "color_accuracy": "lc",
        "coverage": {"helicities": "complete", "color": "complete", "color_kind": "physical-lc-flows",
                     "structural_zero_helicity_count": 0},
        "external_particles": particles,
        "helicities": helicities,
        "color_components": [{"kind": "lc-flow", "id": "singlet", "index": 0, "word": [], "computed": True,
                              "representative_id": "singlet", "coefficient": 1.0}],
        # Coherent group h of the plan is helicity h in the singlet.
        "reduction": {"kind": "lc-diagonal", "groups": [
            {"id": f"group:{h['index']}", "representative_helicity_id": h["id"], "representative_color_id": "singlet",
             "physical_helicity_ids": [h["id"]], "physical_color_ids": ["singlet"]} for h in helicities]},
        "model_parameters": [{"name": name, "kind": kind, "default_real": default, "default_imaginary": 0.0,
                              "mutable": True} for name, kind, default in process.parameters],
        "selectors": {"helicity": True, "color_flow": True, "contracted_color": False},
        "extensions": {},
    }


def contracted_physics(process):
    """The runtime physics of a contracted-colour process: the record of `physics` with the one contracted colour
    component "color" in place of the singlet flow, and coherent group g reduced onto helicity
    `group_helicities[g]` in that component."""
    record = physics(dataclasses.replace(process, color_accuracy="lc"))
    record.update(color_accuracy=process.color_accuracy,
                  color_components=[{"kind": "contracted-color", "id": "color", "index": 0,
                                     "description": "colour summed over every external leg"}],
                  selectors={"helicity": True, "color_flow": False, "contracted_color": False})
    record["coverage"].update(color="contracted", color_kind="contracted-color")
    record["reduction"] = {"kind": "contracted-color", "groups": [
        {"id": f"group:{g}", "representative_helicity_id": f"h{h}", "representative_color_id": "color",
         "physical_helicity_ids": [f"h{h}"], "physical_color_ids": ["color"]}
        for g, h in enumerate(process.group_helicities)]}
    return record


def flow_physics(process):
    """The runtime physics of a leading-colour process with colour flows: the record of `physics` with the process's
    flows in place of the singlet (a flow not computed is represented by the flow it names) and coherent group g
    reduced onto helicity `group_helicities[g]` in flow `group_flows[g]`."""
    record = physics(dataclasses.replace(process, flows=None))
    record["color_components"] = [
        {"kind": "lc-flow", "id": flow, "index": k, "word": list(word), "computed": computed,
         "representative_id": representative, "coefficient": 1.0}
        for k, (flow, word, computed, representative) in enumerate(process.flows)]
    record["reduction"]["groups"] = [
        {"id": f"group:{g}", "representative_helicity_id": f"h{h}", "representative_color_id": flow,
         "physical_helicity_ids": [f"h{h}"], "physical_color_ids": [flow]}
        for g, (h, flow) in enumerate(zip(process.group_helicities, process.group_flows))]
    return record


def execution_manifest(process, lowered, container_bytes, interaction_count):
    """The execution manifest of the process as `_lower_eager_runtime_v1` reported it."""
    inspection = lowered["inspection_summary"]
    container = dict(lowered["runtime_container"])
    container = {"kind": container["kind"], "schema_version": container["schema_version"],
                 "storage_abi": container["storage_abi"], "path": CONTAINER, "size_bytes": len(container_bytes),
                 "sha256": sha256_text(container_bytes), "member_count": container["member_count"],
                 "unpacked_size_bytes": container["unpacked_size_bytes"], "index_sha256": container["index_sha256"]}
    dag = {"current_count": inspection["current_count"], "source_count": inspection["source_count"],
           "interaction_count": interaction_count, "interaction_evaluation_count": inspection["invocation_count"],
           "amplitude_root_count": inspection["closure_count"], "truncated": False}
    census = {"amplitude_root_count": dag["amplitude_root_count"], "attachment_count": inspection["attachment_count"],
              "closure_count": inspection["closure_count"], "current_count": dag["current_count"],
              "finalization_count": inspection["finalization_count"], "interaction_count": interaction_count,
              "invocation_count": inspection["invocation_count"], "source_count": dag["source_count"]}
    return {
        "schema_version": 3,
        "kind": EXECUTION_KIND,
        "required_runtime_capabilities": CAPABILITIES,
        "process": process.expression,
        "key": process.process_id,
        "color_accuracy": process.color_accuracy,
        "external_pdg_order": [pdg for _, pdg in process.particles],
        "eager_plan_abi": lowered["eager_plan_abi"],
        "kernel_pack": {"manifest_path": PACK_MANIFEST, "payload_root": PACK_ROOT},
        "runtime_options": {"point_tile_size": 64, "workspace_mib": 64},
        "plan": {
            "kind": EXECUTION_KIND,
            "eager_plan_abi": lowered["eager_plan_abi"],
            "lowering_input_abi": lowered["lowering_input_abi"],
            "lowering_input_sha256": lowered["lowering_input_sha256"],
            "runtime_layout_abi": lowered["runtime_layout_abi"],
            "required_runtime_capabilities": lowered["required_runtime_capabilities"],
            "runtime_container": container,
            "inspection_summary": inspection,
            "materialization_census": {"abi": "velmorra-fully-resident-materialization-census-v1",
                                       "basis": "immutable-fully-resident-eager-plan", "final": census,
                                       "peak": census, "final_equals_peak": True},
        },
        "dag_summary": dag,
    }


def artifact_json(process, model_name, payloads):
    directory = f"processes/{process.process_id}"
    return {
        "schema_version": 3,
        "kind": "velmorra-process",
        "artifact_id": sha256_text(f"{process.process_id} python eager artifact".encode()),
        "created_utc": "2025-03-14T09:26:53Z",
        "producer": {"distribution": "velmorra", "version": "0.2.0",
                     "versions": {"python_api": 1, "toml": 1, "compiled_model": 9, "process_artifact": 3,
                                  "runtime_physics": 1, "quillara_serialization": None, "c_abi": 1},
                     "target": {"triple": HOST_TRIPLE, "cpu_features": []}},
        "model": {"name": model_name, "source_kind": "ufo",
                  "content_sha256": sha256_text(f"{model_name} model".encode()), "compiled_schema_version": 9},
        "configuration": {"toml_schema_version": 1, "requested_path": "config/requested.toml",
                          "effective_path": "config/effective.toml", "adjustments": []},
        "processes": [{"id": process.process_id, "expression": process.expression,
                       "color_accuracy": process.color_accuracy, "external_pdgs": [pdg for _, pdg in process.particles],
                       "physics_path": f"{directory}/physics.json", "required_runtime_capabilities": CAPABILITIES,
                       "aliases": []}],
        "runtime": {"engine": "trindle", "engine_version": "0.2.0",
                    "evaluator_manifest_path": f"{directory}/execution.json",
                    "required_runtime_capabilities": CAPABILITIES, "api_bundle_path": None},
        "payloads": payloads,
        "dependencies": [],
        "extensions": {"artifact_identity": {"kind": "velmorra-runtime-payload-identity", "schema_version": 1}},
    }


def write_eager_artifact(root, process, kernel_c_source=None):
    """Writes the artifact of `process` (writer.eager_processes) under `root`, its kernels compiled from
    `kernel_c_source` (by default the library of the kernels' own statements, `kernel_library_source`); returns the
    artifact root, the handed-over lowering input and the lowering result."""
    if kernel_c_source is None:
        kernel_c_source = kernel_library_source(process.kernels)
    root = pathlib.Path(root)
    root.mkdir(parents=True, exist_ok=True)
    root = root.resolve()
    files = Payloads(root)
    files.write("config/requested.toml", b"# requested\n", "configuration-requested")
    files.write("config/effective.toml", b"# effective\n", "configuration-effective")

    library = compile_library(kernel_c_source)
    pack_payloads = {"lib/kernels.so": library, "src/kernels.c": kernel_c_source.encode()}
    for kernel in process.kernels:
        pack_payloads[f"state/k{kernel.kernel_id}.bin"] = state_bytes(kernel.kernel_id)
    files.write(PACK_MANIFEST, compact(pack_manifest(process.kernels)), "evaluator-manifest")
    for path, data in pack_payloads.items():
        files.write(f"{PACK_ROOT}/{path}", data, "evaluator-state")

    directory = f"processes/{process.process_id}"
    (root / directory).mkdir(parents=True, exist_ok=True)
    lowering_input = process.lowering_input.handed_over()
    lowered = trindle._lower_eager_runtime_v1(lowering_input, root / directory / CONTAINER)
    container = (root / directory / CONTAINER).read_bytes()
    files.declare(f"{directory}/{CONTAINER}", container, "evaluator-state", process.process_id)
    files.write(f"{directory}/physics.json", compact(physics(process)), "runtime-physics", process.process_id)
    interactions = process.lowering_input.rows["interactions"]
    files.write(f"{directory}/execution.json", compact(execution_manifest(process, lowered, container, interactions)),
                "evaluator-manifest", process.process_id)
    (root / "artifact.json").write_bytes(
        compact(artifact_json(process, process.lowering_input.model_name, files.declared)))
    return {"artifact_root": str(root), "process_id": process.process_id, "lowering_input": lowering_input,
            "lowering_result": lowered}
