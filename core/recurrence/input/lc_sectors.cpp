/*
 * Validates the physical LC sectors of a process input together with the closure anchor each
 * sector claims. The walk goes sector by sector through kind, source slots, sequences and open
 * strings. A v2 anchor is settled there by comparing slots, while v3 and v4 anchors go to their
 * own checks at the end of each step. The v3 check rebuilds a block rotation from the open lines
 * gathered during the walk and compares the hash of a canonical proof document with the catalog
 * digest. Slot marks, line buffers and the proof document are shared by successive sectors.
 */
#include "recurrence/input/lc_sectors.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "json/json_value.hpp"
#include "arena_plan/plan_tables.hpp"
#include "recurrence/input/catalog_lookup.hpp"
#include "recurrence/input/column_checks.hpp"
#include "recurrence/input/process_catalogs.hpp"
#include "records/canonical_json.hpp"

namespace trindle {

namespace {

// The rule that fixes the closure slot: V2 takes the last slot of the word, V3 the last slot after
// rotating whole open lines, and V4 the smallest slot of a complete cyclic trace.
enum class AnchorAlgorithm { V2, V3, V4 };

// These are the raw values of sector.kind. The walk refuses anything above kSingleTraceSector and
// then treats the remaining case as a single trace, so a new kind needs changes in both places.
constexpr std::uint8_t kSingletSector = 0;
constexpr std::uint8_t kOpenLinesSector = 1;
constexpr std::uint8_t kSingleTraceSector = 2;

using SourceLine = std::vector<std::uint32_t>;

// Keeps the order of the blocks and of the slots within them: {0, 4, 1} and {2, 3} become
// [[0,4,1],[2,3]]. The order is part of the hashed proof text, so the blocks must not be sorted.
JsonValue sector_block_array(std::span<const SourceLine> blocks) {
  JsonArray values;
  values.reserve(blocks.size());
  for (const SourceLine& block : blocks) values.push_back(json_u32_array(block));
  return JsonValue(std::move(values));
}

// Accepts a v4 anchor only when the word is the whole trace, visits each external source once,
// closes on the smallest slot, and all sources are nonfermionic and share one current-state
// template.
void check_v4_anchor(const RecurrenceBuilderInputView& input, std::size_t i, const BuilderPhysicalSectorRow& sector,
                     std::span<const std::uint32_t> trace, std::span<const std::uint32_t> singlets,
                     std::span<const std::uint32_t> word) {
  // With both end iterators given, std::equal also compares lengths, so a word that merely begins
  // with the trace does not pass. The word must start at the same slot as the trace; a rotated
  // copy fails.
  if (sector.kind != kSingleTraceSector || sector.open_string_count != 0 || !singlets.empty() ||
      !std::equal(trace.begin(), trace.end(), word.begin(), word.end())) {
    fail(ErrorKind::InvalidArgument,
         "physical LC sector {} v4 closure anchoring requires one complete cyclic single-trace source domain", i);
  }
  const std::size_t legs = input.external_legs.size();
  // Slots are u32, so at most 2^32 sources can be named at all.
  if (legs > 0x100000000ull) fail(ErrorKind::InvalidArgument, "external source slot exceeds u32");
  // Sorting a copy reduces the coverage test to comparing each slot with its position. With four
  // legs, the word 2 0 3 1 sorts to 0 1 2 3 and passes, while 2 0 3 already fails on its length.
  std::vector<std::uint32_t> sorted(word.begin(), word.end());
  std::sort(sorted.begin(), sorted.end());
  bool covers = sorted.size() == legs;
  for (std::size_t k = 0; covers && k < legs; ++k) covers = sorted[k] == k;
  if (!covers) {
    fail(ErrorKind::InvalidArgument, "physical LC sector {} v4 trace does not cover every external source exactly once", i);
  }
  // front() has an element because the caller refuses a single-trace sector with an empty trace,
  // and the word equals the trace. After the coverage test the minimum is slot 0.
  const std::uint32_t minimum = sorted.front();
  if (sector.closure_source_slot != minimum) {
    fail(ErrorKind::InvalidArgument, "physical LC sector {} v4 closure source slot {} is not the minimum cyclic trace source {}",
         i, sector.closure_source_slot, minimum);
  }
  // Collects the template IDs of all states of all legs; exactly one entry left at the end means
  // that every source uses the same template.
  std::set<std::uint32_t> templates;
  bool fermionic = false;
  for (std::size_t k = 0; k < legs; ++k) {
    const BuilderExternalLegRow& leg = input.external_legs[k];
    const TableRange states =
        checked_table_range_with(leg.source_state_start, leg.source_state_count, input.source_states.size(),
                                 deferred_label("physical LC sector {} v4 source {} states", i, k));
    // A leg without states would add nothing to the set and so pass the template test unnoticed;
    // it has to be refused here.
    if (states.empty()) {
      fail(ErrorKind::InvalidArgument, "physical LC sector {} v4 source {} has no current-state contract", i, k);
    }
    for (std::uint64_t g = states.start; g < states.end; ++g) templates.insert(input.source_states[g].current_state_template_id);
    fermionic = fermionic || leg.is_fermionic == 1;
  }
  if (fermionic || templates.size() != 1) {
    fail(ErrorKind::InvalidArgument,
         "physical LC sector {} v4 closure anchoring requires one nonfermionic current-state template across every source", i);
  }
}

// The proof document of a v3 closure anchor: 18 members in key order, of which the process-wide
// ones are made once and the others replaced sector by sector.
class V3ProofDocument {
 public:
  // Makes the members that depend only on the process and leaves null placeholders for the rest.
  // Fermionic slots and labels follow the order of the external legs.
  explicit V3ProofDocument(const RecurrenceBuilderInputView& input) {
    std::vector<std::uint32_t> fermionic;
    std::vector<std::uint32_t> labels;
    labels.reserve(input.external_legs.size());
    for (std::size_t k = 0; k < input.external_legs.size(); ++k) {
      if (input.external_legs[k].is_fermionic == 1) {
        if (k > 0xFFFFFFFFull) fail(ErrorKind::InvalidArgument, "external source slot exceeds u32");
        fermionic.push_back(static_cast<std::uint32_t>(k));
      }
      labels.push_back(input.external_legs[k].public_label);
    }
    JsonObject members;
    members.reserve(18);
    // write() addresses members by position, from 1 for closure_block_source_slots to 17 for
    // word_source_slots. Inserting, removing or reordering an entry here shifts those positions
    // and also changes the hashed text.
    members.emplace_back("algorithm", JsonValue(std::string(kClosureAnchorV3)));
    members.emplace_back("closure_block_source_slots", JsonValue());
    members.emplace_back("closure_source_slot", JsonValue());
    members.emplace_back("closure_traversal_source_slots", JsonValue());
    members.emplace_back("component_order_policy", JsonValue());
    members.emplace_back("distinguished_source_block", JsonValue());
    members.emplace_back("distinguished_source_slot", JsonValue());
    members.emplace_back("external_source_count", JsonValue(static_cast<std::uint64_t>(input.external_legs.size())));
    members.emplace_back("fermionic_source_slots", json_u32_array(fermionic));
    members.emplace_back("open_string_count", JsonValue());
    members.emplace_back("physical_block_source_slots", JsonValue());
    members.emplace_back("policy", JsonValue(std::string("minimum-coloured-source-slot-open-line-block-rotation")));
    members.emplace_back("process_source_label_order", json_u32_array(labels));
    members.emplace_back("sector_id", JsonValue());
    // This can be a constant because check_v3_anchor refuses every kind but open lines before it
    // uses the document.
    members.emplace_back("sector_kind", JsonValue(std::string("open-lines")));
    members.emplace_back("selected_closure_block", JsonValue());
    members.emplace_back("singlet_source_slots", JsonValue());
    members.emplace_back("word_source_slots", JsonValue());
    document_ = JsonValue(std::move(members));
  }

