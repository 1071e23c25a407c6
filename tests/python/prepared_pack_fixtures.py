"""Writers of prepared kernel packs for the module's tests.

A "cpp" pack's kernels are functions of one C library compiled here; a "jit" pack's kernels are
evaluator applications (from the test build's seams) and plane applications (from the module's
compiler entry), with an optional four-lane block variant.
Every kernel with n inputs and m outputs computes output k = x[k % n] x[(k + 1) % n] + x[(k + 2) % n].
"""

import hashlib
import json
import os
import pathlib
import subprocess

import trindle_fixtures
import velmorra._trindle as trindle

LANES = 4


def canonical_line_digest(value):
    text = json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=True) + "\n"
    return hashlib.sha256(text.encode()).hexdigest()


def chain_program(inputs, outputs, lanes=1):
    instructions = []
    for lane in range(lanes):
        for k in range(outputs):
            out, base = lane * outputs + k, lane * inputs
            a, b, c = (base + (k + j) % inputs for j in range(3))
            instructions.append(f"(mul, (temp, {out}), [(param, {a}), (param, {b})], 2), "
                                f"(add, (out, {out}), [(temp, {out}), (param, {c})], 2)")
    return f"( [ {', '.join(instructions)} ], 0, [ ] )"


def vertex(kernel_id, inputs, outputs, block_variant=False):
    return {"kernel_id": kernel_id, "contract_kind": "vertex",
            "inputs": [{"role": "left-current" if k % 2 == 0 else "right-current", "component": k,
                        "symbol": f"j{k}", "model_parameter_name": None, "model_parameter_index": None}
                       for k in range(inputs)],
            "output_layout": [f"out:{k}" for k in range(outputs)],
            "proof_classes": ["prepared-kernel-independent-current-block-v1"], "block_variant": block_variant}


def derivation(kernel_id, inputs, outputs):
    return {"kernel_id": kernel_id, "contract_kind": "model-parameter",
            "inputs": [{"role": "model-parameter", "component": 0, "symbol": f"p{k}", "model_parameter_name": name,
                        "model_parameter_index": k} for k, name in enumerate(inputs)],
            "output_layout": [f"model-parameter:{name}" for name in outputs], "proof_classes": [],
            "block_variant": False}


