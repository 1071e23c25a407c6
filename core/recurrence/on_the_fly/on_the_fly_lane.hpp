// The on-the-fly lane: the mutable execution state of one loaded on-the-fly process. The loader
// builds it once every load-time check has passed; nothing is constructed then. The first
// preparation builds the process's global topology, constructs the query family of the selected
// queries and keeps it in the lane's family arena for later calls. The lane is used by one thread
// at a time, with exclusive access; only query construction runs elsewhere, on the bounded pool of
// the preparation, and sees only the construction inputs.
#pragma once

#include <array>
#include <chrono>
#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/native_profile/native_profile.hpp"
#include "engine/recurrence/load/runtime_parameters.hpp"
#include "recurrence/color_contraction/color_contraction_payload.hpp"
#include "recurrence/color_contraction/contract_lane_kernels.hpp"
#include "recurrence/color_contraction/symmetric_group_workspace.hpp"
#include "arena_plan/prepared_template_mapping.hpp"
#include "recurrence/on_the_fly/contracted_lane.hpp"
#include "recurrence/on_the_fly/decoded_query.hpp"
#include "recurrence/on_the_fly/global_topology.hpp"
#include "recurrence/on_the_fly/lc_reduction_targets.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/on_the_fly/query_family_arena.hpp"
#include "recurrence/on_the_fly/query_family_union.hpp"
#include "recurrence/on_the_fly/runtime_state_events.hpp"
#include "recurrence/on_the_fly/selector_domain.hpp"
#include "recurrence/on_the_fly/streamed_query_family.hpp"
#include "recurrence/template/template_gate.hpp"

namespace trindle {

// Two selections are the same when their requests are pairwise equal (weights compared
// numerically, so -0.0 equals 0.0).
bool same_lc_selection(std::span<const LcQueryRequest> a, std::span<const LcQueryRequest> b) noexcept;

// The prepared leading-colour selection and its family. A pending record always has state 0; a
// retained one state 1 when it names a family slot (generation and index), else state 0 (every
// query structurally zero). The projection holds one slot per request: the query's amplitude
// destination in the family, destinations numbered 0, 1, ... over the non-zero queries in order.
struct LcFamilyRecord {
  std::uint64_t state = 0;
  std::uint64_t handle_generation = 0;
  std::uint64_t handle_index = 0;
  std::vector<LcQueryRequest> requests;
  std::vector<double> request_weights;  // lc_request_weights(requests)
  std::vector<AmplitudeProjectionSlot> amplitude_projection;
  std::uint32_t has_family = 0;
  QueryFamilyCensus family_census{};  // unset without a family
  std::uint32_t point_capacity = 0;   // the largest tile the family's workspace was sized for
};

// What a timed leading-colour tile measured: parameter binding, momentum packing and family
// execution, and the execution's counters (all zero without a family).
struct LcTileReport {
  std::chrono::nanoseconds binding{0};
  std::chrono::nanoseconds packing{0};
  std::chrono::nanoseconds execution{0};
  QueryFamilyExecutionProfile counters;
};

// A profiled leading-colour call: its profile record and the tile's execution counters.
struct LcProfiledRun {
  NativeProfile profile;
  QueryFamilyExecutionProfile counters;
};

class OnTheFlyLane {
 public:
  // The lane of a loaded process, every argument consumed. In order: Integrity "on-the-fly native
  // lane catalogs do not match its compact process seed" (the template's model, template-catalog
  // and prepared-pack digests and the mapping's digest against the seed's); Integrity "on-the-fly
  // prepared parameter defaults have the wrong size" (not one per prepared parameter of the
  // template); InvalidArgument "on-the-fly runtime parameter value is not finite";
  // InvalidArgument "on-the-fly effective query construction threads must be in the positive
  // requested domain" (unless 1 <= effective <= requested); the parameter planes' errors; the
  // arena's parameter errors. The arena is made empty around `catalog_entry`.
  static OnTheFlyLane create(RecurrenceTemplate recurrence_template, PreparedDirectTemplateMapping mapping,
                             OnTheFlyProcessSeed seed, QueryFamilyExecutorPool catalog_entry,
                             std::uint64_t requested_threads, std::uint64_t effective_threads,
                             std::vector<std::array<double, 2>> prepared_defaults,
                             std::vector<RecurrenceProjectionEntry> parameter_projection,
                             std::vector<double> runtime_values);

