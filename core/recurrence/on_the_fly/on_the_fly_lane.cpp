/*
 * Builds the lane from its loaded parts, keeps its bound parameters in step with the arena, and
 * releases the arena at the end. Creation checks all its inputs before it moves any of them into
 * the lane. Runtime values take the same path at creation and at rebinding: a finiteness check,
 * expansion with the defaults and projection into complex parameters, then the arena. The lane
 * also keeps the raw values, which a later rebinding compares with its own to skip needless work.
 */
#include "recurrence/on_the_fly/on_the_fly_lane.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/error.hpp"
#include "engine/recurrence/lane/parameter_planes.hpp"
#include "engine/recurrence/lane/row_table_guard.hpp"

namespace trindle {
namespace on_the_fly_lane_rules {

void check_finite(std::span<const double> values) {
  for (const double value : values) {
    if (!std::isfinite(value)) {
      throw TrindleError(ErrorKind::InvalidArgument, "on-the-fly runtime parameter value is not finite");
    }
  }
}

// The prepared parameters of `values` as the arena keeps them.
std::vector<std::complex<double>> prepared_parameters(std::span<const std::array<double, 2>> defaults,
                                                      std::span<const RecurrenceProjectionEntry> projection,
                                                      std::span<const double> values) {
  // Each (real, imaginary) pair becomes one complex number at the same index, so the order of the
  // planes is the order the arena receives.
  const std::vector<std::pair<double, double>> planes = build_parameter_planes(defaults, projection, values);
  std::vector<std::complex<double>> parameters;
  parameters.reserve(planes.size());
  for (const auto& [real, imaginary] : planes) parameters.emplace_back(real, imaginary);
  return parameters;
}

}  // namespace on_the_fly_lane_rules

OnTheFlyLane OnTheFlyLane::create(RecurrenceTemplate recurrence_template, PreparedDirectTemplateMapping mapping,
                                  OnTheFlyProcessSeed seed, QueryFamilyExecutorPool catalog_entry,
                                  std::uint64_t requested_threads, std::uint64_t effective_threads,
                                  std::vector<std::array<double, 2>> prepared_defaults,
                                  std::vector<RecurrenceProjectionEntry> parameter_projection,
                                  std::vector<double> runtime_values) {
  using namespace on_the_fly_lane_rules;
  const RecurrenceTemplateView& view = recurrence_template.view();
  // One differing digest among the four is enough to refuse the lane.
  if (view.compiled_model_digest != seed.compiled_model_digest ||
      view.catalog_digest != seed.recurrence_template_catalog_digest ||
      view.prepared_pack_digest != seed.prepared_kernel_pack_digest ||
      mapping.catalog_digest != seed.recurrence_direct_template_catalog_digest) {
    throw TrindleError(ErrorKind::Integrity, "on-the-fly native lane catalogs do not match its compact process seed");
  }
  if (prepared_defaults.size() != view.prepared_parameter_value_count) {
    throw TrindleError(ErrorKind::Integrity, "on-the-fly prepared parameter defaults have the wrong size");
  }
  check_finite(runtime_values);
  // With 4 requested threads, 1 to 4 effective ones pass and 0 or 5 fail; with 0 requested,
  // nothing passes.
  if (effective_threads == 0 || effective_threads > requested_threads) {
    throw TrindleError(ErrorKind::InvalidArgument,
                       "on-the-fly effective query construction threads must be in the positive requested domain");
  }
  // Computed while the defaults, projection and values are still intact, since the lane takes them
  // over below.
  const std::vector<std::complex<double>> parameters =
      prepared_parameters(prepared_defaults, parameter_projection, runtime_values);

  OnTheFlyLane lane;
  // From here on a failure releases the arena through the lane's destructor.
  lane.arena_ = std::make_unique<QueryFamilyArena>(std::move(catalog_entry));
  lane.arena_->set_parameters(parameters);
  // The view was taken from the object moved here, so the checks that read it must come first. On
  // the heap the template keeps its address when the lane itself is moved.
  lane.recurrence_template_ = std::make_unique<const RecurrenceTemplate>(std::move(recurrence_template));
  lane.seed_ = std::move(seed);
  lane.mapping_ = std::move(mapping);
  lane.prepared_defaults_ = std::move(prepared_defaults);
  lane.parameter_projection_ = std::move(parameter_projection);
  lane.runtime_values_ = std::move(runtime_values);
  lane.requested_threads_ = requested_threads;
  lane.effective_threads_ = effective_threads;
  return lane;
}

OnTheFlyLane::~OnTheFlyLane() {
  // A moved-from lane has a null arena and releases nothing.
  if (arena_) release_recurrence_lane_row_tables(*arena_);
}

void OnTheFlyLane::install_symmetric_group_color_workspace(SymmetricGroupWorkspace workspace) {
  if (symmetric_group_workspace_) {
    throw TrindleError(ErrorKind::Internal, "on-the-fly symmetric-group color workspace was installed twice");
  }
  symmetric_group_workspace_.emplace(std::move(workspace));
}

void OnTheFlyLane::bind_runtime_parameters(std::span<const double> values) {
  using namespace on_the_fly_lane_rules;
  check_finite(values);
  // The sizes are compared first because this form of std::equal reads as many bound values as
  // there are new ones. The finiteness check above rules out NaN, which would never compare equal
  // to itself.
  if (values.size() == runtime_values_.size() && std::equal(values.begin(), values.end(), runtime_values_.begin())) {
    return;
  }
  // The arena is updated before the raw values are recorded. In the opposite order, a throw here
  // would leave the new values recorded but not bound, and a retry with them would return early at
  // the comparison above.
  arena_->set_parameters(prepared_parameters(prepared_defaults_, parameter_projection_, values));
  runtime_values_.assign(values.begin(), values.end());
}

}  // namespace trindle
