#include "recurrence/input/lc_sectors.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "json/json_value.hpp"
#include "recurrence/direct_plan/plan_tables.hpp"
#include "recurrence/input/catalog_lookup.hpp"
#include "recurrence/input/column_checks.hpp"
#include "recurrence/template_json/canonical_json.hpp"

namespace trindle {

namespace {

enum class AnchorAlgorithm { V2, V3, V4 };

constexpr std::uint8_t kSingletSector = 0;
constexpr std::uint8_t kOpenLinesSector = 1;
constexpr std::uint8_t kSingleTraceSector = 2;

using SourceLine = std::vector<std::uint32_t>;

JsonValue sector_slot_array(std::span<const std::uint32_t> slots) {
  JsonArray values;
  values.reserve(slots.size());
  for (const std::uint32_t slot : slots) values.emplace_back(static_cast<std::uint64_t>(slot));
  return JsonValue(std::move(values));
}

JsonValue sector_block_array(std::span<const SourceLine> blocks) {
  JsonArray values;
  values.reserve(blocks.size());
  for (const SourceLine& block : blocks) values.push_back(sector_slot_array(block));
  return JsonValue(std::move(values));
}

void check_v4_anchor(const RecurrenceBuilderInputView& input, std::size_t i, const BuilderPhysicalSectorRow& sector,
                     std::span<const std::uint32_t> trace, std::span<const std::uint32_t> singlets,
                     std::span<const std::uint32_t> word) {
  if (sector.kind != kSingleTraceSector || sector.open_string_count != 0 || !singlets.empty() ||
      !std::equal(trace.begin(), trace.end(), word.begin(), word.end())) {
    fail(ErrorKind::InvalidArgument,
         "physical LC sector {} v4 closure anchoring requires one complete cyclic single-trace source domain", i);
  }
  const std::size_t legs = input.external_legs.size();
  if (legs > 0x100000000ull) fail(ErrorKind::InvalidArgument, "external source slot exceeds u32");
  std::vector<std::uint32_t> sorted(word.begin(), word.end());
  std::sort(sorted.begin(), sorted.end());
  bool covers = sorted.size() == legs;
  for (std::size_t k = 0; covers && k < legs; ++k) covers = sorted[k] == k;
  if (!covers) {
    fail(ErrorKind::InvalidArgument, "physical LC sector {} v4 trace does not cover every external source exactly once", i);
  }
  const std::uint32_t minimum = sorted.front();
  if (sector.closure_source_slot != minimum) {
    fail(ErrorKind::InvalidArgument, "physical LC sector {} v4 closure source slot {} is not the minimum cyclic trace source {}",
         i, sector.closure_source_slot, minimum);
  }
  std::set<std::uint32_t> templates;
  bool fermionic = false;
  for (std::size_t k = 0; k < legs; ++k) {
    const BuilderExternalLegRow& leg = input.external_legs[k];
    const TableRange states = checked_table_range(leg.source_state_start, leg.source_state_count, input.source_states.size(),
                                                  fmt::format("physical LC sector {} v4 source {} states", i, k));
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

void check_v3_anchor(const RecurrenceBuilderInputView& input, const ProcessCatalogs& catalogs, std::size_t i,
                     const BuilderPhysicalSectorRow& sector, std::span<const std::uint32_t> singlets,
                     std::span<const std::uint32_t> word, const std::vector<SourceLine>& lines) {
  if (sector.kind != kOpenLinesSector) {
    fail(ErrorKind::InvalidArgument, "physical LC sector {} uses v3 closure anchoring outside an open-line sector", i);
  }
  // The word as consecutive whole open lines, each matched by exactly one unused line.
  std::vector<bool> used(lines.size(), false);
  std::vector<SourceLine> blocks;
  std::size_t p = 0;
  while (p < word.size()) {
    std::size_t matches = 0;
    std::size_t match = 0;
    for (std::size_t l = 0; l < lines.size(); ++l) {
      const SourceLine& line = lines[l];
      if (used[l] || line.size() > word.size() - p) continue;
      if (std::equal(line.begin(), line.end(), word.begin() + static_cast<std::ptrdiff_t>(p))) {
        ++matches;
        match = l;
      }
    }
    if (matches != 1) {
      fail(ErrorKind::InvalidArgument, "physical LC sector {} v3 public word has {} open-line block matches at source position {}",
           i, matches, p);
    }
    used[match] = true;
    blocks.push_back(lines[match]);
    p += lines[match].size();
  }
  if (p != word.size() || std::find(used.begin(), used.end(), false) != used.end()) {
    fail(ErrorKind::InvalidArgument, "physical LC sector {} v3 public word is not an exact complete-open-line block traversal", i);
  }
  const std::uint32_t minimum = *std::min_element(word.begin(), word.end());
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
  JsonObject proof;
  proof.emplace_back("algorithm", JsonValue(std::string(kClosureAnchorV3)));
  proof.emplace_back("closure_block_source_slots", sector_block_array(rotated));
  proof.emplace_back("closure_source_slot", JsonValue(static_cast<std::uint64_t>(sector.closure_source_slot)));
  proof.emplace_back("closure_traversal_source_slots", sector_slot_array(traversal));
  proof.emplace_back("component_order_policy", JsonValue(std::string(blocks.size() >= 2
                                                                          ? "independent-open-string-block-permutation"
                                                                          : "exact-ordered-components")));
  proof.emplace_back("distinguished_source_block", sector_slot_array(rotated.front()));
  proof.emplace_back("distinguished_source_slot", JsonValue(static_cast<std::uint64_t>(minimum)));
  proof.emplace_back("external_source_count", JsonValue(static_cast<std::uint64_t>(input.external_legs.size())));
  proof.emplace_back("fermionic_source_slots", sector_slot_array(fermionic));
  proof.emplace_back("open_string_count", JsonValue(static_cast<std::uint64_t>(blocks.size())));
  proof.emplace_back("physical_block_source_slots", sector_block_array(blocks));
  proof.emplace_back("policy", JsonValue(std::string("minimum-coloured-source-slot-open-line-block-rotation")));
  proof.emplace_back("process_source_label_order", sector_slot_array(labels));
  proof.emplace_back("sector_id", JsonValue(static_cast<std::uint64_t>(sector.sector_id)));
  proof.emplace_back("sector_kind", JsonValue(std::string("open-lines")));
  proof.emplace_back("selected_closure_block", sector_slot_array(rotated.back()));
  proof.emplace_back("singlet_source_slots", sector_slot_array(singlets));
  proof.emplace_back("word_source_slots", sector_slot_array(word));
  std::string text;
  try {
    write_canonical_json(JsonValue(std::move(proof)), text);
  } catch (const TrindleError& error) {
    fail(ErrorKind::InvalidArgument, "physical LC sector {} v3 closure proof cannot be canonicalized: {}", i, error.message());
  }
  if (sha256(text) != catalogs.digests[sector.closure_proof_digest_id].bytes()) {
    fail(ErrorKind::InvalidArgument,
         "physical LC sector {} v3 closure proof digest does not match the independently reconstructed "
         "minimum-coloured-source block rotation",
         i);
  }
}

}  // namespace

void validate_physical_lc_sectors(const RecurrenceBuilderInputView& input, const ProcessCatalogs& catalogs) {
  const auto sectors = input.physical_lc_sectors;
  if (sectors.empty()) fail(ErrorKind::InvalidArgument, "recurrence process input requires at least one physical LC sector");
  std::vector<ColumnRange> ranges;
  ranges.reserve(sectors.size());
  for (const BuilderPhysicalSectorRow& sector : sectors) ranges.push_back({sector.open_string_start, sector.open_string_count});
  check_packed_ranges("physical LC open strings", ranges, input.lc_open_strings.size());

  const std::uint64_t legs = input.external_legs.size();
  std::set<std::string_view> identifiers;
  std::vector<SourceLine> lines;
  for (std::size_t i = 0; i < sectors.size(); ++i) {
    const BuilderPhysicalSectorRow& sector = sectors[i];
    const std::string_view identifier = catalogs.strings[sector.public_id_string_id];
    if (!identifiers.insert(identifier).second) {
      fail(ErrorKind::InvalidArgument, "physical LC sector {} repeats public identifier {}", i, identifier);
    }
    if (sector.kind > kSingleTraceSector) fail(ErrorKind::InvalidArgument, "unsupported recurrence LC sector kind {}", sector.kind);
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
    const std::string trace_label = fmt::format("physical LC sector {} trace", i);
    const auto trace = process_u32_sequence(input, sector.trace_sequence_id, trace_label);
    check_distinct_source_slots(trace_label, trace, legs);
    const std::string singlet_label = fmt::format("physical LC sector {} singlets", i);
    const auto singlets = process_u32_sequence(input, sector.singlet_sequence_id, singlet_label);
    check_distinct_source_slots(singlet_label, singlets, legs);
    const std::string word_label = fmt::format("physical LC sector {} word", i);
    const auto word = process_u32_sequence(input, sector.word_sequence_id, word_label);
    check_distinct_source_slots(word_label, word, legs);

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
      fail(ErrorKind::InvalidArgument, "non-singlet LC sector {} has no color word for its closure anchor", i);
    }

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

    lines.clear();
    for (std::uint64_t j = 0; j < sector.open_string_count; ++j) {
      const std::uint64_t g = sector.open_string_start + j;
      if (i > 0xFFFFFFFFull) fail(ErrorKind::InvalidArgument, "physical LC sector index exceeds u32");
      if (j > 0xFFFFFFFFull) fail(ErrorKind::InvalidArgument, "LC open-string ordinal exceeds u32");
      const BuilderLcOpenStringRow& open = input.lc_open_strings[g];
      if (open.sector_id != i || open.ordinal != j) {
        fail(ErrorKind::InvalidArgument, "LC open-string row {} has parent/ordinal ({}, {}), expected ({}, {})", g,
             open.sector_id, open.ordinal, i, j);
      }
      check_id_reference(open.fundamental_source_slot, legs, "LC fundamental source slot");
      check_id_reference(open.antifundamental_source_slot, legs, "LC antifundamental source slot");
      const std::string adjoint_label = fmt::format("LC open-string row {} adjoints", g);
      const auto adjoints = process_u32_sequence(input, open.adjoint_sequence_id, adjoint_label);
      check_distinct_source_slots(adjoint_label, adjoints, legs);
      const std::string open_singlet_label = fmt::format("LC open-string row {} singlets", g);
      check_distinct_source_slots(open_singlet_label, process_u32_sequence(input, open.singlet_sequence_id, open_singlet_label),
                                  legs);
      SourceLine line;
      line.reserve(adjoints.size() + 2);
      line.push_back(open.fundamental_source_slot);
      line.insert(line.end(), adjoints.begin(), adjoints.end());
      line.push_back(open.antifundamental_source_slot);
      lines.push_back(std::move(line));
    }

    if (algorithm == AnchorAlgorithm::V4) {
      check_v4_anchor(input, i, sector, trace, singlets, word);
    } else if (algorithm == AnchorAlgorithm::V3) {
      check_v3_anchor(input, catalogs, i, sector, singlets, word, lines);
    }
  }
}

}  // namespace trindle
