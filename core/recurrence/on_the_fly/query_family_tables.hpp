// The tables a query family numbers its values in, and the small steps that carry the rows of one
// query-local trace over to the family's union currents.
//
// A family has one momentum-form table and one exact-factor table. Equal values always get the
// same ID, the ID of their first interning. The exact-factor table also holds the component-factor
// blocks of closures: a block is one run of consecutive IDs appended whole, even when some of its
// factors already have IDs of their own; equal blocks share one run; a factor first seen inside a
// block keeps that block entry's ID for later single interning.
//
// Messages read "on-the-fly recurrence: " followed by the texts quoted below.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "recurrence/construct/pending_state.hpp"
#include "recurrence/direct_lowering/exact_factors.hpp"
#include "recurrence/direct_lowering/selector_domains.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/on_the_fly/query_local_trace.hpp"
#include "recurrence/program/recurrence_program.hpp"

namespace trindle {

// A signed sum of external momenta: terms of (source index, coefficient). Forms are equal when
// their terms are, in order; they are ordered term by term (index unsigned, then coefficient
// signed), a proper prefix first.
using MomentumForm = std::vector<RecurrenceMomentumTerm>;

// The family's momentum forms by ID and their index.
struct QueryFamilyMomentumForms {
  std::vector<MomentumForm> forms;
  std::map<MomentumForm, std::uint32_t, MomentumTermsLess> index;
};

// The index of a family's exact-factor blocks: each block to the start of its run.
using ExactFactorBlockIndex = std::map<std::vector<ExactComplexRational>, std::uint32_t, ExactFactorBlockLess>;

// The ID of `form`: an equal indexed form's, else the table's length, the form appended and
// indexed. InvalidArgument "query-family momentum-form ID exceeds u32", "query-family
// momentum-form allocation failed: {}".
std::uint32_t intern_momentum_form(QueryFamilyMomentumForms& table, std::span<const RecurrenceMomentumTerm> form);

// The same for one exact factor: InvalidArgument "query-family exact-factor ID exceeds u32",
// "query-family exact-factor allocation failed: {}".
std::uint32_t intern_family_exact_factor(ExactFactorTable& table, const ExactComplexRational& value);

// The start of the run of `block`: an equal indexed block's, else the table's length, the whole
// block appended and indexed, each factor also indexed under its own ID unless an equal factor
// already is. Integrity "query-family exact-factor block is empty"; then the checks of
// `exact_factor_block_start`; InvalidArgument "query-family exact-factor block allocation failed:
// {}".
std::uint32_t intern_exact_factor_block(ExactFactorBlockIndex& blocks, ExactFactorTable& table,
                                        std::span<const ExactComplexRational> block);

// The start of a new block of `block_length` factors appended to a table of `table_length`:
// InvalidArgument "query-family exact-factor block start exceeds u32" when the length is not a
// u32, "query-family exact-factor block exceeds u32" when start + length is not.
std::uint32_t exact_factor_block_start(std::uint64_t table_length, std::uint64_t block_length);

// The query-local position of the current at component base `id`, from (component base,
// position) pairs sorted by base with no base repeated: Integrity "{label} current component base
// is absent" when no pair has it.
std::uint32_t lookup_component_base(std::span<const std::pair<std::uint32_t, std::uint32_t>> bases, std::uint32_t id,
                                    std::string_view label);

// Form `index` of `forms`: Integrity "{label} momentum form is absent" past the end.
const MomentumForm& momentum_form_at(std::span<const MomentumForm> forms, std::uint32_t index, std::string_view label);

// An owned copy of form `index` of `forms`, with the same check.
MomentumForm clone_momentum_form(std::span<const MomentumForm> forms, std::uint32_t index, std::string_view label);

// The cold identity of a query-local contribution in union terms: its parents mapped through
// `union_ids` (by query-local ID), every other field unchanged. Integrity "cold contribution
// identity does not retain its local parent IDs" unless the identity's parents are exactly the
// contribution's two, in order; "contribution parent current is absent" for a parent outside
// `union_ids`; then the errors of ContributionParentColumns::create.
ContributionParentColumns cold_contribution_identity(const ConstructedContribution& contribution,
                                                     std::span<const std::uint32_t> union_ids);

// The two union parents of a query-local contribution, with the first two checks of
// `cold_contribution_identity`.
std::array<std::uint32_t, 2> cold_contribution_parents(const ConstructedContribution& contribution,
                                                       std::span<const std::uint32_t> union_ids);

// Whether `identity` is the cold identity of `contribution` with union parents `parents`, as
// `cold_contribution_identity` would make it, compared without making it.
bool is_cold_contribution_identity(const ContributionParentColumns& identity,
                                   const ConstructedContribution& contribution,
                                   const std::array<std::uint32_t, 2>& parents);

// Adds one to `count`: InvalidArgument "dynamic contribution rows exceeds u32" at the u32 maximum.
void count_dynamic_contribution_row(std::uint32_t& count);

}  // namespace trindle
