#include "engine/on_the_fly/runtime/on_the_fly_selection.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "common/error.hpp"
#include "evaluator/allocation_failure.hpp"
#include "recurrence/on_the_fly/public_selection_query.hpp"

namespace trindle {
namespace on_the_fly_selection_rules {

// The largest points x legs product a workspace shape may have.
constexpr std::uint64_t kMaximumPointLegs = (std::uint64_t{1} << 62) - 1;

bool holds_id(const CheckedSelection& ids, const std::string& id) { return std::ranges::binary_search(ids, id); }
bool holds_id(const std::set<std::string, std::less<>>& ids, const std::string& id) { return ids.contains(id); }

// One axis of `selection_matches_ids`: `given` is null when the call names no set.
template <typename Ids>
bool axis_matches_ids(std::span<const std::string> stored, bool stored_present, const Ids* given) {
  if (!stored_present || given == nullptr) return !stored_present && given == nullptr;
  if (given->size() != stored.size()) return false;
  return std::ranges::all_of(stored, [&](const std::string& id) { return holds_id(*given, id); });
}

// The ordinals of every position of a selection (the list, or the whole axis of `axis_size`).
std::vector<std::uint64_t> selected_ordinals(const std::optional<std::vector<std::uint64_t>>& list,
                                             std::uint64_t axis_size, std::string_view label) {
  if (list) return *list;
  std::vector<std::uint64_t> ordinals;
  for (std::uint64_t position = 0; position < axis_size; ++position) {
    ordinals.push_back(selected_ordinal_at(list, axis_size, position, label));
  }
  return ordinals;
}

}  // namespace on_the_fly_selection_rules

// ---------------------------------------------------------------------------------------------
// Matching and the selection state.

bool selection_matches_ids(const OnTheFlySelection& selection, RouteSelection helicities, RouteSelection colors) {
  using on_the_fly_selection_rules::axis_matches_ids;
  return axis_matches_ids(selection.helicity_ids, selection.requested_helicity_ordinals.has_value(), helicities) &&
         axis_matches_ids(selection.color_ids, selection.requested_color_ordinals.has_value(), colors);
}

bool selection_matches_ids(const OnTheFlySelection& selection, const OnTheFlyIdSet& helicities,
                           const OnTheFlyIdSet& colors) {
  using on_the_fly_selection_rules::axis_matches_ids;
  return axis_matches_ids(selection.helicity_ids, selection.requested_helicity_ordinals.has_value(),
                          helicities ? &*helicities : nullptr) &&
         axis_matches_ids(selection.color_ids, selection.requested_color_ordinals.has_value(),
                          colors ? &*colors : nullptr);
}

bool selection_matches_ordinals(const OnTheFlySelection& selection, const SelectedOrdinals& requested) {
  return selection.requested_helicity_ordinals == requested.helicity_ordinals &&
         selection.requested_color_ordinals == requested.lc_color_ordinals;
}

const OnTheFlySelection* OnTheFlySelections::current_retained() const noexcept {
  if (!retained_index || *retained_index >= retained.size()) return nullptr;
  return &retained[*retained_index];
}

const OnTheFlySelection* OnTheFlySelections::in_force() const noexcept {
  return pending ? &*pending : current_retained();
}

void OnTheFlySelections::reserve_retained() {
  if (retained.capacity() != 0) return;
  if (const std::string_view reason = allocation_failure([&] { retained.reserve(1); }); !reason.empty()) {
    fail(ErrorKind::InvalidArgument, "on-the-fly prepared-selection allocation failed: {}", reason);
  }
}

void OnTheFlySelections::promote() {
  if (!pending) return;
  retained.clear();
  retained.push_back(std::move(*pending));
  pending.reset();
  retained_index = 0;
}

void OnTheFlySelections::clear() noexcept {
  pending.reset();
  retained.clear();
  retained_index.reset();
}

std::uint32_t check_on_the_fly_point_count(std::uint64_t points) {
  if (points > std::numeric_limits<std::uint32_t>::max()) {
    throw TrindleError(ErrorKind::InvalidArgument, "on-the-fly point count exceeds u32");
  }
  return static_cast<std::uint32_t>(points);
}

std::optional<std::set<std::string>> on_the_fly_id_set(RouteSelection ids) {
  if (ids == nullptr) return std::nullopt;
  return std::set<std::string>(ids->begin(), ids->end());
}

std::optional<std::set<std::string>> on_the_fly_id_set(const OnTheFlyIdSet& ids) {
  if (!ids) return std::nullopt;
  return std::set<std::string>(ids->begin(), ids->end());
}

SelectedOrdinals resolve_compact_selector_ordinals(ExecutionKind kind, const OnTheFlySelectorDomain& domain,
                                                   bool contracted, RouteSelection helicities, RouteSelection colors) {
  if (kind != ExecutionKind::OnTheFly) {
    throw TrindleError(ErrorKind::Internal, "compact selector ordinals require an on-the-fly execution lane");
  }
  if (!contracted) return resolve_selected_ordinals(domain, on_the_fly_id_set(helicities), on_the_fly_id_set(colors));
  if (colors != nullptr) {
    throw TrindleError(ErrorKind::Selector, "on-the-fly contracted color does not expose color selector ordinals");
  }
  return resolve_selected_ordinals(domain, on_the_fly_id_set(helicities), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Collectors.

std::vector<std::string> collect_helicity_ids(const OnTheFlySelectorDomain& domain,
                                              const std::optional<std::vector<std::uint64_t>>& helicities) {
  const std::uint64_t count = helicities ? helicities->size() : domain.public_helicity_count;
  std::vector<std::string> ids;
  for (std::string id : public_helicity_entry(domain, helicities, 0, count)) ids.push_back(std::move(id));
  return ids;
}

std::vector<std::uint64_t> collect_color_ordinals(const std::optional<std::vector<std::uint64_t>>& colors,
                                                  std::uint64_t axis_size, std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint64_t> ordinals;
  for (std::uint64_t position = first; position < last; ++position) {
    ordinals.push_back(selected_ordinal_at(colors, axis_size, position, "color"));
  }
  return ordinals;
}

std::vector<std::string> collect_lc_color_ids(const OnTheFlySelectorDomain& domain,
                                              const std::optional<std::vector<std::uint64_t>>& colors) {
  const std::uint64_t count = colors ? colors->size() : domain.lc_color_count;
  std::vector<std::string> ids;
  for (std::uint64_t position = 0; position < count; ++position) {
    ids.push_back(public_lc_color_entry(domain, colors, position));
  }
  return ids;
}

LcQueryShape lc_query_shape(const OnTheFlySelectorDomain& domain,
                            const std::optional<std::vector<std::uint64_t>>& helicities,
                            const std::optional<std::vector<std::uint64_t>>& colors) {
  LcQueryShape shape;
  shape.helicities = helicities ? helicities->size() : domain.public_helicity_count;
  shape.colors = colors ? colors->size() : domain.lc_color_count;
  if (!checked_mul(shape.helicities, shape.colors, shape.queries)) {
    throw err_on_the_fly_selector("selected LC query count exceeds usize");
  }
  return shape;
}

LcQueryRequest next_lc_query(const OnTheFlySelectorDomain& domain, const OnTheFlyProcessSeed& seed,
                             const std::optional<std::vector<std::uint64_t>>& helicities,
                             const std::optional<std::vector<std::uint64_t>>& colors, const LcQueryShape& shape,
                             std::uint64_t query) {
  if (query >= shape.queries) throw err_on_the_fly_selector("selected LC query ordinal is out of bounds");
  const std::uint64_t helicity_position = query / shape.colors;
  const std::uint64_t color_position = query % shape.colors;
  const std::uint64_t helicity =
      selected_ordinal_at(helicities, domain.public_helicity_count, helicity_position, "helicity");
  const std::uint64_t color = selected_ordinal_at(colors, domain.lc_color_count, color_position, "color");
  return attach_lc_reduction_targets(decode_public_selection_query(domain, seed, helicity, color),
                                     {{helicity_position, color_position, 1.0}});
}

std::vector<LcQueryRequest> collect_lc_queries(const OnTheFlySelectorDomain& domain, const OnTheFlyProcessSeed& seed,
                                               const std::optional<std::vector<std::uint64_t>>& helicities,
                                               const std::optional<std::vector<std::uint64_t>>& colors) {
  const LcQueryShape shape = lc_query_shape(domain, helicities, colors);
  std::vector<LcQueryRequest> queries;
  for (std::uint64_t query = 0; query < shape.queries; ++query) {
    queries.push_back(next_lc_query(domain, seed, helicities, colors, shape, query));
  }
  return queries;
}

// ---------------------------------------------------------------------------------------------
// New selections.

LcSelectionRequest build_lc_selection(const OnTheFlySelectorDomain& domain, const OnTheFlyProcessSeed& seed,
                                      const SelectedOrdinals& requested) {
  using on_the_fly_selection_rules::selected_ordinals;
  const std::optional<std::vector<std::uint64_t>> helicities =
      validate_selected_ordinals(requested.helicity_ordinals, domain.public_helicity_count, "helicity");
  const std::optional<std::vector<std::uint64_t>> colors =
      validate_selected_ordinals(requested.lc_color_ordinals, domain.lc_color_count, "color");
  LcSelectionRequest request;
  OnTheFlySelection& selection = request.selection;
  selection.helicity_ordinals = selected_ordinals(helicities, domain.public_helicity_count, "helicity");
  selection.helicity_ids = collect_helicity_ids(domain, helicities);
  const std::uint64_t color_count = colors ? colors->size() : domain.lc_color_count;
  selection.color_ordinals = collect_color_ordinals(colors, domain.lc_color_count, 0, color_count);
  selection.color_ids = collect_lc_color_ids(domain, colors);
  request.queries = collect_lc_queries(domain, seed, helicities, colors);
  selection.requested_helicity_ordinals = requested.helicity_ordinals;
  selection.requested_color_ordinals = requested.lc_color_ordinals;
  selection.query_count = request.queries.size();
  return request;
}

OnTheFlySelection build_contracted_selection(const OnTheFlySelectorDomain& domain,
                                             std::uint64_t structural_color_count, const SelectedOrdinals& requested) {
  using on_the_fly_selection_rules::selected_ordinals;
  const std::optional<std::vector<std::uint64_t>> helicities =
      validate_selected_ordinals(requested.helicity_ordinals, domain.public_helicity_count, "helicity");
  const std::optional<std::vector<std::uint64_t>> colors =
      validate_selected_ordinals(requested.lc_color_ordinals, domain.lc_color_count, "color");
  OnTheFlySelection selection;
  selection.helicity_ordinals = selected_ordinals(helicities, domain.public_helicity_count, "helicity");
  selection.helicity_ids = collect_helicity_ids(domain, helicities);
  if (colors) throw TrindleError(ErrorKind::Selector, "on-the-fly contracted color selection is unavailable");
  if (structural_color_count != domain.lc_color_count) {
    throw TrindleError(ErrorKind::Integrity,
                       "on-the-fly contracted owner basis disagrees with compact structural selectors");
  }
  if (!checked_mul(selection.helicity_ordinals.size(), structural_color_count, selection.query_count)) {
    throw TrindleError(ErrorKind::InvalidArgument, "on-the-fly contracted query count exceeds usize");
  }
  selection.color_ordinals = {0};
  selection.color_ids = {std::string(kContractedColorId)};
  selection.requested_helicity_ordinals = requested.helicity_ordinals;
  return selection;
}

// ---------------------------------------------------------------------------------------------
// The momentum workspace.

std::uint64_t on_the_fly_momentum_value_count(std::uint64_t points, std::uint64_t legs) {
  std::uint64_t point_legs = 0;
  if (!checked_mul(points, legs, point_legs) || point_legs > on_the_fly_selection_rules::kMaximumPointLegs) {
    throw TrindleError(ErrorKind::InvalidArgument, "on-the-fly momentum shape exceeds usize");
  }
  return point_legs * 4;
}

void grow_on_the_fly_momentum_workspace(std::vector<double>& workspace, std::uint64_t values) {
  if (workspace.size() >= values) return;
  if (const std::string_view reason = allocation_failure([&] { workspace.resize(values, 0.0); }); !reason.empty()) {
    fail(ErrorKind::InvalidArgument, "on-the-fly point-major workspace allocation failed: {}", reason);
  }
}

std::uint64_t fill_on_the_fly_momentum_workspace(std::vector<double>& workspace, const ValidatedMomentumView& view,
                                                 std::uint64_t legs) {
  const std::uint64_t points = view.point_count();
  const std::uint64_t values = on_the_fly_momentum_value_count(points, legs);
  grow_on_the_fly_momentum_workspace(workspace, values);
  if (view.form() == ValidatedMomentumView::Form::Contiguous && !view.crossing_map() && view.leg_count() == legs) {
    // The batch is point-major with the process's legs already: copied unchanged.
    std::copy_n(view.values().begin(), values, workspace.begin());
    return values;
  }
  double* out = workspace.data();
  for (std::uint64_t point = 0; point < points; ++point) {
    const PointMomenta momenta(view, point);
    for (std::uint64_t leg = 0; leg < legs; ++leg, out += 4) {
      if (!momenta.holds(leg)) {
        throw TrindleError(ErrorKind::Integrity, "on-the-fly momentum view omits an external leg");
      }
      const FourMomentum momentum = momenta[leg];
      std::copy(momentum.begin(), momentum.end(), out);
    }
  }
  return values;
}

}  // namespace trindle
