// The closures of the program written destination by destination: the resolved helicities of the
// non-zero closures, the amplitude destinations (sector, source-state assignment) in ascending
// order, and one pass over the closures (or the projected closures) that emits each non-zero one
// as a closure term of its destination, with its proof rows, and then gives the exact-zero ones
// their proof rows.
//
// Every failure is InvalidArgument.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "recurrence/construct/closure_candidates.hpp"
#include "recurrence/construct/closure_proof_rows.hpp"
#include "recurrence/construct/color_projection.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "recurrence/program/recurrence_program.hpp"

namespace trindle {

struct ResolvedHelicityTable {
  std::vector<RecurrenceResolvedHelicity> records;  // ID = position
  std::map<SourceStateAssignment, std::uint32_t> index;
};

// The distinct non-empty assignments of the non-zero closures, ascending, each resolved.
ResolvedHelicityTable build_resolved_helicities(const RecurrenceProcess& process, const PendingClosureMap& closures);

// The resolved helicity of `assignment` in `index`; none for the empty assignment or one not listed.
std::optional<std::uint32_t> resolved_helicity_of(const std::map<SourceStateAssignment, std::uint32_t>& index,
                                                  const SourceStateAssignment& assignment);

using ClosureDestinationKey = std::pair<std::uint32_t, SourceStateAssignment>;  // (sector, assignment)

// The distinct (sector, assignment) of the non-zero closures, ascending.
std::vector<ClosureDestinationKey> closure_destination_keys(const PendingClosureMap& closures);

// "recurrence closure term requires at least one parent current", "recurrence closure parent count
// exceeds u32", "recurrence closure term factor must not be zero".
RecurrenceClosureTerm recurrence_closure_term(std::uint32_t id, std::uint32_t destination, std::uint32_t template_id,
                                              std::optional<std::uint32_t> quantum_flow,
                                              std::vector<std::uint32_t> parents, const ExactComplexRational& factor,
                                              std::optional<std::uint32_t> color_witness_term);

// "recurrence amplitude destination range start {} plus count {} exceeds u64", "recurrence
// amplitude destination requires closure terms".
RecurrenceAmplitudeDestination recurrence_amplitude_destination(std::uint32_t id, std::uint32_t sector,
                                                                std::optional<std::uint32_t> resolved_helicity,
                                                                std::uint64_t start, std::uint64_t count);

struct ClosureEmission {
  std::vector<RecurrenceAmplitudeDestination> destinations;
  std::vector<RecurrenceClosureTerm> terms;
  ClosureProofTables proofs;
};

// The emission over `closures` (live numbering through the context's current map) or, with a
// projection, over its projected closures; then the exact-zero closures' proof rows. "closure
// destination ID exceeds u32", "resolved-helicity destination disappeared", "closure parent is
// absent", "runtime closure-term count exceeds u32", "ordered closure emission skipped a destination
// prefix", "ordered closure emission left a destination prefix unconsumed", and the term,
// destination and proof-row messages.
ClosureEmission emit_ordered_closures(const std::vector<ClosureDestinationKey>& keys,
                                      const std::map<SourceStateAssignment, std::uint32_t>& resolved_helicities,
                                      const PendingClosureMap& closures, const ColorProjection* projection,
                                      const ClosureProofContext& context);

}  // namespace trindle
