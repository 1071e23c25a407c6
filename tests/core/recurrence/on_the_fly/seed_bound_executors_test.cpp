// The executors a process seed's families can bind: a small template made by hand whose states are
// reached through transitions listed in any order, the model fixture's processes against the
// executors their constructed queries bind, and the checks on what they bind.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "artifact/text_rules.hpp"
#include "direct_arena/intrinsic_ids.hpp"
#include "direct_arena/template_catalog.hpp"
#include "recurrence/on_the_fly/query_family_keys.hpp"
#include "recurrence/on_the_fly/seed_bound_executors.hpp"
#include "support/on_the_fly_tables_fixture.hpp"
#include "support/outcome.hpp"
#include "support/query_family_traces.hpp"

namespace trindle::seed_bound_executors_test {

// States a and b are the seed's; c, d and e are not. Transitions, in row order: (c, a) -> d, listed
// before the (a, b) -> c that reaches c; (e, a) -> a, e never reached; (a, a) -> c. The propagators
// of c (applying), a (applying, but a is reached by no transition) and d (not applying); the
// closures (d, a) and (e, b). Each row has a binding of its own: sources of a, b and e 0, 1, 2;
// transitions 3 to 6; propagators 7, 8, 9; closures 10 and 11.
struct HandTemplate {
  enum State : std::uint32_t { a, b, c, d, e, kStates };

  std::vector<TemplateCurrentStateRecord> states = std::vector<TemplateCurrentStateRecord>(kStates);
  std::vector<TemplateSourceRecord> sources;
  std::vector<TemplateTransitionRecord> transitions;
  std::vector<TemplatePropagatorRecord> propagators;
  std::vector<TemplateClosureRecord> closures;
  std::vector<TemplateIdentifiedRange> sequences;
  std::vector<std::uint32_t> values;
  std::vector<TemplateEvaluatorBindingRecord> bindings = std::vector<TemplateEvaluatorBindingRecord>(12);

  HandTemplate() {
    for (std::uint32_t s : {a, b, e}) {
      sources.push_back({.id = static_cast<std::uint32_t>(sources.size()), .state_template_id = s,
                         .evaluator_binding_id = static_cast<std::uint32_t>(sources.size())});
    }
    transition({c, a}, d, 3);
    transition({a, b}, c, 4);
    transition({e, a}, a, 5);
    transition({a, a}, c, 6);
    propagators = {{.state_template_id = c, .applies_propagator = 1, .evaluator_binding_id = 7},
                   {.state_template_id = a, .applies_propagator = 1, .evaluator_binding_id = 8},
                   {.state_template_id = d, .applies_propagator = 0, .evaluator_binding_id = 9}};
    closures = {{.input_state_sequence_id = sequence({d, a}), .evaluator_binding_id = 10},
                {.input_state_sequence_id = sequence({e, b}), .evaluator_binding_id = 11}};
  }

  std::uint32_t sequence(std::vector<std::uint32_t> items) {
    const auto id = static_cast<std::uint32_t>(sequences.size());
    sequences.push_back({id, values.size(), items.size()});
    values.insert(values.end(), items.begin(), items.end());
    return id;
  }

  void transition(std::vector<std::uint32_t> inputs, std::uint32_t result, std::uint32_t binding) {
    transitions.push_back({.id = static_cast<std::uint32_t>(transitions.size()),
                           .input_state_sequence_id = sequence(std::move(inputs)),
                           .result_state_template_id = result,
                           .evaluator_binding_id = binding});
  }

