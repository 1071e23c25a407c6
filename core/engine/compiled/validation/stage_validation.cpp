/*
 * Checks the interaction stages and amplitude roots of a runtime schema against the currents,
 * value slots and momentum slots they refer to by id. The stage check walks the stages in order,
 * marks what each one declares as input and output, and then holds every inline interaction to
 * those marks, to the slot reference rules of the storage checks and to a table of the value
 * variant each current is read through. Compacted stages carry bare ids, so only their lists and
 * counts are checked. Roots are checked singly, without marks. The storage checks must have passed
 * first, because the table and the root check assert their results.
 */
#include "engine/compiled/validation/stage_validation.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "common/error.hpp"
#include "common/text.hpp"
#include "records/execution_manifest.hpp"
#include "engine/compiled/validation/storage_validation.hpp"

namespace trindle {
namespace {

// Membership of ids in the lists of the stage being checked: an id is marked when its entry holds
// the stage's stamp, so that the marks are never cleared between stages.
class StageMarks {
 public:
  // Zero stands for never marked, which holds because validate_generic_stages hands out stamps
  // from 1 upwards. With a stamp of 0, every untouched id would count as listed.
  explicit StageMarks(std::size_t size) : stamps_(size, 0) {}
  // Overwrites an older stamp: an id marked by stage 1 and again by stage 3 holds 3 and no longer
  // counts for stage 1. That is enough because a stage is finished before the next one begins.
  void mark(std::uint64_t id, std::uint32_t stamp) { stamps_[checked(id)] = stamp; }
  bool marked(std::uint64_t id, std::uint32_t stamp) const { return stamps_[checked(id)] == stamp; }

