// The refusals of the direct lowering and the small checks and catalog lookups its phases share.
// A refusal is InvalidArgument "recurrence direct lowering: {}" unless a function says otherwise.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "common/error.hpp"
#include "recurrence/program/recurrence_program.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

inline constexpr std::string_view kDirectLoweringPrefix = "recurrence direct lowering: ";

// InvalidArgument "recurrence direct lowering: {message}".
TrindleError err_recurrence_direct_lowering(std::string_view message);
// The same around an error raised elsewhere; its kind is dropped.
TrindleError rewrap_direct_lowering_error(const TrindleError& error);

template <typename... Args>
[[noreturn]] void fail_direct_lowering(fmt::format_string<Args...> format, Args&&... args) {
  throw err_recurrence_direct_lowering(fmt::format(format, std::forward<Args>(args)...));
}

// The value as u32, else "{label} count exceeds u32".
std::uint32_t checked_u32_count(std::string_view label, std::uint64_t value);

// One or two parents, else "{label} {id} has unsupported parent arity {count}; direct plan-v2
// supports only one or two parents".
void check_parent_arity(std::string_view label, std::uint32_t id, std::size_t parent_count);

// A copy of a mask of exactly `expected` words, else "{label} support mask has {} words, expected {}".
std::vector<std::uint64_t> copy_support_mask(std::string_view label, std::span<const std::uint64_t> words,
                                             std::size_t expected);

// "state template {} is absent from the validated catalog".
const TemplateStateView& validated_state_template(std::span<const TemplateStateView> catalog, std::uint32_t id);

// template_sequence_get, its refusals prefixed.
std::span<const std::uint32_t> template_u32_sequence(const RecurrenceTemplateView& view, std::uint32_t id,
                                                     std::string_view label);

// The state template of each parent, in order: "parent current {} is absent".
std::vector<std::uint32_t> collect_parent_states(std::span<const std::uint32_t> parents,
                                                 std::span<const RecurrenceCurrent> currents);

// The contribution's quantum-flow witness and runtime coupling digest against the template: "contribution
// {} references absent quantum-flow witness {}", "quantum-flow semantic digest is absent", "semantic
// digest must not be all zero" (unprefixed), "contribution {} runtime coupling digest does not match
// quantum flow {}".
void check_quantum_flow_coupling(const RecurrenceContribution& contribution, const RecurrenceTemplateView& view);

// Each parent momentum equals its parent current's momentum terms: "contribution {} parent-momentum
// arity is inconsistent", "parent current {} is absent", "contribution {} parent {} momentum does not
// match current {}".
void check_parent_momenta(const RecurrenceContribution& contribution, std::span<const RecurrenceCurrent> currents);

// Whether two parent states match a binary contract in its canonical order (or, when `allow_swap`,
// swapped): "direct parent-state contract is not binary", "direct canonical input order is not a
// binary permutation".
bool match_binary_parent_states(std::span<const std::uint32_t> input_states, std::span<const std::uint32_t> order,
                                bool allow_swap, std::span<const std::uint32_t> parent_states);

}  // namespace trindle
