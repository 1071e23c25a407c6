// Generated recurrence builder inputs of QCD processes, valid for the reader in every strategy:
// pure gluon processes with every colour ordering as a public flow, a quark line with gluons, and
// two quark lines (two flavours or one) with gluons and their fermion-pairing sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "arena_plan/recurrence_strategy.hpp"
#include "recurrence/process/builder_input.hpp"

namespace trindle::test {

// g(0) g(1) -> g(2), "all-flow-union": 15 strings; u32 sequences [], [0, 1, 2] and [0, 2, 1]; one
// single-trace sector (word and trace [0, 1, 2], v2 anchor 2) with two public flows, its own word
// and its reflection, both through the identity; references (closure, 4), (current-state, 1),
// (parameter, 1), (parameter, 2), (source, 1), (source, 2); no parameter projections or coupling
// limits.
RecurrenceBuilderInput gluon_sample_builder_input();

// g(0) g(1) -> n - 2 gluons, 3 <= n <= 9: one single-trace sector per colour ordering up to
// reflection (words from slot 0, w[1] < w[n - 1]), each with its word and its reflection as public
// flows, (n - 1)! flows in all. Anchors v4 for "contracted-color-union", v2 otherwise;
// "topology-replay" groups the sectors by the position of slot 1 in their word, one partition each.
// `sector_limit` keeps only the first sectors (in lexicographic order of their words);
// `common_anchor` rotates every sector's word to end at slot 0, the v2 anchor of them all.
RecurrenceBuilderInput gluon_builder_input(std::uint32_t n, RecurrenceStrategy strategy,
                                           std::optional<std::size_t> sector_limit = std::nullopt,
                                           bool common_anchor = false);

// q(0) qbar(1) -> m gluons: one open-lines sector per gluon ordering (the line q, gluons, qbar),
// one flow each; anchors v3 (with their proof) and v2 alternately; "topology-replay" replays every
// sector from the first. Pairing: one class, one rule.
RecurrenceBuilderInput quark_gluon_builder_input(std::uint32_t m, RecurrenceStrategy strategy);

// q(0) qbar(1) -> Q(2) Qbar(3) + m gluons (or q qbar q qbar with `same_flavour`): one open-lines
// sector per gluon ordering and split, with the lines 2 -> gluons -> 1 and 0 -> gluons -> 3 (word
// in that order, so the v3 rotation moves the second line first); one flow each; "topology-replay"
// has one partition per split. Pairing: two classes and one rule, or one class with two rules of
// parities +1 and -1.
RecurrenceBuilderInput quark_pair_builder_input(std::uint32_t m, bool same_flavour, RecurrenceStrategy strategy);

// A sequence appended to the input's u32 sequence catalog, for tests that change tables after
// reading; its ID.
std::uint32_t append_u32_sequence(RecurrenceBuilderInput& input, const std::vector<std::uint32_t>& values);

}  // namespace trindle::test
