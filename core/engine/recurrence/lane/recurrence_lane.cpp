/*
 * Assembles a recurrence lane from a plan, a bound backend and the public flow and helicity
 * mappings. The inputs are checked first, then the plan and the executor binding move into a
 * runtime, and the strategy picks which of three colour treatments is built on it. An optional
 * helicity companion is tied to the finished treatment, work buffers are sized, and everything
 * moves into the lane. The order matters because ownership passes along: the contraction ends up
 * inside the treatment, so steps that need it earlier read the argument and later ones read the
 * treatment.
 */
#include "engine/recurrence/lane/recurrence_lane.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>

#include "common/error.hpp"
#include "direct_arena/source_executors.hpp"
#include "engine/recurrence/lane/parameter_planes.hpp"
#include "recurrence/on_the_fly/persisted_family.hpp"

namespace trindle {
namespace {

constexpr std::uint64_t kLaneMomentumValueLimit = std::uint64_t{1} << 62;

// Binds one replay selector per public flow, in the order given, and checks the chain of helicity
// indices: a destination's helicity lies below the resolved count, each selector's map has that
// many entries, and each entry lies inside `resolved_public_helicity`. Lookups along this chain
// then stay in range.
TopologyReplay build_topology_replay_treatment(const DirectRecurrenceRuntime& runtime,
                                               std::span<const std::uint32_t> public_flow_sectors,
                                               std::vector<std::uint64_t> resolved_public_helicity) {
  TopologyReplay treatment;
  treatment.selectors.reserve(public_flow_sectors.size());
  for (const std::uint32_t sector : public_flow_sectors) treatment.selectors.push_back(runtime.bind_replay_selector(sector));
  const DirectRecurrencePlan& plan = runtime.plan();
  const std::uint64_t resolved = plan.resolved_helicities().size();
  for (const DirectAmplitudeDestination& destination : plan.amplitude_destinations()) {
    if (destination.helicity == kDirectRowAbsent) {
      fail(ErrorKind::Integrity, "topology-replay amplitude destination lacks a resolved helicity");
    }
    if (destination.helicity >= resolved) {
      fail(ErrorKind::Integrity, "recurrence amplitude destination helicity is not replay-mapped");
    }
  }
  for (const DirectReplaySelector& selector : treatment.selectors) {
    if (selector.helicity_map().size() != resolved) {
      fail(ErrorKind::Integrity, "recurrence replay flow {} has incomplete helicity coverage", selector.public_flow());
    }
    for (const std::uint32_t h : selector.helicity_map()) {
      if (h >= resolved_public_helicity.size()) {
        fail(ErrorKind::Integrity, "recurrence replay helicity has no public physics mapping");
      }
    }
  }
  // Moved last, because the loop above still reads its size.
  treatment.resolved_public_helicity = std::move(resolved_public_helicity);
  return treatment;
}

// Inverts the resolved-to-public mapping into a table indexed by public helicity. The mapping must
// be a permutation: {2, 0, 1} fills slots 2, 0 and 1, {0, 0} fails as a repeat, and {0, 2} fails
// because slot 1 stays empty.
AllFlowUnion build_all_flow_union_treatment(const DirectRecurrenceRuntime& runtime,
                                            std::span<const std::uint32_t> public_flow_sectors,
                                            std::span<const std::uint64_t> resolved_public_helicity) {
  constexpr std::uint64_t kAbsentPublicHelicity = std::numeric_limits<std::uint64_t>::max();
  // The empty test comes first because `max_element` would otherwise return an end iterator. An
  // all-ones value is refused because adding one to it below would wrap to zero and leave a table
  // with no slots.
  if (resolved_public_helicity.empty() ||
      *std::ranges::max_element(resolved_public_helicity) == kAbsentPublicHelicity) {
    fail(ErrorKind::Integrity, "all-flow-union recurrence has no public helicities");
  }
  AllFlowUnion treatment;
  treatment.helicity_selectors.resize(*std::ranges::max_element(resolved_public_helicity) + 1);
  for (std::uint64_t i = 0; i < resolved_public_helicity.size(); ++i) {
    // Guards the narrowing cast of the index just below.
    if (i > std::numeric_limits<std::uint32_t>::max()) {
      fail(ErrorKind::Artifact, "recurrence direct helicity ID exceeds u32");
    }
    DirectUnionHelicitySelector selector = bind_union_helicity_selector(runtime, static_cast<std::uint32_t>(i));
    std::optional<DirectUnionHelicitySelector>& slot = treatment.helicity_selectors[resolved_public_helicity[i]];
    if (slot) fail(ErrorKind::Integrity, "all-flow-union recurrence repeats a public helicity");
    slot = selector;
  }
  // Slots are optional so that a gap can be told from a bound selector; the table is accepted once
  // each slot holds one.
  if (!std::ranges::all_of(treatment.helicity_selectors, [](const auto& s) { return s.has_value(); })) {
    fail(ErrorKind::Integrity, "all-flow-union recurrence does not cover the public helicity axis");
  }
  treatment.color_destinations =
      build_union_destination_map(direct_plan_color_facts(runtime.plan()), public_flow_sectors);
  return treatment;
}

// Takes the contraction by reference and leaves the caller's optional empty on success, since the
// payload then belongs to the treatment.
ContractedColorUnion build_contracted_treatment(const DirectRecurrenceRuntime& runtime,
                                                std::span<const std::uint32_t> public_flow_sectors,
                                                std::span<const std::uint64_t> resolved_public_helicity,
                                                std::optional<RecurrenceColorContraction>& contraction) {
  if (!public_flow_sectors.empty()) {
    fail(ErrorKind::Integrity, "contracted recurrence unexpectedly exposes public color flows");
  }
  // The payload check inside this call also covers the plain dereferences of `contraction` that
  // follow, so this step must stay first.
  std::vector<std::uint64_t> destination_public_helicity = build_contracted_destination_map(
      require_color_contraction(contraction ? &*contraction : nullptr), resolved_public_helicity);
  // Built before the contraction is moved, because the routes are derived from it.
  std::vector<ContractedReplayRoute> routes = build_contracted_replay_routes<DirectReplaySelector>(
      direct_plan_color_facts(runtime.plan()), *contraction,
      [&runtime](std::uint32_t flow) { return runtime.bind_replay_selector(flow); });
  ContractedColorUnion treatment{std::move(*contraction), std::move(destination_public_helicity), std::move(routes)};
  // Moving the payload out does not empty the optional; without the reset it would still report a
  // value.
  contraction.reset();
  return treatment;
}

}  // namespace

// Takes its arguments by value and consumes them. The caller must supply one default per prepared
// parameter and one public helicity per resolved helicity of the plan. A failure at any step
// yields no lane, and the arguments already moved in are gone.
DirectRecurrenceLane DirectRecurrenceLane::build(DirectRecurrencePlan plan, RecurrenceBoundBackend backend,
                                     std::vector<std::array<double, 2>> prepared_defaults,
                                     std::vector<RecurrenceProjectionEntry> parameter_projection,
                                     std::vector<std::uint32_t> public_flow_sectors,
                                     std::vector<std::uint64_t> resolved_public_helicity,
                                     std::optional<RecurrenceColorContraction> contraction,
                                     std::optional<PersistedHelicityCompanion> companion) {
  const std::uint32_t parameter_count = plan.parameter_value_count();
  if (prepared_defaults.size() != parameter_count) {
    fail(ErrorKind::Integrity, "recurrence prepared defaults have length {}, expected {}", prepared_defaults.size(),
         parameter_count);
  }
  // Component 0 or 1 matches the two doubles held per prepared default, and the parameter ID must
  // index those defaults.
  for (const RecurrenceProjectionEntry& entry : parameter_projection) {
    if (entry.prepared_parameter_id >= parameter_count || entry.component > 1) {
      fail(ErrorKind::Artifact, "recurrence parameter projection is outside the prepared layout");
    }
  }
  if (resolved_public_helicity.size() != plan.resolved_helicities().size()) {
    fail(ErrorKind::Integrity, "recurrence resolved-helicity mapping does not cover the direct plan");
  }
  // Must precede the read of the pool's catalog on the next line.
  if (backend.pool == nullptr) fail(ErrorKind::Internal, "{}: internal invariant violated", "DirectRecurrenceLane::build");
  std::string kernel_backend = backend.pool->catalog.backend;
  const RecurrenceStrategy strategy = plan.strategy();
  // The contracted strategy has the opposite rule: its treatment builder fails when flows are
  // present.
  if (public_flow_sectors.empty() && strategy != RecurrenceStrategy::ContractedColorUnion) {
    fail(ErrorKind::Integrity, "recurrence public color-flow mapping is empty");
  }

  // A shared pointer is kept here because the union dispatcher receives just the raw address. The
  // lane stores this copy at the end, which keeps the binding alive for as long as the runtime may
  // call it.
  std::shared_ptr<const OnTheFlySourceDomainBinding> source_dispatcher = backend.executors.source_binding;
  std::optional<DirectRecurrenceRuntime> built_runtime;
  if (strategy == RecurrenceStrategy::AllFlowUnion) {
    if (source_dispatcher == nullptr) {
      fail(ErrorKind::Integrity, "all-flow-union recurrence backend has no SourceIR dispatcher");
    }
    // The in-process union source fill over the bound source domains.
    built_runtime.emplace(DirectRecurrenceRuntime::new_union(
        std::move(plan), std::move(backend.executors.binding), 4,
        DirectUnionSourceDispatcher{execute_union_source_fill,
                                    const_cast<OnTheFlySourceDomainBinding*>(source_dispatcher.get())}));
  } else {
    // The plan has been moved from once either branch is done, so later steps read it through
    // `runtime.plan()`.
    built_runtime.emplace(
        DirectRecurrenceRuntime::create(std::move(plan), std::move(backend.executors.binding), 4, std::nullopt));
  }
  DirectRecurrenceRuntime& runtime = *built_runtime;
  const std::uint64_t tile = runtime.point_tile();

  // Starts as the runtime's tile and changes only for a symmetric-group reduction, so the two
  // values are kept apart: buffers below name the one they need.
  std::uint64_t point_tile = tile;
  std::vector<double> scratch_real;
  std::vector<double> scratch_imag;
  // Runs before the treatment is built, because that step moves the contraction away.
  if (contraction && contraction->runtime_factorization) {
    if (const auto* reduction = std::get_if<SymmetricGroupColorReduction>(&*contraction->runtime_factorization)) {
      point_tile = symmetric_group_lane_capacity(*reduction, tile);
    } else {
      // One value per local group and point of the tile: 6 groups with a tile of 4 need 24 doubles
      // in each part. Widening first keeps the product out of 32-bit arithmetic.
      scratch_real.assign(std::uint64_t{contraction->local_group_count} * tile, 0.0);
      scratch_imag.assign(scratch_real.size(), 0.0);
    }
  }

  RecurrenceColorTreatment treatment;
  // Only the replay branch takes over the helicity mapping; the other two read it to build tables
  // of their own.
  if (strategy == RecurrenceStrategy::TopologyReplay) {
    treatment = build_topology_replay_treatment(runtime, public_flow_sectors, std::move(resolved_public_helicity));
  } else if (strategy == RecurrenceStrategy::AllFlowUnion) {
    treatment = build_all_flow_union_treatment(runtime, public_flow_sectors, resolved_public_helicity);
  } else {
    treatment = build_contracted_treatment(runtime, public_flow_sectors, resolved_public_helicity, contraction);
  }
  // The contracted branch has already emptied `contraction`, so a payload seen here came with a
  // strategy that does not use one.
  if (strategy != RecurrenceStrategy::ContractedColorUnion && contraction) {
    fail(ErrorKind::Integrity, "LC recurrence unexpectedly carries a color-contraction payload");
  }

  std::optional<BoundHelicityCompanion> bound_companion;
  if (companion) {
    const auto* contracted = std::get_if<ContractedColorUnion>(&treatment);
    // The direct dereference holds because a non-null contraction gives a view, while another
    // strategy passes null and fails on the strategy check. The pointer goes into the treatment,
    // which now owns the payload.
    PersistedPrimaryColorView view =
        *bind_companion_to_primary(companion->plan, runtime.plan(), contracted ? &contracted->contraction : nullptr);
    // Copied before `companion` is moved on the next line.
    std::shared_ptr<const ProcessExecutorPool> companion_pool = companion->pool;
    bound_companion.emplace(BoundHelicityCompanion{std::move(*companion), std::move(view), {}});
    std::shared_ptr<const PreparedDirectArenaCatalog> companion_catalog;
    if (companion_pool) {
      // The row-table guard's executor set: the JIT plane applications of the companion's pool.
      companion_catalog = std::shared_ptr<const PreparedDirectArenaCatalog>(companion_pool, &companion_pool->catalog);
      bound_companion->persisted.executor_set = companion_catalog;
    } else {
      // Without a pool the builder still gets a catalog object, a default-constructed one, and
      // `executor_set` is left as it was.
      companion_catalog = std::make_shared<const PreparedDirectArenaCatalog>();
    }
    // The companion's families bind their row groups to its pool's executors and resolve their
    // union sources against its plan's source domains.
    bound_companion->persisted.builder = std::make_shared<DirectPersistedHelicityFamilyBuilder>(
        std::move(companion_catalog), bound_companion->companion.source_binding);
  }

  const std::uint64_t legs = runtime.plan().external_source_count();
  // Dividing the limit avoids a product that could itself wrap, and the test for zero legs guards
  // the division.
  if (legs != 0 && tile > (kLaneMomentumValueLimit - 1) / legs) {
    fail(ErrorKind::Artifact, "recurrence external-momentum workspace overflows usize");
  }
  std::vector<double> momentum_workspace;
  // Sized with `point_tile`, the capacity the lane will report, not the runtime's own tile.
  ensure_external_momentum_workspace(momentum_workspace, 1, legs, point_tile);

  std::vector<double> replay_real;
  std::vector<double> replay_imag;
  // Allocated only when replay routes exist, with one value per contraction destination and tile
  // point; otherwise both buffers stay empty.
  if (const auto* contracted = std::get_if<ContractedColorUnion>(&treatment);
      contracted != nullptr && !contracted->replay_routes.empty()) {
    replay_real.assign(std::uint64_t{contracted->contraction.destination_count} * tile, 0.0);
    replay_imag.assign(replay_real.size(), 0.0);
  }

  // Both packs stay empty here and only gain capacity, at most one tile's worth: 6 selectors with
  // a tile of 4 reserve 4 entries.
  std::vector<const DirectReplaySelector*> replay_flow_pack;
  std::vector<DirectUnionHelicitySelector> union_helicity_pack;
  if (const auto* replay = std::get_if<TopologyReplay>(&treatment)) {
    replay_flow_pack.reserve(std::min<std::uint64_t>(replay->selectors.size(), tile));
  } else if (const auto* united = std::get_if<AllFlowUnion>(&treatment)) {
    union_helicity_pack.reserve(std::min<std::uint64_t>(united->helicity_selectors.size(), tile));
  }

  // `runtime` and `treatment` are moved from here on, which is why the leg count, buffer sizes and
  // pack capacities were all worked out above.
  DirectRecurrenceLane lane(std::move(runtime), std::move(treatment));
  lane.replay_flow_pack_ = std::move(replay_flow_pack);
  lane.union_helicity_pack_ = std::move(union_helicity_pack);
  lane.companion_ = std::move(bound_companion);
  lane.kernel_backend_ = std::move(kernel_backend);
  lane.prepared_defaults_ = std::move(prepared_defaults);
  lane.parameter_projection_ = std::move(parameter_projection);
  lane.momentum_workspace_ = std::move(momentum_workspace);
  lane.replay_amplitude_real_ = std::move(replay_real);
  lane.replay_amplitude_imag_ = std::move(replay_imag);
  lane.color_scratch_real_ = std::move(scratch_real);
  lane.color_scratch_imag_ = std::move(scratch_imag);
  lane.executor_pool_ = std::move(backend.pool);
  lane.executor_catalog_ = std::move(backend.executors.catalog);
  lane.source_dispatcher_ = std::move(source_dispatcher);
  lane.external_leg_count_ = legs;
  // Stores the adjusted capacity, which can differ from the runtime's tile.
  lane.point_tile_ = point_tile;
  return lane;
}

}  // namespace trindle
