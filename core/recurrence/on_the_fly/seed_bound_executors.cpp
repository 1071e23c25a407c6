#include "recurrence/on_the_fly/seed_bound_executors.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "direct_arena/catalog_binding.hpp"
#include "direct_arena/catalog_vocabulary.hpp"
#include "direct_arena/intrinsic_ids.hpp"
#include "direct_arena/intrinsic_shapes.hpp"
#include "direct_arena/template_catalog.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/template/template_records.hpp"

namespace trindle {
namespace seed_bound_executor_rules {

constexpr std::array kKeyRoles{DirectExecutorRole::Source, DirectExecutorRole::Contribution,
                               DirectExecutorRole::Finalization, DirectExecutorRole::Closure};

// The operation keys a family may name: per role, per evaluator binding of the template, whether a
// family may name it and the shapes its operations hand the executor the key binds (parents in the
// order the operation hands them, before the binding's own order), each once.
class ReachedKeys {
 public:
  explicit ReachedKeys(std::size_t bindings) {
    for (std::vector<Key>& keys : keys_) keys.resize(bindings);
  }

  void mark(DirectExecutorRole role, std::uint32_t binding) {
    if (Key* key = find(role, binding)) key->marked = true;
  }

  void hand(DirectExecutorRole role, std::uint32_t binding, const DirectIntrinsicShape& shape) {
    Key* key = find(role, binding);
    if (key == nullptr) return;
    key->marked = true;
    if (std::ranges::find(key->shapes, shape) == key->shapes.end()) key->shapes.push_back(shape);
  }

  bool marked(DirectExecutorRole role, std::uint32_t binding) const {
    const std::vector<Key>& keys = keys_[static_cast<std::size_t>(role)];
    return binding < keys.size() && keys[binding].marked;
  }

  std::span<const DirectIntrinsicShape> shapes(DirectExecutorRole role, std::uint32_t binding) const {
    const std::vector<Key>& keys = keys_[static_cast<std::size_t>(role)];
    if (binding >= keys.size()) return {};
    return keys[binding].shapes;
  }

 private:
  struct Key {
    bool marked = false;
    std::vector<DirectIntrinsicShape> shapes;
  };

  Key* find(DirectExecutorRole role, std::uint32_t binding) {
    std::vector<Key>& keys = keys_[static_cast<std::size_t>(role)];
    return binding < keys.size() ? &keys[binding] : nullptr;
  }

  std::array<std::vector<Key>, kKeyRoles.size()> keys_;
};

// The current states the seed's queries reach: any (sources and transition results), and those a
// transition reaches (the composite currents, which alone take a propagator).
class ReachedStates {
 public:
  explicit ReachedStates(std::size_t states) : any_(states, 0), composite_(states, 0) {}

  // Enters `state` (one the template holds) once, queueing it for the transitions it completes.
  void reach(std::uint32_t state, bool by_transition) {
    if (state >= any_.size()) return;
    if (by_transition) composite_[state] = 1;
    if (any_[state] != 0) return;
    any_[state] = 1;
    queue_.push_back(state);
  }

  bool any(std::uint32_t state) const { return state < any_.size() && any_[state] != 0; }
  bool composite(std::uint32_t state) const { return state < composite_.size() && composite_[state] != 0; }

  // The next state whose transitions are still to be visited, or none.
  std::optional<std::uint32_t> next() {
    if (visited_ == queue_.size()) return std::nullopt;
    return queue_[visited_++];
  }

 private:
  std::vector<std::uint8_t> any_;
  std::vector<std::uint8_t> composite_;
  std::vector<std::uint32_t> queue_;
  std::size_t visited_ = 0;
};

// The transitions of the template indexed by their input states: each transition listed once under
// every distinct input state, with the number of those states not reached yet. A transition without
// input states, or with one the template does not hold, never completes: a query pairs currents by
// their states.
class TransitionsByInput {
 public:
  explicit TransitionsByInput(const RecurrenceTemplateView& view) : offsets_(view.current_state_records.size() + 1, 0) {
    const std::size_t states = view.current_state_records.size();
    const std::span<const TemplateTransitionRecord> transitions = view.transition_records;
    std::vector<std::span<const std::uint32_t>> inputs(transitions.size());
    waiting_.assign(transitions.size(), 0);
    for (std::size_t t = 0; t < transitions.size(); ++t) {
      inputs[t] = u32_sequence_catalog_get(view, "transition input states", transitions[t].input_state_sequence_id);
      if (inputs[t].empty() || std::ranges::any_of(inputs[t], [&](std::uint32_t state) { return state >= states; })) {
        waiting_[t] = kNever;
        continue;
      }
      for (std::size_t i = 0; i < inputs[t].size(); ++i) {
        if (first_occurrence(inputs[t], i)) {
          ++waiting_[t];
          ++offsets_[inputs[t][i] + 1];
        }
      }
    }
    for (std::size_t s = 0; s < states; ++s) offsets_[s + 1] += offsets_[s];
    entries_.resize(offsets_[states]);
    std::vector<std::size_t> fill(offsets_.begin(), offsets_.end() - 1);
    for (std::size_t t = 0; t < transitions.size(); ++t) {
      if (waiting_[t] == kNever) continue;
      for (std::size_t i = 0; i < inputs[t].size(); ++i) {
        if (first_occurrence(inputs[t], i)) entries_[fill[inputs[t][i]]++] = static_cast<std::uint32_t>(t);
      }
    }
  }

