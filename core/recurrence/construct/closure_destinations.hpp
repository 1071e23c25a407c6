// The checks that tie closures to the process's colour and fermion structure: whether the colour
// components a closure produced realize a physical LC sector, and, once the closure map is
// filled, whether every closure destination realizes a pairing rule of the process and, in a
// three-line sector, a certified traversal for each. Pure; nothing is changed.
//
// Every failure is InvalidArgument.
#pragma once

#include <cstdint>
#include <map>
#include <span>

#include "recurrence/color/lc_color.hpp"
#include "recurrence/construct/closure_candidates.hpp"
#include "recurrence/construct/closure_sectors.hpp"
#include "arena_plan/recurrence_strategy.hpp"
#include "recurrence/process/fermion_pairing_tables.hpp"

namespace trindle {

// Singlet and single-trace sectors: the components equal the sector's, in order. Open-lines
// sectors: a one-to-one matching of equal components in any order, and under contracted colour
// union only for the first sector of its open-string set. "unsupported recurrence LC sector kind {}".
bool closure_components_match_sector(RecurrenceStrategy layout, std::span<const LCColorComponent> components,
                                     const PreparedClosureSector& sector);

// Every distinct destination (sector, source-state assignment) of `closures`, ascending; nothing
// without pairing data. Per destination: "prepared closure sector is absent", "closure destination
// for sector {} realizes no fermion pairing rule", "closure destination for sector {} references
// absent pairing rule {}", "unsupported recurrence LC sector kind {}"; in a three-line sector, per
// rule, "three-line closure sector {} pairing {} has an uncertified traversal", "three-line closure
// sector {} pairing {} has a traversal certificate for sector {} pairing {}", "three-line closure
// sector {} pairing {} realizes no certified traversal"; then "closure obligation open-line
// component count is inconsistent" for an open-lines sector whose line count is not its
// component count.
void check_closure_destinations(const PendingClosureMap& closures, const FermionPairingTables* pairing,
                                const std::map<std::uint32_t, PreparedClosureSector>& sectors);

}  // namespace trindle
