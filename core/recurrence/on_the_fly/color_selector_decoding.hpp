// The decoding of one public selection against the process seed: the public LC colour selector
// turned into colour components over construction source slots with their closure anchor and
// structural digest, the one source state of every source anchor that carries the selected public
// helicity, and the physical selector shape that every decoded colour selector has.
//
// Errors are TrindleErrors prefixed "on-the-fly recurrence: ": InvalidArgument for a selection that
// does not fit the process, Integrity for a fact the seed should have guaranteed. A fault that the
// earlier checks of a call rule out is Internal "{what}: internal invariant violated".
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/color/lc_color.hpp"
#include "recurrence/on_the_fly/decoded_query.hpp"
#include "recurrence/on_the_fly/lc_color_codec.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"

namespace trindle {

// A colour selector spelled in construction source slots.
struct DecodedColorSelector {
  // None for a singlet; one trace (its least rotation) for a single trace; one open string per
  // open line, in the canonical word order.
  std::vector<LCColorComponent> color_components;
  Sha256Digest selector_digest{};     // structural_selector_digest of `color_components`
  std::uint32_t closure_anchor = 0;  // the source slot at which the selector is closed

  friend bool operator==(const DecodedColorSelector&, const DecodedColorSelector&) = default;
};

// The slots of the coloured (not singlet) source anchors.
std::set<std::uint32_t> colored_source_slots(std::span<const SourceAnchor> source_anchors);

// `selector` (over public slots) over the seed's source slots; entry p of `public_to_source` is
// the source slot whose public slot is p (the inverse of the seed's external permutation).
//
// Singlet: "singlet selector is invalid for a process with colored external sources"; Integrity
// "singlet seed unexpectedly contains pairing classes". Closes at the first fermion source, else
// the first source.
//
// Single trace: "single-trace selector is invalid for a seed with open-line pairing classes"; the
// word mapped to source slots ("single-trace word is empty", "single-trace word public slot is out
// of bounds"), then covering ("decoded selector repeats a colored source slot", "decoded selector
// does not cover every colored source exactly once"), then "single-trace selector contains a
// non-adjoint external source". Closes at the last slot of the least rotation.
//
// Open lines: "open-line selector requires pairing classes and nonempty blocks"; every block mapped
// ("open-line block is empty", "open-line block public slot is out of bounds"), then covering as
// above, then "open-line block must be fundamental, zero or more adjoints, antifundamental".
// Closes where the canonical open-line form closes; the components are stored in the canonical word
// order, the rotation of that form fixing the anchor alone.
DecodedColorSelector decode_public_color_selector(const OnTheFlyProcessSeed& seed,
                                                  std::span<const std::uint32_t> public_to_source,
                                                  LcColorSelector selector);

// One record per source anchor, in seed order: the helicity of the anchor's public slot (entry s of
// the seed's external permutation, s the anchor's slot) in `public_helicities` (one per public
// slot), and the one state of the anchor with that public helicity. Integrity "external permutation
// source slot is absent"; "source slot {s} has {n} states for public helicity {h}, expected exactly
// one". The first failing anchor ends the walk.
std::vector<SourceStateSelection> collect_source_helicity_states(const OnTheFlyProcessSeed& seed,
                                                                 std::span<const std::int32_t> public_helicities);

// Whether `components` have the physical selector shape over `seed`: their slots together are the
// seed's coloured source slots, each once; with no coloured source there is no component and the
// seed has no pairing classes; with pairing classes there is at least one component and each is an
// open string running from a fundamental source over adjoint sources to an antifundamental one;
// otherwise there is exactly one trace, through adjoint sources only.
bool selector_has_physical_shape(const OnTheFlyProcessSeed& seed, std::span<const LCColorComponent> components);

}  // namespace trindle
