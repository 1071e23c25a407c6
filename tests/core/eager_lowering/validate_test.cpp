// The cross-table validation of the eager lowering input: a minimal valid input, and one mutation
// of it per rule, in the order the rules run.
#include "eager/lowering/validate.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "eager/container/retained.hpp"
#include "support/outcome.hpp"

namespace trindle::eager_lowering::validate_test {
namespace {

using test::invalid_argument;
using test::ok;
using test::Outcome;
using test::outcome_of;

// The value that stands for no reference in optional ID fields. Where a reference is required it
// is looked up like any other ID and refused, which is why one message below shows 4294967295.
constexpr std::uint32_t kMissing = kEagerMissingId;

// Sources 0, 1 and 2 fill currents 0, 1 and 2; interaction 0 (stage 2, group 0) joins currents 0 and
// 1 into current 3; root 0 contracts currents 3 and 2 in coherent group 0. Momentum slots 0 to 3
// bind the bitsets {0}, {1}, {2} and {0, 1}. Factor 0 is one, factor 1 zero. The colour
// contraction is absent; no retained tables.
EagerLoweringInput minimal_input() {
  // The tables refer to each other by position, so a row added or removed here has to be followed
  // in the ranges and IDs of the other tables, in the row counts of `add_retained_inventory` and
  // in the counts quoted by the expected messages.
  EagerLoweringInput input;
  input.process_key = "u u~ > e- e+";
  input.model_name = "sm";
  input.string_catalog = {"g", "real", "1"};
  input.string_catalog_count = 3;
  input.canonical_ir_catalog = {"ir0", "ir1", "ir2", "ir3"};
  input.canonical_ir_catalog_count = 4;
  input.semantic_limitations = {"exact"};

  // Source current c uses momentum bitset c and has no propagator. Current 3, added next, is the
  // only one not filled by a source, so it needs interaction 0 to produce it.
  for (std::uint32_t c = 0; c < 3; ++c) input.currents.push_back({c, 4, true, c, 0, kMissing});
  input.currents.push_back({3, 4, false, 3, 1, 0});
  for (std::uint32_t s = 0; s < 3; ++s) input.sources.push_back({s, s, s, s, 0, 1, 0, 0});
  // Stage 2 reads currents 0 and 1, which are sources and have no producing stage, and writes
  // current 3. The mutations below rely on these numbers when they add interactions at stage 2 or
  // 3.
  input.interactions.push_back({0, 2, 0, 1, 3, 0, 0, 0, 0, 0, 0, {0, 1}, 0, 0});
  input.roots.push_back({0, 3, 2, 0, 0, kMissing, 0, 0, 0, 0, {1, 0}, 0, 1});
  input.interaction_groups.push_back({0, 0, 1});
  input.interaction_group_members = {0};

  // Slots must be ordered by the number of set bits and then by value. The words are 1, 2, 4 and
  // 3, and the 3 rightly comes last because it has two bits and the others have one.
  input.momentum_masks = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
  // Each range gives a start, a word count and the number of set bits. The starts must follow on
  // without gaps, and the declared bits must match the words: 0b011 has the 2 of the last row.
  input.bitset_ranges = {{0, 1, 1}, {1, 1, 1}, {2, 1, 1}, {3, 1, 2}};
  input.bitset_words = {0b001, 0b010, 0b100, 0b011};
  // u32 sequence 0: the coupling's parameter names; 1: the colour selector's word.
  input.u32_sequence_ranges = {{0, 1}, {1, 1}};
  // Both sequences share this flat list, so lengthening sequence 0 means moving the start of
  // sequence 1. The 0 is looked up in the string catalog; the 7 is a colour word and passes
  // although the catalog has only three strings.
  input.u32_sequence_values = {0, 7};
  input.i32_sequence_ranges = {{0, 2}};
  // One sequence of two helicity values, which fixes the width that an alias of the helicity
  // selector must have.
  input.i32_sequence_values = {1, -1};

  // Most references use factor 0. Factor 1 exists so that a mutation can point at a zero value, or
  // at a different factor that is still present, without failing the lookup first.
  input.exact_factors = {{1.0, 0.0, 2, 0, 0, kMissing}, {0.0, 0.0, 2, 1, 1, 0}};
  input.couplings = {{0, 0}};
  input.model_parameters = {{0, 1, 1.0, 0, kMissing, -1, false}};
  input.contraction_coefficients = {{0, 0, 0}};
  input.coherent_groups = {{0, 0, 0}};
  input.helicity_selectors = {{0, 0, 0, true, false}};
  input.color_selectors = {{1, 1, 0, true}};
  input.reduction_members = {{0, 0, 0}};
  // All zero means absent, and then there must be neither entries nor a group count. The cases
  // that need a contraction set all four fields: present, supported, group count and the colour
  // factor flag.
  input.color_contraction = {0, 0, 0, 0};
  return input;
}

// The 64 retained tables with the row counts of `minimal_input` (and rows in one table the
// validation does not test).
void add_retained_inventory(EagerLoweringInput& input) {
  const std::vector<std::pair<std::string_view, std::uint64_t>> rows = {
      {"bitset_ranges", 4},
      {"bitset_words", 4},
      {"coherent_groups", 1},
      {"color_contraction_metadata", 1},
      {"color_selectors", 1},
      {"contraction_coefficients", 1},
      {"couplings", 1},
      {"currents", 4},
      {"exact_factors", 2},
      {"helicity_materialization_metadata", 1},
      {"helicity_proof_metadata", 1},
      {"helicity_selectors", 1},
      {"i32_sequence_ranges", 1},
      {"i32_sequence_values", 2},
      {"interaction_group_members", 1},
      {"interaction_groups", 1},
      {"interactions", 1},
      {"lc_replay_metadata", 1},
      {"metadata", 1},
      {"model_parameters", 1},
      {"momentum_masks", 4},
      {"quantum_flows", 9},
      {"reduction_members", 1},
      {"roots", 1},
      {"sources", 3},
      {"u32_sequence_ranges", 2},
      {"u32_sequence_values", 2},
  };
  // Walks the inventory, not the list above, so the tables come out complete and in inventory
  // order; a name that the list lacks keeps the default row count. A misspelt name in the list
  // would match nothing and go unreported here.
  for (const std::string_view name : kRetainedTableNames) {
    RetainedTable& table = input.retained_tables.emplace_back();
    table.name = std::string(name);
    for (const auto& [named, count] : rows) {
      if (named == name) table.row_count = count;
    }
  }
}

// Needs `add_retained_inventory` to have run, because the fallback takes the front of the list. An
// unknown name records a test failure and returns that first table only so that there is something
// to refer to.
RetainedTable& retained(EagerLoweringInput& input, std::string_view name) {
  for (RetainedTable& table : input.retained_tables) {
    if (table.name == name) return table;
  }
  ADD_FAILURE() << "no retained table " << name;
  return input.retained_tables.front();
}

// A new non-source current on the bitset {0, 1}.
std::uint32_t add_current(EagerLoweringInput& input) {
  // The ID is the size before the push, which keeps the IDs dense. The caller must also give the
  // current a producing interaction, or the validation refuses it; one case below leaves that out
  // on purpose.
  const auto id = static_cast<std::uint32_t>(input.currents.size());
  input.currents.push_back({id, 4, false, 3, 0, kMissing});
  return id;
}

// A new interaction like interaction 0, alone in a new group.
std::uint32_t add_interaction(EagerLoweringInput& input, std::uint32_t left, std::uint32_t right,
                              std::uint32_t result, std::uint32_t stage) {
  const auto id = static_cast<std::uint32_t>(input.interactions.size());
  // A copy, so the coupling, factors and kernel stay valid and the later `push_back` cannot leave
  // a dangling reference.
  InputInteraction interaction = input.interactions.front();
  interaction.id = id;
  interaction.stage_subset_size = stage;
  interaction.left_current_id = left;
  interaction.right_current_id = right;
  interaction.result_current_id = result;
  // The IDs and the member start are read from the sizes before anything is appended. With one
  // interaction present, the new one gets ID 1, group 1 and the member range that starts at 1,
  // directly after group 0.
  interaction.evaluation_group_id = static_cast<std::uint32_t>(input.interaction_groups.size());
  input.interaction_groups.push_back({id, input.interaction_group_members.size(), 1});
  input.interaction_group_members.push_back(id);
  input.interactions.push_back(interaction);
  return id;
}

// Every interaction into group 0, in interaction order.
void merge_groups(EagerLoweringInput& input) {
  // One range over all members replaces the separate groups, with interaction 0 as both
  // representative and first member. The member list and the group IDs stored in the interactions
  // are rewritten together, since the validation compares them.
  input.interaction_groups = {{0, 0, input.interactions.size()}};
  input.interaction_group_members.clear();
  for (InputInteraction& interaction : input.interactions) {
    interaction.evaluation_group_id = 0;
    input.interaction_group_members.push_back(interaction.id);
  }
}

// Turns the validation's result into a value that can be compared: `ok()` when it returns,
// otherwise the error kind with its message.
Outcome validate(const EagerLoweringInput& input) {
  return outcome_of([&] { validate_eager_lowering_input(input); });
}

TEST(EagerLoweringValidate, AcceptsTheMinimalInput) {
  EagerLoweringInput input = minimal_input();
  // An input without retained tables passes, so most cases can leave them out. The second check
  // adds the full inventory and shows that its row counts agree with the same input.
  EXPECT_EQ(validate(input), ok());
  add_retained_inventory(input);
  EXPECT_EQ(validate(input), ok());
}

// Every case starts from a new minimal input and expects the exact message, so a mutation must get
// past all earlier rules. Those expecting `ok()` mark the near side of a rule, next to a case just
// beyond it.
TEST(EagerLoweringValidate, EachRuleInOrder) {
  using Input = EagerLoweringInput&;
  struct Case {
    const char* name;
    std::function<void(Input)> mutate;
    Outcome expected;
  };
  // Three cases break rules of more than one table on purpose, the first, the one without currents
  // and roots, and the one on source IDs; they fix which message wins. Reordering the checks in
  // the validation would fail them.
  const std::vector<Case> cases = {
      // Retained tables.
      {"retained roots one row longer, before any other rule",
       [](Input in) {
         // Three faults at once: the retained row count, a root ID that is not dense and a flag
         // byte of 2. Only the first may be reported.
         add_retained_inventory(in);
         retained(in, "roots").row_count = 2;
         in.roots[0].id = 7;
         in.color_contraction.present = 2;
       },
       invalid_argument("retained table roots has 2 rows, expected 1")},
      {"retained flat table against its length",
       [](Input in) {
         // For a flat table the expected count is the number of stored values, 2, and not the
         // number of sequences, which is 1.
         add_retained_inventory(in);
         retained(in, "i32_sequence_values").row_count = 1;
       },
       invalid_argument("retained table i32_sequence_values has 1 rows, expected 2")},
      {"retained single-row table with none",
       [](Input in) {
         // This table has no row list in the input to compare with; the expected count is the
         // constant one.
         add_retained_inventory(in);
         retained(in, "helicity_proof_metadata").row_count = 0;
       },
       invalid_argument("retained table helicity_proof_metadata has 0 rows, expected 1")},
      // Currents and roots.
      {"no currents and no roots",
       [](Input in) {
         in.currents.clear();
         in.roots.clear();
       },
       invalid_argument("eager lowering input has no currents")},
      {"no roots", [](Input in) { in.roots.clear(); },
       invalid_argument("eager lowering input has no amplitude roots")},
      // Dense IDs.
      {"sources before coherent groups",
       [](Input in) {
         // Neither table has dense IDs any more, and the message must name the sources.
         in.sources[1].source_id = 2;
         in.coherent_groups[0].id = 1;
       },
       invalid_argument("source IDs must be dense: found 2, expected 1")},
      {"coherent group", [](Input in) { in.coherent_groups[0].id = 1; },
       invalid_argument("coherent group IDs must be dense: found 1, expected 0")},
      // Bitsets.
      {"bitset ranges leave a gap", [](Input in) { in.bitset_ranges[1].start = 2; },
       invalid_argument("bitset catalog range 1 starts at 2, expected 1")},
      {"bitset population", [](Input in) { in.bitset_ranges[3].bit_count = 3; },
       invalid_argument("bitset 3 declares 3 set bits, found 2")},
      {"bitset with a last word zero",
       [](Input in) {
         // The range grows with the word list, so the catalog is still covered without a gap and
         // the population is still 2. What is left to refuse is that the last word is zero, which
         // would give one set two spellings.
         in.bitset_words.push_back(0);
         in.bitset_ranges[3].count = 2;
       },
       invalid_argument("bitset 3 has a noncanonical trailing zero word")},
      {"empty bitset of population 0", [](Input in) { in.bitset_ranges.push_back({4, 0, 0}); }, ok()},
      // Sequence catalogs.
      {"u32 sequences", [](Input in) { in.u32_sequence_values.push_back(9); },
       invalid_argument("u32 sequence catalog ranges cover 2 rows, expected 3")},
      {"i32 sequences", [](Input in) { in.i32_sequence_ranges[0].start = 1; },
       invalid_argument("i32 sequence catalog range 0 starts at 1, expected 0")},
      // Momentum masks.
      {"slot IDs", [](Input in) { in.momentum_masks[1].slot_id = 2; },
       invalid_argument("momentum slot IDs must be dense: found 2, expected 1")},
      {"absent bitset", [](Input in) { in.momentum_masks[3].bitset_id = 4; },
       invalid_argument("momentum bitset ID 4 references an absent row (count 4)")},
      {"bitset assigned twice", [](Input in) { in.momentum_masks[1].bitset_id = 0; },
       invalid_argument("momentum bitset 0 is assigned more than once")},
      {"equal pair of bitsets",
       [](Input in) {
         // Bitset 4 repeats the word of bitset 0 under a new ID. The check for a bitset assigned
         // twice therefore passes, and the comparison of the values has to find the duplicate.
         in.bitset_ranges.push_back({4, 1, 1});
         in.bitset_words.push_back(0b001);
         in.momentum_masks[1].bitset_id = 4;
       },
       invalid_argument("momentum masks must be unique and ordered by population then value")},
      {"descending values",
       [](Input in) {
         // Slots 0 and 1 trade bitsets, so the values run 2, 1, 4 with one bit each. Every bitset
         // is still used once, which leaves only the order wrong.
         in.momentum_masks[0].bitset_id = 1;
         in.momentum_masks[1].bitset_id = 0;
       },
       invalid_argument("momentum masks must be unique and ordered by population then value")},
      // Sources.
      {"absent source current", [](Input in) { in.sources[0].current_id = 4; },
       invalid_argument("source current ID 4 references an absent row (count 4)")},
      {"source of a non-source current", [](Input in) { in.sources[2].current_id = 3; },
       invalid_argument("source 2 references non-source current 3")},
      {"source current listed twice", [](Input in) { in.sources[1].current_id = 0; },
       invalid_argument("source current 0 is listed more than once")},
      {"source IR", [](Input in) { in.sources[2].source_ir_id = 4; },
       invalid_argument("source IR ID 4 references an absent row (count 4)")},
      {"source crossing factor", [](Input in) { in.sources[2].crossing_factor_id = kMissing; },
       invalid_argument("source crossing factor ID 4294967295 references an absent row (count 2)")},
      // Currents.
      {"zero dimension", [](Input in) { in.currents[1].dimension = 0; },
       invalid_argument("current 1 has zero dimension")},
      {"momentum bitset without slot",
       [](Input in) {
         // An empty bitset is valid in the catalog, but no momentum slot binds it, so a current
         // may not use it.
         in.bitset_ranges.push_back({4, 0, 0});
         in.currents[2].momentum_mask_bitset_id = 4;
       },
       invalid_argument("current 2 momentum bitset 4 has no momentum slot")},
      {"propagator IR", [](Input in) { in.currents[3].propagator_ir_id = 4; },
       invalid_argument("current propagator IR ID 4 references an absent row (count 4)")},
      {"source current that no source lists", [](Input in) { in.sources.pop_back(); },
       invalid_argument("current 2 source flag disagrees with the source table")},
      // Exact factors.
      {"factor string", [](Input in) { in.exact_factors[1].canonical_string_id = 3; },
       invalid_argument("exact factor canonical string ID 3 references an absent row (count 3)")},
      {"factor source IR", [](Input in) { in.exact_factors[1].source_ir_id = 4; },
       invalid_argument("exact factor source IR ID 4 references an absent row (count 4)")},
      {"factor provenance", [](Input in) { in.exact_factors[1].exact_source = 2; },
       invalid_argument("exact factor 1 has unsupported provenance 2")},
      // Model parameters.
      {"default -0.0 against +0.0",
       [](Input in) {
         // Factor 1 holds +0.0, which compares equal to -0.0 with ==. The refusal shows that the
         // sign of a real zero counts, whereas the next case accepts an imaginary part of -0.0.
         in.model_parameters[0].default_value = -0.0;
         in.model_parameters[0].default_factor_id = 1;
       },
       invalid_argument("model parameter 0 default disagrees with its exact factor")},
      {"imaginary -0.0", [](Input in) { in.exact_factors[0].imaginary = -0.0; }, ok()},
      {"imaginary nonzero", [](Input in) { in.exact_factors[0].imaginary = 1e-300; },
       invalid_argument("model parameter 0 default disagrees with its exact factor")},
      {"runtime name", [](Input in) { in.model_parameters[0].runtime_name_string_id = 3; },
       invalid_argument("parameter runtime name ID 3 references an absent row (count 3)")},
      {"complex component", [](Input in) { in.model_parameters[0].complex_component = -2; },
       invalid_argument("model parameter 0 has invalid complex component -2")},
      {"imaginary component", [](Input in) { in.model_parameters[0].complex_component = 1; }, ok()},
      // Couplings.
      {"three parameter names",
       [](Input in) {
         // Only two of the three entries name a string, yet the sequence is refused: its length
         // counts, missing entries included. The colour word moves to index 3 and its range with
         // it, to keep the catalog valid.
         in.u32_sequence_values = {0, kMissing, 1, 7};
         in.u32_sequence_ranges = {{0, 3}, {3, 1}};
       },
       invalid_argument("coupling 0 has more than two parameter names")},
      {"missing parameter name",
       [](Input in) {
         // Two entries are the most allowed, and the missing one is not looked up in the string
         // catalog.
         in.u32_sequence_values = {kMissing, 1, 7};
         in.u32_sequence_ranges = {{0, 2}, {2, 1}};
       },
       ok()},
      {"absent parameter name", [](Input in) { in.u32_sequence_values[0] = 3; },
       invalid_argument("coupling parameter name ID 3 references an absent row (count 3)")},
      // Interactions.
      {"zero stage", [](Input in) { in.interactions[0].stage_subset_size = 0; },
       invalid_argument("interaction 0 has zero stage subset size")},
      {"absent result current", [](Input in) { in.interactions[0].result_current_id = 4; },
       invalid_argument("interaction result current ID 4 references an absent row (count 4)")},
      {"writes a source current", [](Input in) { in.interactions[0].result_current_id = 2; },
       invalid_argument("interaction 0 writes source current 2")},
      {"later producer accepted by the stage test",
       [](Input in) {
         // Interaction 0 at stage 2 reads current 4, which interaction 1, listed after it,
         // produces at stage 3. The case pins that this input is accepted.
         const std::uint32_t later = add_current(in);
         in.interactions[0].left_current_id = later;
         add_interaction(in, 0, 2, later, 3);
       },
       ok()},
      {"operand of the same stage",
       [](Input in) { add_interaction(in, 3, 2, add_current(in), 2); },
       invalid_argument("interaction 1 does not follow DAG stage order")},
      {"right operand of a later stage",
       [](Input in) {
         // Interaction 1 makes current 4 at stage 3, and interaction 2 reads it at stage 3 too. An
         // operand's producer must belong to a smaller stage, and 3 is not below 3. The left
         // operand is a source, so the right one alone causes the refusal.
         const std::uint32_t next = add_current(in);
         add_interaction(in, 0, 2, next, 3);
         add_interaction(in, 1, next, add_current(in), 3);
       },
       invalid_argument("interaction 2 does not follow DAG stage order")},
      {"stages 2 and 3 writing one current", [](Input in) { add_interaction(in, 0, 2, 3, 3); },
       invalid_argument("current 3 is produced in multiple stages")},
      {"one stage writing one current twice", [](Input in) { add_interaction(in, 0, 2, 3, 2); }, ok()},
      {"absent coupling", [](Input in) { in.interactions[0].coupling_id = 1; },
       invalid_argument("interaction coupling ID 1 references an absent row (count 1)")},
      {"evaluation factor", [](Input in) { in.interactions[0].evaluation_factor_id = 2; },
       invalid_argument("evaluation ID 2 references an absent row (count 2)")},
      {"coupling factor of another factor", [](Input in) { in.interactions[0].coupling_factor_id = 1; },
       invalid_argument("interaction 0 coupling factor disagrees with coupling 0")},
      {"interaction without kernel", [](Input in) { in.interactions[0].kernel_id = kMissing; },
       invalid_argument("interaction 0 has no prepared kernel")},
      {"never produced", [](Input in) { in.interactions[0].left_current_id = add_current(in); },
       invalid_argument("non-source current 4 has no producing interaction")},
      // Interaction groups.
      {"member ranges", [](Input in) { in.interaction_groups[0].member_start = 1; },
       invalid_argument("interaction groups range 0 starts at 1, expected 0")},
      {"more members than interactions",
       [](Input in) {
         // The range matches the member list, but two members stand against one interaction. The
         // total is compared before the members are looked at, so the message is not the one for a
         // repeated member.
         in.interaction_group_members.push_back(0);
         in.interaction_groups[0].member_count = 2;
       },
       invalid_argument("interaction groups must contain every interaction exactly once")},
      {"empty group", [](Input in) { in.interaction_groups.push_back({0, 1, 0}); },
       invalid_argument("interaction group 1 is empty")},
      {"representative not first", [](Input in) { in.interaction_groups[0].representative_interaction_id = 1; },
       invalid_argument("interaction group 0 representative is not its first member")},
      {"representative of another group",
       [](Input in) {
         // Group 0 still lists interaction 0 as its first member and representative, while the
         // interaction itself now names group 1. The added interaction makes group 1 a real group.
         add_interaction(in, 0, 1, 3, 2);
         in.interactions[0].evaluation_group_id = 1;
       },
       invalid_argument("interaction group 0 representative has a different group ID")},
      {"member twice",
       [](Input in) {
         // The members become 0, 0 for two interactions. The total is right, so the repeat has to
         // be found member by member.
         add_interaction(in, 0, 1, 3, 2);
         merge_groups(in);
         in.interaction_group_members[1] = 0;
       },
       invalid_argument("interaction 0 appears in more than one group")},
      {"member of another group",
       [](Input in) {
         // The member list is correct and the representative agrees with its group; only the
         // second member names another one.
         add_interaction(in, 0, 1, 3, 2);
         merge_groups(in);
         in.interactions[1].evaluation_group_id = 1;
       },
       invalid_argument("interaction 1 has group 1, expected 0")},
      {"group across stages",
       [](Input in) {
         // The new interaction writes a current of its own, because writing current 3 at stage 3
         // would be refused earlier for having two producing stages.
         add_interaction(in, 0, 2, add_current(in), 3);
         merge_groups(in);
       },
       invalid_argument("interaction group 0 crosses recursion stages")},
      {"zero representative, all members zero",
       [](Input in) {
         // Both members write current 3 at stage 2, which is allowed within one stage. With both
         // factors zero there is no live member behind the representative, so a zero
         // representative passes.
         add_interaction(in, 0, 1, 3, 2);
         merge_groups(in);
         in.interactions[0].evaluation_factor_id = 1;
         in.interactions[1].evaluation_factor_id = 1;
       },
       ok()},
      {"zero representative, one live member between zero ones",
       [](Input in) {
         // The factors run zero, one, zero. The live member in the middle is enough for a refusal,
         // although the last member is zero again.
         add_interaction(in, 0, 1, 3, 2);
         add_interaction(in, 0, 1, 3, 2);
         merge_groups(in);
         in.interactions[0].evaluation_factor_id = 1;
         in.interactions[2].evaluation_factor_id = 1;
       },
       invalid_argument("interaction group 0 places a zero evaluation factor before a live member")},
      {"live representative, zero member",
       [](Input in) {
         // The reverse order is accepted: a zero factor may follow a live representative.
         add_interaction(in, 0, 1, 3, 2);
         merge_groups(in);
         in.interactions[1].evaluation_factor_id = 1;
       },
       ok()},
      // Roots.
      {"absent coherent group", [](Input in) { in.roots[0].coherent_group_id = 1; },
       invalid_argument("root coherent group ID 1 references an absent row (count 1)")},
      {"root coupling", [](Input in) { in.roots[0].coupling_id = 0; }, ok()},
      {"absent root coupling", [](Input in) { in.roots[0].coupling_id = 1; },
       invalid_argument("root coupling ID 1 references an absent row (count 1)")},
      {"root coupling factor of another factor",
       [](Input in) {
         // The minimal root has no coupling. It gets coupling 0 here so that its coupling factor,
         // now 1, can be compared with that coupling's factor 0.
         in.roots[0].coupling_id = 0;
         in.roots[0].coupling_factor_id = 1;
       },
       invalid_argument("root 0 coupling factor disagrees with coupling 0")},
      {"direct root, output factor source 0",
       [](Input in) {
         // A root without a kernel counts as direct and needs output factor source 0. The minimal
         // root has 1, so the next case gets its refusal by removing the kernel alone.
         in.roots[0].kernel_id = kMissing;
         in.roots[0].output_factor_source = 0;
       },
       ok()},
      {"direct root, output factor source 1", [](Input in) { in.roots[0].kernel_id = kMissing; },
       invalid_argument("direct root 0 cannot use a prepared-kernel output factor")},
      // Contraction coefficients.
      {"absent coefficient factor", [](Input in) { in.contraction_coefficients[0].factor_id = 2; },
       invalid_argument("contraction coefficient factor ID 2 references an absent row (count 2)")},
      {"first row at component 1", [](Input in) { in.contraction_coefficients[0].component_index = 1; },
       invalid_argument("contraction IR 0 starts at component 1")},
      {"IRs 0, 0, 2 numbered 0, 1, 0",
       [](Input in) { in.contraction_coefficients = {{0, 0, 0}, {0, 1, 1}, {2, 0, 0}}; }, ok()},
      {"IRs 3, 3, 1", [](Input in) { in.contraction_coefficients = {{3, 0, 0}, {3, 1, 0}, {1, 0, 0}}; },
       invalid_argument("contraction coefficient row 2 is not canonically ordered")},
      {"IR 3 at component 1", [](Input in) { in.contraction_coefficients = {{1, 0, 0}, {3, 1, 0}}; },
       invalid_argument("contraction IR 3 starts at component 1")},
      {"a gap in the components", [](Input in) { in.contraction_coefficients = {{0, 0, 0}, {0, 2, 0}}; },
       invalid_argument("contraction coefficient row 1 is not canonically ordered")},
      // Coherent groups.
      {"all-sector weight", [](Input in) { in.coherent_groups[0].all_sector_weight_factor_id = 2; },
       invalid_argument("coherent-group all-sector weight ID 2 references an absent row (count 2)")},
      // Helicity selectors.
      {"absent helicity values", [](Input in) { in.helicity_selectors[0].values_sequence_id = 1; },
       invalid_argument("i32 sequence ID 1 references an absent row (count 1)")},
      {"helicity alias width",
       [](Input in) {
         // The second sequence starts at 2, right after the first, and holds one value. It is a
         // valid reference, but its width of 1 differs from the selector's own 2.
         in.i32_sequence_ranges.push_back({2, 1});
         in.i32_sequence_values.push_back(1);
         in.helicity_selectors[0].representative_sequence_id = 1;
       },
       invalid_argument("helicity selector 0 alias has a different width")},
      {"computed structural zero", [](Input in) { in.helicity_selectors[0].structural_zero = true; },
       invalid_argument("helicity selector 0 is both computed and structural zero")},
      {"structural zero with coefficient one",
       [](Input in) {
         // The computed flag is cleared first, since a selector that is both computed and a
         // structural zero is refused by an earlier rule. The coefficient is still factor 0, whose
         // value is one.
         in.helicity_selectors[0].computed = false;
         in.helicity_selectors[0].structural_zero = true;
       },
       invalid_argument("structural-zero helicity selector 0 has a nonzero coefficient")},
      {"structural zero with coefficient zero",
       [](Input in) {
         // The third field is the coefficient and now names factor 1, the zero one, as a
         // structural zero needs.
         in.helicity_selectors[0] = {0, 0, 1, false, true};
       },
       ok()},
      // Colour selectors.
      {"colour alias width",
       [](Input in) {
         // An empty sequence is allowed in the catalog; it starts at 2, where the values end. Its
         // width of 0 does not match the single word of the selector.
         in.u32_sequence_ranges.push_back({2, 0});
         in.color_selectors[0].representative_word_sequence_id = 2;
       },
       invalid_argument("color selector 0 alias has a different width")},
      {"colour coefficient", [](Input in) { in.color_selectors[0].coefficient_factor_id = 2; },
       invalid_argument("color selector coefficient ID 2 references an absent row (count 2)")},
      // Reduction members.
      {"absent helicity selector", [](Input in) { in.reduction_members.push_back({0, 1, 0}); },
       invalid_argument("reduction helicity selector ID 1 references an absent row (count 1)")},
      {"duplicate triple", [](Input in) { in.reduction_members.push_back({0, 0, 0}); },
       invalid_argument("duplicate selector reduction member")},
      {"second triple of one group",
       [](Input in) {
         // Selector 1 is added first so that the new member's reference exists. The triples {0, 0,
         // 0} and {0, 1, 0} differ in the helicity selector alone, which is enough to make them
         // distinct.
         in.helicity_selectors.push_back(in.helicity_selectors[0]);
         in.reduction_members.push_back({0, 1, 0});
       },
       ok()},
      {"coherent group without reduction", [](Input in) { in.coherent_groups.push_back({1, 0, 0}); },
       invalid_argument("every coherent group must have reduction metadata")},
      // Colour contraction.
      {"flag byte", [](Input in) { in.color_contraction.includes_color_factor = 2; },
       invalid_argument("color contraction includes-color-factor must be zero or one")},
      {"absent, whatever the supported flag", [](Input in) { in.color_contraction.supported = 1; }, ok()},
      {"absent with a group count", [](Input in) { in.color_contraction.group_count = 1; },
       invalid_argument("absent color contraction has entries or a nonzero group count")},
      {"absent with an entry", [](Input in) { in.color_contraction_entries.push_back({0, 0, 0, 0}); },
       invalid_argument("absent color contraction has entries or a nonzero group count")},
      {"present, not supported", [](Input in) { in.color_contraction = {1, 0, 1, 0}; },
       invalid_argument("unsupported color contraction cannot be lowered")},
      {"present with another group count",
       [](Input in) {
         // The contraction is marked as present and supported and has an entry, so that nothing
         // but the group count of 2 against one coherent group is wrong.
         in.color_contraction = {1, 1, 2, 1};
         in.color_contraction_entries.push_back({0, 0, 0, 0});
       },
       invalid_argument("color contraction group count disagrees with coherent groups")},
      {"present without entries", [](Input in) { in.color_contraction = {1, 1, 1, 1}; },
       invalid_argument("present color contraction has no entries")},
      {"present and supported",
       [](Input in) {
         // The smallest accepted contraction: supported, a group count equal to the one coherent
         // group, and one entry whose two groups exist.
         in.color_contraction = {1, 1, 1, 0};
         in.color_contraction_entries.push_back({0, 0, 0, 1});
       },
       ok()},
      {"entry of an absent group",
       [](Input in) {
         // The header is the accepted one from the case before; the left group 0 exists, so the
         // lookup of the right group 1 gives the message.
         in.color_contraction = {1, 1, 1, 0};
         in.color_contraction_entries.push_back({0, 1, 0, 1});
       },
       invalid_argument("color contraction right group ID 1 references an absent row (count 1)")},
  };
  // The input is rebuilt for each case, so no mutation reaches the next one. The check is not
  // fatal, and the printed name tells which cases failed.
  for (const Case& c : cases) {
    EagerLoweringInput input = minimal_input();
    c.mutate(input);
    EXPECT_EQ(validate(input), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace trindle::eager_lowering::validate_test
