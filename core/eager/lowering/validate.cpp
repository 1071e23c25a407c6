/*
 * Checks the parsed lowering tables against one another, and the first broken rule ends the
 * validation through `fail`. The entry point at the end runs the steps in a fixed order, because
 * later steps index tables with IDs and ranges that earlier ones have tested. Two results travel
 * between steps: the slot of each momentum bitset goes from the momentum check to the current
 * check, and the state of each current goes from the source check to the interaction check, which
 * completes it. The input itself is only read.
 */
#include "eager/lowering/validate.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/error.hpp"
#include "eager/lowering/rules.hpp"

namespace trindle::eager_lowering {

// The steps of the validation, in their own namespace: they share a unity batch with the intake.
namespace cross_table {
namespace {

// Stands for an absent optional reference in the input, and in the slot table for a bitset that no
// momentum slot uses.
constexpr std::uint32_t kMissing = kEagerMissingId;

// Compares by value, so -0.0 counts as zero in either part, while a NaN part makes the factor
// nonzero.
bool is_exact_zero(const InputExactFactor& factor) noexcept {
  return factor.real == 0.0 && factor.imaginary == 0.0;
}

// The row count a retained table must have, where it is tested at all.
struct RetainedExpectation {
  std::string_view name;
  std::uint64_t rows = 0;
};

// Compares the recorded row count of each retained table with the size of the parsed table of the
// same name. A retained table whose name is not in the list passes untested, and a listed name
// without a retained table is no error. The array length is written out, so a new entry needs the
// 27 raised with it.
void check_retained_row_counts(const EagerLoweringInput& input) {
  // The parsed tables (flat value tables by their length), then the single-row tables.
  const std::array<RetainedExpectation, 27> expectations = {{
      {"currents", input.currents.size()},
      {"sources", input.sources.size()},
      {"interactions", input.interactions.size()},
      {"roots", input.roots.size()},
      {"interaction_groups", input.interaction_groups.size()},
      {"interaction_group_members", input.interaction_group_members.size()},
      {"momentum_masks", input.momentum_masks.size()},
      {"bitset_ranges", input.bitset_ranges.size()},
      {"bitset_words", input.bitset_words.size()},
      {"u32_sequence_ranges", input.u32_sequence_ranges.size()},
      {"u32_sequence_values", input.u32_sequence_values.size()},
      {"i32_sequence_ranges", input.i32_sequence_ranges.size()},
      {"i32_sequence_values", input.i32_sequence_values.size()},
      {"exact_factors", input.exact_factors.size()},
      {"couplings", input.couplings.size()},
      {"model_parameters", input.model_parameters.size()},
      {"contraction_coefficients", input.contraction_coefficients.size()},
      {"coherent_groups", input.coherent_groups.size()},
      {"helicity_selectors", input.helicity_selectors.size()},
      {"color_selectors", input.color_selectors.size()},
      {"reduction_members", input.reduction_members.size()},
      {"color_contraction_entries", input.color_contraction_entries.size()},
      {"color_contraction_metadata", 1},
      {"metadata", 1},
      {"lc_replay_metadata", 1},
      {"helicity_proof_metadata", 1},
      {"helicity_materialization_metadata", 1},
  }};
  // A constant number of names per table: linear in the tables.
  for (const RetainedTable& table : input.retained_tables) {
    for (const RetainedExpectation& expected : expectations) {
      if (table.name != expected.name) continue;
      if (table.row_count != expected.rows) {
        fail(ErrorKind::InvalidArgument, "retained table {} has {} rows, expected {}", table.name, table.row_count,
             expected.rows);
      }
      // The listed names are distinct, so the first match settles the table.
      break;
    }
  }
}

void check_bitsets(const EagerLoweringInput& input) {
  const std::span<const std::uint64_t> words(input.bitset_words);
  check_range_partition(input.bitset_ranges, words.size(), "bitset catalog");
  for (std::size_t i = 0; i < input.bitset_ranges.size(); ++i) {
    const InputBitsetRange& range = input.bitset_ranges[i];
    const std::span<const std::uint64_t> bits = slice_bitset_words(words, range.start, range.count, "bitset words");
    // The declared bit count must equal the bits really set: words 5 and 1 hold 2 + 1 = 3 set
    // bits, so any other declared count fails.
    const std::uint64_t counted = bitset_population(bits);
    if (counted != range.bit_count) {
      fail(ErrorKind::InvalidArgument, "bitset {} declares {} set bits, found {}", i, range.bit_count, counted);
    }
    // Keeps one spelling per set: the words {5, 0} and {5} hold the same bits, and only the second
    // is accepted. The empty set therefore has no words at all, which is why emptiness is tested
    // before `back()`.
    if (!bits.empty() && bits.back() == 0) {
      fail(ErrorKind::InvalidArgument, "bitset {} has a noncanonical trailing zero word", i);
    }
  }
}

// Binds each momentum slot to its bitset; the result maps a bitset to its slot or `kMissing`.
std::vector<std::uint32_t> bind_momentum_slots(const EagerLoweringInput& input) {
  const std::uint64_t bitset_count = input.bitset_ranges.size();
  std::vector<std::uint32_t> slot_of_bitset(input.bitset_ranges.size(), kMissing);
  for (std::size_t k = 0; k < input.momentum_masks.size(); ++k) {
    const InputMomentumMask& mask = input.momentum_masks[k];
    // The slot ID must equal its row, so the slots stored below are exactly the row indices of the
    // mask table.
    if (mask.slot_id != k) {
      fail(ErrorKind::InvalidArgument, "{} IDs must be dense: found {}, expected {}", "momentum slot", mask.slot_id, k);
    }
    const std::size_t bitset = check_row_id(mask.bitset_id, bitset_count, "momentum bitset");
    // A second slot for the same bitset would overwrite the first in the result, leaving currents
    // with that momentum bound to the later slot.
    if (slot_of_bitset[bitset] != kMissing) {
      fail(ErrorKind::InvalidArgument, "momentum bitset {} is assigned more than once", mask.bitset_id);
    }
    // The order is strict, so equality fails too: two different bitset IDs with the same content
    // cannot both own a slot. The previous row's ID was range-checked on the previous pass, so
    // both can be compared here.
    if (k > 0 && compare_bitsets(input, input.momentum_masks[k - 1].bitset_id, mask.bitset_id) >= 0) {
      fail(ErrorKind::InvalidArgument, "momentum masks must be unique and ordered by population then value");
    }
    slot_of_bitset[bitset] = mask.slot_id;
  }
  return slot_of_bitset;
}

// What the validation knows of each current: `kSourceCurrent` once a source lists it, else the
// stage of the interaction that produces it, 0 (never a stage) until one does. One compact array,
// read for three currents of every interaction.
constexpr std::uint64_t kSourceCurrent = ~std::uint64_t{0};
using CurrentStates = std::vector<std::uint64_t>;

// Runs over the sources first and the currents second, because the second pass compares each
// current's flag with what the source rows have marked. In the returned states a current is either
// `kSourceCurrent` or 0; the stages are filled in later by `check_interactions`.
CurrentStates check_sources_and_currents(const EagerLoweringInput& input,
                                         std::span<const std::uint32_t> slot_of_bitset) {
  const std::uint64_t current_count = input.currents.size();
  const std::uint64_t ir_count = input.canonical_ir_catalog_count;
  const std::uint64_t factor_count = input.exact_factors.size();
  CurrentStates states(input.currents.size(), 0);
  for (const InputSource& source : input.sources) {
    const std::size_t current = check_row_id(source.current_id, current_count, "source current");
    if (!input.currents[current].is_source) {
      fail(ErrorKind::InvalidArgument, "source {} references non-source current {}", source.source_id,
           source.current_id);
    }
    // One source row per source current; the state doubles as the record of what has been seen.
    if (states[current] == kSourceCurrent) {
      fail(ErrorKind::InvalidArgument, "source current {} is listed more than once", source.current_id);
    }
    states[current] = kSourceCurrent;
    check_row_id(source.source_ir_id, ir_count, "source IR");
    check_row_id(source.crossing_ir_id, ir_count, "source crossing IR");
    check_row_id(source.crossing_factor_id, factor_count, "source crossing factor");
  }
  const std::uint64_t bitset_count = input.bitset_ranges.size();
  for (std::size_t c = 0; c < input.currents.size(); ++c) {
    const InputCurrent& current = input.currents[c];
    if (current.dimension == 0) fail(ErrorKind::InvalidArgument, "current {} has zero dimension", c);
    const std::size_t bitset = check_row_id(current.momentum_mask_bitset_id, bitset_count, "current momentum bitset");
    // A valid bitset ID is not enough: the bitset must also have been bound to a slot by
    // `bind_momentum_slots`.
    if (slot_of_bitset[bitset] == kMissing) {
      fail(ErrorKind::InvalidArgument, "current {} momentum bitset {} has no momentum slot", c,
           current.momentum_mask_bitset_id);
    }
    check_row_id(current.propagator_ir_id, ir_count, "current propagator IR");
    // A listed current without the flag has already failed in the source loop, so what is caught
    // here is a current flagged as a source that no source row lists.
    if (current.is_source != (states[c] == kSourceCurrent)) {
      fail(ErrorKind::InvalidArgument, "current {} source flag disagrees with the source table", c);
    }
  }
  return states;
}

void check_exact_factors(const EagerLoweringInput& input) {
  const std::uint64_t string_count = input.string_catalog_count;
  const std::uint64_t ir_count = input.canonical_ir_catalog_count;
  for (std::size_t f = 0; f < input.exact_factors.size(); ++f) {
    const InputExactFactor& factor = input.exact_factors[f];
    check_row_id(factor.canonical_string_id, string_count, "exact factor canonical string");
    check_row_id(factor.exact_ir_id, ir_count, "exact factor IR");
    // The source IR may be absent, unlike the canonical string and the exact IR, which every
    // factor must have.
    check_optional_row_id(factor.source_ir_id, ir_count, "exact factor source IR");
    // Only provenance 0 and 1 are accepted; the field is compared as a number and the factor's
    // values play no part.
    if (factor.exact_source > 1) {
      fail(ErrorKind::InvalidArgument, "exact factor {} has unsupported provenance {}", f, factor.exact_source);
    }
  }
}

void check_model_parameters(const EagerLoweringInput& input) {
  const std::uint64_t string_count = input.string_catalog_count;
  const std::uint64_t factor_count = input.exact_factors.size();
  for (std::size_t p = 0; p < input.model_parameters.size(); ++p) {
    const InputModelParameter& parameter = input.model_parameters[p];
    check_row_id(parameter.name_string_id, string_count, "parameter name");
    check_row_id(parameter.kind_string_id, string_count, "parameter kind");
    check_optional_row_id(parameter.runtime_name_string_id, string_count, "parameter runtime name");
    // The ID is tested inside the subscript, so the factor is never read through an untested
    // index. In the comparison that follows, a NaN default passes when both sides have the same
    // bits, but a NaN imaginary part fails because it compares unequal to zero.
    const InputExactFactor& factor =
        input.exact_factors[check_row_id(parameter.default_factor_id, factor_count, "parameter default factor")];
    // The real part bit for bit (a default of -0.0 is not +0.0); the imaginary part of either sign.
    if (std::bit_cast<std::uint64_t>(factor.real) != std::bit_cast<std::uint64_t>(parameter.default_value) ||
        factor.imaginary != 0.0) {
      fail(ErrorKind::InvalidArgument, "model parameter {} default disagrees with its exact factor", p);
    }
    // Accepts -1, 0 and 1 only.
    if (parameter.complex_component < -1 || parameter.complex_component > 1) {
      fail(ErrorKind::InvalidArgument, "model parameter {} has invalid complex component {}", p,
           parameter.complex_component);
    }
  }
}

void check_couplings(const EagerLoweringInput& input) {
  const std::uint64_t string_count = input.string_catalog_count;
  for (std::size_t k = 0; k < input.couplings.size(); ++k) {
    const InputCoupling& coupling = input.couplings[k];
    check_row_id(coupling.constant_factor_id, input.exact_factors.size(), "coupling constant factor");
    // The lookup reads the u32 sequence catalog, whose ranges must have been tested before this
    // step runs.
    const std::span<const std::uint32_t> names = lookup_u32_sequence(input, coupling.parameter_name_ids_sequence_id);
    if (names.size() > 2) fail(ErrorKind::InvalidArgument, "coupling {} has more than two parameter names", k);
    for (const std::uint32_t name : names) {
      // A name may be missing inside the sequence, and it still counts towards the limit of two: a
      // missing name followed by name 7 is a sequence of length 2 and passes.
      if (name != kMissing) check_row_id(name, string_count, "coupling parameter name");
    }
  }
}

// The interactions in recursion-stage order, then a producer for every current that is not a
// source. From here on a current is a source exactly when a source lists it.
void check_interactions(const EagerLoweringInput& input, CurrentStates& states) {
  const std::uint64_t current_count = input.currents.size();
  const std::uint64_t factor_count = input.exact_factors.size();
  for (std::size_t k = 0; k < input.interactions.size(); ++k) {
    const InputInteraction& interaction = input.interactions[k];
    const std::uint32_t stage = interaction.stage_subset_size;
    // Stage 0 would look the same in `states` as a current that nothing has produced yet. At the
    // other end no stage can be mistaken for `kSourceCurrent`, since stages are 32 bits wide and
    // the states 64.
    if (stage == 0) fail(ErrorKind::InvalidArgument, "interaction {} has zero stage subset size", k);
    const std::size_t left = check_row_id(interaction.left_current_id, current_count, "interaction left current");
    const std::size_t right = check_row_id(interaction.right_current_id, current_count, "interaction right current");
    const std::size_t result =
        check_row_id(interaction.result_current_id, current_count, "interaction result current");
    // A source gets its value from its source row alone, so no interaction may have it as a
    // result.
    if (states[result] == kSourceCurrent) {
      fail(ErrorKind::InvalidArgument, "interaction {} writes source current {}", k, interaction.result_current_id);
    }
    // An operand produced only by a later row is left to the producing-interaction rule.
    for (const std::size_t operand : {left, right}) {
      const std::uint64_t state = states[operand];
      // For an operand whose stage is already known the comparison is strict: a current from stage
      // 2 may feed stage 3, but one from stage 3 may not. Sources are excluded by name because
      // their marker is the largest u64 and would fail the comparison.
      if (state != kSourceCurrent && state != 0 && state >= stage) {
        fail(ErrorKind::InvalidArgument, "interaction {} does not follow DAG stage order", k);
      }
    }
    // Several interactions may write the same current, provided they agree on the stage. The first
    // one records it: stages 4 and 4 pass, 4 and then 5 fail.
    if (states[result] == 0) {
      states[result] = stage;
    } else if (states[result] != stage) {
      fail(ErrorKind::InvalidArgument, "current {} is produced in multiple stages", interaction.result_current_id);
    }
    const InputCoupling& coupling =
        input.couplings[check_row_id(interaction.coupling_id, input.couplings.size(), "interaction coupling")];
    check_row_id(interaction.coupling_factor_id, factor_count, "coupling");
    check_row_id(interaction.color_factor_id, factor_count, "color");
    check_row_id(interaction.evaluation_factor_id, factor_count, "evaluation");
    check_row_id(interaction.kernel_normalization_factor_id, factor_count, "kernel normalization");
    // The interaction repeats the factor ID held by its coupling, and the two IDs must be the
    // same. Two different rows holding equal values do not satisfy this.
    if (interaction.coupling_factor_id != coupling.constant_factor_id) {
      fail(ErrorKind::InvalidArgument, "interaction {} coupling factor disagrees with coupling {}", k,
           interaction.coupling_id);
    }
    check_kernel_binding(interaction.kernel_id, interaction.canonical_input_order, interaction.output_factor_source,
                         false, "interaction", k);
  }
  // Waits until every interaction is read, since the producer of a current may stand in any row. A
  // state still 0 means neither a source nor an interaction supplies the current.
  for (std::size_t c = 0; c < states.size(); ++c) {
    if (states[c] == 0) fail(ErrorKind::InvalidArgument, "non-source current {} has no producing interaction", c);
  }
}

// Every interaction in exactly one evaluation group, led by its representative, within one stage.
// Interaction IDs, stages and evaluation factors were tested with the interactions.
void check_interaction_groups(const EagerLoweringInput& input) {
  const std::span<const std::uint32_t> members_table(input.interaction_group_members);
  const std::uint64_t interaction_count = input.interactions.size();
  check_range_partition(input.interaction_groups, members_table.size(), "interaction groups");
  if (members_table.size() != interaction_count) {
    fail(ErrorKind::InvalidArgument, "interaction groups must contain every interaction exactly once");
  }
  std::vector<bool> grouped(input.interactions.size(), false);
  for (std::size_t g = 0; g < input.interaction_groups.size(); ++g) {
    const InputInteractionGroup& group = input.interaction_groups[g];
    // Must come before `members.front()` below, which is undefined on an empty span.
    if (group.member_count == 0) fail(ErrorKind::InvalidArgument, "interaction group {} is empty", g);
    const std::span<const std::uint32_t> members =
        slice_u32_range(members_table, group.member_start, group.member_count, "interaction group members");
    if (members.front() != group.representative_interaction_id) {
      fail(ErrorKind::InvalidArgument, "interaction group {} representative is not its first member", g);
    }
    const InputInteraction& representative = input.interactions[check_row_id(
        group.representative_interaction_id, interaction_count, "interaction group representative")];
    // The link must hold both ways: the group names its representative, and that interaction names
    // the group by its row.
    if (representative.evaluation_group_id != g) {
      fail(ErrorKind::InvalidArgument, "interaction group {} representative has a different group ID", g);
    }
    bool live_member = false;
    for (const std::uint32_t m : members) {
      const InputInteraction& member = input.interactions[check_row_id(m, interaction_count, "group member")];
      // The member's own row ID is the index here, and the check just above has put it in range.
      if (grouped[m]) fail(ErrorKind::InvalidArgument, "interaction {} appears in more than one group", m);
      grouped[m] = true;
      if (member.evaluation_group_id != g) {
        fail(ErrorKind::InvalidArgument, "interaction {} has group {}, expected {}", m, member.evaluation_group_id, g);
      }
      if (member.stage_subset_size != representative.stage_subset_size) {
        fail(ErrorKind::InvalidArgument, "interaction group {} crosses recursion stages", g);
      }
      // A member is live when its evaluation factor is not exactly zero. The factor ID is used as
      // an index without a test because `check_interactions` has already checked it for every
      // interaction.
      live_member = live_member || !is_exact_zero(input.exact_factors[member.evaluation_factor_id]);
    }
    // A zero factor at the front is allowed only when the whole group is zero. Evaluation factors
    // (0, 2) fail, while (2, 0) and (0, 0) pass; a zero further back is never an error.
    if (is_exact_zero(input.exact_factors[representative.evaluation_factor_id]) && live_member) {
      fail(ErrorKind::InvalidArgument, "interaction group {} places a zero evaluation factor before a live member", g);
    }
  }
  // With exactly I members, each an interaction ID and none repeated, this cannot fail; kept as the
  // partition's own statement.
  for (const bool is_grouped : grouped) {
    if (!is_grouped) fail(ErrorKind::InvalidArgument, "interaction group partition is incomplete");
  }
}

void check_roots(const EagerLoweringInput& input) {
  const std::uint64_t current_count = input.currents.size();
  const std::uint64_t factor_count = input.exact_factors.size();
  const std::uint64_t ir_count = input.canonical_ir_catalog_count;
  for (std::size_t r = 0; r < input.roots.size(); ++r) {
    const InputRoot& root = input.roots[r];
    check_row_id(root.left_current_id, current_count, "root left current");
    check_row_id(root.right_current_id, current_count, "root right current");
    check_row_id(root.color_factor_id, factor_count, "root color factor");
    check_row_id(root.contraction_ir_id, ir_count, "root contraction IR");
    check_row_id(root.coupling_factor_id, factor_count, "root coupling factor");
    check_row_id(root.helicity_weight_factor_id, factor_count, "root helicity weight");
    check_row_id(root.kernel_normalization_factor_id, factor_count, "root kernel normalization");
    check_row_id(root.coherent_group_id, input.coherent_groups.size(), "root coherent group");
    // The coupling is optional for a root. Without one the coupling factor only has to be a valid
    // row; with one it must be the coupling's constant factor, as for interactions.
    if (root.coupling_id != kMissing) {
      const InputCoupling& coupling =
          input.couplings[check_row_id(root.coupling_id, input.couplings.size(), "root coupling")];
      if (root.coupling_factor_id != coupling.constant_factor_id) {
        fail(ErrorKind::InvalidArgument, "root {} coupling factor disagrees with coupling {}", r, root.coupling_id);
      }
    }
    check_kernel_binding(root.kernel_id, root.canonical_input_order, root.output_factor_source, true, "root", r);
  }
}

// Sorted by IR ID, the components of one IR numbered 0, 1, 2, ... without gaps.
void check_contraction_coefficients(const EagerLoweringInput& input) {
  const std::uint64_t ir_count = input.canonical_ir_catalog_count;
  const std::uint64_t factor_count = input.exact_factors.size();
  const std::span<const InputContractionCoefficient> rows(input.contraction_coefficients);
  for (std::size_t row = 0; row < rows.size(); ++row) {
    const InputContractionCoefficient& coefficient = rows[row];
    check_row_id(coefficient.contraction_ir_id, ir_count, "contraction coefficient IR");
    check_row_id(coefficient.factor_id, factor_count, "contraction coefficient factor");
    // A larger IR ID than the row before opens a new run, and IDs may be skipped between runs. The
    // (IR, component) rows (2, 0), (2, 1), (5, 0) pass, while (2, 0), (2, 2) fail on the gap.
    const bool starts_ir = row == 0 || coefficient.contraction_ir_id > rows[row - 1].contraction_ir_id;
    if (starts_ir) {
      if (coefficient.component_index != 0) {
        fail(ErrorKind::InvalidArgument, "contraction IR {} starts at component {}", coefficient.contraction_ir_id,
             coefficient.component_index);
      }
    } else if (coefficient.contraction_ir_id < rows[row - 1].contraction_ir_id ||
               std::uint64_t{coefficient.component_index} != std::uint64_t{rows[row - 1].component_index} + 1) {
      // Reached when the IR ID goes down or the component is not the previous one plus one. The
      // sum is taken in 64 bits, so component 0 cannot follow 4294967295 within a run by wrapping
      // round.
      fail(ErrorKind::InvalidArgument, "contraction coefficient row {} is not canonically ordered", row);
    }
  }
}

// Confirms that both weights of each group point into the factor table; whether the group is used
// at all is settled by `check_reduction_members`.
void check_coherent_groups(const EagerLoweringInput& input) {
  const std::uint64_t factor_count = input.exact_factors.size();
  for (const InputCoherentGroup& group : input.coherent_groups) {
    check_row_id(group.helicity_weight_factor_id, factor_count, "coherent-group helicity weight");
    check_row_id(group.all_sector_weight_factor_id, factor_count, "coherent-group all-sector weight");
  }
}

void check_selectors(const EagerLoweringInput& input) {
  const std::uint64_t factor_count = input.exact_factors.size();
  for (std::size_t h = 0; h < input.helicity_selectors.size(); ++h) {
    const InputHelicitySelector& selector = input.helicity_selectors[h];
    const std::size_t width = lookup_i32_sequence(input, selector.values_sequence_id).size();
    // The representative must have as many entries as the selector's own values. Only the lengths
    // are compared, so the two sequences may differ in content or be the same one.
    if (lookup_i32_sequence(input, selector.representative_sequence_id).size() != width) {
      fail(ErrorKind::InvalidArgument, "helicity selector {} alias has a different width", h);
    }
    const InputExactFactor& coefficient =
        input.exact_factors[check_row_id(selector.coefficient_factor_id, factor_count, "helicity selector coefficient")];
    // The two flags exclude each other, but a selector with neither set is accepted.
    if (selector.computed && selector.structural_zero) {
      fail(ErrorKind::InvalidArgument, "helicity selector {} is both computed and structural zero", h);
    }
    // A structural zero must carry a coefficient that is exactly zero in both parts, with either
    // sign of zero.
    if (selector.structural_zero && !selector.computed && !is_exact_zero(coefficient)) {
      fail(ErrorKind::InvalidArgument, "structural-zero helicity selector {} has a nonzero coefficient", h);
    }
  }
  // Colour selectors follow the same width rule, but have no flags to reconcile with their
  // coefficient.
  for (std::size_t c = 0; c < input.color_selectors.size(); ++c) {
    const InputColorSelector& selector = input.color_selectors[c];
    const std::size_t width = lookup_u32_sequence(input, selector.word_sequence_id).size();
    if (lookup_u32_sequence(input, selector.representative_word_sequence_id).size() != width) {
      fail(ErrorKind::InvalidArgument, "color selector {} alias has a different width", c);
    }
    check_row_id(selector.coefficient_factor_id, factor_count, "color selector coefficient");
  }
}

// The key by which repeated reduction members are found; two members are the same only if all
// three IDs agree.
struct ReductionTriple {
  std::uint32_t coherent_group = 0;
  std::uint32_t helicity_selector = 0;
  std::uint32_t color_selector = 0;
  bool operator==(const ReductionTriple&) const = default;
};

// Packs the group into the high 32 bits and the helicity selector into the low ones, so group 1
// with selector 2 gives 4294967298, then multiplies modulo 2^64 and mixes in the colour selector.
// Colliding hashes cost time only, since the set decides by the equality of the triples.
struct ReductionTripleHash {
  std::size_t operator()(const ReductionTriple& triple) const noexcept {
    const std::uint64_t head = (std::uint64_t{triple.coherent_group} << 32) | triple.helicity_selector;
    return std::hash<std::uint64_t>{}(head * 0x9E3779B97F4A7C15ull ^ triple.color_selector);
  }
};

void check_reduction_members(const EagerLoweringInput& input) {
  const std::uint64_t group_count = input.coherent_groups.size();
  std::vector<bool> referenced(input.coherent_groups.size(), false);
  std::unordered_set<ReductionTriple, ReductionTripleHash> seen;
  seen.reserve(input.reduction_members.size());
  for (const InputReductionMember& member : input.reduction_members) {
    const std::size_t group = check_row_id(member.coherent_group_id, group_count, "reduction coherent group");
    check_row_id(member.helicity_selector_id, input.helicity_selectors.size(), "reduction helicity selector");
    check_row_id(member.color_selector_id, input.color_selectors.size(), "reduction color selector");
    // Only the full triple must be unique: (0, 1, 2) and (0, 1, 3) may both stand, a second (0, 1,
    // 2) fails. `insert` tests and records in one step.
    if (!seen.insert({member.coherent_group_id, member.helicity_selector_id, member.color_selector_id}).second) {
      fail(ErrorKind::InvalidArgument, "duplicate selector reduction member");
    }
    referenced[group] = true;
  }
  // Runs after all members are read, since they may name the groups in any order. With three
  // groups and members naming only 0 and 2, group 1 fails.
  for (const bool is_referenced : referenced) {
    if (!is_referenced) fail(ErrorKind::InvalidArgument, "every coherent group must have reduction metadata");
  }
}

void check_color_contraction(const EagerLoweringInput& input) {
  const InputColorContraction& contraction = input.color_contraction;
  const bool present = check_flag(contraction.present, "color contraction present");
  const bool supported = check_flag(contraction.supported, "color contraction supported");
  // Only the validity of this flag matters here, so the returned value is dropped; the other two
  // also steer the checks below.
  check_flag(contraction.includes_color_factor, "color contraction includes-color-factor");
  // An absent contraction must be empty throughout, and it returns before the support flag is
  // consulted, so being marked unsupported does not matter for it.
  if (!present) {
    if (contraction.group_count != 0 || !input.color_contraction_entries.empty()) {
      fail(ErrorKind::InvalidArgument, "absent color contraction has entries or a nonzero group count");
    }
    return;
  }
  if (!supported) fail(ErrorKind::InvalidArgument, "unsupported color contraction cannot be lowered");
  const std::uint64_t group_count = input.coherent_groups.size();
  // The contraction must be declared over exactly the coherent groups of the input, which is also
  // the bound for the group IDs of its entries.
  if (contraction.group_count != group_count) {
    fail(ErrorKind::InvalidArgument, "color contraction group count disagrees with coherent groups");
  }
  if (input.color_contraction_entries.empty()) {
    fail(ErrorKind::InvalidArgument, "present color contraction has no entries");
  }
  const std::uint64_t factor_count = input.exact_factors.size();
  for (const InputColorContractionEntry& entry : input.color_contraction_entries) {
    check_row_id(entry.left_group_id, group_count, "color contraction left group");
    check_row_id(entry.right_group_id, group_count, "color contraction right group");
    check_row_id(entry.weight_factor_id, factor_count, "color contraction weight");
    check_row_id(entry.symmetry_factor_id, factor_count, "color contraction symmetry");
  }
}

}  // namespace
}  // namespace cross_table

// Runs every step in an order that later steps depend on. The bitset and sequence catalogs come
// before the steps that look sequences up or compare bitsets, and the factor and coupling ranges
// are tested where they are used. Moving a step up may let it index with an untested ID.
void validate_eager_lowering_input(const EagerLoweringInput& input) {
  using namespace cross_table;
  check_retained_row_counts(input);
  // An input without currents or without roots is refused here, since the loops of the later steps
  // would pass over an empty table without complaint.
  if (input.currents.empty()) fail(ErrorKind::InvalidArgument, "eager lowering input has no currents");
  if (input.roots.empty()) fail(ErrorKind::InvalidArgument, "eager lowering input has no amplitude roots");
  // The later steps use a row index and an ID interchangeably for these tables, in lookups and in
  // messages, which holds only if the IDs are dense.
  check_dense_ids(input.currents, "current");
  check_dense_ids(input.interactions, "interaction");
  check_dense_ids(input.roots, "root");
  check_dense_ids(input.sources, "source");
  check_dense_ids(input.coherent_groups, "coherent group");
  check_bitsets(input);
  check_range_partition(input.u32_sequence_ranges, input.u32_sequence_values.size(), "u32 sequence catalog");
  check_range_partition(input.i32_sequence_ranges, input.i32_sequence_values.size(), "i32 sequence catalog");
  const std::vector<std::uint32_t> slot_of_bitset = bind_momentum_slots(input);
  // Not const, because `check_interactions` writes the producing stages into it; no step after
  // that one reads it.
  CurrentStates current_states = check_sources_and_currents(input, slot_of_bitset);
  check_exact_factors(input);
  check_model_parameters(input);
  check_couplings(input);
  check_interactions(input, current_states);
  // Must follow `check_interactions`, whose checks of the evaluation factor IDs it relies on.
  check_interaction_groups(input);
  check_roots(input);
  check_contraction_coefficients(input);
  check_coherent_groups(input);
  check_selectors(input);
  check_reduction_members(input);
  check_color_contraction(input);
}

}  // namespace trindle::eager_lowering
