/*
 * Proves that a closing witness runs through the three line blocks of an open-lines sector in one
 * of two accepted cyclic orders, and packs that proof into certificates. The sector word yields
 * the reference order and the witness blocks yield the witness order, both as indices into the
 * sector's blocks. Both orders are rotated to end at the block holding the closure anchor,
 * compared, and expanded into source orders and permutations. The digest is taken last, from the
 * finished fields; certificates follow once their IDs are known.
 */
#include "recurrence/construct/three_line_closures.hpp"

#include <algorithm>
#include <limits>

#include "common/error.hpp"
#include "recurrence/construct/catalog_lookups.hpp"

namespace trindle {

namespace {

// Slot order counts as well as kind: a block listing the same slots in reverse is a different
// block.
bool same_block(const LCColorComponent& a, const LCColorComponent& b) noexcept {
  return a.kind() == b.kind() && std::ranges::equal(a.source_slots(), b.source_slots());
}

// Reference {2, 0, 1} with witness {0, 2, 1} gives {1, 0, 2}. A repeated witness entry is not
// rejected; it yields the same position twice.
std::vector<std::uint32_t> collect_positions(std::span<const std::uint32_t> reference,
                                             std::span<const std::uint32_t> witness, std::string_view foreign,
                                             std::string_view too_large) {
  std::vector<std::uint32_t> positions;
  positions.reserve(witness.size());
  for (const std::uint32_t w : witness) {
    const auto found = std::ranges::find(reference, w);
    if (found == reference.end()) throw invalid_argument_error(foreign);
    const auto p = static_cast<std::uint64_t>(found - reference.begin());
    if (p > std::numeric_limits<std::uint32_t>::max()) throw invalid_argument_error(too_large);
    positions.push_back(static_cast<std::uint32_t>(p));
  }
  return positions;
}

// Serves both the digest, with ID 0, and the final certificate, with its real ID, so the two see
// the same field mapping.
ThreeLineTraversalCertificate certificate_fields(std::uint32_t id, const ThreeLineTraversal& t) {
  ThreeLineTraversalCertificate c;
  c.id = id;
  c.sector = t.sector;
  c.kind = t.kind;
  c.sink_block = t.sink_block;
  c.reference_block_order.assign(t.reference_block_order.begin(), t.reference_block_order.end());
  c.witness_block_order.assign(t.witness_block_order.begin(), t.witness_block_order.end());
  c.block_permutation.assign(t.block_permutation.begin(), t.block_permutation.end());
  c.reference_source_order = t.reference_source_order;
  c.witness_source_order = t.witness_source_order;
  c.source_position_permutation = t.source_permutation;
  c.closure_anchor_source_slot = t.closure_anchor_source_slot;
  c.pairing_rule = t.pairing_rule;
  c.proof_digest = t.digest;
  return c;
}

}  // namespace

// Indices in `order` are not range-checked, so the caller must pass positions that exist in
// `blocks`.
std::vector<std::uint32_t> gather_three_line_blocks(std::span<const LCColorComponent> blocks,
                                                    std::span<const std::uint32_t> order) {
  std::vector<std::uint32_t> slots;
  for (const std::uint32_t b : order) {
    const std::span<const std::uint32_t> block = blocks[b].source_slots();
    slots.insert(slots.end(), block.begin(), block.end());
  }
  return slots;
}

// Rotation keeps the cyclic order: {2, 0, 1} with sink 0 becomes {1, 2, 0}. A sink already last
// leaves the order as it is.
void rotate_to_anchor_block(std::span<std::uint32_t> order, std::uint32_t sink_block) {
  const auto sink = std::ranges::find(order, sink_block);
  if (sink == order.end()) return;
  std::rotate(order.begin(), sink + 1, order.end());
}

std::vector<std::uint32_t> collect_block_permutation(std::span<const std::uint32_t> reference,
                                                     std::span<const std::uint32_t> witness) {
  return collect_positions(reference, witness, "three-line witness references a foreign block",
                           "three-line block permutation exceeds u32");
}

std::vector<std::uint32_t> collect_source_permutation(std::span<const std::uint32_t> reference,
                                                      std::span<const std::uint32_t> witness) {
  return collect_positions(reference, witness, "three-line witness references a foreign source",
                           "three-line source permutation exceeds u32");
}

std::optional<ThreeLineTraversal> build_three_line_closures(std::span<const LCColorComponent> witness_blocks,
                                                            const BuilderPhysicalSectorRow& sector,
                                                            std::span<const LCColorComponent> sector_blocks,
                                                            const RecurrenceProcess& process,
                                                            std::optional<std::uint32_t> pairing_rule) {
  // An unsupported kind fails before the filter below can return no traversal, and a pairing rule
  // is demanded only of sectors that pass that filter.
  if (sector.kind > 2) fail(ErrorKind::InvalidArgument, "unsupported recurrence LC sector kind {}", sector.kind);
  if (sector.kind != 1 || sector.open_string_count != 3) return std::nullopt;
  if (!pairing_rule) throw invalid_argument_error("three-line traversal lacks a physical fermion pairing rule");
  if (witness_blocks.size() != 3 || sector_blocks.size() != 3) {
    throw invalid_argument_error("three-line closure does not contain exactly three complete line blocks");
  }
  const std::span<const std::uint32_t> word =
      construction_sequence_get(process, "three-line sector word", sector.word_sequence_id);

  // The word as a concatenation of the blocks, each block matched where it starts.
  std::array<bool, 3> used{};
  std::array<std::uint32_t, 3> reference{};
  std::size_t used_count = 0;
  std::size_t position = 0;
  // Blocks {0, 1}, {2, 3}, {4, 5} and word 2 3 0 1 4 5 give reference {1, 0, 2}. Each pass uses up
  // one block or throws, so at most three entries are written even if the word has slots left
  // over.
  while (position < word.size()) {
    std::optional<std::uint32_t> match;
    bool ambiguous = false;
    for (std::uint32_t b = 0; b < 3; ++b) {
      if (used[b]) continue;
      const std::span<const std::uint32_t> block = sector_blocks[b].source_slots();
      if (block.size() > word.size() - position) continue;
      if (!std::ranges::equal(block, word.subspan(position, block.size()))) continue;
      // Two unused blocks fit here when one is a prefix of the other, as {4} and {4, 5} before a
      // word reading 4 5. No longest match is tried, since the choice would decide the reference
      // order.
      if (match) ambiguous = true;
      match = b;
    }
    if (!match || ambiguous) {
      throw invalid_argument_error("three-line sector word is not an unambiguous concatenation of its line blocks");
    }
    used[*match] = true;
    reference[used_count++] = *match;
    position += sector_blocks[*match].source_slots().size();
  }
  // The loop also ends when the word runs out early, with a block still unused.
  if (position != word.size() || used_count != 3) {
    throw invalid_argument_error("three-line sector word does not cover exactly three line blocks");
  }

  std::array<bool, 3> taken{};
  std::array<std::uint32_t, 3> witness{};
  // Translates the witness's blocks into sector block indices, so both orders use the same
  // numbering. `taken` makes the match one to one; identical blocks go to the lowest free index.
  for (std::size_t i = 0; i < 3; ++i) {
    std::optional<std::uint32_t> match;
    for (std::uint32_t b = 0; b < 3 && !match; ++b) {
      if (!taken[b] && same_block(witness_blocks[i], sector_blocks[b])) match = b;
    }
    if (!match) throw invalid_argument_error("three-line closure contains a foreign line block");
    taken[*match] = true;
    witness[i] = *match;
  }

  std::optional<std::uint32_t> sink;
  std::size_t sinks = 0;
  for (std::uint32_t b = 0; b < 3; ++b) {
    const std::span<const std::uint32_t> block = sector_blocks[b].source_slots();
    // The anchor must be the last slot of a block; one found in the middle does not make that
    // block the sink.
    if (!block.empty() && block.back() == sector.closure_source_slot) {
      ++sinks;
      sink = b;
    }
  }
  if (sinks != 1) throw invalid_argument_error("three-line closure anchor does not identify exactly one line block");
  // Where the cycle starts carries no meaning, so both orders are brought to the same end before
  // comparison. With sink 2, witness {1, 2, 0} becomes {0, 1, 2} and equals reference {0, 1, 2}.
  rotate_to_anchor_block(reference, *sink);
  rotate_to_anchor_block(witness, *sink);

  ThreeLineTraversal t;
  if (witness == reference) {
    t.kind = ThreeLineTraversalKind::Direct;
  } else {
    // With the sink fixed last, the other two blocks have just one alternative order: for
    // reference {0, 1, 2} the partner is {1, 0, 2}.
    std::array<std::uint32_t, 3> partner = reference;
    std::swap(partner[0], partner[1]);
    if (witness != partner) {
      throw invalid_argument_error("three-line closure traversal is neither the direct nor partner cyclic obligation");
    }
    t.kind = ThreeLineTraversalKind::Partner;
  }
  t.reference_block_order = reference;
  t.witness_block_order = witness;
  const std::vector<std::uint32_t> blocks = collect_block_permutation(reference, witness);
  std::ranges::copy(blocks, t.block_permutation.begin());
  t.reference_source_order = gather_three_line_blocks(sector_blocks, reference);
  t.witness_source_order = gather_three_line_blocks(sector_blocks, witness);
  t.source_permutation = collect_source_permutation(t.reference_source_order, t.witness_source_order);
  t.sector = sector.sector_id;
  t.sink_block = *sink;
  t.closure_anchor_source_slot = sector.closure_source_slot;
  t.pairing_rule = *pairing_rule;
  // Must follow every other assignment to `t`. The fixed ID 0 keeps the digest independent of the
  // certificate ID given later.
  t.digest = three_line_traversal_proof_digest(certificate_fields(0, t));
  return t;
}

// Copies the stored digest instead of computing it again, so a traversal must not be edited after
// build_three_line_closures returns it.
ThreeLineTraversalCertificate three_line_traversal_certificate(std::uint32_t id, const ThreeLineTraversal& traversal) {
  return three_line_block_orders(certificate_fields(id, traversal));
}

std::vector<ThreeLineTraversalCertificate> three_line_traversal_certificates(
    const std::map<std::uint32_t, ThreeLineTraversal>& traversals) {
  std::vector<ThreeLineTraversalCertificate> certificates;
  certificates.reserve(traversals.size());
  for (const auto& [id, traversal] : traversals) certificates.push_back(three_line_traversal_certificate(id, traversal));
  return certificates;
}

}  // namespace trindle
