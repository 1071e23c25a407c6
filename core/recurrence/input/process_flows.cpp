/*
 * Checks that public flows and replay targets are relabellings of the physical sectors they name.
 * Each row brings a permutation of source slots, which must be a bijection, must send every slot
 * to one with the same side and crossing contract, and, apart from one reflected case, must carry
 * the sector's word onto the target word. Both validators try quick yes-or-no tests first and call
 * the matching check function only after a failure, which spares passing rows the cost of
 * formatting those labels. The crossing test indexes by permutation entries, so the bijection test
 * has to come before it.
 */
#include "recurrence/input/process_flows.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "arena_plan/plan_tables.hpp"
#include "recurrence/input/catalog_lookup.hpp"
#include "recurrence/input/column_checks.hpp"
#include "recurrence/input/process_catalogs.hpp"

namespace trindle {

namespace {

// The sector kind whose word a public flow may also list in reflected order.
constexpr std::uint8_t kFlowSingleTraceSector = 2;

using CrossingContract = std::vector<std::tuple<std::uint32_t, std::int32_t, std::uint32_t>>;

// Source template -> (momentum sign, crossing phase factor) of the states of one source, by
// template.
CrossingContract source_crossing_contract(std::span<const BuilderSourceStateRow> states, std::uint64_t start,
                                          std::uint64_t count, std::string_view outer_label, std::string_view role_label) {
  const TableRange range =
      checked_table_range(start, count, states.size(), fmt::format("{} {} source states", outer_label, role_label));
  CrossingContract contract;
  contract.reserve(range.size());
  for (std::uint64_t g = range.start; g < range.end; ++g) {
    contract.emplace_back(states[g].source_template_id, states[g].momentum_sign, states[g].crossing_phase_factor_id);
  }
  // Sorting makes the contract independent of the order of the states; repeated entries stay, so
  // two sources match only with the same number of each tuple.
  std::sort(contract.begin(), contract.end());
  return contract;
}

// The crossing side and contract of every source, the contracts numbered so that equal contracts
// share their number; built once per section, so that a permutation is checked slot by slot
// without rebuilding contracts.
class SourceCrossingTable {
 public:
  SourceCrossingTable(const RecurrenceBuilderInputView& input, std::string_view label) : legs_(input.external_legs) {
    std::map<CrossingContract, std::uint32_t> numbers;
    contract_of_slot_.reserve(legs_.size());
    for (const BuilderExternalLegRow& leg : legs_) {
      CrossingContract contract =
          source_crossing_contract(input.source_states, leg.source_state_start, leg.source_state_count, label, "target");
      // The size is read before emplace, so it is the next free number. emplace keeps an existing
      // entry and returns it, so contracts A, B, A get 0, 1, 0.
      const auto number = static_cast<std::uint32_t>(numbers.size());
      contract_of_slot_.push_back(numbers.emplace(std::move(contract), number).first->second);
    }
  }

  // Every slot keeps its side and contract.
  bool holds(std::span<const std::uint32_t> permutation) const noexcept {
    // Entries index legs_ directly, so the caller must already know that the permutation is a
    // bijection on the legs. A slot and its image are compared by contract number, not tuple by
    // tuple.
    for (std::size_t s = 0; s < permutation.size(); ++s) {
      const std::uint32_t a = permutation[s];
      if (legs_[s].is_initial != legs_[a].is_initial || contract_of_slot_[s] != contract_of_slot_[a]) return false;
    }
    return true;
  }

  // Repeats the tests of holds in the same order to name the first slot that breaks them, under
  // the same precondition; it returns quietly when there is none.
  void check(std::span<const std::uint32_t> permutation, std::string_view label) const {
    for (std::size_t s = 0; s < permutation.size(); ++s) {
      const std::uint32_t a = permutation[s];
      if (legs_[s].is_initial != legs_[a].is_initial) {
        fail(ErrorKind::InvalidArgument, "{} maps source slot {} across the initial/final crossing boundary", label, s);
      }
      if (contract_of_slot_[s] != contract_of_slot_[a]) {
        fail(ErrorKind::InvalidArgument, "{} maps source slot {} onto slot {} with a different source crossing contract",
             label, s, a);
      }
    }
  }

