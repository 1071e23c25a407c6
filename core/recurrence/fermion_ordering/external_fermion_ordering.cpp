/*
 * Computes the sign for reordering external fermions when two currents combine, and picks the
 * fermion pairing rules that fit a current or a closure. The sign is the parity of crossed flagged
 * source slots, flipped once more when two singlet fermions meet with the particle on the left.
 * For pairing, each rule is tested against one current's source slots, giving a sorted list of
 * rule IDs per current. A closure then intersects the lists of its two parents and keeps one rule,
 * which needs both lists in ascending order. Nothing is kept between calls.
 */
#include "recurrence/fermion_ordering/external_fermion_ordering.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "common/error.hpp"
#include "arena_plan/plan_tables.hpp"

namespace trindle {

namespace {

constexpr std::string_view kRuleEndpointPairsLabel = "fermion pairing rule endpoint pairs";

bool flag_set(std::uint8_t flag) noexcept { return (flag & 1U) != 0; }

bool is_colored_fermion_representation(std::int32_t representation) noexcept {
  return representation == 3 || representation == -3;
}

// The colour and orientation factor of two fermion states, as +1 (true) or -1 (false).
bool fermion_pair_factor_is_positive(const TemplateStateView& left, const TemplateStateView& right) {
  const std::int32_t left_color = left.color_representation;
  const std::int32_t right_color = right.color_representation;
  if (!is_colored_fermion_representation(left_color) && left_color != 1) {
    fail(ErrorKind::InvalidArgument, "external-fermion ordering does not support fermion color representation {}",
         left_color);
  }
  if (!is_colored_fermion_representation(right_color) && right_color != 1) {
    fail(ErrorKind::InvalidArgument, "external-fermion ordering does not support fermion color representation {}",
         right_color);
  }
  // Two coloured fermions return here before their orientation bytes are decoded, so orientation
  // has no influence on them and an unsupported value raises no error.
  if (is_colored_fermion_representation(left_color) && is_colored_fermion_representation(right_color)) return true;
  // At least one side is a singlet from here on, so unequal values mean a coloured fermion meets a
  // singlet, and equal values mean both are 1.
  if (left_color != right_color) {
    fail(ErrorKind::InvalidArgument, "external-fermion ordering encountered mixed color-sign ownership");
  }
  const ParticleOrientation left_orientation = decode_current_orientation(left.orientation);
  const ParticleOrientation right_orientation = decode_current_orientation(right.orientation);
  if (left_orientation == ParticleOrientation::SelfConjugate ||
      right_orientation == ParticleOrientation::SelfConjugate) {
    fail(ErrorKind::InvalidArgument, "external-fermion ordering does not support self-conjugate fermion currents");
  }
  if (left_orientation == right_orientation) {
    fail(ErrorKind::InvalidArgument, "external-fermion ordering requires opposite Dirac orientations");
  }
  // The orientations are now known to be one particle and one antiparticle, so looking at the left
  // side alone settles the sign.
  return left_orientation == ParticleOrientation::Antiparticle;
}

void check_statistics(const TemplateStateView& state) {
  if (state.statistics > 1) fail(ErrorKind::InvalidArgument, "unsupported particle statistics {}", state.statistics);
}

// The lines of a rule, its range checked against the line table.
std::span<const SourceSlotPair> rule_endpoint_pairs(const FermionPairingTables& tables,
                                                    const FermionPairingRuleRow& rule) {
  // The range must be checked before subspan, which has undefined behaviour past the end. The
  // returned span points into the tables and is valid only as long as they are.
  const TableRange range = checked_table_range(rule.endpoint_pairing.start, rule.endpoint_pairing.count,
                                               tables.rule_endpoint_pairings.size(), kRuleEndpointPairsLabel);
  return std::span<const SourceSlotPair>(tables.rule_endpoint_pairings).subspan(range.start, range.size());
}

}  // namespace

ExternalFermionOrdering ExternalFermionOrdering::from_flags(std::vector<std::uint8_t> flags) {
  // The flags are scanned before they are moved into the result. An empty vector gives an inactive
  // context.
  const bool active = std::any_of(flags.begin(), flags.end(), flag_set);
  return ExternalFermionOrdering{std::move(flags), active};
}

ExactComplexRational external_fermion_ordering_sign(std::span<const TemplateStateView> states, std::uint32_t left_state,
                                                    std::uint32_t right_state,
                                                    std::span<const std::uint32_t> left_support,
                                                    std::span<const std::uint32_t> right_support,
                                                    const ExternalFermionOrdering& ordering) {
  const ExactComplexRational one{ExactRational(1, 1), ExactRational()};
  if (!ordering.active) return one;
  if (left_state >= states.size()) fail(ErrorKind::InvalidArgument, "fermion-ordering left current state is absent");
  if (right_state >= states.size()) fail(ErrorKind::InvalidArgument, "fermion-ordering right current state is absent");

  // The parity of the flagged crossings: a right slot q below a left slot p is always flagged.
  const std::span<const std::uint8_t> flags(ordering.flags);
  // With flags {1, 0, 1, 1}, left support {2, 3} and right support {0}, both left slots cross slot
  // 0, so the sign flips twice and ends positive. With left {2} and right {0, 3} only one pair
  // crosses and it ends negative.
  bool negative = false;
  for (const std::uint32_t p : left_support) {
    // The bound is tested before the flag, so an absent slot fails even when the right support is
    // empty.
    if (p >= flags.size()) fail(ErrorKind::InvalidArgument, "fermion-ordering source slot is absent");
    if (!flag_set(flags[p])) continue;
    for (const std::uint32_t q : right_support) {
      // The comparison comes first because p is already known to be in range, which makes any
      // smaller q a valid index too. A right slot beyond the flags is therefore skipped without a
      // lookup.
      if (q < p && flag_set(flags[q])) negative = !negative;
    }
  }

  const TemplateStateView& left = states[left_state];
  const TemplateStateView& right = states[right_state];
  check_statistics(left);
  check_statistics(right);
  // Colour and orientation are examined only when both states have statistics 1, so other pairs
  // keep the bare crossing parity.
  if (left.statistics == 1 && right.statistics == 1 && !fermion_pair_factor_is_positive(left, right)) {
    negative = !negative;
  }
  return negative ? ExactComplexRational::checked_neg(one) : one;
}

ParticleOrientation decode_current_orientation(std::uint8_t value) {
  switch (value) {
    case 0: return ParticleOrientation::Particle;
    case 1: return ParticleOrientation::Antiparticle;
    case 2: return ParticleOrientation::SelfConjugate;
    default: fail(ErrorKind::InvalidArgument, "unsupported current orientation {}", value);
  }
}

std::vector<std::uint32_t> fermion_pairing_endpoint_pairs_for_sources(const FermionPairingTables* tables,
                                                                      std::span<const TemplateStateView> states,
                                                                      std::uint32_t state,
                                                                      std::span<const std::uint32_t> support) {
  if (tables == nullptr) return {};
  if (state >= states.size()) fail(ErrorKind::InvalidArgument, "pairing support references an absent current state");
  const TemplateStateView& current = states[state];
  const std::size_t target_cuts = current.statistics == 1 && current.color_representation != 1 ? 1 : 0;

  // The support may arrive unsorted or with repeats, while the binary search below needs sorted
  // slots, so a local copy is put in order.
  std::vector<std::uint32_t> slots(support.begin(), support.end());
  std::sort(slots.begin(), slots.end());
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  const auto inside = [&slots](std::uint32_t slot) { return std::binary_search(slots.begin(), slots.end(), slot); };

  std::vector<std::uint32_t> lineage;
  for (const FermionPairingRuleRow& rule : tables->rules) {
    std::size_t cuts = 0;
    for (const SourceSlotPair& line : rule_endpoint_pairs(*tables, rule)) {
      // A line is cut when exactly one of its ends lies in the support. For support {0, 2}, the
      // lines (0, 1) and (2, 3) give two cuts, while (0, 2) and (1, 3) give none.
      if (inside(line.fundamental_source_slot) != inside(line.antifundamental_source_slot)) ++cuts;
    }
    if (cuts == target_cuts) lineage.push_back(rule.rule_id);
  }
  // Rules are visited in table order, which need not follow their IDs. The set intersection made
  // for a closure depends on this ascending order.
  std::sort(lineage.begin(), lineage.end());
  lineage.erase(std::unique(lineage.begin(), lineage.end()), lineage.end());
  return lineage;
}

std::vector<std::uint32_t> fermion_pairing_endpoint_pairs(std::span<const std::vector<std::uint32_t>> lineages,
                                                          std::uint32_t left, std::uint32_t right,
                                                          const FermionPairingTables* tables) {
  if (left >= lineages.size()) fail(ErrorKind::InvalidArgument, "closure pairing proof left parent is absent");
  if (right >= lineages.size()) fail(ErrorKind::InvalidArgument, "closure pairing proof right parent is absent");
  const std::vector<std::uint32_t>& left_lineage = lineages[left];
  const std::vector<std::uint32_t>& right_lineage = lineages[right];
  std::vector<std::uint32_t> common;
  // Both inputs must be ascending, and the result is ascending too, which lets the later choice
  // settle ties in favour of the smaller ID.
  std::set_intersection(left_lineage.begin(), left_lineage.end(), right_lineage.begin(), right_lineage.end(),
                        std::back_inserter(common));
  return select_closure_pairing_rule(common, tables);
}

std::vector<std::uint32_t> select_closure_pairing_rule(std::span<const std::uint32_t> common,
                                                       const FermionPairingTables* tables) {
  if (tables == nullptr) {
    if (!common.empty()) {
      fail(ErrorKind::InvalidArgument, "closure realizes fermion pairings without a pairing catalog");
    }
    return {};
  }
  bool found = false;
  std::uint32_t kept_rule = 0;
  std::span<const SourceSlotPair> kept_lines;
  for (const std::uint32_t rule_id : common) {
    // A rule ID doubles as its row index, so the bound is tested first and the row must then carry
    // the same ID.
    if (rule_id >= tables->rules.size() || tables->rules[rule_id].rule_id != rule_id) {
      fail(ErrorKind::InvalidArgument, "closure parent lineage references absent pairing rule {}", rule_id);
    }
    const std::span<const SourceSlotPair> lines = rule_endpoint_pairs(*tables, tables->rules[rule_id]);
    // The found flag is needed for the first rule, since no list compares below the empty initial
    // one. The comparison is strict, so an equal list met later does not replace the kept rule.
    if (!found || std::lexicographical_compare(lines.begin(), lines.end(), kept_lines.begin(), kept_lines.end())) {
      found = true;
      kept_rule = rule_id;
      kept_lines = lines;
    }
  }
  if (!found) fail(ErrorKind::InvalidArgument, "closure parent lineage realizes no fermion pairing rule");
  return {kept_rule};
}

}  // namespace trindle
