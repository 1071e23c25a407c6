// Constructed q qbar -> gluons programs lowered by the default lowering and run through the direct
// runtime on the quark kernel pack: every replayed flow and helicity against the colour-ordered MHV
// amplitudes of a quark line.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "recurrence/direct_lowering/direct_lowering.hpp"
#include "arena_plan/prepared_template_mapping.hpp"
#include "recurrence/direct_runtime/direct_runtime.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "recurrence/template/template_gate.hpp"
#include "support/constructed_gluon_program.hpp"
#include "support/parton_kinematics.hpp"
#include "support/quark_kernel_pack.hpp"

namespace trindle {
namespace {

constexpr std::uint32_t kQuarkLinePoints = 3;

// The MHV amplitude of a quark line whose ends are the first and last legs of `order`, from the
// spinors of the all-outgoing momenta (an incoming leg's spinor is that of its reversed momentum)
// and all-outgoing helicity labels: for one fermion f and one gluon j of helicity -1 (f' the other
// fermion), <fj>^3 <f'j> / (<12><23>...<n1>) over the ordering's adjacent pairs, so |A|^2 =
// |<fj>|^6 |<f'j>|^2 / |<12>...<n1>|^2; its parity conjugate with square brackets for one fermion
// and one gluon of helicity +1; zero for fermions of equal helicity or gluons all alike. nullopt
// for the other configurations (six legs and more). Spinor phases multiply every ordering of one
// helicity alike.
std::optional<std::complex<double>> quark_line_mhv_amplitude(const std::vector<test::PartonMomentum>& p,
                                                             std::span<const std::uint32_t> order,
                                                             std::span<const std::int32_t> labels) {
  using Spinor = std::array<std::complex<double>, 2>;
  const auto spinor = [](test::PartonMomentum q) -> Spinor {
    if (q[0] < 0) {
      for (double& component : q) component = -component;
    }
    const double plus = q[0] + q[3], minus = q[0] - q[3];
    if (plus >= minus) {
      const double root = std::sqrt(plus);
      return {root, std::complex<double>(q[1], q[2]) / root};
    }
    const double root = std::sqrt(minus);
    return {std::complex<double>(q[1], -q[2]) / root, root};
  };
  const auto n = static_cast<std::uint32_t>(order.size());
  const std::uint32_t ends[2] = {order[0], order[n - 1]};
  if (labels[ends[0]] == labels[ends[1]]) return std::complex<double>();
  std::vector<std::uint32_t> minus, plus;
  for (std::uint32_t k = 1; k + 1 < n; ++k) (labels[order[k]] < 0 ? minus : plus).push_back(order[k]);
  if (minus.empty() || plus.empty()) return std::complex<double>();
  const bool angle = minus.size() == 1;
  if (!angle && plus.size() != 1) return std::nullopt;
  const std::uint32_t j = angle ? minus.front() : plus.front();
  const std::uint32_t f = labels[ends[0]] == labels[j] ? ends[0] : ends[1];
  const std::uint32_t other = f == ends[0] ? ends[1] : ends[0];
  const auto bracket = [&](std::uint32_t a, std::uint32_t b) {
    const Spinor x = spinor(p[a]), y = spinor(p[b]);
    const std::complex<double> value = x[0] * y[1] - x[1] * y[0];
    return angle ? value : std::conj(value);
  };
  std::complex<double> denominator = 1.0;
  for (std::uint32_t k = 0; k < n; ++k) denominator *= bracket(order[k], order[(k + 1) % n]);
  return std::pow(bracket(f, j), 3) * bracket(other, j) / denominator;
}

// The constructed program of q qbar -> m g in topology replay, lowered and bound to the quark
// kernel pack.
struct QuarkLineRuntime {
  test::ConstructedGluonProgram constructed;
  std::optional<DirectRecurrenceRuntime> runtime;
};

QuarkLineRuntime quark_line_runtime(const test::QuarkKernelPack& pack, std::uint32_t gluons) {
  const RecurrenceTemplate& model = test::constructed_gluon_model();
  QuarkLineRuntime out{test::construct_quark_gluon_program(gluons, RecurrenceStrategy::TopologyReplay), std::nullopt};
  Sha256Digest catalog{};
  catalog.fill(5);
  const PreparedDirectTemplateMapping mapping = test::quark_kernel_mapping(model.view(), catalog);
  Sha256Digest schedule{};
  schedule.fill(static_cast<std::uint8_t>(gluons + 16));
  DirectRecurrencePlan plan = lower_direct_plan_default(out.constructed.program, model.view(), mapping, schedule,
                                                        model.view().prepared_pack_digest, catalog, 4, 64);
  DirectExecutorBinding binding = pack.bind(plan);
  out.runtime.emplace(DirectRecurrenceRuntime::create(std::move(plan), std::move(binding), 4, std::nullopt));
  return out;
}

// Every replayed flow of q qbar + 2 and + 3 gluons, every helicity of its representative (legs in
// the flow's order): |A|^2 over the MHV formula's is one constant for all of them, the amplitude
// over the formula's one phase per helicity and point across the flows (the relative phases colour
// sums need), and the configurations with gluons all alike vanish. Fermions of equal helicity have
// no closure in the model: their amplitudes are not in the plan at all.
TEST(ConstructedQuarkPhysics, TopologyReplayGivesTheQuarkLineMhvAmplitudes) {
  const test::QuarkKernelPack pack;
  std::optional<double> constant;
  for (const std::uint32_t gluons : {2u, 3u}) {
    SCOPED_TRACE(gluons);
    const std::uint32_t legs = gluons + 2;
    QuarkLineRuntime q = quark_line_runtime(pack, gluons);
    const RecurrenceProcess& process = *q.constructed.process;
    const DirectRecurrencePlan& plan = q.runtime->plan();
    // The all-outgoing kinematics, and the physical momenta the runtime takes (incoming legs 0 and
    // 1 with positive energy).
    const test::PartonPoints points = test::parton_points(legs, kQuarkLinePoints, 211 + gluons);
    const std::vector<double> physical = test::parton_physical_momenta(points);
    ASSERT_EQ(plan.replay_targets().size(), process.input.public_lc_flows.size());
    std::map<std::pair<std::vector<std::int32_t>, std::uint32_t>, std::complex<double>> phases;
    std::uint32_t non_vanishing = 0;
    for (std::uint32_t flow = 0; flow < plan.replay_targets().size(); ++flow) {
      const DirectReplayTarget& target = plan.replay_targets()[flow];
      const std::span<const std::uint32_t> permutation =
          plan.source_permutations().subspan(target.permutation_start, target.permutation_count);
      const ColumnRange& range =
          process.input.u32_sequence_ranges.at(process.input.public_lc_flows.at(target.public_flow).word_sequence_id);
      const std::span<const std::uint32_t> word(process.input.u32_sequence_values.data() + range.start, range.count);
      ASSERT_EQ(word.size(), legs);
      ASSERT_EQ(word.front(), 0u);
      ASSERT_EQ(word.back(), 1u);
      const DirectRecurrenceOutput out =
          evaluate_point_major(*q.runtime, q.runtime->bind_replay_selector(flow), kQuarkLinePoints, physical);
      std::uint32_t checked = 0;
      for (std::uint32_t d = 0; d < plan.amplitude_destinations().size(); ++d) {
        const DirectAmplitudeDestination& destination = plan.amplitude_destinations()[d];
        if (destination.sector != target.representative) continue;
        const DirectResolvedHelicity& h = plan.resolved_helicities()[destination.helicity];
        std::vector<std::int32_t> spins(legs);
        for (std::uint32_t s = 0; s < legs; ++s) {
          spins[permutation[s]] = plan.public_helicities()[h.public_value_start + s];
        }
        SCOPED_TRACE(testing::Message() << "flow " << flow << " destination " << d);
        EXPECT_EQ(spins[0], -spins[1]);
        for (std::uint32_t point = 0; point < kQuarkLinePoints; ++point) {
          const std::vector<test::PartonMomentum>& p = points.points[point];
          const std::complex<double> amplitude = test::parton_amplitude(out, d, point);
          const std::optional<std::complex<double>> expected =
              quark_line_mhv_amplitude(p, word, test::parton_labels(p, spins));
          ASSERT_TRUE(expected.has_value());
          if (*expected == 0.0) {
            // Measured against the MHV size of the ordering: legs 0 and 2 of helicity -1.
            std::vector<std::int32_t> mhv(legs, 1);
            mhv[0] = mhv[2] = -1;
            EXPECT_LT(std::abs(amplitude), 1e-12 * std::abs(*quark_line_mhv_amplitude(p, word, mhv)));
            continue;
          }
          ++non_vanishing;
          const double ratio = std::norm(amplitude) / std::norm(*expected);
          if (!constant) constant = ratio;
          EXPECT_NEAR(ratio, *constant, 1e-10 * *constant);
          const std::complex<double> phase = amplitude / *expected;
          const auto [first, inserted] = phases.emplace(std::make_pair(spins, point), phase);
          if (!inserted) {
            EXPECT_LE(std::abs(phase - first->second), 1e-10 * std::abs(phase));
          }
        }
        ++checked;
      }
      EXPECT_EQ(checked, 2u << gluons);
    }
    // (2^m - 2) gluon helicities times two fermion ones, for every flow and point.
    EXPECT_EQ(non_vanishing, 2 * ((1u << gluons) - 2) * plan.replay_targets().size() * kQuarkLinePoints);
  }
}

// The pack's kernels called by hand on one point of q qbar g g in the ordering (q 0, g 2, g 3,
// qbar 1), the amplitude built three ways that share no closure: the quark's current closed on the
// antiquark (what construction builds), the antiquark's current closed on the quark, and the
// gluon current of the pair vertex closed on gluon 2. The three agree, and give the MHV formula.
class HandQuarkLine {
 public:
  // Momentum forms: the legs (all outgoing), then the sums of the currents below.
  enum Form : std::uint32_t { k0, k1, k2, k3, k02, k23, k31, k10, k310, kForms };
  // Current components.
  enum Current : std::uint32_t { q0 = 0, qbar1 = 2, g2 = 4, g3 = 8, g23 = 12, q02 = 16, q023 = 18, qbar31 = 20,
                                 qbar231 = 22, g10 = 24, g310 = 28, kComponents = 32 };

