/*
 * Builds eager execution plans row by row for tests, then supplies two finished plans: a small
 * hand-written one and one generated to a requested size. Each builder call appends to the plan's
 * tables and returns the new row's index, which later calls use as a reference, so a row must
 * exist before another looks it up. Invocations and finalizations belong to the stage opened last.
 * Reduction groups and colour contractions are held back until `build`, which lays out their
 * entries, derives the counts and consumes the builder.
 */
#include "support/eager_plan_builder.hpp"

#include <algorithm>
#include <bit>
#include <map>
#include <set>
#include <stdexcept>

#include <fmt/core.h>

namespace trindle::test {
namespace {

// Turns a table's size before an append into the new row's ID. The value kEagerMissingId is
// refused as well as larger ones, since a row with that ID would read as an absent reference.
std::uint32_t eager_row_id(std::size_t size) {
  if (size >= kEagerMissingId) throw std::length_error("eager plan builder: table exceeds u32");
  return static_cast<std::uint32_t>(size);
}

std::pair<std::uint32_t, std::uint32_t> kernel_input(PreparedKernelInputRole role, std::uint32_t operand = 0) {
  return {static_cast<std::uint32_t>(role), operand};
}

}  // namespace

EagerPlanBuilder::EagerPlanBuilder(std::string process_key, std::string model_name) {
  plan_.process_key = std::move(process_key);
  plan_.model_name = std::move(model_name);
  // Makes the factor one the first row, so factor ID 0 means one from here on. Sources, closures
  // without a coupling and the `one` constants of both plans below rely on it.
  factor(1.0);
}

// Equal values are not merged: each call adds a new factor row and a new string for its text.
std::uint32_t EagerPlanBuilder::factor(std::complex<double> value) {
  const std::uint32_t id = eager_row_id(plan_.exact_factors.size());
  EagerExactFactorRow row;
  row.factor_id = id;
  row.real = value.real();
  row.imag = value.imag();
  row.canonical_string_id = string(fmt::format("({}, {})", value.real(), value.imag()));
  plan_.exact_factors.push_back(row);
  return id;
}

std::uint32_t EagerPlanBuilder::string(std::string text) {
  const std::uint32_t id = eager_row_id(plan_.strings.size());
  plan_.strings.push_back(std::move(text));
  return id;
}

std::uint32_t EagerPlanBuilder::parameter(std::string name, std::uint32_t default_factor) {
  EagerParameterRow row;
  row.parameter_id = eager_row_id(plan_.parameters.size());
  row.name_string_id = string(name);
  row.kind_string_id = string("external");
  row.default_factor_id = default_factor;
  // The runtime name shares the string of the declared name, while the kind text is stored again
  // for each parameter.
  row.runtime_name_string_id = row.name_string_id;
  plan_.parameters.push_back(row);
  return row.parameter_id;
}

std::uint32_t EagerPlanBuilder::coupling(std::uint32_t constant_factor, std::uint32_t real_parameter,
                                         std::uint32_t imaginary_parameter) {
  const std::uint32_t id = eager_row_id(plan_.couplings.size());
  // The row puts the parameters before the constant factor, the reverse of this method's argument
  // order.
  plan_.couplings.push_back({id, real_parameter, imaginary_parameter, constant_factor});
  return id;
}

std::uint32_t EagerPlanBuilder::domain(const std::vector<std::uint32_t>& members) {
  const std::uint32_t id = eager_row_id(plan_.selector_domains.size());
  // The start is the membership count before the append, so the range must be pushed before the
  // members. In the reference plan the domains {}, {0}, {1} and {0, 1} get the ranges (0, 0), (0,
  // 1), (1, 1) and (2, 2) over the memberships 0, 1, 0, 1.
  plan_.selector_domains.push_back({plan_.selector_memberships.size(), members.size()});
  plan_.selector_memberships.insert(plan_.selector_memberships.end(), members.begin(), members.end());
  return id;
}

std::uint32_t EagerPlanBuilder::helicity_selector(const std::vector<std::int32_t>& helicities,
                                                  std::uint32_t coefficient_factor) {
  auto& sequences = plan_.i32_sequences;
  const std::uint32_t sequence = eager_row_id(sequences.ranges.size());
  // As with domains, the range is taken before the values are appended. Two selectors of three
  // helicities get the ranges (0, 3) and (3, 3).
  sequences.ranges.push_back({sequences.values.size(), helicities.size()});
  sequences.values.insert(sequences.values.end(), helicities.begin(), helicities.end());
  const std::uint32_t id = eager_row_id(plan_.helicity_selectors.size());
  // The one stored sequence fills both sequence references of the row.
  plan_.helicity_selectors.push_back({id, sequence, sequence, coefficient_factor, 1, 0});
  return id;
}

std::uint32_t EagerPlanBuilder::color_selector(const std::vector<std::uint32_t>& word,
                                               std::uint32_t coefficient_factor) {
  auto& sequences = plan_.u32_sequences;
  // Colour words live in the u32 sequences, so their sequence IDs count apart from those of the
  // helicities.
  const std::uint32_t sequence = eager_row_id(sequences.ranges.size());
  sequences.ranges.push_back({sequences.values.size(), word.size()});
  sequences.values.insert(sequences.values.end(), word.begin(), word.end());
  const std::uint32_t id = eager_row_id(plan_.color_selectors.size());
  plan_.color_selectors.push_back({id, sequence, sequence, coefficient_factor, 1});
  return id;
}

void EagerPlanBuilder::kernel(EagerPreparedKernel spec) { kernels_.push_back(std::move(spec)); }

std::uint32_t EagerPlanBuilder::momentum(std::uint64_t legs_mask, std::uint32_t width) {
  auto& bitsets = plan_.bitsets;
  const std::uint32_t bitset = eager_row_id(bitsets.ranges.size());
  // One word holds the whole mask, which limits a momentum to 64 legs. Its population is the
  // number of set bits, such as 2 for 0b011. Each call adds its own bitset, even for a mask used
  // before.
  bitsets.ranges.push_back({bitsets.words.size(), 1});
  bitsets.words.push_back(legs_mask);
  bitsets.populations.push_back(static_cast<std::uint64_t>(std::popcount(legs_mask)));
  const std::uint32_t id = eager_row_id(plan_.momenta.size());
  // `momentum_total_` is the first component of this slot: slots are packed in creation order with
  // no gaps, and the total advances only after the row has taken it.
  plan_.momenta.push_back({id, bitset, momentum_total_, width});
  momentum_total_ += width;
  return id;
}

std::uint32_t EagerPlanBuilder::current(std::uint32_t width, std::uint32_t momentum_slot, bool source) {
  const std::uint32_t id = eager_row_id(plan_.currents.size());
  // Components are packed as for momenta. The reference plan's widths 2, 2, 2, 4, 4, 4 give the
  // starts 0, 2, 4, 6, 10, 14.
  plan_.currents.push_back({id, current_total_, width, momentum_slot, source ? kEagerCurrentFlagSource : 0u});
  current_total_ += width;
  return id;
}

std::uint32_t EagerPlanBuilder::value(std::uint32_t current, EagerValueSlotKind kind) {
  const std::uint32_t id = eager_row_id(plan_.values.size());
  // A value slot takes its width from its current, so the two cannot differ, and an unknown
  // current throws. Slots have their own running offset, because one current may own several: in
  // the reference plan c3 has slots starting at 6 and 10.
  const std::uint32_t width = plan_.currents.at(current).component_count;
  plan_.values.push_back({id, current, value_total_, width, static_cast<std::uint8_t>(kind)});
  value_total_ += width;
  return id;
}

EagerSourceSlots EagerPlanBuilder::source(std::uint32_t width, std::uint32_t momentum_slot, std::uint32_t label) {
  // The crossing text is added with the first source and its ID reused by the later ones, so a
  // plan without sources has no such row.
  if (crossing_ir_ == kEagerMissingId) {
    crossing_ir_ = eager_row_id(plan_.exact_ir.size());
    plan_.exact_ir.push_back("crossing:identity");
  }
  EagerSourceSlots slots;
  // The current must come first, since the value slot reads its width.
  slots.current = current(width, momentum_slot, true);
  slots.value = value(slots.current, EagerValueSlotKind::Source);
  EagerSourceRow row;
  row.source_id = eager_row_id(plan_.sources.size());
  row.current_id = slots.current;
  row.value_slot_id = slots.value;
  row.external_label = label;
  row.input_momentum_slot = momentum_slot;
  // The ID is taken from the size before the text is pushed on the next line. With three sources
  // the table reads crossing, source 0, source 1, source 2.
  row.source_ir_id = eager_row_id(plan_.exact_ir.size());
  plan_.exact_ir.push_back(fmt::format("source:{}", label));
  row.crossing_ir_id = crossing_ir_;
  row.crossing_factor_id = 0;
  row.declared_state_index = label;
  plan_.sources.push_back(row);
  return slots;
}

std::uint32_t EagerPlanBuilder::stage(std::uint32_t key) {
  EagerStageRow row;
  // Stage indices start at 1, unlike the other IDs here. The key is the caller's and need not
  // equal the index.
  row.stage_index = eager_row_id(plan_.stages.size() + 1);
  row.stage_key = key;
  // The three starts record where the tables stand now. Rows added before the next `stage` call
  // fall into this stage, and the calls below raise its counts, so each stage owns one unbroken
  // range per table.
  row.invocation_start = plan_.invocations.size();
  row.attachment_start = plan_.attachments.size();
  row.finalization_start = plan_.finalizations.size();
  plan_.stages.push_back(row);
  return row.stage_index;
}

std::uint32_t EagerPlanBuilder::invocation(const EagerInvocationSpec& spec) {
  if (plan_.stages.empty()) throw std::logic_error("eager plan builder: an invocation needs a stage");
  const std::uint32_t id = eager_row_id(plan_.invocations.size());
  EagerInvocationRow row;
  // Each invocation is its own evaluation group, so the group ID equals the invocation ID.
  row.evaluation_group_id = id;
  row.kernel_id = spec.kernel;
  row.left_value_slot_id = spec.left;
  row.right_value_slot_id = spec.right;
  // The momentum slots are not given by the caller but followed from value slot to current to
  // momentum slot. `at` throws on an unknown value slot before a row has been added.
  row.left_momentum_slot_id = plan_.currents.at(plan_.values.at(spec.left).current_id).momentum_slot_id;
  row.right_momentum_slot_id = plan_.currents.at(plan_.values.at(spec.right).current_id).momentum_slot_id;
  row.coupling_id = spec.coupling;
  row.output_factor_source = spec.output_factor_source;
  // The start is taken before the loop appends, so the attachments of one invocation are
  // contiguous.
  row.attachment_start = plan_.attachments.size();
  row.attachment_count = spec.attachments.size();
  row.selector_domain_id = spec.domain;
  for (const EagerAttachmentSpec& attachment : spec.attachments) {
    plan_.attachments.push_back({eager_row_id(plan_.attachments.size()), attachment.current, attachment.color,
                                 attachment.evaluation, attachment.normalization, attachment.representative,
                                 attachment.domain});
  }
  plan_.invocations.push_back(row);
  // Only the last stage is counted, which is why a stage cannot be filled further once the next
  // one is open.
  EagerStageRow& stage = plan_.stages.back();
  ++stage.invocation_count;
  stage.attachment_count += spec.attachments.size();
  return id;
}

std::uint32_t EagerPlanBuilder::finalization(const EagerFinalizationSpec& spec) {
  if (plan_.stages.empty()) throw std::logic_error("eager plan builder: a finalization needs a stage");
  const std::uint32_t id = eager_row_id(plan_.finalizations.size());
  // The momentum slot comes from the finalized current, so an unknown current throws here.
  plan_.finalizations.push_back({spec.kernel, spec.current, spec.unpropagated, spec.propagated,
                                 plan_.currents.at(spec.current).momentum_slot_id, spec.unpropagated_domain,
                                 spec.propagated_domain});
  ++plan_.stages.back().finalization_count;
  return id;
}

std::uint32_t EagerPlanBuilder::closure(const EagerClosureSpec& spec) {
  // The contraction text is added by the first closure that has direct coefficients and then
  // shared. A plan whose closures use none has no such row.
  if (contraction_ir_ == kEagerMissingId && !spec.coefficients.empty()) {
    contraction_ir_ = eager_row_id(plan_.exact_ir.size());
    plan_.exact_ir.push_back("contraction:components");
  }
  EagerClosureRow row;
  row.root_id = eager_row_id(plan_.closures.size());
  row.kernel_id = spec.kernel;
  row.left_value_slot_id = spec.left;
  row.right_value_slot_id = spec.right;
  row.amplitude_index = spec.amplitude;
  row.coherent_group_id = spec.group;
  row.coupling_id = spec.coupling;
  // Without a coupling the factor is ID 0, which is one. With one it is the coupling's constant
  // factor, and an unknown coupling throws.
  row.coupling_factor_id =
      spec.coupling == kEagerMissingId ? 0 : plan_.couplings.at(spec.coupling).constant_factor_id;
  row.output_factor_source = spec.output_factor_source;
  row.color_factor_id = spec.color;
  row.normalization_factor_id = spec.normalization;
  row.direct_coefficient_start = plan_.direct_coefficients.size();
  row.direct_coefficient_count = spec.coefficients.size();
  row.selector_domain_id = spec.domain;
  for (std::size_t j = 0; j < spec.coefficients.size(); ++j) {
    // `j` is the component the coefficient applies to, so the order of `spec.coefficients`
    // matters.
    plan_.direct_coefficients.push_back({contraction_ir_, eager_row_id(j), spec.coefficients[j]});
  }
  plan_.closures.push_back(row);
  return row.root_id;
}

void EagerPlanBuilder::reduction_group(std::uint32_t coherent_group, const std::vector<std::uint32_t>& amplitudes,
                                       const std::vector<std::pair<std::uint32_t, std::uint32_t>>& selectors,
                                       std::uint32_t helicity_weight, std::uint32_t all_sector_weight) {
  // Held back rather than written now, because the entries of a group must be contiguous and those
  // of the contractions must follow the entries of the groups.
  groups_.push_back({coherent_group, amplitudes, selectors, helicity_weight, all_sector_weight});
}

void EagerPlanBuilder::color_contraction(std::uint32_t left_group, std::uint32_t right_group, std::uint32_t factor,
                                         std::uint32_t symmetry_factor) {
  EagerReductionEntryRow entry;
  entry.entry_kind = static_cast<std::uint8_t>(EagerReductionEntryKind::ColorContraction);
  entry.first = left_group;
  entry.second = right_group;
  entry.third = factor;
  entry.fourth = symmetry_factor;
  contractions_.push_back(entry);
}

// Callable only on an rvalue, since it moves the tables out and leaves the builder unfit for
// further use.
EagerPlanFixture EagerPlanBuilder::build() && {
  auto& entries = plan_.reduction_entries;
  for (const Group& group : groups_) {
    EagerReductionGroupRow row;
    row.coherent_group_id = group.coherent_group;
    // Each group writes its amplitude entries, then its selector entries, into the shared table.
    // In the reference plan group 0 takes entries 0 and 1, group 1 takes 2 and 3, and the three
    // contractions start at 4.
    row.amplitude_entry_start = entries.size();
    row.amplitude_entry_count = group.amplitudes.size();
    for (const std::uint32_t amplitude : group.amplitudes) {
      EagerReductionEntryRow entry;
      entry.entry_kind = static_cast<std::uint8_t>(EagerReductionEntryKind::Amplitude);
      entry.owner_group_id = group.coherent_group;
      entry.first = amplitude;
      entries.push_back(entry);
    }
    row.selector_entry_start = entries.size();
    row.selector_entry_count = group.selectors.size();
    for (const auto& [helicity, color] : group.selectors) {
      EagerReductionEntryRow entry;
      entry.entry_kind = static_cast<std::uint8_t>(EagerReductionEntryKind::Selector);
      entry.owner_group_id = group.coherent_group;
      entry.first = helicity;
      entry.second = color;
      entries.push_back(entry);
    }
    row.helicity_weight_factor_id = group.helicity_weight;
    row.all_sector_weight_factor_id = group.all_sector_weight;
    plan_.reduction_groups.push_back(row);
  }
  // The range must be read before the insert, while the table's size is still the first
  // contraction's position.
  plan_.color_contraction_entries = {entries.size(), contractions_.size()};
  entries.insert(entries.end(), contractions_.begin(), contractions_.end());

  // The component counts repeat the widths held by the rows, so they are derived here, once no
  // more rows can come.
  for (const auto& row : plan_.values) plan_.value_component_counts.push_back(row.component_count);
  for (const auto& row : plan_.momenta) plan_.momentum_component_counts.push_back(row.component_count);
  for (const auto& row : plan_.currents) plan_.current_component_counts.push_back(row.component_count);
  plan_.parameter_count = eager_row_id(plan_.parameters.size());
  // Several closures may add to one amplitude, so distinct indices are counted: the reference
  // plan's closures have 0, 0 and 1, which gives 2.
  std::set<std::uint32_t> amplitudes;
  for (const auto& row : plan_.closures) amplitudes.insert(row.amplitude_index);
  plan_.amplitude_count = eager_row_id(amplitudes.size());
  // The plan needs its copy before the kernels are moved into the fixture below.
  plan_.prepared_kernels = kernels_;

  EagerPlanFixture fixture;
  // Read before the plan is moved out.
  fixture.parameter_count = plan_.parameter_count;
  fixture.kernels = std::move(kernels_);
  fixture.plan = std::move(plan_);
  return fixture;
}

// Three sources and two stages, small enough to check by hand. It mixes invocations with and
// without a coupling, finalizations with and without a propagated slot, and closures through a
// kernel and through direct coefficients. The factors differ so that a factor used in the wrong
// place changes the numbers.
EagerPlanFixture reference_eager_plan() {
  using Role = PreparedKernelInputRole;
  EagerPlanBuilder b("reference-process", "reference-model");
  const std::uint32_t one = 0;
  const std::uint32_t half = b.factor(0.5);
  const std::uint32_t two = b.factor(2.0);
  const std::uint32_t i = b.factor({0.0, 1.0});
  const std::uint32_t minus_one = b.factor(-1.0);
  const std::uint32_t three = b.factor(3.0);
  const std::uint32_t mixed = b.factor({0.25, 0.5});

  const std::uint32_t gs = b.parameter("gs", half);
  const std::uint32_t ee = b.parameter("ee", three);
  const std::uint32_t c0 = b.coupling(three, gs, ee);
  const std::uint32_t c1 = b.coupling(mixed);

  const std::uint32_t m0 = b.momentum(0b001);
  const std::uint32_t m1 = b.momentum(0b010);
  const std::uint32_t m2 = b.momentum(0b100);
  // The masks follow the legs that flow into a current: legs 0 and 1 meet in the first stage, and
  // leg 2 joins them in the second.
  const std::uint32_t m3 = b.momentum(0b011);
  const std::uint32_t m4 = b.momentum(0b111);

  const EagerSourceSlots s0 = b.source(2, m0, 0);
  const EagerSourceSlots s1 = b.source(2, m1, 1);
  const EagerSourceSlots s2 = b.source(2, m2, 2);
  const std::uint32_t c3 = b.current(4, m3);
  const std::uint32_t c4 = b.current(4, m4);
  const std::uint32_t c5 = b.current(4, m4);
  // Only c3 gets a propagated slot, because only its propagated value is read later, by the second
  // stage and by closures.
  const std::uint32_t v3 = b.value(c3, EagerValueSlotKind::Unpropagated);
  const std::uint32_t v4 = b.value(c3, EagerValueSlotKind::Propagated);
  const std::uint32_t v5 = b.value(c4, EagerValueSlotKind::Unpropagated);
  const std::uint32_t v6 = b.value(c5, EagerValueSlotKind::Unpropagated);

  const std::uint32_t none = b.domain({});
  const std::uint32_t group0 = b.domain({0});
  const std::uint32_t group1 = b.domain({1});
  const std::uint32_t both = b.domain({0, 1});

  b.kernel({{kernel_input(Role::LeftCurrent, 0), kernel_input(Role::LeftCurrent, 1), kernel_input(Role::RightCurrent, 0),
             kernel_input(Role::RightCurrent, 1), kernel_input(Role::LeftMomentum, 0), kernel_input(Role::RightMomentum, 3),
             kernel_input(Role::CouplingReal), kernel_input(Role::CouplingImag)},
            7, 4, 1, false, EagerKernelContract::Vertex});
  // Reads components 0 and 1 on both sides only, so it fits the sources of width 2 in the first
  // stage as well as the propagated c3 of width 4 in the second.
  b.kernel({{kernel_input(Role::LeftCurrent, 0), kernel_input(Role::LeftCurrent, 1), kernel_input(Role::RightCurrent, 0),
             kernel_input(Role::RightCurrent, 1)},
            3, 4, 4, true, EagerKernelContract::Vertex});
  b.kernel({{kernel_input(Role::LeftCurrent, 0), kernel_input(Role::LeftCurrent, 3), kernel_input(Role::LeftMomentum, 0),
             kernel_input(Role::LeftMomentum, 3), kernel_input(Role::ModelParameter, 1)},
            5, 4, 1, true, EagerKernelContract::Propagator});
  b.kernel({{kernel_input(Role::LeftCurrent, 3), kernel_input(Role::RightCurrent, 1), kernel_input(Role::CouplingReal)},
            9, 1, 1, false, EagerKernelContract::Closure});
  b.kernel({{kernel_input(Role::LeftCurrent, 0), kernel_input(Role::RightCurrent, 0), kernel_input(Role::ModelParameter, 0)},
            8, 1, 1, false, EagerKernelContract::Closure});

  b.stage(2);
  b.invocation({.kernel = 7, .left = s0.value, .right = s1.value, .domain = both, .coupling = c0,
                .output_factor_source = 1,
                .attachments = {{.current = c3, .domain = both, .color = two, .normalization = three,
                                 .representative = i}}});
  // A second invocation on the same inputs that also attaches to c3, so this current gathers two
  // contributions with different factors.
  b.invocation({.kernel = 3, .left = s0.value, .right = s1.value, .domain = both,
                .attachments = {{.current = c3, .domain = both, .evaluation = half}}});
  b.finalization({.current = c3, .kernel = 5, .unpropagated = v3, .propagated = v4, .unpropagated_domain = group0,
                  .propagated_domain = both});

  b.stage(3);
  // Reads the propagated slot that the first stage's finalization fills, so the stages cannot be
  // swapped.
  b.invocation({.kernel = 3, .left = v4, .right = s2.value, .domain = group1,
                .attachments = {{.current = c4, .domain = group1, .color = minus_one, .evaluation = two,
                                 .representative = two}}});
  b.finalization({.current = c4, .unpropagated = v5, .unpropagated_domain = group1, .propagated_domain = none});
  // No attachment leads to c5, so this covers a finalized current that receives no contribution.
  b.finalization({.current = c5, .unpropagated = v6, .unpropagated_domain = group1, .propagated_domain = none});

  b.closure({.left = v4, .right = s2.value, .amplitude = 0, .group = 0, .domain = group0, .kernel = 9,
             .coupling = c0, .output_factor_source = 2, .color = half, .normalization = i});
  // Names no kernel. The four coefficients pair the four components of two slots of equal width.
  b.closure({.left = v3, .right = v4, .amplitude = 0, .group = 0, .domain = group0, .color = minus_one,
             .coefficients = {two, i, minus_one, half}});
  b.closure({.left = v5, .right = v6, .amplitude = 1, .group = 1, .domain = group1, .kernel = 8, .coupling = c1,
             .output_factor_source = 1, .normalization = two});

  const std::uint32_t h0 = b.helicity_selector({-1, 1, 1});
  const std::uint32_t h1 = b.helicity_selector({1, -1, 1});
  const std::uint32_t w0 = b.color_selector({0, 1, 2});
  // The first group gives both weights, while the second leaves them at their defaults.
  b.reduction_group(0, {0}, {{h0, w0}}, half, one);
  b.reduction_group(1, {1}, {{h1, w0}});
  b.color_contraction(0, 0, three);
  // Only one order of the pair (0, 1) is listed, and it has a symmetry factor of two.
  b.color_contraction(0, 1, half, two);
  b.color_contraction(1, 1, mixed, i);
  return std::move(b).build();
}

namespace {

// The selector domains of a generated plan: the intervals [first, end) of coherent groups, each
// made once, the empty one first.
class GeneratedDomains {
 public:
  // With no earlier domain in the builder, the empty one gets ID 0. The generated finalizations
  // use a literal 0 for it, so this object must be made before another domain is added.
  explicit GeneratedDomains(EagerPlanBuilder& builder) : builder_(builder) { builder_.domain({}); }

