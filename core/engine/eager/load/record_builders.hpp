// The per-row record builders of the eager loaders: each turns one row of a decoded eager plan (or
// one record of its colour topology replay metadata) into the record a loader keeps or returns —
// runtime couplings, the public colour-flow ids of the colour selectors, the exact values of
// closures, attachments and colour contractions, the JSON objects of the exact sections and the
// momentum slots of the plan.
//
// A loader applies a builder to every row in row order and stops at the first error, which it
// returns unchanged; no builder changes the plan. Exact values are carried as exact texts
// (exact_text.hpp). Every JSON object is key-ordered; integers are unsigned JSON numbers where the
// field is unsigned and signed ones where it is signed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "eager/container/sequences.hpp"
#include "eager/plan/plan_v3.hpp"
#include "engine/eager/lane/runtime_couplings.hpp"  // EagerRuntimeCoupling
#include "engine/eager/load/exact_text.hpp"
#include "json/json_value.hpp"

namespace trindle {

struct GenericColorContractionEntryManifest;
struct GenericRepeatedColorContractionEntryManifest;
struct GenericColorTopologyReplayMappingManifest;
struct GenericColorTopologyReplayGroupRouteManifest;
struct GenericColorTopologyReplayPhysicalGroupManifest;
struct GenericMomentumSlotManifest;

// ---------------------------------------------------------------------------------------------
// Couplings.

// The row's constant factor (label "coupling constant", the failures of
// `exact_factor_pair_text`) with its two parameters.
EagerRuntimeCoupling build_eager_runtime_coupling(std::span<const EagerExactFactorRow> factors,
                                                  const EagerCouplingRow& row);

// ---------------------------------------------------------------------------------------------
// Colour selectors.

// Leading-colour words (one-based external labels) compare element by element; a word may be
// looked up by any contiguous range of u32 values.
struct ColorWordLess {
  using is_transparent = void;
  bool operator()(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) const noexcept;
};

// What the process physics says of the "lc-flow" component with a given word.
struct PublicColorFlow {
  std::string id;
  std::vector<std::uint32_t> representative_word;
  bool computed = false;

  bool operator==(const PublicColorFlow&) const = default;
};

// The public colour flows of the process physics, keyed by their word.
using PublicColorWordMap = std::map<std::vector<std::uint32_t>, PublicColorFlow, ColorWordLess>;

// The values of sequence `sequence_id` (borrowed from `values`). Integrity "compact native {}
// references unknown sequence {}" for an id not below the number of ranges, Artifact "compact
// native {} range overflows", Integrity "compact native {} range is out of bounds" (label first).
std::span<const std::uint32_t> u32_sequence_slice(std::span<const EagerRange> ranges,
                                                  std::span<const std::uint32_t> values, std::uint32_t sequence_id,
                                                  std::string_view label);

// The id of the public colour flow with `word`: Integrity "compact native color selector word {}
// is absent from public physics" (the word as "[1, 2, 3]"), then "compact native color selector {}
// is inconsistent with public physics" (the flow's id) unless its computed flag and representative
// word are the given ones.
std::string public_color_flow_id(const PublicColorWordMap& flows, std::span<const std::uint32_t> word,
                                 std::span<const std::uint32_t> representative_word, bool computed);

// The public colour-flow id of a colour selector whose words are read from the plan's u32
// sequences with `u32_sequence_slice` (labels "color selector word", then "color selector
// representative word").
std::string resolve_color_selector_flow(const EagerColorSelectorRow& row,
                                        const EagerSequenceCatalog<std::uint32_t>& sequences,
                                        const PublicColorWordMap& flows);

// The same with both words taken from the projected sequences: a missing id fails with Integrity
// "compact native {} references unknown projected sequence {}" (label, id).
std::string resolve_projected_color_selector_flow(const EagerColorSelectorRow& row,
                                                  const EagerU32Sequences& projection,
                                                  const PublicColorWordMap& flows);

// ---------------------------------------------------------------------------------------------
// Closures.

// A direct closure: its colour factor and one coefficient per component.
struct EagerExactDirectClosure {
  ExactFactorPair color;
  std::vector<ExactFactorPair> coefficients;

  bool operator==(const EagerExactDirectClosure&) const = default;
};

// A closure through a kernel: its colour and normalization factors.
struct EagerExactKernelClosure {
  ExactFactorPair color;
  ExactFactorPair normalization;

  bool operator==(const EagerExactKernelClosure&) const = default;
};

struct EagerExactClosure {
  std::variant<EagerExactDirectClosure, EagerExactKernelClosure> value;
  std::uint32_t kernel_id = kEagerMissingId;
  std::uint32_t left_value = 0;
  std::uint32_t right_value = 0;
  std::uint32_t amplitude_index = 0;
  std::uint32_t coherent_group_id = 0;
  std::uint32_t coupling_id = kEagerMissingId;
  std::uint32_t selector_domain_id = 0;
  std::uint8_t output_factor_source = 0;

  bool operator==(const EagerExactClosure&) const = default;
};

// The colour factor ("closure color"); then, for a direct closure (no kernel), the run of direct
// coefficients (label "direct closure coefficients": Artifact "eager {} range overflows",
// Integrity "eager {} range is out of bounds") through `build_direct_coefficient_value`, else the
// normalization factor ("closure normalization"). Factor failures are those of
// `exact_factor_pair_text`.
EagerExactClosure build_exact_closure(const EagerPlanV3& plan, const EagerClosureRow& row);

// Coefficient `position` of a closure's run: Integrity "eager exact direct coefficients are not
// component ordered" unless its `component_index` is `position`; then its factor ("direct
// coefficient").
ExactFactorPair build_direct_coefficient_value(std::span<const EagerExactFactorRow> factors,
                                               const EagerDirectCoefficientRow& row, std::uint64_t position);

// The two weight factors of a coherent group.
struct EagerGroupWeightFactorIds {
  std::uint32_t helicity_weight_factor_id = 0;
  std::uint32_t all_sector_weight_factor_id = 0;

