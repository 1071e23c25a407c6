/*
 * Builds prepared direct-arena catalogs from a small fixture pack and checks what comes out. A
 * build takes the template out of the pack, resolves each entry to an intrinsic, a compiled
 * application or a native library function, and fills tables that share the executor id as their
 * index. Handles hold raw pointers into records the catalog owns, so they must not outlive it.
 * Other tests change one part of the template or the pack and expect a given failure, then check
 * that a failed build lets go of its library. Tests that need the native library are skipped
 * without a C compiler.
 */
#include "direct_arena/prepared_catalog.hpp"

#include <array>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "artifact/evaluator_payloads.hpp"
#include "direct_arena/catalog_fixture.hpp"
#include "direct_arena/executor_fixture.hpp"
#include "direct_arena/template_catalog.hpp"
#include "json/record.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::CatalogArtifact;
using test::CatalogFixture;
using test::failure;
using test::JsonEdit;
using test::ok;
using test::Outcome;

// The fixture is taken by mutable reference because the build moves the template out of its pack;
// a fixture therefore serves one build, and the tests make a new one each time.
PreparedDirectArenaCatalog build_fixture(CatalogFixture& fixture, const CatalogArtifact& artifact) {
  return build_prepared_direct_arena_catalog(fixture.pack, artifact.root(), test::kFixturePackDigest, fixture.digest);
}

