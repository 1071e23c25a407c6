/*
 * Certifies, for contracted colour union, which owner sector and helicity each physical sector
 * reads, and which sectors receive no nonzero closure. It checks the owner partition and the
 * helicity numbering, then assigns sectors either directly or through replay targets. Inputs,
 * closure groups and the resulting assignment are fed into one digest in a fixed order while the
 * structurally zero sectors are collected. Later steps index by sector, helicity and closure
 * ordinal without checking again, so the validation has to come first.
 */
#include "recurrence/construct/closure_target_domains.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "common/schema.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/construct/color_projection_certificate.hpp"
#include "recurrence/construct/contact_orbit_selection.hpp"
#include "recurrence/exact/semantic_digest.hpp"

namespace trindle {

namespace {

// Stands in for a missing quantum flow in the digest, so that each closure group writes a value at
// that position.
constexpr std::uint32_t kTargetDomainAbsentQuantumFlow = 0xFFFFFFFFu;

[[noreturn]] void target_domain_refuse(std::string_view message) { throw invalid_argument_error(message); }

// Requires the partition to name exactly the closure domain and each owner to own itself and be
// the smallest of its group. {0: 0, 1: 0, 2: 2} passes; {0: 0, 1: 0, 2: 1} fails, because sector 1
// is owned by 0 and so cannot own 2.
void check_target_domain_owner_partition(const std::set<std::uint32_t>& closure_domain,
                                         const std::map<std::uint32_t, std::uint32_t>& owner_partition) {
  // Both containers iterate in ascending order, so their keys can be compared in step. The size
  // test comes first because std::equal takes its length from the first range alone and would run
  // past a shorter domain.
  const bool same_keys =
      owner_partition.size() == closure_domain.size() &&
      std::equal(owner_partition.begin(), owner_partition.end(), closure_domain.begin(),
                 [](const auto& entry, std::uint32_t sector) { return entry.first == sector; });
  bool canonical = same_keys;
  for (auto it = owner_partition.begin(); canonical && it != owner_partition.end(); ++it) {
    const auto [sector, owner] = *it;
    const auto owner_entry = owner_partition.find(owner);
    // The order of these conditions matters: the owner entry is dereferenced only after it is
    // known to exist.
    canonical = closure_domain.contains(owner) && owner <= sector && owner_entry != owner_partition.end() &&
                owner_entry->second == owner;
  }
  if (!canonical) target_domain_refuse("contracted closure target-domain certificate has an invalid owner partition");
}

// The resolved helicities' source states by ID; IDs must read 0, 1, ..., n - 1.
std::vector<const SourceStateAssignment*> dense_target_domain_helicities(
    const std::map<SourceStateAssignment, std::uint32_t>& resolved_helicity_ids) {
  std::vector<std::pair<std::uint32_t, const SourceStateAssignment*>> by_id;
  by_id.reserve(resolved_helicity_ids.size());
  // The pointers refer to the map's own keys, so the resolved-helicity map must outlive the
  // returned vector and keep those entries.
  for (const auto& [states, id] : resolved_helicity_ids) by_id.emplace_back(id, &states);
  std::stable_sort(by_id.begin(), by_id.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const SourceStateAssignment*> helicities;
  helicities.reserve(by_id.size());
  for (std::size_t i = 0; i < by_id.size(); ++i) {
    // Comparing each sorted ID with its position catches gaps and duplicates alike: IDs 0, 0, 2
    // fail at position 1.
    if (by_id[i].first != i) target_domain_refuse("closure target-domain resolved-helicity IDs are not dense");
    helicities.push_back(by_id[i].second);
  }
  return helicities;
}

// Which owner sector, and which of its helicities, each physical sector reads.
struct TargetDomainAssignment {
  // Physical sector to the sector whose closures it reads.
  std::map<std::uint32_t, std::uint32_t> owner;
  // For each physical sector, entry i is the helicity of the owner whose closures supply its own
  // helicity i.
  std::map<std::uint32_t, std::vector<std::uint32_t>> helicity_map;
};

// For replay target `target`: entry t names the helicity whose transport is helicity t.
std::vector<std::uint32_t> transport_target_domain_helicities(
    const RecurrenceReplayTarget& target, std::span<const SourceStateAssignment* const> helicities,
    const std::map<SourceStateAssignment, std::uint32_t>& resolved_helicity_ids,
    const std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t>& template_of,
    const std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t>& state_of, std::size_t slot_count) {
  const std::size_t n = helicities.size();
  // Empty entries mark helicities not reached yet, which lets both a second write and a missing
  // one be detected.
  std::vector<std::optional<std::uint32_t>> mapping(n);
  for (std::size_t h = 0; h < n; ++h) {
    std::vector<std::optional<std::uint32_t>> transported(slot_count);
    // A state index has meaning only within its slot, so each state is carried over by its source
    // template. If slot 0 in state 1 uses template 7, slot 0 maps to slot 2, and template 7 is
    // state 0 there, then transported[2] becomes 0.
    for (const RecurrenceSourceState& pair : *helicities[h]) {
      const auto source_template = template_of.find({pair.slot, pair.state});
      if (source_template == template_of.end()) {
        target_domain_refuse("closure target-domain replay helicity has no source template");
      }
      // The slot must be checked before it indexes the permutation, whose length the caller has
      // already required to equal the slot count.
      if (pair.slot >= slot_count) target_domain_refuse("closure target-domain replay source permutation is out of bounds");
      const std::uint32_t target_slot = target.source_permutation[pair.slot];
      const auto state = state_of.find({target_slot, source_template->second});
      if (state == state_of.end()) target_domain_refuse("closure target-domain replay cannot transport a source template");
      if (target_slot >= slot_count) target_domain_refuse("closure target-domain replay target slot is out of bounds");
      // Two sources landing on one slot would silently overwrite a state, so the second write is
      // refused.
      if (transported[target_slot]) target_domain_refuse("closure target-domain replay helicity mapping is not bijective");
      transported[target_slot] = state->second;
    }
    // The image is written in ascending slot order because the lookup below compares whole
    // assignments, and the same states in another order would be a different key.
    SourceStateAssignment image;
    image.reserve(slot_count);
    for (std::size_t slot = 0; slot < slot_count; ++slot) {
      if (!transported[slot]) target_domain_refuse("closure target-domain replay does not map every source state");
      image.push_back({static_cast<std::uint32_t>(slot), *transported[slot]});
    }
    const auto found = resolved_helicity_ids.find(image);
    if (found == resolved_helicity_ids.end()) {
      target_domain_refuse("closure target-domain replay maps outside retained helicity coverage");
    }
    if (found->second >= n) target_domain_refuse("closure target-domain replay helicity ID is out of bounds");
    if (mapping[found->second]) target_domain_refuse("closure target-domain replay helicity mapping is not one-to-one");
    // The inverse direction is stored: if helicity 0 transports to helicity 2, entry 2 becomes 0.
    // The digest loop can then go from a target helicity straight to the one it reads.
    mapping[found->second] = static_cast<std::uint32_t>(h);
  }
  std::vector<std::uint32_t> complete;
  complete.reserve(n);
  for (const std::optional<std::uint32_t>& entry : mapping) {
    if (!entry) target_domain_refuse("closure target-domain replay helicity mapping is incomplete");
    complete.push_back(*entry);
  }
  return complete;
}

TargetDomainAssignment replay_target_domain_assignment(
    const RecurrenceProcess& process, std::uint32_t sector_count, const std::set<std::uint32_t>& closure_domain,
    const std::map<std::uint32_t, std::uint32_t>& owner_partition, std::span<const RecurrenceReplayTarget> replay_targets,
    std::span<const SourceStateAssignment* const> helicities,
    const std::map<SourceStateAssignment, std::uint32_t>& resolved_helicity_ids) {
  // There must be one target for each physical sector, including those that represent themselves,
  // since the loop below uses the target's position as its sector.
  if (replay_targets.size() != sector_count) {
    target_domain_refuse("contracted closure target-domain replay does not cover every physical sector");
  }
  std::set<std::uint32_t> representatives;
  for (const RecurrenceReplayTarget& target : replay_targets) representatives.insert(target.representative_sector);
  // The two sets must be equal in both directions: a representative outside the domain has no
  // owner, and a domain sector that represents nothing would be left unread.
  if (representatives != closure_domain) {
    target_domain_refuse("contracted closure target-domain replay representatives disagree with the exhaustive closure domain");
  }
  // These two maps are inverses within each slot: state to template, and template back to state.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> template_of;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> state_of;
  for (const BuilderSourceStateRow& row : process.input.source_states) {
    const bool fresh_template = template_of.try_emplace({row.source_slot, row.state_index}, row.source_template_id).second;
    // The first test catches a state listed twice in a slot, the second a template used by two
    // states of one slot. Either would make the transport of a helicity ambiguous.
    if (!fresh_template || !state_of.try_emplace({row.source_slot, row.source_template_id}, row.state_index).second) {
      target_domain_refuse("contracted closure target-domain replay source states are not bijective");
    }
  }
  const std::size_t slot_count = process.input.external_legs.size();
  TargetDomainAssignment assignment;
  for (std::size_t i = 0; i < replay_targets.size(); ++i) {
    if (i > kConstructionU32Limit) target_domain_refuse("closure target-domain replay target exceeds u32");
    const RecurrenceReplayTarget& target = replay_targets[i];
    // Position, target ID and physical sector must agree, so i can serve as all three from here
    // on.
    if (target.id != i || target.physical_sector != i || !closure_domain.contains(target.representative_sector)) {
      target_domain_refuse("contracted closure target-domain replay targets are not canonical");
    }
    // A sorted copy must read 0, 1, ..., n - 1 for the mapping to be a permutation: {2, 0, 1}
    // passes, while {0, 0, 2} fails at slot 1. The target keeps its original order, which the
    // transport needs.
    std::vector<std::uint32_t> sorted = target.source_permutation;
    std::sort(sorted.begin(), sorted.end());
    bool bijective = sorted.size() == slot_count && target.momentum_signs.size() == slot_count;
    for (std::size_t slot = 0; bijective && slot < sorted.size(); ++slot) bijective = sorted[slot] == slot;
    if (!bijective) target_domain_refuse("contracted closure target-domain replay source mapping is not bijective");
    std::vector<std::uint32_t> mapping = transport_target_domain_helicities(target, helicities, resolved_helicity_ids,
                                                                            template_of, state_of, slot_count);
    const auto sector = static_cast<std::uint32_t>(i);
    // The representative may itself be owned by a smaller sector, so the owner is looked up
    // through the partition. The entry exists because the representative is in the closure domain,
    // whose keys the partition shares.
    assignment.owner[sector] = owner_partition.at(target.representative_sector);
    assignment.helicity_map[sector] = std::move(mapping);
  }
  const bool dense = assignment.owner.size() == sector_count &&
                     (assignment.owner.empty() || assignment.owner.rbegin()->first == sector_count - 1);
  if (!dense) target_domain_refuse("contracted closure target-domain replay target IDs are not dense");
  return assignment;
}

}  // namespace

// Returns nothing for layouts other than contracted colour union. The candidate groups must be in
// the iteration order of the closure map, because they are paired with the closures by position.
std::optional<ClosureTargetDomainCertificate> build_contracted_closure_target_domains(
    RecurrenceStrategy layout, const RecurrenceProcess& process, std::uint64_t physical_sector_count,
    const std::set<std::uint32_t>& closure_domain, const std::map<std::uint32_t, std::uint32_t>& owner_partition,
    std::span<const RecurrenceReplayTarget> replay_targets,
    const std::map<SourceStateAssignment, std::uint32_t>& resolved_helicity_ids, const PendingClosureMap& closures,
    std::span<const std::vector<Sha256Digest>> candidate_groups) {
  if (layout != RecurrenceStrategy::ContractedColorUnion) return std::nullopt;
  // The limit is checked before the cast below, which would otherwise drop high bits and certify
  // the wrong number of sectors.
  if (physical_sector_count > kConstructionU32Limit) {
    target_domain_refuse("closure target-domain physical-sector count exceeds u32");
  }
  const auto sector_count = static_cast<std::uint32_t>(physical_sector_count);
  // This has to run before any owner lookup, since the lookups below rely on the partition having
  // an entry for each sector of the closure domain.
  check_target_domain_owner_partition(closure_domain, owner_partition);
  if (resolved_helicity_ids.size() > kConstructionU32Limit) {
    target_domain_refuse("closure target-domain resolved-helicity count exceeds u32");
  }
  if (resolved_helicity_ids.empty()) {
    target_domain_refuse("contracted closure target-domain certificate has no resolved helicities");
  }
  const auto helicity_count = static_cast<std::uint32_t>(resolved_helicity_ids.size());
  if (candidate_groups.size() != closures.size()) {
    target_domain_refuse("closure target-domain candidate groups do not match pending closures");
  }
  const std::vector<const SourceStateAssignment*> helicities = dense_target_domain_helicities(resolved_helicity_ids);

  TargetDomainAssignment assignment;
  if (replay_targets.empty()) {
    // Every physical sector was built directly and reads its owner's helicities unchanged.
    const bool exhaustive = closure_domain.size() == sector_count &&
                            (closure_domain.empty() || *closure_domain.rbegin() == sector_count - 1);
    // Set members are distinct, so the right size and the right largest member together prove full
    // coverage: for three sectors the domain must be {0, 1, 2}.
    if (!exhaustive) {
      target_domain_refuse("contracted closure target-domain certificate lacks exhaustive physical-sector coverage");
    }
    std::vector<std::uint32_t> identity(helicity_count);
    for (std::uint32_t h = 0; h < helicity_count; ++h) identity[h] = h;
    for (std::uint32_t sector = 0; sector < sector_count; ++sector) {
      assignment.owner[sector] = owner_partition.at(sector);
      assignment.helicity_map[sector] = identity;
    }
  } else {
    assignment = replay_target_domain_assignment(process, sector_count, closure_domain, owner_partition, replay_targets,
                                                 helicities, resolved_helicity_ids);
  }

  // From here on the order and width of each write are part of the certificate's identity. Moving,
  // adding or dropping one changes the digest even when the assignment stays the same.
  SemanticDigestStream stream(schema::kClosureTargetDomainDigestTag);
  stream.u32(sector_count);
  stream.u32(helicity_count);
  stream.u64(closure_domain.size());
  for (const std::uint32_t sector : closure_domain) {
    stream.u32(sector);
    stream.u32(owner_partition.at(sector));
  }
  stream.u64(replay_targets.size());
  for (const RecurrenceReplayTarget& target : replay_targets) {
    stream.u32(target.id);
    stream.u32(target.representative_sector);
    stream.u32(target.physical_sector);
    stream.u32_list(target.source_permutation);
    // No count precedes the signs; replay_target_domain_assignment has already required one sign
    // for each slot.
    for (const std::int32_t sign : target.momentum_signs) stream.i32(sign);
    stream.exact(target.phase_factor);
  }
  // Helicities are written in ID order, which may differ from the order in which the map holds
  // their assignments.
  for (std::uint32_t h = 0; h < helicity_count; ++h) {
    stream.u32(h);
    absorb_u32_pairs(stream, *helicities[h]);
  }

  // (sector, resolved helicity) -> the ordinals of the closures filed there; and which closures
  // did not cancel.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint64_t>> group_index;
  std::vector<bool> nonzero_group;
  nonzero_group.reserve(closures.size());
  stream.u64(closures.size());
  std::uint64_t ordinal = 0;
  for (const auto& [key, closure] : closures) {
    const std::vector<Sha256Digest>& candidates = candidate_groups[ordinal];
    // Each term of a group must have exactly one candidate identity, and a group without any is
    // refused.
    if (candidates.empty() || candidates.size() != closure.terms.size()) {
      target_domain_refuse("closure target-domain candidate identities do not match their proof group");
    }
    stream.u32(key.sector);
    absorb_u32_pairs(stream, key.source_state_assignment);
    stream.u32(key.closure_template_id);
    stream.u32(key.quantum_flow.value_or(kTargetDomainAbsentQuantumFlow));
    stream.u32_list(key.parents);
    stream.exact(closure.sum);
    // Sorting a copy makes the digest independent of the order in which a group's candidates were
    // collected.
    std::vector<Sha256Digest> sorted = candidates;
    std::sort(sorted.begin(), sorted.end());
    stream.digest_list(sorted);
    const auto helicity = resolved_helicity_ids.find(key.source_state_assignment);
    // A group whose helicity was not retained is tolerated only if its sum cancels. It is still
    // hashed and keeps its ordinal, but no sector will read it.
    if (helicity != resolved_helicity_ids.end()) {
      group_index[{key.sector, helicity->second}].push_back(ordinal);
    } else if (!closure.sum.is_zero()) {
      target_domain_refuse("nonzero contracted closure group is outside the resolved-helicity domain");
    }
    // One entry is added for each closure, indexed or not, so that the position in this vector
    // equals the ordinal.
    nonzero_group.push_back(!closure.sum.is_zero());
    ++ordinal;
  }

  std::vector<std::uint32_t> structural_zero_sectors;
  // Links each sector to the closures it reads. With owner 1 and helicity map {1, 0}, sector 3
  // takes its helicity 0 from the groups filed under (1, 1).
  for (std::uint32_t sector = 0; sector < sector_count; ++sector) {
    const std::uint32_t owner = assignment.owner.at(sector);
    const std::vector<std::uint32_t>& helicity_map = assignment.helicity_map.at(sector);
    bool structural_zero = true;
    for (std::uint32_t i = 0; i < helicity_count; ++i) {
      const std::uint32_t h = helicity_map[i];
      stream.u32(sector);
      stream.u32(owner);
      stream.u32(i);
      stream.u32(h);
      const auto groups = group_index.find({owner, h});
      if (groups == group_index.end()) {
        // An explicit zero count keeps an empty entry distinct in the digest. Having no groups
        // leaves the sector a candidate for structural zero.
        stream.u64(0);
        continue;
      }
      stream.u64(groups->second.size());
      for (const std::uint64_t group : groups->second) {
        stream.u64(group);
        // One nonzero group is enough to clear the flag, but the loop goes on because the digest
        // must take in every ordinal.
        if (nonzero_group[group]) structural_zero = false;
      }
    }
    // Sectors whose groups are all absent or cancelled land here, in ascending order because the
    // loop visits them that way.
    if (structural_zero) structural_zero_sectors.push_back(sector);
  }

  // The digest is closed only after the last sector, so it covers the inputs, the closure groups
  // and the full assignment.
  const SemanticDigest digest = stream.finish_semantic();
  return closure_target_domain_certificate(sector_count, helicity_count, std::move(structural_zero_sectors), digest);
}

}  // namespace trindle
