// The persisted-helicity route of a contracted-colour lane with a companion, run on a fake family
// whose closure executor writes amplitudes chosen here (a function of the tile's momenta) and
// which counts what the lane asks of it; the parameter refresh, the primary-colour contraction,
// the resolved route's counters and the row-table guard with its releases. Then the same route on
// the companion's real families, against the lane's general contracted route.
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "direct_arena/prepared_catalog.hpp"
#include "engine/recurrence/lane/persisted_helicity.hpp"
#include "engine/recurrence/lane/recurrence_lane.hpp"
#include "engine/recurrence/lane/row_table_guard.hpp"
#include "engine/recurrence/lane/runtime_recurrence_lane.hpp"
#include "recurrence_lane/contracted_lane_fixture.hpp"
#include "recurrence_on_the_fly/persisted_family_fixture.hpp"
#include "evaluator/ostrel_direct.hpp"
#include "evaluator/ostrel_plane.hpp"
#include "ostrel/ostrel_test_support.hpp"
#include "recurrence/color_contraction/reduction_fixture.hpp"
#include "arena_plan/executor_status.hpp"
#include "support/gluon_direct_plan.hpp"
#include "support/outcome.hpp"
#include "support/parton_kinematics.hpp"

namespace trindle {
namespace {

using test::failure;
using test::integrity;
using test::invalid_argument;
using test::outcome_of;

constexpr std::uint32_t kPersistedGluons = 4;
// The number of masks is also the helicity extent handed to the contraction, and so a factor of
// its logical entry count.
constexpr std::array<std::uint32_t, 2> kPersistedMasks = {0b0011, 0b0101};
// The fixture maps public helicity h to resolved helicity h % 3. So h01, h04 and h07 share family
// 1, while h02 and h05 need family 2.
constexpr std::uint32_t kPersistedResolvedCount = 3;
constexpr std::uint32_t kPersistedParameters = 2;
constexpr double kPersistedNormalization = 0.75;

// ---------------------------------------------------------------------------------------------
// The fake family.

// What the lane asked of the fake, and what it saw.
struct PersistedFakeLog {
  // Counts layout builds. It stays at 1 while families come and go, since the lane keeps the
  // layout until the companion is cleared.
  int layouts = 0;
  int families = 0;
  int grows = 0;
  int parameter_loads = 0;
  int source_runs = 0;
  int executor_calls = 0;
  // Counted in the family's destructor, so replacing a workspace inside a living family leaves it
  // unchanged.
  int destroyed = 0;
  std::vector<std::uint32_t> tile_points;  // per momentum load
  // The values of the latest load; each load replaces them.
  std::vector<std::array<double, 2>> parameters;
  // Starts true and is never set back, so a single tile that finds a left-over error makes the
  // final check fail.
  bool slot_empty_at_sources = true;
  // Makes the closure executor record an error and still return status 0, which is how a stale
  // message can outlive a tile that succeeded.
  bool park_error_in_executor = false;
};

// Amplitude of destination d for a point whose momenta start at `m` (leg-major, four each).
std::complex<double> persisted_fake_amplitude(const double* m, std::uint64_t d, std::uint32_t resolved) {
  // The value depends on the destination, on the resolved helicity and on two momentum components
  // from different legs, so mixing up any of them changes the result. With m[0] = 100, m[5] = 10,
  // destination 3 and resolved helicity 1, the real part is 100 × 4 × 0.01 + 1 = 5 and the
  // imaginary part is 10 × 0.5 × 0.02 + 0.1 = 0.2.
  const double x = static_cast<double>(d);
  return {m[0] * (x + 1.0) * 0.01 + resolved, m[5] * (x - 2.5) * 0.02 + 0.1};
}

// Amplitude planes are stored by destination, with a stride of the full point capacity and not of
// the loaded point count. With capacity 5, destination 2 at point 3 sits at index 13. Both the
// views handed to executors and the outputs read by the contraction use this stride.
class PersistedFakeWorkspace final : public PersistedHelicityWorkspace {
 public:
  PersistedFakeWorkspace(PersistedFakeLog& log, std::uint32_t capacity, std::uint32_t destinations)
      : log_(log),
        capacity_(capacity),
        destinations_(destinations),
        real_(std::size_t{destinations} * capacity, 0.0),
        imag_(real_.size(), 0.0),
        currents_(capacity, 0.0) {}

  std::uint32_t point_capacity() const noexcept override { return capacity_; }
  void load_parameters(std::span<const std::array<double, 2>> values) override {
    ++log_.parameter_loads;
    log_.parameters.assign(values.begin(), values.end());
  }
  void load_momenta(const PersistedHelicityLayout&, std::span<const double> momenta, std::uint32_t points) override {
    // Logged before the size check, so a refused tile would show in the log too.
    log_.tile_points.push_back(points);
    // The momenta must have exactly the length of the loaded points: two points of four gluons
    // need 2 × 4 × 4 = 32 values. A zero point count is refused as well.
    if (points == 0 || points > capacity_ || momenta.size() != std::size_t{points} * kPersistedGluons * 4) {
      fail_on_the_fly_recurrence(ErrorKind::InvalidArgument, "persisted helicity point count is outside its workspace");
    }
    momenta_.assign(momenta.begin(), momenta.end());
    points_ = points;
    // The outputs of the loaded points are cleared on each load. A tile whose closure group is
    // skipped then contracts to exactly zero instead of reusing the amplitudes of the tile before.
    for (std::uint32_t d = 0; d < destinations_; ++d) {
      for (std::uint32_t p = 0; p < points; ++p) {
        real_[d * capacity_ + p] = 0.0;
        imag_[d * capacity_ + p] = 0.0;
      }
    }
  }
  // The views point straight into this object's vectors. Loading momenta again may move that
  // storage, and growing the family replaces the whole workspace, so views have to be taken afresh
  // for each tile.
  PersistedExecutorViews fill_momentum_forms(std::uint64_t, std::uint16_t) override {
    PersistedExecutorViews views;
    // One buffer stands for both the real and the imaginary currents, which works because the
    // fake's executors neither read nor write currents.
    views.workspace = {currents_.data(), currents_.data(), currents_.size(), real_.data(), imag_.data(),
                       real_.size(),     capacity_};
    views.momenta = {momenta_.data(), momenta_.size(), 1, 4, capacity_};
    return views;
  }
  // Both arguments are ignored by the fake's fill_momentum_forms, so passing 0 and 4 here has no
  // effect on the planes returned.
  PersistedHelicityPlanes planes() override { return {fill_momentum_forms(0, 4).workspace, {}}; }
  PersistedTileOutputs amplitudes(std::uint32_t) const override { return {real_, imag_, capacity_, destinations_}; }

  // What the closure executor writes: every destination of every loaded point.
  void write_amplitudes(std::uint32_t resolved) {
    // Writes the first points_ slots of each destination's row and leaves the unused capacity
    // alone. Before any momenta are loaded points_ is 0, so nothing is written.
    for (std::uint32_t d = 0; d < destinations_; ++d) {
      for (std::uint32_t p = 0; p < points_; ++p) {
        const std::complex<double> a =
            persisted_fake_amplitude(momenta_.data() + std::size_t{p} * kPersistedGluons * 4, d, resolved);
        real_[d * capacity_ + p] = a.real();
        imag_[d * capacity_ + p] = a.imag();
      }
    }
  }

