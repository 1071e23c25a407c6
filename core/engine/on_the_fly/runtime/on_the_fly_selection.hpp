// The selections of an on-the-fly runtime as its evaluation routes handle them: the prepared
// selection (public ordinals, ID texts and the requested lists it was prepared from), its match
// against the next call's ID sets or ordinal lists, the pending and retained selections with their
// promotion, the building of a new selection for either colour lane (with the leading-colour
// queries its family is prepared from), the conversion of batch ID sets into the ordinal lists of
// the per-point route, and the point-major momentum workspace the lanes execute on.
//
// Everything here works on explicit inputs (the selector domain, the compact seed, the requested
// lists, the momentum view); the runtime's on-the-fly lane owns the state and calls the lane
// around these steps. "Contracted" means the lane treats colour as contracted.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/native_runtime/execution_lanes.hpp"
#include "recurrence/on_the_fly/lc_reduction_targets.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/on_the_fly/selected_ordinals.hpp"
#include "recurrence/on_the_fly/selector_domain.hpp"

namespace trindle {

// The colour ID of the single colour component of a contracted selection.
inline constexpr std::string_view kContractedColorId = "color:contracted";

// A prepared selection.
struct OnTheFlySelection {
  // The public helicity ordinals, in selection order.
  std::vector<std::uint64_t> helicity_ordinals;
  // Leading colour: the public LC colour ordinals; contracted: the single ordinal 0.
  std::vector<std::uint64_t> color_ordinals;
  // One "h:" ID per selected helicity.
  std::vector<std::string> helicity_ids;
  // Leading colour: one "flow:" ID per selected colour; contracted: "color:contracted".
  std::vector<std::string> color_ids;
  // Exactly the lists the preparation was given; absent where the call did not restrict the axis.
  std::optional<std::vector<std::uint64_t>> requested_helicity_ordinals;
  std::optional<std::vector<std::uint64_t>> requested_color_ordinals;
  // Leading colour: helicities x colours; contracted: helicities x structural colours.
  std::uint64_t query_count = 0;

  friend bool operator==(const OnTheFlySelection&, const OnTheFlySelection&) = default;
};

// Whether `selection` answers the ID sets of a call. Per axis: both absent match; one absent does
// not (the stored side is present when the selection was prepared with a requested list for that
// axis); both present match when the set holds as many IDs as the selection and every ID of the
// selection. Both axes must match.
bool selection_matches_ids(const OnTheFlySelection& selection, RouteSelection helicities, RouteSelection colors);
bool selection_matches_ids(const OnTheFlySelection& selection, const OnTheFlyIdSet& helicities,
                           const OnTheFlyIdSet& colors);

// Whether `selection` was prepared from exactly these requested lists: per axis both absent, or
// both present with the same ordinals in the same order.
bool selection_matches_ordinals(const OnTheFlySelection& selection, const SelectedOrdinals& requested);

// The pending selection (present only between a preparation and the end of the call that made
// it), the retained selections (at most one after any successful call) and the current retained
// index.
struct OnTheFlySelections {
  std::optional<OnTheFlySelection> pending;
  std::vector<OnTheFlySelection> retained;
  std::optional<std::uint64_t> retained_index;

  // The selection in force: the pending one, else the retained one at the current index when
  // the index is inside the list; null without either.
  const OnTheFlySelection* in_force() const noexcept;
  // The retained selection at the current index, or null.
  const OnTheFlySelection* current_retained() const noexcept;

