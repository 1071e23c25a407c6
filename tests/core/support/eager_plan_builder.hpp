// Small valid eager plans for tests: `EagerPlanBuilder` appends rows and keeps every derived figure
// consistent (IDs, component offsets, stage and attachment ranges, coefficient ranges, the layout of
// the reduction entries, the selector memberships, the counts the decoder adds at load), so that a
// test writes only what it means and then changes one field of the built plan.
//
// `reference_eager_plan()` is the plan most tests start from. Its rows, by ID (factor IDs as fN):
//
//   factors    f0 = 1, f1 = 0.5, f2 = 2, f3 = i, f4 = -1, f5 = 3, f6 = 0.25 + 0.5i
//   parameters p0 "gs", p1 "ee" (parameter_count 2)
//   couplings  c0: real p0, imaginary p1, constant f5;  c1: no parameters, constant f6
//   momenta    m0 {leg 0}, m1 {leg 1}, m2 {leg 2}, m3 {0, 1}, m4 {0, 1, 2}; 4 components each
//   currents   0, 1, 2 sources of 2 components (momenta m0, m1, m2); 3 (m3), 4 (m4), 5 (m4) of 4
//   values     v0, v1, v2 the sources' slots; v3 current 3 unpropagated, v4 current 3 propagated,
//              v5 current 4 unpropagated, v6 current 5 unpropagated
//   domains    d0 [], d1 [0], d2 [1], d3 [0, 1]  (memberships 0, 1, 0, 1)
//   kernels    in pack order: 7 Vertex (arity 4, coupling parts and momenta among its inputs),
//              3 Vertex (arity 4, block size 4, current components only), 5 Propagator (arity 4,
//              reads model parameter 1), 9 Closure (reads the coupling), 8 Closure (reads model
//              parameter 0)
//   stage 1    (key 2) invocation 0: kernel 7, v0 × v1, coupling c0, output-factor source 1, d3,
//              attachment 0 into current 3 (colour f2, evaluation f0, normalization f5,
//              representative f3: factor -6i); invocation 1: kernel 3, v0 × v1, d3, attachment 1
//              into current 3 (evaluation f1: factor 0.5); finalization 0: current 3 through
//              kernel 5, unpropagated v3 (d1), propagated v4 (d3)
//   stage 2    (key 3) invocation 2: kernel 3, v4 × v2, d2, attachment 2 into current 4 (colour f4,
//              evaluation f2, representative f2: factor -1); finalization 1: current 4 into v5
//              (d2, propagated d0); finalization 2: current 5, which no attachment writes (the
//              result of a group whose representative factor is zero), into v6 (d2, propagated d0)
//   closures   0: kernel 9, v4 × v2, amplitude 0, group 0, coupling c0 (factor f5), output-factor
//              source 2, colour f1, normalization f3, d1; 1: direct, v3 × v4, amplitude 0, group
//              0, colour f4, coefficients f2, f3, f4, f1, d1; 2: kernel 8, v5 × v6, amplitude 1,
//              group 1, coupling c1 (factor f6), output-factor source 1, normalization f2, d2
//   reduction  group 0 (coherent 0): amplitude 0, selector (0, 0), helicity weight f1;
//              group 1 (coherent 1): amplitude 1, selector (1, 0);
//              entries: 0 amp 0 | 1 sel (0, 0) | 2 amp 1 | 3 sel (1, 0) | colour contraction
//              4 (0, 0, f5), 5 (0, 1, f1 × symmetry f2), 6 (1, 1, f6 × symmetry f3)
//   selectors  helicity 0 (-1, 1, 1), helicity 1 (1, -1, 1); colour 0 word (0, 1, 2)
#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "eager/plan/kernel_spec.hpp"
#include "eager/plan/plan_v3.hpp"

namespace trindle::test {

// A plan with the prepared kernel specs (in pack order) and the parameter bound it validates with.
struct EagerPlanFixture {
  EagerPlanV3 plan;
  std::vector<EagerPreparedKernel> kernels;
  std::uint32_t parameter_count = 0;
};

// An attachment of an invocation: its result current, selector domain and factor IDs (factor 0 of
// every builder is 1).
struct EagerAttachmentSpec {
  std::uint32_t current = 0;
  std::uint32_t domain = 0;
  std::uint32_t color = 0;
  std::uint32_t evaluation = 0;
  std::uint32_t normalization = 0;
  std::uint32_t representative = 0;
};

// An invocation of the open stage; its momenta are those of its values' currents, its evaluation
// group its row index.
struct EagerInvocationSpec {
  std::uint32_t kernel = 0;
  std::uint32_t left = 0;  // value slots
  std::uint32_t right = 0;
  std::uint32_t domain = 0;
  std::uint32_t coupling = kEagerMissingId;
  std::uint8_t output_factor_source = 0;
  std::vector<EagerAttachmentSpec> attachments = {};
};

// A finalization of the open stage; its momentum slot is its current's.
struct EagerFinalizationSpec {
  std::uint32_t current = 0;
  std::uint32_t kernel = kEagerMissingId;
  std::uint32_t unpropagated = kEagerMissingId;  // value slots
  std::uint32_t propagated = kEagerMissingId;
  std::uint32_t unpropagated_domain = 0;
  std::uint32_t propagated_domain = 0;
};

// A closure: a kernel closure when `kernel` is set, else a direct closure over `coefficients` (one
// factor ID per component). Its coupling factor is its coupling's constant, or factor 0 without one.
struct EagerClosureSpec {
  std::uint32_t left = 0;  // value slots
  std::uint32_t right = 0;
  std::uint32_t amplitude = 0;
  std::uint32_t group = 0;  // coherent group
  std::uint32_t domain = 0;
  std::uint32_t kernel = kEagerMissingId;
  std::uint32_t coupling = kEagerMissingId;
  std::uint8_t output_factor_source = 0;
  std::uint32_t color = 0;
  std::uint32_t normalization = 0;
  std::vector<std::uint32_t> coefficients = {};
};

// A current with its value slot, as `source` returns them.
struct EagerSourceSlots {
  std::uint32_t current = 0;
  std::uint32_t value = 0;
};

class EagerPlanBuilder {
 public:
  // An empty plan with its identity texts; factor 0 is 1.
  explicit EagerPlanBuilder(std::string process_key = "test-process", std::string model_name = "test-model");

