// The small operations the recurrence lane's evaluation paths share: resolved selections as axis
// positions, the coverage of the public axes by the lane's selectors, resolved output shapes,
// the union lookups, the public helicity of a topology-replay destination, the tile copy of
// per-point momenta, which helicities and colours take part and the sum of squared amplitudes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "momentum/momenta.hpp"
#include "engine/physics/resolved_metadata.hpp"
#include "engine/recurrence/lane/color_treatment.hpp"

namespace trindle {

// Positions of the selected ids in ascending order, or every position of `ids` when the
// selection is absent. Selector "unknown resolved {label} id {id}" for the first unknown id.
std::vector<std::uint64_t> resolved_axis_positions(std::string_view label, const IdPositionIndex& ids,
                                                   std::optional<std::span<const std::string>> selection);

// Integrity "contracted recurrence maps a destination outside the public helicity axis", "recurrence
// selectors do not cover the public physics axes".
void check_recurrence_selector_coverage(const RecurrenceColorTreatment& treatment, std::uint64_t public_helicities,
                                        std::uint64_t public_colors);

// The coverage check, then Integrity "recurrence selector mapping is outside the public physics
// axes" for the first colour, then helicity, position outside its axis.
void check_resolved_recurrence_axes(const RecurrenceColorTreatment& treatment, std::uint64_t public_helicities,
                                    std::uint64_t public_colors, std::span<const std::uint64_t> helicity_positions,
                                    std::span<const std::uint64_t> color_positions);

// (P, H, C); InvalidArgument "resolved LC output shape is empty", "resolved LC output shape
// overflows". P = 0 is allowed.
std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> resolved_lc_output_shape(std::uint64_t points,
                                                                                 std::uint64_t helicities,
                                                                                 std::uint64_t colors);

// The amplitude destination of an all-flow-union colour position, and the union selector of a
// helicity position (Integrity for other treatments and positions outside the retained coverage).
std::uint32_t union_color_destination(const RecurrenceColorTreatment& treatment, std::uint64_t color_position);
DirectUnionHelicitySelector union_helicity_selector(const RecurrenceColorTreatment& treatment,
                                                    std::uint64_t helicity_position);

// The public helicity of topology-replay amplitude destination `id` under a selector's helicity map.
std::uint64_t replay_destination_public_helicity(std::span<const DirectAmplitudeDestination> destinations,
                                                 std::span<const std::uint32_t> helicity_map,
                                                 std::span<const std::uint64_t> resolved_public_helicity,
                                                 std::uint32_t id);

// Copies per-point momenta into `workspace`, leg j of point k at (k × legs + j) × 4. Every point
// is checked before anything is written: InvalidArgument "recurrence point has {} external
// momenta, expected {}"; then the workspace's errors (`ensure_external_momentum_workspace`).
std::uint64_t fill_point_momentum_tile(std::vector<double>& workspace, std::uint64_t legs,
                                       std::uint64_t tile_capacity, std::span<const PointLegs> points);

// A helicity that takes part: computed, not a structural zero, coefficient not exactly 0.0.
bool recurrence_helicity_takes_part(const Helicity& h) noexcept;

// The colour weight of a component that takes part (a contracted component, or a computed LC
// flow); none otherwise.
std::optional<double> recurrence_color_weight(const ColorComponent& component) noexcept;

// first[k × step] += |A_d(k)|² × w for the n points of destination d of a run's planes.
void add_squared_amplitudes(const DirectRecurrenceOutput& out, std::uint64_t d, std::uint64_t n, double w,
                            double* first, std::uint64_t step) noexcept;

}  // namespace trindle
