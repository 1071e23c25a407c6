// Loading a toy artifact end to end through the general load body, up to the compiled kind's
// loader (a stand-in that takes the manifest and returns at once), against the bare cost of
// opening "artifact.json" and reading every payload it declares through the verified reader. The
// goal is the general body within 25% of that baseline; the ratio is printed after the runs, with
// the ratio to the narrower baseline of only the two payloads the general body itself reads (the
// execution manifest and the physics).
//
// The compiled runtime load: the toy artifact on the plane arena loaded whole through the compiled
// kind's loader, and the generated eight-leg manifest of the validation benchmark (its stages made
// one plane-arena contract) read, validated and loaded, with the share of that spent outside
// reading the JSON. The stage evaluators and Direct-Arena sources are stand-ins that record their
// arguments and return at once, so these figures are the load's own work.
//
// The helicity recurrence: a generated materialized recurrence of L legs in two helicities (2^L
// complete domains, as many amplitude routes and selector schedules, 2L source routes) read with
// its manifest and then validated and materialized, for two sizes; the time per route is printed
// for both, which stays flat when the load is linear in the routes.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "artifact/manifest.hpp"
#include "artifact/open_manifest.hpp"
#include "artifact/payloads.hpp"
#include "engine/loading/runtime_load.hpp"
#include "records/execution_manifest.hpp"
#include "engine/compiled/load/compiled_runtime.hpp"
#include "engine/compiled/load/helicity_recurrence_load.hpp"
#include "engine/compiled/validation/generic_runtime_validation.hpp"
#include "execution_manifest_document.hpp"
#include "json/json_value.hpp"
#include "json/record.hpp"
#include "loading/compiled_fakes.hpp"
#include "loading/loading_support.hpp"
#include "loading/toy_artifact.hpp"
#include "loading/toy_helicity.hpp"
#include "metadata/runtime_physics.hpp"
#include "timing_reporter.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trindle;

// A toy artifact, written once into a private temporary directory that is removed at exit.
struct ToyDirectory {
  fs::path root;

