/*
 * Builds, for one evidence point, the JSON object recording which selector choices apply there.
 * resolve_point_selector_context hashes seed, domain and point index into one 64-bit draw, then
 * the strategy picks the builder that reads the schedule. The topology and union builders reduce
 * the draw modulo the length of a list, while the contracted builder takes no draw. Nothing is
 * kept between calls, so equal arguments give an equal context, and each call reads the schedule
 * JSON again.
 */
#include "recurrence/numerical_evidence/selector_contexts.hpp"

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "recurrence/builder_bridge/direct_template_fields.hpp"
#include "recurrence/builder_bridge/json_fields.hpp"

namespace trindle {
namespace selector_contexts {

using namespace builder_bridge;

constexpr std::string_view kScheduleLabel = "recurrence numerical selector schedule";

JsonValue integer(std::uint64_t value) { return JsonValue(value); }
JsonValue text(std::string_view value) { return JsonValue(std::string(value)); }

// This schedule offers no alternatives, so the builder only proves that it has the expected form.
// A false flag is refused, which is why the context can state the literal true further down.
JsonValue contracted_context(const JsonValue& schedule) {
  constexpr std::string_view label = "recurrence contracted selector schedule";
  const JsonObject& object = json_as_object(schedule, kScheduleLabel);
  check_direct_template_fields(object, {"policy", "fixed_source_schedule"}, label);
  json_expect_str(object, "policy", "fixed-contracted-source-schedule-v1", label);
  if (!json_required_bool(object, "fixed_source_schedule", label)) {
    fail(ErrorKind::InvalidArgument, "recurrence contracted source schedule is not fixed");
  }
  JsonObject context;
  context.emplace_back("strategy", text("contracted-color-union"));
  context.emplace_back("fixed_source_schedule", JsonValue(true));
  return key_ordered_object(std::move(context));
}

JsonValue topology_context(const JsonValue& schedule, std::uint64_t draw) {
  constexpr std::string_view label = "recurrence topology selector schedule";
  const JsonObject& object = json_as_object(schedule, kScheduleLabel);
  check_direct_template_fields(object, {"policy", "replay_targets"}, label);
  json_expect_str(object, "policy", "seeded-replay-target-per-physical-point-v1", label);
  const JsonArray& targets = json_required_array(object, "replay_targets", label);
  if (targets.empty()) fail(ErrorKind::InvalidArgument, "recurrence topology selector schedule is empty");
  // The emptiness check above has to come first, since a modulus of zero is undefined. With 5
  // targets, a draw of 13 selects target 3.
  const std::uint64_t t = draw % targets.size();
  constexpr std::string_view target_label = "recurrence replay target";
  const JsonObject& target = json_as_object(targets[t], target_label);
  check_direct_template_fields(target, {"target_index", "public_flow_id", "representative_id", "selector_domain_id"},
                        target_label);
  // The entry must state its own position, so that the target_index written to the context and the
  // entry in the document name the same target. Entries that were not drawn are not checked, so a
  // misplaced one elsewhere goes unnoticed by this call.
  if (json_required_u32(target, "target_index", target_label) != t) {
    fail(ErrorKind::InvalidArgument, "recurrence replay target index is not canonical");
  }
  JsonObject context;
  context.emplace_back("strategy", text("topology-replay"));
  context.emplace_back("target_index", integer(t));
  for (const std::string_view key : {"public_flow_id", "representative_id", "selector_domain_id"}) {
    context.emplace_back(std::string(key), integer(json_required_u32(target, key, target_label)));
  }
  return key_ordered_object(std::move(context));
}

JsonValue union_context(const NumericalSourceSemantics& semantics, std::uint64_t draw) {
  const UnionSelectorGrouping grouping = read_union_selector_schedule(semantics);
  JsonArray chosen;
  chosen.reserve(grouping.size());
  // The same draw serves every domain, reduced by that domain's own count: a draw of 8 takes entry
  // 2 of three helicities and entry 0 of two. Domains with equally many helicities therefore take
  // the same position. The map iterates by ascending domain ID, which fixes the order of the
  // output array whatever the order in the schedule.
  for (const auto& [domain, helicities] : grouping) {
    const ResolvedHelicityChoice& choice = helicities[draw % helicities.size()];
    JsonObject entry;
    entry.emplace_back("selector_domain_id", integer(domain));
    entry.emplace_back("helicity_index", integer(choice.helicity_index));
    entry.emplace_back("helicity_id", integer(choice.helicity_id));
    chosen.push_back(key_ordered_object(std::move(entry)));
  }
  JsonObject context;
  context.emplace_back("strategy", text("all-flow-union"));
  context.emplace_back("selector_domain_helicities", JsonValue(std::move(chosen)));
  return key_ordered_object(std::move(context));
}

}  // namespace selector_contexts

std::uint64_t seeded_point_draw(std::uint64_t seed, std::string_view domain, std::uint64_t index) {
  // The text hashed here and the byte order below decide every draw, so changing either one
  // changes the contexts derived for existing seeds.
  const Sha256Digest digest = sha256(fmt::format("{}:{}:{}", seed, domain, index));
  std::uint64_t draw = 0;
  // Each step moves the earlier bytes up by eight bits, so digest[0] ends in the top byte on any
  // host. Leading bytes 01 02 give 0x01, then 0x0102, and so on through eight bytes.
  for (int i = 0; i < 8; ++i) draw = (draw << 8) | digest[i];
  return draw;
}

UnionSelectorGrouping read_union_selector_schedule(const NumericalSourceSemantics& semantics) {
  using namespace builder_bridge;
  constexpr std::string_view label = "recurrence union selector schedule";
  const JsonObject& object = json_as_object(semantics.selector_schedule, selector_contexts::kScheduleLabel);
  check_direct_template_fields(object, {"policy", "resolved_helicities"}, label);
  json_expect_str(object, "policy", "seeded-helicity-per-selector-domain-and-physical-point-v1", label);
  const JsonArray& helicities = json_required_array(object, "resolved_helicities", label);
  if (helicities.empty()) fail(ErrorKind::InvalidArgument, "recurrence union selector schedule is empty");
  constexpr std::string_view helicity_label = "recurrence resolved helicity";
  UnionSelectorGrouping grouping;
  for (std::size_t h = 0; h < helicities.size(); ++h) {
    const JsonObject& helicity = json_as_object(helicities[h], helicity_label);
    check_direct_template_fields(helicity, {"helicity_index", "helicity_id", "selector_domain_id"}, helicity_label);
    // Requiring the stated u32 index to equal h also makes the later cast of h to 32 bits
    // lossless.
    if (json_required_u32(helicity, "helicity_index", helicity_label) != h) {
      fail(ErrorKind::InvalidArgument, "recurrence resolved-helicity index is not canonical");
    }
    // The subscript creates a domain's list when its ID is first seen, and the push that follows
    // fills it. A returned domain thus has at least one helicity, which the modulus in
    // union_context depends on.
    std::vector<ResolvedHelicityChoice>& domain =
        grouping[json_required_u32(helicity, "selector_domain_id", helicity_label)];
    domain.push_back({static_cast<std::uint32_t>(h), json_required_u32(helicity, "helicity_id", helicity_label)});
  }
  return grouping;
}

JsonValue resolve_point_selector_context(const NumericalSourceSemantics& semantics, std::uint64_t seed,
                                         std::string_view domain, std::uint64_t point_index) {
  // The draw is made before the strategy is looked at, so it is computed even for the contracted
  // strategy, which then leaves it unused.
  const std::uint64_t draw = seeded_point_draw(seed, domain, point_index);
  if (semantics.strategy == "contracted-color-union") return selector_contexts::contracted_context(semantics.selector_schedule);
  if (semantics.strategy == "topology-replay") return selector_contexts::topology_context(semantics.selector_schedule, draw);
  if (semantics.strategy == "all-flow-union") return selector_contexts::union_context(semantics, draw);
  fail(ErrorKind::InvalidArgument, "recurrence selector strategy is unsupported");
}

}  // namespace trindle
