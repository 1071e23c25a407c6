/*
 * Produces or verifies the source-state domains of a recurrence plan: for each dispatch domain,
 * the keys the plan looks up and the descriptor behind each. One route derives the descriptors
 * from source templates, external legs and parameter projections; the other takes a finished
 * catalog and holds it against the keys gathered from the plan. Fixed plans key a state by its
 * spin state, all-flow-union plans by source row and runtime variant. Both routes also compare
 * source widths with the plan, and stop at the first fault.
 */
#include "engine/recurrence/load/source_domains.hpp"

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "common/error.hpp"
#include "common/text.hpp"
#include "direct_arena/prepared_catalog.hpp"

namespace trindle {
namespace {

constexpr std::uint32_t kUnionKeyBit = 1;

// A key without this bit carries its spin state in `first`, and the process-ready check compares
// the two; a key with the bit is exempt from that comparison.
bool is_union_key(const DirectSourceStateKey& key) noexcept { return (key.variant & kUnionKeyBit) != 0; }

// Compares all three fields, so that a key found in a map counts as equal by its contents and not
// only by the map's ordering.
bool same_key(const DirectSourceStateKey& a, const DirectSourceStateKey& b) noexcept {
  return a.variant == b.variant && a.first == b.first && a.second == b.second;
}

// Multiplies with an overflow test, since signed overflow would be undefined behaviour. A value of
// 2 with factor -1 gives -2, while the lowest 32-bit value with factor -1 has no 32-bit result and
// throws `message`.
std::int32_t crossed_value(std::int32_t value, std::int32_t factor, const char* message) {
  std::int32_t out = 0;
  if (__builtin_mul_overflow(value, factor, &out)) throw TrindleError::integrity(message);
  return out;
}

// 0 scalar, 1 two-component fermion, 2 four-component fermion, 3 vector, 4 spin-2.
std::uint8_t source_spin_class(const RecurrenceGenericSourceIr& ir) {
  const ParticleStatistics statistics = ir.statistics;
  const WavefunctionFamily family = ir.wavefunction_family;
  const std::uint64_t dimension = ir.component_dimension;
  // Family and dimension must match together. A scalar of dimension 4 or a fermion of dimension 3
  // matches no case and falls through to the integrity error at the end.
  if (statistics == ParticleStatistics::Boson) {
    if (family == WavefunctionFamily::Scalar && dimension == 1) return 0;
    if (family == WavefunctionFamily::Vector && dimension == 4) return 3;
    if (family == WavefunctionFamily::Spin2 && dimension == 16) return 4;
  }
  if (statistics == ParticleStatistics::Fermion && family == WavefunctionFamily::Fermion) {
    if (dimension == 2) return 1;
    if (dimension == 4) return 2;
  }
  // Ghost and auxiliary sources with known statistics are reported as unsupported (Compatibility),
  // which keeps them apart from combinations that contradict themselves (Integrity).
  const bool physical = statistics == ParticleStatistics::Boson || statistics == ParticleStatistics::Fermion;
  if (physical && (family == WavefunctionFamily::Ghost || family == WavefunctionFamily::Auxiliary)) {
    throw TrindleError::compatibility("Direct-Arena recurrence does not yet support ghost or auxiliary external sources");
  }
  throw TrindleError::integrity("recurrence SourceIR statistics, family, and component dimension are incompatible");
}

// The result is 0 for a particle, 1 for an antiparticle and 2 for the rest; a value outside the
// enumerators also ends at 2, because the switch has no default.
std::uint8_t source_orientation(ParticleOrientation orientation) noexcept {
  switch (orientation) {
    case ParticleOrientation::Particle: return 0;
    case ParticleOrientation::Antiparticle: return 1;
    case ParticleOrientation::SelfConjugate: break;
  }
  return 2;
}

// Sets the mass tag and slot of `out` from the source's mass parameter.
void resolve_source_mass_slot(const RecurrenceSourceTemplate& source_template, const RecurrenceExternalLeg& leg,
                              const RecurrenceSourceMetadata& metadata, const RecurrenceParameterNameTable& names,
                              std::uint32_t parameter_value_count, DirectSourceStateDescriptor& out) {
  const std::optional<std::string>& mass_parameter = source_template.source_ir.mass_parameter;
  if (!mass_parameter) {
    // Without a mass parameter the source is treated as massless, so a nonzero mass recorded for
    // the leg's particle is refused instead of being dropped. A particle with no mass record
    // passes as massless.
    for (const RecurrenceParticleMass& mass : metadata.particle_masses) {
      if (mass.outgoing_pdg == leg.outgoing_pdg && mass.mass != 0.0) {
        throw TrindleError::compatibility("massive recurrence SourceIR has no prepared mass-parameter slot");
      }
    }
    out.mass_tag = 0;
    out.mass_parameter = 0;
    return;
  }
  // The slot is found in two steps, from name to real runtime index and from that index to a
  // prepared parameter. If the name maps to index 4 and the projection of slot 4, component 0, has
  // prepared id 2, the descriptor gets tag 1 and mass parameter 2.
  const auto name = names.find(*mass_parameter);
  if (name == names.end()) {
    fail(ErrorKind::Integrity, "recurrence source mass parameter {} has no runtime projection", quoted(*mass_parameter));
  }
  const RecurrenceParameterProjection* real = nullptr;
  for (const RecurrenceParameterProjection& projection : metadata.parameter_projection) {
    if (projection.runtime_slot == name->second.real_index && projection.component == 0) {
      real = &projection;
      break;
    }
  }
  if (real == nullptr) throw TrindleError::integrity("recurrence source mass parameter has no real prepared projection");
  // The search above matched by slot number alone. Comparing the name as well makes sure that the
  // name table and the projection mean the same parameter by that slot.
  if (real->runtime_name != *mass_parameter) {
    throw TrindleError::integrity("recurrence source mass projection is not its real component");
  }
  if (!real->prepared_parameter_id) {
    fail(ErrorKind::Compatibility, "recurrence source mass parameter {} has no prepared parameter slot",
         quoted(*mass_parameter));
  }
  // Ids count from zero, so a plan with 3 parameter values admits 0 to 2. The process-ready check
  // applies the same bound to the mass slots of a finished catalog.
  if (*real->prepared_parameter_id >= parameter_value_count) {
    throw TrindleError::integrity("recurrence source mass prepared slot exceeds the direct plan");
  }
  out.mass_tag = 1;
  out.mass_parameter = *real->prepared_parameter_id;
}

// Look-up of templates by id and of legs by source slot. It stores pointers into `metadata`, which
// must therefore outlive the index and must not be changed while it is in use.
struct SourceIrIndex {
  std::unordered_map<std::uint32_t, const RecurrenceSourceTemplate*> templates;
  std::unordered_map<std::uint32_t, const RecurrenceExternalLeg*> legs;

