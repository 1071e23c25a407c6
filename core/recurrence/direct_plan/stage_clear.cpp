/*
 * Clears the arena planes of one stage's propagated currents, passing each matching current's
 * component range to clear_direct_plane_range.
 */
#include "recurrence/direct_plan/stage_clear.hpp"

#include <limits>
#include <span>

#include "common/error.hpp"
#include "direct_arena/storage.hpp"

namespace trindle {

void clear_direct_stage_currents(const DirectWorkspaceView& arena, const DirectRecurrencePlan& plan,
                                 std::uint16_t stage, std::uint32_t point_count, bool selected,
                                 std::uint32_t sector) {
  // A plane spans point_pitch values: length 24 with pitch 8 gives 3 planes. A zero pitch yields 0
  // planes and avoids the division.
  const std::uint64_t planes = arena.point_pitch == 0 ? 0 : arena.current_len / arena.point_pitch;
  if (planes > std::numeric_limits<std::uint32_t>::max()) {
    fail(ErrorKind::Integrity, "direct recurrence current plane count exceeds u32 during stage clear");
  }
  const std::span<double> real(arena.current_re, static_cast<std::size_t>(arena.current_len));
  const std::span<double> imag(arena.current_im, static_cast<std::size_t>(arena.current_len));
  for (const DirectCurrentRow& current : plan.currents()) {
    if (current.node_kind != DirectNodeKind::Propagated || current.stage != stage) continue;
    // The sector matters only when selected is true; otherwise every propagated current of the
    // stage is cleared.
    if (selected && !plan.selector_domain_contains_sector(current.selector_domain, sector)) continue;
    clear_direct_plane_range(real, imag, static_cast<std::uint32_t>(planes), arena.point_pitch, point_count,
                             current.component_base, current.component_count, "recurrence current arena");
  }
}

}  // namespace trindle
