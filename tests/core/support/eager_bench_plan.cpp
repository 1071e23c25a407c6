/*
 * Builds one workload in two forms: plain rows for a hand-written loop, and a plan made through
 * `EagerPlanBuilder`. The shape is checked, then the factors, kernel, domains, momenta and values
 * are registered, because later rows name them by id. The plain invocation and closure rows come
 * next, and a backward pass over them works out which coherent groups need each value. The plan's
 * stages and closures are then emitted from those same rows. Factor ids and factor values come
 * from paired tables under the same index expressions, so a change to one form has to be made in
 * the other.
 */
#include "support/eager_bench_plan.hpp"

#include <stdexcept>
#include <utility>

namespace trindle::test {

EagerBenchPlan eager_bench_plan(const EagerBenchPlanShape& shape) {
  using Role = PreparedKernelInputRole;
  const std::uint32_t sources = shape.sources;
  const std::uint32_t currents = shape.currents;
  // Two sources and two currents are the minimum because the right-hand index below takes a
  // remainder by the layer width minus one. The limit of 64 sources comes from the 64-bit leg
  // mask, and `attachments` may not exceed `currents`, or one invocation would write the same
  // current twice.
  if (sources < 2 || sources > 64 || shape.stages == 0 || currents < 2 || shape.invocations == 0 ||
      shape.attachments == 0 || shape.attachments > currents) {
    throw std::invalid_argument("eager bench plan: shape out of range");
  }
  constexpr std::uint32_t kWidth = 4;
  constexpr std::uint32_t kKernel = 40;

  EagerPlanBuilder b("bench-process", "bench-model");
  const std::uint32_t one = 0;
  const std::uint32_t half = b.factor(0.5);
  const std::uint32_t minus_one = b.factor(-1.0);
  const std::uint32_t i = b.factor({0.0, 1.0});
  const std::uint32_t two = b.factor(2.0);
  const std::uint32_t mixed = b.factor({0.5, 0.25});
  // Pairs a factor id for the plan with its value for the plain rows. Id 0 stands for the factor 1
  // and is used without being registered here.
  const std::pair<std::uint32_t, std::complex<double>> palette[] = {
      {one, 1.0}, {half, 0.5}, {minus_one, -1.0}, {i, {0.0, 1.0}}, {two, 2.0}, {mixed, {0.5, 0.25}}};
  std::pair<std::uint32_t, std::complex<double>> uniform{one, 1.0};
  if (shape.uniform_factor && *shape.uniform_factor != std::complex<double>(1.0)) {
    uniform = {b.factor(*shape.uniform_factor), *shape.uniform_factor};
  }
  const std::uint32_t gs = b.parameter("gs", half);
  const std::uint32_t coupling = b.coupling(two, gs);

  // x0 = left 0, x1 = right 0, x2 = left 1.
  b.kernel({{{static_cast<std::uint32_t>(Role::LeftCurrent), 0},
             {static_cast<std::uint32_t>(Role::RightCurrent), 0},
             {static_cast<std::uint32_t>(Role::LeftCurrent), 1}},
            kKernel, kWidth, 1, false, EagerKernelContract::Vertex});

  // Domain d holds the groups of bit mask d: {}, {0}, {1}, {0, 1}.
  const std::vector<std::uint32_t> domains[] = {{}, {0}, {1}, {0, 1}};
  // The group masks computed further down are passed as domain ids unchanged, so this order must
  // hold: mask 3 has to name {0, 1}.
  for (const std::vector<std::uint32_t>& members : domains) b.domain(members);

  EagerBenchRows rows;
  rows.sources = sources;
  rows.currents = currents;
  rows.width = kWidth;
  // One slot of four components per leg plus the shared one: 4 sources give 20.
  rows.momentum_components = (sources + 1) * kWidth;
  rows.amplitudes = 2;

  std::uint64_t all_legs = 0;
  for (std::uint32_t s = 0; s < sources; ++s) {
    all_legs |= std::uint64_t{1} << s;
    b.source(kWidth, b.momentum(std::uint64_t{1} << s, kWidth), s);
  }
  const std::uint32_t shared_momentum = b.momentum(all_legs, kWidth);
  // Stage s's current j is current (and value slot) sources + s x currents + j.
  const std::uint32_t values = sources + shape.stages * currents;
  for (std::uint32_t v = sources; v < values; ++v) {
    b.value(b.current(kWidth, shared_momentum), EagerValueSlotKind::Unpropagated);
  }
  const auto value_of = [&](std::uint32_t stage, std::uint32_t j) { return sources + stage * currents + j; };

  // The plain rows, then the groups depending on each value (bit g for coherent group g).
  rows.stages.resize(shape.stages);
  for (std::uint32_t s = 0; s < shape.stages; ++s) {
    const std::uint32_t below = s == 0 ? sources : currents;
    const std::uint32_t base = s == 0 ? 0 : value_of(s - 1, 0);
    std::vector<bool> written(currents, false);
    for (std::uint32_t k = 0; k < shape.invocations; ++k) {
      EagerBenchRows::Invocation row;
      row.left = base + k % below;
      // The offset from `left` runs from 1 to `below` - 1, so an invocation never reads one value
      // twice. With 4 sources, k = 5 gives left 1 and right (6 + 1) % 4 = 3.
      row.right = base + (k + 1 + (k / below) % (below - 1)) % below;
      row.coupled = !shape.uniform_factor && k % 4 == 3;
      for (std::uint32_t a = 0; a < shape.attachments; ++a) {
        const std::uint32_t current = (k + a) % currents;
        const std::complex<double> factor =
            shape.uniform_factor ? uniform.second : palette[(k * shape.attachments + a) % 6].second;
        row.attachments.push_back({current, factor, written[current]});
        written[current] = true;
      }
      rows.stages[s].push_back(std::move(row));
    }
  }
  const std::complex<double> coefficients[] = {1.0, 0.5, -1.0, {0.0, 1.0}};
  const std::uint32_t coefficient_ids[] = {one, half, minus_one, i};
  const std::pair<std::uint32_t, std::complex<double>> colors[] = {
      {one, 1.0}, {minus_one, -1.0}, {half, 0.5}, {i, {0.0, 1.0}}, {two, 2.0}};
  for (std::uint32_t j = 0; j < currents; ++j) {
    EagerBenchRows::Closure closure;
    closure.left = value_of(shape.stages - 1, j);
    closure.right = value_of(shape.stages - 1, (j + 1) % currents);
    closure.amplitude = j % 2;
    for (std::uint32_t k = 0; k < kWidth; ++k) closure.coefficients[k] = coefficients[(j + k) % 4];
    closure.factor = colors[j % 5].second;
    // Amplitudes alternate, so closures 0 and 1 are the first writers of amplitudes 0 and 1 and
    // must store; later ones add. Having at least two currents ensures that both get a store.
    closure.accumulate = j >= 2;
    rows.closures.push_back(closure);
  }
  rows.groups = {{0}, {1}};
  rows.pairs = {{0, 0, 1.0}, {0, 1, 0.5}, {1, 1, 1.0}};

  // Bit g of a value's mask says that group g depends on it. The closures seed the last stage:
  // with 3 currents the masks are 1, 3 and 3.
  std::vector<std::uint32_t> readers(values, 0);
  for (const EagerBenchRows::Closure& closure : rows.closures) {
    readers[closure.left] |= 1u << closure.amplitude;
    readers[closure.right] |= 1u << closure.amplitude;
  }
  std::vector<std::vector<std::uint32_t>> invocation_domains(shape.stages);
  // Runs from the last stage down, since a stage's masks are complete once the stage above has
  // passed its needs on. An invocation takes the union of the masks of the currents it writes and
  // adds it to both of its inputs.
  for (std::uint32_t s = shape.stages; s-- > 0;) {
    for (const EagerBenchRows::Invocation& row : rows.stages[s]) {
      std::uint32_t domain = 0;
      for (const EagerBenchRows::Attachment& attachment : row.attachments) {
        domain |= readers[value_of(s, attachment.current)];
      }
      invocation_domains[s].push_back(domain);
      readers[row.left] |= domain;
      readers[row.right] |= domain;
    }
  }

  for (std::uint32_t s = 0; s < shape.stages; ++s) {
    b.stage(s + 2);
    for (std::uint32_t k = 0; k < shape.invocations; ++k) {
      const EagerBenchRows::Invocation& row = rows.stages[s][k];
      EagerInvocationSpec spec{.kernel = kKernel, .left = row.left, .right = row.right,
                               .domain = invocation_domains[s][k]};
      if (row.coupled) {
        spec.coupling = coupling;
        spec.output_factor_source = 1;
      }
      for (std::uint32_t a = 0; a < shape.attachments; ++a) {
        const std::uint32_t current = row.attachments[a].current;
        const std::uint32_t factor =
            shape.uniform_factor ? uniform.first : palette[(k * shape.attachments + a) % 6].first;
        // An attachment carries the mask of its own target, which can be narrower than the
        // invocation's union over all its targets.
        spec.attachments.push_back({.current = value_of(s, current), .domain = readers[value_of(s, current)],
                                    .color = factor});
      }
      b.invocation(spec);
    }
    for (std::uint32_t j = 0; j < currents; ++j) {
      b.finalization({.current = value_of(s, j), .unpropagated = value_of(s, j),
                      .unpropagated_domain = readers[value_of(s, j)]});
    }
  }
  for (std::uint32_t j = 0; j < currents; ++j) {
    const EagerBenchRows::Closure& closure = rows.closures[j];
    std::vector<std::uint32_t> ids;
    for (std::uint32_t k = 0; k < kWidth; ++k) ids.push_back(coefficient_ids[(j + k) % 4]);
    b.closure({.left = closure.left, .right = closure.right, .amplitude = closure.amplitude,
               .group = closure.amplitude, .domain = 1u << closure.amplitude, .color = colors[j % 5].first,
               .coefficients = ids});
  }
  // These groups and contractions must match `rows.groups` and `rows.pairs`, coefficient for
  // coefficient.
  b.reduction_group(0, {0});
  b.reduction_group(1, {1});
  b.color_contraction(0, 0, one);
  b.color_contraction(0, 1, half);
  b.color_contraction(1, 1, one);
  return {std::move(b).build(), std::move(rows)};
}

}  // namespace trindle::test
