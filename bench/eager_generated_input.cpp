#include "eager_generated_input.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "eager/plan/plan_v3.hpp"

namespace trindle::bench {

namespace {
constexpr std::uint32_t kMissing = kEagerMissingId;

// The IR texts the container's load reads: the normalization, and the sources of an incoming e+, an
// incoming e- and an outgoing mu+ of helicity -1 with the crossings they apply (the tests'
// e+ e- -> mu+ mu- input writes them alike).
constexpr const char* kNormalizationIr =
    R"({"average_factor":4.0,"color_factor":1.0,"electroweak_coupling_power":2,"global_coupling_factor":1.0,)"
    R"("identical_factor":1.0,"qcd_coupling_power":0})";
constexpr const char* kNegatedCrossingIr =
    R"({"chirality_factor":1,"helicity_factor":-1,"momentum_transform":"negate-four-momentum","phase":[1.0,0.0],)"
    R"("spin_state_factor":-1})";
constexpr const char* kIdentityCrossingIr =
    R"({"chirality_factor":1,"helicity_factor":1,"momentum_transform":"identity","phase":[1.0,0.0],)"
    R"("spin_state_factor":1})";
std::string fermion_source_ir(const char* name, const char* anti, const char* species, int pdg, const char* orientation,
                              const char* basis) {
  const int sign = std::string_view(orientation) == "particle" ? 1 : -1;
  return fmt::format(
      R"({{"basis":"{5}","component_dimension":4,"crossing":{6},"identity":{{"anti_canonical_id":"{1}",)"
      R"("anti_display_name":"{1}","anti_pdg_label":{3},"canonical_id":"{0}","display_name":"{0}",)"
      R"("orientation":"{4}","pdg_label":{2},"self_conjugate":false,"species_id":"{7}"}},"mass_parameter":null,)"
      R"("states":[{{"chirality":{8},"helicity":-1,"spin_state":-1}},{{"chirality":{9},"helicity":1,"spin_state":1}}],)"
      R"("statistics":"fermion","wavefunction_family":"fermion","width_parameter":null}})",
      name, anti, pdg, -pdg, orientation, basis, kNegatedCrossingIr, species, -sign, sign);
}
}  // namespace

// Three source currents, an incoming e+ and e- and an outgoing mu+ of helicity -1 (legs 0, 1, 2);
// interaction k joins currents 0 and 1 at stage 2 into current 3 + k (all produced currents share
// the bitset {0, 1}), in evaluation groups of four; a root for every tenth interaction's current,
// contracted with source current 2 by a prepared kernel of its own and coupling r % 64 (or
// directly, by the coefficients of its contraction IR, with `direct_roots`), root r in coherent
// group r % G (so every group owns a root). Factor j is j + 1; coupling c has factor c and names
// parameter c % 64. Reduction member i (group i / M) takes the selector pair p = i % (H x C):
// helicity selector p % H and colour selector (p / H + p % H) % C, so that the members of a group
// are distinct pairs and every pair of selectors is spread over the groups. The input describes a
// process its container's load accepts as far as the container shows.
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
  b.string_catalog.push_back("external_parameter");
  for (std::uint32_t i = 0; i < kIrs; ++i) b.canonical_ir_catalog.push_back(fmt::format("ir{}", i));
  // IR texts kIrs to kIrs + 5.
  const std::uint32_t normalization_ir = kIrs, negated_ir = kIrs + 1, identity_ir = kIrs + 2;
  for (const std::string& text :
       {std::string(kNormalizationIr), std::string(kNegatedCrossingIr), std::string(kIdentityCrossingIr),
        fermion_source_ir("e-", "e+", "electron", 11, "particle", "dirac-row-spinor"),
        fermion_source_ir("e+", "e-", "electron", -11, "antiparticle", "dirac-column-spinor"),
        fermion_source_ir("mu+", "mu-", "muon", -13, "antiparticle", "dirac-column-spinor")}) {
    b.canonical_ir_catalog.push_back(text);
  }
  b.semantic_limitations = {"exact factors are rational"};
  for (const char* single : {"metadata", "lc_replay_metadata", "helicity_proof_metadata",
                             "helicity_materialization_metadata", "color_contraction_metadata"}) {
    b.set_rows(single, 1);
  }
  b.u32("metadata", "normalization_ir_id") = {normalization_ir};
  b.u32("lc_replay_metadata", "physical_sector_ids_sequence_id") = {kMissing};
  b.u32("lc_replay_metadata", "materialized_sector_ids_sequence_id") = {kMissing};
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
  b.u32("sources", "source_ir_id") = {kIrs + 3, kIrs + 4, kIrs + 5};
  b.u32("sources", "crossing_ir_id") = {negated_ir, negated_ir, identity_ir};
  b.u32("sources", "declared_state_index") = {1, 1, 0};
  // What the sources' currents carry: their physical particles, legs, crossed states (spin state
  // the i32 sequence [-1], after the helicity selectors' pairs) and ancestry.
  fill(b.i32("currents", "particle_id"), 3, [](std::uint32_t i) { return std::array{-11, 11, -13}[i]; });
  fill(b.u32("currents", "source_leg_label"), 3, [](std::uint32_t i) { return i; });
  fill(b.i32("currents", "source_helicity"), 3, [](std::uint32_t) { return -1; });
  fill(b.i32("currents", "chirality"), 3, [](std::uint32_t i) { return std::array{1, -1, 1}[i]; });
  fill(b.u32("currents", "spin_state_sequence_id"), 3, [&](std::uint32_t) { return helicity_selectors; });
  fill(b.u32("currents", "helicity_ancestry_bitset_id"), 3, [](std::uint32_t i) { return i; });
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
  // A kernel root closes through a kernel of its own and a coupling; a direct root has neither.
  const bool direct = shape.direct_roots;
  fill(b.u32("roots", "coupling_id"), roots, [&](std::uint32_t r) { return direct ? kMissing : r % kCouplings; });
  fill(b.u32("roots", "coupling_factor_id"), roots, [&](std::uint32_t r) { return direct ? 0 : r % kCouplings; });
  fill(b.u32("roots", "helicity_weight_factor_id"), roots, [](std::uint32_t r) { return r % kFactors; });
  fill(b.u32("roots", "coherent_group_id"), roots, [&](std::uint32_t r) { return r % coherent_groups; });
  fill(b.u32("roots", "kernel_id"), roots, [&](std::uint32_t r) { return direct ? kMissing : 32 + r % 32; });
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
  // i32 sequences: one pair of helicities per helicity selector, then the sources' spin state [-1].
  b.set_rows("i32_sequence_ranges", helicity_selectors + 1);
  fill(b.u64("i32_sequence_ranges", "start"), helicity_selectors + 1,
       [](std::uint32_t h) { return 2 * std::uint64_t{h}; });
  fill(b.u64("i32_sequence_ranges", "count"), helicity_selectors + 1,
       [&](std::uint32_t h) { return std::uint64_t{h < helicity_selectors ? 2u : 1u}; });
  b.set_rows("i32_sequence_values", 2 * helicity_selectors + 1);
  fill(b.i32("i32_sequence_values", "value"), 2 * helicity_selectors + 1,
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