  bool operator==(const EagerGroupWeightFactorIds&) const = default;
};

struct EagerReductionGroupWeights {
  std::uint32_t coherent_group_id = 0;
  EagerGroupWeightFactorIds factor_ids;

  bool operator==(const EagerReductionGroupWeights&) const = default;
};

// Coherent-group id to its weight factors, and to its colour sector.
using EagerGroupWeightMap = std::map<std::uint32_t, EagerGroupWeightFactorIds>;
using EagerGroupColorSectorMap = std::map<std::uint32_t, std::uint32_t>;

// The group's weight factors, both checked with `exact_factor_real` ("helicity weight", then
// "all-sector weight"; the values are dropped).
EagerReductionGroupWeights check_reduction_group_weights(std::span<const EagerExactFactorRow> factors,
                                                         const EagerReductionGroupRow& row);

// The exact-section object of a closure: {"all_sector_weight", "coherent_group_id",
// "color_sector_id", "helicity_weight", "kind" ("direct-contraction" or "kernel-closure"),
// "output_index", "root_id"}. Integrity "eager exact closure references an unknown coherent group"
// when the group has no weights, then "eager exact closure references an unknown coherent-group
// color sector" when it has no colour sector; the weights are `exact_factor_real_text`.
JsonValue build_exact_closure_json(std::span<const EagerExactFactorRow> factors, const EagerClosureRow& row,
                                   const EagerGroupWeightMap& weights, const EagerGroupColorSectorMap& color_sectors);

// ---------------------------------------------------------------------------------------------
// Colour contraction, attachments and selector domains.

// One entry of the colour-contraction run: {"left_group_id", "right_group_id", "symmetry_factor",
// "weight"}. Integrity "eager exact color-contraction range contains another entry kind" for
// another kind; the weight is factor `third` ("color-contraction weight"), the symmetry factor
// the text of 1.0 without `fourth`, else its `exact_factor_real_text` ("color symmetry factor").
JsonValue build_color_contraction_json(std::span<const EagerExactFactorRow> factors,
                                       const EagerReductionEntryRow& entry);

struct EagerExactAttachment {
  std::array<ExactFactorPair, 3> factors;  // colour, evaluation, normalization
  ExactFactorPair representative;
  std::uint32_t result_current_id = 0;
  std::uint32_t selector_domain_id = 0;

  bool operator==(const EagerExactAttachment&) const = default;
};

// The representative factor is checked first ("attachment representative"): the failures of
// `exact_factor_pair_text`, then Integrity "eager exact attachment representative factor is zero"
// when both its parts are zero. Then the factors "attachment color", "attachment evaluation",
// "attachment normalization" and "attachment representative".
EagerExactAttachment build_exact_attachment(std::span<const EagerExactFactorRow> factors,
                                            const EagerAttachmentRow& row);

// A copy of the domain's coherent-group ids (label "selector-domain members": Artifact "eager {}
// range overflows", Integrity "eager {} range is out of bounds").
std::vector<std::uint32_t> collect_selector_domain_members(std::span<const std::uint32_t> memberships,
                                                           const EagerSelectorDomainRow& row);

// ---------------------------------------------------------------------------------------------
// Colour topology replay metadata.

// {"left_group_id", "right_group_id", "symmetry_factor", "weight"}: Integrity "eager exact color
// replay symmetry factor is invalid" for a non-finite symmetry factor, then the weight's
// `exact_pair_text` ("color replay contraction").
JsonValue build_color_contraction_entry_json(const GenericColorContractionEntryManifest& entry);

// {"left_group_index", "right_group_index", "symmetry_factor", "weight"}: Integrity "eager exact
// repeated color symmetry factor is invalid", label "repeated color replay contraction".
JsonValue build_repeated_color_contraction_entry_json(const GenericRepeatedColorContractionEntryManifest& entry);

// {"group_routes", "label_permutation"}: the routes through `build_color_replay_group_route_json`
// (the first error ends the mapping), the permutation as {"representative_label", "sector_label"}.
JsonValue build_color_replay_mapping_json(const GenericColorTopologyReplayMappingManifest& mapping);

// {"factor", "source_group_id", "target_group_id"}, the factor's `exact_pair_text` ("color replay
// route").
JsonValue build_color_replay_group_route_json(const GenericColorTopologyReplayGroupRouteManifest& route);

// {"color_sector_id", "color_word", "group_id", "helicities", "helicity_weight"}: Integrity "eager
// exact color replay helicity weight is invalid" unless the weight is finite and above zero.
JsonValue build_color_replay_physical_group_json(const GenericColorTopologyReplayPhysicalGroupManifest& group);

// ---------------------------------------------------------------------------------------------
// Momentum slots.

// The slot of a momentum row over `external_particle_count` legs. In this order: Integrity "eager
// momentum slot does not contain four components"; the failures of `eager_bitset_words`; per set
// bit l of word j (low bits first) the label 64·j + l + 1, Integrity "eager momentum mask exceeds
// the external-particle count" above the count (`err_eager_momentum_label_overflows` when it
// cannot be formed); Integrity "eager momentum slot has an empty external mask" without a label;
// Compatibility "eager momentum metadata cannot project a bitset wider than 64 bits" when a word
// after the first is not zero.
GenericMomentumSlotManifest build_eager_momentum_slot(const EagerPlanV3& plan, const EagerMomentumSlotRow& row,
                                                      std::uint64_t external_particle_count);

}  // namespace trindle
