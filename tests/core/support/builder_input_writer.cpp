/*
 * Turns a series of small calls about legs, sectors, flows and replay partitions into one complete
 * set of builder input row records. The calls append rows to a shared draft and put strings,
 * sequences, bitsets, digests and factors into catalogs, so the rows carry provisional catalog
 * IDs. finish() then adds what depends on the whole draft (v3 closure proofs, the fermion-pairing
 * section, the process support), sorts the catalogs, rewrites the IDs in the rows, writes out the
 * catalog tables and hashes the row bytes. Legs, sectors, flows and partitions are numbered in
 * call order, and callers use those numbers to link them. finish() leaves the writer empty for the
 * same process and strategy, so IDs handed out before it mean nothing afterwards.
 */
#include "support/draft_interning.hpp"
#include "support/builder_input_writer.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "common/error.hpp"
#include "json/json_value.hpp"
#include "records/canonical_json.hpp"

namespace trindle::test {
namespace {

// Reports a spec that cannot be expressed as rows. Being noreturn, it lets the callers go on as if
// the checked condition holds.
[[noreturn]] void writer_fault(std::string message) {
  throw TrindleError(ErrorKind::Internal, "builder input writer: " + std::move(message));
}

Sha256Digest digest_of_text(std::string_view text) { return sha256(text); }

// old ID -> new ID for values sorted by `less`; `values` ends up sorted.
template <typename Value, typename Less>
std::vector<std::uint32_t> sort_catalog(std::vector<Value>& values, Less less) {
  // `order` lists old IDs in sorted order and `remap` is its inverse. For the values b, c, a,
  // `order` is 2, 0, 1 and `remap` is 1, 2, 0, so a row holding ID 0 (b) must change to 1.
  std::vector<std::uint32_t> order(values.size());
  std::iota(order.begin(), order.end(), 0U);
  // The comparison reads `values` through the indices, so nothing may be moved out of `values`
  // until this sort is done. std::sort leaves the order of equal values unspecified, so a
  // reproducible result relies on distinct catalog entries.
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return less(values[a], values[b]); });
  std::vector<std::uint32_t> remap(values.size());
  std::vector<Value> sorted;
  sorted.reserve(values.size());
  for (std::uint32_t position = 0; position < order.size(); ++position) {
    remap[order[position]] = position;
    // `order` holds each old index exactly once, so no element is read again after it has been
    // moved from.
    sorted.push_back(std::move(values[order[position]]));
  }
  values = std::move(sorted);
  return remap;
}

// Orders bitsets as the unsigned numbers their words spell, lowest word first. Comparing lengths
// first is only right when the last word is not zero, which bitset() ensures by growing just far
// enough to hold a set bit. Thus {5} comes before {0, 1}, whose only bit is 64.
bool bitset_less(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (std::size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  // Equal bitsets must compare as not less, since std::sort needs a strict ordering.
  return false;
}

// Gives the sort key of a factor, compared part by part. This is not numeric order: 1/2 has the
// key 1, 2 and 1/3 the key 1, 3, so 1/2 comes first although it is larger.
std::array<ExactInteger, 4> factor_parts(const ExactComplexRational& value) {
  return {value.real.numerator, value.real.denominator, value.imag.numerator, value.imag.denominator};
}

JsonValue json_slots(std::span<const std::uint32_t> slots) {
  JsonArray array;
  array.reserve(slots.size());
  for (std::uint32_t slot : slots) array.emplace_back(static_cast<std::uint64_t>(slot));
  return JsonValue(std::move(array));
}

JsonValue json_blocks(const std::vector<std::vector<std::uint32_t>>& blocks) {
  JsonArray array;
  for (const auto& block : blocks) array.push_back(json_slots(block));
  return JsonValue(std::move(array));
}

// The open-line blocks of a v3 sector in word order, and the position of the block holding the
// minimum coloured slot.
struct V3Blocks {
  std::vector<std::vector<std::uint32_t>> ordered;
  std::size_t distinguished = 0;
  std::uint32_t minimum = 0;
};

V3Blocks v3_blocks(const SectorSpec& sector) {
  std::vector<std::vector<std::uint32_t>> lines;
  for (const OpenStringSpec& open : sector.open_strings) {
    // A line reads fundamental, adjoints, antifundamental. The singlets of an open string are not
    // part of the word and are left out here.
    std::vector<std::uint32_t> line{open.fundamental};
    line.insert(line.end(), open.adjoints.begin(), open.adjoints.end());
    line.push_back(open.antifundamental);
    lines.push_back(std::move(line));
  }
  const std::vector<std::uint32_t>& word = sector.word;
  // The empty word is refused first because the minimum taken below needs at least one slot.
  if (word.empty()) writer_fault(fmt::format("v3 sector {} has no word", sector.public_id));
  std::vector<bool> used(lines.size(), false);
  V3Blocks blocks;
  std::size_t p = 0;
  while (p < word.size()) {
    std::size_t match = lines.size();
    std::size_t matches = 0;
    for (std::size_t j = 0; j < lines.size(); ++j) {
      // The length test comes before std::equal, which would otherwise read past the end of the
      // word.
      if (used[j] || p + lines[j].size() > word.size()) continue;
      if (std::equal(lines[j].begin(), lines[j].end(), word.begin() + static_cast<std::ptrdiff_t>(p))) {
        ++matches;
        match = j;
      }
    }
    // No match means the word has slots at this point that form no unused line. Two matches mean
    // the cut is ambiguous, for example when one line is a prefix of another. Both are refused, so
    // the block order never depends on the order of the open strings.
    if (matches != 1) writer_fault(fmt::format("v3 sector {} is no exact block traversal", sector.public_id));
    used[match] = true;
    blocks.ordered.push_back(lines[match]);
    // A line has at least its two end slots, so the position advances on each pass and the loop
    // ends.
    p += lines[match].size();
  }
  // The word can be used up while some lines were never matched, so this needs its own test.
  if (std::find(used.begin(), used.end(), false) != used.end()) {
    writer_fault(fmt::format("v3 sector {} leaves open strings out of its word", sector.public_id));
  }
  blocks.minimum = *std::min_element(word.begin(), word.end());
  for (std::size_t b = 0; b < blocks.ordered.size(); ++b) {
    const auto& block = blocks.ordered[b];
    // The blocks together cover the whole word and the minimum comes from the word, so some block
    // is sure to contain it.
    if (std::find(block.begin(), block.end(), blocks.minimum) != block.end()) blocks.distinguished = b;
  }
  return blocks;
}

// Rotates the blocks cyclically so that the distinguished one comes first, keeping their cyclic
// order and the order within each block. {3, 4}, {0, 2, 1} with position 1 becomes {0, 2, 1}, {3,
// 4}. A single block stays as it is.
std::vector<std::vector<std::uint32_t>> rotated_blocks(const V3Blocks& blocks) {
  std::vector<std::vector<std::uint32_t>> rotated(blocks.ordered.begin() + static_cast<std::ptrdiff_t>(blocks.distinguished),
                                                  blocks.ordered.end());
  rotated.insert(rotated.end(), blocks.ordered.begin(),
                 blocks.ordered.begin() + static_cast<std::ptrdiff_t>(blocks.distinguished));
  return rotated;
}

// Picks the closure slot when the spec gives none. For v3 it is the last slot of the rotated
// traversal, which is 4 for the blocks {0, 2, 1}, {3, 4}. For v4 it is the smallest slot of the
// word, and otherwise the word's last slot. An empty word gives 0, except for v3, where
// v3_blocks() faults before that test is reached.
std::uint32_t derived_anchor(const SectorSpec& sector) {
  if (sector.algorithm == kClosureAnchorV3) return rotated_blocks(v3_blocks(sector)).back().back();
  if (sector.word.empty()) return 0;
  if (sector.algorithm == kClosureAnchorV4) return *std::min_element(sector.word.begin(), sector.word.end());
  return sector.word.back();
}

// Gives 1 for both 0 and 1. The result fits 64 bits up to n = 20 and wraps from 21 on.
std::uint64_t factorial(std::uint64_t n) {
  std::uint64_t result = 1;
  for (std::uint64_t k = 2; k <= n; ++k) result *= k;
  return result;
}

// Little-endian row bytes.
class RowBytes {
 public:
  // The comma fold runs from left to right, so the bytes follow the argument order. Fields go out
  // one by one, which keeps struct padding out of the digest.
  template <typename... Fields>
  void put(const Fields&... fields) {
    (put_one(fields), ...);
  }
  // Hands over the buffer by move, so it is to be called once, as the last step.
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  template <typename Field>
  void put_one(const Field& field) {
    if constexpr (std::is_same_v<Field, Sha256Digest>) {
      // Digests, and strings further down, are written as raw bytes with no length in front. Such
      // a field is delimited only by its fixed size or by counts elsewhere in the stream.
      bytes_.insert(bytes_.end(), field.begin(), field.end());
    } else if constexpr (std::is_same_v<Field, ColumnRange>) {
      // A range counts as two numbers, start and then count, so callers can pass it as a single
      // field.
      put_one(field.start);
      put_one(field.count);
    } else if constexpr (std::is_same_v<Field, std::string>) {
      bytes_.insert(bytes_.end(), field.begin(), field.end());
    } else {
      // The number of bytes follows from the declared type of the field, so widening or narrowing
      // a row field changes the byte stream and the input digest even when the values stay the
      // same.
      static_assert(std::is_integral_v<Field>);  // the host is little-endian
      const std::size_t at = bytes_.size();
      bytes_.resize(at + sizeof(Field));
      std::memcpy(bytes_.data() + at, &field, sizeof(Field));
    }
  }
  std::vector<std::uint8_t> bytes_;
};

template <typename Rows, typename Put>
void put_rows(const Rows& rows, Put put) {
  for (const auto& row : rows) put(row);
}

}  // namespace

