// The process-ready plan of the recurrence bootstrap image: the five references of a plan
// summary that the process-ready load needs (runtime container, process binding, the container
// member that holds the plan, and the optional colour-projection certificate and helicity
// dispatch), in the compact record encoding of the image body.
//
// Fields are written in their declared order: integers in their shortest variable-length form,
// strings and lists with a u64 length, i32 list elements zigzag-mapped, presence bytes and
// booleans as 0 or 1. Decoding checks the encoding only (the values are the loader's to judge)
// and charges the body decoder's budget before it reads or reserves anything.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "recurrence/manifest/plan_summary.hpp"

namespace trindle {

class RecordDecoder;

struct RecurrenceProcessReadyPlan {
  RecurrenceRuntimeContainer runtime_schedule;
  RecurrenceProcessBinding process_binding;
  RecurrenceRuntimeContainerMember runtime_container_member;
  std::optional<RecurrenceColorProjectionCertificate> color_projection_certificate;
  std::optional<RecurrenceHelicityDispatchReference> helicity_dispatch;

  bool operator==(const RecurrenceProcessReadyPlan&) const = default;
};

// Decodes one plan from the body decoder, which then stands just after it. Failures are those of
// the compact record encoding (Serialization; the image reader adds its context).
RecurrenceProcessReadyPlan decode_process_ready_plan(RecordDecoder& decoder);

// Appends the plan's encoding, and its exact length.
void bootstrap_encode_ready_plan(std::vector<std::uint8_t>& out, const RecurrenceProcessReadyPlan& plan);
std::uint64_t bootstrap_ready_plan_size(const RecurrenceProcessReadyPlan& plan);

// The plan's last field alone: the presence byte, then the reference.
void bootstrap_encode_helicity_dispatch(std::vector<std::uint8_t>& out,
                                        const std::optional<RecurrenceHelicityDispatchReference>& dispatch);
std::uint64_t bootstrap_helicity_dispatch_size(const std::optional<RecurrenceHelicityDispatchReference>& dispatch);

// The plan of a recurrence execution manifest's plan summary: copies of its runtime schedule,
// its process binding (remap included), its helicity dispatch, and the runtime container member
// and colour-projection certificate of its inspection summary; nothing else, and nothing
// checked. The result shares no storage with the summary.
RecurrenceProcessReadyPlan project_bootstrap_plan_record(const RecurrencePlanSummary& plan);

}  // namespace trindle
