/*
 * Runs an on-the-fly process with contracted colour on one lane. Preparation builds or reuses an
 * amplitude family for a set of helicities and all structural colours and leaves a fresh one
 * pending; each evaluation cuts its points into tiles, executes the family for a tile, and only
 * then promotes the pending record to the retained one. The reduction that follows reads the
 * lane's amplitude workspace through the record's projection and adds colour sums to the output,
 * so it must come straight after the tile it belongs to. Callers validate shapes and zero the
 * output before the first tile.
 */
#include "recurrence/on_the_fly/contracted_lane.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/error.hpp"
#include "common/schema.hpp"
#include "engine/recurrence/lane/recurrence_profile.hpp"
#include "evaluator/allocation_failure.hpp"
#include "recurrence/color_contraction/contraction_entries.hpp"
#include "recurrence/color_contraction/symmetric_group_color_reduce.hpp"
#include "arena_plan/lane_isa.hpp"
#include "recurrence/on_the_fly/lc_lane.hpp"
#include "recurrence/on_the_fly/on_the_fly_lane.hpp"
#include "recurrence/on_the_fly/query_construction_pool.hpp"
#include "recurrence/on_the_fly/query_sweep_cache.hpp"

namespace trindle {
namespace contracted_lane_rules {

using Clock = std::chrono::steady_clock;

// The time from `start` to now, 0 when the clock reads earlier.
std::chrono::nanoseconds elapsed_since(Clock::time_point start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  return elapsed.count() > 0 ? elapsed : std::chrono::nanoseconds{0};
}

// For fixed messages; the places that insert a name or an allocation reason into the text use fail
// instead.
[[noreturn]] void refuse(ErrorKind kind, std::string_view message) { throw TrindleError(kind, std::string(message)); }

// The count must equal the family's amplitude destination count, which construction checks before
// the record is accepted; the workspace size and the reducer's bounds rest on that equality.
std::uint64_t present_slots(std::span<const AmplitudeProjectionSlot> projection) noexcept {
  return static_cast<std::uint64_t>(std::ranges::count_if(projection, &AmplitudeProjectionSlot::present));
}

// The family a fresh construction left: the arena's pending family, else the current slot.
const QueryFamily* retained_family(const QueryFamilyArena& arena) noexcept {
  // Pending comes first because a family just handed to the arena may not have become the current
  // one yet. The index test on the current slot keeps a stale index from reading past the slots,
  // giving null instead.
  if (arena.pending) return &*arena.pending;
  if (arena.current && *arena.current < arena.slots.size()) return &arena.slots[*arena.current];
  return nullptr;
}

// Runs `body`; when it fails and `discard` is set, the lane's pending contracted family is
// discarded first (the discard's error, if any, replacing the body's).
template <typename Body>
void discard_contracted_on_failure(OnTheFlyLane& lane, bool discard, Body&& body) {
  try {
    body();
  } catch (...) {
    // Without the flag the pending state is left as it is, so a tile that started on a retained
    // family does not lose it through its own failure.
    if (discard) lane.discard_pending_contracted_family();
    throw;
  }
}

// The symmetric-group reduction of a contraction's factorized part; null for another part or one
// without its Fourier plan (Walsh storage).
const SymmetricGroupColorReduction* fourier_part(const RecurrenceColorContraction& contraction) noexcept {
  // Returning null for both an unsuitable part and an absent one is enough for callers, since they
  // test runtime_factorization themselves when they must tell the two apart.
  if (!contraction.runtime_factorization) return nullptr;
  const auto* reduction = std::get_if<SymmetricGroupColorReduction>(&*contraction.runtime_factorization);
  return reduction != nullptr && reduction->plan != nullptr ? reduction : nullptr;
}

// The sum is formed in 64 bits so that the overflow is seen rather than wrapped: 4294967295 plus 1
// gives 4294967296, which is above the u32 maximum and is refused. The accumulator is written only
// after the test, so a refused addition leaves this counter unchanged.
void add_counter(std::uint32_t& sum, std::uint32_t value, std::string_view name) {
  const std::uint64_t total = std::uint64_t{sum} + value;
  if (total > std::numeric_limits<std::uint32_t>::max()) {
    fail(ErrorKind::InvalidArgument, "on-the-fly contracted execution report {} exceeds u32", name);
  }
  sum = static_cast<std::uint32_t>(total);
}

// The values are positional, so their order must follow the field order of the report: a call
// count and a row count for each of the four roles, then the flag, which is 1 for a warm execution
// and 0 otherwise.
ContractedExecutionReport report_of(const QueryFamilyExecutionProfile& c) noexcept {
  return {c.source_calls,       c.source_rows,       c.contribution_calls, c.contribution_rows,
          c.finalization_calls, c.finalization_rows, c.closure_calls,      c.closure_rows,
          static_cast<std::uint8_t>(c.warm ? 1 : 0)};
}

// Turns one tile's report and timings into a profile entry. The wall time passed in covers the
// execution and the reduction of the tile, while binding, packing and execution come from the
// report itself.
NativeProfile contracted_tile_profile(const ContractedTileReport& tile, std::chrono::nanoseconds reduction,
                                      std::chrono::nanoseconds wall, std::uint64_t momentum_values) {
  const ContractedExecutionReport& r = tile.report;
  // The first operand is widened so that the whole chain adds in 64 bits; four u32 counts could
  // otherwise wrap to zero and make a tile that did work look idle.
  const std::uint64_t calls = std::uint64_t{r.source_calls} + r.contribution_calls + r.finalization_calls + r.closure_calls;
  return on_the_fly_tile_profile(tile.binding, tile.packing, tile.execution, reduction, wall,
                                 {RecurrenceRoleCounts{r.source_calls, r.source_rows},
                                  RecurrenceRoleCounts{r.contribution_calls, r.contribution_rows},
                                  RecurrenceRoleCounts{r.finalization_calls, r.finalization_rows},
                                  RecurrenceRoleCounts{r.closure_calls, r.closure_rows}},
                                 tile.execution.count() > 0 || calls > 0 ? 1 : 0, momentum_values);
}

// The first value and the range of the tile of T points at point `first`, s scalars per point.
std::span<const double> tile_momenta(std::span<const double> momenta, std::uint64_t first, std::uint64_t points,
                                     std::uint64_t scalars, bool checked) {
  // Offsets are counted in doubles, not points. With 24 scalars per point, the tile of 64 points
  // that begins at point 128 has offset 3072, shape 1536 and end 4608.
  std::uint64_t offset = 0, shape = 0, end = 0;
  if (!checked_mul(first, scalars, offset) || offset > std::numeric_limits<std::size_t>::max()) {
    if (checked) refuse(ErrorKind::InvalidArgument, "on-the-fly contracted tile offset exceeds usize");
  }
  if (!checked_mul(points, scalars, shape) || shape > std::numeric_limits<std::size_t>::max()) {
    if (checked) refuse(ErrorKind::InvalidArgument, "on-the-fly contracted tile shape exceeds usize");
  }
  if (!checked_add(offset, shape, end) || end > std::numeric_limits<std::size_t>::max()) {
    if (checked) refuse(ErrorKind::InvalidArgument, "on-the-fly contracted tile range exceeds usize");
  }
  // The input check made the momenta a whole number of points, so every tile lies inside them.
  return momenta.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(shape));
}

}  // namespace contracted_lane_rules