  // The canonical text of the sector's document.
  void write(const BuilderPhysicalSectorRow& sector, std::span<const SourceLine> blocks, std::span<const SourceLine> rotated,
             std::span<const std::uint32_t> traversal, std::uint32_t minimum, std::span<const std::uint32_t> singlets,
             std::span<const std::uint32_t> word, std::string& text) {
    // Every placeholder is assigned on each call, so no value of an earlier sector stays in the
    // text. The rotated list must not be empty, since its first and last blocks are read.
    JsonObject& members = document_.as_object();
    members[1].second = sector_block_array(rotated);
    members[2].second = JsonValue(static_cast<std::uint64_t>(sector.closure_source_slot));
    // The policy depends on the number of blocks: one open line gives "exact-ordered-components",
    // two or more give the block-permutation name.
    members[3].second = json_u32_array(traversal);
    members[4].second = JsonValue(std::string(blocks.size() >= 2 ? "independent-open-string-block-permutation"
                                                                 : "exact-ordered-components"));
    // After the rotation, the first block is the one holding the minimum slot; the last block,
    // stored further down as the selected closure block, ends with the closure slot.
    members[5].second = json_u32_array(rotated.front());
    members[6].second = JsonValue(static_cast<std::uint64_t>(minimum));
    members[9].second = JsonValue(static_cast<std::uint64_t>(blocks.size()));
    members[10].second = sector_block_array(blocks);
    members[13].second = JsonValue(static_cast<std::uint64_t>(sector.sector_id));
    members[15].second = json_u32_array(rotated.back());
    members[16].second = json_u32_array(singlets);
    members[17].second = json_u32_array(word);
    text.reserve(1024);
    write_canonical_json(document_, text);
  }

