// Evaluating an eager arena over whole batches, against a point-by-point interpreter of the
// resolved plan written here; the batch checks, the binding cache, factors and the reduction.
#include "direct_arena/eager/eager_evaluation.hpp"

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/c_shared_library.hpp"
#include "support/eager_kernel_entries.hpp"
#include "support/eager_plan_builder.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::Outcome;
using test::outcome_of;
using cplx = std::complex<double>;

constexpr double kTolerance = 1e-12;

// Every test kernel: output k = x[k % n] x[(k + 1) % n] + x[(k + 2) % n] over its inputs x.
std::vector<cplx> kernel_outputs(const std::vector<cplx>& x, std::uint32_t outputs) {
  std::vector<cplx> out(outputs);
  const std::size_t n = x.size();
  for (std::uint32_t k = 0; k < outputs; ++k) out[k] = x[k % n] * x[(k + 1) % n] + x[(k + 2) % n];
  return out;
}

cplx coupling_of(const EagerDirectCoupling& coupling, const std::vector<cplx>& parameters) {
  return {coupling.real_parameter_id == kEagerMissingId ? coupling.constant.real()
                                                        : parameters[coupling.real_parameter_id].real(),
          coupling.imaginary_parameter_id == kEagerMissingId ? coupling.constant.imag()
                                                             : parameters[coupling.imaginary_parameter_id].real()};
}

// The scale an output-factor source takes from a coupling (none: 1).
double coupling_scale(std::uint32_t coupling, std::uint8_t source, const EagerDirectPlan& plan,
                      const std::vector<cplx>& parameters) {
  if (coupling == kEagerMissingId || source == 0) return 1.0;
  const cplx value = coupling_of(plan.couplings[coupling], parameters);
  return source == 1 ? value.real() : value.imag();
}

// The plan evaluated at one point, row by row, with no arena: every stage's currents in their own
// workspace, every value at its layout range; returns the amplitudes and the reduced value.
struct PointResult {
  std::vector<cplx> amplitudes;
  double reduced = 0.0;
};
PointResult interpret(const EagerDirectPlan& plan, const EagerDirectEvaluationState& state, std::uint64_t points,
                      std::uint64_t p) {
  std::vector<cplx> values(plan.value_layout.total);
  for (std::uint64_t c = 0; c < values.size(); ++c) values[c] = state.initial_values[c * points + p];
  std::vector<double> momenta(plan.momentum_layout.total);
  for (std::uint64_t m = 0; m < momenta.size(); ++m) momenta[m] = state.momenta[m * points + p];
  const std::vector<cplx>& parameters = state.parameters;

  // The inputs of a kernel; `first`/`second` are the value (or current) components of the row.
  const auto inputs = [&](const EagerPreparedKernel& kernel, const cplx* first, const cplx* second,
                          const ComponentRange& first_momentum, const ComponentRange& second_momentum,
                          std::uint32_t coupling) {
    std::vector<cplx> x;
    for (const auto& [role, index] : kernel.inputs) {
      switch (role) {
        case 0: x.push_back(first[index]); break;
        case 1: x.push_back(second[index]); break;
        case 2: x.push_back(momenta[first_momentum.offset + index]); break;
        case 3: x.push_back(momenta[second_momentum.offset + index]); break;
        case 4: x.push_back(coupling_of(plan.couplings[coupling], parameters).real()); break;
        case 5: x.push_back(coupling_of(plan.couplings[coupling], parameters).imag()); break;
        case 6: x.push_back(parameters[index]); break;
      }
    }
    return x;
  };

  for (const EagerDirectStage& stage : plan.stages) {
    std::vector<cplx> currents(stage.workspace_width);
    for (const EagerDirectInvocation& row : stage.invocations) {
      const EagerPreparedKernel& kernel = plan.kernels.at(row.kernel_id);
      const std::vector<cplx> out =
          kernel_outputs(inputs(kernel, &values[row.left_value.offset], &values[row.right_value.offset],
                                row.left_momentum, row.right_momentum, row.coupling_id),
                         kernel.output_arity);
      const double scale = coupling_scale(row.coupling_id, row.output_factor_source, plan, parameters);
      for (std::uint64_t a = row.attachment_start; a < row.attachment_end; ++a) {
        const EagerDirectAttachment& attachment = stage.attachments[a];
        for (std::uint32_t k = 0; k < kernel.output_arity; ++k) {
          currents[attachment.current.offset + k] += attachment.factor * scale * out[k];
        }
      }
    }
    for (const EagerDirectCopy& copy : stage.copies) {
      for (std::uint64_t k = 0; k < copy.current.width; ++k) values[copy.value.offset + k] = currents[copy.current.offset + k];
    }
    for (const EagerDirectFinalization& row : stage.finalizations) {
      const EagerPreparedKernel& kernel = plan.kernels.at(row.kernel_id);
      const std::vector<cplx> out =
          kernel_outputs(inputs(kernel, &currents[row.current.offset], nullptr, row.momentum, {}, kEagerMissingId),
                         kernel.output_arity);
      for (std::uint32_t k = 0; k < kernel.output_arity; ++k) values[row.propagated_value.offset + k] = out[k];
    }
  }
  PointResult result;
  result.amplitudes.assign(plan.amplitude_count, 0.0);
  for (const EagerDirectKernelClosure& row : plan.kernel_closures) {
    const EagerPreparedKernel& kernel = plan.kernels.at(row.kernel_id);
    const std::vector<cplx> out = kernel_outputs(
        inputs(kernel, &values[row.left_value.offset], &values[row.right_value.offset], {}, {}, row.coupling_id), 1);
    result.amplitudes[row.amplitude_index] +=
        row.factor * coupling_scale(row.coupling_id, row.output_factor_source, plan, parameters) * out[0];
  }
  for (const EagerDirectCoefficientClosure& row : plan.coefficient_closures) {
    cplx sum = 0.0;
    for (std::size_t k = 0; k < row.coefficients.size(); ++k) {
      sum += row.coefficients[k] * values[row.left_value.offset + k] * values[row.right_value.offset + k];
    }
    result.amplitudes[row.amplitude_index] += row.factor * sum;
  }
  std::vector<cplx> groups;
  for (const EagerDirectReductionGroup& group : plan.reduction_groups) {
    cplx sum = 0.0;
    for (const std::uint32_t a : group.amplitudes) sum += result.amplitudes[a];
    groups.push_back(sum);
  }
  for (const EagerDirectColorContraction& pair : plan.color_contractions) {
    result.reduced += (pair.coefficient * groups[pair.left_group] * std::conj(groups[pair.right_group])).real();
  }
  return result;
}