 private:
  PersistedFakeLog& log_;
  std::uint32_t capacity_;
  std::uint32_t destinations_;
  std::uint32_t points_ = 0;
  // Must stay declared ahead of imag_, whose size is taken from this vector in the constructor's
  // initializer list.
  std::vector<double> real_;
  std::vector<double> imag_;
  std::vector<double> currents_;
  std::vector<double> momenta_;
};

class PersistedFakeFamily;

// Declared ahead of the family because its constructor takes the addresses of both functions,
// while their bodies need the complete family class.
extern "C" std::int32_t persisted_fake_closure(void* context, const void*, std::uint64_t, std::uint64_t,
                                               DirectWorkspaceView, DirectMomentumView, DirectSplitPlanes,
                                               DirectSplitPlanes);
extern "C" std::int32_t persisted_fake_noop(void* context, const void*, std::uint64_t, std::uint64_t,
                                            DirectWorkspaceView, DirectMomentumView, DirectSplitPlanes,
                                            DirectSplitPlanes);

// The schedule a test wants: row groups (role, storage, row count) with their executors' kinds,
// the fusion table and the source-selection count. The default is one closure group of 2 rows.
struct PersistedFakeSchedule {
  struct Group {
    // The role decides which counters a group adds to: 1 for contributions and 3 for closures.
    // Role 0 would be a source group, which the lane refuses in this schedule because sources run
    // through evaluate_sources.
    std::uint16_t role = 3;
    PersistedRowStorage storage = PersistedRowStorage::closure;
    std::uint64_t rows = 2;
    PersistedHandleKind kind = PersistedHandleKind::closure;
    // An identifier, not an index into the executor list: the default schedule has a single handle
    // and still uses 5.
    std::uint32_t executor = 5;
  };
  std::vector<Group> groups = {Group{}};
  std::vector<PersistedFusionEntry> fusion;
  // The number of source rows a tile reports. With 4, three tiles count 12.
  std::uint64_t source_selections = 4;
};

// The schedule stores this object's address as the executors' context and the address of its rows,
// so a family must stay where it was built. The tests and the builder hold it through a unique_ptr
// and pass only the pointer on.
class PersistedFakeFamily final : public PersistedHelicityFamily {
 public:
  PersistedFakeFamily(PersistedFakeLog& log, const PersistedFakeSchedule& shape, std::uint32_t resolved,
                      std::uint32_t capacity, std::uint32_t destinations)
      : log_(log), resolved_(resolved), destinations_(destinations), rows_(8) {
    // The family owns its workspace, and the closure executor reaches the amplitudes through the
    // family. A replaced workspace is therefore picked up by the existing handles without
    // rebinding.
    workspace_ = std::make_unique<PersistedFakeWorkspace>(log, capacity, destinations);
    schedule_.source_selection_count = shape.source_selections;
    for (const PersistedFakeSchedule::Group& g : shape.groups) {
      // Each group points at the same eight rows, whatever row count it claims. That is enough
      // because the fake executors ignore the row pointer, and it lets a test claim 2^32 rows
      // without allocating them.
      schedule_.row_groups.push_back({g.role, g.storage, rows_.data(), g.rows, g.executor});
      const bool closure = g.kind == PersistedHandleKind::closure;
      // A handle of kind none still gets a function pointer, so the refusal of such a group rests
      // on its kind and not on a null function.
      schedule_.executors.push_back({g.kind, this, closure ? &persisted_fake_closure : &persisted_fake_noop});
    }
    schedule_.fusion = shape.fusion;
  }
  // Writes through the log reference, so the log has to outlive the family.
  ~PersistedFakeFamily() override { ++log_.destroyed; }

  std::uint32_t resolved_helicity() const noexcept override { return resolved_; }
  const PersistedHelicitySchedule& schedule() const noexcept override { return schedule_; }
  PersistedHelicityWorkspace& workspace() noexcept override { return *workspace_; }
  void evaluate_sources(const PersistedExecutorViews&, std::uint32_t) override {
    ++log_.source_runs;
    // Taking the error also empties the slot, so each tile is judged on what was there when its
    // sources started.
    if (take_direct_executor_error()) log_.slot_empty_at_sources = false;
  }

  void grow(std::uint32_t capacity) {
    // The new workspace has zeroed amplitudes, no loaded points and no momenta. Parameters and
    // momenta have to be loaded again before a tile can run on it.
    workspace_ = std::make_unique<PersistedFakeWorkspace>(log_, capacity, destinations_);
  }
  std::int32_t run_closure() {
    ++log_.executor_calls;
    // Reads the workspace's current momenta, so load_momenta has to come first within a tile.
    workspace_->write_amplitudes(resolved_);
    if (log_.park_error_in_executor) record_direct_executor_error(TrindleError::internal("left over"));
    return 0;
  }
  std::int32_t run_noop() {
    ++log_.executor_calls;
    return 0;
  }

 private:
  PersistedFakeLog& log_;
  std::uint32_t resolved_;
  std::uint32_t destinations_;
  std::vector<DirectClosureRow> rows_;
  std::unique_ptr<PersistedFakeWorkspace> workspace_;
  PersistedHelicitySchedule schedule_;
};

extern "C" std::int32_t persisted_fake_closure(void* context, const void*, std::uint64_t, std::uint64_t,
                                               DirectWorkspaceView, DirectMomentumView, DirectSplitPlanes,
                                               DirectSplitPlanes) {
  // The context was stored as a PersistedFakeFamily pointer, so the cast back from void* must name
  // that same type and not its base class.
  return static_cast<PersistedFakeFamily*>(context)->run_closure();
}
extern "C" std::int32_t persisted_fake_noop(void* context, const void*, std::uint64_t, std::uint64_t,
                                            DirectWorkspaceView, DirectMomentumView, DirectSplitPlanes,
                                            DirectSplitPlanes) {
  return static_cast<PersistedFakeFamily*>(context)->run_noop();
}

// The layout must be built first: build_layout records the destination count that build_family
// later hands to each workspace. The builder holds a reference to the log and passes it to the
// families it makes.
class PersistedFakeBuilder final : public PersistedHelicityFamilyBuilder {
 public:
  explicit PersistedFakeBuilder(PersistedFakeLog& log) : log_(log) {}

  PersistedHelicityLayout build_layout(const DirectRecurrencePlan& plan, const RecurrenceHelicityDispatch&) override {
    ++log_.layouts;
    // Taken from the plan given to this call, so the amplitude planes get one row for each of its
    // destinations.
    destinations_ = static_cast<std::uint32_t>(plan.amplitude_destinations().size());
    PersistedHelicityLayout layout;
    // Sets the bound for resolved helicities: 0, 1 and 2 are accepted and 3 is refused.
    layout.resolved_helicity_count = kPersistedResolvedCount;
    // Shows up again in the momentum counter, which expects 3 forms × 4 components × points.
    layout.momentum_form_count = 3;
    return layout;
  }
  std::unique_ptr<PersistedHelicityFamily> build_family(const PersistedHelicityLayout&, const DirectRecurrencePlan&,
                                                        const RecurrenceHelicityDispatch&, std::uint32_t resolved,
                                                        std::uint32_t points) override {
    ++log_.families;
    // The schedule is copied into the family here. A test that changes it has to do so before the
    // first evaluation, or the kept family goes on using the earlier one.
    return std::make_unique<PersistedFakeFamily>(log_, schedule, resolved, points, destinations_);
  }
  void grow_workspace(PersistedHelicityFamily& family, const PersistedHelicityLayout&, std::uint32_t points) override {
    ++log_.grows;
    // The downcast holds because the families given to this builder are the ones it made itself.
    static_cast<PersistedFakeFamily&>(family).grow(points);
  }

  PersistedFakeSchedule schedule;

 private:
  PersistedFakeLog& log_;
  std::uint32_t destinations_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The lane.

// A repeated contraction over the six orderings of the two contracted helicities, with entries
// of several weights over local groups.
RecurrenceColorContraction persisted_lane_contraction() {
  RecurrenceColorContraction c = test::gluon_grid_contraction(kPersistedGluons, kPersistedMasks.size());
  // An entry lists the left group, the right group, the real and imaginary weight and the symmetry
  // factor. The diagonal entries carry a factor of 1 and the others 2, because twice the real part
  // equals the sum of a pair and its Hermitian mirror.
  c.entries = {{0, 0, 1.0, 0.0, 1.0, 0},    {1, 1, 0.5, 0.0, 1.0, 0},  {0, 2, 0.25, 0.75, 2.0, 0},
               {3, 5, -0.5, 0.3, 2.0, 0},   {4, 4, 1.0, 0.0, 1.0, 0},  {5, 1, 0.125, -0.25, 2.0, 0}};
  c.entry_count = c.entries.size();
  // Six entries over two masks give 12 logical entries.
  c.logical_entry_count = c.entries.size() * kPersistedMasks.size();
  return c;
}

// A contracted lane of the four-gluon plan with a companion over the union plan, two prepared
// parameters (runtime slots 0 and 1 into the real part of each) and the fake builder.
struct PersistedLaneFixture {
  test::GluonKernelPack pack;
  // Declared before the builder and the lane. Members are destroyed in reverse order, so the
  // family owned by the lane can still count its destruction here.
  PersistedFakeLog log;
  std::shared_ptr<PersistedFakeBuilder> builder = std::make_shared<PersistedFakeBuilder>(log);
  // Sixteen public helicities "h00".."h15" with coefficients 0.5, 0.75, 1.0 repeating.
  ResolvedPhysicsMetadata metadata = test::contracted_gluon_metadata(kPersistedGluons);
  // Optional because the plans, the binding and the contraction have to be assembled in the
  // constructor body before the lane can be built.
  std::optional<DirectRecurrenceLane> lane;

