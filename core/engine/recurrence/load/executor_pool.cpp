/*
 * Turns a decoded executor pack into a table, indexed by executor ID, of callable handles for a
 * recurrence plan. The assembler first ties the pack to the plan by domain size and catalog
 * digest, then binds descriptors one after another, storing kernels with state of their own in the
 * catalog before taking pointers to them for the handles. The public entry points share that
 * assembler and differ in whether payloads are read and whether intrinsic shapes are then compared
 * with the plan. The loader hands out copies of the table whose handles still point into the pool.
 * The companion check works on such a catalog, matching digests and inverting the helicity
 * mapping.
 */
#include "engine/recurrence/load/executor_pool.hpp"

#include <cmath>
#include <complex>
#include <limits>
#include <optional>

#include "artifact/evaluator_payloads.hpp"
#include "artifact/native_direct_arena.hpp"
#include "artifact/text_rules.hpp"
#include "common/error.hpp"
#include "direct_arena/catalog_vocabulary.hpp"
#include "recurrence/direct_plan/bound_intrinsic_shapes.hpp"

namespace trindle {
namespace {

// Marks two different absences: a scale that names no parameter, and a public helicity that no
// resolved helicity has claimed yet.
constexpr std::uint32_t kPoolNoIndex = 0xFFFFFFFF;

// The switch has no default, so a new enumerator needs its own case here; without one it would
// reach the last return and be recorded as "jit".
std::string_view pool_backend_name(RecurrenceProcessExecutorBackend backend) noexcept {
  switch (backend) {
    case RecurrenceProcessExecutorBackend::Jit:
      return "jit";
    case RecurrenceProcessExecutorBackend::Cpp:
      return "cpp";
    case RecurrenceProcessExecutorBackend::Asm:
      return "asm";
  }
  return "jit";
}

// An intrinsic: the boxed scale of a contribution, or the in-process routine of another role.
DirectKernelHandle bind_pool_intrinsic(PreparedDirectArenaCatalog& catalog, const ProcessExecutorDescriptor& descriptor,
                                       const ProcessIntrinsicBinding& binding, FusedContributionDescriptor& fused) {
  // Other roles need no state of their own: the context is null, nothing is added to the catalog,
  // and the caller's fused descriptor keeps its default value.
  if (descriptor.role != DirectExecutorRole::Contribution) {
    return {descriptor.role, nullptr, resolve_process_intrinsic(descriptor.role, binding.runtime_template)};
  }
  // The decoder already ties the scale flag to the contribution role, but it leaves the finiteness
  // of the scale open, so that rule is kept here, before the template name is parsed.
  if (!binding.scaled) fail(ErrorKind::Integrity, "process contribution intrinsic has no certified scale");
  if (!std::isfinite(binding.scale_re) || !std::isfinite(binding.scale_im)) {
    fail(ErrorKind::InvalidArgument, "Direct-Arena recurrence intrinsic scale must be finite");
  }
  // The first scale field tells whether the index counts. Index 5 with scale 2+0i gives {1, 5, 2,
  // 0}; the sentinel index with the same scale gives {0, 0xFFFFFFFF, 2, 0}.
  const bool parameter = binding.parameter_index != kPoolNoIndex;
  const DirectIntrinsicScale scale{parameter ? 1U : 0U, binding.parameter_index, binding.scale_re, binding.scale_im};
  const RecurrenceContributionIntrinsic intrinsic = parse_contribution_intrinsic(binding.runtime_template);
  // The record is boxed because the handle returned below keeps the address of its scale. Held by
  // value in the vector, it would move when a later descriptor makes the vector grow, and handles
  // bound earlier would dangle.
  auto& record = catalog.intrinsics.emplace_back(
      std::make_unique<OwnedContributionIntrinsic>(OwnedContributionIntrinsic{scale, intrinsic}));
  fused = fused_contribution_descriptor(*record);
  return {descriptor.role, &record->scale, contribution_intrinsic_executor(intrinsic)};
}

DirectKernelHandle bind_pool_jit(PreparedDirectArenaCatalog& catalog, const ProcessExecutorDescriptor& descriptor,
                                 const ProcessJitBinding& binding, const EvaluatorPayloadRoot& root) {
  // The path is resolved under the payload root, and the bytes are hashed before anything
  // interprets them. The digest compared is the one carried in the record, so a changed payload
  // stops here and is never passed to the application loader.
  const EvaluatorPayloadLocation location = resolve_evaluator_state_payload(root, binding.source_path);
  const EvaluatorPayloadBytes bytes = read_evaluator_payload(location);
  const std::string display_name = evaluator_payload_display_name(location);
  if (sha256(bytes.bytes()) != binding.source_digest) {
    fail(ErrorKind::Integrity, "process Direct-Arena source application {} has the wrong digest", display_name);
  }
  const JitBindingLists& lists = binding.lists;
  // The application goes into the catalog first and its entry is read from the stored object,
  // since the context in the handle must last as long as the pool. The role returned is the
  // entry's own, which gives the assembler something to compare with the descriptor.
  auto& application = catalog.applications.emplace_back(load_recurrence_plane_application(
      bytes.bytes(), display_name, binding.source_abi, binding.optimization_level, binding.compression,
      descriptor.role, lists.parameter_bindings, lists.plane_projections, lists.scalar_projections,
      lists.output_aliases));
  const PlaneExecutorEntry plane = plane_executor_entry(*application);
  return {plane.role, plane.context, plane.function};
}

// Keeps an absent coupling distinct from a coupling of zero: the first gives an empty optional and
// later a null context, the second a pointer to 0+0i. The full load and the check without payloads
// both go through here, so they judge the same value.
std::optional<std::complex<double>> pool_native_coupling(const ProcessNativeBinding& binding) {
  std::optional<std::complex<double>> coupling;
  if (binding.coupled) coupling.emplace(binding.coupling_re, binding.coupling_im);
  return coupling;
}

DirectKernelHandle bind_pool_native(PreparedDirectArenaCatalog& catalog, const ProcessExecutorDescriptor& descriptor,
                                    const ProcessNativeBinding& binding, const EvaluatorPayloadRoot& root) {
  // The resolver receives the library together with the symbol to find, and its result is boxed in
  // the catalog. The handle's context is the address of the coupling inside that box, so the box
  // must neither move nor be replaced while handles exist.
  std::shared_ptr<const PinnedNativeLibrary> library = load_native_evaluator_library(root, binding.library_path);
  auto& native = catalog.native_executors.emplace_back(std::make_unique<NativeDirectArenaExecutor>(
      resolve_native_direct_arena_executor(std::move(library), descriptor.role, binding.prepared_kernel_id,
                                           binding.entry_point, pool_native_coupling(binding))));
  return {native->role, native->coupling ? static_cast<void*>(&*native->coupling) : nullptr, native->entry};
}

// What every load refuses of a JIT or native descriptor's record alone, in the load's relative
// order: the application's checks that read no application (`check_recurrence_plane_record`), or
// the native name and coupling (`check_native_direct_arena_record`). No payload is read or hashed
// and no library opened or searched.
void check_pool_payload_record(const ProcessExecutorDescriptor& descriptor) {
  // Intrinsic descriptors need nothing here, as the assembler binds them fully with or without a
  // payload root.
  if (const auto* jit = std::get_if<ProcessJitBinding>(&descriptor.binding)) {
    check_recurrence_plane_record(jit->source_abi, descriptor.role, jit->lists);
  } else if (const auto* native = std::get_if<ProcessNativeBinding>(&descriptor.binding)) {
    check_native_direct_arena_record(descriptor.role, native->prepared_kernel_id, native->entry_point,
                                     pool_native_coupling(*native));
  }
}

// A payload-backed executor that a check binds without loading its payload. It never runs: the
// check's binding is dropped unevaluated.
extern "C" std::int32_t unloaded_process_executor(void*, const void*, std::uint64_t, std::uint64_t,
                                                  DirectWorkspaceView, DirectMomentumView, DirectSplitPlanes,
                                                  DirectSplitPlanes) noexcept {
  return 1;
}

// The pool of `pack` for the plan `plan`, every descriptor bound in order; `root` null binds a JIT
// or native descriptor to `unloaded_process_executor` in its own role once its record passes the
// checks that need no payload (`check_pool_payload_record`), loading none.
std::shared_ptr<const ProcessExecutorPool> assemble_process_executor_pool(const ProcessExecutorCatalog& pack,
                                                                          const EvaluatorPayloadRoot* root,
                                                                          const DirectPlanExecutorView& plan) {
  // The domain must match as well as the digest, because the tables below are sized from the pack
  // while the plan refers to executors by the same IDs.
  if (pack.domain != plan.direct_executor_count ||
      pack.identities.direct_template_catalog != plan.direct_template_catalog_digest) {
    fail(ErrorKind::Integrity, "process Direct-Arena pack does not belong to the recurrence plan");
  }
  // The pool is filled while still mutable and becomes const when returned. If a later descriptor
  // fails, this local pointer is the sole owner, so what was bound so far is released as the
  // exception leaves.
  auto pool = std::make_shared<ProcessExecutorPool>();
  PreparedDirectArenaCatalog& catalog = pool->catalog;
  const std::size_t count = pack.domain;
  catalog.executor_count = count;
  // The tables cover the whole domain, not just the descriptors present. With a domain of 8 and
  // descriptors for IDs 2 and 5, the other six slots keep the absent role, no shape and a zero
  // loaded mark.
  catalog.handles.assign(count, {});
  catalog.roles.assign(count, kAbsentExecutorRole);
  catalog.contribution_shapes.assign(count, std::nullopt);
  catalog.fused_descriptors.assign(count, {});
  catalog.loaded.assign(count, 0);
  catalog.single_point.assign(count, 0);

  for (const ProcessExecutorDescriptor& descriptor : pack.descriptors) {
    const std::uint32_t id = descriptor.executor_id;
    // Must come before any table is indexed, since the ID is used as a subscript from here on.
    if (id >= count) fail(ErrorKind::Integrity, "process Direct-Arena executor is outside the complete catalog");
    // The absent role doubles as the "not seen yet" mark, so the test has to run before the role
    // is written. A second descriptor for an ID would otherwise replace the first one's handle
    // while its kernel stayed in the catalog.
    if (catalog.roles[id] != kAbsentExecutorRole) fail(ErrorKind::Integrity, "process Direct-Arena pack repeats an executor");
    catalog.roles[id] = static_cast<std::uint16_t>(descriptor.role);
    catalog.single_point[id] = descriptor.flag ? 1 : 0;
    DirectKernelHandle handle;
    FusedContributionDescriptor fused;
    // Intrinsics are tried before the root is looked at: they read no payload, so a check without
    // a root still binds them for real and reports their errors.
    if (const auto* intrinsic = std::get_if<ProcessIntrinsicBinding>(&descriptor.binding)) {
      handle = bind_pool_intrinsic(catalog, descriptor, *intrinsic, fused);
    } else if (root == nullptr) {
      check_pool_payload_record(descriptor);
      handle = {descriptor.role, nullptr, &unloaded_process_executor};
    } else if (const auto* jit = std::get_if<ProcessJitBinding>(&descriptor.binding)) {
      handle = bind_pool_jit(catalog, descriptor, *jit, *root);
    } else if (const auto* native = std::get_if<ProcessNativeBinding>(&descriptor.binding)) {
      handle = bind_pool_native(catalog, descriptor, *native, *root);
    }
    // An intrinsic handle repeats the descriptor's role and passes by construction. The test
    // matters for JIT and native handles, whose role comes from the loaded executor. A handle that
    // carries no role is let through.
    if (handle.role && *handle.role != descriptor.role) {
      fail(ErrorKind::Integrity, "process Direct-Arena executor {} resolved with the wrong role", id);
    }
    // Shapes are recorded for contributions alone; other roles keep an empty slot. The zero test
    // repeats the decoder's rule for catalogs that were not built by it.
    if (descriptor.role == DirectExecutorRole::Contribution) {
      if (descriptor.destination_components == 0) {
        fail(ErrorKind::Integrity, "direct contribution executor has zero destination components");
      }
      catalog.contribution_shapes[id] = ContributionShape{descriptor.destination_components, false};
    }
    // The tables are written last, once the role and shape tests have passed. The loaded mark
    // follows the entry pointer, so a descriptor that bound no function is listed with its role
    // but counts as not loaded.
    catalog.handles[id] = handle;
    catalog.fused_descriptors[id] = fused;
    catalog.loaded[id] = handle.entry != nullptr ? 1 : 0;
  }
  // The runtime layout digest of the pack is not carried over. The pack and catalog digests are
  // also kept as text, which the companion check compares directly; it converts the other two
  // itself.
  catalog.compiled_model_digest = pack.identities.compiled_model;
  catalog.recurrence_template_catalog_digest = pack.identities.recurrence_template_catalog;
  catalog.prepared_kernel_pack_digest = pack.identities.prepared_kernel_pack;
  catalog.catalog_digest = pack.identities.direct_template_catalog;
  catalog.prepared_kernel_pack_digest_text = digest_to_text(catalog.prepared_kernel_pack_digest);
  catalog.catalog_digest_text = digest_to_text(catalog.catalog_digest);
  catalog.backend = std::string(pool_backend_name(pack.target.backend));
  catalog.target_triple = pack.target.triple;
  catalog.portable = pack.target.portable;
  return pool;
}

}  // namespace

// Passing the address of a reference means the root is never null, so this route reads the
// payloads.
std::shared_ptr<const ProcessExecutorPool> load_process_executor_pool(const ProcessExecutorCatalog& pack,
                                                                      const EvaluatorPayloadRoot& root,
                                                                      const DirectPlanExecutorView& plan) {
  return assemble_process_executor_pool(pack, &root, plan);
}

// Builds a table by executor ID in which just the intrinsics have an entry; JIT, native and source
// executors stay empty. An ID outside the domain is skipped instead of refused, as the assembler
// is the one that reports it.
void check_process_executor_shapes(const ProcessExecutorCatalog& pack, const DirectRecurrencePlan& plan) {
  std::vector<std::optional<DirectExecutorShapeRecord>> records(pack.domain);
  for (const ProcessExecutorDescriptor& descriptor : pack.descriptors) {
    const auto* intrinsic = std::get_if<ProcessIntrinsicBinding>(&descriptor.binding);
    if (intrinsic == nullptr || descriptor.executor_id >= records.size()) continue;
    records[descriptor.executor_id] = DirectExecutorShapeRecord{descriptor.role, intrinsic->runtime_template,
                                                                descriptor.destination_components, std::nullopt,
                                                                intrinsic->parameter_index};
  }
  check_plan_executor_shapes(plan, records);
}

std::shared_ptr<const ProcessExecutorPool> bind_process_executor_pool(const ProcessExecutorCatalog& pack,
                                                                      const EvaluatorPayloadRoot* root,
                                                                      const DirectRecurrencePlan& plan) {
  // Binding comes first, so errors about the pack or its payloads are reported ahead of a shape
  // mismatch. If the shapes then fail, the new pool is dropped with this local pointer.
  std::shared_ptr<const ProcessExecutorPool> pool = assemble_process_executor_pool(pack, root, plan.executor_view());
  check_process_executor_shapes(pack, plan);
  return pool;
}

ProcessExecutorCatalogLoader process_executor_pool_loader(std::shared_ptr<const ProcessExecutorPool> pool) {
  // The lambda holds a reference to the pool, but the catalog it returns does not. Both arguments
  // are ignored, so repeated calls give equal catalogs.
  return [pool = std::move(pool)](const DirectPlanExecutorView&, const PreparedDirectArenaCatalog&) {
    const PreparedDirectArenaCatalog& from = pool->catalog;
    // The copy is made field by field because the owned intrinsics, applications and native
    // executors stay behind in the pool. The copied handles hold raw pointers into them. A field
    // added to the catalog has to be added here too, or it arrives with its default value.
    PreparedDirectArenaCatalog process;
    process.prepared_kernel_pack_digest_text = from.prepared_kernel_pack_digest_text;
    process.catalog_digest_text = from.catalog_digest_text;
    process.backend = from.backend;
    process.target_triple = from.target_triple;
    process.executor_count = from.executor_count;
    process.portable = from.portable;
    process.handles = from.handles;
    process.roles = from.roles;
    process.contribution_shapes = from.contribution_shapes;
    process.fused_descriptors = from.fused_descriptors;
    process.loaded = from.loaded;
    process.single_point = from.single_point;
    process.catalog_digest = from.catalog_digest;
    process.recurrence_template_catalog_digest = from.recurrence_template_catalog_digest;
    process.compiled_model_digest = from.compiled_model_digest;
    process.prepared_kernel_pack_digest = from.prepared_kernel_pack_digest;
    return process;
  };
}

CheckedSelectorCompanion check_persisted_selector_companion(const PreparedDirectArenaCatalog& catalog,
                                                            const DirectRecurrencePlan& plan,
                                                            const CompanionExpectedDigests& expected,
                                                            SourceDispatchCatalog source_domains,
                                                            std::span<const std::uint64_t> resolved_helicity_rows,
                                                            std::uint64_t physics_helicity_count) {
  // All four digests must match before the plan is looked at.
  if (digest_to_text(catalog.compiled_model_digest) != expected.compiled_model ||
      digest_to_text(catalog.recurrence_template_catalog_digest) != expected.recurrence_template_catalog ||
      catalog.prepared_kernel_pack_digest_text != expected.prepared_kernel_pack ||
      catalog.catalog_digest_text != expected.direct_template_catalog) {
    fail(ErrorKind::Integrity, "complete prepared executor pool disagrees with recurrence manifest identities");
  }
  CheckedSelectorCompanion checked;
  checked.source_domains = check_process_plan_source_catalog(!plan.sources().empty(), std::move(source_domains));
  if (plan.strategy() != RecurrenceStrategy::AllFlowUnion) {
    fail(ErrorKind::Integrity, "persisted recurrence helicity selector is not all-flow-union");
  }
  // Requires one row per resolved helicity of the companion plan, so the position in the span can
  // serve as the resolved helicity's number.
  if (resolved_helicity_rows.size() != plan.resolved_helicities().size()) {
    fail(ErrorKind::Integrity, "persisted selector helicity mapping does not cover its auxiliary plan");
  }
  std::vector<std::uint32_t>& index = checked.public_helicity_index;
  // Inverts the mapping from resolved to public helicities. With three public helicities and rows
  // {2, 0, 1}, resolved 0 fills slot 2, resolved 1 fills slot 0 and resolved 2 fills slot 1,
  // giving {1, 2, 0}.
  index.assign(physics_helicity_count, kPoolNoIndex);
  for (std::size_t i = 0; i < resolved_helicity_rows.size(); ++i) {
    const std::uint64_t row = resolved_helicity_rows[i];
    // The range test guards the subscript in the next two uses of the row.
    if (row >= physics_helicity_count) fail(ErrorKind::Integrity, "persisted selector helicity maps outside the public physics axis");
    if (index[row] != kPoolNoIndex) fail(ErrorKind::Integrity, "persisted selector helicity mapping repeats a public helicity");
    // Also keeps the sentinel itself from being stored as a helicity number, which would make a
    // filled slot look empty.
    if (i >= kPoolNoIndex) fail(ErrorKind::Artifact, "persisted selector resolved helicity exceeds u32");
    index[row] = static_cast<std::uint32_t>(i);
  }
  // Together with the refusal of repeats, this makes the mapping one to one. Rows {2, 0} over
  // three public helicities leave slot 1 unfilled and are refused; no rows over an empty axis
  // pass.
  for (const std::uint32_t entry : index) {
    if (entry == kPoolNoIndex) fail(ErrorKind::Integrity, "persisted selector does not cover the complete public helicity axis");
  }
  return checked;
}

}  // namespace trindle
