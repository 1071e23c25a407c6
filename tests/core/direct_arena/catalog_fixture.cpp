/*
 * Builds the pack, catalog text and payload files that catalog tests load. make writes five
 * templates as JSON for the chosen backend, together with a pack holding the kernel that the fifth
 * template calls, and seal writes the catalog digest into the text and the pack's provenance.
 * Edits are applied to the sealed text, which is sealed again unless the caller wants the earlier
 * digest kept. CatalogArtifact writes the payload bytes separately, so kernel ids, paths and
 * digests in the JSON must stay in step with it and with base_pack.
 */
#include "direct_arena/catalog_fixture.hpp"

#include <bit>

#include <fmt/core.h>

#include "artifact/evaluator_test_support.hpp"
#include "artifact/text_rules.hpp"
#include "common/platform.hpp"
#include "common/sha256.hpp"
#include "direct_arena/executor_fixture.hpp"
#include "evaluator/ostrel/compile_entry.hpp"
#include "json/record.hpp"
#include "records/canonical_json.hpp"

namespace trindle::test {
namespace {

// The policy members every template repeats from its catalog.
struct CatalogPolicy {
  // Held as a bare pointer, which works because catalog_policy fills it from string literals.
  const char* backend;
  std::string target;
  bool portable;
  int level;
};

// Any name other than "jit" gets the cpp policy. The cpp target is the host triple, so that policy
// is not portable, while the jit level 2 must match the optimization level in the kernel manifest
// of base_pack.
CatalogPolicy catalog_policy(const std::string& backend) {
  if (backend == "jit") return {"jit", "ostrel-storage-v3-portable", true, 2};
  return {"cpp", std::string(kHostTriple), false, 3};
}

// One template: shape members and a payload binding (JSON text).
std::string catalog_template(const CatalogPolicy& policy, int id, int binding, const char* role, int arity,
                             const char* parents, int destination, int momenta, const char* operation, bool aliasing,
                             const std::string& payload_binding) {
  // Doubled braces are literal JSON braces, and the numbered fields let one argument appear
  // several times: id 0 with binding 11 gives "t0", "key-11", "s0" and "s0x". The parents and
  // payload_binding arguments are pasted in as raw JSON, so they must be valid JSON already.
  return fmt::format(
      R"({{"abi": "velmorra-recurrence-direct-template-v1", "template_id": "t{0}", "direct_executor_id": {0},
 "evaluator_binding_id": {1}, "evaluator_resolver_key": "key-{1}", "role": "{2}", "parent_arity": {3},
 "parent_component_counts": {4}, "destination_component_count": {5}, "momentum_operand_count": {6},
 "destination_operation": "{7}", "coupling_slot_count": 0, "parameter_slot_count": 0,
 "semantic_template_ids": ["s{0}", "s{0}x"], "exact_expression_digest": "{8}", "payload_binding": {9},
 "backend": "{10}", "target_triple": "{11}", "portable": {12}, "optimization_level": {13}, "alignment_bytes": 64,
 "simd_axis": "points-contiguous", "destination_aliasing": {14}, "semantic_digest": "{15}"}})",
      id, binding, role, arity, parents, destination, momenta, operation, repeated_digest('e'), payload_binding, policy.backend, policy.target,
      policy.portable ? "true" : "false", policy.level, aliasing ? "true" : "false", repeated_digest('f'));
}

// An intrinsic binding of a role other than contribution.
std::string intrinsic_binding(const char* runtime_template) {
  // Only the runtime template varies. The binding has no payload path, plane or scalar input, and
  // it leaves out the role and operation members that the contribution binding carries.
  return fmt::format(
      R"({{"abi": "velmorra-recurrence-plane-binding-v2", "kind": "trindle-intrinsic", "payload_digest": "{}",
 "runtime_template": "{}", "payload_paths": [], "exact_factor_scalar_slots": [], "state_plane_indices": [],
 "parameter_bindings": [], "input_plane_count": 0, "scalar_input_count": 0, "output_alias_inputs": [],
 "contribution_parent_permutation": [0, 1], "input_plane_projections": [], "scalar_projections": []}})",
      repeated_digest('d'), runtime_template);
}