  explicit PersistedLaneFixture(RecurrenceColorContraction contraction = persisted_lane_contraction()) {
    DirectRecurrencePlanParts parts = test::gluon_contracted_plan_parts(kPersistedGluons, kPersistedMasks);
    // The main plan and the companion are given the same parameter count, matching the two
    // defaults and two projection entries passed to build.
    parts.parameter_value_count = kPersistedParameters;
    DirectRecurrencePlanParts companion_parts = test::gluon_union_plan_parts(kPersistedGluons);
    // The companion takes over both digests of the main plan, so the two plans name the same
    // prepared pack and template catalogue.
    companion_parts.prepared_pack_digest = parts.prepared_pack_digest;
    companion_parts.direct_template_catalog_digest = parts.direct_template_catalog_digest;
    companion_parts.parameter_value_count = kPersistedParameters;
    DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(parts);
    // Binding reads the plan, so it has to happen before the plan is moved into build.
    DirectExecutorBinding binding = pack.bind(plan);
    auto pool = std::make_shared<ProcessExecutorPool>();
    pool->catalog.backend = "cpp";
    RecurrenceBoundBackend backend{BoundDirectExecutors{nullptr, nullptr, std::move(binding)}, pool};
    std::vector<std::uint32_t> public_index;
    // Public helicities 0 to 15 become 0, 1, 2, 0, 1, 2 and so on, which gives the tests both
    // neighbours that share a family and neighbours that do not.
    for (std::uint32_t h = 0; h < 16; ++h) public_index.push_back(h % kPersistedResolvedCount);
    PersistedHelicityCompanion companion{DirectRecurrencePlan::from_parts(std::move(companion_parts)), {},
                                         std::make_shared<ProcessExecutorPool>(), std::move(public_index)};
    // The projection overwrites the real parts of both parameters, so the defaults 1 and 2 are
    // replaced by the runtime values while the imaginary parts stay 0. Runtime values {0, 4}
    // therefore load as {0, 0} and {4, 0}.
    lane.emplace(DirectRecurrenceLane::build(std::move(plan), std::move(backend), {{1.0, 0.0}, {2.0, 0.0}},
                                             {{0, 0, 0}, {1, 1, 0}}, {}, {7, 2}, std::move(contraction),
                                             std::move(companion)));
    // Installed once the lane exists and before anything is evaluated, so the first family already
    // comes from the fake.
    state().builder = builder;
  }

  // Assumes a companion: a lane built without one has no state to dereference.
  PersistedHelicityState& state() { return *lane->persisted_helicity(); }
  const PersistedPrimaryColorView& view() const { return lane->companion()->primary_view; }

  // One evaluation of the single helicity `id` over `kinematics`.
  std::vector<double> run(const test::PartonPoints& kinematics, std::uint64_t points, const std::string& id,
                          std::span<const double> parameters = kPersistedDefaultRuntime) {
    const ValidatedMomentumView view = MomentumBatch::validated_view(kinematics.point_major, points, 4, std::nullopt);
    // Filled with NaN so that a point left unwritten, or added to instead of assigned, cannot pass
    // the later comparison.
    std::vector<double> output(points, std::nan(""));
    const std::vector<std::string> one = {id};
    // Exactly one selected helicity and no colour selection is the request that sends the lane
    // down the persisted route.
    lane->evaluate({&metadata, parameters, kPersistedNormalization}, view, one, std::nullopt, output);
    return output;
  }

  // Σ over the contraction's entries of w × σ × Re((wr + i wi) A_L conj(A_R)) for the fake's
  // amplitudes of resolved helicity r at point p, w = coefficient(h) × normalization.
  double dense_value(const test::PartonPoints& kinematics, std::uint64_t p, std::uint64_t h, std::uint32_t r) const {
    // A point takes 4 legs × 4 components = 16 values, so point p starts at 16p.
    const double* m = kinematics.point_major.data() + p * kPersistedGluons * 4;
    double sum = 0.0;
    // Reads the plain entry list and not a runtime factorization, so this value applies to
    // fixtures without one. The factorized tests compute their own sums.
    for (const ColorContractionEntry& e : std::get<ContractedColorUnion>(lane->color_treatment()).contraction.entries) {
      // Entries name local groups, while the fake's amplitudes are numbered by destination; the
      // companion's view translates between them.
      const std::complex<double> left = persisted_fake_amplitude(m, view().local_group_destinations[e.left_group], r);
      const std::complex<double> right = persisted_fake_amplitude(m, view().local_group_destinations[e.right_group], r);
      // With weight 0.25 + 0.75i, symmetry factor 2, left amplitude 1 and right amplitude i, the
      // product is (0.25 + 0.75i) × (-i) = 0.75 - 0.25i, so the entry adds 2 × 0.75 = 1.5.
      sum += e.symmetry_factor * (std::complex<double>(e.real_weight, e.imaginary_weight) * left * std::conj(right)).real();
    }
    return metadata.physics.helicities[h].coefficient * kPersistedNormalization * sum;
  }

