// The helicity support of an all-flow-union recurrence program: for every current, contribution,
// finalization and closure, the resolved helicities for which it can be nonzero and is needed to
// reach an amplitude, as masks over the resolved-helicity axis.
//
// The axis: source slots in slot order, each with its runtime choices sorted by source state;
// helicity h is one choice index d(s) per slot, h = sum over s of d(s) times the product of the
// choice counts of the slots after s (the last slot varies fastest). A mask is W = ceil(H / 64)
// little-endian u64 words, helicity h in bit h mod 64 of word h / 64.
//
// The algorithm reads the program and the template through the read-only views below, which hold
// exactly the fields it needs; their owners build them from their records.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "recurrence/manifest/plan_records.hpp"

namespace trindle {

// A spin of this value is chosen at run time.
inline constexpr std::int32_t kRuntimeChosenSpin = INT32_MIN;

struct RuntimeSourceChoiceView {
  std::uint32_t source_state = 0;
  std::int32_t crossed_spin = 0;
};

struct SupportCurrentView {
  std::uint32_t id = 0;
  bool is_source = false;
  std::uint32_t state = 0;
  std::int32_t spin = 0;
  bool runtime_dispatch_binding = false;  // its source binding is runtime dispatch
  std::span<const RuntimeSourceChoiceView> runtime_source_choices;
  std::span<const std::uint32_t> source_slots;  // the source slots it owns
  std::uint64_t contribution_start = 0;
  std::uint64_t contribution_count = 0;
};

struct SupportContributionView {
  std::uint32_t id = 0;
  std::span<const std::uint32_t> parents;
  std::uint32_t transition = 0;
  std::uint32_t quantum_flow = 0;
};

struct SupportFinalizationView {
  std::uint32_t id = 0;
  std::uint32_t current = 0;
};

struct SupportClosureView {
  std::uint32_t id = 0;
  std::span<const std::uint32_t> parents;
  std::optional<std::uint32_t> quantum_flow;
};

struct SupportProofGroupView {
  std::optional<std::uint32_t> runtime_term;
  std::uint64_t contribution_start = 0;
  std::uint64_t contribution_count = 0;
};

struct SupportProofContributionView {
  std::span<const std::optional<std::uint32_t>> runtime_parents;
};

// What the support computation reads of a `RecurrenceProgram`. Tables are addressed by dense IDs.
struct AllFlowProgramView {
  RecurrenceLcFlowLayout layout = RecurrenceLcFlowLayout::AllFlowUnion;
  std::uint64_t topology_replay_target_count = 0;
  std::uint64_t fixed_helicity_destination_count = 0;
  std::span<const std::optional<std::uint32_t>> destination_fixed_helicities;  // one per amplitude destination
  std::uint64_t expected_resolved_helicity_count = 0;
  std::span<const SupportCurrentView> currents;  // every parent before its results
  std::span<const SupportContributionView> contributions;
  std::span<const SupportFinalizationView> finalizations;
  std::span<const SupportClosureView> closures;
  std::span<const SupportProofGroupView> closure_proof_groups;
  std::span<const SupportProofContributionView> proof_contributions;
};

// An (ID, start, count) record into a sequence value table.
struct SupportSequenceView {
  std::uint32_t id = 0;
  std::uint64_t start = 0;
  std::uint64_t count = 0;
};

// A transition's input-exchange factor of this value means none.
inline constexpr std::uint32_t kNoInputExchangeFactor = 0xFFFFFFFF;

struct SupportTransitionView {
  std::uint32_t id = 0;
  std::uint32_t input_state_sequence = 0;
  std::uint32_t quantum_flow = 0;
  std::uint32_t canonical_input_order_sequence = 0;
  std::uint32_t input_exchange_factor = kNoInputExchangeFactor;
  // What the direct lowering reads besides.
  std::uint32_t result_state = 0;
  std::uint32_t evaluator_binding = 0;
  std::uint32_t color_contraction = 0;
  std::uint32_t output_projection = 0;
};

struct SupportQuantumFlowView {
  std::uint32_t id = 0;
  std::uint32_t input_state_sequence = 0;
  std::uint32_t input_spin_sequence = 0;
  std::uint32_t semantic_digest_index = 0;  // into the template's digest table (direct lowering)
};

// What the support computation reads of a `RecurrenceTemplate`. State and order sequences index
// the u32 table, spin sequences the i32 table.
struct AllFlowTemplateView {
  std::span<const SupportTransitionView> transitions;
  std::span<const SupportQuantumFlowView> quantum_flows;
  std::span<const SupportSequenceView> state_sequences;
  std::span<const std::uint32_t> state_sequence_values;
  std::span<const SupportSequenceView> spin_sequences;
  std::span<const std::int32_t> spin_sequence_values;
};

// Masks of one width, one per row of a table, stored back to back.
class HelicityMaskTable {
 public:
  HelicityMaskTable() = default;
  HelicityMaskTable(std::size_t rows, std::size_t words_per_mask)
      : words_per_mask_(words_per_mask), words_(rows * words_per_mask, 0) {}

  std::size_t size() const noexcept { return words_per_mask_ == 0 ? 0 : words_.size() / words_per_mask_; }
  std::size_t words_per_mask() const noexcept { return words_per_mask_; }
  std::span<const std::uint64_t> operator[](std::size_t row) const noexcept {
    return std::span<const std::uint64_t>(words_).subspan(row * words_per_mask_, words_per_mask_);
  }
  std::span<std::uint64_t> mutable_mask(std::size_t row) noexcept {
    return std::span<std::uint64_t>(words_).subspan(row * words_per_mask_, words_per_mask_);
  }

 private:
  std::size_t words_per_mask_ = 0;
  std::vector<std::uint64_t> words_;
};

struct AllFlowHelicitySupport {
  HelicityMaskTable current_forward;       // by current ID: where the current can be nonzero
  HelicityMaskTable current_support;       // forward support where some closure needs the current
  HelicityMaskTable contribution_support;  // by contribution ID: possible and needed
  HelicityMaskTable finalization_support;  // by finalization ID: its current's support
  HelicityMaskTable closure_support;       // by closure ID: where the closure can be nonzero
  std::uint32_t resolved_helicity_count = 0;
};

// The support masks by a forward pass (what each current can carry) and a backward pass (what it
// is needed for). Failures are InvalidArgument behind "recurrence all-flow helicity support: ",
// except range failures, which carry the checked-range messages unprefixed; a program that breaks
// its own guarantees (dense IDs, parents before results) is an internal invariant violation.
AllFlowHelicitySupport build_all_flow_helicity_support(const AllFlowProgramView& program,
                                                       const AllFlowTemplateView& recurrence_template);

}  // namespace trindle
