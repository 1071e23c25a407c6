// The contracted-colour side of the on-the-fly lane: its family record, the execution report its
// tiles merge, and the tile services shared by plain, profiled and resolved evaluation. The lane's
// member operations (preparation, resize, promotion, discard, tile execution with colour reduction)
// are declared with the lane.
//
// A selection of H helicities over the n structural colours is H x n structural queries,
// helicity-major: query q is helicity position q / n and structural colour q mod n. The family's
// amplitude projection holds one optional destination per (helicity position h, structural owner
// o) at h x n + o.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/native_profile/native_profile.hpp"
#include "recurrence/color_contraction/color_contraction_payload.hpp"
#include "recurrence/on_the_fly/query_family_arena.hpp"
#include "recurrence/on_the_fly/query_family_union.hpp"
#include "recurrence/on_the_fly/streamed_query_family.hpp"

namespace trindle {

// The prepared contracted selection and its family. Retained: state 0 without a family (every
// structural query zero), 1 naming a family slot (generation and index). Pending: state 0.
struct ContractedFamilyRecord {
  std::uint64_t state = 0;
  std::uint64_t handle_generation = 0;
  std::uint64_t handle_index = 0;
  std::vector<std::uint64_t> helicity_ordinals;  // strictly increasing
  std::vector<AmplitudeProjectionSlot> amplitude_projection;  // H x n slots
  std::uint64_t structural_color_count = 0;  // n
  std::uint32_t has_family = 0;
  QueryFamilyCensus family_census{};  // unset without a family
  std::uint32_t point_capacity = 0;   // the largest tile the family's workspace was sized for
};

// The executed calls and rows of the four row-group kinds, and whether every merged tile ran on a
// family already retained. Flag 2: nothing merged yet.
struct ContractedExecutionReport {
  std::uint32_t source_calls = 0;
  std::uint32_t source_rows = 0;
  std::uint32_t contribution_calls = 0;
  std::uint32_t contribution_rows = 0;
  std::uint32_t finalization_calls = 0;
  std::uint32_t finalization_rows = 0;
  std::uint32_t closure_calls = 0;
  std::uint32_t closure_rows = 0;
  std::uint8_t flag = 2;

  friend bool operator==(const ContractedExecutionReport&, const ContractedExecutionReport&) = default;
};

// What a timed contracted tile measured. Without a family the counters are 0 and the flag is
// true when no pending family existed at the tile.
struct ContractedTileReport {
  std::chrono::nanoseconds binding{0};
  std::chrono::nanoseconds packing{0};
  std::chrono::nanoseconds execution{0};
  ContractedExecutionReport report;
};

// A profiled or resolved contracted call: its merged report (all counters 0 and the flag false
// when no tile reported) and its profile.
struct ContractedProfiledRun {
  ContractedExecutionReport report;
  NativeProfile profile;
};

// The check opening every contracted tile operation, `momenta` values for `points` points:
// InvalidArgument "on-the-fly contracted input, output, tile, or normalization shape is invalid"
// (no point, no lane capacity, momenta not a multiple of the points, a normalization not finite or
// negative (-0.0 passes), an output of another length than `expected_output`); Integrity
// "on-the-fly contracted execution requires a supported one-component metric" (not one component,
// no destination, or a factorized part other than a symmetric-group Fourier plan); Integrity
// `schema::kOnTheFlyKernelColorStorageWithoutSymmetricGroup` (convolution-kernel storage without
// its symmetric-group part, which no reducer can run).
void check_contracted_tile_arguments(std::uint64_t momenta, std::uint32_t points,
                                     const RecurrenceColorContraction& contraction, std::uint64_t lane_capacity,
                                     std::uint64_t output, std::uint64_t expected_output, double normalization);

// Merges one tile's report: copied into an accumulator that has none yet, else added counter by
// counter (the flags and-ed). InvalidArgument "on-the-fly contracted execution report {counter}
// exceeds u32" at the first counter that overflows; the earlier ones keep their sums.
void merge_contracted_execution_report(ContractedExecutionReport& accumulator, const ContractedExecutionReport& tile);

// The error values of the contracted colour reduction and streamed construction.
TrindleError err_contracted_projection_shape_exceeds_usize();
TrindleError err_contracted_left_offset_exceeds_usize();
TrindleError err_contracted_right_offset_exceeds_usize();
TrindleError err_symmetric_group_offset_exceeds_usize();
TrindleError err_contracted_family_has_no_work_census();

}  // namespace trindle