 private:
  // Holds the last written sector's values until the next write replaces them.
  JsonValue document_;
};

// Splits the word into whole open lines, rotates these so that the one with the smallest slot
// comes first, and expects the closure slot at the end of the result. The proof digest is compared
// last, over a document built from the reconstructed blocks and not from anything the input claims
// about them.
void check_v3_anchor(const RecurrenceBuilderInputView& input, const ProcessCatalogs& catalogs, std::size_t i,
                     const BuilderPhysicalSectorRow& sector, std::span<const std::uint32_t> singlets,
                     std::span<const std::uint32_t> word, std::span<const SourceLine> lines,
                     std::optional<V3ProofDocument>& proof) {
  if (sector.kind != kOpenLinesSector) {
    fail(ErrorKind::InvalidArgument, "physical LC sector {} uses v3 closure anchoring outside an open-line sector", i);
  }
  // The word as consecutive whole open lines, each matched by exactly one unused line.
  std::vector<bool> used(lines.size(), false);
  // The open lines in the order in which the word visits them, which may differ from their order
  // in the table.
  std::vector<SourceLine> blocks;
  std::size_t p = 0;
  // Each line has at least its two end slots, so p grows on every pass and the loop ends.
  while (p < word.size()) {
    std::size_t matches = 0;
    std::size_t match = 0;
    for (std::size_t l = 0; l < lines.size(); ++l) {
      const SourceLine& line = lines[l];
      // The length test keeps std::equal inside the word; p is below word.size() here, so the
      // subtraction cannot wrap.
      if (used[l] || line.size() > word.size() - p) continue;
      if (std::equal(line.begin(), line.end(), word.begin() + static_cast<std::ptrdiff_t>(p))) {
        ++matches;
        match = l;
      }
    }
    // Zero matches mean that the word breaks a line apart or leaves the lines. More than one means
    // an ambiguous split: lines {0, 1} and {0, 1, 2} both match the word 0 1 2 at position 0.
    if (matches != 1) {
      fail(ErrorKind::InvalidArgument, "physical LC sector {} v3 public word has {} open-line block matches at source position {}",
           i, matches, p);
    }
    used[match] = true;
    blocks.push_back(lines[match]);
    p += lines[match].size();
  }
  // The word can be used up while a line is still unused, so both sides have to be exhausted.
  if (p != word.size() || std::find(used.begin(), used.end(), false) != used.end()) {
    fail(ErrorKind::InvalidArgument, "physical LC sector {} v3 public word is not an exact complete-open-line block traversal", i);
  }
  // The word is not empty here, because the caller refuses an open-lines sector without one.
  const std::uint32_t minimum = *std::min_element(word.begin(), word.end());
  // Counts the blocks that contain the minimum, not its occurrences, and b keeps the first such
  // block.
  std::size_t holders = 0;
  std::size_t b = 0;
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    if (std::find(blocks[k].begin(), blocks[k].end(), minimum) != blocks[k].end()) {
      if (holders == 0) b = k;
      ++holders;
    }
  }
  if (holders != 1) {
    fail(ErrorKind::InvalidArgument, "physical LC sector {} v3 minimum coloured source slot belongs to {} open-line blocks", i,
         holders);
  }
  // A cyclic rotation by whole blocks, leaving each block intact. For the word 2 3 0 4 1 with
  // lines {2, 3} and {0, 4, 1}, the minimum 0 lies in block 1, so the traversal becomes 0 4 1 2 3.
  // The closure slot must then be 3, although the word itself ends with 1.
  std::vector<SourceLine> rotated(blocks.begin() + static_cast<std::ptrdiff_t>(b), blocks.end());
  rotated.insert(rotated.end(), blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(b));
  std::vector<std::uint32_t> traversal;
  for (const SourceLine& block : rotated) traversal.insert(traversal.end(), block.begin(), block.end());
  if (sector.closure_source_slot != traversal.back()) {
    fail(ErrorKind::InvalidArgument,
         "physical LC sector {} v3 closure source slot {} does not match independently reconstructed "
         "minimum-coloured-source block rotation endpoint {}",
         i, sector.closure_source_slot, traversal.back());
  }