  RecurrenceTemplateView view() const {
    RecurrenceTemplateView view;
    view.current_state_records = states;
    view.source_records = sources;
    view.transition_records = transitions;
    view.propagator_records = propagators;
    view.closure_records = closures;
    view.u32_sequence_ranges = sequences;
    view.u32_sequence_values = values;
    view.evaluator_binding_records = bindings;
    return view;
  }
};

RecurrenceDirectTemplateManifest hand_entry(std::string role, std::uint32_t binding,
                                            std::string runtime_template = "t") {
  RecurrenceDirectTemplateManifest entry;
  entry.role = std::move(role);
  entry.evaluator_binding_id = binding;
  entry.payload_binding.kind = std::string(kIntrinsicPayloadKind);
  entry.payload_binding.runtime_template = std::move(runtime_template);
  return entry;
}

// A seed whose one anchor holds a state of each of `sources`.
OnTheFlyProcessSeed hand_seed(std::vector<std::uint32_t> sources, const HandTemplate& t) {
  SourceAnchor anchor;
  for (const std::uint32_t source : sources) {
    SourceState state;
    state.source_template_id = source;
    state.current_state_template_id = t.sources[source].state_template_id;
    anchor.states.push_back(state);
  }
  OnTheFlyProcessSeed seed;
  seed.source_anchors = {anchor};
  return seed;
}

TEST(SeedBoundExecutors, ReachesStatesThroughTransitionsInAnyRowOrder) {
  const HandTemplate t;
  RecurrenceDirectTemplateCatalogManifest catalog;
  catalog.templates = {hand_entry("source", 0),        hand_entry("source", 1),        hand_entry("source", 2),
                       hand_entry("contribution", 3),  hand_entry("contribution", 4),  hand_entry("contribution", 5),
                       hand_entry("contribution", 6),  hand_entry("finalization", 7),  hand_entry("finalization", 8),
                       hand_entry("finalization", 9),  hand_entry("closure", 10),      hand_entry("closure", 11),
                       // Binding 3 under another role; a binding the template does not have; the identity
                       // finalizer.
                       hand_entry("finalization", 3),  hand_entry("contribution", 12),
                       hand_entry("finalization", 12, std::string(kIdentityFinalizeIntrinsic))};
  struct Case {
    const char* name;
    std::vector<std::uint32_t> sources;
    std::vector<std::uint8_t> bound;
  };
  const Case cases[] = {
      // a and b: c, then d; the closure (d, a); c's propagator, not a's nor d's.
      {"a and b", {0, 1}, {1, 1, 0, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1}},
      // a alone: (a, a) -> c, which completes (c, a) -> d all the same.
      {"a", {0}, {1, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1}},
      // b and e: the closure (e, b) and nothing else.
      {"b and e", {1, 2}, {0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(seed_bound_executors(hand_seed(c.sources, t), t.view(), catalog), c.bound) << c.name;
  }
}

const test::OnTheFlyTablesFixture& model() {
  static const test::OnTheFlyTablesFixture fixture;
  return fixture;
}

RecurrenceDirectTemplateCatalogManifest model_catalog() {
  return check_direct_template_catalog_without_pack(model().direct_catalog_text(),
                                                    digest_to_text(model().view().prepared_pack_digest),
                                                    model().direct_catalog_digest());
}

// The executors the constructed queries of every public selection of the process bind.
std::set<std::uint32_t> traced_executors(const test::LcFamilyProcess& process) {
  std::set<std::uint32_t> executors;
  for (std::uint64_t h = 0; h < process.domain().public_helicity_count; ++h) {
    for (std::uint64_t c = 0; c < process.domain().lc_color_count; ++c) {
      const ConstructedQuery query = process.construct(h, c);
      if (!query.trace) continue;
      for (const TraceOperation& operation : query.trace->operations) {
        const PreparedOperationKey& key =
            std::visit([](const auto& op) -> const PreparedOperationKey& { return op.executor_key; }, operation);
        executors.insert(prepared_operation_executor(process.mapping(), key));
      }
    }
  }
  return executors;
}

std::uint32_t model_executor(const RecurrenceDirectTemplateCatalogManifest& catalog, std::string_view resolver_key) {
  for (std::uint32_t j = 0; j < catalog.templates.size(); ++j) {
    if (catalog.templates[j].evaluator_resolver_key == resolver_key) return j;
  }
  ADD_FAILURE() << "no template " << resolver_key;
  return 0;
}

// The model's processes whose queries the tests construct: what the seed gives of the gluons is
// exactly what their queries bind, that of the quark line holds more.
struct ModelProcess {
  const char* name;
  test::LcFamilyProcess process;
  bool exact;
};

const std::vector<ModelProcess>& model_processes() {
  static const std::vector<ModelProcess> processes = [] {
    std::vector<ModelProcess> list;
    list.push_back({"gluons", test::LcFamilyProcess(model(), model().gluon_seed(4)), true});
    list.push_back({"quark line", test::LcFamilyProcess(model(), model().quark_antiquark_gluons_seed()), false});
    return list;
  }();
  return processes;
}

// The marks of the gluons are exactly what their queries bind (and the identity finalizer); those of
// the quark line hold more: states the process reaches at a support no query closes, and helicities
// whose queries are structural zeros.
TEST(SeedBoundExecutors, MarksEveryExecutorTheQueriesOfTheModelsProcessesBind) {
  const RecurrenceDirectTemplateCatalogManifest catalog = model_catalog();
  const std::uint32_t identity = model_executor(catalog, "identity-finalizer");
  for (const ModelProcess& c : model_processes()) {
    const std::vector<std::uint8_t> bound = seed_bound_executors(c.process.seed(), model().view(), catalog);
    std::set<std::uint32_t> marked;
    for (std::uint32_t j = 0; j < bound.size(); ++j) {
      if (bound[j] != 0) marked.insert(j);
    }
    std::set<std::uint32_t> traced = traced_executors(c.process);
    for (const std::uint32_t executor : traced) EXPECT_TRUE(marked.contains(executor)) << c.name << " " << executor;
    traced.insert(identity);
    if (c.exact) {
      EXPECT_EQ(marked, traced) << c.name;
    }
  }
}

// An executor and a shape handed to it: parents in the order it takes them, then the destination.
using HandedShape = std::tuple<std::uint32_t, std::vector<std::uint32_t>, std::uint32_t>;

// What the traces of every public selection of the process hand their contribution and propagator
// executors once bound to the prepared pack (which puts a contribution's parents in its executor's
// order): the widths of the live currents at the operation's bases.
std::set<HandedShape> traced_shapes(const test::LcFamilyProcess& process) {
  std::vector<ConstructedQuery> batch;
  for (std::uint64_t h = 0; h < process.domain().public_helicity_count; ++h) {
    for (std::uint64_t c = 0; c < process.domain().lc_color_count; ++c) {
      ConstructedQuery query = process.construct(h, c);
      if (query.trace) batch.push_back(std::move(query));
    }
  }
  process.bind(batch);
  std::set<HandedShape> shapes;
  for (const ConstructedQuery& query : batch) {
    std::map<std::uint32_t, std::uint32_t> width;  // by component base: a trace gives each live current its own
    for (const LiveCurrentSlot& slot : query.trace->live_current_slots) width[slot.component_base] = slot.component_count;
    for (const TraceOperation& operation : query.trace->operations) {
      if (const auto* transition = std::get_if<TransitionOperation>(&operation)) {
        shapes.insert({prepared_operation_executor(process.mapping(), transition->executor_key),
                       {width.at(transition->parent_0), width.at(transition->parent_1)},
                       width.at(transition->destination)});
      } else if (const auto* propagator = std::get_if<PropagatorOperation>(&operation)) {
        shapes.insert({prepared_operation_executor(process.mapping(), propagator->executor_key),
                       {propagator->component_count}, propagator->component_count});
      }
    }
  }
  return shapes;
}

// The shapes the seed's operations hand its executors hold every shape the bound traces of its
// queries hand them, the parents in the order the executors take them: those of the gluons exactly;
// those of the quark line more, as its marks. The model's quark vertices with a gluon first take
// their parents swapped.
TEST(SeedBoundExecutors, HandsEachExecutorTheShapesTheBoundQueriesHandIt) {
  const RecurrenceDirectTemplateCatalogManifest catalog = model_catalog();
  for (const ModelProcess& c : model_processes()) {
    const std::vector<std::vector<DirectIntrinsicShape>> handed =
        seed_bound_operation_shapes(c.process.seed(), model().view(), catalog);
    ASSERT_EQ(handed.size(), catalog.templates.size());
    std::set<HandedShape> computed;
    for (std::uint32_t j = 0; j < handed.size(); ++j) {
      for (const DirectIntrinsicShape& shape : handed[j]) {
        computed.insert({j, {shape.parents.begin(), shape.parents.begin() + shape.parent_count}, shape.destination});
      }
    }
    const std::set<HandedShape> traced = traced_shapes(c.process);
    ASSERT_FALSE(traced.empty()) << c.name;
    for (const auto& [executor, parents, destination] : traced) {
      EXPECT_TRUE(computed.contains({executor, parents, destination}))
          << c.name << " " << executor << " [" << fmt::format("{}", fmt::join(parents, ", ")) << "] -> " << destination;
    }
    if (c.exact) {
      EXPECT_EQ(computed, traced) << c.name;
    }
  }
  const std::vector<std::vector<DirectIntrinsicShape>> quark_shapes =
      seed_bound_operation_shapes(model_processes()[1].process.seed(), model().view(), catalog);
  EXPECT_EQ(quark_shapes[model_executor(catalog, "vertex:left-gubar")],
            (std::vector<DirectIntrinsicShape>{{{2, 4}, 2, 2}}));
}

TEST(SeedBoundExecutors, RefusesOnlyWhatItsProcessBinds) {
  RecurrenceDirectTemplateCatalogManifest catalog = model_catalog();
  const std::uint32_t vertex = model_executor(catalog, "vertex:left-ug");
  catalog.templates[vertex].payload_binding.runtime_template = std::string(kColorOrderedThreeVectorIntrinsic);
  EXPECT_EQ(test::outcome_of([&] { check_seed_bound_executors(model().gluon_seed(4), model().view(), catalog); }),
            test::ok());
  EXPECT_EQ(
      test::outcome_of(
          [&] { check_seed_bound_executors(model().quark_antiquark_gluons_seed(), model().view(), catalog); }),
      test::integrity(fmt::format("Direct-Arena template {} has shape [2, 4] -> 2 in its binding's parent order, but "
                                  "its intrinsic {} has shape [4, 4] -> 4",
                                  vertex, kColorOrderedThreeVectorIntrinsic)));
}

// Every family plan prepares the template's parameters: a bound contribution whose scale reads
// past them fails at every point, one its process does not bind is not looked at.
TEST(SeedBoundExecutors, RefusesABoundContributionScaledByAParameterTheTemplateDoesNotPrepare) {
  const std::uint32_t count = model().view().prepared_parameter_value_count;
  const RecurrenceDirectTemplateCatalogManifest original = model_catalog();
  const std::uint32_t quark = model_executor(original, "vertex:left-ug");
  const std::uint32_t gluon = model_executor(original, "vertex:ggg");
  const auto scaled = [&](std::uint32_t executor, std::uint32_t parameter) {
    RecurrenceDirectTemplateCatalogManifest catalog = original;
    auto& scale = std::get<RecurrenceDirectScalarProjectionManifest::IntrinsicScale>(
        catalog.templates[executor].payload_binding.scalar_projections.at(0).value);
    scale.parameter_index = parameter;
    return catalog;
  };
  const auto beyond = [&](std::uint32_t executor) {
    return test::invalid_argument(fmt::format("Direct-Arena template {} scales by prepared parameter {}, but the "
                                              "plan's prepared parameter count is {}",
                                              executor, count, count));
  };
  ASSERT_GT(count, 0u);
  struct Case {
    const char* what;
    OnTheFlyProcessSeed seed;
    RecurrenceDirectTemplateCatalogManifest catalog;
    test::Outcome outcome;
  };
  const Case cases[] = {
      {"the three-vertex by the last parameter", model().gluon_seed(4), scaled(gluon, count - 1), test::ok()},
      {"the three-vertex by the parameter count", model().gluon_seed(4), scaled(gluon, count), beyond(gluon)},
      {"a quark vertex the gluons do not bind", model().gluon_seed(4), scaled(quark, count), test::ok()},
      {"a quark vertex the quark line binds", model().quark_antiquark_gluons_seed(), scaled(quark, count),
       beyond(quark)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test::outcome_of([&] { check_seed_bound_executors(c.seed, model().view(), c.catalog); }), c.outcome)
        << c.what;
  }
}

// The quark line's vertex left-gubar as a prepared call: its transition hands it a gluon (4) and an
// antiquark (2) in that order, and it declares them so. Taking them swapped ([1, 0]) its kernel reads
// [2, 4], as its declared counts in its binding's order; declaring the kernel's order instead, the
// parents taken as handed ([0, 1]), is refused. (The catalog readers admit [1, 0] for intrinsics
// alone; the check takes any template's parents in its binding's order.)
TEST(SeedBoundExecutors, HoldsAPreparedCallToItsDeclaredCountsInItsBindingsParentOrder) {
  const RecurrenceDirectTemplateCatalogManifest original = model_catalog();
  const std::uint32_t vertex = model_executor(original, "vertex:left-gubar");
  ASSERT_EQ(original.templates[vertex].parent_component_counts, (std::vector<std::uint32_t>{4, 2}));
  struct Case {
    const char* what;
    std::vector<std::uint8_t> permutation;
    std::vector<std::uint32_t> declared;
    test::Outcome outcome;
  };
  const Case cases[] = {
      {"swapped, declared as handed", {1, 0}, {4, 2}, test::ok()},
      {"as handed, declared in the kernel's order", {0, 1}, {2, 4},
       test::integrity(fmt::format("Direct-Arena template {} has shape [4, 2] -> 2 in its binding's parent order, but "
                                   "its prepared kernel 7 has shape [2, 4] -> 2",
                                   vertex))},
  };
  for (const Case& c : cases) {
    RecurrenceDirectTemplateCatalogManifest catalog = original;
    RecurrenceDirectTemplateManifest& entry = catalog.templates[vertex];
    entry.parent_component_counts = c.declared;
    entry.payload_binding.kind = std::string(kPreparedCallPayloadKind);
    entry.payload_binding.runtime_template.reset();
    entry.payload_binding.prepared_kernel_id = 7;
    entry.payload_binding.contribution_parent_permutation = c.permutation;
    EXPECT_EQ(test::outcome_of([&] {
                check_seed_bound_executors(model().quark_antiquark_gluons_seed(), model().view(), catalog);
              }),
              c.outcome)
        << c.what;
  }
}

// Two gluon vertices trading evaluator bindings each still match their own intrinsic, but each
// transition now binds the other's executor and hands it its own currents: the lower is named.
TEST(SeedBoundExecutors, RefusesAnExecutorHandedCurrentsOfAnotherShape) {
  RecurrenceDirectTemplateCatalogManifest catalog = model_catalog();
  const std::uint32_t tensor = model_executor(catalog, "vertex:Tg-g");
  const std::uint32_t three = model_executor(catalog, "vertex:ggg");
  std::swap(catalog.templates[tensor].evaluator_binding_id, catalog.templates[three].evaluator_binding_id);
  ASSERT_LT(tensor, three);
  const std::string refused = fmt::format(
      "Direct-Arena template {} has shape [4, 4] -> 4 in its binding's parent order, but its intrinsic {} has shape "
      "[6, 4] -> 4",
      tensor, kAntisymmetricTensorVectorIntrinsic);
  EXPECT_EQ(test::outcome_of([&] { check_seed_bound_executors(model().gluon_seed(4), model().view(), catalog); }),
            test::integrity(refused));
}

// The hand template with a width of its own for each state (a 1, b 2, c 3, d 4, e 5) and the order
// in which each transition's operations hand its inputs: (a, b) -> c in its canonical input order
// [1, 0]; (c, a) -> d, under an input-exchange factor, in either; the others as listed. (A record's
// defaults name sequence 0 as its canonical order and factor 0 as its exchange factor.)
HandTemplate shaped_hand_template() {
  HandTemplate t;
  for (std::uint32_t s = 0; s < HandTemplate::kStates; ++s) t.states[s].dimension = s + 1;
  const std::uint32_t listed = t.sequence({0, 1});
  for (TemplateTransitionRecord& row : t.transitions) {
    row.canonical_input_order_sequence_id = listed;
    row.input_exchange_factor_id = kTemplateNone;
  }
  t.transitions[1].canonical_input_order_sequence_id = t.sequence({1, 0});
  t.transitions[0].input_exchange_factor_id = 0;
  return t;
}

// The seed of a, b and e fires every transition; each contribution executor is handed its
// transition's input widths in the order the sweep pairs them, then its result's.
TEST(SeedBoundExecutors, HandsATransitionsInputsInItsCanonicalOrderAndBothOrdersUnderAnExchangeFactor) {
  const HandTemplate t = shaped_hand_template();
  RecurrenceDirectTemplateCatalogManifest catalog;
  catalog.templates = {hand_entry("contribution", 3), hand_entry("contribution", 4), hand_entry("contribution", 5),
                       hand_entry("contribution", 6)};
  const std::vector<std::vector<DirectIntrinsicShape>> handed =
      seed_bound_operation_shapes(hand_seed({0, 1, 2}, t), t.view(), catalog);
  ASSERT_EQ(handed.size(), catalog.templates.size());
  std::set<HandedShape> computed;
  for (std::uint32_t j = 0; j < handed.size(); ++j) {
    for (const DirectIntrinsicShape& shape : handed[j]) {
      computed.insert({j, {shape.parents.begin(), shape.parents.begin() + shape.parent_count}, shape.destination});
    }
  }
  const std::set<HandedShape> expected = {
      {0, {3, 1}, 4}, {0, {1, 3}, 4},  // (c, a) -> d: either order
      {1, {2, 1}, 3},                  // (a, b) -> c: b first
      {2, {5, 1}, 1},                  // (e, a) -> a
      {3, {1, 1}, 3},                  // (a, a) -> c
  };
  EXPECT_EQ(computed, expected);
}

// The model's vertex Tg-g reads a tensor before a gluon, the order its transition hands them. Under
// an input-exchange factor the transition hands them in either order, and the gluon first is what
// the vertex's intrinsic cannot read.
TEST(SeedBoundExecutors, RefusesAnAsymmetricIntrinsicItsTransitionHandsInEitherOrder) {
  const RecurrenceDirectTemplateCatalogManifest catalog = model_catalog();
  const std::uint32_t tensor = model_executor(catalog, "vertex:Tg-g");
  RecurrenceTemplateView view = model().view();
  EXPECT_EQ(test::outcome_of([&] { check_seed_bound_executors(model().gluon_seed(4), view, catalog); }), test::ok());
  std::vector<TemplateTransitionRecord> exchanged(view.transition_records.begin(), view.transition_records.end());
  for (TemplateTransitionRecord& row : exchanged) {
    if (row.evaluator_binding_id == catalog.templates[tensor].evaluator_binding_id) row.input_exchange_factor_id = 0;
  }
  view.transition_records = exchanged;
  EXPECT_EQ(test::outcome_of([&] { check_seed_bound_executors(model().gluon_seed(4), view, catalog); }),
            test::integrity(fmt::format("Direct-Arena template {} has shape [4, 6] -> 4 in its binding's parent "
                                        "order, but its intrinsic {} has shape [6, 4] -> 4",
                                        tensor, kAntisymmetricTensorVectorIntrinsic)));
}

}  // namespace trindle::seed_bound_executors_test