ExactComplexRational exact_factor(std::int64_t real_numerator, std::int64_t real_denominator,
                                  std::int64_t imag_numerator, std::int64_t imag_denominator) {
  return {ExactRational(real_numerator, real_denominator), ExactRational(imag_numerator, imag_denominator)};
}

// Seeding with the length separates runs of zeros: from a zero start, {0} and {0, 0} would both
// hash to 0. The multiplier spreads the low bits upward and the shift brings high bits back down.
std::size_t BuilderInputWriter::SequenceHash::operator()(const std::vector<std::uint32_t>& v) const noexcept {
  std::size_t h = v.size() * 0x9E3779B97F4A7C15ULL;
  for (std::uint32_t x : v) h = (h ^ x) * 0x100000001B3ULL + (h >> 29);
  return h;
}

// The same mixing as for sequences, over 64-bit words.
std::size_t BuilderInputWriter::WordsHash::operator()(const std::vector<std::uint64_t>& v) const noexcept {
  std::size_t h = v.size() * 0x9E3779B97F4A7C15ULL;
  for (std::uint64_t x : v) h = (h ^ x) * 0x100000001B3ULL + (h >> 29);
  return h;
}

// The first bytes of a SHA-256 value are already evenly spread, so they serve as the hash without
// more mixing. memcpy avoids any demand on the alignment of the byte array.
std::size_t BuilderInputWriter::DigestHash::operator()(const Sha256Digest& v) const noexcept {
  std::size_t h = 0;
  std::memcpy(&h, v.data(), sizeof(h));
  return h;
}

BuilderInputWriter::BuilderInputWriter(std::string process_id, RecurrenceStrategy strategy)
    : process_id_(std::move(process_id)), strategy_(strategy) {
  // The ABI text is the first thing that builder_input_row_bytes() writes, so it must be in place
  // before finish() hashes the draft.
  draft_.abi = std::string(kBuilderInputAbi);
}

// The returned ID is a provisional position in `strings_`. It may be stored in a row column that
// finish() remaps, but it is not the ID of the finished table. The same holds for the sequence,
// bitset, digest and factor functions below.
std::uint32_t BuilderInputWriter::string(std::string_view text) {
  return intern_draft(string_ids_, strings_, std::string(text));
}

std::uint32_t BuilderInputWriter::sequence(std::span<const std::uint32_t> values) {
  // The values are copied because the span does not own them and the catalog outlives the call.
  std::vector<std::uint32_t> key(values.begin(), values.end());
  return intern_draft(sequence_ids_, sequences_, key);
}