// Tile services.

void check_contracted_tile_arguments(std::uint64_t momenta, std::uint32_t points,
                                     const RecurrenceColorContraction& contraction, std::uint64_t lane_capacity,
                                     std::uint64_t output, std::uint64_t expected_output, double normalization) {
  using namespace contracted_lane_rules;
  // The zero test on points stands before the remainder, which would otherwise divide by zero. A
  // zero lane capacity has to be refused too, because the tile loops advance by it and would never
  // end. The finiteness test also catches NaN, which the sign test alone would let through.
  if (points == 0 || lane_capacity == 0 || momenta % points != 0 || !std::isfinite(normalization) ||
      normalization < 0.0 || output != expected_output) {
    refuse(ErrorKind::InvalidArgument, "on-the-fly contracted input, output, tile, or normalization shape is invalid");
  }
  // The reduction handles a single colour component, and a factorized contraction only through the
  // symmetric-group Fourier plan, so a factorization without that plan is refused here before any
  // tile is executed.
  if (contraction.component_count != 1 || contraction.destination_count == 0 ||
      (contraction.runtime_factorization && fourier_part(contraction) == nullptr)) {
    refuse(ErrorKind::Integrity, "on-the-fly contracted execution requires a supported one-component metric");
  }
  // Without a factorization the reduction goes through the entry-by-entry metric walk, so kernel
  // storage is accepted only together with its factorized part.
  if (contraction.storage == ColorContractionStorage::convolution_kernels && !contraction.runtime_factorization) {
    refuse(ErrorKind::Integrity, schema::kOnTheFlyKernelColorStorageWithoutSymmetricGroup);
  }
}

// Folds one tile's counts into the running report of a call. The counts add up, while the flag is
// combined by a logical and.
void merge_contracted_execution_report(ContractedExecutionReport& accumulator, const ContractedExecutionReport& tile) {
  using namespace contracted_lane_rules;
  // Flag 2 marks an accumulator that has taken no tile yet. The first tile is copied whole,
  // because combining its flag with the marker would treat the marker as a warm tile.
  if (accumulator.flag == 2) {
    accumulator = tile;
    return;
  }
  // The flag stays 1 only while each merged tile was warm: tiles with flags 1, 0, 1 give 0, so a
  // single cold tile marks the whole call as cold.
  accumulator.flag = static_cast<std::uint8_t>(accumulator.flag != 0 && tile.flag != 0 ? 1 : 0);
  add_counter(accumulator.source_calls, tile.source_calls, "source_calls");
  add_counter(accumulator.source_rows, tile.source_rows, "source_rows");
  add_counter(accumulator.contribution_calls, tile.contribution_calls, "contribution_calls");
  add_counter(accumulator.contribution_rows, tile.contribution_rows, "contribution_rows");
  add_counter(accumulator.finalization_calls, tile.finalization_calls, "finalization_calls");
  add_counter(accumulator.finalization_rows, tile.finalization_rows, "finalization_rows");
  add_counter(accumulator.closure_calls, tile.closure_calls, "closure_calls");
  add_counter(accumulator.closure_rows, tile.closure_rows, "closure_rows");
}

// These functions build the error and leave the throw to the caller, so the throwing statement
// stays visible in the control flow of the construction and the reduction.
TrindleError err_contracted_projection_shape_exceeds_usize() {
  return TrindleError(ErrorKind::InvalidArgument, "on-the-fly contracted projection shape exceeds usize");
}
TrindleError err_contracted_left_offset_exceeds_usize() {
  return TrindleError(ErrorKind::InvalidArgument, "on-the-fly contracted left amplitude offset exceeds usize");
}
TrindleError err_contracted_right_offset_exceeds_usize() {
  return TrindleError(ErrorKind::InvalidArgument, "on-the-fly contracted right amplitude offset exceeds usize");
}
TrindleError err_symmetric_group_offset_exceeds_usize() {
  return TrindleError(ErrorKind::InvalidArgument, "on-the-fly symmetric-group amplitude offset exceeds usize");
}
TrindleError err_contracted_family_has_no_work_census() {
  return TrindleError(ErrorKind::Integrity, "on-the-fly contracted family has no work census");
}

// Preparation.

