/*
 * Turns rows of an eager plan, and records of the colour-replay manifests, into resolved values
 * and JSON objects. Rows mostly hold ids, and the functions follow them through the tables passed
 * in, checking ranges and consistency before a result is returned. Exact factors and weights are
 * written to JSON as text, while ids and labels stay integers. No state is kept between calls, so
 * lookup maps must be filled beforehand: the colour word map for selector resolution, and the
 * group weight and sector maps for closure JSON.
 */
#include "engine/eager/load/record_builders.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include <fmt/format.h>

#include "common/error.hpp"
#include "engine/eager/common/retained_lookups.hpp"
#include "records/contraction_records.hpp"
#include "records/plan_storage.hpp"

namespace trindle {
namespace {

// These helpers widen narrower ids to one 64-bit type, so the signedness of a JSON number is
// chosen by name at the call and not by whichever constructor overload the argument happens to
// match.
JsonValue record_unsigned(std::uint64_t value) { return JsonValue(value); }
JsonValue record_signed(std::int64_t value) { return JsonValue(value); }
JsonValue record_text(std::string text) { return JsonValue(std::move(text)); }

// The rows [start, start + count) of `rows`, under the loaders' range messages.
template <typename Row>
std::span<const Row> record_row_range(std::span<const Row> rows, std::uint64_t start, std::uint64_t count,
                                      std::string_view label) {
  // Overflow and bounds are separate errors: start 2^64-1 with count 2 overflows, while start 8
  // with count 3 over 10 rows ends at 11 and is out of bounds. An empty range starting exactly at
  // the end is accepted.
  std::uint64_t end = 0;
  if (!checked_add(start, count, end)) fail(ErrorKind::Artifact, "eager {} range overflows", label);
  if (end > rows.size()) fail(ErrorKind::Integrity, "eager {} range is out of bounds", label);
  return rows.subspan(start, count);
}

// The projected sequence `id`.
const std::vector<std::uint32_t>& record_projected_sequence(const EagerU32Sequences& projection, std::uint32_t id,
                                                            std::string_view label) {
  // Projected ids are map keys, not positions, so gaps between them are allowed. The returned
  // reference points into `projection` and is valid only while that map is alive and the entry
  // remains in it.
  const auto it = projection.find(id);
  if (it == projection.end()) {
    fail(ErrorKind::Integrity, "compact native {} references unknown projected sequence {}", label, id);
  }
  return it->second;
}

// The exact-section form of a colour-replay contraction entry, whichever its group fields.
JsonValue record_replay_contraction_object(const char* left_key, JsonValue left, const char* right_key,
                                           JsonValue right, std::span<const double> weight,
                                           double symmetry_factor, std::string_view weight_label,
                                           std::string_view invalid_symmetry) {
  // The symmetry factor is tested before the weight is converted, so when both are bad the
  // caller's symmetry message is the one reported.
  if (!is_finite_binary64(symmetry_factor)) throw TrindleError::integrity(std::string(invalid_symmetry));
  JsonObject members;
  members.emplace_back(left_key, std::move(left));
  members.emplace_back(right_key, std::move(right));
  members.emplace_back("weight", exact_pair_json(exact_pair_text(weight, weight_label)));
  members.emplace_back("symmetry_factor", record_text(exact_value_text(symmetry_factor)));
  return key_ordered_object(std::move(members));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Couplings.

EagerRuntimeCoupling build_eager_runtime_coupling(std::span<const EagerExactFactorRow> factors,
                                                  const EagerCouplingRow& row) {
  // Only the constant is resolved to its numbers. The two parameter ids are carried over as they
  // stand in the row, for a later lookup by the user of the coupling.
  const EagerExactFactorRow& constant = finite_exact_factor(factors, row.constant_factor_id, "coupling constant");
  return {constant.real, constant.imag, row.real_parameter_id, row.imaginary_parameter_id};
}

// ---------------------------------------------------------------------------------------------
// Colour selectors.

bool ColorWordLess::operator()(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) const noexcept {
  // A shorter word sorts before its own extensions, so {1,2} comes before {1,2,3}, which comes
  // before {1,3}. Taking spans lets a lookup use a slice of the plan's values directly, without
  // first building a vector as the key.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

std::span<const std::uint32_t> u32_sequence_slice(std::span<const EagerRange> ranges,
                                                  std::span<const std::uint32_t> values, std::uint32_t sequence_id,
                                                  std::string_view label) {
  // There are two levels of indexing: the id picks a range, and the range picks values. With range
  // {start 3, count 2} over six values, the result is values 3 and 4. The result borrows from
  // `values`, so nothing is copied.
  if (sequence_id >= ranges.size()) {
    fail(ErrorKind::Integrity, "compact native {} references unknown sequence {}", label, sequence_id);
  }
  const EagerRange& range = ranges[sequence_id];
  std::uint64_t end = 0;
  if (!checked_add(range.start, range.count, end)) fail(ErrorKind::Artifact, "compact native {} range overflows", label);
  if (end > values.size()) fail(ErrorKind::Integrity, "compact native {} range is out of bounds", label);
  return values.subspan(range.start, range.count);
}

// The word alone finds the flow; the other two arguments are a cross-check that the plan and the
// public physics agree on it. Finding the word is therefore not enough: a different representative
// word or computed flag is refused.
std::string public_color_flow_id(const PublicColorWordMap& flows, std::span<const std::uint32_t> word,
                                 std::span<const std::uint32_t> representative_word, bool computed) {
  const auto it = flows.find(word);
  if (it == flows.end()) {
    fail(ErrorKind::Integrity, "compact native color selector word [{}] is absent from public physics",
         fmt::join(word, ", "));
  }
  const PublicColorFlow& flow = it->second;
  if (flow.computed != computed || !std::ranges::equal(flow.representative_word, representative_word)) {
    fail(ErrorKind::Integrity, "compact native color selector {} is inconsistent with public physics", flow.id);
  }
  return flow.id;
}

std::string resolve_color_selector_flow(const EagerColorSelectorRow& row,
                                        const EagerSequenceCatalog<std::uint32_t>& sequences,
                                        const PublicColorWordMap& flows) {
  // The selector's own word is sliced before its representative's, so a bad word id is reported
  // first. Any nonzero `computed` value in the row counts as true.
  const auto word = u32_sequence_slice(sequences.ranges, sequences.values, row.word_sequence_id, "color selector word");
  const auto representative = u32_sequence_slice(sequences.ranges, sequences.values,
                                                 row.representative_word_sequence_id,
                                                 "color selector representative word");
  return public_color_flow_id(flows, word, representative, row.computed != 0);
}

// Gives the same answer as `resolve_color_selector_flow` when the projection holds the same
// sequences, but reads whole words from a map instead of slicing a shared value array.
std::string resolve_projected_color_selector_flow(const EagerColorSelectorRow& row,
                                                  const EagerU32Sequences& projection,
                                                  const PublicColorWordMap& flows) {
  const auto& word = record_projected_sequence(projection, row.word_sequence_id, "color selector word");
  const auto& representative = record_projected_sequence(projection, row.representative_word_sequence_id,
                                                         "color selector representative word");
  return public_color_flow_id(flows, word, representative, row.computed != 0);
}

// ---------------------------------------------------------------------------------------------
// Closures.

EagerExactClosure build_exact_closure(const EagerPlanV3& plan, const EagerClosureRow& row) {
  const std::span<const EagerExactFactorRow> factors = plan.exact_factors;
  EagerExactClosure closure;
  // The colour factor applies to both closure forms, so it is resolved before the branch. It is
  // then moved into whichever form is built and must not be used after that.
  ExactFactorPair color = exact_factor_pair_text(factors, row.color_factor_id, "closure color");
  // A missing kernel id marks a direct closure. Only this branch reads the coefficient range, and
  // only the other branch reads the normalization factor, so the fields a form does not use are
  // never checked.
  if (row.kernel_id == kEagerMissingId) {
    const auto run = record_row_range(std::span<const EagerDirectCoefficientRow>(plan.direct_coefficients),
                                      row.direct_coefficient_start, row.direct_coefficient_count,
                                      "direct closure coefficients");
    EagerExactDirectClosure direct{std::move(color), {}};
    direct.coefficients.reserve(run.size());
    for (std::uint64_t i = 0; i < run.size(); ++i) {
      // The position passed is relative to the run, not to the whole table. A run of three rows
      // starting at row 12 must carry component indexes 0, 1, 2.
      direct.coefficients.push_back(build_direct_coefficient_value(factors, run[i], i));
    }
    closure.value = std::move(direct);
  } else {
    ExactFactorPair normalization = exact_factor_pair_text(factors, row.normalization_factor_id, "closure normalization");
    closure.value = EagerExactKernelClosure{std::move(color), std::move(normalization)};
  }
  // For a direct closure this stores the missing id itself, so the field agrees with the form held
  // in `value`. The other ids are copied without being looked up here.
  closure.kernel_id = row.kernel_id;
  closure.left_value = row.left_value_slot_id;
  closure.right_value = row.right_value_slot_id;
  closure.amplitude_index = row.amplitude_index;
  closure.coherent_group_id = row.coherent_group_id;
  closure.coupling_id = row.coupling_id;
  closure.selector_domain_id = row.selector_domain_id;
  closure.output_factor_source = row.output_factor_source;
  return closure;
}

ExactFactorPair build_direct_coefficient_value(std::span<const EagerExactFactorRow> factors,
                                               const EagerDirectCoefficientRow& row, std::uint64_t position) {
  // Requiring index and position to be equal rules out gaps, repeats and reordering in one test:
  // 0, 2, 1 fails at position 1. The coefficients can then be stored as a plain list without their
  // indexes.
  if (row.component_index != position) {
    throw TrindleError::integrity("eager exact direct coefficients are not component ordered");
  }
  return exact_factor_pair_text(factors, row.factor_id, "direct coefficient");
}

EagerReductionGroupWeights check_reduction_group_weights(std::span<const EagerExactFactorRow> factors,
                                                         const EagerReductionGroupRow& row) {
  // The results are dropped on purpose: these calls are made for the errors they raise on an
  // unusable weight. The function returns factor ids rather than numbers, the same pair that
  // `build_exact_closure_json` later turns into exact text.
  exact_factor_real(factors, row.helicity_weight_factor_id, "helicity weight");
  exact_factor_real(factors, row.all_sector_weight_factor_id, "all-sector weight");
  return {row.coherent_group_id, {row.helicity_weight_factor_id, row.all_sector_weight_factor_id}};
}

JsonValue build_exact_closure_json(std::span<const EagerExactFactorRow> factors, const EagerClosureRow& row,
                                   const EagerGroupWeightMap& weights, const EagerGroupColorSectorMap& color_sectors) {
  // Weights and sectors belong to the coherent group, not to the closure, so closures of one group
  // repeat the same values. An unknown group is refused instead of being given a default weight.
  const auto weight = weights.find(row.coherent_group_id);
  if (weight == weights.end()) throw TrindleError::integrity("eager exact closure references an unknown coherent group");
  const auto sector = color_sectors.find(row.coherent_group_id);
  if (sector == color_sectors.end()) {
    throw TrindleError::integrity("eager exact closure references an unknown coherent-group color sector");
  }
  const EagerGroupWeightFactorIds& ids = weight->second;
  JsonObject members;
  members.emplace_back("output_index", record_unsigned(row.amplitude_index));
  members.emplace_back("root_id", record_unsigned(row.root_id));
  // This applies the same missing-id rule as `build_exact_closure`. The two must stay in step, or
  // the JSON kind would contradict the closure that is built.
  members.emplace_back("kind",
                       record_text(row.kernel_id == kEagerMissingId ? "direct-contraction" : "kernel-closure"));
  members.emplace_back("coherent_group_id", record_unsigned(row.coherent_group_id));
  members.emplace_back("color_sector_id", record_unsigned(sector->second));
  members.emplace_back("helicity_weight",
                       record_text(exact_factor_real_text(factors, ids.helicity_weight_factor_id, "helicity weight")));
  members.emplace_back("all_sector_weight", record_text(exact_factor_real_text(
                                                factors, ids.all_sector_weight_factor_id, "all-sector weight")));
  return key_ordered_object(std::move(members));
}

// ---------------------------------------------------------------------------------------------
// Colour contraction, attachments and selector domains.

JsonValue build_color_contraction_json(std::span<const EagerExactFactorRow> factors,
                                       const EagerReductionEntryRow& entry) {
  // The meaning of `first` to `fourth` depends on the entry kind: here they are two group ids and
  // two factor ids, while a selector entry keeps helicity and colour indexes in the first two.
  // Without this test, such indexes would be written out as group ids.
  if (entry.entry_kind != static_cast<std::uint8_t>(EagerReductionEntryKind::ColorContraction)) {
    throw TrindleError::integrity("eager exact color-contraction range contains another entry kind");
  }
  JsonValue weight = exact_pair_json(exact_factor_pair_text(factors, entry.third, "color-contraction weight"));
  // The symmetry factor is optional, and a missing id stands for exactly 1. It goes through the
  // same text conversion as stored values, so readers see one format either way.
  std::string symmetry = entry.fourth == kEagerMissingId
                             ? exact_value_text(1.0)
                             : exact_factor_real_text(factors, entry.fourth, "color symmetry factor");
  JsonObject members;
  members.emplace_back("left_group_id", record_unsigned(entry.first));
  members.emplace_back("right_group_id", record_unsigned(entry.second));
  members.emplace_back("weight", std::move(weight));
  members.emplace_back("symmetry_factor", record_text(std::move(symmetry)));
  return key_ordered_object(std::move(members));
}

EagerExactAttachment build_exact_attachment(std::span<const EagerExactFactorRow> factors,
                                            const EagerAttachmentRow& row) {
  constexpr std::string_view kRepresentative = "attachment representative";
  const EagerExactFactorRow& representative = finite_exact_factor(factors, row.representative_factor_id, kRepresentative);
  // Only a factor with both parts zero is refused, so 0 + 2i passes. Negative zero compares equal
  // to zero and is refused as well.
  if (representative.real == 0.0 && representative.imag == 0.0) {
    throw TrindleError::integrity("eager exact attachment representative factor is zero");
  }
  EagerExactAttachment attachment;
  attachment.factors = {exact_factor_pair_text(factors, row.color_factor_id, "attachment color"),
                        exact_factor_pair_text(factors, row.evaluation_factor_id, "attachment evaluation"),
                        exact_factor_pair_text(factors, row.normalization_factor_id, "attachment normalization")};
  // The representative is used twice: as numbers for the zero test above, and here as text for the
  // record.
  attachment.representative = exact_factor_pair_text(factors, row.representative_factor_id, kRepresentative);
  attachment.result_current_id = row.result_current_id;
  attachment.selector_domain_id = row.selector_domain_id;
  return attachment;
}

// The members are copied, so the result does not depend on the lifetime of `memberships`. Their
// order is kept, repeats are not removed, and an empty domain gives an empty list.
std::vector<std::uint32_t> collect_selector_domain_members(std::span<const std::uint32_t> memberships,
                                                           const EagerSelectorDomainRow& row) {
  const auto members = record_row_range(memberships, row.member_start, row.member_count, "selector-domain members");
  return {members.begin(), members.end()};
}

// ---------------------------------------------------------------------------------------------
// Colour topology replay metadata.

JsonValue build_color_contraction_entry_json(const GenericColorContractionEntryManifest& entry) {
  // Group ids are signed in this manifest, so they go through the signed helper, and a negative id
  // would keep its sign in the JSON.
  return record_replay_contraction_object("left_group_id", record_signed(entry.left_group_id), "right_group_id",
                                          record_signed(entry.right_group_id), entry.weight, entry.symmetry_factor,
                                          "color replay contraction",
                                          "eager exact color replay symmetry factor is invalid");
}

// This form refers to groups by unsigned index rather than by signed id, and its key names differ
// accordingly. The weight and symmetry handling is shared with the form above.
JsonValue build_repeated_color_contraction_entry_json(const GenericRepeatedColorContractionEntryManifest& entry) {
  return record_replay_contraction_object("left_group_index", record_unsigned(entry.left_group_index),
                                          "right_group_index", record_unsigned(entry.right_group_index), entry.weight,
                                          entry.symmetry_factor, "repeated color replay contraction",
                                          "eager exact repeated color symmetry factor is invalid");
}

// Label pairs and group routes keep their manifest order, since only the keys inside an object are
// sorted. Empty lists are written as empty arrays, so both keys are present in the result.
JsonValue build_color_replay_mapping_json(const GenericColorTopologyReplayMappingManifest& mapping) {
  JsonArray permutation;
  permutation.reserve(mapping.label_permutation.size());
  for (const LcTopologyReplayLabelPermutationManifest& pair : mapping.label_permutation) {
    JsonObject members;
    members.emplace_back("representative_label", record_unsigned(pair.representative_label));
    members.emplace_back("sector_label", record_unsigned(pair.sector_label));
    permutation.push_back(key_ordered_object(std::move(members)));
  }
  JsonArray routes;
  routes.reserve(mapping.group_routes.size());
  for (const GenericColorTopologyReplayGroupRouteManifest& route : mapping.group_routes) {
    routes.push_back(build_color_replay_group_route_json(route));
  }
  JsonObject members;
  members.emplace_back("label_permutation", JsonValue(std::move(permutation)));
  members.emplace_back("group_routes", JsonValue(std::move(routes)));
  return key_ordered_object(std::move(members));
}

JsonValue build_color_replay_group_route_json(const GenericColorTopologyReplayGroupRouteManifest& route) {
  JsonObject members;
  members.emplace_back("source_group_id", record_signed(route.source_group_id));
  members.emplace_back("target_group_id", record_signed(route.target_group_id));
  // The factor is a pair, written as exact text like the contraction weights, while the two group
  // ids beside it remain plain integers.
  members.emplace_back("factor", exact_pair_json(exact_pair_text(route.factor, "color replay route")));
  return key_ordered_object(std::move(members));
}

JsonValue build_color_replay_physical_group_json(const GenericColorTopologyReplayPhysicalGroupManifest& group) {
  // Zero, negative, infinite and NaN weights are all refused. Writing the second test as a negated
  // comparison means a NaN would fail it even without the first.
  if (!is_finite_binary64(group.helicity_weight) || !(group.helicity_weight > 0.0)) {
    throw TrindleError::integrity("eager exact color replay helicity weight is invalid");
  }
  JsonArray helicities;
  helicities.reserve(group.helicities.size());
  // Helicities go through the signed helper so that -1 stays -1, while colour labels are unsigned
  // 64-bit values and keep their full range.
  for (const std::int32_t helicity : group.helicities) helicities.push_back(record_signed(helicity));
  JsonArray word;
  word.reserve(group.color_word.size());
  for (const std::uint64_t label : group.color_word) word.push_back(record_unsigned(label));
  JsonObject members;
  members.emplace_back("group_id", record_signed(group.group_id));
  members.emplace_back("helicities", JsonValue(std::move(helicities)));
  members.emplace_back("color_sector_id", record_signed(group.color_sector_id));
  members.emplace_back("color_word", JsonValue(std::move(word)));
  members.emplace_back("helicity_weight", record_text(exact_value_text(group.helicity_weight)));
  return key_ordered_object(std::move(members));
}

// ---------------------------------------------------------------------------------------------
// Momentum slots.

GenericMomentumSlotManifest build_eager_momentum_slot(const EagerPlanV3& plan, const EagerMomentumSlotRow& row,
                                                      std::uint64_t external_particle_count) {
  constexpr std::uint32_t kComponents = 4;
  if (row.component_count != kComponents) {
    throw TrindleError::integrity("eager momentum slot does not contain four components");
  }
  // A bitset may span several words, each covering 64 external particles. The words are decoded to
  // labels first, because the checks below speak of labels and particle counts.
  const std::span<const std::uint64_t> words = eager_bitset_words(plan, row.bitset_id);
  std::vector<std::uint64_t> labels;
  for (std::uint64_t j = 0; j < words.size(); ++j) {
    // `bits &= bits - 1` clears the lowest set bit, so the loop runs once per set bit and yields
    // labels in ascending order. The word 1011 in binary gives bits 0, 1 and 3, hence labels 1, 2
    // and 4.
    for (std::uint64_t bits = words[j]; bits != 0; bits &= bits - 1) {
      const auto bit = static_cast<std::uint64_t>(std::countr_zero(bits));
      std::uint64_t label = 0;
      // Labels are one-based, so bit b of word j is label 64j + b + 1: bit 0 of word 1 is label
      // 65. Both steps are checked because a wrapped label could slip under the particle count
      // tested next.
      if (!checked_mul(j, 64, label) || !checked_add(label, bit + 1, label)) throw err_eager_momentum_label_overflows();
      // This test comes before the width test below, so the particle count decides which error
      // appears. Label 65 with 10 particles is an integrity error; with 100 particles it passes
      // here and is refused later as too wide.
      if (label > external_particle_count) {
        throw TrindleError::integrity("eager momentum mask exceeds the external-particle count");
      }
      labels.push_back(label);
    }
  }
  // This test also protects the next one: at least one label means at least one word, so
  // `words.begin() + 1` and `words[0]` are valid.
  if (labels.empty()) throw TrindleError::integrity("eager momentum slot has an empty external mask");
  // Higher words are accepted as long as they are zero, since the slot record holds a single
  // 64-bit mask and nothing is lost by dropping them.
  if (std::any_of(words.begin() + 1, words.end(), [](std::uint64_t word) { return word != 0; })) {
    throw TrindleError::compatibility("eager momentum metadata cannot project a bitset wider than 64 bits");
  }
  // The decoded layout tiles the momentum components within 64 bits.
  std::uint64_t stop = 0;
  // An overflow here would mean a broken layout rather than bad input data, so it is stated as an
  // invariant. The stop is exclusive: offset 8 gives components 8 to 11 and a stop of 12.
  TRINDLE_INVARIANT(checked_add(row.component_offset, kComponents, stop), "eager momentum slot component range");
  GenericMomentumSlotManifest slot;
  slot.momentum_slot_id = row.slot_id;
  // The first word is the whole mask once the higher words are known to be zero. Mask and labels
  // describe the same set, so mask 11 goes with labels 1, 2 and 4.
  slot.momentum_mask = words[0];
  slot.external_labels = std::move(labels);
  slot.component_start = row.component_offset;
  slot.component_stop = stop;
  slot.real_valued = true;
  return slot;
}

}  // namespace trindle
