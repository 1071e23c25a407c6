// Helicity-selector companions of the n-gluon plans with real persisted families: the all-flow
// union plan, its helicity dispatch as the lowering builds it (every row for every helicity), a
// prepared catalog of the gluon executors, the plan's source domains and the family builder over
// them; and contracted-colour lanes over every helicity with and without such a companion, which
// evaluate one helicity through the persisted route and the general route.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "direct_arena/prepared_catalog.hpp"
#include "engine/recurrence/lane/recurrence_lane.hpp"
#include "recurrence/direct_lowering/lowered_helicity_dispatch.hpp"
#include "recurrence/on_the_fly/persisted_family.hpp"
#include "support/gluon_direct_plan.hpp"

namespace trindle::persisted_family_fixture {

// The prepared catalog of a gluon plan's executors as a process pool authenticates them: roles,
// loaded handles, contribution metadata, fused descriptors, every executor on the single-point
// layout.
inline PreparedDirectArenaCatalog gluon_family_catalog(const DirectExecutorBinding& binding) {
  PreparedDirectArenaCatalog catalog;
  const std::size_t count = binding.handles.size();
  catalog.executor_count = count;
  catalog.handles = binding.handles;
  catalog.fused_descriptors = binding.fused_descriptors;
  catalog.contribution_shapes.resize(count);
  for (std::size_t j = 0; j < count; ++j) {
    const DirectKernelHandle& handle = binding.handles[j];
    catalog.roles.push_back(handle.role ? static_cast<std::uint16_t>(*handle.role) : kAbsentExecutorRole);
    catalog.loaded.push_back(handle.entry != nullptr ? 1 : 0);
    catalog.single_point.push_back(1);
    if (handle.role == DirectExecutorRole::Contribution) {
      const DirectContributionMetadata& metadata = binding.contribution_metadata[j];
      catalog.contribution_shapes[j] = ContributionShape{metadata.destination_components, metadata.kind == 1};
    }
  }
  return catalog;
}

// The dispatch of a union plan whose every row runs for every resolved helicity.
inline RecurrenceHelicityDispatch every_helicity_dispatch(const DirectRecurrencePlan& plan) {
  LoweredHelicitySupport support;
  support.resolved_helicity_count = static_cast<std::uint32_t>(plan.resolved_helicities().size());
  support.mask_words = (support.resolved_helicity_count + 63) / 64;
  std::vector<std::uint64_t> every(support.mask_words, ~std::uint64_t{0});
  if (const std::uint32_t rest = support.resolved_helicity_count % 64; rest != 0) {
    every.back() = (std::uint64_t{1} << rest) - 1;
  }
  support.contribution_masks.assign(plan.contributions().size(), every);
  support.finalization_masks.assign(plan.finalizations().size(), every);
  support.closure_masks.assign(plan.closures().size(), every);
  return lower_helicity_dispatch(plan, support);
}

// The parameter count of the lanes below: the plans take two prepared parameters.
inline constexpr std::uint32_t kGluonFamilyParameters = 2;

// The union companion plan of `legs` gluons, with the prepared-pack identity of `primary` when
// given and two parameters.
inline DirectRecurrencePlan gluon_companion_plan(std::uint32_t legs, const DirectRecurrencePlanParts* primary = nullptr) {
  DirectRecurrencePlanParts parts = test::gluon_union_plan_parts(legs);
  if (primary != nullptr) {
    parts.prepared_pack_digest = primary->prepared_pack_digest;
    parts.direct_template_catalog_digest = primary->direct_template_catalog_digest;
  }
  parts.parameter_value_count = kGluonFamilyParameters;
  return DirectRecurrencePlan::from_parts(std::move(parts));
}

// What a real family is built from: the companion plan, its dispatch, the executors' catalog
// (shared, as a pool holds it) and the plan's source domains.
struct GluonFamilyCompanion {
  std::uint32_t legs;
  DirectRecurrencePlan plan;
  RecurrenceHelicityDispatch dispatch;
  std::shared_ptr<const PreparedDirectArenaCatalog> catalog;
  std::shared_ptr<const OnTheFlySourceDomainBinding> sources;