std::string contribution_binding() {
  // The scale travels as the integer value of its bits, so no decimal rounding can change it: 0.5
  // is written as 4602678819172646912, which is 0x3FE0000000000000. The parameter index makes it a
  // parameter scale; without one it would be a constant.
  return fmt::format(
      R"({{"abi": "velmorra-recurrence-plane-binding-v2", "kind": "trindle-intrinsic", "payload_digest": "{}",
 "runtime_template": "trindle.recurrence-intrinsic.color-ordered-three-vector.v1", "payload_paths": [],
 "role": "contribution", "destination_operation": "add", "exact_factor_scalar_slots": [], "state_plane_indices": [],
 "parameter_bindings": [], "input_plane_count": 0, "scalar_input_count": 1, "output_alias_inputs": [],
 "contribution_parent_permutation": [0, 1], "input_plane_projections": [],
 "scalar_projections": [{{"kind": "intrinsic-scale-v1", "constant_real_bits": {}, "constant_imag_bits": {},
                         "parameter_index": 1}}],
 "intrinsic_contract_digest": "{}"}})",
      repeated_digest('d'), std::bit_cast<std::uint64_t>(0.5), std::bit_cast<std::uint64_t>(-1.25),
      repeated_digest('c'));
}

// The JIT closure: amplitude 0 += f x parent 0 component 0 x parent 1 component 1.
std::string jit_closure_binding() {
  // The order of the projections is the order of the planes: 0 and 1 are the two halves of parent
  // 0 component 0, 2 and 3 those of parent 1 component 1, 4 and 5 those of the amplitude. The
  // alias list [4, 5] thus makes the amplitude both input and output. Reordering the projections
  // means changing the alias and parameter lists too. The application digest is taken from the
  // real image, so it follows any change to the kernel.
  return fmt::format(
      R"({{"abi": "velmorra-recurrence-plane-binding-v2", "kind": "prepared-direct-call", "payload_digest": "{0}",
 "prepared_kernel_id": 7, "payload_paths": ["k/closure.bin"], "source_application_path": "k/closure.bin",
 "source_application_sha256": "{1}", "source_application_abi": "velmorra-ostrel-plane-application-v2",
 "direct_application_abi": "velmorra-ostrel-plane-application-v2", "role": "closure",
 "destination_operation": "closure-add", "exact_factor_scalar_slots": [0, 1], "state_plane_indices": [],
 "parameter_bindings": [["plane", 0], ["plane", 1], ["plane", 2], ["plane", 3]], "input_plane_count": 6,
 "scalar_input_count": 2, "output_alias_inputs": [4, 5], "contribution_parent_permutation": [0, 1],
 "input_plane_projections": [["parent-current", 0, 0, false], ["parent-current", 0, 0, true],
   ["parent-current", 1, 1, false], ["parent-current", 1, 1, true], ["destination-amplitude", 0, false],
   ["destination-amplitude", 0, true]],
 "scalar_projections": [["exact-factor", false], ["exact-factor", true]],
 "prepared_template_semantic_digest": "{2}"}})",
      repeated_digest('d'), closure_application_digest(), repeated_digest('9'));
}

// The native finalization: its coupling inputs bound to literals 0.5 and -0.25, imaginary lanes 0
// and -0.
std::string native_finalization_binding() {
  // Scalars 0 and 1 carry the exact factor, so the parameters are bound to scalars 2 to 5: 0.5 and
  // 0.0 for the first coupling input, -0.25 and -0.0 for the second. The name in
  // native_entry_point must match the function in native_finalization_source; its k000000ff is
  // kernel id 255 in hexadecimal.
  return fmt::format(
      R"({{"abi": "velmorra-recurrence-plane-binding-v2", "kind": "prepared-direct-call", "payload_digest": "{0}",
 "prepared_kernel_id": 255, "payload_paths": ["lib/direct.so"], "source_application_path": "lib/direct.so",
 "source_application_sha256": "{1}", "source_application_abi": "quillara.compiled-cpp.complex-f64.v1",
 "direct_application_abi": "velmorra-recurrence-native-direct-library-v1",
 "native_entry_point": "velmorra_recurrence_direct_finalization_k000000ff_v1", "role": "finalization",
 "destination_operation": "finalize-in-place", "exact_factor_scalar_slots": [0, 1], "state_plane_indices": [],
 "parameter_bindings": [["scalar", 2], ["scalar", 3], ["scalar", 4], ["scalar", 5]], "input_plane_count": 0,
 "scalar_input_count": 6, "output_alias_inputs": [], "contribution_parent_permutation": [0, 1],
 "input_plane_projections": [],
 "scalar_projections": [["exact-factor", false], ["exact-factor", true], ["literal", 0.5], ["literal", 0.0],
   ["literal", -0.25], ["literal", -0.0]],
 "prepared_template_semantic_digest": "{2}"}})",
      repeated_digest('d'), repeated_digest('a'), repeated_digest('9'));
}