bool OnTheFlyLane::prepare_contracted(std::span<const std::uint64_t> helicities, std::uint64_t colors,
                                      std::span<const std::uint32_t> owners, std::uint32_t point_capacity,
                                      const OnTheFlySelectorDomain& domain, RuntimeStateReporter* reporter) {
  using namespace contracted_lane_rules;
  // An empty selection has no projection to build, and a zero point capacity could hold no tile,
  // so both are refused before any state of the lane changes.
  if (helicities.empty() || colors == 0 || point_capacity == 0) {
    refuse(ErrorKind::InvalidArgument,
           "on-the-fly contracted preparation requires helicities, structural colors, and a nonzero point capacity");
  }
  // A lane holds retained families of one colour treatment at a time. This matters at promotion,
  // where an all-zero contracted family clears the whole arena that both treatments share.
  if (!retained_lc_records_.empty() || retained_lc_selection_ || pending_lc_record_) {
    refuse(ErrorKind::Internal, "on-the-fly lane cannot mix LC and contracted retained families");
  }
  // Strict order also rules out duplicates, so {0, 3, 3} is refused like {3, 0}. Each selection
  // then has a single spelling, and the cached record can be matched by comparing the two lists
  // element by element.
  for (std::size_t i = 1; i < helicities.size(); ++i) {
    if (!(helicities[i - 1] < helicities[i])) {
      refuse(ErrorKind::InvalidArgument, "on-the-fly contracted helicity ordinals are not strictly increasing");
    }
  }
  // One query stands for each pair of helicity and structural colour: 6 helicities and 24 colours
  // make 144 queries and as many projection slots.
  std::uint64_t queries = 0;
  if (!checked_mul(helicities.size(), colors, queries) || queries > std::numeric_limits<std::size_t>::max()) {
    refuse(ErrorKind::InvalidArgument, "on-the-fly contracted query shape exceeds usize");
  }
  if (owners.size() != colors || domain.lc_color_count != colors) {
    refuse(ErrorKind::Integrity, "on-the-fly contracted selector or destination shape is inconsistent");
  }
  // The mapping must be a permutation of the structural colours, since two colours sharing a
  // destination would leave another one without amplitudes. For three colours {2, 0, 1} passes,
  // {0, 0, 1} fails at the second 0, and {0, 1, 3} fails the range test that guards the index into
  // seen.
  std::vector<bool> seen(owners.size(), false);
  for (const std::uint32_t owner : owners) {
    if (owner >= colors) refuse(ErrorKind::Integrity, "on-the-fly contracted destination is outside the structural owner domain");
    if (seen[owner]) refuse(ErrorKind::Integrity, "on-the-fly contracted destination mapping is not one-to-one");
    seen[owner] = true;
  }
  if (std::ranges::find(seen, false) != seen.end()) {
    refuse(ErrorKind::Integrity, "on-the-fly contracted destination mapping is not complete");
  }
  // The selection is keyed by the colour count and the ordered helicity list. The point capacity
  // is left out on purpose of the key, as a record that is too small for the request is grown
  // instead of rebuilt.
  const auto same_selection = [&](const ContractedFamilyRecord& record) {
    return record.structural_color_count == colors && std::ranges::equal(record.helicity_ordinals, helicities);
  };

  // The pending record of the same selection.
  if (pending_contracted_record_ && same_selection(*pending_contracted_record_)) {
    // Only a record with a family owns storage that depends on the capacity. For an all-zero
    // selection it is enough to note the larger capacity in the record.
    if (pending_contracted_record_->has_family != 0 && point_capacity > pending_contracted_record_->point_capacity) {
      discard_contracted_on_failure(*this, true, [&] { QueryFamily::resize(*arena_, point_capacity); });
    }
    // A failed resize discards the record but also rethrows, so control gets here only with the
    // record still in place.
    TRINDLE_INVARIANT(pending_contracted_record_.has_value(), "matching contracted pending family disappeared after resize");
    // The maximum keeps a smaller later request from lowering the recorded capacity: after 64, a
    // request for 16 leaves 64.
    pending_contracted_record_->point_capacity = std::max(pending_contracted_record_->point_capacity, point_capacity);
    emit_family_retention_events(reporter, queries);
    return false;
  }
  // Whatever is pending now belongs to another selection. It must go before the retained record is
  // considered, because the tile code prefers a pending record and would otherwise execute the
  // wrong selection.
  discard_pending_contracted_family();

  // The retained record of the same selection.
  if (retained_contracted_record_ && same_selection(*retained_contracted_record_)) {
    ContractedFamilyRecord& record = *retained_contracted_record_;
    bool retained = true;
    // State 1 means that promotion stored an arena handle in the record. An all-zero record has
    // state 0 and no handle, so there is nothing to activate and it counts as retained.
    if (record.state == 1) {
      retained = arena_->activate_handle({record.handle_generation, static_cast<std::size_t>(record.handle_index)},
                                         point_capacity);
    }
    record.point_capacity = std::max(record.point_capacity, point_capacity);
    emit_family_retention_events(reporter, queries);
    return retained;
  }

  // A fresh streamed construction.
  bool retained = false;
  // The record is stored as pending only once the construction has returned. A failure before that
  // discards whatever the construction left pending in the arena, so the lane never keeps a family
  // without its record.
  discard_contracted_on_failure(*this, true, [&] {
    auto [flag, record] =
        construct_contracted_streamed(helicities, colors, owners, point_capacity, domain, queries, reporter);
    pending_contracted_record_.emplace(std::move(record));
    retained = flag;
  });
  return retained;
}

// Streams every query of the selection into one family, hands the family to the arena and returns
// the record that describes it, together with the arena's answer on whether it was retained. The
// caller stores the record and cleans up if this throws.
std::pair<bool, ContractedFamilyRecord> OnTheFlyLane::construct_contracted_streamed(
    std::span<const std::uint64_t> helicities, std::uint64_t colors, std::span<const std::uint32_t> owners,
    std::uint32_t point_capacity, const OnTheFlySelectorDomain& domain, std::uint64_t queries,
    RuntimeStateReporter* reporter) {
  using namespace contracted_lane_rules;
  emit_runtime_state_event(reporter, RuntimeStateEventKind::Start, RuntimeStateStage::QueryFamily, 0, queries,
                           std::nullopt, true);
  const RecurrenceTemplateView& view = recurrence_template_->view();
  ensure_global_topology(topology_, view, {view.compiled_model_digest, view.catalog_digest, view.prepared_pack_digest},
                         seed_);
  // Both tables are dereferenced for the query context below, so their presence is checked first,
  // straight after the topology has been ensured.
  if (!topology_.resolved_coupling_policy) {
    refuse(ErrorKind::Internal, "on-the-fly coupling policy disappeared after preparation");
  }
  if (!topology_.template_tables) refuse(ErrorKind::Internal, "on-the-fly grammar disappeared after preparation");
  const QueryConstructionPool pool = build_query_construction_pool(effective_threads_);

  ContractedFamilyRecord record;
  // A reference into the record, so the slots that the builder is handed are the very ones the
  // record carries to the reduction, with no copy to keep in step.
  std::vector<AmplitudeProjectionSlot>& projection = record.amplitude_projection;
  // The projection has one slot per query and can be large. A failed allocation is reported as an
  // error with its reason rather than as a bare allocation exception.
  if (const std::string_view reason = allocation_failure([&] {
        projection.assign(static_cast<std::size_t>(queries), AmplitudeProjectionSlot{});
        record.helicity_ordinals.assign(helicities.begin(), helicities.end());
      });
      !reason.empty()) {
    fail(ErrorKind::InvalidArgument, "on-the-fly contracted projection allocation failed: {}", reason);
  }
  // The cache lives for this one construction. The context keeps its address, so it has to be
  // declared before the context and outlive the builder call.
  QuerySweepCache sweeps(query_sweep_capacity(seed_));
  const CompactQueryContext context{view,
                                    mapping_,
                                    seed_,
                                    *topology_.resolved_coupling_policy,
                                    *topology_.template_tables,
                                    symmetric_group_workspace_.has_value(),
                                    &sweeps};
  // The builder receives these two by reference inside its inputs. They are read again after it
  // returns, to check that all queries were streamed and whether semantic bindings were opened.
  std::uint64_t streamed = 0;
  bool binding_open = false;
  const StreamedQueryFamilyInputs inputs{context, pool, *arena_, streamed, binding_open, projection, reporter};
  std::optional<StreamedQueryFamilyConstruction> family =
      build_contracted_query_family(inputs, queries, domain, helicities, colors, owners);
  // A shortfall would leave projection slots that nobody decided, so a count other than the number
  // of queries is an error even when a family was returned.
  if (streamed != queries) {
    refuse(ErrorKind::Integrity, "on-the-fly contracted streamed construction omitted a structural query");
  }
  emit_throttled_runtime_state_event(reporter, RuntimeStateEventKind::End, RuntimeStateStage::QueryFamily, queries,
                                     queries);
  emit_throttled_runtime_state_event(reporter, RuntimeStateEventKind::Start, RuntimeStateStage::FamilyFinalization, 0,
                                     1);
  bool retained = false;
  // No family means that each query of the selection vanished. The record then has zero
  // destinations and nothing is handed to the arena, so open bindings here would belong to no
  // family.
  if (!family) {
    if (binding_open) refuse(ErrorKind::Integrity, "on-the-fly all-zero streamed family retained semantic bindings");
    record.has_family = 0;
    record.family_census.amplitude_destination_count = 0;
  } else {
    if (!binding_open) refuse(ErrorKind::Integrity, "on-the-fly streamed family has no semantic binding transaction");
    // The family is moved into the arena, which from here on is the only owner; the census is
    // therefore read back through the arena and not from the local variable.
    retained = arena_->retain_streamed_family(std::move(*family), point_capacity);
    const QueryFamily* located = retained_family(*arena_);
    if (located == nullptr) throw err_contracted_family_has_no_work_census();
    // Each nonzero query must own exactly one destination. If 100 of 144 slots are present, the
    // census must say 100; the tile workspace is sized from the census while the reduction looks
    // up amplitudes through the slots, so the two have to agree.
    if (present_slots(projection) != located->record.census.amplitude_destination_count) {
      refuse(ErrorKind::Integrity, "on-the-fly contracted family does not retain one destination per nonzero query");
    }
    record.family_census = located->record.census;
    record.has_family = 1;
  }
  emit_throttled_runtime_state_event(reporter, RuntimeStateEventKind::End, RuntimeStateStage::FamilyFinalization, 1,
                                     1);
  // State 0 also holds for a record with a family, since the handle is known only after a
  // successful execution and is filled in by the promotion.
  record.state = 0;
  record.structural_color_count = colors;
  record.point_capacity = point_capacity;
  return {retained, std::move(record)};
}

