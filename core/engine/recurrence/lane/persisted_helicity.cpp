// The persisted-helicity route of a contracted-colour lane with a helicity-selector companion: the
// companion's parameter refresh, the persisted family's tiles and the contraction of each tile's
// amplitudes with the lane's primary colour reducer, into one total per point or into one column
// of a resolved evaluation.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <variant>

#include "common/error.hpp"
#include "engine/loading/kind_loaders.hpp"
#include "engine/recurrence/lane/lane_selection.hpp"
#include "engine/recurrence/lane/parameter_planes.hpp"
#include "engine/recurrence/lane/persisted_helicity.hpp"
#include "engine/recurrence/lane/recurrence_lane.hpp"
#include "recurrence/color_contraction/symmetric_group_color_reduce.hpp"
#include "arena_plan/executor_status.hpp"
#include "recurrence/direct_plan/fanout_program.hpp"

namespace trindle {
namespace {

using PersistedClock = std::chrono::steady_clock;

// `begin_tile` keeps points × legs below this bound, so that the value count, four times as large,
// still fits in 64 bits.
constexpr std::uint64_t kPersistedTileValueLimit = std::uint64_t{1} << 62;
// Marks a destination in `destination_owner` that has no local colour group; it must be tested
// before the owner is used as an index.
constexpr std::uint32_t kPersistedNoOwner = std::numeric_limits<std::uint32_t>::max();
constexpr std::string_view kPersistedInvariant = "persisted helicity route";
constexpr std::string_view kPersistedMalformedCoset = "rank-two color factorization has a malformed coset";

// Where the contraction of a tile goes: tile point p to base[p × step].
struct PersistedSink {
  // The slot of the tile's first point, not the start of the whole output: the callers add the
  // tile's offset before they build the sink.
  double* base = nullptr;
  // 1 when the points are adjacent; the helicity count when they form one column of a table stored
  // point by point.
  std::size_t step = 1;
};

// The row groups of one tile are counted by role in the role fields of a `PersistedCallCounts`,
// each refused past 2^32 - 1.
using PersistedTileCounts = PersistedCallCounts;

void add_persisted_count(std::uint32_t& counter, std::uint64_t more, std::string_view label) {
  // Subtracting from the maximum avoids a sum that could wrap. With the counter at 4294967290 only
  // 5 more fit, so adding 10 is refused. Once past the test, `more` also fits the narrowing cast.
  if (more > std::numeric_limits<std::uint32_t>::max() - counter) {
    fail(ErrorKind::Integrity, "on-the-fly recurrence: persisted helicity {} exceeds u32", label);
  }
  counter += static_cast<std::uint32_t>(more);
}

void count_persisted_group(PersistedTileCounts& counts, std::uint16_t role, std::uint64_t rows) {
  if (role == static_cast<std::uint16_t>(DirectExecutorRole::Closure)) {
    add_persisted_count(counts.closure_calls, 1, "closure calls");
    add_persisted_count(counts.closure_rows, rows, "closure rows");
  } else if (role == static_cast<std::uint16_t>(DirectExecutorRole::Finalization)) {
    add_persisted_count(counts.finalization_calls, 1, "finalization calls");
    add_persisted_count(counts.finalization_rows, rows, "finalization rows");
  } else {
    // Every role other than closure and finalization lands here. The caller has by then refused
    // source groups and roles beyond closure.
    add_persisted_count(counts.contribution_calls, 1, "contribution calls");
    add_persisted_count(counts.contribution_rows, rows, "contribution rows");
  }
}

bool persisted_handle_matches(PersistedHandleKind kind, PersistedRowStorage storage) noexcept {
  switch (storage) {
    // Each storage accepts exactly one handle kind, so `none` and `end_of_list` match no storage.
    case PersistedRowStorage::contribution: return kind == PersistedHandleKind::contribution;
    case PersistedRowStorage::finalization: return kind == PersistedHandleKind::finalization;
    case PersistedRowStorage::closure: return kind == PersistedHandleKind::closure;
  }
  return false;
}

// Runs the family's row groups for a tile of `points` points (each group counted into `counts`
// when given, after its checks and before it runs).
void run_persisted_row_groups(PersistedHelicityFamily& family, const PersistedExecutorViews& views,
                              std::uint32_t points, PersistedTileCounts* counts) {
  const PersistedHelicitySchedule& schedule = family.schedule();
  // The two lists are parallel, entry g of one describing entry g of the other, so the walk ends
  // with the shorter. An `end_of_list` handle can end it earlier.
  const std::size_t walk = std::min(schedule.row_groups.size(), schedule.executors.size());
  for (std::size_t g = 0; g < walk; ++g) {
    const PersistedResolvedExecutor& executor = schedule.executors[g];
    if (executor.kind == PersistedHandleKind::end_of_list) break;
    const PersistedScheduleGroup& group = schedule.row_groups[g];
    if (group.row_count > std::numeric_limits<std::uint32_t>::max()) {
      fail_on_the_fly_recurrence(ErrorKind::Integrity, "persisted row-group count exceeds u32");
    }
    // Sources have already been evaluated by `evaluate_sources` when this walk starts, and the
    // groups here build on them.
    if (group.role == static_cast<std::uint16_t>(DirectExecutorRole::Source)) {
      fail_on_the_fly_recurrence(ErrorKind::Integrity, "persisted non-source schedule contains a source group");
    }
    TRINDLE_INVARIANT(group.role <= static_cast<std::uint16_t>(DirectExecutorRole::Closure), kPersistedInvariant);
    // Counting comes before the choice of how to run, so a group served by a fused stage, a
    // fan-out or reuse rows counts just like one that calls its executor.
    if (counts != nullptr) count_persisted_group(*counts, group.role, group.row_count);
    const bool contribution_rows = group.storage == PersistedRowStorage::contribution;
    // The shortcuts apply to tiles of a single point. Larger tiles go straight to the reuse rows
    // or the executor.
    if (points == 1) {
      // The fusion list may be shorter than the group list; a group beyond its end gets a default
      // entry.
      const PersistedFusionEntry fusion = g < schedule.fusion.size() ? schedule.fusion[g] : PersistedFusionEntry{};
      if (fusion.mode == 1) {
        run_direct_interaction_stage(schedule.interaction_stages, fusion.stage, views.workspace, views.momenta,
                                     views.parameters, views.factors);
        continue;
      }
      // Any other non-zero mode runs nothing for this group, although the group has been counted.
      if (fusion.mode != 0) continue;
      // The fan-out is offered contribution rows that have an executor. When it returns false the
      // group falls through to the ordinary call below.
      if (contribution_rows && group.executor != kPersistedNoExecutor &&
          run_singleton_fanout_group(schedule.singleton_fanout, g, static_cast<const DirectContributionRow*>(group.rows),
                                     group.row_count, views.workspace, views.momenta, views.parameters,
                                     views.factors)) {
        continue;
      }
    }
    // A contribution group without an executor is applied directly to the workspace planes. This
    // branch has to precede the handle checks, which would reject a group whose handle is `none`.
    if (group.role == static_cast<std::uint16_t>(DirectExecutorRole::Contribution) &&
        group.executor == kPersistedNoExecutor) {
      // The rows are cast to `DirectContributionRow` just below, so their storage tag has to be
      // confirmed first.
      if (!contribution_rows) {
        fail_on_the_fly_recurrence(ErrorKind::Integrity, "certified-reuse group has non-contribution rows");
      }
      const PersistedHelicityPlanes planes = family.workspace().planes();
      apply_certified_reuse_rows(static_cast<const DirectContributionRow*>(group.rows), group.row_count,
                                 planes.workspace, planes.factors, points);
      continue;
    }
    if (executor.kind == PersistedHandleKind::none) {
      fail_on_the_fly_recurrence(ErrorKind::Integrity, "persisted callable row group has no resolved executor");
    }
    // The executor reads the rows through an untyped argument, so a handle of another kind would
    // interpret them with the wrong layout.
    if (!persisted_handle_matches(executor.kind, group.storage)) {
      fail_on_the_fly_recurrence(ErrorKind::Integrity, "persisted family handle differs from its row storage");
    }
    const std::int32_t status = call_direct_executor(executor.entry, executor.context, group.rows, group.row_count,
                                                     points, views.workspace, views.momenta, views.parameters,
                                                     views.factors);
    check_direct_executor_status(static_cast<DirectExecutorRole>(group.role), group.executor, status);
  }
}

// Whether rows [d × pitch, d × pitch + points) of both amplitude planes exist.
void check_persisted_destination(const PersistedTileOutputs& tile, std::uint64_t d, std::uint64_t points) {
  std::uint64_t offset = 0;
  std::uint64_t end = 0;
  // Row d starts at d × pitch and needs only `points` values, not a full pitch. With d = 3, pitch
  // 8 and 5 points the range is 24 to 29, so a plane of 29 values is enough. An overflow is
  // reported as a fault of the real plane.
  const bool fits = checked_mul(d, tile.pitch, offset) && checked_add(offset, points, end);
  if (!fits || end > tile.amplitude_real.size()) {
    fail_on_the_fly_recurrence(ErrorKind::Integrity, "persisted amplitude real destination is out of bounds");
  }
  if (end > tile.amplitude_imag.size()) {
    fail_on_the_fly_recurrence(ErrorKind::Integrity, "persisted amplitude imaginary destination is out of bounds");
  }
}

}  // namespace

RecurrenceCounterSnapshot persisted_counter_record(const PersistedCallCounts& counts,
                                                   std::chrono::nanoseconds execution) {
  RecurrenceCounterSnapshot record;
  // The first operand is widened so that the whole sum runs in 64 bits; four counters near the u32
  // limit would wrap otherwise. Each tile counts as one source call: 2 tiles with 6 contribution,
  // 2 finalization and 4 closure calls give 14.
  record.calls = std::uint64_t{counts.tiles} + counts.contribution_calls + counts.finalization_calls +
                 counts.closure_calls;
  record.rows = std::uint64_t{counts.source_selections} + counts.contribution_rows + counts.finalization_rows +
                counts.closure_rows;
  record.momentum_scalar_values = counts.momentum_scalar_values;
  record.schedule_executions = counts.tiles;
  record.union_source_rows = counts.source_selections;
  record.union_schedule_executions = counts.tiles;
  record.roles[0] = {counts.tiles, counts.source_selections};
  record.roles[1] = {counts.contribution_calls, counts.contribution_rows};
  record.roles[2] = {counts.finalization_calls, counts.finalization_rows};
  record.roles[3] = {counts.closure_calls, counts.closure_rows};
  record.schedule = execution;
  return record;
}

// Returns an index into `local_group_destinations`, not an amplitude destination. Expanded storage
// takes two steps: if entry 4 has destination 9 and destination 9 has owner 2, the result is 2.
// Repeated storage already uses local indices and returns the entry unchanged after a range check.
std::uint32_t resolve_primary_color_lane(const RecurrenceColorContraction& contraction,
                                         const PersistedPrimaryColorView& view, std::uint32_t primary_entry) {
  if (contraction.storage == ColorContractionStorage::expanded) {
    if (primary_entry >= contraction.destinations.size()) {
      fail(ErrorKind::Integrity, "expanded primary color entry references an absent group");
    }
    const std::uint32_t d = contraction.destinations[primary_entry];
    if (d >= view.destination_owner.size()) {
      fail(ErrorKind::Integrity, "expanded primary color destination is out of bounds");
    }
    const std::uint32_t owner = view.destination_owner[d];
    if (owner == kPersistedNoOwner) fail(ErrorKind::Integrity, "expanded primary color destination has no local owner");
    return owner;
  }
  if (contraction.storage == ColorContractionStorage::repeated) {
    if (primary_entry >= view.local_group_destinations.size()) {
      fail(ErrorKind::Integrity, "repeated primary color entry is outside its local group domain");
    }
    return primary_entry;
  }
  // Any other storage has no entry-to-lane rule here, so it is refused instead of being read as a
  // local index.
  fail(ErrorKind::Internal, "factorized primary color reached the direct reducer");
}

// The steps of one tile, shared by both evaluations below. The order is fixed: the caller fills
// the lane's momentum workspace, `begin_tile` checks the tile and readies the colour workspace,
// `execute_tile` produces amplitudes, and `contract_tile` adds them to the output before the next
// tile runs.
struct PersistedHelicityRoutes {
  // Tile steps before the family runs: the symmetric-group workspace, the tile's length and
  // point count, the contracted treatment and the primary view. Returns the tile's momentum
  // value count.
  static std::uint64_t begin_tile(DirectRecurrenceLane& lane, std::uint64_t n) {
    auto* treatment = std::get_if<ContractedColorUnion>(&lane.color_treatment_);
    if (treatment != nullptr && treatment->contraction.runtime_factorization) {
      if (const auto* reduction =
              std::get_if<SymmetricGroupColorReduction>(&*treatment->contraction.runtime_factorization)) {
        // The workspace is built on the first tile that needs it and afterwards only asked to hold
        // n lanes. `contract_symmetric_group` does not create it and fails when it is absent.
        if (lane.symmetric_group_workspace_) {
          lane.symmetric_group_workspace_->ensure_lanes(*reduction, n);
        } else {
          lane.symmetric_group_workspace_.emplace(*reduction, n);
        }
      }
    }
    const std::uint64_t legs = lane.external_leg_count_;
    // Dividing the limit avoids the product that might overflow, and the test for zero legs guards
    // the division.
    if (legs != 0 && n > (kPersistedTileValueLimit - 1) / legs) {
      fail(ErrorKind::InvalidArgument, "recurrence external-momentum tile length overflows");
    }
    // The family and its executors take the point count as 32 bits, and both evaluations narrow n
    // right after this call.
    if (n > std::numeric_limits<std::uint32_t>::max()) {
      fail(ErrorKind::InvalidArgument, "recurrence point tile exceeds the native u32 ABI");
    }
    // From here on the contracted treatment and the companion can be taken for granted, which
    // `contract_tile` relies on when it reads both without a test of its own.
    if (treatment == nullptr || !lane.companion_) {
      fail(ErrorKind::Internal, "persisted helicity companion lost its contracted recurrence lane");
    }
    if (lane.companion_->primary_view.local_group_destinations.empty()) {
      fail(ErrorKind::Integrity, "persisted helicity companion has no primary local-color view");
    }
    return n * legs * 4;
  }