  // Room for one retained entry, reserved once so that promotion never allocates. InvalidArgument
  // "on-the-fly prepared-selection allocation failed: {}".
  void reserve_retained();
  // After a successful call: a pending selection becomes the only retained one, at index 0.
  // Without one nothing changes. Allocates nothing once `reserve_retained` has run.
  void promote();
  // Drops the pending selection, the retained ones and the index.
  void clear() noexcept;
};

// The point count of an on-the-fly lane execution. InvalidArgument "on-the-fly point count exceeds
// u32" for 2^32 points or more.
std::uint32_t check_on_the_fly_point_count(std::uint64_t points);

// Batch ID sets as the ordinal lists of the per-point route. Internal "compact selector ordinals
// require an on-the-fly execution lane" unless `kind` is on-the-fly; on a contracted lane a colour
// set is Selector "on-the-fly contracted color does not expose color selector ordinals" and only
// the helicity set is resolved; otherwise `resolve_selected_ordinals` with both sets, its errors
// unchanged.
SelectedOrdinals resolve_compact_selector_ordinals(ExecutionKind kind, const OnTheFlySelectorDomain& domain,
                                                   bool contracted, RouteSelection helicities, RouteSelection colors);

// The ID sets of a call as `resolve_selected_ordinals` takes them.
std::optional<std::set<std::string>> on_the_fly_id_set(RouteSelection ids);
std::optional<std::set<std::string>> on_the_fly_id_set(const OnTheFlyIdSet& ids);

// ---------------------------------------------------------------------------------------------
// Collectors. Each stops at the first failing position and throws its error.

// The "h:" IDs of every position of the helicity selection (the list, or the whole axis).
std::vector<std::string> collect_helicity_ids(const OnTheFlySelectorDomain& domain,
                                              const std::optional<std::vector<std::uint64_t>>& helicities);
// The ordinals at positions [first, last) of the colour selection on an axis of `axis_size`
// (`selected_ordinal_at`, label "color").
std::vector<std::uint64_t> collect_color_ordinals(const std::optional<std::vector<std::uint64_t>>& colors,
                                                  std::uint64_t axis_size, std::uint64_t first, std::uint64_t last);
// The "flow:" IDs of every position of the LC colour selection.
std::vector<std::string> collect_lc_color_ids(const OnTheFlySelectorDomain& domain,
                                              const std::optional<std::vector<std::uint64_t>>& colors);

// The shape of the LC queries of a selection: h = the helicity list's length or the helicity axis
// size, c likewise on the LC colour axis, and h x c queries. Selector "on-the-fly selector:
// selected LC query count exceeds usize" when the product overflows.
struct LcQueryShape {
  std::uint64_t helicities = 0;
  std::uint64_t colors = 0;
  std::uint64_t queries = 0;
};
LcQueryShape lc_query_shape(const OnTheFlySelectorDomain& domain,
                            const std::optional<std::vector<std::uint64_t>>& helicities,
                            const std::optional<std::vector<std::uint64_t>>& colors);

// Query `query` of the selection (helicity-major): helicity position query div c and colour
// position query mod c mapped to their ordinals, decoded with `decode_public_selection_query` and
// given the single reduction target (helicity position, colour position, 1.0). Selector
// "on-the-fly selector: selected LC query ordinal is out of bounds" at or past the shape's query
// count; the errors of the ordinal lookups, the decoder and the target attachment unchanged.
LcQueryRequest next_lc_query(const OnTheFlySelectorDomain& domain, const OnTheFlyProcessSeed& seed,
                             const std::optional<std::vector<std::uint64_t>>& helicities,
                             const std::optional<std::vector<std::uint64_t>>& colors, const LcQueryShape& shape,
                             std::uint64_t query);
// Every query of the selection, in order.
std::vector<LcQueryRequest> collect_lc_queries(const OnTheFlySelectorDomain& domain, const OnTheFlyProcessSeed& seed,
                                               const std::optional<std::vector<std::uint64_t>>& helicities,
                                               const std::optional<std::vector<std::uint64_t>>& colors);

// ---------------------------------------------------------------------------------------------
// New selections: what a preparation builds before it hands the selection to the lane.

// A new leading-colour selection with the queries of its family.
struct LcSelectionRequest {
  OnTheFlySelection selection;
  std::vector<LcQueryRequest> queries;
};

// The requested lists checked (`validate_selected_ordinals`: helicities against the helicity
// axis, label "helicity", colours against the LC colour axis, label "color"), the selected
// helicity ordinals and IDs, the colour ordinals and IDs, and the queries; the query count is the
// number of queries. Every error unchanged.
LcSelectionRequest build_lc_selection(const OnTheFlySelectorDomain& domain, const OnTheFlyProcessSeed& seed,
                                      const SelectedOrdinals& requested);

// A new contracted selection over `structural_color_count` structural colours. The lists checked
// as above; then Selector "on-the-fly contracted color selection is unavailable" for a requested
// colour list; Integrity "on-the-fly contracted owner basis disagrees with compact structural
// selectors" unless the structural colour count equals the LC colour axis size; InvalidArgument
// "on-the-fly contracted query count exceeds usize" when helicities x structural colours
// overflows. The colour ordinals are [0], the colour IDs ["color:contracted"].
OnTheFlySelection build_contracted_selection(const OnTheFlySelectorDomain& domain,
                                             std::uint64_t structural_color_count, const SelectedOrdinals& requested);

// ---------------------------------------------------------------------------------------------
// The point-major momentum workspace.

// The number of f64 values of `points` points of `legs` legs: points x legs x 4. InvalidArgument
// "on-the-fly momentum shape exceeds usize" when points x legs exceeds 2^62 - 1.
std::uint64_t on_the_fly_momentum_value_count(std::uint64_t points, std::uint64_t legs);

// Grows `workspace` to `values` values (new ones zero); it never shrinks. InvalidArgument
// "on-the-fly point-major workspace allocation failed: {}".
void grow_on_the_fly_momentum_workspace(std::vector<double>& workspace, std::uint64_t values);

// Packs the momenta of `view` point-major into `workspace`: point p, leg l (of the process's
// `legs`, in process order) at (p x legs + l) x 4, the four components as the view reads them (a
// contiguous batch unchanged or through its input crossing, per-point entries entry by entry).
// Returns the number of values written. The shape and growth errors above; Integrity "on-the-fly
// momentum view omits an external leg" for a point that holds fewer legs than the process.
std::uint64_t fill_on_the_fly_momentum_workspace(std::vector<double>& workspace, const ValidatedMomentumView& view,
                                                 std::uint64_t legs);

}  // namespace trindle