 private:
  // Ids from the manifest must be range-checked before they get here, where the message can still
  // name the stage or interaction. This guards the order of the checks, not the artifact.
  std::size_t checked(std::uint64_t id) const {
    TRINDLE_INVARIANT(id < stamps_.size(), "stage membership mark of a validated id");
    return static_cast<std::size_t>(id);
  }
  std::vector<std::uint32_t> stamps_;
};

// An empty list passes, so a lowering without tensor names is accepted.
bool all_nonempty(const std::vector<std::string>& texts) {
  return std::all_of(texts.begin(), texts.end(), [](const std::string& t) { return !t.empty(); });
}

// Tests the shape of the metadata and the agreement of the two fields that the interaction and its
// lowering both carry, the kind and the readiness flag. Two flags that are both false pass here;
// check_interaction turns them down afterwards with a message of their own.
bool lowering_consistent(const GenericInteractionManifest& x) {
  const GenericLoweringManifest& l = x.lowering;
  return x.vertex_particles.size() == 3 && x.coupling.size() == 2 && x.color_weight.size() == 2 &&
         x.accumulation == "sum-into-result-current" && l.kind == x.vertex_kind &&
         l.full_tensor_network_ready == x.full_tensor_network_ready && !l.backend.empty() &&
         !l.expression_head.empty() && !l.kernel.empty() && !l.output_role.empty() && !l.coupling_mode.empty() &&
         !l.description.empty() && l.input_roles.size() == 2 && all_nonempty(l.tensor_names);
}

// The order of the rules matters. Current ids are range-checked before they index the input table
// and the marks, and value slot references before their slot ids are looked up in the marks.
// Moving the membership tests up would turn a bad artifact into a failed invariant.
void check_interaction(const GenericInteractionManifest& x, std::uint32_t stamp,
                       const ExecutionManifest& manifest, const InputValueTable& inputs, const StageMarks& currents_in,
                       const StageMarks& currents_out, const StageMarks& slots_in, const StageMarks& slots_out) {
  const ExecutionPlan& plan = manifest.runtime_schema;
  const auto& current_slots = plan.current_storage.current_slots;
  const auto& value_slots = plan.value_storage.value_slots;
  const std::uint64_t id = x.interaction_id;
  for (const std::uint64_t current : {x.left_current_id, x.right_current_id, x.result_current_id}) {
    if (current >= current_slots.size()) {
      fail(ErrorKind::Artifact, "generic interaction {} references invalid current {}", id, current);
    }
  }
  for (const std::uint64_t slot : {x.momentum_slots.left, x.momentum_slots.right, x.momentum_slots.result}) {
    if (slot >= plan.momentum_slots.size()) {
      fail(ErrorKind::Artifact, "generic interaction {} references invalid momentum slot {}", id, slot);
    }
  }
  validate_current_slot_reference(x.left_slot, x.left_current_id, current_slots);
  validate_current_slot_reference(x.right_slot, x.right_current_id, current_slots);
  validate_current_slot_reference(x.result_slot, x.result_current_id, current_slots);
  // An input has to use the one variant the table gives its current. A current with both an
  // unpropagated and a propagated slot is therefore read only through the propagated one, and a
  // reference to the other fails even if it matches its slot exactly.
  validate_value_slot_reference(x.left_value_slot, x.left_current_id,
                                input_value_variant_of_current(inputs, x.left_current_id), value_slots);
  validate_value_slot_reference(x.right_value_slot, x.right_current_id,
                                input_value_variant_of_current(inputs, x.right_current_id), value_slots);
  if (x.result_value_slots.empty()) fail(ErrorKind::Artifact, "generic interaction {} has no result value slots", id);
  for (const GenericValueSlotRefManifest& result : x.result_value_slots) {
    // No variant is prescribed, since a result may go to a propagated slot, an unpropagated one or
    // both. The test that follows keeps out the remaining variant, "source".
    validate_value_slot_reference(result, x.result_current_id, std::nullopt, value_slots);
    if (result.variant != "propagated" && result.variant != "unpropagated") {
      fail(ErrorKind::Artifact, "generic interaction {} has invalid result value variant {}", id,
           trindle::quoted(result.variant));
    }
  }
  // Zero passes here, unlike in check_root, where a vertex closure needs a kind above zero.
  if (x.vertex_kind < 0) fail(ErrorKind::Artifact, "generic interaction {} has invalid vertex kind {}", id, x.vertex_kind);
  if (!lowering_consistent(x)) fail(ErrorKind::Artifact, "generic interaction {} has inconsistent model/lowering metadata", id);
  // The demand runs one way: the flag without a matching slot fails, while a matching slot without
  // the flag is accepted. The unpropagated rule below works alike.
  if (x.result_requires_propagated_value && !any_propagated_result_slot(x.result_value_slots)) {
    fail(ErrorKind::Artifact, "generic interaction {} declares a propagated result without a propagated slot", id);
  }
  if (x.result_requires_unpropagated_value && !any_unpropagated_result_slot(x.result_value_slots)) {
    fail(ErrorKind::Artifact, "generic interaction {} declares an unpropagated result without an unpropagated slot", id);
  }
  // lowering_consistent has already made the lowering's flag equal to this one, so the test covers
  // both.
  if (!x.full_tensor_network_ready) fail(ErrorKind::Artifact, "generic interaction {} is not ready for tensor-network lowering", id);
  // Only this stage's stamp counts, so a current listed by an earlier stage alone does not satisfy
  // the rule.
  if (!currents_in.marked(x.left_current_id, stamp) || !currents_in.marked(x.right_current_id, stamp) ||
      !currents_out.marked(x.result_current_id, stamp)) {
    fail(ErrorKind::Artifact, "generic interaction {} is not listed in its stage inputs/outputs", id);
  }
  // The slot ids are in range by now, because validate_value_slot_reference accepted each of them.
  // One flag gathers the inputs and all results, so the message is the same whichever slot is not
  // listed.
  bool slots_listed = slots_in.marked(x.left_value_slot.value_slot_id, stamp) &&
                      slots_in.marked(x.right_value_slot.value_slot_id, stamp);
  for (const GenericValueSlotRefManifest& result : x.result_value_slots) {
    slots_listed = slots_listed && slots_out.marked(result.value_slot_id, stamp);
  }
  if (!slots_listed) fail(ErrorKind::Artifact, "generic interaction {} value slots are not listed in its stage inputs/outputs", id);
}

// True for an empty list as well; check_root tests for that separately.
bool all_finite(std::span<const std::array<double, 2>> coefficients) {
  return std::all_of(coefficients.begin(), coefficients.end(),
                     [](const std::array<double, 2>& c) { return std::isfinite(c[0]) && std::isfinite(c[1]); });
}

const std::string_view kSourceVariant = "source";
const std::string_view kUnpropagatedVariant = "unpropagated";

// Both current ids are range-checked before the slots are taken by reference, and both value slot
// references before the last part indexes value_slots. A vertex closure returns early; the
// comparison with the value slots is for direct contractions.
void check_root(const GenericAmplitudeRootManifest& root, std::uint64_t r, const ExecutionPlan& plan) {
  const auto& current_slots = plan.current_storage.current_slots;
  const auto& value_slots = plan.value_storage.value_slots;
  // A root's position is its identity: the root at position 2 must carry output index 2 and root
  // id 2. This leaves no room for gaps or duplicates.
  if (root.output_index != r || root.root_id != r) {
    fail(ErrorKind::Artifact, "generic amplitude root index mismatch at output {}", r);
  }
  if (root.left_current_id >= current_slots.size() || root.right_current_id >= current_slots.size()) {
    fail(ErrorKind::Artifact, "generic amplitude root {} references invalid current", r);
  }
  const GenericCurrentSlotManifest& left = current_slots[root.left_current_id];
  const GenericCurrentSlotManifest& right = current_slots[root.right_current_id];
  const bool vertex_closure = root.kind == "vertex-closure";
  if (!vertex_closure && root.kind != "direct-contraction") {
    fail(ErrorKind::Artifact, "generic amplitude root {} has unsupported kind {}", r, trindle::quoted(root.kind));
  }
  if (root.coupling.size() != 2 || root.color_weight.size() != 2 || root.contraction.empty() ||
      !std::isfinite(root.helicity_weight)) {
    fail(ErrorKind::Artifact, "generic amplitude root {} has inconsistent physics metadata", r);
  }
  if (vertex_closure) {
    // A missing kind and a kind of zero or below fail alike. The size test after it must stay
    // ahead of the indexing of the particle list.
    if (!root.vertex_kind || *root.vertex_kind <= 0) {
      fail(ErrorKind::Artifact, "generic vertex-closure root {} has an invalid vertex kind", r);
    }
    if (!root.vertex_particles || root.vertex_particles->size() != 3) {
      fail(ErrorKind::Artifact, "generic vertex-closure root {} is missing vertex particles", r);
    }
    // The order counts: for left and right currents of particles 5 and 7 the list must begin 5, 7,
    // and 7, 5 fails. The third particle is not compared here.
    if ((*root.vertex_particles)[0] != left.particle_id || (*root.vertex_particles)[1] != right.particle_id) {
      fail(ErrorKind::Artifact, "generic vertex-closure root {} vertex {} does not match its input currents", r,
           *root.vertex_kind);
    }
  } else if (root.vertex_kind || root.vertex_particles) {
    // Either field alone is enough to fail, so a direct contraction cannot carry half of a vertex
    // description.
    fail(ErrorKind::Artifact, "generic direct-contraction root {} carries vertex metadata", r);
  }
  validate_current_slot_reference(root.left_slot, root.left_current_id, current_slots);
  validate_current_slot_reference(root.right_slot, root.right_current_id, current_slots);
  // A root reads a computed current before its propagator is applied. That differs from
  // check_interaction, whose table prefers the propagated slot, so input_value_variant_of_current
  // must not be used here.
  validate_value_slot_reference(root.left_value_slot, root.left_current_id,
                                left.is_source ? kSourceVariant : kUnpropagatedVariant, value_slots);
  validate_value_slot_reference(root.right_value_slot, root.right_current_id,
                                right.is_source ? kSourceVariant : kUnpropagatedVariant, value_slots);

  const GenericContractionIrManifest& ir = root.contraction_ir;
  // One part is enough: {0, 1} counts as nonzero. With all coefficients {0, 0} the root would
  // vanish whatever its inputs. A NaN also compares unequal to zero, which is why finiteness is
  // tested separately.
  const bool some_nonzero = std::any_of(ir.coefficients.begin(), ir.coefficients.end(),
                                        [](const std::array<double, 2>& c) { return c[0] != 0.0 || c[1] != 0.0; });
  if (ir.name.empty() || ir.left_basis.empty() || ir.right_basis.empty() || ir.coefficients.empty() ||
      (ir.metric_signature && ir.metric_signature->empty()) || !all_finite(ir.coefficients) || !some_nonzero) {
    fail(ErrorKind::Artifact, "generic amplitude root {} has invalid typed contraction metadata", r);
  }
  if (root.contraction != ir.name) {
    fail(ErrorKind::Artifact, "generic amplitude root {} contraction projection does not match ContractionIR", r);
  }
  if (vertex_closure) {
    // The vertex has already joined the two inputs, so what is left is a single factor without
    // basis or chirality conditions.
    if (ir.coefficients.size() != 1 || ir.left_basis != "scalar" || ir.right_basis != "scalar" ||
        ir.chirality_relation != ChiralityRelation::Any) {
      fail(ErrorKind::Artifact, "generic vertex-closure root {} does not declare a scalar projection", r);
    }
    // The comparison below would be wrong for a closure: its one coefficient goes with input slots
    // of any dimension.
    return;
  }
  // The value slot references passed their rule, so both slots exist, and the value storage check
  // gave every slot its propagator.
  const GenericValueSlotManifest& left_value = value_slots[root.left_value_slot.value_slot_id];
  const GenericValueSlotManifest& right_value = value_slots[root.right_value_slot.value_slot_id];
  TRINDLE_INVARIANT(left_value.propagator && right_value.propagator, "propagator of a validated value slot");
  // There is one coefficient per component, so both inputs must have that same dimension. Four
  // coefficients need two slots of dimension 4; a 4 and a 2 fail whatever the coefficient count.
  if (ir.coefficients.size() != root.left_value_slot.dimension ||
      ir.coefficients.size() != root.right_value_slot.dimension || left_value.propagator->basis != ir.left_basis ||
      right_value.propagator->basis != ir.right_basis) {
    fail(ErrorKind::Artifact, "generic amplitude root {} ContractionIR does not match its value slots", r);
  }
  // Opposite compares the left value with the negated right one: -1 with 1 holds, and so does 0
  // with 0, but 1 with 0 does not. The casts make both sides signed 64-bit values before the
  // negation.
  const bool relation_holds = ir.chirality_relation == ChiralityRelation::Any ||
                              (ir.chirality_relation == ChiralityRelation::Equal && left.chirality == right.chirality) ||
                              (ir.chirality_relation == ChiralityRelation::Opposite &&
                               static_cast<std::int64_t>(left.chirality) == -static_cast<std::int64_t>(right.chirality));
  if (!relation_holds) {
    fail(ErrorKind::Artifact, "generic amplitude root {} violates its ContractionIR chirality relation", r);
  }
}

}  // namespace

// Works in two passes: source currents are settled by their own flag, then the value slots fill in
// the others. The value storage must have been validated, since each slot's current id is used as
// an index.
InputValueTable build_input_value_table(const ExecutionManifest& manifest) {
  const ExecutionPlan& plan = manifest.runtime_schema;
  const auto& current_slots = plan.current_storage.current_slots;
  InputValueTable table(current_slots.size(), InputValueVariant::None);
  for (std::size_t c = 0; c < current_slots.size(); ++c) {
    if (current_slots[c].is_source) table[c] = InputValueVariant::Source;
  }
  for (const GenericValueSlotManifest& slot : plan.value_storage.value_slots) {
    TRINDLE_INVARIANT(slot.current_id < table.size(), "value slot of a validated value storage");
    InputValueVariant& entry = table[static_cast<std::size_t>(slot.current_id)];
    // The outcome does not depend on the order of the slots. A current with an unpropagated and
    // then a propagated slot ends as Propagated, and so does one with the two reversed, because an
    // unpropagated slot never replaces a propagated entry.
    if (entry == InputValueVariant::Source) continue;
    if (slot.variant == "propagated") {
      entry = InputValueVariant::Propagated;
    } else if (slot.variant == "unpropagated" && entry != InputValueVariant::Propagated) {
      entry = InputValueVariant::Unpropagated;
    }
  }
  return table;
}

// The returned view points to a string literal, so it stays valid after the table is gone.
std::string_view input_value_variant_of_current(const InputValueTable& table, std::uint64_t current_id) {
  TRINDLE_INVARIANT(current_id < table.size(), "input value of a validated current id");
  switch (table[static_cast<std::size_t>(current_id)]) {
    case InputValueVariant::Source: return "source";
    case InputValueVariant::Propagated: return "propagated";
    case InputValueVariant::Unpropagated: return "unpropagated";
    case InputValueVariant::None: break;
  }
  // The value storage check does not ask for a slot per current, so an entry can still be None. It
  // becomes an error only when an interaction reads that current.
  fail(ErrorKind::Artifact, "generic input value references current {} without an input value slot", current_id);
}

bool any_propagated_result_slot(std::span<const GenericValueSlotRefManifest> result_value_slots) noexcept {
  return std::any_of(result_value_slots.begin(), result_value_slots.end(),
                     [](const GenericValueSlotRefManifest& r) { return r.variant == "propagated"; });
}

bool any_unpropagated_result_slot(std::span<const GenericValueSlotRefManifest> result_value_slots) noexcept {
  return std::any_of(result_value_slots.begin(), result_value_slots.end(),
                     [](const GenericValueSlotRefManifest& r) { return r.variant == "unpropagated"; });
}

// Returns a copy in both cases, so the list does not depend on the life of the stage.
// validate_generic_stages makes sure that just the list chosen here is filled.
std::vector<std::uint64_t> stage_interaction_ids(const GenericStageManifest& stage) {
  if (stage.interactions_compacted) return stage.interaction_ids;
  std::vector<std::uint64_t> ids;
  ids.reserve(stage.interactions.size());
  for (const GenericInteractionManifest& x : stage.interactions) ids.push_back(x.interaction_id);
  return ids;
}

void validate_generic_stages(const ExecutionManifest& manifest) {
  const ExecutionPlan& plan = manifest.runtime_schema;
  const std::size_t current_count = plan.current_storage.current_slots.size();
  const std::size_t value_slot_count = plan.value_storage.value_slots.size();
  const InputValueTable inputs = build_input_value_table(manifest);

  // The set is sized by the lists as they were read, not by interaction_count, which has not been
  // checked yet.
  std::size_t listed = 0;
  for (const GenericStageManifest& stage : plan.stages) listed += stage.interaction_ids.size() + stage.interactions.size();
  std::unordered_set<std::uint64_t> interaction_ids;
  interaction_ids.reserve(listed);
  StageMarks currents_in(current_count), currents_out(current_count), slots_in(value_slot_count), slots_out(value_slot_count);

  std::uint64_t interaction_total = 0;
  for (std::size_t k = 0; k < plan.stages.size(); ++k) {
    const GenericStageManifest& stage = plan.stages[k];
    const std::uint64_t index = stage.stage_index;
    // Position plus one keeps the stamp off zero, the value of an unmarked id.
    const auto stamp = static_cast<std::uint32_t>(k + 1);
    // Stage indices count from 1, so the first entry of the list must say 1. The stamp is the same
    // number, taken from the position and not from the manifest.
    if (stage.stage_index != k + 1 || stage.stage_kind != "current-combine" || stage.subset_size < 2) {
      fail(ErrorKind::Artifact, "generic stage {} is inconsistent", index);
    }
    // Exactly one form is allowed: a compacted stage has ids and no interactions, an inline stage
    // the reverse. In both, the declared count must equal the length of the list in use, which the
    // total below relies on.
    if (stage.interactions_compacted) {
      if (!stage.interactions.empty() || stage.interaction_ids.size() != stage.interaction_count) {
        fail(ErrorKind::Artifact, "generic compact stage {} has inconsistent interaction metadata", index);
      }
      for (const std::uint64_t id : stage.interaction_ids) {
        if (!interaction_ids.insert(id).second) {
          fail(ErrorKind::Artifact, "generic compact stage {} repeats interaction {}", index, id);
        }
      }
    } else if (stage.interaction_count != stage.interactions.size() || !stage.interaction_ids.empty()) {
      fail(ErrorKind::Artifact, "generic stage {} is inconsistent", index);
    }
    // The range test must come before mark, which treats a bad id as a broken invariant. An id
    // listed twice does no harm, as it receives the same stamp again.
    auto mark_currents = [&](const std::vector<std::uint64_t>& ids, StageMarks& marks) {
      for (const std::uint64_t id : ids) {
        if (id >= current_count) fail(ErrorKind::Artifact, "generic stage {} references invalid current {}", index, id);
        marks.mark(id, stamp);
      }
    };
    auto mark_slots = [&](const std::vector<std::uint64_t>& ids, StageMarks& marks) {
      for (const std::uint64_t id : ids) {
        if (id >= value_slot_count) fail(ErrorKind::Artifact, "generic stage {} references invalid value slot {}", index, id);
        marks.mark(id, stamp);
      }
    };
    // All four lists must be marked before the first interaction is checked. For a compacted stage
    // the marks are not read, but the calls still check the ranges of its ids.
    mark_currents(stage.input_current_ids, currents_in);
    mark_currents(stage.output_current_ids, currents_out);
    mark_slots(stage.input_value_slot_ids, slots_in);
    mark_slots(stage.output_value_slot_ids, slots_out);
    if (!stage.interactions_compacted) {
      for (const GenericInteractionManifest& x : stage.interactions) {
        // The set also holds the ids of compacted stages, so an id used in both forms is caught as
        // well.
        if (!interaction_ids.insert(x.interaction_id).second) {
          fail(ErrorKind::Artifact, "generic stage {} repeats interaction {}", index, x.interaction_id);
        }
        check_interaction(x, stamp, manifest, inputs, currents_in, currents_out, slots_in, slots_out);
      }
    }
    // An overflow is reported as a mismatch, because a wrapped sum could agree with the summary by
    // accident: 2^64 - 1 plus 2 would give 1.
    if (!checked_add(interaction_total, stage.interaction_count, interaction_total)) {
      throw TrindleError::artifact("generic stage interaction count does not match DAG summary");
    }
  }
  if (interaction_total != manifest.dag_summary.interaction_count) {
    throw TrindleError::artifact("generic stage interaction count does not match DAG summary");
  }
}

// Three counts must agree: the declared outputs, the roots present and the DAG summary. No roots
// at all is accepted if the other two say zero.
void validate_generic_amplitude_stage(const ExecutionManifest& manifest) {
  const ExecutionPlan& plan = manifest.runtime_schema;
  const GenericAmplitudeStageManifest& stage = plan.amplitude_stage;
  if (stage.stage_kind != "amplitude-roots" || stage.output_count != stage.roots.size() ||
      stage.output_count != manifest.dag_summary.amplitude_root_count) {
    throw TrindleError::artifact("generic amplitude stage output count is inconsistent");
  }
  for (std::uint64_t r = 0; r < stage.roots.size(); ++r) check_root(stage.roots[r], r, plan);
  if (stage.color_contraction) {
    for (const GenericColorContractionEntryManifest& entry : stage.color_contraction->entries) {
      // The size test has to come first, since the two components are then read by index.
      if (entry.weight.size() != 2 || !std::isfinite(entry.weight[0]) || !std::isfinite(entry.weight[1])) {
        throw TrindleError::artifact("expanded colour contraction weight must have two finite components");
      }
    }
  }
}

}  // namespace trindle