  // Catalog rows; each returns its ID.
  std::uint32_t factor(std::complex<double> value);
  std::uint32_t string(std::string text);
  std::uint32_t parameter(std::string name, std::uint32_t default_factor = 0);
  std::uint32_t coupling(std::uint32_t constant_factor, std::uint32_t real_parameter = kEagerMissingId,
                         std::uint32_t imaginary_parameter = kEagerMissingId);
  // Selector domain of these coherent groups (strictly increasing).
  std::uint32_t domain(const std::vector<std::uint32_t>& members);
  std::uint32_t helicity_selector(const std::vector<std::int32_t>& helicities, std::uint32_t coefficient_factor = 0);
  std::uint32_t color_selector(const std::vector<std::uint32_t>& word, std::uint32_t coefficient_factor = 0);
  // A prepared kernel spec, in pack order.
  void kernel(EagerPreparedKernel spec);

  // Layout rows, their component offsets following the rows before them.
  std::uint32_t momentum(std::uint64_t legs_mask, std::uint32_t width = 4);
  std::uint32_t current(std::uint32_t width, std::uint32_t momentum_slot, bool source = false);
  std::uint32_t value(std::uint32_t current, EagerValueSlotKind kind);
  // A source current of `width` components on `momentum_slot` with its source value slot and source
  // row for external leg `label`.
  EagerSourceSlots source(std::uint32_t width, std::uint32_t momentum_slot, std::uint32_t label);

  // Opens the next stage; the invocations and finalizations that follow belong to it.
  std::uint32_t stage(std::uint32_t key);
  std::uint32_t invocation(const EagerInvocationSpec& spec);  // returns the row
  std::uint32_t finalization(const EagerFinalizationSpec& spec);

  std::uint32_t closure(const EagerClosureSpec& spec);

  // A reduction group: its amplitude entries, then its selector entries ((helicity, colour) pairs).
  void reduction_group(std::uint32_t coherent_group, const std::vector<std::uint32_t>& amplitudes,
                       const std::vector<std::pair<std::uint32_t, std::uint32_t>>& selectors = {},
                       std::uint32_t helicity_weight = 0, std::uint32_t all_sector_weight = 0);
  void color_contraction(std::uint32_t left_group, std::uint32_t right_group, std::uint32_t factor,
                         std::uint32_t symmetry_factor = kEagerMissingId);

  // The plan: the reduction entries laid out group by group (amplitudes, then selectors), then the
  // colour contraction; the decoder's counts filled in; the kernels also as the plan's prepared
  // kernels; the parameter bound the number of parameter rows.
  EagerPlanFixture build() &&;

  const EagerPlanV3& plan() const noexcept { return plan_; }

 private:
  struct Group {
    std::uint32_t coherent_group = 0;
    std::vector<std::uint32_t> amplitudes;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> selectors;
    std::uint32_t helicity_weight = 0;
    std::uint32_t all_sector_weight = 0;
  };

  EagerPlanV3 plan_;
  std::vector<EagerPreparedKernel> kernels_;
  std::vector<Group> groups_;
  std::vector<EagerReductionEntryRow> contractions_;
  std::uint64_t current_total_ = 0;
  std::uint64_t value_total_ = 0;
  std::uint64_t momentum_total_ = 0;
  std::uint32_t crossing_ir_ = kEagerMissingId;
  std::uint32_t contraction_ir_ = kEagerMissingId;
};

// The reference plan described above.
EagerPlanFixture reference_eager_plan();

// A large plan for timing, valid through every check: `levels` stages whose currents of 4
// components sit at one position per coherent group; a current at level l (0 = the last stage) and
// position p serves the groups p .. p + l, and an invocation at position p writes a current at p
// and one at p + 1 of its stage (two at p at the last position) and reads two of the level below (the sources at the first stage);
// closures read the last stage's currents, one group per position. The selector domains are the
// intervals that arise, the empty one, and distinct unused ones up to `domains`.
struct EagerPlanShape {
  std::uint32_t currents = 20000;
  std::uint32_t invocations = 100000;  // two attachments each
  std::uint32_t coherent_groups = 1000;
  std::uint32_t domains = 5000;
  std::uint32_t levels = 4;
  std::uint32_t sources = 8;
};
EagerPlanFixture generated_eager_plan(const EagerPlanShape& shape = {});

}  // namespace trindle::test
