// The two interning tables built right after the arena liveness: selector domains (for which
// physical LC sectors a current, closure or destination is needed) and momentum forms (the
// distinct signed sums of external source momenta the currents carry). Equal values share one ID;
// IDs are dense from zero and final once given.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "recurrence/direct_plan/direct_plan.hpp"
#include "recurrence/program/recurrence_program.hpp"

namespace trindle {

// Lexicographic order of word lists, a proper prefix first; compares vectors and spans alike.
struct SelectorWordsLess {
  using is_transparent = void;
  bool operator()(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) const noexcept;
};

// The selector-domain and selector-word tables with their index. Domain 0, one all-ones word,
// is every sector.
struct SelectorDomainTable {
  std::vector<DirectSelectorDomain> domains;
  std::vector<std::uint64_t> words;
  std::map<std::vector<std::uint64_t>, std::uint32_t, SelectorWordsLess> index;
};

// The ID of the trimmed mask, interned when new: trailing zero words are dropped, except that a
// mask of two or more words whose only nonzero word is an all-ones first word keeps two words (it
// is not the universal domain); an all-zero mask is the empty domain. "selector-domain count
// exceeds u32", "selector-domain word count exceeds u32".
std::uint32_t intern_selector_domain(SelectorDomainTable& table, std::span<const std::uint64_t> mask);

struct SelectorDomainAssignment {
  SelectorDomainTable table;
  std::vector<std::uint32_t> current_domains;      // by semantic current ID
  std::vector<std::uint32_t> closure_domains;      // by closure, program order
  std::vector<std::uint32_t> destination_domains;  // by amplitude destination, program order
  std::vector<std::optional<std::uint32_t>> sector_domains;  // by physical sector
};

// The domain of every holder. Under all-flow-union, or without replay targets, everything is domain
// 0; otherwise closures mark their destination's sector on their parents, contributions carry
// their result's mask to their parents, and masks are interned in the order: referenced sectors
// ascending, currents, closures.
SelectorDomainAssignment build_selector_domains(const RecurrenceProgram& program);

// Lexicographic order of momentum term lists (slot unsigned, then coefficient signed), a proper
// prefix first; compares vectors and spans alike.
struct MomentumTermsLess {
  using is_transparent = void;
  bool operator()(std::span<const RecurrenceMomentumTerm> a, std::span<const RecurrenceMomentumTerm> b) const noexcept;
};

struct MomentumFormTable {
  std::vector<DirectMomentumForm> forms;
  std::vector<DirectMomentumTerm> terms;
  std::map<std::vector<RecurrenceMomentumTerm>, std::uint32_t, MomentumTermsLess> index;
};

// Every distinct term list of the currents, in ascending list order: "momentum form references
// source slot {} outside the source domain", "momentum form count exceeds u32", "momentum term count
// exceeds u32".
MomentumFormTable intern_momentum_forms(const RecurrenceProgram& program, std::uint32_t external_source_count);

// "semantic momentum form was not interned".
std::uint32_t momentum_form_id(const MomentumFormTable& forms, std::span<const RecurrenceMomentumTerm> terms);

}  // namespace trindle
