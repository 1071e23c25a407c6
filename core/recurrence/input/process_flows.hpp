// Public LC flows and topology-replay partitions of a recurrence builder input, and the checks of
// source-slot permutations, word relabellings and source crossing contracts they share.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "arena_plan/recurrence_strategy.hpp"
#include "recurrence/process/builder_input.hpp"

namespace trindle {

// A permutation of 0 .. n-1: "{label} has {} entries, expected {}", then per entry "{label}
// references id {}, target length is {}" and "{label} repeats source slot {}".
void check_source_slot_permutation(std::span<const std::uint32_t> permutation, std::uint64_t n, std::string_view label);

// target[k] = permutation[word[k]] for every position: "{label} maps a word of length {} onto
// length {}", "{label} source word references id {}, target length is {}", "{label} maps word
// position {} to {}, expected {}".
void check_word_relabelling(std::span<const std::uint32_t> word, std::span<const std::uint32_t> permutation,
                            std::span<const std::uint32_t> target, std::string_view label);

// Every slot s and its image keep the initial/final side and the crossing contract (source
// template -> (momentum sign, crossing phase factor)).
void check_source_crossing_contracts(const RecurrenceBuilderInputView& input, std::span<const std::uint32_t> permutation,
                                     std::string_view label);

void validate_public_lc_flows(const RecurrenceBuilderInputView& input, std::span<const std::string_view> strings);
void validate_replay_partitions(const RecurrenceBuilderInputView& input, RecurrenceStrategy strategy);

}  // namespace trindle
