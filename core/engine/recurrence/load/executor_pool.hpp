// The executor pool of a recurrence process: the Direct-Arena executors its binding describes,
// bound once at load to in-process intrinsic kernels, JIT plane applications or symbols of native
// libraries, every payload authenticated and every role verified. The pool is the process's
// executor catalog in the form the plan binding reads (`PreparedDirectArenaCatalog`): it owns the
// boxed intrinsic scales, the loaded plane applications and the pinned libraries, immutable once
// assembled and shared by reference count between the lane and the persisted-helicity companion.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "artifact/payloads.hpp"
#include "direct_arena/catalog_binding.hpp"
#include "direct_arena/prepared_catalog.hpp"
#include "direct_arena/source_executors.hpp"
#include "engine/recurrence/load/executor_records.hpp"
#include "recurrence/direct_helicity_dispatch/helicity_dispatch.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"
#include "arena_plan/source_catalog.hpp"

namespace trindle {

struct ProcessExecutorPool {
  // By executor ID: handles, roles (kAbsentExecutorRole when no descriptor names the executor),
  // contribution shapes, loaded marks and the descriptors' flags as single-point bits; the owned
  // kernels; the pack's four catalog digests, the pack and catalog digests as text, the backend
  // name and the target text.
  PreparedDirectArenaCatalog catalog;
};

// Binds every descriptor of `pack` for the plan whose executor view is `plan`. In order:
// Integrity "process Direct-Arena pack does not belong to the recurrence plan" (executor count or
// direct-template catalog digest); per descriptor "process Direct-Arena executor is outside the
// complete catalog", "process Direct-Arena pack repeats an executor"; an intrinsic contribution
// without a scale "process contribution intrinsic has no certified scale", a non-finite scale
// (InvalidArgument "Direct-Arena recurrence intrinsic scale must be finite"), the intrinsic's name
// (`parse_contribution_intrinsic`, `resolve_process_intrinsic`); a JIT application whose bytes
// hash otherwise "process Direct-Arena source application {} has the wrong digest" (display name),
// then its loading; a native library pinned and its symbol resolved; "process Direct-Arena
// executor {} resolved with the wrong role"; "direct contribution executor has zero destination
// components". Everything bound so far is released on failure.
std::shared_ptr<const ProcessExecutorPool> load_process_executor_pool(const ProcessExecutorCatalog& pack,
                                                                      const EvaluatorPayloadRoot& root,
                                                                      const DirectPlanExecutorView& plan);

// The shapes the plan binds the pack's intrinsic executors to, against their intrinsics', and the
// contributions' scale parameters against the plan's prepared parameters (`check_plan_executor_shapes`
// over the descriptors' roles, intrinsics, destination counts and parameter indices): the records
// carry no parent counts, the plan's rows do.
void check_process_executor_shapes(const ProcessExecutorCatalog& pack, const DirectRecurrencePlan& plan);

// The pool a load binds of the pack's executors for `plan`: `load_process_executor_pool` under
// `root`, then `check_process_executor_shapes`. With `root` null (the bootstrap image build, which
// runs no payload) a JIT or native descriptor's payload is not read and its handle runs nothing:
// of those, its record's own checks alone, in the load's relative order and with its errors,
// those of a JIT application that read no application (`check_recurrence_plane_record`) and a
// native executor's name and coupling (`check_native_direct_arena_record`); no payload is hashed
// and no library opened or searched.
std::shared_ptr<const ProcessExecutorPool> bind_process_executor_pool(const ProcessExecutorCatalog& pack,
                                                                      const EvaluatorPayloadRoot* root,
                                                                      const DirectRecurrencePlan& plan);

// The process executor loader for `bind_prepared_catalog_to_plan`: the pool's catalog, its
// handles borrowed from the pool, which the caller keeps for as long as the binding lives.
ProcessExecutorCatalogLoader process_executor_pool_loader(std::shared_ptr<const ProcessExecutorPool> pool);

// The helicity-selector companion of a contracted-colour process as loaded: its all-flow-union
// plan, the helicity dispatch over it, its executor pool, and for every public (physics) helicity
// the companion's resolved helicity that serves it.
struct PersistedHelicityCompanion {
  DirectRecurrencePlan plan;
  RecurrenceHelicityDispatch dispatch;
  std::shared_ptr<const ProcessExecutorPool> pool;
  std::vector<std::uint32_t> public_helicity_index;
  // The checked source domains of the companion plan, which its families' union sources resolve
  // against; null when the plan has no source rows.
  std::shared_ptr<const OnTheFlySourceDomainBinding> source_binding = nullptr;
};

// The four digest texts the companion's pool must carry, as the manifest records them.
struct CompanionExpectedDigests {
  std::string_view compiled_model;
  std::string_view recurrence_template_catalog;
  std::string_view prepared_kernel_pack;
  std::string_view direct_template_catalog;
};

// What a load checks of a companion once its executor pool is there, Integrity unless noted:
// "complete prepared executor pool disagrees with recurrence manifest identities" (the pool's
// `catalog` against `expected`); the plan's sources against `source_domains` (errors unchanged);
// "persisted recurrence helicity selector is not all-flow-union"; "persisted selector helicity
// mapping does not cover its auxiliary plan"; per resolved helicity i mapped to physics row r:
// "persisted selector helicity maps outside the public physics axis", "persisted selector helicity
// mapping repeats a public helicity", Artifact "persisted selector resolved helicity exceeds u32";
// then "persisted selector does not cover the complete public helicity axis". Gives the checked
// source domains and, per public helicity, the resolved helicity that serves it. The dispatch was
// checked against the plan when it was loaded (`check_helicity_selector_companion`).
struct CheckedSelectorCompanion {
  SourceDispatchCatalog source_domains;
  std::vector<std::uint32_t> public_helicity_index;
};
CheckedSelectorCompanion check_persisted_selector_companion(const PreparedDirectArenaCatalog& catalog,
                                                            const DirectRecurrencePlan& plan,
                                                            const CompanionExpectedDigests& expected,
                                                            SourceDispatchCatalog source_domains,
                                                            std::span<const std::uint64_t> resolved_helicity_rows,
                                                            std::uint64_t physics_helicity_count);

}  // namespace trindle