  OnTheFlyLane(OnTheFlyLane&&) noexcept = default;
  OnTheFlyLane& operator=(OnTheFlyLane&&) noexcept = default;
  // Releases the arena's families through `release_recurrence_lane_row_tables`.
  ~OnTheFlyLane();

  // Installs the contracted colour reduction's workspace; a second one is released and refused:
  // Internal "on-the-fly symmetric-group color workspace was installed twice".
  void install_symmetric_group_color_workspace(SymmetricGroupWorkspace workspace);

  // Rebinds the arena's parameters to `values` unless they equal the bound ones (numerically, so
  // -0.0 equals 0.0). InvalidArgument "on-the-fly runtime parameter value is not finite"; the
  // errors of the parameter planes and of the arena. A failure keeps the previous values in force.
  void bind_runtime_parameters(std::span<const double> values);

  // Leading-colour preparation. Makes a family for exactly `requests` exist: the pending or the
  // retained record's when the selection is the same, else a new one built by streamed
  // construction (with a reporter, emitting its progress) or as one batch (without). True when the
  // selection's family is retained in the arena, false when it is pending. Refused first, changing
  // nothing: InvalidArgument "on-the-fly LC preparation requires queries and a nonzero point
  // capacity"; Internal "on-the-fly lane cannot mix LC and contracted retained families"; Integrity
  // "on-the-fly LC query belongs to a different compact process seed". Then the errors of the
  // resizes and of the construction (the streamed road's "on-the-fly LC warm-up ..." checks, the
  // batch road's "on-the-fly ..." ones, the pool, topology, canonicalisation, construction, pack
  // check and arena errors); after a failed construction no pending record or family is left.
  bool prepare_lc(std::span<const LcQueryRequest> requests, std::uint32_t point_capacity,
                  RuntimeStateReporter* reporter);
  // Makes the pending record, after its first successful tile, the only retained one.
  void promote_pending_lc_family();
  // Grows the workspace of the tile's family to `point_capacity`; the flag as for preparation.
  // InvalidArgument "on-the-fly LC preparation requires a nonzero point capacity"; Internal
  // "on-the-fly selector cache references an absent prepared family", "on-the-fly selector cache
  // has no corresponding prepared family" without a record; the arena's errors (a failed resize of
  // a pending family discards it).
  bool resize_pending_lc_family(std::uint32_t point_capacity);
  // Drops the pending record, the arena's pending family and its pending semantic bindings.
  void discard_pending_lc_family();
  // Clears the arena and drops every record of both colour treatments with the retained
  // selection and the semantic bindings. A failed arena clear changes nothing.
  void clear_prepared_families();

  // Leading-colour evaluation of `points` points (momenta point-major, (points, legs, 4)): one
  // weighted |A|^2 total per point into `output`. InvalidArgument "on-the-fly total output shape or
  // normalization is invalid", "on-the-fly evaluation requires at least one point", "on-the-fly
  // evaluation requires prepared LC queries"; then, a pending record being discarded first, the
  // errors of the resize, the parameter binding, the packing, the amplitude workspace, the family
  // execution, the promotion and the accumulation.
  void execute_lc(std::span<const double> momenta, std::uint32_t points, std::span<const double> parameters,
                  double normalization, std::span<double> output);
  // The same in tiles of at most `tile_points` points, as even as they can be (`even_tiles`), each
  // tile's totals written into its part of `output`, so that a tile's currents stay in the caches
  // however large the call. A pending family is committed and promoted once every tile has
  // succeeded; a failure in any tile discards it, the retained family staying as it was. The
  // errors as for `execute_lc`.
  void execute_lc_tiles(std::span<const double> momenta, std::uint32_t points, std::span<const double> parameters,
                        double normalization, std::span<double> output, std::uint32_t tile_points);
  // The same, profiled.
  LcProfiledRun profile_lc(std::span<const double> momenta, std::uint32_t points,
                           std::span<const double> parameters, double normalization, std::span<double> output);
  // One timed tile: binding, packing and execution of the prepared family, then promotion.
  LcTileReport run_lc_tile_profiled(std::span<const double> momenta, std::uint32_t points,
                                    std::span<const double> parameters);
  // Values per point, public helicity position (of `helicities`) and public colour position (of
  // `colors`), point-major: (p, h, c) at (p x helicities + h) x colors + c. InvalidArgument
  // "on-the-fly resolved normalization is invalid", "resolved LC output shape is empty", "resolved
  // LC output shape overflows", "on-the-fly resolved output has the wrong size", "on-the-fly
  // resolved evaluation requires prepared LC queries"; Integrity "on-the-fly resolved target is
  // outside the selected public axes"; then the tile's errors as for `execute_lc`.
  LcProfiledRun evaluate_lc_resolved(std::span<const double> momenta, std::uint32_t points,
                                     std::span<const double> parameters, double normalization,
                                     std::uint64_t helicities, std::uint64_t colors, std::span<double> output);
  // Grows the amplitude workspace to the tile record's destinations x `points` entries and returns
  // that count. InvalidArgument "on-the-fly evaluation requires prepared LC queries", "on-the-fly
  // amplitude shape exceeds usize", "on-the-fly amplitude workspace allocation failed: {}".
  std::size_t prepare_lc_amplitude_workspace(std::uint32_t points);