  // The family's run of a tile whose momenta are in the lane's momentum workspace: prepare, the
  // parameter and momentum loads, the sources and the row groups. Returns the tile's amplitudes.
  static PersistedTileOutputs execute_tile(DirectRecurrenceLane& lane, std::uint32_t resolved_helicity,
                                           std::uint32_t points, std::uint64_t values, PersistedTileCounts* counts) {
    BoundHelicityCompanion& companion = *lane.companion_;
    PersistedHelicityState& state = companion.persisted;
    // Until a family builder is installed the companion has no persisted route.
    if (!state.builder) refuse_unbuilt_capability(execution_kind_capability(ExecutionKind::Recurrence));
    // Has to come first: the layout and family used below are read from the state only after this
    // call, and either may still be missing.
    PersistedHelicityFamily::prepare(state, companion.companion.plan, companion.companion.dispatch, resolved_helicity,
                                     points);
    if (!state.layout) {
      fail_on_the_fly_recurrence(ErrorKind::InvalidArgument, "persisted helicity execution requires a cold prepare");
    }
    if (!state.family) fail_on_the_fly_recurrence(ErrorKind::Integrity, "active persisted helicity family is absent");
    // Read before the run sets `success` to true below, so that the statistics tell the state
    // found after preparing from the outcome of this tile.
    const bool retained = state.success;
    PersistedHelicityFamily& family = *state.family;
    PersistedHelicityWorkspace& workspace = family.workspace();
    // Parameters are loaded only when their version has moved on since the last load. Later tiles
    // of a call can therefore skip the load, because the refresh takes place once before the
    // tiles.
    if (state.loaded_version != state.parameter_version) {
      workspace.load_parameters(state.parameter_cache);
      state.loaded_version = state.parameter_version;
    }
    TRINDLE_INVARIANT(values <= lane.momentum_workspace_.size(), kPersistedInvariant);
    // The lane's workspace never shrinks and may hold the tail of a larger tile, so only the first
    // `values` numbers are passed on.
    workspace.load_momenta(*state.layout, std::span<const double>(lane.momentum_workspace_).first(values), points);
    state.row_tables_bound = true;
    // Clears any error left by an earlier run before this tile's executors are called.
    clear_direct_executor_error();
    // The momentum forms follow the momentum load, and the views returned here feed the sources
    // first and the row groups after them.
    const PersistedExecutorViews views = workspace.fill_momentum_forms(state.layout->momentum_form_count, 4);
    family.evaluate_sources(views, points);
    const std::uint64_t selections = family.schedule().source_selection_count;
    // Checked before the row groups run, because the statistics below store this number in 32
    // bits.
    if (selections > std::numeric_limits<std::uint32_t>::max()) {
      fail_on_the_fly_recurrence(ErrorKind::Integrity, "persisted source-selection count exceeds u32");
    }
    run_persisted_row_groups(family, views, points, counts);
    TRINDLE_INVARIANT(state.family != nullptr, kPersistedInvariant);
    state.last_tile_points = points;
    state.success = true;
    // Without counters the previous statistics stay as they were; the evaluation into totals
    // passes none.
    if (counts != nullptr) {
      // Filled by position: one tile, the source selections, then calls and rows for contribution,
      // finalization and closure, and last whether `success` was already set.
      state.last_tile_statistics = {1,
                                    static_cast<std::uint32_t>(selections),
                                    counts->contribution_calls,
                                    counts->contribution_rows,
                                    counts->finalization_calls,
                                    counts->finalization_rows,
                                    counts->closure_calls,
                                    counts->closure_rows,
                                    retained ? 1U : 0U};
    }
    return PersistedHelicityWorkspace::last_tile_outputs(state, points);
  }

