/*
 * Turns a caller's selection into positions on the public helicity and colour axes, checks those
 * axes against the lane's colour treatment, and supplies small lookups and numeric steps for an
 * evaluation. The coverage checks branch on the treatment: a topology replay and an all-flow union
 * are judged by the lengths of their tables, a contracted union by its destination map and a
 * colour axis of exactly one. The lookups test their own indices again before reading. Nothing is
 * remembered between calls; the numeric steps write only into the caller's workspace or output.
 */
#include "engine/recurrence/lane/lane_selection.hpp"

#include <algorithm>
#include <cmath>

#include "common/error.hpp"
#include "engine/recurrence/lane/parameter_planes.hpp"

namespace trindle {
namespace {

[[noreturn]] void fail_selector_coverage() {
  fail(ErrorKind::Integrity, "recurrence selectors do not cover the public physics axes");
}

}  // namespace

std::vector<std::uint64_t> resolved_axis_positions(std::string_view label, const IdPositionIndex& ids,
                                                   std::optional<std::span<const std::string>> selection) {
  std::vector<std::uint64_t> positions;
  // An absent selection and an empty one differ: the first yields the whole axis, the second no
  // positions at all.
  if (!selection) {
    positions.reserve(ids.size());
    for (std::uint64_t i = 0; i < ids.size(); ++i) positions.push_back(i);
    return positions;
  }
  positions.reserve(selection->size());
  for (const std::string& id : *selection) {
    const auto found = ids.find(id);
    if (found == ids.end()) fail(ErrorKind::Selector, "unknown resolved {} id {}", label, id);
    positions.push_back(found->second);
  }
  // Sorting makes the result follow the axis, not the order of the request: ids found at 2 and
  // then 0 come out as 0, 2. An id named twice stays in twice.
  std::sort(positions.begin(), positions.end());
  return positions;
}

void check_recurrence_selector_coverage(const RecurrenceColorTreatment& treatment, std::uint64_t public_helicities,
                                        std::uint64_t public_colors) {
  // A replay is held to the colour axis alone here; its helicities are resolved destination by
  // destination in `replay_destination_public_helicity`.
  if (const auto* replay = std::get_if<TopologyReplay>(&treatment)) {
    if (replay->selectors.size() != public_colors) fail_selector_coverage();
    return;
  }
  if (const auto* united = std::get_if<AllFlowUnion>(&treatment)) {
    // Only the table lengths are compared. A helicity entry may still be empty, which
    // `union_helicity_selector` refuses when it is asked for.
    if (united->helicity_selectors.size() != public_helicities || united->color_destinations.size() != public_colors) {
      fail_selector_coverage();
    }
    return;
  }
  const auto& contracted = std::get<ContractedColorUnion>(treatment);
  // The map is scanned before the colour count is tested, so a destination outside the axis is
  // reported first even when both are wrong.
  for (const std::uint64_t h : contracted.destination_public_helicity) {
    if (h >= public_helicities) {
      fail(ErrorKind::Integrity, "contracted recurrence maps a destination outside the public helicity axis");
    }
  }
  if (public_colors != 1) fail_selector_coverage();
}

void check_resolved_recurrence_axes(const RecurrenceColorTreatment& treatment, std::uint64_t public_helicities,
                                    std::uint64_t public_colors, std::span<const std::uint64_t> helicity_positions,
                                    std::span<const std::uint64_t> color_positions) {
  check_recurrence_selector_coverage(treatment, public_helicities, public_colors);
  const auto outside = [](std::span<const std::uint64_t> positions, std::uint64_t axis) {
    // An axis of 3 admits positions 0 to 2; an empty position list passes.
    return std::any_of(positions.begin(), positions.end(), [axis](std::uint64_t p) { return p >= axis; });
  };
  if (outside(color_positions, public_colors) || outside(helicity_positions, public_helicities)) {
    fail(ErrorKind::Integrity, "recurrence selector mapping is outside the public physics axes");
  }
}

std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> resolved_lc_output_shape(std::uint64_t points,
                                                                                 std::uint64_t helicities,
                                                                                 std::uint64_t colors) {
  if (helicities == 0 || colors == 0) fail(ErrorKind::InvalidArgument, "resolved LC output shape is empty");
  std::uint64_t per_point = 0;
  std::uint64_t total = 0;
  // The products are computed only to prove that they fit in 64 bits, and are then dropped. For
  // example, 2^33 helicities by 2^31 colours would be 2^64 and is refused, even with zero points.
  if (!checked_mul(helicities, colors, per_point) || !checked_mul(points, per_point, total)) {
    fail(ErrorKind::InvalidArgument, "resolved LC output shape overflows");
  }
  return {points, helicities, colors};
}

std::uint32_t union_color_destination(const RecurrenceColorTreatment& treatment, std::uint64_t color_position) {
  // Both other treatments are refused before `std::get`, which would otherwise throw
  // `std::bad_variant_access` in place of an Integrity error.
  if (std::holds_alternative<TopologyReplay>(treatment)) {
    fail(ErrorKind::Integrity, "union destination requested from topology replay");
  }
  if (std::holds_alternative<ContractedColorUnion>(treatment)) {
    fail(ErrorKind::Integrity, "union destination requested from contracted-color recurrence");
  }
  const AllFlowUnion& united = std::get<AllFlowUnion>(treatment);
  if (color_position >= united.color_destinations.size()) {
    fail(ErrorKind::Integrity, "all-flow-union color is outside retained public coverage");
  }
  return united.color_destinations[color_position];
}

DirectUnionHelicitySelector union_helicity_selector(const RecurrenceColorTreatment& treatment,
                                                    std::uint64_t helicity_position) {
  if (std::holds_alternative<TopologyReplay>(treatment)) {
    fail(ErrorKind::Integrity, "union selector requested from topology replay");
  }
  if (std::holds_alternative<ContractedColorUnion>(treatment)) {
    fail(ErrorKind::Integrity, "union selector requested from contracted-color recurrence");
  }
  const AllFlowUnion& united = std::get<AllFlowUnion>(treatment);
  // The range test must come first, since the second operand indexes the table. An empty entry is
  // a helicity the union does not retain.
  if (helicity_position >= united.helicity_selectors.size() || !united.helicity_selectors[helicity_position]) {
    fail(ErrorKind::Integrity, "all-flow-union helicity is outside retained public coverage");
  }
  return *united.helicity_selectors[helicity_position];
}

// Follows three tables, checking each index before it is used. If destination 5 has helicity 2,
// `helicity_map[2]` is 0 and `resolved_public_helicity[0]` is 7, the result is 7.
std::uint64_t replay_destination_public_helicity(std::span<const DirectAmplitudeDestination> destinations,
                                                 std::span<const std::uint32_t> helicity_map,
                                                 std::span<const std::uint64_t> resolved_public_helicity,
                                                 std::uint32_t id) {
  if (id >= destinations.size()) fail(ErrorKind::Integrity, "recurrence destination-helicity mapping is incomplete");
  const std::uint32_t r = destinations[id].helicity;
  if (r == kDirectRowAbsent) fail(ErrorKind::Integrity, "topology-replay amplitude destination lacks a resolved helicity");
  if (r >= helicity_map.size()) fail(ErrorKind::Integrity, "recurrence amplitude destination helicity is not replay-mapped");
  const std::uint32_t q = helicity_map[r];
  if (q >= resolved_public_helicity.size()) {
    fail(ErrorKind::Integrity, "recurrence replay helicity has no public physics mapping");
  }
  return resolved_public_helicity[q];
}

std::uint64_t fill_point_momentum_tile(std::vector<double>& workspace, std::uint64_t legs,
                                       std::uint64_t tile_capacity, std::span<const PointLegs> points) {
  for (const PointLegs& point : points) {
    if (point.size() != legs) {
      fail(ErrorKind::InvalidArgument, "recurrence point has {} external momenta, expected {}", point.size(), legs);
    }
  }
  ensure_external_momentum_workspace(workspace, points.size(), legs, tile_capacity);
  // Taken after the workspace call, because growing the vector may move its storage.
  double* out = workspace.data();
  for (const PointLegs& point : points) {
    for (const FourMomentum& momentum : point) out = std::copy(momentum.begin(), momentum.end(), out);
  }
  return points.size();
}

bool recurrence_helicity_takes_part(const Helicity& h) noexcept {
  // The comparison is exact: -0.0 is excluded like 0.0, while a tiny coefficient still takes part,
  // and so does NaN.
  return h.computed && !h.structural_zero && h.coefficient != 0.0;
}

std::optional<double> recurrence_color_weight(const ColorComponent& component) noexcept {
  if (const auto* flow = std::get_if<LcColorFlow>(&component)) {
    // No value means the flow is left out. A computed flow with coefficient 0 still returns a
    // weight, namely 0.
    if (!flow->computed) return std::nullopt;
    return flow->coefficient;
  }
  return 1.0;
}

// Adds to what `first` already holds, so the caller sets the starting values, and it checks no
// bounds: row d needs n values in both planes. An amplitude 3 + 4i with w = 0.5 adds 12.5.
void add_squared_amplitudes(const DirectRecurrenceOutput& out, std::uint64_t d, std::uint64_t n, double w,
                            double* first, std::uint64_t step) noexcept {
  const double* re = out.amplitude_real.data() + d * out.active_pitch;
  const double* im = out.amplitude_imag.data() + d * out.active_pitch;
  if (step == 1) {
    for (std::uint64_t k = 0; k < n; ++k) first[k] += std::fma(re[k], re[k], im[k] * im[k]) * w;
    return;
  }
  for (std::uint64_t k = 0; k < n; ++k) first[k * step] += std::fma(re[k], re[k], im[k] * im[k]) * w;
}

}  // namespace trindle
