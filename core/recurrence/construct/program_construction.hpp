// Recurrence construction's entry: a validated process and its validated template become the
// recurrence program, with progress events for the caller and the construction telemetry.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "recurrence/construct/construction_telemetry.hpp"
#include "recurrence/fermion_ordering/external_fermion_ordering.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "recurrence/program/recurrence_program.hpp"
#include "recurrence/template/template_gate.hpp"

namespace trindle {

struct ConstructionResult {
  RecurrenceProgram program;
  ConstructionTelemetry telemetry;
};

// The program of `process` on `recurrence_template`; events go to `observer` (none: no events),
// whose error ends construction unchanged. With `telemetry` off no clock is read and the telemetry
// stays zero. The first failure of a phase, or of the entry's own checks (messages in the .cpp),
// ends construction with nothing built.
ConstructionResult construct_recurrence_program(const RecurrenceProcess& process,
                                                const RecurrenceTemplate& recurrence_template,
                                                const LoweringProgressObserver* observer, bool telemetry);

// The ordering context of the process's external fermions, its endpoint ownership authenticated
// against the pairing tables and the template's colour representations.
ExternalFermionOrdering authenticate_fermion_ordering(const RecurrenceProcess& process, const RecurrenceTemplateView& view);

// The stage arithmetic of a construction: stages per lane (source slots minus 2, none below two
// slots), stage_total over the lanes ("recurrence construction stage count exceeds usize") and
// phase_total = stage_total + 3, saturating.
struct ConstructionPhaseTotals {
  std::uint64_t stages_per_lane = 0;
  std::uint64_t stage_total = 0;
  std::uint64_t phase_total = 0;
  friend bool operator==(const ConstructionPhaseTotals&, const ConstructionPhaseTotals&) = default;
};
ConstructionPhaseTotals construction_phase_totals(std::uint64_t lane_count, std::uint64_t source_slot_count);

// The two helicity proofs the process declares: (pure-massless adjoint support, global flip).
struct HelicityProofFlags {
  bool support = false;
  bool global_flip = false;
};
HelicityProofFlags read_helicity_proofs(std::span<const std::string_view> names);

// One optional maximum per template coupling order (sorted names); a limit on an order the
// template lacks is skipped. "process coupling limit string {} is absent", "coupling limit {}
// minimum {} is not supported" (a nonzero minimum, whatever the order).
std::vector<std::optional<std::uint32_t>> collect_process_coupling_limits(
    const RecurrenceProcess& process, std::span<const std::string_view> process_strings,
    std::span<const std::string_view> coupling_order_names);

}  // namespace trindle
