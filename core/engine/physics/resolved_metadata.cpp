/*
 * Obtains a process physics record and turns it into tables addressed by position instead of by
 * id. ProcessPhysicsCell::get resolves its source once: a payload is read and parsed, or a
 * deferred source is expanded into a record, and either result is checked against the process and
 * remapped for an alias. build_resolved_physics_metadata then validates a record, indexes its ids,
 * gathers helicities under their representatives and normalizes the weights of each reduction
 * group. The id indexes must exist before the groups are resolved, and the record itself is moved
 * into the result last. The only state shared between builds is an atomic identity counter.
 */
#include "engine/physics/resolved_metadata.hpp"

#include <atomic>
#include <bit>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "metadata/runtime_physics.hpp"
#include "recurrence/on_the_fly/selection_ids.hpp"

namespace trindle {
namespace {

// Counting starts at 1, so a fresh process does not hand out 0 as an identity.
std::atomic<std::uint64_t> g_next_metadata_identity{1};

// A signed 64-bit decimal integer: optional "+" or "-", then one or more digits, no overflow.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text) noexcept {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Catches the empty text as well as a lone sign.
  if (text.empty()) return std::nullopt;
  // Accumulated as a magnitude so that the most negative value reads too.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : std::uint64_t{INT64_MAX};
  std::uint64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before it happens: magnitude × 10 + digit fits exactly when magnitude is
    // at most (limit - digit) / 10, rounded down. With the positive limit 9223372036854775807 and
    // magnitude 922337203685477580, a final 7 is accepted, but for 8 the bound drops to
    // 922337203685477579 and the text is rejected.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // The magnitude 2^63 has no positive int64 counterpart to negate, so the minimum is returned
  // directly.
  return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                               : -static_cast<std::int64_t>(magnitude);
}

// The stored position is the place in the vector, not the record's own index field. Later code
// uses it directly as a subscript.
IdPositionIndex index_helicities(const std::vector<Helicity>& helicities) {
  IdPositionIndex index;
  for (std::uint64_t i = 0; i < helicities.size(); ++i) index.emplace(helicities[i].id, i);
  return index;
}

IdPositionIndex index_colors(const std::vector<ColorComponent>& components) {
  IdPositionIndex index;
  for (std::uint64_t i = 0; i < components.size(); ++i) index.emplace(color_component_id(components[i]), i);
  return index;
}

std::optional<std::uint64_t> find_position(const IdPositionIndex& index, std::string_view id) {
  const auto it = index.find(id);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

ResolvedReductionGroup resolve_group(const ReductionGroup& group, const ProcessPhysics& physics,
                                     const IdPositionIndex& helicity_index, const IdPositionIndex& color_index) {
  ResolvedReductionGroup out;
  // The mask has one flag for every helicity of the process, while the positions list only this
  // group's helicities, in the order the group names them.
  out.helicity_mask.assign(physics.helicities.size(), false);

  double helicity_sum = 0.0;
  for (const std::string& id : group.physical_helicity_ids) {
    const auto position = find_position(helicity_index, id);
    if (!position) fail(ErrorKind::Artifact, "resolved reduction group {} references unknown helicity {}", group.id, id);
    const double raw = physics.helicities[*position].coefficient;
    out.helicity_positions.push_back(*position);
    out.helicity_mask[*position] = true;
    out.helicity_weights.push_back({*position, raw});
    helicity_sum += raw;
  }
  // Must come before the division, since a zero or non-finite sum would spread infinities or NaN
  // into the weights.
  check_reduction_weight_sum(helicity_sum, group.id, "helicity");
  for (PositionWeight& w : out.helicity_weights) w.weight /= helicity_sum;

  double color_sum = 0.0;
  for (const std::string& id : group.physical_color_ids) {
    const auto position = find_position(color_index, id);
    if (!position) fail(ErrorKind::Artifact, "resolved reduction group {} references unknown color {}", group.id, id);
    const double raw = raw_color_weight(physics.color_components[*position]);
    out.color_weights.push_back({*position, raw});
    color_sum += raw;
  }
  check_reduction_weight_sum(color_sum, group.id, "color");
  for (PositionWeight& w : out.color_weights) w.weight /= color_sum;

  std::uint64_t member_count = 0;
  // Guards the product used as the reservation size: three helicities and two colours give six
  // members.
  if (!checked_mul(out.helicity_positions.size(), out.color_weights.size(), member_count)) {
    fail(ErrorKind::Artifact, "resolved reduction member count overflows");
  }
  out.members.reserve(member_count);
  double member_sum = 0.0;
  // Members run through all colours of one helicity before the next helicity. The raw weights are
  // fetched again from the physics because color_weights has already been normalized by now; only
  // its positions are used.
  for (const std::uint64_t h : out.helicity_positions) {
    const double coefficient = physics.helicities[h].coefficient;
    for (const PositionWeight& c : out.color_weights) {
      const double raw = coefficient * raw_color_weight(physics.color_components[c.position]);
      out.members.push_back({h, c.position, raw});
      member_sum += raw;
    }
  }
  check_reduction_weight_sum(member_sum, group.id, "member");
  for (ReductionMember& m : out.members) m.weight /= member_sum;
  return out;
}

// Reserves `count` entries, turning a failed reservation into the deferred source's error.
template <typename T>
void reserve_synthesized(std::vector<T>& list, std::uint64_t count, std::string_view what) {
  // Catching std::exception covers both a failed allocation and a count beyond the vector's
  // maximum size.
  try {
    list.reserve(count);
  } catch (const std::exception& error) {
    fail(ErrorKind::Selector, "on-the-fly selector: {}",
         fmt::format("{} metadata allocation failed: {}", what, error.what()));
  }
}

}  // namespace

// A contracted colour has no coefficient of its own and counts with weight one.
double raw_color_weight(const ColorComponent& component) noexcept {
  if (const auto* flow = std::get_if<LcColorFlow>(&component)) return flow->coefficient;
  return 1.0;
}

void check_reduction_weight_sum(double sum, std::string_view group_id, std::string_view kind) {
  // Written as a negated conjunction so that NaN and infinity are refused along with zero and
  // negative sums.
  if (!(std::isfinite(sum) && sum > 0.0)) {
    fail(ErrorKind::Artifact, "resolved reduction group {} has no positive {} weight", group_id, kind);
  }
}

// Returns a reference into the component, which must outlive it. Every alternative of the variant
// needs an id member for this to compile.
const std::string& color_component_id(const ColorComponent& component) noexcept {
  return std::visit([](const auto& c) -> const std::string& { return c.id; }, component);
}

// Tries the whole id as a number first, then the part after the last colon: "12" gives 12 and
// "a:b:-3" gives -3, while "a:" and "a:7x" give nothing. Different texts can therefore reach the
// same number, such as "7" and "a:7".
std::optional<std::int64_t> evaluator_group_id(std::string_view group_id) noexcept {
  if (const auto whole = parse_signed_decimal(group_id)) return whole;
  const std::size_t colon = group_id.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return parse_signed_decimal(group_id.substr(colon + 1));
}

// ---------------------------------------------------------------------------------------------
// Lookups.

std::optional<std::uint64_t> ResolvedPhysicsMetadata::helicity_position(std::string_view id) const {
  return find_position(helicity_index_by_id, id);
}

std::optional<std::uint64_t> ResolvedPhysicsMetadata::color_position(std::string_view id) const {
  return find_position(color_index_by_id, id);
}

// Only positions of representatives have members, so any other valid position yields an empty
// span. The span points into this object and is valid only as long as it lives.
std::span<const std::uint64_t> ResolvedPhysicsMetadata::members_of(std::uint64_t position) const {
  TRINDLE_INVARIANT(position < helicity_members.size(), "helicity members position");
  return helicity_members[position];
}

// Returns null for an unknown id. The pointer refers to the map's own entry, so the metadata must
// be kept alive while it is used.
const ReductionGroup* ResolvedPhysicsMetadata::reduction_group(std::int64_t evaluator_id) const {
  const auto it = groups_by_evaluator_id.find(evaluator_id);
  return it == groups_by_evaluator_id.end() ? nullptr : &it->second;
}

// The build fills this map with the same keys as groups_by_evaluator_id, so in built metadata an
// id found in one is found in the other.
const ResolvedReductionGroup* ResolvedPhysicsMetadata::resolved_group(std::int64_t evaluator_id) const {
  const auto it = resolved_groups_by_evaluator_id.find(evaluator_id);
  return it == resolved_groups_by_evaluator_id.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------------------------
// Building.

std::shared_ptr<const ResolvedPhysicsMetadata> build_resolved_physics_metadata(ProcessPhysics physics) {
  validate_process_physics(physics);

  auto metadata = std::make_shared<ResolvedPhysicsMetadata>();
  metadata->helicity_index_by_id = index_helicities(physics.helicities);
  const IdPositionIndex& helicity_index = metadata->helicity_index_by_id;

  // Representatives are resolved in a pass of their own, so an absent one is reported even for a
  // structural zero, which the grouping below skips.
  std::vector<std::uint64_t> representative_of(physics.helicities.size());
  for (std::uint64_t i = 0; i < physics.helicities.size(); ++i) {
    const Helicity& helicity = physics.helicities[i];
    const auto representative = find_position(helicity_index, helicity.representative_id);
    if (!representative) {
      fail(ErrorKind::Artifact, "helicity {} references absent representative {}", helicity.id,
           helicity.representative_id);
    }
    representative_of[i] = *representative;
  }
  metadata->helicity_members.resize(physics.helicities.size());
  // Members end up in ascending order and structural zeros appear in no list. With representatives
  // 0, 0, 2, 0 and helicity 3 a structural zero, list 0 holds 0 and 1, list 2 holds 2, and the
  // others are empty.
  for (std::uint64_t i = 0; i < physics.helicities.size(); ++i) {
    if (!physics.helicities[i].structural_zero) metadata->helicity_members[representative_of[i]].push_back(i);
  }

  metadata->color_index_by_id = index_colors(physics.color_components);

  for (const ReductionGroup& group : physics.reduction.groups) {
    const auto evaluator_id = evaluator_group_id(group.id);
    if (!evaluator_id) {
      fail(ErrorKind::Artifact, "reduction group id {} does not contain the evaluator's numeric group id", group.id);
    }

    // Ids that do not resolve are reported by the weight step below.
    std::optional<std::uint64_t> first_bits;
    for (const std::string& id : group.physical_helicity_ids) {
      const auto position = find_position(helicity_index, id);
      if (!position) continue;
      // Comparing bit patterns demands exact equality without any tolerance. It also tells 0.0
      // from -0.0, which an ordinary comparison would treat as equal.
      const auto bits = std::bit_cast<std::uint64_t>(physics.helicities[*position].coefficient);
      if (!first_bits) {
        first_bits = bits;
      } else if (bits != *first_bits) {
        fail(ErrorKind::Artifact, "resolved reduction group {} has inconsistent helicity weights", group.id);
      }
    }

    // emplace reports false when the number is already taken, which happens when two group ids
    // such as "7" and "a:7" reduce to the same one.
    if (!metadata->groups_by_evaluator_id.emplace(*evaluator_id, group).second) {
      fail(ErrorKind::Artifact, "resolved reduction groups map to duplicate evaluator id {}", *evaluator_id);
    }
    metadata->resolved_groups_by_evaluator_id.emplace(
        *evaluator_id, resolve_group(group, physics, helicity_index, metadata->color_index_by_id));
  }

  // Taken only after every check has passed, so a build that throws uses up no number. Relaxed
  // ordering suffices because the counter only has to give distinct values and publishes no other
  // data.
  metadata->identity = g_next_metadata_identity.fetch_add(1, std::memory_order_relaxed);
  // Has to stay behind the loops, which read the helicities, colours and groups from this record.
  metadata->physics = std::move(physics);
  return metadata;
}

// ---------------------------------------------------------------------------------------------
// Resolution of the process physics.

ProcessPhysics synthesize_deferred_physics(const DeferredPhysicsSource& source) {
  const bool lc = source.color_accuracy == ColorAccuracy::Lc;
  ProcessPhysics physics;
  physics.schema_version = 1;
  physics.kind = "velmorra-resolved-physics";
  physics.process_id = source.process_id;
  physics.process = source.process;
  physics.color_accuracy = source.color_accuracy;
  physics.coverage.helicities = "complete";
  physics.coverage.color = lc ? "complete" : "contracted";
  physics.coverage.color_kind = lc ? "physical-lc-flows" : "contracted-color";
  physics.coverage.structural_zero_helicity_count = 0;
  physics.external_particles = source.external_particles;
  physics.model_parameters = source.model_parameters;

  const DeferredSelectorDomain& domain = source.domain;
  // Reserving up front reports a helicity count that cannot be stored as a selector error before
  // any helicity is generated.
  reserve_synthesized(physics.helicities, domain.helicity_ordinal_count, "helicity");
  for (std::uint64_t i = 0; i < domain.helicity_ordinal_count; ++i) {
    Helicity& helicity = physics.helicities.emplace_back();
    helicity.values = domain.public_helicity(i);
    // The id is derived from the values, so they must be set first.
    helicity.id = format_helicity_id(helicity.values);
    helicity.index = i;
    helicity.computed = true;
    helicity.structural_zero = false;
    // Each synthesized helicity represents itself with coefficient one, so the metadata build
    // later gives it a member list holding only its own position.
    helicity.representative_id = helicity.id;
    helicity.coefficient = 1.0;
  }

  if (lc) {
    reserve_synthesized(physics.color_components, domain.color_ordinal_count, "color");
    for (std::uint64_t i = 0; i < domain.color_ordinal_count; ++i) {
      const std::vector<std::uint32_t> word = domain.color_word(i);
      LcColorFlow flow;
      // Widens the 32-bit labels to the 64-bit word of the record, while the id below is formatted
      // from the original word.
      flow.word.assign(word.begin(), word.end());
      flow.id = format_lc_color_id(word);
      flow.index = i;
      flow.computed = true;
      flow.representative_id = flow.id;
      flow.coefficient = 1.0;
      physics.color_components.emplace_back(std::move(flow));
    }
  } else {
    physics.color_components.emplace_back(
        ContractedColor{"color:contracted", 0, "coherent sparse contraction of the complete ordered color basis"});
  }

  // Only the kind is set and no group is added, so metadata built from this record has empty group
  // tables.
  physics.reduction.kind = lc ? ReductionKind::LcDiagonal : ReductionKind::ContractedColor;
  physics.selectors = {true, lc, false};
  return physics;
}

namespace {

// The match check runs before any alias remapping and so sees the physics in its original leg
// order. The remapping service is required only when the identity carries a permutation; otherwise
// the record is returned unchanged.
ProcessPhysics checked_for_process(ProcessPhysics physics, const ProcessIdentity& identity,
                                   std::string_view payload_path, const PhysicsSourceServices& services) {
  TRINDLE_INVARIANT(static_cast<bool>(services.check_matches_process), "process physics match check");
  services.check_matches_process(physics, identity, payload_path);
  if (!identity.alias_permutation) return physics;
  TRINDLE_INVARIANT(static_cast<bool>(services.remap_for_alias), "process physics alias remapping");
  return services.remap_for_alias(std::move(physics), identity);
}

}  // namespace

ProcessPhysics resolve_process_physics(const PhysicsSource& source, const PhysicsSourceServices& services) {
  if (const auto* payload = std::get_if<PhysicsPayloadSource>(&source)) {
    TRINDLE_INVARIANT(static_cast<bool>(services.read_payload), "process physics payload reader");
    const std::vector<std::uint8_t> bytes = services.read_payload(payload->path);
    return checked_for_process(parse_runtime_physics(bytes, payload->path), payload->identity, payload->path, services);
  }
  if (const auto* deferred = std::get_if<DeferredPhysicsSource>(&source)) {
    ProcessPhysics physics = synthesize_deferred_physics(*deferred);
    // A synthesized record has not been through the payload parser, so it is validated here before
    // the process check sees it.
    validate_process_physics(physics);
    return checked_for_process(std::move(physics), deferred->identity, {}, services);
  }
  fail(ErrorKind::Internal, "process-physics cell has no value or deferred source");
}

ProcessPhysicsCell::ProcessPhysicsCell(ProcessPhysics physics)
    : physics_(std::make_shared<const ProcessPhysics>(std::move(physics))) {
  // Uses up the once flag with an empty call, so get() returns the given record instead of trying
  // to resolve a source.
  std::call_once(once_, [] {});
}

// Concurrent callers wait until the first has finished resolving. A TrindleError is stored rather
// than allowed to leave call_once, because an escaping exception would leave the flag unset and
// the next call would resolve again. Exceptions of other types do escape, so after them a later
// call makes a new attempt.
std::shared_ptr<const ProcessPhysics> ProcessPhysicsCell::get() const {
  std::call_once(once_, [this] {
    try {
      physics_ = std::make_shared<const ProcessPhysics>(resolve_process_physics(source_, services_));
    } catch (const TrindleError& error) {
      failure_ = error;
    }
  });
  // Throws a fresh copy each time, so the stored failure stays unchanged for later and parallel
  // callers.
  if (failure_) throw TrindleError(*failure_);
  return physics_;
}

}  // namespace trindle
