// The process remap of a shared root schedule: processes that differ only by a relabelling of
// their legs, helicities, colour flows and template identities share one direct plan, and each
// turns it into its own plan through the remap its process binding carries. Only
// topology-replay plans are remapped; every other strategy must come with the identity.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "recurrence/bootstrap/process_remap.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"

namespace trindle {

// The rules of a remap on its own, first failure wins (Integrity): the bijection digest text (as
// `decode_recurrence_sha256_hex`); "source slots", "public flows" and "physical sectors" as
// permutations; "process-ready recurrence source-state remap is malformed" for signs other than
// +1 and -1, sign lists of another length or offsets that are not 0, ..., the index count and
// non-decreasing; each source's state slice as a permutation ("source states"); the four sparse
// bijections: "process-ready sparse recurrence bijection is malformed" (a value outside the
// domain, a fixed point, `from` not strictly increasing, a repeated `to`), "process-ready sparse
// recurrence changes do not form a bijection" (the `from` and `to` sets differ).
void check_process_ready_remap(const RecurrenceProcessRemap& remap);

// Integrity "process-ready recurrence {label} is not a permutation" for a value at or above the
// length, "process-ready recurrence {label} repeats an index" for a value seen before; scanned
// front to back.
void check_remap_permutation(std::span<const std::uint32_t> values, std::string_view label);

// The image of `value`: Integrity "recurrence process remap input is outside its domain" at or
// above `count`.
std::uint32_t apply_sparse_bijection(const RecurrenceSparseBijection& bijection, std::uint32_t value);

// Whether every source's slice of the state indices is 0, 1, ..., length - 1.
bool source_state_remap_is_identity(const RecurrenceProcessRemap& remap) noexcept;

// The process's plan. The remap's domains must be the plan's counts (Integrity "recurrence
// process remap domain counts disagree with the root schedule"; the public-flow length only on a
// topology-replay plan); the identity remap returns `plan` itself, untouched. Otherwise the plan
// must be a topology-replay plan (Compatibility "cross-process recurrence sharing currently
// supports topology-replay schedules only") without parameter-slot changes (Compatibility
// "cross-process recurrence sharing does not support prepared-parameter reordering"); its
// currents, sources, row groups, replay targets, public helicities and source-state assignments
// are relabelled and the plan rebuilt with full validation.
DirectRecurrencePlan apply_process_remap(DirectRecurrencePlan plan, const RecurrenceProcessRemap& remap);

}  // namespace trindle