  // Built for the first v3 sector that gets this far and reused afterwards, so inputs without v3
  // anchors never pay for it.
  if (!proof) proof.emplace(input);
  std::string text;
  try {
    proof->write(sector, blocks, rotated, traversal, minimum, singlets, word, text);
  } catch (const TrindleError& error) {
    fail(ErrorKind::InvalidArgument, "physical LC sector {} v3 closure proof cannot be canonicalized: {}", i, error.message());
  }
  // The hash covers the canonical text byte for byte, so a change to any key, constant or number
  // format in the document makes existing v3 digests fail.
  if (sha256(text) != catalogs.digests[sector.closure_proof_digest_id].bytes()) {
    fail(ErrorKind::InvalidArgument,
         "physical LC sector {} v3 closure proof digest does not match the independently reconstructed "
         "minimum-coloured-source block rotation",
         i);
  }
}

}  // namespace

// Expects the string and digest IDs of the sector rows to be in range already, since they index
// the catalogs directly. Needs at least one sector and reports the first violation it meets, in
// sector order.
void validate_physical_lc_sectors(const RecurrenceBuilderInputView& input, const ProcessCatalogs& catalogs) {
  const auto sectors = input.physical_lc_sectors;
  if (sectors.empty()) fail(ErrorKind::InvalidArgument, "recurrence process input requires at least one physical LC sector");
  std::vector<ColumnRange> ranges;
  ranges.reserve(sectors.size());
  // The open-string ranges, taken in sector order, must pack the whole open-string table, so each
  // row belongs to one sector and the row index computed below stays inside the table.
  for (const BuilderPhysicalSectorRow& sector : sectors) ranges.push_back({sector.open_string_start, sector.open_string_count});
  check_packed_ranges("physical LC open strings", ranges, input.lc_open_strings.size());

  const std::uint64_t legs = input.external_legs.size();
  // Catalog strings are distinct, so a repeated text is a repeated string ID.
  std::vector<bool> identifier_seen(catalogs.strings.size(), false);
  SourceSlotMarks marks(legs);
  // Buffers for v3 lines, reused from sector to sector. The vector only grows, so it may hold more
  // lines than the current sector has; line_count says how many are valid.
  std::vector<SourceLine> lines;
  std::optional<V3ProofDocument> proof;
  for (std::size_t i = 0; i < sectors.size(); ++i) {
    const BuilderPhysicalSectorRow& sector = sectors[i];
    if (identifier_seen[sector.public_id_string_id]) {
      fail(ErrorKind::InvalidArgument, "physical LC sector {} repeats public identifier {}", i,
           catalogs.strings[sector.public_id_string_id]);
    }
    identifier_seen[sector.public_id_string_id] = true;
    if (sector.kind > kSingleTraceSector) fail(ErrorKind::InvalidArgument, "unsupported recurrence LC sector kind {}", sector.kind);
    // A singlet sector with an empty word has no endpoint to compare with, so under v2 this range
    // check is all that its closure slot has to meet.
    check_id_reference(sector.closure_source_slot, legs, "physical LC closure source slot");
    const std::string_view algorithm_text = catalogs.strings[sector.closure_proof_algorithm_string_id];
    AnchorAlgorithm algorithm;
    if (algorithm_text == kClosureAnchorV2) {
      algorithm = AnchorAlgorithm::V2;
    } else if (algorithm_text == kClosureAnchorV3) {
      algorithm = AnchorAlgorithm::V3;
    } else if (algorithm_text == kClosureAnchorV4) {
      algorithm = AnchorAlgorithm::V4;
    } else {
      fail(ErrorKind::InvalidArgument, "physical LC sector {} uses unsupported closure-anchor proof algorithm {}", i,
           algorithm_text);
    }
    // Reads a slot sequence by ID and hands it back once its slots are known to be distinct. The
    // marks give the quick answer; the labelled check goes over the slots only when they object.
    const auto distinct_slots = [&](std::uint32_t id, const auto& label) {
      const auto slots = process_u32_sequence_with(input, id, label);
      if (!marks.distinct(slots)) check_distinct_source_slots(label(), slots, legs);
      return slots;
    };
    const auto trace = distinct_slots(sector.trace_sequence_id, deferred_label("physical LC sector {} trace", i));
    const auto singlets = distinct_slots(sector.singlet_sequence_id, deferred_label("physical LC sector {} singlets", i));
    const auto word = distinct_slots(sector.word_sequence_id, deferred_label("physical LC sector {} word", i));

    // The v2 rule needs no reconstruction: for the word 2 0 1 the closure slot must be 1.
    if (!word.empty()) {
      const std::uint32_t last = word.back();
      if (algorithm == AnchorAlgorithm::V2 && sector.closure_source_slot != last) {
        fail(ErrorKind::InvalidArgument,
             "physical LC sector {} v2 closure source slot {} does not match terminal color-word endpoint {}", i,
             sector.closure_source_slot, last);
      }
      if (algorithm == AnchorAlgorithm::V3 && sector.kind != kOpenLinesSector && sector.closure_source_slot != last) {
        fail(ErrorKind::InvalidArgument,
             "physical LC sector {} v3 non-open-line closure source slot {} does not match terminal color-word endpoint {}",
             i, sector.closure_source_slot, last);
      }
    } else if (sector.kind != kSingletSector) {
      // Refusing an empty word for coloured sectors is also what the v3 check relies on when it
      // looks for a minimum slot.
      fail(ErrorKind::InvalidArgument, "non-singlet LC sector {} has no color word for its closure anchor", i);
    }

    // Each kind allows one carrier of colour: none for a singlet, open strings for open lines, a
    // trace for a single trace.
    if (sector.kind == kSingletSector) {
      if (sector.open_string_count != 0 || !trace.empty()) {
        fail(ErrorKind::InvalidArgument, "singlet LC sector {} carries colored strings", i);
      }
    } else if (sector.kind == kOpenLinesSector) {
      if (sector.open_string_count == 0) fail(ErrorKind::InvalidArgument, "open-lines LC sector {} has no open strings", i);
      if (!trace.empty()) fail(ErrorKind::InvalidArgument, "open-lines LC sector {} unexpectedly carries a trace", i);
    } else {
      if (trace.empty()) fail(ErrorKind::InvalidArgument, "single-trace LC sector {} has an empty trace", i);
      if (sector.open_string_count != 0) fail(ErrorKind::InvalidArgument, "single-trace LC sector {} carries open strings", i);
    }

    // Only v3 reads the source lines back; the others keep none.
    std::size_t line_count = 0;
    for (std::uint64_t j = 0; j < sector.open_string_count; ++j) {
      const std::uint64_t g = sector.open_string_start + j;
      if (i > 0xFFFFFFFFull) fail(ErrorKind::InvalidArgument, "physical LC sector index exceeds u32");
      if (j > 0xFFFFFFFFull) fail(ErrorKind::InvalidArgument, "LC open-string ordinal exceeds u32");
      const BuilderLcOpenStringRow& open = input.lc_open_strings[g];
      // Each row repeats its sector and its place within it, which must agree with the position
      // reached through the ranges. If sector 0 has two strings and sector 1 has one, row 2 must
      // carry (1, 0).
      if (open.sector_id != i || open.ordinal != j) {
        fail(ErrorKind::InvalidArgument, "LC open-string row {} has parent/ordinal ({}, {}), expected ({}, {})", g,
             open.sector_id, open.ordinal, i, j);
      }
      check_id_reference(open.fundamental_source_slot, legs, "LC fundamental source slot");
      check_id_reference(open.antifundamental_source_slot, legs, "LC antifundamental source slot");
      const auto adjoints = distinct_slots(open.adjoint_sequence_id, deferred_label("LC open-string row {} adjoints", g));
      // Only the check matters here; singlets attached to an open string do not become part of its
      // line.
      distinct_slots(open.singlet_sequence_id, deferred_label("LC open-string row {} singlets", g));
      // Placed after the row checks so that open strings under the other algorithms are still
      // validated in full.
      if (algorithm != AnchorAlgorithm::V3) continue;
      if (line_count == lines.size()) lines.emplace_back();
      SourceLine& line = lines[line_count++];
      line.clear();
      // A line runs from the fundamental end through the adjoints, in sequence order, to the
      // antifundamental end: ends 0 and 1 with adjoint 4 give 0 4 1. The v3 word has to spell
      // lines in exactly this direction.
      line.push_back(open.fundamental_source_slot);
      line.insert(line.end(), adjoints.begin(), adjoints.end());
      line.push_back(open.antifundamental_source_slot);
    }

    // The anchor checks wait until the open strings are read, because v3 needs the finished lines.
    // A v2 sector has nothing left to check at this point.
    if (algorithm == AnchorAlgorithm::V4) {
      check_v4_anchor(input, i, sector, trace, singlets, word);
    } else if (algorithm == AnchorAlgorithm::V3) {
      // Only the first line_count lines are passed on; those behind them may be left over from an
      // earlier sector with more open strings.
      check_v3_anchor(input, catalogs, i, sector, singlets, word, std::span<const SourceLine>(lines.data(), line_count), proof);
    }
  }
}

}  // namespace trindle