  GluonFamilyCompanion(const test::GluonKernelPack& pack, std::uint32_t gluons)
      : legs(gluons),
        plan(gluon_companion_plan(gluons)),
        dispatch(every_helicity_dispatch(plan)),
        catalog(std::make_shared<const PreparedDirectArenaCatalog>(gluon_family_catalog(pack.bind(plan)))),
        sources(std::make_shared<const OnTheFlySourceDomainBinding>(test::gluon_union_source_domains(gluons))) {}

  std::shared_ptr<DirectPersistedHelicityFamilyBuilder> builder() const {
    return std::make_shared<DirectPersistedHelicityFamilyBuilder>(catalog, sources);
  }
};

// The repeated contraction over every helicity of `legs` gluons with, per ordering o, a diagonal
// entry and one to the next ordering of complex weight.
inline RecurrenceColorContraction gluon_family_contraction(std::uint32_t legs) {
  const std::uint32_t helicities = 1U << legs;
  RecurrenceColorContraction c = test::gluon_grid_contraction(legs, helicities);
  const std::uint32_t orderings = c.local_group_count;
  for (std::uint32_t o = 0; o < orderings; ++o) {
    c.entries.push_back({o, o, 1.0, 0.0, 1.0, 0});
    c.entries.push_back({o, (o + 1) % orderings, 0.25 + 0.125 * o, 0.5, 2.0, 0});
  }
  c.entry_count = c.entries.size();
  c.logical_entry_count = c.entries.size() * helicities;
  return c;
}

// A contracted lane of `legs` gluons over every helicity (resolved helicity h is public helicity
// h), with two parameters (runtime slots 0 and 1 into their real parts) and, when asked, the
// union companion with the real family builder.
inline DirectRecurrenceLane build_gluon_family_lane(const test::GluonKernelPack& pack, std::uint32_t legs,
                                                    bool with_companion) {
  const std::uint32_t helicities = 1U << legs;
  std::vector<std::uint32_t> masks(helicities);
  std::vector<std::uint64_t> resolved_public(helicities);
  std::vector<std::uint32_t> public_index(helicities);
  for (std::uint32_t h = 0; h < helicities; ++h) masks[h] = resolved_public[h] = public_index[h] = h;
  DirectRecurrencePlanParts parts = test::gluon_contracted_plan_parts(legs, masks);
  parts.parameter_value_count = kGluonFamilyParameters;
  std::optional<PersistedHelicityCompanion> companion;
  std::shared_ptr<DirectPersistedHelicityFamilyBuilder> builder;
  if (with_companion) {
    DirectRecurrencePlan companion_plan = gluon_companion_plan(legs, &parts);
    RecurrenceHelicityDispatch dispatch = every_helicity_dispatch(companion_plan);
    auto pool = std::make_shared<ProcessExecutorPool>();
    pool->catalog = gluon_family_catalog(pack.bind(companion_plan));
    builder = std::make_shared<DirectPersistedHelicityFamilyBuilder>(
        std::shared_ptr<const PreparedDirectArenaCatalog>(pool, &pool->catalog),
        std::make_shared<const OnTheFlySourceDomainBinding>(test::gluon_union_source_domains(legs)));
    companion.emplace(PersistedHelicityCompanion{std::move(companion_plan), std::move(dispatch), std::move(pool),
                                                 std::move(public_index)});
  }
  DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(std::move(parts));
  DirectExecutorBinding binding = pack.bind(plan);
  auto primary_pool = std::make_shared<ProcessExecutorPool>();
  primary_pool->catalog.backend = "cpp";
  RecurrenceBoundBackend backend{BoundDirectExecutors{nullptr, nullptr, std::move(binding)}, std::move(primary_pool)};
  DirectRecurrenceLane lane = DirectRecurrenceLane::build(
      std::move(plan), std::move(backend), {{1.0, 0.0}, {2.0, 0.0}}, {{0, 0, 0}, {1, 1, 0}}, {},
      std::move(resolved_public), gluon_family_contraction(legs), std::move(companion));
  if (builder) lane.persisted_helicity()->builder = std::move(builder);
  return lane;
}

}  // namespace trindle::persisted_family_fixture
