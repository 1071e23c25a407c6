// The structural validation of an eager plan and its resolved form, the `EagerDirectPlan` that the
// eager Direct-Arena executors run: every ID in range (or `kEagerMissingId` where a reference is
// optional), every component range taken from a layout, every factor a finite complex double.
//
// `validate_eager_plan_v3` checks the plan row by row (layouts, dense IDs, finite factors, kernel
// specs, amplitudes, selector domains) and derives what the later phases need; it then hands both to
// `build_eager_direct_plan`, which checks the relations between the tables in five phases
// (couplings; reduction groups and colour contraction; selector proofs; stages; closures and
// amplitude writes) and assembles the result. Every failure is an Artifact error; the first ends
// the call and nothing partial is kept.
#pragma once

#include <complex>
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "eager/plan/kernel_spec.hpp"
#include "eager/plan/plan_v3.hpp"

namespace trindle {

// A run of consecutive components of a component space.
struct ComponentRange {
  std::uint64_t offset = 0;
  std::uint64_t width = 0;
  bool operator==(const ComponentRange&) const = default;
};

// A component layout: one range per row, packed from 0 in row order, and the total width.
struct EagerComponentLayout {
  std::vector<ComponentRange> ranges;
  std::uint64_t total = 0;
  bool operator==(const EagerComponentLayout&) const = default;
};

// What the row-by-row validation derives for the later phases.
struct EagerPlanDerivations {
  EagerComponentLayout value_layout;
  EagerComponentLayout momentum_layout;
  EagerComponentLayout current_layout;
  std::vector<std::complex<double>> factor_values;          // by factor ID
  std::vector<std::vector<std::uint32_t>> selector_domains;  // members by domain ID, strictly increasing
  std::vector<std::uint32_t> coherent_group_ids;             // of every reduction group, ascending
  std::map<std::uint32_t, EagerPreparedKernel> kernels;      // by kernel ID
  std::uint64_t model_parameter_count = 0;
  std::uint64_t amplitude_count = 0;
};

// ---------------------------------------------------------------------------------------------
// The resolved plan.

struct EagerDirectCoupling {
  std::complex<double> constant;
  std::uint32_t real_parameter_id = kEagerMissingId;
  std::uint32_t imaginary_parameter_id = kEagerMissingId;
  bool operator==(const EagerDirectCoupling&) const = default;
};

struct EagerDirectInvocation {
  std::uint32_t selector_domain_id = 0;
  std::uint64_t attachment_start = 0;  // relative to the stage's first attachment
  std::uint64_t attachment_count = 0;
  std::uint32_t kernel_id = 0;
  std::uint32_t left_value_slot_id = 0;
  std::uint32_t right_value_slot_id = 0;
  std::uint32_t left_momentum_slot_id = 0;
  std::uint32_t right_momentum_slot_id = 0;
  std::uint32_t coupling_id = kEagerMissingId;
  std::uint8_t output_factor_source = 0;
  ComponentRange left_value;
  ComponentRange right_value;
  ComponentRange left_momentum;
  ComponentRange right_momentum;
  std::uint64_t attachment_end = 0;  // relative: start + count
  bool operator==(const EagerDirectInvocation&) const = default;
};

struct EagerDirectAttachment {
  std::uint32_t selector_domain_id = 0;
  std::complex<double> factor;  // colour × evaluation × normalization / representative
  std::uint32_t current_id = 0;
  ComponentRange current;      // in the stage workspace
  std::uint8_t accumulate = 0;  // 0: the first write to the current in the stage stores; 1: adds
  bool operator==(const EagerDirectAttachment&) const = default;
};

// A finalization's unpropagated output: the current copied as it is.
struct EagerDirectCopy {
  std::uint32_t selector_domain_id = 0;
  ComponentRange current;  // in the stage workspace
  ComponentRange value;    // the slot's value-layout range
  bool operator==(const EagerDirectCopy&) const = default;
};

// A finalization with a kernel: the propagated output.
struct EagerDirectFinalization {
  ComponentRange propagated_value;
  std::uint32_t selector_domain_id = 0;
  ComponentRange current;  // in the stage workspace
  ComponentRange momentum;
  std::uint32_t kernel_id = 0;
  std::uint32_t current_id = 0;
  std::uint32_t unpropagated_value_slot_id = kEagerMissingId;
  std::uint32_t propagated_value_slot_id = 0;
  std::uint32_t momentum_slot_id = 0;
  bool operator==(const EagerDirectFinalization&) const = default;
};

struct EagerDirectStage {
  std::vector<EagerDirectInvocation> invocations;  // stably sorted by kernel ID
  std::vector<EagerDirectAttachment> attachments;  // in table order
  std::vector<EagerDirectCopy> copies;             // in finalization order
  std::vector<EagerDirectFinalization> finalizations;  // stably sorted by kernel ID
  // The workspace ranges of the currents the stage finalizes but no attachment of it writes (the
  // results of groups whose representative factor is zero), in finalization order: the arena
  // zeroes them when the stage starts.
  std::vector<ComponentRange> unattached_currents;
  std::vector<std::uint32_t> unattached_current_ids;  // the currents of `unattached_currents`
  std::uint64_t workspace_width = 0;  // the stage's finalized currents back to back
  std::uint32_t stage_index = 0;
  bool operator==(const EagerDirectStage&) const = default;
};

struct EagerDirectKernelClosure {
  std::uint32_t selector_domain_id = 0;
  std::complex<double> factor;  // colour × normalization
  std::uint32_t kernel_id = 0;
  std::uint32_t left_value_slot_id = 0;
  std::uint32_t right_value_slot_id = 0;
  std::uint32_t amplitude_index = 0;
  std::uint32_t coupling_id = 0;
  std::uint8_t output_factor_source = 0;
  ComponentRange left_value;
  ComponentRange right_value;
  std::uint8_t accumulate = 0;  // 0: the first write to the amplitude stores; 1: adds
  bool operator==(const EagerDirectKernelClosure&) const = default;
};

struct EagerDirectCoefficientClosure {
  std::vector<std::complex<double>> coefficients;  // one per component
  std::uint32_t selector_domain_id = 0;
  std::complex<double> factor;  // the colour factor
  std::uint32_t kernel_id = kEagerMissingId;
  std::uint32_t left_value_slot_id = 0;
  std::uint32_t right_value_slot_id = 0;
  std::uint32_t amplitude_index = 0;
  std::uint32_t coupling_id = kEagerMissingId;
  std::uint8_t output_factor_source = 0;
  ComponentRange left_value;
  ComponentRange right_value;
  std::uint8_t accumulate = 0;
  bool operator==(const EagerDirectCoefficientClosure&) const = default;
};

struct EagerDirectReductionGroup {
  std::vector<std::uint32_t> amplitudes;  // in entry order
  std::uint32_t coherent_group_id = 0;
  bool operator==(const EagerDirectReductionGroup&) const = default;
};

struct EagerDirectColorContraction {
  std::complex<double> coefficient;
  std::uint32_t left_group = 0;   // positions in `reduction_groups`
  std::uint32_t right_group = 0;
  bool operator==(const EagerDirectColorContraction&) const = default;
};

struct EagerDirectPlan {
  EagerComponentLayout value_layout;
  EagerComponentLayout momentum_layout;
  EagerComponentLayout current_layout;
  std::vector<EagerDirectCoupling> couplings;
  std::vector<EagerDirectStage> stages;
  std::vector<EagerDirectKernelClosure> kernel_closures;  // stably sorted by kernel ID
  std::vector<EagerDirectCoefficientClosure> coefficient_closures;  // in closure order
  std::vector<EagerDirectReductionGroup> reduction_groups;
  std::vector<EagerDirectColorContraction> color_contractions;
  std::vector<ComponentRange> initial_values;     // the slots no finalization stores, in slot order
  std::vector<std::uint64_t> unwritten_amplitudes;  // ascending
  std::vector<std::vector<std::uint32_t>> selector_domains;
  std::vector<std::uint32_t> coherent_group_ids;
  std::uint64_t model_parameter_count = 0;
  std::uint64_t amplitude_count = 0;
  std::map<std::uint32_t, EagerPreparedKernel> kernels;
  bool operator==(const EagerDirectPlan&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Operations.

// The structural validation, then `build_eager_direct_plan`. `kernels` are the prepared kernel
// specs in pack order; `parameter_count` bounds model-parameter inputs and coupling parameters (the
// prepared parameter count at load, the plan's parameter rows for a freshly lowered plan).
EagerDirectPlan validate_eager_plan_v3(const EagerPlanV3& plan, std::span<const EagerPreparedKernel> kernels,
                                       std::uint32_t parameter_count);

// The ranges of rows of `widths` packed from 0, labelled "value", "momentum" or "current" in its
// messages: "could not reserve eager {} slot layout: {}", "eager {} slot {} has zero components",
// "eager {} component layout overflows usize".
EagerComponentLayout eager_slot_layout(std::string_view label, std::span<const std::uint32_t> widths);

// The member lists of the selector domains (row order) and the reduction groups' coherent-group
// IDs (ascending), once the domains partition the memberships with one empty domain among them.
struct EagerSelectorDomainCheck {
  std::vector<std::vector<std::uint32_t>> selector_domains;
  std::vector<std::uint32_t> coherent_group_ids;
};
EagerSelectorDomainCheck check_selector_domains(std::span<const EagerSelectorDomainRow> domains,
                                                std::span<const std::uint32_t> memberships,
                                                std::span<const EagerReductionGroupRow> reduction_groups);

// The relations between the tables, checked phase by phase while the result is built.
EagerDirectPlan build_eager_direct_plan(const EagerPlanV3& plan, EagerPlanDerivations derivations);

// Why factor `id` has no value, as `lookup_exact_factor` reports it.
[[noreturn]] void fail_exact_factor_lookup(std::string_view label, std::uint32_t id, std::uint64_t factor_count);

// The value of factor `id`: "{label} uses the reserved missing ID", "{label} index {} is outside 0..{}".
// Every phase looks factors up per row, so the lookup itself stays inline.
inline std::complex<double> lookup_exact_factor(std::string_view label, std::uint32_t id,
                                                std::span<const std::complex<double>> factor_values) {
  if (id == kEagerMissingId || id >= factor_values.size()) fail_exact_factor_lookup(label, id, factor_values.size());
  return factor_values[id];
}

}  // namespace trindle
