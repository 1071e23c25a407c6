/*
 * Checks the selector policy and turns a process seed into the domain that selector operations
 * read. Building runs in a fixed order: anchors are placed into public slots, the slots yield the
 * colour label lists, the lists decide the axis kind and size, and only then can a reference word
 * be ranked on that axis. The domain starts with an identity alias; a separate step replaces the
 * alias maps and helicity positions when the artifact permutes its external legs, and leaves
 * slots, counts and ordinals in representative terms.
 */
#include "recurrence/on_the_fly/selector_domain.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include <fmt/core.h>

#include "common/error.hpp"
#include "recurrence/on_the_fly/helicity_codec.hpp"
#include "recurrence/on_the_fly/selected_ordinals.hpp"

namespace trindle {
namespace selector_domain_rules {

[[noreturn]] void selector_failure(std::string_view message) { throw err_on_the_fly_selector(message); }
[[noreturn]] void integrity_failure(std::string_view message) { throw err_on_the_fly_selector_integrity(message); }

// Zero, a repeat and an empty word all give false; the set's insert result reveals the repeat, so
// {1,2,1} fails at its third label.
bool has_unique_positive_labels(const std::vector<std::uint32_t>& word) {
  std::set<std::uint32_t> seen;
  for (const std::uint32_t label : word) {
    if (label == 0 || !seen.insert(label).second) return false;
  }
  return !word.empty();
}

// Contracted coverage also needs a single physical colour flow and no folding. The return after
// the switch refuses a coverage value that matches no enumerator.
bool coverage_fits_accuracy(const OnTheFlySelectorPolicy& policy, std::string_view color_accuracy) {
  switch (policy.color_coverage) {
    case OnTheFlyColorCoverage::Complete:
      return color_accuracy == "lc";
    case OnTheFlyColorCoverage::Contracted:
      return (color_accuracy == "full" || color_accuracy == "nlc") &&
             policy.selector_census.physical_color_flow_count == 1 && !policy.trace_reflections_folded;
  }
  return false;
}

// Fills one slot per source anchor at the public slot the gather permutation gives it, and the
// label-to-slot map.
void place_source_anchors(const OnTheFlyProcessSeed& seed, OnTheFlySelectorDomain& domain) {
  // Requires external_permutation to have as many entries as there are anchors, which
  // build_selector_domain checks first; the bound on source_slot then also covers the permutation
  // lookup. With permutation {2,0,1}, the anchor of source slot 0 lands in public slot 2.
  const std::size_t n = seed.source_anchors.size();
  std::vector<std::optional<SelectorSlot>> placed(n);
  for (const SourceAnchor& anchor : seed.source_anchors) {
    const std::uint32_t source_slot = anchor.source_slot;
    if (source_slot >= n) integrity_failure("source anchor is outside the gather map");
    const std::uint32_t public_slot = seed.external_permutation[source_slot];
    if (public_slot >= n) integrity_failure("gather map public slot is out of bounds");
    // Catches a permutation that repeats a target as well as two anchors that share a source slot,
    // since both lead to an occupied place.
    if (placed[public_slot]) integrity_failure("gather map repeats a public external slot");
    if (!domain.slot_of_label.emplace(anchor.public_label, public_slot).second) {
      integrity_failure("compact seed repeats a public external label");
    }
    if (anchor.states.empty()) integrity_failure("source anchor has no public helicity");
    std::vector<std::int32_t> helicities;
    helicities.reserve(anchor.states.size());
    for (const SourceState& state : anchor.states) {
      // Helicities must be distinct within a slot because the ordinal of a helicity ID uses the
      // index of the value in this list as its digit.
      if (std::ranges::find(helicities, state.public_helicity) != helicities.end()) {
        integrity_failure(
            fmt::format("source slot {} repeats public helicity {}", source_slot, state.public_helicity));
      }
      helicities.push_back(state.public_helicity);
    }
    placed[public_slot] = SelectorSlot{std::move(helicities),
                                       source_slot,
                                       public_slot,
                                       anchor.public_label,
                                       static_cast<std::uint8_t>(anchor.color_role),
                                       anchor.is_initial};
  }
  // n anchors in n distinct public slots below n: every slot is filled.
  domain.slots.reserve(n);
  for (std::optional<SelectorSlot>& slot : placed) {
    TRINDLE_INVARIANT(slot.has_value(), "gather map public slot");
    domain.slots.push_back(std::move(*slot));
  }
}

// The label lists by colour representation, after checking that the pairing classes name exactly
// the open-line endpoints, each once.
void collect_color_labels(const OnTheFlyProcessSeed& seed, OnTheFlySelectorDomain& domain) {
  // Endpoints are identified by source slot, and one set serves both endpoint kinds of all
  // classes, so a slot listed as fundamental and again as antifundamental is a repeat too.
  std::set<std::uint32_t> paired;
  for (const PairingClass& pairing_class : seed.pairing_classes) {
    for (const auto* endpoints : {&pairing_class.fundamental_endpoints, &pairing_class.antifundamental_endpoints}) {
      for (const PairingEndpoint& endpoint : *endpoints) {
        if (!paired.insert(endpoint.source_slot).second) integrity_failure("pairing classes repeat an endpoint");
      }
    }
  }
  std::set<std::uint32_t> endpoint_roles;
  for (const SelectorSlot& slot : domain.slots) {
    // The slot stores the role as a byte, cast from SourceColorRole when the anchor was placed, so
    // casting back recovers the same enumerator.
    switch (static_cast<SourceColorRole>(slot.color_representation)) {
      case SourceColorRole::Singlet:
        break;
      case SourceColorRole::Fundamental:
        domain.fundamental_labels.push_back(slot.label);
        endpoint_roles.insert(slot.source_slot);
        break;
      case SourceColorRole::Antifundamental:
        domain.antifundamental_labels.push_back(slot.label);
        endpoint_roles.insert(slot.source_slot);
        break;
      case SourceColorRole::Adjoint:
        domain.adjoint_labels.push_back(slot.label);
        break;
    }
  }
  // Set equality works both ways: it fails for an open-line slot that no pairing class names, and
  // for a class endpoint whose slot is a singlet or adjoint.
  if (paired != endpoint_roles) integrity_failure("pairing-class coverage differs from the open-line endpoint roles");
  // The lists were filled in public-slot order, which need not follow the labels; the domain
  // promises them ascending.
  std::ranges::sort(domain.fundamental_labels);
  std::ranges::sort(domain.antifundamental_labels);
  std::ranges::sort(domain.adjoint_labels);
  if (domain.fundamental_labels.size() != domain.antifundamental_labels.size()) {
    integrity_failure("LC selector domain has unbalanced open-line endpoints");
  }
}

// The unfolded ordinal of a non-empty reference word: it must be the axis's own word at that
// ordinal and, on a folded axis, not ranked above its reflection.
std::uint64_t reference_word_ordinal(const OnTheFlySelectorDomain& domain, std::span<const std::uint32_t> word) {
  // The view reads the axis kind, label lists, colour count and slot map, so these must be final
  // before this call, and the folding flag must be set for the reflection test.
  const LcColorAxisView axis = domain.lc_color_axis();
  validate_lc_color_word(axis, word);
  const std::uint64_t ordinal = lc_color_ordinal_from_word(axis, word);
  // Converting the ordinal back to a word and comparing shows whether the axis spells this member
  // the same way; a word that ranks but prints differently is refused.
  if (!std::ranges::equal(lc_color_word_from_ordinal(axis, ordinal).word, word)) {
    selector_failure("reference color word is not a member of the ordinary complete LC axis");
  }
  // The comparison is strict, so a word whose reflection has the same ordinal is accepted. The
  // reflection is computed only on folded axes, which build_selector_domain limits to single
  // traces.
  if (domain.trace_reflections_folded &&
      ordinal > lc_color_ordinal_from_word(axis, reflect_trace_word(word))) {
    selector_failure("folded trace reference must be the canonical member of its reflection class");
  }
  return ordinal;
}

}  // namespace selector_domain_rules

// Despite its name this covers the whole policy. An absent reference word passes, while a present
// but empty one is refused. The first two failures are artifact errors and the last an integrity
// error, so the order decides which one a policy with several faults reports.
void validate_reference_color_word(const OnTheFlySelectorPolicy& policy, std::string_view color_accuracy) {
  using namespace selector_domain_rules;
  if (policy.reference_color_word && !has_unique_positive_labels(*policy.reference_color_word)) {
    throw TrindleError::artifact("on-the-fly reference color word must contain unique positive external labels");
  }
  if (policy.selector_census.physical_helicity_count == 0 || policy.selector_census.physical_color_flow_count == 0) {
    throw TrindleError::artifact("on-the-fly selector census counts must be positive");
  }
  if (!coverage_fits_accuracy(policy, color_accuracy)) {
    throw TrindleError::integrity("on-the-fly selector policy disagrees with its color accuracy");
  }
}

OnTheFlySelectorDomain build_selector_domain(const OnTheFlyProcessSeed& seed,
                                             const OnTheFlySelectorSettings& settings) {
  using namespace selector_domain_rules;
  if (settings.color_coverage_incomplete) selector_failure("on-the-fly LC requires complete public color coverage");
  // place_source_anchors indexes the permutation by source slot and relies on this equality.
  if (seed.external_permutation.size() != seed.source_anchors.size()) {
    integrity_failure("external permutation and source-anchor domains differ");
  }
  OnTheFlySelectorDomain domain;
  place_source_anchors(seed, domain);
  collect_color_labels(seed, domain);

  // Any fundamental label makes the axis open-line, even with adjoint labels present. Testing the
  // fundamental list alone is enough, because collect_color_labels has already required as many
  // antifundamental labels.
  domain.axis_kind = !domain.fundamental_labels.empty() ? LcColorAxisKind::OpenLine
                     : !domain.adjoint_labels.empty()   ? LcColorAxisKind::SingleTrace
                                                        : LcColorAxisKind::Singlet;
  domain.public_helicity_count = public_helicity_count(domain.slot_helicities());
  domain.lc_color_count =
      lc_color_count(domain.axis_kind, domain.fundamental_labels.size(), domain.adjoint_labels.size());
  if (settings.trace_reflections_folded && domain.axis_kind != LcColorAxisKind::SingleTrace) {
    integrity_failure("trace-reflection folding is valid only for a pure single-trace LC domain");
  }
  domain.trace_reflections_folded = settings.trace_reflections_folded;

  domain.gather_permutation = seed.external_permutation;
  // The starting alias is the identity: public slot i is named at ID position i. The identity is
  // its own inverse, so the same vector serves for both directions.
  domain.slot_helicity_positions.resize(domain.slots.size());
  for (std::size_t slot = 0; slot < domain.slots.size(); ++slot) {
    domain.slot_helicity_positions[slot] = static_cast<std::uint32_t>(slot);  // below the gather map's u32 slots
  }
  domain.helicity_position_slots = domain.slot_helicity_positions;
  // Taking the keys from slot_of_label makes the alias maps cover exactly the slots' labels, on
  // which lc_color_id_label_slots relies when it chains the two lookups.
  for (const auto& [label, slot] : domain.slot_of_label) {
    domain.public_alias_of_label.emplace(label, label);
    domain.label_of_public_alias.emplace(label, label);
  }

  if (settings.reference_color_word) {
    const std::vector<std::uint32_t>& word = *settings.reference_color_word;
    // An empty word on a singlet axis is accepted but leaves reference_ordinal absent, just as if
    // no word had been given.
    if (word.empty()) {
      if (domain.axis_kind != LcColorAxisKind::Singlet) {
        selector_failure("empty reference color word is valid only for a singlet process");
      }
    } else {
      domain.reference_ordinal = reference_word_ordinal(domain, word);
    }
  }
  return domain;
}

OnTheFlySelectorDomain resolve_public_external_permutation(OnTheFlySelectorDomain domain,
                                                           std::span<const std::uint64_t> external_permutation) {
  using namespace selector_domain_rules;
  const std::span<const std::uint64_t> alias = external_permutation;  // b
  const std::size_t n = alias.size();
  if (n != domain.slots.size()) {
    integrity_failure("artifact alias does not define a complete public external permutation");
  }
  // With n entries, all below n and none repeated, every index occurs exactly once, so the alias
  // is a permutation and its inverse below is complete.
  std::vector<bool> seen(n, false);
  for (const std::uint64_t index : alias) {
    if (index >= n || seen[index]) {
      integrity_failure("artifact alias does not define a complete public external permutation");
    }
    seen[index] = true;
  }
  bool identity = true;
  for (std::size_t j = 0; j < n; ++j) identity = identity && alias[j] == j;
  // Returning here also spares an unpermuted domain the rule that its labels run from 1 to n,
  // which is enforced only in the loop below.
  if (identity) return domain;

  // Alias {2,0,1} gives representative labels 1, 2, 3 the public labels 3, 1, 2. Its inverse is
  // {1,2,0}, so the first value of a helicity ID belongs to slot 1.
  std::vector<std::optional<std::uint32_t>> inverse(n);
  std::map<std::uint32_t, std::uint32_t> public_alias_of_label;
  std::map<std::uint32_t, std::uint32_t> label_of_public_alias;
  for (std::size_t j = 0; j < n; ++j) {
    TRINDLE_INVARIANT(j < domain.slots.size(), "representative public slot");
    // Every public slot is a u32 of the gather map, so j and j + 1 fit.
    TRINDLE_INVARIANT(j < UINT32_MAX, "representative public label");
    inverse[alias[j]] = static_cast<std::uint32_t>(j);
    const auto representative = static_cast<std::uint32_t>(j + 1);
    // The maps are keyed by j + 1, computed from the slot index, so a slot with another label
    // would get an alias entry that slot_of_label cannot resolve.
    if (domain.slots[j].label != representative) {
      integrity_failure("permuted public selection requires canonical one-based external labels");
    }
    // Tested before the narrowing cast, since an index of UINT32_MAX plus one would not fit a u32
    // label.
    if (alias[j] >= UINT32_MAX) integrity_failure("requested public label exceeds u32");
    const auto public_label = static_cast<std::uint32_t>(alias[j] + 1);
    public_alias_of_label.emplace(representative, public_label);
    label_of_public_alias.emplace(public_label, representative);
  }

  std::vector<std::uint32_t> helicity_position_slots;
  helicity_position_slots.reserve(n);
  for (const std::optional<std::uint32_t>& slot : inverse) {
    TRINDLE_INVARIANT(slot.has_value(), "artifact alias public external slot");  // the alias is a permutation
    helicity_position_slots.push_back(*slot);
  }
  std::vector<std::uint32_t> slot_helicity_positions;
  slot_helicity_positions.reserve(n);
  for (const std::uint64_t position : alias) {
    TRINDLE_INVARIANT(position < UINT32_MAX, "artifact alias public slot");  // its public label fit u32
    slot_helicity_positions.push_back(static_cast<std::uint32_t>(position));
  }
  // Only these four members change. slot_of_label, the label lists and the reference ordinal stay
  // in representative labels, so colour IDs must pass through label_of_public_alias before they
  // touch them.
  domain.slot_helicity_positions = std::move(slot_helicity_positions);
  domain.helicity_position_slots = std::move(helicity_position_slots);
  domain.public_alias_of_label = std::move(public_alias_of_label);
  domain.label_of_public_alias = std::move(label_of_public_alias);
  return domain;
}

}  // namespace trindle
