/*
 * Drives recurrence construction from a process and a template to the finished program and its
 * telemetry. It checks the inputs, builds the source currents once, then runs each lane through
 * color indexing, demand analysis, stage construction and closure construction. All lanes append
 * to one pending state, but each starts from a saved copy of the source keys and source bucket, so
 * lanes share the sources and not each other's currents. Closures are merged across lanes, the
 * contribution count is cross-checked, and the result goes to program assembly. The free functions
 * at the end are the input checks and small calculations the driver uses, and the entry point.
 */
#include "recurrence/construct/program_construction.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "common/error.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/construct/catalog_views.hpp"
#include "recurrence/construct/closure_phase.hpp"
#include "recurrence/construct/closure_sectors.hpp"
#include "recurrence/construct/color_postings.hpp"
#include "recurrence/construct/construction_lanes.hpp"
#include "recurrence/construct/helicity_flip_replay.hpp"
#include "recurrence/construct/lane_liveness.hpp"
#include "recurrence/construct/pending_state.hpp"
#include "recurrence/construct/prepared_templates.hpp"
#include "recurrence/construct/program_assembly.hpp"
#include "recurrence/construct/replay_targets.hpp"
#include "recurrence/construct/row_steps.hpp"
#include "recurrence/construct/source_phase.hpp"
#include "recurrence/construct/stage_construction.hpp"
#include "recurrence/construct/structural_demand.hpp"
#include "recurrence/construct/transient_support.hpp"
#include "recurrence/construct/transition_reflection_proofs.hpp"
#include "arena_plan/plan_tables.hpp"

namespace trindle {

namespace {

using Slot = ConstructionTelemetrySlot;

// Clamps instead of failing, so a huge stage count cannot abort construction merely through its
// progress numbers: the maximum plus 2 stays the maximum.
std::uint64_t saturating_plus(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t out = 0;
  return checked_add(a, b, out) ? out : std::numeric_limits<std::uint64_t>::max();
}

// The propagator of every current state that has one (none for a state whose row applies none).
std::map<std::uint32_t, std::optional<std::uint32_t>> index_current_state_propagators(const RecurrenceTemplateView& view) {
  // A missing key means the state has no propagator row, while a key holding nullopt means its row
  // is inactive. If row 4 is active for state 9, the entry is 9 to 4. A second row for the same
  // state fails even if both are inactive.
  std::map<std::uint32_t, std::optional<std::uint32_t>> index;
  for (std::size_t i = 0; i < view.propagators.size(); ++i) {
    const TemplatePropagatorView& row = view.propagators[i];
    const std::optional<std::uint32_t> propagator =
        row.active ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(i)) : std::nullopt;
    if (!index.emplace(row.state_template, propagator).second) {
      fail(ErrorKind::InvalidArgument, "current-state template {} has multiple propagators", row.state_template);
    }
  }
  return index;
}

// Holds the state of one construction. The members accumulate during run(), so an object serves a
// single run. Process, template view and observer are referred to, not owned, and must outlive it.
class ProgramConstruction {
 public:
  ProgramConstruction(const RecurrenceProcess& process, const RecurrenceTemplate& recurrence_template,
                      const LoweringProgressObserver* observer, bool telemetry)
      : process_(process), view_(recurrence_template.view()), observer_(observer), telemetry_on_(telemetry) {}

  ConstructionResult run();

 private:
  using Clock = ConstructionClock;
  // Without telemetry the clock is not read; the default time point returned instead is ignored by
  // stop().
  Clock::time_point start() const { return telemetry_on_ ? Clock::now() : Clock::time_point{}; }
  void stop(Slot slot, Clock::time_point started) {
    if (telemetry_on_) record_phase_duration(telemetry_[slot], started);
  }
  void add(Slot slot, std::uint64_t delta, std::string_view label) {
    if (telemetry_on_) record_construction_counter(telemetry_[slot], delta, label);
  }
  // Current and color-state counts are read from the pending state at the moment of the call, so
  // where an event is sent decides what it reports. Contributions and prunes are passed in by the
  // caller. A null observer makes this a no-op.
  void send(std::string_view step, std::uint64_t phase_index, std::optional<std::uint64_t> subset_size,
            std::uint64_t contributions, std::uint64_t prunes) const {
    if (observer_ == nullptr) return;
    LoweringProgressEvent event;
    event.step = step;
    event.phase_index = phase_index;
    event.phase_total = phase_total_;
    event.stage_total = stage_total_;
    event.subset_size = subset_size;
    event.current_count = state_.currents.size();
    event.contribution_count = contributions;
    event.dynamic_color_state_count = state_.color_states.size();
    event.color_target_prune_count = prunes;
    (*observer_)(event);
  }