// Grows the prepared record to a larger tile without a new construction, and prefers the pending
// record as the tile code does. The result is false for a pending record and otherwise tells
// whether the retained family is usable at this capacity.
bool OnTheFlyLane::resize_pending_contracted_family(std::uint32_t point_capacity) {
  using namespace contracted_lane_rules;
  if (point_capacity == 0) {
    refuse(ErrorKind::InvalidArgument, "on-the-fly contracted preparation requires a nonzero point capacity");
  }
  if (pending_contracted_record_) {
    if (point_capacity > pending_contracted_record_->point_capacity) {
      if (pending_contracted_record_->has_family != 0) {
        // A family that failed to resize is dropped together with its record and bindings, and the
        // selection must be prepared again before the next tile.
        discard_contracted_on_failure(*this, true, [&] { QueryFamily::resize(*arena_, point_capacity); });
      }
      TRINDLE_INVARIANT(pending_contracted_record_.has_value(), "pending contracted family disappeared after resize");
      pending_contracted_record_->point_capacity = point_capacity;
    }
    return false;
  }
  if (!retained_contracted_record_) {
    refuse(ErrorKind::Internal, "on-the-fly contracted selector cache has no prepared family");
  }
  ContractedFamilyRecord& record = *retained_contracted_record_;
  // Capacity only grows here. A shorter last tile, such as 22 points after tiles of 64, returns at
  // once and keeps the family as it is.
  if (point_capacity <= record.point_capacity) return true;
  bool retained = true;
  if (record.state == 1) {
    // The handle is the pair of generation and index saved at promotion; activating it with the
    // new capacity brings the retained family to the larger size.
    retained = arena_->activate_handle({record.handle_generation, static_cast<std::size_t>(record.handle_index)},
                                       point_capacity);
  }
  record.point_capacity = point_capacity;
  return retained;
}

// Turns the pending record into the retained one after its first successful tile. Without a
// pending record it does nothing, so it can run after every tile.
void OnTheFlyLane::promote_pending_contracted_family() {
  using namespace contracted_lane_rules;
  if (!pending_contracted_record_) return;
  QueryFamilyArena& arena = *arena_;
  ContractedFamilyRecord promoted;
  if (pending_contracted_record_->has_family != 0) {
    // Execution must already have made the arena's pending family the current one. A family that
    // is still pending, or no current slot, means this was called before a successful execution.
    if (arena.pending || !arena.current) {
      refuse(ErrorKind::Internal, "successful on-the-fly contracted family has no retained executor handle");
    }
    if (!arena.binding_transaction.pending) {
      refuse(ErrorKind::Internal, "on-the-fly family retention has no pending semantic bindings");
    }
    // The bindings move from the transaction to the arena along with the family. Moving the
    // contents out does not empty the holder, so the reset is what closes the transaction.
    arena.retained_bindings = std::move(*arena.binding_transaction.pending);
    arena.binding_transaction.pending.reset();
    promoted.state = 1;
    promoted.handle_generation = arena.generation;
    promoted.handle_index = *arena.current;
  } else {
    // A clear drops every retained family, so every retained record of both colour treatments.
    arena.clear();
    arena.binding_transaction.pending.reset();
    arena.retained_bindings.reset();
    retained_lc_records_.clear();
    retained_lc_selection_.reset();
    promoted.state = 0;
  }
  TRINDLE_INVARIANT(pending_contracted_record_.has_value(),
                    "validated on-the-fly contracted pending family disappeared during promotion");
  // The payload is moved, not copied, into a local record. The pending record is spent after this
  // and is reset before the local one takes the retained place, so the two never exist as valid
  // records side by side.
  ContractedFamilyRecord& pending = *pending_contracted_record_;
  promoted.helicity_ordinals = std::move(pending.helicity_ordinals);
  promoted.amplitude_projection = std::move(pending.amplitude_projection);
  promoted.structural_color_count = pending.structural_color_count;
  promoted.has_family = pending.has_family;
  promoted.family_census = pending.family_census;
  promoted.point_capacity = pending.point_capacity;
  pending_contracted_record_.reset();
  retained_contracted_record_ = std::move(promoted);
}

// Drops the three parts of a pending family together: the arena's family, its bindings and its
// record. The retained record is not touched, so it becomes the one that tiles use again.
void OnTheFlyLane::discard_pending_contracted_family() {
  if (arena_->pending) arena_->discard_pending();
  arena_->binding_transaction.pending.reset();
  pending_contracted_record_.reset();
}

// Execution.

ContractedFamilyRecord* OnTheFlyLane::contracted_tile_record() noexcept {
  // The pending record wins because it is the selection prepared last. The pointer is valid only
  // until the next promotion or discard, so callers fetch it again after a step that may do
  // either.
  if (pending_contracted_record_) return &*pending_contracted_record_;
  if (retained_contracted_record_) return &*retained_contracted_record_;
  return nullptr;
}

