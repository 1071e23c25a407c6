// The momenta of one evaluation: the batch as the engine receives it, and the checked read-only
// views through which every lane reads external four-momenta.
//
// A batch is point-major, shape (points, legs, 4): the value of point p, leg l, component c sits
// at (p × legs + l) × 4 + c, the components in the caller's order (E, px, py, pz). A view is
// either contiguous (one flat slice, optionally read through the runtime's input crossing map) or
// per-point (one list of legs per point, as gathered by the point selectors or packed by the
// profiled input crossing). Views own nothing: whoever made the values, the entries and the
// crossing map keeps them alive while the view and its subviews are used. The crossing map is only
// read, so the runtime lends its map to the view for a call and never has to take it out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace trindle {

// One four-momentum (E, px, py, pz).
using FourMomentum = std::array<double, 4>;

// The legs of one point, in leg order: an entry of a per-point view.
using PointLegs = std::vector<FourMomentum>;

// One entry of a runtime's input crossing map: the momentum of leg `target` (runtime order) is
// the momentum of leg `source` (caller order) times `factor`. The runtime holds its map as a
// target lookup, entry j having target j.
struct InputCrossingEntry {
  std::uint64_t target = 0;
  std::uint64_t source = 0;
  double factor = 1.0;

  bool operator==(const InputCrossingEntry&) const = default;
};

// An input crossing map that may be absent. Present with no entries is not the same as absent.
using OptionalCrossingMap = std::optional<std::span<const InputCrossingEntry>>;

// The shape checks of a flat batch, in order: "point_count must be positive", "momentum shape
// overflow", "momenta contain {} values, expected {} for shape ({}, {}, 4)" (all
// InvalidArgument). The evaluation entry applies them to the raw batch before it makes a view.
void check_momentum_batch_shape(std::uint64_t value_count, std::uint64_t point_count, std::uint64_t leg_count);

// A view that passed the checks below; made only by `MomentumBatch::validated_view`,
// `MomentumBatch::subview` and `check_point_leg_count`.
class ValidatedMomentumView {
 public:
  enum class Form : std::uint8_t { Contiguous, PerPoint };

  Form form() const noexcept { return form_; }
  std::uint64_t point_count() const noexcept { return point_count_; }
  std::uint64_t leg_count() const noexcept { return leg_count_; }

  // Contiguous form: point_count × leg_count × 4 values, and the crossing map (absent, or
  // leg_count entries whose sources are below leg_count).
  std::span<const double> values() const noexcept { return values_; }
  const OptionalCrossingMap& crossing_map() const noexcept { return crossing_map_; }

  // Per-point form: one entry per point, each with exactly leg_count legs.
  std::span<const PointLegs> entries() const noexcept { return entries_; }

 private:
  friend class MomentumBatch;
  friend ValidatedMomentumView check_point_leg_count(std::span<const PointLegs> entries,
                                                     std::uint64_t expected_leg_count);

  Form form_ = Form::Contiguous;
  std::uint64_t point_count_ = 0;
  std::uint64_t leg_count_ = 0;
  std::span<const double> values_;
  OptionalCrossingMap crossing_map_;
  std::span<const PointLegs> entries_;
};

// The momenta of one call: borrowed from the caller's float64 array for the duration of the
// call, or owned (a copy made from nested sequences). The engine never writes them.
class MomentumBatch {
 public:
  static MomentumBatch borrowed(std::span<const double> values, std::uint64_t point_count, std::uint64_t leg_count);
  static MomentumBatch owned(std::vector<double> values, std::uint64_t point_count, std::uint64_t leg_count);

  std::span<const double> values() const noexcept {
    return is_owned_ ? std::span<const double>(owned_) : borrowed_;
  }
  std::uint64_t value_count() const noexcept { return values().size(); }
  std::uint64_t point_count() const noexcept { return point_count_; }
  std::uint64_t leg_count() const noexcept { return leg_count_; }