  const RecurrenceProcess& process_;
  const RecurrenceTemplateView& view_;
  const LoweringProgressObserver* observer_;
  bool telemetry_on_;
  ConstructionTelemetry telemetry_;
  PendingConstructionState state_;
  // Both totals stay zero until run() has built the lanes, so they must be set before the first
  // event is sent.
  std::uint64_t stage_total_ = 0;
  std::uint64_t phase_total_ = 0;
};

// The steps up to the replay targets and materialized sectors only read the inputs, so a process
// or template rejected there fails before pending state exists.
ConstructionResult ProgramConstruction::run() {
  const RecurrenceStrategy layout = process_.strategy;
  const ExternalFermionOrdering ordering = authenticate_fermion_ordering(process_, view_);
  const ProcessCatalogView process_catalogs = decode_process_catalogs(process_);
  const HelicityProofFlags proofs = read_helicity_proofs(declared_helicity_proofs(process_));

  // Multiplies the sizes of the selections returned for the source slots: three slots with 2, 2
  // and 3 entries give 12. The start value of 1 keeps the product neutral.
  std::uint64_t retained = 1;
  const auto slots = static_cast<std::uint32_t>(process_.input.external_legs.size());
  for (std::uint32_t slot = 0; slot < slots; ++slot) {
    const std::uint64_t n = check_generation_selected_coverage(process_, slot).size();
    if (__builtin_mul_overflow(retained, n, &retained)) {
      throw invalid_argument_error("retained public-helicity count exceeds u64");
    }
  }
  const TemplateCatalogView template_catalogs = decode_template_catalogs(view_);
  std::vector<std::uint32_t> anchor_algorithms;
  // One algorithm id per physical sector, in row order and with repeats kept.
  for (const BuilderPhysicalSectorRow& row : process_.input.physical_lc_sectors) {
    anchor_algorithms.push_back(row.closure_proof_algorithm_string_id);
  }
  check_cyclic_trace_closure_anchors(anchor_algorithms, process_catalogs.strings, process_, template_catalogs);
  const std::vector<std::optional<std::uint32_t>> coupling_limits =
      collect_process_coupling_limits(process_, process_catalogs.strings, template_catalogs.coupling_order_names);
  const std::map<std::uint32_t, std::optional<std::uint32_t>> propagators = index_current_state_propagators(view_);
  const TransitionReflectionTable reflections = verify_current_word_reversal_proofs(view_, template_catalogs);
  // These targets are read again for the lanes, the sector catalog's lanes and each lane's flip
  // replay, so they are moved away only when the assembly inputs are filled.
  std::vector<RecurrenceReplayTarget> replay_targets = build_replay_targets(layout, process_, process_catalogs);
  const std::set<std::uint32_t> materialized = collect_materialized_sector_ids(layout, process_, replay_targets);

  state_ = new_pending_construction_state(slots);
  construct_source_states(layout, process_.input.input_digest, process_, process_catalogs, template_catalogs, state_);
  const std::vector<ConstructionLane> lanes = build_construction_lanes(layout, replay_targets, materialized);
  const ConstructionPhaseTotals totals = construction_phase_totals(lanes.size(), slots);
  const std::uint64_t stages_per_lane = totals.stages_per_lane;
  stage_total_ = totals.stage_total;
  phase_total_ = totals.phase_total;
  // Source construction is phase 1 and is reported once, before the lanes, since they all share
  // its currents.
  send(kSourceConstructionStep, 1, 1, 0, 0);

  Clock::time_point started = start();
  const PreparedTransitionTable transitions = prepare_template_transitions(template_catalogs);
  const PreparedClosureTable closures = prepare_template_closures(template_catalogs);
  const PreparedClosureSectorCatalog sectors = build_physical_lc_sectors(layout, process_, process_catalogs, lanes);
  stop(Slot::TransitionCatalog, started);

  started = start();
  // Must run while the currents are still just the sources. The result does not depend on a lane,
  // so it is computed once and each lane's demand analysis reuses it.
  const ForwardFeasibility forward = analyze_forward_feasibility(slots, transitions.transition_signatures, state_.currents);
  if (telemetry_on_) {
    telemetry_[Slot::StructuralFeasibleSupportCount] = forward.feasible.size();
    telemetry_[Slot::StructuralDecompositionCount] = count_forward_decompositions(forward);
    telemetry_[Slot::StructuralForwardTransitionProbeCount] = forward.transition_probe_count;
  }
  stop(Slot::StructuralFeasibility, started);
  TransientCurrentSupports supports = build_transient_current_supports(slots, state_.currents);
  // Guards the read of bucket 0 just below.
  if (state_.support_size_lists.empty()) throw invalid_argument_error("recurrence construction has no source bucket");
  // Snapshot of the state before a lane has added to it. Indices below shared_end are source
  // currents; the copied keys and bucket are put back at the start of each lane.
  const std::uint64_t shared_end = state_.currents.size();
  const RecurrenceKeyTable source_keys = state_.keys;
  const std::vector<std::uint32_t> source_bucket = state_.support_size_lists[0];

  const FermionPairingTables* pairing = process_.input.fermion_pairing ? &*process_.input.fermion_pairing : nullptr;
  // These collections live outside the loop because they gather results over all lanes; the
  // visited and owner maps also let a later lane be checked against earlier ones.
  std::vector<PendingReflectionCertificate> certificates;
  std::set<std::uint32_t> visited;
  std::map<std::uint32_t, std::uint32_t> owners;
  PendingClosureMap merged;
  std::vector<StageConstructionDiagnostics> all_stages;
  std::uint64_t prune_total = 0;
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    const ConstructionLane& lane = lanes[i];
    // Stage numbers run on from lane to lane: with 4 stages per lane, the lane at index 2 starts
    // at offset 8.
    std::uint64_t offset = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(i), stages_per_lane, &offset)) {
      throw invalid_argument_error("recurrence construction stage offset exceeds usize");
    }
    started = start();
    ColorFragmentIndex color_targets = build_color_fragment_index(lane, sectors, telemetry_on_);
    stop(Slot::ColorTargetIndex, started);
    started = start();
    const StructuralDemand demand =
        structural_demand_analysis(process_, view_, transitions.transition_signatures, forward, lane);
    add(Slot::StructuralDemandSupportCount, demand.size(), "telemetry structural-demand support count");
    add(Slot::StructuralDemandStateCount, count_structural_demand_states(demand), "telemetry structural-demand state count");
    stop(Slot::StructuralDemand, started);

    // Forgets the keys and support buckets of the previous lane while leaving its currents in
    // storage. Without this reset, key or bucket lookups could reach currents that belong to
    // another lane.
    state_.keys = source_keys;
    state_.support_size_lists.assign(slots, {});
    state_.support_size_lists[0] = source_bucket;
    // Taken before the stages run, so that it marks where this lane's own currents begin.
    const std::uint64_t lane_start = state_.currents.size();
    StageConstructionContext context;
    context.context_digest = process_.input.input_digest;
    context.source_slot_count = slots;
    context.fermion_pairing = pairing;
    context.fermion_ordering = &ordering;
    context.states = view_.state_templates;
    context.transitions = &transitions;
    context.transition_reflections = &reflections;
    context.coupling_limits = coupling_limits;
    // What is passed under this name is the index from state template to propagator built above.
    context.template_tags = &propagators;
    context.demand = &demand;
    context.stage_index_base = offset;
    context.phase_total = phase_total_;
    context.stage_total = stage_total_;
    context.telemetry = telemetry_on_;
    context.observer = observer_;
    // Hands the stages the shared pending state, this lane's color index and the running prune
    // total. The total is copied back afterwards so that the next lane continues from it.
    StageConstructionState stage_state{state_, supports, color_targets, certificates, telemetry_, prune_total};
    std::vector<StageConstructionDiagnostics> stages = construct_recurrence_stages(context, stage_state);
    prune_total = stage_state.color_target_prune_total;
    // The sizes include cache hits, misses and lookups, which grow as the index is used, so they
    // are read after the stages and not when the index is built.
    if (telemetry_on_) {
      const ColorPostingSizes sizes = color_posting_sizes(color_targets);
      add(Slot::ColorFragmentBucketCount, sizes.color_fragment_bucket_count, "telemetry color-fragment bucket count");
      add(Slot::ColorAcceptanceCacheHitCount, sizes.cache_hit_count, "telemetry color-acceptance cache-hit count");
      add(Slot::ColorAcceptanceCacheMissCount, sizes.cache_miss_count, "telemetry color-acceptance cache-miss count");
      add(Slot::ColorFragmentHashLookupCount, sizes.fragment_lookup_count, "telemetry color-fragment hash-lookup count");
      add(Slot::ColorPostingIncidenceCount, sizes.posting_incidence_count, "telemetry color-posting incidence count");
      add(Slot::ColorSparsePostingBucketCount, sizes.sparse_bucket_count, "telemetry sparse color-posting bucket count");
      add(Slot::ColorDensePostingBucketCount, sizes.dense_bucket_count, "telemetry dense color-posting bucket count");
      add(Slot::ColorSparsePostingBytes, sizes.sparse_bytes, "telemetry sparse color-posting bytes");
      add(Slot::ColorDensePostingBytes, sizes.dense_bytes, "telemetry dense color-posting bytes");
    }
    // With several lanes the closure phase needs to know which currents it may combine: the shared
    // sources below shared_end and the range from lane_start to the present end. With 8 sources
    // and 20 currents added by the first lane this is {8, 8, 28}. In later lanes, indices between
    // shared_end and lane_start belong to earlier lanes. A single lane owns everything and needs
    // no domain.
    std::optional<ConstructionLaneDomain> domain;
    if (lanes.size() >= 2) domain = ConstructionLaneDomain{shared_end, lane_start, state_.currents.size()};

    started = start();
    // Filled only now, after the stages, so that it covers the currents, color states and
    // reflection certificates they added.
    ClosurePhaseContext closure_context;
    closure_context.layout = layout;
    closure_context.process = &process_;
    closure_context.process_strings = process_catalogs.strings;
    closure_context.states = view_.state_templates;
    closure_context.fermion_ordering = &ordering;
    closure_context.fermion_pairing = pairing;
    closure_context.reflection_certificates = certificates;
    closure_context.closures = &closures;
    closure_context.sectors = &sectors;
    closure_context.color_states = state_.color_states.states();
    closure_context.currents = state_.currents;
    closure_context.lane_sectors = &lane;
    closure_context.stage_diagnostics = stages;
    closure_context.lane_domain = domain;
    closure_context.telemetry = telemetry_on_;
    ClosurePhaseResult result = construct_closure_phase(closure_context, telemetry_);
    // Lanes must split the physical sectors between them. A sector seen twice would be counted
    // twice in the program, so it is an error and not merged.
    for (const std::uint32_t s : result.visited_sectors) {
      if (!visited.insert(s).second) {
        throw invalid_argument_error("recurrence closure construction visited one physical sector twice");
      }
    }
    for (const auto& [s, owner] : result.sector_owners) {
      if (!owners.emplace(s, owner).second) {
        throw invalid_argument_error("recurrence closure construction assigned one physical-sector owner twice");
      }
    }
    PendingClosureMap lane_closures = std::move(result.closures);
    // With several lanes the flip replay happens here, lane by lane, before compaction, because
    // compaction judges liveness by the closures it is given and must see the replayed ones. A
    // single lane skips both steps and leaves the replay to assembly.
    if (domain) {
      lane_closures = build_global_helicity_flip_replay(layout, process_, replay_targets, std::move(lane_closures),
                                                        proofs.support, proofs.global_flip);
      // The resident counter is passed along so that it stays in step with the contributions held
      // in storage; the recount after the loop depends on that.
      compact_lane_liveness(state_.currents, *domain, lane_closures, state_.resident_contributions);
    }
    // Closure keys must be distinct across lanes. A repeated key is rejected because adding or
    // dropping terms here would silently change the result.
    for (auto& entry : lane_closures) {
      if (!merged.insert(std::move(entry)).second) {
        throw invalid_argument_error("isolated recurrence construction produced a duplicate closure");
      }
    }
    stop(Slot::ClosureProcessing, started);
    all_stages.insert(all_stages.end(), stages.begin(), stages.end());
  }

  // Recounts the stored contributions and compares them with the counter kept up during the stages
  // and compaction. A mismatch means one of them changed storage without adjusting the counter,
  // and stops the run before assembly.
  std::uint64_t resident = 0;
  for (const PendingCurrent& current : state_.currents) {
    if (!checked_add(resident, current.contributions.size(), resident)) {
      throw invalid_argument_error("resident recurrence contribution count exceeds usize");
    }
  }
  if (resident != state_.resident_contributions.value()) {
    throw invalid_argument_error("resident recurrence contribution count disagrees with pending storage");
  }
  // Summed from the stage diagnostics of all lanes, for the two closing progress events.
  std::uint64_t prunes = 0;
  for (const StageConstructionDiagnostics& stage : all_stages) {
    if (!checked_add(prunes, stage.color_target_prune_count, prunes)) {
      throw invalid_argument_error("recurrence color-target prune count exceeds usize");
    }
  }
  // Both events are sent after the closures of all lanes exist and before assembly starts. They
  // take the last two phase numbers: with 8 stages in total, phases 10 and 11 of 11.
  send(kAmplitudeClosureStep, saturating_plus(stage_total_, 2), std::nullopt, resident, prunes);
  send(kScheduleFinalizationStep, phase_total_, std::nullopt, resident, prunes);
  if (telemetry_on_) {
    telemetry_[Slot::ConstructedCurrentCount] = state_.currents.size();
    telemetry_[Slot::ConstructedContributionCount] = resident;
    telemetry_[Slot::ConstructedInteractionCount] = resident;
    telemetry_[Slot::ConstructedDynamicColorStateCount] = state_.color_states.size();
    std::uint64_t lookups = 0;
    // The chain keeps its partial sum in lookups and stops at the first overflow. Counts of 5
    // hits, 3 probes, 2 misses and 4 fragment lookups give 14.
    const bool fits = checked_add(telemetry_[Slot::ColorAcceptanceCacheHitCount], telemetry_[Slot::SupportBucketProbeCount], lookups) &&
                      checked_add(lookups, telemetry_[Slot::ColorAcceptanceCacheMissCount], lookups) &&
                      checked_add(lookups, telemetry_[Slot::ColorFragmentHashLookupCount], lookups);
    if (!fits) throw invalid_argument_error("telemetry indexed hash-lookup count exceeds usize");
    telemetry_[Slot::IndexedHashLookupCount] = lookups;
  }

  started = start();
  ProgramAssemblyInputs assembly;
  assembly.layout = layout;
  assembly.process = &process_;
  assembly.template_view = &view_;
  // Copied because assembly moves its color states into the program. The currents are only viewed,
  // so the pending state must stay unchanged until assembly returns.
  assembly.color_states.assign(state_.color_states.states().begin(), state_.color_states.states().end());
  assembly.currents = state_.currents;
  assembly.closures = std::move(merged);
  assembly.visited_sectors = std::move(visited);
  assembly.sector_owners = std::move(owners);
  assembly.replay_targets = std::move(replay_targets);
  assembly.retained_public_helicity_count = retained;
  // The proofs are handed on only for a single lane. With two or more, each lane has already
  // applied them, and passing them again would replay closures that are already replayed.
  assembly.helicity_support = lanes.size() < 2 && proofs.support;
  assembly.global_flip = lanes.size() < 2 && proofs.global_flip;
  assembly.reflection_certificates = std::move(certificates);
  RecurrenceProgram program = construct_reflection_certificates(std::move(assembly));
  stop(Slot::CanonicalEmission, started);
  if (telemetry_on_) {
    telemetry_[Slot::EmittedCurrentCount] = program.currents.size();
    telemetry_[Slot::EmittedContributionCount] = program.contributions.size();
    telemetry_[Slot::EmittedInteractionCount] = program.contributions.size();
    telemetry_[Slot::EmittedFinalizationCount] = program.finalizations.size();
    telemetry_[Slot::EmittedClosureCount] = program.closure_terms.size();
  }
  // The program is complete by now, so the emitted counts above describe its final tables, in
  // contrast to the constructed counts taken before assembly.
  return ConstructionResult{std::move(program), telemetry_};
}

}  // namespace