  // Contracted-colour preparation of `helicities` (strictly increasing helicity ordinals) over the
  // `colors` structural colours of `domain`, `owners` giving each colour's structural owner. Makes
  // a family for the selection exist: the pending or retained record's when the selection is the
  // same (the retention events emitted, the capacity raised), else a new pending one built by
  // streamed construction. True when the family is retained in the arena, false when pending.
  // InvalidArgument "on-the-fly contracted preparation requires helicities, structural colors, and
  // a nonzero point capacity"; Internal "on-the-fly lane cannot mix LC and contracted retained
  // families"; InvalidArgument "on-the-fly contracted helicity ordinals are not strictly
  // increasing", "on-the-fly contracted query shape exceeds usize"; Integrity "on-the-fly contracted
  // selector or destination shape is inconsistent", "on-the-fly contracted destination is outside
  // the structural owner domain", "on-the-fly contracted destination mapping is not one-to-one",
  // "on-the-fly contracted destination mapping is not complete"; then the errors of the resizes and
  // of the construction, after which no pending record or family is left.
  bool prepare_contracted(std::span<const std::uint64_t> helicities, std::uint64_t colors,
                          std::span<const std::uint32_t> owners, std::uint32_t point_capacity,
                          const OnTheFlySelectorDomain& domain, RuntimeStateReporter* reporter);
  // Grows the tile record's family to `point_capacity`; the flag as for preparation. InvalidArgument
  // "on-the-fly contracted preparation requires a nonzero point capacity"; Integrity "on-the-fly
  // recurrence: query-family handle belongs to a replaced or cleared arena" for a stale retained
  // handle; Internal "on-the-fly contracted selector cache has no prepared family"; the arena's
  // errors (a failed resize of a pending family discards it).
  bool resize_pending_contracted_family(std::uint32_t point_capacity);
  // Makes the pending record, after its first successful tile, the retained one; a record without
  // a family clears the arena (every retained record of both colour treatments goes). Internal
  // "successful on-the-fly contracted family has no retained executor handle", "on-the-fly family
  // retention has no pending semantic bindings"; the arena clear's error.
  void promote_pending_contracted_family();
  // Drops the pending record, the arena's pending family and its pending semantic bindings.
  void discard_pending_contracted_family();

