// The prepared Direct-Arena catalog: reading and building a generated catalog of 10,000 intrinsic
// templates (contributions, finalizations, closures and sources in turn) against, in the same run,
// parsing the same text into a value tree, writing it once in canonical form and taking its
// SHA-256 (goal: at most 3 times that). Then binding plans of 10,000, 100,000 and 1,000,000 row
// groups to the catalog (goal: linear; the time per row group is printed).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include "artifact/payloads.hpp"
#include "common/sha256.hpp"
#include "direct_arena/borrowed_catalog.hpp"
#include "direct_arena/catalog_binding.hpp"
#include "direct_arena/prepared_catalog.hpp"
#include "records/kernel_pack.hpp"
#include "json/record.hpp"
#include "records/canonical_json.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

// Generates a catalog as JSON text, seals it with its own digest, and times reading it, a plain
// parse-write-hash baseline, and binding plans to the built result. bench_template writes one
// entry, BenchCatalog joins the entries and makes a manifest whose digests agree with the text,
// and BenchPlan builds the catalog again for a list of row groups. The text is made once and
// shared by the benchmarks. An entry's id is also its executor id, and its role follows from id
// modulo 4, so 10,000 templates hold 2,500 of each role.
constexpr int kCatalogTemplates = 10000;
// The same 64-character digest goes into the catalog text, the manifest's provenance and the
// argument of the build call, so the three agree.
const std::string kBenchPackDigest(64, 'b');

// Indexed by (id / 4) % 5. bench_template picks the destination size by the same index, so a
// change of order here must be carried over to that choice.
const char* const kBenchContributionIntrinsics[] = {
    "trindle.recurrence-intrinsic.color-ordered-three-vector.v1",
    "trindle.recurrence-intrinsic.antisymmetric-tensor-vector.v1",
    "trindle.recurrence-intrinsic.vector-wedge-vector.v1",
    "trindle.recurrence-intrinsic.weyl-vector-to-weyl-a.v1",
    "trindle.recurrence-intrinsic.weyl-vector-to-weyl-b.v1",
};
const char* const kBenchFinalizationIntrinsics[] = {
    "trindle.recurrence-intrinsic.weyl-propagator-a.v1",
    "trindle.recurrence-intrinsic.weyl-propagator-b.v1",
    "trindle.recurrence-intrinsic.vector-propagator-feynman.v1",
};

// Returns the JSON object of one template. The id fixes everything in it, so the text and its
// digest are the same in every run.
std::string bench_template(int id) {
  // Both tables are indexed by role, so entry n of one belongs with entry n of the other.
  static const char* const roles[] = {"contribution", "finalization", "closure", "source"};
  static const char* const operations[] = {"add", "finalize-in-place", "closure-add", "initialize"};
  const int role = id % 4;
  std::string binding;
  const std::string digest(64, 'd');
  if (role == 0) {
    // In these format strings a doubled brace prints one literal brace, and a single pair is a
    // slot. A contribution declares one scalar input and therefore lists one scalar projection;
    // the other roles declare none and leave the list empty.
    binding = fmt::format(
        R"({{"abi":"velmorra-recurrence-plane-binding-v2","kind":"trindle-intrinsic","payload_digest":"{}",)"
        R"("runtime_template":"{}","payload_paths":[],"role":"contribution","destination_operation":"add",)"
        R"("exact_factor_scalar_slots":[],"state_plane_indices":[],"parameter_bindings":[],"input_plane_count":0,)"
        R"("scalar_input_count":1,"output_alias_inputs":[],"contribution_parent_permutation":[0,1],)"
        R"("input_plane_projections":[],"scalar_projections":[{{"kind":"intrinsic-scale-v1",)"
        R"("constant_real_bits":4607182418800017408,"constant_imag_bits":0,"parameter_index":null}}],)"
        R"("intrinsic_contract_digest":"{}"}})",
        digest, kBenchContributionIntrinsics[(id / 4) % 5], digest);
  } else {
    // Finalizations cycle through three names, while closures and sources carry the id in theirs.
    // For example, id 5 has role 1 and index (5 / 4) % 3 = 1, id 6 gives the suffix c6 and id 7
    // the suffix s7.
    const std::string runtime = role == 1   ? kBenchFinalizationIntrinsics[(id / 4) % 3]
                                : role == 2 ? fmt::format("trindle.closure-reduce.v1:c{}", id)
                                            : fmt::format("trindle.source-fill.s{}", id);
    binding = fmt::format(
        R"({{"abi":"velmorra-recurrence-plane-binding-v2","kind":"trindle-intrinsic","payload_digest":"{}",)"
        R"("runtime_template":"{}","payload_paths":[],"exact_factor_scalar_slots":[],"state_plane_indices":[],)"
        R"("parameter_bindings":[],"input_plane_count":0,"scalar_input_count":0,"output_alias_inputs":[],)"
        R"("contribution_parent_permutation":[0,1],"input_plane_projections":[],"scalar_projections":[]}})",
        digest, runtime);
  }
  // The wedge writes a tensor, the Weyl intrinsics a spinor.
  const int intrinsic = (id / 4) % 5;
  // Contributions get 4, 4, 6, 2 or 2 components by intrinsic, and the other roles get 4. For
  // example, id 8 has role 0 and index 2, the wedge, so 6; id 12 has index 3, so 2.
  const int destination = role != 0 ? 4 : intrinsic == 2 ? 6 : intrinsic >= 3 ? 2 : 4;
  // Slots are numbered because the id and the digest are used several times. Only a finalization,
  // which works in place, declares destination aliasing.
  return fmt::format(
      R"({{"abi":"velmorra-recurrence-direct-template-v1","template_id":"template-{0}","direct_executor_id":{0},)"
      R"("evaluator_binding_id":{0},"evaluator_resolver_key":"resolver-{0}","role":"{1}","parent_arity":2,)"
      R"("parent_component_counts":[4,4],"destination_component_count":{6},"momentum_operand_count":2,)"
      R"("destination_operation":"{2}","coupling_slot_count":0,"parameter_slot_count":0,)"
      R"("semantic_template_ids":["semantic-{0}"],"exact_expression_digest":"{3}","payload_binding":{4},)"
      R"("backend":"cpp","target_triple":"x86_64","portable":false,"optimization_level":3,"alignment_bytes":64,)"
      R"("simd_axis":"points-contiguous","destination_aliasing":{5},"semantic_digest":"{3}"}})",
      id, roles[role], operations[role], std::string(64, 'e'), binding, role == 1 ? "true" : "false", destination);
}

