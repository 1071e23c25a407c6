/*
 * Builds the executable state of one recurrence plan and manages the two memory layouts it can run
 * in. `create` sizes the point tile from the workspace budget and the cache, fills the factor
 * planes, then allocates the active storage through `build_storage`.
 * `prepare_layout_for_point_count` later exchanges `active_` with `alternate_`, building the tiled
 * storage on first need and carrying over only the momenta of point zero. A switch clears the
 * records of the last fill and run, so the layout has to be settled before momenta for several
 * points are filled. `backend_arena` and `output` expose whichever storage is active.
 */
#include "recurrence/direct_runtime/direct_runtime.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "direct_arena/tiling.hpp"
#include "recurrence/direct_runtime/runtime_counters.hpp"

namespace trindle {
namespace {

constexpr std::uint64_t kRuntimeU32Max = std::numeric_limits<std::uint32_t>::max();
// The cache tile keeps the planes of one tile within this many bytes.
constexpr std::uint64_t kRuntimeCacheTileBytes = 4194304;
// Matched as a prefix of the tile derivation's error text in `create`, where it decides whether
// the error may be deferred. If the two wordings diverge, the error is thrown instead.
constexpr std::string_view kMinimumPitchMessage = "minimum aligned Direct-Arena pitch requires";

using direct_runtime_detail::fail_runtime;

// Cache scalars per point of a topology-replay plan: twice the largest representative sector's
// selected components, amplitudes and private rows.
std::uint64_t replay_cache_scalars(const DirectRecurrencePlan& plan, std::uint64_t private_rows) {
  // Many replay targets can share one representative, so the set makes the census run once per
  // sector.
  std::set<std::uint32_t> representatives;
  for (const DirectReplayTarget& target : plan.replay_targets()) representatives.insert(target.representative);
  std::uint64_t largest = 0;
  for (const std::uint32_t sector : representatives) {
    const SelectorSectorCensus census = plan.selector_sector_census(sector);
    // Capped at the arena's component count, since a sector cannot keep more component planes in
    // cache than the arena has. With 40 active components, 8 amplitudes and 2 private rows, x is
    // 50 and the sector counts 100 scalars, real and imaginary.
    std::uint64_t x = std::min<std::uint64_t>(census.active_semantic_components, plan.current_arena_components());
    if (!checked_add(x, census.active_amplitude_destinations, x) || !checked_add(x, private_rows, x)) {
      fail_runtime("selected replay cache plane count overflows u64");
    }
    // From 2^63 upwards, the doubling below would wrap around in u64.
    if (x >= (std::uint64_t{1} << 63)) fail_runtime("selected replay cache scalar count overflows u64");
    largest = std::max(largest, 2 * x);
  }
  // A zero result would become the divisor when `create` computes the cache tile.
  if (largest == 0) fail_runtime("topology-replay selector domains expose no cache-resident work");
  return largest;
}

// Converts the exact rational factors to doubles once, when the runtime is built. With
// `private_identity`, one extra slot after the plan's own factors holds 1 + 0i, so the plan's
// factor indices stay unchanged.
void fill_factor_planes(const DirectRecurrencePlan& plan, bool private_identity, DirectArenaBuffer& real,
                        DirectArenaBuffer& imag) {
  const std::span<double> re = real.as_mut_slice();
  const std::span<double> im = imag.as_mut_slice();
  const std::span<const ExactComplexRational> factors = plan.exact_factors();
  TRINDLE_INVARIANT(re.size() == factors.size() + (private_identity ? 1 : 0) && im.size() == re.size(),
                    "direct runtime factor planes");
  for (std::size_t i = 0; i < factors.size(); ++i) {
    re[i] = exact_binary64(factors[i].real);
    im[i] = exact_binary64(factors[i].imag);
  }
  if (private_identity) {
    re[factors.size()] = 1.0;
    im[factors.size()] = 0.0;
  }
}

// `parameter_planes` and `factor_planes` narrow these lengths to u32, so this has to pass before
// `build_storage` uses them. The factor count includes the private identity: 4294967295 plan
// factors are accepted without it and refused with it.
void check_runtime_catalog_counts(std::uint64_t parameters, std::uint64_t factors) {
  if (parameters > kRuntimeU32Max) fail_runtime("parameter catalog exceeds u32");
  if (factors > kRuntimeU32Max) fail_runtime("factor catalog exceeds u32");
}

}  // namespace

TrindleError err_direct_recurrence_execution_runtime(std::string_view message) {
  return TrindleError::invalid_argument(fmt::format("direct recurrence execution runtime: {}", message));
}

TrindleError err_direct_recurrence_execution_runtime(std::string&& message) {
  return err_direct_recurrence_execution_runtime(std::string_view(message));
}

// Refuses inconsistent or oversized input first, then chooses the point tile, and only then
// allocates. One tile error can be stored instead of thrown: the runtime then starts in the
// single-point layout with a tile of one, and the error surfaces when several points are
// requested.
DirectRecurrenceRuntime DirectRecurrenceRuntime::create(DirectRecurrencePlan plan,
                                                        DirectExecutorBinding executor_binding,
                                                        std::uint16_t lorentz_components,
                                                        std::optional<DirectUnionSourceDispatcher> dispatcher) {
  if (lorentz_components == 0) fail_runtime("Lorentz component count must be positive");
  // Compared before the backend is assembled from the two, so executors bound to another plan's
  // layout never get combined with this one.
  if (executor_binding.runtime_layout_digest != plan.runtime_layout_digest()) {
    fail(ErrorKind::Integrity, "direct fanout executor catalog belongs to a different plan");
  }
  if (plan.exact_factors().size() > kRuntimeU32Max) {
    fail(ErrorKind::Integrity, "direct exact-factor catalog exceeds u32");
  }
  if (plan.momentum_forms().size() > kRuntimeU32Max) fail(ErrorKind::Integrity, "direct momentum-form count exceeds u32");
  const auto forms = static_cast<std::uint32_t>(plan.momentum_forms().size());

  DirectBackend backend = assemble_direct_backend(plan, executor_binding);
  const std::uint64_t private_rows = backend.fanout.private_row_count;
  const std::uint64_t current_components = std::uint64_t{plan.current_arena_components()} + private_rows;
  if (current_components > kRuntimeU32Max) fail_runtime("direct fanout current arena exceeds u32");

  // Scalars per point: split-complex planes S, cache-resident C, with momenta T.
  const std::uint64_t split = 2 * (current_components + plan.amplitude_destination_count());
  // The cache figure only influences the tile size. The budget check and the allocation keep using
  // the full plane counts, even if a replay run touches just one sector's rows.
  std::uint64_t cache = split;
  if (plan.strategy() == RecurrenceStrategy::TopologyReplay && !plan.replay_targets().empty()) {
    cache = std::min(replay_cache_scalars(plan, private_rows), split);
  }
  // Momenta are real, so their planes are not doubled. With 10 current components, 2 amplitudes, 3
  // forms and 4 Lorentz components, split is 24 and total is 36, or 288 bytes per point.
  const std::uint64_t total = split + std::uint64_t{forms} * lorentz_components;
  const std::uint64_t limit = std::uint64_t{plan.workspace_mib()} << 20;
  if (8 * total > limit) {
    fail_runtime(fmt::format("one point requires {} workspace bytes, exceeding the configured {}", 8 * total, limit));
  }
  std::optional<std::uint32_t> derived;
  std::optional<TrindleError> tile_error;
  // The error is held back because whether it is fatal depends on the executors' single-point
  // support, examined below.
  try {
    derived = derive_direct_arena_tile(plan.point_tile_size(), limit, kNoDirectArenaByteLimit, total, total);
  } catch (const TrindleError& error) {
    tile_error = error;
  }
  // Rules out a zero divisor and a wrapped product in the cache tile computation below.
  if (cache == 0 || cache > std::numeric_limits<std::uint64_t>::max() / 8) {
    fail_runtime("split-complex per-point bytes overflow usize");
  }
  std::uint32_t point_tile = 1;
  std::optional<TrindleError> deferred;
  if (derived) {
    const std::uint64_t fitting = kRuntimeCacheTileBytes / (8 * cache);
    // Rounds down to a power of two. For 100 scalars per point, 4194304 / 800 gives 5242 fitting
    // points and a cache tile of 4096. Zero is handled apart because `__builtin_clzll(0)` is
    // undefined; a point larger than the cache budget still gets a tile of one.
    const std::uint64_t cache_tile = fitting == 0 ? 1 : std::uint64_t{1} << (63 - __builtin_clzll(fitting));
    point_tile = static_cast<std::uint32_t>(std::min<std::uint64_t>(*derived, cache_tile));
  } else {
    TrindleError wrapped = wrap_hard_budget_tile_error(*tile_error);
    // Deferral needs both executors that run on single points and a failure caused by the minimum
    // pitch, which concerns only the tiled layout. Other errors end the construction here.
    if (!executor_binding.single_point_layout || !tile_error->message().starts_with(kMinimumPitchMessage)) {
      throw wrapped;
    }
    deferred = std::move(wrapped);
  }
  const std::uint64_t planes = std::uint64_t{forms} * lorentz_components;
  if (planes > kRuntimeU32Max) fail_runtime("momentum plane count exceeds u32");

  // The plan is moved from here on, so the code below reads it through `owned`.
  DirectRecurrenceRuntime runtime(std::move(plan));
  const DirectRecurrencePlan& owned = runtime.plan_;
  runtime.amplitude_clear_map_ = build_amplitude_clear_map(owned);
  const bool private_identity = backend.fanout.private_exact_factor.has_value();
  const std::uint64_t factor_count = owned.exact_factors().size() + (private_identity ? 1 : 0);
  runtime.parameter_real_ = allocate_direct_arena_buffer(owned.parameter_value_count(), "parameter real");
  runtime.parameter_imag_ = allocate_direct_arena_buffer(owned.parameter_value_count(), "parameter imaginary");
  runtime.factor_real_ = allocate_direct_arena_buffer(factor_count, "factor real");
  runtime.factor_imag_ = allocate_direct_arena_buffer(factor_count, "factor imaginary");
  fill_factor_planes(owned, private_identity, runtime.factor_real_, runtime.factor_imag_);
  check_runtime_catalog_counts(owned.parameter_value_count(), factor_count);

  // Moved only now, because the backend assembly and the deferral test above still read the
  // binding.
  runtime.executor_binding_ = std::move(executor_binding);
  runtime.backend_ = std::move(backend);
  runtime.union_source_dispatcher_ = dispatcher;
  runtime.deferred_tile_error_ = std::move(deferred);
  runtime.momentum_form_count_ = forms;
  runtime.current_arena_components_ = static_cast<std::uint32_t>(current_components);
  runtime.momentum_component_planes_ = static_cast<std::uint32_t>(planes);
  runtime.point_tile_ = point_tile;
  runtime.lorentz_components_ = lorentz_components;
  runtime.single_point_layout_active_ = runtime.executor_binding_.single_point_layout;
  // `build_storage` reads the plane counts, the tile size, the Lorentz count and the parameter and
  // factor buffers from the members, so they must be set before this call.
  runtime.active_ = runtime.build_storage(runtime.single_point_layout_active_);
  runtime.active_pitch_ = runtime.active_.workspace.point_pitch();
  runtime.allocation_requests_ = runtime.active_.workspace.allocation_request_count();
  runtime.requested_bytes_ = runtime.active_.workspace.requested_byte_count();
  // These buffers lie outside the workspace, whose own totals were taken just above, so they are
  // added separately.
  for (const DirectArenaBuffer* buffer : {&runtime.active_.momentum, &runtime.parameter_real_, &runtime.parameter_imag_,
                                          &runtime.factor_real_, &runtime.factor_imag_}) {
    add_direct_arena_request(*buffer, runtime.allocation_requests_, runtime.requested_bytes_);
  }
  return runtime;
}

DirectRecurrenceRuntime DirectRecurrenceRuntime::new_union(DirectRecurrencePlan plan,
                                                           DirectExecutorBinding executor_binding,
                                                           std::uint16_t lorentz_components,
                                                           std::optional<DirectUnionSourceDispatcher> dispatcher) {
  if (plan.strategy() != RecurrenceStrategy::AllFlowUnion) {
    fail_runtime("union source dispatch requires an all-flow-union recurrence plan");
  }
  return create(std::move(plan), std::move(executor_binding), lorentz_components, dispatcher);
}

DirectPointStorage DirectRecurrenceRuntime::build_storage(bool single_point) {
  return DirectArenaWorkspace::ensure_tile(current_arena_components_, plan_.amplitude_destination_count(),
                                           momentum_component_planes_, momentum_form_count_, lorentz_components_,
                                           point_tile_, single_point, parameter_planes(), factor_planes());
}

DirectSplitPlanes DirectRecurrenceRuntime::parameter_planes() const noexcept {
  return {parameter_real_.data(), parameter_imag_.data(), static_cast<std::uint32_t>(parameter_real_.length())};
}

DirectSplitPlanes DirectRecurrenceRuntime::factor_planes() const noexcept {
  return {factor_real_.data(), factor_imag_.data(), static_cast<std::uint32_t>(factor_real_.length())};
}

// The spans and the pitch describe the storage active at the time of the call. After a layout
// switch a fresh arena must be taken, or the pitch would no longer match the planes.
DirectBackendArena DirectRecurrenceRuntime::backend_arena() {
  const DirectArenaWorkspace::Planes planes = active_.workspace.planes_mut();
  return {planes.current_real,       planes.current_imag,      planes.amplitude_real,     planes.amplitude_imag,
          active_.momentum.as_slice(), parameter_real_.as_slice(), parameter_imag_.as_slice(), factor_real_.as_slice(),
          factor_imag_.as_slice(),   momentum_form_count_,     active_pitch_,             lorentz_components_};
}

DirectRecurrenceOutput DirectRecurrenceRuntime::output(std::uint32_t point_count) noexcept {
  const DirectArenaWorkspace::ConstPlanes planes = active_.workspace.planes();
  DirectRecurrenceOutput out;
  out.public_flow = last_output_flow_;
  out.representative = last_output_representative_;
  out.amplitude_real = planes.amplitude_real;
  out.amplitude_imag = planes.amplitude_imag;
  out.amplitude_destinations = plan_.amplitude_destinations();
  out.point_count = point_count;
  out.active_pitch = active_pitch_;
  out.amplitude_destination_count = plan_.amplitude_destination_count();
#ifndef NDEBUG
  std::uint64_t nonfinite = 0;
  // Visits only the first `point_count` elements of each row, since the rest of the pitch holds no
  // results of this run. Destination 2 at point 3 with pitch 8 is element 19. A value counts once
  // even if both its parts are non-finite.
  for (std::uint64_t d = 0; d < out.amplitude_destination_count; ++d) {
    for (std::uint64_t p = 0; p < point_count; ++p) {
      const std::uint64_t index = d * active_pitch_ + p;
      nonfinite += !std::isfinite(out.amplitude_real[index]) || !std::isfinite(out.amplitude_imag[index]) ? 1 : 0;
    }
  }
  direct_runtime_detail::add_saturating(profile_.nonfinite_outputs, nonfinite);
#endif
  return out;
}

DirectRecurrenceOutput DirectRecurrenceRuntime::complete_colour_output(std::uint32_t point_count) noexcept {
  last_run_point_count_ = point_count;
  // Cleared before `output` copies them, so a complete-colour result doesn't carry the flow of an
  // earlier replay.
  last_output_flow_.reset();
  last_output_representative_.reset();
  return output(point_count);
}

void check_point_count_against_tile(const DirectRecurrenceRuntime& runtime, std::uint32_t point_count) {
  if (point_count == 0) fail_runtime("point count must be positive");
  // Tested before the tile size: with a deferred error the tile is one, and the size message would
  // hide the real cause. The throw copies the stored error, so later calls can report it again.
  if (point_count != 1 && runtime.single_point_layout_active_ && !runtime.alternate_ &&
      runtime.deferred_tile_error_) {
    throw *runtime.deferred_tile_error_;
  }
  if (point_count > runtime.point_tile_) {
    fail_runtime(fmt::format("point count {} exceeds point tile size {}", point_count, runtime.point_tile_));
  }
}

void DirectRecurrenceRuntime::prepare_layout_for_point_count(std::uint32_t point_count) {
  const bool want_single = point_count == 1;
  // Executors without single-point support stay in the tiled layout, even for one point.
  if (want_single == single_point_layout_active_ || !executor_binding_.single_point_layout) return;
  if (want_single) {
    if (!alternate_) return;
    // `swap_storages` resets the fill records, so they are saved first. Only a one-point fill
    // survives the switch, because only point zero is copied; after a fill of 8 points the runtime
    // counts as unfilled.
    const bool keep_fill = filled_point_count_ == 1;
    const bool replay = fill_is_replay_;
    copy_point_zero_into_alternate();
    swap_storages();
    if (keep_fill) {
      filled_point_count_ = 1;
      fill_is_replay_ = replay;
    }
    return;
  }
  if (!alternate_) {
    if (deferred_tile_error_) throw *deferred_tile_error_;
    check_runtime_catalog_counts(parameter_real_.length(), factor_real_.length());
    DirectPointStorage tiled = build_storage(false);
    // Summed in locals and stored only after both additions, so a throw in between leaves the
    // totals and `alternate_` as they were.
    std::uint64_t requests = allocation_requests_, bytes = requested_bytes_;
    add_direct_arena_requests(tiled.workspace.allocation_request_count(), tiled.workspace.requested_byte_count(),
                              requests, bytes);
    add_direct_arena_request(tiled.momentum, requests, bytes);
    allocation_requests_ = requests;
    requested_bytes_ = bytes;
    alternate_ = std::move(tiled);
  }
  copy_point_zero_into_alternate();
  swap_storages();
}

void DirectRecurrenceRuntime::copy_point_zero_into_alternate() {
  TRINDLE_INVARIANT(alternate_.has_value(), "direct runtime alternate storage");
  const std::uint32_t other_pitch = alternate_->workspace.point_pitch();
  const std::span<const double> from = active_.momentum.as_slice();
  const std::span<double> to = alternate_->momentum.as_mut_slice();
  TRINDLE_INVARIANT(from.size() == std::uint64_t{active_pitch_} * momentum_component_planes_ &&
                        to.size() == std::uint64_t{other_pitch} * momentum_component_planes_,
                    "direct runtime momentum layouts");
  // Plane q starts at q times the pitch in each layout, so the two offsets differ. Between pitches
  // 1 and 8, plane 3 moves from element 3 to element 24.
  for (std::uint64_t q = 0; q < momentum_component_planes_; ++q) to[q * other_pitch] = from[q * active_pitch_];
}

// Requires `alternate_` to hold a value, which both callers ensure through
// `copy_point_zero_into_alternate`. Flipping the flag is enough because the two storages always
// have opposite layouts. The fill and run records are dropped since they describe the storage that
// was just set aside.
void DirectRecurrenceRuntime::swap_storages() noexcept {
  std::swap(active_, *alternate_);
  active_pitch_ = active_.workspace.point_pitch();
  single_point_layout_active_ = !single_point_layout_active_;
  filled_point_count_ = 0;
  fill_is_replay_ = false;
  last_run_point_count_ = 0;
  last_output_flow_.reset();
  last_output_representative_.reset();
}

}  // namespace trindle
