/*
 * Builds evaluator manifests in memory, loads them against an artifact root and checks the leaves,
 * maps and numbers that come out, or the exact error. A tree of chunk lists is flattened into a
 * row of leaves, with the input maps along each path composed into one map per leaf. The first
 * test needs the manifest alone, while the fixture's tests load real libraries and applications,
 * and so need a C compiler. Refusals are compared as whole outcomes, message text included, so
 * rewording an error or reordering the checks behind it shows up here.
 */
#include <complex>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "engine/loading/runtime_capabilities.hpp"
#include "evaluator/evaluator_shape.hpp"
#include "evaluator/backend/backend_evaluator.hpp"
#include "evaluator/backend/compiled_evaluator_leaf.hpp"
#include "evaluator/evaluator_leaf_fixture.hpp"
#include "support/c_shared_library.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::cplx;
using test::LeafArtifact;
using U64Maps = std::vector<std::vector<std::uint64_t>>;

// The first two ids load in the tests below; the third is refused at load time, though a manifest
// that carries it can still be shaped and mapped.
const std::string kNativeCapability = "quillara.compiled-cpp.complex-f64.v1";
const std::string kOstrelLeafCapability = "ostrel.application.complex-f64.v1";
const std::string kLegacyJitCapability = "quillara.legacy-jit-container.complex-f64.v1";

// Takes 3 inputs and gives 2 outputs like the "mix" leaf, so it can sit beside one in a chunk list
// without maps and not trip the check for equal input lengths.
EvaluatorManifest legacy_jit_leaf() {
  EvaluatorManifest::Jit jit;
  jit.runtime_capability = kLegacyJitCapability;
  jit.input_len = 3;
  jit.output_len = 2;
  return EvaluatorManifest(jit);
}

// The list of supported ids is asked of the library rather than spelled out, so the expected text
// follows the set this build supports.
std::string unsupported_jit_message() {
  return "unsupported runtime capability \"" + kLegacyJitCapability +
         "\": this Trindle build supports " + quoted_list(supported_runtime_capabilities());
}

// Chunk input maps of a three-input parent over one leaf of two inputs (legacy JIT leaves: only
// their lengths matter to the shape and the leaf mapping).
TEST(EvaluatorChunkMaps, SelectInputsInIncreasingOrder) {
  // Narrows the leaf to 2 inputs and 1 output, so that a parent of three inputs has one left over
  // and a map has something to select.
  auto two_input_leaf = [] {
    EvaluatorManifest leaf = legacy_jit_leaf();
    std::get<EvaluatorManifest::Jit>(leaf).input_len = 2;
    std::get<EvaluatorManifest::Jit>(leaf).output_len = 1;
    return leaf;
  };
  using MaybeMaps = std::optional<U64Maps>;
  const test::Outcome inconsistent = test::artifact("chunked evaluator input map is inconsistent with child inputs");
  const test::Outcome incomplete = test::artifact("chunked evaluator input metadata is incomplete");
  // With 3 parent inputs and a leaf of 2, a map must hold two strictly increasing indices below 3.
  // {0, 2} passes; {2, 0} descends, {0, 0} repeats, {1, 3} reaches past the last input and {1} is
  // too short. The input count and the maps must also come together: either one without the other
  // is incomplete metadata.
  const struct {
    std::vector<EvaluatorManifest> chunks;
    std::optional<std::uint64_t> inputs;
    MaybeMaps maps;
    test::Outcome expected;
  } cases[] = {
      {{two_input_leaf()}, 3, U64Maps{{0, 2}}, test::ok()},
      {{two_input_leaf()}, 3, U64Maps{{2, 0}}, inconsistent},
      {{two_input_leaf()}, 3, U64Maps{{0, 0}}, inconsistent},
      {{two_input_leaf()}, 3, U64Maps{{1, 3}}, inconsistent},
      {{two_input_leaf()}, 3, U64Maps{{1}}, inconsistent},
      {{two_input_leaf()}, 3, U64Maps{{0, 1}, {1, 2}}, test::artifact("chunked evaluator input maps do not match evaluator chunks")},
      {{two_input_leaf()}, 3, std::nullopt, incomplete},
      {{two_input_leaf()}, std::nullopt, U64Maps{{0, 1}}, incomplete},
      {{}, 3, U64Maps{}, test::artifact("generic serialized evaluator chunk list is empty")},
  };
  // Mapping reads only the manifest, which is why this test runs without the fixture and its
  // compiler.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const EvaluatorManifest node = LeafArtifact::chunked(cases[i].chunks, {}, cases[i].inputs, cases[i].maps);
    EXPECT_EQ(test::outcome_of([&] { map_evaluator_leaf_outputs(node); }), cases[i].expected) << "case " << i;
  }
  const EvaluatorManifest selecting = LeafArtifact::chunked({two_input_leaf()}, {}, 3, U64Maps{{0, 2}});
  // The parent's own input count wins over the leaf's: 3 inputs, although the only leaf reads 2 of
  // them, and the leaf's 1 output.
  EXPECT_EQ(evaluator_manifest_shape(selecting), (EvaluatorShape{3, 1}));
  const std::vector<EvaluatorLeafMapping> leaves = map_evaluator_leaf_outputs(selecting);
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].input_map, (std::vector<std::uint64_t>{0, 2}));
}