  // Both values differ from the plan's defaults, so an evaluation with them has something to
  // project.
  static constexpr std::array<double, 2> kPersistedDefaultRuntime = {1.5, -2.0};
};

void expect_persisted_near(double actual, double expected) {
  // The tolerance scales with the expected value: an expected zero demands exact equality, and NaN
  // fails.
  EXPECT_NEAR(actual, expected, 1e-12 * std::abs(expected));
}

// ---------------------------------------------------------------------------------------------
// Persisted evaluation.

TEST(PersistedHelicity, ContractsTheFakeAmplitudesAsTheDenseColourSum) {
  PersistedLaneFixture fx;
  const test::PartonPoints kinematics = test::parton_points(kPersistedGluons, 5, 311);
  const std::vector<double> values = fx.run(kinematics, 5, "h04");  // resolved 4 % 3 = 1
  for (std::uint64_t p = 0; p < 5; ++p) expect_persisted_near(values[p], fx.dense_value(kinematics, p, 4, 1));
  EXPECT_EQ(fx.log.layouts, 1);
  EXPECT_EQ(fx.log.families, 1);
  EXPECT_EQ(fx.state().family->resolved_helicity(), 1U);
  EXPECT_TRUE(fx.state().row_tables_bound);
  // Another helicity of the same family keeps it; another resolved helicity replaces it.
  fx.run(kinematics, 5, "h07");
  // Public helicity 7 also resolves to 1, so the family is reused although the public coefficient
  // is a different one.
  EXPECT_EQ(fx.log.families, 1);
  const std::vector<double> other = fx.run(kinematics, 5, "h05");
  EXPECT_EQ(fx.log.families, 2);
  // Switching to resolved helicity 2 destroys the old family; the lane holds one at a time.
  EXPECT_EQ(fx.log.destroyed, 1);
  EXPECT_EQ(fx.log.layouts, 1);
  for (std::uint64_t p = 0; p < 5; ++p) expect_persisted_near(other[p], fx.dense_value(kinematics, p, 5, 2));
}

TEST(PersistedHelicity, DirectEntryOfUnitWeightAddsTheSquaredModulus) {
  RecurrenceColorContraction contraction = persisted_lane_contraction();
  // A diagonal entry with weight 1 and symmetry factor 1 reduces to |A|². Helicity h03 has
  // coefficient 0.5, so the expected value is 0.5 × 0.75 × |A|².
  contraction.entries = {{2, 2, 1.0, 0.0, 1.0, 0}};
  PersistedLaneFixture fx(contraction);
  const test::PartonPoints kinematics = test::parton_points(kPersistedGluons, 3, 312);
  const std::vector<double> values = fx.run(kinematics, 3, "h03");  // resolved 0
  for (std::uint64_t p = 0; p < 3; ++p) {
    const std::complex<double> a = persisted_fake_amplitude(kinematics.point_major.data() + p * kPersistedGluons * 4,
                                                            fx.view().local_group_destinations[2], 0);
    expect_persisted_near(values[p], 0.5 * kPersistedNormalization * std::norm(a));
  }
}

TEST(PersistedHelicity, FactorizedAndSymmetricGroupReducersMatchTheirDenseSums) {
  const test::PartonPoints kinematics = test::parton_points(kPersistedGluons, 3, 320);
  const auto amplitude = [&](std::uint64_t p, const PersistedLaneFixture& fx, std::uint32_t local) {
    return persisted_fake_amplitude(kinematics.point_major.data() + p * kPersistedGluons * 4,
                                    fx.view().local_group_destinations[local], 1);
  };
  // Coefficients repeat as 0.5, 0.75, 1.0, and 4 % 3 = 1 selects 0.75.
  const double w = 0.75 * kPersistedNormalization;  // h04
  {
    // Klein four on local groups 2, 0, 5, 3 with scale 1/2: X_k = s Σ χ_k(i) x_i.
    WalshColorReduction walsh;
    // The order inside a coset matters: the k-th transformed value is stored back at the k-th
    // listed group, so X_1 lands at group 0 and X_2 at group 5. Groups 1 and 4 are in no coset and
    // keep their plain amplitudes.
    walsh.cosets = {{2, 0, 5, 3}};
    walsh.order = 4;
    walsh.normalization = 0.5;
    // The last term uses group 1, which the transform does not touch, so it checks that values
    // outside the cosets pass through unchanged.
    walsh.terms = {{{1.0, 0.0}, 2, 2}, {{0.5, 0.0}, 0, 5}, {{-0.25, 0.0}, 3, 0}, {{2.0, 0.0}, 1, 1}};
    RecurrenceColorContraction contraction = persisted_lane_contraction();
    contraction.runtime_factorization = walsh;
    PersistedLaneFixture fx(contraction);
    const std::vector<double> values = fx.run(kinematics, 3, "h04");
    constexpr std::array<std::array<double, 4>, 4> kCharacters = {
        {{1, 1, 1, 1}, {1, -1, 1, -1}, {1, 1, -1, -1}, {1, -1, -1, 1}}};
    for (std::uint64_t p = 0; p < 3; ++p) {
      std::array<std::complex<double>, 6> x;
      for (std::uint32_t c = 0; c < 6; ++c) x[c] = amplitude(p, fx, c);
      // Starts as a copy so that groups outside the coset keep their values. The sums below read
      // from x, because an in-place transform would feed already transformed values into the later
      // ones.
      std::array<std::complex<double>, 6> transformed = x;
      for (std::size_t k = 0; k < 4; ++k) {
        transformed[walsh.cosets[0][k]] = 0.0;
        // For k = 1 this gives 0.5 × (x2 - x0 + x5 - x3), stored at group 0.
        for (std::size_t i = 0; i < 4; ++i) transformed[walsh.cosets[0][k]] += 0.5 * kCharacters[k][i] * x[walsh.cosets[0][i]];
      }
      double sum = 0.0;
      for (const WalshColorTerm& t : walsh.terms) {
        // Unlike the plain contraction entries, these terms carry no symmetry factor; the weight
        // alone scales the product.
        sum += (t.weight * transformed[t.left_local_group] * std::conj(transformed[t.right_local_group])).real();
      }
      expect_persisted_near(values[p], w * sum);
    }
  }
  {
    // A symmetric-group reduction of direct entries only.
    SymmetricGroupColorReduction reduction = test::hand_made_reduction(test::shared_plan(3), 0, 6);
    const std::vector<SymmetricGroupResidualEntry> entries = {{{1.0, 0.0}, 4, 4}, {{0.5, -0.75}, 1, 3}};
    // With residual entries on groups 4, 4 and 1, 3, the expected value is a direct sum over
    // amplitudes and needs no transform on the test's side.
    reduction.residual_entries = std::make_shared<const std::vector<SymmetricGroupResidualEntry>>(entries);
    RecurrenceColorContraction contraction = persisted_lane_contraction();
    contraction.runtime_factorization = reduction;
    PersistedLaneFixture fx(contraction);
    const std::vector<double> values = fx.run(kinematics, 3, "h04");
    // Confirms that the lane set up the symmetric-group workspace.
    ASSERT_TRUE(fx.lane->symmetric_group_workspace().has_value());
    for (std::uint64_t p = 0; p < 3; ++p) {
      double sum = 0.0;
      for (const SymmetricGroupResidualEntry& e : entries) {
        sum += (e.weight * amplitude(p, fx, e.left_local_group) * std::conj(amplitude(p, fx, e.right_local_group))).real();
      }
      expect_persisted_near(values[p], w * sum);
    }
  }
}

TEST(PersistedHelicity, AnEmptyBatchRunsNoTile) {
  // (A validated batch is never empty; the resolved entry takes the per-point form.)
  PersistedLaneFixture fx;
  // A value that must survive: an empty batch leaves the caller's output as it was and does not
  // clear it.
  std::vector<double> values = {7.0};
  fx.lane->evaluate_persisted_helicity_resolved(
      {&fx.metadata, PersistedLaneFixture::kPersistedDefaultRuntime, 1.0}, {}, 3, 0, values, 1, 0);
  // The counters cannot be negative, so a zero sum means that each of them is zero.
  EXPECT_EQ(fx.log.layouts + fx.log.families + fx.log.parameter_loads + fx.log.source_runs, 0);
  EXPECT_FALSE(fx.state().layout.has_value());
  EXPECT_EQ(values, std::vector<double>{7.0});
}

TEST(PersistedHelicity, ParametersReloadOnlyWhenTheyChange) {
  PersistedLaneFixture fx;
  const test::PartonPoints kinematics = test::parton_points(kPersistedGluons, 2, 313);
  const std::array<double, 2> zero = {0.0, 4.0};
  // Negative zero compares equal to zero, so the switch must not count as a change. A bitwise
  // comparison of the parameters would reload here.
  const std::array<double, 2> negative_zero = {-0.0, 4.0};
  fx.run(kinematics, 2, "h01", zero);
  const std::uint64_t version = fx.state().parameter_version;
  EXPECT_EQ(fx.log.parameter_loads, 1);
  EXPECT_EQ(fx.log.parameters, (std::vector<std::array<double, 2>>{{0.0, 0.0}, {4.0, 0.0}}));
  fx.run(kinematics, 2, "h01", zero);
  fx.run(kinematics, 2, "h01", negative_zero);
  EXPECT_EQ(fx.state().parameter_version, version);
  EXPECT_EQ(fx.log.parameter_loads, 1);
  // A change bumps the version and reloads once; so does a new family.
  const std::array<double, 2> changed = {0.5, 4.0};
  fx.run(kinematics, 2, "h01", changed);
  EXPECT_EQ(fx.state().parameter_version, version + 1);
  EXPECT_EQ(fx.log.parameter_loads, 2);
  // The values and their version are the same, but h02 resolves to 2 and needs a new family, whose
  // workspace has not received them yet.
  fx.run(kinematics, 2, "h02", changed);
  EXPECT_EQ(fx.log.parameter_loads, 3);
  EXPECT_EQ(fx.log.parameters, (std::vector<std::array<double, 2>>{{0.5, 0.0}, {4.0, 0.0}}));
  // A larger tile grows the kept family's workspace, which then needs the parameters again.
  const test::PartonPoints wider = test::parton_points(kPersistedGluons, 3, 321);
  // The kept workspace was made for two points. Three points go through grow_workspace instead of
  // a new family, so the family count stays at 2 while the fresh planes cost one more load.
  fx.run(wider, 3, "h02", changed);
  EXPECT_EQ(fx.log.families, 2);
  EXPECT_EQ(fx.log.grows, 1);
  EXPECT_EQ(fx.log.parameter_loads, 4);
}

TEST(PersistedHelicity, RefusedRefreshesKeepVersionAndCache) {
  PersistedLaneFixture fx;
  const std::array<double, 2> first = {1.0, 2.0};
  // Called directly, without an evaluation, so that just the cached values and the version change
  // and no workspace is involved.
  fx.lane->refresh_persisted_parameters(first);
  const std::uint64_t version = fx.state().parameter_version;
  const std::vector<std::array<double, 2>> cache = fx.state().parameter_cache;
  const std::array<double, 2> not_finite = {std::nan(""), 2.0};
  const std::array<double, 2> infinite = {1.0, std::numeric_limits<double>::infinity()};
  // One bad value in either position refuses the whole set. Version and cache must be unchanged
  // afterwards, so the check comes before both updates.
  for (const std::array<double, 2>& values : {not_finite, infinite}) {
    EXPECT_EQ(outcome_of([&] { fx.lane->refresh_persisted_parameters(values); }),
              invalid_argument("on-the-fly recurrence: persisted helicity parameter value is not finite"));
    EXPECT_EQ(fx.state().parameter_version, version);
    EXPECT_EQ(fx.state().parameter_cache, cache);
  }
  // An exhausted version refuses a change and keeps the cache that goes with it.
  fx.state().parameter_version = std::numeric_limits<std::uint64_t>::max();
  const std::array<double, 2> changed = {3.0, 2.0};
  EXPECT_EQ(outcome_of([&] { fx.lane->refresh_persisted_parameters(changed); }),
            invalid_argument("on-the-fly recurrence: persisted helicity parameter version exceeds u64"));
  EXPECT_EQ(fx.state().parameter_cache, cache);
  // Equality is tested before the version is advanced, so an exhausted version blocks changes but
  // not repeats.
  fx.lane->refresh_persisted_parameters(first);  // unchanged values still pass
}

TEST(PersistedHelicity, OnePointTileConsultsTheFusionTable) {
  PersistedLaneFixture fx;
  fx.builder->schedule.fusion = {{2, 0}};  // a one-point tile runs nothing for the closure group
  // One point more than a tile holds splits the batch into a full tile and a tile of a single
  // point.
  const std::uint64_t tile = fx.lane->point_tile();
  const test::PartonPoints kinematics = test::parton_points(kPersistedGluons, static_cast<std::uint32_t>(tile + 1), 314);
  const std::vector<double> values = fx.run(kinematics, tile + 1, "h04");
  EXPECT_EQ(fx.log.tile_points, (std::vector<std::uint32_t>{static_cast<std::uint32_t>(tile), 1}));
  // The full tile makes the one executor call; the one-point tile still runs its sources, as the
  // next check shows.
  EXPECT_EQ(fx.log.executor_calls, 1);
  EXPECT_EQ(fx.log.source_runs, 2);
  expect_persisted_near(values[tile - 1], fx.dense_value(kinematics, tile - 1, 4, 1));
  // The amplitudes were cleared when the momenta were loaded, so the skipped closure contracts to
  // an exact 0.0, which also replaces the NaN placed there by run.
  EXPECT_EQ(values[tile], 0.0);
  // The family was prepared for the first tile and kept for the second.
  EXPECT_EQ(fx.log.families, 1);
  EXPECT_EQ(fx.state().last_tile_points, 1U);
}

TEST(PersistedHelicity, ErrorSlotIsEmptyAtEveryTileStart) {
  PersistedLaneFixture fx;
  fx.log.park_error_in_executor = true;  // each tile leaves a message behind
  // Leaves an error in the slot before the evaluation begins, which covers the first tile; the
  // executor's own left-over errors cover the second and third.
  record_direct_executor_error(TrindleError::internal("before the call"));
  const std::uint64_t tile = fx.lane->point_tile();
  const test::PartonPoints kinematics =
      test::parton_points(kPersistedGluons, static_cast<std::uint32_t>(2 * tile + 1), 315);
  fx.run(kinematics, 2 * tile + 1, "h00");
  EXPECT_EQ(fx.log.source_runs, 3);
  EXPECT_TRUE(fx.log.slot_empty_at_sources);
  // The last tile parks an error as well. The slot outlives the lane, so it is emptied here to
  // keep the message out of later tests.
  clear_direct_executor_error();
}

TEST(PersistedHelicity, RefusesWhatTheTileCannotRun) {
  const test::PartonPoints kinematics = test::parton_points(kPersistedGluons, 2, 316);
  const ValidatedMomentumView view = MomentumBatch::validated_view(kinematics.point_major, 2, 4, std::nullopt);
  std::vector<double> output(2, 0.0);
  {
    // An absent public helicity is found only when the first tile is contracted.
    PersistedLaneFixture fx;
    EXPECT_EQ(outcome_of([&] {
                // The arguments after the normalization are the resolved helicity and then the
                // public one. There are 16 public helicities, so 16 is the first absent position.
                fx.lane->evaluate_persisted_helicity(fx.metadata.physics.helicities, 1.0, 0, 16, view, output);
              }),
              integrity("persisted selector references an absent public helicity"));
    // The executor has already run once, which shows that the public helicity is looked up during
    // the contraction and not at entry.
    EXPECT_EQ(fx.log.executor_calls, 1);
  }
  {
    PersistedLaneFixture fx;
    EXPECT_EQ(outcome_of([&] {
                // The count itself is the first resolved helicity outside the layout, whose valid
                // values are 0 to 2.
                fx.lane->evaluate_persisted_helicity(fx.metadata.physics.helicities, 1.0, kPersistedResolvedCount, 1,
                                                     view, output);
              }),
              invalid_argument("on-the-fly recurrence: persisted resolved helicity is outside the auxiliary plan"));
  }
  {
    WalshColorReduction walsh;
    // Three groups in a coset of declared order 4. The factorization is accepted when the lane is
    // built and refused when the first tile is reduced.
    walsh.cosets = {{0, 1, 2}};
    walsh.order = 4;
    walsh.normalization = 0.5;
    RecurrenceColorContraction contraction = persisted_lane_contraction();
    contraction.runtime_factorization = walsh;
    PersistedLaneFixture fx(contraction);
    EXPECT_EQ(outcome_of([&] { fx.run(kinematics, 2, "h01"); }),
              integrity("rank-two color factorization has a malformed coset"));
  }
  const struct {
    const char* name;
    // Each row pairs a single schedule group with one mismatch between its role, its row storage,
    // its handle kind and its row count, so the message shows which check refused it.
    PersistedFakeSchedule::Group group;
    test::Outcome outcome;
  } groups[] = {
      {"source group", {0, PersistedRowStorage::contribution, 1, PersistedHandleKind::contribution, 1},
       integrity("on-the-fly recurrence: persisted non-source schedule contains a source group")},
      {"reuse of closure rows", {1, PersistedRowStorage::closure, 1, PersistedHandleKind::none, kPersistedNoExecutor},
       integrity("on-the-fly recurrence: certified-reuse group has non-contribution rows")},
      {"no executor", {2, PersistedRowStorage::finalization, 1, PersistedHandleKind::none, 3},
       integrity("on-the-fly recurrence: persisted callable row group has no resolved executor")},
      {"wrong handle", {2, PersistedRowStorage::finalization, 1, PersistedHandleKind::closure, 3},
       integrity("on-the-fly recurrence: persisted family handle differs from its row storage")},
      {"rows beyond u32", {3, PersistedRowStorage::closure, std::uint64_t{1} << 32, PersistedHandleKind::closure, 5},
       integrity("on-the-fly recurrence: persisted row-group count exceeds u32")},
  };
  for (const auto& c : groups) {
    PersistedLaneFixture fx;
    fx.builder->schedule.groups = {c.group};
    EXPECT_EQ(outcome_of([&] { fx.run(kinematics, 2, "h01"); }), c.outcome) << c.name;
    // The last-tile record is left at 0 because the tile did not finish.
    EXPECT_EQ(fx.state().last_tile_points, 0U) << c.name;
    // The flag is set even though the schedule was refused. Executors may have cached row tables
    // by then, so a later release of this family still has to go through the guard.
    EXPECT_TRUE(fx.state().row_tables_bound) << c.name;
  }
  {
    PersistedLaneFixture fx;
    // 2^32 is the first count that no longer fits the 32-bit tile counters.
    fx.builder->schedule.source_selections = std::uint64_t{1} << 32;
    EXPECT_EQ(outcome_of([&] { fx.run(kinematics, 2, "h01"); }),
              integrity("on-the-fly recurrence: persisted source-selection count exceeds u32"));
  }
  {
    // Without a family builder the companion has no persisted route yet.
    PersistedLaneFixture fx;
    fx.state().builder.reset();
    EXPECT_EQ(outcome_of([&] { fx.run(kinematics, 2, "h01"); }),
              failure(ErrorKind::UnsupportedRuntimeCapability,
                      "unsupported runtime capability \"trindle.recurrence-direct-arena.complex-f64.v1\": not part "
                      "of this build yet"));
  }
}

TEST(PersistedHelicity, ResolvesPrimaryColourEntries) {
  RecurrenceColorContraction expanded;
  expanded.storage = ColorContractionStorage::expanded;
  // An expanded entry is resolved in two steps: entry to destination here, then destination to
  // owner in the view. Entry 0 gives destination 2 and owner 0; entry 1 gives destination 0 and
  // owner 1.
  expanded.destinations = {2, 0, 5, 1};
  PersistedPrimaryColorView view;
  view.local_group_destinations = {10, 11};
  // The middle value marks a destination without an owner. Entry 3 leads to destination 1 and is
  // refused for that reason, while entry 2 leads to destination 5, past these three owners.
  view.destination_owner = {1, 0xFFFFFFFFU, 0};
  EXPECT_EQ(resolve_primary_color_lane(expanded, view, 0), 0U);
  EXPECT_EQ(resolve_primary_color_lane(expanded, view, 1), 1U);
  RecurrenceColorContraction repeated;
  repeated.storage = ColorContractionStorage::repeated;
  // In repeated storage the entry already is the local group, so it only has to be below the two
  // groups of the view.
  EXPECT_EQ(resolve_primary_color_lane(repeated, view, 1), 1U);
  const struct {
    const RecurrenceColorContraction& contraction;
    std::uint32_t entry;
    test::Outcome outcome;
  } cases[] = {
      {expanded, 4, integrity("expanded primary color entry references an absent group")},
      {expanded, 2, integrity("expanded primary color destination is out of bounds")},
      {expanded, 3, integrity("expanded primary color destination has no local owner")},
      {repeated, 2, integrity("repeated primary color entry is outside its local group domain")},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome_of([&] { resolve_primary_color_lane(c.contraction, view, c.entry); }), c.outcome);
  RecurrenceColorContraction kernels;
  kernels.storage = ColorContractionStorage::convolution_kernels;
  EXPECT_EQ(outcome_of([&] { resolve_primary_color_lane(kernels, view, 0); }),
            failure(ErrorKind::Internal, "factorized primary color reached the direct reducer"));
}

// ---------------------------------------------------------------------------------------------
// Resolved persisted evaluation.

std::vector<PointLegs> persisted_point_legs(const test::PartonPoints& kinematics) {
  // Regroups the same momenta as one leg list for each point, the form taken by the resolved entry
  // points. The flat point_major array stays in use for the expected values.
  std::vector<PointLegs> legs;
  for (const std::vector<test::PartonMomentum>& point : kinematics.points) legs.emplace_back(point.begin(), point.end());
  return legs;
}

TEST(PersistedHelicityResolved, CountsRowGroupsByRoleAndWritesOneColumn) {
  PersistedLaneFixture fx;
  // The first group runs the no-op executor, so it adds to the counters without changing the
  // amplitudes. Any effect of it on the values would show as a difference from the dense sum.
  fx.builder->schedule.groups = {{1, PersistedRowStorage::contribution, 5, PersistedHandleKind::contribution, 1},
                                 {3, PersistedRowStorage::closure, 2, PersistedHandleKind::closure, 5}};
  const std::uint64_t tile = fx.lane->point_tile();
  // Two full tiles and one single point make three tiles, the factor behind most of the counts
  // below.
  const std::uint64_t points = 2 * tile + 1;
  const test::PartonPoints kinematics = test::parton_points(kPersistedGluons, static_cast<std::uint32_t>(points), 317);
  const std::vector<PointLegs> legs = persisted_point_legs(kinematics);
  constexpr std::uint64_t kColumns = 3;
  std::vector<double> values(points * kColumns, 0.0);
  // Here the public helicity, 4, comes before the resolved one, 1, the reverse of
  // evaluate_persisted_helicity. The last two arguments are the row width of the output and the
  // column to fill.
  const NativeProfile profile = fx.lane->evaluate_persisted_helicity_resolved(
      {&fx.metadata, PersistedLaneFixture::kPersistedDefaultRuntime, kPersistedNormalization}, legs, 4, 1, values,
      kColumns, 2);
  for (std::uint64_t p = 0; p < points; ++p) {
    // The other columns must keep their zeros: the call writes at p × 3 + 2 and leaves the
    // neighbouring helicity columns to their own evaluations.
    EXPECT_EQ(values[p * kColumns], 0.0);
    EXPECT_EQ(values[p * kColumns + 1], 0.0);
    expect_persisted_near(values[p * kColumns + 2], fx.dense_value(kinematics, p, 4, 1));
  }
  EXPECT_EQ(profile.recurrence_source_call_count, 3U);
  // Each tile adds 4 source selections, 5 contribution rows and 2 closure rows, so three tiles
  // give 12, 15 and 6.
  EXPECT_EQ(profile.recurrence_source_row_count, 12U);
  EXPECT_EQ(profile.recurrence_union_source_row_count, 12U);
  EXPECT_EQ(profile.recurrence_contribution_call_count, 3U);
  EXPECT_EQ(profile.recurrence_contribution_row_count, 15U);
  EXPECT_EQ(profile.recurrence_closure_call_count, 3U);
  EXPECT_EQ(profile.recurrence_closure_row_count, 6U);
  EXPECT_EQ(profile.recurrence_schedule_execution_count, 3U);
  // Three momentum forms of four components for each point, counted over the real points and not
  // over the tile capacity.
  EXPECT_EQ(profile.recurrence_momentum_scalar_value_count, 3 * 4 * points);
  // The last tile's statistics: one point, its family kept from the tiles before.
  EXPECT_EQ(fx.state().last_tile_statistics, (std::array<std::uint32_t, 9>{1, 4, 1, 5, 0, 0, 1, 2, 1}));

  PersistedCallCounts counts;
  counts.tiles = 3;
  counts.source_selections = 12;
  counts.contribution_calls = 3;
  counts.contribution_rows = 15;
  counts.closure_calls = 3;
  counts.closure_rows = 6;
  const RecurrenceCounterSnapshot record = persisted_counter_record(counts, std::chrono::nanoseconds{7});
  // Each tile counts as one source call, so the total is 3 + 3 + 3 = 9 calls, and the rows add up
  // to 12 + 15 + 6 = 33.
  EXPECT_EQ(record.calls, 9U);
  EXPECT_EQ(record.rows, 33U);
  EXPECT_EQ(record.schedule, std::chrono::nanoseconds{7});
}

TEST(PersistedHelicityResolved, OneSelectedHelicityOfAResolvedEvaluationTakesThePersistedRoute) {
  PersistedLaneFixture fx;
  const test::PartonPoints kinematics = test::parton_points(kPersistedGluons, 5, 322);
  const std::vector<PointLegs> legs = persisted_point_legs(kinematics);
  const std::vector<std::string> one = {"h04"};
  const ProfiledResolvedValues resolved = fx.lane->evaluate_resolved(
      {&fx.metadata, PersistedLaneFixture::kPersistedDefaultRuntime, kPersistedNormalization}, legs, one, std::nullopt);
  EXPECT_EQ(resolved.values.helicity_positions, std::vector<std::uint64_t>{4});
  // The colours are already contracted, so the result has a single colour position.
  EXPECT_EQ(resolved.values.color_positions, std::vector<std::uint64_t>{0});
  EXPECT_EQ(resolved.values.point_count, 5U);
  EXPECT_EQ(resolved.profile.recurrence_schedule_execution_count, 1U);
  // The fake built a family, which shows that the general resolved entry reached the persisted
  // route and did not use the ordinary contraction.
  EXPECT_EQ(fx.log.families, 1);
  const std::vector<double> plain = fx.run(kinematics, 5, "h04");
  ASSERT_EQ(resolved.values.values.size(), 5U);
  for (std::uint64_t p = 0; p < 5; ++p) expect_persisted_near(resolved.values.values[p], plain[p]);
}

TEST(PersistedHelicityResolved, RefusesATileCountPastU32) {
  PersistedLaneFixture fx;
  // Each count fits 32 bits alone, but 0xFFFFFFFF + 1 = 2^32 does not, so the refusal comes from
  // the running total of the tile.
  fx.builder->schedule.groups = {
      {1, PersistedRowStorage::contribution, 0xFFFFFFFFU, PersistedHandleKind::contribution, 1},
      {1, PersistedRowStorage::contribution, 1, PersistedHandleKind::contribution, 2}};
  const test::PartonPoints kinematics = test::parton_points(kPersistedGluons, 2, 318);
  const std::vector<PointLegs> legs = persisted_point_legs(kinematics);
  std::vector<double> values(2, 0.0);
  EXPECT_EQ(outcome_of([&] {
              fx.lane->evaluate_persisted_helicity_resolved(
                  {&fx.metadata, PersistedLaneFixture::kPersistedDefaultRuntime, 1.0}, legs, 1, 1, values, 1, 0);
            }),
            integrity("on-the-fly recurrence: persisted helicity contribution rows exceeds u32"));
  // The first group has run and the second has not: the total is checked before a group's executor
  // is called.
  EXPECT_EQ(fx.log.executor_calls, 1);
}

// ---------------------------------------------------------------------------------------------
// The row-table guard and the releases.

// An executor over a small compiled application, with a row table in each cache.
std::unique_ptr<RecurrencePlaneExecutor> persisted_guard_executor(bool in_use) {
  // The executor is built from a compiled program because the loader needs a valid image. The
  // program itself is not run by these tests.
  const std::vector<std::uint8_t> image = compile_ostrel_plane_application(test::kSquareSumProgram, 2, 2, 0, false);
  auto executor =
      std::make_unique<RecurrencePlaneExecutor>(load_storage_v3_plane_application(image, "guard", 2, 2, true));
  // Default tables are enough, as the tests look at how many tables each cache holds and not at
  // their contents.
  executor->single_point.row_tables.emplace_back();
  executor->multi_point.row_tables.emplace_back();
  // Marks just the multi-point cache as busy; the guard has to look at both caches to notice it.
  executor->multi_point.in_use = in_use;
  return executor;
}

TEST(PersistedRowTableGuard, InvalidatesInOrderAndRefusesDuringACall) {
  // A missing catalogue and one without applications have nothing to invalidate, and both are
  // accepted.
  invalidate_recurrence_ostrel_row_tables(nullptr);
  PreparedDirectArenaCatalog empty;
  invalidate_recurrence_ostrel_row_tables(&empty);

  PreparedDirectArenaCatalog set;
  set.applications.push_back(persisted_guard_executor(false));
  set.applications.push_back(persisted_guard_executor(true));
  set.applications.push_back(persisted_guard_executor(false));
  // Applications are handled in list order. The first has lost its tables when the busy second one
  // stops the walk, the third is untouched, and nothing is rolled back.
  EXPECT_EQ(outcome_of([&] { invalidate_recurrence_ostrel_row_tables(&set); }),
            failure(ErrorKind::Internal, "cannot invalidate recurrence OstRel row tables during an active call"));
  EXPECT_TRUE(set.applications[0]->single_point.row_tables.empty());
  EXPECT_TRUE(set.applications[0]->multi_point.row_tables.empty());
  EXPECT_EQ(set.applications[1]->single_point.row_tables.size(), 1U);
  EXPECT_EQ(set.applications[2]->multi_point.row_tables.size(), 1U);
  set.applications[1]->multi_point.in_use = false;
  // A second call after the refusal finishes the job; caches that are already empty do no harm.
  invalidate_recurrence_ostrel_row_tables(&set);
  EXPECT_TRUE(set.applications[2]->multi_point.row_tables.empty());
}

// A state holding a fake family, with one executor in the set, busy or not.
struct PersistedReleaseCase {
  // Declared before the state so that it is still alive when the state destroys the family, whose
  // destructor writes here.
  PersistedFakeLog log;
  PersistedHelicityState state;

