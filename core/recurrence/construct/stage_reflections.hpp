// The reflection reconciliation at the end of a stage: currents whose colour state is an adjoint
// word and the currents of the reversed word (same key otherwise) are proven mirror images by a
// folded reflection certificate; the canonical member of each proven pair is kept, the reflected one
// dropped, currents that cannot be paired lose their reflection proof, and the stage's surviving
// currents are renumbered densely. Failures are InvalidArgument.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "recurrence/construct/pending_state.hpp"
#include "recurrence/construct/reflection_certificates.hpp"

namespace trindle {

// The stage's currents are `stage_start` to the end of `state.currents`, listed in `stage_size_list`
// (one of the state's size lists). Messages: "recurrence reflection stage starts beyond current
// storage", "reflection current color state disappeared", "reversed reflection color state
// disappeared", "canonical reflection proof disappeared", "reflected reflection proof disappeared",
// "{canonical|reflected} reflection color disappeared", "{...} reflection proof carries a stale
// dynamic color identity", "pending reflection certificate count exceeds u32", "canonical reflection
// current ID exceeds u32", "reflected reflection current ID exceeds u32", "resident recurrence
// contribution count underflowed", "recurrence stage current depends on another current in the same
// stage", "recurrence current count exceeds u32", "recurrence reflection reconciliation produced a
// duplicate current".
void reconcile_stage_reflections(std::size_t stage_start, PendingConstructionState& state,
                                 std::vector<std::uint32_t>& stage_size_list,
                                 std::vector<PendingReflectionCertificate>& certificates, std::uint64_t source_count);

// The interned colour state of current `id`: "reflection current index is absent", "reflection
// current color disappeared".
const LCColorState& reflection_current_color_state(std::span<const LCColorState> interned,
                                                   std::span<const PendingCurrent> currents, std::size_t id);

}  // namespace trindle