// Bit n goes to word n / 64 at position n % 64, so the bits 65 and 3 give the words 8 and 2. Order
// and repeats in the input make no difference. An empty input gives a bitset without words.
std::uint32_t BuilderInputWriter::bitset(std::span<const std::uint32_t> set_bits) {
  std::vector<std::uint64_t> words;
  for (std::uint32_t bit : set_bits) {
    // Growing only when a bit needs it keeps the last word nonzero. Equal sets therefore have
    // equal words, and bitset_less() can compare lengths first.
    if (words.size() <= bit / 64) words.resize(bit / 64 + 1, 0);
    words[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }
  return intern_draft(bitset_ids_, bitsets_, words);
}

std::uint32_t BuilderInputWriter::digest(const Sha256Digest& value) {
  return intern_draft(digest_ids_, digests_, value);
}

std::uint32_t BuilderInputWriter::factor(const ExactComplexRational& value) {
  return intern_draft(factor_ids_, factors_, value);
}

// Adds a row without looking for an earlier one of the same role. The rows are put in order of
// role text by finish(), so the call order does not matter for distinct roles.
void BuilderInputWriter::header_digest(std::string_view role, const Sha256Digest& value) {
  draft_.header_digests.push_back({string(role), digest(value)});
}

// The kind is a catalog string but the template ID is stored as given. finish() orders these rows
// by kind and then by template ID.
void BuilderInputWriter::template_reference(std::string_view kind, std::uint32_t template_id,
                                            const Sha256Digest& value, std::uint32_t prepared_kernel_id) {
  draft_.semantic_template_references.push_back({string(kind), template_id, digest(value), prepared_kernel_id});
}

// Fills the sections that describe the process identity with fixed rows whose digests are hashes
// of the seed plus a label. Two seeds thus give different digests for the same structure, and the
// same seed gives the same ones again. It only appends, so a second call on one draft would repeat
// the rows.
void BuilderInputWriter::standard_identity(std::string_view seed) {
  for (std::string_view role : {"process", "model-catalog", "prepared-catalog", "color-plan"}) {
    header_digest(role, digest_of_text(fmt::format("{}:role:{}", seed, role)));
  }
  template_reference("closure", 4, digest_of_text(fmt::format("{}:closure:4", seed)));
  template_reference("parameter", 1, digest_of_text(fmt::format("{}:parameter:1", seed)), 0);
  template_reference("parameter", 2, digest_of_text(fmt::format("{}:parameter:2", seed)), 16);
  // The template IDs 1 and 2 here are those of the two parameter references above and have to stay
  // in step with them. The runtime slots come from the order of these two calls when no parameter
  // was added before.
  parameter("aS", 1, 0, 0);
  parameter("MU_R", 2, 1, 0);
  coupling_limit("QCD", 0, 64);
  coupling_limit("QED", 0, 0);
  normalization(exact_factor(1), "velmorra-amplitude-normalization-v1",
                digest_of_text(fmt::format("{}:normalization", seed)));
}

// The slot is the number of legs added so far, so the order of the calls fixes the numbers that
// words, masks and pairing classes refer to.
std::uint32_t BuilderInputWriter::leg(const ExternalLegSpec& spec) {
  const auto slot = static_cast<std::uint32_t>(draft_.external_legs.size());
  BuilderExternalLegRow row;
  row.source_slot = slot;
  row.public_label = spec.public_label;
  row.physical_pdg = spec.physical_pdg;
  row.outgoing_pdg = spec.outgoing_pdg;
  row.is_initial = spec.is_initial ? 1 : 0;
  row.is_fermionic = spec.is_fermionic ? 1 : 0;
  // The start must be read before the loop below appends this leg's states. They then fill the
  // range from start to start plus count without gaps.
  row.source_state_start = draft_.source_states.size();
  row.source_state_count = spec.states.size();
  const std::array<std::uint32_t, 1> own{slot};
  row.momentum_mask_id = bitset(own);
  // Without explicit support bits the leg supports just its own slot, so both masks share one
  // bitset. For slot 3 that is the single word 8.
  row.support_mask_id = spec.support_bits ? bitset(*spec.support_bits) : row.momentum_mask_id;
  draft_.external_legs.push_back(row);
  // The state index restarts at 0 for each leg. Together with the slot it forms the pair that
  // select_source() takes.
  for (std::uint32_t j = 0; j < spec.states.size(); ++j) {
    const SourceStateSpec& state = spec.states[j];
    draft_.source_states.push_back({slot, j, state.public_helicity, state.chirality, state.spin_state,
                                    state.current_state_template_id, state.source_template_id, state.momentum_sign,
                                    factor(state.crossing_phase)});
  }
  return slot;
}

// Appends the sector and its open strings and returns its position as the ID. For a v3 sector the
// closure proof is still open at this point and is filled in by finish().
std::uint32_t BuilderInputWriter::sector(const SectorSpec& spec) {
  const auto id = static_cast<std::uint32_t>(draft_.physical_lc_sectors.size());
  BuilderPhysicalSectorRow row;
  row.sector_id = id;
  row.public_id_string_id = string(spec.public_id);
  row.kind = spec.kind;
  // An explicit slot wins and is not checked against the word. Otherwise the rule of the algorithm
  // decides, and for v3 this already faults on a word that is not a traversal of the open lines.
  row.closure_source_slot = spec.closure_source_slot ? *spec.closure_source_slot : derived_anchor(spec);
  row.closure_proof_algorithm_string_id = string(spec.algorithm);
  // Replaced by the proof's digest for a v3 sector.
  row.closure_proof_digest_id = digest(digest_of_text("unverified closure-anchor proof"));
  // As with source states, the start is taken before the rows are appended below, so the range
  // covers exactly this sector's open strings.
  row.open_string_start = draft_.lc_open_strings.size();
  row.open_string_count = spec.open_strings.size();
  row.trace_sequence_id = sequence(spec.trace);
  row.singlet_sequence_id = sequence(spec.singlets);
  row.word_sequence_id = sequence(spec.word);
  if (spec.support_bits) {
    row.support_mask_id = bitset(*spec.support_bits);
  } else {
    // By default the support is the word plus the sector's singlets. Slots that occur only in the
    // trace, or only as singlets of an open string, are not added and need explicit support bits.
    // Repeats are harmless because the bits are merged.
    std::vector<std::uint32_t> bits = spec.word;
    bits.insert(bits.end(), spec.singlets.begin(), spec.singlets.end());
    row.support_mask_id = bitset(bits);
  }
  draft_.physical_lc_sectors.push_back(row);
  for (std::uint32_t j = 0; j < spec.open_strings.size(); ++j) {
    const OpenStringSpec& open = spec.open_strings[j];
    // The ordinal counts within the sector, starting at 0. The adjoint and singlet lists become
    // catalog sequences, so the row itself keeps a fixed size.
    draft_.lc_open_strings.push_back({id, j, open.fundamental, open.antifundamental, sequence(open.adjoints),
                                      sequence(open.singlets)});
  }
  // The spec is kept because the proof covers facts about all external legs, which may still be
  // added after the sector. The stored ID is used later as an index into the sector rows.
  if (spec.algorithm == kClosureAnchorV3) v3_sectors_.push_back({id, spec});
  return id;
}

// The sector is an ID returned by sector() and is stored as given. The returned flow ID is what
// select_flow() expects.
std::uint32_t BuilderInputWriter::flow(std::string_view public_id, std::uint32_t sector,
                                       std::span<const std::uint32_t> word, std::span<const std::uint32_t> permutation,
                                       const ExactComplexRational& reduction_weight) {
  const auto id = static_cast<std::uint32_t>(draft_.public_lc_flows.size());
  draft_.public_lc_flows.push_back(
      {id, string(public_id), sector, sequence(word), sequence(permutation), factor(reduction_weight)});
  return id;
}

// Appends the partition and then its targets as one contiguous range. A given proof digest is used
// as is. Otherwise one is made from the process ID and the partition ID, so the partitions of one
// process get different digests.
std::uint32_t BuilderInputWriter::partition(const ReplayPartitionSpec& spec) {
  const auto id = static_cast<std::uint32_t>(draft_.replay_partitions.size());
  BuilderReplayPartitionRow row;
  row.partition_id = id;
  row.representative_sector_id = spec.representative;
  row.materialized_sector_id = spec.materialized;
  row.target_start = draft_.replay_targets.size();
  row.target_count = spec.targets.size();
  row.proof_algorithm_string_id = string(spec.proof_algorithm);
  row.proof_digest_id = digest(spec.proof_digest ? *spec.proof_digest
                                                 : digest_of_text(fmt::format("{}:replay:{}", process_id_, id)));
  draft_.replay_partitions.push_back(row);
  for (const ReplayTargetSpec& target : spec.targets) {
    const std::uint32_t permutation = sequence(target.permutation);
    // One permutation fills both the external and the source-slot column, so the two cannot differ
    // in rows written here.
    draft_.replay_targets.push_back(
        {id, target.sector, permutation, permutation, factor(target.amplitude_phase), target.fermion_sign});
  }
  return id;
}

// Leaving the selection empty is meaningful: finish() writes mode 0 for an empty list and mode 1
// for a filled one. The same goes for select_source().
void BuilderInputWriter::select_flow(std::uint32_t flow_id) { draft_.selected_public_flow_coverage.push_back(flow_id); }

void BuilderInputWriter::select_source(std::uint32_t source_slot, std::uint32_t state_index) {
  draft_.selected_source_coverage.push_back({source_slot, state_index});
}

void BuilderInputWriter::coupling_limit(std::string_view name, std::uint32_t minimum, std::uint32_t maximum) {
  draft_.coupling_limits.push_back({string(name), minimum, maximum});
}

// The runtime slot is the call order. finish() does not sort these rows by name, unlike the
// coupling limits.
void BuilderInputWriter::parameter(std::string_view runtime_name, std::uint32_t parameter_template_id,
                                   std::uint32_t prepared_parameter_id, std::uint32_t component) {
  const auto slot = static_cast<std::uint32_t>(draft_.parameter_projection.size());
  draft_.parameter_projection.push_back(
      {slot, string(runtime_name), parameter_template_id, prepared_parameter_id, component});
}

// Each call adds a row. The factor goes through the factor catalog, so its ID is provisional like
// the string and digest IDs beside it.
void BuilderInputWriter::normalization(const ExactComplexRational& value, std::string_view convention,
                                       const Sha256Digest& semantic) {
  draft_.normalization.push_back({factor(value), string(convention), digest(semantic)});
}

// Only stores the classes, because the section needs the full list of legs and is built in
// finish(). A later call replaces the earlier classes. An empty list still asks for a section,
// which then has no endpoints and a single rule, the identity.
void BuilderInputWriter::fermion_pairing(std::vector<PairingClassSpec> classes) { pairing_classes_ = std::move(classes); }

// Computes the closure slot and the proof digest of a v3 sector. The proof is the SHA-256 of a
// canonical JSON object that lists the blocks, the traversal and the facts about the legs. It
// needs the complete legs in slot order, since an index into `legs` is taken as the slot.
V3Closure v3_closure(const SectorSpec& sector, std::uint32_t sector_id, std::span<const BuilderExternalLegRow> legs,
                     std::optional<std::uint32_t> closure_source_slot) {
  const V3Blocks blocks = v3_blocks(sector);
  const auto rotated = rotated_blocks(blocks);
  std::vector<std::uint32_t> traversal;
  for (const auto& block : rotated) traversal.insert(traversal.end(), block.begin(), block.end());
  V3Closure closure;
  // The fallback is the same slot that derived_anchor() gives. finish() passes the slot stored in
  // the row, so an explicit choice made in sector() also enters the proof.
  closure.closure_source_slot = closure_source_slot ? *closure_source_slot : traversal.back();
  std::vector<std::uint32_t> fermionic;
  std::vector<std::uint32_t> labels;
  for (std::uint32_t slot = 0; slot < legs.size(); ++slot) {
    if (legs[slot].is_fermionic == 1) fermionic.push_back(slot);
    labels.push_back(legs[slot].public_label);
  }
  const auto u = [](std::uint64_t value) { return JsonValue(value); };
  const auto text = [](std::string_view value) { return JsonValue(std::string(value)); };
  JsonObject members;
  // The key names and fixed texts below are hashed along with the values, so renaming a key,
  // rewording a policy or changing a number to text gives a different proof digest.
  members.emplace_back("algorithm", text(kClosureAnchorV3));
  members.emplace_back("closure_block_source_slots", json_blocks(rotated));
  members.emplace_back("closure_source_slot", u(closure.closure_source_slot));
  members.emplace_back("closure_traversal_source_slots", json_slots(traversal));
  // With a single open line there is no block order to choose. With none the code does not get
  // here, because v3_blocks() finds no line to match the word.
  members.emplace_back("component_order_policy", text(sector.open_strings.size() >= 2
                                                          ? "independent-open-string-block-permutation"
                                                          : "exact-ordered-components"));
  members.emplace_back("distinguished_source_block", json_slots(rotated.front()));
  members.emplace_back("distinguished_source_slot", u(blocks.minimum));
  members.emplace_back("external_source_count", u(legs.size()));
  members.emplace_back("fermionic_source_slots", json_slots(fermionic));
  members.emplace_back("open_string_count", u(sector.open_strings.size()));
  members.emplace_back("physical_block_source_slots", json_blocks(blocks.ordered));
  members.emplace_back("policy", text("minimum-coloured-source-slot-open-line-block-rotation"));
  members.emplace_back("process_source_label_order", json_slots(labels));
  members.emplace_back("sector_id", u(sector_id));
  members.emplace_back("sector_kind", text("open-lines"));
  // The closure runs through the last rotated block, the one cyclically before the distinguished
  // block. With a single block the two are the same.
  members.emplace_back("selected_closure_block", json_slots(rotated.back()));
  members.emplace_back("singlet_source_slots", json_slots(sector.singlets));
  members.emplace_back("word_source_slots", json_slots(sector.word));
  std::string canonical;
  // The hash is taken over the serialized text, so the keys are put in order and written in
  // canonical form first. That way the digest does not depend on the order of the insertions
  // above.
  write_canonical_json(key_ordered_object(std::move(members)), canonical);
  closure.proof_digest = sha256(canonical);
  return closure;
}

namespace {

// The pairing section over `classes`, with string IDs into its own catalog (sorted here).
FermionPairingTables build_fermion_pairing(const std::vector<PairingClassSpec>& classes, std::string_view process_id,
                                           std::span<const BuilderExternalLegRow> legs) {
  // Each class needs as many antifundamental as fundamental slots, every slot must be a position
  // in `legs`, and no slot may occur twice. The code below uses the slots as indices and pairs the
  // two lists off against each other. The string IDs made here belong to this section and are
  // unrelated to those of the writer.
  FermionPairingTables tables;
  tables.abi = std::string(kFermionPairingColumnarAbi);
  std::vector<std::string> strings;
  std::unordered_map<std::string, std::uint32_t> string_ids;
  const auto intern = [&](std::string text) {
    // The map copies the key from `text` before `text` is moved into the list. A repeated text
    // returns the ID it got the first time.
    auto [it, inserted] = string_ids.try_emplace(text, static_cast<std::uint32_t>(strings.size()));
    if (inserted) strings.push_back(std::move(text));
    return it->second;
  };

  FermionPairingHeaderRow header;
  header.schema_version = 1;
  header.abi_string_id = intern(std::string(kFermionPairingColumnarAbi));
  header.process_key_string_id = intern(std::string(process_id));
  header.proof_algorithm_string_id = intern(std::string(kFermionPairingProofAlgorithm));
  header.source_count = static_cast<std::uint32_t>(legs.size());

  // Endpoints in slot order.
  struct EndpointPlace {
    std::uint32_t slot;
    std::uint32_t class_id;
    std::uint8_t orientation;
  };
  std::vector<EndpointPlace> places;
  // The position of a class in the list is its ID. Orientation 0 marks fundamental slots and 1
  // antifundamental ones.
  for (std::uint32_t c = 0; c < classes.size(); ++c) {
    for (std::uint32_t slot : classes[c].fundamentals) places.push_back({slot, c, 0});
    for (std::uint32_t slot : classes[c].antifundamentals) places.push_back({slot, c, 1});
  }
  // Endpoint IDs follow the slot order and not the class order, so the endpoints of different
  // classes can be interleaved.
  std::sort(places.begin(), places.end(), [](const auto& a, const auto& b) { return a.slot < b.slot; });
  for (std::uint32_t e = 0; e < places.size(); ++e) {
    const EndpointPlace& place = places[e];
    const std::string& species = classes[place.class_id].species;
    FermionEndpointRow row;
    row.endpoint_id = e;
    row.source_slot = place.slot;
    row.public_label = legs[place.slot].public_label;
    row.species_class_id = place.class_id;
    row.species_string_id = intern(species);
    row.particle_orientation = place.orientation;
    row.color_orientation = place.orientation;
    // In this and the following ranges the start is the list's size before the push, so the size
    // must be read first. An endpoint owns one state, one anti-state, two basis entries and one
    // colour representation.
    row.state_template = {tables.endpoint_state_template_ids.size(), 1};
    tables.endpoint_state_template_ids.push_back(intern(fmt::format("spinor-state:{}", species)));
    row.anti_state_template = {tables.endpoint_anti_state_template_ids.size(), 1};
    tables.endpoint_anti_state_template_ids.push_back(intern(fmt::format("spinor-anti-state:{}", species)));
    row.basis = {tables.endpoint_basis_ids.size(), 2};
    tables.endpoint_basis_ids.push_back(intern("helicity-basis"));
    tables.endpoint_basis_ids.push_back(intern(fmt::format("spinor-basis:{}", species)));
    row.color_representation = {tables.endpoint_color_representations.size(), 1};
    tables.endpoint_color_representations.push_back(place.orientation == 0 ? 3 : -3);
    row.contract_digest = digest_of_text(fmt::format("{}:endpoint:{}", process_id, place.slot));
    tables.endpoints.push_back(row);
  }

  std::vector<std::vector<std::uint32_t>> fundamentals;
  std::vector<std::vector<std::uint32_t>> antifundamentals;
  std::vector<std::uint64_t> counts;
  for (std::uint32_t c = 0; c < classes.size(); ++c) {
    std::vector<std::uint32_t> f = classes[c].fundamentals;
    std::vector<std::uint32_t> a = classes[c].antifundamentals;
    // The pairings are numbered relative to the ascending slot lists, so the order in which a spec
    // names its slots does not affect the rules.
    std::sort(f.begin(), f.end());
    std::sort(a.begin(), a.end());
    FermionPairingClassRow row;
    row.class_id = c;
    row.species_class_id = c;
    row.species_string_id = intern(classes[c].species);
    row.fundamental_slot = {tables.class_fundamental_slots.size(), f.size()};
    tables.class_fundamental_slots.insert(tables.class_fundamental_slots.end(), f.begin(), f.end());
    row.antifundamental_slot = {tables.class_antifundamental_slots.size(), a.size()};
    tables.class_antifundamental_slots.insert(tables.class_antifundamental_slots.end(), a.begin(), a.end());
    row.reference_pairing = {tables.class_reference_pairings.size(), f.size()};
    // The reference pairing joins the k-th smallest fundamental slot to the k-th smallest
    // antifundamental one. This is also what pairing index 0 yields below. The range above counts
    // f.size() pairs, which is correct when both lists have the same length.
    for (std::size_t k = 0; k < f.size() && k < a.size(); ++k) tables.class_reference_pairings.push_back({f[k], a[k]});
    // n fundamental slots can be joined to n antifundamental ones in n! ways, so a class with
    // three of each has 6 pairings.
    row.pairing_count = factorial(f.size());
    row.proof_digest = digest_of_text(fmt::format("{}:pairing-class:{}", process_id, c));
    tables.pairing_classes.push_back(row);
    counts.push_back(row.pairing_count);
    fundamentals.push_back(std::move(f));
    antifundamentals.push_back(std::move(a));
  }

  // Exact integers 0, +1 and -1.
  tables.exact_integers = {{0, 0, {0, 0}}, {1, 1, {0, 1}}, {2, -1, {1, 1}}};
  // The limbs hold magnitudes and the sign is stored separately. Thus +1 uses limb 0, -1 uses limb
  // 1, and zero has an empty range.
  tables.exact_integer_limbs = {1, 1};
  const std::uint32_t rule_algorithm = intern(std::string(kFermionPairingProofAlgorithm));

  // There is one rule for each combination of class pairings, so classes with 2 and 6 pairings
  // give 12 rules. Starting the product at 1 gives one rule when there are no classes.
  const std::uint64_t rule_count = std::accumulate(counts.begin(), counts.end(), std::uint64_t{1},
                                                   [](std::uint64_t a, std::uint64_t b) { return a * b; });
  for (std::uint64_t r = 0; r < rule_count; ++r) {
    // Class 0 is the most significant digit of the rule number.
    std::vector<std::uint64_t> indices(classes.size());
    // Splits the rule number into one pairing index per class, last class first. With the counts 2
    // and 6, rule 8 gives 8 % 6 = 2 for class 1 and then 1 % 2 = 1 for class 0.
    std::uint64_t rest = r;
    for (std::size_t c = classes.size(); c-- > 0;) {
      indices[c] = rest % counts[c];
      rest /= counts[c];
    }
    FermionPairingRuleRow rule;
    rule.rule_id = static_cast<std::uint32_t>(r);
    rule.class_pairing_index = {tables.rule_class_pairing_indices.size(), classes.size()};
    std::vector<SourceSlotPair> pairs;
    // Starting from the identity leaves every slot that is not an antifundamental endpoint mapped
    // to itself.
    std::vector<std::uint32_t> permutation(legs.size());
    std::iota(permutation.begin(), permutation.end(), 0U);
    std::uint64_t digit_sum = 0;
    for (std::size_t c = 0; c < classes.size(); ++c) {
      tables.rule_class_pairing_indices.push_back({static_cast<std::uint32_t>(c), indices[c]});
      const std::size_t n = fundamentals[c].size();
      std::vector<std::uint32_t> remaining = antifundamentals[c];
      std::uint64_t index = indices[c];
      for (std::size_t k = 0; k < n; ++k) {
        // Reads the pairing index in the factorial number system, where each digit picks from the
        // slots still free. For n = 3 and index 3 the weights are 2, 1, 1 and the digits 1, 1, 0.
        // From the slots a0, a1, a2 this picks a1, then a2, then a0. Indices therefore run through
        // the pairings in lexicographic order.
        const std::uint64_t weight = factorial(n - 1 - k);
        const std::uint64_t digit = index / weight;
        index %= weight;
        // Each digit counts the smaller free slots that were passed over, so the sum is the number
        // of inversions. In the example it is 2, an even permutation. The sum runs over all
        // classes, which multiplies their signs.
        digit_sum += digit;
        const std::uint32_t joined = remaining[digit];
        // erase() keeps the remaining slots in ascending order. Swapping with the last element
        // would be cheaper but would break both the numbering and the inversion count.
        remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(digit));
        pairs.push_back({fundamentals[c][k], joined});
        // The k-th antifundamental slot is mapped to the one that takes its place in the pairing.
        // For the antifundamentals 1 and 3, index 1 sends 1 to 3 and 3 to 1, while index 0 keeps
        // the identity.
        permutation[antifundamentals[c][k]] = joined;
      }
    }
    // Sorting over all classes must come before the lineage is built, because the position of a
    // pair in this list is its line number.
    std::sort(pairs.begin(), pairs.end());
    rule.endpoint_pairing = {tables.rule_endpoint_pairings.size(), pairs.size()};
    tables.rule_endpoint_pairings.insert(tables.rule_endpoint_pairings.end(), pairs.begin(), pairs.end());
    rule.source_permutation = {tables.rule_source_slot_permutations.size(), permutation.size()};
    tables.rule_source_slot_permutations.insert(tables.rule_source_slot_permutations.end(), permutation.begin(),
                                                permutation.end());
    // Gives each slot the number of its fermion line and marks slots without one. With four legs
    // and the pairs (0, 3), (2, 1) the lineage is 0, 1, 1, 0.
    std::vector<std::uint32_t> lineage(legs.size(), kNoFermionLine);
    for (std::uint32_t p = 0; p < pairs.size(); ++p) {
      lineage[pairs[p].fundamental_source_slot] = p;
      lineage[pairs[p].antifundamental_source_slot] = p;
    }
    rule.lineage = {tables.rule_lineages.size(), lineage.size()};
    tables.rule_lineages.insert(tables.rule_lineages.end(), lineage.begin(), lineage.end());
    rule.fermion_parity = digit_sum % 2 == 0 ? 1 : -1;
    // The IDs refer to the exact-integer table above, where 1 stands for +1 and 2 for -1. The
    // rule's factor is therefore parity / 1 for the real part and 0 / 1 for the imaginary part.
    rule.real_numerator_integer_id = rule.fermion_parity == 1 ? 1 : 2;
    rule.real_denominator_integer_id = 1;
    rule.imag_numerator_integer_id = 0;
    rule.imag_denominator_integer_id = 1;
    rule.multiplicity = 1;
    rule.proof_algorithm_string_id = rule_algorithm;
    rule.proof_digest = digest_of_text(fmt::format("{}:pairing-rule:{}", process_id, r));
    tables.rules.push_back(rule);
  }

  // The section's string catalog in byte order.
  const auto remap = sort_catalog(strings, std::less<>());
  // From here on each stored string ID has to be remapped exactly once. A second pass would treat
  // a final ID as a provisional one and point to another text. A new string column in this section
  // needs its own line here.
  const auto at = [&](std::uint32_t& id) { id = remap[id]; };
  at(header.abi_string_id);
  at(header.process_key_string_id);
  at(header.proof_algorithm_string_id);
  for (auto& row : tables.endpoints) at(row.species_string_id);
  for (auto& row : tables.pairing_classes) at(row.species_string_id);
  for (auto& row : tables.rules) at(row.proof_algorithm_string_id);
  for (auto* list : {&tables.endpoint_state_template_ids, &tables.endpoint_anti_state_template_ids,
                     &tables.endpoint_basis_ids}) {
    for (auto& id : *list) at(id);
  }
  // Within an endpoint's range the entries are listed in ascending ID order. This must follow the
  // remapping, because only the final IDs are in the byte order of the texts.
  for (const auto& row : tables.endpoints) {
    for (auto [list, range] : {std::pair{&tables.endpoint_state_template_ids, row.state_template},
                               std::pair{&tables.endpoint_anti_state_template_ids, row.anti_state_template},
                               std::pair{&tables.endpoint_basis_ids, row.basis}}) {
      const auto first = list->begin() + static_cast<std::ptrdiff_t>(range.start);
      std::sort(first, first + static_cast<std::ptrdiff_t>(range.count));
    }
  }
  for (const std::string& text : strings) {
    // The start is the byte count so far, and the texts follow one another without separators. For
    // the texts ab and c the ranges are (0, 2) and (2, 1).
    tables.string_ranges.push_back({tables.string_bytes.size(), text.size()});
    tables.string_bytes.insert(tables.string_bytes.end(), text.begin(), text.end());
  }

  // The counts are taken last, when no list grows any more.
  header.endpoint_count = static_cast<std::uint32_t>(tables.endpoints.size());
  header.pairing_class_count = static_cast<std::uint32_t>(tables.pairing_classes.size());
  header.rule_count = static_cast<std::uint32_t>(tables.rules.size());
  header.endpoint_state_template_count = tables.endpoint_state_template_ids.size();
  header.endpoint_anti_state_template_count = tables.endpoint_anti_state_template_ids.size();
  header.endpoint_basis_count = tables.endpoint_basis_ids.size();
  header.endpoint_color_representation_count = tables.endpoint_color_representations.size();
  header.class_fundamental_slot_count = tables.class_fundamental_slots.size();
  header.class_antifundamental_slot_count = tables.class_antifundamental_slots.size();
  header.class_reference_pairing_count = tables.class_reference_pairings.size();
  header.rule_class_pairing_index_count = tables.rule_class_pairing_indices.size();
  header.rule_endpoint_pairing_count = tables.rule_endpoint_pairings.size();
  header.rule_source_permutation_count = tables.rule_source_slot_permutations.size();
  header.rule_lineage_count = tables.rule_lineages.size();
  header.exact_integer_count = static_cast<std::uint32_t>(tables.exact_integers.size());
  header.exact_integer_limb_count = tables.exact_integer_limbs.size();
  header.string_count = static_cast<std::uint32_t>(tables.string_ranges.size());
  header.string_byte_count = tables.string_bytes.size();
  header.no_fermion_line = kNoFermionLine;
  // These digests are hashes of the process ID and a label and do not reflect the table contents.
  // Different classes under one process ID therefore carry the same three values.
  header.topology_digest = digest_of_text(fmt::format("{}:fermion-pairing-topology", process_id));
  header.semantic_digest = digest_of_text(fmt::format("{}:fermion-pairing-semantic", process_id));
  // push_back copies the header, so its counts, remapped IDs and digests all have to be set by
  // now.
  tables.header.push_back(header);
  tables.fermion_pairing_digest = digest_of_text(fmt::format("{}:fermion-pairing", process_id));
  return tables;
}

}  // namespace