// Works out, per external leg, whether it is a fermion whose source states are all color singlets,
// and sets that leg's flag to 1; bosons and colored fermions keep 0. The first loop marks slots
// named by a pairing endpoint, and the second requires the marks to agree with the color
// representations: colored fermions must be marked, singlet fermions and bosons must not.
ExternalFermionOrdering authenticate_fermion_ordering(const RecurrenceProcess& process, const RecurrenceTemplateView& view) {
  const std::span<const BuilderExternalLegRow> legs = process.input.external_legs;
  std::vector<bool> authenticated(legs.size(), false);
  // If the pairing is missing or the switch is off, no slot is marked. Bosons and singlet fermions
  // still pass, but a fermion in representation 3 or -3 is then rejected below.
  if (process.input.fermion_pairing && external_fermion_ordering_switch(process)) {
    for (const FermionEndpointRow& endpoint : process.input.fermion_pairing->endpoints) {
      if (endpoint.source_slot >= legs.size()) throw invalid_argument_error("fermion-ordering endpoint source slot is absent");
      if (authenticated[endpoint.source_slot]) {
        throw invalid_argument_error("fermion-ordering endpoint source slot is authenticated twice");
      }
      authenticated[endpoint.source_slot] = true;
    }
  }
  std::vector<std::uint8_t> flags(legs.size(), 0);
  for (std::size_t m = 0; m < legs.size(); ++m) {
    if (m > kConstructionU32Limit) throw invalid_argument_error("fermion-ordering source slot exceeds u32");
    const auto slot = static_cast<std::uint32_t>(m);
    const BuilderExternalLegRow& leg = legs[m];
    // Rows must stand in slot order, because the marks and flags are indexed by position while
    // endpoints name slots.
    if (leg.source_slot != slot) throw invalid_argument_error("fermion-ordering source slot disagrees with the process table");
    const TableRange range = checked_table_range(leg.source_state_start, leg.source_state_count,
                                                 process.input.source_states.size(), "fermion-ordering source-state range");
    // Collected before the boson test, so the source states of bosonic legs go through the same
    // lookup even though their representations are then dropped.
    std::vector<std::int32_t> representations;
    for (std::uint64_t k = range.start; k < range.end; ++k) {
      representations.push_back(next_fermion_ordering_source_representation(view, process.input.source_states[k], slot));
    }
    if (leg.is_fermionic == 0) {
      if (authenticated[m]) throw invalid_argument_error("fermion-ordering endpoint authentication selected a bosonic source");
      continue;
    }
    // Empty until the first state is seen. The later states must agree with it on being singlet or
    // not: {3, -3} is accepted as colored, {1, 3} fails as mixed, and 8 fails as unsupported.
    std::optional<bool> singlet;
    for (const std::int32_t representation : representations) {
      bool is_singlet = false;
      if (representation == 1) {
        is_singlet = true;
      } else if (representation != 3 && representation != -3) {
        fail(ErrorKind::InvalidArgument, "external-fermion ordering does not support fermion color representation {}",
             representation);
      }
      if (singlet && *singlet != is_singlet) {
        throw invalid_argument_error("external-fermion ordering source states have mixed color-sign ownership");
      }
      singlet = is_singlet;
    }
    // Reached when the leg's source-state range is empty, which leaves nothing to classify it by.
    if (!singlet) throw invalid_argument_error("external-fermion ordering fermion source has no authenticated state");
    if (!*singlet && !authenticated[m]) {
      throw invalid_argument_error("fermion-ordering fundamental source lacks authenticated endpoint ownership");
    }
    if (*singlet && authenticated[m]) {
      throw invalid_argument_error("fermion-ordering authenticated colored endpoint has singlet source states");
    }
    if (*singlet) flags[m] = 1;
  }
  return ExternalFermionOrdering::from_flags(std::move(flags));
}

