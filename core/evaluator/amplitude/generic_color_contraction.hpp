// The colour contraction of a compiled amplitude stage as its manifest declares it, checked
// against the stage's coherent amplitude groups and turned into a built contraction; with the small
// operations the amplitude evaluators use around it: a root's coherent group identifier, the
// output permutation of an amplitude evaluator, the logical entry count and two filters.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "records/amplitude_roots.hpp"
#include "records/color_contraction.hpp"
#include "evaluator/amplitude/contraction_blocks.hpp"
#include "evaluator/backend/evaluator_buffers.hpp"  // EvaluatorComplex

namespace trindle {

// None without a manifest. InvalidArgument for every refusal ("generic colour contraction is
// unsupported: {}", "colour contraction repeats coherent group identifier {}", "colour contraction
// declares {} groups but runtime has {} coherent groups", "colour contraction cannot mix expanded
// entries with a repeated block", unknown groups, the repeated block's shape and entries, the Walsh
// factorization's errors), except Artifact "expanded colour contraction weight must have two finite
// components".
std::optional<GenericColorContraction> build_generic_color_contraction(
    const std::optional<GenericColorContractionManifest>& manifest, std::span<const CoherentAmplitudeGroup> groups);

// The `coherent_group_id` of the root at `position`: none when absent or null, an integer within
// the signed 64-bit range, or a decimal string with an optional sign. InvalidArgument "generic
// coherent group id exceeds i64", "could not parse generic coherent group id {}: {}", "generic
// coherent group id for root {} must be an integer or string".
std::optional<std::int64_t> parse_coherent_group_id(const GenericAmplitudeRootManifest& root, std::uint64_t position);

// destination[p·K + permutation[k]] = outputs[p·K + k] for every point p, the rest zero (K the
// permutation's length). Integrity "amplitude evaluator output mapping has an inconsistent buffer
// length" unless the outputs hold points × K values.
void apply_amplitude_output_permutation(std::uint64_t points, std::span<const std::uint64_t> permutation,
                                        std::span<const EvaluatorComplex> outputs,
                                        std::vector<EvaluatorComplex>& destination);

// The expanded entry count, else the block's entries per component times its component count, else
// 0. InvalidArgument "repeated colour contraction logical entry count overflows".
std::uint64_t color_contraction_logical_entry_count(const GenericColorContraction& contraction);

// (table[index], weight) for each pair whose table entry is present.
template <typename Value, typename Weight>
std::vector<std::pair<Value, Weight>> select_active_weighted_entries(std::span<const std::pair<std::uint64_t, Weight>> pairs,
                                                                     std::span<const std::optional<Value>> table) {
  std::vector<std::pair<Value, Weight>> out;
  for (const auto& [index, weight] : pairs) {
    if (index >= table.size()) fail_invariant("active weighted entry index");
    if (table[index]) out.emplace_back(*table[index], weight);
  }
  return out;
}

// The contraction's entries (its block when it has one) between two groups that the table marks
// active, their positions replaced by the table's values.
std::vector<GenericContractionEntry> select_active_contraction_entries(
    const GenericColorContraction& contraction, std::span<const std::optional<std::uint64_t>> active);

}  // namespace trindle