std::string base_catalog_text(const std::string& backend) {
  const CatalogPolicy policy = catalog_policy(backend);
  // The position in this array equals the executor id, and the binding id is that number plus 11.
  // The first four templates differ between backends only in their policy members; the fifth is a
  // closure for jit and a finalization otherwise.
  const std::string templates[] = {
      catalog_template(policy, 0, 11, "contribution", 2, "[4, 4]", 4, 2, "add", false, contribution_binding()),
      catalog_template(policy, 1, 12, "finalization", 1, "[4]", 4, 1, "finalize-in-place", true,
                       intrinsic_binding("trindle.identity-finalize-in-place.v1")),
      catalog_template(policy, 2, 13, "closure", 2, "[4, 4]", 1, 0, "closure-add", false,
                       intrinsic_binding("trindle.closure-reduce.v1:vector")),
      catalog_template(policy, 3, 14, "source", 1, "[4]", 4, 1, "initialize", false,
                       intrinsic_binding("trindle.source-fill.vector")),
      backend == "jit" ? catalog_template(policy, 4, 15, "closure", 2, "[4, 4]", 1, 0, "closure-add", false,
                                          jit_closure_binding())
                       : catalog_template(policy, 4, 15, "finalization", 1, "[4]", 4, 1, "finalize-in-place", true,
                                          native_finalization_binding()),
  };
  // These fields are filled by position, so the arguments must keep the order of the text. The
  // policy members come from the same value as those in the templates, which keeps the two levels
  // in agreement.
  return fmt::format(
      R"({{"abi": "velmorra-recurrence-direct-template-v1", "backend_abi": "trindle.recurrence-direct-backend.v1",
 "canonicalization_abi": "velmorra-canonical-json-v1", "backend": "{}", "target_triple": "{}", "portable": {},
 "optimization_level": {}, "compiled_model_digest": "{}", "recurrence_template_catalog_digest": "{}",
 "prepared_kernel_pack_digest": "{}", "prepared_kernel_contract_digest": "{}",
 "prepared_kernel_payload_digest": "{}", "optimization_settings_digest": "{}",
 "templates": [{}, {}, {}, {}, {}], "catalog_digest": "{}"}})",
      policy.backend, policy.target, policy.portable ? "true" : "false", policy.level, repeated_digest('1'),
      repeated_digest('2'), kFixturePackDigest, repeated_digest('3'), repeated_digest('4'), repeated_digest('5'),
      templates[0], templates[1], templates[2], templates[3], templates[4], repeated_digest('0'));
}

// The kernel id and payload path set here must equal those in the binding of the fifth template: 7
// with k/closure.bin for jit, 255 with lib/direct.so otherwise.
PreparedKernelPackManifest base_pack(const std::string& backend) {
  const CatalogPolicy policy = catalog_policy(backend);
  PreparedKernelPackManifest pack;
  pack.backend = policy.backend;
  pack.target.portable = policy.portable;
  pack.target.target_triple = policy.target;
  PreparedKernelManifest kernel;
  if (backend == "jit") {
    kernel.kernel_id = 7;
    kernel.f64_evaluator_manifest = parse_json_document(
        R"({"plane_application": {"application_path": "k/closure.bin",
            "application_abi": "velmorra-ostrel-plane-application-v2", "storage_abi": "ostrel-application-storage-v3",
            "optimization_level": 2, "compression": false}})");
  } else {
    kernel.kernel_id = 255;
    kernel.f64_evaluator_manifest =
        parse_json_document(R"({"kind": "compiled-complex-evaluator", "library_path": "lib/direct.so"})");
    // Names the two coupling inputs of the native kernel in the order in which its binding
    // supplies their literals, real part first.
    kernel.input_contracts = {{"coupling-real", 0, "g", std::nullopt, std::nullopt},
                              {"coupling-imag", 0, "h", std::nullopt, std::nullopt}};
  }
  // An unrelated kernel is placed first, so a lookup by position instead of by id would find
  // kernel 3.
  PreparedKernelManifest other;
  other.kernel_id = 3;
  pack.kernels = {other, kernel};
  return pack;
}

}  // namespace

// Where the text must parse as a digest, pass a lowercase hexadecimal digit other than 0, since
// parse_sha256_digest refuses other letters and an all-zero value.
std::string repeated_digest(char c) { return std::string(64, c); }