  // Adds w × the primary-colour contraction of the tile's amplitudes, w the coefficient of
  // public helicity h times `normalization`, to the sink's n slots.
  static void contract_tile(DirectRecurrenceLane& lane, const PersistedTileOutputs& tile,
                            std::span<const Helicity> helicities, std::uint64_t h, double normalization,
                            std::size_t n, const PersistedSink& sink) {
    if (h >= helicities.size()) fail(ErrorKind::Integrity, "persisted selector references an absent public helicity");
    const Helicity& record = helicities[h];
    // A helicity with no contribution has to be dropped before this route is taken. Meeting one
    // here is an error, not a silent addition of zero.
    if (record.structural_zero || record.coefficient == 0.0) {
      fail(ErrorKind::Internal, "structural-zero helicity reached persisted color contraction");
    }
    // Formed once per tile, so the three reducers below share the same scale and need to know
    // nothing of helicities.
    const double w = record.coefficient * normalization;
    const auto& treatment = std::get<ContractedColorUnion>(lane.color_treatment_);
    const RecurrenceColorContraction& contraction = treatment.contraction;
    const PersistedPrimaryColorView& view = lane.companion_->primary_view;
    // No factorization means that the entries are summed pair by pair. Otherwise the factorization
    // held by the treatment selects the Walsh or the symmetric-group reducer.
    if (!contraction.runtime_factorization) {
      contract_direct(tile, contraction, view, w, n, sink);
    } else if (const auto* walsh = std::get_if<WalshColorReduction>(&*contraction.runtime_factorization)) {
      contract_factorized(lane, tile, *walsh, view, w, n, sink);
    } else {
      contract_symmetric_group(lane, tile, std::get<SymmetricGroupColorReduction>(*contraction.runtime_factorization),
                               view, w, n, sink);
    }
  }