  // Writes the artifact of `shape` into a fresh directory. The object owns that directory: it must
  // live as long as anything loads from `root`, and a copy of it would remove the same tree twice.
  explicit ToyDirectory(const test::toy::ToyManifestShape& shape = {}) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/loading-bench-XXXXXX";
    // mkdtemp fills in the X's within `pattern`, which then names the created directory.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Resolves symbolic links, so `root` is the real path even when TMPDIR leads through a link.
    root = fs::canonical(pattern);
    test::toy::toy_artifact(shape).write(root);
  }
  ~ToyDirectory() {
    // A removal that fails is ignored, since a destructor must not throw.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

const ToyDirectory& toy() {
  // Written at the first call and shared by the three benchmarks of the general body, which
  // therefore load the same files.
  static const ToyDirectory directory;
  return directory;
}

class StandInCompiledLoader : public CompiledKindLoader {
 public:
  // Takes ownership of the manifest, which is destroyed when the call is over. The cost of freeing
  // the parsed manifest therefore belongs to the general body's time.
  std::unique_ptr<CompiledExecution> load(std::unique_ptr<ExecutionManifest> manifest, EvaluatorPayloadRoot,
                                          std::shared_ptr<const ResolvedPhysicsMetadata>) override {
    benchmark::DoNotOptimize(manifest.get());
    auto execution = std::make_unique<CompiledExecution>();
    // The leg count is the one field filled from the manifest; the rest of the execution keeps its
    // defaults.
    execution->external_leg_count = manifest->runtime_schema.external_particles.size();
    return execution;
  }
};

void BM_OpenManifestAndReadPayloads(benchmark::State& state) {
  const fs::path& root = toy().root;
  for (auto _ : state) {
    // Opened afresh in every iteration, so reading and parsing "artifact.json" is part of the
    // baseline, as it is part of a load.
    const OpenedArtifactManifest opened = open_artifact_manifest(root);
    for (const Payload& payload : opened.manifest.payloads) {
      // The buffer is released after each payload, so the baseline holds one payload in memory at
      // a time.
      const std::vector<std::uint8_t> bytes = read_verified_payload(opened.artifact_root, payload);
      benchmark::DoNotOptimize(bytes.data());
    }
  }
}
BENCHMARK(BM_OpenManifestAndReadPayloads)->Unit(benchmark::kMicrosecond);

void BM_OpenManifestAndReadLoadedPayloads(benchmark::State& state) {
  const fs::path& root = toy().root;
  for (auto _ : state) {
    const OpenedArtifactManifest opened = open_artifact_manifest(root);
    for (const Payload& payload : opened.manifest.payloads) {
      // Keeps the execution manifest and the physics, and skips the payloads that the general body
      // leaves to the kind's loader.
      if (payload.role != PayloadRole::EvaluatorManifest && payload.role != PayloadRole::RuntimePhysics) continue;
      const std::vector<std::uint8_t> bytes = read_verified_payload(opened.artifact_root, payload);
      benchmark::DoNotOptimize(bytes.data());
    }
  }
}
BENCHMARK(BM_OpenManifestAndReadLoadedPayloads)->Unit(benchmark::kMicrosecond);

void BM_GeneralLoadBody(benchmark::State& state) {
  StandInCompiledLoader compiled;
  KindLoaders loaders;
  // Only the compiled kind gets a loader, so the artifact has to be of that kind. The pointer
  // refers to a local that outlives the timed loop.
  loaders.compiled = &compiled;
  const fs::path& root = toy().root;
  for (auto _ : state) {
    std::unique_ptr<NativeRuntime> runtime = load_runtime_from_artifact(root, std::nullopt, loaders);
    benchmark::DoNotOptimize(runtime.get());
  }
}
BENCHMARK(BM_GeneralLoadBody)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------------------------
// The compiled runtime load.

const ToyDirectory& plane_arena_toy() {
  static const ToyDirectory directory = [] {
    // A recurrence of four legs with the single helicity 0, in place of the default shape used by
    // `toy()`.
    test::toy::ToyManifestShape shape =
        test::toy::toy_recurrence_manifest_shape({4, {0}, test::toy::ToyMaterialization::Quotient}, true);
    // Returned as a temporary, so the object is constructed directly in the static. A named local
    // might be copied instead, and its destructor would then remove the directory the copy still
    // points to.
    return ToyDirectory(shape);
  }();
  return directory;
}

void BM_CompiledToyLoad(benchmark::State& state) {
  test::FakeCompiledStageServices services;
  CompiledRuntimeLoader compiled(services);
  KindLoaders loaders;
  loaders.compiled = &compiled;
  const fs::path& root = plane_arena_toy().root;
  for (auto _ : state) {
    services.calls.clear();
    std::unique_ptr<NativeRuntime> runtime = load_runtime_from_artifact(root, std::nullopt, loaders);
    benchmark::DoNotOptimize(runtime.get());
  }
}
BENCHMARK(BM_CompiledToyLoad)->Unit(benchmark::kMicrosecond);

JsonValue parsed(std::string_view text) { return parse_json_document(text); }

JsonValue& member(JsonValue& object, std::string_view key) { return test::json_member(object, key); }

std::uint64_t unsigned_member(JsonValue& object, std::string_view key) { return member(object, key).as_unsigned(); }

// Replaces the value where the key stands, or appends the key at the end when it is absent.
// Setting a present key again thus keeps the order of the members and adds no duplicate.
void set_member(JsonValue& object, std::string_view key, JsonValue value) {
  for (auto& [name, old] : object.as_object()) {
    if (name == key) {
      old = std::move(value);
      return;
    }
  }
  object.as_object().emplace_back(std::string(key), std::move(value));
}

// One stage evaluator of the generated manifest made a fused plane-arena stage: a single OstRel
// leaf with its plane application, and the bindings its input components and output slots imply.
void make_plane_arena_stage(JsonValue& stage, bool amplitude) {
  // Both counts are in complex numbers; they size the evaluator, the leaf and the index list
  // below, which must agree with one another.
  const std::uint64_t inputs = unsigned_member(stage, "parameter_count");
  const std::uint64_t outputs = unsigned_member(stage, "output_length");
  // Names the stage's files: stage index 3 gives "evaluators/stage3.app" and
  // "evaluators/stage3.plane". The index is read only for an ordinary stage, so the amplitude
  // stage needs none.
  const std::string stem = amplitude ? "amplitude" : fmt::format("stage{}", unsigned_member(stage, "stage_index"));
  // Doubled braces are literal braces to fmt, and the numbered fields let one argument appear in
  // several places. A complex number takes two planes, one real and one imaginary, hence the
  // doubled counts: 10 inputs and 4 outputs give 20 input planes and 8 output planes.
  set_member(stage, "evaluator", parsed(fmt::format(
      R"({{"kind": "ostrel-application-evaluator", "runtime_capability": "ostrel.application.complex-f64.v1",
      "application_path": "evaluators/{0}.app", "application_abi": "ostrel-application-storage-v3", "input_len": {1},
      "output_len": {2}, "element_layout": "complex-f64", "batch_layout": "row-major", "compiler_type": "native",
      "translation_mode": "indirect", "optimization_level": 3, "word_bits": 64, "endianness": "little",
      "required_defuns": [],
      "plane_application": {{"application_path": "evaluators/{0}.plane",
        "application_abi": "velmorra-ostrel-plane-application-v2", "storage_abi": "ostrel-application-storage-v3",
        "element_layout": "split-complex-plane-major", "descriptor_order": "inputs-re-im-then-outputs-re-im",
        "input_complex_count": {1}, "output_complex_count": {2}, "input_plane_count": {3}, "output_plane_count": {4},
        "compiler_type": "native", "translation_mode": "quillara-structured-instructions", "optimization_level": 3,
        "simd": true, "complex": true, "fast_math": true, "fast_complex": false, "compression": false,
        "threading": false, "direct_arena": true,
        "source_digest": "9f2c1e07b4d35a86c0e1f5a7b2d9c4e6a8f0b1d3c5e7a9b2d4f6a8c0e2b4d6f8",
        "target": {{"word_bits": 64, "endianness": "little"}}}},
      "evaluator_state_path": null, "evaluator_state_runtime_capability": null}})",
      stem, inputs, outputs, 2 * inputs, 2 * outputs)));

  // One binding per input component, in the order of the components, repeating where the component
  // comes from.
  JsonArray input_bindings;
  for (JsonValue& component : member(stage, "input_components").as_array()) {
    // Looked for by hand because a component may lack this key; it then counts as not real-valued.
    JsonValue real_valued(false);
    for (auto& [name, value] : component.as_object()) {
      if (name == "real_valued") real_valued = value;
    }
    input_bindings.push_back(JsonValue(JsonObject{
        {"parameter_index", member(component, "parameter_index")}, {"kind", member(component, "kind")},
        {"source_id", member(component, "source_id")}, {"component", member(component, "component")},
        {"global_component", member(component, "global_component")}, {"real_valued", real_valued}}));
  }
  JsonArray output_bindings;
  for (JsonValue& slot : member(stage, "output_slots").as_array()) {
    // Edits the stage's own slot in place: the selector domains are dropped from the manifest, not
    // just from the bindings.
    std::erase_if(slot.as_object(), [](const JsonMember& m) { return m.first == "color_selector_domain_ids"; });
    const std::uint64_t start = unsigned_member(slot, "output_start");
    const std::uint64_t stop = unsigned_member(slot, "output_stop");
    const std::uint64_t component = unsigned_member(slot, "component_start");
    // A slot covers the half-open range from `start` to `stop`, and its components run on from
    // component_start. Outputs 6 to 10 with component_start 20 give outputs 6, 7, 8, 9 bound to
    // components 20, 21, 22, 23. An empty range adds no binding.
    for (std::uint64_t o = start; o < stop; ++o) {
      // The amplitude stage writes to the amplitude arena, every other stage to the arena of
      // currents.
      output_bindings.push_back(JsonValue(JsonObject{{"output_index", JsonValue(o)},
                                                     {"arena", JsonValue(std::string(amplitude ? "amplitude" : "current"))},
                                                     {"component", JsonValue(component + (o - start))}}));
    }
  }
  // The single leaf takes all of the stage's inputs in their own order, so its index list is 0, 1,
  // 2 and so on up to `inputs` - 1.
  JsonArray indices;
  for (std::uint64_t i = 0; i < inputs; ++i) indices.push_back(JsonValue(i));
  // The leaf spans the stage's whole output, from 0 to `outputs`; the output count is therefore
  // passed twice, once as the length and once as the end of the range.
  JsonValue section = parsed(fmt::format(
      R"({{"schema_version": 1, "kind": "compiled-plane-arena-stage", "application_abi": "velmorra-compiled-plane-kernel-v2",
      "source_application_abi": "velmorra-ostrel-plane-application-v2", "element_layout": "split-complex-component-major",
      "output_operation": "overwrite", "output_factor": "identity", "input_output_aliasing": "forbidden",
      "output_output_aliasing": "forbidden",
      "leaves": [{{"application_path": "evaluators/{}.plane", "source_application_abi": "velmorra-ostrel-plane-application-v2",
        "optimization_level": 3, "direct_codegen_optimization_level": 3, "input_len": {}, "output_len": {},
        "output_start": 0, "output_stop": {}}}]}})",
      stem, inputs, outputs, outputs));
  // The three arrays vary in length with the stage, so they are put in after the fixed part has
  // been parsed.
  set_member(section, "input_bindings", JsonValue(std::move(input_bindings)));
  set_member(section, "output_bindings", JsonValue(std::move(output_bindings)));
  set_member(member(section, "leaves").as_array()[0], "input_indices", JsonValue(std::move(indices)));
  // Comes last because it moves `section` away; anything still to be set in it has to be set
  // above.
  set_member(stage, "compiled_plane_arena", std::move(section));
}