// A skip raised in SetUp keeps the test body from running, so the tests below may assume that
// native leaves can be built.
class BackendLoadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_c_compiler()) GTEST_SKIP() << "no C compiler";
  }

  // Being a member, it outlives every backend a test body creates, since those locals are
  // destroyed before the fixture is.
  LeafArtifact art_;
};

TEST_F(BackendLoadingTest, LeavesReadTheRootInputsTheirComposedMapsName) {
  // Root inputs (x0, x1, x2, x3). The first chunk reads [0, 2, 3] into mix; the second is a chunk
  // list over inputs [1, 2, 3] whose leaves read its inputs 2 and 0, that is root inputs 3 and 1.
  const EvaluatorManifest inner = LeafArtifact::chunked(
      {LeafArtifact::native("lift", 1, 2), LeafArtifact::native("lift", 1, 2)}, {kNativeCapability}, 3, U64Maps{{2}, {0}});
  // Inner indices go through the root's second map {1, 2, 3}: index 2 becomes root input 3 and
  // index 0 becomes root input 1. Each map is increasing in itself, yet the two inner leaves name
  // their inputs in descending order, which is allowed because the rule holds within a map and not
  // between chunks.
  const EvaluatorManifest root = LeafArtifact::chunked({LeafArtifact::native("mix", 3, 2), inner}, {kNativeCapability},
                                                       4, U64Maps{{0, 2, 3}, {1, 2, 3}});
  BackendEvaluator backend = load_canonical_evaluator_leaf(root, art_.root());
  // The nested list disappears: leaf 0 is mix, leaves 1 and 2 are the two lifts, in depth-first
  // order. Each gives 2 outputs, hence 6 in a row.
  ASSERT_EQ(backend.leaves().size(), 3u);
  EXPECT_EQ(backend.input_len(), 4u);
  EXPECT_EQ(backend.output_len(), 6u);
  using Map = std::optional<std::vector<std::uint64_t>>;
  EXPECT_EQ(backend.leaf_input_maps()[0], (Map{{0, 2, 3}}));
  // A run is a position in the leaf's row, a position in the root's row and a length. The map {0,
  // 2, 3} becomes one input copied from 0 to 0, then two copied from root position 2 to leaf
  // position 1.
  EXPECT_EQ(backend.leaf_input_runs()[0], (std::vector<IndexRun>{{0, 0, 1}, {1, 2, 2}}));
  EXPECT_EQ(backend.leaf_input_maps()[1], (Map{{3}}));
  EXPECT_EQ(backend.leaf_input_maps()[2], (Map{{1}}));

  // Three rows of four root inputs, 12 values in all. The output vector starts empty and the
  // backend sizes it to 3 * 6 = 18.
  const std::vector<cplx> inputs = test::leaf_fixture_rows(3, 4, 11);
  std::vector<cplx> outputs;
  backend.evaluate_mapped(3, inputs, outputs);
  ASSERT_EQ(outputs.size(), 18u);
  for (std::size_t p = 0; p < 3; ++p) {
    const cplx* x = &inputs[p * 4];
    // The expected row is put together in leaf order: mix fills places 0 and 1, the lift of x3
    // places 2 and 3, the lift of x1 places 4 and 5. Swapping the two lifts would therefore be
    // noticed.
    std::vector<cplx> expected = test::mix_formula(x[0], x[2], x[3]);
    for (const cplx z : test::lift_formula(x[3])) expected.push_back(z);
    for (const cplx z : test::lift_formula(x[1])) expected.push_back(z);
    for (std::size_t k = 0; k < 6; ++k) EXPECT_TRUE(test::close_to(outputs[p * 6 + k], expected[k])) << p << " " << k;
  }
}

