/*
 * Gives momentum forms and exact factors of a query family their IDs and maps the contributions of
 * a query-local trace to union currents. The interning functions search an index and, on a miss,
 * take the table length as the new ID, append the value and then index it, so ID and table
 * position are the same number. Single factors and closure blocks share one table, which is why
 * block interning also updates the factor index. Lookups and parent mappings refuse a missing
 * entry instead of returning a default.
 */
#include "recurrence/on_the_fly/query_family_tables.hpp"

#include <algorithm>
#include <limits>

#include "common/error.hpp"
#include "evaluator/allocation_failure.hpp"
#include "recurrence/on_the_fly/on_the_fly_support.hpp"

namespace trindle {
namespace query_family_tables_rules {

// Held in 64 bits, so table lengths can be compared with it without narrowing.
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

[[noreturn]] void refuse(ErrorKind kind, std::string_view text) { fail(kind, "on-the-fly recurrence: {}", text); }

// Room for `more` further entries, growing geometrically so that appending stays amortized
// constant; a refused reservation fails with InvalidArgument "{what} allocation failed: {reason}".
template <typename Vector>
void reserve_more(Vector& values, std::size_t more, std::string_view what) {
  if (values.capacity() - values.size() >= more) return;
  const std::string_view reason = allocation_failure([&] {
    // The doubling serves many small appends, the sum one large block: 100 entries plus 1 reserve
    // 200, while 4 entries plus 10 reserve 14.
    values.reserve(std::max(values.size() + more, values.size() * 2));
  });
  if (!reason.empty()) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: {} allocation failed: {}", what, reason);
  }
}

}  // namespace query_family_tables_rules

std::uint32_t intern_momentum_form(QueryFamilyMomentumForms& table, std::span<const RecurrenceMomentumTerm> form) {
  // Searches with the span itself; an owned copy is made only for a new form.
  if (const auto found = table.index.find(form); found != table.index.end()) return found->second;
  // Taken before the append, when the length is the position the new form will have: with three
  // forms stored, the next gets ID 3.
  const std::uint32_t id = on_the_fly_u32(table.forms.size(), "query-family momentum-form ID");
  query_family_tables_rules::reserve_more(table.forms, 1, "query-family momentum-form");
  table.forms.emplace_back(form.begin(), form.end());
  table.index.emplace(MomentumForm(form.begin(), form.end()), id);
  return id;
}

std::uint32_t intern_family_exact_factor(ExactFactorTable& table, const ExactComplexRational& value) {
  // Factors appended as part of a block are indexed too, so the ID returned for a single factor
  // can lie inside a block's run.
  if (const auto found = table.index.find(value); found != table.index.end()) return found->second;
  const std::uint32_t id = on_the_fly_u32(table.values.size(), "query-family exact-factor ID");
  query_family_tables_rules::reserve_more(table.values, 1, "query-family exact-factor");
  table.values.push_back(value);
  table.index.emplace(value, id);
  return id;
}

std::uint32_t exact_factor_block_start(std::uint64_t table_length, std::uint64_t block_length) {
  const std::uint32_t start = on_the_fly_u32(table_length, "query-family exact-factor block start");
  // Written as a subtraction, so the test itself cannot overflow. After 4294967290 factors a block
  // of 5 is accepted and one of 6 refused.
  if (block_length > query_family_tables_rules::kU32Max - start) {
    query_family_tables_rules::refuse(ErrorKind::InvalidArgument, "query-family exact-factor block exceeds u32");
  }
  return start;
}

std::uint32_t intern_exact_factor_block(ExactFactorBlockIndex& blocks, ExactFactorTable& table,
                                        std::span<const ExactComplexRational> block) {
  using namespace query_family_tables_rules;
  // An empty block would add nothing, and its start would be the ID of whatever is appended next.
  if (block.empty()) refuse(ErrorKind::Integrity, "query-family exact-factor block is empty");
  if (const auto found = blocks.find(block); found != blocks.end()) return found->second;
  // The range is checked and the room reserved before the first push, so a block that does not fit
  // leaves the table as it was.
  const std::uint32_t start = exact_factor_block_start(table.values.size(), block.size());
  reserve_more(table.values, block.size(), "query-family exact-factor block");
  for (std::size_t offset = 0; offset < block.size(); ++offset) {
    const std::uint32_t i = on_the_fly_u32(offset, "query-family exact-factor block offset");
    if (i > kU32Max - start) refuse(ErrorKind::InvalidArgument, "query-family exact-factor block ID exceeds u32");
    // Pushed even if the factor has an ID already: a block is addressed by its start, which needs
    // its entries side by side.
    table.values.push_back(block[offset]);
    // With a and b at IDs 0 and 1, the block (b, c) is written to 2 and 3; b keeps ID 1 for single
    // use and c is indexed as 3.
    table.index.emplace(block[offset], start + i);  // kept when an equal factor is indexed already
  }
  blocks.emplace(std::vector<ExactComplexRational>(block.begin(), block.end()), start);
  return start;
}