  explicit SourceIrIndex(const RecurrenceSourceMetadata& metadata) {
    templates.reserve(metadata.source_templates.size());
    // `emplace` keeps the first record when an id repeats, and the legs below follow the same rule
    // for their slots.
    for (const RecurrenceSourceTemplate& t : metadata.source_templates) templates.emplace(t.source_template_id, &t);
    legs.reserve(metadata.external_legs.size());
    for (const RecurrenceExternalLeg& leg : metadata.external_legs) legs.emplace(leg.source_slot, &leg);
  }
  // An unknown id gives null rather than an exception, so that each caller can throw the message
  // that fits the plan row it is reading.
  const RecurrenceSourceTemplate* source_template(std::uint32_t id) const {
    const auto found = templates.find(id);
    return found == templates.end() ? nullptr : found->second;
  }
  const RecurrenceExternalLeg* leg(std::uint32_t slot) const {
    const auto found = legs.find(slot);
    return found == legs.end() ? nullptr : found->second;
  }
};

// A fixed source fills as many components as its source describes into the current the plan gives
// it, from that current's component base: a wider source would overwrite the neighbouring currents,
// a narrower one leave part of its current stale. `width` is the source's component count.
void check_source_current_width(const DirectCurrentRow& current, std::uint32_t source_template, std::uint64_t width) {
  if (width != current.component_count) {
    fail(ErrorKind::Integrity, "source current {} and source template {} have different component dimensions",
         current.semantic_id, source_template);
  }
}

// A union source fills as many components as its source describes, and its variant embeds as many
// as the variant projects: the fill refuses a variant that projects another count at every point.
// `width` is the source's component count.
void check_source_variant_width(std::size_t variant, const DirectSourceDispatchVariant& descriptor,
                                std::uint64_t width) {
  if (width != descriptor.projection_count) {
    fail(ErrorKind::Integrity, "source variant {} and source template {} have different component dimensions",
         variant, descriptor.source_template);
  }
}

}  // namespace

// Both routes take the number of domains from here, so a position in the catalog is the same
// number as a dispatch domain of the plan.
std::uint32_t plan_source_domain_count(const DirectRecurrencePlan& plan) noexcept {
  return plan.dispatch_domain_count();
}

// Builds the descriptor of one source state from its template and the leg it is attached to. The
// result depends on the leg as well as the template, so one template can give different
// descriptors on different legs.
DirectSourceStateDescriptor check_source_against_source_ir(const RecurrenceSourceTemplate& source_template,
                                                           const RecurrenceExternalLeg& leg,
                                                           const RecurrenceSourceMetadata& metadata,
                                                           const RecurrenceParameterNameTable& names,
                                                           std::uint32_t parameter_value_count) {
  const RecurrenceGenericSourceIr& ir = source_template.source_ir;
  // The particle must agree before anything is derived, because the mass look-up below goes by the
  // leg's particle while the other fields come from the template.
  if (ir.identity.pdg_label != leg.outgoing_pdg) {
    throw TrindleError::integrity("recurrence SourceIR particle disagrees with its external leg");
  }
  const RecurrenceGenericCrossingIr& crossing = source_template.crossing;
  // Crossing applies to initial-state legs only. With a helicity factor of -1, a template helicity
  // of 1 becomes -1 on an initial leg and stays 1 on a final one.
  const std::int32_t helicity_factor = leg.is_initial ? crossing.helicity_factor : 1;
  const std::int32_t chirality_factor = leg.is_initial ? crossing.chirality_factor : 1;
  const std::int32_t spin_factor = leg.is_initial ? crossing.spin_state_factor : 1;
  DirectSourceStateDescriptor out;
  out.helicity = crossed_value(source_template.helicity, helicity_factor, "recurrence source helicity overflows");
  out.chirality = crossed_value(source_template.chirality, chirality_factor, "recurrence source chirality overflows");
  out.crossed_spin_state =
      crossed_value(source_template.spin_state, spin_factor, "recurrence source spin state overflows");
  out.wavefunction_kind = source_spin_class(ir);
  out.orientation = source_orientation(ir.identity.orientation);
  resolve_source_mass_slot(source_template, leg, metadata, names, parameter_value_count, out);
  return out;
}

// Derives the domains from metadata. Each fixed source row, or each variant of a union plan, is
// resolved to its template and leg, compared with the state these imply, and filed in its domain
// under the key the plan uses for it.
SourceDispatchCatalog check_plan_sources_against_source_ir(const DirectRecurrencePlan& plan,
                                                           const RecurrenceSourceMetadata& metadata,
                                                           const RecurrenceParameterNameTable& names,
                                                           std::uint32_t parameter_value_count) {
  const SourceIrIndex index(metadata);
  std::vector<SourceDomainKeyMap> domains(plan_source_domain_count(plan));
  const std::span<const DirectSourceRow> sources = plan.sources();
  if (plan.strategy() != RecurrenceStrategy::AllFlowUnion) {
    for (const DirectSourceRow& row : sources) {
      const RecurrenceSourceTemplate* source_template = index.source_template(row.template_index);
      if (source_template == nullptr) {
        throw TrindleError::integrity("recurrence direct plan references an absent SourceIR template");
      }
      const RecurrenceExternalLeg* leg = index.leg(row.external_slot);
      if (leg == nullptr) throw TrindleError::integrity("recurrence direct source references an absent external leg");
      const DirectSourceStateDescriptor semantics =
          check_source_against_source_ir(*source_template, *leg, metadata, names, parameter_value_count);
      // The row's spin state becomes the key just below, so it must be the crossed value;
      // otherwise the key would lead to the descriptor of a different state.
      if (row.spin_state != semantics.crossed_spin_state) {
        throw TrindleError::integrity("recurrence direct source spin class disagrees with crossed SourceIR metadata");
      }
      // For a fixed plan the domain is the template index, so rows that share a template are filed
      // in one domain and told apart by spin state.
      insert_source_domain_key(domains, row.template_index, DirectSourceStateKey::spin_state(row.spin_state),
                               semantics);
    }
    // This pass must follow the one over the rows: it dereferences the template without a null
    // check, relying on the loop above having found a template for every source row.
    for (const DirectCurrentRow& current : plan.currents()) {
      if (current.source_row == kDirectRowAbsent) continue;
      const std::uint32_t source_template = sources[current.source_row].template_index;
      check_source_current_width(current, source_template,
                                 index.source_template(source_template)->source_ir.component_dimension);
    }
  } else {
    const std::span<const DirectSourceDispatchVariant> variants = plan.source_dispatch_variants();
    for (std::size_t v = 0; v < variants.size(); ++v) {
      const DirectSourceDispatchVariant& variant = variants[v];
      const RecurrenceSourceTemplate* source_template = index.source_template(variant.source_template);
      if (source_template == nullptr) {
        throw TrindleError::integrity("recurrence source variant references an absent SourceIR template");
      }
      if (variant.source_row >= sources.size()) {
        throw TrindleError::integrity("recurrence source variant references an absent source row");
      }
      // The row supplies the leg and the expected domain, while the template comes from the
      // variant itself.
      const DirectSourceRow& row = sources[variant.source_row];
      const RecurrenceExternalLeg* leg = index.leg(row.external_slot);
      if (leg == nullptr) throw TrindleError::integrity("recurrence source variant references an absent external leg");
      const DirectSourceStateDescriptor semantics =
          check_source_against_source_ir(*source_template, *leg, metadata, names, parameter_value_count);
      // A union variant's domain must be the template index of its source row, so a row with
      // template index 3 accepts only variants of domain 3.
      if (variant.domain != row.template_index || variant.crossed_spin_state != semantics.crossed_spin_state) {
        throw TrindleError::integrity(
            "recurrence union source variant disagrees with its dispatch domain or crossed SourceIR state");
      }
      check_source_variant_width(v, variant, source_template->source_ir.component_dimension);
      insert_source_domain_key(domains, variant.domain,
                               DirectSourceStateKey::runtime_variant(variant.source_row, variant.runtime_variant),
                               semantics);
    }
  }
  return with_inert_referenced_unused_domains(collect_source_domains(domains));
}

namespace {

// The keys the plan uses, per domain, with the spin value each carries.
using PlanSpinKeys = std::map<DirectSourceStateKey, std::int32_t, SourceDomainKeyLess>;

// Files one key and tolerates repeats that agree: a key seen with spin 1 may come again with spin
// 1, but with spin -1 it throws `inconsistent_message`. The domain is checked first because it
// indexes `keys`.
void file_plan_spin_key(std::vector<PlanSpinKeys>& keys, std::uint32_t domain, const DirectSourceStateKey& key,
                        std::int32_t spin, const char* absent_message, const char* inconsistent_message) {
  if (domain >= keys.size()) throw TrindleError::integrity(absent_message);
  const auto [entry, inserted] = keys[domain].emplace(key, spin);
  if (!inserted && entry->second != spin) throw TrindleError::integrity(inconsistent_message);
}

// Gathers the plan's keys into one map per domain. A map left empty marks a domain that no source
// or variant refers to, and the caller applies its rule for unused domains to it.
std::vector<PlanSpinKeys> process_ready_plan_keys(const DirectRecurrencePlan& plan, std::size_t domain_count) {
  std::vector<PlanSpinKeys> keys(domain_count);
  if (plan.strategy() == RecurrenceStrategy::AllFlowUnion) {
    for (const DirectSourceDispatchVariant& v : plan.source_dispatch_variants()) {
      file_plan_spin_key(keys, v.domain, DirectSourceStateKey::runtime_variant(v.source_row, v.runtime_variant),
                         v.crossed_spin_state, "process-ready union source references an absent domain",
                         "process-ready union source key has inconsistent spin semantics");
    }
  } else {
    for (const DirectSourceRow& row : plan.sources()) {
      file_plan_spin_key(keys, row.template_index, DirectSourceStateKey::spin_state(row.spin_state), row.spin_state,
                         "process-ready fixed source references an absent domain",
                         "process-ready fixed source key has inconsistent spin semantics");
    }
  }
  return keys;
}

// Every plan key of every domain with its spin value, for the look-ups of unused domains.
using ReferencedPlanKeys = std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t>>;

// Flattens the maps and drops the domain number, so that an entry of an unused domain can be
// matched with a key used in any other domain.
ReferencedPlanKeys referenced_plan_keys(std::span<const PlanSpinKeys> keys) {
  ReferencedPlanKeys out;
  for (const PlanSpinKeys& domain : keys) {
    for (const auto& [key, spin] : domain) out.emplace(key.variant, key.first, key.second, spin);
  }
  return out;
}

}  // namespace

// Checks a finished catalog in three stages, its size, then each domain's entries, then the source
// widths, and returns it unchanged. Each stage relies on the earlier ones for valid indices and
// for keys that are known to exist.
SourceDispatchCatalog check_process_ready_source_domains(SourceDispatchCatalog domains,
                                                         const DirectRecurrencePlan& plan) {
  const std::uint32_t domain_count = plan_source_domain_count(plan);
  // Equal counts are what allow the loop below to use one index for both the catalog and the
  // plan's keys.
  if (domains.size() != domain_count) {
    throw TrindleError::integrity("process-ready source-domain count disagrees with the recurrence plan");
  }
  const std::vector<PlanSpinKeys> plan_keys = process_ready_plan_keys(plan, domain_count);
  std::optional<ReferencedPlanKeys> referenced;  // built at the first unused domain
  for (std::size_t d = 0; d < domains.size(); ++d) {
    const std::vector<DirectSourceStateRecord>& entries = domains[d];
    // Canonical means not empty, with strictly ascending keys and mass slots inside the plan's
    // parameter values. Strict order also excludes duplicates: keys a, b, b fail because b is not
    // less than itself.
    bool canonical = !entries.empty();
    for (std::size_t i = 0; canonical && i < entries.size(); ++i) {
      if (i > 0 && !source_state_key_less(entries[i - 1].key, entries[i].key)) canonical = false;
      if (entries[i].descriptor.mass_tag == 1 && entries[i].descriptor.mass_parameter >= plan.parameter_value_count()) {
        canonical = false;
      }
    }
    if (!canonical) fail(ErrorKind::Integrity, "process-ready source domain {} is non-canonical or out of bounds", d);
    const PlanSpinKeys& keys = plan_keys[d];
    if (!keys.empty()) {
      // Equal counts together with a look-up of every entry prove an exact match, since the
      // entries are already known to be distinct. Three distinct entries that are all found among
      // three plan keys leave none uncovered; without the count, a missing key would go unnoticed.
      bool covers = entries.size() == keys.size();
      for (std::size_t i = 0; covers && i < entries.size(); ++i) {
        const DirectSourceStateRecord& entry = entries[i];
        const auto found = keys.find(entry.key);
        // The spin must agree with the plan and, for a key that is not a union key, also with the
        // key's own `first`. The cast reads that field as signed, so 4294967295 compares as -1.
        covers = found != keys.end() && same_key(found->first, entry.key) &&
                 found->second == entry.descriptor.crossed_spin_state &&
                 (is_union_key(entry.key) ||
                  entry.descriptor.crossed_spin_state == static_cast<std::int32_t>(entry.key.first));
      }
      if (!covers) fail(ErrorKind::Integrity, "process-ready source domain {} does not exactly cover its plan keys", d);
      continue;
    }
    if (entries.size() != 1) fail(ErrorKind::Integrity, "process-ready unused source domain {} is not a singleton", d);
    // Built at most once, and not at all when every domain is used; the plan's keys do not change
    // during the loop, so the set stays valid.
    if (!referenced) referenced = referenced_plan_keys(plan_keys);
    const DirectSourceStateKey& key = entries[0].key;
    // The spin is part of the comparison, so an entry that copies a used key but gives it another
    // spin state is refused.
    if (!referenced->contains({key.variant, key.first, key.second, entries[0].descriptor.crossed_spin_state})) {
      fail(ErrorKind::Integrity, "process-ready unused source domain {} is not an inert referenced source", d);
    }
  }
  // This route has no templates to read a width from, so it takes the width from the wavefunction
  // kind in the descriptor. It must come after the domain loop, which has shown that every key
  // looked up here is present.
  if (plan.strategy() != RecurrenceStrategy::AllFlowUnion) {
    const std::span<const DirectSourceRow> sources = plan.sources();
    for (const DirectCurrentRow& current : plan.currents()) {
      if (current.source_row == kDirectRowAbsent) continue;
      const DirectSourceRow& row = sources[current.source_row];
      const std::vector<DirectSourceStateRecord>& entries = domains[row.template_index];
      const DirectSourceStateDescriptor state = find_source_state_descriptor(
          entries.data(), entries.size(), DirectSourceStateKey::spin_state(row.spin_state));
      check_source_current_width(current, row.template_index, source_wavefunction_components(state.wavefunction_kind));
    }
  } else {
    const std::span<const DirectSourceDispatchVariant> variants = plan.source_dispatch_variants();
    for (std::size_t v = 0; v < variants.size(); ++v) {
      const DirectSourceDispatchVariant& variant = variants[v];
      // The domain index needs no check here: gathering the plan's keys has already refused a
      // variant whose domain lies outside the catalog.
      const std::vector<DirectSourceStateRecord>& entries = domains[variant.domain];
      const DirectSourceStateDescriptor state = find_source_state_descriptor(
          entries.data(), entries.size(),
          DirectSourceStateKey::runtime_variant(variant.source_row, variant.runtime_variant));
      check_source_variant_width(v, variant, source_wavefunction_components(state.wavefunction_kind));
    }
  }
  return domains;
}

}  // namespace trindle