  // Contracted-colour evaluation of `points` points (momenta point-major): one colour- and
  // helicity-summed total per point into `output`, in tiles of at most `lane_capacity` points,
  // colour reduced with `contraction` (its symmetric-group reducer when it has a symmetric-group
  // part, else the metric walk over its entries) and scaled by `normalization`. The errors of
  // `check_contracted_tile_arguments`; InvalidArgument "on-the-fly contracted total requires prepared
  // queries", "on-the-fly contracted tile count exceeds u32"; the tile's errors (a pending record
  // being discarded first: "on-the-fly contracted evaluation requires at least one point",
  // "on-the-fly contracted evaluation requires prepared queries", the resize, binding, packing,
  // workspace, execution and promotion errors); the reduction's ("on-the-fly contracted projection
  // shape exceeds usize"; Integrity "on-the-fly contracted amplitude projection has the wrong
  // shape"; the reducers' own).
  void execute_contracted(std::span<const double> momenta, std::uint32_t points, std::span<const double> parameters,
                          const RecurrenceColorContraction& contraction, std::uint64_t lane_capacity,
                          std::span<double> output, double normalization);
  // The same totals, every tile measured: the merged execution report and the profile.
  // Additionally InvalidArgument "on-the-fly contracted tile offset exceeds usize", "... tile shape
  // exceeds usize", "... tile range exceeds usize", the report merge's overflow errors.
  ContractedProfiledRun profile_contracted(std::span<const double> momenta, std::uint32_t points,
                                           std::span<const double> parameters,
                                           const RecurrenceColorContraction& contraction,
                                           std::uint64_t lane_capacity, std::span<double> output,
                                           double normalization);
  // The helicity axis kept: point p's total of helicity position h at output[p x helicities + h].
  // InvalidArgument "on-the-fly contracted resolved shape exceeds usize", "on-the-fly contracted
  // resolved evaluation requires prepared queries"; Integrity "on-the-fly contracted resolved
  // helicity shape disagrees with its prepared family"; otherwise as `profile_contracted`.
  ContractedProfiledRun evaluate_contracted_resolved(std::span<const double> momenta, std::uint32_t points,
                                                     std::span<const double> parameters,
                                                     const RecurrenceColorContraction& contraction,
                                                     std::uint64_t lane_capacity, std::span<double> output,
                                                     double normalization, std::uint64_t helicities);
  // One timed contracted tile: binding, packing and execution of the tile record's family, then
  // promotion.
  ContractedTileReport run_contracted_tile_profiled(std::span<const double> momenta, std::uint32_t points,
                                                    std::span<const double> parameters);
  // Grows the amplitude workspace to the contracted tile record's destinations x `points` entries
  // and returns that count. InvalidArgument "on-the-fly contracted evaluation requires prepared
  // queries", "on-the-fly contracted amplitude shape exceeds usize", "on-the-fly contracted
  // amplitude workspace allocation failed: {}".
  std::size_t prepare_contracted_amplitude_workspace(std::uint32_t points);

  const std::optional<ContractedFamilyRecord>& pending_contracted_record() const noexcept {
    return pending_contracted_record_;
  }
  const std::optional<ContractedFamilyRecord>& retained_contracted_record() const noexcept {
    return retained_contracted_record_;
  }

  // The leading-colour records, as preparation and promotion leave them.
  const std::optional<LcFamilyRecord>& pending_lc_record() const noexcept { return pending_lc_record_; }
  std::span<const LcFamilyRecord> retained_lc_records() const noexcept { return retained_lc_records_; }
  std::optional<std::uint64_t> retained_lc_selection() const noexcept { return retained_lc_selection_; }
  std::span<const double> momentum_workspace() const noexcept { return momentum_workspace_; }
  std::span<const std::complex<double>> amplitude_workspace() const noexcept { return amplitude_workspace_; }

  QueryFamilyArena& arena() noexcept { return *arena_; }
  const QueryFamilyArena& arena() const noexcept { return *arena_; }
  const RecurrenceTemplate& recurrence_template() const noexcept { return *recurrence_template_; }
  const PreparedDirectTemplateMapping& mapping() const noexcept { return mapping_; }
  const OnTheFlyProcessSeed& seed() const noexcept { return seed_; }
  // The global topology (grammar and coupling policy, set and cleared together), its last build
  // time and its build count.
  OnTheFlyProcessPreparation& topology() noexcept { return topology_; }
  const OnTheFlyProcessPreparation& topology() const noexcept { return topology_; }
  const std::optional<SymmetricGroupWorkspace>& symmetric_group_workspace() const noexcept {
    return symmetric_group_workspace_;
  }
  std::uint64_t requested_query_construction_threads() const noexcept { return requested_threads_; }
  std::uint64_t effective_query_construction_threads() const noexcept { return effective_threads_; }
  std::span<const std::array<double, 2>> prepared_defaults() const noexcept { return prepared_defaults_; }
  std::span<const RecurrenceProjectionEntry> parameter_projection() const noexcept { return parameter_projection_; }
  std::span<const double> runtime_parameter_values() const noexcept { return runtime_values_; }

 private:
  OnTheFlyLane() = default;

