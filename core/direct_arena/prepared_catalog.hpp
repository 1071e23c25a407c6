// The prepared Direct-Arena catalog of a model: one executor per template of its template
// catalog, with its role, its loaded kernel (an in-process intrinsic, an OstRel plane application
// compiled at load, or a function of a native executor library), the semantic bindings through
// which recurrence plans find it, and the identities that bind it to a plan. Built once per model
// at runtime load, immutable afterwards and shared by reference count; a process executor loader
// builds a catalog of the same form from a process's own executors.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "artifact/native_direct_arena.hpp"
#include "common/sha256.hpp"
#include "arena_plan/abi.hpp"
#include "direct_arena/catalog_vocabulary.hpp"
#include "direct_arena/fused_fanout.hpp"
#include "direct_arena/interaction_program.hpp"
#include "evaluator/ostrel_direct.hpp"
#include "arena_plan/prepared_template_mapping.hpp"
#include "arena_plan/source_catalog.hpp"

namespace trindle {

struct EvaluatorPayloadRoot;
struct PreparedKernelPackManifest;
struct RecurrenceDirectTemplateCatalogManifest;

// The role value of an executor that has none.
inline constexpr std::uint16_t kAbsentExecutorRole = 0xFFFF;

// The loaded kernel of one executor; no role means no kernel (intrinsic sources). The context of
// a native executor is its coupling constant (two binary64 values), or null without one.
struct DirectKernelHandle {
  std::optional<DirectExecutorRole> role;
  void* context = nullptr;
  DirectExecutorFn entry = nullptr;
};

// What the fused single-point paths of a contribution executor need. Kind 0 is a fused pair
// (tensor-vector, wedge), 1 the colour-ordered vertex (with its interaction program), 2 none (the
// other fields then mean nothing). `variant` is the intrinsic kind: 0 colour-ordered three-vector,
// 1 vector-wedge-vector, 2 antisymmetric tensor-vector; `parameter_slot` the scale's parameter
// index plus one, or 0.
struct FusedContributionDescriptor {
  static constexpr std::uint8_t kFusedPair = 0;
  static constexpr std::uint8_t kColorOrdered = 1;
  static constexpr std::uint8_t kNone = 2;

  const DirectIntrinsicScale* intrinsic = nullptr;
  std::uint32_t left_width = 0;
  std::uint32_t right_width = 0;
  InteractionProgramKernel secondary = nullptr;
  FusedFanoutKernel fused = nullptr;
  std::uint32_t result_width = 0;
  std::uint32_t parameter_slot = 0;
  std::uint8_t variant = 0;
  std::uint8_t kind = kNone;
};

// The metadata of a contribution executor: its destination width, and whether its binding
// applies the exact factor itself.
struct ContributionShape {
  std::uint32_t destination_components = 0;
  bool applies_exact_factor = false;
};

// The semantic binding of one executor: its ID and the order its parents are passed in.
struct CatalogSemanticBinding {
  std::uint32_t executor = 0;
  std::array<std::uint8_t, 2> parent_permutation{0, 1};
};

// A contribution intrinsic's scale record, owned by the catalog.
struct OwnedContributionIntrinsic {
  DirectIntrinsicScale scale;
  RecurrenceContributionIntrinsic intrinsic = RecurrenceContributionIntrinsic::WeylVectorToWeylA;
};

struct PreparedDirectArenaCatalog {
  // What the handles point into, released with the catalog.
  std::vector<std::unique_ptr<OwnedContributionIntrinsic>> intrinsics;
  std::vector<std::unique_ptr<RecurrencePlaneExecutor>> applications;
  std::vector<std::unique_ptr<NativeDirectArenaExecutor>> native_executors;
  // Copies of the manifest's members (for a process catalog: the pack's digests as text and its
  // backend name).
  std::string prepared_kernel_pack_digest_text;
  std::string catalog_digest_text;
  std::string backend;
  std::string target_triple;
  std::uint64_t executor_count = 0;
  bool portable = false;
  std::uint32_t identity_finalizer_present = 0;
  std::uint32_t identity_finalizer = 0;
  // By executor ID.
  std::vector<DirectKernelHandle> handles;
  std::vector<std::uint16_t> roles;  // a DirectExecutorRole, or kAbsentExecutorRole
  std::vector<std::optional<ContributionShape>> contribution_shapes;
  std::vector<FusedContributionDescriptor> fused_descriptors;
  std::vector<std::uint8_t> loaded;  // 1 when the executor has a loaded kernel
  // Bit 0: the executor runs on the single-point layout. Set by a process executor loader from its
  // descriptors; in a model's catalog, set for this system's own kernels (which address components
  // at any pitch) and clear for compiled and native ones.
  std::vector<std::uint8_t> single_point;
  // Ordered by role, then evaluator binding.
  std::map<std::pair<DirectExecutorRole, std::uint32_t>, CatalogSemanticBinding> semantic_bindings;
  Sha256Digest catalog_digest{};
  Sha256Digest recurrence_template_catalog_digest{};
  Sha256Digest compiled_model_digest{};
  Sha256Digest prepared_kernel_pack_digest{};
};

// The fused descriptor of a contribution intrinsic (kind none for the Weyl intrinsics).
FusedContributionDescriptor fused_contribution_descriptor(const OwnedContributionIntrinsic& intrinsic);

// Builds the catalog of a model: takes the catalog text out of the pack, reads it (with the two
// expected digest texts), hands the catalog read to `check_catalog` (when given; its failure passes
// unchanged), and loads every template's kernel, its payloads resolved and read through `root`. On
// failure everything built so far (records, applications, pinned libraries) is released.
PreparedDirectArenaCatalog build_prepared_direct_arena_catalog(
    PreparedKernelPackManifest& pack, const EvaluatorPayloadRoot& root, std::string_view expected_pack_digest,
    std::string_view expected_catalog_digest,
    const std::function<void(const RecurrenceDirectTemplateCatalogManifest&)>& check_catalog = {});

// What `build_prepared_direct_arena_catalog` refuses of a catalog's in-process contributions with no
// kernel loaded: each one's scale and intrinsic as the build reads them (`contribution_intrinsic_scale`:
// a non-finite constant, the reserved parameter index among its refusals), templates in index order,
// the first refusal unchanged. A build of what such a load reads checks the catalog so.
void check_catalog_contribution_intrinsic_scales(const RecurrenceDirectTemplateCatalogManifest& manifest);

// The roles of the catalog that `build_prepared_direct_arena_catalog` builds from `manifest` (its
// `roles`, by executor ID), read without loading a kernel: for a build of what such a load reads.
std::vector<std::uint16_t> prepared_catalog_roles(const RecurrenceDirectTemplateCatalogManifest& manifest);

// The prepared direct-template mapping of a catalog: its semantic bindings in map order, then the
// identity finalizer (permutation (0, 1)).
PreparedDirectTemplateMapping build_catalog_template_mapping(const PreparedDirectArenaCatalog& catalog);

// With a source executor among `roles`, the canonical form of `domains`; without one, `domains`
// must be empty (Integrity "source domains were supplied to a prepared catalog without source
// executors") and the result is none.
std::optional<SourceDispatchCatalog> check_catalog_source_domains(std::span<const std::uint16_t> roles,
                                                                  SourceDispatchCatalog domains);

// The catalog behind a shared reference.
std::shared_ptr<const PreparedDirectArenaCatalog> new_shared_catalog_entry(PreparedDirectArenaCatalog catalog);

}  // namespace trindle