// The fixture holds five templates, with executor ids 0 to 4: a contribution, a finalization and a
// closure intrinsic, a source, and a compiled closure.
TEST(PreparedCatalogBuild, AJitCatalogLoadsEveryExecutor) {
  const CatalogArtifact artifact;
  CatalogFixture fixture = CatalogFixture::make("jit");
  const PreparedDirectArenaCatalog catalog = build_fixture(fixture, artifact);
  EXPECT_FALSE(fixture.pack.recurrence_direct_template);  // taken out of the pack

  EXPECT_EQ(catalog.executor_count, 5u);
  // The role numbers are 0 for source, 1 for contribution, 2 for finalization and 3 for closure.
  // Executor 3 is the source: it has a role here but no kernel, so its loaded flag is 0 and its
  // handle below has no role.
  EXPECT_EQ(catalog.roles, (std::vector<std::uint16_t>{1, 2, 3, 0, 3}));
  EXPECT_EQ(catalog.loaded, (std::vector<std::uint8_t>{1, 1, 1, 0, 1}));
  // This system's own kernels run a single point at pitch 1; a compiled kernel declares nothing.
  EXPECT_EQ(catalog.single_point, (std::vector<std::uint8_t>{1, 1, 1, 1, 0}));
  // The contribution intrinsic: its scale record as the context, the colour-ordered fused paths.
  ASSERT_EQ(catalog.intrinsics.size(), 1u);
  // Taken by reference, since the addresses matter: the handle's context and the fused descriptor
  // must both point at this one record and not at a copy.
  const DirectIntrinsicScale& scale = catalog.intrinsics[0]->scale;
  EXPECT_EQ(scale.kind, 1u);
  EXPECT_EQ(scale.parameter_index, 1u);
  EXPECT_EQ(scale.constant_re, 0.5);
  EXPECT_EQ(scale.constant_im, -1.25);
  EXPECT_EQ(catalog.handles[0].role, DirectExecutorRole::Contribution);
  EXPECT_EQ(catalog.handles[0].context, &scale);
  EXPECT_EQ(catalog.handles[0].entry, &execute_color_ordered_three_vector_rows);
  const FusedContributionDescriptor& fused = catalog.fused_descriptors[0];
  EXPECT_EQ(fused.kind, FusedContributionDescriptor::kColorOrdered);
  EXPECT_EQ(fused.intrinsic, &scale);
  EXPECT_EQ(fused.fused, &fused_color_ordered_three_vector_fanout);
  EXPECT_EQ(fused.secondary, &run_color_ordered_interaction_program);
  EXPECT_EQ(fused.parameter_slot, 2u);
  EXPECT_EQ((std::array{fused.left_width, fused.right_width, fused.result_width}), (std::array{4u, 4u, 4u}));
  // Only the colour-ordered contribution has a fused path; the other entries exist so that the
  // executor id can index the table, and are marked as none.
  for (int j = 1; j < 5; ++j) EXPECT_EQ(catalog.fused_descriptors[j].kind, FusedContributionDescriptor::kNone) << j;
  ASSERT_TRUE(catalog.contribution_shapes[0]);
  EXPECT_EQ(catalog.contribution_shapes[0]->destination_components, 4u);
  EXPECT_FALSE(catalog.contribution_shapes[0]->applies_exact_factor);
  EXPECT_FALSE(catalog.contribution_shapes[1]);
  // Finalization and closure intrinsics, the source without a kernel, the compiled closure.
  EXPECT_EQ(catalog.handles[1].entry, &execute_identity_finalize_in_place_rows);
  // The index is paired with a presence flag, since 0 would also be a valid executor id.
  EXPECT_EQ(catalog.identity_finalizer_present, 1u);
  EXPECT_EQ(catalog.identity_finalizer, 1u);
  EXPECT_EQ(catalog.handles[2].entry, &execute_closure_reduce_rows);
  EXPECT_FALSE(catalog.handles[3].role);
  ASSERT_EQ(catalog.applications.size(), 1u);
  EXPECT_EQ(catalog.handles[4].role, DirectExecutorRole::Closure);
  // The context of a compiled kernel is the application object itself, which the catalog owns
  // through a pointer.
  EXPECT_EQ(catalog.handles[4].context, catalog.applications[0].get());
  // Semantic bindings by role, then binding: the source's first.
  std::vector<std::pair<DirectExecutorRole, std::uint32_t>> keys;
  for (const auto& [key, binding] : catalog.semantic_bindings) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::pair<DirectExecutorRole, std::uint32_t>>{{DirectExecutorRole::Source, 14},
                                                                             {DirectExecutorRole::Contribution, 11},
                                                                             {DirectExecutorRole::Finalization, 12},
                                                                             {DirectExecutorRole::Closure, 13},
                                                                             {DirectExecutorRole::Closure, 15}}));
  // Executor ids and binding ids are separate numberings: the source has binding 14 but executor
  // 3, and it leads the map because its role number is the lowest.
  EXPECT_EQ(catalog.semantic_bindings.begin()->second.executor, 3u);
  EXPECT_EQ(catalog.catalog_digest, parse_sha256_digest("x", fixture.digest));
  EXPECT_EQ(catalog.compiled_model_digest, parse_sha256_digest("x", test::repeated_digest('1')));
  EXPECT_EQ(catalog.catalog_digest_text, fixture.digest);
  EXPECT_EQ(catalog.backend, "jit");
  EXPECT_TRUE(catalog.portable);

  // Its template mapping.
  const PreparedDirectTemplateMapping mapping = build_catalog_template_mapping(catalog);
  // The mapping carries the same roles and answers the reverse question, from a role and a binding
  // id to an executor: closure binding 15 gives executor 4.
  EXPECT_EQ(mapping.executor_roles, catalog.roles);
  EXPECT_EQ(prepared_template_mapping_for_binding(mapping, DirectExecutorRole::Closure, 15), 4u);
  EXPECT_EQ(generic_identity_finalizer_executor(mapping), 1u);
}