TEST_F(BackendLoadingTest, LeavesReadingTheWholeRowInOrderHaveNoMap) {
  // Here the maps are spelled out but select all 3 inputs in order, while the second manifest
  // gives no maps at all. Both must end up the same, with no map and no runs, so a leaf that reads
  // the whole row is not treated as a selection.
  const EvaluatorManifest mapped = LeafArtifact::chunked(
      {LeafArtifact::native("mix", 3, 2), LeafArtifact::ostrel()}, {kNativeCapability, kOstrelLeafCapability}, 3,
      U64Maps{{0, 1, 2}, {0, 1, 2}});
  const EvaluatorManifest legacy = LeafArtifact::chunked({LeafArtifact::ostrel(), LeafArtifact::native("mix", 3, 2)},
                                                         {kOstrelLeafCapability, kNativeCapability});
  for (const EvaluatorManifest* manifest : {&mapped, &legacy}) {
    const BackendEvaluator backend = load_canonical_evaluator_leaf(*manifest, art_.root());
    ASSERT_EQ(backend.leaves().size(), 2u);
    EXPECT_FALSE(backend.leaf_input_maps()[0].has_value());
    EXPECT_FALSE(backend.leaf_input_maps()[1].has_value());
    EXPECT_TRUE(backend.leaf_input_runs()[1].empty());
  }
  // The loaded JIT leaf is the application named by the manifest.
  const BackendEvaluator single = load_canonical_evaluator_leaf(LeafArtifact::ostrel(), art_.root());
  // A manifest that is a bare leaf, not a chunk list, loads as a backend of one leaf.
  ASSERT_EQ(single.leaves().size(), 1u);
  ASSERT_NE(single.leaves()[0].jit(), nullptr);
  // The name is the manifest's relative path resolved under the artifact root, in the platform's
  // native spelling.
  EXPECT_EQ(single.leaves()[0].jit()->name(), (art_.root().artifact_root / "apps/chain.osb").native());
}

