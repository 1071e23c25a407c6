/*
 * Compares closures with the prepared sectors at two points. closure_components_match_sector
 * decides whether a set of colour components realizes one sector, answering false for a mismatch
 * and throwing for an unknown sector kind. check_closure_destinations works on the filled map: it
 * gathers the terms of all keys that share a sector and assignment, then passes them to
 * check_destination, which throws at the first broken rule.
 */
#include "recurrence/construct/closure_destinations.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "common/error.hpp"
#include "recurrence/construct/catalog_lookups.hpp"

namespace trindle {

namespace {

// Source slots are compared in sequence, so slots 1, 2 and slots 2, 1 make different components.
bool same_component(const LCColorComponent& a, const LCColorComponent& b) noexcept {
  return a.kind() == b.kind() && std::ranges::equal(a.source_slots(), b.source_slots());
}

[[noreturn]] void fail_sector_kind(std::uint8_t kind) {
  fail(ErrorKind::InvalidArgument, "unsupported recurrence LC sector kind {}", kind);
}

// One destination: the terms of its groups, in map order.
void check_destination(std::uint32_t sector_id, std::span<const ClosureCandidate* const> terms,
                       const FermionPairingTables& pairing,
                       const std::map<std::uint32_t, PreparedClosureSector>& sectors) {
  const auto found = sectors.find(sector_id);
  if (found == sectors.end()) throw invalid_argument_error("prepared closure sector is absent");
  const PreparedClosureSector& sector = found->second;
  // Rules are pooled over all terms of the destination, so a term without a rule passes here as
  // long as another term has one. The set also fixes ascending order, which decides the rule a
  // failure names first.
  std::set<std::uint32_t> rules;
  for (const ClosureCandidate* term : terms) rules.insert(term->pairing_rules.begin(), term->pairing_rules.end());
  if (rules.empty()) {
    fail(ErrorKind::InvalidArgument, "closure destination for sector {} realizes no fermion pairing rule", sector_id);
  }
  for (const std::uint32_t r : rules) {
    const bool present = std::ranges::any_of(pairing.rules, [r](const FermionPairingRuleRow& row) { return row.rule_id == r; });
    if (!present) {
      fail(ErrorKind::InvalidArgument, "closure destination for sector {} references absent pairing rule {}", sector_id, r);
    }
  }
  const std::uint8_t kind = sector.row.kind;
  if (kind > 2) fail_sector_kind(kind);
  const std::uint64_t lines = sector.row.open_string_count;
  // Traversal certificates are demanded just for open-lines sectors with exactly three lines;
  // other sectors skip to the component count.
  if (kind == 1 && lines == 3) {
    for (const std::uint32_t r : rules) {
      std::vector<const ClosureCandidate*> selected;
      for (const ClosureCandidate* term : terms) {
        if (std::ranges::find(term->pairing_rules, r) != term->pairing_rules.end()) selected.push_back(term);
      }
      // This pass finishes before the certificates are read, which makes the dereference below
      // valid and reports a missing traversal ahead of a mismatched one.
      for (const ClosureCandidate* term : selected) {
        if (!term->three_line) {
          fail(ErrorKind::InvalidArgument, "three-line closure sector {} pairing {} has an uncertified traversal",
               sector_id, r);
        }
      }
      std::set<ThreeLineTraversalKind> kinds;
      for (const ClosureCandidate* term : selected) {
        const ThreeLineTraversal& traversal = *term->three_line;
        // A certificate counts for one sector and one rule: a term filed under sector 5 whose
        // traversal names sector 4 is refused, even if the pairing rule agrees.
        if (traversal.sector != sector_id || traversal.pairing_rule != r) {
          fail(ErrorKind::InvalidArgument,
               "three-line closure sector {} pairing {} has a traversal certificate for sector {} pairing {}", sector_id,
               r, traversal.sector, traversal.pairing_rule);
        }
        kinds.insert(traversal.kind);
      }
      if (kinds.empty()) {
        fail(ErrorKind::InvalidArgument, "three-line closure sector {} pairing {} realizes no certified traversal",
             sector_id, r);
      }
    }
  }
  if (lines != sector.components.size() && kind == 1) {
    throw invalid_argument_error("closure obligation open-line component count is inconsistent");
  }
}

}  // namespace

bool closure_components_match_sector(RecurrenceStrategy layout, std::span<const LCColorComponent> components,
                                     const PreparedClosureSector& sector) {
  const std::uint8_t kind = sector.row.kind;
  if (kind > 2) fail_sector_kind(kind);
  const std::span<const LCColorComponent> expected = sector.components;
  if (components.size() != expected.size()) return false;
  if (kind != 1) return std::ranges::equal(components, expected, same_component);
  // Each expected component may be claimed once. Components A, A, B against A, B, B have equal
  // sizes, but the second A finds no unclaimed partner and the match fails; without the flags it
  // would pass.
  std::vector<bool> used(expected.size(), false);
  for (const LCColorComponent& component : components) {
    bool matched = false;
    for (std::size_t j = 0; j < expected.size() && !matched; ++j) {
      if (!used[j] && same_component(component, expected[j])) {
        used[j] = true;
        matched = true;
      }
    }
    if (!matched) return false;
  }
  // Sectors of the other kinds have already returned, so this restriction touches open-lines
  // sectors alone.
  return layout != RecurrenceStrategy::ContractedColorUnion || sector.first_of_open_string_set;
}

void check_closure_destinations(const PendingClosureMap& closures, const FermionPairingTables* pairing,
                                const std::map<std::uint32_t, PreparedClosureSector>& sectors) {
  if (pairing == nullptr) return;
  // The map is ordered by sector, then assignment: the groups of one destination are adjacent.
  std::vector<const ClosureCandidate*> terms;
  for (auto group = closures.begin(); group != closures.end();) {
    const PendingClosureKey& key = group->first;
    terms.clear();
    auto next = group;
    // Keys that differ in closure template, quantum flow or parents still belong to one
    // destination. The loop takes in at least the group it starts from, so the outer loop advances
    // each time.
    for (; next != closures.end() && next->first.sector == key.sector &&
           next->first.source_state_assignment == key.source_state_assignment;
         ++next) {
      for (const ClosureCandidate& term : next->second.terms) terms.push_back(&term);
    }
    check_destination(key.sector, terms, *pairing, sectors);
    group = next;
  }
}

}  // namespace trindle