// Sizes the amplitude buffer for one tile and returns the number of values in use. With 100
// destinations and 64 points that is 6400 complex values.
std::size_t OnTheFlyLane::prepare_contracted_amplitude_workspace(std::uint32_t points) {
  using namespace contracted_lane_rules;
  const ContractedFamilyRecord* record = contracted_tile_record();
  if (record == nullptr) refuse(ErrorKind::InvalidArgument, "on-the-fly contracted evaluation requires prepared queries");
  // The family's destinations: one per present projection slot, as its warm-up checked.
  TRINDLE_INVARIANT(record->has_family != 0, "on-the-fly contracted amplitude workspace requested without a family");
  std::uint64_t used = 0;
  if (!checked_mul(std::uint64_t{record->family_census.amplitude_destination_count}, points, used) ||
      used > std::numeric_limits<std::size_t>::max()) {
    refuse(ErrorKind::InvalidArgument, "on-the-fly contracted amplitude shape exceeds usize");
  }
  // The buffer grows but never shrinks, so after a larger tile it is longer than this one needs.
  // Callers must limit themselves to the returned count, not to the buffer's size.
  if (amplitude_workspace_.size() < used) {
    if (const std::string_view reason = allocation_failure([&] { amplitude_workspace_.resize(used); });
        !reason.empty()) {
      fail(ErrorKind::InvalidArgument, "on-the-fly contracted amplitude workspace allocation failed: {}", reason);
    }
  }
  return static_cast<std::size_t>(used);
}

// Executes one tile in a fixed order: grow the family if needed, bind the parameters, pack the
// momenta, execute, promote. With a null report the same steps run untimed.
void OnTheFlyLane::run_contracted_tile(std::span<const double> momenta, std::uint32_t points,
                                       std::span<const double> parameters, ContractedTileReport* report) {
  using namespace contracted_lane_rules;
  if (points == 0) refuse(ErrorKind::InvalidArgument, "on-the-fly contracted evaluation requires at least one point");
  const ContractedFamilyRecord* found = contracted_tile_record();
  if (found == nullptr) refuse(ErrorKind::InvalidArgument, "on-the-fly contracted evaluation requires prepared queries");
  // Taken before any step, because promotion empties the pending record. It decides both whether a
  // failure discards the family and how an all-zero tile is reported.
  const bool had_pending = pending_contracted_record_.has_value();
  discard_contracted_on_failure(*this, had_pending, [&] {
    if (found->point_capacity < points) resize_pending_contracted_family(points);
    // The clock is read only for a report.
    Clock::time_point start = report != nullptr ? Clock::now() : Clock::time_point{};
    bind_runtime_parameters(parameters);
    if (report != nullptr) report->binding = elapsed_since(start);
    // Fetched again after the resize and the binding of the parameters rather than trusting the
    // pointer found at the start.
    const ContractedFamilyRecord* record = contracted_tile_record();
    TRINDLE_INVARIANT(record != nullptr, "on-the-fly contracted tile lost its prepared family");
    if (record->has_family != 0) {
      if (report != nullptr) start = Clock::now();
      // The seed's external permutation is applied while packing into the lane's own buffer; the
      // returned length limits the span, as the buffer may be longer than this tile needs.
      const std::size_t packed =
          pack_on_the_fly_point_major_momenta(seed_.external_permutation, momenta, points, momentum_workspace_);
      if (report != nullptr) report->packing = elapsed_since(start);
      const std::size_t used = prepare_contracted_amplitude_workspace(points);
      // The spans are made only after both buffers have their final size for this tile, since
      // growing a buffer moves its storage.
      const std::span<const double> tile_momenta(momentum_workspace_.data(), packed);
      const std::span<std::complex<double>> amplitudes(amplitude_workspace_.data(), used);
      if (report != nullptr) {
        start = Clock::now();
        report->report = report_of(QueryFamily::execute_profiled(*arena_, tile_momenta, points, amplitudes));
        report->execution = elapsed_since(start);
      } else {
        QueryFamily::execute(*arena_, tile_momenta, points, amplitudes);
      }
    } else if (report != nullptr) {
      report->report = ContractedExecutionReport{};
      // Nothing is executed for an all-zero family, so the counts stay at their defaults. Its
      // first tile after preparation reports 0 and later ones 1, which matches cold and warm
      // execution.
      report->report.flag = static_cast<std::uint8_t>(had_pending ? 0 : 1);
    }
    // Promotion is the last step inside the guarded body: a family becomes retained only if the
    // tile succeeded, and a failed promotion still discards the pending one.
    promote_pending_contracted_family();
  });
}

ContractedTileReport OnTheFlyLane::run_contracted_tile_profiled(std::span<const double> momenta, std::uint32_t points,
                                                                std::span<const double> parameters) {
  ContractedTileReport report;
  run_contracted_tile(momenta, points, parameters, &report);
  return report;
}

// Where a tile's colour sums go: one total per point at output[start + p], or with `resolved`
// one value per point and helicity position at output[(start + p) x H + h].
struct OnTheFlyLane::ContractedSink {
  std::span<double> output;
  std::size_t start = 0;
  bool resolved = false;
};

