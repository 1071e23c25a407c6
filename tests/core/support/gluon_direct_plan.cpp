#include "support/gluon_direct_plan.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "common/error.hpp"
#include "direct_arena/intrinsic_executors.hpp"
#include "support/direct_plan_builder.hpp"

namespace trindle::test {
namespace {

constexpr std::uint32_t kGluonUnit = 0;
constexpr std::uint32_t kGluonMinusOne = 1;
constexpr std::uint32_t kGluonMetric = 2;
constexpr double kGluonFactorValues[] = {1.0, -1.0, 1.0, -1.0, -1.0, -1.0};

enum : std::uint32_t { kGluonSource, kGluonVertex, kGluonWedge, kGluonContact, kGluonPropagator, kGluonClosure };

DirectRowGroup gluon_group(std::uint32_t stage, DirectExecutorRole role, std::uint32_t executor, std::uint64_t start,
                           std::uint64_t count) {
  return DirectRowGroup{static_cast<std::uint16_t>(stage), role, static_cast<DirectDestinationOperation>(role),
                        executor, start, static_cast<std::uint32_t>(count)};
}

}  // namespace

DirectRecurrencePlanParts gluon_direct_plan_parts(std::span<const std::int32_t> helicities) {
  const auto n = static_cast<std::uint32_t>(helicities.size());
  TRINDLE_INVARIANT(n >= 4 && n <= 8, "gluon plan legs");
  const std::uint32_t top = n - 2;  // the recursion runs over legs 0 .. top
  DirectRecurrencePlanParts p = fixed_source_plan_header(n, 6, 21);
  p.point_tile_size = 8;
  p.workspace_mib = 1;
  for (const double value : kGluonFactorValues) {
    p.exact_factors.push_back(ExactComplexRational{ExactRational(value > 0 ? 1 : -1, 1), ExactRational()});
  }

  // Momentum forms: the legs, then every range of two or more legs of the recursion.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> forms;
  const auto add_form = [&](std::uint32_t i, std::uint32_t j) {
    forms[{i, j}] = static_cast<std::uint32_t>(p.momentum_forms.size());
    p.momentum_forms.push_back({p.momentum_terms.size(), j - i + 1});
    for (std::uint32_t leg = i; leg <= j; ++leg) p.momentum_terms.push_back({leg, 1});
  };
  for (std::uint32_t leg = 0; leg < n; ++leg) add_form(leg, leg);
  for (std::uint32_t s = 1; s <= top; ++s) {
    for (std::uint32_t i = 0; i + s <= top; ++i) add_form(i, i + s);
  }

  // Currents: sources, then per stage the vector currents and the tensor currents
  // B(x..z) = sum over y of W(J(x..y), J(y+1..z)) that later stages contract.
  std::uint32_t next_base = 0;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> vectors;  // range -> current
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> tensors;  // range -> current
  const auto add_current = [&](DirectNodeKind kind, std::uint32_t stage, std::uint16_t width, std::uint32_t form) {
    const auto id = static_cast<std::uint32_t>(p.currents.size());
    DirectCurrentRow row{id, kind, static_cast<std::uint16_t>(stage), 0, next_base, width, form, 0, stage, stage,
                         kDirectRowAbsent, kDirectRowAbsent};
    next_base += width;
    p.currents.push_back(row);
    return id;
  };
  for (std::uint32_t leg = 0; leg < n; ++leg) {
    vectors[{leg, leg}] = add_current(DirectNodeKind::Source, 0, 4, leg);
    p.currents.back().source_row = leg;
    p.sources.push_back(DirectSourceRow{leg, p.currents.back().component_base, leg, 0, helicities[leg], kGluonUnit, 0});
  }
  for (std::uint32_t s = 1; s <= top; ++s) {
    for (std::uint32_t i = 0; i + s <= top; ++i) {
      vectors[{i, i + s}] = add_current(DirectNodeKind::Propagated, s, 4, forms[{i, i + s}]);
    }
    for (std::uint32_t i = 0; i + s <= top; ++i) {
      if (s == top) break;  // the whole range is contracted with nothing
      tensors[{i, i + s}] = add_current(DirectNodeKind::Propagated, s, 6, forms[{i, i + s}]);
    }
  }
  p.current_arena_components = next_base;
  const auto base = [&](std::uint32_t current) { return p.currents[current].component_base; };
  const auto vector = [&](std::uint32_t i, std::uint32_t j) { return vectors.at({i, j}); };
  const auto read = [&](std::uint32_t current, std::uint32_t stage) {
    p.currents[current].last_use = std::max(p.currents[current].last_use, stage);
  };

  p.row_groups.push_back(gluon_group(0, DirectExecutorRole::Source, kGluonSource, 0, n));
  for (std::uint32_t s = 1; s <= top; ++s) {
    // Three-vertex rows: one per split of each range, the first initializing it.
    std::uint64_t start = p.contributions.size();
    for (std::uint32_t i = 0; i + s <= top; ++i) {
      const std::uint32_t j = i + s;
      for (std::uint32_t k = i; k < j; ++k) {
        const std::uint32_t left = vector(i, k), right = vector(k + 1, j);
        read(left, s), read(right, s);
        p.contributions.push_back({base(left), base(right), forms[{i, k}], forms[{k + 1, j}], base(vector(i, j)),
                                   kGluonUnit, 0, k == i ? kDirectContributionOverwrite : 0u});
      }
    }
    p.row_groups.push_back(gluon_group(s, DirectExecutorRole::Contribution, kGluonVertex, start, p.contributions.size() - start));
    // Contact rows, per split: C(B(i..k), J(k+1..j)) - C(B(k+1..j), J(i..k)).
    start = p.contributions.size();
    for (std::uint32_t i = 0; i + s <= top; ++i) {
      const std::uint32_t j = i + s;
      for (std::uint32_t k = i; k < j; ++k) {
        if (k > i) {
          const std::uint32_t tensor = tensors.at({i, k}), after = vector(k + 1, j);
          read(tensor, s), read(after, s);
          p.contributions.push_back({base(tensor), base(after), forms[{i, k}], forms[{k + 1, j}], base(vector(i, j)),
                                     kGluonUnit, 0, 0});
        }
        if (k + 1 < j) {
          const std::uint32_t tensor = tensors.at({k + 1, j}), before = vector(i, k);
          read(tensor, s), read(before, s);
          p.contributions.push_back({base(tensor), base(before), forms[{k + 1, j}], forms[{i, k}], base(vector(i, j)),
                                     kGluonMinusOne, 0, 0});
        }
      }
    }
    if (p.contributions.size() > start) {
      p.row_groups.push_back(
          gluon_group(s, DirectExecutorRole::Contribution, kGluonContact, start, p.contributions.size() - start));
    }
    // The tensor currents of this stage, one wedge row per split, the first initializing.
    start = p.contributions.size();
    for (std::uint32_t x = 0; x + s <= top; ++x) {
      const std::uint32_t z = x + s;
      const auto tensor = tensors.find({x, z});
      if (tensor == tensors.end()) continue;
      for (std::uint32_t y = x; y < z; ++y) {
        const std::uint32_t left = vector(x, y), right = vector(y + 1, z);
        read(left, s), read(right, s);
        p.contributions.push_back({base(left), base(right), forms[{x, y}], forms[{y + 1, z}], base(tensor->second),
                                   kGluonUnit, 0, y == x ? kDirectContributionOverwrite : 0u});
      }
    }
    if (p.contributions.size() > start) {
      p.row_groups.push_back(
          gluon_group(s, DirectExecutorRole::Contribution, kGluonWedge, start, p.contributions.size() - start));
    }
    // Propagators of the stage's vector currents, but the amputated top one.
    start = p.finalizations.size();
    for (std::uint32_t i = 0; i + s <= top; ++i) {
      if (s == top) break;
      const std::uint32_t current = vector(i, i + s);
      p.currents[current].finalization_row = static_cast<std::uint32_t>(p.finalizations.size());
      p.finalizations.push_back({base(current), 4, 0, forms[{i, i + s}], kGluonUnit, 0, 0});
    }
    if (p.finalizations.size() > start) {
      p.row_groups.push_back(gluon_group(s, DirectExecutorRole::Finalization, kGluonPropagator, start,
                                         p.finalizations.size() - start));
    }
  }
  const std::uint32_t closed = vector(0, top), last = vector(n - 1, n - 1);
  read(closed, top), read(last, top);
  p.closures.push_back(
      DirectClosureRow{base(closed), base(last), forms[{0, top}], n - 1, 0, kGluonUnit, kGluonMetric, 4, 0, 0, 0});
  p.row_groups.push_back(gluon_group(top, DirectExecutorRole::Closure, kGluonClosure, 0, 1));

  append_identity_replay(p, helicities);
  append_single_closure_proof(p, closed, last);
  return p;
}

void gluon_factor_planes(std::vector<double>& real, std::vector<double>& imag) {
  real.assign(std::begin(kGluonFactorValues), std::end(kGluonFactorValues));
  real.push_back(1.0);
  imag.assign(real.size(), 0.0);
}

void fill_gluon_momentum_forms(const DirectRecurrencePlan& plan, std::span<const std::array<double, 4>> legs,
                               std::uint32_t pitch, std::uint32_t point, std::vector<double>& momenta) {
  momenta.resize(std::max<std::size_t>(momenta.size(), plan.momentum_forms().size() * 4 * pitch));
  for (std::size_t m = 0; m < plan.momentum_forms().size(); ++m) {
    const DirectMomentumForm& form = plan.momentum_forms()[m];
    for (std::uint32_t mu = 0; mu < 4; ++mu) {
      double sum = 0.0;
      for (std::uint32_t t = 0; t < form.term_count; ++t) {
        const DirectMomentumTerm& term = plan.momentum_terms()[form.term_start + t];
        sum += term.coefficient * legs[term.source][mu];
      }
      momenta[(m * 4 + mu) * pitch + point] = sum;
    }
  }
}

std::int32_t call_plan_row_groups(const DirectRecurrencePlan& plan, const DirectExecutorBinding& binding,
                                  std::uint64_t points, const DirectWorkspaceView& workspace,
                                  const DirectMomentumView& momenta, const DirectSplitPlanes& parameters,
                                  const DirectSplitPlanes& factors) {
  for (const DirectRowGroup& group : plan.row_groups()) {
    if (group.executor == kDirectRowAbsent) continue;
    const void* rows = nullptr;
    switch (group.role) {
      case DirectExecutorRole::Source: rows = plan.sources().data() + group.row_start; break;
      case DirectExecutorRole::Contribution: rows = plan.contributions().data() + group.row_start; break;
      case DirectExecutorRole::Finalization: rows = plan.finalizations().data() + group.row_start; break;
      case DirectExecutorRole::Closure: rows = plan.closures().data() + group.row_start; break;
    }
    const DirectKernelHandle& handle = binding.handles.at(group.executor);
    const std::int32_t status =
        handle.entry(handle.context, rows, group.row_count, points, workspace, momenta, parameters, factors);
    if (status != 0) return status;
  }
  return 0;
}

GluonKernelPack::GluonKernelPack()
    : sources_({{
          {DirectSourceStateKey::spin_state(-1), {0, 0, 0, -1, 0, 0, 3}},
          {DirectSourceStateKey::spin_state(1), {0, 0, 0, 1, 0, 0, 3}},
      }}),
      vertex_{{0, 0, 0.0, 1.0 / std::sqrt(2.0)}, RecurrenceContributionIntrinsic::ColorOrderedThreeVector},
      wedge_{{0, 0, 1.0, 0.0}, RecurrenceContributionIntrinsic::VectorWedgeVector},
      contact_{{0, 0, 0.0, 0.5}, RecurrenceContributionIntrinsic::AntisymmetricTensorVector} {}

DirectExecutorBinding GluonKernelPack::bind(const DirectRecurrencePlan& plan) const {
  const auto context = [](const void* object) { return const_cast<void*>(object); };
  DirectExecutorBinding binding;
  binding.handles = {
      {DirectExecutorRole::Source, context(&sources_), execute_source_rows},
      {DirectExecutorRole::Contribution, context(&vertex_.scale), execute_color_ordered_three_vector_rows},
      {DirectExecutorRole::Contribution, context(&wedge_.scale), execute_vector_wedge_vector_rows},
      {DirectExecutorRole::Contribution, context(&contact_.scale), execute_antisymmetric_tensor_vector_rows},
      {DirectExecutorRole::Finalization, nullptr, execute_vector_propagator_feynman_rows},
      {DirectExecutorRole::Closure, nullptr, execute_closure_reduce_rows},
  };
  binding.contribution_metadata = {{}, {4, 0}, {6, 0}, {4, 0}, {}, {}};
  binding.fused_descriptors = {{},
                               fused_contribution_descriptor(vertex_),
                               fused_contribution_descriptor(wedge_),
                               fused_contribution_descriptor(contact_),
                               {},
                               {}};
  binding.runtime_layout_digest = plan.runtime_layout_digest();
  binding.catalog_digest = plan.direct_template_catalog_digest();
  return binding;
}

}  // namespace trindle::test