// In the cpp fixture, template 4 is a finalization that calls a function in the compiled library,
// with its coupling fixed at build time.
TEST(PreparedCatalogBuild, ANativeCatalogPinsItsLibraryAndBindsTheCoupling) {
  const CatalogArtifact artifact;
  if (!artifact.has_native_library()) GTEST_SKIP() << "no C compiler";
  CatalogFixture fixture = CatalogFixture::make("cpp");
  const PreparedDirectArenaCatalog catalog = build_fixture(fixture, artifact);
  ASSERT_EQ(catalog.native_executors.size(), 1u);
  const NativeDirectArenaExecutor& native = *catalog.native_executors[0];
  EXPECT_EQ(native.coupling, std::complex<double>(0.5, -0.25));
  EXPECT_EQ(catalog.handles[4].role, DirectExecutorRole::Finalization);
  EXPECT_EQ(catalog.handles[4].entry, native.entry);
  // The context is the address of the coupling stored inside the native executor record, so that
  // record must stay in place for as long as the handle is used.
  EXPECT_EQ(catalog.handles[4].context, static_cast<const void*>(&*native.coupling));
  EXPECT_EQ(catalog.backend, "cpp");
  EXPECT_FALSE(catalog.portable);

  // Its handle scales the row's components by coupling x factor.
  test::ExecutorArena initial(8, 8, 1, 1, 1, 4);
  // Random contents make an unscaled or wrongly scaled element differ from the expected value.
  initial.randomize(5);
  test::ExecutorArena arena = initial;
  // The row covers three components starting at component 2 and uses exact factor 1.
  const DirectFinalizationRow row{2, 3, 0, 0, 1, 0, 0};
  const DirectKernelHandle& handle = catalog.handles[4];
  ASSERT_EQ(call_direct_executor(handle.entry, handle.context, &row, 1, 6, arena.workspace(), arena.momentum_view(),
                                 arena.parameters(), arena.factors()),
            0);
  // The coupling reaches the kernel through the context and the factor through the row, so the
  // product shows that both arrived.
  const test::Cx k = test::Cx(0.5, -0.25) * initial.factor(1);
  for (std::uint32_t c = 0; c < 8; ++c) {
    for (std::uint32_t j = 0; j < 8; ++j) {
      // Components 2 to 4 at points 0 to 5 are scaled. The rest, including points 6 and 7 of those
      // same components, must keep their initial values.
      const bool scaled = c >= 2 && c < 5 && j < 6;
      EXPECT_TRUE(test::near_complex(arena.current(c, j), scaled ? k * initial.current(c, j) : initial.current(c, j)))
          << c << " " << j;
    }
  }
}