  HandQuarkLine(const DirectExecutorBinding& binding, const std::vector<test::PartonMomentum>& legs)
      : binding_(binding), momenta_(4 * kForms) {
    const std::vector<std::vector<std::uint32_t>> sums = {{0}, {1}, {2}, {3}, {0, 2},
                                                          {2, 3}, {3, 1}, {1, 0}, {3, 1, 0}};
    for (std::uint32_t form = 0; form < kForms; ++form) {
      for (const std::uint32_t leg : sums[form]) {
        for (std::uint32_t mu = 0; mu < 4; ++mu) momenta_[4 * form + mu] += legs[leg][mu];
      }
    }
  }

  // The three amplitudes of quark spin `quark` (the antiquark's the opposite) and gluon spins.
  std::array<std::complex<double>, 3> amplitudes(std::int32_t quark, std::int32_t spin2, std::int32_t spin3) {
    const bool left = quark < 0;
    const std::uint32_t quark_vertex = left ? 6 : 8, antiquark_vertex = left ? 7 : 9, pair = left ? 10 : 11;
    const std::uint32_t quark_propagator = left ? 12 : 14, antiquark_propagator = left ? 13 : 15;
    std::fill(current_re_.begin(), current_re_.end(), 0.0);
    std::fill(current_im_.begin(), current_im_.end(), 0.0);
    std::fill(amplitude_re_.begin(), amplitude_re_.end(), 0.0);
    std::fill(amplitude_im_.begin(), amplitude_im_.end(), 0.0);
    source({0, q0, k0, left ? 3u : 4u, quark, 0, 0});
    source({1, qbar1, k1, left ? 6u : 5u, -quark, 0, 0});
    source({2, g2, k2, spin2 < 0 ? 1u : 2u, spin2, 0, 0});
    source({3, g3, k3, spin3 < 0 ? 1u : 2u, spin3, 0, 0});
    contribute(1, {g2, g3, k2, k3, g23, 0, 0, kDirectContributionOverwrite});
    propagate(4, {g23, 4, 0, k23, 0, 0, 0});
    // The quark's current: Q(0 2) and the amputated Q(0 2 3), closed on the antiquark.
    contribute(quark_vertex, {q0, g2, k0, k2, q02, 0, 0, kDirectContributionOverwrite});
    propagate(quark_propagator, {q02, 2, 0, k02, 0, 0, 0});
    contribute(quark_vertex, {q0, g23, k0, k23, q023, 0, 0, kDirectContributionOverwrite});
    contribute(quark_vertex, {q02, g3, k02, k3, q023, 0, 0, 0});
    close(left ? 16 : 18, {q023, qbar1, k02, k1, 0, 0, 1, 2, 0, 0, 0});
    // The antiquark's current: Qbar(3 1) and the amputated Qbar(2 3 1), closed on the quark.
    contribute(antiquark_vertex, {qbar1, g3, k1, k3, qbar31, 0, 0, kDirectContributionOverwrite});
    propagate(antiquark_propagator, {qbar31, 2, 0, k31, 0, 0, 0});
    contribute(antiquark_vertex, {qbar1, g23, k1, k23, qbar231, 0, 0, kDirectContributionOverwrite});
    contribute(antiquark_vertex, {qbar31, g2, k31, k2, qbar231, 0, 0, 0});
    close(left ? 17 : 19, {qbar231, q0, k31, k0, 1, 0, 1, 2, 0, 0, 0});
    // The pair's gluon G(1 0), and the amputated G(3 1 0) closed on gluon 2.
    contribute(pair, {q0, qbar1, k0, k1, g10, 0, 0, kDirectContributionOverwrite});
    propagate(4, {g10, 4, 0, k10, 0, 0, 0});
    contribute(pair, {q0, qbar31, k0, k31, g310, 0, 0, kDirectContributionOverwrite});
    contribute(1, {g3, g10, k3, k10, g310, 0, 0, 0});
    close(5, {g310, g2, k310, k2, 2, 0, 1, 4, 0, 0, 0});
    return {std::complex<double>(amplitude_re_[0], amplitude_im_[0]),
            std::complex<double>(amplitude_re_[1], amplitude_im_[1]),
            std::complex<double>(amplitude_re_[2], amplitude_im_[2])};
  }

