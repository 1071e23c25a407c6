// The source domains of a recurrence process: for every source domain of its direct plan, the
// dispatch keys that occur in it, ascending, each with what the process's SourceIR says the key
// means (crossed helicity, chirality and spin state, spin class, orientation and prepared mass
// slot). The execution-manifest route builds them by cross-checking the plan's sources with the
// SourceIR templates; the process-ready route carries them precomputed and checks them against
// the plan instead.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "arena_plan/interaction_routines.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"
#include "arena_plan/source_catalog.hpp"
#include "recurrence/manifest/runtime_metadata.hpp"

namespace trindle {

// One entry of the runtime parameter name table: a plain parameter (`real_index` its parameter
// index, never an imaginary slot), or a complex parameter grouped by its runtime name (the
// parameter indices of its real and, when given, imaginary component records).
struct RecurrenceParameterNameEntry {
  bool is_complex = false;
  std::uint32_t real_index = 0;
  std::optional<std::uint32_t> imaginary_index;

  bool operator==(const RecurrenceParameterNameEntry&) const = default;
};
// By exact name, bytewise order.
using RecurrenceParameterNameTable = std::map<std::string, RecurrenceParameterNameEntry, std::less<>>;

// What the source checks read of the execution manifest's runtime metadata.
struct RecurrenceSourceMetadata {
  std::span<const RecurrenceSourceTemplate> source_templates;
  std::span<const RecurrenceExternalLeg> external_legs;
  std::span<const RecurrenceParticleMass> particle_masses;
  std::span<const RecurrenceParameterProjection> parameter_projection;
};

// The plan's source-domain count: the header's "source templates or dispatch domains" count (the
// templates of fixed sources, the runtime dispatch domains under all-flow union).
std::uint32_t plan_source_domain_count(const DirectRecurrencePlan& plan) noexcept;

// The semantics of one source row against its template and external leg (all Integrity unless
// noted): "recurrence SourceIR particle disagrees with its external leg"; the crossing of an
// initial-state leg ("recurrence source helicity overflows", "... chirality overflows", "... spin
// state overflows"); the spin class (Compatibility "Direct-Arena recurrence does not yet support
// ghost or auxiliary external sources", "recurrence SourceIR statistics, family, and component
// dimension are incompatible"); the mass slot (Compatibility "massive recurrence SourceIR has no
// prepared mass-parameter slot", "recurrence source mass parameter {} has no runtime projection",
// "recurrence source mass parameter has no real prepared projection", "recurrence source mass
// projection is not its real component", Compatibility "recurrence source mass parameter {} has no
// prepared parameter slot", "recurrence source mass prepared slot exceeds the direct plan").
DirectSourceStateDescriptor check_source_against_source_ir(const RecurrenceSourceTemplate& source_template,
                                                           const RecurrenceExternalLeg& leg,
                                                           const RecurrenceSourceMetadata& metadata,
                                                           const RecurrenceParameterNameTable& names,
                                                           std::uint32_t parameter_value_count);

// The plan's sources against the SourceIR templates and external legs, giving the source domains.
// Fixed sources are keyed by their row's spin state under their template; the dispatch variants
// of an all-flow-union plan by (source row, runtime variant) under their domain. A domain that no
// source uses (a source template of the model that no external leg of the process takes) holds one
// inert entry, a copy of the first key of the first used domain, which no source row reaches; so
// the domains pass the dispatch-catalog check and the process-ready check alike. Integrity:
// "recurrence direct plan references an absent SourceIR template", "recurrence direct source
// references an absent external leg", "recurrence direct source spin class disagrees with crossed
// SourceIR metadata", "recurrence source variant references an absent SourceIR template", "...
// an absent source row", "... an absent external leg", "recurrence union source variant disagrees
// with its dispatch domain or crossed SourceIR state", "source current {} and source template {}
// have different component dimensions" (a fixed source's template, whose whole wavefunction the
// fill writes, against the width of its current), "source variant {} and source template {} have
// different component dimensions" (a union variant's template against the count it projects), and
// the errors above.
SourceDispatchCatalog check_plan_sources_against_source_ir(const DirectRecurrencePlan& plan,
                                                           const RecurrenceSourceMetadata& metadata,
                                                           const RecurrenceParameterNameTable& names,
                                                           std::uint32_t parameter_value_count);

// The source domains a process-ready recipe carries, checked against the plan and returned.
// Integrity: "process-ready source-domain count disagrees with the recurrence plan"; "process-ready
// union source references an absent domain", "process-ready union source key has inconsistent
// spin semantics" (or "fixed" for the other plans); "process-ready source domain {} is
// non-canonical or out of bounds", "process-ready source domain {} does not exactly cover its plan
// keys", "process-ready unused source domain {} is not a singleton", "process-ready unused source
// domain {} is not an inert referenced source", "source current {} and source template {} have
// different component dimensions" (a fixed source's spin class against the width of its current),
// "source variant {} and source template {} have different component dimensions" (a union
// variant's spin class against the count it projects).
SourceDispatchCatalog check_process_ready_source_domains(SourceDispatchCatalog domains,
                                                         const DirectRecurrencePlan& plan);

}  // namespace trindle