  // For each entry, adds the real part of weight × L × conj(R), with L and R the amplitudes of its
  // two colour groups. Groups become local lanes first and destinations second. Contributions
  // accumulate in the sink, so entries, tiles and earlier helicities add up.
  static void contract_direct(const PersistedTileOutputs& tile, const RecurrenceColorContraction& contraction,
                              const PersistedPrimaryColorView& view, double w, std::size_t n,
                              const PersistedSink& sink) {
    const std::span<const std::uint32_t> locals = view.local_group_destinations;
    for (const ColorContractionEntry& entry : contraction.entries) {
      const std::uint32_t left = resolve_primary_color_lane(contraction, view, entry.left_group);
      const std::uint32_t right = resolve_primary_color_lane(contraction, view, entry.right_group);
      // `resolve_primary_color_lane` does not compare an expanded owner with this view's length,
      // so the bound is enforced here before the lookup.
      TRINDLE_INVARIANT(left < locals.size() && right < locals.size(), kPersistedInvariant);
      const std::uint64_t dl = locals[left];
      const std::uint64_t dr = locals[right];
      check_persisted_destination(tile, dl, n);
      check_persisted_destination(tile, dr, n);
      const double* lr = tile.amplitude_real.data() + dl * tile.pitch;
      const double* li = tile.amplitude_imag.data() + dl * tile.pitch;
      const double* rr = tile.amplitude_real.data() + dr * tile.pitch;
      const double* ri = tile.amplitude_imag.data() + dr * tile.pitch;
      const double real_weight = entry.real_weight * entry.symmetry_factor;
      // The sign comes from the real part of a complex product: Re((a + bi)(t1 + t2 i)) is a × t1
      // - b × t2. Negating b here lets the loop below use a plain sum.
      const double imaginary_weight = -(entry.imaginary_weight * entry.symmetry_factor);
      for (std::size_t p = 0; p < n; ++p) {
        // t1 and t2 are the real and imaginary parts of L × conj(R). For L = 1 + 2i and R = 3 + 4i
        // they are 11 and 2; an entry weight of 0.5 + 1i then gives 5.5 - 2 = 3.5, before the
        // factor w.
        const double t1 = std::fma(lr[p], rr[p], li[p] * ri[p]);
        const double t2 = std::fma(li[p], rr[p], (-lr[p]) * ri[p]);
        sink.base[p * sink.step] += w * std::fma(real_weight, t1, t2 * imaginary_weight);
      }
    }
  }

