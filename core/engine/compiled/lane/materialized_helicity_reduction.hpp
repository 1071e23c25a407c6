// The reduction of one materialized helicity schedule's amplitude roots to resolved values: the
// coherent groups sum their routed roots times the schedule's root factors, then leading colour
// adds each group's weighted squared sum to its colour components and contracted colour contracts
// the group sums pairwise.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <span>

#include "engine/compiled/lane/compiled_route.hpp"

namespace trindle {

struct GenericAmplitudeStage;
struct ResolvedPhysicsMetadata;

// The factor each amplitude root enters one helicity with; absent roots do not enter it.
using MaterializedRootFactor = std::optional<std::complex<double>>;

// The resolved values of the stage's amplitude outputs for `point_count` points as helicity
// `helicity_position`: one helicity position, the selected colour positions (all without a
// selection), every value times `normalization`. InvalidArgument "generic amplitude output
// dimensions overflow", "generic amplitude output buffer has length {}, expected {}",
// "materialized helicity reduction requires coherent amplitude-group metadata", "resolved metadata
// is missing coherent group {}", "resolved NLC/full evaluation requires one contracted color
// component", "colour contraction group count does not match coherent groups"; Integrity "helicity
// recurrence route table has {} roots, expected {}"; Selector "runtime helicity index {} is out of
// range"; the colour selection's own errors.
ResolvedValues reduce_materialized_helicity(GenericAmplitudeStage& stage, std::uint64_t point_count,
                                            const ResolvedPhysicsMetadata& metadata, std::uint64_t helicity_position,
                                            std::span<const MaterializedRootFactor> root_factors, RouteSelection colors,
                                            double normalization);

}  // namespace trindle
