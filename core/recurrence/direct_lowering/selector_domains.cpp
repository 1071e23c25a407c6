/*
 * Gives the selector masks and momentum lists of a program small ids, storing each distinct one
 * once. A selector mask has one bit per physical sector; for topology replay the bits start at the
 * closure terms and are passed back from each current to its parents, so a current ends up with
 * every sector it contributes to. An all-flow-union program, or one without replay targets, uses a
 * single universal domain throughout. Selector ids follow the order of interning, momentum ids the
 * sorted order of the lists, and momentum_form_id works only on a table already built.
 */
#include "recurrence/direct_lowering/selector_domains.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "recurrence/direct_lowering/lowering_checks.hpp"
#include "arena_plan/plan_tables.hpp"

namespace trindle {
namespace {

constexpr std::uint64_t kSelectorAllOnes = ~std::uint64_t{0};

// The mask's canonical length (see intern_selector_domain).
std::size_t trimmed_selector_length(std::span<const std::uint64_t> mask) {
  // Dropping trailing zero words lets masks that differ only in padding share a domain. An
  // all-zero mask shrinks to length 0.
  std::size_t length = mask.size();
  while (length > 0 && mask[length - 1] == 0) --length;
  // A lone all-ones word is the universal mask. With 70 sectors, a mask of just sectors 0 to 63 is
  // {all ones, 0}; keeping its zero word stops it from being taken for universal.
  if (length == 1 && mask.size() >= 2 && mask[0] == kSelectorAllOnes) return 2;
  return length;
}

bool momentum_term_less(const RecurrenceMomentumTerm& a, const RecurrenceMomentumTerm& b) noexcept {
  if (a.source != b.source) return a.source < b.source;
  return a.coefficient < b.coefficient;
}

}  // namespace

bool SelectorWordsLess::operator()(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) const noexcept {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// Lists are compared in their stored order, so the same terms arranged differently are different
// forms. A list that is a prefix of another sorts first.
bool MomentumTermsLess::operator()(std::span<const RecurrenceMomentumTerm> a,
                                   std::span<const RecurrenceMomentumTerm> b) const noexcept {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), momentum_term_less);
}

// Returns the id of an equal mask if there is one, otherwise appends it. `mask` must not point
// into `table.words`, which may reallocate while the mask is still being read.
std::uint32_t intern_selector_domain(SelectorDomainTable& table, std::span<const std::uint64_t> mask) {
  const std::span<const std::uint64_t> trimmed = mask.first(trimmed_selector_length(mask));
  if (const auto found = table.index.find(trimmed); found != table.index.end()) return found->second;
  if (table.domains.size() > std::numeric_limits<std::uint32_t>::max()) {
    fail_direct_lowering("selector-domain count exceeds u32");
  }
  if (trimmed.size() > std::numeric_limits<std::uint32_t>::max()) {
    fail_direct_lowering("selector-domain word count exceeds u32");
  }
  const auto id = static_cast<std::uint32_t>(table.domains.size());
  // The word offset is recorded before the words go in: with 3 words stored, a 2-word mask becomes
  // {3, 2}.
  table.domains.push_back({table.words.size(), static_cast<std::uint32_t>(trimmed.size())});
  table.words.insert(table.words.end(), trimmed.begin(), trimmed.end());
  table.index.emplace(std::vector<std::uint64_t>(trimmed.begin(), trimmed.end()), id);
  return id;
}

