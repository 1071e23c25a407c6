/*
 * Turns the executor indices in a plan's row groups into callable handles with their metadata, and
 * refuses a plan and a catalog that do not fit together. The load path starts in
 * bind_prepared_catalog_to_plan, which fills per-executor arrays from the process catalog, and
 * ends in build_direct_executor_set, which checks and packs them. A second path needs no kernels:
 * it reads contribution records from the templates a mask marks and puts them through the same
 * fused fanout check as the load. Handles, metadata and fused descriptors are parallel arrays, so
 * one executor index must mean the same entry in all three.
 */
#include "direct_arena/catalog_binding.hpp"

#include "artifact/text_rules.hpp"
#include "common/error.hpp"
#include "direct_arena/catalog_vocabulary.hpp"
#include "direct_arena/template_catalog.hpp"
#include "arena_plan/executor_status.hpp"

namespace trindle {
namespace {

// The role table may be shorter than the executor count; an index past its end reads as an absent
// role, so callers need no bounds check of their own.
std::uint16_t binding_role_of(const PreparedDirectArenaCatalog& catalog, std::uint64_t executor) noexcept {
  return executor < catalog.roles.size() ? catalog.roles[executor] : kAbsentExecutorRole;
}

// Serves both the single_point and the loaded table. With 3 flags, executor 5 reads as 0, which no
// caller takes as qualifying.
std::uint8_t binding_flag_of(const std::vector<std::uint8_t>& flags, std::uint64_t executor) noexcept {
  return executor < flags.size() ? flags[executor] : 0;
}

// Every executor with a fused contribution fanout is a loaded contribution intrinsic whose metadata
// declares the fanout's destination width and no exact factor of its own.
void check_fused_fanout_capabilities(std::span<const DirectKernelHandle> handles,
                                     std::span<const DirectContributionMetadata> contribution_metadata,
                                     std::span<const FusedContributionDescriptor> fused_descriptors) {
  // The loop runs over the descriptors but also indexes handles and metadata with j, so both must
  // be at least as long; callers size or check them beforehand.
  for (std::size_t j = 0; j < fused_descriptors.size(); ++j) {
    const FusedContributionDescriptor& fused = fused_descriptors[j];
    if (fused.kind == FusedContributionDescriptor::kNone) continue;
    const DirectKernelHandle& handle = handles[j];
    // The role alone is not enough: the entry must also be one of the functions in the intrinsic
    // table, because a contribution handle can hold some other kernel.
    if (handle.role != DirectExecutorRole::Contribution || !is_contribution_intrinsic_executor(handle.entry)) {
      fail(ErrorKind::Integrity, "direct fused fanout capability {} is not a loaded contribution executor", j);
    }
    const DirectContributionMetadata& metadata = contribution_metadata[j];
    if (metadata.kind == DirectContributionMetadata::kNone) {
      fail(ErrorKind::Integrity, "direct fused fanout capability {} has no contribution metadata", j);
    }
    // Kind 1 means the executor applies the exact factor itself, so only kind 0 passes. A fanout
    // of width 4 over metadata that declares 2 destination components fails here too.
    if (metadata.destination_components != fused.result_width || metadata.kind != 0) {
      fail(ErrorKind::Integrity, "direct fused fanout capability {} is incompatible with its contribution metadata", j);
    }
  }
}

}  // namespace

// Several groups may name one executor; they set the same byte. The bound test also drops groups
// that carry kDirectRowAbsent, so they mark nothing.
std::vector<std::uint8_t> plan_bound_executors(const DirectPlanExecutorView& plan, std::size_t count) {
  std::vector<std::uint8_t> bound(count, 0);
  for (const DirectRowGroup& group : plan.row_groups) {
    if (group.executor < count) bound[group.executor] = 1;
  }
  return bound;
}

std::vector<ContributionExecutorRecord> bound_contribution_records(const RecurrenceDirectTemplateCatalogManifest& catalog,
                                                                   std::span<const std::uint8_t> bound) {
  // Mask and catalog may differ in length; only indices present in both are read.
  const std::size_t count = std::min(catalog.templates.size(), bound.size());
  std::vector<ContributionExecutorRecord> records;
  for (std::size_t j = 0; j < count; ++j) {
    const RecurrenceDirectTemplateManifest& entry = catalog.templates[j];
    if (bound[j] == 0 || entry.role != "contribution") continue;
    // Tested before the intrinsic is read, so a zero width is reported ahead of a bad scale in the
    // same template.
    if (entry.destination_component_count == 0) {
      fail(ErrorKind::Integrity, "direct contribution executor has zero destination components");
    }
    ContributionExecutorRecord& record = records.emplace_back(
        ContributionExecutorRecord{static_cast<std::uint32_t>(j), entry.destination_component_count, std::nullopt});
    // Other payload kinds keep the record's defaults: no intrinsic and kDirectRowAbsent as scale
    // parameter, which the later parameter check lets through.
    if (entry.payload_binding.kind == kIntrinsicPayloadKind) {
      const ContributionIntrinsicScale scale = contribution_intrinsic_scale(&entry);
      record.intrinsic = scale.intrinsic;
      record.scale_parameter = scale.scale.parameter_index;
    }
  }
  return records;
}

// All records are collected before the first scale check, so a malformed template at index 7 is
// reported ahead of an out-of-range parameter at index 2.
void check_bound_contribution_executors(const RecurrenceDirectTemplateCatalogManifest& catalog,
                                        std::span<const std::uint8_t> bound, std::uint32_t parameter_count) {
  const std::vector<ContributionExecutorRecord> records = bound_contribution_records(catalog, bound);
  for (const ContributionExecutorRecord& record : records) {
    check_contribution_scale_parameter(record.executor, record.scale_parameter, parameter_count);
  }
  // The returned binding is dropped on purpose; only the failures matter here. The count is the
  // same minimum that bounded the records, so none of them is skipped.
  check_contribution_fused_fanouts(std::min(catalog.templates.size(), bound.size()), records);
}

// Rebuilds just enough of a load for the fused check: a handle, metadata and a descriptor for each
// intrinsic record, and default entries, which the check passes over, for executors without a
// record.
ContributionRecordBinding check_contribution_fused_fanouts(std::size_t count,
                                                           std::span<const ContributionExecutorRecord> records) {
  std::vector<DirectKernelHandle> handles(count);
  ContributionRecordBinding binding;
  binding.metadata.assign(count, {});
  binding.fused.assign(count, {});
  binding.intrinsics.reserve(records.size());  // what the descriptors point to: never reallocated
  for (const ContributionExecutorRecord& record : records) {
    const std::uint32_t j = record.executor;
    if (j >= count) continue;
    // Written before the intrinsic test, so a contribution with an ordinary kernel still gets its
    // metadata; only its handle and descriptor stay at their defaults.
    binding.metadata[j] = {record.destination_components, 0};
    if (!record.intrinsic) continue;
    // Each record adds at most one element, so the reserved capacity is enough. The scale is left
    // at its default because the check compares only widths and kinds.
    const OwnedContributionIntrinsic& intrinsic =
        binding.intrinsics.emplace_back(DirectIntrinsicScale{}, *record.intrinsic);
    // The context pointer is null because this handle is only inspected for role and entry and is
    // dropped when the function returns.
    handles[j] = {DirectExecutorRole::Contribution, nullptr, contribution_intrinsic_executor(*record.intrinsic)};
    binding.fused[j] = fused_contribution_descriptor(intrinsic);
  }
  check_fused_fanout_capabilities(handles, binding.metadata, binding.fused);
  // Moving a vector keeps its buffer, so the descriptors' pointers into the intrinsics survive the
  // return. A copy of the result would still point into the original's buffer.
  return binding;
}

BoundDirectExecutors bind_prepared_catalog_to_plan(const DirectPlanExecutorView& plan,
                                                   const PreparedDirectArenaCatalog& prepared,
                                                   const ProcessExecutorCatalogLoader& load_process_catalog,
                                                   std::optional<SourceDispatchCatalog> source_domains) {
  // The loader runs before any check on the plan, so its errors come first. The prepared catalog
  // is used only here; everything below reads the process catalog.
  PreparedDirectArenaCatalog process = load_process_catalog(plan, prepared);
  BoundDirectExecutors bound;
  if (plan.source_row_count == 0) fail(ErrorKind::Integrity, "process recurrence plan has no source rows");
  if (source_domains) {
    bound.source_binding = std::make_shared<const OnTheFlySourceDomainBinding>(
        check_process_plan_source_catalog(true, std::move(*source_domains)));
  }
  // The local catalog is moved from here on; use the reference below. The shared entry is stored
  // in the result, so it lives as long as the handles returned with it.
  bound.catalog = new_shared_catalog_entry(std::move(process));
  const PreparedDirectArenaCatalog& catalog = *bound.catalog;
  if (catalog.catalog_digest != plan.direct_template_catalog_digest) {
    fail(ErrorKind::Integrity, "prepared Direct-Arena catalog digest does not match the recurrence plan");
  }
  if (catalog.executor_count != plan.direct_executor_count) {
    fail(ErrorKind::Integrity, "prepared Direct-Arena catalog has {} executors, expected {}", catalog.executor_count,
         plan.direct_executor_count);
  }
  const std::uint64_t count = catalog.executor_count;
  // Marks what the plan really uses. Unreferenced executors may lack a role or a handle without
  // failing the binding.
  std::vector<std::uint8_t> referenced(count, 0);
  bool any_referenced = false;
  for (const DirectRowGroup& group : plan.row_groups) {
    // An absent name has to be skipped before the range test, which would otherwise reject it as
    // an index beyond the catalog.
    if (group.executor == kDirectRowAbsent) continue;
    if (group.executor >= count) {
      fail(ErrorKind::Integrity, "recurrence row group references absent prepared executor {}", group.executor);
    }
    referenced[group.executor] = 1;
    any_referenced = true;
  }

  // The single-point layout and readiness, over the referenced executors.
  const bool with_binding = bound.source_binding != nullptr;
  // An all-flow union plan can use the single-point layout only with a source-domain binding, and
  // a plan that references no executor gets neither flag.
  bool single_point = any_referenced && (plan.strategy != RecurrenceStrategy::AllFlowUnion || with_binding);
  bool ready = any_referenced;
  constexpr auto kSourceRole = static_cast<std::uint16_t>(DirectExecutorRole::Source);
  for (std::uint64_t j = 0; j < count; ++j) {
    if (referenced[j] == 0) continue;
    const std::uint16_t role = binding_role_of(catalog, j);
    const std::uint8_t flag = binding_flag_of(catalog.single_point, j);
    // With a source binding, sources qualify outright and others need a flag of exactly 1. Without
    // one, a source disqualifies the plan and only the low bit counts, so a flag of 3 qualifies in
    // this case alone.
    const bool qualifies = with_binding ? role == kSourceRole || (role != kAbsentExecutorRole && flag == 1)
                                        : role != kAbsentExecutorRole && role != kSourceRole && (flag & 1) != 0;
    single_point = single_point && qualifies;
    // Readiness ignores the single-point flags: sources count as usable, and any other executor
    // needs a role and a loaded flag of 1. One failing executor clears the result for the whole
    // plan.
    ready = ready && (role == kSourceRole || (role != kAbsentExecutorRole && binding_flag_of(catalog.loaded, j) == 1));
  }

  std::vector<DirectKernelHandle> handles(count);
  for (std::uint64_t j = 0; j < count; ++j) {
    if (j < catalog.handles.size()) handles[j] = catalog.handles[j];
    // What gets past this line is a referenced executor without a handle. Only a source can be
    // supplied in process; any other role ends in an error below.
    if (referenced[j] == 0 || handles[j].role) continue;
    const std::uint16_t role = binding_role_of(catalog, j);
    if (role == kAbsentExecutorRole) fail(ErrorKind::Integrity, "prepared executor role is absent");
    if (role != kSourceRole) {
      fail(ErrorKind::Integrity, "referenced prepared non-source executor {} has no loaded handle", j);
    }
    if (!with_binding) fail(ErrorKind::Integrity, "on-the-fly source-domain binding is absent");
    // The handle keeps a raw pointer, so the shared source binding must outlive it. The object was
    // created const and the cast only fits the handle's field, so the executor must not write
    // through it.
    handles[j] = {DirectExecutorRole::Source, const_cast<OnTheFlySourceDomainBinding*>(bound.source_binding.get()),
                  execute_source_rows};
  }

  // Default metadata has kind kNone, so an executor without a contribution shape is refused later
  // if a contribution group names it.
  std::vector<DirectContributionMetadata> metadata(count);
  std::vector<FusedContributionDescriptor> fused(count);
  for (std::uint64_t j = 0; j < count; ++j) {
    if (j < catalog.contribution_shapes.size() && catalog.contribution_shapes[j]) {
      const ContributionShape& shape = *catalog.contribution_shapes[j];
      metadata[j] = {shape.destination_components, static_cast<std::uint8_t>(shape.applies_exact_factor ? 1 : 0)};
    }
    if (j < catalog.fused_descriptors.size()) fused[j] = catalog.fused_descriptors[j];
  }
  bound.binding = build_direct_executor_set(plan, catalog.catalog_digest, std::move(handles), std::move(metadata),
                                            std::move(fused));
  // The builder leaves both flags false, so they are set only after it has accepted the handles.
  bound.binding.single_point_layout = single_point;
  bound.binding.ready = ready;
  return bound;
}

// Takes the arrays by value and moves them into the result once their lengths, the fused fanouts
// and the digest are accepted. The row groups are checked last, against the finished binding.
DirectExecutorBinding build_direct_executor_set(const DirectPlanExecutorView& plan, const Sha256Digest& catalog_digest,
                                                std::vector<DirectKernelHandle> handles,
                                                std::vector<DirectContributionMetadata> contribution_metadata,
                                                std::vector<FusedContributionDescriptor> fused_descriptors) {
  const std::size_t count = handles.size();
  if (count == 0) fail(ErrorKind::InvalidArgument, "direct recurrence executor catalog must not be empty");
  if (contribution_metadata.size() != count) {
    fail(ErrorKind::Integrity, "direct contribution metadata does not cover the executor catalog");
  }
  if (fused_descriptors.size() != count) {
    fail(ErrorKind::Integrity, "direct contribution fanout capabilities do not cover the executor catalog");
  }
  // Must follow the two length checks, since it indexes all three arrays with one counter.
  check_fused_fanout_capabilities(handles, contribution_metadata, fused_descriptors);
  if (plan.direct_template_catalog_digest != catalog_digest) {
    fail(ErrorKind::Integrity, "loaded direct-template catalog digest {} does not match plan {}",
         digest_to_text(catalog_digest), digest_to_text(plan.direct_template_catalog_digest));
  }
  DirectExecutorBinding binding{std::move(handles), std::move(contribution_metadata), std::move(fused_descriptors),
                                plan.runtime_layout_digest, catalog_digest};
  if (binding.handles.size() != plan.direct_executor_count) {
    fail(ErrorKind::Integrity, "direct recurrence executor catalog has {} entries, expected {}", binding.handles.size(),
         plan.direct_executor_count);
  }
  if (binding.catalog_digest != plan.direct_template_catalog_digest) {
    fail(ErrorKind::Integrity, "direct recurrence executor catalog belongs to a different prepared template catalog");
  }
  const bool union_plan = plan.strategy == RecurrenceStrategy::AllFlowUnion;
  for (const DirectRowGroup& group : plan.row_groups) {
    const bool named = group.executor != kDirectRowAbsent;
    // Decides which groups must resolve. In a union plan, source and contribution groups may leave
    // the executor absent; in other plans only contribution groups may. A finalization group
    // without an executor is therefore still checked, and fails as not loaded.
    const bool checked = union_plan ? (group.role != DirectExecutorRole::Source &&
                                       group.role != DirectExecutorRole::Contribution) ||
                                          named
                                    : group.role != DirectExecutorRole::Contribution || named;
    if (!checked) continue;
    // Called for its failures only; the handle it returns is not needed.
    direct_executor_with_role(binding, group.executor, group.role);
    if (group.role == DirectExecutorRole::Contribution &&
        (group.executor >= count || binding.contribution_metadata[group.executor].kind == DirectContributionMetadata::kNone)) {
      fail(ErrorKind::Integrity, "direct contribution executor {} has no authenticated execution metadata",
           group.executor);
    }
  }
  return binding;
}

// The index is tested before the element is read. The reference points into the binding's vector,
// so it is valid only while that vector lives and is not resized.
const DirectKernelHandle& direct_executor_with_role(const DirectExecutorBinding& binding, std::uint32_t executor,
                                                    DirectExecutorRole role) {
  if (executor >= binding.handles.size() || !binding.handles[executor].role ||
      binding.handles[executor].entry == nullptr) {
    fail(ErrorKind::Evaluation, "direct recurrence executor {} is not loaded", executor);
  }
  const DirectKernelHandle& handle = binding.handles[executor];
  if (*handle.role != role) {
    fail(ErrorKind::Integrity, "direct recurrence executor {} has role {}, expected {}", executor,
         direct_executor_role_name(*handle.role), direct_executor_role_name(role));
  }
  return handle;
}

}  // namespace trindle