// The prefix supplies the view types that the C code uses without declaring them. Each row
// multiplies its current rows by coupling times factor: coupling 0.5 - 0.25i and factor 2 + i give
// 1.25, so a value 4 becomes 5. Both halves of a value are read before either is written, because
// the update is in place. A null context returns 9, which a caller sees as a failed status.
std::string native_finalization_source() {
  return std::string(kDirectArenaCViews) + R"(
typedef struct {
  uint32_t base; uint16_t count; uint16_t reserved; uint32_t momentum_form, exact_factor, selector_domain, flags;
} row_t;

int32_t velmorra_recurrence_direct_finalization_k000000ff_v1(void* context, const void* rows, uint64_t row_count,
                                                             uint64_t point_count, workspace_t w, momenta_t m,
                                                             split_t parameters, split_t factors) {
  const double* coupling = (const double*)context;
  (void)m, (void)parameters;
  if (coupling == 0) return 9;
  for (uint64_t r = 0; r < row_count; ++r) {
    const row_t* row = (const row_t*)rows + r;
    const double f_re = factors.re[row->exact_factor], f_im = factors.im[row->exact_factor];
    const double k_re = coupling[0] * f_re - coupling[1] * f_im, k_im = coupling[0] * f_im + coupling[1] * f_re;
    for (uint32_t c = 0; c < row->count; ++c) {
      double* re = w.current_re + (uint64_t)(row->base + c) * w.pitch;
      double* im = w.current_im + (uint64_t)(row->base + c) * w.pitch;
      for (uint64_t j = 0; j < point_count; ++j) {
        const double x_re = re[j], x_im = im[j];
        re[j] = k_re * x_re - k_im * x_im;
        im[j] = k_re * x_im + k_im * x_re;
      }
    }
  }
  return 0;
}
)";
}

const std::vector<std::uint8_t>& closure_application_image() {
  // Compiled on the first call and kept for the life of the process, so the returned reference
  // stays valid. The digest in the catalog and the bytes in the artifact come from this one image.
  static const std::vector<std::uint8_t> image =
      compile_ostrel_plane_application("( [ (mul, (out, 0), [(param, 0), (param, 1)], 2) ], 0, [] )", 2, 1, 2, false);
  return image;
}

// Hashes the image itself, so the catalog names the very bytes that CatalogArtifact writes.
std::string closure_application_digest() {
  const auto& image = closure_application_image();
  return digest_to_text(sha256(std::span<const std::uint8_t>(image.data(), image.size())));
}

// The base is sealed before any edit, so edits see a complete text with its digest. An edit of
// catalog_digest itself survives only with reseal false, because sealing drops that member and
// writes it anew.
CatalogFixture CatalogFixture::make(const std::string& backend, const std::vector<JsonEdit>& edits, bool reseal) {
  CatalogFixture fixture;
  fixture.backend = backend;
  fixture.pack = base_pack(backend);
  const std::string base = base_catalog_text(backend);
  fixture.seal(base);
  if (edits.empty()) return fixture;
  const std::string edited = json_with(fixture.text, edits);
  if (reseal) {
    fixture.seal(edited);
  } else {
    // The fixture and the pack each hold a copy of the text, and both must take the edit. The
    // digest and the provenance stay those of the base, which leaves a catalog that no longer
    // matches its digest.
    fixture.text = edited;
    fixture.pack.recurrence_direct_template = edited;
  }
  return fixture;
}

void CatalogFixture::seal(std::string unsealed) {
  // The digest is taken over the catalog without its own digest member, since a text cannot
  // contain its own hash. It is computed from the parsed tree, so it does not depend on layout.
  const JsonValue tree = parse_json_document(json_without(unsealed, "catalog_digest"));
  digest = catalog_json_sha256_hex(tree);
  text = json_with(unsealed, "catalog_digest", json_string(digest));
  // Replaces the provenance as a whole, so members added to it before a seal are lost.
  pack.provenance = parse_json_document(fmt::format(
      R"({{"prepared_kernel_pack_digest": "{}", "direct_template_catalog_digest": "{}"}})", kFixturePackDigest, digest));
  pack.recurrence_direct_template = text;
}

CatalogArtifact::CatalogArtifact() {
  EvaluatorArtifact files(dir_.path());
  const auto& image = closure_application_image();
  files.put("k/closure.bin", std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
  // Without a usable C compiler the library is left out and has_native_ stays false. Tests of the
  // cpp catalog have to ask has_native_library before they load it.
  if (const std::optional<std::string> library = compiled_library(native_finalization_source())) {
    files.put("lib/direct.so", *library);
    has_native_ = true;
  }
  // Opened after the payloads are written, so that they are in place when the artifact is read.
  // The directory member is declared before the artifact and is therefore destroyed after it.
  artifact_ = files.open();
}

// Resolves against the artifact's own root, so payload paths such as k/closure.bin are relative to
// the top of the directory.
EvaluatorPayloadRoot CatalogArtifact::root() const { return resolve_evaluator_payload_root(artifact_, artifact_.root); }

}  // namespace trindle::test
