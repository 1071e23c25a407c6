#include "eager_generated_input.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "eager/plan/plan_v3.hpp"

namespace trindle::bench {

namespace {
constexpr std::uint32_t kMissing = kEagerMissingId;
}  // namespace

// Three source currents; interaction k joins currents 0 and 1 at stage 2 into current 3 + k (all
// produced currents share the bitset {0, 1}), in evaluation groups of four; a root for every tenth
// interaction's current, contracted with source current 2 by a prepared kernel without coupling
// (or directly, by the coefficients of its contraction IR, with `direct_roots`),
// root r in coherent group r % G (so every group owns a root). Factor j is j + 1; coupling c has
// factor c and names parameter c % 64. Reduction member i (group i / M) takes the selector pair
// p = i % (H x C): helicity selector p % H and colour selector (p / H + p % H) % C, so that the
// members of a group are distinct pairs and every pair of selectors is spread over the groups.
test::EagerLoweringInputBuilder generated_eager_input(const GeneratedEagerShape& shape) {
  constexpr std::uint32_t kFactors = 1024, kCouplings = 64, kParameters = 64, kIrs = 16;
  const std::uint32_t interactions = shape.interactions;
  const std::uint32_t currents = 3 + interactions;
  const std::uint32_t roots = interactions / 10;
  const std::uint32_t groups = interactions / 4;
  const std::uint32_t coherent_groups = shape.coherent_groups;
  const std::uint32_t helicity_selectors = shape.helicity_selectors;
  const std::uint32_t color_selectors = shape.color_selectors;
  const std::uint32_t members = coherent_groups * shape.members_per_group;
  if (roots < coherent_groups || shape.members_per_group > helicity_selectors * color_selectors) {
    throw std::logic_error("generated eager lowering input: a coherent group without root or repeated members");
  }

  test::EagerLoweringInputBuilder b;
  b.process_key = "generated";
  b.model_name = "generated";
  b.string_catalog.push_back("1");
  for (std::uint32_t p = 0; p < kParameters; ++p) b.string_catalog.push_back(fmt::format("p{}", p));
  b.string_catalog.push_back("real");
  for (std::uint32_t i = 0; i < kIrs; ++i) b.canonical_ir_catalog.push_back(fmt::format("ir{}", i));
  b.semantic_limitations = {"exact factors are rational"};
  for (const char* single : {"metadata", "lc_replay_metadata", "helicity_proof_metadata",
                             "helicity_materialization_metadata", "color_contraction_metadata"}) {
    b.set_rows(single, 1);
  }
  const auto fill = [](auto& column, std::uint32_t count, auto value) {
    for (std::uint32_t i = 0; i < count; ++i) column[i] = value(i);
  };

  b.set_rows("currents", currents);
  fill(b.u32("currents", "id"), currents, [](std::uint32_t i) { return i; });
  fill(b.u32("currents", "dimension"), currents, [](std::uint32_t) { return 4u; });
  fill(b.u8("currents", "is_source"), currents, [](std::uint32_t i) { return std::uint8_t{i < 3}; });
  fill(b.u32("currents", "momentum_mask_bitset_id"), currents, [](std::uint32_t i) { return i < 3 ? i : 3u; });
  fill(b.u32("currents", "propagator_kernel_id"), currents, [](std::uint32_t) { return kMissing; });

  b.set_rows("sources", 3);
  for (const char* column : {"source_id", "current_id", "external_label", "input_momentum_slot"}) {
    b.u32("sources", column) = {0, 1, 2};
  }
  b.set_rows("momentum_masks", 4);
  b.u32("momentum_masks", "slot_id") = {0, 1, 2, 3};
  b.u32("momentum_masks", "bitset_id") = {0, 1, 2, 3};
  b.set_rows("bitset_ranges", 4);
  b.u64("bitset_ranges", "start") = {0, 1, 2, 3};
  b.u64("bitset_ranges", "count") = {1, 1, 1, 1};
  b.u64("bitset_ranges", "bit_count") = {1, 1, 1, 2};
  b.set_rows("bitset_words", 4);
  b.u64("bitset_words", "value") = {1, 2, 4, 3};

  b.set_rows("interactions", interactions);
  fill(b.u32("interactions", "id"), interactions, [](std::uint32_t k) { return k; });
  fill(b.u32("interactions", "stage_subset_size"), interactions, [](std::uint32_t) { return 2u; });
  fill(b.u32("interactions", "right_current_id"), interactions, [](std::uint32_t) { return 1u; });
  fill(b.u32("interactions", "result_current_id"), interactions, [](std::uint32_t k) { return 3 + k; });
  fill(b.u32("interactions", "coupling_id"), interactions, [](std::uint32_t k) { return k % kCouplings; });
  fill(b.u32("interactions", "coupling_factor_id"), interactions, [](std::uint32_t k) { return k % kCouplings; });
  fill(b.u32("interactions", "color_factor_id"), interactions, [](std::uint32_t k) { return k % kFactors; });
  fill(b.u32("interactions", "evaluation_factor_id"), interactions, [](std::uint32_t k) { return (k / 4) % kFactors; });
  fill(b.u32("interactions", "evaluation_group_id"), interactions, [](std::uint32_t k) { return k / 4; });
  fill(b.u8("interactions", "full_tensor_network_ready"), interactions, [](std::uint32_t) { return std::uint8_t{1}; });
  fill(b.u32("interactions", "kernel_id"), interactions, [](std::uint32_t k) { return k % 32; });
  fill(b.u8("interactions", "canonical_input_order"), 2 * interactions,
       [](std::uint32_t i) { return static_cast<std::uint8_t>((i / 2) % 2 == 0 ? i % 2 : 1 - i % 2); });
  fill(b.u32("interactions", "kernel_normalization_factor_id"), interactions,
       [](std::uint32_t k) { return k % kFactors; });
  fill(b.u8("interactions", "output_factor_source"), interactions,
       [](std::uint32_t k) { return static_cast<std::uint8_t>(k % 3); });

  b.set_rows("interaction_groups", groups);
  fill(b.u32("interaction_groups", "representative_interaction_id"), groups, [](std::uint32_t g) { return 4 * g; });
  fill(b.u64("interaction_groups", "member_start"), groups, [](std::uint32_t g) { return 4 * std::uint64_t{g}; });
  fill(b.u64("interaction_groups", "member_count"), groups, [](std::uint32_t) { return std::uint64_t{4}; });
  b.set_rows("interaction_group_members", interactions);
  fill(b.u32("interaction_group_members", "interaction_id"), interactions, [](std::uint32_t k) { return k; });

  b.set_rows("roots", roots);
  fill(b.u32("roots", "id"), roots, [](std::uint32_t r) { return r; });
  fill(b.u32("roots", "left_current_id"), roots, [](std::uint32_t r) { return 3 + 10 * r; });
  fill(b.u32("roots", "right_current_id"), roots, [](std::uint32_t) { return 2u; });
  fill(b.u32("roots", "color_factor_id"), roots, [](std::uint32_t r) { return r % kFactors; });
  fill(b.u32("roots", "contraction_ir_id"), roots, [](std::uint32_t r) { return r % kIrs; });
  fill(b.u32("roots", "coupling_id"), roots, [](std::uint32_t) { return kMissing; });
  fill(b.u32("roots", "helicity_weight_factor_id"), roots, [](std::uint32_t r) { return r % kFactors; });
  fill(b.u32("roots", "coherent_group_id"), roots, [&](std::uint32_t r) { return r % coherent_groups; });
  fill(b.u32("roots", "kernel_id"), roots, [&](std::uint32_t r) { return shape.direct_roots ? kMissing : r % 32; });
  fill(b.u8("roots", "canonical_input_order"), 2 * roots, [](std::uint32_t i) { return std::uint8_t(i % 2); });

  b.set_rows("exact_factors", kFactors);
  fill(b.f64("exact_factors", "real"), kFactors, [](std::uint32_t j) { return j + 1.0; });
  fill(b.u32("exact_factors", "source_ir_id"), kFactors, [](std::uint32_t) { return kMissing; });

  // u32 sequences: one parameter name per coupling, then one colour word per colour selector.
  b.set_rows("couplings", kCouplings);
  fill(b.u32("couplings", "constant_factor_id"), kCouplings, [](std::uint32_t c) { return c; });
  fill(b.u32("couplings", "parameter_name_ids_sequence_id"), kCouplings, [](std::uint32_t c) { return c; });
  const std::uint32_t u32_sequences = kCouplings + color_selectors;
  b.set_rows("u32_sequence_ranges", u32_sequences);
  fill(b.u64("u32_sequence_ranges", "start"), u32_sequences, [](std::uint32_t s) { return std::uint64_t{s}; });
  fill(b.u64("u32_sequence_ranges", "count"), u32_sequences, [](std::uint32_t) { return std::uint64_t{1}; });
  b.set_rows("u32_sequence_values", u32_sequences);
  fill(b.u32("u32_sequence_values", "value"), kCouplings,
       [](std::uint32_t c) { return 1 + c % kParameters; });

  b.set_rows("model_parameters", kParameters);
  fill(b.u32("model_parameters", "name_string_id"), kParameters, [](std::uint32_t p) { return 1 + p; });
  fill(b.u32("model_parameters", "kind_string_id"), kParameters, [](std::uint32_t) { return 1 + kParameters; });
  fill(b.f64("model_parameters", "default_value"), kParameters, [](std::uint32_t p) { return p + 1.0; });
  fill(b.u32("model_parameters", "default_factor_id"), kParameters, [](std::uint32_t p) { return p; });
  fill(b.u32("model_parameters", "runtime_name_string_id"), kParameters, [](std::uint32_t) { return kMissing; });
  fill(b.i32("model_parameters", "complex_component"), kParameters, [](std::uint32_t) { return -1; });

  b.set_rows("contraction_coefficients", 4 * kIrs);
  fill(b.u32("contraction_coefficients", "contraction_ir_id"), 4 * kIrs, [](std::uint32_t i) { return i / 4; });
  fill(b.u32("contraction_coefficients", "component_index"), 4 * kIrs, [](std::uint32_t i) { return i % 4; });
  fill(b.u32("contraction_coefficients", "factor_id"), 4 * kIrs, [](std::uint32_t i) { return i; });

  b.set_rows("coherent_groups", coherent_groups);
  fill(b.u32("coherent_groups", "id"), coherent_groups, [](std::uint32_t g) { return g; });
  // i32 sequences: one pair of helicities per helicity selector.
  b.set_rows("i32_sequence_ranges", helicity_selectors);
  fill(b.u64("i32_sequence_ranges", "start"), helicity_selectors, [](std::uint32_t h) { return 2 * std::uint64_t{h}; });
  fill(b.u64("i32_sequence_ranges", "count"), helicity_selectors, [](std::uint32_t) { return std::uint64_t{2}; });
  b.set_rows("i32_sequence_values", 2 * helicity_selectors);
  fill(b.i32("i32_sequence_values", "value"), 2 * helicity_selectors,
       [](std::uint32_t i) { return i % 2 == 0 ? -1 : 1; });
  b.set_rows("helicity_selectors", helicity_selectors);
  fill(b.u32("helicity_selectors", "values_sequence_id"), helicity_selectors, [](std::uint32_t h) { return h; });
  fill(b.u32("helicity_selectors", "representative_sequence_id"), helicity_selectors,
       [](std::uint32_t h) { return h; });
  fill(b.u8("helicity_selectors", "computed"), helicity_selectors, [](std::uint32_t) { return std::uint8_t{1}; });
  b.set_rows("color_selectors", color_selectors);
  fill(b.u32("color_selectors", "word_sequence_id"), color_selectors, [](std::uint32_t s) { return kCouplings + s; });
  fill(b.u32("color_selectors", "representative_word_sequence_id"), color_selectors,
       [](std::uint32_t s) { return kCouplings + s; });
  fill(b.u8("color_selectors", "computed"), color_selectors, [](std::uint32_t) { return std::uint8_t{1}; });
  b.set_rows("reduction_members", members);
  const std::uint32_t pairs = helicity_selectors * color_selectors;
  fill(b.u32("reduction_members", "coherent_group_id"), members,
       [&](std::uint32_t i) { return i / shape.members_per_group; });
  fill(b.u32("reduction_members", "helicity_selector_id"), members,
       [&](std::uint32_t i) { return i % pairs % helicity_selectors; });
  fill(b.u32("reduction_members", "color_selector_id"), members, [&](std::uint32_t i) {
    const std::uint32_t p = i % pairs;
    return (p / helicity_selectors + p % helicity_selectors) % color_selectors;
  });
  return b;
}

}  // namespace trindle::bench
