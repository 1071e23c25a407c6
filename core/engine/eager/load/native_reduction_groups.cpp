/*
 * Expands the compact form of reduction groups, held as row tables beside a physics record, into
 * public `ReductionGroup` values, and resolves compact colour selectors to public colour ids.
 * Expansion runs through the descriptor stored in the record's extensions, then the row tables,
 * then a validated copy of the record. The rows name helicities and colours by index, so the
 * colour ids have to be resolved before `expand_native_reduction_groups` is called. Colour
 * resolution first maps flow words to flows, then looks each selector up in that map. The
 * functions keep no shared state beyond the one static record spec, and report bad input by
 * throwing.
 */
#include "engine/eager/load/native_reduction_groups.hpp"

#include <limits>
#include <map>
#include <set>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "common/error.hpp"
#include "engine/eager/manifest/execution_manifest.hpp"  // kEagerRuntimeStorageAbi, kEagerRuntimeContainerPath
#include "json/json_error.hpp"
#include "json/record.hpp"

namespace trindle {
namespace {

// Only `JsonReadError` is translated, keeping the reader's message inside the new one; any other
// exception passes through unchanged.
NativeReductionGroupsDescriptor native_read_descriptor(const JsonValue& value) {
  try {
    return read_json_value<NativeReductionGroupsDescriptor>(value);
  } catch (const JsonReadError& error) {
    fail(ErrorKind::Serialization, "could not parse compact native reduction descriptor: {}", error.message());
  }
}

// The fixed fields are compared before the count because the count only has meaning once the
// format is known to be the current one. One differing field is enough to refuse the descriptor,
// and the message does not say which.
void native_check_descriptor(const NativeReductionGroupsDescriptor& descriptor, std::size_t group_rows) {
  const bool current = descriptor.kind == kNativeReductionGroupsKind &&
                       descriptor.schema_version == kNativeReductionGroupsSchemaVersion &&
                       descriptor.storage_abi == kEagerRuntimeStorageAbi &&
                       descriptor.runtime_layout_abi == kEagerRuntimeLayoutAbi &&
                       descriptor.container_path == kEagerRuntimeContainerPath &&
                       descriptor.group_member == kNativeReductionGroupMember &&
                       descriptor.entry_member == kNativeReductionEntryMember;
  if (!current) {
    throw TrindleError::compatibility("unsupported compact native reduction descriptor; regenerate the eager artifact");
  }
  // Equality is required in both directions: with 3 declared groups, both 2 and 4 rows are
  // refused, so neither a truncated nor an extended table gets as far as expansion.
  if (descriptor.group_count != group_rows) {
    fail(ErrorKind::Integrity, "compact native reduction descriptor declares {} groups, KOLVEX contains {}",
         descriptor.group_count, group_rows);
  }
}

// The selector members of a group row.
std::span<const EagerReductionEntryRow> native_selector_members(std::span<const EagerReductionEntryRow> entries,
                                                                const EagerReductionGroupRow& row) {
  // The sum is checked for overflow first, since a wrapped end could be small enough to pass the
  // bounds test below. With 7 entries, start 4 and count 3 give end 7 and are accepted; with 6
  // entries the same row is refused. A count of zero yields an empty span here, which the caller
  // then refuses.
  std::uint64_t end = 0;
  if (!checked_add(row.selector_entry_start, row.selector_entry_count, end)) {
    fail(ErrorKind::Artifact, "eager {} range overflows", "selector members");
  }
  if (end > entries.size()) fail(ErrorKind::Integrity, "eager {} range is out of bounds", "selector members");
  return entries.subspan(row.selector_entry_start, row.selector_entry_count);
}

// The public groups of the compact rows, in row order.
std::vector<ReductionGroup> native_expanded_groups(std::span<const Helicity> helicities,
                                                   std::span<const EagerReductionGroupRow> groups,
                                                   std::span<const EagerReductionEntryRow> entries,
                                                   std::span<const std::string> color_ids) {
  constexpr auto kSelectorMember = static_cast<std::uint8_t>(EagerReductionEntryKind::Selector);
  std::vector<ReductionGroup> expanded;
  expanded.reserve(groups.size());
  // Group ids must be unique over the whole table, so this set lives across the loop. The two
  // below serve one group at a time and are cleared for each row.
  std::set<std::uint32_t> coherent_groups;
  std::set<std::uint32_t> seen_helicities;
  std::set<std::uint32_t> seen_colors;
  for (const EagerReductionGroupRow& row : groups) {
    const std::uint32_t group_id = row.coherent_group_id;
    // Ids need not be dense or sorted: rows with ids 5, 2, 9 are fine and keep that order, while a
    // second 5 is refused.
    if (!coherent_groups.insert(group_id).second) {
      fail(ErrorKind::Integrity, "compact native reduction metadata contains duplicate coherent group {}", group_id);
    }
    const std::span<const EagerReductionEntryRow> members = native_selector_members(entries, row);
    if (members.empty()) {
      fail(ErrorKind::Integrity, "compact native reduction group {} has no selector members", group_id);
    }
    ReductionGroup group;
    group.id = fmt::format("reduction:{}", group_id);
    seen_helicities.clear();
    seen_colors.clear();
    for (const EagerReductionEntryRow& member : members) {
      // The range alone does not prove that the entries belong to this group, since two rows could
      // name overlapping ranges. Testing the kind also ensures that `first` and `second` hold
      // selector indexes, because other entry kinds use those fields differently.
      if (member.entry_kind != kSelectorMember || member.owner_group_id != group_id) {
        fail(ErrorKind::Integrity, "compact native reduction group {} contains an invalid selector member", group_id);
      }
      const std::uint32_t helicity = member.first;
      const std::uint32_t color = member.second;
      // Both indexes are tested before either is used, and the representative lookups after the
      // loop rely on these tests too.
      if (helicity >= helicities.size()) {
        fail(ErrorKind::Integrity, "compact native reduction group {} references unknown helicity selector {}",
             group_id, helicity);
      }
      if (color >= color_ids.size()) {
        fail(ErrorKind::Integrity, "compact native reduction group {} references unknown color selector {}", group_id,
             color);
      }
      // Each member is a helicity and colour pair, but the group stores two separate lists.
      // Members (1,0), (1,2), (0,0) give helicities 1, 0 and colours 0, 2: a repeated index is
      // skipped, and the order of first appearance is kept rather than the sorted order of the
      // sets.
      if (seen_helicities.insert(helicity).second) group.physical_helicity_ids.push_back(helicities[helicity].id);
      if (seen_colors.insert(color).second) group.physical_color_ids.push_back(color_ids[color]);
    }
    // `front()` is valid because an empty member list was refused above. The representatives
    // therefore equal the first item of each list.
    group.representative_helicity_id = helicities[members.front().first].id;
    group.representative_color_id = color_ids[members.front().second];
    expanded.push_back(std::move(group));
  }
  return expanded;
}

JsonValue native_text_list(std::span<const std::string> texts) {
  JsonArray list;
  list.reserve(texts.size());
  for (const std::string& text : texts) list.emplace_back(text);
  return JsonValue(std::move(list));
}

}  // namespace

// The unnamed pointer is never read; its type alone selects this overload. The static spec is
// built on the first call, and later calls return a reference to the same object.
const RecordSpec& json_record_spec(const NativeReductionGroupsDescriptor*) {
  using R = NativeReductionGroupsDescriptor;
  // The order of the fields matters as well as their names, because the array form of the
  // descriptor is read by position.
  static const RecordSpec spec = make_record_spec<R>("NativeReductionGroupsDescriptor", kManifestRecords, {
      field<&R::kind>("kind"),
      field<&R::schema_version>("schema_version"),
      field<&R::storage_abi>("storage_abi"),
      field<&R::runtime_layout_abi>("runtime_layout_abi"),
      field<&R::container_path>("container_path"),
      field<&R::group_member>("group_member"),
      field<&R::entry_member>("entry_member"),
      field<&R::group_count>("group_count"),
  });
  return spec;
}

void expand_native_reduction_groups(ProcessPhysics& physics, std::span<const EagerReductionGroupRow> groups,
                                    std::span<const EagerReductionEntryRow> entries,
                                    std::span<const std::string> color_ids) {
  // When the key is absent the function returns before looking at the rows, so groups already
  // listed in the record stay valid and the row spans are ignored.
  const auto extension = physics.extensions.find(kNativeReductionGroupsKey);
  if (extension == physics.extensions.end()) return;
  if (!physics.reduction.groups.empty()) {
    throw TrindleError::integrity("compact native reduction metadata may not duplicate expanded reduction groups");
  }
  native_check_descriptor(native_read_descriptor(extension->second), groups.size());
  // The expanded record is validated as a copy, so that a refused expansion leaves the caller's
  // record as it was.
  ProcessPhysics expanded = physics;
  // Selector indexes are resolved against the record's own helicity list, so its order must match
  // the one used when the rows were written.
  expanded.reduction.groups = native_expanded_groups(physics.helicities, groups, entries, color_ids);
  validate_process_physics(expanded);
  // This is the first write to the caller's record, and only the group list is taken from the
  // copy. Any throw above happens before it.
  physics.reduction.groups = std::move(expanded.reduction.groups);
}

std::vector<std::uint32_t> color_word_to_u32(std::span<const std::uint64_t> labels, std::string_view owner_id) {
  std::vector<std::uint32_t> word;
  word.reserve(labels.size());
  for (const std::uint64_t label : labels) {
    // 4294967295 passes and 4294967296 is refused. Without the test the cast would turn the latter
    // into 0, and two different words could become the same map key.
    if (label > std::numeric_limits<std::uint32_t>::max()) {
      fail(ErrorKind::Artifact, "public color component {} contains a label exceeding u32", owner_id);
    }
    word.push_back(static_cast<std::uint32_t>(label));
  }
  return word;
}

// Two passes are needed because a flow may name a representative that comes later in the list. The
// id map borrows its keys and pointers from `components`, so it must not outlive this call,
// whereas the returned map holds its own words.
PublicColorWordMap build_public_color_word_map(std::span<const ColorComponent> components) {
  // Every component by its id; a repeated id (refused by the physics validator) keeps its last.
  std::map<std::string_view, const ColorComponent*> by_id;
  for (const ColorComponent& component : components) {
    // The explicit return type makes the lambda return a view of the component's own id. A deduced
    // type would copy the string, and the view would dangle once that temporary was gone.
    const std::string_view id = std::visit([](const auto& body) -> std::string_view { return body.id; }, component);
    by_id.insert_or_assign(id, &component);
  }
  PublicColorWordMap flows;
  for (const ColorComponent& component : components) {
    const auto* flow = std::get_if<LcColorFlow>(&component);
    if (flow == nullptr) continue;
    // A flow may be its own representative, in which case the lookup finds the same component and
    // both words are equal.
    const auto representative_entry = by_id.find(flow->representative_id);
    if (representative_entry == by_id.end()) {
      fail(ErrorKind::Integrity, "compact native color selector {} has no representative", flow->id);
    }
    const auto* representative = std::get_if<LcColorFlow>(representative_entry->second);
    if (representative == nullptr) {
      fail(ErrorKind::Integrity, "compact native LC color selector {} has a contracted representative", flow->id);
    }
    std::vector<std::uint32_t> word = color_word_to_u32(flow->word, flow->id);
    std::vector<std::uint32_t> representative_word = color_word_to_u32(representative->word, representative->id);
    // `try_emplace` leaves the word in place when it is already present.
    const bool inserted =
        flows.try_emplace(std::move(word), PublicColorFlow{flow->id, std::move(representative_word), flow->computed})
            .second;
    if (!inserted) {
      fail(ErrorKind::Integrity, "public physics contains duplicate color word [{}]", fmt::join(word, ", "));
    }
  }
  return flows;
}

// An empty list gives null through the size test, and a single leading-colour flow gives null
// through `get_if`. Two or more components also give null, whatever their kinds.
const ContractedColor* contracted_color_component(std::span<const ColorComponent> components) {
  return components.size() == 1 ? std::get_if<ContractedColor>(components.data()) : nullptr;
}

std::vector<std::string> resolve_color_selector_ids(std::span<const EagerColorSelectorRow> rows,
                                                    const EagerSequenceCatalog<std::uint32_t>& sequences,
                                                    std::span<const ColorComponent> components) {
  // The lambda captures `sequences` by reference, which is fine because it is only called before
  // this function returns. For contracted colour it is not called at all, so the sequence ids in
  // the rows are not checked.
  return public_color_selector_ids(rows, components, [&](const EagerColorSelectorRow& row,
                                                         const PublicColorWordMap& flows) {
    return resolve_color_selector_flow(row, sequences, flows);
  });
}

// The presence of the key is enough; the descriptor is not parsed, so even a malformed one gives
// this same error.
void reject_native_reduction_groups(const PhysicsExtensions& extensions) {
  if (extensions.contains(kNativeReductionGroupsKey)) {
    throw TrindleError::compatibility(
        "compact KOLVEX-backed reduction groups require eager plan-v3 execution; regenerate this compiled artifact");
  }
}

JsonValue reduction_groups_to_json(std::span<const ReductionGroup> groups) {
  JsonArray list;
  list.reserve(groups.size());
  for (const ReductionGroup& group : groups) {
    // Members are added in reading order and `key_ordered_object` sorts them, so the order of
    // these calls does not affect the output.
    JsonObject members;
    members.emplace_back("id", JsonValue(group.id));
    members.emplace_back("representative_helicity_id", JsonValue(group.representative_helicity_id));
    members.emplace_back("representative_color_id", JsonValue(group.representative_color_id));
    members.emplace_back("physical_helicity_ids", native_text_list(group.physical_helicity_ids));
    members.emplace_back("physical_color_ids", native_text_list(group.physical_color_ids));
    list.push_back(key_ordered_object(std::move(members)));
  }
  return JsonValue(std::move(list));
}

}  // namespace trindle