bool close(double got, double expected) {
  return std::abs(got - expected) <= kTolerance * std::max(1.0, std::abs(expected));
}

// The reference plan on an arena of `tile` points, kernel 3 (the invocation without a coupling) a
// plane application and the others native tables; a batch of `points` with deterministic inputs.
struct EvaluationFixture {
  test::EagerPlanFixture fixture = test::reference_eager_plan();
  EagerDirectEvaluationState state;

  explicit EvaluationFixture(std::uint64_t tile = 8, const std::vector<std::uint32_t>& ostrel = {3}) {
    std::vector<EagerPreparedKernel> native;
    std::vector<PreparedEagerDirectKernelEntry> entries;
    for (const EagerPreparedKernel& spec : fixture.kernels) {
      if (std::find(ostrel.begin(), ostrel.end(), spec.kernel_id) == ostrel.end()) native.push_back(spec);
    }
    entries = test::native_eager_entries(native);
    for (const EagerPreparedKernel& spec : fixture.kernels) {
      if (std::find(ostrel.begin(), ostrel.end(), spec.kernel_id) != ostrel.end()) {
        entries.push_back(test::ostrel_eager_entry(spec));
      }
    }
    state.arena = eager_direct_invocation_arena_build(fixture.plan, fixture.kernels, entries, fixture.parameter_count,
                                                      tile, std::uint64_t{1} << 30);
    state.parameters = {{0.7, -0.2}, {1.3, 0.4}};
  }

  const EagerDirectPlan& plan() const { return state.arena->plan; }

  // Inputs in [-1, 1) from a fixed sequence.
  void fill(std::uint64_t points) {
    std::uint64_t seed = 0x9E3779B97F4A7C15u;
    const auto next = [&] {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      return static_cast<double>(seed >> 11) / static_cast<double>(std::uint64_t{1} << 52) - 1.0;
    };
    state.initial_values.resize(points * plan().value_layout.total);
    for (cplx& value : state.initial_values) value = {next(), next()};
    state.momenta.resize(points * plan().momentum_layout.total);
    for (double& value : state.momenta) value = next();
    state.amplitudes.assign(points * plan().amplitude_count, {99.0, 99.0});
    state.reduced.assign(points, 99.0);
    state.parameters = {{0.7, -0.2}, {1.3, 0.4}};
  }
};