  // Copies the local amplitudes into scratch, transforms them coset by coset, and sums the
  // weighted terms in the transformed basis. The transform works in place, so the copy keeps the
  // family's own amplitude planes unchanged.
  static void contract_factorized(DirectRecurrenceLane& lane, const PersistedTileOutputs& tile,
                                  const WalshColorReduction& reduction, const PersistedPrimaryColorView& view, double w,
                                  std::size_t n, const PersistedSink& sink) {
    const std::span<const std::uint32_t> locals = view.local_group_destinations;
    std::uint64_t length = 0;
    if (!checked_mul(locals.size(), n, length)) {
      fail(ErrorKind::Integrity, "factorized primary local-color scratch length overflows");
    }
    // The scratch is not grown here; it must already hold one value per local group and point in
    // each plane, for example 192 for 6 groups and 32 points.
    if (lane.color_scratch_real_.size() < length || lane.color_scratch_imag_.size() < length) {
      fail(ErrorKind::Integrity, "factorized primary local-color workspace has the wrong shape");
    }
    double* real = lane.color_scratch_real_.data();
    double* imag = lane.color_scratch_imag_.data();
    for (std::size_t c = 0; c < locals.size(); ++c) {
      const std::uint64_t d = locals[c];
      check_persisted_destination(tile, d, n);
      // Drops the pitch: group c occupies c × n to c × n + n in scratch, which is the spacing n
      // given to the transform and used by the term loop.
      std::copy_n(tile.amplitude_real.data() + d * tile.pitch, n, real + c * n);
      std::copy_n(tile.amplitude_imag.data() + d * tile.pitch, n, imag + c * n);
    }
    for (const std::vector<std::uint32_t>& coset : reduction.cosets) {
      // The real and imaginary planes go through the same transform, so that together they still
      // form one complex amplitude per group and point.
      walsh_transform_coset(coset, reduction, locals.size(), real, n, kPersistedMalformedCoset);
      walsh_transform_coset(coset, reduction, locals.size(), imag, n, kPersistedMalformedCoset);
    }
    for (const WalshColorTerm& term : reduction.terms) {
      TRINDLE_INVARIANT(term.left_local_group < locals.size() && term.right_local_group < locals.size(),
                        kPersistedInvariant);
      const double* ar = real + std::size_t{term.left_local_group} * n;
      const double* ai = imag + std::size_t{term.left_local_group} * n;
      const double* br = real + std::size_t{term.right_local_group} * n;
      const double* bi = imag + std::size_t{term.right_local_group} * n;
      // The same product and sign rule as in `contract_direct`, except that a term carries its
      // whole weight and has no separate symmetry factor.
      const double real_weight = term.weight.real();
      const double imaginary_weight = -term.weight.imag();
      for (std::size_t p = 0; p < n; ++p) {
        const double t1 = std::fma(ar[p], br[p], ai[p] * bi[p]);
        const double t2 = std::fma(ai[p], br[p], (-ar[p]) * bi[p]);
        sink.base[p * sink.step] += w * std::fma(real_weight, t1, imaginary_weight * t2);
      }
    }
  }