// Adds one tile's colour sums, scaled by the normalization, to the sink. The amplitudes come from
// the workspace that the preceding tile filled, and the prepared record says where each helicity
// and colour lies. A factorized contraction goes through the symmetric-group reducer, any other
// through the colour-matrix entries.
void OnTheFlyLane::reduce_contracted_tile(const RecurrenceColorContraction& contraction, std::uint32_t points,
                                          double normalization, const ContractedSink& sink) {
  using namespace contracted_lane_rules;
  const ContractedFamilyRecord* record = contracted_tile_record();
  if (record == nullptr) {
    refuse(ErrorKind::Internal, "successful on-the-fly contracted execution lost its prepared family");
  }
  const std::uint64_t n = record->structural_color_count;
  const std::uint64_t helicities = record->helicity_ordinals.size();
  std::uint64_t slots = 0;
  if (!checked_mul(helicities, n, slots) || slots > std::numeric_limits<std::size_t>::max()) {
    throw err_contracted_projection_shape_exceeds_usize();
  }
  // Slot lookups below use the helicity position times the colour count plus the colour without a
  // further bounds test, so the size of the projection has to match exactly.
  if (slots != record->amplitude_projection.size()) {
    refuse(ErrorKind::Integrity, "on-the-fly contracted amplitude projection has the wrong shape");
  }
  const std::span<const AmplitudeProjectionSlot> projection = record->amplitude_projection;
  // The amplitudes the tile wrote: one run of T per present slot (the family's destinations), none
  // without a family.
  std::uint64_t written = 0;
  // If the product overflows, the length falls back to the whole workspace; the span below is cut
  // to the workspace size in either case.
  if (record->has_family != 0 &&
      !checked_mul(std::uint64_t{record->family_census.amplitude_destination_count}, points, written)) {
    written = amplitude_workspace_.size();
  }
  // Limited to this tile's values, because the workspace can still hold the tail of an earlier,
  // larger tile. The destination checks compare against this length, so a bad destination is
  // refused instead of reading old amplitudes.
  const std::span<const std::complex<double>> amplitudes =
      std::span<const std::complex<double>>(amplitude_workspace_)
          .first(static_cast<std::size_t>(std::min<std::uint64_t>(written, amplitude_workspace_.size())));
  const std::size_t tile = points;
  // Output run of helicity position h: values at out + p x stride.
  const std::size_t stride = sink.resolved ? static_cast<std::size_t>(helicities) : 1;
  const auto output_of = [&](std::uint64_t h) {
    return sink.output.data() + sink.start * stride + (sink.resolved ? static_cast<std::size_t>(h) : 0);
  };

  if (contraction.runtime_factorization) {
    const SymmetricGroupColorReduction* reduction = fourier_part(contraction);
    if (reduction == nullptr) {
      refuse(ErrorKind::Integrity, "on-the-fly contracted execution does not support Walsh color storage");
    }
    if (!symmetric_group_workspace_) refuse(ErrorKind::Integrity, "on-the-fly symmetric-group color workspace is absent");
    // The reducer's group g is used directly as the colour index of the projection. That holds
    // only if the reducer, the contraction and the record agree on the number of groups.
    if (reduction->local_group_count != contraction.local_group_count || contraction.destinations.size() != n ||
        reduction->local_group_count != n) {
      refuse(ErrorKind::Integrity, "on-the-fly symmetric-group reducer disagrees with its structural owner basis");
    }
    SymmetricGroupWorkspace& workspace = *symmetric_group_workspace_;
    namespace detail = symmetric_group_reduce_detail;
    // Where the amplitudes of slot (h, g) start, checked; nothing for an absent slot.
    const auto slot_base = [&](std::uint64_t h, std::uint64_t g) -> std::optional<std::size_t> {
      // The projection is helicity-major: with 24 colours, helicity position 2 and group 5 read
      // slot 53. If its destination is 7 and the tile has 64 points, the amplitudes fill 448 up to
      // but not including 512.
      const AmplitudeProjectionSlot& slot = projection[h * n + g];
      if (!slot.present) return std::nullopt;
      std::uint64_t base = 0, end = 0;
      if (!checked_mul(slot.destination, tile, base) || !checked_add(base, tile, end) ||
          end > std::numeric_limits<std::size_t>::max()) {
        throw err_symmetric_group_offset_exceeds_usize();
      }
      if (end > amplitudes.size()) {
        refuse(ErrorKind::Integrity, "on-the-fly symmetric-group amplitude destination is absent");
      }
      return static_cast<std::size_t>(base);
    };
    // All helicities must fit into the reducer's lanes at once for this path; otherwise the loop
    // below takes them one after another, each as a tile of one point.
    if (tile == 1 && helicities > 1 && helicities <= std::numeric_limits<std::size_t>::max() &&
        symmetric_group_lane_capacity(*reduction, static_cast<std::size_t>(helicities)) >= helicities) {
      // A point alone: each helicity is reduced as a tile of one point, its colour sum by the
      // single-lane forms, and the sums are added in helicity order. The helicities are gathered
      // as the lanes of one tile, so that their transforms run together; each lane keeps the bits
      // it has as the only one.
      const auto lanes = static_cast<std::size_t>(helicities);
      detail::begin_reduction(*reduction, workspace, lanes);
      std::complex<double>* gathered = workspace.gathered.data();
      for (std::uint64_t h = 0; h < helicities; ++h) {
        for (std::uint64_t g = 0; g < n; ++g) {
          const std::optional<std::size_t> base = slot_base(h, g);
          // Rows are groups and lanes are helicities here, where the general path has points as
          // lanes. An absent slot is written as zero, so that nothing from an earlier use of the
          // buffer enters the transform.
          gathered[g * lanes + h] = base ? amplitudes[*base] : std::complex<double>{};
        }
      }
      detail::finish_reduction_lanes_alone(*reduction, workspace, lanes);
      const std::span<const double> reduced = workspace.reduced_lane_view(lanes);
      // For totals output_of gives the same address for every helicity, so this sums them; for
      // resolved output each helicity has its own element.
      for (std::size_t h = 0; h < lanes; ++h) *output_of(h) += reduced[h] * normalization;
      return;
    }
    // The workspace is reused for each helicity, so one pass must gather, reduce and add to the
    // output before the next begins.
    for (std::uint64_t h = 0; h < helicities; ++h) {
      // Grows the lanes, checks the capacity and the shape, zeroes the reduced values.
      detail::begin_reduction(*reduction, workspace, tile);
      std::complex<double>* gathered = workspace.gathered.data();
      for (std::uint64_t g = 0; g < n; ++g) {
        std::complex<double>* lane = gathered + g * tile;
        if (const std::optional<std::size_t> base = slot_base(h, g)) {
          std::copy_n(amplitudes.data() + *base, tile, lane);
        } else {
          // The row must be cleared explicitly, since it may still hold the amplitudes of the
          // previous helicity, for which this group was present.
          std::fill_n(lane, tile, std::complex<double>{});
        }
      }
      // Residual rows, the transform of every block and the Fourier-domain contraction (a tile of
      // one point through the single-lane forms).
      detail::finish_reduction(*reduction, workspace, tile);
      const std::span<const double> reduced = workspace.reduced_lane_view(tile);
      double* out = output_of(h);
      for (std::size_t p = 0; p < tile; ++p) out[p * stride] += reduced[p] * normalization;
    }
    return;
  }

  // The metric walk over the logical colour matrix: entry, helicity, point. The lane kernels
  // read planar amplitude rows, so the tile's amplitudes are copied apart first; the totals of a
  // point alone read them where they are, real and imaginary parts side by side (offsets in
  // doubles, twice the amplitude's index, fit 32 bits).
  const std::size_t used = amplitudes.size();
  const bool one_point_totals = !sink.resolved && tile == 1 && used <= std::numeric_limits<std::uint32_t>::max() / 2;
  const double* real = nullptr;
  const double* imaginary = nullptr;
  if (one_point_totals) {
    real = reinterpret_cast<const double*>(amplitudes.data());
    imaginary = real + 1;
  } else {
    if (contracted_real_.size() < used) {
      if (const std::string_view reason = allocation_failure([&] {
            contracted_real_.resize(used);
            contracted_imaginary_.resize(used);
          });
          !reason.empty()) {
        fail(ErrorKind::InvalidArgument, "on-the-fly contracted amplitude workspace allocation failed: {}", reason);
      }
    }
    for (std::size_t i = 0; i < used; ++i) {
      contracted_real_[i] = amplitudes[i].real();
      contracted_imaginary_[i] = amplitudes[i].imag();
    }
    real = contracted_real_.data();
    imaginary = contracted_imaginary_.data();
  }
  // The kernels are picked for the instruction set active now; they share one row layout, so the
  // walk does not depend on the choice.
  const ContractLaneKernels& kernels = contract_lane_kernels(active_lane_isa());
  // The checked rows of one (entry, helicity) pair in walk order, to `emit(h, a, b, real weight,
  // imaginary weight)` with a and b the offsets of the left and right amplitudes.
  const auto walk_entries = [&](auto&& emit) {
    RecurrenceColorContractionEntries entries(contraction, 0, contraction.logical_entry_count);
    while (const std::optional<RecurrenceColorContractionEntry> entry = entries.next()) {
      const std::uint64_t l = entry->left_destination, r = entry->right_destination;
      // The destinations are used as colour indices into the projection, so each must be below the
      // colour count before a slot is read.
      if (l >= n || r >= n) {
        refuse(ErrorKind::Integrity, "on-the-fly contracted metric destination is outside its structural basis");
      }
      // s x Re(w) and -(s x Im(w)): the term is fma(s Re(w), re, im x (-(s Im(w)))).
      const double s = entry->symmetry_factor;
      // With symmetry factor 2 and weight 0.5 + 0.25i, the real weight is 1 and the imaginary one
      // -0.5. The sign is folded in here so that the kernels need only multiply and add.
      const double weight_real = s * entry->real_weight;
      const double weight_imaginary = -(s * entry->imaginary_weight);
      for (std::uint64_t h = 0; h < helicities; ++h) {
        const AmplitudeProjectionSlot& left = projection[l + h * n];
        const AmplitudeProjectionSlot& right = projection[r + h * n];
        // An absent slot stands for a zero amplitude, so its product with anything adds nothing
        // and the pair can be skipped without changing the sum.
        if (!left.present || !right.present) continue;
        std::uint64_t a = 0, b = 0, a_end = 0, b_end = 0;
        if (!checked_mul(left.destination, tile, a) || a > std::numeric_limits<std::size_t>::max()) {
          throw err_contracted_left_offset_exceeds_usize();
        }
        if (!checked_mul(right.destination, tile, b) || b > std::numeric_limits<std::size_t>::max()) {
          throw err_contracted_right_offset_exceeds_usize();
        }
        // Both ends are compared with the tile's own amplitude count, so the kernels can read a
        // full run of points from each offset without checks of their own.
        if (!checked_add(a, tile, a_end) || !checked_add(b, tile, b_end) || a_end > used || b_end > used) {
          refuse(ErrorKind::Integrity, "on-the-fly contracted amplitude destination is absent");
        }
        emit(h, a, b, weight_real, weight_imaginary);
      }
    }
  };

  if (sink.resolved) {
    // Each helicity's own output column, entry by entry in helicity order.
    walk_entries([&](std::uint64_t h, std::uint64_t a, std::uint64_t b, double weight_real, double weight_imaginary) {
      // Rows go to the kernel one at a time, since neighbouring rows of the walk belong to
      // different helicities and so to different output columns. The stride steps from one point
      // to the next within a column.
      const ColorEntryRows row{real + a, imaginary + a, real + b, imaginary + b, weight_real, weight_imaginary};
      double* out = output_of(h);
      kernels.entry_products(&row, 1, tile, &normalization, &out, 1, stride);
    });
    return;
  }
  // The totals add every row into one output run in walk order, so the rows of the last walk serve
  // every later tile with the same contraction, projection, tile and planar copies: their checks
  // held for those. Any of them changed, the walk runs again and its rows replace the kept ones.
  const auto kept_walk = [&]<class Row>(ContractedEntryWalk<Row>& walk, auto&& make_row) -> ContractedEntryWalk<Row>& {
    // The buffer addresses belong to the key because rows can hold raw pointers into them, which a
    // regrown buffer would leave dangling. The projection is compared by content, as a new
    // selection may reuse the same storage with other destinations.
    const bool kept = walk.built && walk.contraction == &contraction && walk.structural_color_count == n &&
                      walk.tile == tile && walk.used == used && walk.real == real && walk.imaginary == imaginary &&
                      std::ranges::equal(walk.projection, projection);
    if (kept) return walk;
    // Marked as not built before the rows are cleared, and as built only after every field is set.
    // If the walk throws halfway, the next tile sees an unfinished walk and builds it again.
    walk.built = false;
    walk.rows.clear();
    walk_entries([&](std::uint64_t, std::uint64_t a, std::uint64_t b, double weight_real, double weight_imaginary) {
      if (const std::string_view reason =
              allocation_failure([&] { walk.rows.push_back(make_row(a, b, weight_real, weight_imaginary)); });
          !reason.empty()) {
        fail(ErrorKind::InvalidArgument, "on-the-fly contracted amplitude workspace allocation failed: {}", reason);
      }
    });
    // A copy is kept, not a span, because the record that owns the projection can be replaced
    // between tiles while this walk stays in the lane.
    if (const std::string_view reason =
            allocation_failure([&] { walk.projection.assign(projection.begin(), projection.end()); });
        !reason.empty()) {
      fail(ErrorKind::InvalidArgument, "on-the-fly contracted amplitude workspace allocation failed: {}", reason);
    }
    walk.contraction = &contraction;
    walk.structural_color_count = n;
    walk.tile = tile;
    walk.used = used;
    walk.real = real;
    walk.imaginary = imaginary;
    walk.built = true;
    return walk;
  };
  double* out = output_of(0);
  if (one_point_totals) {
    const auto& walk = kept_walk(contracted_point_walk_, [](std::uint64_t a, std::uint64_t b, double wr, double wi) {
      // Offsets count doubles in the interleaved complex array. Amplitude 7 has offset 14: its
      // real part is at real + 14, and its imaginary part at imaginary + 14, which is the
      // fifteenth double after the start.
      return ColorEntryOffsets{static_cast<std::uint32_t>(2 * a), static_cast<std::uint32_t>(2 * b), wr, wi};
    });
    kernels.entry_products_one_point(walk.rows.data(), walk.rows.size(), real, imaginary, normalization, out);
    return;
  }
  const auto& walk = kept_walk(contracted_walk_, [&](std::uint64_t a, std::uint64_t b, double wr, double wi) {
    return ColorEntryRows{real + a, imaginary + a, real + b, imaginary + b, wr, wi};
  });
  // No rows means that no entry joined two present amplitudes; the output then keeps what it had,
  // which is the zero written by the caller.
  if (!walk.rows.empty()) kernels.entry_products(walk.rows.data(), walk.rows.size(), tile, &normalization, &out, 1, 1);
}