// The model-parameter evaluator's slots as positions among the model parameters (the generator
// writes them as positions in the flattened parameter vector).
void index_model_parameter_slots(JsonValue& document) {
  // Changes the document in place and must run exactly once on it: a second run would subtract the
  // base again.
  JsonValue& layout = member(member(document, "runtime_schema"), "parameter_layout");
  // In the flattened vector the model parameters come after the source components and the momenta.
  // With 80 and 20 of those the base is 100, and flat position 103 becomes model parameter 3.
  const std::uint64_t base =
      unsigned_member(layout, "source_component_parameter_count") + unsigned_member(layout, "momentum_parameter_count");
  JsonValue& evaluator = member(member(document, "compiled"), "model_parameter_evaluator");
  // The subtraction is unsigned, so each index has to be at least the base; a smaller one would
  // wrap around to a huge number.
  for (JsonValue& index : member(evaluator, "input_parameter_indices").as_array()) index = JsonValue(index.as_unsigned() - base);
  for (JsonValue& output : member(evaluator, "outputs").as_array()) {
    // Each output has separate positions for its real and imaginary parts, and both are shifted by
    // the same base.
    for (const std::string_view key : {"real_parameter_index", "imag_parameter_index"}) {
      set_member(output, key, JsonValue(unsigned_member(output, key) - base));
    }
  }
}