  // The record a leading-colour tile runs on: the pending one, else the current retained one.
  LcFamilyRecord* lc_tile_record() noexcept;
  // The batch and streamed construction roads of a fresh preparation; each fills `record`'s
  // projection, family flag and census and returns the preparation's flag.
  bool build_batch_lc_family(const CompactQueryContext& context, std::span<const LcQueryRequest> requests,
                             std::uint32_t point_capacity, LcFamilyRecord& record);
  bool build_streamed_lc_family(const CompactQueryContext& context, std::span<const LcQueryRequest> requests,
                                std::uint32_t point_capacity, RuntimeStateReporter* reporter, LcFamilyRecord& record);
  // Steps 2 to 6 of a leading-colour tile, timed into `report` when given.
  void run_lc_tile(std::span<const double> momenta, std::uint32_t points, std::span<const double> parameters,
                   LcTileReport* report);
  // The family's part of a leading-colour tile (resize, parameter binding, packing, execution into
  // the amplitude workspace), neither discarding nor promoting; a pending arena family is committed
  // as `commit` says.
  void run_lc_family_tile(std::span<const double> momenta, std::uint32_t points, std::span<const double> parameters,
                          LcTileReport* report, QueryFamilyCommit commit);

  // The record a contracted tile runs on: the pending one, else the retained one.
  ContractedFamilyRecord* contracted_tile_record() noexcept;
  // The streamed construction of a fresh contracted preparation: the preparation's flag and the new
  // pending record.
  std::pair<bool, ContractedFamilyRecord> construct_contracted_streamed(std::span<const std::uint64_t> helicities,
                                                                       std::uint64_t colors,
                                                                       std::span<const std::uint32_t> owners,
                                                                       std::uint32_t point_capacity,
                                                                       const OnTheFlySelectorDomain& domain,
                                                                       std::uint64_t queries,
                                                                       RuntimeStateReporter* reporter);
  // Steps a to e of a contracted tile, timed into `report` when given.
  void run_contracted_tile(std::span<const double> momenta, std::uint32_t points, std::span<const double> parameters,
                           ContractedTileReport* report);
  // The colour reduction of one tile of `points` points into the sink (totals, or resolved values
  // of `stride` per point); the tile record's helicity count is `helicities`.
  struct ContractedSink;
  void reduce_contracted_tile(const RecurrenceColorContraction& contraction, std::uint32_t points,
                              double normalization, const ContractedSink& sink);
  // The tile loop of the profiled and resolved twins.
  ContractedProfiledRun run_profiled_contracted_tiles(std::span<const double> momenta, std::uint32_t points,
                                                      std::span<const double> parameters,
                                                      const RecurrenceColorContraction& contraction,
                                                      std::uint64_t lane_capacity, std::span<double> output,
                                                      double normalization, bool resolved);

  std::unique_ptr<QueryFamilyArena> arena_;
  std::optional<std::uint64_t> retained_lc_selection_;
  std::optional<LcFamilyRecord> pending_lc_record_;
  std::optional<ContractedFamilyRecord> pending_contracted_record_;
  std::optional<ContractedFamilyRecord> retained_contracted_record_;
  std::unique_ptr<const RecurrenceTemplate> recurrence_template_;
  std::vector<LcFamilyRecord> retained_lc_records_;
  std::vector<double> momentum_workspace_;
  std::vector<std::complex<double>> amplitude_workspace_;
  // The metric reducer's planar copies of a contracted tile's amplitudes; they only grow.
  std::vector<double> contracted_real_;
  std::vector<double> contracted_imaginary_;
  // The metric walk of the totals route as it last ran: every (entry, helicity) row in walk order,
  // with the contraction, projection, tile and planar copies it was checked and built for. A call
  // with the same ones adds the rows in one kernel call instead of walking the entries again. A
  // tile of one point keeps its own walk, its rows naming amplitudes by offset.
  template <class Row>
  struct ContractedEntryWalk {
    const RecurrenceColorContraction* contraction = nullptr;
    std::vector<AmplitudeProjectionSlot> projection;
    std::uint64_t structural_color_count = 0;
    std::size_t tile = 0;
    std::size_t used = 0;
    const double* real = nullptr;
    const double* imaginary = nullptr;
    bool built = false;
    std::vector<Row> rows;
  };
  ContractedEntryWalk<ColorEntryRows> contracted_walk_;
  ContractedEntryWalk<ColorEntryOffsets> contracted_point_walk_;
  OnTheFlyProcessPreparation topology_;
  std::optional<SymmetricGroupWorkspace> symmetric_group_workspace_;
  OnTheFlyProcessSeed seed_;
  PreparedDirectTemplateMapping mapping_;
  std::vector<std::array<double, 2>> prepared_defaults_;
  std::vector<RecurrenceProjectionEntry> parameter_projection_;
  std::vector<double> runtime_values_;
  std::uint64_t requested_threads_ = 0;
  std::uint64_t effective_threads_ = 0;
};

}  // namespace trindle
