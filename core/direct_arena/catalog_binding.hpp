// Binding a direct recurrence plan's row groups to the prepared Direct-Arena catalog, once per
// process at load: the process executor catalog is built from the prepared catalog, checked
// against the plan (digest, executor count, references, roles), every referenced source executor
// without a kernel gets the in-process source executor over the process's source-domain binding,
// and the handles become the `DirectExecutorBinding` the direct backend is built from.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "direct_arena/catalog_vocabulary.hpp"
#include "direct_arena/plan_view.hpp"
#include "direct_arena/prepared_catalog.hpp"
#include "direct_arena/source_executors.hpp"
#include "arena_plan/source_catalog.hpp"

namespace trindle {

struct RecurrenceDirectTemplateCatalogManifest;

// The authenticated execution metadata of an executor: its destination width and kind (0 or 1:
// whether it applies the exact factor itself; 2: no metadata).
struct DirectContributionMetadata {
  static constexpr std::uint8_t kNone = 2;

  std::uint32_t destination_components = 0;
  std::uint8_t kind = kNone;
};

// A plan's executors bound to the catalog it was lowered against, by executor index.
struct DirectExecutorBinding {
  std::vector<DirectKernelHandle> handles;
  std::vector<DirectContributionMetadata> contribution_metadata;
  std::vector<FusedContributionDescriptor> fused_descriptors;
  Sha256Digest runtime_layout_digest{};
  Sha256Digest catalog_digest{};
  // Every referenced executor runs on the single-point layout.
  bool single_point_layout = false;
  // At least one executor is referenced, and every referenced one is usable: a source, or one
  // with a role and a loaded kernel.
  bool ready = false;
};

// What binding gives: the process executor catalog and the source-domain binding (both shared;
// they outlive every handle taken from them) and the binding itself.
struct BoundDirectExecutors {
  std::shared_ptr<const PreparedDirectArenaCatalog> catalog;
  std::shared_ptr<const OnTheFlySourceDomainBinding> source_binding;
  DirectExecutorBinding binding;
};

// Builds the process executor catalog of a plan from the model's prepared catalog and the
// process's executor descriptors, which the loader holds.
using ProcessExecutorCatalogLoader =
    std::function<PreparedDirectArenaCatalog(const DirectPlanExecutorView& plan, const PreparedDirectArenaCatalog& prepared)>;

// In order: the process catalog (the loader's errors unchanged); the plan's sources against the
// source domains ("process recurrence plan has no source rows" and the catalog checks; none given
// means no source-domain binding); Integrity "prepared Direct-Arena catalog digest does not match
// the recurrence plan", "prepared Direct-Arena catalog has {} executors, expected {}", "recurrence
// row group references absent prepared executor {}", "prepared executor role is absent",
// "on-the-fly source-domain binding is absent", "referenced prepared non-source executor {} has no
// loaded handle"; then `build_direct_executor_set`.
BoundDirectExecutors bind_prepared_catalog_to_plan(const DirectPlanExecutorView& plan,
                                                   const PreparedDirectArenaCatalog& prepared,
                                                   const ProcessExecutorCatalogLoader& load_process_catalog,
                                                   std::optional<SourceDispatchCatalog> source_domains);

// The binding of resolved handles: InvalidArgument "direct recurrence executor catalog must not be
// empty"; Integrity "direct contribution metadata does not cover the executor catalog", "direct
// contribution fanout capabilities do not cover the executor catalog", "direct fused fanout
// capability {} is not a loaded contribution executor", "... has no contribution metadata", "... is
// incompatible with its contribution metadata", "loaded direct-template catalog digest {} does not
// match plan {}", "direct recurrence executor catalog has {} entries, expected {}", "direct
// recurrence executor catalog belongs to a different prepared template catalog"; then the role
// check of the row groups (`direct_executor_with_role`) and "direct contribution executor {} has no
// authenticated execution metadata". Both flags of the result are false.
DirectExecutorBinding build_direct_executor_set(const DirectPlanExecutorView& plan, const Sha256Digest& catalog_digest,
                                                std::vector<DirectKernelHandle> handles,
                                                std::vector<DirectContributionMetadata> contribution_metadata,
                                                std::vector<FusedContributionDescriptor> fused_descriptors);

// The executors the plan's row groups name, as a mask over `count` executors; a name at or beyond
// the count is left to the binding's own checks.
std::vector<std::uint8_t> plan_bound_executors(const DirectPlanExecutorView& plan, std::size_t count);

// A contribution executor as a record declares it: its index, its destination count and, for an
// in-process intrinsic, which one and the prepared parameter its scale reads (0xFFFFFFFF: none).
struct ContributionExecutorRecord {
  std::uint32_t executor = 0;
  std::uint32_t destination_components = 0;
  std::optional<RecurrenceContributionIntrinsic> intrinsic;
  std::uint32_t scale_parameter = kDirectRowAbsent;
};

// What a binding of contribution records holds, with no kernel: by executor, the metadata and the
// fused descriptors (pointing into `intrinsics`) the load's binding of those executors holds.
struct ContributionRecordBinding {
  std::vector<DirectContributionMetadata> metadata;
  std::vector<FusedContributionDescriptor> fused;
  std::vector<OwnedContributionIntrinsic> intrinsics;
};

// The fused fanout check of `build_direct_executor_set` over contribution records, in a catalog of
// `count` executors: each in-process intrinsic's fanout against the record's destination count
// (Integrity "direct fused fanout capability {} is incompatible with its contribution metadata";
// an intrinsic's record is a loaded contribution with metadata). Records at or beyond `count` are
// left to the binding's own checks. The callers check each destination count first. What it
// refuses, every load of those executors refuses. Gives the binding of the records (metadata of
// kind 0: a process-executor record applies no exact factor of its own).
ContributionRecordBinding check_contribution_fused_fanouts(std::size_t count,
                                                           std::span<const ContributionExecutorRecord> records);

// The contributions among the executors `bound` marks, as every process executor catalog holds
// them (its producer copies each from its template), executors in index order: each one's
// destination count (not 0, Integrity "direct contribution executor has zero destination
// components") before its intrinsic and scale are read (`contribution_intrinsic_scale`).
std::vector<ContributionExecutorRecord> bound_contribution_records(const RecurrenceDirectTemplateCatalogManifest& catalog,
                                                                   std::span<const std::uint8_t> bound);

// `bound_contribution_records`, each one's scale parameter against the `parameter_count` prepared
// parameters of the plans its executor runs (`check_contribution_scale_parameter`), then
// `check_contribution_fused_fanouts` over them.
void check_bound_contribution_executors(const RecurrenceDirectTemplateCatalogManifest& catalog,
                                        std::span<const std::uint8_t> bound, std::uint32_t parameter_count);

// The executor at an index, loaded with the role: Evaluation "direct recurrence executor {} is not
// loaded", Integrity "direct recurrence executor {} has role {}, expected {}".
const DirectKernelHandle& direct_executor_with_role(const DirectExecutorBinding& binding, std::uint32_t executor,
                                                    DirectExecutorRole role);

}  // namespace trindle