class PackWriter:
    def __init__(self, backend, directory):
        self.backend = backend
        self.root = pathlib.Path(directory) / "kernels"
        self.settings = {"jit_optimization_level": 2} if backend == "jit" else {"cxx_flags": "-O2"}

    def put(self, path, data):
        target = self.root / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data if isinstance(data, bytes) else data.encode())
        return path

    def common(self, state, inputs, outputs):
        return {"build_timing": {"compile_seconds": 0.25}, "evaluator_state_path": state, "input_len": inputs,
                "output_len": outputs, "settings": self.settings}

    def jit_metadata(self, stem, state, inputs, outputs, lanes):
        program = chain_program(inputs // lanes, outputs // lanes, lanes)
        plane = trindle._compile_ostrel_plane_application_v2(program, inputs, outputs, 2, False)
        application = self.put(f"apps/{stem}.osb", trindle._testing.ostrel_evaluator_image(program, inputs, 2))
        plane_path = self.put(f"planes/{stem}.osp", plane)
        metadata = self.common(state, inputs, outputs) | {
            "application_abi": "ostrel-application-storage-v3", "application_path": application, "backend": "jit",
            "batch_layout": "row-major", "compiler_type": "native", "element_layout": "complex-f64",
            "endianness": "little", "evaluator_state_runtime_capability": None,
            "kind": "ostrel-application-evaluator", "label": stem, "optimization_level": 2,
            "required_defuns": [], "runtime_capability": "ostrel.application.complex-f64.v1",
            "translation_mode": "indirect", "word_bits": 64,
            "plane_application": {
                "application_path": plane_path, "application_abi": "velmorra-ostrel-plane-application-v2",
                "storage_abi": "ostrel-application-storage-v3", "element_layout": "split-complex-plane-major",
                "descriptor_order": "inputs-re-im-then-outputs-re-im", "input_complex_count": inputs,
                "output_complex_count": outputs, "input_plane_count": 2 * inputs, "output_plane_count": 2 * outputs,
                "compiler_type": "native", "translation_mode": "quillara-structured-instructions",
                "optimization_level": 2, "simd": True, "complex": True, "fast_math": True, "fast_complex": False,
                "compression": False, "threading": False, "direct_arena": True,
                "source_digest": hashlib.sha256(program.encode()).hexdigest(),
                "target": {"word_bits": 64, "endianness": "little"}},
        }
        return metadata

    def native_metadata(self, kernel, inputs, outputs):
        state = f"state/k{kernel['kernel_id']}.bin"
        return self.common(state, inputs, outputs) | {
            "backend": "compiled-complex", "function_name": f"kernel_{kernel['kernel_id']}",
            "kind": "compiled-complex-evaluator", "library_path": "lib/kernels.so", "number_type": "complex",
            "runtime_capability": f"quillara.compiled-{self.backend}.complex-f64.v1", "source_path": "src/kernels.c",
            "direct_table": {
                "capability": "eager-direct-arena-v1",
                "source_application_abi": "velmorra-eager-native-direct-table-v1",
                "descriptor_abi": "velmorra-eager-plane-table-descriptor-v1",
                "binding_abi": "velmorra-eager-plane-table-binding-v2", "library_path": "lib/kernels.so",
                "function_name": f"velmorra_eager_direct_table_k{kernel['kernel_id']:08x}_v1",
                "evaluator_state_sha256": hashlib.sha256(state.encode()).hexdigest(),
                "invocation_stride": 8 * inputs + 8, "attachment_stride": 8 * outputs + 8, "simd_lane_width": 2,
                "input_complex_count": inputs, "output_complex_count": outputs}}

    def c_library(self, kernels):
        lines = ["#include <stddef.h>"]
        for kernel in kernels:
            n, m, name = len(kernel["inputs"]), len(kernel["output_layout"]), f"kernel_{kernel['kernel_id']}"
            lines.append(f"size_t {name}_get_buffer_len(void) {{ return 0; }}")
            lines.append(f"void {name}_complexf64(const double* in, double* buffer, double* out) {{ (void)buffer;")
            for k in range(m):
                a, b, c = ((k + j) % n for j in range(3))
                lines.append(f"  out[{2 * k}] = in[{2 * a}] * in[{2 * b}] - in[{2 * a + 1}] * in[{2 * b + 1}]"
                             f" + in[{2 * c}];")
                lines.append(f"  out[{2 * k + 1}] = in[{2 * a}] * in[{2 * b + 1}] + in[{2 * a + 1}] * in[{2 * b}]"
                             f" + in[{2 * c + 1}];")
            lines.append("}")
        source = self.put("src/kernels.c", "\n".join(lines) + "\n")
        library = self.root / "lib/kernels.so"
        library.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", str(library), str(self.root / source)], check=True)

    def kernel(self, kernel):
        kid, n, m = kernel["kernel_id"], len(kernel["inputs"]), len(kernel["output_layout"])
        state = self.put(f"state/k{kid}.bin", f"state/k{kid}.bin")
        if self.backend == "jit":
            metadata = self.jit_metadata(f"k{kid}", state, n, m, 1)
        else:
            metadata = self.native_metadata(kernel, n, m)
        return {"kernel_id": kid, "contract_kind": kernel["contract_kind"], "canonical_signature": f"signature:{kid}",
                "input_arity": n, "output_arity": m, "input_layout": [f"in:{k}" for k in range(n)],
                "input_contracts": kernel["inputs"], "output_layout": kernel["output_layout"],
                "exact_expressions": [f"expr:{kid}:{k}" for k in range(m)],
                "proof_classes": kernel["proof_classes"], "exact_evaluator_state_path": state,
                "f64_evaluator_manifest": metadata}

    def variant(self, kernel):
        kid, n, m = kernel["kernel_id"], len(kernel["inputs"]), len(kernel["output_layout"])
        inputs = [f"in:{k}" for k in range(n)]
        state = self.put(f"state/k{kid}-block4.bin", "block state")
        return {
            "variant_id": "independent-block-4", "variant_abi": "velmorra-prepared-kernel-variant-v2",
            "kind": "independent-block", "block_size": LANES, "lane_layout": "lane-major", "base_kernel_id": kid,
            "base_canonical_signature": f"signature:{kid}",
            "base_expression_digest": canonical_line_digest(
                {"exact_expressions": [f"expr:{kid}:{k}" for k in range(m)]}),
            "base_input_contract_digest": canonical_line_digest(
                {"input_arity": n, "input_layout": inputs, "input_contracts": kernel["inputs"]}),
            "base_output_contract_digest": canonical_line_digest(
                {"output_arity": m, "output_layout": kernel["output_layout"]}),
            "backend": "jit", "optimization_settings_digest": canonical_line_digest(self.settings),
            "input_arity": LANES * n, "output_arity": LANES * m, "input_lane_stride": n, "output_lane_stride": m,
            "input_layout": [f"lane:{lane}:{entry}" for lane in range(LANES) for entry in inputs],
            "output_layout": [f"lane:{lane}:{entry}" for lane in range(LANES) for entry in kernel["output_layout"]],
            "f64_evaluator_manifest": self.jit_metadata(f"k{kid}-block4", state, LANES * n, LANES * m, LANES),
        }

    def write(self, kernels):
        if self.backend != "jit":
            self.c_library(kernels)
        native = self.backend != "jit"
        pack = {
            "eager_kernel_abi": "velmorra-eager-kernel-v1", "backend": self.backend,
            "optimization_settings": self.settings, "producer": {"name": "kernel pack fixture"},
            "dependency_abis": {"ostrel_application": "ostrel-application-storage-v3",
                                "ostrel_plane_application": "velmorra-ostrel-plane-application-v2"},
            "provenance": {"source": "test"},
            "target": {"portable": not native, "word_bits": 64, "endianness": "little",
                       "target_triple": trindle_fixtures.HOST_TRIPLE if native else "ostrel-storage-v3-portable",
                       "cpu_features": []},
            "resolver_manifest": {"abi": "velmorra-prepared-kernel-catalog-v1"},
            "kernels": [self.kernel(k) for k in kernels],
            "kernel_variants": [self.variant(k) for k in kernels if k["block_variant"]],
        }
        manifest = self.root.parent / "eager-kernel-pack.json"
        manifest.write_text(json.dumps(pack))
        return manifest, self.root


def write_pack(backend, directory, kernels):
    """Writes the pack of `kernels`; returns the manifest path and the payload root."""
    return PackWriter(backend, directory).write(kernels)


def have_c_compiler():
    return any(os.access(os.path.join(d, "cc"), os.X_OK) for d in os.environ.get("PATH", "").split(os.pathsep))