  static void contract_symmetric_group(DirectRecurrenceLane& lane, const PersistedTileOutputs& tile,
                                       const SymmetricGroupColorReduction& reduction,
                                       const PersistedPrimaryColorView& view, double w, std::size_t n,
                                       const PersistedSink& sink) {
    namespace detail = symmetric_group_reduce_detail;
    if (!lane.symmetric_group_workspace_) {
      fail(ErrorKind::Integrity, "symmetric-group recurrence color workspace is absent");
    }
    const std::span<const std::uint32_t> locals = view.local_group_destinations;
    // Each group is gathered into the lane with its own index, so the view must have exactly as
    // many groups as the reduction expects.
    if (locals.size() != reduction.local_group_count) {
      fail(ErrorKind::Integrity, "symmetric-group primary local-color view has the wrong domain");
    }
    SymmetricGroupWorkspace& workspace = *lane.symmetric_group_workspace_;
    // The reduction runs in three steps that cannot be reordered: begin for n points, gather every
    // local group, then finish. Only after the last step is the reduced view read.
    detail::begin_reduction(reduction, workspace, n);
    for (std::size_t c = 0; c < locals.size(); ++c) {
      check_persisted_destination(tile, locals[c], n);
      detail::gather_destination(workspace, c, n, tile.amplitude_real, tile.amplitude_imag, locals[c], tile.pitch, n);
    }
    detail::finish_reduction(reduction, workspace, n);
    const std::span<const double> reduced = workspace.reduced_lane_view(n);
    // The reduction leaves one real number per point, so only the helicity weight remains to be
    // applied.
    for (std::size_t p = 0; p < n; ++p) sink.base[p * sink.step] += w * reduced[p];
  }
};

// Rebuilds the parameter planes from defaults and runtime values, and raises the version only if a
// value differs from the cache. `execute_tile` compares that version with the one it loaded, so
// unchanged parameters cost no reload. With the loaded version at 3, a change makes it 4 and the
// next tile loads.
void DirectRecurrenceLane::refresh_persisted_parameters(std::span<const double> runtime_values) {
  if (!companion_) fail(ErrorKind::Internal, "persisted helicity companion disappeared");
  PersistedHelicityState& state = companion_->persisted;
  // Both planes need exactly one value per default, or `fill_parameter_planes` refuses them.
  state.parameter_real.resize(prepared_defaults_.size());
  state.parameter_imag.resize(prepared_defaults_.size());
  fill_parameter_planes(prepared_defaults_, parameter_projection_, runtime_values, state.parameter_real,
                        state.parameter_imag);
  const std::span<const double> real = state.parameter_real;
  const std::span<const double> imag = state.parameter_imag;
  if (real.size() != imag.size()) {
    fail_on_the_fly_recurrence(ErrorKind::InvalidArgument, "persisted helicity parameter planes have different lengths");
  }
  for (std::size_t i = 0; i < real.size(); ++i) {
    // Tested before the cache is touched, so a refused value leaves the previous cache and version
    // in force. It also keeps NaN, which never equals itself, out of the comparison below.
    if (!std::isfinite(real[i]) || !std::isfinite(imag[i])) {
      fail_on_the_fly_recurrence(ErrorKind::InvalidArgument, "persisted helicity parameter value is not finite");
    }
  }
  const std::vector<std::array<double, 2>>& cache = state.parameter_cache;
  // A cache of another length counts as changed, which covers the first call with at least one
  // parameter. The loop stops at the first difference.
  bool unchanged = cache.size() == real.size();
  for (std::size_t i = 0; unchanged && i < real.size(); ++i) {
    unchanged = cache[i][0] == real[i] && cache[i][1] == imag[i];  // +0 equals -0
  }
  if (unchanged) return;
  // An exhausted version keeps the old cache, so that cache and version still agree.
  if (state.parameter_version == std::numeric_limits<std::uint64_t>::max()) {
    fail_on_the_fly_recurrence(ErrorKind::InvalidArgument, "persisted helicity parameter version exceeds u64");
  }
  // Built apart from the cache, so a failed allocation leaves the old values and their version
  // together.
  std::vector<std::array<double, 2>> fresh;
  try {
    fresh.resize(real.size());
  } catch (const std::bad_alloc& error) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: persisted helicity parameter allocation failed: {}",
         error.what());
  }
  for (std::size_t i = 0; i < real.size(); ++i) fresh[i] = {real[i], imag[i]};
  state.parameter_cache = std::move(fresh);
  ++state.parameter_version;
}

