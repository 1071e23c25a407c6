#include "direct_arena/prepared_catalog.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "artifact/evaluator_payloads.hpp"
#include "artifact/text_rules.hpp"
#include "common/error.hpp"
#include "direct_arena/template_catalog.hpp"
#include "records/kernel_pack.hpp"

namespace trindle {
namespace {

// The compact binding lists of a prepared OstRel call.
std::vector<RecurrenceParameterBinding> compact_parameter_bindings(
    const std::vector<RecurrenceDirectParameterBindingManifest>& bindings) {
  using Manifest = RecurrenceDirectParameterBindingManifest;
  std::vector<RecurrenceParameterBinding> out;
  out.reserve(bindings.size());
  for (const Manifest& binding : bindings) {
    if (const auto* plane = std::get_if<Manifest::Plane>(&binding.value)) {
      out.push_back({RecurrenceParameterBinding::Kind::Plane, plane->index});
    } else {
      out.push_back({RecurrenceParameterBinding::Kind::Scalar, std::get<Manifest::Scalar>(binding.value).index});
    }
  }
  return out;
}

std::vector<RecurrencePlaneProjection> compact_plane_projections(
    const std::vector<RecurrenceDirectPlaneProjectionManifest>& projections) {
  using Manifest = RecurrenceDirectPlaneProjectionManifest;
  using Compact = RecurrencePlaneProjection;
  std::vector<Compact> out;
  out.reserve(projections.size());
  for (const Manifest& projection : projections) {
    if (const auto* parent = std::get_if<Manifest::ParentCurrent>(&projection.value)) {
      out.push_back({Compact::Kind::ParentCurrent, parent->parent, parent->component, parent->imaginary});
    } else if (const auto* momentum = std::get_if<Manifest::Momentum>(&projection.value)) {
      out.push_back({Compact::Kind::Momentum, momentum->operand, momentum->lorentz_component, false});
    } else if (const auto* current = std::get_if<Manifest::DestinationCurrent>(&projection.value)) {
      out.push_back({Compact::Kind::DestinationCurrent, 0, current->component, current->imaginary});
    } else {
      const auto& amplitude = std::get<Manifest::DestinationAmplitude>(projection.value);
      out.push_back({Compact::Kind::DestinationAmplitude, 0, amplitude.component, amplitude.imaginary});
    }
  }
  return out;
}

// A JIT prepared call: its OstRel plane application, authenticated by its digest and compiled.
std::unique_ptr<RecurrencePlaneExecutor> load_prepared_jit_call(const RecurrenceDirectTemplateManifest& entry,
                                                                const PreparedKernelIndex& kernels,
                                                                const EvaluatorPayloadRoot& root) {
  const RecurrenceDirectPayloadBindingManifest& binding = entry.payload_binding;
  if (!binding.prepared_kernel_id) fail(ErrorKind::Artifact, "Direct-Arena prepared call has no kernel ID");
  const std::uint32_t kernel_id = *binding.prepared_kernel_id;
  const PreparedKernelManifest* kernel = kernels.find(kernel_id);
  if (kernel == nullptr) fail(ErrorKind::Integrity, "Direct-Arena prepared kernel {} is absent", kernel_id);
  const JsonValue* application =
      kernel->f64_evaluator_manifest.is_object() ? kernel->f64_evaluator_manifest.find("plane_application") : nullptr;
  const JsonValue* compression =
      application != nullptr && application->is_object() ? application->find("compression") : nullptr;
  if (compression == nullptr || !compression->is_bool()) {
    fail(ErrorKind::Compatibility,
         "Direct-Arena prepared JIT kernel {} has no authenticated OstRel compression setting; regenerate the "
         "prepared model",
         kernel_id);
  }
  if (!binding.source_application_path) fail(ErrorKind::Artifact, "Direct-Arena prepared call has no source application");
  const EvaluatorPayloadLocation location = resolve_evaluator_state_payload(root, *binding.source_application_path);
  const EvaluatorPayloadBytes bytes = read_evaluator_payload(location);
  const std::string display_name = evaluator_payload_display_name(location);
  if (!binding.source_application_sha256) fail(ErrorKind::Artifact, "Direct-Arena source application has no digest");
  const std::string computed = digest_to_text(sha256(bytes.bytes()));
  if (computed != *binding.source_application_sha256) {
    fail(ErrorKind::Integrity, "Direct-Arena source application {} has digest {}, expected {}", display_name, computed,
         *binding.source_application_sha256);
  }
  const DirectExecutorRole role = parse_direct_arena_role(entry.role);
  check_destination_operation(role, entry.destination_operation);
  std::vector<RecurrenceScalarProjection> scalars;
  scalars.reserve(binding.scalar_projections.size());
  for (const auto& projection : binding.scalar_projections) scalars.push_back(check_literal_scalar_projection(projection));
  return load_recurrence_plane_application(bytes.bytes(), display_name, binding.source_application_abi.value_or(""),
                                           entry.optimization_level, compression->as_bool(), role,
                                           compact_parameter_bindings(binding.parameter_bindings),
                                           compact_plane_projections(binding.input_plane_projections),
                                           std::move(scalars), binding.output_alias_inputs);
}

// A native prepared call: the library pinned and its authenticated entry resolved, with the
// coupling constant its coupling inputs bind as literals.
std::unique_ptr<NativeDirectArenaExecutor> load_prepared_native_call(const RecurrenceDirectTemplateManifest& entry,
                                                                     DirectExecutorRole role,
                                                                     const PreparedKernelIndex& kernels,
                                                                     const EvaluatorPayloadRoot& root) {
  const RecurrenceDirectPayloadBindingManifest& binding = entry.payload_binding;
  if (!binding.source_application_path) {
    fail(ErrorKind::Artifact, "native Direct-Arena prepared call has no library payload");
  }
  if (!binding.native_entry_point) fail(ErrorKind::Artifact, "native Direct-Arena prepared call has no exported symbol");
  if (!binding.prepared_kernel_id) fail(ErrorKind::Artifact, "native Direct-Arena prepared call has no kernel ID");
  const std::uint32_t kernel_id = *binding.prepared_kernel_id;
  const PreparedKernelManifest* kernel = kernels.find(kernel_id);
  if (kernel == nullptr) fail(ErrorKind::Integrity, "native Direct-Arena prepared kernel {} is absent", kernel_id);
  const std::size_t expected = 2 * kernel->input_contracts.size();
  if (binding.parameter_bindings.size() != expected) {
    fail(ErrorKind::Integrity, "native Direct-Arena kernel {} has {} parameter bindings, expected {}", kernel_id,
         binding.parameter_bindings.size(), expected);
  }
  std::optional<double> coupling_re, coupling_im;
  for (std::size_t i = 0; i < kernel->input_contracts.size(); ++i) {
    const std::string& input_role = kernel->input_contracts[i].role;
    std::optional<double>* part = input_role == "coupling-real"   ? &coupling_re
                                  : input_role == "coupling-imag" ? &coupling_im
                                                                  : nullptr;
    if (part == nullptr) continue;
    if (part->has_value()) fail(ErrorKind::Integrity, "native Direct-Arena kernel {} repeats {}", kernel_id, input_role);
    const auto lane = static_cast<std::uint32_t>(2 * i);
    const double real_lane =
        native_literal_scalar(binding, lane, fmt::format("kernel {} {} input", kernel_id, input_role));
    const double imaginary_lane =
        native_literal_scalar(binding, lane + 1, fmt::format("kernel {} {} imaginary input", kernel_id, input_role));
    if (imaginary_lane != 0.0) {
      fail(ErrorKind::Integrity, "native Direct-Arena kernel {} coupling input has a nonzero imaginary scalar lane",
           kernel_id);
    }
    *part = real_lane;
  }
  std::optional<std::complex<double>> coupling;
  if (coupling_re || coupling_im) coupling.emplace(coupling_re.value_or(0.0), coupling_im.value_or(0.0));
  std::shared_ptr<const PinnedNativeLibrary> library = load_native_evaluator_library(root, *binding.source_application_path);
  return std::make_unique<NativeDirectArenaExecutor>(resolve_native_direct_arena_executor(
      std::move(library), role, kernel_id, *binding.native_entry_point, coupling));
}

}  // namespace

FusedContributionDescriptor fused_contribution_descriptor(const OwnedContributionIntrinsic& intrinsic) {
  FusedContributionDescriptor descriptor;
  descriptor.intrinsic = &intrinsic.scale;
  descriptor.parameter_slot = intrinsic.scale.kind == 1 ? intrinsic.scale.parameter_index + 1 : 0;
  switch (intrinsic.intrinsic) {
    case RecurrenceContributionIntrinsic::AntisymmetricTensorVector:
      descriptor.left_width = 6, descriptor.right_width = 4, descriptor.result_width = 4;
      descriptor.variant = 2;
      descriptor.kind = FusedContributionDescriptor::kFusedPair;
      descriptor.fused = fused_antisymmetric_tensor_vector_fanout;
      break;
    case RecurrenceContributionIntrinsic::VectorWedgeVector:
      descriptor.left_width = 4, descriptor.right_width = 4, descriptor.result_width = 6;
      descriptor.variant = 1;
      descriptor.kind = FusedContributionDescriptor::kFusedPair;
      descriptor.fused = fused_vector_wedge_vector_fanout;
      break;
    case RecurrenceContributionIntrinsic::ColorOrderedThreeVector:
      descriptor.left_width = 4, descriptor.right_width = 4, descriptor.result_width = 4;
      descriptor.variant = 0;
      descriptor.kind = FusedContributionDescriptor::kColorOrdered;
      descriptor.fused = fused_color_ordered_three_vector_fanout;
      descriptor.secondary = run_color_ordered_interaction_program;
      break;
    default:
      descriptor = FusedContributionDescriptor{};
      break;
  }
  return descriptor;
}

PreparedDirectArenaCatalog build_prepared_direct_arena_catalog(
    PreparedKernelPackManifest& pack, const EvaluatorPayloadRoot& root, std::string_view expected_pack_digest,
    std::string_view expected_catalog_digest,
    const std::function<void(const RecurrenceDirectTemplateCatalogManifest&)>& check_catalog) {
  if (!pack.recurrence_direct_template) {
    fail(ErrorKind::Compatibility,
         "prepared model has no Direct-Arena recurrence template catalog; recompile the model");
  }
  const std::string text = std::move(*pack.recurrence_direct_template);
  pack.recurrence_direct_template.reset();
  DirectTemplateCatalogReading reading =
      read_direct_template_catalog(pack, text, expected_pack_digest, expected_catalog_digest);
  const RecurrenceDirectTemplateCatalogManifest& manifest = reading.manifest;
  if (check_catalog) check_catalog(manifest);
  const PreparedKernelIndex& kernels = *reading.kernels;

  PreparedDirectArenaCatalog catalog;
  catalog.catalog_digest = parse_sha256_digest("Direct-Arena catalog", manifest.catalog_digest);
  const std::size_t count = manifest.templates.size();
  catalog.handles.reserve(count);
  catalog.roles.reserve(count);
  catalog.contribution_shapes.reserve(count);
  catalog.fused_descriptors.reserve(count);
  catalog.loaded.reserve(count);
  catalog.single_point.reserve(count);
  for (std::uint32_t id = 0; id < count; ++id) {
    const RecurrenceDirectTemplateManifest& entry = manifest.templates[id];
    const RecurrenceDirectPayloadBindingManifest& binding = entry.payload_binding;
    const DirectExecutorRole role = parse_direct_arena_role(entry.role);
    const auto& permutation = binding.contribution_parent_permutation;
    if (permutation.size() != 2) {
      fail(ErrorKind::Integrity, "prepared Direct-Arena executor has an invalid parent permutation");
    }
    if (!catalog.semantic_bindings
             .emplace(std::pair{role, entry.evaluator_binding_id},
                      CatalogSemanticBinding{id, {permutation[0], permutation[1]}})
             .second) {
      fail(ErrorKind::Integrity, "prepared Direct-Arena catalog repeats a semantic executor binding");
    }

    DirectKernelHandle handle;
    FusedContributionDescriptor fused;
    std::uint8_t loaded = 1;
    // This system's own kernels address components at any point pitch, a single point's pitch of
    // 1 included; a generated or native kernel declares nothing here and keeps the padded pitch.
    std::uint8_t single_point = 0;
    if (binding.kind == "trindle-intrinsic") {
      single_point = 1;
      if (binding.runtime_template == kIdentityFinalizeIntrinsic) {
        if (catalog.identity_finalizer_present != 0) {
          fail(ErrorKind::Integrity, "prepared Direct-Arena catalog repeats the identity finalizer");
        }
        catalog.identity_finalizer_present = 1;
        catalog.identity_finalizer = id;
      }
      if (role == DirectExecutorRole::Source) {
        loaded = 0;
      } else if (role == DirectExecutorRole::Contribution) {
        const ContributionIntrinsicScale scale = contribution_intrinsic_scale(&entry);
        auto& record = catalog.intrinsics.emplace_back(
            std::make_unique<OwnedContributionIntrinsic>(OwnedContributionIntrinsic{scale.scale, scale.intrinsic}));
        handle = {role, &record->scale, contribution_intrinsic_executor(scale.intrinsic)};
        fused = fused_contribution_descriptor(*record);
      } else {
        if (!binding.runtime_template) fail(ErrorKind::Artifact, "Direct-Arena intrinsic has no runtime template");
        handle = {role, nullptr, resolve_process_intrinsic(role, *binding.runtime_template)};
      }
    } else if (binding.kind == "prepared-direct-call") {
      if (manifest.backend == "jit") {
        auto& application = catalog.applications.emplace_back(load_prepared_jit_call(entry, kernels, root));
        const PlaneExecutorEntry plane = plane_executor_entry(*application);
        handle = {plane.role, plane.context, plane.function};
      } else if (native_direct_route(manifest.backend)) {
        auto& native = catalog.native_executors.emplace_back(load_prepared_native_call(entry, role, kernels, root));
        handle = {native->role, native->coupling ? static_cast<void*>(&*native->coupling) : nullptr, native->entry};
      } else {
        fail(ErrorKind::Compatibility, "unsupported Direct-Arena prepared-call backend {}", manifest.backend);
      }
    } else {
      fail(ErrorKind::Compatibility, "unsupported Direct-Arena executor binding {}", binding.kind);
    }
    if (handle.role && *handle.role != role) {
      fail(ErrorKind::Integrity, "Direct-Arena executor {} resolved with the wrong role", id);
    }
    std::optional<ContributionShape> shape;
    if (role == DirectExecutorRole::Contribution) {
      if (entry.destination_component_count < 1) {
        fail(ErrorKind::Integrity, "direct contribution executor has zero destination components");
      }
      shape = ContributionShape{entry.destination_component_count, !binding.exact_factor_scalar_slots.empty()};
    }
    catalog.handles.push_back(handle);
    catalog.fused_descriptors.push_back(fused);
    catalog.loaded.push_back(loaded);
    catalog.single_point.push_back(single_point);
    catalog.roles.push_back(static_cast<std::uint16_t>(role));
    catalog.contribution_shapes.push_back(shape);
  }
  catalog.recurrence_template_catalog_digest =
      parse_sha256_digest("recurrence template catalog", manifest.recurrence_template_catalog_digest);
  catalog.compiled_model_digest = parse_sha256_digest("compiled model", manifest.compiled_model_digest);
  catalog.prepared_kernel_pack_digest = parse_sha256_digest("prepared kernel pack", manifest.prepared_kernel_pack_digest);
  catalog.prepared_kernel_pack_digest_text = manifest.prepared_kernel_pack_digest;
  catalog.catalog_digest_text = manifest.catalog_digest;
  catalog.backend = manifest.backend;
  catalog.target_triple = manifest.target_triple;
  catalog.executor_count = count;
  catalog.portable = manifest.portable;
  return catalog;
}

void check_catalog_contribution_intrinsic_scales(const RecurrenceDirectTemplateCatalogManifest& manifest) {
  for (const RecurrenceDirectTemplateManifest& entry : manifest.templates) {
    if (entry.payload_binding.kind == kIntrinsicPayloadKind &&
        entry.role == direct_executor_role_manifest_name(DirectExecutorRole::Contribution)) {
      contribution_intrinsic_scale(&entry);
    }
  }
}

std::vector<std::uint16_t> prepared_catalog_roles(const RecurrenceDirectTemplateCatalogManifest& manifest) {
  std::vector<std::uint16_t> roles;
  roles.reserve(manifest.templates.size());
  for (const RecurrenceDirectTemplateManifest& entry : manifest.templates) {
    roles.push_back(static_cast<std::uint16_t>(parse_direct_arena_role(entry.role)));
  }
  return roles;
}

PreparedDirectTemplateMapping build_catalog_template_mapping(const PreparedDirectArenaCatalog& catalog) {
  std::vector<PreparedDirectTemplateEntry> entries;
  entries.reserve(catalog.semantic_bindings.size() + 1);
  for (const auto& [key, binding] : catalog.semantic_bindings) {
    PreparedDirectTemplateEntry entry;
    entry.kind = PreparedDirectTemplateEntry::kEvaluator;
    entry.role = static_cast<std::uint16_t>(key.first);
    entry.evaluator_binding = key.second;
    entry.executor = binding.executor;
    entry.parent_permutation[0] = binding.parent_permutation[0];
    entry.parent_permutation[1] = binding.parent_permutation[1];
    entries.push_back(entry);
  }
  if (catalog.identity_finalizer_present != 0) {
    PreparedDirectTemplateEntry entry;
    entry.kind = PreparedDirectTemplateEntry::kIdentityFinalizer;
    entry.role = static_cast<std::uint16_t>(DirectExecutorRole::Finalization);
    entry.executor = catalog.identity_finalizer;
    entries.push_back(entry);
  }
  return build_prepared_direct_template_mapping(catalog.catalog_digest, entries);
}

std::optional<SourceDispatchCatalog> check_catalog_source_domains(std::span<const std::uint16_t> roles,
                                                                  SourceDispatchCatalog domains) {
  const bool has_source = std::find(roles.begin(), roles.end(), static_cast<std::uint16_t>(DirectExecutorRole::Source)) !=
                          roles.end();
  if (has_source) return check_direct_source_catalog(std::move(domains));
  if (!domains.empty()) {
    fail(ErrorKind::Integrity, "source domains were supplied to a prepared catalog without source executors");
  }
  return std::nullopt;
}

std::shared_ptr<const PreparedDirectArenaCatalog> new_shared_catalog_entry(PreparedDirectArenaCatalog catalog) {
  return std::make_shared<const PreparedDirectArenaCatalog>(std::move(catalog));
}

}  // namespace trindle