// The order of the steps matters. Whatever adds to a catalog must run before that catalog is
// sorted, the IDs can be rewritten only after the sort, and the digest comes last because it
// covers the finished rows.
RecurrenceBuilderInput BuilderInputWriter::finish() {
  RecurrenceBuilderInput& in = draft_;

  // Closure proofs of the v3 sectors.
  for (const V3Sector& v3 : v3_sectors_) {
    // The sector ID works as an index because sector rows are appended in ID order and are never
    // reordered.
    BuilderPhysicalSectorRow& row = in.physical_lc_sectors[v3.sector_id];
    const V3Closure closure = v3_closure(v3.spec, v3.sector_id, in.external_legs, row.closure_source_slot);
    row.closure_proof_digest_id = digest(closure.proof_digest);
  }

  if (pairing_classes_) {
    in.fermion_pairing = build_fermion_pairing(*pairing_classes_, process_id_, in.external_legs);
    // The section's topology and semantic digests are repeated among the main header digests. They
    // enter the writer's own string and digest catalogs, so this has to precede the sorting below.
    const FermionPairingHeaderRow& header = in.fermion_pairing->header.front();
    header_digest("fermion-pairing-topology", header.topology_digest);
    header_digest("fermion-pairing-semantic", header.semantic_digest);
  }

  BuilderHeaderRow header;
  header.schema_version = 1;
  header.abi_string_id = string(kBuilderInputAbi);
  header.process_id_string_id = string(process_id_);
  header.layout = static_cast<std::uint8_t>(strategy_);
  // Without an explicit process support all legs are included. Three legs give the slots 0, 1, 2
  // and so the mask word 7.
  if (!process_support_) {
    process_support_.emplace(in.external_legs.size());
    std::iota(process_support_->begin(), process_support_->end(), 0U);
  }
  header.process_support_mask_id = bitset(*process_support_);

  // Exact factors by their four canonical integers, spelled by catalog strings.
  const auto factor_remap = sort_catalog(factors_, [](const auto& a, const auto& b) {
    return factor_parts(a) < factor_parts(b);
  });
  in.exact_factors.clear();
  for (std::uint32_t id = 0; id < factors_.size(); ++id) {
    const auto parts = factor_parts(factors_[id]);
    // The four parts are spelled as decimal text in the string catalog. That makes the factors the
    // first catalog to be sorted, since these calls may still add strings. The string IDs stored
    // here are provisional and are rewritten below with the others.
    in.exact_factors.push_back({id, string(exact_integer_decimal_text(parts[0])),
                                string(exact_integer_decimal_text(parts[1])),
                                string(exact_integer_decimal_text(parts[2])),
                                string(exact_integer_decimal_text(parts[3]))});
  }

  // From this line on nothing may be added to the string, sequence, bitset or digest catalogs,
  // because a new ID would have no entry in the remap tables.
  const auto string_remap = sort_catalog(strings_, std::less<>());
  const auto sequence_remap = sort_catalog(sequences_, std::less<>());
  const auto bitset_remap = sort_catalog(bitsets_, bitset_less);
  const auto digest_remap = sort_catalog(digests_, std::less<>());
  // at() throws for an ID outside the catalog, so a column that was filled with something other
  // than a catalog ID can show up here instead of yielding a wrong row.
  const auto s = [&](std::uint32_t& id) { id = string_remap.at(id); };
  const auto q = [&](std::uint32_t& id) { id = sequence_remap.at(id); };
  const auto b = [&](std::uint32_t& id) { id = bitset_remap.at(id); };
  const auto d = [&](std::uint32_t& id) { id = digest_remap.at(id); };
  const auto f = [&](std::uint32_t& id) { id = factor_remap.at(id); };

  // The header is still a local variable and is stored in the draft only at the end, so it is
  // rewritten apart from the tables.
  s(header.abi_string_id);
  s(header.process_id_string_id);
  b(header.process_support_mask_id);
  // Each ID column is rewritten exactly once, with the function for its own catalog. A new column
  // that holds a catalog ID needs a line in this part, or it would keep its provisional number.
  for (auto& row : in.exact_factors) {
    s(row.real_numerator_string_id);
    s(row.real_denominator_string_id);
    s(row.imag_numerator_string_id);
    s(row.imag_denominator_string_id);
  }
  for (auto& row : in.coupling_limits) s(row.name_string_id);
  for (auto& row : in.external_legs) {
    b(row.momentum_mask_id);
    b(row.support_mask_id);
  }
  for (auto& row : in.header_digests) {
    s(row.role_string_id);
    d(row.digest_id);
  }
  for (auto& row : in.lc_open_strings) {
    q(row.adjoint_sequence_id);
    q(row.singlet_sequence_id);
  }
  for (auto& row : in.normalization) {
    f(row.factor_id);
    s(row.convention_string_id);
    d(row.semantic_digest_id);
  }
  for (auto& row : in.parameter_projection) s(row.runtime_name_string_id);
  for (auto& row : in.physical_lc_sectors) {
    s(row.public_id_string_id);
    s(row.closure_proof_algorithm_string_id);
    d(row.closure_proof_digest_id);
    q(row.trace_sequence_id);
    q(row.singlet_sequence_id);
    q(row.word_sequence_id);
    b(row.support_mask_id);
  }
  for (auto& row : in.public_lc_flows) {
    s(row.public_id_string_id);
    q(row.word_sequence_id);
    q(row.source_slot_permutation_sequence_id);
    f(row.reduction_weight_factor_id);
  }
  for (auto& row : in.replay_partitions) {
    s(row.proof_algorithm_string_id);
    d(row.proof_digest_id);
  }
  for (auto& row : in.replay_targets) {
    q(row.external_permutation_sequence_id);
    q(row.source_slot_permutation_sequence_id);
    f(row.amplitude_phase_factor_id);
  }
  for (auto& row : in.semantic_template_references) {
    s(row.kind_string_id);
    d(row.semantic_digest_id);
  }
  for (auto& row : in.source_states) f(row.crossing_phase_factor_id);

  // Sections kept in canonical order: by string ID is by text.
  std::sort(in.header_digests.begin(), in.header_digests.end(),
            [](const auto& x, const auto& y) { return x.role_string_id < y.role_string_id; });
  // Several references can share a kind, as the two parameter rows of standard_identity() do, so
  // the template ID settles their order.
  std::sort(in.semantic_template_references.begin(), in.semantic_template_references.end(),
            [](const auto& x, const auto& y) {
              return std::tie(x.kind_string_id, x.template_id) < std::tie(y.kind_string_id, y.template_id);
            });
  std::sort(in.coupling_limits.begin(), in.coupling_limits.end(),
            [](const auto& x, const auto& y) { return x.name_string_id < y.name_string_id; });
  std::sort(in.selected_public_flow_coverage.begin(), in.selected_public_flow_coverage.end());
  std::sort(in.selected_source_coverage.begin(), in.selected_source_coverage.end(), [](const auto& x, const auto& y) {
    return std::tie(x.source_slot, x.source_state_index) < std::tie(y.source_slot, y.source_state_index);
  });

  // Dense IDs.
  for (std::uint32_t i = 0; i < in.external_legs.size(); ++i) in.external_legs[i].source_slot = i;
  // Sectors, flows, partitions and parameters are not sorted above because other rows and callers
  // refer to them by position. The loops here tie each ID to its row's position.
  for (std::uint32_t i = 0; i < in.physical_lc_sectors.size(); ++i) in.physical_lc_sectors[i].sector_id = i;
  for (std::uint32_t i = 0; i < in.public_lc_flows.size(); ++i) in.public_lc_flows[i].flow_id = i;
  for (std::uint32_t i = 0; i < in.replay_partitions.size(); ++i) in.replay_partitions[i].partition_id = i;
  for (std::uint32_t i = 0; i < in.parameter_projection.size(); ++i) in.parameter_projection[i].runtime_slot = i;

  // Catalog tables.
  in.string_ranges.clear();
  in.string_bytes.clear();
  for (const std::string& text : strings_) {
    // Catalog position equals string ID, so the ranges must be written in catalog order. Each
    // start is the number of bytes already stored.
    in.string_ranges.push_back({in.string_bytes.size(), text.size()});
    in.string_bytes.insert(in.string_bytes.end(), text.begin(), text.end());
  }
  in.u32_sequence_ranges.clear();
  in.u32_sequence_values.clear();
  for (const auto& values : sequences_) {
    in.u32_sequence_ranges.push_back({in.u32_sequence_values.size(), values.size()});
    in.u32_sequence_values.insert(in.u32_sequence_values.end(), values.begin(), values.end());
  }
  in.bitset_ranges.clear();
  in.bitset_words.clear();
  for (std::uint32_t id = 0; id < bitsets_.size(); ++id) {
    std::uint64_t population = 0;
    // The row also records how many bits are set. The bits 3 and 65 take two words and give a
    // population of 2, and an empty bitset has no words and a population of 0.
    for (std::uint64_t word : bitsets_[id]) population += static_cast<std::uint64_t>(__builtin_popcountll(word));
    in.bitset_ranges.push_back({id, in.bitset_words.size(), bitsets_[id].size(), population});
    in.bitset_words.insert(in.bitset_words.end(), bitsets_[id].begin(), bitsets_[id].end());
  }
  in.digest_catalog.clear();
  for (std::uint32_t id = 0; id < digests_.size(); ++id) in.digest_catalog.push_back({id, digests_[id]});

  // The mode tells an input without a selection from one with an explicit list, so a reader need
  // not interpret an empty table.
  header.selected_flow_mode = in.selected_public_flow_coverage.empty() ? 0 : 1;
  header.selected_source_mode = in.selected_source_coverage.empty() ? 0 : 1;
  header.external_leg_count = static_cast<std::uint32_t>(in.external_legs.size());
  header.physical_sector_count = static_cast<std::uint32_t>(in.physical_lc_sectors.size());
  header.public_flow_count = static_cast<std::uint32_t>(in.public_lc_flows.size());
  header.replay_partition_count = static_cast<std::uint32_t>(in.replay_partitions.size());
  header.coupling_limit_count = static_cast<std::uint32_t>(in.coupling_limits.size());
  header.parameter_projection_count = static_cast<std::uint32_t>(in.parameter_projection.size());
  in.header = {header};
  // Must come after the header is stored, since the header row is among the hashed bytes. The
  // input digest itself is not written by builder_input_row_bytes(), so the hash does not depend
  // on its earlier value.
  in.input_digest = sha256(builder_input_row_bytes(in));

  // `in` refers to `draft_`, so the result has to be moved out before the writer is replaced by a
  // fresh one. The reset drops the catalogs, the stored v3 specs, the pairing classes and the
  // process support, but keeps the process ID and the strategy.
  RecurrenceBuilderInput result = std::move(in);
  *this = BuilderInputWriter(process_id_, strategy_);
  return result;
}