// The generated eight-leg manifest with every stage a plane-arena stage of one leaf.
struct GeneratedManifest {
  // The finished document as JSON text. The benchmarks parse it anew in each iteration, so the
  // edits made here stay out of the timings.
  std::string text;
  // The physics of the toy artifact, built once and shared by all loads of the generated manifest.
  std::shared_ptr<const ResolvedPhysicsMetadata> physics;

  GeneratedManifest() {
    JsonValue document = parse_json_document(bench_manifest::make_execution_manifest().text);
    JsonValue& artifacts = member(member(document, "compiled"), "stage_evaluators");
    // Replaces the generator's list: the stages rewritten below need the plane-arena capability
    // and that of the ostrel evaluators.
    set_member(artifacts, "required_runtime_capabilities",
               JsonValue(JsonArray{JsonValue(std::string("compiled-plane-arena-v1")),
                                   JsonValue(std::string(test::toy::kOstrelCapability))}));
    // The amplitude stage is a separate member next to the `stages` array, so it needs its own
    // call.
    for (JsonValue& stage : member(artifacts, "stages").as_array()) make_plane_arena_stage(stage, false);
    make_plane_arena_stage(member(artifacts, "amplitude_stage"), true);
    index_model_parameter_slots(document);
    // Written out only after all the edits, since later changes to `document` would not reach the
    // text.
    text = to_json_text(document);
    // Kept in a named variable because the span passed to the parser only points at its bytes.
    const std::string physics_text = test::toy::physics_json();
    physics = build_resolved_physics_metadata(parse_runtime_physics(
        std::span(reinterpret_cast<const std::uint8_t*>(physics_text.data()), physics_text.size()), "physics.json"));
  }
};