 private:
  std::span<const BuilderExternalLegRow> legs_;
  std::vector<std::uint32_t> contract_of_slot_;
};

bool is_identity_permutation(std::span<const std::uint32_t> permutation) noexcept {
  for (std::size_t s = 0; s < permutation.size(); ++s) {
    if (permutation[s] != s) return false;
  }
  return true;
}

// w[0], w[m-1], ..., w[1] equals `target`.
bool is_reflected_trace_word(std::span<const std::uint32_t> word, std::span<const std::uint32_t> target) noexcept {
  if (word.size() != target.size() || word.empty()) return false;
  if (word[0] != target[0]) return false;
  // rend() - 1 stops short of target[0], which was compared above. For word 0 1 2 3 and target 0 3
  // 2 1, this compares 1 2 3 with the target's 1 2 3 read from the back.
  return std::equal(word.begin() + 1, word.end(), target.rbegin(), target.rend() - 1);
}

bool is_word_relabelling(std::span<const std::uint32_t> word, std::span<const std::uint32_t> permutation,
                         std::span<const std::uint32_t> target) noexcept {
  if (word.size() != target.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    // The bound comes first because a word entry is used as an index. With permutation {1, 0, 3,
    // 2}, word {0, 2} matches target {1, 3}.
    if (word[k] >= permutation.size() || permutation[word[k]] != target[k]) return false;
  }
  return true;
}

}  // namespace

void check_source_slot_permutation(std::span<const std::uint32_t> permutation, std::uint64_t n, std::string_view label) {
  if (permutation.size() != n) {
    fail(ErrorKind::InvalidArgument, "{} has {} entries, expected {}", label, permutation.size(), n);
  }
  std::vector<bool> seen(permutation.size(), false);
  for (const std::uint32_t slot : permutation) {
    // Also guards the index into seen. With n entries, all below n and none repeated, each slot
    // occurs exactly once; {0, 0, 2} with n = 3 stops at the second entry.
    if (slot >= n) fail(ErrorKind::InvalidArgument, "{} references id {}, target length is {}", label, slot, n);
    if (seen[slot]) fail(ErrorKind::InvalidArgument, "{} repeats source slot {}", label, slot);
    seen[slot] = true;
  }
}

// Applies the same tests as is_word_relabelling but reports the first mismatch by its position, so
// the two must be changed together.
void check_word_relabelling(std::span<const std::uint32_t> word, std::span<const std::uint32_t> permutation,
                            std::span<const std::uint32_t> target, std::string_view label) {
  if (word.size() != target.size()) {
    fail(ErrorKind::InvalidArgument, "{} maps a word of length {} onto length {}", label, word.size(), target.size());
  }
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (word[k] >= permutation.size()) {
      fail(ErrorKind::InvalidArgument, "{} source word references id {}, target length is {}", label, word[k],
           permutation.size());
    }
    if (permutation[word[k]] != target[k]) {
      fail(ErrorKind::InvalidArgument, "{} maps word position {} to {}, expected {}", label, k, permutation[word[k]],
           target[k]);
    }
  }
}

// Builds the whole contract table for one permutation, whereas the validators below build theirs
// once and use it for all rows. The permutation must already have passed
// check_source_slot_permutation for the number of legs.
void check_source_crossing_contracts(const RecurrenceBuilderInputView& input, std::span<const std::uint32_t> permutation,
                                     std::string_view label) {
  SourceCrossingTable(input, label).check(permutation, label);
}

