// The two passes that close a stage of the query-local sweep, each over the currents the stage
// created (`stage_start` to the end of the table). The contact-orbit pass keeps one contribution
// per contact-orbit owner; the reflection pass folds each current whose LC colour word is the
// reversal of another stage current's into that twin, which keeps a folded reflection certificate,
// and renumbers the stage's surviving currents densely from `stage_start`.
//
// Messages read "on-the-fly recurrence: " followed by the texts quoted below unless said
// otherwise; the errors of the operations the passes apply pass through unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "recurrence/construct/on_the_fly_template_tables.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/on_the_fly/query_local_records.hpp"

namespace trindle {

// Whether a colour state can have a reflection twin: an adjoint word (one adjoint segment carried
// by every port, exposed at its two ends) of at least two slots.
bool has_reflectable_color_shape(const LCColorState& state) noexcept;

// Keeps one contribution per contact-orbit owner among the stage's contributions that entered
// through an owner transition of `tables` (one whose entry in the contact-orbit index locates a
// transition with that ID and a contact orbit); the others all stay. Owner candidates are ranked
// by their canonical parent sides; of one owner the first in rank is kept. A stage without owner
// contributions is left untouched. InvalidArgument "contact-orbit stage current boundary exceeds
// current storage", "contact-orbit staged contribution count exceeds usize", "contact-orbit
// candidate allocation failed: {}"; Integrity "contact-orbit left parent is absent",
// "contact-orbit right parent is absent", "contact-orbit staged contribution snapshot changed
// length", "contact-orbit retained contribution count exceeds snapshot"; and unprefixed Integrity
// "contact-orbit owner candidates have a conflicting exact rank", "contact-orbit owner selection
// produced duplicate tokens" and the owner selection's own.
void select_stage_contact_orbit_owners(std::size_t stage_start, const OnTheFlyTemplateTables& tables,
                                       std::vector<QueryLocalCurrent>& currents);

// Pairs each stage current of reflectable colour with the stage current of the reversed colour
// (same key otherwise). A proven pair, whose proof phases multiply to exactly 1 and whose words
// read in opposite orientations, is folded: the member whose word has its first smallest slot
// before its last largest slot keeps a folded reflection certificate (ID: its own ID before
// renumbering) and the other is removed. A current without a provable twin loses its proof. The
// stage's keys are re-entered under the new IDs. InvalidArgument "query-local reflection stage
// starts beyond current storage", "{} exceeds u32" ("query-local reflection certificate ID",
// "canonical query-local reflection current ID", "reflected query-local reflection current ID",
// "query-local reflected current ID"); Integrity "query-local reflection color disappeared",
// "query-local reversed reflection color disappeared", "canonical query-local reflection proof
// disappeared", "reflected query-local reflection proof disappeared", "{canonical|reflected}
// query-local color disappeared", "{canonical|reflected} query-local reflection proof has a stale
// color identity", "{canonical|reflected} query-local reflection color disappeared",
// "query-local reflection stage depends on another current in the same stage", "query-local
// reflection reconciliation produced a duplicate current".
void reconcile_query_local_reflections(std::size_t stage_start, std::uint64_t source_count,
                                       DynamicLcColorStateInterner& color_states,
                                       std::vector<QueryLocalCurrent>& currents, QueryLocalKeyIndex& keys);

}  // namespace trindle