const GeneratedManifest& generated() {
  static const GeneratedManifest manifest;
  return manifest;
}

// Times the JSON reading alone, on the same text and with the same call as the full load below.
// The summary subtracts this time from that of the load.
void BM_ReadGeneratedManifest(benchmark::State& state) {
  const std::string& text = generated().text;
  for (auto _ : state) {
    ExecutionManifest manifest = read_json_document<ExecutionManifest>(text);
    benchmark::DoNotOptimize(manifest.runtime_schema.stages.data());
  }
}
BENCHMARK(BM_ReadGeneratedManifest)->Unit(benchmark::kMillisecond);

void BM_LoadGeneratedManifest(benchmark::State& state) {
  const GeneratedManifest& g = generated();
  const EvaluatorPayloadRoot root{"/artifact", "/artifact/processes/generated", nullptr};
  test::FakeCompiledStageServices services;
  for (auto _ : state) {
    services.calls.clear();
    // Read again in each iteration because the load takes the manifest over; there is nothing left
    // to reuse afterwards.
    auto manifest = std::make_unique<ExecutionManifest>(read_json_document<ExecutionManifest>(g.text));
    // Has to come before the load, which moves the manifest out of this scope.
    validate_generic_runtime_schema(*manifest);
    std::unique_ptr<CompiledExecution> loaded =
        load_compiled_runtime(std::move(manifest), root, g.physics, kTopLevelCompiledLoadContext, services);
    benchmark::DoNotOptimize(loaded.get());
  }
}
BENCHMARK(BM_LoadGeneratedManifest)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// The helicity recurrence.

struct RecurrenceManifest {
  // The generated text for one number of legs, with the route count by which the summary divides
  // the load time.
  int legs = 0;
  std::string text;
  std::uint64_t routes = 0;
};

const RecurrenceManifest& recurrence_manifest(int legs) {
  // Each size is generated once and kept. Entries of a std::map stay where they are when others
  // are added, so a returned reference remains valid after the other size is requested.
  static std::map<int, RecurrenceManifest> manifests;
  // try_emplace adds an empty entry only for a new number of legs; `inserted` then tells that it
  // still has to be filled.
  auto [it, inserted] = manifests.try_emplace(legs);
  if (inserted) {
    const test::toy::ToyRecurrenceShape shape{legs, {-1, 1}, test::toy::ToyMaterialization::Quotient};
    it->second.legs = legs;
    it->second.text = test::toy::execution_manifest_json(test::toy::kProcessId,
                                                        test::toy::toy_recurrence_manifest_shape(shape));
    // 2^L amplitude routes plus 2L source routes: 14 legs give 16384 + 28 = 16412, and 15 legs
    // give 32768 + 30 = 32798.
    it->second.routes = (std::uint64_t{1} << legs) + 2 * static_cast<std::uint64_t>(legs);
  }
  return it->second;
}