// Each lane has one stage per subset size between the single sources and the full set, hence slots
// minus 2, held at 0 for fewer than two slots so the unsigned subtraction cannot wrap. The 3 extra
// phases are source construction, amplitude closure and schedule finalization. Two lanes with 6
// slots give 4 stages per lane, 8 stages and 11 phases. Too many stages is an error, whereas the
// phase total only saturates.
ConstructionPhaseTotals construction_phase_totals(std::uint64_t lane_count, std::uint64_t source_slot_count) {
  ConstructionPhaseTotals totals;
  totals.stages_per_lane = source_slot_count >= 2 ? source_slot_count - 2 : 0;
  if (__builtin_mul_overflow(lane_count, totals.stages_per_lane, &totals.stage_total)) {
    throw invalid_argument_error("recurrence construction stage count exceeds usize");
  }
  totals.phase_total = saturating_plus(totals.stage_total, 3);
  return totals;
}

// Looks at two name prefixes and ignores names with neither. Under a known prefix the full name
// must match the one supported proof, so an unfamiliar proof stops construction instead of being
// skipped. Declaring the same proof twice is also an error.
HelicityProofFlags read_helicity_proofs(std::span<const std::string_view> names) {
  HelicityProofFlags flags;
  for (const std::string_view name : names) {
    if (name.starts_with("helicity-support:")) {
      if (name != kPureMasslessAdjointSupportProof) {
        fail(ErrorKind::InvalidArgument, "unsupported recurrence helicity-support proof {}", name);
      }
      if (flags.support) throw invalid_argument_error("recurrence process carries more than one helicity-support proof");
      flags.support = true;
    } else if (name.starts_with("helicity-equivalence:")) {
      if (name != kGlobalFlipEquivalenceProof) {
        fail(ErrorKind::InvalidArgument, "unsupported recurrence helicity-equivalence proof {}", name);
      }
      if (flags.global_flip) {
        throw invalid_argument_error("recurrence process carries more than one helicity-equivalence proof");
      }
      flags.global_flip = true;
    }
  }
  return flags;
}

