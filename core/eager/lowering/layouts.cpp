// Steps 1 to 8 of the eager plan lowering: momentum slots, the current, value and momentum layouts,
// the source fill, the parameter and coupling layouts.
#include <algorithm>
#include <utility>

#include "eager/lowering/lowering_steps.hpp"
#include "eager/lowering/rules.hpp"

namespace trindle::eager_lowering {

namespace {

// Inverts the mask table so that a current's mask bitset leads straight to a momentum slot.
// Entries start as kEagerMissingId, so a bitset that no mask names stays missing, and if two masks
// name the same bitset the later one wins. lay_out_currents reads the result, so this has to run
// first.
void bind_momentum_slots(const EagerLoweringInput& input, LoweringState& state) {
  state.momentum_slot_by_bitset.assign(input.bitset_ranges.size(), kEagerMissingId);
  for (const InputMomentumMask& mask : input.momentum_masks) {
    trusted_row(state.momentum_slot_by_bitset, mask.bitset_id) = mask.slot_id;
  }
}

// Packs the currents back to back in input order. The offset counts components, not bytes or rows:
// dimensions 4, 2 and 4 give offsets 0, 4 and 6.
void lay_out_currents(const EagerLoweringInput& input, const LoweringState& state, EagerPlanV3& plan) {
  plan.currents = reserve_rows<EagerCurrentRow>("current layout", input.currents.size());
  std::uint64_t offset = 0;
  for (const InputCurrent& current : input.currents) {
    plan.currents.push_back({current.id, offset, current.dimension,
                             trusted_row(state.momentum_slot_by_bitset, current.momentum_mask_bitset_id),
                             current.is_source ? kEagerCurrentFlagSource : 0u});
    // The sum is checked after the last current too, so the total component count is known to fit
    // in u64, not just each start offset.
    if (!checked_add(offset, current.dimension, offset)) {
      fail(ErrorKind::InvalidArgument, "current component layout exceeds u64");
    }
  }
}

// Collects, per current, who reads it. The bits are ORed, so a current read by both an interaction
// and a root ends with 3. lay_out_values chooses its slots from these bits and must run
// afterwards.
void mark_consumption(const EagerLoweringInput& input, LoweringState& state) {
  state.consumption.assign(input.currents.size(), 0);
  for (const InputInteraction& interaction : input.interactions) {
    trusted_row(state.consumption, interaction.left_current_id) |= kConsumedByInteraction;
    trusted_row(state.consumption, interaction.right_current_id) |= kConsumedByInteraction;
  }
  for (const InputRoot& root : input.roots) {
    trusted_row(state.consumption, root.left_current_id) |= kConsumedByRoot;
    trusted_row(state.consumption, root.right_current_id) |= kConsumedByRoot;
  }
}

void lay_out_values(const EagerLoweringInput& input, LoweringState& state, EagerPlanV3& plan) {
  // Two slots per current is the upper bound: only a propagated current that a root also reads
  // gets both.
  plan.values = reserve_rows<EagerValueSlotRow>("value layout", 2 * std::uint64_t{input.currents.size()});
  state.value_slots.assign(input.currents.size(), {});
  std::uint64_t offset = 0;
  // Appends one slot and returns its ID, which is its row index in plan.values. The slot takes the
  // offset as it stands, and the offset then moves on by the current's dimension.
  const auto create = [&](const InputCurrent& current, EagerValueSlotKind kind) {
    const std::uint64_t slot = plan.values.size();
    if (slot > UINT32_MAX) fail(ErrorKind::InvalidArgument, "value slot ID exceeds u32");
    plan.values.push_back({static_cast<std::uint32_t>(slot), current.id, offset, current.dimension,
                           static_cast<std::uint8_t>(kind)});
    if (!checked_add(offset, current.dimension, offset)) {
      fail(ErrorKind::InvalidArgument, "value component layout exceeds u64");
    }
    return static_cast<std::uint32_t>(slot);
  };
  for (std::size_t c = 0; c < input.currents.size(); ++c) {
    const InputCurrent& current = input.currents[c];
    CurrentValueSlots& slots = trusted_row(state.value_slots, current.id);
    const std::uint8_t consumed = trusted_row(state.consumption, current.id);
    const bool read_by_interaction = (consumed & kConsumedByInteraction) != 0;
    if (current.is_source) {
      slots.source = create(current, EagerValueSlotKind::Source);
      // Without an interaction reading it, the input slot stays kEagerMissingId, here as in the
      // other branches.
      if (read_by_interaction) slots.input = slots.source;
    } else if (read_by_interaction && current.propagator_kernel_id != kEagerMissingId) {
      // Roots read the value before propagation, so the extra slot is made only when a root needs
      // it. It comes first: for dimension 4 at offset 8, the unpropagated slot starts at 8, the
      // propagated one at 12, and the next current at 16.
      if ((consumed & kConsumedByRoot) != 0) slots.unpropagated = create(current, EagerValueSlotKind::Unpropagated);
      slots.propagated = create(current, EagerValueSlotKind::Propagated);
      slots.input = slots.propagated;
    } else {
      // Takes the non-source currents that have no propagator kernel or that no interaction reads.
      // They get one slot even when nothing reads them, so each current owns at least one.
      slots.unpropagated = create(current, EagerValueSlotKind::Unpropagated);
      if (read_by_interaction) slots.input = slots.unpropagated;
    }
  }
}

// Each row has a fixed width of four components, so the offsets follow the row position (0, 4, 8)
// and not the slot ID stored beside them.
void lay_out_momenta(const EagerLoweringInput& input, EagerPlanV3& plan) {
  plan.momenta = reserve_rows<EagerMomentumSlotRow>("momentum layout", input.momentum_masks.size());
  std::uint64_t offset = 0;
  for (const InputMomentumMask& mask : input.momentum_masks) {
    plan.momenta.push_back({mask.slot_id, mask.bitset_id, offset, 4});
    offset += 4;
  }
}

void fill_sources(const EagerLoweringInput& input, const LoweringState& state, EagerPlanV3& plan) {
  plan.sources = reserve_rows<EagerSourceRow>("source fill", input.sources.size());
  for (const InputSource& source : input.sources) {
    // Relies on lay_out_values having filled the slots. The source slot is set only for currents
    // flagged is_source, so a source row that points at another current is refused below.
    const std::uint32_t slot = trusted_row(state.value_slots, source.current_id).source;
    if (slot == kEagerMissingId) {
      fail(ErrorKind::InvalidArgument, "source {} has no source value slot", source.source_id);
    }
    plan.sources.push_back({source.source_id, source.current_id, slot, source.external_label,
                            source.input_momentum_slot, source.source_ir_id, source.crossing_ir_id,
                            source.crossing_factor_id, source.declared_state_index});
  }
}

// A parameter's ID is its row index, which is what the coupling rows refer to. The numeric default
// is not carried into the row; only its factor ID is.
void lay_out_parameters(const EagerLoweringInput& input, EagerPlanV3& plan) {
  plan.parameters = reserve_rows<EagerParameterRow>("parameter layout", input.model_parameters.size());
  for (std::uint64_t i = 0; i < input.model_parameters.size(); ++i) {
    if (i > UINT32_MAX) fail(ErrorKind::InvalidArgument, "parameter ID exceeds u32");
    const InputModelParameter& parameter = input.model_parameters[i];
    plan.parameters.push_back({static_cast<std::uint32_t>(i), parameter.name_string_id, parameter.kind_string_id,
                               parameter.default_factor_id, parameter.runtime_name_string_id,
                               static_cast<std::uint32_t>(parameter.complex_component),
                               parameter.derived ? 1u : 0u});
  }
}

// Parameter rows by a name column: (name, row) pairs in name order, rows ascending within a name.
using NameIndex = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// `name` picks the string ID column to index by. Rows where that column is missing are left out,
// so a lookup cannot match unnamed parameters with each other.
template <typename Name>
NameIndex index_parameters(const EagerLoweringInput& input, Name name) {
  NameIndex index;
  index.reserve(input.model_parameters.size());
  for (std::size_t p = 0; p < input.model_parameters.size(); ++p) {
    const std::uint32_t key = name(input.model_parameters[p]);
    if (key != kEagerMissingId) index.emplace_back(key, static_cast<std::uint32_t>(p));
  }
  // Pairs compare by name first and then by row, which gives both the order equal_range needs and
  // the ascending rows within a name.
  std::sort(index.begin(), index.end());
  return index;
}

// Returns a view into `index`, which must outlive it. An unknown name gives an empty span.
std::span<const std::pair<std::uint32_t, std::uint32_t>> parameters_named(const NameIndex& index,
                                                                          std::uint32_t name) {
  // The comparison looks at the name alone, so the 0 in the probe has no effect. With pairs (5,0),
  // (5,3), (7,1), name 5 yields the first two and name 6 none.
  const auto [first, last] = std::equal_range(
      index.begin(), index.end(), std::pair{name, 0u},
      [](const auto& a, const auto& b) { return a.first < b.first; });
  return {first, last};
}

std::uint32_t coupling_parameter_id(std::uint64_t row) {
  if (row > UINT32_MAX) fail(ErrorKind::InvalidArgument, "coupling parameter ID exceeds u32");
  return static_cast<std::uint32_t>(row);
}

// Resolves each coupling's names to parameter IDs in one of two ways. If the first name matches
// any runtime name, that parameter's component rows decide the result and there is no fallback;
// otherwise each name is looked up as a plain parameter name. A part that no name supplies stays
// kEagerMissingId.
void lay_out_couplings(const EagerLoweringInput& input, EagerPlanV3& plan) {
  plan.couplings = reserve_rows<EagerCouplingRow>("coupling layout", input.couplings.size());
  const NameIndex by_runtime_name =
      index_parameters(input, [](const InputModelParameter& p) { return p.runtime_name_string_id; });
  const NameIndex by_name = index_parameters(input, [](const InputModelParameter& p) { return p.name_string_id; });
  for (std::uint64_t i = 0; i < input.couplings.size(); ++i) {
    const InputCoupling& coupling = input.couplings[i];
    const std::span<const std::uint32_t> names = lookup_u32_sequence(input, coupling.parameter_name_ids_sequence_id);
    std::uint32_t real = kEagerMissingId;
    std::uint32_t imaginary = kEagerMissingId;
    // The emptiness test must come first, because names[0] may not be read from an empty list.
    const auto logical = names.empty() || names[0] == kEagerMissingId
                             ? std::span<const std::pair<std::uint32_t, std::uint32_t>>{}
                             : parameters_named(by_runtime_name, names[0]);
    if (!logical.empty()) {
      // The components of one complex parameter; the rest of the list plays no part.
      for (const auto& [name, row] : logical) {
        const std::uint32_t id = coupling_parameter_id(row);
        const std::int32_t component = input.model_parameters[row].complex_component;
        std::uint32_t& target = component == 0 ? real : imaginary;
        // `target` is the imaginary part for any component other than 0, so values outside 0 and 1
        // have to be refused before the write. Components 0 and 1 fill both parts; 0 and 0 fail on
        // the second row.
        if ((component != 0 && component != 1) || target != kEagerMissingId) {
          fail(ErrorKind::InvalidArgument, "coupling {} has ambiguous logical parameter components", i);
        }
        target = id;
      }
      // Reached when the runtime name has a single row, since two valid rows have already filled
      // both parts.
      if (real == kEagerMissingId || imaginary == kEagerMissingId) {
        fail(ErrorKind::InvalidArgument, "coupling {} logical parameter lacks real/imaginary slots", i);
      }
    } else {
      // Component names: the first position is the real part, any later one the imaginary part.
      for (std::size_t position = 0; position < names.size(); ++position) {
        // A missing ID holds its position without naming anything: the list (missing, 9) sets only
        // the imaginary part.
        if (names[position] == kEagerMissingId) continue;
        const auto matches = parameters_named(by_name, names[position]);
        // A name with no match fails here as well as one with several.
        if (matches.size() != 1) {
          fail(ErrorKind::InvalidArgument, "coupling {} parameter name {} is not unique", i, names[position]);
        }
        (position == 0 ? real : imaginary) = coupling_parameter_id(matches[0].second);
      }
    }
    if (i > UINT32_MAX) fail(ErrorKind::InvalidArgument, "coupling ID exceeds u32");
    plan.couplings.push_back({static_cast<std::uint32_t>(i), real, imaginary, coupling.constant_factor_id});
  }
}

}  // namespace

// The order carries dependencies: the currents need the bound momentum slots, the values need the
// consumption bits, and the sources need the value slots.
void lower_layouts(const EagerLoweringInput& input, LoweringState& state, EagerPlanV3& plan) {
  bind_momentum_slots(input, state);
  lay_out_currents(input, state, plan);
  mark_consumption(input, state);
  lay_out_values(input, state, plan);
  lay_out_momenta(input, plan);
  fill_sources(input, state, plan);
  lay_out_parameters(input, plan);
  lay_out_couplings(input, plan);
}

}  // namespace trindle::eager_lowering