  PersistedReleaseCase(bool bound, bool busy) {
    auto set = std::make_shared<PreparedDirectArenaCatalog>();
    set->applications.push_back(persisted_guard_executor(busy));
    state.executor_set = set;
    state.layout = PersistedHelicityLayout{};
    state.parameter_cache = {{1.0, 0.0}};
    state.family = std::make_unique<PersistedFakeFamily>(log, PersistedFakeSchedule{}, 0, 4, 2);
    // Set by hand to stand for a family that has run a tile. This flag, and not the presence of a
    // family, decides whether a release consults the guard.
    state.row_tables_bound = bound;
    state.success = true;
  }
  RecurrencePlaneExecutor& executor() { return *state.executor_set->applications[0]; }
};

TEST(PersistedRowTableGuard, ReleasesACompanion) {
  {
    // A family that never ran a tile goes without the guard, even while an executor is busy.
    PersistedReleaseCase c(false, true);
    release_persisted_helicity_companion(c.state);
    EXPECT_EQ(c.log.destroyed, 1);
    // The executor keeps its table: with the flag unset the release does not touch the executor
    // set at all.
    EXPECT_EQ(c.executor().single_point.row_tables.size(), 1U);
  }
  {
    PersistedReleaseCase c(true, false);
    release_persisted_helicity_companion(c.state);
    // The guard has to clear the row tables before the family is destroyed, because the family
    // owns the rows that such tables are bound to.
    EXPECT_EQ(c.log.destroyed, 1);
    EXPECT_TRUE(c.executor().single_point.row_tables.empty());
    EXPECT_FALSE(c.state.layout.has_value());
  }
  {
    // A refused guard keeps the family allocated and still drops the layout and the cache.
    PersistedReleaseCase c(true, true);
    release_persisted_helicity_companion(c.state);
    // The state gives up its pointer without running the destructor, so the family stays allocated
    // for the rest of the process. Unlike clear_persisted_helicity_family, this release reports
    // nothing to its caller.
    EXPECT_EQ(c.log.destroyed, 0);
    EXPECT_EQ(c.state.family, nullptr);
    EXPECT_FALSE(c.state.layout.has_value());
    EXPECT_TRUE(c.state.parameter_cache.empty());
  }
}

TEST(PersistedRowTableGuard, RuntimeClearReleasesTheFamilyForAColdPrepare) {
  PersistedLaneFixture fx;
  const test::PartonPoints kinematics = test::parton_points(kPersistedGluons, 2, 319);
  auto set = std::make_shared<PreparedDirectArenaCatalog>();
  // The busy executor does not hinder the first evaluation. There is no earlier family to let go
  // of, so the guard is not consulted until a clear or a switch.
  set->applications.push_back(persisted_guard_executor(true));
  fx.state().executor_set = set;
  fx.run(kinematics, 2, "h01");
  ASSERT_TRUE(fx.state().row_tables_bound);
  // During a call the clear is refused and the family stays.
  EXPECT_EQ(outcome_of([&] { clear_persisted_helicity_family(fx.state()); }),
            failure(ErrorKind::Internal, "cannot invalidate recurrence OstRel row tables during an active call"));
  // The guard runs before anything is dropped, so a refused clear leaves the family and layout
  // usable for another attempt.
  EXPECT_NE(fx.state().family, nullptr);
  EXPECT_TRUE(fx.state().layout.has_value());
  // So is a family switch, with the state unchanged.
  EXPECT_EQ(outcome_of([&] { fx.run(kinematics, 2, "h02"); }),
            failure(ErrorKind::Internal, "cannot invalidate recurrence OstRel row tables during an active call"));
  // h02 would need resolved helicity 2. The old family is still in place and no new one was built,
  // so the switch was refused before the builder was asked.
  EXPECT_EQ(fx.state().family->resolved_helicity(), 1U);
  EXPECT_EQ(fx.log.families, 1);

  set->applications[0]->multi_point.in_use = false;
  clear_persisted_helicity_family(fx.state());
  EXPECT_EQ(fx.log.destroyed, 1);
  EXPECT_FALSE(fx.state().layout.has_value());
  EXPECT_FALSE(fx.state().row_tables_bound);
  EXPECT_TRUE(set->applications[0]->multi_point.row_tables.empty());
  const std::vector<double> again = fx.run(kinematics, 2, "h01");
  // The clear dropped the layout along with the family, so this run builds both again, unlike a
  // mere change of helicity.
  EXPECT_EQ(fx.log.layouts, 2);
  expect_persisted_near(again[1], fx.dense_value(kinematics, 1, 1, 1));

  // The runtime object's clear of the lane does the same.
  RuntimeRecurrenceLane runtime_lane(std::move(*fx.lane));
  // The lane has moved into the runtime object, and its family with it. That object is declared
  // after the fixture, so it is destroyed first, while the log is still there.
  runtime_lane.clear();
  EXPECT_EQ(fx.log.destroyed, 2);
  EXPECT_FALSE(runtime_lane.lane().persisted_helicity()->layout.has_value());
  runtime_lane.clear();  // nothing left to release
}

// ---------------------------------------------------------------------------------------------
// The real family.

// Two four-gluon lanes over every helicity: one with the companion and its real families, one
// without, whose single helicities take the general contracted route.
struct PersistedRealFixture {
  // Declared before both lanes, which are built from it.
  test::GluonKernelPack pack;
  ResolvedPhysicsMetadata metadata = test::contracted_gluon_metadata(kPersistedGluons);
  DirectRecurrenceLane lane = persisted_family_fixture::build_gluon_family_lane(pack, kPersistedGluons, true);
  DirectRecurrenceLane general = persisted_family_fixture::build_gluon_family_lane(pack, kPersistedGluons, false);