// Each case starts from a valid fixture and changes the template JSON, the pack manifest or both.
// The table also holds one accepted variation, so that the limit on identity finalizers is not
// read as a limit on finalizers in general.
TEST(PreparedCatalogBuild, BuildStepsInOrder) {
  const CatalogArtifact artifact;
  const std::string call = "templates.4.payload_binding.";
  // Template 2 turned into a second identity finalizer, or templates 1 and 2 into Weyl propagators.
  const auto finalizer = [](int index, const char* intrinsic) {
    // Changing the role alone would leave a template that contradicts itself, so the operation,
    // the aliasing, the parent count and the component counts are changed with it.
    const std::string t = "templates." + std::to_string(index) + ".";
    return std::vector<JsonEdit>{{t + "role", "\"finalization\""},
                                 {t + "destination_operation", "\"finalize-in-place\""},
                                 {t + "destination_aliasing", "true"},
                                 {t + "parent_arity", "1"},
                                 {t + "parent_component_counts", "[2]"},
                                 {t + "payload_binding.runtime_template", test::json_string(intrinsic)}};
  };
  // Two different propagators are finalizers too, but neither is the identity, so the pair builds
  // without a repeat failure.
  auto propagators = finalizer(1, "trindle.recurrence-intrinsic.weyl-propagator-a.v1");
  for (const JsonEdit& edit : finalizer(2, "trindle.recurrence-intrinsic.weyl-propagator-b.v1")) propagators.push_back(edit);
  // JSON has no literal for NaN; the template gives its constants as the integer value of the 64
  // bits of a double.
  const auto nan_scale = std::vector<JsonEdit>{
      {"templates.0.payload_binding.scalar_projections.0.constant_real_bits", "9221120237041090560"}};
  struct BuildCase {
    const char* what;
    const char* backend;
    std::vector<JsonEdit> edits;
    // Runs on the pack after the fixture is made, for faults that lie in the kernel manifests and
    // not in the template.
    std::function<void(PreparedKernelPackManifest&)> pack_edit;
    Outcome outcome;
  };
  const auto keep = [](PreparedKernelPackManifest&) {};
  // Each input contract takes two bindings, a real and an imaginary lane. With one contract
  // removed, 2 bindings are expected and the 3 supplied are refused. The coupling parts are real
  // inputs, so their imaginary lane must be exactly zero: even 1e-300 fails. They must also be
  // literals, because the coupling is fixed when the catalog is built.
  const std::vector<BuildCase> cases = {
      {"two identity finalizers", "jit", finalizer(2, "trindle.identity-finalize-in-place.v1"), keep,
       failure(ErrorKind::Integrity, "prepared Direct-Arena catalog repeats the identity finalizer")},
      {"two Weyl propagators", "jit", propagators, keep, ok()},
      {"a NaN intrinsic scale", "jit", nan_scale, keep,
       failure(ErrorKind::InvalidArgument, "Direct-Arena recurrence intrinsic scale must be finite")},
      {"compression given as a string", "jit", {},
       [](auto& p) {
         p.kernels[1].f64_evaluator_manifest = parse_json_document(
             R"({"plane_application": {"application_path": "k/closure.bin",
                 "application_abi": "velmorra-ostrel-plane-application-v2",
                 "storage_abi": "ostrel-application-storage-v3", "optimization_level": 2, "compression": "true"}})");
       },
       failure(ErrorKind::Compatibility,
               "Direct-Arena prepared JIT kernel 7 has no authenticated OstRel compression setting; regenerate the "
               "prepared model")},
      {"three bindings for one input contract", "cpp",
       {{call + "parameter_bindings", R"([["scalar", 2], ["scalar", 3], ["scalar", 4]])"}},
       [](auto& p) { p.kernels[1].input_contracts.pop_back(); },
       failure(ErrorKind::Integrity, "native Direct-Arena kernel 255 has 3 parameter bindings, expected 2")},
      {"a coupling role twice", "cpp", {}, [](auto& p) { p.kernels[1].input_contracts[1].role = "coupling-real"; },
       failure(ErrorKind::Integrity, "native Direct-Arena kernel 255 repeats coupling-real")},
      {"an imaginary lane of 1e-300", "cpp", {{call + "scalar_projections.3", R"(["literal", 1e-300])"}}, keep,
       failure(ErrorKind::Integrity, "native Direct-Arena kernel 255 coupling input has a nonzero imaginary scalar lane")},
      {"a coupling bound to the exact factor", "cpp", {{call + "parameter_bindings.0", R"(["scalar", 0])"}}, keep,
       failure(ErrorKind::Integrity, "native Direct-Arena kernel 255 coupling-real input is not an immutable literal")},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Skips just this case, so the jit cases still run on a host without a C compiler.
    if (std::string_view(c.backend) == "cpp" && !artifact.has_native_library()) continue;
    CatalogFixture fixture = CatalogFixture::make(c.backend, c.edits);
    c.pack_edit(fixture.pack);
    EXPECT_EQ(test::outcome_of([&] { build_fixture(fixture, artifact); }), c.outcome);
  }

  // A compiled application whose bytes are not the ones the binding names: the payload is named.
  CatalogFixture stale = CatalogFixture::make("jit", {{call + "source_application_sha256",
                                                       test::json_string(test::repeated_digest('c'))}});
  // The expected message takes the payload's name from the same resolver and display helper, so
  // the test does not depend on how a path is shown.
  const std::string display =
      evaluator_payload_display_name(resolve_evaluator_state_payload(artifact.root(), "k/closure.bin"));
  // The message gives both digests: first the one of the bytes found, then the one the binding
  // asked for.
  EXPECT_EQ(test::outcome_of([&] { build_fixture(stale, artifact); }),
            failure(ErrorKind::Integrity, "Direct-Arena source application " + display + " has digest " +
                                              test::closure_application_digest() + ", expected " +
                                              test::repeated_digest('c')));
}

