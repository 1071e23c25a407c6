// The sources of a compiled process's runtime schema: each the external wavefunction of one leg,
// described twice (flattened fields and a typed SourceIR) and checked against the current and
// value storage, the parameter layout and the external particles, and across sources against the
// first SourceIR seen per momentum slot and per canonical particle. Every failure is Artifact.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace trindle {

struct ExecutionManifest;
struct GenericCrossingIrManifest;
struct GenericSourceIrManifest;
struct GenericSourceRecordManifest;

// The first SourceIR recorded for each momentum slot and for each canonical particle id.
struct SourceIdentityMaps {
  std::map<std::uint64_t, const GenericSourceIrManifest*> by_momentum_slot;
  std::map<std::string_view, const GenericSourceIrManifest*> by_canonical_particle;
};

// All sources, after the current and value storage have passed their checks.
void validate_generic_sources(const ExecutionManifest& manifest);

// Source `index` alone: its typed description, the agreement of its flattened fields with it, its
// crossings and its declared states.
void validate_generic_source_ir(std::uint64_t index, const GenericSourceRecordManifest& source);

// Source `index` against the SourceIR recorded earlier for its momentum slot and its canonical
// particle, and against the mirrored identity of its antiparticle; records its own SourceIR where
// none was. The maps point into the manifest, which must outlive them.
void validate_generic_source_identity(SourceIdentityMaps& maps, std::uint64_t index,
                                      const GenericSourceRecordManifest& source);

// Factors of +-1, a finite phase that is not 0 + 0i; `name` is "declared" or "applied".
void validate_crossing_ir(std::uint64_t index, std::string_view name, const GenericCrossingIrManifest& crossing);

// Momentum kept, all factors 1, phase exactly 1 + 0i.
bool crossing_is_identity(const GenericCrossingIrManifest& crossing) noexcept;

}  // namespace trindle
