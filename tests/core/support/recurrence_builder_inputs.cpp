/*
 * Generates complete recurrence builder inputs for small QCD processes by driving a
 * `BuilderInputWriter`. Each generator names the process, registers identity and template
 * references, adds the legs in slot order, then enumerates colour orderings and writes a sector
 * with its flows for each one it keeps. The ID returned by `sector` ties flows and replay groups
 * to that sector, so a sector is written before anything that refers to it. The words are also
 * kept in a local list indexed by sector ID, from which `replay_groups` derives its permutations.
 * `finish` comes last and yields the input.
 */
#include "support/recurrence_builder_inputs.hpp"

#include <array>
#include <algorithm>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/builder_input_writer.hpp"

namespace trindle::test {
namespace {

constexpr std::int32_t kGluonPdg = 21;

// The word [0, 2, 1] becomes "lc:0,2,1". The texts serve as public IDs of sectors and flows, so
// distinct words get distinct IDs.
std::string word_text(std::span<const std::uint32_t> word) { return fmt::format("lc:{}", fmt::join(word, ",")); }

// Two helicity states, -1 then +1, on the current-state templates given per helicity; an initial
// leg crosses with momentum sign -1. A fermion's chirality is its helicity for a quark (pdg > 0)
// and the opposite for an antiquark.
ExternalLegSpec parton_leg(std::uint32_t slot, std::int32_t pdg, bool initial, bool fermionic,
                           std::array<std::uint32_t, 2> current_state_templates, std::uint32_t first_source_template) {
  ExternalLegSpec leg;
  leg.public_label = slot + 1;
  leg.physical_pdg = pdg;
  // Crossing an incoming particle to the outgoing side turns it into its antiparticle: an initial
  // u quark, 2, becomes -2. The gluon is its own antiparticle and keeps 21.
  leg.outgoing_pdg = initial && pdg != kGluonPdg ? -pdg : pdg;
  leg.is_initial = initial;
  leg.is_fermionic = fermionic;
  for (std::int32_t helicity : {-1, 1}) {
    SourceStateSpec state;
    state.public_helicity = helicity;
    // The sign test uses the physical code, not the crossed one, so an initial antiquark -2 with
    // helicity -1 gets chirality +1.
    state.chirality = fermionic ? (pdg > 0 ? helicity : -helicity) : 0;
    state.spin_state = helicity;
    // The order is helicity -1 first, both in the array and in the source templates: a first
    // source template of 5 gives 5 for helicity -1 and 6 for +1.
    state.current_state_template_id = current_state_templates[helicity < 0 ? 0 : 1];
    state.source_template_id = first_source_template + (helicity < 0 ? 0U : 1U);
    state.momentum_sign = initial ? -1 : 1;
    leg.states.push_back(std::move(state));
  }
  return leg;
}

// Both helicities share current-state template 1 but have source templates of their own, 1 and 2.
ExternalLegSpec gluon_leg(std::uint32_t slot, bool initial) {
  return parton_leg(slot, kGluonPdg, initial, false, {1, 1}, 1);
}

// Current-state templates of the colour-ordered model: 1 gluon, 2 and 3 the left-handed quark and
// antiquark, 4 and 5 the right-handed ones; source templates two per helicity pair: 1-2 gluon, 3-4
// quark, 5-6 antiquark.
constexpr std::array<std::uint32_t, 2> kQuarkStates{2, 4};      // helicity -1 left-handed, +1 right-handed
constexpr std::array<std::uint32_t, 2> kAntiquarkStates{5, 3};  // helicity -1 right-handed, +1 left-handed

// The ID ranges have to cover whatever the legs refer to: gluons need current state 1 and sources
// 1 and 2, quark lines the full 5 and 6. The digests are hashes of the seed, kind and ID, so they
// are reproducible and differ between seeds.
void parton_templates(BuilderInputWriter& writer, std::string_view seed, bool quarks) {
  const std::uint32_t current_states = quarks ? 5 : 1;
  const std::uint32_t sources = quarks ? 6 : 2;
  for (std::uint32_t id = 1; id <= current_states; ++id) {
    writer.template_reference("current-state", id, sha256(fmt::format("{}:current-state:{}", seed, id)));
  }
  for (std::uint32_t id = 1; id <= sources; ++id) {
    writer.template_reference("source", id, sha256(fmt::format("{}:source:{}", seed, id)));
  }
}

// The permutation p with p[from[k]] = to[k], identity elsewhere.
std::vector<std::uint32_t> mapping(std::span<const std::uint32_t> from, std::span<const std::uint32_t> to,
                                   std::uint32_t n) {
  // Starting from the identity leaves unlisted slots in place. Both words must have the same
  // length, hold the same slots and stay below `n`, or the result is no permutation. From [0, 1,
  // 2, 3] to [0, 1, 3, 2] gives p = [0, 1, 3, 2].
  std::vector<std::uint32_t> p(n);
  std::iota(p.begin(), p.end(), 0U);
  for (std::size_t k = 0; k < from.size(); ++k) p[from[k]] = to[k];
  return p;
}

std::vector<std::uint32_t> identity(std::uint32_t n) {
  std::vector<std::uint32_t> p(n);
  std::iota(p.begin(), p.end(), 0U);
  return p;
}

// The range is half-open, and `first` must not exceed `end` because the subtraction is unsigned.
// Equal bounds give an empty list.
std::vector<std::uint32_t> slot_range(std::uint32_t first, std::uint32_t end) {
  std::vector<std::uint32_t> slots(end - first);
  std::iota(slots.begin(), slots.end(), first);
  return slots;
}

// Every permutation of `slots` (sorted), in lexicographic order.
template <typename Visit>
void each_ordering(std::vector<std::uint32_t> slots, Visit visit) {
  // `next_permutation` stops after the descending order, so an unsorted start would miss the
  // orderings before it. The body runs before the test, so an empty list is visited once: a
  // process without extra gluons still gets its sector.
  do {
    visit(slots);
  } while (std::next_permutation(slots.begin(), slots.end()));
}

// One partition per group: the first sector is the representative, every sector of the group a
// target through the permutation that maps the representative's word onto its own.
void replay_groups(BuilderInputWriter& writer, const std::vector<std::vector<std::uint32_t>>& groups,
                   const std::vector<std::vector<std::uint32_t>>& words, std::uint32_t n) {
  for (const auto& group : groups) {
    // A group can stay empty, for example position 0 in the gluon case, and has no representative
    // to offer.
    if (group.empty()) continue;
    ReplayPartitionSpec partition;
    partition.representative = group.front();
    partition.materialized = group.front();
    for (std::uint32_t sector : group) {
      // Sector IDs index `words` directly, so words must be stored in the order the sectors were
      // written, counting from 0. The representative is its own first target, through the
      // identity.
      partition.targets.push_back({sector, mapping(words[group.front()], words[sector], n)});
    }
    writer.partition(partition);
  }
}

}  // namespace

RecurrenceBuilderInput gluon_sample_builder_input() {
  BuilderInputWriter writer("g g > g", RecurrenceStrategy::AllFlowUnion);
  // Identity digests are set role by role here, where the larger generators call
  // `standard_identity`.
  for (std::string_view role : {"process", "model-catalog", "prepared-catalog", "color-plan"}) {
    writer.header_digest(role, sha256(fmt::format("sample:role:{}", role)));
  }
  writer.template_reference("closure", 4, sha256("sample:closure:4"));
  writer.template_reference("parameter", 1, sha256("sample:parameter:1"), 0);
  writer.template_reference("parameter", 2, sha256("sample:parameter:2"));
  parton_templates(writer, "sample", false);
  // The 15-string budget leaves no text of its own for the convention: it reuses "process".
  writer.normalization(exact_factor(1), "process", sha256("sample:normalization"));
  for (std::uint32_t slot = 0; slot < 3; ++slot) writer.leg(gluon_leg(slot, slot < 2));
  const std::vector<std::uint32_t> word{0, 1, 2};
  const std::vector<std::uint32_t> reflected{0, 2, 1};
  SectorSpec sector;
  sector.public_id = word_text(word);
  sector.kind = kSingleTraceSector;
  sector.trace = word;
  sector.word = word;
  const std::uint32_t id = writer.sector(sector);
  // Both flows point at the one sector: the reflection [0, 2, 1] is a further flow, not a second
  // sector.
  writer.flow(word_text(word), id, word, identity(3));
  writer.flow(word_text(reflected), id, reflected, identity(3));
  return writer.finish();
}

RecurrenceBuilderInput gluon_builder_input(std::uint32_t n, RecurrenceStrategy strategy,
                                           std::optional<std::size_t> sector_limit, bool common_anchor) {
  BuilderInputWriter writer(fmt::format("g g > {}g", n - 2), strategy);
  writer.standard_identity("quark-gluons");
  parton_templates(writer, "quark-gluons", false);
  for (std::uint32_t slot = 0; slot < n; ++slot) writer.leg(gluon_leg(slot, slot < 2));
  const std::vector<std::uint32_t> permutation = identity(n);
  std::vector<std::vector<std::uint32_t>> words;
  std::vector<std::vector<std::uint32_t>> groups(n);
  std::vector<std::uint32_t> word(n);
  std::vector<std::uint32_t> reflected(n);
  each_ordering(slot_range(1, n), [&](const std::vector<std::uint32_t>& ordering) {
    // An ordering and its reverse share a sector, so just the one with the smaller front is kept.
    // For n = 4 these are 1,2,3, then 1,3,2, then 2,1,3: three sectors and six flows.
    if (ordering.front() > ordering.back()) return;
    // The limit counts sectors already written, not orderings visited. The enumeration runs on,
    // but adds nothing more.
    if (sector_limit && words.size() >= *sector_limit) return;
    // The buffers are reused between visits, and a rotation for `common_anchor` leaves another
    // slot in front, so both first entries are set again.
    word[0] = 0;
    std::copy(ordering.begin(), ordering.end(), word.begin() + 1);
    reflected[0] = 0;
    std::copy(ordering.rbegin(), ordering.rend(), reflected.begin() + 1);
    SectorSpec sector;
    sector.public_id = word_text(word);
    sector.kind = kSingleTraceSector;
    sector.algorithm = std::string(strategy == RecurrenceStrategy::ContractedColorUnion ? kClosureAnchorV4
                                                                                         : kClosureAnchorV2);
    // The rotation comes after `public_id` is set, so the sector and its first flow keep the name
    // that starts at slot 0. For n = 4, [0, 1, 2, 3] becomes [1, 2, 3, 0] and the reflection
    // becomes [1, 0, 3, 2], which is the same cyclic order as the reversed word. The reflected
    // flow is named after this rotated form.
    if (common_anchor) {
      std::rotate(word.begin(), word.begin() + 1, word.end());
      reflected[0] = word[0];
      std::reverse_copy(word.begin() + 1, word.end(), reflected.begin() + 1);
    }
    sector.trace = word;
    sector.word = word;
    const std::uint32_t id = writer.sector(sector);
    writer.flow(sector.public_id, id, word, permutation);
    writer.flow(word_text(reflected), id, reflected, permutation);
    // Grouping by the position of slot 1 makes the replay permutations fix both incoming legs,
    // since slot 0 has the same place in each word. For n = 4, sectors 0 and 1 have slot 1 at
    // position 1 and sector 2 has it at position 2.
    const auto position = static_cast<std::size_t>(std::find(word.begin(), word.end(), 1U) - word.begin());
    groups[position].push_back(id);
    words.push_back(word);
  });
  if (strategy == RecurrenceStrategy::TopologyReplay) replay_groups(writer, groups, words, n);
  return writer.finish();
}

RecurrenceBuilderInput quark_gluon_builder_input(std::uint32_t m, RecurrenceStrategy strategy) {
  BuilderInputWriter writer(fmt::format("u u~ > {}g", m), strategy);
  writer.standard_identity("quark-gluons");
  parton_templates(writer, "quark-gluons", true);
  const std::uint32_t n = m + 2;
  // The quark takes source templates 3 and 4 and the antiquark 5 and 6, matching the IDs
  // registered by `parton_templates`.
  writer.leg(parton_leg(0, 2, true, true, kQuarkStates, 3));
  writer.leg(parton_leg(1, -2, true, true, kAntiquarkStates, 5));
  for (std::uint32_t slot = 2; slot < n; ++slot) writer.leg(gluon_leg(slot, false));
  std::vector<std::vector<std::uint32_t>> words;
  each_ordering(slot_range(2, n), [&](const std::vector<std::uint32_t>& gluons) {
    std::vector<std::uint32_t> word{0};
    word.insert(word.end(), gluons.begin(), gluons.end());
    word.push_back(1);
    SectorSpec sector;
    sector.public_id = word_text(word);
    sector.kind = kOpenLinesSector;
    // `words.size()` is still the number of earlier sectors, so the first sector gets v3, the
    // second v2, and so on.
    sector.algorithm = std::string(words.size() % 2 == 0 ? kClosureAnchorV3 : kClosureAnchorV2);
    sector.open_strings.push_back({0, gluons, 1, {}});
    sector.word = word;
    const std::uint32_t id = writer.sector(sector);
    writer.flow(sector.public_id, id, word, identity(n));
    // The word is moved only after the sector and the flow have used it.
    words.push_back(std::move(word));
  });
  if (strategy == RecurrenceStrategy::TopologyReplay) {
    // One group of all sector IDs suffices: the quark ends have the same place in each word, so
    // the permutations move gluons only.
    std::vector<std::uint32_t> all(words.size());
    std::iota(all.begin(), all.end(), 0U);
    replay_groups(writer, {all}, words, n);
  }
  writer.fermion_pairing({{"u", {0}, {1}}});
  return writer.finish();
}

RecurrenceBuilderInput quark_pair_builder_input(std::uint32_t m, bool same_flavour, RecurrenceStrategy strategy) {
  const std::int32_t second = same_flavour ? 2 : 1;
  BuilderInputWriter writer(fmt::format("u u~ > {} {}~ {}g", same_flavour ? "u" : "d", same_flavour ? "u" : "d", m),
                            strategy);
  writer.standard_identity("quark-pairs");
  parton_templates(writer, "quark-pairs", true);
  const std::uint32_t n = m + 4;
  writer.leg(parton_leg(0, 2, true, true, kQuarkStates, 3));
  writer.leg(parton_leg(1, -2, true, true, kAntiquarkStates, 5));
  writer.leg(parton_leg(2, second, false, true, kQuarkStates, 3));
  writer.leg(parton_leg(3, -second, false, true, kAntiquarkStates, 5));
  for (std::uint32_t slot = 4; slot < n; ++slot) writer.leg(gluon_leg(slot, false));
  std::vector<std::vector<std::uint32_t>> words;
  std::vector<std::vector<std::uint32_t>> groups(m + 1);
  for (std::uint32_t split = 0; split <= m; ++split) {
    each_ordering(slot_range(4, n), [&](const std::vector<std::uint32_t>& gluons) {
      // `split` is the number of gluons on the line from 0 to 3; the rest go on the line from 2 to
      // 1. With m = 2, split 1 and gluons 4, 5, the word is [2, 5, 1, 0, 4, 3]. Three splits of
      // two orderings give six sectors.
      const auto cut = gluons.begin() + split;
      OpenStringSpec first{0, std::vector<std::uint32_t>(gluons.begin(), cut), 3, {}};
      OpenStringSpec last{2, std::vector<std::uint32_t>(cut, gluons.end()), 1, {}};
      std::vector<std::uint32_t> word{2};
      word.insert(word.end(), last.adjoints.begin(), last.adjoints.end());
      word.push_back(1);
      word.push_back(0);
      word.insert(word.end(), first.adjoints.begin(), first.adjoints.end());
      word.push_back(3);
      SectorSpec sector;
      sector.public_id = word_text(word);
      sector.kind = kOpenLinesSector;
      sector.algorithm = std::string(kClosureAnchorV3);
      // The strings are listed with the line from slot 0 first, the reverse of their order in the
      // word. Moving them is possible here because the word has already taken its gluons.
      sector.open_strings = {std::move(first), std::move(last)};
      sector.word = word;
      const std::uint32_t id = writer.sector(sector);
      writer.flow(sector.public_id, id, word, identity(n));
      // Within one split the quark slots keep their places, so replay permutes gluons only. Across
      // splits a quark slot could be mapped onto a gluon.
      groups[split].push_back(id);
      words.push_back(std::move(word));
    });
  }
  if (strategy == RecurrenceStrategy::TopologyReplay) replay_groups(writer, groups, words, n);
  // With one flavour both quark slots, 0 and 2, and both antiquark slots, 1 and 3, belong to a
  // single class; different flavours give one class per line.
  if (same_flavour) {
    writer.fermion_pairing({{"u", {0, 2}, {1, 3}}});
  } else {
    writer.fermion_pairing({{"u", {0}, {1}}, {"d", {2}, {3}}});
  }
  return writer.finish();
}

std::uint32_t append_u32_sequence(RecurrenceBuilderInput& input, const std::vector<std::uint32_t>& values) {
  // The range is recorded before the values go in, because the current size is the start of the
  // new sequence. With six values in three sequences, appending [7, 8] adds the range {6, 2} and
  // returns 3. Equal sequences are not merged, and an empty one still gets an ID.
  input.u32_sequence_ranges.push_back({input.u32_sequence_values.size(), values.size()});
  input.u32_sequence_values.insert(input.u32_sequence_values.end(), values.begin(), values.end());
  return static_cast<std::uint32_t>(input.u32_sequence_ranges.size() - 1);
}

}  // namespace trindle::test
