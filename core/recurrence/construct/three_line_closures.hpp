// Three-line closures: an open-lines sector of exactly three line blocks may be closed by a witness
// that consumes its lines in another order than the sector word lists them. A closure of such a
// sector proves that its traversal is one of the two cyclic obligations the word allows (direct,
// or partner: the first two blocks exchanged once the sink block is last) and records the proof,
// which program assembly numbers into the program's three-line traversal certificates.
//
// Every failure is InvalidArgument.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/color/lc_color.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "recurrence/program/closure_proof.hpp"

namespace trindle {

// The proof of one closure's traversal of its sector's three line blocks. Block indices are
// positions in the sector's components; both block orders end at the sink block.
struct ThreeLineTraversal {
  std::array<std::uint32_t, 3> reference_block_order{};
  std::array<std::uint32_t, 3> witness_block_order{};
  std::array<std::uint32_t, 3> block_permutation{};  // reference position of each witness entry
  std::vector<std::uint32_t> reference_source_order;
  std::vector<std::uint32_t> witness_source_order;
  std::vector<std::uint32_t> source_permutation;  // reference position of each witness slot
  Sha256Digest digest{};
  std::uint32_t sector = 0;
  std::uint32_t sink_block = 0;
  std::uint32_t closure_anchor_source_slot = 0;
  std::uint32_t pairing_rule = 0;
  ThreeLineTraversalKind kind = ThreeLineTraversalKind::Direct;

  friend auto operator<=>(const ThreeLineTraversal&, const ThreeLineTraversal&) = default;
};

// The traversal of a closure of `sector` (its row and its blocks, the sector's components) whose
// witness closed `witness_blocks`; none unless the sector is open-lines with three open strings.
// In order: "unsupported recurrence LC sector kind {}", "three-line traversal lacks a physical
// fermion pairing rule", "three-line closure does not contain exactly three complete line blocks",
// the word lookup ("three-line sector word"), "three-line sector word is not an unambiguous
// concatenation of its line blocks", "three-line sector word does not cover exactly three line
// blocks", "three-line closure contains a foreign line block", "three-line closure anchor does not
// identify exactly one line block", "three-line closure traversal is neither the direct nor
// partner cyclic obligation", "semantic digest must not be all zero".
std::optional<ThreeLineTraversal> build_three_line_closures(std::span<const LCColorComponent> witness_blocks,
                                                            const BuilderPhysicalSectorRow& sector,
                                                            std::span<const LCColorComponent> sector_blocks,
                                                            const RecurrenceProcess& process,
                                                            std::optional<std::uint32_t> pairing_rule);

// The slots of the named blocks, concatenated in list order.
std::vector<std::uint32_t> gather_three_line_blocks(std::span<const LCColorComponent> blocks,
                                                    std::span<const std::uint32_t> order);

// Rotates `order` so that the first occurrence of `sink_block` becomes its last element (unchanged
// when it does not occur).
void rotate_to_anchor_block(std::span<std::uint32_t> order, std::uint32_t sink_block);

// For each witness entry, its first position in `reference`: "three-line witness references a
// foreign block" / "three-line block permutation exceeds u32", and for sources "three-line witness
// references a foreign source" / "three-line source permutation exceeds u32".
std::vector<std::uint32_t> collect_block_permutation(std::span<const std::uint32_t> reference,
                                                     std::span<const std::uint32_t> witness);
std::vector<std::uint32_t> collect_source_permutation(std::span<const std::uint32_t> reference,
                                                      std::span<const std::uint32_t> witness);

// The certificate `id` of a recorded traversal, checked by `three_line_block_orders`.
ThreeLineTraversalCertificate three_line_traversal_certificate(std::uint32_t id, const ThreeLineTraversal& traversal);

// The certificates of `traversals` (by certificate ID), in ID order.
std::vector<ThreeLineTraversalCertificate> three_line_traversal_certificates(
    const std::map<std::uint32_t, ThreeLineTraversal>& traversals);

}  // namespace trindle