struct BenchCatalog {
  std::string text;
  std::string digest;
  PreparedKernelPackManifest pack;

  // Makes the text first, then its digest, then the manifest that quotes the digest; each step
  // needs the one before.
  BenchCatalog() {
    std::string templates;
    for (int id = 0; id < kCatalogTemplates; ++id) {
      if (id != 0) templates.push_back(',');
      templates += bench_template(id);
    }
    const std::string unsealed = fmt::format(
        R"({{"abi":"velmorra-recurrence-direct-template-v1","backend_abi":"trindle.recurrence-direct-backend.v1",)"
        R"("canonicalization_abi":"velmorra-canonical-json-v1","backend":"cpp","target_triple":"x86_64",)"
        R"("portable":false,"optimization_level":3,"compiled_model_digest":"{0}",)"
        R"("recurrence_template_catalog_digest":"{0}","prepared_kernel_pack_digest":"{1}",)"
        R"("prepared_kernel_contract_digest":"{0}","prepared_kernel_payload_digest":"{0}",)"
        R"("optimization_settings_digest":"{0}","templates":[{2}]}})",
        std::string(64, '1'), kBenchPackDigest, templates);
    // The digest is taken over the document without its catalog_digest member, since a digest
    // cannot cover itself.
    digest = catalog_json_sha256_hex(parse_json_document(unsealed));
    // Dropping the last character removes the closing brace, so the digest can be added as the
    // final member and the object closed again. This needs the unsealed text to end exactly in
    // that brace.
    text = unsealed.substr(0, unsealed.size() - 1) + R"(,"catalog_digest":")" + digest + "\"}";
    // The backend and the target triple repeat the values written in the catalog text and in each
    // template.
    pack.backend = "cpp";
    pack.target.target_triple = "x86_64";
    pack.provenance = parse_json_document(fmt::format(
        R"({{"prepared_kernel_pack_digest":"{}","direct_template_catalog_digest":"{}"}})", kBenchPackDigest, digest));
  }
};

const BenchCatalog& bench_catalog() {
  static const BenchCatalog catalog;
  return catalog;
}

// Every generated template has an empty payload_paths list, so the root names no pack directory.
const EvaluatorPayloadRoot& bench_root() {
  static const EvaluatorPayloadRoot root{"/", "/", nullptr, nullptr, nullptr};
  return root;
}

void BM_ReadAndBuildCatalog(benchmark::State& state) {
  const BenchCatalog& catalog = bench_catalog();
  for (auto _ : state) {
    // The manifest copy and the text assignment are inside the timed loop, so their cost counts in
    // the ratio.
    PreparedKernelPackManifest pack = catalog.pack;
    pack.recurrence_direct_template = catalog.text;
    PreparedDirectArenaCatalog built =
        build_prepared_direct_arena_catalog(pack, bench_root(), kBenchPackDigest, catalog.digest);
    benchmark::DoNotOptimize(built.handles.data());
  }
  // Bytes per iteration are the length of the sealed text, the same in both benchmarks, so their
  // byte rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * catalog.text.size()));
}