SelectorDomainAssignment build_selector_domains(const RecurrenceProgram& program) {
  SelectorDomainAssignment out;
  const std::uint64_t universal[1] = {kSelectorAllOnes};
  const std::size_t current_count = program.currents.size();
  const std::uint32_t sector_count = program.physical_sector_count;
  // Without replay no row is restricted to some sectors, so everything shares domain 0 and no
  // masks are built.
  if (program.strategy == RecurrenceStrategy::AllFlowUnion || program.replay_targets.empty()) {
    intern_selector_domain(out.table, universal);
    out.current_domains.assign(current_count, 0);
    out.closure_domains.assign(program.closure_terms.size(), 0);
    out.destination_domains.assign(program.amplitude_destinations.size(), 0);
    out.sector_domains.assign(sector_count, std::uint32_t{0});
    return out;
  }
  // Words needed for one bit per sector, rounded up: 64 sectors take 1 word, 65 take 2. The sum is
  // done in 64 bits so it cannot wrap.
  const std::size_t width = (std::uint64_t{sector_count} + 63) / 64;
  if (width == 0) fail_direct_lowering("topology-replay selector domains require physical sectors");
  // Interned first so that the universal domain has id 0 here too.
  intern_selector_domain(out.table, universal);

  // One flat array holds all masks; word w of current c is at c * width + w.
  std::vector<std::uint64_t> current_masks(current_count * width, 0);
  std::vector<std::uint64_t> closure_masks(program.closure_terms.size() * width, 0);
  for (std::size_t c = 0; c < program.closure_terms.size(); ++c) {
    const RecurrenceClosureTerm& closure = program.closure_terms[c];
    if (closure.destination >= program.amplitude_destinations.size()) {
      fail_direct_lowering("closure selector destination is absent");
    }
    const std::uint32_t sector = program.amplitude_destinations[closure.destination].physical_sector;
    if (sector >= sector_count) fail_direct_lowering("closure selector sector is out of bounds");
    const std::uint64_t bit = std::uint64_t{1} << (sector % 64);
    // A closure has a single destination and so a single bit: sector 70 is bit 6 of word 1.
    // Parents may feed several closures and collect their bits by OR.
    closure_masks[c * width + sector / 64] = bit;
    for (const std::uint32_t parent : closure.parent_current_ids) {
      if (parent >= current_count) fail_direct_lowering("closure selector parent current is absent");
      current_masks[parent * width + sector / 64] |= bit;
    }
  }
  // Walks backwards so that a current's mask is complete before it is handed on. A single pass
  // suffices only because parents come before the currents they feed.
  for (std::size_t i = current_count; i-- > 0;) {
    const RecurrenceCurrent& current = program.currents[i];
    if (current.id >= current_count) fail_direct_lowering("selector current is absent");
    TableRange range;
    try {
      range = checked_table_range(current.contribution_start, current.contribution_count,
                                  program.contributions.size(), "selector current contribution");
    } catch (const TrindleError& error) {
      throw rewrap_direct_lowering_error(error);
    }
    const std::uint64_t* own = current_masks.data() + std::size_t{current.id} * width;
    for (std::uint64_t k = range.start; k < range.end; ++k) {
      for (const std::uint32_t parent : program.contributions[k].parent_current_ids) {
        if (parent >= current_count) fail_direct_lowering("selector contribution parent current is absent");
        std::uint64_t* target = current_masks.data() + std::size_t{parent} * width;
        // A current with sectors 0 and 2 (binary 101) turns a parent's 010 into 111.
        for (std::size_t w = 0; w < width; ++w) target[w] |= own[w];
      }
    }
  }

  // Only sectors named by a destination or a replay target get a domain; the rest stay empty. The
  // ordered set makes the ids independent of the order in which sectors are named.
  std::set<std::uint32_t> referenced;
  for (const RecurrenceAmplitudeDestination& destination : program.amplitude_destinations) {
    referenced.insert(destination.physical_sector);
  }
  for (const RecurrenceReplayTarget& target : program.replay_targets) referenced.insert(target.representative_sector);
  out.sector_domains.assign(sector_count, std::nullopt);
  std::vector<std::uint64_t> single(width, 0);
  for (const std::uint32_t sector : referenced) {
    if (sector >= sector_count) fail_direct_lowering("referenced selector sector is out of bounds");
    single[sector / 64] = std::uint64_t{1} << (sector % 64);
    out.sector_domains[sector] = intern_selector_domain(out.table, single);
    // Clearing the bit keeps the scratch mask at one sector for the next round.
    single[sector / 64] = 0;
  }
  const std::span<const std::uint64_t> current_words(current_masks);
  out.current_domains.reserve(current_count);
  for (std::size_t i = 0; i < current_count; ++i) {
    // A current that reaches no closure has an all-zero mask and gets the domain of zero words.
    out.current_domains.push_back(intern_selector_domain(out.table, current_words.subspan(i * width, width)));
  }
  const std::span<const std::uint64_t> closure_words(closure_masks);
  out.closure_domains.reserve(program.closure_terms.size());
  for (std::size_t c = 0; c < program.closure_terms.size(); ++c) {
    // Each closure mask equals the single-sector mask of its destination, interned above, so this
    // finds existing ids.
    out.closure_domains.push_back(intern_selector_domain(out.table, closure_words.subspan(c * width, width)));
  }
  out.destination_domains.reserve(program.amplitude_destinations.size());
  for (const RecurrenceAmplitudeDestination& destination : program.amplitude_destinations) {
    if (destination.physical_sector >= sector_count || !out.sector_domains[destination.physical_sector]) {
      fail_direct_lowering("amplitude selector sector is out of bounds");
    }
    out.destination_domains.push_back(*out.sector_domains[destination.physical_sector]);
  }
  return out;
}

MomentumFormTable intern_momentum_forms(const RecurrenceProgram& program, std::uint32_t external_source_count) {
  // Distinct lists in list order; many currents share few lists, so a set beats sorting them all.
  const auto list_less = [](const std::vector<RecurrenceMomentumTerm>* a, const std::vector<RecurrenceMomentumTerm>* b) {
    return MomentumTermsLess{}(*a, *b);
  };
  // Holds pointers into the program but orders them by content, so equal lists collapse into one
  // without being copied.
  std::set<const std::vector<RecurrenceMomentumTerm>*, decltype(list_less)> lists(list_less);
  for (const RecurrenceCurrent& current : program.currents) lists.insert(&current.momentum_terms);
  MomentumFormTable table;
  table.forms.reserve(lists.size());
  for (const std::vector<RecurrenceMomentumTerm>* list : lists) {
    for (const RecurrenceMomentumTerm& term : *list) {
      if (term.source >= external_source_count) {
        fail_direct_lowering("momentum form references source slot {} outside the source domain", term.source);
      }
    }
    const std::uint32_t id = checked_u32_count("momentum form", table.forms.size());
    const std::uint32_t term_count = checked_u32_count("momentum term", list->size());
    table.forms.push_back({table.terms.size(), term_count});
    for (const RecurrenceMomentumTerm& term : *list) table.terms.push_back({term.source, term.coefficient});
    // The set is walked in ascending order, so each new key belongs at the end of the index. Lists
    // {(0,1)}, {(0,1),(2,1)} and {(1,1)} get ids 0, 1, 2 and term starts 0, 1, 3.
    table.index.emplace_hint(table.index.end(), *list, id);
  }
  return table;
}

// `terms` must match a current's list exactly, order included.
std::uint32_t momentum_form_id(const MomentumFormTable& forms, std::span<const RecurrenceMomentumTerm> terms) {
  const auto found = forms.index.find(terms);
  if (found == forms.index.end()) fail_direct_lowering("semantic momentum form was not interned");
  return found->second;
}

}  // namespace trindle