TEST(EagerEvaluation, AgreesWithThePointInterpreter) {
  if (!test::have_c_compiler()) GTEST_SKIP() << "no C compiler for the native DirectTable library";
  for (const std::vector<std::uint32_t>& ostrel : {std::vector<std::uint32_t>{3}, {7, 3, 5, 9, 8}}) {
    EvaluationFixture f(8, ostrel);
    ASSERT_EQ(f.state.arena->table.workspace.tile_capacity(), 8u);
    for (const std::uint64_t points : {1u, 8u, 9u, 29u}) {
      f.fill(points);
      eager_direct_evaluate_amplitudes(f.state, points);
      const std::vector<double> reduced = f.state.reduced;
      f.state.reduced.assign(points, 99.0);
      eager_direct_evaluate(f.state, points);
      for (std::uint64_t p = 0; p < points; ++p) {
        const PointResult expected = interpret(f.plan(), f.state, points, p);
        EXPECT_PRED2(close, reduced[p], expected.reduced) << "N " << points << " point " << p;
        EXPECT_EQ(f.state.reduced[p], reduced[p]) << "N " << points << " point " << p;
        for (std::uint64_t a = 0; a < f.plan().amplitude_count; ++a) {
          const cplx got = f.state.amplitudes[a * points + p];
          EXPECT_PRED2(close, got.real(), expected.amplitudes[a].real()) << "N " << points << " point " << p;
          EXPECT_PRED2(close, got.imag(), expected.amplitudes[a].imag()) << "N " << points << " point " << p;
        }
      }
    }
  }
}

TEST(EagerEvaluation, RefusesBatchesOfTheWrongShape) {
  if (!test::have_c_compiler()) GTEST_SKIP() << "no C compiler for the native DirectTable library";
  EvaluationFixture f;
  const auto outcome = [&](std::uint64_t points, auto edit) {
    f.fill(3);
    edit(f.state);
    return outcome_of([&] { eager_direct_evaluate(f.state, points); });
  };
  const auto nothing = [](EagerDirectEvaluationState&) {};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(outcome(0, [](EagerDirectEvaluationState& s) { s.initial_values.clear(), s.reduced.clear(); }),
            test::invalid_argument("eager direct evaluation requires at least one point"));
  EXPECT_EQ(outcome(std::uint64_t{1} << 32, nothing), test::invalid_argument("eager direct point count exceeds u32"));
  const std::uint64_t values = 3 * f.plan().value_layout.total;
  EXPECT_EQ(outcome(3, [](EagerDirectEvaluationState& s) { s.initial_values.pop_back(); }),
            test::invalid_argument(fmt::format("eager direct initial values has length {}, expected {}", values - 1, values)));
  EXPECT_EQ(outcome(3, [](EagerDirectEvaluationState& s) { s.momenta.push_back(0.0); }),
            test::invalid_argument(fmt::format("eager direct momenta has length {}, expected {}",
                                               3 * f.plan().momentum_layout.total + 1, 3 * f.plan().momentum_layout.total)));
  EXPECT_EQ(outcome(3, [&](EagerDirectEvaluationState& s) { s.parameters[1] = {1.0, nan}; }),
            test::invalid_argument("eager direct model parameters have an invalid shape or value"));
  EXPECT_EQ(outcome(3, [](EagerDirectEvaluationState& s) { s.parameters.push_back(0.0); }),
            test::invalid_argument("eager direct model parameters have an invalid shape or value"));
  EXPECT_EQ(outcome(3, [](EagerDirectEvaluationState& s) { s.reduced.push_back(0.0); }),
            test::invalid_argument("eager direct reduced output has the wrong length"));
  f.fill(3);
  f.state.amplitudes.pop_back();
  EXPECT_EQ(outcome_of([&] { eager_direct_evaluate_amplitudes(f.state, 3); }),
            test::invalid_argument(fmt::format("eager direct amplitudes have length {}, expected {}", 5, 6)));
  // A refused batch writes nothing.
  EXPECT_EQ(f.state.reduced, std::vector<double>(3, 99.0));

  EagerDirectEvaluationState empty;
  EXPECT_EQ(outcome_of([&] { eager_direct_evaluate(empty, 1); }),
            test::failure(ErrorKind::Internal, "production eager runtime has no Direct-Arena scheduler"));
}