// Computes one colour-summed total per point without timing. The output is overwritten, since it
// is zeroed first and each tile then adds to its own range.
void OnTheFlyLane::execute_contracted(std::span<const double> momenta, std::uint32_t points,
                                      std::span<const double> parameters,
                                      const RecurrenceColorContraction& contraction, std::uint64_t lane_capacity,
                                      std::span<double> output, double normalization) {
  using namespace contracted_lane_rules;
  check_contracted_tile_arguments(momenta.size(), points, contraction, lane_capacity, output.size(), points,
                                  normalization);
  std::ranges::fill(output, 0.0);
  if (contracted_tile_record() == nullptr) {
    refuse(ErrorKind::InvalidArgument, "on-the-fly contracted total requires prepared queries");
  }
  // The division is exact, because the argument check has refused a momentum count that is not a
  // multiple of the points.
  const std::uint64_t scalars = momenta.size() / points;
  // With 150 points and a capacity of 64 the tiles begin at 0, 64 and 128 and hold 64, 64 and 22
  // points. The first tile promotes a pending family, so the later ones run on the retained one.
  for (std::uint64_t first = 0; first < points; first += lane_capacity) {
    const std::uint64_t count = std::min<std::uint64_t>(lane_capacity, points - first);
    if (count > std::numeric_limits<std::uint32_t>::max()) {
      refuse(ErrorKind::InvalidArgument, "on-the-fly contracted tile count exceeds u32");
    }
    const auto tile = static_cast<std::uint32_t>(count);
    run_contracted_tile(tile_momenta(momenta, first, count, scalars, false), tile, parameters, nullptr);
    // The first point of the tile is the sink's start, so that tiles write disjoint ranges of the
    // output.
    reduce_contracted_tile(contraction, tile, normalization, {output, static_cast<std::size_t>(first), false});
  }
}