// One more leg about doubles the routes, so a linear load takes about twice as long at 15 legs and
// the time per route stays level. `main` walks the same array to look the results up.
constexpr int kRecurrenceLegs[] = {14, 15};

// Has to be called before the benchmarks are run. `main` composes the same names to find the
// times, so the two name patterns must change together.
void register_recurrence_benchmarks() {
  for (const int legs : kRecurrenceLegs) {
    // `legs` is captured by value because the body runs long after this loop has ended.
    benchmark::RegisterBenchmark(fmt::format("BM_ReadRecurrenceManifest{}", legs).c_str(), [legs](benchmark::State& state) {
      // Fetched before the timed loop, so generating the text at first use is not measured.
      const std::string& text = recurrence_manifest(legs).text;
      for (auto _ : state) {
        ExecutionManifest manifest = read_json_document<ExecutionManifest>(text);
        benchmark::DoNotOptimize(manifest.runtime_schema.helicity_recurrence.has_value());
      }
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(fmt::format("BM_LoadRecurrence{}", legs).c_str(), [legs](benchmark::State& state) {
      // Parsed once, outside the timed loop. The load only reads the manifest, so every iteration
      // can work on the same one and the figure holds validation and materialization alone.
      const ExecutionManifest manifest = read_json_document<ExecutionManifest>(recurrence_manifest(legs).text);
      for (auto _ : state) {
        std::optional<CompiledHelicityRecurrence> loaded = load_helicity_recurrence_schema(manifest);
        benchmark::DoNotOptimize(loaded->materialization->selector_schedules.data());
      }
    })->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  // Registered at run time since the names carry the number of legs; this must precede the run
  // below.
  register_recurrence_benchmarks();
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A benchmark left out by a filter has no time. Each summary line is therefore printed only when
  // both of its times exist.
  const auto body = reporter.time_of("BM_GeneralLoadBody");
  const auto bare = reporter.time_of("BM_OpenManifestAndReadPayloads");
  const auto loaded = reporter.time_of("BM_OpenManifestAndReadLoadedPayloads");
  if (body && bare) {
    std::printf("general load body / open and verified reads of every payload: %.2f (goal: at most 1.25)\n",
                *body / *bare);
  }
  if (body && loaded) {
    std::printf("general load body / open and verified reads of the payloads it reads: %.2f\n", *body / *loaded);
  }
  const auto generated_read = reporter.time_of("BM_ReadGeneratedManifest");
  const auto generated_load = reporter.time_of("BM_LoadGeneratedManifest");
  if (generated_read && generated_load) {
    // Times are in seconds, so 1e3 turns them into milliseconds. The share is the part of the load
    // beyond the plain read: a load of 50 ms with a read of 40 ms gives 20%.
    std::printf("generated eight-leg manifest (%.1f MB): load %.1f ms, of which %.0f%% outside reading the JSON\n",
                static_cast<double>(generated().text.size()) / 1e6, *generated_load * 1e3,
                100.0 * (*generated_load - *generated_read) / *generated_load);
  }
  for (const int legs : kRecurrenceLegs) {
    const auto read = reporter.time_of(fmt::format("BM_ReadRecurrenceManifest{}", legs));
    const auto load = reporter.time_of(fmt::format("BM_LoadRecurrence{}", legs));
    if (!read || !load) continue;
    const RecurrenceManifest& m = recurrence_manifest(legs);
    // Nanoseconds per route: 16.412 ms over the 16412 routes of 14 legs would be 1000 ns.
    std::printf("helicity recurrence of %d legs (%.1f MB, %llu routes): manifest read %.1f ms, recurrence validation and "
                "materialization %.1f ms (%.0f ns per route)\n",
                legs, static_cast<double>(m.text.size()) / 1e6, static_cast<unsigned long long>(m.routes), *read * 1e3,
                *load * 1e3, *load * 1e9 / static_cast<double>(m.routes));
  }
  benchmark::Shutdown();
  return 0;
}