std::uint32_t lookup_component_base(std::span<const std::pair<std::uint32_t, std::uint32_t>> bases, std::uint32_t id,
                                    std::string_view label) {
  // The binary search depends on the pairs being sorted. It stops at the first base not below id,
  // so with bases 0 and 4 a search for 2 lands on 4, and the equality test turns that into an
  // error.
  const auto found = std::ranges::lower_bound(bases, id, {}, &std::pair<std::uint32_t, std::uint32_t>::first);
  if (found == bases.end() || found->first != id) {
    fail(ErrorKind::Integrity, "on-the-fly recurrence: {} current component base is absent", label);
  }
  return found->second;
}

const MomentumForm& momentum_form_at(std::span<const MomentumForm> forms, std::uint32_t index, std::string_view label) {
  if (index >= forms.size()) fail(ErrorKind::Integrity, "on-the-fly recurrence: {} momentum form is absent", label);
  // A reference into the caller's storage, good only while those forms stay in place;
  // clone_momentum_form gives a copy for longer use.
  return forms[index];
}

MomentumForm clone_momentum_form(std::span<const MomentumForm> forms, std::uint32_t index, std::string_view label) {
  return momentum_form_at(forms, index, label);
}

std::array<std::uint32_t, 2> cold_contribution_parents(const ConstructedContribution& contribution,
                                                       std::span<const std::uint32_t> union_ids) {
  using namespace query_family_tables_rules;
  const std::span<const std::uint32_t> parents = contribution.contribution.parent_current_ids();
  // The parents are held twice, in the identity and as left and right. Both must name the same
  // local IDs in the same order, or the mapped identity would describe another pair.
  if (parents.size() != 2 || parents[0] != contribution.left_parent || parents[1] != contribution.right_parent) {
    refuse(ErrorKind::Integrity, "cold contribution identity does not retain its local parent IDs");
  }
  std::array<std::uint32_t, 2> mapped{};
  for (std::size_t k = 0; k < 2; ++k) {
    // Tested before the parent serves as an index. With union_ids (7, 3, 9), the local parents (2,
    // 0) become (9, 7).
    if (parents[k] >= union_ids.size()) refuse(ErrorKind::Integrity, "contribution parent current is absent");
    mapped[k] = union_ids[parents[k]];
  }
  return mapped;
}

ContributionParentColumns cold_contribution_identity(const ConstructedContribution& contribution,
                                                     std::span<const std::uint32_t> union_ids) {
  const std::array<std::uint32_t, 2> parents = cold_contribution_parents(contribution, union_ids);
  const ContributionParentColumns& local = contribution.contribution;
  const std::span<const std::uint32_t> templates = local.parent_state_templates();
  const std::span<const std::vector<RecurrenceMomentumTerm>> terms = local.parent_momentum_terms();
  // Templates and momentum terms are copied in their local order, so they stay matched with the
  // mapped parents.
  return ContributionParentColumns::create(local.template_transition(), {parents.begin(), parents.end()},
                                           {templates.begin(), templates.end()}, {terms.begin(), terms.end()},
                                           local.result_state_template(), local.quantum_flow(),
                                           local.color_contraction(), local.lc_witness_ordinal(),
                                           local.transition_digest(), local.input_exchange_factor());
}

bool is_cold_contribution_identity(const ContributionParentColumns& identity,
                                   const ConstructedContribution& contribution,
                                   const std::array<std::uint32_t, 2>& parents) {
  const ContributionParentColumns& local = contribution.contribution;
  // Must test each field that cold_contribution_identity passes to create; one missing here would
  // let two different contributions pass as one. The parents come from the argument because the
  // local identity still holds query-local IDs.
  return std::ranges::equal(identity.parent_current_ids(), parents) &&
         identity.template_transition() == local.template_transition() &&
         identity.result_state_template() == local.result_state_template() &&
         identity.quantum_flow() == local.quantum_flow() && identity.color_contraction() == local.color_contraction() &&
         identity.lc_witness_ordinal() == local.lc_witness_ordinal() &&
         identity.input_exchange_factor() == local.input_exchange_factor() &&
         identity.transition_digest() == local.transition_digest() &&
         std::ranges::equal(identity.parent_state_templates(), local.parent_state_templates()) &&
         std::ranges::equal(identity.parent_momentum_terms(), local.parent_momentum_terms());
}

void count_dynamic_contribution_row(std::uint32_t& count) {
  // Tested before the increment, as an unsigned count at its maximum would wrap to 0.
  if (count == query_family_tables_rules::kU32Max) {
    query_family_tables_rules::refuse(ErrorKind::InvalidArgument, "dynamic contribution rows exceeds u32");
  }
  ++count;
}

}  // namespace trindle