// Couplings and parameters are written once, and later only where a parameter changed.
TEST(EagerEvaluation, BindingRewritesWhatChanged) {
  if (!test::have_c_compiler()) GTEST_SKIP() << "no C compiler for the native DirectTable library";
  // Real input (every kernel a plane application) writes two rows per coupling, otherwise four.
  for (const bool real_input : {false, true}) {
    EvaluationFixture f(8, real_input ? std::vector<std::uint32_t>{7, 3, 5, 9, 8} : std::vector<std::uint32_t>{3});
    EagerDirectInvocationArena& arena = *f.state.arena;
    ASSERT_EQ(arena.real_input, real_input ? 1 : 0);
    const std::uint64_t row_bytes = 8 * arena.table.workspace.point_pitch();
    const std::uint64_t coupling_rows = real_input ? 2 : 4;
    bind_eager_direct_couplings(arena, f.state.parameters);
    // Both couplings and both parameters.
    EXPECT_EQ(arena.parameter_binding_bytes, (2 * coupling_rows + 4) * row_bytes);
    bind_eager_direct_couplings(arena, f.state.parameters);
    EXPECT_EQ(arena.parameter_binding_bytes, (2 * coupling_rows + 4) * row_bytes);

    // Parameter 1 feeds only coupling 0's imaginary part: that coupling and the parameter.
    std::uint64_t before = arena.parameter_binding_bytes;
    f.state.parameters[1] = {1.5, 0.4};
    bind_eager_direct_couplings(arena, f.state.parameters);
    EXPECT_EQ(arena.parameter_binding_bytes - before, (coupling_rows + 2) * row_bytes);
    const auto row = [&](EagerSlotRange range, std::uint32_t id) {
      return eager_semantic_component(arena.layout.assignments, eager_direct_slot(arena.bounds, range, id), 0);
    };
    const std::uint64_t pitch = arena.table.workspace.point_pitch();
    EXPECT_EQ(arena.table.workspace.planes().current_real[row(EagerSlotRange::CouplingImag, 0) * pitch + pitch - 1], 1.5);
    EXPECT_EQ(arena.table.workspace.planes().current_imag[row(EagerSlotRange::Parameter, 1) * pitch], 0.4);

    // A change of the imaginary part alone counts, and rewrites the coupling reading the real part.
    before = arena.parameter_binding_bytes;
    f.state.parameters[0] = {0.7, -0.3};
    bind_eager_direct_couplings(arena, f.state.parameters);
    EXPECT_EQ(arena.parameter_binding_bytes - before, (coupling_rows + 2) * row_bytes);
    EXPECT_EQ(arena.parameter_cache[0], cplx(0.7, -0.3));
  }
}