  // `state` reached: every transition whose last unreached input it was fires.
  template <typename Fire>
  void reached(std::uint32_t state, Fire&& fire) {
    for (std::size_t k = offsets_[state]; k < offsets_[state + 1]; ++k) {
      const std::uint32_t t = entries_[k];
      if (--waiting_[t] == 0) fire(t);
    }
  }

 private:
  static constexpr std::uint32_t kNever = std::numeric_limits<std::uint32_t>::max();

  static bool first_occurrence(std::span<const std::uint32_t> states, std::size_t i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (states[j] == states[i]) return false;
    }
    return true;
  }

  std::vector<std::size_t> offsets_;  // by state: its transitions are entries_[offsets_[s], offsets_[s + 1])
  std::vector<std::uint32_t> entries_;
  std::vector<std::uint32_t> waiting_;  // by transition
};

// The width of a template state, or none for a state the template does not hold.
std::optional<std::uint32_t> state_width(const RecurrenceTemplateView& view, std::uint32_t state) {
  if (state >= view.current_state_records.size()) return std::nullopt;
  return view.current_state_records[state].dimension;
}

// The shapes a family's contributions of transition `row` hand its executor. The sweep pairs a
// current of the first input state with one of the second and hands them in the transition's
// canonical input order; a transition with an input-exchange factor hands a pair in the order of
// its currents' IDs instead, so either order may run. Binary transitions only: the tables of every
// family refuse any other.
void hand_transition_shapes(const RecurrenceTemplateView& view, const TemplateTransitionRecord& row,
                            ReachedKeys& keys) {
  const std::span<const std::uint32_t> inputs =
      u32_sequence_catalog_get(view, "transition input states", row.input_state_sequence_id);
  if (inputs.size() != 2) return;
  const std::optional<std::uint32_t> first = state_width(view, inputs[0]);
  const std::optional<std::uint32_t> second = state_width(view, inputs[1]);
  const std::optional<std::uint32_t> result = state_width(view, row.result_state_template_id);
  if (!first || !second || !result) return;
  const std::span<const std::uint32_t> order =
      u32_sequence_catalog_get(view, "transition canonical input order", row.canonical_input_order_sequence_id);
  const bool swapped = order.size() == 2 && order[0] == 1 && order[1] == 0;
  DirectIntrinsicShape shape{{swapped ? *second : *first, swapped ? *first : *second}, 2, *result};
  keys.hand(DirectExecutorRole::Contribution, row.evaluator_binding_id, shape);
  if (row.input_exchange_factor_id != kTemplateNone) {
    std::swap(shape.parents[0], shape.parents[1]);
    keys.hand(DirectExecutorRole::Contribution, row.evaluator_binding_id, shape);
  }
}

ReachedKeys reached_keys(const OnTheFlyProcessSeed& seed, const RecurrenceTemplateView& view) {
  ReachedKeys keys(view.evaluator_binding_records.size());
  ReachedStates states(view.current_state_records.size());
  for (const SourceAnchor& anchor : seed.source_anchors) {
    for (const SourceState& state : anchor.states) {
      if (state.source_template_id < view.source_records.size()) {
        keys.mark(DirectExecutorRole::Source, view.source_records[state.source_template_id].evaluator_binding_id);
      }
      states.reach(state.current_state_template_id, false);
    }
  }

  const std::span<const TemplateTransitionRecord> transitions = view.transition_records;
  const auto fire = [&](std::size_t t) {
    keys.mark(DirectExecutorRole::Contribution, transitions[t].evaluator_binding_id);
    hand_transition_shapes(view, transitions[t], keys);
    states.reach(transitions[t].result_state_template_id, true);
  };
  TransitionsByInput waiting(view);
  while (const std::optional<std::uint32_t> state = states.next()) waiting.reached(*state, fire);

  // A propagator reads and writes its state's components in place.
  for (const TemplatePropagatorRecord& propagator : view.propagator_records) {
    if (propagator.applies_propagator == 0 || !states.composite(propagator.state_template_id)) continue;
    keys.mark(DirectExecutorRole::Finalization, propagator.evaluator_binding_id);
    if (const std::optional<std::uint32_t> width = state_width(view, propagator.state_template_id)) {
      keys.hand(DirectExecutorRole::Finalization, propagator.evaluator_binding_id, {{*width, 0}, 1, *width});
    }
  }
  // Closures take their widths from their rows: no closure executor has a fixed shape to hand them.
  for (const TemplateClosureRecord& closure : view.closure_records) {
    const std::span<const std::uint32_t> inputs =
        u32_sequence_catalog_get(view, "closure input states", closure.input_state_sequence_id);
    bool reached = true;
    for (const std::uint32_t state : inputs) reached = reached && states.any(state);
    if (reached) keys.mark(DirectExecutorRole::Closure, closure.evaluator_binding_id);
  }
  return keys;
}

bool is_identity_finalizer(const RecurrenceDirectTemplateManifest& entry) {
  return entry.payload_binding.kind == kIntrinsicPayloadKind &&
         entry.payload_binding.runtime_template == kIdentityFinalizeIntrinsic;
}

// The role of a catalog template among the keys' roles, or none.
std::optional<DirectExecutorRole> key_role(const RecurrenceDirectTemplateManifest& entry) {
  for (const DirectExecutorRole role : kKeyRoles) {
    if (entry.role == direct_executor_role_manifest_name(role)) return role;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> bound_mask(const ReachedKeys& keys, const RecurrenceDirectTemplateCatalogManifest& catalog) {
  std::vector<std::uint8_t> bound(catalog.templates.size(), 0);
  for (std::size_t j = 0; j < bound.size(); ++j) {
    const RecurrenceDirectTemplateManifest& entry = catalog.templates[j];
    const std::optional<DirectExecutorRole> role = key_role(entry);
    bound[j] = is_identity_finalizer(entry) || (role && keys.marked(*role, entry.evaluator_binding_id)) ? 1 : 0;
  }
  return bound;
}

std::vector<std::vector<DirectIntrinsicShape>> handed_shapes(const ReachedKeys& keys,
                                                             const RecurrenceDirectTemplateCatalogManifest& catalog) {
  std::vector<std::vector<DirectIntrinsicShape>> shapes(catalog.templates.size());
  for (std::size_t j = 0; j < shapes.size(); ++j) {
    const RecurrenceDirectTemplateManifest& entry = catalog.templates[j];
    const std::optional<DirectExecutorRole> role = key_role(entry);
    if (!role) continue;
    for (DirectIntrinsicShape shape : keys.shapes(*role, entry.evaluator_binding_id)) {
      put_in_binding_parent_order(entry, *role, std::span(shape.parents.data(), shape.parent_count));
      shapes[j].push_back(shape);
    }
  }
  return shapes;
}

}  // namespace seed_bound_executor_rules

std::vector<std::uint8_t> seed_bound_executors(const OnTheFlyProcessSeed& seed, const RecurrenceTemplateView& view,
                                               const RecurrenceDirectTemplateCatalogManifest& catalog) {
  using namespace seed_bound_executor_rules;
  return bound_mask(reached_keys(seed, view), catalog);
}

std::vector<std::vector<DirectIntrinsicShape>> seed_bound_operation_shapes(
    const OnTheFlyProcessSeed& seed, const RecurrenceTemplateView& view,
    const RecurrenceDirectTemplateCatalogManifest& catalog) {
  using namespace seed_bound_executor_rules;
  return handed_shapes(reached_keys(seed, view), catalog);
}

void check_seed_bound_executors(const OnTheFlyProcessSeed& seed, const RecurrenceTemplateView& view,
                                const RecurrenceDirectTemplateCatalogManifest& catalog) {
  using namespace seed_bound_executor_rules;
  const ReachedKeys keys = reached_keys(seed, view);
  const std::vector<std::uint8_t> bound = bound_mask(keys, catalog);
  check_bound_template_intrinsic_shapes(catalog, bound);
  // What the operations hand each executor, executors in index order, so that the lowest refused is
  // named as the templates' check names it.
  const std::vector<std::vector<DirectIntrinsicShape>> shapes = handed_shapes(keys, catalog);
  for (std::size_t j = 0; j < shapes.size(); ++j) {
    if (shapes[j].empty()) continue;
    const RecurrenceDirectTemplateManifest& entry = catalog.templates[j];
    const std::optional<DirectExecutorShape> expected = direct_executor_shape(entry);
    if (!expected) continue;
    for (const DirectIntrinsicShape& shape : shapes[j]) {
      check_direct_executor_shape(entry.direct_executor_id, *expected,
                                  std::span(shape.parents.data(), shape.parent_count), shape.destination);
    }
  }
  // Every family plan prepares the template's parameters.
  check_bound_contribution_executors(catalog, bound, view.prepared_parameter_value_count);
}

}  // namespace trindle