  // Belongs to the lane with the companion; the general lane has no such state to ask for.
  PersistedHelicityState& state() { return *lane.persisted_helicity(); }
  std::vector<double> run(DirectRecurrenceLane& target, const test::PartonPoints& kinematics, const std::string& id,
                          std::span<const double> parameters = PersistedLaneFixture::kPersistedDefaultRuntime) {
    // The point count comes from the kinematics, so the view and the output length cannot
    // disagree.
    const std::uint64_t points = kinematics.points.size();
    const ValidatedMomentumView view =
        MomentumBatch::validated_view(kinematics.point_major, points, kPersistedGluons, std::nullopt);
    std::vector<double> output(points, std::nan(""));
    const std::vector<std::string> one = {id};
    target.evaluate({&metadata, parameters, kPersistedNormalization}, view, one, std::nullopt, output);
    return output;
  }
  const DirectPersistedHelicityFamily& family() {
    // Needs an evaluation first, since the family is built on demand. The cast is made on a
    // reference and throws if the family is of another type.
    return dynamic_cast<const DirectPersistedHelicityFamily&>(*state().family);
  }
};

void expect_persisted_values(const std::vector<double>& actual, const std::vector<double>& expected) {
  // The length is asserted first so that the loop cannot read past the shorter vector.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t p = 0; p < actual.size(); ++p) expect_persisted_near(actual[p], expected[p]);
}

TEST(PersistedHelicityRealFamily, ContractsAsTheGeneralRouteAndKeepsTheFamilyOfAHelicity) {
  PersistedRealFixture fx;
  const test::PartonPoints kinematics = test::parton_points(kPersistedGluons, 5, 331);
  const std::vector<double> values = fx.run(fx.lane, kinematics, "h05");
  // The two routes sum in different ways, so they are compared within the relative tolerance and
  // not bit for bit.
  expect_persisted_values(values, fx.run(fx.general, kinematics, "h05"));
  // Guards against both routes agreeing on zero, which would satisfy the comparison without
  // testing anything.
  EXPECT_GT(values[0], 0.0);
  const PersistedHelicityFamily* first = fx.state().family.get();
  EXPECT_EQ(first->resolved_helicity(), 5U);
  EXPECT_TRUE(fx.state().row_tables_bound);
  // The same helicity again keeps the family and gives the same bits.
  EXPECT_EQ(fx.run(fx.lane, kinematics, "h05"), values);
  // The same address means that the family was kept and not rebuilt with equal contents.
  EXPECT_EQ(fx.state().family.get(), first);
  EXPECT_TRUE(fx.state().success);
  const std::vector<double> other = fx.run(fx.lane, kinematics, "h10");
  EXPECT_EQ(fx.state().family->resolved_helicity(), 10U);
  expect_persisted_values(other, fx.run(fx.general, kinematics, "h10"));
  // The family of h05 was replaced by that of h10 in between, so this checks that a rebuilt family
  // also reproduces the first result exactly.
  EXPECT_EQ(fx.run(fx.lane, kinematics, "h05"), values);
}

TEST(PersistedHelicityRealFamily, ParametersReloadOnlyWhenTheyChange) {
  PersistedRealFixture fx;
  const test::PartonPoints kinematics = test::parton_points(kPersistedGluons, 2, 332);
  const std::array<double, 2> zero = {0.0, 4.0};
  const std::array<double, 2> negative_zero = {-0.0, 4.0};
  fx.run(fx.lane, kinematics, "h03", zero);
  const std::uint64_t version = fx.state().parameter_version;
  // The state remembers which parameter version the workspace holds. A load is needed when this
  // differs from the current version or when the workspace is new.
  EXPECT_EQ(fx.state().loaded_version, std::optional<std::uint64_t>{version});
  fx.run(fx.lane, kinematics, "h03", negative_zero);
  EXPECT_EQ(fx.state().parameter_version, version);
  const std::array<double, 2> changed = {0.5, 4.0};
  fx.run(fx.lane, kinematics, "h03", changed);
  EXPECT_EQ(fx.state().parameter_version, version + 1);
  EXPECT_EQ(fx.state().loaded_version, std::optional<std::uint64_t>{version + 1});
  const DirectPersistedHelicityWorkspace& workspace = fx.family().direct_workspace();
  // Read from the workspace itself, to show that the new values arrived there and not just in the
  // lane's cache.
  EXPECT_EQ(std::vector<double>(workspace.parameter_real().begin(), workspace.parameter_real().end()),
            (std::vector<double>{0.5, 4.0}));
  // A larger tile regrows the kept family's workspace, which loads the parameters again.
  const test::PartonPoints wider = test::parton_points(kPersistedGluons, 3, 333);
  // The kept family has room for two points, so three points give it a larger workspace. The
  // parameter version stays the same because the values did not change.
  fx.run(fx.lane, wider, "h03", changed);
  EXPECT_EQ(fx.family().direct_workspace().point_capacity(), 3U);
  EXPECT_EQ(fx.state().loaded_version, std::optional<std::uint64_t>{version + 1});
  // The version alone could match while the new planes were still empty; reading the value back
  // shows that the reload took place.
  EXPECT_EQ(fx.family().direct_workspace().parameter_real()[0], 0.5);
}

TEST(PersistedHelicityRealFamily, CountsTheFamilysRowGroupsAndWritesOneColumn) {
  PersistedRealFixture fx;
  // One point beyond a full tile gives two tiles, hence the factors of 2 in the expected counts.
  const std::uint64_t points = fx.lane.point_tile() + 1;
  const test::PartonPoints kinematics = test::parton_points(kPersistedGluons, static_cast<std::uint32_t>(points), 334);
  const std::vector<PointLegs> legs = persisted_point_legs(kinematics);
  constexpr std::uint64_t kColumns = 2;
  std::vector<double> values(points * kColumns, 0.0);
  const NativeProfile profile = fx.lane.evaluate_persisted_helicity_resolved(
      {&fx.metadata, PersistedLaneFixture::kPersistedDefaultRuntime, kPersistedNormalization}, legs, 6, 6, values,
      kColumns, 1);
  const std::vector<double> plain = fx.run(fx.general, kinematics, "h06");
  for (std::uint64_t p = 0; p < points; ++p) {
    EXPECT_EQ(values[p * kColumns], 0.0);
    expect_persisted_near(values[p * kColumns + 1], plain[p]);
  }
  // The expected numbers are gathered from the family's own schedule, indexed by role, so they
  // follow the real plan instead of fixed literals. Role 0 stays unused, as sources are counted
  // separately.
  std::array<std::uint32_t, 4> calls{};
  std::array<std::uint32_t, 4> rows{};
  for (const PersistedScheduleGroup& group : fx.state().family->schedule().row_groups) {
    ++calls[group.role];
    rows[group.role] += static_cast<std::uint32_t>(group.row_count);
  }
  EXPECT_EQ(profile.recurrence_source_call_count, 2U);
  // One source row for each of the four gluons in each of the two tiles.
  EXPECT_EQ(profile.recurrence_source_row_count, 2U * kPersistedGluons);
  EXPECT_EQ(profile.recurrence_contribution_call_count, 2U * calls[1]);
  EXPECT_EQ(profile.recurrence_contribution_row_count, 2U * rows[1]);
  EXPECT_EQ(profile.recurrence_closure_row_count, 2U * rows[3]);
  // The last tile held one point, its family kept from the first tile.
  EXPECT_EQ(fx.state().last_tile_statistics,
            (std::array<std::uint32_t, 9>{1, kPersistedGluons, calls[1], rows[1], calls[2], rows[2], calls[3], rows[3], 1}));
}

TEST(PersistedHelicityRealFamily, RuntimeClearReleasesTheFamilyForAColdPrepare) {
  PersistedRealFixture fx;
  const test::PartonPoints kinematics = test::parton_points(kPersistedGluons, 2, 335);
  auto set = std::make_shared<PreparedDirectArenaCatalog>();
  set->applications.push_back(persisted_guard_executor(true));
  fx.state().executor_set = set;
  const std::vector<double> first = fx.run(fx.lane, kinematics, "h12");
  // Helicity h13 needs another family, so the bound one has to be released first, and the busy
  // executor refuses that.
  EXPECT_EQ(outcome_of([&] { fx.run(fx.lane, kinematics, "h13"); }),
            failure(ErrorKind::Internal, "cannot invalidate recurrence OstRel row tables during an active call"));
  EXPECT_EQ(fx.state().family->resolved_helicity(), 12U);
  set->applications[0]->multi_point.in_use = false;
  clear_persisted_helicity_family(fx.state());
  EXPECT_FALSE(fx.state().layout.has_value());
  EXPECT_EQ(fx.state().family, nullptr);
  // The layout, the family and its workspace are all built anew, and the result must still match
  // bit for bit.
  EXPECT_EQ(fx.run(fx.lane, kinematics, "h12"), first);
  EXPECT_TRUE(fx.state().layout.has_value());
  EXPECT_EQ(outcome_of([&] {
              std::vector<double> output(2, 0.0);
              const ValidatedMomentumView view =
                  MomentumBatch::validated_view(kinematics.point_major, 2, kPersistedGluons, std::nullopt);
              // In this lane public and resolved helicities coincide and run from 0 to 15, so 16
              // is the first resolved value outside the plan.
              fx.lane.evaluate_persisted_helicity(fx.metadata.physics.helicities, 1.0, 16, 1, view, output);
            }),
            invalid_argument("on-the-fly recurrence: persisted resolved helicity is outside the auxiliary plan"));
}

}  // namespace
}  // namespace trindle
