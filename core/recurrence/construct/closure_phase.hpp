// The closure phase of one construction lane: every anchor (the source current at a sector's
// closure source slot) and complement (a current covering every other slot) that a prepared
// closure, one of its eligible quantum flows and one of its LC witnesses accept becomes an exact
// closure candidate, filed under its destination in the lane's closure map. Topology-replay lanes
// search sector by sector; the union layouts evaluate each split of the source slots once and
// route every closed colour result to the sectors of the split it realizes. The phase ends by
// checking the destinations, fixing which sector owns each sector's amplitudes and checking that
// everything stays inside the lane.
//
// Every failure is InvalidArgument and ends the phase with nothing returned.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "recurrence/color/lc_color.hpp"
#include "recurrence/construct/closure_candidates.hpp"
#include "recurrence/construct/closure_sectors.hpp"
#include "recurrence/construct/construction_lanes.hpp"
#include "recurrence/construct/construction_telemetry.hpp"
#include "recurrence/construct/pending_state.hpp"
#include "recurrence/construct/prepared_templates.hpp"
#include "recurrence/construct/reflection_certificates.hpp"
#include "recurrence/construct/stage_construction.hpp"
#include "recurrence/fermion_ordering/external_fermion_ordering.hpp"
#include "recurrence/process/recurrence_process.hpp"

namespace trindle {

// Components compare by kind byte, then by their slots (a prefix first); lists component by
// component, a prefix first.
std::strong_ordering compare_lc_color_components(const LCColorComponent& a, const LCColorComponent& b) noexcept;
struct LcComponentListLess {
  bool operator()(std::span<const LCColorComponent> a, std::span<const LCColorComponent> b) const noexcept;
  bool operator()(const std::vector<LCColorComponent>& a, const std::vector<LCColorComponent>& b) const noexcept {
    return (*this)(std::span<const LCColorComponent>(a), std::span<const LCColorComponent>(b));
  }
};

// With several lanes, the current IDs a lane sees: the shared source currents [0, shared_end) and
// its own [lane_start, lane_end).
struct ConstructionLaneDomain {
  std::uint64_t shared_end = 0;
  std::uint64_t lane_start = 0;
  std::uint64_t lane_end = 0;
};

struct ClosurePhaseContext {
  RecurrenceStrategy layout = RecurrenceStrategy::TopologyReplay;
  const RecurrenceProcess* process = nullptr;
  std::span<const std::string_view> process_strings;
  std::span<const TemplateStateView> states;  // the template's current states
  const ExternalFermionOrdering* fermion_ordering = nullptr;
  const FermionPairingTables* fermion_pairing = nullptr;  // none without pairing data
  std::span<const PendingReflectionCertificate> reflection_certificates;
  const PreparedClosureTable* closures = nullptr;
  const PreparedClosureSectorCatalog* sectors = nullptr;
  std::span<const LCColorState> color_states;  // by colour-state ID
  std::span<const PendingCurrent> currents;
  const ConstructionLane* lane_sectors = nullptr;
  std::span<const StageConstructionDiagnostics> stage_diagnostics;  // of the lane, for the no-closure error
  std::optional<ConstructionLaneDomain> lane_domain;  // none with a single lane
  bool telemetry = false;
};

struct ClosurePhaseResult {
  PendingClosureMap closures;
  std::set<std::uint32_t> visited_sectors;
  std::map<std::uint32_t, std::uint32_t> sector_owners;  // sector -> owner sector
};

// The closures of the lane. Topology replay: "prepared closure sector is absent", "theoretical
// closure-candidate count exceeds usize", "closure-attempt count exceeds usize", "recurrence
// builder found no exact closure for physical LC sector {} (anchors={}, complement_currents={},
// state_matched_attempts={}, currents_by_support_size={}, stage_diagnostics={},
// expected_color_components={}, closure_color_attempts={}, support_signatures={})" (the
// structured holes as compact JSON); the union layouts: see construct_recurrence_closures. Then
// the candidate evaluation's messages, the destination checks, the owners and the domain check.
// Telemetry counters (when on) accumulate into `telemetry`.
ClosurePhaseResult construct_closure_phase(const ClosurePhaseContext& context, ConstructionTelemetry& telemetry);

// The phase under all-flow union and contracted colour union: "prepared closure sector is
// absent", "unsupported recurrence LC sector kind {}", "theoretical closure-candidate count
// exceeds usize", "bulk color-union closure routing selected non-matching sector {}" and, under
// all-flow union, "recurrence builder found no exact closure for physical LC sector {} after bulk
// all-flow closure routing" for the smallest sector left without a closure.
ClosurePhaseResult construct_recurrence_closures(const ClosurePhaseContext& context, ConstructionTelemetry& telemetry);

// The owner of every lane sector: itself, except that under contracted colour union the
// open-lines sectors with one multiset of components are owned by the smallest of them. "prepared
// closure sector is absent", "unsupported recurrence LC sector kind {}", "contracted closure-sector
// owner classification is inconsistent".
std::map<std::uint32_t, std::uint32_t> classify_closure_sector_owners(
    RecurrenceStrategy layout, const std::map<std::uint32_t, PreparedClosureSector>& sectors,
    const ConstructionLane& lane_sectors);

// The result, once every closure lies in the lane ("closure result lies outside its exhaustive
// physical-sector domain") and the owner map is canonical over it ("closure result has an invalid
// physical-sector owner domain").
ClosurePhaseResult closure_result_sector_domain(PendingClosureMap closures, const ConstructionLane& lane_sectors,
                                                std::map<std::uint32_t, std::uint32_t> sector_owners);

// The first of `sectors` (ascending) not in `realized`.
std::optional<std::uint32_t> find_unrealized_sector(const std::set<std::uint32_t>& sectors,
                                                    const std::set<std::uint32_t>& realized);

}  // namespace trindle
