#include "momentum/momenta.hpp"

#include <utility>

#include "common/error.hpp"

namespace trindle {

namespace detail {
void fail_momentum_access() { fail_invariant("momentum view access"); }
}  // namespace detail

namespace {

// The legs of every entry must number `leg_count`; the first that does not is reported.
void check_entry_leg_counts(std::span<const PointLegs> entries, std::uint64_t leg_count) {
  for (const PointLegs& entry : entries) {
    if (entry.size() != leg_count) {
      fail(ErrorKind::InvalidArgument, "momentum point contains {} external legs, expected {}", entry.size(), leg_count);
    }
  }
}

}  // namespace

void check_momentum_batch_shape(std::uint64_t value_count, std::uint64_t point_count, std::uint64_t leg_count) {
  if (point_count == 0) fail(ErrorKind::InvalidArgument, "point_count must be positive");
  std::uint64_t stride = 0;
  std::uint64_t expected = 0;
  if (!checked_mul(leg_count, 4, stride) || !checked_mul(point_count, stride, expected)) {
    fail(ErrorKind::InvalidArgument, "momentum shape overflow");
  }
  if (value_count != expected) {
    fail(ErrorKind::InvalidArgument, "momenta contain {} values, expected {} for shape ({}, {}, 4)", value_count,
         expected, point_count, leg_count);
  }
}

MomentumBatch MomentumBatch::borrowed(std::span<const double> values, std::uint64_t point_count,
                                      std::uint64_t leg_count) {
  MomentumBatch batch(point_count, leg_count);
  batch.borrowed_ = values;
  return batch;
}

MomentumBatch MomentumBatch::owned(std::vector<double> values, std::uint64_t point_count, std::uint64_t leg_count) {
  MomentumBatch batch(point_count, leg_count);
  batch.is_owned_ = true;
  batch.owned_ = std::move(values);
  return batch;
}

ValidatedMomentumView MomentumBatch::validated_view(std::span<const double> values, std::uint64_t point_count,
                                                    std::uint64_t leg_count, OptionalCrossingMap crossing_map) {
  check_momentum_batch_shape(values.size(), point_count, leg_count);
  if (crossing_map) {
    if (crossing_map->size() != leg_count) {
      fail(ErrorKind::Integrity, "prevalidated input crossing lookup has an inconsistent length");
    }
    // The lookup is built complete and in range at load; reading through it trusts every source.
    for (const InputCrossingEntry& entry : *crossing_map) {
      TRINDLE_INVARIANT(entry.source < leg_count, "input crossing lookup source leg");
    }
  }
  ValidatedMomentumView view;
  view.form_ = ValidatedMomentumView::Form::Contiguous;
  view.point_count_ = point_count;
  view.leg_count_ = leg_count;
  view.values_ = values;
  view.crossing_map_ = crossing_map;
  return view;
}

ValidatedMomentumView MomentumBatch::subview(const ValidatedMomentumView& view, std::uint64_t start,
                                             std::uint64_t end) {
  if (start >= end || end > view.point_count()) {
    fail(ErrorKind::InvalidArgument, "momentum batch subview has an invalid point range");
  }
  if (view.form() == ValidatedMomentumView::Form::PerPoint) {
    const std::span<const PointLegs> entries = view.entries().subspan(start, end - start);
    check_entry_leg_counts(entries, view.leg_count());
    ValidatedMomentumView sub = view;
    sub.point_count_ = end - start;
    sub.entries_ = entries;
    return sub;
  }
  const std::uint64_t stride = view.leg_count() * 4;
  return validated_view(view.values().subspan(start * stride, (end - start) * stride), end - start,
                        view.leg_count(), view.crossing_map());
}

ValidatedMomentumView check_point_leg_count(std::span<const PointLegs> entries, std::uint64_t expected_leg_count) {
  if (entries.empty()) fail(ErrorKind::InvalidArgument, "point_count must be positive");
  check_entry_leg_counts(entries, expected_leg_count);
  ValidatedMomentumView view;
  view.form_ = ValidatedMomentumView::Form::PerPoint;
  view.point_count_ = entries.size();
  view.leg_count_ = expected_leg_count;
  view.entries_ = entries;
  return view;
}

void point_momenta(const ValidatedMomentumView& view, std::uint64_t point, PointLegs& out) {
  const PointMomenta momenta(view, point);
  out.resize(view.leg_count());
  for (std::uint64_t leg = 0; leg < view.leg_count(); ++leg) {
    if (!momenta.holds(leg)) detail::fail_momentum_access();
    out[leg] = momenta[leg];
  }
}

}  // namespace trindle