// The timed tile loop shared by totals and resolved output. It does not validate or zero anything
// itself: its callers check the arguments, clear the output and make sure that a record is
// prepared.
ContractedProfiledRun OnTheFlyLane::run_profiled_contracted_tiles(std::span<const double> momenta,
                                                                  std::uint32_t points,
                                                                  std::span<const double> parameters,
                                                                  const RecurrenceColorContraction& contraction,
                                                                  std::uint64_t lane_capacity,
                                                                  std::span<double> output, double normalization,
                                                                  bool resolved) {
  using namespace contracted_lane_rules;
  const Clock::time_point call_start = Clock::now();
  ContractedProfiledRun run;
  const std::uint64_t scalars = momenta.size() / points;
  for (std::uint64_t first = 0; first < points; first += lane_capacity) {
    const std::uint64_t count = std::min<std::uint64_t>(lane_capacity, points - first);
    const std::span<const double> tile_values = tile_momenta(momenta, first, count, scalars, true);
    const Clock::time_point tile_start = Clock::now();
    if (count > std::numeric_limits<std::uint32_t>::max()) {
      refuse(ErrorKind::InvalidArgument, "on-the-fly contracted tile count exceeds u32");
    }
    const auto tile = static_cast<std::uint32_t>(count);
    // Execution must finish before the reduction starts, both for the amplitudes it reads and
    // because the reduction is timed separately from here on.
    const ContractedTileReport report = run_contracted_tile_profiled(tile_values, tile, parameters);
    const Clock::time_point reduction_start = Clock::now();
    reduce_contracted_tile(contraction, tile, normalization, {output, static_cast<std::size_t>(first), resolved});
    const std::chrono::nanoseconds reduction = elapsed_since(reduction_start);
    run.profile.accumulate(contracted_tile_profile(report, reduction, elapsed_since(tile_start), tile_values.size()));
    merge_contracted_execution_report(run.report, report.report);
  }
  // Replaces the wall time gathered from the tiles by that of the whole call, which also includes
  // the work between tiles.
  run.profile.wall_time_s = std::chrono::duration<double>(elapsed_since(call_start)).count();
  // The marker for an empty accumulator is internal to the merge, so it is turned into a report of
  // zeros before it reaches the caller.
  if (run.report.flag == 2) run.report = ContractedExecutionReport{0, 0, 0, 0, 0, 0, 0, 0, 0};
  return run;
}

// Gives the same totals as execute_contracted, one per point, and also the profile and merged
// report of its tiles.
ContractedProfiledRun OnTheFlyLane::profile_contracted(std::span<const double> momenta, std::uint32_t points,
                                                       std::span<const double> parameters,
                                                       const RecurrenceColorContraction& contraction,
                                                       std::uint64_t lane_capacity, std::span<double> output,
                                                       double normalization) {
  using namespace contracted_lane_rules;
  check_contracted_tile_arguments(momenta.size(), points, contraction, lane_capacity, output.size(), points,
                                  normalization);
  std::ranges::fill(output, 0.0);
  if (contracted_tile_record() == nullptr) {
    refuse(ErrorKind::InvalidArgument, "on-the-fly contracted total requires prepared queries");
  }
  return run_profiled_contracted_tiles(momenta, points, parameters, contraction, lane_capacity, output, normalization,
                                       false);
}

// Keeps the helicities apart: the output holds one value per point and helicity position, with the
// helicities of one point side by side.
ContractedProfiledRun OnTheFlyLane::evaluate_contracted_resolved(std::span<const double> momenta,
                                                                 std::uint32_t points,
                                                                 std::span<const double> parameters,
                                                                 const RecurrenceColorContraction& contraction,
                                                                 std::uint64_t lane_capacity,
                                                                 std::span<double> output, double normalization,
                                                                 std::uint64_t helicities) {
  using namespace contracted_lane_rules;
  // For 150 points and 4 helicities the output must hold 600 values; the product is checked before
  // it is compared with the output size.
  std::uint64_t expected = 0;
  if (!checked_mul(points, helicities, expected) || expected > std::numeric_limits<std::size_t>::max()) {
    refuse(ErrorKind::InvalidArgument, "on-the-fly contracted resolved shape exceeds usize");
  }
  check_contracted_tile_arguments(momenta.size(), points, contraction, lane_capacity, output.size(), expected,
                                  normalization);
  std::ranges::fill(output, 0.0);
  const ContractedFamilyRecord* record = contracted_tile_record();
  if (record == nullptr) {
    refuse(ErrorKind::InvalidArgument, "on-the-fly contracted resolved evaluation requires prepared queries");
  }
  // The reduction takes its output stride from the record, not from this argument. If the two
  // differed, values would land in the wrong columns or beyond the end of the output.
  if (record->helicity_ordinals.size() != helicities) {
    refuse(ErrorKind::Integrity, "on-the-fly contracted resolved helicity shape disagrees with its prepared family");
  }
  return run_profiled_contracted_tiles(momenta, points, parameters, contraction, lane_capacity, output, normalization,
                                       true);
}

}  // namespace trindle