// The result runs parallel to coupling_order_names, with nullopt where no limit applies: for names
// {A, B} and a maximum of 2 on B it is {nullopt, 2}. The names must be sorted ascending, since
// they are found by binary search.
std::vector<std::optional<std::uint32_t>> collect_process_coupling_limits(
    const RecurrenceProcess& process, std::span<const std::string_view> process_strings,
    std::span<const std::string_view> coupling_order_names) {
  std::vector<std::optional<std::uint32_t>> limits(coupling_order_names.size());
  for (const BuilderCouplingLimitRow& row : process.input.coupling_limits) {
    if (row.name_string_id >= process_strings.size()) {
      fail(ErrorKind::InvalidArgument, "process coupling limit string {} is absent", row.name_string_id);
    }
    const std::string_view name = process_strings[row.name_string_id];
    // Tested before the name is looked up, so a nonzero minimum fails even for an order the
    // template does not have.
    if (row.minimum != 0) fail(ErrorKind::InvalidArgument, "coupling limit {} minimum {} is not supported", name, row.minimum);
    // A limit on an order the template has no coupling of bounds nothing: it is skipped.
    const auto found = std::lower_bound(coupling_order_names.begin(), coupling_order_names.end(), name);
    if (found == coupling_order_names.end() || *found != name) continue;
    limits[static_cast<std::size_t>(found - coupling_order_names.begin())] = row.maximum;
  }
  return limits;
}

// Builds a fresh driver for each call, so no pending state or telemetry carries over from one
// construction to the next.
ConstructionResult construct_recurrence_program(const RecurrenceProcess& process,
                                                const RecurrenceTemplate& recurrence_template,
                                                const LoweringProgressObserver* observer, bool telemetry) {
  return ProgramConstruction(process, recurrence_template, observer, telemetry).run();
}

}  // namespace trindle