void BM_ParseCanonicalSha256(benchmark::State& state) {
  const BenchCatalog& catalog = bench_catalog();
  for (auto _ : state) {
    const JsonValue tree = parse_json_document(catalog.text);
    // A fresh string in each iteration makes the baseline pay for growing its output every time.
    std::string canonical;
    write_canonical_json(tree, canonical);
    benchmark::DoNotOptimize(sha256(canonical));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * catalog.text.size()));
}

// A plan of `groups` row groups, each naming executor i mod 10,000 in its role.
struct BenchPlan {
  PreparedDirectArenaCatalog catalog;
  std::vector<DirectRowGroup> groups;
  DirectPlanExecutorView plan;

  explicit BenchPlan(std::size_t count) {
    PreparedKernelPackManifest pack = bench_catalog().pack;
    pack.recurrence_direct_template = bench_catalog().text;
    catalog = build_prepared_direct_arena_catalog(pack, bench_root(), kBenchPackDigest, bench_catalog().digest);
    groups.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      // Executors repeat once the plan is longer than the catalog: group 10,003 names executor 3,
      // a source.
      const auto executor = static_cast<std::uint32_t>(i % kCatalogTemplates);
      // The role is read back from the built catalog, so a group always agrees with the executor
      // it names.
      const auto role = static_cast<DirectExecutorRole>(catalog.roles[executor]);
      // The destination operation is cast from the role, which relies on the two enumerations
      // using the same number for a role and its operation.
      groups.push_back({0, role, static_cast<DirectDestinationOperation>(role), executor, i, 1});
    }
    plan.direct_executor_count = kCatalogTemplates;
    plan.direct_template_catalog_digest = catalog.catalog_digest;
    plan.source_row_count = 1;
    // Assigned after the loop, when the list is complete.
    plan.row_groups = groups;
  }
};

void BM_BindPlan(benchmark::State& state) {
  // The plan and its catalog are built before the timed loop, so only the binding is measured.
  const BenchPlan bench(static_cast<std::size_t>(state.range(0)));
  // The loader ignores the plan and derives the process catalog from the prepared catalog it is
  // given.
  const ProcessExecutorCatalogLoader loader = [](const DirectPlanExecutorView&, const PreparedDirectArenaCatalog& from) {
    return test::borrowed_process_catalog(from);
  };
  const SourceDispatchCatalog domains = {{{DirectSourceStateKey::spin_state(1), {0, 0, 0, 1, 0, 0, 3}}}};
  for (auto _ : state) {
    BoundDirectExecutors bound = bind_prepared_catalog_to_plan(bench.plan, bench.catalog, loader, domains);
    benchmark::DoNotOptimize(bound.binding.handles.data());
  }
  // Items are row groups, so the item rate should stay level across the sizes if binding is
  // linear.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  benchmark::RegisterBenchmark("BM_ReadAndBuildCatalog", BM_ReadAndBuildCatalog)->Unit(benchmark::kMillisecond)->Repetitions(3);
  benchmark::RegisterBenchmark("BM_ParseCanonicalSha256", BM_ParseCanonicalSha256)->Unit(benchmark::kMillisecond)->Repetitions(3);
  // Each size is registered under its own name, the same string the printing loop below passes to
  // time_of.
  for (const std::int64_t groups : {10000, 100000, 1000000}) {
    benchmark::RegisterBenchmark(fmt::format("BM_BindPlan/{}", groups).c_str(), BM_BindPlan)
        ->Arg(groups)
        ->Unit(benchmark::kMillisecond);
  }
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto build = reporter.time_of("BM_ReadAndBuildCatalog");
  const auto baseline = reporter.time_of("BM_ParseCanonicalSha256");
  // The ratio is printed only when both times exist.
  if (build && baseline) {
    std::printf("\ncatalog of %d templates (%zu bytes): read and build / parse + canonical write + SHA-256: %.2f "
                "(goal: at most 3)\n",
                kCatalogTemplates, bench_catalog().text.size(), *build / *baseline);
  }
  for (const std::int64_t groups : {10000, 100000, 1000000}) {
    if (const auto time = reporter.time_of(fmt::format("BM_BindPlan/{}", groups))) {
      // Times are in seconds. For example, 0.005 s for 10,000 groups prints 5.00 ms and 500.0 ns
      // per row group; linear binding keeps the second figure about equal across the sizes.
      std::printf("binding %lld row groups: %.2f ms, %.1f ns per row group\n", static_cast<long long>(groups),
                  *time * 1e3, *time * 1e9 / static_cast<double>(groups));
    }
  }
  benchmark::Shutdown();
  return 0;
}