  std::uint32_t interval(std::uint32_t first, std::uint32_t end) {
    // The 0 is a placeholder. `added` tells a new key from a known one, and the real ID is stored
    // below. Callers must pass first < end: the unsigned difference would wrap if end were
    // smaller.
    const auto [at, added] = ids_.try_emplace({first, end}, 0);
    if (added) {
      std::vector<std::uint32_t> members(end - first);
      for (std::uint32_t g = first; g < end; ++g) members[g - first] = g;
      at->second = builder_.domain(members);
    }
    return at->second;
  }

  // Unused domains {a, b} with b ≥ a + 2, which no interval equals, until there are `count`.
  void pad_to(std::uint32_t count, std::uint32_t groups) {
    // The pairs can run out first: there are (groups - 1)(groups - 2) / 2 of them, such as 3 for 4
    // groups, so a larger `count` may not be reached. Nothing is added when the plan already has
    // enough domains.
    for (std::uint32_t a = 0; a + 2 < groups; ++a) {
      for (std::uint32_t b = a + 2; b < groups; ++b) {
        if (builder_.plan().selector_domains.size() >= count) return;
        builder_.domain({a, b});
      }
    }
  }

 private:
  EagerPlanBuilder& builder_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> ids_;
};

// `total` spread over `cells` as evenly as possible, the first cells taking one more.
std::uint32_t generated_share(std::uint32_t total, std::uint32_t cells, std::uint32_t cell) {
  // The shares sum to `total`: 10 over 4 cells gives 3, 3, 2, 2.
  return total / cells + (cell < total % cells ? 1u : 0u);
}

}  // namespace

// Lays the produced currents out in cells of (level, position), one position per coherent group.
// The highest level reads the sources, each lower level reads the level above it by number, and
// level 0 feeds the closures. An invocation at position p attaches to p and to p + 1, so
// contributions spread by one group per level. The result depends on the shape alone, with no
// randomness.
EagerPlanFixture generated_eager_plan(const EagerPlanShape& shape) {
  using Role = PreparedKernelInputRole;
  const std::uint32_t groups = shape.coherent_groups;
  const std::uint32_t levels = shape.levels;
  const std::uint32_t cells = groups * levels;
  // Every cell needs a current, and as many invocations as its most numerous cell has currents.
  if (groups < 2 || levels == 0 || shape.sources < 2 || shape.currents < shape.sources + cells ||
      shape.invocations / cells < (shape.currents - shape.sources + cells - 1) / cells) {
    // The order of the tests matters: zero cells and a current count that would wrap are ruled out
    // before the division. With 2 sources, 11 currents and 4 cells, 9 currents are produced and
    // the largest cell has 3, so at least 12 invocations are needed.
    throw std::invalid_argument("generated eager plan: shape too small for its cells");
  }
  EagerPlanBuilder b("generated-process", "generated-model");
  const std::uint32_t one = 0;
  const std::uint32_t half = b.factor(0.5);
  const std::uint32_t minus_one = b.factor(-1.0);
  const std::uint32_t i = b.factor({0.0, 1.0});
  const std::uint32_t two = b.factor(2.0);
  // Attachments and closures step through these factors by index, so reordering them changes the
  // generated numbers.
  const std::uint32_t palette[] = {one, half, minus_one, i, two};
  const std::uint32_t representatives[] = {one, two, i};
  const std::uint32_t gs = b.parameter("gs", half);
  b.parameter("ee", two);
  const std::uint32_t coupling = b.coupling(two, gs);

  const auto left = [](std::uint32_t k) { return kernel_input(Role::LeftCurrent, k); };
  const auto right = [](std::uint32_t k) { return kernel_input(Role::RightCurrent, k); };
  // Kernels 10 to 13 must stay consecutive, since invocations choose one as 10 + j % 4. Their
  // current operands stay below 4, the width of each current in this plan.
  b.kernel({{left(0), left(1), right(0), right(1)}, 10, 4, 4, true, EagerKernelContract::Vertex});
  b.kernel({{left(0), left(2), right(0), right(3)}, 11, 4, 1, false, EagerKernelContract::Vertex});
  b.kernel({{left(1), left(3), right(2), kernel_input(Role::RightMomentum, 0)}, 12, 4, 1, false,
            EagerKernelContract::Vertex});
  b.kernel({{left(0), kernel_input(Role::RightCurrent, 1), kernel_input(Role::LeftMomentum, 0),
             kernel_input(Role::CouplingReal), kernel_input(Role::CouplingImag)},
            13, 4, 1, false, EagerKernelContract::Vertex});
  b.kernel({{left(0), left(3), kernel_input(Role::LeftMomentum, 0), kernel_input(Role::ModelParameter, 1)},
            20, 4, 1, true, EagerKernelContract::Propagator});
  b.kernel({{left(0), kernel_input(Role::RightCurrent, 2), kernel_input(Role::CouplingReal)},
            30, 1, 1, false, EagerKernelContract::Closure});

  std::vector<std::uint32_t> source_values(shape.sources);
  for (std::uint32_t s = 0; s < shape.sources; ++s) {
    // Sources are made before other currents, so source s has current s, momentum slot s and value
    // slot s. The modulo keeps the shift below 64, where it would be undefined, and source 64
    // therefore has the same mask as source 0.
    source_values[s] = b.source(4, b.momentum(std::uint64_t{1} << (s % 64)), s).value;
  }

  // The currents of cell (level, position): `count` IDs from `first_current`.
  struct Cell {
    std::uint32_t first_current = 0;
    std::uint32_t count = 0;
  };
  const std::uint32_t produced = shape.currents - shape.sources;
  std::vector<Cell> cell_currents(cells);
  const auto cell_of = [&](std::uint32_t level, std::uint32_t position) -> Cell& {
    return cell_currents[level * groups + position];
  };
  // A produced current c owns value slots 2c' and 2c' + 1 past the sources (unpropagated, propagated).
  const auto unpropagated_slot = [&](std::uint32_t current) { return shape.sources + 2 * (current - shape.sources); };
  // With 3 sources, current 3 owns slots 3 and 4 and current 4 owns slots 5 and 6. This holds only
  // while the loop below adds exactly two slots per current, the unpropagated one first.
  const auto propagated_slot = [&](std::uint32_t current) { return unpropagated_slot(current) + 1; };

  GeneratedDomains domains(b);
  // A current at level L and position p can reach the groups p to p + L, one more per level on the
  // way down, cut off at the last group. At level 0 it reaches its own group alone.
  const auto current_domain = [&](std::uint32_t level, std::uint32_t p) {
    return domains.interval(p, std::min(p + level + 1, groups));
  };

  // The first stage holds the last level.
  for (std::uint32_t level = levels; level-- > 0;) {
    for (std::uint32_t p = 0; p < groups; ++p) {
      // The currents of the whole plan are made before the first invocation, because an invocation
      // also attaches to the next position's cell and needs its IDs.
      Cell& cell = cell_of(level, p);
      cell.count = generated_share(produced, cells, level * groups + p);
      // Read before the loop adds currents, so the cell's IDs run from here without gaps.
      cell.first_current = static_cast<std::uint32_t>(b.plan().currents.size());
      for (std::uint32_t j = 0; j < cell.count; ++j) {
        // Each produced current gets its own momentum slot, though the masks are equal.
        const std::uint32_t current = b.current(4, b.momentum(0xFF));
        b.value(current, EagerValueSlotKind::Unpropagated);
        b.value(current, EagerValueSlotKind::Propagated);
      }
    }
  }

  // Runs on across cells and stages, so the factor pattern does not restart with each cell.
  std::uint32_t attachment_index = 0;
  for (std::uint32_t level = levels; level-- > 0;) {
    // Keys run upwards from 2 as the level falls: with 3 levels, levels 2, 1 and 0 get the keys 2,
    // 3 and 4.
    b.stage(levels - level + 1);
    for (std::uint32_t p = 0; p < groups; ++p) {
      const std::uint32_t next = std::min(p + 1, groups - 1);
      // The union of the domains of the two cells it attaches to. With 4 groups, level 1 and p =
      // 1, the targets cover [1, 3) and [2, 4), so the invocation covers [1, 4).
      const std::uint32_t invocation_domain = domains.interval(p, std::min(p + level + 2, groups));
      const std::uint32_t invocations = generated_share(shape.invocations, cells, level * groups + p);
      for (std::uint32_t j = 0; j < invocations; ++j) {
        EagerInvocationSpec spec;
        spec.kernel = 10 + j % 4;
        // Of the four vertex kernels only 13 takes coupling inputs, so only it is given a
        // coupling.
        if (spec.kernel == 13) {
          spec.coupling = coupling;
          spec.output_factor_source = 1;
        }
        if (level + 1 == levels) {
          // Starting at p + j varies the pairs between positions. At least two sources are
          // required, so left and right are different slots.
          spec.left = source_values[(p + j) % shape.sources];
          spec.right = source_values[(p + j + 1) % shape.sources];
        } else {
          const Cell& below = cell_of(level + 1, p);
          // Reads the cell at the same position one level up, which the previous stage has
          // finalized. If that cell has a single current, left and right are the same slot.
          spec.left = propagated_slot(below.first_current + j % below.count);
          spec.right = propagated_slot(below.first_current + (j + 1) % below.count);
        }
        spec.domain = invocation_domain;
        for (const std::uint32_t position : {p, next}) {
          const Cell& target = cell_of(level, position);
          // At the last position both attachments go to the same cell: to two of its currents.
          const std::uint32_t shift = position == p && spec.attachments.size() == 1 ? 1 : 0;
          // A cell with one current has no second target, so the invocation keeps its single
          // attachment instead of hitting the same current twice.
          if (shift == 1 && target.count == 1) break;
          const std::uint32_t k = attachment_index++;
          // The three palette indices are the base-5 digits of k and the last index is k modulo 3,
          // so a combination returns only after 375 attachments. For k = 7 they are minus_one,
          // half, one and two. Taking j modulo the count reaches each current of the cell, since
          // the shape check ensures enough invocations.
          spec.attachments.push_back({target.first_current + (j + shift) % target.count, current_domain(level, position),
                                      palette[k % 5], palette[(k / 5) % 5], palette[(k / 25) % 5],
                                      representatives[k % 3]});
        }
        b.invocation(spec);
      }
    }
    // Finalizations follow the invocations of the whole level, because a cell also receives
    // attachments from the position before it.
    for (std::uint32_t p = 0; p < groups; ++p) {
      const Cell& cell = cell_of(level, p);
      for (std::uint32_t j = 0; j < cell.count; ++j) {
        const std::uint32_t current = cell.first_current + j;
        // The last level's outputs feed one closure each; the others' propagated outputs feed the
        // next stage, their unpropagated ones nothing.
        const std::uint32_t closure_domain = domains.interval(p, p + 1);
        // Above level 0 nothing reads the unpropagated slot, so its domain is 0, the empty one
        // made by `domains`.
        b.finalization({.current = current, .kernel = 20, .unpropagated = unpropagated_slot(current),
                        .propagated = propagated_slot(current),
                        .unpropagated_domain = level == 0 ? closure_domain : 0,
                        .propagated_domain = current_domain(level, p)});
      }
    }
  }

  for (std::uint32_t p = 0; p < groups; ++p) {
    const Cell& cell = cell_of(0, p);
    for (std::uint32_t j = 0; j < cell.count; ++j) {
      const std::uint32_t current = cell.first_current + j;
      // Pairs the two slots of one current. The amplitude index equals the group, and each cell
      // has a current, so the plan has as many amplitudes as groups.
      EagerClosureSpec spec{.left = unpropagated_slot(current), .right = propagated_slot(current), .amplitude = p,
                            .group = p, .domain = domains.interval(p, p + 1), .color = palette[j % 5],
                            .normalization = palette[(j + 1) % 5]};
      // Even currents close through kernel 30 with the coupling, odd ones through four direct
      // coefficients, one per component. A cell with a single current therefore has only the
      // kernel form.
      if (j % 2 == 0) {
        spec.kernel = 30;
        spec.coupling = coupling;
      } else {
        spec.coefficients = {one, half, minus_one, i};
      }
      b.closure(spec);
    }
  }

  const std::uint32_t helicity = b.helicity_selector({1, -1});
  const std::uint32_t color = b.color_selector({0, 1});
  // The groups share one helicity and one colour selector, so they differ only in their amplitude.
  for (std::uint32_t g = 0; g < groups; ++g) b.reduction_group(g, {g}, {{helicity, color}}, half, one);
  for (std::uint32_t g = 0; g < groups; ++g) {
    // Each group contracts with itself and with its next neighbour, which gives 2 * groups - 1
    // entries, such as 7 for 4 groups.
    b.color_contraction(g, g, one);
    if (g + 1 < groups) b.color_contraction(g, g + 1, half, two);
  }
  // Padding comes last, when the intervals in use have been made and counted, so it fills only the
  // remainder and leaves their IDs unchanged.
  domains.pad_to(shape.domains, groups);
  return std::move(b).build();
}

}  // namespace trindle::test
