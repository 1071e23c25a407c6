// The executor functions of recurrence plane executors: one algorithm for the three row kinds.
#include <bit>
#include <exception>
#include <limits>
#include <stdexcept>

#include "common/caught_failure.hpp"
#include "common/error.hpp"
#include "evaluator/allocation_failure.hpp"
#include "evaluator/ostrel_direct.hpp"
#include "arena_plan/direct_rows.hpp"
#include "arena_plan/executor_status.hpp"

namespace trindle {
namespace {

// Traffic totals stop at this value and do not wrap to a small number.
constexpr std::uint64_t kPlaneTrafficMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_traffic(std::uint64_t total, std::uint64_t bytes) noexcept {
  std::uint64_t sum = 0;
  // `checked_add` reports whether the sum fits. A total 3 below the maximum plus 8 bytes does not
  // fit and gives the maximum, where the counter then stays.
  return checked_add(total, bytes, sum) ? sum : kPlaneTrafficMax;
}

// A second call that finds its workspace taken: not an error value, so that containment words
// it as the failure of the call.
class PlaneWorkspaceBusy : public std::runtime_error {
 public:
  // Not being a TrindleError, this lands in the catch-all of `run_plane_rows` and is parked as
  // Internal with this text behind the prefix of a panicked executor.
  PlaneWorkspaceBusy() : std::runtime_error("plane executor workspace is already in use") {}
};

// What a row offers to plane projections; a field a row kind does not have is absent.
struct PlaneRowFields {
  // The flags decide whether a number counts: 0 is a valid plane base, so it cannot mark an absent
  // field.
  std::uint32_t parents[2] = {0, 0};
  bool has_parent[2] = {false, false};
  std::uint32_t momenta[2] = {0, 0};
  bool has_momentum[2] = {false, false};
  std::uint32_t current_destination = 0;
  bool has_current_destination = false;
  std::uint32_t amplitude_destination = 0;
  bool has_amplitude_destination = false;
};

// The parents and momenta of a contribution or closure row; the second of each may be absent.
template <typename Row>
PlaneRowFields binary_row_fields(const Row& row) noexcept {
  PlaneRowFields f;
  f.parents[0] = row.parent0;
  f.has_parent[0] = true;
  f.parents[1] = row.parent1;
  // The absent marker is copied into `parents` as it stands; the flag keeps
  // `resolve_plane_projection` from using it as a plane number. The second momentum below works
  // the same way.
  f.has_parent[1] = row.parent1 != kDirectRowAbsent;
  f.momenta[0] = row.momentum0;
  f.has_momentum[0] = true;
  f.momenta[1] = row.momentum1;
  f.has_momentum[1] = row.momentum1 != kDirectRowAbsent;
  return f;
}

// The three row kinds: record, role, exact factor, projections and write-back rule.
struct ContributionRows {
  using Row = DirectContributionRow;
  static constexpr DirectExecutorRole kRole = DirectExecutorRole::Contribution;
  static std::uint32_t exact_factor(const Row& row) noexcept { return row.exact_factor; }
  // The overwrite flag belongs to the row, so one row array can mix rows that store with rows that
  // add. A storing row replaces what earlier rows left in its destination, which makes the row
  // order matter.
  static bool overwrites(const Row& row) noexcept { return (row.flags & kDirectContributionOverwrite) != 0; }
  static PlaneRowFields fields(const Row& row) noexcept {
    PlaneRowFields f = binary_row_fields(row);
    f.current_destination = row.destination;
    f.has_current_destination = true;
    return f;
  }
};

struct FinalizationRows {
  using Row = DirectFinalizationRow;
  static constexpr DirectExecutorRole kRole = DirectExecutorRole::Finalization;
  static std::uint32_t exact_factor(const Row& row) noexcept { return row.exact_factor; }
  // A finalization replaces its current, as its result is computed from the values it overwrites;
  // adding would keep the old current in the sum.
  static bool overwrites(const Row&) noexcept { return true; }
  static PlaneRowFields fields(const Row& row) noexcept {
    PlaneRowFields f;
    // The same base serves as parent and destination, so the update is in place. A kernel that
    // reads a component it also writes has overlapping planes, which `direct_output_eligible`
    // detects and which sends it through the scratch planes.
    f.parents[0] = row.component_base;
    f.has_parent[0] = true;
    f.momenta[0] = row.momentum_form;
    f.has_momentum[0] = true;
    f.current_destination = row.component_base;
    f.has_current_destination = true;
    return f;
  }
};

struct ClosureRows {
  using Row = DirectClosureRow;
  static constexpr DirectExecutorRole kRole = DirectExecutorRole::Closure;
  static std::uint32_t exact_factor(const Row& row) noexcept { return row.exact_factor; }
  // Closure rows add, so several rows can contribute to the same amplitude. Nothing here zeroes
  // the amplitude planes; their values on entry are part of the sum.
  static bool overwrites(const Row&) noexcept { return false; }
  static PlaneRowFields fields(const Row& row) noexcept {
    PlaneRowFields f = binary_row_fields(row);
    f.amplitude_destination = row.destination;
    f.has_amplitude_destination = true;
    return f;
  }
};

// The start of plane `plane` of an arena of `length` values (all Integrity).
double* plane_pointer(const double* base, std::uint64_t length, std::uint64_t plane, std::uint64_t pitch) {
  // Both multiplication and addition are checked, so a huge plane number cannot wrap round to an
  // offset within the arena. With a pitch of 8, plane 3 covers values 24 to 31: a length of 32
  // passes and 31 fails. The whole pitch must fit, even when a call runs fewer points.
  if (base == nullptr || pitch == 0) {
    fail(ErrorKind::Integrity, "recurrence plane storage has a null pointer or zero stride");
  }
  std::uint64_t offset = 0;
  std::uint64_t end = 0;
  if (!checked_mul(plane, pitch, offset)) fail(ErrorKind::Integrity, "recurrence plane offset overflows");
  if (!checked_add(offset, pitch, end)) fail(ErrorKind::Integrity, "recurrence plane range overflows");
  if (end > length) fail(ErrorKind::Integrity, "recurrence plane projection is outside its arena");
  // Constness is dropped because inputs and outputs are listed in the same `double*` form.
  return const_cast<double*>(base) + offset;
}

// Where a projection lies for a row (all Integrity).
double* resolve_plane_projection(const RecurrencePlaneProjection& projection, const PlaneRowFields& row,
                                 const DirectWorkspaceView& workspace, const DirectMomentumView& momenta) {
  using Kind = RecurrencePlaneProjection::Kind;
  const std::uint64_t pitch = workspace.point_pitch;
  switch (projection.kind) {
    case Kind::ParentCurrent: {
      // The operand's bound is tested first, as it indexes the two-element flag array.
      if (projection.operand > 1 || !row.has_parent[projection.operand]) {
        fail(ErrorKind::Integrity, "recurrence row has no requested parent");
      }
      // Widening to 64 bits before the addition keeps a base near the top of the 32-bit range from
      // wrapping to a low plane. The destination cases below do the same.
      const std::uint64_t plane = std::uint64_t{row.parents[projection.operand]} + projection.component;
      return plane_pointer(projection.imaginary ? workspace.current_im : workspace.current_re, workspace.current_len,
                           plane, pitch);
    }
    case Kind::Momentum: {
      if (projection.operand > 1 || !row.has_momentum[projection.operand]) {
        fail(ErrorKind::Integrity, "recurrence row has no requested momentum operand");
      }
      const std::uint32_t momentum = row.momenta[projection.operand];
      // The component needs its own bound: one past the last component of a momentum would
      // otherwise land in the next momentum, still within the arena, and go unnoticed.
      if (momentum >= momenta.momentum_plane_count || projection.component >= momenta.lorentz_component_count) {
        fail(ErrorKind::Integrity, "recurrence momentum projection is out of bounds");
      }
      // Momentum planes are grouped by momentum, then component: with 4 components, component 1 of
      // momentum 2 is plane 2 * 4 + 1 = 9. The pitch is the momentum view's own, which
      // `run_plane_rows` has required to equal the workspace's.
      const std::uint64_t plane = std::uint64_t{momentum} * momenta.lorentz_component_count + projection.component;
      return plane_pointer(momenta.momenta, momenta.scalar_count, plane, momenta.point_pitch);
    }
    case Kind::DestinationCurrent: {
      if (!row.has_current_destination) fail(ErrorKind::Integrity, "recurrence row has no current destination");
      const std::uint64_t plane = std::uint64_t{row.current_destination} + projection.component;
      return plane_pointer(projection.imaginary ? workspace.current_im : workspace.current_re, workspace.current_len,
                           plane, pitch);
    }
    case Kind::DestinationAmplitude: {
      if (!row.has_amplitude_destination) fail(ErrorKind::Integrity, "recurrence row has no amplitude destination");
      const std::uint64_t plane = std::uint64_t{row.amplitude_destination} + projection.component;
      return plane_pointer(projection.imaginary ? workspace.amplitude_im : workspace.amplitude_re,
                           workspace.amplitude_len, plane, pitch);
    }
  }
  fail_invariant("recurrence plane projection kind");
}

// A reservation of the row-table builder: Compatibility "{what}" or "{what}: {failure}".
template <typename Reserve>
void reserve_row_table(std::string_view what, bool with_failure, Reserve&& reserve) {
  // An empty text from `allocation_failure` means that the reservation succeeded. Otherwise the
  // failure becomes an ordinary error of the call, with the allocator's text only where the caller
  // asks for it.
  const std::string_view failure = allocation_failure(reserve);
  if (failure.empty()) return;
  if (with_failure) fail(ErrorKind::Compatibility, "{}: {}", what, failure);
  fail(ErrorKind::Compatibility, "{}", what);
}

// The planes as one bound table: inputs, then outputs, each `pitch` values long.
OstrelPlaneTable bind_plane_descriptors(const OstrelPlaneApplication& application, std::span<double* const> inputs,
                                        std::span<double* const> outputs, std::uint64_t pitch) {
  std::vector<PlaneDescriptor> descriptors;
  reserve_row_table("could not reserve recurrence plane descriptors", false,
                    [&] { descriptors.reserve(inputs.size() + outputs.size()); });
  // The kernel's table is positional, so inputs come before outputs and each side keeps the order
  // of its binding list. Null and misaligned planes are refused before the application sees them.
  for (const std::span<double* const> side : {inputs, outputs}) {
    for (double* plane : side) {
      if (plane == nullptr) fail(ErrorKind::InvalidArgument, "a non-empty OstRel plane has a null data pointer");
      if (reinterpret_cast<std::uintptr_t>(plane) % alignof(double) != 0) {
        fail(ErrorKind::InvalidArgument, "a OstRel plane data pointer is not aligned for f64");
      }
      descriptors.push_back({plane, pitch});
    }
  }
  return bind_ostrel_plane_table(application, descriptors);
}

// Whether a finalization may write straight into its destination planes: none of them overlaps an
// input plane or an earlier destination plane.
bool direct_output_eligible(DirectExecutorRole role, std::span<double* const> inputs,
                            std::span<double* const> outputs, std::uint64_t pitch) {
  // Only a finalization qualifies by role: contributions may have to add to what the destination
  // holds, and closures always do, whereas a direct kernel write replaces it.
  if (role != DirectExecutorRole::Finalization) return false;
  if (outputs.empty()) return true;
  auto range_of = [&](const double* plane) {
    if (plane == nullptr || pitch == 0) {
      fail(ErrorKind::Integrity, "recurrence direct-output plane has a null pointer or zero stride");
    }
    const auto start = reinterpret_cast<std::uintptr_t>(plane);
    return std::pair<std::uintptr_t, std::uintptr_t>{start, start + pitch * sizeof(double)};
  };
  auto overlap = [](std::pair<std::uintptr_t, std::uintptr_t> a, std::pair<std::uintptr_t, std::uintptr_t> b) {
    // The ranges are half-open, so neighbouring planes do not overlap. With a pitch of 4, planes
    // at bytes 0 to 32 and 32 to 64 are separate, while two uses of the same plane overlap.
    return a.first < b.second && b.first < a.second;
  };
  // Every input is validated up front, because the `&&` chains below stop calling `range_of` on
  // inputs once an overlap is found.
  for (const double* input : inputs) range_of(input);
  bool eligible = true;
  for (std::size_t o = 0; o < outputs.size(); ++o) {
    const auto output = range_of(outputs[o]);
    for (const double* input : inputs) eligible = eligible && !overlap(output, range_of(input));
    // Comparing with earlier outputs alone covers each pair once. Two outputs on one plane would
    // make the result depend on the kernel's write order.
    for (std::size_t e = 0; e < o; ++e) eligible = eligible && !overlap(output, range_of(outputs[e]));
  }
  return eligible;
}

// The bound tables of a row array.
template <typename Kind>
PlaneRowTable build_plane_row_table(const RecurrencePlaneExecutor& executor, PlaneExecutorWorkspace& workspace,
                                    const typename Kind::Row* rows, std::uint32_t row_count,
                                    const DirectWorkspaceView& view, const DirectMomentumView& momenta) {
  const OstrelPlaneApplication& application = executor.application;
  // Tables are laid out by the pitch the buffers were sized for, so `ensure_plane_workspace` must
  // have run first.
  const std::uint64_t pitch = workspace.sized_pitch;
  const std::size_t input_count = executor.parameter_bindings.size();
  const std::size_t output_count = executor.output_aliases.size();
  // Each plane counts 16 bytes. With 6 inputs and 2 outputs a scratch table counts 128 bytes, and
  // a row that also gets a direct table counts 256.
  const std::uint64_t table_bytes = (std::uint64_t{input_count} + output_count) * 16;
  PlaneRowTable table;
  std::vector<double*> inputs;
  std::vector<double*> direct_outputs;
  std::vector<double*> scratch_outputs;
  // The three pointer lists are reserved once and cleared for each row, so their storage is reused
  // through the loop.
  reserve_row_table("could not reserve recurrence input plane pointers", false, [&] { inputs.reserve(input_count); });
  reserve_row_table("could not reserve recurrence output plane pointers", false,
                    [&] { direct_outputs.reserve(output_count); });
  reserve_row_table("could not reserve recurrence scratch plane pointers", false,
                    [&] { scratch_outputs.reserve(output_count); });
  reserve_row_table("could not reserve recurrence descriptor tables", false, [&] { table.rows.reserve(row_count); });
  for (std::uint32_t r = 0; r < row_count; ++r) {
    const PlaneRowFields row = Kind::fields(rows[r]);
    inputs.clear();
    for (std::size_t k = 0; k < input_count; ++k) {
      const RecurrenceParameterBinding& binding = executor.parameter_bindings[k];
      if (binding.kind == RecurrenceParameterBinding::Kind::Plane) {
        if (binding.index >= executor.plane_projections.size()) {
          fail(ErrorKind::Integrity, "recurrence input projection is out of bounds");
        }
        inputs.push_back(resolve_plane_projection(executor.plane_projections[binding.index], row, view, momenta));
        continue;
      }
      const std::optional<std::uint32_t> slot =
          k < executor.broadcast_binding_map.size() ? executor.broadcast_binding_map[k] : std::nullopt;
      if (!slot) fail(ErrorKind::Internal, "recurrence broadcast binding has no persistent slot");
      // `slot + 1` planes must fit for the slot's plane to lie within the buffer: slot 2 with a
      // pitch of 8 covers values 16 to 23 and needs a size of at least 24.
      if ((std::uint64_t{*slot} + 1) * pitch > workspace.broadcast.size()) {
        fail(ErrorKind::Internal, "broadcast plane is outside its workspace");
      }
      // The table keeps this raw address, so refreshed values reach the kernel without rebinding.
      // It also means that the broadcast buffer must not be reallocated while a row table lives;
      // the same holds for the scratch planes below.
      inputs.push_back(workspace.broadcast.data() + std::uint64_t{*slot} * pitch);
    }
    direct_outputs.clear();
    for (const std::uint32_t alias : executor.output_aliases) {
      if (alias >= executor.plane_projections.size()) {
        fail(ErrorKind::Integrity, "recurrence output projection is out of bounds");
      }
      direct_outputs.push_back(resolve_plane_projection(executor.plane_projections[alias], row, view, momenta));
    }
    scratch_outputs.clear();
    for (std::size_t k = 0; k < output_count; ++k) {
      if ((k + 1) * pitch > workspace.scratch.size()) {
        fail(ErrorKind::Internal, "scratch plane is outside its workspace");
      }
      scratch_outputs.push_back(workspace.scratch.data() + k * pitch);
    }
    // The destinations are copied, not moved, as `direct_outputs` is still needed for the
    // eligibility test and is reused by the next row. They are kept for every role, since the
    // write-back from scratch goes through them.
    PlaneRowDescriptor descriptor{bind_plane_descriptors(application, inputs, scratch_outputs, pitch), std::nullopt,
                                  direct_outputs};
    table.descriptor_bytes += table_bytes;
    if (direct_output_eligible(Kind::kRole, inputs, direct_outputs, pitch)) {
      table.descriptor_bytes += table_bytes;
      // The direct table comes in addition to the scratch table, because the choice between them
      // depends on the factor's value, which is read anew in each call.
      descriptor.direct_table = bind_plane_descriptors(application, inputs, direct_outputs, pitch);
    }
    table.rows.push_back(std::move(descriptor));
  }
  // Address, count and role are what later calls compare; the rows' contents are not. Rows changed
  // in place would still run with the planes resolved here, until the tables are invalidated.
  table.rows_identity = rows;
  table.row_count = row_count;
  table.role = static_cast<std::uint16_t>(Kind::kRole);
  return table;
}

// Broadcast refresh of the row's values: every slot (the first row of a call), or only the
// exact-factor slots (later rows: parameters and literals do not change within a call).
std::uint64_t refresh_broadcast_slot(const RecurrencePlaneExecutor& executor, PlaneExecutorWorkspace& workspace,
                                     std::uint32_t slot, std::uint32_t exact_factor,
                                     const DirectSplitPlanes& parameters, const DirectSplitPlanes& factors) {
  const std::uint32_t projection = executor.broadcast_catalog[slot];
  if (projection >= executor.scalar_projections.size()) {
    fail(ErrorKind::Integrity, "recurrence scalar projection is out of bounds");
  }
  // The value is worked out on every refresh, and the slot's cache decides whether the plane has
  // to be filled again. A rewrite counts the whole pitch, not only the call's points: at a pitch
  // of 8 it is 64 bytes, and an unchanged value is 0.
  const double value = scalar_projection_value(executor.scalar_projections[projection], exact_factor, parameters, factors);
  return write_broadcast_slot(workspace, slot, value).changed ? workspace.sized_pitch * sizeof(double) : 0;
}

std::uint64_t refresh_all_broadcasts(const RecurrencePlaneExecutor& executor, PlaneExecutorWorkspace& workspace,
                                     std::uint32_t exact_factor, const DirectSplitPlanes& parameters,
                                     const DirectSplitPlanes& factors) {
  std::uint64_t traffic = 0;
  // Literals are visited too; after the first fill their bits match the cache, so they cost no
  // further write. Parameters must be looked at in each call because their arrays can hold new
  // values by then.
  for (std::size_t slot = 0; slot < executor.broadcast_catalog.size(); ++slot) {
    traffic = saturating_traffic(traffic, refresh_broadcast_slot(executor, workspace, static_cast<std::uint32_t>(slot),
                                                                 exact_factor, parameters, factors));
  }
  return traffic;
}

std::uint64_t refresh_exact_factor_broadcasts(const RecurrencePlaneExecutor& executor,
                                              PlaneExecutorWorkspace& workspace, std::uint32_t exact_factor,
                                              const DirectSplitPlanes& parameters, const DirectSplitPlanes& factors) {
  std::uint64_t traffic = 0;
  for (const std::uint32_t slot : executor.exact_factor_slots) {
    if (slot >= executor.broadcast_catalog.size()) {
      fail(ErrorKind::Internal, "recurrence exact-factor broadcast slot is outside its catalog");
    }
    const std::uint32_t projection = executor.broadcast_catalog[slot];
    if (projection >= executor.scalar_projections.size()) {
      fail(ErrorKind::Integrity, "recurrence scalar projection is out of bounds");
    }
    // A parameter or literal in this list would point to broken load-time catalogs, so the call
    // stops with an Internal error instead of refreshing it.
    if (executor.scalar_projections[projection].kind != RecurrenceScalarProjection::Kind::ExactFactor) {
      fail(ErrorKind::Internal, "recurrence row-local broadcast is not an exact factor");
    }
    traffic = saturating_traffic(traffic,
                                 refresh_broadcast_slot(executor, workspace, slot, exact_factor, parameters, factors));
  }
  return traffic;
}

// Scratch outputs times the factor, stored or added into the destination planes.
void write_back_plane_outputs(const PlaneRowDescriptor& row, const std::vector<double>& scratch, std::uint64_t pitch,
                              std::uint64_t points, double fr, double fi, bool overwrite) {
  // Outputs come in pairs, real plane then imaginary plane, hence the step of 2. Pair j = 2 reads
  // scratch planes 2 and 3 and writes destinations 2 and 3.
  for (std::size_t j = 0; j + 1 < row.destinations.size(); j += 2) {
    // Only `points` values of the plane are read, so the bound is the plane's start plus the
    // points, not a full pitch. Values beyond the call's points stay untouched in the destination.
    if (j * pitch + points > scratch.size()) fail(ErrorKind::Internal, "recurrence real scratch is out of bounds");
    if ((j + 1) * pitch + points > scratch.size()) {
      fail(ErrorKind::Internal, "recurrence imaginary scratch is out of bounds");
    }
    const double* __restrict sr = scratch.data() + j * pitch;
    const double* __restrict si = sr + pitch;
    double* __restrict dr = row.destinations[j];
    double* __restrict di = row.destinations[j + 1];
    if (overwrite) {
      for (std::uint64_t p = 0; p < points; ++p) {
        // Both parts are read before either is written. This is the complex product (fr + i fi)(a
        // + i b): a factor of 0 + 1i with a = 2 and b = 3 gives -3 for the real part and 2 for the
        // imaginary part.
        const double a = sr[p], b = si[p];
        dr[p] = fr * a - fi * b;
        di[p] = fi * a + fr * b;
      }
    } else {
      for (std::uint64_t p = 0; p < points; ++p) {
        const double a = sr[p], b = si[p];
        dr[p] += fr * a - fi * b;
        di[p] += fi * a + fr * b;
      }
    }
  }
}

// What a call counted.
struct PlaneCallTraffic {
  std::uint64_t scratch = 0;
  std::uint64_t broadcast = 0;
};

bool is_unit_factor(double re, double im) noexcept {
  // The test is on bits: 1.0 for the real part and positive zero for the imaginary part. An
  // imaginary part of -0.0 fails it and takes the general route through scratch, which still
  // multiplies correctly.
  return std::bit_cast<std::uint64_t>(re) == 0x3FF0000000000000 && std::bit_cast<std::uint64_t>(im) == 0;
}

// Runs the rows in order: size the buffers, drop tables of other arenas, find or build this
// array's table, then refresh, execute and write back row by row. The caller must hold the
// workspace. Rows finished before a failure keep their results, as nothing is rolled back.
// `traffic` is an out parameter so that the counts gathered before a failure survive it.
template <typename Kind>
void execute_plane_rows(RecurrencePlaneExecutor& executor, PlaneExecutorWorkspace& workspace,
                        const typename Kind::Row* rows, std::uint32_t row_count, std::uint64_t points,
                        const DirectWorkspaceView& view, const DirectMomentumView& momenta,
                        const DirectSplitPlanes& parameters, const DirectSplitPlanes& factors,
                        PlaneCallTraffic& traffic) {
  const std::uint64_t outputs = executor.output_aliases.size();
  const std::uint64_t slots = executor.broadcast_catalog.size();
  // Sizing precedes the table lookup because a change of pitch replaces the buffers and releases
  // the tables that point into them.
  ensure_plane_workspace(workspace, view.point_pitch, outputs, slots);
  const PlaneArenaIdentity identity = PlaneArenaIdentity::of(view, momenta);
  // Cached tables hold addresses within the arenas, so a moved or resized arena makes them all
  // stale. Clearing also unbinds, which is why identity and flag are set again below.
  if (workspace.bound && !(workspace.identity == identity)) clear_row_tables(workspace);
  workspace.identity = identity;
  workspace.bound = true;

  const PlaneRowTable* table = nullptr;
  for (const PlaneRowTable& candidate : workspace.row_tables) {
    if (candidate.rows_identity != rows) continue;
    // A known address with another count or role means that the array was changed or its memory
    // reused without invalidation. Failing here keeps the call from running planes that belong to
    // other rows.
    if (candidate.row_count != row_count || candidate.role != static_cast<std::uint16_t>(Kind::kRole)) {
      fail(ErrorKind::Integrity, "recurrence row table identity changed after its descriptors were bound");
    }
    table = &candidate;
    break;
  }
  if (table == nullptr) {
    // The table is built completely before it is added, so a failure on any row leaves the cached
    // tables as they were.
    PlaneRowTable built = build_plane_row_table<Kind>(executor, workspace, rows, row_count, view, momenta);
    if (workspace.row_tables.size() == workspace.row_tables.capacity()) {
      reserve_row_table("could not reserve recurrence descriptor row group", true, [&] {
        // Capacity grows from 4 to 8 to 16, and so on. Reserving first turns a failed allocation
        // into a reported error and leaves the `push_back` below without a reallocation.
        workspace.row_tables.reserve(std::max<std::size_t>(4, 2 * workspace.row_tables.size()));
      });
    }
    workspace.descriptor_bytes += built.descriptor_bytes;
    workspace.row_tables.push_back(std::move(built));
    // This pointer stays valid for the row loop because no further table is added during the call.
    table = &workspace.row_tables.back();
  }

  // The traffic of one row, the same for every row of the call.
  std::uint64_t scratch_bytes = 0;
  std::uint64_t broadcast_bytes = 0;
  // An overflow is only noted here and raised once a row needs the number, so a call whose rows
  // all write directly does not fail over scratch traffic it never causes.
  const bool scratch_fits = checked_mul(points, outputs, scratch_bytes) &&
                            checked_mul(scratch_bytes, sizeof(double), scratch_bytes);
  const bool broadcast_fits = checked_mul(slots, points, broadcast_bytes) &&
                              checked_mul(broadcast_bytes, sizeof(double), broadcast_bytes);
  for (std::uint32_t r = 0; r < row_count; ++r) {
    const typename Kind::Row& row = rows[r];
    const std::uint32_t exact_factor = Kind::exact_factor(row);
    // The first row refreshes everything since parameters may have changed since the last call;
    // later rows need only their own factor. This has to happen before the kernel runs, as it
    // reads these planes.
    const std::uint64_t refreshed =
        r == 0 ? refresh_all_broadcasts(executor, workspace, exact_factor, parameters, factors)
               : refresh_exact_factor_broadcasts(executor, workspace, exact_factor, parameters, factors);
    traffic.broadcast = saturating_traffic(traffic.broadcast, refreshed);
    // The factor is needed for the write-back even when no broadcast slot uses it, so its bounds
    // are tested here independently of the refresh above.
    if (exact_factor >= factors.count || factors.re == nullptr || factors.im == nullptr) {
      fail(ErrorKind::Integrity, "recurrence exact factor is outside its split-complex catalog");
    }
    const double fr = factors.re[exact_factor];
    const double fi = factors.im[exact_factor];
    if (r >= table->rows.size()) fail(ErrorKind::Internal, "recurrence cached descriptor table is out of bounds");
    const PlaneRowDescriptor& descriptor = table->rows[r];
    // With a factor of one there is nothing to multiply, so an eligible finalization lets the
    // kernel write the destination itself. Any other factor needs the unscaled outputs in scratch
    // first.
    if (is_unit_factor(fr, fi) && descriptor.direct_table) {
      run_ostrel_plane_table(executor.application, *descriptor.direct_table, points);
    } else {
      run_ostrel_plane_table(executor.application, descriptor.scratch_table, points);
      write_back_plane_outputs(descriptor, workspace.scratch, workspace.sized_pitch, points, fr, fi,
                               Kind::overwrites(row));
      if (!scratch_fits) fail(ErrorKind::Integrity, "{} overflows usize", "recurrence scratch traffic");
      // Scratch is counted twice, once for the kernel's writes and once for reading them back.
      // With 10 points and 2 outputs that is 160 + 160 = 320 bytes; a direct row adds none.
      traffic.scratch = saturating_traffic(saturating_traffic(traffic.scratch, scratch_bytes), scratch_bytes);
    }
    if (!broadcast_fits) fail(ErrorKind::Integrity, "{} overflows usize", "recurrence broadcast traffic");
    // This is the kernel's reading of the broadcast planes, counted for each row by points, in
    // addition to the refill bytes above.
    traffic.broadcast = saturating_traffic(traffic.broadcast, broadcast_bytes);
  }
}

// Parks an error in the calling thread's slot; a failure to build the message drops it.
template <typename Make>
void park_plane_executor_error(Make&& make) noexcept {
  // Making or recording the message may itself throw, for example for lack of memory. Letting that
  // escape this noexcept function would end the process; dropped here, the caller still gets
  // status 4.
  try {
    record_direct_executor_error(make());
  } catch (...) {
  }
}

// The boundary between the C-style entry points and the throwing code: it checks the arguments,
// takes a workspace, runs the rows and turns every exception into a status. Statuses 1 to 3 return
// before anything is taken and park no error.
template <typename Kind>
std::int32_t run_plane_rows(void* context, const void* rows, std::uint64_t row_count, std::uint64_t point_count,
                            const DirectWorkspaceView& view, const DirectMomentumView& momenta,
                            const DirectSplitPlanes& parameters, const DirectSplitPlanes& factors) noexcept {
  if (context == nullptr) return 1;
  if (rows == nullptr || row_count == 0 || point_count == 0) return 2;
  RecurrencePlaneExecutor& executor = *static_cast<RecurrencePlaneExecutor*>(context);
  if (executor.role != Kind::kRole) return 3;
  // Null until this call owns a workspace. The handlers rely on it: a call refused because the
  // workspace is busy must not clear the flag held by the call that is still running.
  PlaneExecutorWorkspace* taken = nullptr;
  PlaneCallTraffic traffic;
  // Adds the call's counts to the executor's totals and releases the workspace. It dereferences
  // `taken`, so it may run only after the workspace was taken.
  auto settle = [&] {
    executor.scratch_traffic = saturating_traffic(executor.scratch_traffic, traffic.scratch);
    executor.broadcast_traffic = saturating_traffic(executor.broadcast_traffic, traffic.broadcast);
    taken->in_use = false;
  };
  try {
    // `point_count` is at least 1 here, so this also rules out a pitch of 0. Equal pitches are
    // required because one pitch describes every plane of a bound table, momenta included.
    if (point_count > view.point_pitch || view.point_pitch != momenta.point_pitch) {
      fail(ErrorKind::InvalidArgument, "recurrence OstRel point range or momentum stride is invalid");
    }
    // Row tables store the count in 32 bits; without this test the cast below would silently
    // shorten a larger count.
    if (row_count > std::numeric_limits<std::uint32_t>::max()) {
      fail(ErrorKind::InvalidArgument, "direct executor row count {} exceeds u32", row_count);
    }
    // Separate workspaces let calls with pitch 1 alternate with wider ones without resizing the
    // buffers and losing the row tables each time.
    PlaneExecutorWorkspace& workspace = view.point_pitch == 1 ? executor.single_point : executor.multi_point;
    if (workspace.in_use) throw PlaneWorkspaceBusy();
    workspace.in_use = true;
    taken = &workspace;
    execute_plane_rows<Kind>(executor, workspace, static_cast<const typename Kind::Row*>(rows),
                             static_cast<std::uint32_t>(row_count), point_count, view, momenta, parameters, factors,
                             traffic);
    settle();
    return 0;
  } catch (const TrindleError& error) {
    // A reported error still counts the traffic of the work done before it, whereas the catch-all
    // below releases the workspace and drops the counts.
    if (taken != nullptr) settle();
    park_plane_executor_error([&] { return error; });
  } catch (...) {
    if (taken != nullptr) taken->in_use = false;
    // The exception is captured before the message is built, so that its text can be read inside
    // the callback.
    const std::exception_ptr failure = std::current_exception();
    park_plane_executor_error([&] {
      return make_error(ErrorKind::Internal, "recurrence OstRel executor panicked: {}", caught_failure_text(failure));
    });
  }
  // Both handlers end here, after the workspace is released and the error is parked, so a later
  // call can use the executor again.
  return 4;
}

}  // namespace

extern "C" {

std::int32_t run_contribution_plane_rows(void* context, const void* rows, std::uint64_t row_count,
                                         std::uint64_t point_count, DirectWorkspaceView workspace,
                                         DirectMomentumView momenta, DirectSplitPlanes parameters,
                                         DirectSplitPlanes factors) noexcept {
  // The template argument must match the role the executor was loaded with; a mismatch returns
  // status 3 before `rows` is read as this row type.
  return run_plane_rows<ContributionRows>(context, rows, row_count, point_count, workspace, momenta, parameters,
                                          factors);
}

std::int32_t run_finalization_plane_rows(void* context, const void* rows, std::uint64_t row_count,
                                         std::uint64_t point_count, DirectWorkspaceView workspace,
                                         DirectMomentumView momenta, DirectSplitPlanes parameters,
                                         DirectSplitPlanes factors) noexcept {
  // This is the one entry whose rows can take the direct route, so its destinations may be written
  // by the kernel without passing through scratch.
  return run_plane_rows<FinalizationRows>(context, rows, row_count, point_count, workspace, momenta, parameters,
                                          factors);
}

std::int32_t run_closure_plane_rows(void* context, const void* rows, std::uint64_t row_count,
                                    std::uint64_t point_count, DirectWorkspaceView workspace,
                                    DirectMomentumView momenta, DirectSplitPlanes parameters,
                                    DirectSplitPlanes factors) noexcept {
  // Closure rows write to the amplitude arena instead of the current arena, adding to it, so
  // running the same rows twice adds their contribution twice.
  return run_plane_rows<ClosureRows>(context, rows, row_count, point_count, workspace, momenta, parameters, factors);
}

}  // extern "C"

}  // namespace trindle