// Adds one helicity's contracted result to `output`, one slot per point, tile by tile. It neither
// clears the output nor refreshes the parameters: the caller provides the starting values and
// calls `refresh_persisted_parameters` beforehand.
void DirectRecurrenceLane::evaluate_persisted_helicity(std::span<const Helicity> helicities, double normalization,
                                                       std::uint32_t resolved_helicity, std::uint64_t public_helicity,
                                                       const ValidatedMomentumView& momenta,
                                                       std::span<double> output) {
  const std::uint64_t points = momenta.point_count();
  TRINDLE_INVARIANT(output.size() == points, kPersistedInvariant);
  // Seventy points with a tile of 32 run as 32, 32 and 6. `point_tile_` must not be zero, or the
  // loop would not advance.
  for (std::uint64_t t = 0; t < points; t += point_tile_) {
    const ValidatedMomentumView tile_view = MomentumBatch::subview(momenta, t, t + std::min(point_tile_, points - t));
    const std::uint64_t n = fill_external_momentum_tile(momentum_workspace_, external_leg_count_, point_tile_, tile_view);
    const std::uint64_t values = PersistedHelicityRoutes::begin_tile(*this, n);
    TRINDLE_INVARIANT(t + n <= points, kPersistedInvariant);
    const auto count = static_cast<std::uint32_t>(n);
    const PersistedTileOutputs tile =
        PersistedHelicityRoutes::execute_tile(*this, resolved_helicity, count, values, nullptr);
    PersistedHelicityRoutes::contract_tile(*this, tile, helicities, public_helicity, normalization, n,
                                           PersistedSink{output.data() + t, 1});
  }
}