// Serializes the tables in alphabetical order of their names, without table names or lengths in
// between. The order of tables and fields defines the digest, so both must stay fixed. A field
// added to a row affects the digest only when it is also listed here.
std::vector<std::uint8_t> builder_input_row_bytes(const RecurrenceBuilderInput& in) {
  RowBytes out;
  out.put(in.abi);
  put_rows(in.bitset_ranges, [&](const auto& r) { out.put(r.id, r.start, r.count, r.bit_count); });
  put_rows(in.bitset_words, [&](const auto& r) { out.put(r); });
  put_rows(in.coupling_limits, [&](const auto& r) { out.put(r.name_string_id, r.minimum, r.maximum); });
  put_rows(in.digest_catalog, [&](const auto& r) { out.put(r.id, r.value); });
  put_rows(in.exact_factors, [&](const auto& r) {
    out.put(r.id, r.real_numerator_string_id, r.real_denominator_string_id, r.imag_numerator_string_id,
            r.imag_denominator_string_id);
  });
  put_rows(in.external_legs, [&](const auto& r) {
    out.put(r.source_slot, r.public_label, r.physical_pdg, r.outgoing_pdg, r.is_initial, r.is_fermionic,
            r.source_state_start, r.source_state_count, r.momentum_mask_id, r.support_mask_id);
  });
  // The header is written at its alphabetical place and not at the front, so the stream cannot be
  // read from the start without knowing the table sizes.
  put_rows(in.header, [&](const auto& r) {
    out.put(r.schema_version, r.abi_string_id, r.process_id_string_id, r.layout, r.selected_flow_mode,
            r.selected_source_mode, r.external_leg_count, r.physical_sector_count, r.public_flow_count,
            r.replay_partition_count, r.coupling_limit_count, r.parameter_projection_count, r.process_support_mask_id);
  });
  put_rows(in.header_digests, [&](const auto& r) { out.put(r.role_string_id, r.digest_id); });
  put_rows(in.lc_open_strings, [&](const auto& r) {
    out.put(r.sector_id, r.ordinal, r.fundamental_source_slot, r.antifundamental_source_slot, r.adjoint_sequence_id,
            r.singlet_sequence_id);
  });
  put_rows(in.normalization,
           [&](const auto& r) { out.put(r.factor_id, r.convention_string_id, r.semantic_digest_id); });
  put_rows(in.parameter_projection, [&](const auto& r) {
    out.put(r.runtime_slot, r.runtime_name_string_id, r.parameter_template_id, r.prepared_parameter_id, r.component);
  });
  put_rows(in.physical_lc_sectors, [&](const auto& r) {
    out.put(r.sector_id, r.public_id_string_id, r.kind, r.closure_source_slot, r.closure_proof_algorithm_string_id,
            r.closure_proof_digest_id, r.open_string_start, r.open_string_count, r.trace_sequence_id,
            r.singlet_sequence_id, r.word_sequence_id, r.support_mask_id);
  });
  put_rows(in.public_lc_flows, [&](const auto& r) {
    out.put(r.flow_id, r.public_id_string_id, r.construction_sector_id, r.word_sequence_id,
            r.source_slot_permutation_sequence_id, r.reduction_weight_factor_id);
  });
  put_rows(in.replay_partitions, [&](const auto& r) {
    out.put(r.partition_id, r.representative_sector_id, r.materialized_sector_id, r.target_start, r.target_count,
            r.proof_algorithm_string_id, r.proof_digest_id);
  });
  put_rows(in.replay_targets, [&](const auto& r) {
    out.put(r.partition_id, r.sector_id, r.external_permutation_sequence_id, r.source_slot_permutation_sequence_id,
            r.amplitude_phase_factor_id, r.fermion_sign);
  });
  put_rows(in.selected_public_flow_coverage, [&](const auto& r) { out.put(r); });
  put_rows(in.selected_source_coverage, [&](const auto& r) { out.put(r.source_slot, r.source_state_index); });
  put_rows(in.semantic_template_references, [&](const auto& r) {
    out.put(r.kind_string_id, r.template_id, r.semantic_digest_id, r.prepared_kernel_id);
  });
  put_rows(in.source_states, [&](const auto& r) {
    out.put(r.source_slot, r.state_index, r.public_helicity, r.chirality, r.spin_state, r.current_state_template_id,
            r.source_template_id, r.momentum_sign, r.crossing_phase_factor_id);
  });
  put_rows(in.string_bytes, [&](const auto& r) { out.put(r); });
  // Whole ranges are passed here, and put() writes them as start and count. Bitset ranges are
  // listed field by field above because they also carry an ID and a population.
  put_rows(in.string_ranges, [&](const auto& r) { out.put(r); });
  put_rows(in.u32_sequence_ranges, [&](const auto& r) { out.put(r); });
  put_rows(in.u32_sequence_values, [&](const auto& r) { out.put(r); });
  // The section adds bytes only when it is present, with nothing written in its place otherwise.
  if (in.fermion_pairing) {
    const FermionPairingTables& t = *in.fermion_pairing;
    out.put(t.abi);
    put_rows(t.header, [&](const auto& r) {
      out.put(r.schema_version, r.abi_string_id, r.process_key_string_id, r.proof_algorithm_string_id, r.source_count,
              r.endpoint_count, r.pairing_class_count, r.rule_count, r.endpoint_state_template_count,
              r.endpoint_anti_state_template_count, r.endpoint_basis_count, r.endpoint_color_representation_count,
              r.class_fundamental_slot_count, r.class_antifundamental_slot_count, r.class_reference_pairing_count,
              r.rule_class_pairing_index_count, r.rule_endpoint_pairing_count, r.rule_source_permutation_count,
              r.rule_lineage_count, r.exact_integer_count, r.exact_integer_limb_count, r.string_count,
              r.string_byte_count, r.no_fermion_line, r.topology_digest, r.semantic_digest);
    });
    put_rows(t.endpoints, [&](const auto& r) {
      // Each range in this row expands to two numbers, so the row has more values in the stream
      // than arguments here.
      out.put(r.endpoint_id, r.source_slot, r.public_label, r.species_class_id, r.species_string_id,
              r.particle_orientation, r.color_orientation, r.state_template, r.anti_state_template, r.basis,
              r.color_representation, r.contract_digest);
    });
    // The three ID lists are written one after another with no boundary between them. Their
    // lengths are in the section header written before.
    for (const auto* values : {&t.endpoint_state_template_ids, &t.endpoint_anti_state_template_ids,
                               &t.endpoint_basis_ids}) {
      put_rows(*values, [&](const auto& r) { out.put(r); });
    }
    put_rows(t.endpoint_color_representations, [&](const auto& r) { out.put(r); });
    put_rows(t.pairing_classes, [&](const auto& r) {
      out.put(r.class_id, r.species_class_id, r.species_string_id, r.fundamental_slot, r.antifundamental_slot,
              r.reference_pairing, r.pairing_count, r.proof_digest);
    });
    put_rows(t.class_fundamental_slots, [&](const auto& r) { out.put(r); });
    put_rows(t.class_antifundamental_slots, [&](const auto& r) { out.put(r); });
    put_rows(t.class_reference_pairings,
             [&](const auto& r) { out.put(r.fundamental_source_slot, r.antifundamental_source_slot); });
    // The rule rows hold ranges into the four lists written after them, so both the ranges and the
    // list contents go into the digest.
    put_rows(t.rules, [&](const auto& r) {
      out.put(r.rule_id, r.class_pairing_index, r.endpoint_pairing, r.source_permutation, r.lineage, r.fermion_parity,
              r.real_numerator_integer_id, r.real_denominator_integer_id, r.imag_numerator_integer_id,
              r.imag_denominator_integer_id, r.multiplicity, r.proof_algorithm_string_id, r.proof_digest);
    });
    put_rows(t.rule_class_pairing_indices, [&](const auto& r) { out.put(r.class_id, r.pairing_index); });
    put_rows(t.rule_endpoint_pairings,
             [&](const auto& r) { out.put(r.fundamental_source_slot, r.antifundamental_source_slot); });
    put_rows(t.rule_source_slot_permutations, [&](const auto& r) { out.put(r); });
    put_rows(t.rule_lineages, [&](const auto& r) { out.put(r); });
    put_rows(t.exact_integers, [&](const auto& r) { out.put(r.integer_id, r.sign, r.limb); });
    put_rows(t.exact_integer_limbs, [&](const auto& r) { out.put(r); });
    put_rows(t.string_ranges, [&](const auto& r) { out.put(r); });
    put_rows(t.string_bytes, [&](const auto& r) { out.put(r); });
    // The section's own digest closes the stream, so changing it alone also changes the digest of
    // the whole input.
    out.put(t.fermion_pairing_digest);
  }
  return out.take();
}

}  // namespace trindle::test