TEST_F(BackendLoadingTest, RefusedTrees) {
  // Starts from a leaf that loads and changes the number type alone, so nothing else can be the
  // cause of the refusal.
  auto with_number_type = [](std::string type) {
    EvaluatorManifest leaf = LeafArtifact::native("mix", 3, 2);
    std::get<EvaluatorManifest::CompiledComplex>(leaf).number_type = std::move(type);
    return leaf;
  };
  // Children without maps all read the parent's whole row, so 3 and 4 inputs cannot agree. The
  // declared capabilities are compared as a list with the set found in the children, which is why
  // the same id twice does not match a single child: the message shows two entries against one.
  const struct {
    const char* name;
    EvaluatorManifest manifest;
    test::Outcome expected;
  } cases[] = {
      {"legacy children of 3 and 4 inputs",
       LeafArtifact::chunked({LeafArtifact::native("mix", 3, 2), LeafArtifact::native("mix", 4, 2)}, {kNativeCapability}),
       test::artifact("legacy chunked evaluator children have inconsistent input lengths")},
      {"a leaf without outputs",
       LeafArtifact::chunked({LeafArtifact::native("mix", 3, 2), LeafArtifact::native("mix", 3, 0)}, {kNativeCapability}),
       test::artifact("evaluator leaf has an empty output range")},
      {"another number type", with_number_type("Complex"),
       test::invalid_argument("trindle currently supports compiled complex evaluators, got \"Complex\"")},
      {"a legacy JIT leaf", legacy_jit_leaf(),
       test::failure(ErrorKind::UnsupportedRuntimeCapability, unsupported_jit_message())},
      {"a capability declared twice",
       LeafArtifact::chunked({LeafArtifact::ostrel()}, {kOstrelLeafCapability, kOstrelLeafCapability}),
       test::integrity("chunked evaluator capabilities [\"" + kOstrelLeafCapability + "\", \"" + kOstrelLeafCapability +
                       "\"] do not match child capabilities {\"" + kOstrelLeafCapability + "\"}")},
      // Only the legacy id passes the declaration check unsupported; it is found behind a
      // supported id that sorts first.
      {"an unsupported id after supported ones",
       LeafArtifact::chunked({LeafArtifact::native("mix", 3, 2), legacy_jit_leaf(), LeafArtifact::ostrel()},
                             {kOstrelLeafCapability, kNativeCapability, kLegacyJitCapability}),
       test::failure(ErrorKind::UnsupportedRuntimeCapability, unsupported_jit_message())},
      {"a library the artifact does not declare",
       [] {
         // Only the path is replaced, and the refusal comes from the artifact's declarations
         // rather than from a failed attempt to open the file.
         EvaluatorManifest leaf = LeafArtifact::native("mix", 3, 2);
         std::get<EvaluatorManifest::CompiledComplex>(leaf).library_path = "lib/absent.so";
         return leaf;
       }(),
       test::security("evaluator payload \"lib/absent.so\" is not declared by the verified artifact")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::outcome_of([&] { load_canonical_evaluator_leaf(c.manifest, art_.root()); }), c.expected) << c.name;
  }
  // Declared once, the capability passes; loaded on its own, the legacy leaf fails alike.
  EXPECT_EQ(load_canonical_evaluator_leaf(LeafArtifact::chunked({LeafArtifact::ostrel()}, {kOstrelLeafCapability}),
                                          art_.root())
                .leaves()
                .size(),
            1u);
  // EvaluatorLeaf::load appends to a vector the caller owns; calling it directly skips the tree
  // walk and reaches the leaf's own capability check.
  std::vector<EvaluatorLeaf> leaves;
  EXPECT_EQ(test::outcome_of([&] { EvaluatorLeaf::load(legacy_jit_leaf(), art_.root(), leaves); }),
            test::failure(ErrorKind::UnsupportedRuntimeCapability, unsupported_jit_message()));
}