TEST(EagerEvaluation, FactorsAndTileSteps) {
  if (!test::have_c_compiler()) GTEST_SKIP() << "no C compiler for the native DirectTable library";
  EvaluationFixture f;
  EagerDirectInvocationArena& arena = *f.state.arena;
  // Coupling 0 is (p0.re, p1.re) = (0.7, 1.3).
  const std::vector<EagerDirectFactorSpec> specs = {{EagerDirectFactorKind::Constant, 0, 2.0, -1.0, 0},
                                                    {EagerDirectFactorKind::Coupling, 0, 1.0, 2.0, 1},
                                                    {EagerDirectFactorKind::Coupling, 0, 1.0, 2.0, 2},
                                                    {EagerDirectFactorKind::Coupling, 1, 0.5, 0.0, 0}};
  load_eager_direct_factors(arena, specs, arena.table, f.state.parameters);
  EXPECT_EQ(std::vector<double>(arena.table.factor_re.begin(), arena.table.factor_re.begin() + 4),
            (std::vector<double>{2.0, 0.7, 1.3, 0.5}));
  EXPECT_EQ(std::vector<double>(arena.table.factor_im.begin(), arena.table.factor_im.begin() + 4),
            (std::vector<double>{-1.0, 1.4, 2.6, 0.0}));
  const auto factor_outcome = [&](EagerDirectFactorSpec spec) {
    return outcome_of([&] { load_eager_direct_factors(arena, std::span(&spec, 1), arena.table, f.state.parameters); });
  };
  EXPECT_EQ(factor_outcome({EagerDirectFactorKind::Constant, 0, 1.0, 0.0, 1}),
            test::failure(ErrorKind::Integrity, "constant eager direct factor has a dynamic source"));
  EXPECT_EQ(factor_outcome({EagerDirectFactorKind::Coupling, 0, 1.0, 0.0, 3}),
            test::failure(ErrorKind::Integrity, "eager direct factor has an invalid output-factor source"));
  EXPECT_EQ(factor_outcome({EagerDirectFactorKind::Coupling, 2, 1.0, 0.0, 0}),
            test::failure(ErrorKind::Internal, "eager direct factor lost its coupling"));
  const std::vector<EagerDirectFactorSpec> too_many(arena.table.factor_re.size() + 1);
  EXPECT_EQ(outcome_of([&] { load_eager_direct_factors(arena, too_many, arena.table, f.state.parameters); }),
            test::failure(ErrorKind::Internal, "eager direct selected factors exceed the persistent catalog"));

  EXPECT_EQ(outcome_of([&] { prepare_eager_direct_tile(arena, 0); }),
            test::invalid_argument("Direct-Arena workspace point count 0 is outside 1..=8"));
  EXPECT_EQ(outcome_of([&] { prepare_eager_direct_tile(arena, 9); }),
            test::invalid_argument("Direct-Arena workspace point count 9 is outside 1..=8"));
}

// A pair of one group with itself gives |S|² Re(w); the amplitude copies write only their rows.
TEST(EagerEvaluation, ReductionAndCopies) {
  if (!test::have_c_compiler()) GTEST_SKIP() << "no C compiler for the native DirectTable library";
  EvaluationFixture f;
  EagerDirectInvocationArena& arena = *f.state.arena;
  arena.table.workspace.activate(3);
  const std::uint64_t pitch = arena.table.workspace.point_pitch();
  const DirectArenaWorkspace::Planes planes = arena.table.workspace.planes_mut();
  for (std::uint64_t p = 0; p < 3; ++p) {
    planes.amplitude_real[p] = 1.0 + p, planes.amplitude_imag[p] = -2.0;           // amplitude 0: group 0
    planes.amplitude_real[pitch + p] = 0.5, planes.amplitude_imag[pitch + p] = p;  // amplitude 1: group 1
  }
  arena.plan.color_contractions = {{{0.5, 7.0}, 0, 0}};
  reduce_eager_direct_tile(arena, 3);
  for (std::uint64_t p = 0; p < 3; ++p) EXPECT_EQ(arena.tile_reduced[p], 0.5 * ((1.0 + p) * (1.0 + p) + 4.0));
  // Two groups: Re(w S0 conj(S1)) added to the first pair's.
  arena.plan.color_contractions = {{{0.5, 7.0}, 0, 0}, {{0.0, 1.0}, 0, 1}};
  reduce_eager_direct_tile(arena, 3);
  for (std::uint64_t p = 0; p < 3; ++p) {
    const cplx s0(1.0 + p, -2.0), s1(0.5, double(p));
    EXPECT_PRED2(close, arena.tile_reduced[p], 0.5 * std::norm(s0) + (cplx(0.0, 1.0) * s0 * std::conj(s1)).real());
  }

  std::vector<cplx> out(2 * 5, {9.0, 9.0});
  const std::uint64_t second = 1;
  copy_eager_direct_amplitudes_out(arena.table.workspace, std::span(&second, 1), 5, 2, 3, out);
  EXPECT_EQ(out[0], cplx(9.0, 9.0));
  EXPECT_EQ(out[5 + 1], cplx(9.0, 9.0));
  EXPECT_EQ(out[5 + 2], cplx(0.5, 0.0));
  EXPECT_EQ(out[5 + 4], cplx(0.5, 2.0));
  copy_eager_direct_tile_amplitudes(arena.table.workspace, 2, 5, 2, 3, out);
  EXPECT_EQ(out[2], cplx(1.0, -2.0));
  EXPECT_EQ(out[4], cplx(3.0, -2.0));
  EXPECT_EQ(out[1], cplx(9.0, 9.0));
}

}  // namespace
}  // namespace trindle