void validate_public_lc_flows(const RecurrenceBuilderInputView& input, std::span<const std::string_view> strings) {
  if (input.public_lc_flows.empty()) {
    fail(ErrorKind::InvalidArgument, "recurrence process input requires at least one public LC flow");
  }
  const std::uint64_t n = input.external_legs.size();
  const SourceCrossingTable crossing(input, "public LC flow");
  SourceSlotMarks marks(n);
  // Catalog strings are distinct, so a repeated text is a repeated string ID.
  std::vector<bool> identifier_seen(strings.size(), false);
  for (std::size_t i = 0; i < input.public_lc_flows.size(); ++i) {
    const BuilderPublicFlowRow& flow = input.public_lc_flows[i];
    const std::string_view identifier = catalog_string(strings, flow.public_id_string_id, "public LC flow identifier");
    if (identifier_seen[flow.public_id_string_id]) {
      fail(ErrorKind::InvalidArgument, "public LC flow {} repeats identifier {}", i, identifier);
    }
    identifier_seen[flow.public_id_string_id] = true;
    check_id_reference(flow.construction_sector_id, input.physical_lc_sectors.size(), "public-flow construction sector");
    const BuilderPhysicalSectorRow& sector = input.physical_lc_sectors[flow.construction_sector_id];
    const auto permutation = process_u32_sequence_with(input, flow.source_slot_permutation_sequence_id,
                                                       deferred_label("public LC flow {} source permutation", i));
    if (!marks.permutation(permutation)) {
      check_source_slot_permutation(permutation, n, fmt::format("public LC flow {} source permutation", i));
    }
    if (!crossing.holds(permutation)) crossing.check(permutation, fmt::format("public LC flow {}", i));
    // The word comes from the construction sector and the target from the flow itself; the
    // permutation must turn the first into the second.
    const auto word =
        process_u32_sequence_with(input, sector.word_sequence_id, deferred_label("public LC flow {} construction word", i));
    const auto target = process_u32_sequence_with(input, flow.word_sequence_id, deferred_label("public LC flow {} word", i));
    // A single-trace flow may list the sector's word in reverse with its first slot kept, but only
    // under the identity permutation. Below three slots this reversal changes nothing, as {0, 1}
    // gives {0, 1}, and the ordinary test already covers it. A flow that does not match here can
    // still pass as a plain relabelling.
    if (sector.kind == kFlowSingleTraceSector && word.size() >= 3 && is_identity_permutation(permutation) &&
        is_reflected_trace_word(word, target)) {
      continue;
    }
    if (!is_word_relabelling(word, permutation, target)) {
      check_word_relabelling(word, permutation, target, fmt::format("public LC flow {}", i));
    }
  }
}