 private:
  void call(std::uint32_t executor, const void* row) {
    // Factor 0 is the unit, 1-4 the metric (1, -1, -1, -1).
    static const double factor_re[] = {1.0, 1.0, -1.0, -1.0, -1.0}, factor_im[5] = {};
    const DirectWorkspaceView workspace{current_re_.data(), current_im_.data(), kComponents,
                                        amplitude_re_.data(), amplitude_im_.data(), 3, 1};
    const DirectMomentumView momenta{momenta_.data(), momenta_.size(), kForms, 4, 1};
    const DirectKernelHandle& handle = binding_.handles.at(executor);
    ASSERT_EQ(handle.entry(handle.context, row, 1, 1, workspace, momenta, DirectSplitPlanes{},
                           DirectSplitPlanes{factor_re, factor_im, 5}),
              0)
        << "executor " << executor;
  }
  void source(const DirectSourceRow& row) { call(0, &row); }
  void contribute(std::uint32_t executor, const DirectContributionRow& row) { call(executor, &row); }
  void propagate(std::uint32_t executor, const DirectFinalizationRow& row) { call(executor, &row); }
  void close(std::uint32_t executor, const DirectClosureRow& row) { call(executor, &row); }

  const DirectExecutorBinding& binding_;
  std::vector<double> momenta_;
  std::array<double, kComponents> current_re_{}, current_im_{};
  std::array<double, 3> amplitude_re_{}, amplitude_im_{};
};

TEST(ConstructedQuarkPhysics, AntiquarkCurrentsAndThePairVertexGiveTheSameAmplitudes) {
  const test::QuarkKernelPack pack;
  const QuarkLineRuntime q = quark_line_runtime(pack, 2);
  const DirectExecutorBinding binding = pack.bind(q.runtime->plan());
  const test::PartonPoints points = test::parton_points(4, 2, 251);
  const std::uint32_t order[] = {0, 2, 3, 1};
  for (const std::vector<test::PartonMomentum>& p : points.points) {
    HandQuarkLine line(binding, p);
    std::vector<std::int32_t> mhv = {-1, 1, -1, 1};
    const double size = std::abs(*quark_line_mhv_amplitude(p, order, test::parton_labels(p, mhv)));
    for (std::uint32_t h = 0; h < 8; ++h) {
      const std::vector<std::int32_t> spins = {(h & 1) != 0 ? 1 : -1, (h & 1) != 0 ? -1 : 1, (h & 2) != 0 ? 1 : -1,
                                               (h & 4) != 0 ? 1 : -1};
      SCOPED_TRACE(testing::Message() << "spins " << spins[0] << " " << spins[2] << " " << spins[3]);
      const std::array<std::complex<double>, 3> a = line.amplitudes(spins[0], spins[2], spins[3]);
      EXPECT_LE(std::abs(a[1] - a[0]), 1e-12 * size);
      EXPECT_LE(std::abs(a[2] - a[0]), 1e-12 * size);
      EXPECT_NEAR(std::abs(a[0]), std::abs(*quark_line_mhv_amplitude(p, order, test::parton_labels(p, spins))),
                  1e-12 * size);
    }
  }
}

}  // namespace
}  // namespace trindle
