/*
 * Checks how physical sector rows become the prepared catalog of closure sectors, and when a
 * cyclic trace may be anchored at its closure source. The catalog tests generate a process, edit
 * its rows in place and build the catalog for the sectors of one or more lanes, then look at
 * components, source slots, first-of-set flags and v4 words. The last test joins a generated
 * process to a model template and runs the anchor check on the gluon state and the template's
 * closures. Fixtures decode their catalogs on construction and edits come afterwards, so the table
 * cases each start from a fresh fixture.
 */
#include "recurrence/construct/closure_sectors.hpp"

#include <cstdint>
#include <stdexcept>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/template/template_catalogs.hpp"
#include "recurrence/template/template_projections.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_builder_inputs.hpp"
#include "support/template_builder.hpp"

namespace trindle {
namespace {

using test::outcome_of;

// A generated process with its catalog view; its rows may be changed before `sectors`.
struct SectorProcess {
  RecurrenceProcess process;
  ProcessCatalogView catalogs;

  explicit SectorProcess(RecurrenceBuilderInput input) : process(parse_recurrence_builder_input(std::move(input))) {
    // Decoded once, before any edit. Later row changes reach the builder through `process`, which
    // is passed along with this view.
    catalogs = decode_process_catalogs(process);
  }
  // The catalog of one lane holding `materialized`.
  PreparedClosureSectorCatalog sectors(RecurrenceStrategy layout, std::set<std::uint32_t> materialized) {
    // One set makes one lane, so sectors that share an open-string set compete for its first place
    // here. A test that needs several lanes has to call the builder itself.
    const ConstructionLane lanes[] = {std::move(materialized)};
    return build_physical_lc_sectors(layout, process, catalogs, lanes);
  }
  // Rows that share an ID collapse into one entry, so take this set before an edit that duplicates
  // an ID if the former IDs are still wanted.
  std::set<std::uint32_t> all_sectors() const {
    std::set<std::uint32_t> ids;
    for (const BuilderPhysicalSectorRow& row : process.input.physical_lc_sectors) ids.insert(row.sector_id);
    return ids;
  }
  // Adds a new sequence and returns its ID. Pointing one row at it leaves the rows that use the
  // old sequence as they were, which overwriting the old values would not.
  std::uint32_t u32_sequence(const std::vector<std::uint32_t>& values) {
    return test::append_u32_sequence(process.input, values);
  }
};

TEST(PhysicalLcSectors, GluonTracesAnchoredAtTheirClosureSource) {
  // g^5, contracted colour union: 12 single-trace sectors proved by the v4 anchor.
  SectorProcess g5(test::gluon_builder_input(5, RecurrenceStrategy::ContractedColorUnion));
  const std::set<std::uint32_t> all = g5.all_sectors();
  const PreparedClosureSectorCatalog catalog = g5.sectors(RecurrenceStrategy::ContractedColorUnion, all);
  // Five gluons have 4! = 24 cyclic orders, or 12 when a word and its reversal count once. The
  // word map having the same size shows that no two sectors share an anchored word.
  ASSERT_EQ(catalog.sectors.size(), 12u);
  EXPECT_EQ(catalog.v4_sector_words.size(), 12u);
  for (const auto& [id, sector] : catalog.sectors) {
    ASSERT_EQ(sector.components.size(), 1u);
    EXPECT_EQ(sector.components[0].kind(), LCColorComponentKind::Trace);
    EXPECT_EQ(sector.closure_source_slots, std::vector<std::uint32_t>{sector.row.closure_source_slot});
    // Five legs less the one closure source leave four slots for the currents.
    EXPECT_EQ(sector.current_source_slots.size(), 4u);
    EXPECT_TRUE(std::is_sorted(sector.current_source_slots.begin(), sector.current_source_slots.end()));
    EXPECT_TRUE(sector.first_of_open_string_set);
  }
  // Every word is found again from any rotation anchored at its closure source.
  for (const auto& [word, id] : catalog.v4_sector_words) {
    // A key begins at its anchor, so word[0] is the closure source. Moving it to the back, as (4,
    // 1, 2) to (1, 2, 4), means the lookup has to rotate the word before it can match.
    std::vector<std::uint32_t> rotated(word.begin() + 1, word.end());
    rotated.push_back(word[0]);
    EXPECT_EQ(lookup_anchored_v4_sector_word(catalog.v4_sector_words, rotated, word[0]), id);
  }
  // Only the materialized sectors; other layouts anchor no v2 words.
  const PreparedClosureSectorCatalog two = g5.sectors(RecurrenceStrategy::ContractedColorUnion, {*all.begin()});
  EXPECT_EQ(two.sectors.size(), 1u);
  SectorProcess g5_union(test::gluon_builder_input(5, RecurrenceStrategy::AllFlowUnion));
  EXPECT_TRUE(g5_union.sectors(RecurrenceStrategy::AllFlowUnion, g5_union.all_sectors()).v4_sector_words.empty());
}

TEST(PhysicalLcSectors, OpenLinesAndTheirSets) {
  // q qbar g g: one open-lines sector per gluon ordering, the line q -> gluons -> qbar.
  SectorProcess qqgg(test::quark_gluon_builder_input(2, RecurrenceStrategy::ContractedColorUnion));
  const PreparedClosureSectorCatalog catalog =
      qqgg.sectors(RecurrenceStrategy::ContractedColorUnion, qqgg.all_sectors());
  ASSERT_EQ(catalog.sectors.size(), 2u);
  for (const auto& [id, sector] : catalog.sectors) {
    ASSERT_EQ(sector.components.size(), 1u);
    EXPECT_EQ(sector.components[0].kind(), LCColorComponentKind::OpenString);
    const auto slots = sector.components[0].source_slots();
    // The quark pair holds slots 0 and 1, so the line runs from 0 to 1 whatever the gluon order; a
    // length of four then puts both gluons between the ends.
    EXPECT_EQ(slots.front(), 0u);
    EXPECT_EQ(slots.back(), 1u);
    EXPECT_EQ(slots.size(), 4u);
  }

  // Both sectors given one open string, the rows in reverse ID order: under contracted colour union
  // the sector of smaller ID is the first of the set within a lane, in lanes of their own both are;
  // under the other layouts both are.
  SectorProcess same(test::quark_gluon_builder_input(2, RecurrenceStrategy::ContractedColorUnion));
  auto& rows = same.process.input.physical_lc_sectors;
  // A row names its open strings by start and count, so both must be copied for the two sectors to
  // share a set. The swap then makes row order disagree with ID order, so that a choice made by
  // row position would flag the wrong sector.
  rows[1].open_string_start = rows[0].open_string_start;
  rows[1].open_string_count = rows[0].open_string_count;
  std::swap(rows[0], rows[1]);
  // Taken by value after the swap, so the expectations below depend on the IDs and not on where
  // the rows now stand.
  const std::uint32_t low = std::min(rows[0].sector_id, rows[1].sector_id);
  const std::uint32_t high = std::max(rows[0].sector_id, rows[1].sector_id);
  const auto contracted = same.sectors(RecurrenceStrategy::ContractedColorUnion, same.all_sectors());
  EXPECT_TRUE(contracted.sectors.at(low).first_of_open_string_set);
  EXPECT_FALSE(contracted.sectors.at(high).first_of_open_string_set);
  // The first place is decided within each lane: with one sector per lane, the larger ID has no
  // rival and is first as well.
  const ConstructionLane apart[] = {{low}, {high}};
  const auto separate = build_physical_lc_sectors(RecurrenceStrategy::ContractedColorUnion, same.process,
                                                  same.catalogs, apart);
  EXPECT_TRUE(separate.sectors.at(high).first_of_open_string_set);
  EXPECT_TRUE(same.sectors(RecurrenceStrategy::TopologyReplay, same.all_sectors())
                  .sectors.at(high)
                  .first_of_open_string_set);
}

TEST(PhysicalLcSectors, Refusals) {
  using Edit = std::function<void(SectorProcess&, std::set<std::uint32_t>&)>;
  // An edit receives both the process and the materialized set, so a case can put the two out of
  // step. The layout is used twice, to generate the process and to build its catalog.
  const struct {
    std::string name;
    RecurrenceStrategy layout;
    Edit edit;
    test::Outcome expected;
  } cases[] = {
      {"kind 7 of a sector not materialized, topology replay", RecurrenceStrategy::TopologyReplay,
       [](auto& p, auto& m) {
         // The row stays in the process and only its ID leaves the materialized set, so the
         // unknown kind matters only to a layout that examines rows beyond that set.
         p.process.input.physical_lc_sectors[0].kind = 7;
         m.erase(p.process.input.physical_lc_sectors[0].sector_id);
       },
       test::ok()},
      {"the same under all-flow union", RecurrenceStrategy::AllFlowUnion,
       [](auto& p, auto& m) {
         p.process.input.physical_lc_sectors[0].kind = 7;
         m.erase(p.process.input.physical_lc_sectors[0].sector_id);
       },
       test::ok()},
      {"the same under contracted colour union", RecurrenceStrategy::ContractedColorUnion,
       [](auto& p, auto& m) {
         // Here the kind is examined although the sector is not materialized, so the edit that the
         // other two layouts accept is refused.
         p.process.input.physical_lc_sectors[0].kind = 7;
         m.erase(p.process.input.physical_lc_sectors[0].sector_id);
       },
       test::invalid_argument("unsupported recurrence LC sector kind 7")},
      {"a singlet sector", RecurrenceStrategy::ContractedColorUnion,
       [](auto& p, auto&) { p.process.input.physical_lc_sectors[0].kind = 0; }, test::ok()},
      {"a duplicate sector", RecurrenceStrategy::ContractedColorUnion,
       [](auto& p, auto&) {
         // The materialized set was taken before this edit and still lists the former ID of row 1,
         // which no row has now. The expected message shows that the duplicate is reported ahead
         // of that omission.
         p.process.input.physical_lc_sectors[1].sector_id = p.process.input.physical_lc_sectors[0].sector_id;
       },
       test::invalid_argument("prepared closure sector catalog contains a duplicate sector")},
      {"a materialized sector without a row", RecurrenceStrategy::ContractedColorUnion,
       [](auto&, auto& m) { m.insert(900); },
       test::invalid_argument("prepared closure sector catalog omits a materialized sector")},
      {"rotated words with one anchor", RecurrenceStrategy::ContractedColorUnion,
       [](auto& p, auto&) {
         // Row 1 gets the word of row 0 rotated by one place together with the same closure
         // source. Anchoring undoes the rotation, so both rows arrive at one key and the sector
         // for that word would be ambiguous.
         auto& rows = p.process.input.physical_lc_sectors;
         const auto word = construction_sequence_get(p.process, "word", rows[0].word_sequence_id);
         std::vector<std::uint32_t> rotated(word.begin() + 1, word.end());
         rotated.push_back(word[0]);
         rows[1].word_sequence_id = p.u32_sequence(rotated);
         rows[1].closure_source_slot = rows[0].closure_source_slot;
       },
       test::invalid_argument("prepared v4 closure sectors contain an ambiguous cyclic trace word")},
      {"a sector of another algorithm is not anchored", RecurrenceStrategy::ContractedColorUnion,
       [](auto& p, auto&) {
         auto& rows = p.process.input.physical_lc_sectors;
         // Both rows now have the same word, but row 1 names a string that is not the v4
         // algorithm. It is left out of the word map, so there is no collision to refuse.
         rows[1].word_sequence_id = rows[0].word_sequence_id;
         rows[1].closure_proof_algorithm_string_id = rows[1].public_id_string_id;
       },
       test::ok()},
      {"a word without its anchor", RecurrenceStrategy::ContractedColorUnion,
       [](auto& p, auto&) { p.process.input.physical_lc_sectors[0].closure_source_slot = 9; },
       test::invalid_argument("v4 cyclic trace word omits its closure anchor")},
      {"a trace repeating a slot", RecurrenceStrategy::ContractedColorUnion,
       [](auto& p, auto&) { p.process.input.physical_lc_sectors[0].trace_sequence_id = p.u32_sequence({0, 1, 1}); },
       test::invalid_argument("an LC color component cannot contain a source slot more than once")},
      {"an absent trace", RecurrenceStrategy::ContractedColorUnion,
       [](auto& p, auto&) { p.process.input.physical_lc_sectors[0].trace_sequence_id = 5000; },
       test::invalid_argument("physical LC trace sequence 5000 is absent")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SectorProcess p(test::gluon_builder_input(5, c.layout));
    // Taken before the edit, so that erase and insert act on the complete list of generated IDs.
    std::set<std::uint32_t> materialized = p.all_sectors();
    c.edit(p, materialized);
    EXPECT_EQ(outcome_of([&] { (void)p.sectors(c.layout, materialized); }), c.expected);
  }
}

TEST(PhysicalLcSectors, AnchoringWords) {
  const std::uint32_t word[] = {4, 1, 2};
  // Rotation keeps the cyclic order: starting from 1, the word (4, 1, 2) reads 1, 2 and wraps
  // round to 4. The anchor has to occur exactly once, since without it there is no starting point
  // and with two there is no unique one.
  EXPECT_EQ(anchor_cyclic_trace_word(word, 1), (std::vector<std::uint32_t>{1, 2, 4}));
  EXPECT_EQ(anchor_cyclic_trace_word(word, 4), (std::vector<std::uint32_t>{4, 1, 2}));
  EXPECT_EQ(outcome_of([&] { (void)anchor_cyclic_trace_word(word, 3); }),
            test::invalid_argument("v4 cyclic trace word omits its closure anchor"));
  const std::uint32_t repeating[] = {1, 2, 1};
  EXPECT_EQ(outcome_of([&] { (void)anchor_cyclic_trace_word(repeating, 1); }),
            test::invalid_argument("v4 cyclic trace word repeats its closure anchor"));
  EXPECT_EQ(lookup_anchored_v4_sector_word({{{1, 2, 4}, 7}}, word, 1), 7u);
  // Anchored at 2 the word reads (2, 4, 1), which is not a key. The lookup gives no match instead
  // of trying the other rotations.
  EXPECT_EQ(lookup_anchored_v4_sector_word({{{1, 2, 4}, 7}}, word, 2), std::nullopt);

  // One slot: nothing besides the closure source.
  SectorProcess g3(test::gluon_builder_input(3, RecurrenceStrategy::ContractedColorUnion));
  // Legs and sectors are cut down to one each, so that the closure source takes the only slot and
  // no current is left.
  auto& legs = g3.process.input.external_legs;
  legs.resize(1);
  const std::uint32_t only = g3.process.input.physical_lc_sectors[0].sector_id;
  g3.process.input.physical_lc_sectors.resize(1);
  // Kind 0 is the singlet, which has no colour component; the sector then needs no trace over the
  // legs that were removed.
  g3.process.input.physical_lc_sectors[0].kind = 0;
  g3.process.input.physical_lc_sectors[0].closure_source_slot = 0;
  const auto catalog = g3.sectors(RecurrenceStrategy::ContractedColorUnion, {only});
  EXPECT_EQ(catalog.sectors.at(only).closure_source_slots, std::vector<std::uint32_t>{0});
  EXPECT_TRUE(catalog.sectors.at(only).current_source_slots.empty());
  EXPECT_TRUE(catalog.sectors.at(only).components.empty());
}

// The model template's gluon is an adjoint anchor; its closures become exact direct binary adjoint
// closures of it once their class says so (the last closure given the gluon pair's inputs and
// colour for that).
struct AnchorFixture {
  // The order of these members matters, because they are initialized as declared: the catalogs
  // read `input`, and the process catalogs read `process`.
  RecurrenceTemplateInput input = test::template_input_of(test::colour_ordered_model_template());
  TemplateCatalogs catalogs = read_template_catalogs(input);
  RecurrenceProcess process =
      parse_recurrence_builder_input(test::gluon_builder_input(4, RecurrenceStrategy::ContractedColorUnion));
  ProcessCatalogView process_catalogs = decode_process_catalogs(process);
  // One algorithm ID per sector row, repeats included. Emptying the list stands for a process in
  // which no sector has a v4 proof.
  std::vector<std::uint32_t> algorithms;

  AnchorFixture() {
    for (const BuilderPhysicalSectorRow& row : process.input.physical_lc_sectors) {
      algorithms.push_back(row.closure_proof_algorithm_string_id);
    }
  }
  AnchorFixture(const AnchorFixture&) = delete;

  // The ID of `text`, added to the string table when new (out of canonical order, which nothing here
  // checks).
  std::uint32_t template_string(std::string_view text) {
    for (std::uint32_t k = 0; k < catalogs.strings.size(); ++k) {
      if (catalogs.strings[k] == text) return k;
    }
    // The range has to be recorded before the bytes are appended, because its start is the old
    // size: with 100 bytes in the table, the 18 of "direct-contraction" get the range {100, 18}.
    input.string_ranges.push_back({input.string_bytes.size(), text.size()});
    input.string_bytes.insert(input.string_bytes.end(), text.begin(), text.end());
    // Appending may move the byte buffer, so the whole table is rebuilt from the ranges instead of
    // gaining one entry. IDs already stored in records stay valid, as the ranges keep their order.
    catalogs.strings.clear();
    for (const auto& range : input.string_ranges) {
      catalogs.strings.emplace_back(reinterpret_cast<const char*>(input.string_bytes.data()) + range.start, range.count);
    }
    return static_cast<std::uint32_t>(input.string_ranges.size() - 1);
  }
  // Returns a reference into `input.closures`, so a change made through it is seen by the next
  // run(). Edits are applied outside outcome_of, so an unknown name fails the test instead of
  // being compared with an expected refusal.
  TemplateClosureRecord& closure(std::string_view name) {
    for (TemplateClosureRecord& c : input.closures) {
      if (catalogs.strings[c.template_string_id] == name) return c;
    }
    throw std::logic_error("no closure");
  }
  void make_direct(TemplateClosureRecord& target) {
    // The target may be the gluon closure itself; the first two assignments then change nothing
    // and only the class is new. For another closure they supply the gluon pair's inputs and
    // colour, without which the class alone would not qualify it.
    const TemplateClosureRecord& gluons = closure("closure:g-g");
    target.input_state_sequence_id = gluons.input_state_sequence_id;
    target.color_contraction_template_id = gluons.color_contraction_template_id;
    target.equivalence_class_string_id = template_string("direct-contraction");
  }
  test::Outcome run() {
    // Projections and view are made anew on each run, after the edits, so that they describe the
    // changed input. They are locals that outlive the check, and only the check is inside
    // outcome_of: a failure while setting up is not mistaken for a refusal.
    const TemplateViewProjections projections = project_template_tables(input);
    const RecurrenceTemplateView view =
        template_view_over(input, projections, catalogs.strings, catalogs.digests, catalogs.exact_factors);
    const TemplateCatalogView template_catalogs = decode_template_catalogs(view);
    return outcome_of([&] {
      check_cyclic_trace_closure_anchors(algorithms, process_catalogs.strings, process, template_catalogs);
    });
  }
};

TEST(CyclicTraceClosureAnchors, AnchorStateAndClosure) {
  using Edit = std::function<void(AnchorFixture&)>;
  const struct {
    std::string name;
    Edit edit;
    test::Outcome expected;
  } cases[] = {
      {"the (g, g) closure qualifies", [](auto& f) { f.make_direct(f.closure("closure:g-g")); }, test::ok()},
      {"a qualifying closure after a non-qualifying one",
       [](auto& f) { f.make_direct(f.input.closures.back()); }, test::ok()},
      {"no v4 proof: nothing is looked at",
       [](auto& f) {
         // A missing source state is refused in a later case, so success with both lists empty
         // shows that the check returns before it reads the states.
         f.algorithms.clear();
         f.process.input.source_states.clear();
       },
       test::ok()},
      {"no closure of its class", [](auto&) {},
       test::invalid_argument("cyclic trace closure anchoring requires an exact direct binary adjoint closure")},
      {"a coupling parameter",
       [](auto& f) {
         f.make_direct(f.closure("closure:g-g"));
         // The closure has the right class but now borrows the coupling parameters of a
         // transition, so it is not exact and direct. No other closure qualifies, hence the
         // general refusal.
         f.closure("closure:g-g").coupling_parameter_sequence_id = f.input.transitions[0].coupling_parameter_sequence_id;
       },
       test::invalid_argument("cyclic trace closure anchoring requires an exact direct binary adjoint closure")},
      {"an earlier closure's absent coupling-order set",
       [](auto& f) {
         // The last closure qualifies, yet the search does not get that far: the coupling-order
         // set of the gluon closure is resolved first, although that closure lacks the class, and
         // an ID that cannot be found is an error and not a reason to skip it.
         f.make_direct(f.input.closures.back());
         f.closure("closure:g-g").coupling_order_set_id = 999;
       },
       test::invalid_argument("cyclic trace closure coupling-order set is absent")},
      {"an absent evaluator of a candidate",
       [](auto& f) {
         // The closure is made direct first, so that it is a candidate whose evaluator has to be
         // looked up.
         f.make_direct(f.closure("closure:g-g"));
         f.closure("closure:g-g").evaluator_binding_id = 999;
       },
       test::invalid_argument("cyclic trace closure evaluator is absent")},
      {"no source state", [](auto& f) { f.process.input.source_states.clear(); },
       test::invalid_argument("cyclic trace closure state contract is absent")},
      {"an absent anchor state", [](auto& f) { f.process.input.source_states[0].current_state_template_id = 99; },
       test::invalid_argument("cyclic trace closure current state is absent")},
      {"an adjoint of the open-string shape",
       [](auto& f) {
         // The state to change is found through source state 0, as the anchor is. No closure is
         // made direct in this case, and the message is still about the state, so the state is
         // judged before the closures.
         f.input.current_states[f.process.input.source_states[0].current_state_template_id].lc_color_shape_string_id =
             f.template_string("fundamental-open-string");
       },
       test::invalid_argument(
           "cyclic trace closure anchoring requires one non-auxiliary, bosonic, self-conjugate adjoint state")},
      {"statistics 2",
       [](auto& f) { f.input.current_states[f.process.input.source_states[0].current_state_template_id].statistics = 2; },
       test::invalid_argument("unsupported particle statistics 2")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The edits alter the template, the process or the algorithm list for good, so a fixture
    // cannot serve two cases.
    AnchorFixture f;
    c.edit(f);
    EXPECT_EQ(f.run(), c.expected);
  }
}

}  // namespace
}  // namespace trindle