// Adds one helicity's contracted result to one column of a points × helicities table, and returns
// timings and counters for the call. Unlike the evaluation into totals, it refreshes the
// parameters itself, once before the first tile, so all tiles use the same values.
NativeProfile DirectRecurrenceLane::evaluate_persisted_helicity_resolved(
    const RecurrenceCallInputs& call, std::span<const PointLegs> momenta, std::uint64_t public_helicity,
    std::uint32_t resolved_helicity, std::span<double> values, std::uint64_t helicity_count, std::uint64_t column) {
  TRINDLE_INVARIANT(call.metadata != nullptr && column < helicity_count, kPersistedInvariant);
  const std::span<const Helicity> helicities = call.metadata->physics.helicities;
  const std::uint64_t points = momenta.size();
  std::uint64_t cells = 0;
  // The table is stored point by point, so its cell count must fit in `values` before any column
  // address is formed.
  TRINDLE_INVARIANT(checked_mul(points, helicity_count, cells) && cells <= values.size(), kPersistedInvariant);

  RecurrenceCallTimes times;
  std::chrono::nanoseconds execution{0};
  const PersistedClock::time_point wall_start = PersistedClock::now();
  PersistedClock::time_point started = wall_start;
  refresh_persisted_parameters(call.runtime_parameters);
  times.model_parameter_setup.add(PersistedClock::now() - started);

  PersistedCallCounts sums;
  // Sums over tiles stop at the u32 maximum instead of failing. The counts within one tile are
  // stricter: `add_persisted_count` refuses an excess.
  const auto add_u32 = [](std::uint32_t& total, std::uint64_t more) {
    total = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{total} + more, std::numeric_limits<std::uint32_t>::max()));
  };
  for (std::uint64_t s = 0; s < points; s += point_tile_) {
    const std::uint64_t n = std::min(point_tile_, points - s);
    started = PersistedClock::now();
    fill_point_momentum_tile(momentum_workspace_, external_leg_count_, point_tile_, momenta.subspan(s, n));
    times.momentum_fill.add(PersistedClock::now() - started);
    const std::uint64_t tile_values = PersistedHelicityRoutes::begin_tile(*this, n);
    started = PersistedClock::now();
    // Fresh counters for each tile, since they are added to the call's sums afterwards; carrying
    // them over would count earlier tiles again.
    PersistedTileCounts counts;
    const PersistedTileOutputs tile = PersistedHelicityRoutes::execute_tile(
        *this, resolved_helicity, static_cast<std::uint32_t>(n), tile_values, &counts);
    // Only the family's run is timed here. Momentum filling and contraction have timers of their
    // own, while `begin_tile` shows up in the wall time alone.
    execution += std::max(std::chrono::nanoseconds{0}, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                          PersistedClock::now() - started));

    const PersistedHelicityState& state = companion_->persisted;
    add_u32(sums.tiles, 1);
    add_u32(sums.source_selections, state.family->schedule().source_selection_count);
    add_u32(sums.contribution_calls, counts.contribution_calls);
    add_u32(sums.contribution_rows, counts.contribution_rows);
    add_u32(sums.finalization_calls, counts.finalization_calls);
    add_u32(sums.finalization_rows, counts.finalization_rows);
    add_u32(sums.closure_calls, counts.closure_calls);
    add_u32(sums.closure_rows, counts.closure_rows);
    // Counts four values per momentum form and point, so 3 forms and 32 points make 384. The
    // maximum stands in when the product does not fit, and it is set again after a failed
    // multiplication because that call may have changed it.
    std::uint64_t scalars = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t forms = state.layout->momentum_form_count;
    if (forms <= (std::uint64_t{1} << 62) - 1 && !checked_mul(forms * 4, n, scalars)) {
      scalars = std::numeric_limits<std::uint64_t>::max();
    }
    if (!checked_add(sums.momentum_scalar_values, scalars, sums.momentum_scalar_values)) {
      sums.momentum_scalar_values = std::numeric_limits<std::uint64_t>::max();
    }

    started = PersistedClock::now();
    // With 4 helicities, column 1 and a tile starting at point 32, the base is slot 129 and the
    // next point goes to slot 133, which is 33 × 4 + 1.
    PersistedHelicityRoutes::contract_tile(*this, tile, helicities, public_helicity, call.normalization_factor, n,
                                           PersistedSink{values.data() + s * helicity_count + column, helicity_count});
    times.accumulation.add(PersistedClock::now() - started);
  }
  times.wall.add(PersistedClock::now() - wall_start);

  return recurrence_lane_profile_report(times, persisted_counter_record(sums, execution));
}

}  // namespace trindle