// The failure has to come after the library is loaded, otherwise there would be no pin to release;
// a broken template is therefore added behind the native one.
TEST(PreparedCatalogBuild, AFailureReleasesEveryPin) {
  const CatalogArtifact artifact;
  if (!artifact.has_native_library()) GTEST_SKIP() << "no C compiler";
  // A sixth template after the native call fails the build.
  const CatalogFixture base = CatalogFixture::make("cpp");
  // A copy of the valid contribution template. It gets its own executor id, template id and
  // binding id so that no duplicate is reported first, and a constant that is not finite as its
  // one fault.
  std::string sixth = test::json_at(base.text, "templates.0");
  sixth = test::json_with(sixth, {{"direct_executor_id", "5"}, {"template_id", "\"t5\""}, {"evaluator_binding_id", "16"},
                                  {"payload_binding.scalar_projections.0.constant_imag_bits", "9218868437227405312"}});
  std::string templates = test::json_at(base.text, "templates");
  // The array text ends with its closing bracket, so the new element goes in one character before
  // the end.
  templates.insert(templates.size() - 1, "," + sixth);
  CatalogFixture fixture = CatalogFixture::make("cpp", {{"templates", templates}});
  // One root is kept for the build and the lookup afterwards, because its library cache is what
  // the test inspects.
  const EvaluatorPayloadRoot root = artifact.root();
  EXPECT_EQ(test::outcome_of([&] {
              build_prepared_direct_arena_catalog(fixture.pack, root, test::kFixturePackDigest, fixture.digest);
            }),
            failure(ErrorKind::InvalidArgument, "Direct-Arena recurrence intrinsic scale must be finite"));
  // The library was loaded, and only the artifact's cache holds it now.
  const std::shared_ptr<const PinnedNativeLibrary> cached = root.library_cache->find("lib/direct.so");
  ASSERT_NE(cached, nullptr);
  // The two owners are the cache entry and the local pointer just obtained; a pin left behind by
  // the failed build would make it three.
  EXPECT_EQ(cached.use_count(), 2);
}

// Covers the four combinations of source executor present or not and domains given or not. Having
// neither is valid and gives an empty result; having one without the other fails, with a different
// error kind each way.
TEST(PreparedCatalogBuild, SourceDomainsNeedASourceExecutor) {
  const DirectSourceStateRecord vector{DirectSourceStateKey::spin_state(1), {0, 0, 0, 1, 0, 0, 3}};
  const DirectSourceStateRecord scalar{DirectSourceStateKey::spin_state(-1), {0, 0, 0, 0, 0, 0, 0}};
  const std::vector<std::uint16_t> with_source = {1, 0}, without = {1, 2, 3};
  // The records are passed in descending key order, 1 before -1. The result is sorted, so the
  // record with key -1 and helicity 0 comes first.
  const auto canonical = check_catalog_source_domains(with_source, {{vector, scalar}});
  ASSERT_TRUE(canonical);
  EXPECT_EQ((*canonical)[0][0].descriptor.helicity, 0);  // keys ascending
  EXPECT_FALSE(check_catalog_source_domains(without, {}));
  EXPECT_EQ(test::outcome_of([&] { check_catalog_source_domains(without, {{vector}}); }),
            failure(ErrorKind::Integrity, "source domains were supplied to a prepared catalog without source executors"));
  EXPECT_EQ(test::outcome_of([&] { check_catalog_source_domains(with_source, {}); }),
            failure(ErrorKind::InvalidArgument, "direct recurrence source catalog must contain at least one dispatch domain"));
}

}  // namespace
}  // namespace trindle