void validate_replay_partitions(const RecurrenceBuilderInputView& input, RecurrenceStrategy strategy) {
  if (strategy == RecurrenceStrategy::AllFlowUnion) {
    if (!input.replay_partitions.empty() || !input.replay_targets.empty()) {
      fail(ErrorKind::InvalidArgument, "non-replay recurrence input must not carry topology-replay rows");
    }
    return;
  }
  std::vector<ColumnRange> ranges;
  ranges.reserve(input.replay_partitions.size());
  for (const BuilderReplayPartitionRow& partition : input.replay_partitions) {
    ranges.push_back({partition.target_start, partition.target_count});
  }
  // Runs before the return for an empty partition list, so that it also sees the number of target
  // rows when no partition could own them.
  check_packed_ranges("replay partition targets", ranges, input.replay_targets.size());
  if (input.replay_partitions.empty()) return;

  const std::uint64_t n = input.external_legs.size();
  const SourceCrossingTable crossing(input, "replay target");
  SourceSlotMarks marks(n);
  const std::uint64_t sector_count = input.physical_lc_sectors.size();
  // Shared by all partitions, so a sector can be the target of at most one row in the whole input.
  std::vector<bool> sector_used(sector_count, false);
  for (std::size_t j = 0; j < input.replay_partitions.size(); ++j) {
    const BuilderReplayPartitionRow& partition = input.replay_partitions[j];
    check_id_reference(partition.representative_sector_id, sector_count, "replay representative sector");
    check_id_reference(partition.materialized_sector_id, sector_count, "replay materialized sector");
    if (partition.target_count == 0) fail(ErrorKind::InvalidArgument, "replay partition {} has no targets", j);
    const BuilderPhysicalSectorRow& representative = input.physical_lc_sectors[partition.representative_sector_id];
    const auto representative_word = process_u32_sequence_with(
        input, representative.word_sequence_id, deferred_label("replay partition {} representative word", j));
    // Serves as an index into each source permutation below, so it must already be known to lie
    // below n.
    const std::uint32_t anchor = representative.closure_source_slot;
    const TableRange targets = checked_table_range(partition.target_start, partition.target_count, input.replay_targets.size(),
                                                   fmt::format("replay partition {} targets", j));
    bool holds_representative = false;
    for (std::uint64_t r = targets.start; r < targets.end; ++r) {
      const BuilderReplayTargetRow& target = input.replay_targets[r];
      // The row states its owner a second time, and this must agree with the partition whose range
      // holds it.
      if (target.partition_id != j) {
        fail(ErrorKind::InvalidArgument, "replay target row {} belongs to partition {}, expected {}", r, target.partition_id, j);
      }
      check_id_reference(target.sector_id, sector_count, "replay target sector");
      if (sector_used[target.sector_id]) {
        fail(ErrorKind::InvalidArgument, "physical LC sector {} belongs to multiple replay partitions", target.sector_id);
      }
      sector_used[target.sector_id] = true;
      holds_representative = holds_representative || target.sector_id == partition.representative_sector_id;
      if (target.fermion_sign != -1 && target.fermion_sign != 1) {
        fail(ErrorKind::InvalidArgument, "replay target row {} fermion sign must be -1 or 1", r);
      }
      const auto external = process_u32_sequence_with(input, target.external_permutation_sequence_id,
                                                      deferred_label("replay target row {} external permutation", r));
      const auto source = process_u32_sequence_with(input, target.source_slot_permutation_sequence_id,
                                                    deferred_label("replay target row {} source permutation", r));
      if (!marks.permutation(external)) {
        check_source_slot_permutation(external, n, fmt::format("replay target row {} external permutation", r));
      }
      if (!marks.permutation(source)) {
        check_source_slot_permutation(source, n, fmt::format("replay target row {} source permutation", r));
      }
      // Once the two are known to be equal, the tests below look at source alone and hold for
      // both.
      if (!std::equal(external.begin(), external.end(), source.begin(), source.end())) {
        fail(ErrorKind::InvalidArgument, "replay target row {} external and source permutations differ", r);
      }
      if (!crossing.holds(source)) crossing.check(source, fmt::format("replay target row {}", r));
      const BuilderPhysicalSectorRow& sector = input.physical_lc_sectors[target.sector_id];
      const auto target_word = process_u32_sequence_with(input, sector.word_sequence_id,
                                                          deferred_label("replay target row {} target word", r));
      // No reflected word is accepted here, unlike for public flows. For the representative's own
      // row the two words are the same, so its permutation has to leave every slot of that word in
      // place.
      if (!is_word_relabelling(representative_word, source, target_word)) {
        check_word_relabelling(representative_word, source, target_word, fmt::format("replay target row {}", r));
      }
      // The anchor has to move with the word: with anchor 3 and source {1, 0, 3, 2}, the target
      // sector must have its closure at slot 2.
      if (source[anchor] != sector.closure_source_slot) {
        fail(ErrorKind::InvalidArgument, "replay target row {} maps representative closure anchor {} to {}, expected {}", r,
             anchor, source[anchor], sector.closure_source_slot);
      }
    }
    // Decided only after the partition's last target, as the representative may stand in any of
    // its rows.
    if (!holds_representative) {
      fail(ErrorKind::InvalidArgument, "replay partition {} does not contain its representative sector", j);
    }
  }
}

}  // namespace trindle
