/*
 * Checks the JSON evaluator metadata of a prepared kernel against the kernel and its pack, and
 * reads two typed records out of it: the evaluator manifest and the DirectTable. The pack check
 * drives the rest: the pack's backend selects a route, the raw metadata is compared with that
 * route and the pack, and then the parsed manifest must show the same capability and arities.
 * After that the JIT and native backends part, each with its own DirectTable rules. The two
 * readers repeat the checks they depend on, so they can also be called on their own. Nothing is
 * cached, and the first mismatch ends the work with an error naming the kernel.
 */
#include "engine/eager/kernel_pack/direct_table_manifest.hpp"

#include <vector>

#include "common/error.hpp"
#include "common/text.hpp"
#include "direct_arena/catalog_vocabulary.hpp"
#include "engine/eager/kernel_pack/evaluator_metadata.hpp"
#include "engine/eager/kernel_pack/kernel_variant.hpp"
#include "engine/loading/runtime_capabilities.hpp"
#include "records/evaluator_manifest.hpp"
#include "records/kernel_pack.hpp"
#include "evaluator/evaluator_shape.hpp"
#include "evaluator/ostrel_plane.hpp"
#include "json/json_error.hpp"
#include "json/record.hpp"

namespace trindle {
namespace {

constexpr std::string_view kOstrelStorageAbi = "ostrel-application-storage-v3";

constexpr PreparedBackendRoute kJitRoute{kOstrelApplicationEvaluatorKind, "jit", "ostrel.application.complex-f64.v1"};
// The asm and cpp routes have the same evaluator kind and metadata backend and differ only in the
// capability. A kernel built for the wrong one of the two is therefore caught by the capability
// check, not by the kind and backend comparison.
constexpr PreparedBackendRoute kAsmRoute{kCompiledComplexEvaluatorKind, "compiled-complex",
                                         "quillara.compiled-asm.complex-f64.v1"};
constexpr PreparedBackendRoute kCppRoute{kCompiledComplexEvaluatorKind, "compiled-complex",
                                         "quillara.compiled-cpp.complex-f64.v1"};

// The returned reference points into the kernel, so it must not outlive it.
const JsonValue& kernel_metadata_object(const PreparedKernelManifest& kernel) {
  if (!kernel.f64_evaluator_manifest.is_object()) {
    fail(ErrorKind::Artifact, "prepared kernel {} f64 evaluator manifest must be an object", kernel.kernel_id);
  }
  return kernel.f64_evaluator_manifest;
}

// A JIT kernel's DirectTable must name a current plane application matching the evaluator.
void check_jit_direct_table(const PreparedKernelManifest& kernel, const JsonValue& metadata,
                            const EvaluatorShape& shape) {
  // The reader accepts either source ABI, provided its fields are complete. The compatibility test
  // below narrows that to the plane-application ABI, so a JIT kernel carrying a native table is
  // refused here.
  const EagerDirectTableManifest table = read_eager_direct_table(kernel);
  const JsonValue* plane = metadata.find("plane_application");
  if (plane == nullptr || !plane->is_object()) {
    fail(ErrorKind::Compatibility,
         "prepared eager JIT kernel {} predates the OstRel plane-application ABI; regenerate the prepared model",
         kernel.kernel_id);
  }
  const JsonValue* path = plane->find("application_path");
  // All conditions share one error, so the message does not say which failed. The caller has
  // already matched shape to the kernel's arities, and the reader has matched the table's counts
  // to them, so these counts tie the plane application to the same numbers: a kernel with 12
  // inputs and 4 outputs needs 12 and 4 here too.
  const bool compatible = table.source_application_abi == kOstrelPlaneApplicationAbi &&
                          is_json_text(plane->find("application_abi"), kOstrelPlaneApplicationAbi) &&
                          is_json_text(plane->find("storage_abi"), kOstrelStorageAbi) && path != nullptr &&
                          path->is_string() && !path->as_string().empty() &&
                          is_json_unsigned(plane->find("input_complex_count"), shape.input_length) &&
                          is_json_unsigned(plane->find("output_complex_count"), shape.output_length) &&
                          is_json_unsigned(plane->find("optimization_level"), 2);
  if (!compatible) {
    fail(ErrorKind::Compatibility, "prepared eager JIT kernel {} has an incompatible OstRel plane application",
         kernel.kernel_id);
  }
}

}  // namespace

// An unknown backend gives no route instead of an error, which leaves the caller to decide how
// serious that is; the kernel check below treats it as a broken precondition.
std::optional<PreparedBackendRoute> prepared_backend_route(std::string_view backend) noexcept {
  if (backend == "jit") return kJitRoute;
  if (backend == "asm") return kAsmRoute;
  if (backend == "cpp") return kCppRoute;
  return std::nullopt;
}

// The pointer parameter has no name because only its type matters: it selects this overload for
// the record.
const RecordSpec& json_record_spec(const EagerDirectTableManifest*) {
  using R = EagerDirectTableManifest;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The JIT and native fields are optional because which group is needed depends on
  // source_application_abi; read_eager_direct_table enforces that after the record is read.
  static const RecordSpec spec = make_record_spec<R>("EagerDirectTableManifest", kManifestRecords, {
      field<&R::capability>("capability"),
      field<&R::source_application_abi>("source_application_abi"),
      field<&R::descriptor_abi>("descriptor_abi"),
      field<&R::binding_abi>("binding_abi"),
      field<&R::descriptor_path>("descriptor_path", Presence::Optional),
      field<&R::descriptor_size_bytes>("descriptor_size_bytes", Presence::Optional),
      field<&R::descriptor_sha256>("descriptor_sha256", Presence::Optional),
      field<&R::library_path>("library_path", Presence::Optional),
      field<&R::function_name>("function_name", Presence::Optional),
      field<&R::evaluator_state_sha256>("evaluator_state_sha256", Presence::Optional),
      field<&R::invocation_stride>("invocation_stride", Presence::Optional),
      field<&R::attachment_stride>("attachment_stride", Presence::Optional),
      field<&R::simd_lane_width>("simd_lane_width", Presence::Optional),
      field<&R::instruction_count>("instruction_count", Presence::Optional),
      field<&R::temporary_count>("temporary_count", Presence::Optional),
      field<&R::input_complex_count>("input_complex_count"),
      field<&R::output_complex_count>("output_complex_count"),
  });
  return spec;
}

// The order of the checks decides which error is reported when several things are wrong.
// Comparisons on the raw metadata come first, then those that need the parsed manifest, then the
// backend's own rules.
void check_prepared_kernel_evaluator(const PreparedKernelManifest& kernel, const PreparedKernelPackManifest& pack) {
  const std::uint32_t id = kernel.kernel_id;
  const JsonValue& metadata = kernel_metadata_object(kernel);
  const std::string& kind = required_evaluator_string_field(metadata, "kind", id);
  const std::string& backend = required_evaluator_string_field(metadata, "backend", id);
  const std::optional<PreparedBackendRoute> route = prepared_backend_route(pack.backend);
  // The pack's backend must have been validated before any kernel is checked, because the route is
  // dereferenced from here on.
  TRINDLE_INVARIANT(route.has_value(), "prepared kernel evaluator checked before its pack backend");
  // The metadata backend is not always the pack's own text: a pack with backend asm expects
  // compiled-complex here, while jit expects jit.
  if (kind != route->evaluator_kind || backend != route->metadata_backend) {
    fail(ErrorKind::Integrity, "prepared kernel {} evaluator ({}, {}) does not match pack backend {}, expected ({}, {})",
         id, quoted(kind), quoted(backend), quoted(pack.backend), quoted(route->evaluator_kind),
         quoted(route->metadata_backend));
  }
  const JsonValue* settings = metadata.find("settings");
  if (settings == nullptr) fail(ErrorKind::Artifact, "prepared kernel {} evaluator lacks settings metadata", id);
  // The settings must equal the pack's as a whole JSON value. Missing settings are an Artifact
  // error, differing ones an Integrity error.
  if (!(*settings == pack.optimization_settings)) {
    fail(ErrorKind::Integrity, "prepared kernel {} evaluator settings do not match its pack", id);
  }
  const JsonValue* timing = metadata.find("build_timing");
  if (timing == nullptr || !timing->is_object()) {
    fail(ErrorKind::Artifact, "prepared kernel {} evaluator build_timing must be an object", id);
  }
  if (has_invalid_build_timing(*timing)) {
    fail(ErrorKind::Artifact, "prepared kernel {} evaluator build timings must be finite nonnegative numbers", id);
  }
  // The kind already equals the route's at this point, so this runs for jit packs only.
  if (kind == kOstrelApplicationEvaluatorKind) {
    check_evaluator_plane_application(id, metadata, kernel.input_arity, kernel.output_arity);
  }

  const EvaluatorManifest evaluator = parse_kernel_f64_evaluator_manifest(kernel);
  const CapabilitySet capabilities = required_evaluator_capabilities(evaluator);
  // Exactly one capability is allowed, so a kernel that lists the expected one plus another still
  // fails. The size is tested first because an empty set has no first element to read.
  if (capabilities.size() != 1 || *capabilities.begin() != route->capability) {
    const std::vector<std::string> listed(capabilities.begin(), capabilities.end());
    fail(ErrorKind::Integrity, "prepared kernel {} pack backend {} declares evaluator capabilities {}, expected {}", id,
         quoted(pack.backend), quoted_set(listed), quoted(route->capability));
  }
  const EvaluatorShape shape = evaluator_manifest_shape(evaluator);
  // Both sides must match: an evaluator of shape (10, 4) for a kernel of arity (10, 6) fails
  // although the inputs agree.
  if (shape.input_length != kernel.input_arity || shape.output_length != kernel.output_arity) {
    fail(ErrorKind::Integrity, "prepared kernel {} evaluator I/O ({}, {}) does not match ({}, {})", id,
         shape.input_length, shape.output_length, kernel.input_arity, kernel.output_arity);
  }

  if (pack.backend == "jit") {
    // Called only to require the field; the label's text is not compared with anything.
    required_evaluator_string_field(metadata, "label", id);
    const std::string& abi = required_evaluator_string_field(metadata, "application_abi", id);
    // The pack's ABI entry can only be looked up when dependency_abis is an object; otherwise the
    // pointer stays null.
    const JsonValue* pack_abi = pack.dependency_abis.is_object() ? pack.dependency_abis.find("ostrel_application") : nullptr;
    if (!is_json_text(pack_abi, abi)) {
      fail(ErrorKind::Compatibility, "prepared kernel {} OstRel application ABI does not match its pack", id);
    }
    // The same level is demanded again of the plane application when the kernel has a DirectTable.
    if (!is_json_unsigned(metadata.find("optimization_level"), 2)) {
      fail(ErrorKind::Compatibility, "prepared kernel {} must use portable OstRel optimization level {}", id, 2);
    }
    // A JIT kernel may lack a DirectTable and still pass the pack check. Calling
    // read_eager_direct_table on such a kernel fails, so code that needs the table finds out
    // there.
    if (metadata.find("direct_table") != nullptr) check_jit_direct_table(kernel, metadata, shape);
  } else {
    required_evaluator_string_field(metadata, "source_path", id);
    // A native kernel must have a DirectTable, since the reader throws when it is absent. The ABI
    // test then refuses a table whose source is a JIT plane application, which the reader alone
    // would accept.
    const EagerDirectTableManifest table = read_eager_direct_table(kernel);
    if (table.source_application_abi != kEagerNativeDirectTableAbi) {
      fail(ErrorKind::Compatibility, "prepared native kernel {} does not provide a native eager DirectTable", id);
    }
  }

  // Applies to both backends: the state path in the f64 metadata must be the one the kernel names
  // for its exact evaluator, so that the two evaluators stem from the same state.
  if (!is_json_text(metadata.find("evaluator_state_path"), kernel.exact_evaluator_state_path)) {
    fail(ErrorKind::Integrity, "prepared kernel {} exact evaluator state does not match its f64 evaluator fallback", id);
  }
}

EvaluatorManifest parse_kernel_f64_evaluator_manifest(const PreparedKernelManifest& kernel) {
  const std::uint32_t id = kernel.kernel_id;
  const JsonValue& metadata = kernel_metadata_object(kernel);
  const JsonValue* kind = metadata.find("kind");
  if (kind == nullptr || !kind->is_string()) {
    fail(ErrorKind::Artifact, "prepared kernel {} f64 evaluator kind must be a nonempty string", id);
  }
  const std::string& kind_text = kind->as_string();
  // These keys belong to the pack and the eager runtime, not to the evaluator manifest. The lists
  // differ in one key: compiled kernels carry source_path where JIT kernels carry label. Their
  // values are read from the full metadata elsewhere, as direct_table is by
  // read_eager_direct_table.
  static constexpr std::string_view kCompiledRemoved[] = {"backend", "settings", "source_path", "build_timing",
                                                          "direct_table"};
  static constexpr std::string_view kOstrelRemoved[] = {"backend", "label", "settings", "build_timing",
                                                        "direct_table"};
  std::span<const std::string_view> removed;
  if (kind_text == kCompiledComplexEvaluatorKind) {
    removed = kCompiledRemoved;
  } else if (kind_text == kOstrelApplicationEvaluatorKind) {
    removed = kOstrelRemoved;
  } else {
    fail(ErrorKind::Compatibility, "prepared kernel {} has unsupported f64 evaluator kind {}", id, quoted(kind_text));
  }
  // Runs on the full metadata, because the keys dropped below could no longer be checked
  // afterwards.
  check_evaluator_metadata_fields(id, kind_text, metadata);
  // A reader error is rethrown as a Serialization error so that it names the kernel; other
  // exceptions pass through unchanged.
  try {
    return EvaluatorManifest::deserialize_from_value(without_metadata_keys(metadata, removed));
  } catch (const JsonReadError& error) {
    fail(ErrorKind::Serialization, "prepared kernel {} has invalid runtime evaluator metadata: {}", id,
         error.message());
  }
}

EagerDirectTableManifest read_eager_direct_table(const PreparedKernelManifest& kernel) {
  const std::uint32_t id = kernel.kernel_id;
  const JsonValue& metadata = kernel_metadata_object(kernel);
  const JsonValue* value = metadata.find("direct_table");
  if (value == nullptr) {
    fail(ErrorKind::Compatibility,
         "prepared eager kernel {} predates {}; regenerate the artifact with the current `velmorra generate`", id,
         quoted(kEagerDirectArenaCapability));
  }
  // Declared outside the try block because the contract and arity checks below still need it.
  EagerDirectTableManifest table;
  try {
    table = read_json_value<EagerDirectTableManifest>(*value);
  } catch (const JsonReadError& error) {
    fail(ErrorKind::Serialization, "prepared eager kernel {} has invalid DirectTable metadata: {}", id,
         error.message());
  }
  // The source ABI decides which optional fields become mandatory. The capability and the
  // descriptor and binding ABIs must match exactly for both sources, so a table with another
  // binding version is refused before its fields are looked at.
  const bool jit_source = table.source_application_abi == kOstrelPlaneApplicationAbi;
  const bool native_source = table.source_application_abi == kEagerNativeDirectTableAbi;
  if (table.capability != kEagerDirectArenaCapability || (!jit_source && !native_source) ||
      table.descriptor_abi != kEagerPlaneTableDescriptorAbi || table.binding_abi != kEagerPlaneTableBindingAbi) {
    fail(ErrorKind::Compatibility,
         "prepared eager kernel {} has an unsupported DirectTable ABI contract; regenerate the artifact with the "
         "current `velmorra generate`",
         id);
  }
  if (jit_source) {
    if (!table.descriptor_path || table.descriptor_path->empty()) {
      fail(ErrorKind::Artifact, "prepared eager kernel {} DirectTable descriptor path is empty", id);
    }
    // A missing size and a size of zero are treated alike, as are a missing and an empty path
    // above.
    if (!table.descriptor_size_bytes || *table.descriptor_size_bytes == 0) {
      fail(ErrorKind::Artifact, "prepared eager kernel {} DirectTable descriptor must not be empty", id);
    }
    // The call is made for its validation only; the parsed digest is dropped and the record keeps
    // the text.
    parse_sha256_hex_field("eager DirectTable descriptor digest", table.descriptor_sha256.value_or(""));
  } else {
    // An absent stride is read as 0 and so fails like a stored 0. An absent lane width equals
    // neither 2 nor 4 and fails as well, as does a width of 8. One error covers the whole group.
    const bool complete = table.library_path && !table.library_path->empty() && table.function_name &&
                          !table.function_name->empty() && table.invocation_stride.value_or(0) != 0 &&
                          table.attachment_stride.value_or(0) != 0 &&
                          (table.simd_lane_width == 2u || table.simd_lane_width == 4u);
    if (!complete) fail(ErrorKind::Artifact, "prepared eager kernel {} native DirectTable metadata is incomplete", id);
    parse_sha256_hex_field("eager native DirectTable evaluator-state digest", table.evaluator_state_sha256.value_or(""));
  }
  // Checked for both sources, so each table that is returned has the kernel's arities: a table
  // declaring 8 inputs for a kernel of 9 fails even if its outputs agree.
  if (table.input_complex_count != kernel.input_arity || table.output_complex_count != kernel.output_arity) {
    fail(ErrorKind::Integrity, "prepared eager kernel {} DirectTable I/O ({}, {}) does not match ({}, {})", id,
         table.input_complex_count, table.output_complex_count, kernel.input_arity, kernel.output_arity);
  }
  return table;
}

}  // namespace trindle