  // The contiguous view over `values` after the shape checks of `check_momentum_batch_shape`
  // and, when a map is given, Integrity "prevalidated input crossing lookup has an inconsistent
  // length" unless it has leg_count entries.
  static ValidatedMomentumView validated_view(std::span<const double> values, std::uint64_t point_count,
                                              std::uint64_t leg_count, OptionalCrossingMap crossing_map);

  // The view of the points [start, end) in the same form (InvalidArgument "momentum batch
  // subview has an invalid point range" for an empty or out-of-range range); a contiguous
  // subview keeps the crossing map.
  static ValidatedMomentumView subview(const ValidatedMomentumView& view, std::uint64_t start, std::uint64_t end);

 private:
  MomentumBatch(std::uint64_t point_count, std::uint64_t leg_count) : point_count_(point_count), leg_count_(leg_count) {}

  bool is_owned_ = false;
  std::span<const double> borrowed_;
  std::vector<double> owned_;
  std::uint64_t point_count_ = 0;
  std::uint64_t leg_count_ = 0;
};

// The per-point view over `entries` (InvalidArgument "point_count must be positive" when empty,
// "momentum point contains {} external legs, expected {}" for the first entry of another length).
ValidatedMomentumView check_point_leg_count(std::span<const PointLegs> entries, std::uint64_t expected_leg_count);

namespace detail {
// Internal "momentum view access: internal invariant violated".
[[noreturn]] void fail_momentum_access();
}  // namespace detail

// The momenta of one point of a view, resolved once so that its legs can be read one by one
// without going through the view's form each time. Reads follow the view's access rule: the
// contiguous values (through the crossing map when there is one: leg j is entry j's source leg
// times its factor), or the point's entry of a per-point view.
class PointMomenta {
 public:
  // `point` must be below the view's point count (checked).
  PointMomenta(const ValidatedMomentumView& view, std::uint64_t point) {
    if (point >= view.point_count()) detail::fail_momentum_access();
    if (view.form() == ValidatedMomentumView::Form::PerPoint) {
      const PointLegs& entry = view.entries()[point];
      legs_ = entry.data();
      held_ = entry.size() < view.leg_count() ? entry.size() : view.leg_count();
      return;
    }
    values_ = view.values().data() + point * view.leg_count() * 4;
    if (view.crossing_map()) map_ = view.crossing_map()->data();
    held_ = view.leg_count();
  }

  // Whether the view holds leg `leg` of this point.
  bool holds(std::uint64_t leg) const noexcept { return leg < held_; }

  // Leg `leg`, which must be held (not checked here).
  FourMomentum operator[](std::uint64_t leg) const noexcept {
    if (legs_ != nullptr) return legs_[leg];
    if (map_ == nullptr) {
      const double* v = values_ + leg * 4;
      return {v[0], v[1], v[2], v[3]};
    }
    const InputCrossingEntry& entry = map_[leg];
    const double* v = values_ + entry.source * 4;
    const double f = entry.factor;
    return {f * v[0], f * v[1], f * v[2], f * v[3]};
  }

 private:
  const double* values_ = nullptr;           // contiguous form: the point's first value
  const InputCrossingEntry* map_ = nullptr;  // contiguous form with a crossing map
  const FourMomentum* legs_ = nullptr;       // per-point form: the point's entry
  std::uint64_t held_ = 0;
};

// Leg `leg` of point `point` in output leg order, through the crossing map when the view has one.
// Point and leg must be held by the view (checked).
inline FourMomentum leg_momentum(const ValidatedMomentumView& view, std::uint64_t point, std::uint64_t leg) {
  const PointMomenta momenta(view, point);
  if (!momenta.holds(leg)) detail::fail_momentum_access();
  return momenta[leg];
}

// The leg_count four-vectors of one point, in output leg order, written into `out` (resized to
// the leg count; its storage is reused).
void point_momenta(const ValidatedMomentumView& view, std::uint64_t point, PointLegs& out);

}  // namespace trindle