TEST_F(BackendLoadingTest, OstrelApplicationChecksInTheirOrder) {
  // Every field starts wrong; each row mends one, in the order of the checks, so that each row
  // shows the next check.
  OstrelApplicationEvaluatorManifest leaf = test::jit_manifest(3, 2);
  // Correct from the start, as are the output length and batch layout: the last row really loads
  // this application, so the path must name one the artifact has.
  leaf.application_path = "apps/chain.osb";
  leaf.runtime_capability = kNativeCapability;
  leaf.application_abi = "ostrel-application-storage-v2";
  leaf.input_len = 0;
  leaf.element_layout = "complex-f32";
  leaf.compiler_type = "arm";
  leaf.translation_mode = "direct";
  // This and the endianness below are wrong only for a 64-bit little-endian host, which the
  // expected messages also name; on another host these rows would not hold.
  leaf.word_bits = 32;
  leaf.endianness = "big";
  leaf.required_defuns = {"f", "g"};
  // Rows build on one another, because every mend is applied to the same manifest. Row 3, for
  // instance, mends the input length and then meets the element layout, still wrong. Moving a row
  // or adding a check in the loader means shifting the expectations along with it.
  const struct {
    std::function<void(OstrelApplicationEvaluatorManifest&)> mend;
    test::Outcome expected;
  } rows[] = {
      {[](auto&) {},
       test::failure(ErrorKind::UnsupportedRuntimeCapability, "unsupported runtime capability " + kNativeCapability +
                                                                  ": a direct OstRel evaluator requires " +
                                                                  kOstrelLeafCapability)},
      {[](auto& m) { m.runtime_capability = kOstrelLeafCapability; },
       test::compatibility("OstRel application ABI ostrel-application-storage-v2 is unsupported; this runtime requires "
                           "ostrel-application-storage-v3")},
      {[](auto& m) { m.application_abi = "ostrel-application-storage-v3"; },
       test::invalid_argument("OstRel application input_len and output_len must both be positive")},
      {[](auto& m) { m.input_len = 3; },
       test::compatibility("unsupported OstRel application layout element=complex-f32, batch=row-major")},
      {[](auto& m) { m.element_layout = "complex-f64"; },
       test::compatibility("unsupported OstRel compiler type arm; expected \"native\"")},
      {[](auto& m) { m.compiler_type = "native"; },
       test::compatibility("unsupported OstRel translation direct; direct translation is not a stable artifact ABI")},
      {[](auto& m) { m.translation_mode = "indirect"; },
       test::compatibility("OstRel application requires a 32-bit runtime, but this host uses 64 bits")},
      {[](auto& m) { m.word_bits = 64; },
       test::compatibility("OstRel application endianness big is incompatible with host endianness little")},
      {[](auto& m) { m.endianness = "little"; },
       test::failure(ErrorKind::UnsupportedRuntimeCapability,
                     "unsupported runtime capability " + kOstrelLeafCapability +
                         ": external functions are not self-contained: f, g")},
      {[](auto& m) { m.required_defuns.clear(); }, test::ok()},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    rows[i].mend(leaf);
    // A fresh vector for each row, so its size tells what this one load left behind.
    std::vector<EvaluatorLeaf> leaves;
    EXPECT_EQ(test::outcome_of([&] { EvaluatorLeaf::load(EvaluatorManifest(leaf), art_.root(), leaves); }),
              rows[i].expected)
        << "row " << i;
    // A refused load must leave the vector empty; only the last row adds its one leaf.
    EXPECT_EQ(leaves.size(), rows[i].expected == test::ok() ? 1u : 0u) << "row " << i;
  }
}

// Goes through the CompiledEvaluatorLeaf interface, without a BackendEvaluator around it.
TEST_F(BackendLoadingTest, TheModelParameterLeafBehindTheLoadInterface) {
  std::unique_ptr<CompiledEvaluatorLeaf> leaf =
      load_compiled_evaluator_leaf(LeafArtifact::native("mix", 3, 2), art_.root());
  ASSERT_EQ(leaf->output_count(), 2u);
  const std::vector<cplx> inputs = {{1, 2}, {3, -1}, {0.5, 0}};
  // Unlike the backend, which sizes its output vector, the leaf writes into a buffer the caller
  // has already sized: 1 point * 2 outputs.
  std::vector<cplx> outputs(2);
  leaf->evaluate_mapped(1, inputs, outputs);
  // Compared exactly, not within a tolerance: the inputs are small binary fractions.
  EXPECT_EQ(outputs, test::mix_formula(inputs[0], inputs[1], inputs[2]));
  std::vector<cplx> short_outputs(1);
  EXPECT_EQ(test::outcome_of([&] { leaf->evaluate_mapped(1, inputs, short_outputs); }),
            test::invalid_argument("output buffer has length 1, expected 2"));
}

}  // namespace
}  // namespace trindle
